// The path of packets and frames through a task, judged on the outputs as a user meets
// them (GStreamer as an independent decoder, the coded stream's own fields): a stream copied
// into one output and encoded into another, the fixed quantizer of every picture, the time
// stamps a filter graph gives, and DV from sources whose sound ends before the pictures.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "endtoend/GstReader.h"
#include "engine/MediaEngine.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "engine/LoggerScope.h"
#include "fixtures/EndToEndClips.h"
#include "fixtures/Fixtures.h"
#include "platform/MainThread.h"

namespace {

// The packets of every stream of a file, counted by kind, read with the demuxer alone.
struct TPacketCount {
    bool Opened = false;
    int Video = 0;
    int Audio = 0;
};

TPacketCount CountPackets(const QString& path) {
    TPacketCount c;
    AVFormatContext* ctx = nullptr;
    if (gAVFormat.avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return c;
    c.Opened = true;
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    while (gAVFormat.av_read_frame(ctx, pkt) >= 0) {
        const AVMediaType type = ctx->streams[pkt->stream_index]->codecpar->codec_type;
        c.Video += type == AVMEDIA_TYPE_VIDEO;
        c.Audio += type == AVMEDIA_TYPE_AUDIO;
        gAVCodec.av_packet_unref(pkt);
    }
    gAVCodec.av_packet_free(&pkt);
    gAVFormat.avformat_close_input(&ctx);
    return c;
}

// The quantiser_scale of every slice of an MPEG-1 video elementary stream, read from the
// coded bits: the 5 bits that follow each slice start code (00 00 01 01..AF).
std::vector<int> SliceQuantisers(const QString& path) {
    QFile f(path);
    std::vector<int> q;
    if (!f.open(QIODevice::ReadOnly)) return q;
    const QByteArray data = f.readAll();
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    for (qsizetype i = 0; i + 4 < data.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 0x01 && b[i + 3] <= 0xAF)
            q.push_back(b[i + 4] >> 3);
    return q;
}

std::string Join(const std::set<int>& values) {
    std::string s;
    for (int v : values) s += (s.empty() ? "" : ",") + std::to_string(v);
    return s;
}

// One output of a task: its file name and option lines.
struct TOutput {
    QString Name;
    std::string Lines;
};

class StreamPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = Fixtures::ScratchDir(QString("stream_%1").arg(test->name()).replace('/', '_'));
        logScope_.emplace(llError);
    }
    void TearDown() override {
        engine_.reset();
        logScope_.reset();
    }

    QString Out(const QString& name) const { return dir_ + "/" + name; }

    // One task of an input and its outputs, run to its end in this thread by a fresh engine.
    // The end record.
    TTerminateInfo Convert(const QString& input, const std::vector<TOutput>& outputs) {
        engine_ = std::make_unique<TMediaEngine>();
        engine_->OnTerminate = [this](TCustomMediaEngine*, const TTerminateInfo& info) {
            std::lock_guard<std::mutex> g(lock_);
            if (info.TaskIndex >= 0) ends_.push_back(info);
        };
        TTerminateInfo none;
        none.ExceptionMsg = "the task did not end";
        const int index = engine_->AddTask(input);
        if (index < 0) {
            none.ExceptionMsg = "AddTask: " + engine_->LastErrMsg();
            return none;
        }
        for (const TOutput& o : outputs) {
            TOutputOptions options;
            options.ExtOptions = o.Lines;
            if (!engine_->SetOutputFile(index, Out(o.Name), &options)) {
                none.ExceptionMsg = "SetOutputFile: " + engine_->LastErrMsg();
                return none;
            }
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            ends_.clear();
        }
        engine_->StartTask(0);
        std::lock_guard<std::mutex> g(lock_);
        return ends_.empty() ? none : ends_.back();
    }

    static void ExpectFinished(const TTerminateInfo& end) {
        EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
        EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
    }

private:
    QString dir_;
    std::optional<TLoggerScope> logScope_;
    std::unique_ptr<TMediaEngine> engine_;
    std::mutex lock_;
    std::vector<TTerminateInfo> ends_;
};

// ---------------------------------------------------------------- copy beside encoding

struct TCopyCase {
    const char* Name;
    bool CopyFirst;  // the copying output is the task's first output
};
void PrintTo(const TCopyCase& c, std::ostream* os) { *os << c.Name; }

class StreamCopyBesideEncodingTest : public StreamPathTest, public ::testing::WithParamInterface<TCopyCase> {};

// One input stream copied into one output and decoded for another: the copy holds every
// packet of the source and both outputs play for the source's length.
TEST_P(StreamCopyBesideEncodingTest, BothOutputsPlayWholly) {
    const QString source = Fixtures::Path("mp4_h264_aac.mp4");
    const TOutput copy{"copy.mp4", "vcodec=copy\nacodec=copy"};
    const TOutput encoded{"encoded.avi", "vcodec=mpeg4\nacodec=mp2\ns=160x120"};
    ExpectFinished(Convert(source, GetParam().CopyFirst ? std::vector<TOutput>{copy, encoded}
                                                        : std::vector<TOutput>{encoded, copy}));

    const TPacketCount in = CountPackets(source);
    const TPacketCount out = CountPackets(Out(copy.Name));
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Video, in.Video);
    EXPECT_NEAR(out.Audio, in.Audio, 1);

    for (const TOutput& o : {copy, encoded}) {
        SCOPED_TRACE(o.Name.toStdString());
        const GstReader::TDiscovery d = GstReader::Discover(Out(o.Name));
        ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
        EXPECT_NEAR(d.Seconds, 2.0, 0.15);
        const GstReader::TStream* video = d.First("video");
        ASSERT_NE(video, nullptr);
        const int w = video->Number("Width"), h = video->Number("Height");
        EXPECT_EQ(w, o.Name == copy.Name ? 320 : 160);
        const GstReader::TPictures pictures = GstReader::DecodePictures(Out(o.Name), w, h, 30, true);
        ASSERT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
        EXPECT_NEAR(pictures.Count, 60, 1);
        const GstReader::TSound sound = GstReader::DecodeSound(Out(o.Name), 48000, 2, true);
        ASSERT_TRUE(sound.Problem.isEmpty()) << sound.Problem.toStdString();
        EXPECT_NEAR(sound.Seconds(), 2.0, 0.1);
        EXPECT_GT(sound.Rms, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Order, StreamCopyBesideEncodingTest,
                         ::testing::Values(TCopyCase{"CopyFirst", true}, TCopyCase{"EncodeFirst", false}),
                         [](const ::testing::TestParamInfo<TCopyCase>& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------- fixed quantizer

// "qscale" fixes the quantizer of every picture: every slice of the coded stream carries it,
// and a fine quantizer gives a clearly larger file than a coarse one. Without it the rate
// control chooses.
TEST_F(StreamPathTest, QscaleFixesTheQuantizerOfEveryPicture) {
    const QString source = Fixtures::Path("mp4_h264_aac.mp4");
    const struct {
        const char* Name;
        const char* Lines;
        int Quantiser;  // 0: not fixed
    } cases[] = {
        {"q2.m1v", "vcodec=mpeg1video\nan=1\nqscale=2", 2},
        {"q10.m1v", "vcodec=mpeg1video\nan=1\nqscale=10", 10},
        {"q31.m1v", "vcodec=mpeg1video\nan=1\nqscale=31", 31},
        {"default.m1v", "vcodec=mpeg1video\nan=1", 0},
    };
    std::vector<qint64> sizes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectFinished(Convert(source, {{c.Name, c.Lines}}));
        const std::vector<int> q = SliceQuantisers(Out(c.Name));
        ASSERT_GE(q.size(), 60u);
        const std::set<int> distinct(q.begin(), q.end());
        if (c.Quantiser)
            EXPECT_EQ(distinct, std::set<int>{c.Quantiser}) << Join(distinct);
        else
            EXPECT_GT(distinct.size(), 1u) << "the rate control always chose " << Join(distinct);
        const GstReader::TDiscovery d = GstReader::Discover(Out(c.Name));
        EXPECT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
        const GstReader::TPictures pictures = GstReader::DecodePictures(Out(c.Name), 320, 240, 30, false);
        EXPECT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
        EXPECT_NEAR(pictures.Count, 60, 1);
        sizes.push_back(QFileInfo(Out(c.Name)).size());
    }
    EXPECT_GT(sizes[0], 2 * sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

// "sameq" gives each picture the quantizer of the source picture it comes from.
TEST_F(StreamPathTest, SameqKeepsTheSourcePicturesQuantizer) {
    ExpectFinished(Convert(Fixtures::Path("mp4_h264_aac.mp4"), {{"source.m1v", "vcodec=mpeg1video\nan=1\nqscale=7"}}));
    ExpectFinished(Convert(Out("source.m1v"), {{"same.m1v", "vcodec=mpeg1video\nsameq=1"}}));
    const std::vector<int> q = SliceQuantisers(Out("same.m1v"));
    ASSERT_GE(q.size(), 60u);
    const std::set<int> distinct(q.begin(), q.end());
    EXPECT_EQ(distinct, std::set<int>{7}) << Join(distinct);
}

// ---------------------------------------------------------------- filter time stamps

// The pictures of a filter graph keep the graph's times: "setpts" stretches or shrinks the
// output, in containers of constant and of variable frame rate; without it nothing changes.
// A filter that holds pictures back gives them at the end.
TEST_F(StreamPathTest, FilterGraphTimesReachTheOutput) {
    const QString source = Fixtures::Path("clip_8s.mp4");
    const struct {
        const char* Name;
        const char* Filter;  // null: none
        double Seconds;
    } cases[] = {
        {"plain.avi", nullptr, 8},
        {"double.avi", "setpts=2*PTS", 16},
        {"double.mkv", "setpts=2*PTS", 16},
        {"half.avi", "setpts=0.5*PTS", 4},
        // pictures the filter gives only at the end of its input
        {"padded.avi", "tpad=stop_mode=clone:stop_duration=2", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string lines = "vcodec=mpeg4\nan=1";
        if (c.Filter) lines += std::string("\nvf=") + c.Filter;
        ExpectFinished(Convert(source, {{c.Name, lines}}));
        const GstReader::TDiscovery d = GstReader::Discover(Out(c.Name));
        ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
        EXPECT_NEAR(d.Seconds, c.Seconds, 0.2);
        const GstReader::TPictures pictures = GstReader::DecodePictures(Out(c.Name), 160, 120, 10, false);
        ASSERT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
        // 25 fps throughout in constant-rate AVI; variable-rate Matroska keeps 200 pictures.
        const bool variable = QString(c.Name).endsWith(".mkv");
        EXPECT_NEAR(pictures.Count, variable ? 200 : c.Seconds * 25, 2);
    }
}

// Each video stream has the filters given up to its own output: a filter named for a later
// output of the task leaves the earlier output's pictures and times alone.
TEST_F(StreamPathTest, FiltersOfALaterOutputLeaveTheEarlierOneAlone) {
    ExpectFinished(Convert(Fixtures::Path("mp4_h264_aac.mp4"),
                           {{"plain.avi", "vcodec=mpeg4\nan=1"},
                            {"double.avi", "vcodec=mpeg4\nan=1\nvf=setpts=2*PTS,hflip"}}));
    for (const auto& [name, seconds] : {std::pair{"plain.avi", 2.0}, std::pair{"double.avi", 4.0}}) {
        SCOPED_TRACE(name);
        const GstReader::TDiscovery d = GstReader::Discover(Out(name));
        ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
        EXPECT_NEAR(d.Seconds, seconds, 0.15);
    }
}

// ---------------------------------------------------------------- DV with short sound

struct TDvCase {
    const char* Name;
    const char* Lines;
    int Width, Height;
};
void PrintTo(const TDvCase& c, std::ostream* os) { *os << c.Name; }

class StreamDvShortSoundTest : public StreamPathTest, public ::testing::WithParamInterface<TDvCase> {};

// The source's sound ends 0.2 s before its pictures; DV needs sound in every frame, so the
// last frames get silence: the output plays for the pictures' length, sound and all.
TEST_P(StreamDvShortSoundTest, LastFramesGetSilence) {
    const TDvCase& c = GetParam();
    const QString out = Out(QString(c.Name) + ".dv");
    ExpectFinished(Convert(EndToEndClips::ShortSoundClip(), {{QFileInfo(out).fileName(), c.Lines}}));
    const GstReader::TDiscovery d = GstReader::Discover(out);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    EXPECT_NEAR(d.Seconds, EndToEndClips::kShapeSeconds, 0.1);
    const GstReader::TPictures pictures = GstReader::DecodePictures(out, c.Width, c.Height, 30, true);
    ASSERT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
    const double rate = std::string(c.Name) == "ntsc" ? 30000.0 / 1001 : 25.0;
    EXPECT_NEAR(pictures.Count, std::ceil(EndToEndClips::kShapeSeconds * rate), 1);
    const GstReader::TSound sound = GstReader::DecodeSound(out, 48000, 2, true);
    ASSERT_TRUE(sound.Problem.isEmpty()) << sound.Problem.toStdString();
    EXPECT_NEAR(sound.Seconds(), pictures.Count / rate, 0.05);
    // The tone is there (0.2 s of silence lowers its level by a tenth at most).
    EXPECT_GT(sound.Rms, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, StreamDvShortSoundTest,
    ::testing::Values(TDvCase{"ntsc", "vcodec=dvvideo\ns=720x480\nr=29.97\nacodec=pcm_s16le\nar=48000\nac=2", 720, 480},
                      TDvCase{"pal", "vcodec=dvvideo\ns=720x576\nr=25\nacodec=pcm_s16le\nar=48000\nac=2", 720, 576}),
    [](const ::testing::TestParamInfo<TDvCase>& i) { return std::string(i.param.Name); });

// ---------------------------------------------------------------- DV letter box

// The filter chains the task logs at verbose level ("Video filters of output stream ...").
class LogCapture {
public:
    LogCapture() {
        MediaLogger().SetLogLevel(llVerbose);
        MediaLogger().OnLog = [this](const void*, uint32_t, TLogLevel, const std::string& msg) {
            std::lock_guard<std::mutex> g(lock_);
            if (msg.rfind("Video filters of output stream", 0) == 0) chains_.push_back(msg);
        };
    }
    ~LogCapture() { MediaLogger().OnLog = nullptr; }
    std::vector<std::string> Chains() {
        std::lock_guard<std::mutex> g(lock_);
        return chains_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> chains_;
};

// The scale steps of a logged chain that change the picture's size ("scale 720x368" after a
// step of another size); format conversions keep the size and do not count.
int ResizingScales(const std::string& chain) {
    int count = 0;
    std::string previous;
    size_t pos = chain.find(": ");
    pos = pos == std::string::npos ? 0 : pos + 2;
    while (pos < chain.size()) {
        size_t end = chain.find(" -> ", pos);
        if (end == std::string::npos) end = chain.size();
        const std::string step = chain.substr(pos, end - pos);
        const size_t space = step.rfind(' ');
        const std::string name = step.substr(0, space);
        const std::string size = space == std::string::npos ? std::string() : step.substr(space + 1);
        if (name == "scale" && !previous.empty() && size != previous) ++count;
        previous = size;
        pos = end + 4;
    }
    return count;
}

struct TLetterBoxCase {
    const char* Name;
    const char* Lines;
    int Width, Height, Top, InnerHeight;
};
void PrintTo(const TLetterBoxCase& c, std::ostream* os) { *os << c.Name; }

class StreamDvLetterBoxTest : public StreamPathTest, public ::testing::WithParamInterface<TLetterBoxCase> {};

// A wide picture letter-boxed into a DV frame is scaled once, straight to the inner picture's
// size, also when the graph is built again for the sampling of the DV frame's height (NTSC);
// the frame shows the bars and the whole picture between them.
TEST_P(StreamDvLetterBoxTest, PictureIsScaledOnce) {
    const TLetterBoxCase& c = GetParam();
    const QString out = Out(QString(c.Name) + ".dv");
    LogCapture log;
    ExpectFinished(Convert(EndToEndClips::ShapeClip(), {{QFileInfo(out).fileName(), c.Lines}}));
    const std::vector<std::string> chains = log.Chains();
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(ResizingScales(chains[0]), 1) << chains[0];
    EXPECT_NE(chains[0].find(std::to_string(c.Width) + "x" + std::to_string(c.Height)), std::string::npos)
        << chains[0];

    const GstReader::TDiscovery d = GstReader::Discover(out);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    const GstReader::TPictures pictures = GstReader::DecodePictures(out, c.Width, c.Height, 30, true);
    ASSERT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
    const GstReader::TPicture& p = pictures.Middle;
    ASSERT_EQ(p.Width, c.Width);
    auto level = [&](int x, int y, int channel) { return int(p.Pixel(x, y)[channel]); };
    const int middle = c.Top + c.InnerHeight / 2;
    // Black bars above and below the picture.
    for (int y : {c.Top / 2, c.Top + c.InnerHeight + (c.Height - c.Top - c.InnerHeight) / 2})
        for (int ch = 0; ch < 3; ++ch) EXPECT_LT(level(c.Width / 2, y, ch), 40) << "bar at y " << y;
    // The white square in the middle, the red bands at both sides, the background between.
    for (int ch = 0; ch < 3; ++ch) EXPECT_GT(level(c.Width / 2, middle, ch), 200);
    for (int x : {20, c.Width - 21}) {
        EXPECT_GT(level(x, middle, 0), 170) << "red band at x " << x;
        EXPECT_LT(level(x, middle, 2), 90) << "red band at x " << x;
    }
    EXPECT_NEAR(level(c.Width / 4, middle, 2), EndToEndClips::kBackgroundRgb[2], 30);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, StreamDvLetterBoxTest,
    ::testing::Values(
        TLetterBoxCase{"ntsc",
                       "vcodec=dvvideo\ns=720x368\nr=29.97\nvf=scale=720:368,pad=720:480:0:56,setsar=10/11\n"
                       "acodec=pcm_s16le\nar=48000\nac=2",
                       720, 480, 56, 368},
        TLetterBoxCase{"pal",
                       "vcodec=dvvideo\ns=720x442\nr=25\nvf=scale=720:442,pad=720:576:0:66,setsar=12/11\n"
                       "acodec=pcm_s16le\nar=48000\nac=2",
                       720, 576, 66, 442}),
    [](const ::testing::TestParamInfo<TLetterBoxCase>& i) { return std::string(i.param.Name); });

}  // namespace
