// The trim editor on generated clips: the marks taken from the playing preview, what "Ok"
// stores for each combination of marks, a trimmed job shown again, the end of the file,
// the pictures drawn by the hook, and a file that cannot be opened.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "editors/EditorJobs.h"
#include "editors/EditorTexts.h"
#include "editors/TrimMarks.h"
#include "media/ui/TrackBar.h"
#include "editors/TrimWindow.h"
#include "media/ui/VideoSurfaceWidget.h"
#include "EditorTestSupport.h"

namespace {

using namespace EditorTest;

// Keeps a single trim window across Show calls, so a test can show it again on the same row or on
// another.
class TrimWindow : public TEditorListTest {
protected:
    // The window is freed here, ahead of the fixture's own members.
    void TearDown() override { window.reset(); }

    // Builds the window only on the first call; later calls show the same window again. The tests
    // expect each showing to read the currently selected row anew.
    TfrmTrim& Show() {
        if (!window) window = std::make_unique<TfrmTrim>(selection);
        window->show();
        QApplication::processEvents();
        return *window;
    }
    // Positions are in microseconds. Wait serves the main thread for up to 10 s while the preview
    // plays.
    bool WaitPosition(int64_t us) { return Wait([&] { return window->Player.Position() > us; }); }

    std::unique_ptr<TfrmTrim> window;
};

// The 8-second clip opened without marks: all three time boxes show whole-file times, and the
// preview starts playing at once.
TEST_F(TrimWindow, ShowsTheFileWithoutMarks) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    TfrmTrim& w = Show();
    EXPECT_EQ(w.size(), QSize(615, 435));
    EXPECT_EQ(w.windowTitle(), "Trim");
    EXPECT_EQ(w.imgPreview->size(), QSize(372, 260));
    EXPECT_EQ(w.Duration(), 8000000);
    EXPECT_EQ(w.lblLength->text(), "Duration:    00:00:08.000");
    // Paths of up to 50 characters show as they are; longer ones show the shortened text.
    EXPECT_EQ(w.lblSourceName->text(), row.Record.SourceFile.size() <= 50 ? row.Record.SourceFile
                                                                          : SourceNameText(row.Record.SourceFile));
    EXPECT_EQ(w.edtStart->text(), "00:00:00.000");
    EXPECT_EQ(w.edtEnd->text(), "00:00:08.000");
    EXPECT_EQ(w.edtTrimLength->text(), "00:00:08.000");
    EXPECT_FALSE(w.edtStart->isEnabled()) << "the time boxes only show";
    // The bar has one step per pixel of its width, and its selection spans the whole range when
    // there are no marks.
    EXPECT_EQ(w.trcPreview->maximum(), w.trcPreview->width());
    EXPECT_EQ(w.trcPreview->SelStart(), 0);
    EXPECT_EQ(w.trcPreview->SelEnd(), w.trcPreview->maximum());
    EXPECT_FALSE(w.imgbtnPlay->isEnabled());
    EXPECT_TRUE(w.imgbtnpause->isEnabled());
    // It plays: positions arrive and pictures reach the screen.
    ASSERT_TRUE(WaitPosition(200000));
    ASSERT_TRUE(Wait([&] { return w.imgPreview->PresentCount() > 2; }));
    EXPECT_TRUE(w.lblPTS->text().startsWith("Time:    00:00:0")) << w.lblPTS->text().toStdString();
}

TEST_F(TrimWindow, EveryCaptionFitsItsControl) {
    Add(Fixtures::Path("clip_8s.mp4"));
    EXPECT_EQ(ClippedCaptions(Show()), QStringList());
}

TEST_F(TrimWindow, OkWithoutMarksStoresTheWholeFile) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    // The column is cleared first, so the "8" checked below can only come from Ok.
    row.TrimmedLength.clear();
    TfrmTrim& w = Show();
    w.btnOk->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(row.Record.TrimStart, 0);
    EXPECT_EQ(row.Record.TrimDuration, 0);
    EXPECT_EQ(row.TrimmedLength, "8") << "the whole length in seconds";
    // ChangedRows counts the rows the window reported as changed to the selection.
    EXPECT_EQ(selection.ChangedRows, 1);
}

TEST_F(TrimWindow, MarksFromThePlayingPreviewGiveStartAndLength) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    TfrmTrim& w = Show();
    ASSERT_TRUE(WaitPosition(300000));
    w.btnOk1->click();
    const int64_t start = w.StartMark();
    EXPECT_GT(start, 300000);
    EXPECT_EQ(w.edtStart->text(), TrimTimeText(start));
    // Before an end mark is set, the end counts as the file's end. A start at 0.4 s, for example,
    // gives 7.6 s.
    EXPECT_EQ(w.edtTrimLength->text(), TrimTimeText(8000000 - start)) << "the length follows the start mark";
    ASSERT_TRUE(WaitPosition(start + 1200000));
    w.btnOk2->click();
    const int64_t end = w.EndMark();
    EXPECT_GT(end, start + 1200000);
    EXPECT_EQ(w.edtEnd->text(), TrimTimeText(end));
    EXPECT_EQ(w.edtTrimLength->text(), TrimTimeText(end - start));
    w.btnOk->click();
    EXPECT_EQ(row.Record.TrimStart, start);
    EXPECT_EQ(row.Record.TrimDuration, end - start);
    // The column holds whole seconds cut down by integer division, so a length of 1.3 s shows as
    // "1".
    EXPECT_EQ(row.TrimmedLength, QString::number((end - start) / 1000000));
}

TEST_F(TrimWindow, EndBeforeStartConvertsFromTheStartToTheEndAndSaysSo) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    TfrmTrim& w = Show();
    ASSERT_TRUE(WaitPosition(300000));
    w.btnOk2->click();
    const int64_t end = w.EndMark();
    EXPECT_EQ(w.edtTrimLength->text(), TrimTimeText(end)) << "from 0 to the end mark";
    ASSERT_TRUE(WaitPosition(end + 300000));
    w.btnOk1->click();
    const int64_t start = w.StartMark();
    ASSERT_GT(start, end);
    // With the start after the end, the end mark is ignored and the length runs to the file's end.
    // A start at 5.4 s gives 2.6 s.
    EXPECT_EQ(w.TrimmedLength(), 8000000 - start);
    EXPECT_EQ(w.edtTrimLength->text(), TrimTimeText(8000000 - start)) << "from the start mark to the end";
    Screenshot(w, "trim_window_end_before_start.png");
    w.btnOk->click();
    EXPECT_EQ(row.Record.TrimStart, start);
    EXPECT_EQ(row.Record.TrimDuration, 0) << "from the start mark to the end";
    EXPECT_EQ(row.TrimmedLength, QString::number((8000000 - start) / 1000000));
}

TEST_F(TrimWindow, StoredTrimShowsAgainAndEndNearTheFileEndMeansToTheEnd) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    struct TCase {
        int64_t start, duration;
        int64_t storedStart, storedDuration;
        // For the third case, start 0 and duration 7.995 s are kept as they are, and the column
        // shows 7.
        int64_t converted;  // what the conversion takes, shown as the trim length
        QString column;
    } cases[] = {
        {1500000, 2000000, 1500000, 2000000, 2000000, "2"},
        {0, 8000000 - 500, 0, 0, 8000000, "8"},  // the end 0.5 ms before the file's end: to the end
        {0, 8000000 - 5000, 0, 8000000 - 5000, 8000000 - 5000, "7"},  // 5 ms before: kept
        {0, 500, 0, 0, 8000000, "8"},            // shorter than 1 ms: the whole file
        {6500000, 500, 6500000, 0, 1500000, "1"},  // shorter than 1 ms: from the start to the end
    };
    for (const TCase& c : cases) {
        row.Record.TrimStart = c.start;
        row.Record.TrimDuration = c.duration;
        TfrmTrim& w = Show();
        ASSERT_EQ(w.Duration(), 8000000);
        EXPECT_EQ(w.StartMark(), c.start);
        EXPECT_EQ(w.EndMark(), c.start + c.duration);
        EXPECT_EQ(w.edtStart->text(), TrimTimeText(c.start));
        EXPECT_EQ(w.edtEnd->text(), TrimTimeText(c.start + c.duration));
        EXPECT_EQ(w.edtTrimLength->text(), TrimTimeText(c.converted));
        const int64_t max = w.trcPreview->maximum();
        // The bar's selection is the mark's share of the 8 s scaled to the bar's maximum and cut
        // to an int. A start of 1.5 s on a 372-step bar gives 69.
        EXPECT_EQ(w.trcPreview->SelStart(), int(max * c.start / 8000000));
        EXPECT_EQ(w.trcPreview->SelEnd(), int(max * (c.start + c.duration) / 8000000));
        w.btnOk->click();
        // The duration is printed on failure because it alone tells most cases apart.
        EXPECT_EQ(row.Record.TrimStart, c.storedStart) << c.duration;
        EXPECT_EQ(row.Record.TrimDuration, c.storedDuration) << c.duration;
        EXPECT_EQ(row.TrimmedLength, c.column) << c.duration;
    }
}

TEST_F(TrimWindow, ResetAndCancelLeaveTheRecord) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    row.Record.TrimStart = 2000000;
    row.Record.TrimDuration = 3000000;
    TfrmTrim& w = Show();
    // Reset moves the marks to 0 and the file's end but only in the window. Cancel then leaves the
    // record's 2 s and 3 s untouched.
    w.btnReset->click();
    EXPECT_EQ(w.StartMark(), 0);
    EXPECT_EQ(w.EndMark(), 8000000);
    EXPECT_EQ(w.edtStart->text(), "00:00:00");
    EXPECT_EQ(w.edtEnd->text(), "00:00:08.000");
    EXPECT_EQ(w.trcPreview->SelEnd(), w.trcPreview->maximum());
    w.btnCancel->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(row.Record.TrimStart, 2000000);
    EXPECT_EQ(row.Record.TrimDuration, 3000000);
    // Default is Reset, and "Ok" then stores the whole file.
    Show();
    w.btnDefault->click();
    w.btnOk->click();
    EXPECT_EQ(row.Record.TrimStart, 0);
    EXPECT_EQ(row.Record.TrimDuration, 0);
}

TEST_F(TrimWindow, ReleasingTheTrackBarSeeks) {
    Add(Fixtures::Path("clip_8s.mp4"));
    TfrmTrim& w = Show();
    ASSERT_TRUE(WaitPosition(100000));
    // Three quarters of the bar is 6 s of the 8, hence the wait for a position past 5.5 s below.
    w.trcPreview->setValue(w.trcPreview->maximum() * 3 / 4);
    EXPECT_LT(w.Player.Position(), 4000000) << "moving the bar alone does not seek";
    // The release lands at (5,5), yet the expected seek goes to the bar's value, not to the point
    // released on.
    const QPointF at(5, 5);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w.trcPreview->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w.trcPreview, &release);
    EXPECT_TRUE(Wait([&] { return w.Player.Position() > 5500000; }));
}

TEST_F(TrimWindow, EndOfFileRewindsAndPausesAndPlayDrawsAgain) {
    // This clip lasts 1 s (see the last test), so its end comes within the 10-second wait.
    TJobRow& row = Add(Fixtures::Path("video_only.mp4"));
    row.Record.Brightness = 0;  // the hook turns pictures black
    TfrmTrim& w = Show();
    ASSERT_TRUE(Wait([&] { return w.Ended(); }));
    EXPECT_TRUE(w.imgbtnPlay->isEnabled());
    EXPECT_FALSE(w.imgbtnpause->isEnabled());
    EXPECT_FALSE(w.trcPreview->isEnabled());
    EXPECT_EQ(w.trcPreview->value(), 0);
    EXPECT_EQ(w.lblLength->text(), "00:00:00");
    ASSERT_TRUE(Wait([&] { return w.Player.Paused(); }));
    // The end clears the time; the rewound picture may report its own time of 0 after it.
    EXPECT_TRUE(w.lblPTS->text() == "00:00:00" || w.lblPTS->text().startsWith("Time:    00:00:00."))
        << w.lblPTS->text().toStdString();
    // MainThread::Sleep is used, not a plain sleep, so the window's hand-overs are still served
    // while waiting.
    MainThread::Sleep(100ms);  // a picture the hook had begun before the end is finished
    const int hooked = w.HookedPictures();
    EXPECT_GT(hooked, 5);
    // A count that stays the same for 200 ms shows that nothing is drawn while paused at the
    // start.
    MainThread::Sleep(200ms);
    EXPECT_EQ(w.HookedPictures(), hooked) << "paused at the start, nothing drawn";

    w.imgbtnPlay->click();
    EXPECT_FALSE(w.Ended());
    EXPECT_TRUE(w.trcPreview->isEnabled());
    EXPECT_TRUE(Wait([&] { return w.HookedPictures() > hooked + 3; })) << "the hook draws again";
}

// The pictures on screen carry the job's effects and its crop frame.
TEST_F(TrimWindow, PreviewShowsEffectsAndCropFrame) {
    // The crop leaves the middle 80 x 60 of the 160 x 120 picture, so the frame lines sit at x 40
    // and 120 and at y 30.
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));  // 160 x 120
    row.Record.Brightness = 0;
    row.Record.CropLeft = 40;
    row.Record.CropRight = 40;
    row.Record.CropTop = 30;
    row.Record.CropBottom = 30;
    TfrmTrim& w = Show();
    ASSERT_TRUE(Wait([&] { return w.HookedPictures() > 3 && w.imgPreview->PresentCount() > 3; }));
    const QImage shown = w.imgPreview->grab().toImage();
    const QRect target = w.imgPreview->Target();
    ASSERT_FALSE(target.isEmpty());
    // Turns a fraction of the picture into a pixel of the drawn target, so the checks do not
    // depend on the widget's size or letterboxing.
    auto at = [&](double fx, double fy) {
        return shown.pixelColor(target.left() + int(fx * target.width()), target.top() + int(fy * target.height()));
    };
    // Accepts only a clearly green pixel: strong green, little red and blue. The black picture and
    // the white background both fail this.
    auto green = [](const QColor& c) { return c.green() > 90 && c.red() < 40 && c.blue() < 40; };
    EXPECT_TRUE(green(at(40.0 / 160, 0.5))) << "left edge of the frame";
    EXPECT_TRUE(green(at(120.0 / 160, 0.5))) << "right edge of the frame";
    EXPECT_TRUE(green(at(0.5, 30.0 / 120))) << "top edge of the frame";
    EXPECT_LT(at(0.5, 0.5).lightness(), 20) << "brightness 0 makes the picture black";
    EXPECT_LT(at(0.1, 0.1).lightness(), 20);
}

// Only makes sure the window is playing and presenting pictures before the screenshot is taken;
// nothing is compared.
TEST_F(TrimWindow, ScreenshotWhilePlaying) {
    TJobRow& row = Add(Fixtures::Path("clip_8s.mp4"));
    row.Record.TrimStart = 2000000;
    row.Record.TrimDuration = 3000000;
    row.Record.CropLeft = row.Record.CropRight = 16;
    row.Record.CropTop = row.Record.CropBottom = 12;
    TfrmTrim& w = Show();
    ASSERT_TRUE(WaitPosition(400000));
    ASSERT_TRUE(Wait([&] { return w.imgPreview->PresentCount() > 5; }));
    Screenshot(w, "trim_window.png");
}

TEST_F(TrimWindow, FileThatCannotOpenKeepsNothingOfTheLastShowing) {
    TJobRow& good = Add(Fixtures::Path("clip_8s.mp4"));
    good.Record.TrimStart = 1000000;
    good.Record.TrimDuration = 2000000;
    TfrmTrim& w = Show();
    ASSERT_EQ(w.StartMark(), 1000000);
    w.btnCancel->click();

    // A file that was readable when added and is not any more.
    TJobRow& bad = Add(Fixtures::Path("video_only.mp4"));
    // The row was added from a readable file; swapping its path afterwards gives a row whose file
    // no longer opens.
    bad.Caption = bad.Record.SourceFile = Fixtures::Path("random.bin");
    bad.TrimmedLength = "5";
    bad.Record.TrimStart = 4000000;
    Show();
    // Add selected the new row, so showing the window again moves it to row 1.
    EXPECT_EQ(w.Row(), 1);
    EXPECT_EQ(w.StartMark(), 0);
    EXPECT_EQ(w.EndMark(), 0);
    EXPECT_EQ(w.Duration(), 0);
    EXPECT_TRUE(w.edtStart->text().isEmpty());
    EXPECT_TRUE(w.lblSourceName->text().isEmpty());
    EXPECT_FALSE(w.imgbtnPlay->isEnabled());
    EXPECT_FALSE(w.imgbtnpause->isEnabled());
    // Ok on a file that failed to open is expected to zero the record's trim but leave the
    // column's "5" as it was.
    w.btnOk->click();
    EXPECT_EQ(bad.Record.TrimStart, 0);
    EXPECT_EQ(bad.Record.TrimDuration, 0);
    EXPECT_EQ(bad.TrimmedLength, "5") << "the list is left as it is";
    // (The first row is read anew: adding the second may have moved the rows.)
    EXPECT_EQ(jobs.Row(0).Record.TrimStart, 1000000);
}

TEST_F(TrimWindow, WithoutSelectionTheFirstRowIsTaken) {
    Add(Fixtures::Path("video_only.mp4"));
    Add(Fixtures::Path("clip_8s.mp4"));
    // Selecting -1 leaves no row selected; the window is then expected to take row 0 and select
    // it.
    selection.SelectRow(-1);
    TfrmTrim& w = Show();
    EXPECT_EQ(w.Row(), 0);
    EXPECT_EQ(selection.SelectedRow(), 0);
    EXPECT_EQ(w.Duration(), 1000000);
}

// The record's values for each pair of marks, and the length the conversion then takes.
TEST(TrimMarksTest, StoredValuesAndConvertedLength) {
    constexpr int64_t kFile = 8000000;
    struct TCase {
        const char* name;
        int64_t start, end, duration;
        bool valid;
        // valid, storedStart and storedDuration are expected from TrimFromMarks; converted is what
        // ConvertedLength gives for the stored pair.
        int64_t storedStart, storedDuration, converted;
    } cases[] = {
        {"in order", 1000000, 3000000, kFile, true, 1000000, 2000000, 2000000},
        {"end before start", 5000000, 2000000, kFile, true, 5000000, 0, 3000000},
        {"no end mark", 2000000, 0, kFile, true, 2000000, 0, 6000000},
        {"end past the file", 2000000, kFile + 1, kFile, true, 2000000, 0, 6000000},
        {"end at the file's end", 2000000, kFile, kFile, true, 2000000, 6000000, 6000000},
        {"end within 1 ms of the end", 0, kFile - 999, kFile, true, 0, 0, kFile},
        {"whole file", 0, kFile, kFile, true, 0, 0, kFile},
        {"shorter than 1 ms", 4000000, 4000999, kFile, true, 4000000, 0, 4000000},
        {"negative start", -5, 3000000, kFile, true, 0, 0, kFile},
        {"no duration", 1000000, 3000000, 0, false, 0, 0, 0},
        {"unknown duration", 1000000, 3000000, -1, false, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Worked example, "end before start": marks at 5 s and 2 s store start 5 s with duration
        // 0, and ConvertedLength turns that into 8 - 5 = 3 s. An unknown file duration of 0 or -1
        // is expected to give an invalid choice with zeros.
        const TTrimChoice choice = TrimFromMarks(c.start, c.end, c.duration);
        EXPECT_EQ(choice.Valid, c.valid);
        EXPECT_EQ(choice.Start, c.storedStart);
        EXPECT_EQ(choice.Duration, c.storedDuration);
        EXPECT_EQ(ConvertedLength(choice.Start, choice.Duration, c.duration), c.converted);
    }
    // A stored length reaching past the file ends with the file.
    EXPECT_EQ(ConvertedLength(6000000, 5000000, kFile), 2000000);
    EXPECT_EQ(ConvertedLength(6000000, 5000000, -1), 5000000) << "no known end: the length as stored";
}

TEST(TrimTexts, SourceNameLabelFitsCutAndWholePaths) {
    // The trim window is shown again and again: a whole path after a cut one must get its
    // width back, and a cut path in this font may need more than 290 pixels.
    QLabel label;
    label.resize(510, 20);
    // The cut path has 66 characters and the whole one 45, on either side of the 50-character
    // limit.
    const QString cut = "/" + QString(30, 'm') + "/" + QString(30, 'w') + ".avi";
    const QString whole = "/" + QString(40, 'm') + ".avi";
    ASSERT_GT(cut.size(), 50);
    ASSERT_LE(whole.size(), 50);
    ShowSourceName(label, cut, 510);
    EXPECT_EQ(label.text(), SourceNameText(cut));
    EXPECT_GE(label.width(), 290);
    EXPECT_GE(label.width(), std::min(label.sizeHint().width(), 510));
    ShowSourceName(label, whole, 510);
    EXPECT_EQ(label.text(), whole);
    EXPECT_EQ(label.width(), 510);
    // This 52-character path is cut, but its shortened text is narrow, so the label stays at its
    // 290-pixel minimum.
    ShowSourceName(label, "/" + QString(47, 'i') + ".avi", 510);
    EXPECT_EQ(label.width(), 290) << "a narrow cut path keeps the 290 pixels";
}

TEST(TrimTexts, TimeAndNameTexts) {
    const std::pair<int64_t, const char*> times[] = {
        {0, "00:00:00.000"},
        {1500000, "00:00:01.500"},
        {3723456789LL, "01:02:03.456"},
        {100LL * 3600 * 1000000 + 999, "100:00:00.000"},  // hours are not folded into days
        {-1500000, "00:00:-01.-500"},
    };
    for (const auto& [us, text] : times) EXPECT_EQ(TrimTimeText(us), text) << us;
    const std::pair<int64_t, const char*> clocks[] = {
        {0, "0:00:00"}, {1499999, "0:00:01"}, {1500000, "0:00:02"}, {3723456789LL, "1:02:03"}, {-5, "0:00:00"},
    };
    for (const auto& [us, text] : clocks) EXPECT_EQ(ClockText(us), text) << us;
    EXPECT_EQ(SecondsText(2002000), "2.002 Second");

    // 3 + 43 + 4 characters make exactly 50, the longest name kept whole.
    const QString fifty = "/m/" + QString(43, 'a') + ".mp4";
    ASSERT_EQ(fifty.size(), 50);
    EXPECT_EQ(SourceNameText(fifty), fifty);
    const QString longer = "/m/" + QString(50, 'b') + ".mpeg";
    // The 58-character name keeps its first 44 characters, followed by the extension without its
    // dot.
    EXPECT_EQ(SourceNameText(longer), longer.left(44) + "...mpeg  ");
}

}  // namespace
