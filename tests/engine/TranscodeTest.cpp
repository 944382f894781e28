// Real conversions by the engine on generated media, checked on the outputs: the probe's
// facts, the packets read back and the decoded pictures and samples. Size, rate, codecs,
// limits, start position, stream copy, frame-rate conversion, volume, the picture hook,
// joining, time-stamp jumps, stopping, failing tasks and damaged inputs, and the events
// of real tasks.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/MediaEngine.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "engine/LoggerScope.h"
#include "fixtures/Fixtures.h"
#include "fixtures/OutputCheck.h"
#include "media/AVProbe.h"
#include "platform/Bitmap24.h"
#include "platform/MainThread.h"

namespace {

using namespace std::chrono_literals;

// Engine times (durations, start positions, progress reports and hook time stamps) are in
// microseconds, so dividing by this gives seconds; for example, 3 * kSecond is 3000000 µs for a
// limit of 3 s.
constexpr int64_t kSecond = 1000000;

// ---------------------------------------------------------------- reading outputs back

struct TPacketRecord {
    // One packet as the demuxer returned it, reduced to its stream kind, its two time stamps in
    // seconds and its key flag; none of the payload is kept.
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    double Pts = NAN;  // seconds; NAN without a time stamp
    double Dts = NAN;
    bool Key = false;
};

// When Opened is false every other field keeps its default, so stream counts of zero mean either a
// file without such streams or one that did not open.
struct TReadBack {
    bool Opened = false;
    std::string VideoCodec;  // avcodec_get_name of the first stream of the kind; empty: none
    std::string AudioCodec;
    int VideoStreams = 0;
    int AudioStreams = 0;
    std::vector<TPacketRecord> Packets;  // in file order, every stream

    // Copies the packets of one kind in file order, so the decoding-time check sees them in the
    // order they were muxed.
    std::vector<TPacketRecord> OfType(AVMediaType type) const {
        std::vector<TPacketRecord> out;
        for (const auto& p : Packets)
            if (p.Type == type) out.push_back(p);
        return out;
    }
    // Builds the filtered copy only to measure its size.
    int Count(AVMediaType type) const { return int(OfType(type).size()); }
};

// Scales a stream time stamp by its time base; for example, 3000 in 1/90000 gives 0.0333 s. A
// missing stamp becomes NAN, which LargestGap skips and DtsStrictlyGrowing counts as a failure.
double Seconds(int64_t ts, AVRational tb) {
    return ts == AV_NOPTS_VALUE ? NAN : double(ts) * tb.num / tb.den;
}

// Opens the file and reads its stream parameters. On either failure it returns null with nothing
// left open, so callers close only a non-null context, and they must close that one with
// avformat_close_input.
AVFormatContext* OpenForReading(const QString& path) {
    AVFormatContext* ctx = nullptr;
    if (gAVFormat.avformat_open_input(&ctx, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return nullptr;
    if (gAVFormat.avformat_find_stream_info(ctx, nullptr) < 0) {
        gAVFormat.avformat_close_input(&ctx);
        return nullptr;
    }
    return ctx;
}

// Every packet of a file with its stream kind and time stamps.
TReadBack ReadBack(const QString& path) {
    // A file that does not open yields the default record with Opened false, so the caller's
    // checks fail on that flag instead of on counts.
    TReadBack r;
    AVFormatContext* ctx = OpenForReading(path);
    if (!ctx) return r;
    r.Opened = true;
    // The post-increment test is true only while the count was still zero, so the codec name comes
    // from the first stream of each kind while every stream is still counted.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && r.VideoStreams++ == 0)
            r.VideoCodec = gAVCodec.avcodec_get_name(par->codec_id);
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && r.AudioStreams++ == 0)
            r.AudioCodec = gAVCodec.avcodec_get_name(par->codec_id);
    }
    // One packet is reused for the whole file; the unref after each read clears it before the next
    // av_read_frame fills it.
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    // The loop stops at the end of the file or at the first read error without telling the two
    // apart, so a damaged file yields the packets read before the damage.
    while (gAVFormat.av_read_frame(ctx, pkt) >= 0) {
        const AVStream* st = ctx->streams[pkt->stream_index];
        TPacketRecord rec;
        rec.Type = st->codecpar->codec_type;
        rec.Pts = Seconds(pkt->pts, st->time_base);
        rec.Dts = Seconds(pkt->dts, st->time_base);
        rec.Key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        r.Packets.push_back(rec);
        gAVCodec.av_packet_unref(pkt);
    }
    gAVCodec.av_packet_free(&pkt);
    gAVFormat.avformat_close_input(&ctx);
    return r;
}

using OutputCheck::DecodeAll;

// The 16-bit samples of the first sound stream (interleaved); the decoder must give s16.
std::vector<int16_t> DecodeS16(const QString& path) {
    // The samples are taken straight from data[0], which holds every channel only for an
    // interleaved format. That is why any other format throws instead of being reinterpreted.
    std::vector<int16_t> samples;
    const bool ok = DecodeAll(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame* f) {
        if (f->format != AV_SAMPLE_FMT_S16) throw std::runtime_error("decoded sound is not s16");
        const auto* p = reinterpret_cast<const int16_t*>(f->data[0]);
        // An interleaved frame holds nb_samples times channels values; for example, 1024 stereo
        // samples add 2048 int16 values.
        samples.insert(samples.end(), p, p + size_t(f->nb_samples) * size_t(f->ch_layout.nb_channels));
    });
    if (!ok) throw std::runtime_error("cannot decode the sound of " + path.toStdString());
    return samples;
}

// The mean of the luma plane of every decoded picture, in presentation order.
std::vector<double> DecodeMeanLuma(const QString& path) {
    // Rows are walked through linesize because a decoded row may be padded past the visible width;
    // only the first width bytes of each row enter the sum.
    std::vector<double> means;
    const bool ok = DecodeAll(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* f) {
        if (f->format != AV_PIX_FMT_YUV420P) throw std::runtime_error("decoded picture is not yuv420p");
        double sum = 0;
        for (int y = 0; y < f->height; ++y) {
            const uint8_t* row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
            for (int x = 0; x < f->width; ++x) sum += row[x];
        }
        // Dividing by the pixel count gives the mean luma. In limited-range yuv420p a fully white
        // picture comes out near 235, which is the value the hook tests expect.
        means.push_back(sum / (double(f->width) * f->height));
    });
    if (!ok) throw std::runtime_error("cannot decode the pictures of " + path.toStdString());
    return means;
}

// A coarse picture of every decoded frame (the luma means of an 8 x 6 grid), to tell which
// source picture an output picture shows whatever its size and coding.
using TSignature = std::vector<double>;

// Each decoded frame becomes 48 cell means of its luma plane, so pictures of different sizes or
// codecs can be compared with NearestPicture.
std::vector<TSignature> DecodeSignatures(const QString& path) {
    std::vector<TSignature> out;
    const bool ok = DecodeAll(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* f) {
        TSignature sig(48, 0.0);
        for (int y = 0; y < f->height; ++y) {
            const uint8_t* row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
            // The cell index is row band times 8 plus column band, using integer division. For
            // 176x144, pixel (100, 50) falls in band 50*6/144 = 2 and column 100*8/176 = 4, which
            // is cell 2*8+4 = 20.
            for (int x = 0; x < f->width; ++x) sig[size_t(y * 6 / f->height * 8 + x * 8 / f->width)] += row[x];
        }
        // Each sum is divided by the average pixel count of a cell. When the size is not a
        // multiple of 8 by 6 the cells differ slightly in area, so the values are close to the
        // cell means rather than exact.
        for (double& v : sig) v /= double(f->width) * f->height / 48;
        out.push_back(sig);
    });
    if (!ok) throw std::runtime_error("cannot decode the pictures of " + path.toStdString());
    return out;
}

// The index of the source picture nearest to a picture.
int NearestPicture(const std::vector<TSignature>& source, const TSignature& picture) {
    // Compares by squared distance over the cells of the picture. The strict comparison keeps the
    // lowest index when distances tie, and an empty source list returns -1, which matches no
    // expected index.
    int best = -1;
    double bestDistance = 1e300;
    for (size_t i = 0; i < source.size(); ++i) {
        double d = 0;
        for (size_t k = 0; k < picture.size(); ++k) d += (source[i][k] - picture[k]) * (source[i][k] - picture[k]);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

// Container facts through the program's own probe.
struct TProbeFacts {
    bool Loaded = false;
    int64_t DurationUs = -1;
    int64_t StartUs = -1;
    int VideoStreams = 0;
    int AudioStreams = 0;
    TVideoStreamInfo Video;
    TAudioStreamInfo Audio;
};

TProbeFacts Probe(const QString& path) {
    TProbeFacts f;
    TAVProbe probe;
    if (!probe.LoadFile(path)) return f;
    f.Loaded = true;
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    f.DurationUs = info.Duration;
    f.StartUs = info.StartTime;
    f.VideoStreams = probe.VideoStreamCount();
    f.AudioStreams = probe.AudioStreamCount();
    // The stream details are requested only when a stream of that kind exists; otherwise Video and
    // Audio keep their defaults.
    if (f.VideoStreams > 0) probe.GetVideoStreamInfo(-1, f.Video);
    if (f.AudioStreams > 0) probe.GetAudioStreamInfo(-1, f.Audio);
    return f;
}

// Largest step between neighbouring presentation times (sorted), and whether the decoding
// times grow strictly in file order.
double LargestGap(std::vector<TPacketRecord> packets) {
    std::vector<double> pts;
    for (const auto& p : packets)
        if (!std::isnan(p.Pts)) pts.push_back(p.Pts);
    std::sort(pts.begin(), pts.end());
    double gap = 0;
    for (size_t i = 1; i < pts.size(); ++i) gap = std::max(gap, pts[i] - pts[i - 1]);
    return gap;
}
// An equal decoding time fails, and so does a missing one, because any comparison with NAN is
// false. An empty or one-packet list passes.
bool DtsStrictlyGrowing(const std::vector<TPacketRecord>& packets) {
    for (size_t i = 1; i < packets.size(); ++i)
        if (!(packets[i].Dts > packets[i - 1].Dts)) return false;
    return true;
}

// ---------------------------------------------------------------- the fixture

// Names the cases of a table by their Name field.
struct CaseName {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return info.param.Name;
    }
};

struct TLogLine {
    TLogLevel Level;
    std::string Text;
};

// Each test gets a new engine and its own scratch directory. The engine's callbacks may run off
// the test thread, so the records they fill are guarded by lock_ and the final flag is atomic.
class TranscodeTest : public ::testing::Test {
protected:
    // The libraries are loaded once for the suite. A failure is kept and reported by the SetUp of
    // every test, so each test fails with the loader's message instead of calling into libraries
    // that are not loaded.
    static void SetUpTestSuite() {
        std::string error;
        loaded_ = Fixtures::LoadMediaLibs(&error);
        loadError_ = error;
    }

    void SetUp() override {
        // A failed assertion here leaves engine null; TearDown checks for that before touching it.
        ASSERT_TRUE(loaded_) << loadError_;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The directory is named after suite and test, so cases do not share outputs; the stop
        // test relies on its directory holding nothing but that run's files.
        dir_ = Fixtures::ScratchDir(QString("transcode_%1_%2").arg(test->test_suite_name(), test->name()));
        // Every message that reaches this logger scope is stored with its level; the drop-count
        // and hook tests search these texts afterwards.
        logScope_.emplace(llError, [this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
            std::lock_guard<std::mutex> g(lock_);
            log_.push_back({level, msg});
        });
        engine = std::make_unique<TMediaEngine>();
        // The record is stored before the flag is raised, so a thread that sees finalSeen_ also
        // finds every end record under the lock. A negative TaskIndex marks the final event that
        // follows all tasks.
        engine->OnTerminate = [this](TCustomMediaEngine*, const TTerminateInfo& info) {
            {
                std::lock_guard<std::mutex> g(lock_);
                ends_.push_back(info);
            }
            if (info.TaskIndex < 0) finalSeen_ = true;
        };
        // A copy of the report is stored, so later checks do not depend on the pointer after the
        // callback returns.
        engine->OnProgress = [this](TCustomMediaEngine*, PProgressInfo p) {
            std::lock_guard<std::mutex> g(lock_);
            progress_.push_back(*p);
        };
    }

    // A test that stops early may leave a run going. It is resumed first, so a paused run is not
    // left waiting while it is told to stop. The teardown then waits up to 10 s for the final
    // event before the engine is destroyed.
    void TearDown() override {
        if (engine) {
            if (engine->Working() && !engine->AllDone()) {
                engine->ResumeConvert();
                engine->StopConvert(true);
                MainThread::WaitFor([this] { return finalSeen_.load(); }, 10s);
            }
            engine.reset();
        }
        // The log scope is dropped only after the engine, so messages logged while the engine
        // shuts down still reach log_.
        logScope_.reset();
    }

    QString Out(const QString& name) const { return dir_ + "/" + name; }
    static QString Media(const char* name) { return Fixtures::Path(QString::fromUtf8(name)); }

    // Adds a task of one input and one output; false with the engine's message.
    ::testing::AssertionResult AddConversion(const QString& input, const TInputOptions& in, const QString& output,
                                             const TOutputOptions& out) {
        // AddTask returns the new index or a negative value. The engine's last message goes into
        // the failure, so ASSERT_TRUE shows why the task was refused.
        const int index = engine->AddTask(input, &in);
        if (index < 0) return ::testing::AssertionFailure() << "AddTask: " << engine->LastErrMsg();
        if (!engine->SetOutputFile(index, output, &out))
            return ::testing::AssertionFailure() << "SetOutputFile: " << engine->LastErrMsg();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult AddConversion(const char* fixture, const std::string& inLines, const QString& output,
                                             const std::string& outLines) {
        TInputOptions in;
        in.ExtOptions = inLines;
        TOutputOptions out;
        out.ExtOptions = outLines;
        return AddConversion(Media(fixture), in, output, out);
    }

    // Runs every task in this thread; the end record of task 0.
    TTerminateInfo RunAll() {
        // StartTask(0) runs the tasks in the calling thread and returns only after they have
        // ended, so the final event must already have been seen. The check catches a run that
        // returned early, and End(0) is read only afterwards.
        engine->StartTask(0);
        EXPECT_TRUE(finalSeen_.load()) << "StartTask(0) returned before the final event";
        return End(0);
    }
    // Used after StartTask(1), which returns while the tasks are still running; false means the
    // final event did not come within the timeout.
    bool WaitFinal(std::chrono::milliseconds timeout = 10s) {
        return MainThread::WaitFor([this] { return finalSeen_.load(); }, timeout);
    }

    // Returns the first end record of the task. When there is none, a record with TaskIndex -2 and
    // an explanatory message is returned, so the checks fail with "no end record"; -2 cannot be
    // confused with the final event's -1.
    TTerminateInfo End(int taskIndex) {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& e : ends_)
            if (e.TaskIndex == taskIndex) return e;
        TTerminateInfo none;
        none.TaskIndex = -2;
        none.ExceptionMsg = "no end record";
        return none;
    }
    // Both getters return copies taken under the lock, so the caller can iterate while callbacks
    // may still append.
    std::vector<TTerminateInfo> Ends() {
        std::lock_guard<std::mutex> g(lock_);
        return ends_;
    }
    std::vector<TProgressInfo> Progress() {
        std::lock_guard<std::mutex> g(lock_);
        return progress_;
    }
    // Matches any part of a message and returns the whole texts in the order they were logged.
    std::vector<std::string> LogContaining(const std::string& text) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::string> out;
        for (const auto& l : log_)
            if (l.Text.find(text) != std::string::npos) out.push_back(l.Text);
        return out;
    }
    // Forgets the records of a run, for the next one.
    void ClearRecords() {
        std::lock_guard<std::mutex> g(lock_);
        ends_.clear();
        progress_.clear();
        finalSeen_ = false;
    }
    // The pointer is dereferenced without a check, so the index must name an existing task.
    TTranscodeTask& Task(int index) { return *engine->Task(index); }

    // Public so tests can replace the callbacks, add tasks and start runs directly.
    std::unique_ptr<TMediaEngine> engine;

private:
    // Static so one library load serves every test of the suite.
    static inline bool loaded_ = false;
    static inline std::string loadError_;
    QString dir_;
    std::optional<TLoggerScope> logScope_;
    std::mutex lock_;
    std::vector<TLogLine> log_;
    std::vector<TTerminateInfo> ends_;
    std::vector<TProgressInfo> progress_;
    // Read by waiting threads without taking lock_, hence atomic.
    std::atomic<bool> finalSeen_{false};
};

// The end record of a task that ran to its end without an error.
void ExpectFinished(const TTerminateInfo& end) {
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
}

// ---------------------------------------------------------------- conversions that come out right

struct TConversionCase {
    const char* Name;
    const char* Input;
    const char* InputLines;
    // kNoTimestamp leaves the input start unset, so only a real position moves the start.
    int64_t InputStart;  // microseconds; kNoTimestamp: not set
    const char* Output;
    const char* OutputLines;
    // Expected output; a null codec: no stream of the kind.
    const char* VideoCodec;
    int Width, Height;
    double Fps;
    const char* AudioCodec;
    int SampleRate, Channels;
    double Duration;  // seconds
    // The source picture that the first output picture shows; -1: not checked.
    int FirstPicture = -1;
};

class TranscodeConversionTest : public TranscodeTest, public ::testing::WithParamInterface<TConversionCase> {};

TEST_P(TranscodeConversionTest, OutputHasTheRequestedFacts) {
    const TConversionCase& c = GetParam();
    const QString out = Out(c.Output);
    TInputOptions in;
    in.ExtOptions = c.InputLines;
    // kNoTimestamp in the case row passes through unchanged, so rows without a start position set
    // none.
    in.StartTime = c.InputStart;
    TOutputOptions o;
    o.ExtOptions = c.OutputLines;
    ASSERT_TRUE(AddConversion(Media(c.Input), in, out, o));
    ExpectFinished(RunAll());

    // The output is read twice: by the program's own probe for container facts, and packet by
    // packet for counts and times.
    const TProbeFacts p = Probe(out);
    ASSERT_TRUE(p.Loaded) << "the output does not open";
    const TReadBack r = ReadBack(out);
    ASSERT_TRUE(r.Opened);
    const auto video = r.OfType(AVMEDIA_TYPE_VIDEO);
    const auto audio = r.OfType(AVMEDIA_TYPE_AUDIO);
    // Formats a stream's packet count and time range for failure messages only; with no time
    // stamps the range stays at 1e9..-1e9.
    auto span = [](const std::vector<TPacketRecord>& packets) {
        double lo = 1e9, hi = -1e9;
        for (const auto& k : packets)
            if (!std::isnan(k.Pts)) {
                lo = std::min(lo, k.Pts);
                hi = std::max(hi, k.Pts);
            }
        return std::to_string(packets.size()) + " packets " + std::to_string(lo) + ".." + std::to_string(hi) + " s";
    };
    // Within 0.2 s: a constant-rate output may lead by a picture, and AVI with mp3 sound
    // starts the pictures one slot late (the muxer moves both streams by the encoder delay).
    EXPECT_NEAR(double(p.DurationUs) / kSecond, c.Duration, 0.2)
        << "video: " << span(video) << ", audio: " << span(audio);
    // The output time line starts at 0 whatever the input's start was.
    EXPECT_NEAR(double(p.StartUs) / kSecond, 0.0, 0.1);
    // A null VideoCodec in the row means the output must have no video stream at all, which the
    // else branch checks.
    if (c.VideoCodec) {
        ASSERT_EQ(p.VideoStreams, 1);
        EXPECT_EQ(r.VideoCodec, c.VideoCodec);
        EXPECT_EQ(p.Video.Width, c.Width);
        EXPECT_EQ(p.Video.Height, c.Height);
        ASSERT_GT(p.Video.FrameRateDen, 0);
        EXPECT_NEAR(double(p.Video.FrameRateNum) / p.Video.FrameRateDen, c.Fps, 0.01);
        ASSERT_FALSE(video.empty());
        // Picture count is checked as duration times rate within 2; for example, 2.0 s at 12.5 fps
        // expects 25 pictures.
        EXPECT_NEAR(double(video.size()), c.Duration * c.Fps, 2.0) << "pictures in the output";
        double first = 1e9;
        // std::min keeps the current value when Pts is NAN, so packets without a time are passed
        // over.
        for (const auto& v : video) first = std::min(first, v.Pts);
        EXPECT_NEAR(first, 0.0, 0.1) << "first picture time";
        if (c.FirstPicture >= 0) {
            // The whole source is decoded, and the first output picture is matched against every
            // source picture to find which one it shows.
            const auto source = DecodeSignatures(Media(c.Input));
            const auto output = DecodeSignatures(out);
            ASSERT_FALSE(output.empty());
            // The picture at the start position itself, not the lead-in before it.
            EXPECT_EQ(NearestPicture(source, output.front()), c.FirstPicture) << "the output starts elsewhere";
        }
    } else {
        EXPECT_EQ(p.VideoStreams, 0);
        EXPECT_EQ(r.Count(AVMEDIA_TYPE_VIDEO), 0);
    }
    if (c.AudioCodec) {
        ASSERT_EQ(p.AudioStreams, 1);
        EXPECT_EQ(r.AudioCodec, c.AudioCodec);
        EXPECT_EQ(p.Audio.SampleRate, c.SampleRate);
        EXPECT_EQ(p.Audio.Channels, c.Channels);
        EXPECT_GT(r.Count(AVMEDIA_TYPE_AUDIO), 0);
    } else {
        EXPECT_EQ(p.AudioStreams, 0);
    }
}

// FirstPicture is the start position times the 25 fps of the clip: a start at 2 s expects picture
// 50, and ss=5 expects picture 125. With no duration limit, ss=5 leaves the last 3 s of the 8 s
// clip.
const TConversionCase kConversions[] = {
    // name, input, input lines, start, output, output lines,
    //   video codec, w, h, fps, audio codec, rate, channels, duration
    {"FrameSize", "clip_8s.mp4", "", kNoTimestamp, "size.mp4", "s=320x240\nt=1",
     "h264", 320, 240, 25, "aac", 44100, 2, 1.0, 0},
    {"FrameRateAndCodecs", "clip_8s.mp4", "", kNoTimestamp, "rate.avi", "vcodec=mpeg4\nacodec=libmp3lame\nr=12.5\nt=2",
     "mpeg4", 160, 120, 12.5, "mp3", 44100, 2, 2.0},
    {"SampleRateAndChannels", "clip_8s.mp4", "", kNoTimestamp, "sound.mp4", "ar=22050\nac=1\nt=1",
     "h264", 160, 120, 25, "aac", 22050, 1, 1.0},
    {"OtherContainerAndCodecs", "avi_mpeg4_mp3.avi", "", kNoTimestamp, "other.mkv", "vcodec=libx264\nacodec=aac",
     "h264", 352, 288, 25, "aac", 44100, 2, 2.0},
    {"DurationLimit", "clip_8s.mp4", "", kNoTimestamp, "limit.mp4", "t=3",
     "h264", 160, 120, 25, "aac", 44100, 2, 3.0, 0},
    {"InputStartPosition", "clip_8s.mp4", "", 2 * kSecond, "start.mp4", "t=3",
     "h264", 160, 120, 25, "aac", 44100, 2, 3.0, 50},
    {"InputStartOption", "clip_8s.mp4", "ss=5", kNoTimestamp, "ss.avi", "",
     "mpeg4", 160, 120, 25, "mp3", 44100, 2, 3.0, 125},
    {"StartTimeOfTheInputIsTakenOut", "start_time.ts", "", kNoTimestamp, "ts.mp4", "",
     "h264", 320, 240, 25, "aac", 48000, 2, 1.0},
    {"AudioOnlyIntoMp4", "clip_8s.mp4", "vn=1", kNoTimestamp, "audio.mp4", "t=1",
     nullptr, 0, 0, 0, "aac", 44100, 2, 1.0},
    {"AudioOnlyIntoAvi", "clip_8s.mp4", "vn=1", kNoTimestamp, "audio.avi", "t=1",
     nullptr, 0, 0, 0, "mp3", 44100, 2, 1.0},
    {"VideoWithoutSound", "video_only.mp4", "", kNoTimestamp, "silent.avi", "",
     "mpeg4", 176, 144, 15, nullptr, 0, 0, 1.0},
    {"CopiedStreams", "clip_8s.mp4", "", kNoTimestamp, "copy.mp4", "vcodec=copy\nacodec=copy\nt=2",
     "h264", 160, 120, 25, "aac", 44100, 2, 2.0},
    {"CopiedStreamsIntoOtherContainer", "avi_mpeg4_mp3.avi", "", kNoTimestamp, "copy.mkv", "vcodec=copy\nacodec=copy",
     "mpeg4", 352, 288, 25, "mp3", 44100, 2, 2.0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeConversionTest, ::testing::ValuesIn(kConversions), CaseName());

// The progress interval is set to 100 so several reports arrive during the run and their order can
// be checked.
TEST_F(TranscodeTest, DurationLimitEndsTheProgressAtTheLimit) {
    engine->SetProgressInterval(100);
    ASSERT_TRUE(AddConversion("clip_8s.mp4", "", Out("t3.mp4"), "t=3"));
    ExpectFinished(RunAll());
    const auto progress = Progress();
    ASSERT_FALSE(progress.empty());
    const TProgressInfo& last = progress.back();
    // The last report carries FileIndex -1 and the limit as its total. 3 s at 25 fps gives about
    // 75 frames.
    EXPECT_EQ(last.FileIndex, -1);
    EXPECT_EQ(last.TotalDuration, 3 * kSecond);
    EXPECT_NEAR(double(last.CurrentDuration), 3.0 * kSecond, 0.1 * kSecond);
    EXPECT_NEAR(double(last.FrameNumber), 75, 1);
    // Reported positions must never go backwards, report by report.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].CurrentDuration, progress[i - 1].CurrentDuration) << "report " << i;
    EXPECT_NEAR(double(Probe(Out("t3.mp4")).DurationUs), 3.0 * kSecond, 0.15 * kSecond);
}

// With both streams copied no frame is decoded, so the task reports no repeated or dropped
// pictures.
TEST_F(TranscodeTest, StreamCopyKeepsEveryPacketOfTheRange) {
    // Copied packets are the source's: as many pictures as the source has in 2 s, key
    // frame first, times from 0.
    ASSERT_TRUE(AddConversion("avi_mpeg4_mp3.avi", "", Out("copy.avi"), "vcodec=copy\nacodec=copy"));
    ExpectFinished(RunAll());
    const TReadBack source = ReadBack(Media("avi_mpeg4_mp3.avi"));
    const TReadBack copy = ReadBack(Out("copy.avi"));
    ASSERT_TRUE(copy.Opened);
    EXPECT_EQ(copy.Count(AVMEDIA_TYPE_VIDEO), source.Count(AVMEDIA_TYPE_VIDEO));
    // Audio may differ by one packet; video must match exactly.
    EXPECT_NEAR(copy.Count(AVMEDIA_TYPE_AUDIO), source.Count(AVMEDIA_TYPE_AUDIO), 1);
    const auto video = copy.OfType(AVMEDIA_TYPE_VIDEO);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video.front().Key);
    EXPECT_GT(Task(0).VideoBytes(), 0);
    EXPECT_EQ(Task(0).DupFrames(), 0);
    EXPECT_EQ(Task(0).DropFrames(), 0);
}

// ---------------------------------------------------------------- frame-rate conversion

TEST_F(TranscodeTest, HalvingTheFrameRateDropsEverySecondPicture) {
    // 2 s of 25 fps into 12.5 fps: 50 pictures in, about 25 out, about 25 dropped.
    ASSERT_TRUE(AddConversion("clip_8s.mp4", "", Out("half.avi"), "vcodec=mpeg4\nr=12.5\nt=2\nan=1"));
    // Sound is left out (an=1), so only the picture counts enter the checks.
    ExpectFinished(RunAll());
    const TReadBack r = ReadBack(Out("half.avi"));
    ASSERT_TRUE(r.Opened);
    const int frames = r.Count(AVMEDIA_TYPE_VIDEO);
    EXPECT_NEAR(frames, 25, 2);
    EXPECT_NEAR(Task(0).DropFrames(), 25, 2);
    EXPECT_EQ(Task(0).DupFrames(), 0);
    // Written plus dropped pictures must account for the 50 source pictures of 2 s at 25 fps,
    // within one.
    EXPECT_NEAR(frames + Task(0).DropFrames(), 50, 1) << "every source picture is either written or dropped";
    // The report line with the counts went to the log.
    const auto lines = LogContaining(" drop=");
    ASSERT_FALSE(lines.empty());
    // The last report line in the log must carry the same drop count the task returns.
    EXPECT_NE(lines.back().find("drop=" + std::to_string(Task(0).DropFrames())), std::string::npos) << lines.back();
}

// VideoSyncMethod is passed as given. Frames and Dups are the expected output count and repeats;
// Frames equals 15 source pictures plus Dups.
struct TSyncCase {
    const char* Name;
    int VideoSyncMethod;
    int Frames;  // expected pictures in the output
    int Dups;
};

class TranscodeVideoSyncTest : public TranscodeTest, public ::testing::WithParamInterface<TSyncCase> {};

TEST_P(TranscodeVideoSyncTest, DoublingTheFrameRateRepeatsPicturesOnlyAtConstantRate) {
    // 15 pictures at 15 fps into 30 fps. Matroska takes any rate: automatic sync passes
    // the pictures through with their times, constant rate repeats each one.
    const TSyncCase& c = GetParam();
    TOutputOptions o;
    o.ExtOptions = "vcodec=mpeg4\nr=30";
    // The row's sync method goes into the option record, not into the option lines.
    o.VideoSyncMethod = c.VideoSyncMethod;
    ASSERT_TRUE(AddConversion(Media("video_only.mp4"), TInputOptions(), Out("double.mkv"), o));
    ExpectFinished(RunAll());
    const TReadBack r = ReadBack(Out("double.mkv"));
    ASSERT_TRUE(r.Opened);
    const auto video = r.OfType(AVMEDIA_TYPE_VIDEO);
    EXPECT_NEAR(double(video.size()), c.Frames, 2);
    EXPECT_NEAR(Task(0).DupFrames(), c.Dups, 2);
    EXPECT_EQ(Task(0).DropFrames(), 0);
    // Each repeat counts as a picture of its own, so the output holds exactly 15 plus the repeats.
    EXPECT_EQ(int(video.size()), 15 + Task(0).DupFrames()) << "every repeat is a picture of its own";
    // Either way the pictures keep their place on the time line: 1 s in all.
    EXPECT_NEAR(double(Probe(Out("double.mkv")).DurationUs) / kSecond, 1.0, 0.1);
    std::vector<double> pts;
    for (const auto& v : video) pts.push_back(v.Pts);
    std::sort(pts.begin(), pts.end());
    // With repeats the pictures are 1/30 = 0.0333 s apart, without them 1/15 = 0.0667 s. Each step
    // must match within 2 ms.
    const double step = c.Dups > 0 ? 1.0 / 30 : 1.0 / 15;
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_NEAR(pts[i] - pts[i - 1], step, 0.002) << "picture " << i;
}

const TSyncCase kSyncs[] = {
    {"ConstantRate", 1, 30, 15},
    {"Automatic", -1, 15, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeVideoSyncTest, ::testing::ValuesIn(kSyncs), CaseName());

// ---------------------------------------------------------------- volume

struct TVolumeCase {
    const char* Name;
    const char* Lines;
    int AudioVolume;  // the record's field; -1 not set
    int Factor256;    // expected scale, in 256ths
};

class TranscodeVolumeTest : public TranscodeTest, public ::testing::WithParamInterface<TVolumeCase> {};

TEST_P(TranscodeVolumeTest, SamplesAreScaledAndClipped) {
    const TVolumeCase& c = GetParam();
    const QString out = Out("vol.wav");
    TOutputOptions o;
    // pcm_s16le output keeps the samples uncompressed, so every sample can be compared exactly.
    o.ExtOptions = std::string("acodec=pcm_s16le\n") + c.Lines;
    o.AudioVolume = c.AudioVolume;
    ASSERT_TRUE(AddConversion(Media("tone_s16_loud.wav"), TInputOptions(), out, o));
    ExpectFinished(RunAll());

    const std::vector<int16_t> source = DecodeS16(Media("tone_s16_loud.wav"));
    const std::vector<int16_t> result = DecodeS16(out);
    // The source must be exactly 44100 samples, and the output must have as many, before a
    // sample-by-sample comparison means anything.
    ASSERT_EQ(source.size(), 44100u);
    ASSERT_EQ(result.size(), source.size());
    int mismatches = 0;
    size_t firstMismatch = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        // The expected value is rounded to nearest and then clipped to 16 bits. For example, 1000
        // at 512 gives (512000 + 128) >> 8 = 2000, while 20000 at 512 gives 40000, which is
        // clipped to 32767.
        const int64_t expected = std::clamp<int64_t>((int64_t(source[i]) * c.Factor256 + 128) >> 8, -32768, 32767);
        // Every mismatch is counted, but only the first one's index is kept for the message.
        if (result[i] != expected && mismatches++ == 0) firstMismatch = i;
    }
    EXPECT_EQ(mismatches, 0) << "first at sample " << firstMismatch << ": " << source[firstMismatch] << " became "
                             << result[firstMismatch];
    const auto [lo, hi] = std::minmax_element(result.begin(), result.end());
    // Doubling the loud tone must reach both 16-bit limits, and a sample near 1000 must come out
    // exactly twice as large, which shows unclipped values are scaled too.
    if (c.Factor256 == 512) {
        EXPECT_EQ(*hi, 32767);
        EXPECT_EQ(*lo, -32768);
        // A sample of about 1000 doubles.
        const auto it = std::find_if(source.begin(), source.end(), [](int16_t s) { return s >= 990 && s <= 1010; });
        ASSERT_NE(it, source.end());
        EXPECT_EQ(result[size_t(it - source.begin())], 2 * *it);
    } else if (c.Factor256 == 0) {
        EXPECT_EQ(*hi, 0);
        EXPECT_EQ(*lo, 0);
    } else if (c.Factor256 == 256) {
        EXPECT_TRUE(result == source);
    }
}

// The default row has no vol line and no record value and must leave samples unchanged. The record
// row sets 512 through AudioVolume alone.
const TVolumeCase kVolumes[] = {
    {"Double", "vol=512", -1, 512},
    {"Silence", "vol=0", -1, 0},
    {"Unchanged", "vol=256", -1, 256},
    {"DefaultIsUnchanged", "", -1, 256},
    {"DoubleFromTheRecord", "", 512, 512},
    {"Half", "vol=128", -1, 128},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeVolumeTest, ::testing::ValuesIn(kVolumes), CaseName());

// ---------------------------------------------------------------- the picture hook

TEST_F(TranscodeTest, HookThatPaintsWhiteMakesEveryOutputPictureWhite) {
    std::vector<int> numbers;
    std::vector<int64_t> times;
    std::vector<std::pair<int, int>> sizes;
    // The hook records the number, time and size of each picture, then paints it white; the
    // painted picture is what gets encoded.
    engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo h) {
        numbers.push_back(h->FrameNumber);
        times.push_back(h->PTS);
        sizes.emplace_back(h->Bitmap->Width(), h->Bitmap->Height());
        h->Bitmap->Fill(QColor(255, 255, 255));
    };
    TOutputOptions o;
    o.CustomHook = true;
    // qscale=2 quantizes finely, so the decoded luma stays within 3 of the value painted.
    o.ExtOptions = "vcodec=mpeg4\nqscale=2";
    ASSERT_TRUE(AddConversion(Media("video_only.mp4"), TInputOptions(), Out("white.avi"), o));
    ExpectFinished(RunAll());

    ASSERT_EQ(numbers.size(), 15u);
    for (size_t i = 0; i < numbers.size(); ++i) {
        // Picture numbers start at 1. Times are i seconds / 15 in microseconds within 2 ms; for
        // example, picture 3 is at 200000 µs.
        EXPECT_EQ(numbers[i], int(i) + 1);
        EXPECT_NEAR(double(times[i]), double(i) * kSecond / 15, 2000) << "picture " << i;
        EXPECT_EQ(sizes[i], std::make_pair(176, 144));
    }
    const std::vector<double> source = DecodeMeanLuma(Media("video_only.mp4"));
    const std::vector<double> luma = DecodeMeanLuma(Out("white.avi"));
    ASSERT_EQ(luma.size(), 15u);
    ASSERT_FALSE(source.empty());
    // The first source picture must be darker than 200, otherwise a white output would prove
    // nothing about the hook.
    EXPECT_LT(source[0], 200) << "the source pictures are not white to begin with";
    for (size_t i = 0; i < luma.size(); ++i) EXPECT_NEAR(luma[i], 235, 3) << "picture " << i;
}

TEST_F(TranscodeTest, HookThatThrowsIsLoggedAndThePictureIsEncodedAsDecoded) {
    int calls = 0;
    // The bitmap is painted before the throw, so a matching output shows the painted bitmap was
    // not used for a picture whose hook failed.
    engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo h) {
        ++calls;
        // The change made before the failure must not reach the output.
        h->Bitmap->Fill(QColor(255, 255, 255));
        throw std::runtime_error("hook broke");
    };
    TOutputOptions o;
    o.CustomHook = true;
    o.ExtOptions = "vcodec=mpeg4\nqscale=2";
    ASSERT_TRUE(AddConversion(Media("video_only.mp4"), TInputOptions(), Out("thrown.avi"), o));
    ExpectFinished(RunAll());

    EXPECT_EQ(calls, 15) << "the hook is called again for every picture";
    // Each of the 15 failures is logged once with the exception's text.
    EXPECT_EQ(LogContaining("Error occurs OnCustomHook: hook broke").size(), 15u);
    const std::vector<double> source = DecodeMeanLuma(Media("video_only.mp4"));
    const std::vector<double> luma = DecodeMeanLuma(Out("thrown.avi"));
    ASSERT_EQ(source.size(), 15u);
    ASSERT_EQ(luma.size(), 15u);
    for (size_t i = 0; i < luma.size(); ++i) EXPECT_NEAR(luma[i], source[i], 3) << "picture " << i;
}

TEST_F(TranscodeTest, HookThatAsksToStopIsNotCalledAgain) {
    int calls = 0;
    engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo h) {
        // StopHook is set on the third call; that picture is still painted, so the first three
        // output pictures are white and the rest match the source.
        if (++calls == 3) h->StopHook = true;
        h->Bitmap->Fill(QColor(255, 255, 255));
    };
    TOutputOptions o;
    o.CustomHook = true;
    o.ExtOptions = "vcodec=mpeg4\nqscale=2";
    ASSERT_TRUE(AddConversion(Media("video_only.mp4"), TInputOptions(), Out("stop.avi"), o));
    ExpectFinished(RunAll());
    EXPECT_EQ(calls, 3);
    const std::vector<double> source = DecodeMeanLuma(Media("video_only.mp4"));
    const std::vector<double> luma = DecodeMeanLuma(Out("stop.avi"));
    ASSERT_EQ(luma.size(), 15u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(luma[i], 235, 3) << "picture " << i;
    for (size_t i = 3; i < luma.size(); ++i) EXPECT_NEAR(luma[i], source[i], 3) << "picture " << i;
}

struct TCopyConflictCase {
    const char* Name;
    const char* Lines;
    bool PreviewBitmap;
    bool CustomHook;
    const char* Message;
};

class TranscodeCopyConflictTest : public TranscodeTest, public ::testing::WithParamInterface<TCopyConflictCase> {};

TEST_P(TranscodeCopyConflictTest, EndsWithTheExceptionAndLeavesNoFile) {
    const TCopyConflictCase& c = GetParam();
    int hookCalls = 0;
    // Counts any hook call; a conflict must end the task before any picture reaches the hook.
    engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo) { ++hookCalls; };
    engine->SetPreviewBitmap(c.PreviewBitmap);
    TOutputOptions o;
    o.ExtOptions = c.Lines;
    o.CustomHook = c.CustomHook;
    const QString out = Out("conflict.mp4");
    ASSERT_TRUE(AddConversion(Media("clip_8s.mp4"), TInputOptions(), out, o));
    const TTerminateInfo end = RunAll();
    EXPECT_TRUE(end.Exception);
    EXPECT_FALSE(end.Finished);
    EXPECT_EQ(end.ExceptionMsg, c.Message);
    EXPECT_EQ(hookCalls, 0);
    // The output must be gone after the conflict, not left as an empty file.
    EXPECT_FALSE(QFileInfo::exists(out)) << "an empty output is left behind";
}

// Each row copies a stream while asking for a step that needs decoded frames; the message names
// the pair.
const TCopyConflictCase kCopyConflicts[] = {
    {"PreviewBitmap", "vcodec=copy", true, false, "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    {"CustomHook", "vcodec=copy", false, true, "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
    {"Volume", "acodec=copy\nvol=512", false, false, "-acodec copy and -vol are incompatible (frames are not decoded)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeCopyConflictTest, ::testing::ValuesIn(kCopyConflicts), CaseName());

// ---------------------------------------------------------------- joining and time lines

struct TJoinCase {
    const char* Name;
    const char* Input;
    const char* Output;
    const char* Lines;
};

class TranscodeJoinTest : public TranscodeTest, public ::testing::WithParamInterface<TJoinCase> {};

TEST_P(TranscodeJoinTest, TwoInputsMakeOneContinuousOutput) {
    const TJoinCase& c = GetParam();
    const QString input = Media(c.Input);
    const QString out = Out(c.Output);
    const TProbeFacts in = Probe(input);
    const TReadBack inPackets = ReadBack(input);
    ASSERT_TRUE(in.Loaded);
    engine->SetProgressInterval(100);
    // The first input is added with default options, and the same file is added again as the
    // second input of task 0.
    ASSERT_GE(engine->AddTask(input), 0) << engine->LastErrMsg();
    TInputOptions second;
    second.FileName = input;
    ASSERT_TRUE(engine->Task(0)->AddInput(second)) << engine->Task(0)->ErrorText();
    TOutputOptions o;
    // Join makes one output of both inputs in order.
    o.Join = true;
    o.ExtOptions = c.Lines;
    ASSERT_TRUE(engine->SetOutputFile(0, out, &o)) << engine->LastErrMsg();
    ExpectFinished(RunAll());

    const TProbeFacts p = Probe(out);
    ASSERT_TRUE(p.Loaded);
    EXPECT_NEAR(double(p.DurationUs), 2.0 * double(in.DurationUs), 0.2 * kSecond);
    const auto progress = Progress();
    ASSERT_FALSE(progress.empty());
    // The last report's total is the sum of both inputs, twice the probed input duration.
    EXPECT_EQ(progress.back().TotalDuration, 2 * in.DurationUs);

    const TReadBack r = ReadBack(out);
    const auto video = r.OfType(AVMEDIA_TYPE_VIDEO);
    const auto audio = r.OfType(AVMEDIA_TYPE_AUDIO);
    // Both inputs' pictures must be in the output, twice the input's count within 2.
    EXPECT_NEAR(double(video.size()), 2.0 * inPackets.Count(AVMEDIA_TYPE_VIDEO), 2) << "pictures of both inputs";
    EXPECT_TRUE(DtsStrictlyGrowing(video));
    EXPECT_TRUE(DtsStrictlyGrowing(audio));
    // A joint in the wrong place leaves a hole of seconds or an overlap.
    EXPECT_LT(LargestGap(video), 0.1) << "a hole or a jump in the pictures";
    EXPECT_LT(LargestGap(audio), 0.1) << "a hole or a jump in the sound";
    // The second half is the second input: the pictures go on to the end.
    double last = 0;
    for (const auto& v : video) last = std::max(last, v.Pts);
    EXPECT_NEAR(last, 2.0 * double(in.DurationUs) / kSecond, 0.2);
    const auto source = DecodeSignatures(input);
    const auto output = DecodeSignatures(out);
    ASSERT_NEAR(double(output.size()), 2.0 * double(source.size()), 2);
    // n is the source picture count; for example, with n = 50 the output holds about 100 pictures.
    const int n = int(source.size());
    EXPECT_EQ(NearestPicture(source, output[0]), 0);
    // Halfway through the first input, picture n/2 of the output must show about source picture
    // n/2.
    EXPECT_NEAR(NearestPicture(source, output[size_t(n / 2)]), n / 2, 1);
    // The second input starts over where the first ended (a picture may repeat at the
    // joint: the segment ends with its longest stream) and runs to its own end.
    int restart = -1;
    // The search starts at n/2, so the first input's own picture 0 is not taken as the restart.
    for (int i = n / 2; i < int(output.size()) && restart < 0; ++i)
        if (NearestPicture(source, output[size_t(i)]) == 0) restart = i;
    EXPECT_NEAR(restart, n, 2) << "the second input does not follow the first";
    // The check at restart plus n/2 runs only when that index exists in the output.
    if (restart >= 0 && restart + n / 2 < int(output.size())) {
        EXPECT_NEAR(NearestPicture(source, output[size_t(restart + n / 2)]), n / 2, 1);
    }
    // The output must end on the source's last picture, so the second input ran to its end.
    EXPECT_EQ(NearestPicture(source, output.back()), n - 1);
}

const TJoinCase kJoins[] = {
    {"Mp4", "clip_8s.mp4", "joined.mp4", ""},
    {"Avi", "avi_mpeg4_mp3.avi", "joined.avi", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeJoinTest, ::testing::ValuesIn(kJoins), CaseName());

TEST_F(TranscodeTest, TimeStampJumpOfTheInputLeavesNoHoleInTheOutput) {
    ASSERT_TRUE(AddConversion("ts_jump.ts", "", Out("jump.mp4"), ""));
    ExpectFinished(RunAll());
    const TProbeFacts p = Probe(Out("jump.mp4"));
    ASSERT_TRUE(p.Loaded);
    // Output duration near 2 s and 50 pictures at 25 fps show the jump in the input's times was
    // taken out rather than copied as a gap.
    EXPECT_NEAR(double(p.DurationUs) / kSecond, 2.0, 0.15) << "the 20 s jump went into the output";
    const TReadBack r = ReadBack(Out("jump.mp4"));
    const auto video = r.OfType(AVMEDIA_TYPE_VIDEO);
    const auto audio = r.OfType(AVMEDIA_TYPE_AUDIO);
    EXPECT_NEAR(double(video.size()), 50, 1);
    EXPECT_TRUE(DtsStrictlyGrowing(video));
    EXPECT_TRUE(DtsStrictlyGrowing(audio));
    EXPECT_LT(LargestGap(video), 0.1);
    EXPECT_LT(LargestGap(audio), 0.1);
}

// DV interleaves sound and pictures by sample count, so the sound must start with the
// pictures and follow its own samples; sources whose sound starts late (the ASF) or whose
// time stamps jitter against their samples must still convert.
class TranscodeDvTest : public TranscodeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TranscodeDvTest, SoundThatStartsLateIsPaddedSoDvTakesIt) {
    const QString out = Out("out.dv");
    // GetParam is a file name, so the overload that resolves names in the fixture directory is
    // used.
    ASSERT_TRUE(AddConversion(GetParam(), "", out, "vcodec=dvvideo\ns=720x576\nr=25\nacodec=pcm_s16le\nar=48000\nac=2"));
    ExpectFinished(RunAll());
    const TReadBack r = ReadBack(out);
    ASSERT_TRUE(r.Opened);
    EXPECT_EQ(r.VideoCodec, "dvvideo");
    EXPECT_EQ(r.AudioCodec, "pcm_s16le");
    EXPECT_GE(r.Count(AVMEDIA_TYPE_VIDEO), 49);
}

INSTANTIATE_TEST_SUITE_P(Sources, TranscodeDvTest,
                         ::testing::Values("asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi", "mp4_h264_aac.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             // Characters other than letters and digits become underscores, so
                             // "avi_mpeg4_mp3.avi" names its case "avi_mpeg4_mp3_avi".
                             std::string name = param.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A letterboxed NTSC DV frame: the pad makes the 525-line frame, which decides its sampling.
TEST_F(TranscodeTest, PaddedNtscDvTakesTheSamplingOfItsFinalSize) {
    const QString out = Out("ntsc.dv");
    // The 641x361 picture is scaled to 720x404, then padded 38 lines above, which leaves 480 - 404
    // - 38 = 38 below and makes the 720x480 frame.
    ASSERT_TRUE(AddConversion("odd_641x361.avi", "", out, "vcodec=dvvideo\ns=720x404\nvf=pad=720:480:0:38\nr=29.97"));
    ExpectFinished(RunAll());
    const TProbeFacts p = Probe(out);
    ASSERT_TRUE(p.Loaded);
    EXPECT_EQ(p.Video.Width, 720);
    EXPECT_EQ(p.Video.Height, 480);
    // The pixel format must be yuv411p, the NTSC DV sampling, which follows from the padded
    // 480-line size rather than the 404 lines before padding.
    EXPECT_EQ(p.Video.PixFmt, int(AV_PIX_FMT_YUV411P));
}

// The settings line libx264 writes into its first packet (" key=value ... ").
std::string X264Settings(const QString& path) {
    std::string text;
    AVFormatContext* ctx = OpenForReading(path);
    if (!ctx) return text;
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    while (text.empty() && gAVFormat.av_read_frame(ctx, pkt) >= 0) {
        const std::string data(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
        const size_t at = data.find("options: ");
        // When no NUL follows, find returns npos and substr takes the rest of the packet.
        if (at != std::string::npos) text = " " + data.substr(at + 9, data.find('\0', at) - at - 9) + " ";
        gAVCodec.av_packet_unref(pkt);
    }
    gAVCodec.av_packet_free(&pkt);
    gAVFormat.avformat_close_input(&ctx);
    return text;
}

// libx264's look-ahead pictures are bounded by memory at large sizes, unless chosen.
TEST_F(TranscodeTest, X264LookAheadFollowsThePictureSizeUnlessChosen) {
    const struct {
        const char* Lines;
        const char* Expected;
    } cases[] = {
        {"vcodec=libx264\nan=1\nt=0.12\ns=1920x1080", " rc_lookahead=2 "},
        {"vcodec=libx264\nan=1\nt=0.12\ns=320x240", " rc_lookahead=40 "},
        {"vcodec=libx264\nan=1\nt=0.12\ns=1920x1080\nrc-lookahead=20", " rc_lookahead=20 "},
    };
    // All three tasks are added first and then run in one StartTask(0), which returns after every
    // task has ended.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines);
        const QString out = Out(QString("x264_%1.mp4").arg(n++));
        ASSERT_TRUE(AddConversion("mp4_h264_aac.mp4", "", out, c.Lines));
    }
    // No end record is checked here; a task that failed leaves a file without the settings line,
    // and the search below fails.
    engine->StartTask(0);
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lines);
        const std::string settings = X264Settings(Out(QString("x264_%1.mp4").arg(n++)));
        EXPECT_NE(settings.find(c.Expected), std::string::npos) << settings;
    }
}

// ---------------------------------------------------------------- stopping, failures, damaged inputs

TEST_F(TranscodeTest, StopMidwayLeavesNoUnfinishedOutput) {
    // The fixture's OnProgress is replaced, so only this counter sees reports and Progress() stays
    // empty.
    std::atomic<int> reports{0};
    engine->SetProgressInterval(100);
    engine->OnProgress = [&](TCustomMediaEngine*, PProgressInfo) { ++reports; };
    // Read at the input's own pace, so the run lasts 8 s unless stopped.
    ASSERT_TRUE(AddConversion("clip_8s.mp4", "re=1", Out("stopped.mp4"), ""));
    // StartTask(1) returns while the run goes on, so the test waits for a first report before
    // stopping.
    engine->StartTask(1);
    ASSERT_TRUE(MainThread::WaitFor([&] { return reports.load() > 0; }, 5s)) << "no progress report";
    engine->StopConvert(true);
    ASSERT_TRUE(WaitFinal());
    const TTerminateInfo end = End(0);
    EXPECT_FALSE(end.Finished);
    // A stopped task ends neither finished nor with an exception.
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
    // A half file that plays would look finished: neither it nor its temporary file stays.
    EXPECT_FALSE(QFileInfo::exists(Out("stopped.mp4")));
    // Hidden files are listed too, so a leftover temporary file in the output directory also fails
    // the check.
    const QStringList left = QDir(QFileInfo(Out("stopped.mp4")).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

struct TFailingCase {
    const char* Name;
    const char* Output;
    const char* Lines;
    const char* MessageStart;
};

class TranscodeFailingTest : public TranscodeTest, public ::testing::WithParamInterface<TFailingCase> {};

TEST_P(TranscodeFailingTest, EncoderThatCannotOpenEndsTheTaskAndRemovesTheEmptyOutput) {
    const TFailingCase& c = GetParam();
    const QString out = Out(c.Output);
    ASSERT_TRUE(AddConversion("clip_8s.mp4", "", out, c.Lines));
    // The output file exists right after the task is added, before any encoding, so its removal
    // after the failure is checked separately.
    EXPECT_TRUE(QFileInfo::exists(out)) << "the output is created with the task";
    const TTerminateInfo end = RunAll();
    EXPECT_TRUE(end.Exception);
    EXPECT_FALSE(end.Finished);
    // rfind with position 0 finds the text only at the start, so this checks that the message
    // begins with MessageStart.
    EXPECT_EQ(end.ExceptionMsg.rfind(c.MessageStart, 0), 0u) << end.ExceptionMsg;
    EXPECT_FALSE(QFileInfo::exists(out)) << "the empty output is left behind";
}

const TFailingCase kFailing[] = {
    {"FrameSizeTheEncoderRefuses", "h263.avi", "vcodec=h263\ns=320x250",
     "Error while opening encoder for output stream #0.0 (Video)"},
    {"UnknownEncoderPreset", "preset.mp4", "vcodec=libx264\npreset=nonexistent",
     "Error while opening encoder for output stream #0.0 (Video)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeFailingTest, ::testing::ValuesIn(kFailing), CaseName());

TEST_F(TranscodeTest, InputsThatAreNotMediaAreRefusedWithAMessage) {
    // Each of the four files must be refused by AddTask itself, with the demuxer's message, and no
    // task may be left behind.
    for (const char* name : {"truncated.mp4", "random.bin", "empty.mp4", "text.mp4"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(engine->AddTask(Media(name)), -1);
        EXPECT_NE(engine->LastErrMsg().find("Invalid data found when processing input"), std::string::npos)
            << engine->LastErrMsg();
        EXPECT_EQ(engine->TaskCount(), 0);
    }
}

// Writes a damaged copy of a fixture: its first `keep` bytes, with `noise` bytes from the
// middle on overwritten by pseudo-random ones.
QString DamagedCopy(const QString& source, const QString& target, qint64 keep, qint64 noise) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + source.toStdString());
    QByteArray bytes = in.readAll();
    if (keep > 0) bytes.truncate(keep);
    std::mt19937 random(1234);
    // The noise starts at the middle of the kept bytes; for example, with 100000 bytes kept and
    // noise 4000, bytes 50000 to 53999 are overwritten.
    const qint64 from = bytes.size() / 2;
    for (qint64 i = from; i < from + noise && i < bytes.size(); ++i) bytes[i] = char(random() & 0xFF);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + target.toStdString());
    return target;
}

struct TDamagedCase {
    const char* Name;
    const char* Input;
    const char* Ext;
    double KeepFraction;  // of the bytes; 1 keeps all
    qint64 Noise;         // bytes overwritten in the middle
    double MaxDuration;   // seconds the output may last at most
};

class TranscodeDamagedTest : public TranscodeTest, public ::testing::WithParamInterface<TDamagedCase> {};

TEST_P(TranscodeDamagedTest, ConvertsWhatCanBeRead) {
    const TDamagedCase& c = GetParam();
    const QString source = Media(c.Input);
    const qint64 size = QFileInfo(source).size();
    // The damaged copy keeps the source's extension. A KeepFraction of 1.0 keeps the whole size,
    // so only the noise damages the file.
    const QString damaged = DamagedCopy(source, Out(QString("damaged.") + c.Ext), qint64(size * c.KeepFraction), c.Noise);
    const QString out = Out("repaired.mp4");
    ASSERT_TRUE(AddConversion(damaged, TInputOptions(), out, TOutputOptions()));
    ExpectFinished(RunAll());
    const TProbeFacts p = Probe(out);
    ASSERT_TRUE(p.Loaded);
    EXPECT_GT(p.DurationUs, 0);
    // MaxDuration bounds the output from above: a half file of the 2 s sources may last at most
    // 1.8 s, and a noisy one at most 2.2 s.
    EXPECT_LE(double(p.DurationUs) / kSecond, c.MaxDuration);
    EXPECT_GT(ReadBack(out).Count(AVMEDIA_TYPE_VIDEO), 0);
}

const TDamagedCase kDamaged[] = {
    {"HalfAvi", "avi_mpeg4_mp3.avi", "avi", 0.5, 0, 1.8},
    {"HalfTransportStream", "ts_jump.ts", "ts", 0.5, 0, 1.8},
    {"NoiseInAvi", "avi_mpeg4_mp3.avi", "avi", 1.0, 4000, 2.2},
    {"NoiseInTransportStream", "ts_jump.ts", "ts", 1.0, 4000, 2.2},
};

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeDamagedTest, ::testing::ValuesIn(kDamaged), CaseName());

TEST_F(TranscodeTest, StopPauseAndResumeAtRandomMomentsNeverHang) {
    // A fixed seed repeats the same waits on every run, so a hang can be reproduced cycle by
    // cycle.
    std::mt19937 random(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    engine->SetProgressInterval(100);
    for (int cycle = 0; cycle < 30; ++cycle) {
        SCOPED_TRACE(cycle);
        ClearRecords();
        // Each cycle writes the same output name again; ClearTasks at the end of the previous
        // cycle leaves the engine without tasks, so the new task is again task 0.
        ASSERT_TRUE(AddConversion("clip_8s.mp4", "", Out("cycle.mp4"), "s=320x240"));
        engine->StartTask(1);
        // Pause comes 0 to 30 ms after the start and an optional resume 0 to 10 ms later, so stop
        // arrives in many different states of the run.
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 30)));
        engine->PauseConvert();
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 10)));
        if (pick(0, 1)) engine->ResumeConvert();
        const auto before = std::chrono::steady_clock::now();
        engine->StopConvert(true);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "StopConvert waited too long";
        ASSERT_TRUE(WaitFinal(10s)) << "no final event";
        const auto ends = Ends();
        // Exactly two records are expected: the task's own end, then the final event with
        // TaskIndex -1.
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[0].TaskIndex, 0);
        EXPECT_FALSE(ends[0].Exception) << ends[0].ExceptionMsg;
        EXPECT_EQ(ends[1].TaskIndex, -1);
        ASSERT_NO_THROW(engine->ClearTasks());
        EXPECT_FALSE(engine->Working());
    }
}

// ---------------------------------------------------------------- events of real tasks

TEST_F(TranscodeTest, ThreeTasksOnOneThreadEndInOrderAndThenTheFinalEvent) {
    // The three tasks each convert the 1 s clip of 15 pictures to AVI with default options.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AddConversion("video_only.mp4", "", Out(QString("task%1.avi").arg(i)), ""));
    engine->StartTask(1);
    ASSERT_TRUE(WaitFinal());
    const auto ends = Ends();
    // Three task ends in the order the tasks were added, then the final event, which reports
    // Finished.
    ASSERT_EQ(ends.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ends[size_t(i)].TaskIndex, i);
        ExpectFinished(ends[size_t(i)]);
        const TProbeFacts p = Probe(Out(QString("task%1.avi").arg(i)));
        EXPECT_TRUE(p.Loaded) << i;
        EXPECT_NEAR(double(p.DurationUs) / kSecond, 1.0, 0.15) << i;
    }
    EXPECT_EQ(ends[3].TaskIndex, -1);
    EXPECT_TRUE(ends[3].Finished);
    // Every task reported its end with FileIndex -1.
    int lastReports = 0;
    // Counts the closing reports with FileIndex -1, one per task.
    for (const auto& p : Progress()) lastReports += p.FileIndex == -1;
    EXPECT_EQ(lastReports, 3);
}

TEST_F(TranscodeTest, TaskWithoutOutputEndsWithItsMessageAndTheNextTaskRuns) {
    // The first task has an input but no output, so it ends with an exception, and the second task
    // must still run.
    ASSERT_GE(engine->AddTask(Media("video_only.mp4")), 0) << engine->LastErrMsg();
    ASSERT_TRUE(AddConversion("video_only.mp4", "", Out("next.avi"), ""));
    // StartTask(0) returns after every task has ended, so the records can be read right away.
    engine->StartTask(0);
    const auto ends = Ends();
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].TaskIndex, 0);
    EXPECT_TRUE(ends[0].Exception);
    EXPECT_FALSE(ends[0].Finished);
    EXPECT_EQ(ends[0].ExceptionMsg, "At least one output file must be specified");
    EXPECT_EQ(ends[1].TaskIndex, 1);
    ExpectFinished(ends[1]);
    EXPECT_EQ(ends[2].TaskIndex, -1);
    EXPECT_TRUE(Probe(Out("next.avi")).Loaded);
}

}  // namespace
