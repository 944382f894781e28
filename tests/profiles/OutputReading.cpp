/*
 * Reads a converted video back through GStreamer command-line tools and the file's raw bytes, so
 * tests can check it apart from the converter. RunTool is the one place a tool is started.
 * DiscoverVideo parses gst-discoverer-1.0's verbose text into TVideoCaps. DecodePictures runs a
 * gst-launch-1.0 pipeline that writes one grey PGM per frame into a work folder, then loads each
 * frame with ReadPgm. Layout measures a decoded picture against the dark and bright thresholds,
 * and X264Options scans the file for libx264's settings text. Failures come back as Problem or
 * *problem text, never as exceptions.
 */
#include "profiles/OutputReading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>

namespace OutputReading {

namespace {

// Luma thresholds used by Layout: below kDark is dark and above kBright is near white, so values
// from 70 to 200 count as neither.
constexpr int kDark = 70;
constexpr int kBright = 200;

// Runs a GStreamer tool; its output, or the reason it did not run to its end.
bool RunTool(const QString& program, const QStringList& args, QString* output, QString* problem) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    // Stdout and stderr are merged, so a tool's error text ends up in *output and, cut to 2000
    // characters, in *problem.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    // Waits 10 s for the start and 2 min for the end, in Qt milliseconds.
    if (!p.waitForStarted(10000)) {
        *problem = program + " does not start (scripts/install-deps.sh installs it)";
        return false;
    }
    if (!p.waitForFinished(120000)) {
        // After the end timeout the process is killed and then waited for, so the tool does not
        // outlive the call.
        p.kill();
        p.waitForFinished();
        *problem = program + " did not end";
        return false;
    }
    *output = QString::fromUtf8(p.readAll());
    // A crash and a non-zero exit code both fail, but *output is already filled, so callers still
    // see what the tool printed.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *problem = program + QString(" exited with %1: ").arg(p.exitCode()) + output->left(2000);
        return false;
    }
    return true;
}

// A binary PGM ("P5", maximum 255) as written by GStreamer's pnmenc.
bool ReadPgm(const QString& path, TGreyPicture& picture) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.readAll();
    // Four header fields separated by white space (no comments in pnmenc's output).
    QList<QByteArray> fields;
    int pos = 0;
    // Example: "P5\n640 480\n255\n" yields the fields P5, 640, 480 and 255, and leaves pos on the
    // newline after 255.
    while (fields.size() < 4 && pos < data.size()) {
        while (pos < data.size() && std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
        const int start = pos;
        while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos]))) ++pos;
        fields << data.mid(start, pos - start);
    }
    ++pos;  // the single white-space character before the pixels
    if (fields.size() < 4 || fields[0] != "P5" || fields[3] != "255") return false;
    picture.Width = fields[1].toInt();
    picture.Height = fields[2].toInt();
    // Computed in qsizetype so that Width*Height cannot overflow int. Too few bytes fail the check
    // below; bytes after the picture are ignored.
    const qsizetype size = qsizetype(picture.Width) * picture.Height;
    if (picture.Width <= 0 || picture.Height <= 0 || data.size() - pos < size) return false;
    picture.Pixels.assign(data.begin() + pos, data.begin() + pos + size);
    return true;
}

}  // namespace

// Sums At over the rectangle without bounds checks, so the rectangle must lie inside the picture.
// A zero or negative width or height yields 0 instead of dividing by zero.
double TGreyPicture::Mean(int x, int y, int w, int h) const {
    double sum = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) sum += At(i, j);
    return w > 0 && h > 0 ? sum / (double(w) * h) : 0;
}

TVideoCaps DiscoverVideo(const QString& path) {
    TVideoCaps caps;
    QString text;
    if (!RunTool("gst-discoverer-1.0", {"-v", "--timeout=60", QFileInfo(path).absoluteFilePath()}, &text,
                 &caps.Problem))
        return caps;
    // The caps line of the first video stream: "video/x-h264, ..., width=(int)1920, ...".
    static const QRegularExpression capsLine(R"(^\s*video #\d+: (video/[^\n]*)$)",
                                             QRegularExpression::MultilineOption);
    // Only the first match is used, so with several video streams the first one listed is
    // described.
    const QRegularExpressionMatch line = capsLine.match(text);
    if (!line.hasMatch()) {
        caps.Problem = "no video stream reported: " + text.left(2000);
        return caps;
    }
    static const QRegularExpression soundLine(R"(^\s*audio #\d+: )", QRegularExpression::MultilineOption);
    caps.HasSound = soundLine.match(text).hasMatch();
    const QString c = line.captured(1);
    // Each pattern is matched against the caps text alone, not the whole output. A missing field
    // gives an empty capture, and toInt of that is 0, so Width or Height stays 0.
    auto field = [&](const char* pattern) {
        return QRegularExpression(QString::fromLatin1(pattern)).match(c);
    };
    caps.Width = field(R"(width=\(int\)(\d+))").captured(1).toInt();
    caps.Height = field(R"(height=\(int\)(\d+))").captured(1).toInt();
    const QRegularExpressionMatch par = field(R"(pixel-aspect-ratio=\(fraction\)(\d+)/(\d+))");
    // A zero denominator keeps the default 1.0. For example, "pixel-aspect-ratio=(fraction)4/3"
    // gives 1.333.
    if (par.hasMatch() && par.captured(2).toInt() > 0)
        caps.PixelAspect = par.captured(1).toDouble() / par.captured(2).toDouble();
    caps.Level = field(R"(level=\(string\)([0-9.b]+))").captured(1);
    return caps;
}

std::vector<TGreyPicture> DecodePictures(const QString& path, const QString& workFolder, QString* problem,
                                         bool withSound) {
    std::vector<TGreyPicture> pictures;
    const QString folder = workFolder + "/pictures_" + QFileInfo(path).completeBaseName();
    // The folder is emptied first, so frames left by an earlier run on the same base name cannot
    // mix into this result.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QString output;
    // decodebin is named d, and each "d. ! caps" branch links the decoder pad that matches those
    // caps. multifilesink pads the frame number to five digits, so the name-sorted listing below
    // is decode order for numbers up to 99999.
    QStringList pipeline = {"-q", "filesrc", "location=" + QFileInfo(path).absoluteFilePath(), "!", "decodebin",
                            "name=d", "d.", "!", "video/x-raw", "!", "queue", "!", "videoconvert", "!",
                            "video/x-raw,format=GRAY8", "!", "pnmenc", "!", "multifilesink",
                            "location=" + folder + "/%05d.pgm"};
    if (withSound) pipeline += {"d.", "!", "audio/x-raw", "!", "queue", "!", "fakesink"};
    if (!RunTool("gst-launch-1.0", pipeline, &output, problem)) return pictures;
    QStringList names = QDir(folder).entryList({"*.pgm"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        TGreyPicture picture;
        // One unreadable frame discards them all: the result is an empty vector, with the reason
        // in *problem.
        if (!ReadPgm(folder + "/" + name, picture)) {
            *problem = "unreadable picture " + name;
            return {};
        }
        pictures.push_back(std::move(picture));
    }
    // Also reached when the pipeline exits cleanly but writes no frame.
    if (pictures.empty()) *problem = "no picture decoded";
    return pictures;
}

// Bars are peeled from each edge while the whole row or column is dark. The bottom and right scans
// stop where the top and left bars end, so an all-dark picture gets BarTop = Height and BarBottom
// = 0 instead of counting rows twice. Example: in a 10-row picture whose rows 0–1 and 8–9 are
// dark, BarTop is 2 and BarBottom is 2.
TPictureLayout Layout(const TGreyPicture& p) {
    TPictureLayout l;
    auto rowDark = [&](int y) {
        for (int x = 0; x < p.Width; ++x)
            if (p.At(x, y) >= kDark) return false;
        return true;
    };
    auto columnDark = [&](int x) {
        for (int y = 0; y < p.Height; ++y)
            if (p.At(x, y) >= kDark) return false;
        return true;
    };
    while (l.BarTop < p.Height && rowDark(l.BarTop)) ++l.BarTop;
    while (l.BarBottom < p.Height - l.BarTop && rowDark(p.Height - 1 - l.BarBottom)) ++l.BarBottom;
    while (l.BarLeft < p.Width && columnDark(l.BarLeft)) ++l.BarLeft;
    while (l.BarRight < p.Width - l.BarLeft && columnDark(p.Width - 1 - l.BarRight)) ++l.BarRight;
    // Sentinels: if no dark pixel lies inside the bars, right stays -1 and the shape fields keep
    // their 0 defaults.
    int left = p.Width, top = p.Height, right = -1, bottom = -1;
    for (int y = l.BarTop; y < p.Height - l.BarBottom; ++y)
        for (int x = l.BarLeft; x < p.Width - l.BarRight; ++x) {
            const int v = p.At(x, y);
            // Bright pixels are counted only inside the bars. A bright pixel is never dark, so it
            // cannot widen the shape's box.
            if (v > kBright) ++l.BrightPixels;
            if (v >= kDark) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right >= 0) {
        l.ShapeLeft = left;
        l.ShapeTop = top;
        l.ShapeWidth = right - left + 1;
        l.ShapeHeight = bottom - top + 1;
    }
    return l;
}

std::map<QString, QString> X264Options(const QString& path) {
    std::map<QString, QString> options;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return options;
    const QByteArray data = f.readAll();
    // Only the first occurrence in the file is used, and "options: " must come after it.
    const qsizetype start = data.indexOf("x264 - core");
    if (start < 0) return options;
    const qsizetype marker = data.indexOf("options: ", start);
    if (marker < 0) return options;
    // 9 is the length of "options: ". The value ends at the first byte outside printable ASCII,
    // such as a NUL or a line break; with a signed char, bytes from 0x80 up are negative and stop
    // it too.
    qsizetype end = marker + 9;
    while (end < data.size() && data[end] >= 0x20 && data[end] < 0x7f) ++end;
    const QString text = QString::fromLatin1(data.mid(marker + 9, end - marker - 9));
    // Example: "cabac=1 ref=3 foo" gives cabac→1 and ref→3. Items without '=' or with an empty
    // name are dropped, and a repeated name keeps its last value.
    for (const QString& item : text.split(' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf('=');
        if (eq > 0) options[item.left(eq)] = item.mid(eq + 1);
    }
    return options;
}

}  // namespace OutputReading
