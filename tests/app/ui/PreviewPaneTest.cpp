// The main window's preview pane on real files (offscreen, dummy sound): the buttons after
// each step, seeking with the position bar, the end of a file, the time texts, the volume
// and mute settings, and the snapshots of the preview.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <chrono>

#include "app/ui/JobListView.h"
#include "app/ui/MainWindowFixture.h"
#include "app/Snapshots.h"
#include "app/ui/PreviewPane.h"
#include "media/ui/TrackBar.h"
#include "media/PreviewPlayer.h"
#include "media/ui/VideoSurfaceWidget.h"
#include "platform/MainThread.h"

// Lets gtest print a QString in a failed comparison as its quoted text. It sits outside the
// unnamed namespace so that lookup finds it for QString arguments.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using namespace std::chrono_literals;

// Enabled states of Play, Pause, Stop, snapshot and the position bar.
struct TButtons {
    // The order of the fields is the order that ButtonsOf reads the widgets in and that the three
    // constants below list them in.
    bool play, pause, stop, snap, bar;
    // The defaulted comparison checks the fields one by one, so EXPECT_EQ fails if any single
    // widget differs.
    bool operator==(const TButtons&) const = default;
};

// Prints every flag with its name, so a failed EXPECT_EQ shows which widget has the wrong state
// and not just raw bytes.
void PrintTo(const TButtons& b, std::ostream* os) {
    *os << "play " << b.play << " pause " << b.pause << " stop " << b.stop << " snap " << b.snap << " bar " << b.bar;
}

// Reads the widgets as they stand, so each check sees the state left by the click just before it.
TButtons ButtonsOf(const TfrmMain& w) {
    return {w.imgbtnPlay->isEnabled(), w.imgbtnPAuse->isEnabled(), w.imgbtnStop->isEnabled(),
            w.imgbtnSnap->isEnabled(), w.trcPreview->isEnabled()};
}

// Nothing is open, so only Play can be pressed: there is nothing to pause, stop, snapshot or seek
// in.
constexpr TButtons kStopped{true, false, false, false, false};
// While playing, Play is disabled and the other four are enabled.
constexpr TButtons kPlaying{false, true, true, true, true};
// Paused differs from playing only in Play and Pause: Play resumes, and Stop, snapshot and the bar
// stay usable.
constexpr TButtons kPaused{true, false, true, true, true};

class PreviewPaneTest : public MainWindowFixture {
protected:
    // The base fixture is set up first. A failed library load stops the test here with the
    // loader's reason, before any window opens a file.
    void SetUp() override {
        MainWindowFixture::SetUp();
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
    }

    // The scripted dialog returns the queued paths the next time a file dialog opens, so pressing
    // Add adds them with no user involved.
    void Add(TfrmMain& w, const QStringList& fixtures) {
        QStringList paths;
        for (const QString& name : fixtures) paths << Fixtures::Path(name);
        m_dialogs.QueueFiles(paths);
        w.btnAddClick();
    }
    // Waits until the player has shown n pictures of the file it opened.
    bool WaitForPictures(TfrmMain& w, int n, std::chrono::milliseconds timeout = 5s) {
        // The count is read before waiting, so only pictures shown after this call count. With n
        // of 0 the condition holds from the start.
        const int base = w.Screen->PresentCount();
        return MainThread::WaitFor([&] { return w.Screen->PresentCount() >= base + n; }, timeout);
    }
    // The default snapshot folder under the test's home folder, where the window's snapshots land
    // unless settings name another folder.
    QString SnapFolder() const { return HomeFolder() + "/videoconverter"; }
    QStringList SnapFiles(const QString& folder) const {
        // Sorted by name, so the lists below compare in name order: "Snapshot_full.bmp", then
        // "Snapshot_full.jpg", then "Snapshot_full_1.bmp", then "Snapshot_small.bmp".
        QStringList files = QDir(folder).entryList({"Snapshot_*"}, QDir::Files, QDir::Name);
        return files;
    }
};

// ---------------------------------------------------------------------------- texts

TEST(PreviewTextsTest, LengthAndPositionTexts) {
    // Times are in microseconds. The length text rounds to whole seconds (499999 gives 0:00:00,
    // 500000 gives 0:00:01), while the position text cuts to milliseconds (499999 gives .499). A
    // null position skips that check.
    struct TCase {
        int64_t us;
        const char* length;
        const char* position;
    } cases[] = {
        {0, "0:00:00", "00:00:00.000"},
        {499999, "0:00:00", "00:00:00.499"},
        {500000, "0:00:01", "00:00:00.500"},
        {59999999, "0:01:00", "00:00:59.999"},
        {3725000000LL, "1:02:05", "01:02:05.000"},
        {3725123456LL, "1:02:05", "01:02:05.123"},
        {36000000000LL + 999999, "10:00:01", "10:00:00.999"},
        {-5000000, "0:00:00", nullptr},
    };
    // SCOPED_TRACE adds the case's microseconds to any failure inside the loop, so the failing row
    // can be told apart.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(PreviewLengthText(c.us), QString::fromLatin1(c.length));
        // The negative case checks only the length text.
        if (c.position) {
            EXPECT_EQ(PreviewTimeText(c.us), QString::fromLatin1(c.position));
        }
    }
    // No duration known (the library's no-time value) counts as none.
    EXPECT_EQ(PreviewLengthText(INT64_MIN), "0:00:00");
}

// ---------------------------------------------------------------------------- buttons

TEST_F(PreviewPaneTest, ButtonsFollowEveryStep) {
    // Show returns the fixture's main window, already shown.
    TfrmMain& w = Show();
    EXPECT_EQ(ButtonsOf(w), kStopped);
    Add(w, {"avi_mpeg4_mp3.avi"});
    EXPECT_EQ(ButtonsOf(w), kStopped) << "adding opens nothing";

    // Each step presses one button through a member pointer and states the buttons, the window's
    // flags and the player's flags that must follow.
    struct TStep {
        const char* name;
        void (TfrmMain::*action)();
        TButtons buttons;
        bool stopped, paused, playing;
    } steps[] = {
        {"play", &TfrmMain::imgbtnPlayClick, kPlaying, false, false, true},
        {"pause", &TfrmMain::imgbtnPauseClick, kPaused, false, true, true},
        {"pause again", &TfrmMain::imgbtnPauseClick, kPaused, false, true, true},
        {"resume", &TfrmMain::imgbtnPlayClick, kPlaying, false, false, true},
        {"stop", &TfrmMain::imgbtnStopClick, kStopped, true, false, false},
        {"stop again", &TfrmMain::imgbtnStopClick, kStopped, true, false, false},
        {"play after stop", &TfrmMain::imgbtnPlayClick, kPlaying, false, false, true},
    };
    // The steps share one window, so each step starts from the state the step before left. For
    // example, "pause again" runs on an already paused file and must leave it paused rather than
    // resume it.
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.name);
        // A thumb left somewhere: stopping puts it back to the start.
        if (!w.PreviewStopped()) w.trcPreview->setValue(50);
        (w.*step.action)();
        EXPECT_EQ(ButtonsOf(w), step.buttons);
        EXPECT_EQ(w.PreviewStopped(), step.stopped);
        EXPECT_EQ(w.PreviewPaused(), step.paused);
        // "Playing" stays true while paused. The player counts a paused file as still open.
        EXPECT_EQ(w.Player->Playing(), step.playing);
        // While a file is open, the player's own pause flag must match the window's, and the video
        // surface covers the grey panel.
        if (step.playing) {
            EXPECT_EQ(w.Player->Paused(), step.paused);
            EXPECT_TRUE(w.Screen->isVisible());
        } else {
            EXPECT_FALSE(w.Screen->isVisible()) << "the grey panel shows";
            EXPECT_EQ(w.lblTime->text(), "00:00:00");
            EXPECT_EQ(w.lblPTS->text(), "00:00:00");
            EXPECT_EQ(w.trcPreview->value(), 0);
        }
    }
    // Stops the last "play after stop" step, so the player does not keep running while the window
    // is torn down.
    w.imgbtnStopClick();
}

TEST_F(PreviewPaneTest, OpeningLogsTheFileAndSetsTheLengthAndTheBar) {
    TfrmMain& w = Show();
    Add(w, {"avi_mpeg4_mp3.avi"});
    w.imgbtnPlayClick();
    // Fixture facts hold what the probe reports for this file, which the log line and labels are
    // compared against.
    const Fixtures::TFixtureFacts* facts = Fixtures::Facts("avi_mpeg4_mp3.avi");
    const QStringList lines = w.mmoLog->toPlainText().split('\n');
    // %f prints six decimals: a duration of 2040000 microseconds appears as "duration: 2.040000".
    const QString expected = QString::asprintf("duration: %f, frame size: %dx%d",
                                               double(facts->ReportedDurationUs) / 1000000.0, facts->Width, facts->Height);
    // indexOf gives -1 when the line is missing. Requiring at least 1 also makes sure a line
    // exists before it to read.
    const qsizetype at = lines.indexOf(expected);
    ASSERT_GE(at, 1) << w.mmoLog->toPlainText().toStdString();
    // The probe's description comes first.
    EXPECT_FALSE(lines[at - 1].trimmed().isEmpty());
    EXPECT_EQ(w.PreviewDuration(), facts->ReportedDurationUs);
    EXPECT_EQ(w.lblPTS->text(), PreviewLengthText(facts->ReportedDurationUs));
    // The length label uses the rounded text, so 2.04 s shows as 0:00:02.
    EXPECT_EQ(w.lblPTS->text(), "0:00:02");
    // The bar's maximum is set to its width in pixels, one step per pixel, which is 193 in the
    // default layout.
    EXPECT_EQ(w.trcPreview->maximum(), w.trcPreview->width());
    EXPECT_EQ(w.trcPreview->width(), 193);
    EXPECT_EQ(w.trcPreview->value(), 0);
    // The picture is sized to the panel: 352x288 fits its 171 pixels of height, centred.
    ASSERT_TRUE(WaitForPictures(w, 1));
    // The surface fills the whole panel, and the picture's target rectangle inside it is computed
    // by DisplayRect for a 352x288 source in a 243x171 box.
    EXPECT_EQ(w.Screen->geometry(), QRect(QPoint(0, 0), w.pan1->size()));
    EXPECT_EQ(w.Screen->Target(), DisplayRect(0, 0, 352, 288, 0, 0, 243, 171));
    EXPECT_EQ(w.Screen->Target().height(), 171);
    // The position label follows the playback.
    ASSERT_TRUE(MainThread::WaitFor([&] { return w.lblTime->text() != "00:00:00"; }, 5s));
    EXPECT_TRUE(w.lblTime->text().startsWith("00:00:0")) << w.lblTime->text().toStdString();
    // Twelve characters is the full position form "HH:MM:SS.mmm".
    EXPECT_EQ(w.lblTime->text().size(), 12);
    w.imgbtnStopClick();
}

TEST_F(PreviewPaneTest, TheEndRewindsToTheFirstPicturePausedAndCountsAsStopped) {
    TfrmMain& w = Show();
    Add(w, {"video_only.mp4"});
    QImage first;
    // Keeps the first picture presented. Using the surface as context ties the connection to the
    // surface's lifetime.
    QObject::connect(w.Screen, &TVideoSurfaceWidget::Presented, w.Screen, [&] {
        if (first.isNull()) first = w.Screen->Picture();
    });
    // Log text from before opening, so that later only the lines added since then are counted.
    const QString logBefore = w.mmoLog->toPlainText();
    w.imgbtnPlayClick();
    // A whole playback of the file must finish, hence the longer wait than for single pictures.
    ASSERT_TRUE(MainThread::WaitFor([&] { return w.PreviewStopped(); }, 10s)) << "no end of file";
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(ButtonsOf(w), kStopped);
    EXPECT_FALSE(w.PreviewPaused());
    // The file stays open, paused on its first picture.
    ASSERT_TRUE(MainThread::WaitFor([&] { return w.Screen->Picture() == first; }, 5s))
        << "the picture did not return to the first one";
    // After the end the player still counts as playing, but paused, although the window reports
    // stopped.
    EXPECT_TRUE(w.Player->Playing());
    EXPECT_TRUE(w.Player->Paused());
    // ... and stays there.
    MainThread::Sleep(300ms);
    EXPECT_EQ(w.Screen->Picture(), first);
    int64_t pts = -1;
    // CurrentFrame fills pts with the time of the picture shown. Below 1000000/15, that is 66666
    // microseconds, means it is the first picture at 15 pictures per second.
    w.Player->CurrentFrame(pts);
    EXPECT_LT(pts, 1000000 / 15);
    // Late position reports of the rewind leave the labels alone.
    EXPECT_EQ(w.lblTime->text(), "00:00:00");
    EXPECT_EQ(w.lblPTS->text(), "00:00:00");
    EXPECT_EQ(w.trcPreview->value(), 0);
    EXPECT_TRUE(w.Screen->isVisible());
    // Stop does nothing now; Play opens the file again.
    w.imgbtnStopClick();
    EXPECT_TRUE(w.Player->Playing());
    // Play opens the file again, so since logBefore there are two "duration: " lines, one per
    // opening.
    w.imgbtnPlayClick();
    EXPECT_EQ(ButtonsOf(w), kPlaying);
    EXPECT_FALSE(w.PreviewStopped());
    EXPECT_EQ(w.mmoLog->toPlainText().mid(logBefore.size()).count("duration: "), 2);
    w.imgbtnStopClick();
    // Only the Stop after the reopening closes the player.
    EXPECT_FALSE(w.Player->Playing());
}

// ---------------------------------------------------------------------------- seeking

TEST_F(PreviewPaneTest, ReleasingThePositionBarSeeksToItsPlaceInTheFile) {
    TfrmMain& w = Show();
    Add(w, {"avi_mpeg4_mp3.avi"});
    // Released with the bar still disabled: nothing is open, nothing happens.
    QTest::mouseRelease(w.trcPreview, Qt::LeftButton, {}, w.trcPreview->rect().center());
    w.imgbtnPlayClick();
    ASSERT_TRUE(WaitForPictures(w, 1));
    w.imgbtnPauseClick();
    const int64_t duration = w.PreviewDuration();
    // More than two seconds, so the four places below are at least about half a second apart.
    ASSERT_GT(duration, 2000000);
    const int max = w.trcPreview->maximum();
    // Key frames every 12 pictures (0.48 s): a seek without flags lands on one of them at
    // most that far from the place asked for.
    const int64_t tolerance = 480000 + 40000;
    struct TCase {
        const char* name;
        int value;
    } cases[] = {{"middle", max / 2}, {"three quarters", max * 3 / 4}, {"start", 0}, {"quarter", max / 4}};
    int64_t lastPosition = -1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The thumb is placed first. The release seeks to the bar's value, not to where the mouse
        // was released.
        w.trcPreview->setValue(c.value);
        // For example, with a maximum of 193 and value 96: 96/193 x 2040000 is about 1014715
        // microseconds.
        const int64_t target = int64_t(double(c.value) / double(max) * double(duration));
        // Presented pictures are counted from here, so a picture shown before this release does
        // not satisfy the wait.
        const int before = w.Screen->PresentCount();
        QTest::mouseRelease(w.trcPreview, Qt::LeftButton, {}, w.trcPreview->rect().center());
        // A picture of the new place (under load a late picture of the previous seek may
        // arrive first).
        ASSERT_TRUE(MainThread::WaitFor(
            [&] { return w.Screen->PresentCount() > before && w.Player->Position() != lastPosition; }, 5s))
            << "the position stays at " << lastPosition;
        // Lets pictures still on their way after the seek settle before the position is read.
        MainThread::Sleep(150ms);
        const int64_t position = w.Player->Position();
        EXPECT_NEAR(double(position), double(target), double(tolerance)) << position;
        // The next case waits for the position to move away from this one.
        lastPosition = position;
        EXPECT_EQ(w.trcPreview->value(), c.value) << "the thumb stays where it was left";
    }
    // A right button release does not seek.
    const int before = w.Screen->PresentCount();
    w.trcPreview->setValue(max);
    // Released with the right button while the thumb is at the maximum: the position must stay at
    // the last left-button seek.
    QTest::mouseRelease(w.trcPreview, Qt::RightButton, {}, w.trcPreview->rect().center());
    MainThread::Sleep(300ms);
    EXPECT_EQ(w.Screen->PresentCount(), before);
    EXPECT_EQ(w.Player->Position(), lastPosition);
    w.imgbtnStopClick();
}

TEST_F(PreviewPaneTest, ReleaseAtTheMiddleSeeksToHalfTheDuration) {
    TfrmMain& w = Show();
    Add(w, {"avi_mpeg4_mp3.avi"});
    // A bar of an even width has an exact middle: the maximum is its width at opening.
    w.trcPreview->resize(200, w.trcPreview->height());
    w.imgbtnPlayClick();
    // The maximum is 200 because the width was set to 200 before opening.
    ASSERT_EQ(w.trcPreview->maximum(), 200);
    ASSERT_TRUE(WaitForPictures(w, 1));
    w.imgbtnPauseClick();
    // Value 100 of a maximum of 200 is exactly half the duration.
    w.trcPreview->setValue(100);
    const int before = w.Screen->PresentCount();
    QTest::mouseRelease(w.trcPreview, Qt::LeftButton, {}, QPoint(100, w.trcPreview->height() / 2));
    ASSERT_TRUE(MainThread::WaitFor([&] { return w.Screen->PresentCount() > before; }, 5s));
    MainThread::Sleep(150ms);
    // Half of 2.04 s is 1.02 s; the key frame before it is at 0.96 s.
    EXPECT_NEAR(double(w.Player->Position()), double(w.PreviewDuration()) / 2, 80000.0);
    w.imgbtnStopClick();
}

TEST_F(PreviewPaneTest, AFileWithoutLengthShowsNoThumb) {
    TfrmMain& w = Show();
    Add(w, {"avi_mpeg4_mp3.avi"});
    w.imgbtnPlayClick();
    ASSERT_TRUE(WaitForPictures(w, 1));
    w.imgbtnPauseClick();
    // Fails the test if the preview bar is not a TTrackBar, because SliderVisible exists only
    // there.
    auto* bar = qobject_cast<TTrackBar*>(w.trcPreview);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->SliderVisible());
    // The bar as painted with its thumb. Each case below compares its painting against this
    // picture.
    const QImage withThumb = w.trcPreview->grab().toImage();
    // The player reports a length of 0 (and of -1, an unknown length, which keeps the thumb).
    struct TCase {
        int64_t duration;
        bool thumb;
    } cases[] = {{0, false}, {-1, true}, {0, false}, {2040000, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.duration);
        int sw = 0, sh = 0;
        // Calls the open handler directly with a made-up length. sw and sh come back set to the
        // panel's size, whatever the length.
        w.PlayerFileOpen(w.Player.get(), c.duration, 352, 288, sw, sh);
        EXPECT_EQ(bar->SliderVisible(), c.thumb);
        // The painting matches the captured one exactly when the thumb is shown.
        EXPECT_EQ(w.trcPreview->grab().toImage() == withThumb, c.thumb) << "the painted bar";
        EXPECT_EQ(QSize(sw, sh), w.pan1->size());
    }
    w.imgbtnStopClick();
}

// ---------------------------------------------------------------------------- choosing the file

TEST_F(PreviewPaneTest, PlayChoosesTheFileToPreview) {
    TfrmMain& w = Show();
    const QString first = Fixtures::Path("avi_mpeg4_mp3.avi");
    const QString second = Fixtures::Path("video_only.mp4");
    {
        SCOPED_TRACE("empty list: Add opens, then the first added file plays");
        // Both files are queued before Play. With an empty list, Play opens the Add dialog, which
        // returns them.
        m_dialogs.QueueFiles({first, second});
        w.imgbtnPlayClick();
        ASSERT_EQ(w.Jobs().Count(), 2);
        // The flag is cleared once the added file has started playing.
        EXPECT_FALSE(w.PlayAfterAdd);
        EXPECT_EQ(w.Player->FileName(), first);
        EXPECT_EQ(w.lvFiles->SelectedRow(), 0);
        EXPECT_EQ(ButtonsOf(w), kPlaying);
    }
    {
        SCOPED_TRACE("double click on a row plays that row");
        // Row 1, column 1: the second file's row. The double click goes to the viewport at that
        // row's centre.
        const QRect row1 = w.lvFiles->visualRect(w.lvFiles->model()->index(1, 1));
        QTest::mouseDClick(w.lvFiles->viewport(), Qt::LeftButton, {}, row1.center());
        EXPECT_EQ(w.Player->FileName(), second);
        EXPECT_EQ(ButtonsOf(w), kPlaying);
    }
    {
        SCOPED_TRACE("no row selected: row 0 is selected and played");
        w.imgbtnStopClick();
        // -1 leaves no row selected. Play then selects row 0 itself.
        w.lvFiles->SelectRow(-1);
        w.imgbtnPlayClick();
        EXPECT_EQ(w.lvFiles->SelectedRow(), 0);
        EXPECT_EQ(w.Player->FileName(), first);
    }
    {
        SCOPED_TRACE("empty list, Add cancelled: nothing plays, Play stays for the next Add");
        // Clearing the list stops the file that is playing.
        w.btnClearClick();
        EXPECT_FALSE(w.Player->Playing());
        // Nothing is queued, so the Add dialog returns no files. PlayAfterAdd stays set, so the
        // next Add starts playback.
        w.imgbtnPlayClick();
        EXPECT_TRUE(w.PlayAfterAdd);
        EXPECT_EQ(ButtonsOf(w), kStopped);
        EXPECT_FALSE(w.Player->Playing());
    }
}

TEST_F(PreviewPaneTest, ChangingTheListStopsThePreview) {
    struct TCase {
        const char* name;
        void (TfrmMain::*action)();
        int rowsLeft;
    } cases[] = {{"remove", &TfrmMain::btnRemoveClick, 1}, {"clear", &TfrmMain::btnClearClick, 0}};
    TfrmMain& w = Show();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty list, so it always has exactly two rows before the
        // action.
        w.btnClearClick();
        Add(w, {"avi_mpeg4_mp3.avi", "video_only.mp4"});
        w.imgbtnPlayClick();
        ASSERT_TRUE(w.Player->Playing());
        (w.*c.action)();
        EXPECT_EQ(w.Jobs().Count(), c.rowsLeft);
        EXPECT_FALSE(w.Player->Playing());
        EXPECT_TRUE(w.PreviewStopped());
        EXPECT_EQ(ButtonsOf(w), kStopped);
    }
}

// ---------------------------------------------------------------------------- volume and mute

TEST_F(PreviewPaneTest, VolumeIsStoredOnReleaseAndMuteOnClick) {
    {
        TfrmMain& w = Show();
        // Moving the bar sets the player's volume at once but stores nothing.
        w.trcVolume->setValue(100);
        EXPECT_EQ(w.Player->AudioVolume(), 100);
        // No settings file exists until the first release.
        EXPECT_FALSE(QFile::exists(SettingsFile()));
        // Releasing the bar writes the volume to the settings file.
        QTest::mouseRelease(w.trcVolume, Qt::LeftButton, {}, w.trcVolume->rect().center());
        EXPECT_EQ(IniFile(SettingsFile()).ReadInteger("settings", "volume", -1), 100);
        // Each click on mute writes the new state at once: 1 for on, 0 for off.
        QTest::mouseClick(w.ckMute, Qt::LeftButton);
        EXPECT_TRUE(w.ckMute->isChecked());
        EXPECT_TRUE(w.Player->Mute());
        EXPECT_EQ(IniFile(SettingsFile()).ReadInteger("settings", "mute", -1), 1);
        QTest::mouseClick(w.ckMute, Qt::LeftButton);
        EXPECT_FALSE(w.Player->Mute());
        EXPECT_EQ(IniFile(SettingsFile()).ReadInteger("settings", "mute", -1), 0);
        // The third click leaves mute on, so the reopened window below must read it back as on.
        QTest::mouseClick(w.ckMute, Qt::LeftButton);
    }
    // Destroying the window and showing a new one makes the new window read the stored volume and
    // mute setting.
    m_window.reset();
    TfrmMain& w = Show();
    EXPECT_EQ(w.trcVolume->value(), 100);
    EXPECT_EQ(w.Player->AudioVolume(), 100);
    EXPECT_TRUE(w.ckMute->isChecked());
    EXPECT_TRUE(w.Player->Mute());
}

// ---------------------------------------------------------------------------- snapshots

TEST_F(PreviewPaneTest, OneSnapshotWritesFourFilesAndOpensTheFolder) {
    TfrmMain& w = Show();
    Add(w, {"avi_mpeg4_mp3.avi"});
    w.imgbtnPlayClick();
    // Waits for three pictures, so the paused picture is well into the file.
    ASSERT_TRUE(WaitForPictures(w, 3));
    w.imgbtnPauseClick();
    // Lets the pause settle before the frame is read, so the frame read is the one the snapshot
    // will take.
    MainThread::Sleep(200ms);
    QImage shown;
    {
        // QImage::copy makes a deep copy, so "shown" keeps this picture even if the player writes
        // its frame again later.
        Bitmap24& frame = w.Player->CurrentFrame();
        shown = frame.Image().copy();
    }
    ASSERT_EQ(shown.size(), QSize(352, 288));
    QTest::mouseClick(w.imgbtnSnap, Qt::LeftButton);
    // Name order, as SnapFiles returns it.
    const QStringList firstSet = {"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_small.bmp", "Snapshot_small.jpg"};
    EXPECT_EQ(SnapFiles(SnapFolder()), firstSet);
    // The shell is asked to open the snapshot folder, with a trailing slash.
    EXPECT_EQ(m_shell.Arguments(RecordingShell::TKind::OpenFolder), QStringList{SnapFolder() + "/"});
    // The window says where the files went.
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const ScriptedDialogs::TCall told = m_dialogs.Messages().first();
    // The message lists full BMP, small BMP, full JPG, small JPG. That order differs from the
    // sorted folder listing.
    EXPECT_EQ(told.text, "The snapshot was saved in " + SnapFolder() +
                             "/:\nSnapshot_full.bmp\nSnapshot_small.bmp\nSnapshot_full.jpg\nSnapshot_small.jpg");
    EXPECT_EQ(told.icon, TMsgIcon::Information);
    // The full picture is the frame as the player has it; the small one the panel's size.
    const QImage full(SnapFolder() + "/Snapshot_full.bmp");
    const QImage small(SnapFolder() + "/Snapshot_small.bmp");
    // Both images are converted to one format, because a BMP read back may load in a different
    // format than the player's frame.
    EXPECT_EQ(full.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(small.size(), QSize(243, 171));
    EXPECT_EQ(QImage(SnapFolder() + "/Snapshot_full.jpg").size(), QSize(352, 288));
    EXPECT_EQ(QImage(SnapFolder() + "/Snapshot_small.jpg").size(), QSize(243, 171));
    // The 352 x 288 picture keeps its shape in the 243 x 171 panel: 209 x 171 in the middle,
    // black bars of 17 columns on either side.
    const QImage scaled = shown.scaled(209, 171, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Points with x 1 and 15 lie in the left bar, 227 and 241 in the right bar, which starts at
    // column 226.
    for (const QPoint p : {QPoint(1, 2), QPoint(15, 85), QPoint(227, 85), QPoint(241, 168)}) {
        SCOPED_TRACE(testing::Message() << "bar " << p.x() << "," << p.y());
        EXPECT_LT(small.pixelColor(p).lightness(), 12);
    }
    // Points inside the picture are compared with the scaled frame shifted 17 columns left. The
    // tolerance of 40 allows for differences in smoothing.
    for (const QPoint p : {QPoint(19, 2), QPoint(223, 2), QPoint(19, 168), QPoint(223, 168), QPoint(121, 85)}) {
        SCOPED_TRACE(testing::Message() << "picture " << p.x() << "," << p.y());
        const QColor a = small.pixelColor(p), b = scaled.pixelColor(p - QPoint(17, 0));
        EXPECT_NEAR(a.red(), b.red(), 40);
        EXPECT_NEAR(a.green(), b.green(), 40);
        EXPECT_NEAR(a.blue(), b.blue(), 40);
    }
    // A second snapshot leaves the first set alone and writes a numbered one.
    {
        // Truncated to 0 bytes, so overwriting it would show as a nonzero size.
        QFile spoiled(SnapFolder() + "/Snapshot_full.bmp");
        ASSERT_TRUE(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    w.imgbtnSnapClick();
    // The unnumbered set is taken, so the second snapshot must use "_1" instead of writing over
    // it.
    EXPECT_EQ(QFileInfo(SnapFolder() + "/Snapshot_full.bmp").size(), 0) << "an earlier snapshot was overwritten";
    EXPECT_EQ(QImage(SnapFolder() + "/Snapshot_full_1.bmp").size(), QSize(352, 288));
    EXPECT_EQ(SnapFiles(SnapFolder()),
              QStringList({"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_full_1.bmp", "Snapshot_full_1.jpg",
                           "Snapshot_small.bmp", "Snapshot_small.jpg", "Snapshot_small_1.bmp", "Snapshot_small_1.jpg"}));
    ASSERT_EQ(m_dialogs.MessageCount(), 2);
    // The second message names the "_1" files, ending with the small JPG.
    EXPECT_TRUE(m_dialogs.Messages().last().text.endsWith("\nSnapshot_small_1.jpg"));
    w.imgbtnStopClick();
}

// Names and messages of the snapshot files, without a window.
class SnapshotFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A scratch folder per test name, so cases never see files from other tests.
        m_dir = Fixtures::ScratchDir(QStringLiteral("app_ui_snapshots_%1").arg(info->name()));
        // The folder ends with "/", so messages below read the folder followed directly by ":".
        m_folder = m_dir + "/snaps/";
        m_settings = m_dir + "/settings.ini";
        QDir().mkpath(m_folder);
        // Points the settings at the scratch folder, so SaveSnapshots writes there and not under
        // home.
        IniFile(m_settings).WriteString("settings", "SnapOutPutDir", m_folder);
    }
    // Creates an empty file with the given name, only to take that name.
    void Touch(const QString& name) {
        QFile file(m_folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    static QImage Picture(int width, int height, const QColor& color) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }

    QString m_dir, m_folder, m_settings;
    ScriptedDialogs m_dialogs;
};

TEST_F(SnapshotFilesTest, ANumberNoneOfTheFourNamesHasYet) {
    struct TCase {
        QStringList existing;
        // The number chosen is the first one that none of the four names use.
        const char* firstName;  // the full BMP's name; the other three carry the same number
    } cases[] = {
        {{}, "Snapshot_full.bmp"},
        {{"Snapshot_full.bmp"}, "Snapshot_full_1.bmp"},
        {{"Snapshot_small.jpg"}, "Snapshot_full_1.bmp"},
        {{"Snapshot_full.bmp", "Snapshot_small_1.bmp"}, "Snapshot_full_2.bmp"},
        {{"Snapshot_full_1.jpg"}, "Snapshot_full.bmp"},
        {{"Snapshot_full.png", "snapshot_full.bmp", "Snapshot_full_1"}, "Snapshot_full.bmp"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.existing.join(' ').toStdString());
        // Emptied and recreated, so only this case's files exist.
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
        for (const QString& name : c.existing) Touch(name);
        const QStringList names = FreeSnapshotNames(m_folder);
        ASSERT_EQ(names.size(), 4);
        EXPECT_EQ(names[0], c.firstName);
        // "Snapshot_full" is 13 characters and ".bmp" is 4. "Snapshot_full_2.bmp" (19 characters)
        // gives mid(13, 2) = "_2", and "Snapshot_full.bmp" (17 characters) gives an empty string.
        const QString number = names[0].mid(13, names[0].size() - 17);  // "" or "_n"
        // The names always come in this order: full BMP, small BMP, full JPG, small JPG.
        EXPECT_EQ(names, QStringList({"Snapshot_full" + number + ".bmp", "Snapshot_small" + number + ".bmp",
                                      "Snapshot_full" + number + ".jpg", "Snapshot_small" + number + ".jpg"}));
    }
}

TEST_F(SnapshotFilesTest, EverySnapshotKeepsTheEarlierOnesAndSaysWhereItWent) {
    // With snapBmp off, only JPEGs are written, so each save writes two files.
    IniFile(m_settings).WriteInteger("settings", "snapBmp", 0);
    const QImage full = Picture(64, 48, Qt::red), small = Picture(32, 24, Qt::blue);
    // Three saves take the numbers "", _1 and _2 in turn.
    for (int i = 0; i < 3; ++i) SaveSnapshots(m_settings, m_dialogs, full, small);
    EXPECT_EQ(QDir(m_folder).entryList(QDir::Files, QDir::Name),
              QStringList({"Snapshot_full.jpg", "Snapshot_full_1.jpg", "Snapshot_full_2.jpg", "Snapshot_small.jpg",
                           "Snapshot_small_1.jpg", "Snapshot_small_2.jpg"}));
    ASSERT_EQ(m_dialogs.MessageCount(), 3);
    const ScriptedDialogs::TCall last = m_dialogs.Messages().last();
    // The message lists only the files written by that save.
    EXPECT_EQ(last.text, "The snapshot was saved in " + m_folder + ":\nSnapshot_full_2.jpg\nSnapshot_small_2.jpg");
    EXPECT_EQ(last.caption, "Snapshot");
    EXPECT_EQ(last.icon, TMsgIcon::Information);
    EXPECT_EQ(last.buttons, TMsgButtons::OK);
}

TEST_F(SnapshotFilesTest, AFileThatCannotBeWrittenIsReported) {
    // JPEG takes at most 65500 pixels a side; BMP takes this picture.
    const QImage wide = Picture(70000, 1, Qt::green), small = Picture(32, 24, Qt::blue);
    const QStringList written = SaveSnapshots(m_settings, m_dialogs, wide, small);
    // The returned list keeps the order of writing and leaves out the file that failed.
    EXPECT_EQ(written, QStringList({m_folder + "Snapshot_full.bmp", m_folder + "Snapshot_small.bmp",
                                    m_folder + "Snapshot_small.jpg"}));
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const ScriptedDialogs::TCall told = m_dialogs.Messages().first();
    // The failure is added to the same message, with its full path, and the caption and icon
    // become Warning.
    EXPECT_EQ(told.text, "The snapshot was saved in " + m_folder +
                             ":\nSnapshot_full.bmp\nSnapshot_small.bmp\nSnapshot_small.jpg\n"
                             "Cannot write the snapshot file " + m_folder + "Snapshot_full.jpg.");
    EXPECT_EQ(told.caption, "Warning");
    EXPECT_EQ(told.icon, TMsgIcon::Warning);
    // A failed write leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(m_folder + "Snapshot_full.jpg"));
}

TEST(SnapshotFitTest, PictureKeepsItsShapeInTheBox) {
    QImage wide(200, 50, QImage::Format_RGB32), tall(30, 90, QImage::Format_RGB32);
    wide.fill(Qt::white);
    tall.fill(Qt::white);
    struct TCase {
        const QImage& picture;
        QSize box;
        QRect white;  // where the picture lands; the rest is black
    } cases[] = {
        {wide, {100, 100}, {0, 37, 100, 25}},
        {tall, {100, 100}, {33, 0, 33, 100}},
        {wide, {400, 100}, {0, 0, 400, 100}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        const QImage boxed = FitIntoBox(c.picture, c.box);
        // The result is always the box's size, whatever the picture's shape.
        ASSERT_EQ(boxed.size(), c.box);
        for (int y = 0; y < c.box.height(); ++y)
            for (int x = 0; x < c.box.width(); ++x) {
                // Pixels within one pixel of the picture's edge are checked neither way, so
                // rounding and smoothing there cannot fail the test.
                const bool inside = c.white.adjusted(1, 1, -1, -1).contains(x, y);
                const bool outside = !c.white.adjusted(-1, -1, 1, 1).contains(x, y);
                const int light = boxed.pixelColor(x, y).lightness();
                if (inside) { ASSERT_GT(light, 240) << x << "," << y; }
                if (outside) { ASSERT_LT(light, 15) << x << "," << y; }
            }
    }
    // Both a null picture and a box with no width give a null image.
    EXPECT_TRUE(FitIntoBox(QImage(), {10, 10}).isNull());
    EXPECT_TRUE(FitIntoBox(wide, {0, 10}).isNull());
}

TEST_F(PreviewPaneTest, ASnapshotWithoutAPictureDoesNothing) {
    struct TCase {
        const char* name;
        const char* fixture;  // null: nothing open
    } cases[] = {{"nothing open", nullptr}, {"sound only", "audio_only.mp3"}};
    TfrmMain& w = Show();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fixture) {
            Add(w, {c.fixture});
            w.imgbtnPlayClick();
            // A sound-only file shows no picture, so the test waits for the position to move
            // instead.
            ASSERT_TRUE(MainThread::WaitFor([&] { return w.Player->Position() > 0; }, 5s));
            // The snapshot button is enabled even without a picture, so the click below reaches
            // the handler.
            EXPECT_TRUE(w.imgbtnSnap->isEnabled());
        }
        w.imgbtnSnapClick();
        // Without a picture, nothing is written, the shell is not called and no message is shown.
        EXPECT_TRUE(SnapFiles(SnapFolder()).isEmpty());
        EXPECT_TRUE(m_shell.Calls().isEmpty());
        EXPECT_EQ(m_dialogs.MessageCount(), 0);
    }
    w.imgbtnStopClick();
}

TEST_F(PreviewPaneTest, AnUncreatableFolderFallsBackToTheDefaultWithAMessage) {
    // A plain file at this path, so "blocker/snaps" cannot be created below it.
    QFile blocker(m_scratch + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString bad = m_scratch + "/blocker/snaps";
    // Settings are stored before Show, so the new window reads them.
    Store("SnapOutPutDir", bad);
    // Small and JPEG are off, so only the full BMP is written.
    Store("snapSmallSize", "0");
    Store("snapJpg", "0");
    TfrmMain& w = Show();
    Add(w, {"video_only.mp4"});
    w.imgbtnPlayClick();
    ASSERT_TRUE(WaitForPictures(w, 1));
    w.imgbtnPauseClick();
    w.imgbtnSnapClick();
    // The fallback warning, then where the snapshot went.
    ASSERT_EQ(m_dialogs.MessageCount(), 2);
    EXPECT_EQ(m_dialogs.Messages().last().text, "The snapshot was saved in " + SnapFolder() + "/:\nSnapshot_full.bmp");
    const ScriptedDialogs::TCall message = m_dialogs.Messages().first();
    EXPECT_EQ(message.text, "Cannot create output directory:" + bad + ".It will create default directory " + SnapFolder() +
                                "!");
    EXPECT_EQ(message.caption, "Warning");
    EXPECT_EQ(message.buttons, TMsgButtons::OK);
    // The default folder is written back to the settings, replacing the bad one.
    EXPECT_EQ(IniFile(SettingsFile()).ReadString("settings", "SnapOutPutDir", ""), SnapFolder());
    // Only the full BMP is asked for.
    EXPECT_EQ(SnapFiles(SnapFolder()), QStringList{"Snapshot_full.bmp"});
    EXPECT_EQ(m_shell.Arguments(RecordingShell::TKind::OpenFolder), QStringList{SnapFolder() + "/"});
    w.imgbtnStopClick();
}

// ---------------------------------------------------------------------------- screenshot

TEST_F(PreviewPaneTest, Screenshot) {
    TfrmMain& w = Show();
    // Three files are added, so the list shows several rows in the screenshot. Play starts the
    // first one.
    Add(w, {"mp4_h264_aac.mp4", "avi_mpeg4_mp3.avi", "asf_wmv2_wma2.asf"});
    w.imgbtnPlayClick();
    // Waits past 0.6 s, so a picture from inside the file is shown.
    ASSERT_TRUE(MainThread::WaitFor([&] { return w.Player->Position() > 600000; }, 5s));
    w.imgbtnPauseClick();
    ASSERT_TRUE(WaitForPictures(w, 0));
    MainThread::Sleep(200ms);
    // Pending repaints are handled before grabbing, so the image shows the paused picture.
    QApplication::processEvents();
    const QImage image = w.grab().toImage();
    // The picture covers the panel: its middle is neither the grey panel nor black.
    const QImage panel = w.pan1->grab().toImage();
    // The panel's middle is read, where the picture lies even when bars are added at its sides.
    const QColor middle = panel.pixelColor(panel.width() / 2, panel.height() / 2);
    EXPECT_NE(middle, QColor(128, 128, 128));
    EXPECT_NE(middle, QColor(Qt::black));
    // KELTO_BUILD_DIR comes from the build, so the screenshot is saved under the build folder.
    const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(image.save(folder + "/main_window_playing.png"));
    // Stops the player before the window is torn down.
    w.imgbtnStopClick();
}

}  // namespace
