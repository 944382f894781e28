// The watermark and effects dialog: loading a job, the mirrors and the buttons of the three
// tabs, the pickers, the preview pictures processed with the dialog's live values, "&Ok"
// and "&Cancel", and the main window's menu items that open it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app/ui/JobListView.h"
#include "app/ui/MainWindowFixture.h"
#include "effects/CropFrame.h"
#include "effects/FrameEffects.h"
#include "effects/ui/WaterMarkWindow.h"
#include "media/ui/FileInfoWindow.h"
#include "media/ui/TrackBar.h"
#include "media/ui/VideoSurfaceWidget.h"
#include "platform/Bitmap24.h"
#include "platform/MainThread.h"

// Declared outside the anonymous namespace so googletest finds it for QString values; failed
// comparisons of captions and messages then print the quoted text instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;

// Pictures the hook saw: the one handed in and the one it gave back.
struct THookCapture {
    // Guards the three fields below, because the hook writes them while the test polls them from
    // MainThread::WaitFor loops.
    std::mutex lock;
    QImage before, after;
    // Goes up once per picture the hook finished; the waits compare it with an earlier reading to
    // tell that new pictures have passed.
    int count = 0;
};

// A 640x360 picture that plays long enough for the live changes of a test.
QString PreviewClip() {
    // Describes the 640 x 360, 25 frames per second, four-second clip; the preview tests take
    // their expected pixel positions as percentages of these 640 and 360.
    Fixtures::TFixtureFacts facts;
    facts.Name = "watermark_640x360.avi";
    facts.Container = "avi";
    facts.Muxer = "avi";
    facts.VideoCodec = "mpeg4";
    facts.VideoEncoder = "mpeg4";
    facts.PixelFormat = "yuv420p";
    facts.Width = 640;
    facts.Height = 360;
    facts.FrameRateNum = 25;
    facts.VideoBitRate = 200000;
    facts.DurationUs = 4000000;
    return Fixtures::ClipPath(facts, Fixtures::MediaDir());
}

class WaterMarkTest : public MainWindowFixture {
protected:
    void SetUp() override {
        // The base fixture runs first, so the main window machinery exists before the media
        // libraries are loaded; a failed load stops the test with the library's error text.
        MainWindowFixture::SetUp();
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
    }
    void TearDown() override {
        // Frees the dialog before the base teardown runs, so the dialog built on the window's job
        // list is gone before the window.
        m_dialog.reset();
        MainWindowFixture::TearDown();
    }
    // The main window with the fixtures as its job rows.
    TfrmMain& WindowWith(const QStringList& fixtures) {
        // Reuses a window already shown, for example one from CountingWindow, so rows are added to
        // that window rather than to a second one.
        TfrmMain& w = m_window ? *m_window : Show();
        QStringList paths;
        // A name holding a '/' is taken as a full path, such as the one PreviewClip returns; any
        // other name is looked up among the fixtures.
        for (const QString& name : fixtures) paths << (name.contains('/') ? name : Fixtures::Path(name));
        // The queued paths are the answer the stubbed file dialog gives to the "add" button
        // clicked next; without them btnAddClick would add nothing.
        m_dialogs.QueueFiles(paths);
        w.btnAddClick();
        return w;
    }
    // A dialog on row `row` of the main window's jobs, shown (not modal).
    TfrmWaterMark& Dialog(int row = 0) {
        // Assigning a new dialog frees the one made before, so each call gives a fresh dialog on
        // the current state of the row.
        m_dialog = std::make_unique<TfrmWaterMark>(m_window->Jobs(), row);
        return *m_dialog;
    }
    // Wraps the dialog's hook so that the test sees each picture before and after it.
    void Capture(TfrmWaterMark& d, THookCapture& capture) {
        // Replaces the player's hook with a wrapper: it copies the picture before the dialog's own
        // hook runs, then copies the result, so a test can recompute the expected pixels from the
        // exact input.
        d.Player.OnHook = [&d, &capture](TCustomPlayer* sender, Bitmap24& bitmap, int64_t pts) {
            // The copy is taken before PlayerHook changes the bitmap in place; afterwards only the
            // processed pixels would be left.
            const QImage before = bitmap.Image().copy();
            d.PlayerHook(sender, bitmap, pts);
            std::lock_guard<std::mutex> lock(capture.lock);
            capture.before = before;
            capture.after = bitmap.Image().copy();
            ++capture.count;
        };
    }
    // A 24-bit BMP file of one colour.
    QString WriteBmp(const QString& name, int width, int height, const QColor& color) {
        Bitmap24 image(width, height);
        image.Fill(color);
        const QString path = m_scratch + "/" + name;
        // EXPECT rather than ASSERT, so the path is still returned and the test goes on, reporting
        // the failed save.
        EXPECT_TRUE(image.SaveToBmp(path));
        return path;
    }

    std::unique_ptr<TfrmWaterMark> m_dialog;
};

TEST_F(WaterMarkTest, ShowLoadsTheJobsValues) {
    TfrmMain& w = WindowWith({"video_only.mp4"});
    TlvFilesRecord& r = w.Jobs().Row(0).Record;
    r.TextHorz = 30;
    // The following EXPECT on trcTextVert shows the negative value comes out as 0 on the slider.
    r.TextVert = -5;  // shown as 0
    r.ImageHorz = 40;
    r.ImageVert = 60;
    r.ImageAlpha = 200;
    r.TransparentStyle = 2;
    r.Brightness = 300;
    r.Contrast = -40;
    r.Saturation = 100;
    r.Exposure = 20;
    r.ProcessText = true;
    r.WaterText = "Kelto";
    r.WaterFont.Size = 24;
    r.WaterFont.Color = QColor(255, 0, 0);
    r.WaterFont.Bold = true;
    r.WaterFont.StrikeOut = true;
    r.WaterImage = WriteBmp("mark.bmp", 8, 8, Qt::white);

    TfrmWaterMark& d = Dialog();
    d.show();
    // The dialog opens at a fixed size of 786 x 605 pixels.
    EXPECT_EQ(d.size(), QSize(786, 605));
    EXPECT_EQ(d.trcTextHoriz->value(), 30);
    EXPECT_EQ(d.edtTextHoriz->text(), "30");
    EXPECT_EQ(d.trcTextVert->value(), 0);
    EXPECT_EQ(d.edtImageVert->text(), "60");
    EXPECT_EQ(d.trcImageAlpha->value(), 200);
    EXPECT_TRUE(d.rbTransparent2->isChecked());
    EXPECT_EQ(d.spedtBrightness->value(), 300);
    EXPECT_EQ(d.spedtContrast->value(), -40);
    EXPECT_EQ(d.trcSaturation->value(), 100);
    EXPECT_EQ(d.trcExposure->value(), 20);
    EXPECT_TRUE(d.chkProcessText->isChecked());
    EXPECT_FALSE(d.chkProcessImage->isChecked());
    EXPECT_EQ(d.edtFont->text(), "Kelto");
    EXPECT_EQ(d.suiFontCmb->currentText(), "MS Sans Serif");
    EXPECT_EQ(d.suiFontSizeCmb->currentText(), "24");
    // The size box holds exactly 64 entries, and the loaded size 24 is selected among them.
    EXPECT_EQ(d.suiFontSizeCmb->count(), 64);
    EXPECT_EQ(d.SelectedColor(), QColor(255, 0, 0));
    EXPECT_TRUE(d.suiChkBold->isChecked());
    EXPECT_TRUE(d.suiChkStrikeOut->isChecked());
    EXPECT_FALSE(d.suiChkItalic->isChecked());
    EXPECT_TRUE(d.edtFont->font().bold());
    EXPECT_EQ(d.edtFont->font().pointSize(), 24);
    EXPECT_EQ(d.edtAddImage->text(), r.WaterImage);
    EXPECT_TRUE(d.trcTextHoriz->isEnabled());
    EXPECT_TRUE(d.trcImageAlpha->isEnabled());
    // The caption comes from CaptionFor on the job's source file, the same cut that
    // CaptionCutsLongPaths checks.
    EXPECT_EQ(d.windowTitle(), TfrmWaterMark::CaptionFor(r.SourceFile));
    // The preview plays at once.
    EXPECT_FALSE(d.spdBtnPlay->isEnabled());
    EXPECT_TRUE(d.spdBtnPause->isEnabled());

    // "&Ok" with nothing touched keeps what was loaded (the text position was computed
    // from the pictures by then).
    ASSERT_TRUE(MainThread::WaitFor([&] { return d.TextLeft() >= 0; }, 5s));
    // A copy of the whole record, so the font after "&Ok" can be compared field for field with
    // what was loaded.
    const TlvFilesRecord before = r;
    d.btnOk->click();
    EXPECT_EQ(r.TextHorz, 30);
    // The stored pixel position is the 30 percent of a width of 176 in integer division: 176 * 30
    // = 5280, 5280 / 100 = 52.
    EXPECT_EQ(r.TextLeft, 176 * 30 / 100);
    EXPECT_EQ(r.WaterFont, before.WaterFont);
    EXPECT_EQ(r.Effects().Brightness, 300);
    EXPECT_EQ(r.ImageAlpha, 200);
    EXPECT_EQ(r.TransparentStyle, 2);
}

TEST_F(WaterMarkTest, FreshJobShowsNeutralValuesAndDisabledPositions) {
    // Two files are added but the checks below expect only the video's row at index 0.
    WindowWith({"text.mp4", "video_only.mp4"});
    // text.mp4 is no media: the job list skips it, so row 0 is the video.
    TfrmWaterMark& d = Dialog();
    d.show();
    // 255 on brightness and saturation and 168 on alpha are the dialog's starting values for a job
    // that has none set.
    EXPECT_EQ(d.trcBrightness->value(), 255);
    EXPECT_EQ(d.trcSaturation->value(), 255);
    EXPECT_EQ(d.trcImageAlpha->value(), 168);
    EXPECT_TRUE(d.rbTransparent1->isChecked());
    EXPECT_EQ(d.edtFont->text(), "");
    EXPECT_EQ(d.suiFontCmb->currentIndex(), 0);
    EXPECT_EQ(d.suiFontSizeCmb->currentText(), "7");
    EXPECT_EQ(d.suiColorBoxcmb->currentText(), "Black");
    // The position and alpha sliders stay disabled while there is no text and no image to place.
    for (QSlider* s : {d.trcTextHoriz, d.trcTextVert, d.trcImageHoriz, d.trcImageVert, d.trcImageAlpha})
        EXPECT_FALSE(s->isEnabled()) << s->objectName().toStdString();
    // Typing any text enables the two text sliders at once, and any image path enables the alpha
    // slider.
    d.edtFont->setText("x");
    EXPECT_TRUE(d.trcTextHoriz->isEnabled());
    EXPECT_TRUE(d.trcTextVert->isEnabled());
    d.edtAddImage->setText("/x.bmp");
    EXPECT_TRUE(d.trcImageAlpha->isEnabled());
}

// The captions of the buttons, check boxes, radio buttons and labels of a window that do
// not fit the width their control has.
QStringList ClippedCaptions(const QWidget& window) {
    QStringList clipped;
    for (const QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        // Removes the '&' mnemonic markers, which are not drawn, so the reported text is the
        // visible caption.
        const QString text = QString(b->text()).remove('&');
        if (text.isEmpty()) continue;
        // A size hint wider than the control's actual width means the caption is cut off on
        // screen.
        if (b->sizeHint().width() > b->width()) clipped << text;
    }
    for (const QLabel* l : window.findChildren<QLabel*>())
        if (!l->text().isEmpty() && l->sizeHint().width() > l->width()) clipped << l->text();
    return clipped;
}

TEST_F(WaterMarkTest, EveryCaptionFitsItsControl) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();
    // An empty list passes; on failure the printed list names each clipped caption.
    EXPECT_EQ(ClippedCaptions(d), QStringList());
}

TEST_F(WaterMarkTest, TextBoxShowsTheTextReadablyInEveryColour) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();
    // Tab index 1 is the text page, where edtFont is visible and can be grabbed.
    d.pgcWaterMark->setCurrentIndex(1);
    d.edtFont->setText("MMMM");
    d.suiFontSizeCmb->setCurrentIndex(d.suiFontSizeCmb->findText("20"));
    for (const char* name : {"White", "Yellow", "Aqua", "Black", "Navy", "Red"}) {
        SCOPED_TRACE(name);
        d.suiColorBoxcmb->setCurrentIndex(d.suiColorBoxcmb->findText(name));
        const QColor text = d.SelectedColor();
        // As drawn: glyph pixels in the text's colour on a ground of a clearly other grey.
        const QImage box = d.edtFont->grab().toImage();
        // Samples the ground 8 pixels in from the right edge at mid height, a point where four M's
        // at size 20 are assumed not to reach.
        const QColor ground = box.pixelColor(box.width() - 8, box.height() / 2);
        // The grey levels of text and ground must differ by more than 60 out of 255, for light
        // colours like White and dark ones like Navy alike.
        EXPECT_GT(std::abs(qGray(text.rgb()) - qGray(ground.rgb())), 60) << ground.name().toStdString();
        int glyph = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x) glyph += box.pixelColor(x, y) == text;
        EXPECT_GT(glyph, 40);
    }
}

TEST_F(WaterMarkTest, ResetRestoresTheNeutralEffects) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();
    d.trcBrightness->setValue(100);
    d.trcContrast->setValue(50);
    d.spedtSaturation->setValue(0);
    d.spedtExposure->setValue(-30);
    d.chkProcessText->setChecked(true);
    d.chkProcessImage->setChecked(true);
    // Reset sets back brightness 255, contrast 0, saturation 255 and exposure 0 on both mirrors
    // and clears both "process" boxes.
    d.btnReset->click();
    EXPECT_EQ(d.trcBrightness->value(), 255);
    EXPECT_EQ(d.spedtBrightness->value(), 255);
    EXPECT_EQ(d.trcContrast->value(), 0);
    EXPECT_EQ(d.spedtContrast->value(), 0);
    EXPECT_EQ(d.trcSaturation->value(), 255);
    EXPECT_EQ(d.spedtSaturation->value(), 255);
    EXPECT_EQ(d.trcExposure->value(), 0);
    EXPECT_EQ(d.spedtExposure->value(), 0);
    EXPECT_FALSE(d.chkProcessText->isChecked());
    EXPECT_FALSE(d.chkProcessImage->isChecked());
}

TEST_F(WaterMarkTest, MirrorsAndSpinBoxesThatOnlyTakeTheirArrows) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();
    const struct {
        QSlider* track;
        QSpinBox* spin;
        int minimum, maximum;
    } spins[] = {{d.trcBrightness, d.spedtBrightness, 0, 512},
                 {d.trcContrast, d.spedtContrast, -100, 100},
                 {d.trcSaturation, d.spedtSaturation, 0, 512},
                 {d.trcExposure, d.spedtExposure, -255, 512}};
    for (const auto& s : spins) {
        SCOPED_TRACE(s.spin->objectName().toStdString());
        EXPECT_EQ(s.track->minimum(), s.minimum);
        EXPECT_EQ(s.track->maximum(), s.maximum);
        // Setting the slider must update its spin box, which shows the two are mirrored in that
        // direction.
        s.track->setValue(17);
        EXPECT_EQ(s.spin->value(), 17);
        // Typing changes nothing, the up arrow moves the track bar by one.
        s.spin->setFocus();
        // A typed digit leaves the value at 17, so the spin box only takes changes from its
        // arrows.
        QTest::keyClicks(s.spin, "4");
        EXPECT_EQ(s.spin->value(), 17);
        // One step up gives 18 on the spin box and, through the mirror, on the slider too.
        QTest::keyClick(s.spin, Qt::Key_Up);
        EXPECT_EQ(s.spin->value(), 18);
        EXPECT_EQ(s.track->value(), 18);
    }
    const std::pair<QSlider*, QLineEdit*> edits[] = {{d.trcTextHoriz, d.edtTextHoriz},
                                                      {d.trcTextVert, d.edtTextVert},
                                                      {d.trcImageHoriz, d.edtImageHoriz},
                                                      {d.trcImageVert, d.edtImageVert},
                                                      {d.trcImageAlpha, d.edtImageAlpha}};
    for (auto [track, edit] : edits) {
        // For the position and alpha sliders the mirror is a read-only line edit showing the
        // number as text.
        track->setValue(42);
        EXPECT_EQ(edit->text(), "42") << edit->objectName().toStdString();
    }
    EXPECT_EQ(d.trcTextHoriz->maximum(), 100);
    EXPECT_EQ(d.trcImageAlpha->maximum(), 255);
}

TEST_F(WaterMarkTest, ClearTextAndClearImage) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();
    d.edtFont->setText("Mark");
    d.trcTextHoriz->setValue(70);
    d.trcTextVert->setValue(20);
    // Clearing the text zeroes both text sliders, disables them and sets the computed left
    // position to 0.
    d.btnClearText->click();
    EXPECT_EQ(d.edtFont->text(), "");
    EXPECT_EQ(d.trcTextHoriz->value(), 0);
    EXPECT_EQ(d.edtTextVert->text(), "0");
    EXPECT_FALSE(d.trcTextHoriz->isEnabled());
    EXPECT_EQ(d.TextLeft(), 0);

    d.edtAddImage->setText(WriteBmp("mark.bmp", 4, 4, Qt::red));
    d.trcImageHoriz->setValue(10);
    d.trcImageVert->setValue(30);
    d.trcImageAlpha->setValue(250);
    // Clearing the image puts alpha to 125, not to the 168 a fresh job starts with, and drops the
    // loaded hook image.
    d.btnClearImage->click();
    EXPECT_EQ(d.edtAddImage->text(), "");
    EXPECT_EQ(d.trcImageHoriz->value(), 0);
    EXPECT_EQ(d.trcImageVert->value(), 0);
    EXPECT_EQ(d.trcImageAlpha->value(), 125);
    EXPECT_EQ(d.edtImageAlpha->text(), "125");
    EXPECT_FALSE(d.HasHookImage());
    // The player's hook stays installed after the image is cleared; only the image it would draw
    // is gone.
    EXPECT_TRUE(d.Player.Hook());
    EXPECT_EQ(d.ImageLeft(), 0);
}

TEST_F(WaterMarkTest, PickersGoThroughThePlatformDialogs) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();

    // "&Brows": a BMP file that exists; a cancel keeps the path.
    const QString bmp = WriteBmp("pick.bmp", 4, 4, Qt::blue);
    // One queued file answers the next file dialog; the dialog's recorded call shows the BMP-only
    // filter it asked with.
    m_dialogs.QueueFiles({bmp});
    d.btnBrows->click();
    EXPECT_EQ(d.edtAddImage->text(), bmp);
    ASSERT_FALSE(m_dialogs.Calls().isEmpty());
    EXPECT_EQ(m_dialogs.Calls().last().filter, "Bitmap files (*.bmp)");
    // An empty queue acts as a cancelled dialog, and the earlier path stays in the box.
    m_dialogs.QueueFiles({});
    d.btnBrows->click();
    EXPECT_EQ(d.edtAddImage->text(), bmp);

    // The colour box: a standard colour, then the picker behind its last item.
    d.edtFont->setText("Mark");
    d.suiColorBoxcmb->setCurrentIndex(d.suiColorBoxcmb->findText("Red"));
    EXPECT_EQ(d.SelectedColor(), QColor(255, 0, 0));
    EXPECT_EQ(d.edtFont->palette().color(QPalette::Text), QColor(255, 0, 0));
    m_dialogs.QueueColor(QColor(12, 34, 56));
    const int custom = d.suiColorBoxcmb->count() - 1;
    d.suiColorBoxcmb->setCurrentIndex(custom);
    // setCurrentIndex alone does not emit QComboBox::activated, which Qt sends only for user
    // choices; emitting it by hand opens the colour picker behind the last item, answered by the
    // queued colour.
    emit d.suiColorBoxcmb->activated(custom);
    EXPECT_EQ(d.SelectedColor(), QColor(12, 34, 56));

    // The font picker fills the font box, the size box and the style boxes.
    QFont picked(d.suiFontCmb->itemText(d.suiFontCmb->count() - 1));
    picked.setPointSize(20);
    picked.setItalic(true);
    picked.setUnderline(true);
    m_dialogs.QueueFont(picked);
    d.btnFont->click();
    EXPECT_EQ(d.suiFontCmb->currentText(), picked.family());
    EXPECT_EQ(d.suiFontSizeCmb->currentText(), "20");
    EXPECT_TRUE(d.suiChkItalic->isChecked());
    EXPECT_TRUE(d.suiChkUnderline->isChecked());
    EXPECT_FALSE(d.suiChkBold->isChecked());
    EXPECT_EQ(d.edtFont->font().family(), picked.family());
    EXPECT_EQ(d.edtFont->font().pointSize(), 20);
    EXPECT_TRUE(d.edtFont->font().italic());

    // "&Ok" stores the font of edtFont with the colour box's colour.
    d.suiChkBold->click();
    d.btnOk->click();
    const TWaterFont& f = m_window->Jobs().Row(0).Record.WaterFont;
    EXPECT_EQ(f.Name, picked.family());
    EXPECT_EQ(f.Size, 20);
    EXPECT_EQ(f.Color, QColor(12, 34, 56));
    EXPECT_TRUE(f.Bold && f.Italic && f.Underline && !f.StrikeOut);
    EXPECT_EQ(m_window->Jobs().Row(0).Record.WaterImage, bmp);
}

TEST_F(WaterMarkTest, CaptionCutsLongPaths) {
    // The heading ends in two spaces and is followed by the path.
    const QString head = QStringLiteral("Water Mark  ");
    const QString path55 = "/" + QString(50, 'a') + ".avi";
    const QString path56 = "/" + QString(51, 'b') + ".avi";
    const QString path60 = "/" + QString(55, 'c') + ".mp4";
    ASSERT_EQ(path55.size(), 55);
    ASSERT_EQ(path60.size(), 60);
    EXPECT_EQ(TfrmWaterMark::CaptionFor(path55), head + path55);
    // A 56-character path is longer than 55, so it keeps its first 50 characters, then "...", the
    // last three characters and two spaces.
    EXPECT_EQ(TfrmWaterMark::CaptionFor(path56), head + path56.left(50) + "...avi  ");
    // For 60 characters: "/" plus 49 c's makes the 50 kept, then "...mp4  "; the 55-character path
    // above is shown whole.
    EXPECT_EQ(TfrmWaterMark::CaptionFor(path60), head + "/" + QString(49, 'c') + "...mp4  ");
    // 3723004999 read as microseconds is 3723.004999 s, that is 1 h, 2 min, 3.004 s: the fraction
    // is cut to milliseconds, not rounded.
    EXPECT_EQ(TfrmWaterMark::TimeText(3723004999), "01:02:03.004");
}

// The preview shows each picture processed by the per-frame sequence with the dialog's
// values, the positions taken as percentages of the picture; "&Ok" stores those pixels.
TEST_F(WaterMarkTest, PreviewPicturesCarryTheLiveEffectsAndOkStoresThePixelPositions) {
    TfrmMain& w = WindowWith({PreviewClip()});
    TfrmWaterMark& d = Dialog();
    THookCapture capture;
    Capture(d, capture);
    const QString bmp = WriteBmp("mark.bmp", 40, 30, QColor(0, 200, 255));
    d.show();
    d.edtFont->setText("KELTO");
    d.suiFontSizeCmb->setCurrentIndex(d.suiFontSizeCmb->findText("20"));
    d.suiColorBoxcmb->setCurrentIndex(d.suiColorBoxcmb->findText("White"));
    d.trcTextHoriz->setValue(50);
    d.trcTextVert->setValue(10);
    d.edtAddImage->setText(bmp);
    d.trcImageHoriz->setValue(25);
    d.trcImageVert->setValue(50);
    // The positions set here as percentages give on 640 x 360: text 50% of 640 = 320 and 10% of
    // 360 = 36; image 25% of 640 = 160 and 50% of 360 = 180.
    d.trcImageAlpha->setValue(200);
    d.trcBrightness->setValue(300);
    d.chkProcessText->setChecked(true);

    TFrameEffects expected;
    expected.Brightness = 300;
    expected.ProcessText = true;
    expected.WaterText = "KELTO";
    expected.WaterFont.Name = d.suiFontCmb->currentText();
    expected.WaterFont.Size = 20;
    expected.WaterFont.Color = Qt::white;
    expected.TextLeft = 320;
    expected.TextTop = 36;
    expected.WaterImage = bmp;
    expected.ImageLeft = 160;
    expected.ImageTop = 180;
    expected.ImageAlpha = 200;
    // Recomputes the expected picture from the captured input with a fresh image cache, so the
    // comparison does not depend on the dialog's cached image.
    auto processed = [](const QImage& raw, const TFrameEffects& effects) {
        Bitmap24 picture;
        picture.Assign(raw);
        TWatermarkImageCache cache;
        EXPECT_TRUE(ApplyFrameEffects(picture, effects, cache));
        return picture.Image().copy();
    };
    // A picture taken after the values were set: the hook may be inside a picture when they
    // change, so the second picture it gives back from now on.
    auto nextPicture = [&](QImage& before, QImage& after) {
        // The count is read under the lock, then the wait asks for at least two more pictures.
        int seen;
        {
            std::lock_guard<std::mutex> lock(capture.lock);
            seen = capture.count;
        }
        EXPECT_TRUE(MainThread::WaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(capture.lock);
                // count > seen + 1 skips the picture that may have been in progress while the
                // values changed; the second one is processed entirely with the new values.
                return capture.count > seen + 1;
            },
            5s));
        std::lock_guard<std::mutex> lock(capture.lock);
        before = capture.before;
        after = capture.after;
    };
    QImage before, after;
    nextPicture(before, after);
    ASSERT_EQ(before.width(), 640);
    ASSERT_EQ(before.height(), 360);
    EXPECT_EQ(after, processed(before, expected));
    // The same effects with the text at x 0 must give other pixels, so the equality above really
    // depends on the computed position 320.
    EXPECT_NE(after, processed(before, [&] {
                  TFrameEffects atZero = expected;
                  atZero.TextLeft = 0;
                  return atZero;
              }()));
    EXPECT_EQ(d.TextLeft(), 320);
    EXPECT_EQ(d.TextTop(), 36);
    EXPECT_EQ(d.ImageLeft(), 160);

    // A change shows on the next picture.
    d.spedtSaturation->setValue(0);
    d.rbTransparent2->setChecked(true);
    expected.Saturation = 0;
    expected.TransparentStyle = 2;
    nextPicture(before, after);
    EXPECT_EQ(after, processed(before, expected));

    // The picture on screen is the processed one; the screenshot shows the running preview.
    ASSERT_TRUE(MainThread::WaitFor([&] { return d.imgPreview->PresentCount() > 3; }, 5s));
    // Screenshots go to a folder in the build directory, made first if it does not exist.
    const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(d.grab().save(folder + "/watermark_window.png"));
    // The text and image pages as the user sees them with these values.
    d.pgcWaterMark->setCurrentIndex(1);
    EXPECT_TRUE(d.grab().save(folder + "/watermark_window_text.png"));
    d.pgcWaterMark->setCurrentIndex(2);
    EXPECT_TRUE(d.grab().save(folder + "/watermark_window_image.png"));
    d.pgcWaterMark->setCurrentIndex(0);

    // "&Ok" must store both the pixel positions and the percentages they came from, and stop the
    // preview.
    d.btnOk->click();
    const TlvFilesRecord& r = w.Jobs().Row(0).Record;
    EXPECT_EQ(r.TextLeft, 320);
    EXPECT_EQ(r.TextHorz, 50);
    EXPECT_EQ(r.TextTop, 36);
    EXPECT_EQ(r.TextVert, 10);
    EXPECT_EQ(r.ImageLeft, 160);
    EXPECT_EQ(r.ImageHorz, 25);
    EXPECT_EQ(r.ImageTop, 180);
    EXPECT_EQ(r.ImageVert, 50);
    EXPECT_EQ(r.ImageAlpha, 200);
    EXPECT_EQ(r.TransparentStyle, 2);
    EXPECT_EQ(r.Brightness, 300);
    EXPECT_EQ(r.Saturation, 0);
    EXPECT_TRUE(r.ProcessText);
    EXPECT_FALSE(r.ProcessImage);
    EXPECT_EQ(r.WaterText, "KELTO");
    EXPECT_EQ(r.WaterFont.Size, 20);
    EXPECT_EQ(r.WaterFont.Color, QColor(Qt::white));
    // The hook is removed and playing has stopped by the time "&Ok" returns.
    EXPECT_FALSE(d.Player.Hook());
    EXPECT_FALSE(d.Player.Playing());
    EXPECT_FALSE(d.isVisible());
}

// The job's crop frame lies over the preview, so the user sees the part the conversion
// keeps; the watermark positions stay those of the whole source picture.
TEST_F(WaterMarkTest, PreviewShowsTheJobsCropFrameAndPositionsStayInSourcePixels) {
    // Crop margins left 80, right 120, top 40, bottom 60 on the 640 x 360 source.
    TfrmMain& w = WindowWith({PreviewClip()});  // 640 x 360
    TlvFilesRecord& r = w.Jobs().Row(0).Record;
    r.CropLeft = 80;
    r.CropRight = 120;
    r.CropTop = 40;
    r.CropBottom = 60;
    TfrmWaterMark& d = Dialog();
    THookCapture capture;
    Capture(d, capture);
    d.show();
    d.edtFont->setText("KELTO");
    d.suiColorBoxcmb->setCurrentIndex(d.suiColorBoxcmb->findText("White"));
    d.trcTextHoriz->setValue(50);
    d.trcTextVert->setValue(50);
    // Same two-picture wait as nextPicture in the test above, so the captured picture carries the
    // text values set just now.
    int seen;
    {
        std::lock_guard<std::mutex> lock(capture.lock);
        seen = capture.count;
    }
    ASSERT_TRUE(MainThread::WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(capture.lock);
            return capture.count > seen + 1;
        },
        5s));
    QImage before, after;
    {
        std::lock_guard<std::mutex> lock(capture.lock);
        before = capture.before;
        after = capture.after;
    }
    // The captured picture keeps the source size; the crop is drawn as an outline, not applied.
    ASSERT_EQ(after.size(), QSize(640, 360));
    // Green means green above 100 while red and blue stay under 30, a test for outline pixels that
    // survives small colour differences.
    auto green = [](const QColor& c) { return c.green() > 100 && c.red() < 30 && c.blue() < 30; };
    // The frame's edges: left at x 80, right at 640 - 120, top at y 40, bottom at 360 - 60.
    EXPECT_TRUE(green(after.pixelColor(80, 100)));
    // The right edge lies at 640 - 120 = 520, so its last pixel inside is x 519; likewise the
    // bottom edge at 360 - 60 = 300 gives y 299.
    EXPECT_TRUE(green(after.pixelColor(519, 100)));
    EXPECT_TRUE(green(after.pixelColor(200, 40)));
    EXPECT_TRUE(green(after.pixelColor(200, 299)));
    EXPECT_FALSE(green(after.pixelColor(83, 100))) << "a thin outline, the picture inside shows";
    // Apart from the frame, the picture is the job's effects on the source picture, the text
    // at half the source's width and height.
    TFrameEffects expected;
    expected.WaterText = "KELTO";
    expected.WaterFont.Name = d.suiFontCmb->currentText();
    expected.WaterFont.Size = d.suiFontSizeCmb->currentText().toInt();
    expected.WaterFont.Color = Qt::white;
    // The text at half of the source size, 640 / 2 = 320 and 360 / 2 = 180, not half of the
    // cropped 440 x 260 area.
    expected.TextLeft = 320;
    expected.TextTop = 180;
    Bitmap24 picture;
    picture.Assign(before);
    TWatermarkImageCache cache;
    ASSERT_TRUE(ApplyFrameEffects(picture, expected, cache));
    // The expected picture is the effects first and the outline on top, the order the preview must
    // follow for the pixels to match.
    DrawCropOutline(picture, QMargins(80, 40, 120, 60));
    EXPECT_EQ(after, picture.Image());
    EXPECT_EQ(d.TextLeft(), 320);

    // The screen shows the frame too.
    ASSERT_TRUE(MainThread::WaitFor([&] { return d.imgPreview->PresentCount() > 3; }, 5s));
    const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(d.grab().save(folder + "/watermark_window_crop.png"));

    d.btnOk->click();
    EXPECT_EQ(r.TextLeft, 320) << "positions in source pixels, not in the cropped picture";
    EXPECT_EQ(r.TextTop, 180);
    EXPECT_EQ(r.CropLeft, 80) << "the dialog leaves the crop alone";
}

// A picked image that cannot serve as a watermark is reported when it is chosen and not
// taken; a good one is taken without a word.
TEST_F(WaterMarkTest, BrowsReportsAnImageThatCannotBeRead) {
    WindowWith({"video_only.mp4"});
    const QString good = WriteBmp("good.bmp", 4, 4, Qt::blue);
    const QString missing = m_scratch + "/gone.bmp";
    const QString text = m_scratch + "/notes.bmp";
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
    }
    // The bytes are PNG while the name ends in .bmp, so the check must go by content, not by the
    // extension.
    const QString png = m_scratch + "/picture.bmp";  // a PNG under a BMP name
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(png, "PNG"));
    }
    // A folder named like a BMP file, for the "is not a file" message.
    const QString folder = m_scratch + "/folder.bmp";
    QDir().mkpath(folder);
    TfrmWaterMark& d = Dialog();
    d.show();
    struct TCase {
        QString pick;
        QString message;  // empty: taken silently
    } cases[] = {
        {good, ""},
        {missing, "The watermark image " + missing + " does not exist."},
        {text, "The watermark image " + text + " cannot be read as a BMP picture."},
        {png, "The watermark image " + png + " cannot be read as a BMP picture."},
        {folder, "The watermark image " + folder + " is not a file."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pick.toStdString());
        // Clears recorded calls and messages, so each case counts only the messages from its own
        // pick.
        m_dialogs.Clear();
        m_dialogs.QueueFiles({c.pick});
        d.btnBrows->click();
        if (c.message.isEmpty()) {
            EXPECT_EQ(m_dialogs.MessageCount(), 0);
            EXPECT_EQ(d.edtAddImage->text(), c.pick);
        } else {
            // Each bad pick gives exactly one warning, with the caption "Warning" and a warning
            // icon.
            ASSERT_EQ(m_dialogs.MessageCount(), 1);
            const auto message = m_dialogs.Messages().first();
            EXPECT_EQ(message.text, c.message);
            EXPECT_EQ(message.caption, "Warning");
            EXPECT_EQ(message.icon, TMsgIcon::Warning);
            // The box still holds the good image from the first case, since a rejected pick is not
            // taken.
            EXPECT_EQ(d.edtAddImage->text(), good) << "the earlier image stays";
        }
    }
    d.btnOk->click();
    EXPECT_EQ(m_window->Jobs().Row(0).Record.WaterImage, good);
}

// A path typed into the box is checked on "&Ok"; the job still takes it.
TEST_F(WaterMarkTest, OkReportsATypedImageThatCannotBeRead) {
    WindowWith({"video_only.mp4"});
    const QString good = WriteBmp("typed.bmp", 4, 4, Qt::blue);
    const QString missing = m_scratch + "/typo.bmp";
    for (const QString& typed : {good, missing}) {
        SCOPED_TRACE(typed.toStdString());
        m_dialogs.Clear();
        // A fresh dialog per typed path; Dialog frees the one from the previous pass.
        TfrmWaterMark& d = Dialog();
        d.show();
        d.edtAddImage->setText(typed);
        d.btnOk->click();
        EXPECT_FALSE(d.isVisible());
        // The typed path is stored even when missing: the check on "&Ok" warns but does not block
        // closing.
        EXPECT_EQ(m_window->Jobs().Row(0).Record.WaterImage, typed);
        if (typed == good) {
            EXPECT_EQ(m_dialogs.MessageCount(), 0);
        } else {
            EXPECT_EQ(m_dialogs.MessageTexts(), QStringList{"The watermark image " + missing + " does not exist."});
        }
    }
    // Opening the job again and pressing "&Ok" without a new choice says nothing more.
    m_dialogs.Clear();
    // The job now holds the missing path from the loop, yet reopening and pressing "&Ok" gives no
    // message.
    TfrmWaterMark& again = Dialog();
    again.show();
    again.btnOk->click();
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
}

TEST_F(WaterMarkTest, OkBeforeAnyPictureStoresPositionZero) {
    // The job's file cannot be played: no picture, no computed position.
    TfrmMain& w = WindowWith({"video_only.mp4"});
    TlvFilesRecord& r = w.Jobs().Row(0).Record;
    // The source path is changed after the row was added, so the dialog opens on a file that
    // cannot be played.
    r.SourceFile = Fixtures::Path("text.mp4");
    TfrmWaterMark& d = Dialog();
    d.show();
    // With nothing playing the Pause button stays disabled.
    EXPECT_FALSE(d.spdBtnPause->isEnabled());
    d.edtFont->setText("Mark");
    d.trcTextHoriz->setValue(50);
    d.trcContrast->setValue(10);
    d.btnOk->click();
    EXPECT_EQ(r.TextLeft, 0);
    // Without a picture the percentage is stored as 0 together with the pixel position, while the
    // other values are stored as set.
    EXPECT_EQ(r.TextHorz, 0);
    EXPECT_EQ(r.WaterText, "Mark");
    EXPECT_EQ(r.Contrast, 10);
}

TEST_F(WaterMarkTest, EveryWayOfClosingStopsThePreviewAndCancelKeepsTheRecord) {
    const struct {
        const char* how;
        std::function<void(TfrmWaterMark&)> close;
    } ways[] = {
        {"Cancel", [](TfrmWaterMark& d) { d.btnCancel->click(); }},
        {"close button", [](TfrmWaterMark& d) { d.close(); }},
        {"Escape", [](TfrmWaterMark& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    TfrmMain& w = WindowWith({"mp4_h264_aac.mp4"});
    // The same row is reopened for each way of closing; its record is copied first to compare
    // after the close.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const TlvFilesRecord before = w.Jobs().Row(0).Record;
        TfrmWaterMark& d = Dialog();
        d.show();
        // Waits for the first computed position, so the close happens while the preview is
        // running.
        ASSERT_TRUE(MainThread::WaitFor([&] { return d.TextLeft() >= 0; }, 5s));
        d.edtFont->setText("Mark");
        d.trcBrightness->setValue(10);
        d.trcTextHoriz->setValue(50);
        way.close(d);
        EXPECT_FALSE(d.isVisible());
        // Each way of closing ends with QDialog::Rejected, the same result as "&Cancel".
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(d.Player.Hook());
        EXPECT_FALSE(d.HasHookImage());
        // Playing may end a little after the close, so this is waited for, up to five seconds.
        EXPECT_TRUE(MainThread::WaitFor([&] { return !d.Player.Playing(); }, 5s));
        const TlvFilesRecord& after = w.Jobs().Row(0).Record;
        // Neither the effects nor the text percentage set before closing reach the record.
        EXPECT_EQ(after.Effects(), before.Effects());
        EXPECT_EQ(after.TextHorz, before.TextHorz);
    }
}

TEST_F(WaterMarkTest, AFileWithoutLengthShowsNoThumb) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();
    EXPECT_TRUE(d.trcPreview->SliderVisible());
    // The file-open report of a stream that tells no length, then of one that does.
    for (int64_t duration : {int64_t(0), int64_t(2040000)}) {
        int screenWidth = 0, screenHeight = 0;
        // Calls the file-open report directly: a duration of 0 must hide and disable the position
        // track bar, 2040000 must show and enable it.
        d.PlayerFileOpen(nullptr, duration, 176, 144, screenWidth, screenHeight);
        EXPECT_EQ(d.trcPreview->SliderVisible(), duration != 0) << duration;
        EXPECT_EQ(d.trcPreview->isEnabled(), duration != 0) << duration;
    }
}

TEST_F(WaterMarkTest, EndOfFileRewindsAndPauses) {
    WindowWith({"video_only.mp4"});
    TfrmWaterMark& d = Dialog();
    d.show();
    // The one-second length is shown with a label prefix; only the start is compared because the
    // rest of the time may vary.
    EXPECT_TRUE(d.lblLength->text().startsWith("Duration:    00:00:01.0")) << d.lblLength->text().toStdString();
    // The track bar's maximum equals its width in pixels, one step per pixel.
    EXPECT_EQ(d.trcPreview->maximum(), d.trcPreview->width());
    EXPECT_TRUE(d.HasHookImage());
    // Play becoming enabled again marks the end of the file; the clip is short enough for eight
    // seconds.
    ASSERT_TRUE(MainThread::WaitFor([&] { return d.spdBtnPlay->isEnabled(); }, 8s));
    EXPECT_FALSE(d.spdBtnPause->isEnabled());
    EXPECT_FALSE(d.trcPreview->isEnabled());
    // At the end the track bar is back at 0 and disabled, the rewound and paused state.
    EXPECT_EQ(d.trcPreview->value(), 0);
    EXPECT_TRUE(d.lblPTS->text().startsWith("Time:    ")) << d.lblPTS->text().toStdString();

    // Play resumes from the start.
    d.spdBtnPlay->click();
    EXPECT_FALSE(d.spdBtnPlay->isEnabled());
    EXPECT_TRUE(d.spdBtnPause->isEnabled());
    EXPECT_TRUE(d.trcPreview->isEnabled());
    EXPECT_TRUE(MainThread::WaitFor([&] { return d.spdBtnPlay->isEnabled(); }, 8s)) << "it plays to the end again";
}

TEST_F(WaterMarkTest, PauseResumeAndSeekingByReleasingTheTrackBar) {
    WindowWith({PreviewClip()});
    TfrmWaterMark& d = Dialog();
    d.show();
    // Waits until more than 100000 microseconds have played, so the pause happens mid-file.
    ASSERT_TRUE(MainThread::WaitFor([&] { return d.Player.Position() > 100000; }, 5s));
    d.spdBtnPause->click();
    EXPECT_TRUE(d.Player.Paused());
    EXPECT_TRUE(d.spdBtnPlay->isEnabled());
    EXPECT_FALSE(d.spdBtnPause->isEnabled());

    // Moving the track bar seeks only when the button is released on it.
    const QPoint handle(2, d.trcPreview->height() / 2);
    QTest::mousePress(d.trcPreview, Qt::LeftButton, {}, handle);
    d.trcPreview->setValue(d.trcPreview->maximum() * 3 / 4);
    // While the button is held, 200 ms pass and the position stays under 2 s: a moved slider alone
    // does not seek.
    MainThread::Sleep(200ms);
    EXPECT_LT(d.Player.Position(), 2000000);
    QTest::mouseRelease(d.trcPreview, Qt::LeftButton, {}, handle);
    // The seek target is the slider fraction of the duration; with the value at 3/4 of the maximum
    // it lands at about 3/4 of the clip.
    const int64_t target = int64_t(double(d.trcPreview->value()) / d.trcPreview->maximum() * d.Duration());
    // 300000 microseconds of slack allows for where the seek lands and for frames shown since.
    EXPECT_TRUE(MainThread::WaitFor([&] { return std::llabs(d.Player.Position() - target) < 300000; }, 5s))
        << d.Player.Position() << " for " << target;

    d.spdBtnPlay->click();
    EXPECT_FALSE(d.Player.Paused());
    EXPECT_FALSE(d.spdBtnPlay->isEnabled());
    EXPECT_TRUE(d.spdBtnPause->isEnabled());
    // After resuming the position must grow by more than 200000 microseconds, proving playback
    // moves again.
    const int64_t resumed = d.Player.Position();
    EXPECT_TRUE(MainThread::WaitFor([&] { return d.Player.Position() > resumed + 200000; }, 5s));
}

// ---------------------------------------------------------------------------- main window

// A main window that counts the stops of its preview.
class TCountingMain : public TfrmMain {
public:
    int Stops = 0;
    // Only counts the call; the base class's stop of the preview does not run.
    void StopPreview() override { ++Stops; }
};

class WaterMarkMenuTest : public WaterMarkTest {
protected:
    TCountingMain& CountingWindow() {
        // Replaces any earlier window with the counting one; WindowWith then adds rows to this
        // window because m_window is set.
        m_window = std::make_unique<TCountingMain>();
        m_window->show();
        QApplication::processEvents();
        return static_cast<TCountingMain&>(*m_window);
    }
    // Runs `open` (which shows a modal window) and, once the window is up, `inside`.
    template <typename Open, typename Inside>
    bool WhileModal(Open open, Inside inside) {
        bool seen = false;
        QTimer timer;
        // Polls every 20 ms; the timer still fires while open() sits in the modal window's own
        // event loop.
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // The timer is stopped before `inside` runs, so it runs once even if `inside`
                // spends events and another tick would come.
                timer.stop();
                seen = true;
                inside(modal);
            }
        });
        timer.start();
        // Returns only after the modal window is closed, normally by `inside`; `seen` is false if
        // no modal window ever appeared.
        open();
        return seen;
    }
};

TEST_F(WaterMarkMenuTest, MenuItemsOpenANewDialogOnTheSelectedOrFirstRow) {
    TCountingMain& w = CountingWindow();
    // An empty list: no dialog.
    w.WaterMark1->trigger();
    // With no jobs the menu item opens nothing and no dialog is kept.
    EXPECT_EQ(w.frmWaterMark(), nullptr);

    WindowWith({"video_only.mp4", "avi_mpeg4_mp3.avi"});
    // With no selected row the item falls back to row 0, and the check further on shows row 0
    // selected afterwards.
    w.lvFiles->SelectRow(-1);
    const int stopsBefore = w.Stops;
    QString caption;
    EXPECT_TRUE(WhileModal([&] { w.WaterMark1->trigger(); },
                           [&](QWidget* modal) {
                               caption = modal->windowTitle();
                               static_cast<TfrmWaterMark*>(modal)->btnCancel->click();
                           }));
    // Opening the dialog stops the main window's preview once.
    EXPECT_EQ(w.Stops, stopsBefore + 1);
    EXPECT_EQ(caption, TfrmWaterMark::CaptionFor(w.Jobs().Row(0).Record.SourceFile));
    EXPECT_EQ(w.lvFiles->SelectedRow(), 0);
    // A QPointer becomes null when its object is deleted, which shows below whether the next menu
    // item frees this dialog.
    QPointer<TfrmWaterMark> first = w.frmWaterMark();
    ASSERT_FALSE(first.isNull());

    // The popup twin, on the selected second row: a new dialog, the old one freed.
    w.lvFiles->SelectRow(1);
    EXPECT_TRUE(WhileModal([&] { w.WaterMark2->trigger(); },
                           [&](QWidget* modal) {
                               auto* d = static_cast<TfrmWaterMark*>(modal);
                               d->trcContrast->setValue(33);
                               d->btnOk->click();
                           }));
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(w.frmWaterMark(), nullptr);
    // The contrast set in the second dialog goes to row 1, the selected one; row 0 keeps 0.
    EXPECT_EQ(w.Jobs().Row(1).Record.Contrast, 33);
    EXPECT_EQ(w.Jobs().Row(0).Record.Contrast, 0);
}

TEST_F(WaterMarkMenuTest, InformationItemShowsTheSelectedFileInOneKeptWindow) {
    TCountingMain& w = CountingWindow();
    WindowWith({"video_only.mp4", "mp4_h264_aac.mp4"});
    w.lvFiles->SelectRow(1);
    QString rate;
    EXPECT_TRUE(WhileModal([&] { w.Infomation1->trigger(); },
                           [&](QWidget* modal) {
                               auto* info = static_cast<TfrmFileInfo*>(modal);
                               rate = info->edtFrameRate->text();
                               // btn1 closes the information window, which stays owned by the main
                               // window.
                               info->btn1->click();
                           }));
    EXPECT_EQ(rate, "30000");
    QPointer<TfrmFileInfo> kept = w.frmFileInfo();
    ASSERT_FALSE(kept.isNull());
    w.lvFiles->SelectRow(0);
    EXPECT_TRUE(WhileModal([&] { w.Infomation1->trigger(); },
                           [&](QWidget* modal) {
                               rate = static_cast<TfrmFileInfo*>(modal)->edtFrameRate->text();
                               // Closing with close() must also leave the window kept for reuse.
                               modal->close();
                           }));
    EXPECT_EQ(rate, "15");
    // The same window object serves both rows; only its contents follow the selection.
    EXPECT_EQ(w.frmFileInfo(), kept.data());
}

}  // namespace
