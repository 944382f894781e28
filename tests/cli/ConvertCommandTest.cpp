// kelto-cli convert, run as a separate process on a settings folder of its own
// (XDG_CONFIG_HOME): every output format of the shipped profile file on a WMV and an MP4
// source, checked against what the format's default items choose, by the program's own
// probe and by GStreamer's gst-discoverer-1.0 as an independent decoder; trimming; a fresh
// settings folder; files that cannot be converted; usage errors; earlier outputs and inputs
// left untouched, unreadable watermark images, signals and truncated input.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliRunner.h"
#include "engine/MediaLib.h"
#include "fixtures/Fixtures.h"
#include "fixtures/OutputCheck.h"
#include "media/AVProbe.h"
#include "platform/Paths.h"
#include "profiles/ProfileFile.h"

#include <signal.h>
#include <sys/types.h>

namespace {

// Probe durations are in microseconds, and ProbeFile divides by this value to get seconds.
constexpr int64_t kSecond = 1000000;

// ---------------------------------------------------------------- what the profile chooses

// The codec (as the media library names its decoder) that a profile encoder item makes.
const std::map<QString, std::string> kVideoCodecOfItem = {
    {"wmv2", "wmv2"},
    {"wmv1", "wmv1"},
    {"h263", "h263"},
    {"mpeg-4", "mpeg4"},
    {"xvid", "mpeg4"},
    {"h264", "h264"},
    {"mpeg1video", "mpeg1video"},
    {"mpeg2video", "mpeg2video"},
    {"dvvideo", "dvvideo"},
    {"msmpeg4v2", "msmpeg4v2"},
    {"msmpeg4", "msmpeg4v3"},
};
// Maps each audio encoder item of the profile to the codec name read back from the output. An item
// missing here makes ExpectedOf fail instead of guessing.
const std::map<QString, std::string> kAudioCodecOfItem = {
    {"wma2", "wmav2"}, {"wma1", "wmav1"}, {"aac", "aac"},    {"mp2", "mp2"},
    {"mp3", "mp3"},    {"ac-3", "ac3"},   {"ogg", "vorbis"}, {"pcm_s16", "pcm_s16le"},
};
// What gst-discoverer calls a codec (a part of its description).
const std::map<std::string, QStringList> kGstNames = {
    {"wmv2", {"Windows Media Video 8"}},
    {"wmv1", {"Windows Media Video 7"}},
    {"h263", {"H.263", "H.26n"}},
    {"mpeg4", {"MPEG-4 Video"}},
    {"h264", {"H.264"}},
    {"mpeg1video", {"MPEG-1 Video"}},
    {"mpeg2video", {"MPEG-2 Video"}},
    {"dvvideo", {"Digital Video (DV)"}},
    {"msmpeg4v2", {"Microsoft MPEG-4"}},
    {"msmpeg4v3", {"Microsoft MPEG-4"}},
    {"wmav2", {"Windows Media Audio 8"}},
    {"wmav1", {"Windows Media Audio 7"}},
    {"aac", {"MPEG-4 AAC"}},
    {"mp2", {"Layer 2"}},
    {"mp3", {"Layer 3"}},
    {"ac3", {"AC-3"}},
    {"vorbis", {"Vorbis"}},
    {"pcm_s16le", {"PCM", "WAV"}},
};

// Zero values and empty strings mean "not set". When Video is false, the video fields stay zero.
struct TExpected {
    bool Video = false;
    std::string VideoCodec;
    int Width = 0, Height = 0;
    double Fps = 0;
    std::string AudioCodec;
    int SampleRate = 0;
    int Channels = 0;
};

// Returns an empty string when the default index is -1 or lies beyond the list, so a missing
// default makes the table lookups and conversions below fail.
QString DefaultItem(const TProfileFormat& p, const char* list) {
    const QStringList items = p.Items(list);
    const int i = p.DefaultIndex(list);
    return i >= 0 && i < items.size() ? items[i] : QString();
}

// The outcome the default items of a format ask for. The frame size is the profile's even
// with the letterbox zoom, whose bars lie inside that frame.
::testing::AssertionResult ExpectedOf(int code, TExpected& e) {
    // Reads the section for the given code from the shipped profile file, the same file the
    // program uses.
    const TProfileFormat p =
        ReadProfileFormat(Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini"), code);
    if (!p.Exists) return ::testing::AssertionFailure() << "no profile section for " << code;
    const QString videoItem = DefaultItem(p, "VideoEncoder");
    // An empty or blank video item marks an audio-only format. For such a format the size and
    // frame rate are not read at all.
    e.Video = !videoItem.trimmed().isEmpty();
    if (e.Video) {
        if (!kVideoCodecOfItem.count(videoItem))
            return ::testing::AssertionFailure()
                   << "video item " << videoItem.toStdString() << " not in the table";
        e.VideoCodec = kVideoCodecOfItem.at(videoItem);
        // For example, "640x480" gives 640 and 480. A value without exactly one "x" fails.
        const QStringList size = DefaultItem(p, "VideoSize").split('x');
        if (size.size() != 2) return ::testing::AssertionFailure() << "default size of " << code;
        e.Width = size[0].toInt();
        e.Height = size[1].toInt();
        bool ok = false;
        // The frame rate may be fractional, for example "29.97", so it is parsed as a double.
        e.Fps = DefaultItem(p, "FrameRate").toDouble(&ok);
        if (!ok) return ::testing::AssertionFailure() << "default frame rate of " << code;
    }
    const QString audioItem = DefaultItem(p, "AudioEncoder");
    // Every format needs a known audio item, so audio-only and video formats both go through this
    // lookup.
    if (!kAudioCodecOfItem.count(audioItem))
        return ::testing::AssertionFailure()
               << "audio item " << audioItem.toStdString() << " not in the table";
    e.AudioCodec = kAudioCodecOfItem.at(audioItem);
    bool ok = false;
    e.SampleRate = DefaultItem(p, "SampleRate").toInt(&ok);
    if (!ok) return ::testing::AssertionFailure() << "default sample rate of " << code;
    const QString channel = DefaultItem(p, "Channel");
    // The channel item is classified by its start: "stereo…" gives 2, "mono…" gives 1, and
    // anything else is a failure.
    e.Channels = channel.startsWith("stereo") ? 2 : channel.startsWith("mono") ? 1 : 0;
    if (e.Channels == 0) return ::testing::AssertionFailure() << "default channel item of " << code;
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- reading an output

// The program's own probe, and the codecs as the media library names them (the probe gives
// the decoder's name, "mp3float" for MP3).
struct TProbed {
    bool Loaded = false;
    std::string Container;
    std::string VideoCodec, AudioCodec;
    double Seconds = 0;
    int VideoStreams = 0, AudioStreams = 0;
    TVideoStreamInfo Video;
    TAudioStreamInfo Audio;
};

TProbed ProbeFile(const QString& path) {
    // If the probe cannot load the file, Loaded stays false and every other field keeps its
    // default.
    TProbed f;
    TAVProbe probe;
    if (!probe.LoadFile(path)) return f;
    f.Loaded = true;
    f.Container = probe.GetFormatName();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    f.Seconds = double(info.Duration) / kSecond;
    f.VideoStreams = probe.VideoStreamCount();
    f.AudioStreams = probe.AudioStreamCount();
    if (f.VideoStreams > 0) probe.GetVideoStreamInfo(-1, f.Video);
    if (f.AudioStreams > 0) probe.GetAudioStreamInfo(-1, f.Audio);
    // The codec names come from the first video and audio streams that ReadBack finds, not from
    // the probe.
    const Fixtures::TFileReading reading = Fixtures::ReadBack(path);
    if (const auto* v = reading.FirstOfType(AVMEDIA_TYPE_VIDEO)) f.VideoCodec = v->Codec;
    if (const auto* a = reading.FirstOfType(AVMEDIA_TYPE_AUDIO)) f.AudioCodec = a->Codec;
    return f;
}

// What gst-discoverer-1.0 reports of a file.
struct TGstStream {
    QString Kind;  // "container", "video", "audio", ...
    QString Description;
    std::map<QString, QString> Fields;  // "Width" -> "640"
    // Reads the first space-separated word of a field as an integer. For example, "48000 Hz" gives
    // 48000. A missing key gives -1, and a non-numeric word gives 0 through QString::toInt.
    int Number(const char* key) const {
        auto it = Fields.find(key);
        return it == Fields.end() ? -1 : it->second.section(' ', 0, 0).toInt();
    }
};
struct TGstReport {
    bool Ran = false;
    QString Problem;  // why the file does not play; empty when it does
    QString Text;
    std::vector<TGstStream> Streams;
    // Returns the first stream of the given kind whose field equals the value, or null. The tests
    // use it to find the audio stream by sample rate and the video stream by width.
    const TGstStream* Find(const QString& kind, const char* key, int value) const {
        for (const TGstStream& s : Streams)
            if (s.Kind == kind && s.Number(key) == value) return &s;
        return nullptr;
    }
};

// Ran stays false only when the tool cannot be started. Otherwise the output is always parsed,
// even when a problem is found, so the failure messages can show Text and Streams.
TGstReport Discover(const QString& path) {
    TGstReport r;
    QProcess p;
    p.setProgram("gst-discoverer-1.0");
    p.setArguments({"--timeout=30", QFileInfo(path).absoluteFilePath()});
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForStarted(10000)) {
        r.Problem = "gst-discoverer-1.0 does not start (scripts/install-deps.sh installs it)";
        return r;
    }
    // The wait of 60 s leaves room beyond the tool's own 30-second timeout.
    p.waitForFinished(60000);
    r.Ran = true;
    r.Text = QString::fromUtf8(p.readAll());
    // The problem checks run in this order and the first match wins: a failed exit, then an error
    // message, then missing plug-ins, then absent properties.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        r.Problem = QString("gst-discoverer-1.0 exited with %1").arg(p.exitCode());
    else if (r.Text.contains("An error was encountered"))
        r.Problem = "error while discovering";
    else if (r.Text.contains("Missing plugins"))
        r.Problem = "missing plug-ins";
    else if (!r.Text.contains("Properties:"))
        r.Problem = "no properties reported";
    // Matches stream headers such as "video #0: H.264". The kind is the word before "#", and the
    // description is the rest of the line.
    static const QRegularExpression stream(R"(^\s*(\w+) #\d+: (.*)$)");
    // Matches "Name: value" lines. Each one is stored in the most recent stream, and lines before
    // any stream header are dropped.
    static const QRegularExpression field(R"(^\s*([A-Za-z][A-Za-z ]*): (.*)$)");
    for (const QString& line : r.Text.split('\n')) {
        const auto s = stream.match(line);
        if (s.hasMatch()) {
            r.Streams.push_back({s.captured(1), s.captured(2), {}});
            continue;
        }
        const auto f = field.match(line);
        if (f.hasMatch() && !r.Streams.empty())
            r.Streams.back().Fields[f.captured(1)] = f.captured(2).trimmed();
    }
    return r;
}

// True when the description contains any of the gst names listed for the codec. A codec missing
// from kGstNames always gives false.
bool DescribedAs(const TGstStream& s, const std::string& codec) {
    auto it = kGstNames.find(codec);
    if (it == kGstNames.end()) return false;
    for (const QString& name : it->second)
        if (s.Description.contains(name)) return true;
    return false;
}

// ---------------------------------------------------------------- running kelto-cli

class ConvertCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Media libraries must load before ProbeFile or ReadBack can run, so the test stops here
        // if they fail.
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised names contain "/", and other characters that do not fit a folder name are
        // replaced too. For example, "Name/F204" becomes "convert_Name_F204". Each test gets its
        // own config and out folders.
        QString name = QString("convert_") + test->name();  // "Name/F204" for a format
        name.replace(QRegularExpression("[^A-Za-z0-9_]"), "_");
        dir = Fixtures::ScratchDir(name);
        config = dir + "/config";
        out = dir + "/out";
    }

    // XDG_CONFIG_HOME points at the test's own config folder, so the program's settings never
    // touch the user's.
    TCliRun Run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config);
        p.setProcessEnvironment(env);
        p.setProgram(QCoreApplication::applicationDirPath() + "/kelto-cli");
        p.setArguments(args);
        p.start();
        TCliRun r;
        // If the program does not start, the run comes back with the default TCliRun fields.
        if (!p.waitForStarted(10000)) return r;
        p.waitForFinished(120000);
        // A crash or kill gives status -1 instead of an exit code.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        // Qt's note about a missing XDG_RUNTIME_DIR is no message of the program.
        for (const QString& line :
             QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::KeepEmptyParts))
            if (!line.startsWith("QStandardPaths: ") && !line.isEmpty())
                r.err += line.toStdString() + "\n";
        return r;
    }
    static QStringList Lines(const std::string& text) {
        // Empty lines are dropped, so a trailing newline does not count as an output.
        return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    }

    QString dir, config, out;
};

// ---------------------------------------------------------------- every format

struct TFormatCase {
    int Code;
    const char* Container;     // the demuxer that reads the output back
    const char* GstContainer;  // part of gst-discoverer's container description; null: none shown
};

// gtest calls this to describe a parameter in failure messages, giving "format 204" instead of raw
// bytes.
void PrintTo(const TFormatCase& c, std::ostream* os) {
    *os << "format " << c.Code;
}

// One row per section of the shipped profile. TableCoversTheProfile fails if a section has no row
// or the counts differ.
const TFormatCase kFormats[] = {
    {0, "asf", "Advanced Streaming Format"},
    {100, "mov,mp4,m4a,3gp,3g2,mj2", "3GP"},
    {101, "mov,mp4,m4a,3gp,3g2,mj2", "3GP"},
    {102, "mov,mp4,m4a,3gp,3g2,mj2", nullptr},
    {103, "mov,mp4,m4a,3gp,3g2,mj2", nullptr},
    {104, "mov,mp4,m4a,3gp,3g2,mj2", "Quicktime"},
    {105, "mov,mp4,m4a,3gp,3g2,mj2", "Quicktime"},
    {200, "mpeg", "MPEG-1 System Stream"},
    {201, "mpeg", "MPEG-2 System Stream"},
    {202, "mov,mp4,m4a,3gp,3g2,mj2", "Quicktime"},
    {203, "mov,mp4,m4a,3gp,3g2,mj2", "Quicktime"},
    {204, "avi", "Audio Video Interleave"},
    {205, "asf", "Advanced Streaming Format"},
    {206, "avi", "Audio Video Interleave"},
    {207, "avi", "Audio Video Interleave"},
    {208, "dv", "Digital Video (DV)"},
    {209, "dv", "Digital Video (DV)"},
    {300, "mp3", nullptr},
    {301, "aac", nullptr},
    {302, "mov,mp4,m4a,3gp,3g2,mj2", nullptr},
    {303, "asf", "Advanced Streaming Format"},
    {304, "wav", nullptr},
    {305, "ogg", "Ogg"},
    {306, "ac3", nullptr},
};

class ConvertFormatTest : public ConvertCommandTest,
                          public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(ConvertFormatTest, OutputsOfTheWmvAndTheMp4SourceAreWhatTheDefaultsChoose) {
    const TFormatCase& c = GetParam();
    TExpected e;
    ASSERT_TRUE(ExpectedOf(c.Code, e));
    const QStringList sources = {Fixtures::Path("asf_wmv2_wma2.asf"),
                                 Fixtures::Path("mp4_h264_aac.mp4")};
    // Both sources are converted in a single run with two jobs. The loop below assumes the output
    // lines come in the same order as the sources.
    const TCliRun r = Run({"convert", "--format", QString::number(c.Code), "--output-dir", out,
                           "--quiet", "--jobs", "2", sources[0], sources[1]});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const QStringList outputs = Lines(r.out);
    ASSERT_EQ(outputs.size(), 2) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;

    for (int i = 0; i < 2; ++i) {
        const QString& output = outputs[i];
        SCOPED_TRACE(output.toStdString());
        // Each output goes into the out folder and is named after its source plus "_(new)",
        // keeping the format's own extension.
        EXPECT_EQ(QFileInfo(output).absolutePath(), QFileInfo(out).absoluteFilePath());
        EXPECT_EQ(QFileInfo(output).completeBaseName(),
                  QFileInfo(sources[i]).completeBaseName() + "_(new)");

        // The program's own probe.
        const TProbed source = ProbeFile(sources[i]);
        const TProbed o = ProbeFile(output);
        ASSERT_TRUE(o.Loaded);
        EXPECT_EQ(o.Container, c.Container);
        // Container length may differ from the source by 0.2 s, and decoded sound length by 0.25 s
        // below.
        EXPECT_NEAR(o.Seconds, source.Seconds, 0.2);
        if (e.Video) {
            ASSERT_EQ(o.VideoStreams, 1);
            EXPECT_EQ(o.VideoCodec, e.VideoCodec);
            EXPECT_EQ(o.Video.Width, e.Width);
            EXPECT_EQ(o.Video.Height, e.Height);
            ASSERT_GT(o.Video.FrameRateDen, 0);
            // The frame rate is compared as numerator over denominator. The denominator is
            // asserted positive first, so the division cannot be by zero.
            EXPECT_NEAR(double(o.Video.FrameRateNum) / o.Video.FrameRateDen, e.Fps, 0.01);
        } else {
            EXPECT_EQ(o.VideoStreams, 0);
        }
        ASSERT_EQ(o.AudioStreams, 1);
        EXPECT_EQ(o.AudioCodec, e.AudioCodec);
        EXPECT_EQ(o.Audio.SampleRate, e.SampleRate);
        EXPECT_EQ(o.Audio.Channels, e.Channels);

        // The sound is there and audible.
        const OutputCheck::TSoundLevel sound = OutputCheck::SoundLevel(output);
        ASSERT_TRUE(sound.Decoded);
        EXPECT_NEAR(sound.Seconds(), source.Seconds, 0.25);
        // An RMS level above 0.03 shows that the sound is not silence.
        EXPECT_GT(sound.Rms, 0.03) << "silent sound";

        // An independent decoder plays it with the same facts.
        const TGstReport g = Discover(output);
        ASSERT_TRUE(g.Ran) << g.Problem.toStdString();
        EXPECT_TRUE(g.Problem.isEmpty()) << g.Problem.toStdString() << "\n" << g.Text.toStdString();
        // Streams are located by the expected sample rate and width. A wrong rate or width
        // therefore shows up as a stream that cannot be found.
        const TGstStream* audio = g.Find("audio", "Sample rate", e.SampleRate);
        ASSERT_NE(audio, nullptr) << g.Text.toStdString();
        EXPECT_EQ(audio->Number("Channels"), e.Channels) << g.Text.toStdString();
        EXPECT_TRUE(DescribedAs(*audio, e.AudioCodec)) << audio->Description.toStdString();
        const TGstStream* video = g.Find("video", "Width", e.Width);
        if (e.Video) {
            ASSERT_NE(video, nullptr) << g.Text.toStdString();
            EXPECT_EQ(video->Number("Height"), e.Height) << g.Text.toStdString();
            EXPECT_TRUE(DescribedAs(*video, e.VideoCodec)) << video->Description.toStdString();
        } else {
            for (const TGstStream& s : g.Streams)
                EXPECT_NE(s.Kind, "video") << g.Text.toStdString();
        }
        // A null GstContainer skips the container check for formats whose container gst does not
        // name.
        if (c.GstContainer) {
            bool found = false;
            for (const TGstStream& s : g.Streams)
                found = found || (s.Kind == "container" && s.Description.contains(c.GstContainer));
            EXPECT_TRUE(found) << g.Text.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ConvertFormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TFormatCase>& format) {
                             // Names instances "F" plus the code, for example F204. SetUp then
                             // turns that name into a scratch folder.
                             return "F" + std::to_string(format.param.Code);
                         });

// The table holds every format of the shipped profile.
TEST(ConvertFormats, TableCoversTheProfile) {
    const QString profile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
    int sections = 0;
    // Scans codes 0 to 399 and requires each existing section to have a row. The final count check
    // also fails if the table holds rows for codes that are not sections.
    for (int code = 0; code < 400; ++code) {
        if (!ReadProfileFormat(profile, code).Exists) continue;
        ++sections;
        bool listed = false;
        for (const TFormatCase& c : kFormats) listed = listed || c.Code == code;
        EXPECT_TRUE(listed) << code;
    }
    EXPECT_EQ(sections, int(std::size(kFormats)));
}

// ---------------------------------------------------------------- jobs and settings

TEST_F(ConvertCommandTest, TrimmedConversionStartsAtTheTrimStartAndLastsTheTrimLength) {
    const QString clip = Fixtures::Path("clip_8s.mp4");
    // The trim start is given in seconds and the length as hh:mm:ss.mmm, so both forms of time are
    // exercised.
    const TCliRun r = Run({"convert", "--format", "204", "--zoom", "full", "--output-dir", out,
                           "--quiet", "--trim-start", "2", "--trim-length", "00:00:03.000", clip});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const QStringList outputs = Lines(r.out);
    ASSERT_EQ(outputs.size(), 1) << r.out;
    const TProbed o = ProbeFile(outputs[0]);
    ASSERT_TRUE(o.Loaded);
    EXPECT_NEAR(o.Seconds, 3.0, 0.2);
    const OutputCheck::TSoundLevel sound = OutputCheck::SoundLevel(outputs[0]);
    EXPECT_NEAR(sound.Seconds(), 3.0, 0.2);
    EXPECT_GT(sound.Rms, 0.03);
    const auto source = OutputCheck::PictureSignatures(clip);
    const auto pictures = OutputCheck::PictureSignatures(outputs[0]);
    // The 8-second clip at 25 pictures a second gives 200 pictures.
    ASSERT_EQ(source.size(), 200u);
    ASSERT_FALSE(pictures.empty());
    // 25 source pictures a second: the picture at 2 s is number 50.
    EXPECT_EQ(OutputCheck::NearestPicture(source, pictures.front()), 50);
    // The last output picture lies near 2 s + 3 s = 5 s, which is about picture 125. The check
    // allows 124 ± 1, since the last frame comes just before the end.
    EXPECT_NEAR(OutputCheck::NearestPicture(source, pictures.back()), 124, 1);
}

TEST_F(ConvertCommandTest, FreshSettingsConvertTheDefaultFormatAsVideoWithSound) {
    // The config folder must not exist yet, so the run starts from fresh settings.
    ASSERT_FALSE(QFileInfo::exists(config));
    const QString source = Fixtures::Path("mp4_h264_aac.mp4");
    const TCliRun r = Run({"convert", "--output-dir", out, "--quiet", source});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "") << "no question, no message";
    const QStringList outputs = Lines(r.out);
    ASSERT_EQ(outputs.size(), 1) << r.out;
    // With no --format, the default format writes .3gp, and its expected streams are those of
    // format 100.
    EXPECT_TRUE(outputs[0].endsWith("/mp4_h264_aac_(new).3gp")) << outputs[0].toStdString();
    TExpected e;
    ASSERT_TRUE(ExpectedOf(100, e));
    const TProbed o = ProbeFile(outputs[0]);
    ASSERT_TRUE(o.Loaded);
    ASSERT_EQ(o.VideoStreams, 1);
    EXPECT_EQ(o.VideoCodec, e.VideoCodec);
    EXPECT_EQ(o.Video.Width, e.Width);
    EXPECT_EQ(o.Video.Height, e.Height);
    ASSERT_EQ(o.AudioStreams, 1);
    const OutputCheck::TSoundLevel sound = OutputCheck::SoundLevel(outputs[0]);
    ASSERT_TRUE(sound.Decoded);
    EXPECT_GT(sound.Rms, 0.03) << "the sound must be audible";

    // The output folder of the settings (the default one) is used without --output-dir;
    // HOME is pointed at scratch space for that run.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("HOME", dir + "/home");
    p.setProcessEnvironment(env);
    // Without --output-dir, the output lands in "videoconverter" under the scratch HOME.
    p.start(QCoreApplication::applicationDirPath() + "/kelto-cli", {"convert", "--quiet", source});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
              dir + "/home/videoconverter/mp4_h264_aac_(new).3gp");
}

TEST_F(ConvertCommandTest, FilesThatCannotBeConvertedAreNamedWithTheReason) {
    const QString missing = dir + "/no such file.mp4";
    const QString notMedia = Fixtures::Path("random.bin");
    const QString good = Fixtures::Path("mp4_h264_aac.mp4");

    // A missing input gives status 1. The error line starts with the path and ": " and goes on
    // with a reason. Nothing is written and stdout stays empty.
    TCliRun r = Run({"convert", "--format", "300", "--output-dir", out, "--quiet", missing});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(missing.toStdString() + ": ", 0), 0u) << r.err;
    EXPECT_GT(Lines(r.err).first().size(), missing.size() + 2) << "a reason follows the name";
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());

    // The others are still converted; the status says that one was not.
    r = Run({"convert", "--format", "300", "--output-dir", out, "--quiet", notMedia, good, dir});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const QStringList errors = Lines(r.err);
    ASSERT_EQ(errors.size(), 2) << r.err;
    EXPECT_TRUE(errors[0].startsWith(notMedia + ": ")) << r.err;
    EXPECT_EQ(errors[1], dir + ": is a folder");
    EXPECT_EQ(Lines(r.out), QStringList({out + "/mp4_h264_aac_(new).mp3"}));
    EXPECT_TRUE(ProbeFile(out + "/mp4_h264_aac_(new).mp3").Loaded);
}

TEST_F(ConvertCommandTest, UsageErrorsExitWithTwo) {
    const QString file = Fixtures::Path("mp4_h264_aac.mp4");
    // Each of these gives status 2, a usage text naming "kelto-cli convert", and no output. Format
    // 107 has no row in kFormats.
    const QStringList cases[] = {
        {"convert"},
        {"convert", "--format", "107", file},
        {"convert", "--format", "abc", file},
        {"convert", "--zoom", "wide", file},
        {"convert", "--trim-start", "soon", file},
        {"convert", "--trim-length", "1:75", file},
        {"convert", "--crop", "1,2,3", file},
        {"convert", "--jobs", "0", file},
        {"convert", "--priority", "high", file},
        {"convert", "--no-such-option", file},
    };
    for (const QStringList& args : cases) {
        const TCliRun r = Run(args + QStringList{"--output-dir", out});
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString() << "\n" << r.err;
        EXPECT_NE(r.err.find("kelto-cli convert"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << args.join(' ').toStdString();
    }
    // None of the cases reaches a conversion, so the out folder is never created.
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing converted";
}

// ---------------------------------------------------------------- results the user can trust

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    // Returns an empty array when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(ConvertCommandTest, ExistingOutputIsNeverOverwrittenAndTheInputNeverChanges) {
    const QString input = dir + "/clip.mp4";
    ASSERT_TRUE(QFile::copy(Fixtures::Path("mp4_h264_aac.mp4"), input));
    const QByteArray inputBytes = FileBytes(input);
    const QDateTime inputTime = QFileInfo(input).lastModified();
    ASSERT_TRUE(QDir().mkpath(out));
    const QString earlier = out + "/clip_(new).avi";
    {
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an earlier result\n");
    }
    // The existing clip_(new).avi makes the program pick clip_(new_1).avi. The earlier file's
    // bytes, and the input's bytes and modification time, must stay unchanged.
    const TCliRun r = Run({"convert", "--format", "204", "--output-dir", out, "--quiet", input});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Lines(r.out), QStringList({out + "/clip_(new_1).avi"}));
    EXPECT_EQ(FileBytes(earlier), QByteArray("an earlier result\n"));
    EXPECT_EQ(FileBytes(input), inputBytes);
    EXPECT_EQ(QFileInfo(input).lastModified(), inputTime);
    const TGstReport gst = Discover(out + "/clip_(new_1).avi");
    EXPECT_EQ(gst.Problem, "") << gst.Text.toStdString();
    TExpected e;
    ASSERT_TRUE(ExpectedOf(204, e));
    EXPECT_NE(gst.Find("video", "Width", e.Width), nullptr) << gst.Text.toStdString();
    // Checks the "Duration: 0:00:02.0" text in gst's report instead of the probe.
    EXPECT_TRUE(gst.Text.contains("Duration: 0:00:02.0")) << gst.Text.toStdString();
}

TEST_F(ConvertCommandTest, UnreadableWatermarkImageExitsWithTwoNamingIt) {
    const QString notBmp = dir + "/logo.bmp";
    {
        QFile f(notBmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("no picture here\n");
    }
    // A missing file and a file that is not an image are both refused with status 2. The path
    // appears in stderr, and no output folder is made.
    for (const QString& image : {dir + "/missing.bmp", notBmp}) {
        const TCliRun r = Run({"convert", "--format", "204", "--output-dir", out, "--quiet", "--image", image,
                               Fixtures::Path("mp4_h264_aac.mp4")});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(image.toStdString()), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing converted";
}

// Stops kelto-cli with a signal while it converts the first of three files.
TEST_F(ConvertCommandTest, SignalsLeaveNoUnfinishedOutputAndGiveTheirStatus) {
    // Big pictures make the 8-second clip slow enough to be caught converting.
    QDir().mkpath(config + "/kelto-converter");
    {
        // The settings override format 204 with 1280x720 pictures and full zoom, so the conversion
        // runs long enough to be interrupted.
        QFile ini(config + "/kelto-converter/keltozuz3ivconverter.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[formatInfo204]\nparaVideoSize=1280x720\nparaZoom=full\n");
    }
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal));
        // Each case starts with an empty out folder and fresh copies of the three inputs.
        QDir(out).removeRecursively();
        QStringList inputs;
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
            inputs << dir + "/" + name;
            QFile::remove(inputs.back());
            ASSERT_TRUE(QFile::copy(Fixtures::Path("clip_8s.mp4"), inputs.back()));
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + "/kelto-cli",
                QStringList{"convert", "--format", "204", "--output-dir", out, "--quiet"} + inputs);
        ASSERT_TRUE(p.waitForStarted(10000));
        // Caught once the first output (under whatever name it is written) has grown past
        // its header.
        auto written = [&] {
            // Hidden files are included, and the largest size counts, so the file in progress is
            // seen whatever its name.
            qint64 most = 0;
            for (const QFileInfo& f : QDir(out).entryInfoList(QDir::Files | QDir::Hidden))
                most = std::max(most, f.size());
            return most;
        };
        QElapsedTimer waited;
        waited.start();
        // Polls every 20 ms until 20000 bytes are written, 30 s pass, or the process ends.
        while (written() < 20000 && waited.elapsed() < 30000 && p.state() == QProcess::Running)
            QThread::msleep(20);
        // If the program finished before the signal, the case proves nothing, so the test stops
        // here.
        ASSERT_EQ(p.state(), QProcess::Running) << "ended before it could be stopped";
        ::kill(pid_t(p.processId()), c.signal);
        ASSERT_TRUE(p.waitForFinished(60000));
        // The program is expected to catch the signal and exit normally with the code, not to be
        // killed by it.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status);
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The first input is reported as cancelled and the other two as not converted. No partial
        // or hidden output may remain in out.
        ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(inputs[0] + ": cancelled")) << lines[0].toStdString();
        for (int i = 1; i < 3; ++i) EXPECT_TRUE(lines[i].startsWith(inputs[i] + ": not converted")) << lines[i].toStdString();
        const QStringList left = QDir(out).entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
}

// Needs the engine's terminate record to carry the expected and written lengths or the
// first damage message.
TEST_F(ConvertCommandTest, TruncatedInputExitsWithOneNamingTheFileAndKeepsWhatWasConverted) {
    // An 8-second AVI made by the program, cut after a little over half of its bytes: its
    // last picture is cut short.
    TCliRun r = Run({"convert", "--format", "204", "--output-dir", dir + "/whole", "--quiet",
                     Fixtures::Path("clip_8s.mp4")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const QByteArray whole = FileBytes(Lines(r.out).value(0));
    ASSERT_GT(whole.size(), 10000);
    const QString damaged = dir + "/damaged.avi";
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Keeps 55 % of the bytes, for example 55000 of 100000.
        f.write(whole.left(whole.size() * 55 / 100));
    }
    const QByteArray damagedBytes = FileBytes(damaged);
    r = Run({"convert", "--format", "204", "--output-dir", out, "--quiet", damaged});
    // Truncated input gives status 1. The stdout line starts "Incomplete", says how many seconds
    // were converted, and ends with the kept output's path. stderr carries a warning naming the
    // file.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const QStringList lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1) << r.out;
    EXPECT_TRUE(lines[0].startsWith(damaged + ": Incomplete")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" s converted")) << lines[0].toStdString();
    const QString kept = out + "/damaged_(new).avi";
    EXPECT_TRUE(lines[0].endsWith("Output kept: " + kept)) << lines[0].toStdString();
    EXPECT_NE(r.err.find("Warning: " + damaged.toStdString()), std::string::npos) << r.err;
    EXPECT_EQ(FileBytes(damaged), damagedBytes) << "the input is never changed";
    // The kept part must still play without problems in gst.
    const TGstReport gst = Discover(kept);
    EXPECT_EQ(gst.Problem, "") << gst.Text.toStdString();
}

}  // namespace
