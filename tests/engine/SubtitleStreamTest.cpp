// Subtitles and the automatic stream choice in real conversions: subtitle streams reach a
// Matroska or WebM output copied, re-encoded into a codec the container takes, or left out
// with a warning; of several streams of a kind the one with the most frames feeds the
// output. Outputs are judged by GStreamer.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "endtoend/GstReader.h"
#include "engine/MediaEngine.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "engine/LoggerScope.h"
#include "engine/StreamChoice.h"
#include "engine/SubtitleChoice.h"
#include "fixtures/Fixtures.h"
#include "fixtures/TrackFixtures.h"
#include "platform/MainThread.h"

namespace {

using namespace std::chrono_literals;

// The text and times of every subtitle buffer of a Matroska or WebM file, as GStreamer's
// demuxer hands them on: "<seconds> <text>" a line.
QString SubtitleBuffers(const QString& path) {
    QProcess p;
    p.setProgram("gst-launch-1.0");
    p.setArguments({"-q", "filesrc", "location=" + path, "!", "matroskademux", "!", "subtitle/x-kate;text/x-raw;"
                    "application/x-ssa;application/x-ass;application/x-subtitle-unknown", "!", "fdsink", "fd=1"});
    p.start();
    if (!p.waitForFinished(60000)) return "gst-launch-1.0 did not finish";
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The first subtitle stream of a file as the demuxer of the media library reads it: the
// codec and every packet's start and end, seconds.
struct TSubtitleTrack {
    std::string Codec;
    std::vector<double> Starts, Ends;
};

TSubtitleTrack ReadSubtitleTrack(const QString& path) {
    TSubtitleTrack t;
    AVFormatContext* ctx = nullptr;
    if (gAVFormat.avformat_open_input(&ctx, path.toUtf8().constData(), nullptr, nullptr) < 0) return t;
    int index = -1;
    for (unsigned i = 0; i < ctx->nb_streams && index < 0; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) index = int(i);
    if (index >= 0) {
        const AVStream* st = ctx->streams[index];
        t.Codec = gAVCodec.avcodec_get_name(st->codecpar->codec_id);
        AVPacket* pkt = gAVCodec.av_packet_alloc();
        while (gAVFormat.av_read_frame(ctx, pkt) >= 0) {
            if (pkt->stream_index == index) {
                const double tb = double(st->time_base.num) / st->time_base.den;
                t.Starts.push_back(double(pkt->pts) * tb);
                t.Ends.push_back(double(pkt->pts + pkt->duration) * tb);
            }
            gAVCodec.av_packet_unref(pkt);
        }
        gAVCodec.av_packet_free(&pkt);
    }
    gAVFormat.avformat_close_input(&ctx);
    return t;
}

struct TLogLine {
    TLogLevel Level;
    std::string Text;
};

class SubtitleStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        loaded_ = Fixtures::LoadMediaLibs(&error);
        loadError_ = error;
    }

    void SetUp() override {
        ASSERT_TRUE(loaded_) << loadError_;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = Fixtures::ScratchDir(QString("subtitle_%1").arg(test->name()).replace('/', '_'));
        logScope_.emplace(llWarning, [this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
            std::lock_guard<std::mutex> g(lock_);
            log_.push_back({level, msg});
        });
        engine_ = std::make_unique<TMediaEngine>();
        engine_->OnTerminate = [this](TCustomMediaEngine*, const TTerminateInfo& info) {
            std::lock_guard<std::mutex> g(lock_);
            if (info.TaskIndex == 0) end_ = info;
        };
    }

    void TearDown() override {
        engine_.reset();
        logScope_.reset();
    }

    // Converts input into dir/outName with the given video encoder (kept small and fast);
    // the end record of the task.
    TTerminateInfo Convert(const QString& input, const QString& outName, const std::string& videoCodec) {
        TOutputOptions out;
        out.VideoCodec = videoCodec;
        out.DisableAudio = true;
        return Convert(input, outName, out);
    }

    TTerminateInfo Convert(const QString& input, const QString& outName, const TOutputOptions& out) {
        TInputOptions in;
        const int index = engine_->AddTask(input, &in);
        EXPECT_GE(index, 0) << engine_->LastErrMsg();
        if (index < 0) return {};
        EXPECT_TRUE(engine_->SetOutputFile(index, Out(outName), &out)) << engine_->LastErrMsg();
        engine_->StartTask(0);
        std::lock_guard<std::mutex> g(lock_);
        return end_;
    }

    // Joins the inputs into dir/outName (mpeg4, no sound); the end record of the task.
    TTerminateInfo ConvertJoined(const QStringList& inputs, const QString& outName) {
        TOutputOptions out;
        out.VideoCodec = "mpeg4";
        out.DisableAudio = true;
        out.Join = true;
        const int index = engine_->AddTask(inputs.front());
        EXPECT_GE(index, 0) << engine_->LastErrMsg();
        if (index < 0) return {};
        for (qsizetype i = 1; i < inputs.size(); ++i) {
            TInputOptions more;
            more.FileName = inputs[i];
            EXPECT_TRUE(engine_->Task(index)->AddInput(more)) << engine_->Task(index)->ErrorText();
        }
        EXPECT_TRUE(engine_->SetOutputFile(index, Out(outName), &out)) << engine_->LastErrMsg();
        engine_->StartTask(0);
        std::lock_guard<std::mutex> g(lock_);
        return end_;
    }

    QString Out(const QString& name) const { return dir_ + "/" + name; }

    std::vector<std::string> Warnings() {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> out;
        for (const auto& l : log_)
            if (l.Level == llWarning) out.push_back(l.Text);
        return out;
    }

private:
    static inline bool loaded_ = false;
    static inline std::string loadError_;
    QString dir_;
    std::optional<TLoggerScope> logScope_;
    std::mutex lock_;
    std::vector<TLogLine> log_;
    TTerminateInfo end_;
    std::unique_ptr<TMediaEngine> engine_;
};

// ---------------------------------------------------------------- the choice itself

struct TWayCase {
    const char* Name;
    const char* Muxer;
    AVCodecID Input;
    TSubtitleChoice::TWay Way;
    AVCodecID Encoder;  // Encode: the codec of the encoder chosen
};

class SubtitleWayTest : public ::testing::TestWithParam<TWayCase> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Fixtures::LoadMediaLibs()); }
};

TEST_P(SubtitleWayTest, CopiesWhatTheContainerTakesElseEncodesTheSameKind) {
    const TWayCase& c = GetParam();
    const AVOutputFormat* muxer = gAVFormat.av_guess_format(c.Muxer, nullptr, nullptr);
    ASSERT_NE(muxer, nullptr);
    const TSubtitleChoice choice = ChooseSubtitleWay(muxer, c.Input);
    EXPECT_EQ(choice.Way, c.Way);
    if (c.Way == TSubtitleChoice::Encode) {
        ASSERT_NE(choice.Encoder, nullptr);
        EXPECT_EQ(choice.Encoder->id, c.Encoder) << choice.Encoder->name;
    }
    if (c.Way == TSubtitleChoice::LeaveOut) { EXPECT_FALSE(choice.Reason.empty()); }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SubtitleWayTest,
    ::testing::Values(TWayCase{"mkv_subrip", "matroska", AV_CODEC_ID_SUBRIP, TSubtitleChoice::Copy, AV_CODEC_ID_NONE},
                      TWayCase{"mkv_dvdsub", "matroska", AV_CODEC_ID_DVD_SUBTITLE, TSubtitleChoice::Copy, AV_CODEC_ID_NONE},
                      TWayCase{"mkv_movtext", "matroska", AV_CODEC_ID_MOV_TEXT, TSubtitleChoice::Encode, AV_CODEC_ID_ASS},
                      TWayCase{"webm_subrip", "webm", AV_CODEC_ID_SUBRIP, TSubtitleChoice::Encode, AV_CODEC_ID_WEBVTT},
                      TWayCase{"webm_ass", "webm", AV_CODEC_ID_ASS, TSubtitleChoice::Encode, AV_CODEC_ID_WEBVTT},
                      TWayCase{"webm_dvdsub", "webm", AV_CODEC_ID_DVD_SUBTITLE, TSubtitleChoice::LeaveOut, AV_CODEC_ID_NONE},
                      TWayCase{"mp4_subrip", "mp4", AV_CODEC_ID_SUBRIP, TSubtitleChoice::Encode, AV_CODEC_ID_MOV_TEXT},
                      TWayCase{"none", "matroska", AV_CODEC_ID_NONE, TSubtitleChoice::LeaveOut, AV_CODEC_ID_NONE}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// ---------------------------------------------------------------- conversions

struct TConversionCase {
    const char* Name;
    const char* Input;       // a track fixture, or a fixture of the main table
    const char* Output;
    const char* VideoCodec;
    const char* SubtitleCodec;  // the codec in the output (avcodec_get_name); "": none
    const char* SubtitleCaps;   // what GStreamer reports of it
    bool Warned;                // a warning says the subtitles were left out
};

class SubtitleConversionTest : public SubtitleStreamTest, public ::testing::WithParamInterface<TConversionCase> {};

QString InputPath(const char* name) {
    return Fixtures::TrackFacts(name) ? Fixtures::TrackPath(name) : Fixtures::Path(name);
}

TEST_P(SubtitleConversionTest, TaskFinishesAndTheSubtitlesArriveOrAreLeftOutWithAWarning) {
    const TConversionCase& c = GetParam();
    const TTerminateInfo end = Convert(InputPath(c.Input), c.Output, c.VideoCodec);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;

    const GstReader::TDiscovery d = GstReader::Discover(Out(c.Output));
    ASSERT_TRUE(d.Ran);
    // The pictures play; only a subtitle codec GStreamer cannot name may be missing.
    if (!d.Problem.isEmpty()) {
        EXPECT_TRUE(d.Text.contains("x-subtitle-unknown decoder") && d.Text.count(" decoder|") == 1)
            << d.Text.toStdString();
    }
    EXPECT_NEAR(d.Seconds, 2.0, 0.2);
    EXPECT_EQ(d.Count("video"), 1);
    const GstReader::TPictures pictures = GstReader::DecodePictures(Out(c.Output), 320, 240, 25, false);
    EXPECT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
    EXPECT_EQ(pictures.Count, 50);
    bool warned = false;
    for (const std::string& w : Warnings()) warned |= w.find("subtitles are left out") != std::string::npos;
    EXPECT_EQ(warned, c.Warned);
    const TSubtitleTrack track = ReadSubtitleTrack(Out(c.Output));
    EXPECT_EQ(track.Codec, c.SubtitleCodec);
    const GstReader::TStream* sub = d.First("subtitles");
    if (!*c.SubtitleCodec) {
        EXPECT_EQ(sub, nullptr) << d.Text.toStdString();
        return;
    }
    ASSERT_NE(sub, nullptr) << d.Text.toStdString();
    EXPECT_TRUE(sub->Caps.startsWith(c.SubtitleCaps)) << sub->Caps.toStdString();
    // Both cues at their times, with their words.
    ASSERT_EQ(track.Starts.size(), 2u);
    EXPECT_NEAR(track.Starts[0], 0.0, 0.001);
    EXPECT_NEAR(track.Ends[0], 1.0, 0.001);
    EXPECT_NEAR(track.Starts[1], 1.4, 0.001);
    EXPECT_NEAR(track.Ends[1], 1.8, 0.001);
    const QString text = SubtitleBuffers(Out(c.Output));
    EXPECT_TRUE(text.contains("Hello")) << text.toStdString();
    EXPECT_TRUE(text.contains("world")) << text.toStdString();
    EXPECT_TRUE(text.contains("Second cue")) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SubtitleConversionTest,
    ::testing::Values(
        // Matroska takes SubRip as it is, and MP4's timed text only as ASS.
        TConversionCase{"SubripIntoMatroskaCopied", "text_subtitles.mkv", "copy.mkv", "mpeg4", "subrip", "text/x-raw", false},
        TConversionCase{"TimedTextIntoMatroskaAsAss", "text_subtitles.mp4", "ass.mkv", "mpeg4", "ass",
                        "application/x-ass", false},
        // WebM takes WebVTT only (GStreamer's demuxer hands WebM's WebVTT track on as an
        // unknown subtitle: the cue texts are still read from it).
        TConversionCase{"SubripIntoWebmAsWebvtt", "text_subtitles.mkv", "vtt.webm", "libvpx", "webvtt",
                        "application/x-subtitle-unknown", false},
        // Pictures cannot become WebVTT text: the conversion goes on without them.
        TConversionCase{"BitmapsIntoWebmLeftOut", "subtitles.mkv", "none.webm", "libvpx", "", "", true}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });


// DVD pictures go into Matroska as they are: same codec, same cues, same times.
TEST_F(SubtitleStreamTest, BitmapSubtitlesAreCopiedIntoMatroska) {
    const TTerminateInfo end = Convert(Fixtures::Path("subtitles.mkv"), "bitmaps.mkv", "mpeg4");
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    const GstReader::TDiscovery d = GstReader::Discover(Out("bitmaps.mkv"));
    ASSERT_TRUE(d.Ran);
    EXPECT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    const GstReader::TStream* sub = d.First("subtitles");
    ASSERT_NE(sub, nullptr) << d.Text.toStdString();
    EXPECT_TRUE(sub->Caps.startsWith("subpicture/x-dvd")) << sub->Caps.toStdString();
    const TSubtitleTrack track = ReadSubtitleTrack(Out("bitmaps.mkv"));
    EXPECT_EQ(track.Codec, "dvd_subtitle");
    const Fixtures::TFixtureFacts* facts = Fixtures::Facts("subtitles.mkv");
    ASSERT_EQ(track.Starts.size(), facts->Cues.size());
    for (size_t i = 0; i < facts->Cues.size(); ++i) EXPECT_NEAR(track.Starts[i], facts->Cues[i].StartUs / 1e6, 0.001);
    EXPECT_TRUE(Warnings().empty());
}


// ---------------------------------------------------------------- automatic stream choice

// Of two video streams the one with the most frames feeds the output, though the other is
// the first and the one marked default (the library's own "best stream" would take it).
TEST_F(SubtitleStreamTest, TheVideoStreamWithTheMostFramesFeedsTheOutput) {
    const TTerminateInfo end = Convert(Fixtures::TrackPath("two_video_tracks.mkv"), "most.mkv", "mpeg4");
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    const GstReader::TDiscovery d = GstReader::Discover(Out("most.mkv"));
    ASSERT_TRUE(d.Ran);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    ASSERT_EQ(d.Count("video"), 1);
    EXPECT_EQ(d.First("video")->Number("Width"), 160);
    EXPECT_EQ(d.First("video")->Number("Height"), 120);
    const GstReader::TPictures pictures = GstReader::DecodePictures(Out("most.mkv"), 160, 120, 12, false);
    EXPECT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
    EXPECT_EQ(pictures.Count, 25);
}

// The output's frame size and rate are those of the stream that feeds it, wherever it sits
// among the input's streams and however it was chosen; the output's own size still wins.
struct TSourceCase {
    const char* Name;
    const char* Input;      // a track fixture
    const char* Lines;      // the output's option lines
    const char* FrameSize;  // the output's own frame size; empty: none
    int Width, Height, Rate, Pictures;
};

void PrintTo(const TSourceCase& c, std::ostream* os) { *os << c.Name; }

class VideoSourceSizeTest : public SubtitleStreamTest, public ::testing::WithParamInterface<TSourceCase> {};

TEST_P(VideoSourceSizeTest, OutputTakesTheSizeAndRateOfItsSourceStream) {
    const TSourceCase& c = GetParam();
    TOutputOptions out;
    out.VideoCodec = "mpeg4";
    out.DisableAudio = true;
    out.ExtOptions = c.Lines;
    out.FrameSize = c.FrameSize;
    const TTerminateInfo end = Convert(Fixtures::TrackPath(c.Input), "out.mkv", out);
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    const GstReader::TDiscovery d = GstReader::Discover(Out("out.mkv"));
    ASSERT_TRUE(d.Ran);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    ASSERT_EQ(d.Count("video"), 1);
    const GstReader::TStream* video = d.First("video");
    EXPECT_EQ(video->Number("Width"), c.Width) << d.Text.toStdString();
    EXPECT_EQ(video->Number("Height"), c.Height) << d.Text.toStdString();
    const auto rate = video->Fields.find("Frame rate");
    ASSERT_NE(rate, video->Fields.end()) << d.Text.toStdString();
    EXPECT_EQ(rate->second.toStdString(), std::to_string(c.Rate) + "/1");
    EXPECT_NEAR(d.Seconds, 1.0, 0.05);
    const GstReader::TPictures pictures = GstReader::DecodePictures(Out("out.mkv"), c.Width, c.Height, 2, false);
    EXPECT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
    EXPECT_EQ(pictures.Count, c.Pictures);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoSourceSizeTest,
    ::testing::Values(
        // The automatic choice, the last stream and the first.
        TSourceCase{"AutomaticLast", "two_video_tracks.mkv", "", "", 160, 120, 25, 25},
        TSourceCase{"AutomaticFirst", "two_video_tracks_most_first.mkv", "", "", 160, 120, 25, 25},
        // The caller's map, on the stream with fewer frames, first and last.
        TSourceCase{"MappedFirst", "two_video_tracks.mkv", "map=0:0", "", 320, 240, 5, 5},
        TSourceCase{"MappedLast", "two_video_tracks_most_first.mkv", "map=0.1", "", 320, 240, 5, 5},
        // A size of the output's own is kept; the rate still follows the mapped stream.
        TSourceCase{"MappedWithOwnSize", "two_video_tracks.mkv", "map=0:0", "176x144", 176, 144, 5, 5}),
    [](const ::testing::TestParamInfo<TSourceCase>& i) { return std::string(i.param.Name); });

// A joined output is made in the first input's size, though a later input holds the
// stream with the most frames; the later input's pictures are scaled to it.
TEST_F(SubtitleStreamTest, JoinedOutputTakesTheSizeOfTheFirstInput) {
    const TTerminateInfo end = ConvertJoined(
        {Fixtures::TrackPath("one_picture.mkv"), Fixtures::TrackPath("two_video_tracks.mkv")}, "joined.mkv");
    ASSERT_TRUE(end.Finished) << end.ExceptionMsg;
    const GstReader::TDiscovery d = GstReader::Discover(Out("joined.mkv"));
    ASSERT_TRUE(d.Ran);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    ASSERT_EQ(d.Count("video"), 1);
    EXPECT_EQ(d.First("video")->Number("Width"), 320);
    EXPECT_EQ(d.First("video")->Number("Height"), 240);
    const GstReader::TPictures pictures = GstReader::DecodePictures(Out("joined.mkv"), 320, 240, 10, false);
    EXPECT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
    EXPECT_EQ(pictures.Count, 1 + 25);
}

// The file is read a second time only where there is a choice to make: a file with one
// stream of each kind gives no counts, one with two video tracks gives them per stream.
TEST(StreamChoiceCount, CountsOnlyWhereAKindHasSeveralStreams) {
    std::string error;
    ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
    const struct {
        QString Path;
        bool Counted;
    } cases[] = {
        {Fixtures::Path("mp4_h264_aac.mp4"), false},
        {Fixtures::TrackPath("two_video_tracks.mkv"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        AVFormatContext* ic = nullptr;
        ASSERT_GE(gAVFormat.avformat_open_input(&ic, c.Path.toUtf8().constData(), nullptr, nullptr), 0);
        ASSERT_GE(gAVFormat.avformat_find_stream_info(ic, nullptr), 0);
        const std::vector<int64_t> counts = CountAnalysisFrames(ic);
        if (c.Counted) {
            ASSERT_EQ(counts.size(), size_t(ic->nb_streams));
            std::vector<int64_t> video;
            for (unsigned i = 0; i < ic->nb_streams; ++i)
                if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video.push_back(counts[i]);
            ASSERT_EQ(video.size(), 2u);
            EXPECT_NE(video[0], video[1]);
        } else {
            EXPECT_TRUE(counts.empty());
        }
        gAVFormat.avformat_close_input(&ic);
    }
}

}  // namespace
