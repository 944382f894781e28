/*
 * Runs the GStreamer command-line tools as child processes and turns their output into test data.
 * Discover parses one gst-discoverer-1.0 report into a problem text, a duration and a list of
 * streams that the TStream and TDiscovery accessors query. DecodePictures and DecodeSound build a
 * gst-launch-1.0 pipeline ending in fdsink on standard output. RunPipeline hands that output over
 * in chunks, and each caller's callback cuts them into whole pictures or 16-bit samples, keeping
 * any partial remainder for the next chunk.
 */
#include "endtoend/GstReader.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <functional>

namespace GstReader {

namespace {

// Bounds the whole discoverer run and each silent stretch of a pipeline.
constexpr int kTimeoutMs = 120000;

// Runs gst-launch-1.0 with a pipeline that writes raw data to standard output, handing the
// data to consume as it arrives (so large outputs are never held whole). The problem text,
// empty on success.
QString RunPipeline(const QStringList& pipeline,
                    const std::function<void(const QByteArray&)>& consume) {
    QProcess p;
    p.setProgram("gst-launch-1.0");
    p.setArguments(QStringList{"-q"} + pipeline);
    p.start();
    if (!p.waitForStarted(10000))
        return "gst-launch-1.0 does not start (scripts/install-deps.sh installs it)";
    p.closeWriteChannel();
    while (p.state() != QProcess::NotRunning) {
        // A wait that ends with no data while the child still runs counts as a hang and kills the
        // child; a wait that ends because the child exited falls through to read the rest.
        if (!p.waitForReadyRead(kTimeoutMs) && p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
            return "gst-launch-1.0 gave nothing for two minutes";
        }
        consume(p.readAllStandardOutput());
    }
    consume(p.readAllStandardOutput());
    const QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    // A crash or a non-zero exit fails the run even when data came out.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString("gst-launch-1.0 exited with %1: %2").arg(p.exitCode()).arg(errors);
    return {};
}

QString Location(const QString& path) {
    return "location=" + QFileInfo(path).absoluteFilePath();
}

// A branch that takes the decoded stream of the other kind: left unlinked, it can hold up the
// demuxer of a file whose streams are far apart.
QStringList Drain(const char* kind) {
    // "d." links to the decodebin named d in the main chain.
    return {"d.", "!", QString(kind) + "/x-raw", "!", "queue", "!", "fakesink"};
}

}  // namespace

int TStream::Number(const char* key) const {
    auto it = Fields.find(key);
    if (it == Fields.end()) return -1;
    bool ok = false;
    // Only the text before the first space is parsed; a first word that is no integer gives -1.
    const int n = it->second.section(' ', 0, 0).toInt(&ok);
    return ok ? n : -1;
}

QString TStream::CapsField(const QString& name) const {
    // The name must open the caps or follow ", ", and the value runs to the next comma: "...,
    // level=(string)3.1, ..." gives "3.1".
    const QRegularExpression field("(?:^|, )" + QRegularExpression::escape(name) +
                                   R"(=\([a-z]+\)([^,]*))");
    const auto m = field.match(Caps);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

const TStream* TDiscovery::First(const QString& kind) const {
    for (const TStream& s : Streams)
        if (s.Kind == kind && !s.Wrapper) return &s;
    return nullptr;
}

int TDiscovery::Count(const QString& kind) const {
    int n = 0;
    for (const TStream& s : Streams) n += s.Kind == kind && !s.Wrapper;
    return n;
}

double TStream::PixelAspectRatio() const {
    auto it = Fields.find("Pixel aspect ratio");
    if (it == Fields.end()) return 1;
    const QStringList parts = it->second.split('/');
    // "16/15" gives 1.0667; a missing denominator counts as 1, and a zero, negative or unparsable
    // part gives 1.
    const double num = parts.value(0).toDouble(), den = parts.size() > 1 ? parts[1].toDouble() : 1;
    return num > 0 && den > 0 ? num / den : 1;
}

bool TStream::Is(const QString& codec) const {
    auto tag = Fields.find(Kind + " codec");
    for (const QString& alternative : codec.split('|')) {
        bool all = true;
        // Every part of one alternative must be found, each in the caps or in the "<kind> codec"
        // field: "audio/mpeg, mpegversion=(int)4|AAC" passes when both first parts are found, or
        // on "AAC" alone.
        for (const QString& part : alternative.split(", "))
            all =
                all && (Caps.contains(part) || (tag != Fields.end() && tag->second.contains(part)));
        if (all) return true;
    }
    return false;
}

TDiscovery Discover(const QString& path) {
    TDiscovery r;
    QProcess p;
    p.setProgram("gst-discoverer-1.0");
    p.setArguments({"-v", "--timeout=60", QFileInfo(path).absoluteFilePath()});
    // Merging the channels lets the error texts checked below come from standard error too.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForStarted(10000)) {
        r.Problem = "gst-discoverer-1.0 does not start (scripts/install-deps.sh installs it)";
        return r;
    }
    p.waitForFinished(kTimeoutMs);
    r.Ran = true;
    r.Text = QString::fromUtf8(p.readAll());
    // Only the first matching check sets Problem; parsing goes on regardless, so a failing file
    // can still have Streams and Seconds.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        r.Problem = QString("gst-discoverer-1.0 exited with %1").arg(p.exitCode());
    else if (r.Text.contains("An error was encountered"))
        r.Problem = "error while discovering";
    else if (r.Text.contains("Missing plugins"))
        r.Problem = "missing plug-ins";
    else if (!r.Text.contains("Properties:"))
        r.Problem = "no properties reported";
    static const QRegularExpression stream(R"(^\s*(\w+) #\d+: (.*)$)");
    static const QRegularExpression field(R"(^\s*([A-Za-z][A-Za-z ]*): (.*)$)");
    // "Duration: 0:00:01.500000000" gives 1.5; only the first Duration line counts.
    static const QRegularExpression duration(R"(^\s*Duration: (\d+):(\d+):(\d+(?:\.\d+)?))");
    std::vector<int> indents;
    for (const QString& line : r.Text.split('\n')) {
        const auto d = duration.match(line);
        if (d.hasMatch() && r.Seconds < 0) {
            r.Seconds = d.captured(1).toInt() * 3600.0 + d.captured(2).toInt() * 60.0 +
                        d.captured(3).toDouble();
            continue;
        }
        const auto s = stream.match(line);
        if (s.hasMatch()) {
            const int indent = int(line.indexOf(s.captured(1)));
            // A stream listed inside another (a private wrapper around the real stream) makes
            // the outer one no stream of its own.
            if (!r.Streams.empty() && indent > indents.back()) r.Streams.back().Wrapper = true;
            r.Streams.push_back({s.captured(1), s.captured(2), {}});
            // Each stream line is compared with the stream line just before it.
            indents.push_back(indent);
            continue;
        }
        const auto f = field.match(line);
        // Field lines before the first stream are dropped; a repeated key keeps its last value.
        if (f.hasMatch() && !r.Streams.empty())
            r.Streams.back().Fields[f.captured(1)] = f.captured(2).trimmed();
    }
    return r;
}

TPictures DecodePictures(const QString& path, int width, int height, int middleIndex,
                         bool withSound) {
    TPictures r;
    if (width <= 0 || height <= 0) {
        r.Problem = "no picture size";
        return r;
    }
    // GStreamer's RGB rows start on 4-byte boundaries.
    const int stride = (width * 3 + 3) / 4 * 4;
    // Width 161 gives 483 pixel bytes, rounded up to a 484-byte stride.
    const size_t frameBytes = size_t(stride) * height;
    QByteArray pending;
    auto take = [&](const char* data) {
        TPicture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
        for (int y = 0; y < height; ++y)
            std::memcpy(picture.Rgb.data() + size_t(y) * width * 3, data + size_t(y) * stride,
                        size_t(width) * 3);
        if (r.Count == 0) r.First = picture;
        // Middle is replaced for pictures 0 to middleIndex, so it ends as that picture, or as the
        // last one when fewer came.
        if (r.Count <= middleIndex) r.Middle = picture;
        r.Last = std::move(picture);
        ++r.Count;
    };
    // No scaling element follows decodebin, so a decoded size other than width x height cannot
    // meet these caps.
    const QString caps =
        QString("video/x-raw,format=RGB,width=%1,height=%2").arg(width).arg(height);
    QStringList pipeline{"filesrc", Location(path), "!", "decodebin", "name=d", "d.",
                         "!",       "video/x-raw",  "!", "queue",     "!",      "videoconvert",
                         "!",       caps,           "!", "fdsink",    "fd=1"};
    if (withSound) pipeline += Drain("audio");
    // Whole frames are cut from the front of pending; the partial rest waits for the next chunk.
    r.Problem = RunPipeline(pipeline, [&](const QByteArray& data) {
        pending += data;
        size_t used = 0;
        while (size_t(pending.size()) - used >= frameBytes) {
            take(pending.constData() + used);
            used += frameBytes;
        }
        pending.remove(0, qsizetype(used));
    });
    if (r.Problem.isEmpty() && !pending.isEmpty())
        r.Problem = QString("%1 bytes after the last whole %2x%3 picture")
                        .arg(pending.size())
                        .arg(width)
                        .arg(height);
    if (r.Problem.isEmpty() && r.Count == 0) r.Problem = "no picture decoded";
    return r;
}

TSound DecodeSound(const QString& path, int rate, int channels, bool withPictures) {
    TSound r;
    r.Rate = rate;
    r.Channels = channels;
    if (rate <= 0 || channels <= 0) {
        r.Problem = "no sample rate or channel count";
        return r;
    }
    double sum = 0;
    int64_t samples = 0;
    QByteArray pending;
    const QString caps = QString("audio/x-raw,format=S16LE,layout=interleaved,rate=%1,channels=%2")
                             .arg(rate)
                             .arg(channels);
    QStringList pipeline{"filesrc", Location(path),  "!", "decodebin", "name=d", "d.",
                         "!",       "audio/x-raw",   "!", "queue",     "!",      "audioconvert",
                         "!",       "audioresample", "!", caps,        "!",      "fdsink",
                         "fd=1"};
    if (withPictures) pipeline += Drain("video");
    r.Problem = RunPipeline(pipeline, [&](const QByteArray& data) {
        pending += data;
        // An odd trailing byte stays in pending for the next chunk.
        const qsizetype whole = pending.size() / 2 * 2;
        const auto* s = reinterpret_cast<const int16_t*>(pending.constData());
        for (qsizetype i = 0; i < whole / 2; ++i) {
            const double v = s[i] / 32768.0;
            sum += v * v;
        }
        samples += whole / 2;
        pending.remove(0, whole);
    });
    // 96000 samples of 2 channels are 48000 frames, one second at 48000 Hz; Rms pools all
    // channels.
    r.Frames = samples / channels;
    r.Rms = samples > 0 ? std::sqrt(sum / double(samples)) : 0;
    if (r.Problem.isEmpty() && samples == 0) r.Problem = "no sound decoded";
    return r;
}

}  // namespace GstReader
