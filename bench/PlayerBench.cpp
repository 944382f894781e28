// Timing of the preview player, run by hand (not a test):
//
//   build/bin/player_bench [sync] [seek] [drops] [--folder DIR]
//
// With no name given, all three run. Figures, one line each:
//   sync   a 640x360 25 fps H.264 clip that flashes white for one picture at every whole
//          second, with a 1 kHz beep (PCM, 0.1 s) starting at the same instant, played for
//          20 s. For each flash: the time its picture reached the surface against the time
//          the beep's first sample went to the sound device (the callback's time plus the
//          sample's place in the buffer SDL asked for; the "dummy" driver consumes the
//          buffer from the call on, in real time). Mean and largest difference
//          (targets: mean <= 20 ms, largest <= 40 ms).
//   seek   Seek with Wait to 20 places in the middle of a 1280x720 25 fps H.264 + AAC clip
//          with one key frame a second, while it plays; the time until Seek returns, the
//          new picture out (targets: median and largest <= 150 ms).
//   drops  a 1920x1080 25 fps H.264 + AAC clip played for 10 s: pictures shown against the
//          pictures up to the last one shown (target: at most 1% not shown).
//
// Sound goes to SDL's "dummy" driver unless SDL_AUDIODRIVER names another. The clips are
// made at run time by the test media generator (Fixtures::ClipPath: lavfi sources, libavcodec,
// libavformat) into DIR (default /tmp/kelto-player-bench-UID) and kept there for the next run.
// The pictures go to the offscreen surface, whose observer sees each one as it arrives.

#include <unistd.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/MediaLib.h"
#include "BenchClips.h"
#include "fixtures/Fixtures.h"
#include "media/PreviewPlayer.h"
#include "media/VideoSurface.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

namespace {

using Fixtures::TFixtureFacts;

[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

void Line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

double NowSeconds() { return gAVUtil.av_gettime_relative() / 1e6; }

std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one.empty() ? std::string("?") : one;
}

// ---------------------------------------------------------------- the clips

TFixtureFacts SyncClip() {
    return TFixtureFacts{
        .Name = "sync_flash_beep_640x360_25fps_21s.mkv",
        .Container = "matroska,webm",
        .Muxer = "matroska",
        .VideoCodec = "h264",
        .VideoEncoder = "libx264",
        .PixelFormat = "yuv420p",
        .Width = 640,
        .Height = 360,
        .FrameRateNum = 25,
        .VideoOptions = "preset=fast:crf=30:x264-params=log=-1",
        // Black, and white for the first picture of every second.
        .VideoSource = {"color=c=black:size=640x360:rate=25:duration=21",
                        "drawbox=c=white:t=fill:enable='eq(mod(n,25),0)'"},
        .AudioCodec = "pcm_s16le",
        .AudioEncoder = "pcm_s16le",
        .SampleFormat = "s16",
        .SampleRate = 48000,
        .Channels = 2,
        // Silence, and a 1 kHz beep at half scale for the first 0.1 s of every second.
        .AudioSource = {"aevalsrc=exprs='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':sample_rate=48000:duration=21"},
        .DurationUs = 21000000,
    };
}

TFixtureFacts PatternClip(const char* name, int width, int height, int64_t durationUs) {
    // One key frame a second (the pattern has no scene changes for x264 to cut at).
    return BenchClipFacts(name, width, height, durationUs, "preset=veryfast:crf=26:g=25:keyint_min=25:x264-params=log=-1");
}

// The drops clip carries its picture numbers: kCodeBits boxes along the top, white for a
// set bit (the lowest on the left), on a black strip over the test pattern.
constexpr int kCodeBits = 9;
constexpr int kCodeBox = 80;

TFixtureFacts NumberedClip(const char* name, int width, int height, int64_t durationUs) {
    TFixtureFacts facts = PatternClip(name, width, height, durationUs);
    facts.VideoSource = {
        Format("testsrc2=size=%dx%d:rate=25:duration=%lld", width, height, (long long)(durationUs / 1000000)),
        Format("drawbox=x=0:y=0:w=%d:h=%d:c=black:t=fill", kCodeBits * kCodeBox, kCodeBox)};
    for (int bit = 0; bit < kCodeBits; ++bit)
        facts.VideoSource.push_back(Format("drawbox=x=%d:y=8:w=%d:h=%d:c=white:t=fill:enable='eq(mod(floor(n/%d),2),1)'",
                                           bit * kCodeBox + 8, kCodeBox - 16, kCodeBox - 16, 1 << bit));
    return facts;
}

// The number drawn into a picture of the drops clip.
int PictureNumber(const QImage& picture) {
    int number = 0;
    for (int bit = 0; bit < kCodeBits; ++bit)
        if (qGray(picture.pixel(bit * kCodeBox + kCodeBox / 2, kCodeBox / 2)) > 128) number |= 1 << bit;
    return number;
}

// Times (seconds) of the key frames of the first video stream.
std::vector<double> KeyFrameTimes(const QString& path) {
    std::vector<double> times;
    AVFormatContext* ic = nullptr;
    if (gAVFormat.avformat_open_input(&ic, path.toLocal8Bit().constData(), nullptr, nullptr) < 0) return times;
    int video = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) video = int(i);
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    while (video >= 0 && gAVFormat.av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == video && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE) {
            const AVRational tb = ic->streams[video]->time_base;
            times.push_back(double(pkt->pts) * tb.num / tb.den);
        }
        gAVCodec.av_packet_unref(pkt);
    }
    gAVCodec.av_packet_free(&pkt);
    gAVFormat.avformat_close_input(&ic);
    return times;
}

// ---------------------------------------------------------------- the sound device tap

// The player opens its sound device through the loader's table; the benchmark puts its own
// entry there, which hands SDL a callback that runs the player's and then looks at the
// samples it gave, with the time of the call.
struct TSoundTap {
    std::mutex lock;
    SDL_AudioCallback callback = nullptr;
    void* userdata = nullptr;
    int rate = 0;
    int channels = 0;
    bool beeping = false;
    int quietFrames = 0;
    std::vector<double> onsets;  // seconds, on the clock of NowSeconds
};
TSoundTap gTap;
decltype(TSDLTable::SDL_OpenAudioDevice) gOpenAudioDevice = nullptr;

constexpr int kOnsetLevel = 4000;  // of 16384 at the beep's peak

void TapCallback(void*, Uint8* stream, int len) {
    const double called = NowSeconds();
    gTap.callback(gTap.userdata, stream, len);
    std::lock_guard<std::mutex> lock(gTap.lock);
    if (gTap.channels <= 0 || gTap.rate <= 0) return;
    const auto* samples = reinterpret_cast<const int16_t*>(stream);
    const int frames = len / (2 * gTap.channels);
    for (int i = 0; i < frames; ++i) {
        int peak = 0;
        for (int c = 0; c < gTap.channels; ++c) peak = std::max(peak, std::abs(int(samples[i * gTap.channels + c])));
        if (peak > kOnsetLevel) {
            if (!gTap.beeping) gTap.onsets.push_back(called + double(i) / gTap.rate);
            gTap.beeping = true;
            gTap.quietFrames = 0;
        } else if (gTap.beeping && ++gTap.quietFrames > gTap.rate / 20) {
            gTap.beeping = false;  // 50 ms of quiet ends a beep
        }
    }
}

SDL_AudioDeviceID TapOpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                     SDL_AudioSpec* obtained, int allowedChanges) {
    SDL_AudioSpec spec = *desired;
    {
        std::lock_guard<std::mutex> lock(gTap.lock);
        gTap.callback = spec.callback;
        gTap.userdata = spec.userdata;
        gTap.rate = 0;
        gTap.channels = 0;
        gTap.beeping = false;
        gTap.onsets.clear();
    }
    spec.callback = TapCallback;
    spec.userdata = nullptr;
    const SDL_AudioDeviceID id = gOpenAudioDevice(device, iscapture, &spec, obtained, allowedChanges);
    if (id != 0 && obtained) {
        std::lock_guard<std::mutex> lock(gTap.lock);
        if (obtained->format != AUDIO_S16SYS) Fail("the sound device is not 16-bit");
        gTap.rate = obtained->freq;
        gTap.channels = obtained->channels;
    }
    return id;
}

// ---------------------------------------------------------------- figures

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool OpenPlayer(TPreviewPlayer& player, const QString& path, TOffscreenSurface& surface) {
    if (!player.Open(path, &surface, false)) {
        Line("  cannot open " + path.toStdString() + ": " + player.LastErrMsg());
        return false;
    }
    return true;
}

// Waits until the position reaches us microseconds (or the time is up).
bool PlayUntil(TPreviewPlayer& player, int64_t us, int timeoutMs) {
    return MainThread::WaitFor([&] { return player.Position() >= us; }, std::chrono::milliseconds(timeoutMs));
}

constexpr double kSyncMeanTarget = 0.020;
constexpr double kSyncMaxTarget = 0.040;

void BenchSync(const QString& folder) {
    const QString clip = Fixtures::ClipPath(SyncClip(), folder);
    TPreviewPlayer player;
    TOffscreenSurface surface(QSize(640, 360));
    std::mutex lock;
    std::vector<double> flashes;
    bool white = false;
    surface.SetObserver([&](const QImage& picture, const QRect&) {
        const double shown = NowSeconds();
        const bool now = qGray(picture.pixel(picture.width() / 2, picture.height() / 2)) > 200;
        std::lock_guard<std::mutex> g(lock);
        if (now && !white) flashes.push_back(shown);
        white = now;
    });
    if (!OpenPlayer(player, clip, surface)) return;
    const bool reached = PlayUntil(player, 20300000, 30000);
    player.Stop(true);
    if (!reached) Line("  warning: the clip did not reach 20.3 s in 30 s");
    std::vector<double> beeps;
    {
        std::lock_guard<std::mutex> g(gTap.lock);
        beeps = gTap.onsets;
    }
    // The flash and the beep of one second lie within half a second of each other; the
    // one at 0 s (the start) is left out.
    std::vector<double> diffs;
    std::lock_guard<std::mutex> g(lock);
    for (size_t i = 1; i < flashes.size(); ++i) {
        double best = 1e9;
        for (double b : beeps)
            if (std::fabs(flashes[i] - b) < std::fabs(best)) best = flashes[i] - b;
        if (std::fabs(best) < 0.5) diffs.push_back(best);
    }
    if (diffs.empty()) {
        Line(Format("sync: no flash found with its beep (%zu flashes, %zu beeps)", flashes.size(), beeps.size()));
        return;
    }
    double sumAbs = 0, sum = 0, worst = 0;
    std::string list;
    for (double d : diffs) {
        sumAbs += std::fabs(d);
        sum += d;
        worst = std::max(worst, std::fabs(d));
        list += Format("%s%+.0f", list.empty() ? "" : " ", d * 1000);
    }
    const double mean = sumAbs / diffs.size();
    Line(Format("sync: %zu flashes with their beeps (of %zu flashes shown, %zu beeps heard): mean |picture - sound| "
                "%.1f ms (target <= %.0f%s), largest %.1f ms (target <= %.0f%s), mean signed %+.1f ms (picture later "
                "when positive)",
                diffs.size(), flashes.size(), beeps.size(), mean * 1000, kSyncMeanTarget * 1000, mean > kSyncMeanTarget ? ", OVER" : "",
                worst * 1000, kSyncMaxTarget * 1000, worst > kSyncMaxTarget ? ", OVER" : "",
                sum / diffs.size() * 1000));
    Line("  each (ms): " + list);
}

constexpr double kSeekTarget = 0.150;

void BenchSeek(const QString& folder) {
    const QString clip = Fixtures::ClipPath(PatternClip("seek_h264_aac_1280x720_25fps_12s.mp4", 1280, 720, 12000000),
                                            folder);
    const std::vector<double> keys = KeyFrameTimes(clip);
    std::string keyList;
    for (double k : keys) keyList += Format("%s%.2f", keyList.empty() ? "" : " ", k);
    TPreviewPlayer player;
    TOffscreenSurface surface(QSize(1280, 720));
    if (!OpenPlayer(player, clip, surface)) return;
    PlayUntil(player, 500000, 5000);
    std::vector<double> times, onScreen;
    std::string landed;
    for (int i = 0; i < 20; ++i) {
        // Both sides of the middle (6 s) in turns, never twice at the same place. The
        // player lands on the key frame before the target.
        const int64_t target = (i % 2 ? 6300000 : 5300000) + i * 20000;
        const int64_t key = target / 1000000 * 1000000;
        const double start = NowSeconds();
        player.Seek(0, true, target);
        times.push_back(NowSeconds() - start);
        // Until the position follows the new picture on screen (from the old place, at
        // least a second away).
        MainThread::WaitFor(
            [&] {
                const int64_t position = player.Position();
                return position >= key - 50000 && position <= target + 300000;
            },
            std::chrono::milliseconds(2000));
        onScreen.push_back(NowSeconds() - start);
        int64_t pts = -1;
        player.CurrentFrame(pts);
        landed += Format("%s%.2f", landed.empty() ? "" : " ", pts / 1e6);
        MainThread::Sleep(std::chrono::milliseconds(300));  // plays on a little
    }
    player.Stop(true);
    const double median = Median(times), worst = *std::max_element(times.begin(), times.end());
    auto list = [](const std::vector<double>& values) {
        std::string text;
        for (double t : values) text += Format("%s%.0f", text.empty() ? "" : " ", t * 1000);
        return text;
    };
    Line(Format("seek: 20 seeks with Wait on 1280x720 H.264 (key frames at %zu places) while playing: returned "
                "after median %.0f ms, largest %.0f ms (target <= %.0f%s); new picture on screen after median "
                "%.0f ms, largest %.0f ms",
                keys.size(), median * 1000, worst * 1000, kSeekTarget * 1000,
                std::max(median, worst) > kSeekTarget ? ", OVER" : "", Median(onScreen) * 1000,
                *std::max_element(onScreen.begin(), onScreen.end()) * 1000));
    Line("  returned (ms): " + list(times));
    Line("  on screen (ms): " + list(onScreen));
    Line("  picture on screen then (s): " + landed);
    Line("  key frames (s): " + keyList);
}

constexpr double kDropTarget = 0.01;

TFixtureFacts DropsClip() { return NumberedClip("drops_h264_aac_1920x1080_25fps_12s.mp4", 1920, 1080, 12000000); }

void BenchDrops(const QString& folder) {
    const QString clip = Fixtures::ClipPath(DropsClip(), folder);
    TPreviewPlayer player;
    TOffscreenSurface surface(QSize(1920, 1080));
    std::mutex lock;
    std::vector<int> numbers;  // of the pictures shown, in order
    double lastShown = 0, longestGap = 0;
    surface.SetObserver([&](const QImage& picture, const QRect&) {
        const double now = NowSeconds();
        const int number = PictureNumber(picture);
        std::lock_guard<std::mutex> g(lock);
        if (!numbers.empty()) longestGap = std::max(longestGap, now - lastShown);
        lastShown = now;
        numbers.push_back(number);
    });
    if (!OpenPlayer(player, clip, surface)) return;
    const double start = NowSeconds();
    const bool reached = PlayUntil(player, 10000000, 20000);
    const double played = NowSeconds() - start;
    player.Stop(true);
    if (!reached) Line("  warning: the clip did not reach 10 s in 20 s");
    std::lock_guard<std::mutex> g(lock);
    if (numbers.empty()) {
        Line("drops: no picture shown");
        return;
    }
    // Every picture from the first to the last one shown should have been shown once.
    std::vector<int> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const int expected = sorted.back() - sorted.front() + 1;
    const int dropped = expected - int(sorted.size());
    const double share = double(dropped) / expected;
    std::string missing;
    for (int n = sorted.front(), i = 0; n <= sorted.back(); ++n) {
        if (i < int(sorted.size()) && sorted[i] == n)
            ++i;
        else
            missing += Format(" %d", n);
    }
    const bool ordered = std::is_sorted(numbers.begin(), numbers.end());
    Line(Format("drops: 1920x1080 25 fps H.264 for %.1f s: pictures %d to %d, %d dropped (%.2f%%, target <= %.0f%%%s); "
                "longest gap between pictures %.0f ms%s",
                played, sorted.front(), sorted.back(), dropped, share * 100, kDropTarget * 100,
                share > kDropTarget ? ", OVER" : "", longestGap * 1000, ordered ? "" : "; shown out of order"));
    if (!missing.empty()) Line("  dropped:" + missing);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList names;
    QString folder = QString::fromStdString(Format("/tmp/kelto-player-bench-%u", unsigned(::getuid())));
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--folder" && i + 1 < argc) {
            folder = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "sync" || arg == "seek" || arg == "drops") {
            names << arg;
        } else {
            std::fprintf(stderr, "usage: player_bench [sync] [seek] [drops] [--folder DIR]\n");
            return 2;
        }
    }
    if (names.isEmpty()) names = QStringList{"sync", "seek", "drops"};
    if (!qEnvironmentVariableIsSet("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
    MainThread::Init();
    try {
        std::string error;
        if (!Fixtures::LoadMediaLibs(&error)) Fail("Cannot load the media libraries: " + error);
        gOpenAudioDevice = gSDL.SDL_OpenAudioDevice;
        gSDL.SDL_OpenAudioDevice = TapOpenAudioDevice;
        Line(Format("machine: %d cores, load average %s at the start (other work on the machine makes the times vary)",
                    gAVUtil.av_cpu_count(), LoadAverage().c_str()));
        const double making = NowSeconds();
        // The clips first, so that making them does not fall into a measurement.
        if (names.contains("sync")) Fixtures::ClipPath(SyncClip(), folder);
        if (names.contains("seek"))
            Fixtures::ClipPath(PatternClip("seek_h264_aac_1280x720_25fps_12s.mp4", 1280, 720, 12000000), folder);
        if (names.contains("drops")) Fixtures::ClipPath(DropsClip(), folder);
        Line(Format("clips in %s (ready in %.1f s)", folder.toStdString().c_str(), NowSeconds() - making));
        if (names.contains("sync")) BenchSync(folder);
        if (names.contains("seek")) BenchSeek(folder);
        if (names.contains("drops")) BenchDrops(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "player_bench: %s\n", e.what());
        MainThread::Shutdown();
        return 1;
    }
    MainThread::Shutdown();
    return 0;
}
