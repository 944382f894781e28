// The crop editor on generated clips: the preview area of a 720 x 576 picture, the spin
// boxes and the tracker keeping each other and the preview area, what "Ok" stores, stored
// margins shown again, the hooked preview pictures, and files without pictures.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "editors/CropWindow.h"
#include "editors/EditorJobs.h"
#include "editors/EditorTexts.h"
#include "editors/RectTracker.h"
#include "media/ui/TrackBar.h"
#include "EditorTestSupport.h"

namespace {

using namespace EditorTest;

// Opens the crop editor on rows that the base fixture adds to its selection; the window is
// destroyed in TearDown, so it ends before the fixture's own members.
class CropWindow : public TEditorListTest {
protected:
    void TearDown() override { window.reset(); }

    // A new window for every opening, as the main window does.
    TfrmCrop& Show() {
        // Assigning a new window destroys the one from an earlier Show; processEvents lets the
        // work queued by show run before the test looks at the window.
        window = std::make_unique<TfrmCrop>(selection);
        window->show();
        QApplication::processEvents();
        return *window;
    }
    // The tracker's geometry in its parent's coordinates, the same ones PreviewArea uses, so the
    // two can be compared directly.
    QRect Tracker() const { return window->RectTracker->geometry(); }

    // Drags the tracker: press at a point of it (its coordinates), move by `by`, release;
    // the cursor's path is in the preview image's coordinates.
    void Drag(const QPoint& grab, const QPoint& by) {
        // from is the press point in the parent's coordinates; send subtracts the tracker's
        // position at the moment of each event, so the release is placed correctly even after the
        // move has shifted the tracker.
        TRectTracker* t = window->RectTracker;
        const QPoint from = t->pos() + grab;
        auto send = [t](QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPointF local = at - t->pos();
            QMouseEvent e(type, local, t->mapToGlobal(local), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(t, &e);
        };
        // The events go out synchronously: the press carries the left button, the move has no
        // button of its own but the left one held, and the release clears it.
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
    }

    std::unique_ptr<TfrmCrop> window;
};

TEST_F(CropWindow, PreviewAreaOf720x576AndUpTenStoresTwentyTwoSourceRows) {
    TJobRow& row = Add(Clip720x576());
    TfrmCrop& w = Show();
    EXPECT_EQ(w.size(), QSize(615, 435));
    EXPECT_EQ(w.windowTitle(), "Crop");
    EXPECT_EQ(w.imgPreview->size(), QSize(370, 253));
    EXPECT_EQ(w.VideoSize(), QSize(720, 576));
    EXPECT_EQ(w.PreviewArea(), QRect(28, 1, 314, 251));
    EXPECT_EQ(Tracker(), w.PreviewArea()) << "the tracker covers the whole picture";
    EXPECT_TRUE(w.RectTracker->isVisible());
    EXPECT_EQ(w.lblLength->text(), "1.000 Second") << "the probe's length follows the file-open report";
    EXPECT_FALSE(w.imgbtnPlay->isEnabled());
    EXPECT_TRUE(w.imgbtnpause->isEnabled());

    w.spedUp->setValue(10);
    // Raising the top margin by 10 moves the top from 1 to 11 and shrinks the height from 251 to
    // 241.
    EXPECT_EQ(Tracker(), QRect(28, 11, 314, 241));
    w.btnOk->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(row.Record.CropEditTop, 10);
    EXPECT_EQ(row.Record.CropTop, 22) << "10 x 576 / 251 = 22.95, rounded 23, made even";
    EXPECT_EQ(row.Record.CropEditBottom, 0);
    EXPECT_EQ(row.Record.CropBottom, 0);
    EXPECT_EQ(row.Record.CropLeft, 0);
    EXPECT_EQ(row.Record.CropRight, 0);
}

TEST_F(CropWindow, EveryCaptionFitsItsControl) {
    Add(Fixtures::Path("clip_8s.mp4"));
    EXPECT_EQ(ClippedCaptions(Show()), QStringList());
}

TEST_F(CropWindow, SpinBoxesMoveTheTrackerAndScaleOnOk) {
    TJobRow& row = Add(Clip720x576());
    TfrmCrop& w = Show();
    const QRect area = w.PreviewArea();
    w.spedLeft->setValue(30);
    w.spedRight->setValue(50);
    w.spedDown->setValue(20);
    // Left 30 and right 50 take 80 off the width, and the bottom margin takes 20 off the height;
    // the left edge shifts by 30.
    EXPECT_EQ(Tracker(), QRect(area.left() + 30, area.top(), area.width() - 80, area.height() - 20));
    w.spedLeft->setValue(-5);
    EXPECT_EQ(w.spedLeft->value(), 0) << "no negative margins";
    EXPECT_EQ(Tracker().left(), area.left());
    w.spedLeft->setValue(31);
    w.btnOk->click();
    // 31 x 720 / 314 = 71.08 -> 70; 50 x 720 / 314 = 114.6 -> 114 (115 made even);
    // 20 x 576 / 251 = 45.9 -> 46.
    EXPECT_EQ(row.Record.CropLeft, 70);
    EXPECT_EQ(row.Record.CropRight, 114);
    EXPECT_EQ(row.Record.CropBottom, 46);
    EXPECT_EQ(row.Record.CropEditLeft, 31);
    EXPECT_EQ(row.Record.CropEditRight, 50);
    EXPECT_EQ(row.Record.CropEditBottom, 20);
}

TEST_F(CropWindow, DraggingTheRightEdgePastThePreviewSnapsBack) {
    Add(Clip720x576());
    TfrmCrop& w = Show();
    const QRect area = w.PreviewArea();
    w.spedRight->setValue(40);
    const QRect before = Tracker();
    // For a height of 251 this gives 125 - 3 + 1 = 123, so the press lands at y = 125, near the
    // middle of the right edge.
    const int my = before.height() / 2 - 3 + before.height() % 2;
    // Pressed three pixels inside the right edge, the drag resizes the right side instead of
    // moving the whole tracker, which is why the left stays put while the 90 pixels overshoot the
    // preview.
    Drag(QPoint(before.width() - 3, my + 2), QPoint(90, 0));
    EXPECT_EQ(Tracker().left(), before.left()) << "the left it had at the press";
    EXPECT_EQ(Tracker().left() + Tracker().width(), area.left() + area.width()) << "exactly to the preview's edge";
    EXPECT_EQ(w.spedRight->value(), 0);
    EXPECT_EQ(w.spedLeft->value(), 0);

    // Within the preview the edge follows, and the spin box shows the margin.
    Drag(QPoint(Tracker().width() - 3, my + 2), QPoint(-25, 0));
    EXPECT_EQ(w.spedRight->value(), 25);
    // Moved out at the top-left, the tracker comes back to the preview's top and left.
    Drag(QPoint(Tracker().width() / 2, Tracker().height() / 2), QPoint(-60, -60));
    EXPECT_EQ(Tracker().top(), area.top());
    EXPECT_EQ(Tracker().left(), area.left());
    EXPECT_EQ(w.spedUp->value(), 0);
}

TEST_F(CropWindow, UpAndDownAreRefusedWhileTheTrackerIsTenHigh) {
    Add(Clip720x576());
    TfrmCrop& w = Show();
    w.spedUp->setValue(100);
    w.spedDown->setValue(141);  // 251 - 100 - 141 = 10
    ASSERT_EQ(Tracker().height(), 10);
    const QRect small = Tracker();
    // A step that would make the tracker lower than 10 pixels is undone, both in the spin box and
    // in the tracker.
    w.spedUp->stepUp();
    EXPECT_EQ(w.spedUp->value(), 100) << "the value goes back";
    w.spedDown->stepUp();
    EXPECT_EQ(w.spedDown->value(), 141);
    EXPECT_EQ(Tracker(), small);
    w.spedUp->stepDown();
    EXPECT_EQ(w.spedUp->value(), 99) << "growing is allowed";
    EXPECT_EQ(Tracker().height(), 11);
    // The same for the width.
    w.spedLeft->setValue(150);
    w.spedRight->setValue(154);  // 314 - 150 - 154 = 10
    ASSERT_EQ(Tracker().width(), 10);
    w.spedRight->stepUp();
    EXPECT_EQ(w.spedRight->value(), 154);
    EXPECT_EQ(Tracker().width(), 10);
}

TEST_F(CropWindow, ReopeningShowsTheStoredMargins) {
    TJobRow& row = Add(Clip720x576());
    row.Record.CropEditTop = 10;
    row.Record.CropEditLeft = 20;
    row.Record.CropEditBottom = 30;
    row.Record.CropEditRight = 40;
    TfrmCrop& w = Show();
    EXPECT_EQ(w.spedUp->value(), 10);
    EXPECT_EQ(w.spedLeft->value(), 20);
    EXPECT_EQ(w.spedDown->value(), 30);
    EXPECT_EQ(w.spedRight->value(), 40);
    // Stored margins reopen as spin box values in preview pixels: left 20 and right 40 take 60 off
    // the width of 314, top 10 and bottom 30 take 40 off the height of 251.
    EXPECT_EQ(Tracker(), QRect(28 + 20, 1 + 10, 314 - 60, 251 - 40));
    w.btnReset->click();
    EXPECT_EQ(Tracker(), w.PreviewArea());
    EXPECT_EQ(w.spedUp->value() + w.spedLeft->value() + w.spedDown->value() + w.spedRight->value(), 0);
    w.btnCancel->click();
    EXPECT_EQ(row.Record.CropEditTop, 10) << "Cancel leaves the record";
}

TEST_F(CropWindow, OkStoresTheZoomWordOfTheBox) {
    // Ok rewrites the stored zoom: pan and center become full, and the other words stay as they
    // are; each case opens a new window.
    const std::pair<const char*, const char*> cases[] = {
        {"pan", "full"}, {"lbox", "lbox"}, {"full", "full"}, {"center", "full"}, {"orig", "orig"}, {"cent", "cent"},
    };
    TJobRow& row = Add(Fixtures::Path("video_only.mp4"));
    for (const auto& [stored, expected] : cases) {
        row.Record.Zoom = stored;
        TfrmCrop& w = Show();
        w.btnOk->click();
        EXPECT_EQ(row.Record.Zoom, expected) << stored;
    }
}

TEST_F(CropWindow, HookedPicturesCarryEffectsAndTheCropFrame) {
    TJobRow& row = Add(Clip720x576());
    row.Record.Brightness = 0;
    row.Record.CropLeft = 100;
    row.Record.CropTop = 60;
    row.Record.CropRight = 100;
    row.Record.CropBottom = 60;
    TfrmCrop& w = Show();
    // Waits for more than three pictures to pass through the hook, so the one read next has the
    // frame drawn on it.
    ASSERT_TRUE(Wait([&] { return w.HookedPictures() > 3; }));
    const QImage hooked = w.PreviewBitmap();
    ASSERT_EQ(hooked.size(), QSize(720, 576));
    auto green = [](const QColor& c) { return c.green() > 100 && c.red() < 30 && c.blue() < 30; };
    // With crops of 100 and 60 on a 720 x 576 picture, the green lines lie at x = 100, y = 60, x =
    // 720 - 100 - 1 = 619 and y = 576 - 60 - 1 = 515.
    EXPECT_TRUE(green(hooked.pixelColor(100, 288)));
    EXPECT_TRUE(green(hooked.pixelColor(360, 60)));
    EXPECT_TRUE(green(hooked.pixelColor(619, 288)));
    EXPECT_TRUE(green(hooked.pixelColor(360, 515)));
    EXPECT_LT(hooked.pixelColor(360, 20).lightness(), 8) << "the white band is darkened";
    EXPECT_LT(hooked.pixelColor(360, 288).lightness(), 8);

    // The timer paints it fitted into the preview; the rest stays on the light blue ground.
    // The frame's 2-pixel line, shrunk to about one pixel, lies near x = 28 + 100 * 314 / 720.
    const QImage& canvas = w.imgPreview->Canvas();
    auto frameShown = [&] {
        // Until the darkened picture is on the canvas, (185, 100) still shows the light ground, so
        // a green pixel found earlier could not be the frame.
        if (canvas.pixelColor(185, 100).lightness() >= 8) return false;  // the darkened picture
        // 28 + 100 x 314 / 720 = 71.6, so the search covers a few pixels on either side of it.
        for (int x = 68; x <= 76; ++x) {
            const QColor c = canvas.pixelColor(x, 126);
            if (c.green() > c.red() + 30 && c.green() > c.blue() + 30) return true;
        }
        return false;
    };
    EXPECT_TRUE(Wait(frameShown, 3s));
    // x = 5 lies left of the painted picture, which starts at 27, so it keeps the ground colour.
    EXPECT_EQ(canvas.pixelColor(5, 100), QColor(166, 202, 240));

    // Paused, the hook no longer draws.
    w.imgbtnpause->click();
    EXPECT_TRUE(w.PausedMark());
    EXPECT_TRUE(w.imgbtnPlay->isEnabled());
    // The first sleep lets a picture already under way pass the hook; after that the count must
    // not grow for 200 ms.
    MainThread::Sleep(100ms);
    const int hookedCount = w.HookedPictures();
    MainThread::Sleep(200ms);
    EXPECT_EQ(w.HookedPictures(), hookedCount);
}

TEST_F(CropWindow, EndOfFileRewindsAndPausesAndPlayGoesOn) {
    Add(Fixtures::Path("video_only.mp4"));
    TfrmCrop& w = Show();
    // At the end of the short clip the window rewinds and pauses by itself, with Play enabled and
    // Pause disabled.
    ASSERT_TRUE(Wait([&] { return w.PausedMark() && w.imgbtnPlay->isEnabled(); }));
    EXPECT_FALSE(w.imgbtnpause->isEnabled());
    const int hooked = w.HookedPictures();
    w.imgbtnPlay->click();
    EXPECT_FALSE(w.PausedMark());
    EXPECT_TRUE(Wait([&] { return w.HookedPictures() > hooked + 3; }));
}

TEST_F(CropWindow, TrackBarMovedByTheKeyboardSeeks) {
    Add(Fixtures::Path("clip_8s.mp4"));
    TfrmCrop& w = Show();
    // The duration is in microseconds, 8 s being 8000000, and Player.Position uses the same unit.
    EXPECT_EQ(w.Duration(), 8000000);
    EXPECT_EQ(w.trcPreview->maximum(), w.trcPreview->width());
    ASSERT_TRUE(Wait([&] { return w.Player.Position() > 100000; }));
    w.trcPreview->setFocus();
    // Three quarters of the track bar is 6 s of the 8 s clip, so a position past 5.5 s shows that
    // the seek happened.
    w.trcPreview->setValue(w.trcPreview->maximum() * 3 / 4);
    EXPECT_TRUE(Wait([&] { return w.Player.Position() > 5500000; }));
}

TEST_F(CropWindow, ScreenshotWhilePlaying) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    row.Record.CropEditTop = 20;
    row.Record.CropEditLeft = 30;
    row.Record.CropEditBottom = 25;
    row.Record.CropEditRight = 40;
    row.Record.CropTop = 10;
    row.Record.CropLeft = 14;
    row.Record.CropBottom = 12;
    row.Record.CropRight = 18;
    TfrmCrop& w = Show();
    ASSERT_TRUE(Wait([&] { return w.HookedPictures() > 5; }));
    MainThread::Sleep(250ms);  // two timer paints
    Screenshot(w, "crop_window.png");
}

TEST_F(CropWindow, SoundOnlyGivesNoMarginsAndAnUnreadableFileKeepsTheCrop) {
    TJobRow& sound = Add(Fixtures::Path("audio_only.mp3"));
    sound.Record.CropEditTop = 12;
    sound.Record.CropTop = 30;
    TfrmCrop& w = Show();
    // For a sound-only file the tracker is hidden and the spin boxes are disabled at 0, and Ok
    // writes zero margins over the stored ones.
    EXPECT_FALSE(w.RectTracker->isVisible());
    EXPECT_FALSE(w.spedUp->isEnabled());
    EXPECT_EQ(w.spedUp->value(), 0);
    w.btnOk->click();
    EXPECT_EQ(sound.Record.CropEditTop, 0);
    EXPECT_EQ(sound.Record.CropTop, 0);

    TJobRow& bad = Add(Fixtures::Path("video_only.mp4"));
    // The row points at a file with no readable pictures, so Play and Pause stay disabled and Ok
    // closes without touching the crop or the zoom; pan is not turned into full, unlike on a
    // readable file.
    bad.Caption = bad.Record.SourceFile = Fixtures::Path("random.bin");
    bad.Record.CropEditLeft = 8;
    bad.Record.CropLeft = 18;
    bad.Record.CropBottom = 6;
    bad.Record.Zoom = "pan";
    TfrmCrop& w2 = Show();
    EXPECT_FALSE(w2.imgbtnPlay->isEnabled());
    EXPECT_FALSE(w2.imgbtnpause->isEnabled());
    EXPECT_EQ(w2.spedLeft->value(), 0);
    w2.btnOk->click();
    EXPECT_FALSE(w2.isVisible());
    EXPECT_EQ(bad.Record.CropEditLeft, 8) << "the crop made before stays";
    EXPECT_EQ(bad.Record.CropLeft, 18);
    EXPECT_EQ(bad.Record.CropBottom, 6);
    EXPECT_EQ(bad.Record.Zoom, "pan");
}

TEST(CropFit, PictureFittedIntoTheCanvas) {
    struct TCase {
        QSize picture;
        QRect clip, fit;
    } cases[] = {
        {{720, 576}, {0, 0, 370, 253}, {27, 0, 316, 253}},  // full height, sides inset 26.9 -> 27
        {{320, 240}, {0, 0, 370, 253}, {16, 0, 338, 253}},  // (370 - 337.3) / 2 = 16.3
        {{640, 200}, {0, 0, 370, 253}, {0, 69, 370, 115}},  // full width, (253 - 115.6) / 2 = 68.7
        {{370, 253}, {10, 5, 370, 253}, {10, 5, 370, 253}},
        {{0, 0}, {0, 0, 370, 253}, {}},
    };
    // The fitted size is the clip minus twice the rounded inset: 370 - 2 x 16 = 338 although the
    // exact width is 337.3, and 253 - 2 x 69 = 115. A picture of the clip's own size keeps the
    // clip's offset, and an empty picture gives an empty rectangle.
    for (const TCase& c : cases) EXPECT_EQ(FitRect(c.picture, c.clip), c.fit) << c.picture.width();

    QImage canvas(370, 253, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QImage red(720, 576, QImage::Format_RGB32);
    red.fill(Qt::red);
    QPainter painter(&canvas);
    // The returned area is the fitted rectangle (27, 0, 316, 253) with one pixel taken off each
    // side, while the red paint itself reaches x = 27 and x = 27 + 316 - 1 = 342, as the pixel
    // checks show.
    EXPECT_EQ(PaintFitted(painter, canvas.rect(), red), QRect(28, 1, 314, 251));
    EXPECT_EQ(PaintFitted(painter, canvas.rect(), QImage()), QRect());
    painter.end();
    EXPECT_EQ(canvas.pixelColor(27, 100), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(26, 100), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(342, 100), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(343, 100), QColor(Qt::white));
}

}  // namespace
