// The player with several tracks, text subtitles and awkward files: which stream of a kind
// plays, text cues drawn into the picture, bitmap cues that start outside the picture,
// very long file names, sound-only positions and a paused open of a sound-only file.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "engine/MediaLib.h"
#include "fixtures/TrackFixtures.h"
#include "media/SubtitleBlend.h"
#include "media/SubtitleText.h"

namespace {

class PlayerTracksTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
    }
};

// ---------------------------------------------------------------- bitmap clipping

struct TClipCase {
    const char* Name;
    int X, Y;  // where the 6x6 rectangle starts on a 16x16 picture
};

class SubtitleClipTest : public ::testing::TestWithParam<TClipCase> {};

// Every picture pixel under the rectangle takes the rectangle's own pixel at the same
// offset (an opaque white diagonal pattern over transparency); every other pixel keeps
// its value, whichever edges the rectangle crosses.
TEST_P(SubtitleClipTest, EachPixelTakesTheRectanglePixelAtItsOffset) {
    const TClipCase& c = GetParam();
    constexpr int kSize = 16, kRect = 6;
    std::vector<uint8_t> luma(kSize * kSize, 16), u(kSize * kSize / 4, 128), v(kSize * kSize / 4, 128);
    uint8_t* const planes[3] = {luma.data(), u.data(), v.data()};
    const int strides[3] = {kSize, kSize / 2, kSize / 2};
    auto white = [](int rx, int ry) { return (rx + 2 * ry) % 3 == 0; };
    std::vector<uint8_t> bitmap(kRect * kRect);
    for (int ry = 0; ry < kRect; ++ry)
        for (int rx = 0; rx < kRect; ++rx) bitmap[size_t(ry * kRect + rx)] = white(rx, ry) ? 1 : 0;
    uint32_t palette[2] = {RgbaToYuva(0x00000000u), RgbaToYuva(0xFFFFFFFFu)};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = c.X;
    rect.y = c.Y;
    rect.w = rect.h = kRect;
    rect.nb_colors = 2;
    rect.data[0] = bitmap.data();
    rect.linesize[0] = kRect;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    BlendSubtitleRect(planes, strides, kSize, kSize, &rect);
    const int whiteLuma = int(palette[1] >> 16 & 0xFF);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int rx = x - c.X, ry = y - c.Y;
            const bool inside = rx >= 0 && rx < kRect && ry >= 0 && ry < kRect;
            EXPECT_EQ(luma[size_t(y * kSize + x)], inside && white(rx, ry) ? whiteLuma : 16) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Positions, SubtitleClipTest,
                         ::testing::Values(TClipCase{"Inside", 5, 4}, TClipCase{"LeftAndAbove", -2, -3},
                                           TClipCase{"Left", -4, 8}, TClipCase{"RightAndBelow", 13, 12},
                                           TClipCase{"Outside", -20, 3}),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// ---------------------------------------------------------------- text cues

TEST(SubtitleText, WordsOfDialogueLinesWithoutMarkup) {
    struct TCase {
        AVSubtitleType Type;
        const char* Text;
        const char* Words;
    } cases[] = {
        {SUBTITLE_ASS, "0,0,Default,,0,0,0,,Hello {\\i1}world{\\i0}", "Hello world"},
        {SUBTITLE_ASS, "3,0,Default,Name,0,0,0,,{\\pos(10,20)\\c&H0000FF&}One\\NTwo\\hthree", "One\nTwo three"},
        {SUBTITLE_ASS, "1,0,Default,,0,0,0,,Commas, in, the, text", "Commas, in, the, text"},
        {SUBTITLE_TEXT, "Plain {\\b1}text", "Plain text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string copy = c.Text;
        AVSubtitleRect rect{};
        rect.type = c.Type;
        (c.Type == SUBTITLE_ASS ? rect.ass : rect.text) = copy.data();
        EXPECT_EQ(SubtitlePlainText(&rect), c.Words);
    }
    AVSubtitleRect bitmap{};
    bitmap.type = SUBTITLE_BITMAP;
    EXPECT_EQ(SubtitlePlainText(&bitmap), "");
}

TEST_F(PlayerTracksTest, TextCueIsDrawnCentredNearTheBottom) {
    AVSubtitle sub{};
    sub.format = 1;
    sub.num_rects = 1;
    sub.rects = static_cast<AVSubtitleRect**>(gAVUtil.av_mallocz(sizeof(AVSubtitleRect*)));
    sub.rects[0] = static_cast<AVSubtitleRect*>(gAVUtil.av_mallocz(sizeof(AVSubtitleRect)));
    sub.rects[0]->type = SUBTITLE_ASS;
    const char line[] = "0,0,Default,,0,0,0,,{\\i1}Hi{\\i0}";
    sub.rects[0]->ass = static_cast<char*>(gAVUtil.av_mallocz(sizeof line));
    std::memcpy(sub.rects[0]->ass, line, sizeof line);
    ASSERT_EQ(RenderTextSubtitle(&sub, 320, 240), 1);
    const AVSubtitleRect* r = sub.rects[0];
    EXPECT_EQ(r->type, SUBTITLE_BITMAP);
    EXPECT_EQ(r->ass, nullptr);
    ASSERT_NE(r->data[0], nullptr);
    ASSERT_NE(r->data[1], nullptr);
    EXPECT_LE(r->y + r->h, 240);
    EXPECT_GT(r->y, 240 / 2);
    // Opaque white letters, their middle near the middle of the picture.
    const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
    int64_t sumX = 0, n = 0, minX = r->w, maxX = 0;
    for (int y = 0; y < r->h; ++y)
        for (int x = 0; x < r->w; ++x) {
            const uint32_t c = palette[r->data[0][y * r->linesize[0] + x]];
            if ((c >> 24) >= 0xEE && (c & 0xFF) >= 0xEE) {
                sumX += r->x + x;
                ++n;
                minX = std::min<int64_t>(minX, r->x + x);
                maxX = std::max<int64_t>(maxX, r->x + x);
            }
        }
    ASSERT_GT(n, 20);
    EXPECT_NEAR(double(sumX) / double(n), 160.0, 12.0);
    EXPECT_GT(minX, 100);
    EXPECT_LT(maxX, 220);
    gAVCodec.avsubtitle_free(&sub);
}

// A text cue shows on the pictures while it lasts, below the middle, and nowhere else.
TEST_F(PlayerTracksTest, TextSubtitlesAreDrawnWhileTheyLast) {
    struct TShown {
        double pts;
        int whiteLow, whiteHigh;  // white pixels below and above the picture's middle
    };
    TRecordingPlayer r;
    std::atomic<PlayContext*> context{nullptr};
    std::mutex m;
    std::vector<TShown> shown;
    r.surface.SetObserver([&](const QImage& picture, const QRect&) {
        PlayContext* ctx = context.load();
        if (!ctx || picture.size() != QSize(320, 240)) return;
        TShown s{ctx->videoCurrentPts.load(), 0, 0};
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb c = picture.pixel(x, y);
                if (qRed(c) >= 200 && qGreen(c) >= 200 && qBlue(c) >= 200) ++(y >= 120 ? s.whiteLow : s.whiteHigh);
            }
        std::lock_guard<std::mutex> lock(m);
        shown.push_back(s);
    });
    ASSERT_TRUE(r.player.Open(Fixtures::TrackPath("text_subtitles.mkv"), &r.surface, false))
        << r.player.LastErrMsg();
    context = TPlayerTestAccess::Context(r.player);
    ASSERT_TRUE(r.WaitState(psEnd, 1, 6000));
    r.surface.SetObserver(nullptr);
    r.player.Stop(true);

    std::lock_guard<std::mutex> lock(m);
    int during = 0, between = 0;
    for (const TShown& s : shown) {
        SCOPED_TRACE(testing::Message() << "picture at " << s.pts);
        EXPECT_EQ(s.whiteHigh, 0);
        if (s.pts > 0.001 && s.pts < 0.999) {
            EXPECT_GT(s.whiteLow, 50);
            ++during;
        } else if (s.pts > 1.001 && s.pts < 1.399) {
            EXPECT_EQ(s.whiteLow, 0);
            ++between;
        }
    }
    EXPECT_GT(during, 5);
    EXPECT_GT(between, 2);
}

// ---------------------------------------------------------------- stream choice

TEST_F(PlayerTracksTest, TheVideoStreamWithTheMostFramesPlays) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::TrackPath("two_video_tracks.mkv"), &r.surface, true))
        << r.player.LastErrMsg();
    EXPECT_EQ(r.open.width, 160);
    EXPECT_EQ(r.open.height, 120);
    r.player.Stop(true);
}

// ---------------------------------------------------------------- awkward files

// A path far longer than 1023 bytes (folders of 200 characters) opens and plays.
TEST_F(PlayerTracksTest, VeryLongFileNameOpensAndPlays) {
    QString dir = Fixtures::ScratchDir(QString("PlayerLongName-%1").arg(QCoreApplication::applicationPid()));
    const QString part(200, QChar('d'));
    for (int i = 0; i < 6; ++i) dir += "/" + part;
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + "/video_only.mp4";
    ASSERT_GT(QFile::encodeName(path).size(), 1200);
    ASSERT_TRUE(QFile::copy(Fixtures::Path("video_only.mp4"), path));
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(path, &r.surface, false)) << r.player.LastErrMsg();
    EXPECT_EQ(r.player.FileName(), path);
    EXPECT_TRUE(r.WaitState(psEnd, 1, 6000));
    r.player.Stop(true);
}

// The container starts 25 ms before its first sound is heard (the encoder delay): positions
// still start near 0 and never go below it.
TEST_F(PlayerTracksTest, SoundOnlyPositionsStartAtZeroAndAreNeverNegative) {
    TRecordingPlayer r;
    ASSERT_TRUE(r.player.Open(Fixtures::Path("audio_only.mp3"), &r.surface, false)) << r.player.LastErrMsg();
    ASSERT_TRUE(MainThread::WaitFor([&] { return r.positions.size() > 5; }, std::chrono::seconds(5)));
    r.player.Stop(true);
    ASSERT_FALSE(r.positions.empty());
    // The first report comes at 0 or after the first sound chunk at most.
    EXPECT_LT(r.positions.front(), 100000);
    for (int64_t p : r.positions) EXPECT_GE(p, 0);
}

// Paused opens report psPause whether the file has no picture, one or many, and stay
// paused.
TEST_F(PlayerTracksTest, PausedOpenReportsPause) {
    for (const char* name : {"audio_only.mp3", "video_only.mp4", "mp4_h264_aac.mp4", "one_picture.mkv"}) {
        SCOPED_TRACE(name);
        TRecordingPlayer r;
        const QString path = Fixtures::TrackFacts(name) ? Fixtures::TrackPath(name) : Fixtures::Path(name);
        ASSERT_TRUE(r.player.Open(path, &r.surface, true)) << r.player.LastErrMsg();
        ASSERT_TRUE(r.WaitState(psPause, 1, 3000));
        EXPECT_TRUE(r.player.Paused());
        // (psPlay may be merged into the psPause that follows it at once: the event ring
        // keeps the newest state record that was not yet taken.)
        EXPECT_EQ(r.states.back(), psPause);
        // The paused place is reported, at or after 0.
        EXPECT_TRUE(MainThread::WaitFor([&] { return !r.positions.empty(); }, std::chrono::seconds(2)));
        for (int64_t p : r.positions) EXPECT_GE(p, 0);
        // A file with pictures shows its first one while paused.
        if (std::string(name) != "audio_only.mp3") {
            EXPECT_TRUE(MainThread::WaitFor([&] { return r.surface.PresentCount() > 0; }, std::chrono::seconds(2)));
        }
        r.player.Stop(true);
        EXPECT_EQ(r.Count(psPause), 1);
    }
}

}  // namespace
