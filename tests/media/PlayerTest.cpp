// The preview player on generated media: states and their order, file-open values,
// positions, seeking, pausing, stopping, and the failure texts.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "PlayerTestSupport.h"
#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"

namespace {

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
    }
};

TEST(PlayerNoLibs, OpenWithoutLibrariesFails) {
    if (MediaLibLoader().LibsLoaded(PlayerLibs)) GTEST_SKIP() << "libraries already loaded in this process";
    TPreviewPlayer player;
    EXPECT_FALSE(player.Open("x.mp4", nullptr, false));
    EXPECT_EQ(player.LastErrMsg(), "libav or libsdl not loaded.");
}

TEST_F(PlayerTest, PausedOpenThenResumeReachesEndTwiceAndStops) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, true)) << r.player.LastErrMsg();
    ASSERT_TRUE(r.WaitState(psPause));
    ASSERT_GE(r.states.size(), 2u);
    EXPECT_EQ(r.states[0], psPlay);
    EXPECT_EQ(r.states[1], psPause);
    EXPECT_TRUE(r.player.Paused());
    r.player.Resume();
    ASSERT_TRUE(r.WaitState(psResume));
    if (!r.WaitState(psEnd)) {
        PlayContext* c = TPlayerTestAccess::Context(r.player);
        ADD_FAILURE() << "drained " << c->drained << " finished " << c->videoFinished << " pictq " << c->pictqSize
                      << " endNotified " << c->endNotified << " pos " << r.player.Position() << " vq "
                      << c->videoq.Count() << " aq " << c->audioq.Count() << " states " << r.states.size()
                      << " eof " << c->eofReported << " paused " << c->paused;
        return;
    }
    EXPECT_NEAR(double(r.player.Position()), 2002000.0, 60000.0);
    // Stays at the end: a single psEnd however long it waits.
    MainThread::Sleep(std::chrono::milliseconds(300));
    EXPECT_EQ(r.Count(psEnd), 1);
    r.player.Seek(0, true, 1500000);
    ASSERT_TRUE(r.WaitState(psEnd, 2));
    r.player.Stop(true);
    ASSERT_TRUE(r.WaitState(psStop));
    EXPECT_EQ(r.states.back(), psStop);
    EXPECT_EQ(r.Count(psEnd), 2);
    EXPECT_EQ(r.Count(psStep), 0);
    EXPECT_FALSE(r.player.Playing());
    EXPECT_EQ(r.player.Position(), -1);
    // Delivered positions differ by more than 10 ms from the one before (the end excepted).
    for (size_t i = 1; i < r.positions.size(); ++i) {
        if (r.positions[i] != 2002000 && r.positions[i - 1] != 2002000) {
            EXPECT_GT(std::llabs(r.positions[i] - r.positions[i - 1]), 10000) << i;
        }
    }
    EXPECT_GT(r.surface.PresentCount(), 10);
}

TEST_F(PlayerTest, FileOpenValues) {
    struct TCase {
        const char* file;
        int width, height;
    } cases[] = {{"mp4_h264_aac.mp4", 320, 240}, {"audio_only.mp3", -1, -1}, {"odd_size.avi", 161, 97}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        TRecordingPlayer r;
        ASSERT_TRUE(r.player.Open(Fixtures::Path(c.file), &r.surface, false)) << r.player.LastErrMsg();
        EXPECT_EQ(r.open.width, c.width);
        EXPECT_EQ(r.open.height, c.height);
        EXPECT_EQ(r.open.duration, Fixtures::Facts(c.file)->ReportedDurationUs);
        EXPECT_EQ(r.player.FileName(), Fixtures::Path(c.file));
        // The display size comes from the surface.
        EXPECT_EQ(r.player.ScreenWidth(), 320);
        r.player.Stop(true);
    }
}

TEST_F(PlayerTest, AudioOnlyDrawsTheWaveform) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("audio_only.mp3"), &r.surface, false)) << r.player.LastErrMsg();
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.player.Position() > 300000; }, std::chrono::seconds(5)));
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.surface.PresentCount() > 5; }, std::chrono::seconds(5)));
    const QImage picture = r.surface.LastPicture();
    EXPECT_EQ(picture.size(), QSize(320, 240));
    EXPECT_EQ(r.surface.LastTarget(), QRect(0, 0, 320, 240));
    // Black with white lines: a tone leaves white pixels away from the band separator.
    int white = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (y != 120 && picture.pixel(x, y) == qRgb(255, 255, 255)) ++white;
    EXPECT_GT(white, 1000);
    int64_t pts = 0;
    EXPECT_TRUE(r.player.CurrentFrame(pts).Empty());
    EXPECT_EQ(pts, -1);
    r.player.Stop(true);
}

TEST_F(PlayerTest, PauseHoldsThePositionAndResumeContinues) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.player.Position() > 300000; }, std::chrono::seconds(4)));
    r.player.Pause();
    ASSERT_TRUE(r.WaitState(psPause));
    EXPECT_EQ(r.player.State(), psPause);
    MainThread::Sleep(std::chrono::milliseconds(100));
    const int64_t held = r.player.Position();
    MainThread::Sleep(std::chrono::milliseconds(400));
    EXPECT_LE(std::llabs(r.player.Position() - held), 40000);
    r.player.Resume();
    ASSERT_TRUE(r.WaitState(psResume));
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.player.Position() > held + 200000; }, std::chrono::seconds(3)));
    r.player.Stop(true);
    EXPECT_EQ(r.Count(psEnd), 0);
}

TEST_F(PlayerTest, SoundOfAFileWithoutItsPictureShowsTheWaveformAndEnds) {
    TRecordingPlayer r;
    r.player.SetDisableVideo(true);
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    EXPECT_EQ(r.open.width, -1);
    EXPECT_EQ(r.open.height, -1);
    ASSERT_TRUE(r.WaitState(psEnd, 1, 5000));
    EXPECT_GT(r.surface.PresentCount(), 20);
    EXPECT_EQ(r.surface.LastTarget(), QRect(0, 0, 320, 240));
    // Without pictures the end is posted again at each update while the file stays drained.
    ASSERT_TRUE(r.WaitState(psEnd, 3, 2000));
    r.player.Stop(true);
}

TEST_F(PlayerTest, UnknownAudioDriverFailsToStartSound) {
    TRecordingPlayer r;
    r.player.SetAudioDriver(adDirectSound);
    EXPECT_FALSE(r.player.Open(Fixtures::Path("tone_48k_mono.wav"), &r.surface, false));
    EXPECT_EQ(r.player.LastErrMsg().rfind("Could not initialize SDL with ScreenHandle(", 0), 0u)
        << r.player.LastErrMsg();
    EXPECT_FALSE(r.player.Playing());
    // The environment is left as it was: the default driver works again.
    r.player.SetAudioDriver(adDefault);
    EXPECT_TRUE(r.player.Open(Fixtures::Path("tone_48k_mono.wav"), &r.surface, false)) << r.player.LastErrMsg();
    r.player.Stop(true);
}

TEST_F(PlayerTest, EventsOnThePlayersOwnThreadWhenAsked) {
    TPreviewPlayer player;
    TOffscreenSurface surface;
    player.SetTriggerEventInMainThread(false);
    std::atomic<int> onMain{0}, states{0}, ends{0}, stops{0};
    player.OnState = [&](TCustomPlayer*, TPlayState s) {
        onMain += MainThread::IsMainThread();
        ++states;
        ends += s == psEnd;
        stops += s == psStop;
    };
    player.OnPosition = [&](TCustomPlayer*, int64_t) { onMain += MainThread::IsMainThread(); };
    ASSERT_TRUE(player.Open(Fixtures::Path("video_only.mp4"), &surface, false)) << player.LastErrMsg();
    ASSERT_TRUE(MainThread::WaitFor([&] { return ends > 0; }, std::chrono::seconds(5)));
    player.Stop(true);
    ASSERT_TRUE(MainThread::WaitFor([&] { return stops > 0; }, std::chrono::seconds(2)));
    EXPECT_GE(states.load(), 3);
    EXPECT_EQ(onMain.load(), 0);
}

TEST_F(PlayerTest, SeekRelativeMovesFromTheMasterClock) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, true)) << r.player.LastErrMsg();
    ASSERT_TRUE(r.WaitState(psPause));
    const double before = r.player.MasterClock();
    QElapsedTimer timer;
    timer.start();
    r.player.SeekRelative(0, true, 1.0);
    r.player.Resume();
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.player.Position() > 900000; }, std::chrono::seconds(3)));
    EXPECT_LT(before, 0.3);
    // Far sooner than playing could have brought it there.
    EXPECT_LT(timer.elapsed(), 600);
    r.player.Stop(true);
}

TEST_F(PlayerTest, HandlerThatOpensTheNextFileAtTheEnd) {
    // A host that chains files from its state handler: Open runs inside the delivery of psEnd.
    TPreviewPlayer player;
    TOffscreenSurface surface;
    std::vector<TPlayState> states;
    int opened = 0;
    player.OnState = [&](TCustomPlayer* p, TPlayState s) {
        states.push_back(s);
        if (s == psEnd && opened < 2) {
            ++opened;
            EXPECT_TRUE(p->Open(Fixtures::Path("odd_641x361.avi"), &surface, false)) << p->LastErrMsg();
        }
    };
    ASSERT_TRUE(player.Open(Fixtures::Path("odd_641x361.avi"), &surface, false)) << player.LastErrMsg();
    ASSERT_TRUE(MainThread::WaitFor(
        [&] { return opened == 2 && std::count(states.begin(), states.end(), psEnd) >= 3; },
        std::chrono::seconds(8)));
    player.Stop(true);
    EXPECT_EQ(states.back(), psStop);
    EXPECT_EQ(std::count(states.begin(), states.end(), psPlay), 3);
}

TEST_F(PlayerTest, FailedSeekIsLoggedAndStillCompletes) {
    TLogRecorder log;
    TRecordingPlayer r;
    const QString path = Fixtures::Path("mp4_h264_aac.mp4");
    ASSERT_TRUE(r.player.Open(path, &r.surface, true)) << r.player.LastErrMsg();
    ASSERT_TRUE(r.WaitState(psPause));
    // The MP4 demuxer cannot seek by bytes: all three attempts fail.
    QElapsedTimer timer;
    timer.start();
    r.player.Seek(AVSEEK_FLAG_BYTE, true, 1000);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(log.CountStartingWith(path.toStdString() + ": error while seeking"), 1);
    EXPECT_TRUE(r.player.Paused());
    // The next seek is taken.
    r.player.Seek(0, true, 1000000);
    EXPECT_FALSE(TPlayerTestAccess::Context(r.player)->seekReq);
    r.player.Stop(true);
}

TEST_F(PlayerTest, PicturesFollowTheSoundClock) {
    // The sound device (the dummy driver consumes in real time) drives the master clock; the
    // picture on screen stays within a few frames of it.
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("avi_mpeg4_mp3.avi"), &r.surface, false)) << r.player.LastErrMsg();
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.player.Position() > 300000; }, std::chrono::seconds(3)));
    int samples = 0;
    double worst = 0;
    while (r.Count(psEnd) == 0 && r.player.Position() < 1700000 && samples < 40) {
        const double diff = TPlayerTestAccess::VideoClock(r.player) - TPlayerTestAccess::AudioClock(r.player);
        worst = std::max(worst, std::fabs(diff));
        ++samples;
        MainThread::Sleep(std::chrono::milliseconds(30));
    }
    r.player.Stop(true);
    EXPECT_GT(samples, 10);
    EXPECT_LT(worst, 0.12);
}

TEST_F(PlayerTest, NoStreamToPlayFails) {
    TRecordingPlayer r;
    r.player.SetDisableAudio(true);
    r.player.SetDisableVideo(true);
    const QString path = Fixtures::Path("mp4_h264_aac.mp4");
    EXPECT_FALSE(r.player.Open(path, &r.surface, false));
    EXPECT_EQ(r.player.LastErrMsg(), path.toStdString() + ": could not open codecs, no stream to play.");
    EXPECT_FALSE(r.player.Playing());
    EXPECT_TRUE(r.states.empty());
}

TEST_F(PlayerTest, UnreadableFileFails) {
    TRecordingPlayer r;
    const QString path = Fixtures::Path("random.bin");
    EXPECT_FALSE(r.player.Open(path, &r.surface, false));
    EXPECT_EQ(r.player.LastErrMsg().rfind(path.toStdString() + ": ", 0), 0u) << r.player.LastErrMsg();
    // The player is idle and can open the next file.
    EXPECT_TRUE(r.player.Open(Fixtures::Path("video_only.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    r.player.Stop(true);
}

TEST_F(PlayerTest, SecondSeekBeforeTheFirstIsDoneIsIgnored) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, true)) << r.player.LastErrMsg();
    ASSERT_TRUE(r.WaitState(psPause));
    PlayContext* ctx = TPlayerTestAccess::Context(r.player);
    ASSERT_NE(ctx, nullptr);
    const int shown = r.surface.PresentCount();
    r.player.Seek(0, false, 1000000);
    r.player.Seek(0, false, 500000);
    EXPECT_EQ(ctx->seekPos, 1000000);
    // The picture that the seek brings is the one at 1 s.
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.surface.PresentCount() > shown && !ctx->seekReq; },
                                    std::chrono::seconds(3)));
    MainThread::Sleep(std::chrono::milliseconds(200));
    int64_t pts = 0;
    r.player.CurrentFrame(pts);
    EXPECT_GT(pts, 800000);
    EXPECT_LT(pts, 1200000);
    r.player.Stop(true);
}

TEST_F(PlayerTest, SeekWithWaitReturnsWithAPictureOfTheNewPlace) {
    // While playing, the decoder keeps queueing pictures of the old place until it takes
    // the seek's flush; none of them may count as the picture out.
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    PlayContext* ctx = TPlayerTestAccess::Context(r.player);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.player.Position() > 300000; }, std::chrono::seconds(4)));
    // Key frames every 0.4 s: the seek lands on the one nearest the target.
    for (const double target : {1.5, 0.0, 1.3}) {
        SCOPED_TRACE(target);
        r.player.Seek(0, true, int64_t(target * 1000000));
        // Out means queued: the picture is still waiting, or already on screen.
        std::vector<double> seen;
        {
            std::lock_guard<std::mutex> lock(ctx->pictqMutex);
            for (int i = 0; i < ctx->pictqSize; ++i) seen.push_back(ctx->pictq[(ctx->pictqRindex + i) % kPictureQueueSize].pts);
            if (ctx->lastShownIndex >= 0) seen.push_back(ctx->pictq[ctx->lastShownIndex].pts);
        }
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](double pts) { return std::fabs(pts - target) < 0.45; }))
            << testing::PrintToString(seen);
        MainThread::Sleep(std::chrono::milliseconds(250));
    }
    r.player.Stop(true);
}

TEST_F(PlayerTest, TheKeyFramePictureASeekLandsOnIsShown) {
    // After a seek the clocks still tell the old place until the new picture is shown and
    // the new sound decoded; timing the next pictures against them must not drop the first.
    TRecordingPlayer r;
    std::atomic<PlayContext*> context{nullptr};
    std::mutex m;
    std::vector<double> shown;
    r.surface.SetObserver([&](const QImage&, const QRect&) {
        if (PlayContext* ctx = context.load()) {
            std::lock_guard<std::mutex> lock(m);
            shown.push_back(ctx->videoCurrentPts);
        }
    });
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    context = TPlayerTestAccess::Context(r.player);
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.player.Position() > 300000; }, std::chrono::seconds(4)));
    // Key frames every 12 pictures at 30000/1001 fps; the seek lands on the one before.
    struct TCase {
        double target, key;
    } cases[] = {{1.25, 1.2012}, {0.45, 0.4004}, {1.65, 1.6016}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.target);
        size_t before;
        {
            std::lock_guard<std::mutex> lock(m);
            before = shown.size();
        }
        r.player.Seek(0, true, int64_t(c.target * 1000000));
        MainThread::Sleep(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> lock(m);
        // Pictures of the old place may still be shown before the new ones.
        auto first = std::find_if(shown.begin() + long(before), shown.end(),
                                  [&](double pts) { return pts > c.key - 0.001 && pts < c.key + 0.35; });
        ASSERT_NE(first, shown.end());
        EXPECT_NEAR(*first, c.key, 0.001) << testing::PrintToString(std::vector<double>(shown.begin() + long(before), shown.end()));
    }
    r.surface.SetObserver(nullptr);
    r.player.Stop(true);
}

TEST_F(PlayerTest, SeeksInQuickSuccessionWhilePausedEachBringTheirPicture) {
    // A failed seek wakes the paused decoder for one picture; a seek asked for right after
    // it must keep the decoder awake until its own picture is out, or Seek with Wait would
    // wait for ever. Each round is a chance for the two to cross.
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, true)) << r.player.LastErrMsg();
    ASSERT_TRUE(r.WaitState(psPause));
    PlayContext* ctx = TPlayerTestAccess::Context(r.player);
    ASSERT_NE(ctx, nullptr);
    // A Seek that never returns is let go by closing the file from here.
    std::atomic<int> round{0};
    std::atomic<bool> finished{false}, rescued{false};
    std::thread watchdog([&] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (round != last) {
                last = round;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(5)) {
                rescued = true;
                r.player.Stop(false);  // the play thread closes the file; Seek then returns
                return;
            }
        }
    });
    for (int i = 0; i < 12 && !rescued; ++i) {
        const int64_t target = i % 2 ? 1500000 : 500000;
        r.player.Seek(AVSEEK_FLAG_BYTE, true, 1000);  // MP4 cannot seek by bytes
        r.player.Seek(0, true, target);
        ++round;
        if (rescued) break;
        EXPECT_TRUE(r.player.Paused());
    }
    finished = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "a Seek with Wait did not return in round " << round;
    r.player.Stop(true);
}

TEST_F(PlayerTest, SeekBeyondTheDurationLandsAtTheDuration) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    r.player.Seek(0, true, 60000000);
    ASSERT_TRUE(r.WaitState(psEnd, 1, 5000));
    // The clock runs on past the last picture until the position reaches the duration.
    EXPECT_TRUE(MainThread::WaitFor([&] { return !r.positions.empty() && r.positions.back() == 2002000; },
                                    std::chrono::seconds(2)));
    EXPECT_GE(r.player.Position(), 2002000);
    r.player.Stop(true);
}

TEST_F(PlayerTest, SeekWhilePausedShowsTheNewPictureAndStaysPaused) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, true)) << r.player.LastErrMsg();
    ASSERT_TRUE(r.WaitState(psPause));
    MainThread::Sleep(std::chrono::milliseconds(200));
    const QImage before = r.surface.LastPicture();
    const int shown = r.surface.PresentCount();
    r.player.Seek(0, true, 1000000);
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.surface.PresentCount() > shown; }, std::chrono::seconds(3)));
    MainThread::Sleep(std::chrono::milliseconds(200));
    EXPECT_TRUE(r.player.Paused());
    EXPECT_EQ(r.player.State(), psPause);
    EXPECT_NE(r.surface.LastPicture(), before);
    int64_t pts = 0;
    const Bitmap24& frame = r.player.CurrentFrame(pts);
    EXPECT_EQ(frame.Width(), 320);
    EXPECT_GT(pts, 800000);
    EXPECT_LT(pts, 1200000);
    // Paused: no further pictures arrive.
    const int settled = r.surface.PresentCount();
    MainThread::Sleep(std::chrono::milliseconds(300));
    EXPECT_LE(r.surface.PresentCount(), settled + 1);
    r.player.Stop(true);
}

TEST_F(PlayerTest, PausedOpenReportsPlayThenPause) {
    // Without pictures the play thread reports psPause right after psPlay; the host must
    // still see both, in that order, before anything else.
    for (const char* file : {"audio_only.mp3", "mp4_h264_aac.mp4"}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(file) + " open " + std::to_string(i));
            TRecordingPlayer r;
            ASSERT_TRUE(r.player.Open(Fixtures::Path(file), &r.surface, true)) << r.player.LastErrMsg();
            ASSERT_TRUE(r.WaitState(psPause, 1, 4000));
            ASSERT_GE(r.states.size(), 2u);
            EXPECT_EQ(r.states[0], psPlay);
            EXPECT_EQ(r.states[1], psPause);
            EXPECT_TRUE(r.player.Paused());
            r.player.Stop(true);
            EXPECT_EQ(r.states.back(), psStop);
        }
    }
}

TEST_F(PlayerTest, StopWhilePausedUnpausesAndEnds) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("avi_mpeg4_mp3.avi"), &r.surface, true)) << r.player.LastErrMsg();
    ASSERT_TRUE(r.WaitState(psPause));
    QElapsedTimer timer;
    timer.start();
    r.player.Stop(true);
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_TRUE(r.WaitState(psStop, 1, 2000));
    EXPECT_FALSE(r.player.Playing());
}

TEST_F(PlayerTest, CurrentFrameBeforeTheFirstPictureIsBlackAtTheVideoSize) {
    TRecordingPlayer r;
    QSize size;
    bool black = false;
    r.player.OnFileOpen = [&](TCustomPlayer* p, int64_t, int, int, int&, int&) {
        // The decoder cannot queue a picture before the play thread runs.
        Bitmap24& b = p->CurrentFrame();
        size = QSize(b.Width(), b.Height());
        black = !b.Empty() && b.Image().pixel(0, 0) == qRgb(0, 0, 0) &&
                b.Image().pixel(b.Width() - 1, b.Height() - 1) == qRgb(0, 0, 0);
    };
    ASSERT_TRUE(r.player.Open(Fixtures::Path("odd_size.avi"), &r.surface, false)) << r.player.LastErrMsg();
    EXPECT_EQ(size, QSize(161, 97));
    EXPECT_TRUE(black);
    r.player.Stop(true);
}

int EntriesIn(const char* folder) { return int(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

TEST_F(PlayerTest, ManyOpenStopCycles) {
    TRecordingPlayer r;
    // One cycle first, so that lazily started library threads and handles exist before the
    // counts are taken.
    ASSERT_TRUE(r.player.Open(Fixtures::Path("mp4_h264_aac.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    r.player.Stop(true);
    const int threads = EntriesIn("/proc/self/task");
    const int files = EntriesIn("/proc/self/fd");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 12; ++i) {
        const char* file = i % 3 == 0 ? "audio_only.mp3" : (i % 3 == 1 ? "mp4_h264_aac.mp4" : "odd_size.avi");
        ASSERT_TRUE(r.player.Open(Fixtures::Path(file), &r.surface, i % 2 == 0)) << r.player.LastErrMsg();
        MainThread::Sleep(std::chrono::milliseconds(30));
        r.player.Stop(i % 4 != 3);
    }
    r.player.Stop(true);
    EXPECT_LT(timer.elapsed(), 15000);
    // Every cycle's play thread started and ended (records of one kind may merge when the
    // host is slow, so the counts are bounds).
    EXPECT_GE(r.Count(psPlay), 1);
    EXPECT_GE(r.Count(psStop), 1);
    EXPECT_EQ(r.states.back(), psStop);
    EXPECT_FALSE(r.player.Playing());
    // Every thread ended and every file and device was closed.
    EXPECT_EQ(EntriesIn("/proc/self/task"), threads);
    EXPECT_EQ(EntriesIn("/proc/self/fd"), files);
}

TEST_F(PlayerTest, CallsWhileThePlayThreadClosesTheContext) {
    // Stop without waiting hands the close to the play thread; the host goes on calling the
    // player while that close runs, at random moments of it. Every call must see either the
    // open context or none, never one being freed (the sanitizer builds report the race).
    TRecordingPlayer r;
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delayMs(0, 40);
    for (int i = 0; i < 10; ++i) {
        const char* file = i % 2 == 0 ? "audio_only.mp3" : "mp4_h264_aac.mp4";
        const bool paused = i % 3 == 0;
        ASSERT_TRUE(r.player.Open(Fixtures::Path(file), &r.surface, paused)) << r.player.LastErrMsg();
        MainThread::Sleep(std::chrono::milliseconds(delayMs(random)));
        r.player.Stop(false);
        int calls = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (r.player.Playing() && std::chrono::steady_clock::now() < deadline) {
            switch (calls++ % 6) {
                case 0: r.player.Stop(false); break;
                case 1: r.player.Pause(); break;
                case 2: r.player.Resume(); break;
                case 3: r.player.Seek(0, false, 500000); break;
                case 4: {
                    // The size of the video, or nothing once its decoder is gone.
                    const Bitmap24& frame = r.player.CurrentFrame();
                    if (!frame.Empty()) { EXPECT_EQ(frame.Width(), 320); }
                    break;
                }
                default: EXPECT_GE(r.player.MasterClock(), 0.0); break;
            }
            if (calls % 50 == 0) MainThread::Pump();
        }
        EXPECT_FALSE(r.player.Playing()) << "cycle " << i << ": the play thread did not close the file";
        r.player.Stop(true);
    }
    ASSERT_TRUE(r.WaitState(psStop, 1, 2000));
    EXPECT_EQ(r.states.back(), psStop);
}

TEST_F(PlayerTest, ForcedCloseServesALogLineOfTheVideoThread) {
    // Stop closes the context itself when the play thread does not answer. The video thread
    // may be handing a log line to the main thread just then; the close must take it, or
    // the two wait for each other.
    TMediaLogger& logger = MediaLogger();
    struct TRestore {
        TMediaLogger& logger;
        bool trigger = logger.TriggerEventInMainThread;
        ~TRestore() {
            logger.OnLog = nullptr;
            logger.TriggerEventInMainThread = trigger;
        }
    } restore{logger};
    logger.TriggerEventInMainThread = true;
    int delivered = 0;
    bool onMain = true;
    logger.OnLog = [&](const void*, uint32_t, TLogLevel, const std::string& msg) {
        if (msg != "the hook saw the close") return;
        ++delivered;
        onMain = onMain && MainThread::IsMainThread();
    };
    TRecordingPlayer r;
    std::atomic<PlayContext*> context{nullptr};
    std::atomic<bool> waiting{false};
    r.player.SetHook(true);
    r.player.OnHook = [&](TCustomPlayer*, Bitmap24&, int64_t) {
        PlayContext* ctx = context.load();
        if (!ctx) return;
        // Holds the video thread until the close begins, then logs from it.
        waiting = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ctx->abortRequest && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        MediaLogger().Log(nullptr, llInfo, "the hook saw the close");
    };
    ASSERT_TRUE(r.player.Open(Fixtures::Path("video_only.mp4"), &r.surface, false)) << r.player.LastErrMsg();
    context = TPlayerTestAccess::Context(r.player);
    ASSERT_TRUE(MainThread::WaitFor([&] { return waiting.load(); }, std::chrono::seconds(5)));
    // A close that waits for ever is broken up by ending the hand-over (the line then runs
    // on the video thread), so that the test fails instead of hanging.
    std::atomic<bool> closed{false}, rescued{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!closed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!closed) {
            rescued = true;
            MainThread::Shutdown();
        }
    });
    QElapsedTimer timer;
    timer.start();
    TPlayerTestAccess::ForcedClose(r.player);
    closed = true;
    watchdog.join();
    if (rescued) MainThread::Init();
    EXPECT_FALSE(rescued);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(r.player.Playing());
    // The play thread, which took no part, still ends.
    r.player.Stop(true);
    EXPECT_TRUE(r.WaitState(psStop, 1, 2000));
}

// Feeds a named pipe from its own thread: the first `bytes` of a file once the player has
// opened the pipe, then either closes it (the end of the stream) or stalls with the pipe
// held open until released. A stall lasts at most 15 s, so that a player that never lets
// go fails the test instead of hanging it.
class TPipeWriter {
public:
    TPipeWriter(const QString& pipe, QByteArray bytes, bool stall) {
        thread_ = std::thread([this, pipe, bytes = std::move(bytes), stall] { Run(pipe, bytes, stall); });
    }
    ~TPipeWriter() {
        release_ = true;
        thread_.join();
    }
    qint64 Written() const { return written_.load(); }

private:
    void Run(const QString& pipe, const QByteArray& bytes, bool stall) {
        // A reader that went away makes write() fail instead of raising SIGPIPE.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int fd = -1;
        // Without a reader, a non-blocking open fails (ENXIO): try until the player opens it.
        while (fd < 0 && !release_ && std::chrono::steady_clock::now() < deadline) {
            fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        qint64 offset = 0;
        while (offset < bytes.size() && !release_ && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
            if (n > 0) {
                offset += n;
                written_ = offset;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            } else {
                break;
            }
        }
        while (stall && !release_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    }

    std::thread thread_;
    std::atomic<bool> release_{false};
    std::atomic<qint64> written_{0};
};

class PlayerPipeTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        const QString dir = Fixtures::ScratchDir(QString("PlayerPipe-%1-%2")
                                                     .arg(QCoreApplication::applicationPid())
                                                     .arg(testing::UnitTest::GetInstance()->current_test_info()->name()));
        pipe_ = dir + "/stream.avi";
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe_).constData(), 0600), 0);
        QFile f(Fixtures::Path("avi_mpeg4_mp3.avi"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        file_ = f.readAll();
        ASSERT_GT(file_.size(), 100000);
    }
    QString pipe_;
    QByteArray file_;
};

TEST_F(PlayerPipeTest, StopEndsAReaderWaitingOnAStalledPipe) {
    // Two thirds of the file, then nothing: the reader ends up waiting inside a read.
    TPipeWriter writer(pipe_, file_.left(file_.size() * 2 / 3), true);
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(pipe_, &r.surface, false)) << r.player.LastErrMsg();
    PlayContext* ctx = TPlayerTestAccess::Context(r.player);
    ASSERT_NE(ctx, nullptr);
    // Waiting in a read for a good while, with every byte given taken.
    QElapsedTimer inside;
    inside.start();
    ASSERT_TRUE(MainThread::WaitFor(
        [&] {
            if (!ctx->insideRead) inside.restart();
            return inside.elapsed() > 400;
        },
        std::chrono::seconds(8)));
    EXPECT_EQ(writer.Written(), file_.size() * 2 / 3);
    EXPECT_GT(r.surface.PresentCount(), 0);
    QElapsedTimer timer;
    timer.start();
    r.player.Stop(true);
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_FALSE(r.player.Playing());
    ASSERT_TRUE(r.WaitState(psStop, 1, 2000));
    EXPECT_EQ(r.Count(psEnd), 0);
}

TEST_F(PlayerPipeTest, APipeThatEndsPlaysToTheEnd) {
    TPipeWriter writer(pipe_, file_, false);
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(pipe_, &r.surface, false)) << r.player.LastErrMsg();
    EXPECT_EQ(r.open.width, 352);
    ASSERT_TRUE(r.WaitState(psEnd, 1, 6000));
    EXPECT_EQ(writer.Written(), file_.size());
    EXPECT_GT(r.player.Position(), 1800000);
    r.player.Stop(true);
}

}  // namespace
