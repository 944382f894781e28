// Option handling seen in real conversions on generated media, judged on the outputs by an
// independent reader (GStreamer) and the library's own demuxer: the recording date in the
// container, option lines that set sync methods, targets on sound-only inputs, program
// choice, frame-hook plug-ins of several tasks, the statistics file, the preview window and
// the clock of the frames-per-second value.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "endtoend/GstReader.h"
#include "engine/MediaEngine.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "engine/LoggerScope.h"
#include "engine/Previewer.h"
#include "fixtures/Fixtures.h"

namespace {

struct TLogLine {
    int64_t AtUs;  // TCustomConvertTask::NowUs when it was logged
    std::string Text;
};

class EngineOptionsConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = Fixtures::ScratchDir(QString("engine_options_%1").arg(test->name()));
        logScope_.emplace(llInfo, [this](const void*, uint32_t, TLogLevel, const std::string& msg) {
            std::lock_guard<std::mutex> g(lock_);
            log_.push_back({TCustomConvertTask::NowUs(), msg});
        });
        engine = std::make_unique<TMediaEngine>();
        engine->OnTerminate = [this](TCustomMediaEngine*, const TTerminateInfo& info) {
            std::lock_guard<std::mutex> g(lock_);
            ends_.push_back(info);
        };
    }
    void TearDown() override {
        engine.reset();
        logScope_.reset();
    }

    QString Out(const QString& name) const { return dir_ + "/" + name; }
    static QString Media(const char* name) { return Fixtures::Path(QString::fromUtf8(name)); }

    // A task of one input and one output; its index, or -1 with a test failure.
    int Add(const char* fixture, const TInputOptions& in, const QString& output, const TOutputOptions& out) {
        const int index = engine->AddTask(Media(fixture), &in);
        EXPECT_GE(index, 0) << engine->LastErrMsg();
        if (index < 0) return -1;
        EXPECT_TRUE(engine->SetOutputFile(index, output, &out)) << engine->LastErrMsg();
        return index;
    }
    // Runs every task in this thread; the end record of a task.
    TTerminateInfo RunAll(int taskIndex = 0) {
        {
            std::lock_guard<std::mutex> g(lock_);
            ends_.clear();
        }
        engine->StartTask(0);
        return End(taskIndex);
    }
    TTerminateInfo End(int taskIndex) {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& e : ends_)
            if (e.TaskIndex == taskIndex) return e;
        TTerminateInfo none;
        none.ExceptionMsg = "no end record";
        return none;
    }
    // When the first line containing the text was logged; -1 when none was.
    int64_t LoggedAt(const std::string& text) {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& l : log_)
            if (l.Text.find(text) != std::string::npos) return l.AtUs;
        return -1;
    }
    bool Logged(const std::string& text) { return LoggedAt(text) >= 0; }

    std::unique_ptr<TMediaEngine> engine;

private:
    QString dir_;
    std::optional<TLoggerScope> logScope_;
    std::mutex lock_;
    std::vector<TLogLine> log_;
    std::vector<TTerminateInfo> ends_;
};

void ExpectFinished(const TTerminateInfo& end) {
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
}

// The container tag "creation_time" as the library's demuxer reports it; empty: none.
std::string CreationTimeTag(const QString& path) {
    AVFormatContext* ctx = nullptr;
    if (gAVFormat.avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return "<cannot open>";
    const AVDictionaryEntry* e = gAVUtil.av_dict_get(ctx->metadata, "creation_time", nullptr, 0);
    const std::string value = e ? e->value : "";
    gAVFormat.avformat_close_input(&ctx);
    return value;
}

// The "datetime" tag gst-discoverer-1.0 reports; empty: none.
QString GstDateTime(const GstReader::TDiscovery& d) {
    for (const QString& line : d.Text.split('\n')) {
        const QString t = line.trimmed();
        if (t.startsWith("datetime: ")) return t.mid(10);
    }
    return QString();
}

// Runs with TZ set to a zone, restoring the old one on destruction.
class TTimeZone {
public:
    explicit TTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TTimeZone() {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

}  // namespace

// ---------------------------------------------------------------- recording date

TEST_F(EngineOptionsConversionTest, RecordingDateReachesTheContainer) {
    const TTimeZone zone("XYZ-2");  // local time two hours east of UTC
    // 13 Dec 2026 12:00 local, as days since 30 Dec 1899.
    const double localNoon = 25569.0 + 20800.0 + 12.0 / 24.0;
    const struct {
        const char* Name;
        const char* Output;
        double Timestamp;     // TStreamInfo::Timestamp
        const char* Lines;    // the output's option lines
        const char* Library;  // creation_time read back; "now": within a minute of now; "": none
        const char* Gst;      // the discoverer's datetime; null: not checked
    } cases[] = {
        {"mp4 date", "date.mp4", localNoon, "", "2026-12-13T10:00:00.000000Z", "2026-12-13T10:00:00Z"},
        {"mkv date", "date.mkv", localNoon, "", "2026-12-13T10:00:00.000000Z", "2026-12-13T10:00:00Z"},
        {"mov option line", "line.mov", -1.0, "timestamp=2026-12-13T10:00:00Z", "2026-12-13T10:00:00.000000Z",
         "2026-12-13T10:00:00Z"},
        {"mp4 now", "now.mp4", 0.0, "", "now", nullptr},
        {"mp4 default", "none.mp4", -1.0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TInputOptions in;
        TOutputOptions out;
        out.Info.Timestamp = c.Timestamp;
        out.ExtOptions = c.Lines;
        out.VideoCodec = "mpeg4";
        out.AudioCodec = "aac";
        const QString path = Out(c.Output);
        const int index = Add("video_only.mp4", in, path, out);
        ASSERT_GE(index, 0);
        ExpectFinished(RunAll(index));
        EXPECT_FALSE(Logged("Failed to parse creation_time"));

        const std::string tag = CreationTimeTag(path);
        if (std::string(c.Library) == "now") {
            std::tm tm{};
            ASSERT_NE(strptime(tag.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr) << tag;
            EXPECT_NEAR(double(timegm(&tm)), double(std::time(nullptr)), 60.0) << tag;
        } else {
            EXPECT_EQ(tag, c.Library);
        }
        const GstReader::TDiscovery d = GstReader::Discover(path);
        ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString() << "\n" << d.Text.toStdString();
        if (c.Gst) { EXPECT_EQ(GstDateTime(d).toStdString(), c.Gst) << d.Text.toStdString(); }
        engine->ClearTasks();
    }
}

// ---------------------------------------------------------------- option lines over the record

// An input whose sound is stamped at half its real time ("itsscale"): with drift correction
// ("async" in the output's option lines) the samples that run ahead of their time stamps are
// dropped, so the output plays about half as long; without it the samples themselves are the
// time line and all of them are kept. The record's own AudioSyncMethod (0 by default) must
// not undo the line.
TEST_F(EngineOptionsConversionTest, AsyncLineCorrectsDriftDespiteTheRecordDefault) {
    const struct {
        const char* Name;
        const char* Lines;
        int RecordSync;  // TOutputOptions::AudioSyncMethod
        double Seconds;  // decoded length of the output
    } cases[] = {
        {"line", "async=1", 0, 0.5},
        {"record", "", 1, 0.5},
        {"line over record", "async=0", 1, 1.0},
        {"defaults", "", 0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TInputOptions in;
        in.ExtOptions = "itsscale=0:0.5";
        TOutputOptions out;
        out.ExtOptions = c.Lines;
        out.AudioSyncMethod = c.RecordSync;
        const QString path = Out(QString("sync_%1.wav").arg(&c - cases));
        const int index = Add("tone_48k_mono.wav", in, path, out);
        ASSERT_GE(index, 0);
        ExpectFinished(RunAll(index));
        const GstReader::TDiscovery d = GstReader::Discover(path);
        ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
        EXPECT_NEAR(d.Seconds, c.Seconds, 0.15);
        const GstReader::TSound sound = GstReader::DecodeSound(path, 48000, 1, false);
        ASSERT_TRUE(sound.Problem.isEmpty()) << sound.Problem.toStdString();
        EXPECT_NEAR(sound.Seconds(), c.Seconds, 0.15);
        EXPECT_GT(sound.Rms, 0.01);  // the tone is there, silence or not
        engine->ClearTasks();
    }
}

// ---------------------------------------------------------------- targets

// A sound-only input has no frame rate to tell the norm: the default norm is taken and the
// target's sound settings apply.
TEST_F(EngineOptionsConversionTest, TargetOnSoundOnlyInputUsesTheDefaultNorm) {
    TInputOptions in;
    TOutputOptions out;
    out.Target = 3;  // dvd
    out.TVStandard = 0;
    const QString path = Out("sound.mpg");
    ASSERT_GE(Add("tone_48k_mono.wav", in, path, out), 0);
    ExpectFinished(RunAll());
    EXPECT_TRUE(Logged("Assuming PAL for target."));
    const GstReader::TDiscovery d = GstReader::Discover(path);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString() << "\n" << d.Text.toStdString();
    EXPECT_EQ(d.Count("video"), 0);
    const GstReader::TStream* audio = d.First("audio");
    ASSERT_NE(audio, nullptr) << d.Text.toStdString();
    EXPECT_TRUE(audio->Is("audio/x-ac3|AC-3|audio/ac3")) << audio->Caps.toStdString();
    EXPECT_EQ(audio->Number("Sample rate"), 48000);
    EXPECT_EQ(audio->Number("Channels"), 2);  // one channel becomes two for the DVD
    EXPECT_NEAR(d.Seconds, 1.0, 0.15);
}

// ---------------------------------------------------------------- programs

TEST_F(EngineOptionsConversionTest, ProgramIdZeroIsAProgramLikeAnyOther) {
    // The transport stream fixture holds one program, numbered 1.
    const struct {
        const char* Name;
        int ProgramID;
        const char* Failure;  // start of the AddTask message; null: converts
    } cases[] = {
        {"not set", -1, nullptr},
        {"program 1", 1, nullptr},
        {"program 0", 0, "Specified program id not found"},
        {"program 2", 2, "Specified program id not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TInputOptions in;
        in.ProgramID = c.ProgramID;
        const int index = engine->AddTask(Media("start_time.ts"), &in);
        if (c.Failure) {
            EXPECT_LT(index, 0);
            EXPECT_NE(engine->LastErrMsg().find(c.Failure), std::string::npos) << engine->LastErrMsg();
        } else {
            ASSERT_GE(index, 0) << engine->LastErrMsg();
            TOutputOptions out;
            out.VideoCodec = "mpeg4";
            out.AudioCodec = "mp2";
            const QString path = Out(QString("program_%1.avi").arg(c.ProgramID));
            ASSERT_TRUE(engine->SetOutputFile(index, path, &out)) << engine->LastErrMsg();
            ExpectFinished(RunAll(index));
            const GstReader::TDiscovery d = GstReader::Discover(path);
            ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
            EXPECT_EQ(d.Count("video"), 1);
            EXPECT_EQ(d.Count("audio"), 1);
        }
        engine->ClearTasks();
    }
}

// ---------------------------------------------------------------- frame-hook plug-ins

// Two tasks of one run each add the test plug-in, which counts the pictures it sees and
// reports the count where it was told when it is released. Each task's plug-in sees exactly
// that task's pictures, and the first task's clean-up leaves the second one's alone.
TEST_F(EngineOptionsConversionTest, FrameHookPluginsBelongToTheirTask) {
    const std::string plugin = KELTO_TEST_LIBS_DIR "/hooks/hook_full.so";
    int released[2] = {-1, -1};
    const char* inputs[2] = {"video_only.mp4", "odd_size.avi"};
    const int pictures[2] = {15, 25};  // 1 s at 15 and at 25 frames per second
    for (int t = 0; t < 2; ++t) {
        char address[32];
        std::snprintf(address, sizeof address, "%" PRIxPTR, reinterpret_cast<uintptr_t>(&released[t]));
        TInputOptions in;
        TOutputOptions out;
        out.VideoCodec = "mpeg4";
        out.ExtOptions = "vhook=" + plugin + "|1|" + address;
        ASSERT_EQ(Add(inputs[t], in, Out(QString("hooked_%1.avi").arg(t)), out), t);
    }
    RunAll();
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(inputs[t]);
        ExpectFinished(End(t));
        EXPECT_EQ(released[t], pictures[t]);
        const GstReader::TDiscovery d = GstReader::Discover(Out(QString("hooked_%1.avi").arg(t)));
        ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
        EXPECT_NEAR(d.Seconds, 1.0, 0.15);
    }
}

// ---------------------------------------------------------------- statistics file

namespace {

struct TStatsLine {
    int Frame = -1;
    char Type = '?';
};

std::vector<TStatsLine> ReadStats(const QString& path) {
    std::vector<TStatsLine> lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const std::string line = in.readLine().toStdString();
        TStatsLine s;
        const size_t type = line.find("type= ");
        if (std::sscanf(line.c_str(), "frame= %d", &s.Frame) != 1 || type == std::string::npos) {
            s.Frame = -1;
        } else {
            s.Type = line[type + 6];
        }
        lines.push_back(s);
    }
    return lines;
}

}  // namespace

// One line per coded picture, numbered from 1 in the order the encoder gives them, with the
// picture's real type: B-frames from an encoder that makes them, none from one that does not
// (its defaults).
TEST_F(EngineOptionsConversionTest, StatisticsFileNumbersCodedPicturesAndNamesTheirTypes) {
    const struct {
        const char* Name;
        const char* Codec;
        const char* Lines;
        bool BFrames;
    } cases[] = {
        {"libx264 defaults", "libx264", "", true},
        {"mpeg4 with B-frames", "mpeg4", "bf=2", true},
        {"mpeg4 defaults", "mpeg4", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString stats = Out(QString("%1.log").arg(&c - cases));
        const QString path = Out(QString("stats_%1.mp4").arg(&c - cases));
        TInputOptions in;
        TOutputOptions out;
        out.VideoCodec = c.Codec;
        out.ExtOptions = std::string(c.Lines) + "\nvstats_file=" + stats.toStdString();
        ASSERT_GE(Add("clip_8s.mp4", in, path, out), 0);
        ExpectFinished(RunAll(0));
        const std::vector<TStatsLine> lines = ReadStats(stats);
        const GstReader::TDiscovery d = GstReader::Discover(path);
        ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
        const GstReader::TPictures pictures = GstReader::DecodePictures(path, 160, 120, 0, true);
        ASSERT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
        ASSERT_EQ(int(lines.size()), pictures.Count);  // a line for every picture in the file
        int b = 0;
        size_t misnumbered = lines.size(), untyped = lines.size();  // the first bad line
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].Frame != int(i) + 1 && misnumbered == lines.size()) misnumbered = i;
            if (std::string("IPB").find(lines[i].Type) == std::string::npos && untyped == lines.size()) untyped = i;
            b += lines[i].Type == 'B';
        }
        EXPECT_EQ(misnumbered, lines.size()) << "frame= " << lines[std::min(misnumbered, lines.size() - 1)].Frame;
        EXPECT_EQ(untyped, lines.size());
        EXPECT_EQ(lines.front().Type, 'I');
        if (c.BFrames)
            EXPECT_GT(b, 0);
        else
            EXPECT_EQ(b, 0);
        engine->ClearTasks();
    }
}

// ---------------------------------------------------------------- preview window

namespace {

std::atomic<int> gLivePreviewers{0};
std::atomic<int> gPaints{0};

class TCountingPreviewer : public TPreviewer {
public:
    explicit TCountingPreviewer(std::function<void()> onPaint) : m_onPaint(std::move(onPaint)) { ++gLivePreviewers; }
    ~TCountingPreviewer() override { --gLivePreviewers; }
    bool Paint(const Bitmap24&, int, int64_t) override {
        ++gPaints;
        if (m_onPaint) m_onPaint();
        return true;
    }

private:
    std::function<void()> m_onPaint;
};

}  // namespace

// Switching Preview off during a conversion closes the task's window at its next picture,
// not only when the task is released.
TEST_F(EngineOptionsConversionTest, PreviewWindowClosesWhenPreviewIsSwitchedOff) {
    gLivePreviewers = 0;
    gPaints = 0;
    SetPreviewerFactory([this]() -> std::unique_ptr<TPreviewer> {
        return std::make_unique<TCountingPreviewer>([this] { engine->SetPreview(false); });
    });
    struct TUninstall {
        ~TUninstall() { SetPreviewerFactory(nullptr); }
    } uninstall;
    std::vector<int> liveAtFrame;
    engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo info) {
        liveAtFrame.push_back(gLivePreviewers.load());
        info->Update = false;
    };
    engine->SetPreview(true);
    TInputOptions in;
    TOutputOptions out;
    out.VideoCodec = "mpeg4";
    out.CustomHook = true;
    ASSERT_GE(Add("video_only.mp4", in, Out("preview.avi"), out), 0);
    ExpectFinished(RunAll());
    EXPECT_EQ(gPaints.load(), 1);
    ASSERT_EQ(liveAtFrame.size(), 15u);
    EXPECT_EQ(liveAtFrame[0], 0);  // nothing shown before the first picture
    EXPECT_EQ(liveAtFrame[1], 1);  // the window shows the first one
    // From the picture after the switch on, the window is gone.
    EXPECT_EQ(std::count(liveAtFrame.begin() + 2, liveAtFrame.end(), 0), 13);
    EXPECT_EQ(gLivePreviewers.load(), 0);
}

// ---------------------------------------------------------------- frames per second

// The clock of the frames-per-second value starts with the first packet, after the set-up
// (which ends by logging the stream mapping), so a slow set-up does not lower the value.
TEST_F(EngineOptionsConversionTest, FramesPerSecondClockStartsAfterTheSetUp) {
    TInputOptions in;
    TOutputOptions out;
    out.VideoCodec = "libx264";
    ASSERT_GE(Add("video_only.mp4", in, Out("fps.mp4"), out), 0);
    const int64_t before = TCustomConvertTask::NowUs();
    ExpectFinished(RunAll());
    const int64_t mapped = LoggedAt("Stream mapping:");
    ASSERT_GE(mapped, before);
    EXPECT_GE(engine->Task(0)->TimerStart(), mapped);
}
