// The shell around the main window: the preferences dialog and its rules, the output folder
// box with Browse and Open, the folder chooser, the skins and how every window follows
// them, the Help menu, the About and splash windows, the caret-less profile name box, the
// global exception handler, and screenshots for the eye.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>

#include "app/SettingsKeys.h"
#include "app/ui/AboutWindow.h"
#include "app/ui/CoverWindow.h"
#include "app/ui/DirectoryChooser.h"
#include "app/ui/ExceptionHandler.h"
#include "app/ui/JobListView.h"
#include "app/ui/MainWindowFixture.h"
#include "app/ui/PreferenceWindow.h"
#include "app/ui/ProgressWindow.h"
#include "app/ui/Skins.h"
#include "engine/ConvertException.h"
#include "media/PreviewPlayer.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "profiles/ui/ProfilePicker.h"

namespace {

// Creates the screenshot folder, parents included, under the build folder on every call; mkpath
// also returns quietly when the folder already exists, and the path is returned whatever mkpath
// reports.
QString ScreenshotFolder() {
    const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder;
}

// Yields an empty array when the file cannot be opened, so for a missing settings file the before
// and after snapshots are both empty and compare equal.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs action on the next modal dialog once it is open (from inside its exec()).
void OnModal(std::function<void(QWidget*)> action) {
    // A zero-delay timer fires only when an event loop runs, here the one inside the dialog's
    // exec(), so OnModal must be called before the action that opens the dialog, because that call
    // blocks until the dialog closes.
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        // Inside the lambda a failed ASSERT returns from the lambda only; the test goes on and its
        // later expectations report the failure.
        ASSERT_NE(modal, nullptr) << "no modal dialog is open";
        action(modal);
    });
}

// Adds settings reading and a preferences dialog owner to the main window fixture; the scratch
// settings file, dialog recorder and shell recorder come from MainWindowFixture.
class ShellTest : public MainWindowFixture {
protected:
    // Skins set a style sheet on the application object, which outlives every test, so it is reset
    // here before the base fixture tears the window down.
    void TearDown() override {
        // Every test starts from the designed look.
        qApp->setStyleSheet(QString());
        MainWindowFixture::TearDown();
    }
    QString Setting(const QString& key, const QString& fallback = QStringLiteral("<none>")) const {
        return IniFile(SettingsFile()).ReadString(kSettingsSection, key, fallback);
    }
    // A shown preferences dialog on the scratch settings file.
    TfrmPreference& Preferences() {
        // Each call replaces the previous dialog and destroys it, so a reference returned earlier
        // must not be used after the next call; FormShow loads the settings into the controls
        // before the dialog is shown.
        m_preference = std::make_unique<TfrmPreference>(SettingsFile());
        m_preference->FormShow();
        m_preference->show();
        // Lets the show and layout events run so sizes and click positions are final before the
        // test touches the controls.
        QApplication::processEvents();
        return *m_preference;
    }
    // Keeps the dialog alive until the next Preferences() call or the end of the test.
    std::unique_ptr<TfrmPreference> m_preference;
};

// ---------------------------------------------------------------------------- preferences

using ShellPreferencesTest = ShellTest;

// One click on a box of the size pair or the format pair, with the partner's state before the
// click and the expected state of the clicked box after it.
struct TPairCase {
    const char* clicked;  // the box the user clicks (it is ticked before the click)
    bool otherTicked;     // the state of the other box of its pair
    bool expectedTicked;  // the clicked box afterwards
};

TEST_F(ShellPreferencesTest, UntickingTheOnlyTickedBoxOfAPairTicksItAgain) {
    // Each of the four boxes is tried with its partner ticked and unticked; e.g. {"ckBmp", false,
    // true}: BMP ticked, JPG not, so clicking BMP leaves it ticked because the pair would
    // otherwise be empty.
    const TPairCase cases[] = {
        {"ckSmallSize", false, true}, {"ckSmallSize", true, false}, {"ckFullSize", false, true},
        {"ckFullSize", true, false},  {"ckBmp", false, true},       {"ckBmp", true, false},
        {"ckJpg", false, true},       {"ckJpg", true, false},
    };
    // Both directions are listed so any clicked box finds its partner with at().
    const std::map<QString, QString> partner = {{"ckSmallSize", "ckFullSize"}, {"ckFullSize", "ckSmallSize"},
                                                {"ckBmp", "ckJpg"},             {"ckJpg", "ckBmp"}};
    TfrmPreference& p = Preferences();
    for (const TPairCase& c : cases) {
        auto* box = p.findChild<QCheckBox*>(c.clicked);
        auto* other = p.findChild<QCheckBox*>(partner.at(c.clicked));
        ASSERT_TRUE(box && other);
        // Both states are set directly before every click, so no case depends on the result of the
        // one before it.
        box->setChecked(true);
        other->setChecked(c.otherTicked);
        // Clicks 8 pixels from the left at mid-height instead of at the widget centre that QTest
        // uses by default.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ(box->isChecked(), c.expectedTicked) << c.clicked << " other ticked " << c.otherTicked;
        // The click must never change the partner box.
        EXPECT_EQ(other->isChecked(), c.otherTicked) << c.clicked;
    }
}

// Starts from the defaults shown with no settings file, where both formats are ticked and the
// quality controls enabled.
TEST_F(ShellPreferencesTest, JpgBoxSwitchesTheQualityControls) {
    TfrmPreference& p = Preferences();
    ASSERT_TRUE(p.ckJpg->isChecked());
    ASSERT_TRUE(p.ckBmp->isChecked());
    ASSERT_TRUE(p.spedCmp->isEnabled());
    QTest::mouseClick(p.ckJpg, Qt::LeftButton, {}, QPoint(8, p.ckJpg->height() / 2));
    EXPECT_FALSE(p.ckJpg->isChecked());
    EXPECT_FALSE(p.spedCmp->isEnabled());
    EXPECT_FALSE(p.trcCmp->isEnabled());
    QTest::mouseClick(p.ckJpg, Qt::LeftButton, {}, QPoint(8, p.ckJpg->height() / 2));
    EXPECT_TRUE(p.spedCmp->isEnabled());
    EXPECT_TRUE(p.trcCmp->isEnabled());
    // JPG alone cannot be unticked, so the quality stays usable.
    QTest::mouseClick(p.ckBmp, Qt::LeftButton, {}, QPoint(8, p.ckBmp->height() / 2));
    QTest::mouseClick(p.ckJpg, Qt::LeftButton, {}, QPoint(8, p.ckJpg->height() / 2));
    EXPECT_TRUE(p.ckJpg->isChecked());
    EXPECT_TRUE(p.spedCmp->isEnabled());
}

// Each control is set from code and the other is checked, including the upper bound 100, so the
// link works whichever side changes.
TEST_F(ShellPreferencesTest, SliderAndSpinBoxFollowEachOtherWithinOneToHundred) {
    TfrmPreference& p = Preferences();
    EXPECT_EQ(p.trcCmp->minimum(), 1);
    EXPECT_EQ(p.trcCmp->maximum(), 100);
    EXPECT_EQ(p.spedCmp->minimum(), 1);
    EXPECT_EQ(p.spedCmp->maximum(), 100);
    p.trcCmp->setValue(77);
    EXPECT_EQ(p.spedCmp->value(), 77);
    p.spedCmp->setValue(4);
    EXPECT_EQ(p.trcCmp->value(), 4);
    p.trcCmp->setValue(100);
    EXPECT_EQ(p.spedCmp->value(), 100);
}

// First, with no settings file, the dialog shows its built-in defaults and showing it writes no
// file; the inner braces end the reference before the next Preferences() call destroys that
// dialog.
TEST_F(ShellPreferencesTest, ShowTakesTheStoredSettingsAndTheDefaultsWhereNoneAre) {
    {
        TfrmPreference& p = Preferences();
        EXPECT_EQ(p.size(), QSize(480, 390));
        EXPECT_EQ(p.windowTitle(), "Preference");
        EXPECT_EQ(p.edtSnapDirectory->text(), HomeFolder() + "/videoconverter");
        for (QCheckBox* box : {p.ckFullSize, p.ckSmallSize, p.ckBmp, p.ckJpg}) EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(p.spedCmp->value(), 30);
        EXPECT_EQ(p.trcCmp->value(), 30);
        EXPECT_EQ(p.PriorityIndex(), 1);
        EXPECT_FALSE(QFile::exists(SettingsFile()));
    }
    // These tests spell keys with different capitals (SnapOutPutDir and snapOutPutDir, Priority
    // and priority) and expect them to meet, so they rely on the settings file matching keys
    // regardless of case.
    Store("SnapOutPutDir", "/data/snaps");
    Store("snapSmallSize", "0");
    Store("snapJpg", "0");
    Store("jpgCmp", "64");
    Store("Priority", "3");
    TfrmPreference& p = Preferences();
    EXPECT_EQ(p.edtSnapDirectory->text(), "/data/snaps");
    EXPECT_TRUE(p.ckFullSize->isChecked());
    EXPECT_FALSE(p.ckSmallSize->isChecked());
    EXPECT_TRUE(p.ckBmp->isChecked());
    EXPECT_FALSE(p.ckJpg->isChecked());
    // snapJpg stored as 0 unticks JPG and so disables the quality spin box, while it still shows
    // the stored 64.
    EXPECT_FALSE(p.spedCmp->isEnabled());
    EXPECT_EQ(p.spedCmp->value(), 64);
    EXPECT_EQ(p.trcCmp->value(), 64);
    EXPECT_EQ(p.PriorityIndex(), 3);
    // A value other than 1 leaves a box as the last showing left it.
    p.ckSmallSize->setChecked(true);
    // snapSmallSize is still stored as 0, yet the box ticked by hand stays ticked after FormShow.
    p.FormShow();
    EXPECT_TRUE(p.ckSmallSize->isChecked());
    // A priority that names no item shows Normal.
    for (const char* stored : {"9", "-1"}) {
        Store("Priority", stored);
        p.FormShow();
        EXPECT_EQ(p.PriorityIndex(), 1) << stored;
    }
}

TEST_F(ShellPreferencesTest, DefaultThenCancelWritesNothing) {
    // Runs once with no settings file and once with one, so Cancel must neither create a file nor
    // change the bytes of an existing one.
    for (bool withFile : {false, true}) {
        if (withFile) {
            Store("snapJpg", "1");
            Store("jpgCmp", "80");
            Store("priority", "0");
        }
        // Captured before the dialog opens; the array is empty on the run without a file.
        const QByteArray before = FileBytes(SettingsFile());
        TfrmPreference& p = Preferences();
        QTest::mouseClick(p.btnDefault, Qt::LeftButton);
        // Default sets the quality to 20, not the 30 shown when no setting exists, and unticks
        // JPG; both are visible in the controls before Cancel.
        EXPECT_EQ(p.spedCmp->value(), 20);
        EXPECT_FALSE(p.ckJpg->isChecked());
        QTest::mouseClick(p.btnCancel, Qt::LeftButton);
        EXPECT_FALSE(p.isVisible());
        EXPECT_EQ(p.result(), QDialog::Rejected);
        // Cancel must keep the file's existence as it was: absent on the first run, present on the
        // second.
        EXPECT_EQ(QFile::exists(SettingsFile()), withFile);
        EXPECT_EQ(FileBytes(SettingsFile()), before);
    }
}

// Every stored value differs from its default (folder /data/snaps, small size 1, quality 80,
// priority 3), so each written key proves that Default reached it before OK.
TEST_F(ShellPreferencesTest, DefaultThenOkStoresTheDefaults) {
    Store("SnapOutPutDir", "/data/snaps");
    Store("snapSmallSize", "1");
    Store("jpgCmp", "80");
    Store("priority", "3");
    TfrmPreference& p = Preferences();
    QTest::mouseClick(p.btnDefault, Qt::LeftButton);
    EXPECT_EQ(p.edtSnapDirectory->text(), HomeFolder() + "/videoconverter");
    EXPECT_TRUE(p.ckBmp->isChecked());
    EXPECT_FALSE(p.ckJpg->isChecked());
    EXPECT_TRUE(p.ckFullSize->isChecked());
    EXPECT_FALSE(p.ckSmallSize->isChecked());
    EXPECT_EQ(p.trcCmp->value(), 20);
    EXPECT_EQ(p.PriorityIndex(), 1);
    QTest::mouseClick(p.btnOk, Qt::LeftButton);
    EXPECT_EQ(p.result(), QDialog::Accepted);
    // OK writes every key, including those Default set to 0, e.g. snapJpg and snapSmallSize.
    EXPECT_EQ(Setting("snapOutPutDir"), HomeFolder() + "/videoconverter");
    EXPECT_EQ(Setting("snapBmp"), "1");
    EXPECT_EQ(Setting("snapJpg"), "0");
    EXPECT_EQ(Setting("snapFullSize"), "1");
    EXPECT_EQ(Setting("snapSmallSize"), "0");
    EXPECT_EQ(Setting("jpgCmp"), "20");
    EXPECT_EQ(Setting("priority"), "1");
}

// Starting from the defaults both size boxes are ticked, so the click on ckFullSize unticks it and
// the stored pair becomes full 0, small 1.
TEST_F(ShellPreferencesTest, OkStoresTheBoxesAndAnEmptyFolderAsTheDefault) {
    TfrmPreference& p = Preferences();
    p.edtSnapDirectory->clear();
    QTest::mouseClick(p.ckFullSize, Qt::LeftButton, {}, QPoint(8, 8));
    p.trcCmp->setValue(91);
    // The priority is stored as the plain item index, so index 2 is written as "2".
    p.SetPriorityIndex(2);
    QTest::mouseClick(p.btnOk, Qt::LeftButton);
    // The folder box was emptied, so OK stores the default folder under the home folder.
    EXPECT_EQ(Setting("SnapOutPutDir"), HomeFolder() + "/videoconverter");
    EXPECT_EQ(Setting("snapFullSize"), "0");
    EXPECT_EQ(Setting("snapSmallSize"), "1");
    EXPECT_EQ(Setting("jpgCmp"), "91");
    EXPECT_EQ(Setting("priority"), "2");
}

// Typing "0" over the selected 50 leaves text outside the 1 to 100 range; after OK the stored
// quality is still 50.
TEST_F(ShellPreferencesTest, QualityOfZeroTypedIsNotStored) {
    Store("jpgCmp", "50");
    TfrmPreference& p = Preferences();
    p.spedCmp->setFocus();
    p.spedCmp->selectAll();
    QTest::keyClicks(p.spedCmp, "0");
    QTest::mouseClick(p.btnOk, Qt::LeftButton);
    EXPECT_EQ(Setting("jpgCmp"), "50");
}

// With no folder queued, the scripted chooser returns nothing, which the dialog treats as a
// cancel; the recorded call shows the chooser starts at the box's current folder.
TEST_F(ShellPreferencesTest, BrowseAndOpenOfTheSnapshotFolder) {
    TfrmPreference& p = Preferences();
    const QString start = p.edtSnapDirectory->text();
    // Cancelled: nothing changes.
    QTest::mouseClick(p.btnBrows, Qt::LeftButton);
    ASSERT_EQ(m_dialogs.Calls().size(), 1);
    EXPECT_EQ(m_dialogs.Calls()[0].kind, ScriptedDialogs::TKind::ChooseFolder);
    EXPECT_EQ(m_dialogs.Calls()[0].folder, start);
    EXPECT_EQ(p.edtSnapDirectory->text(), start);
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    // The same folder again: nothing is written either.
    m_dialogs.QueueFolder(start);
    QTest::mouseClick(p.btnBrows, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    // A new folder is stored at once, before OK.
    m_dialogs.QueueFolder(m_scratch + "/snaps");
    QTest::mouseClick(p.btnBrows, Qt::LeftButton);
    EXPECT_EQ(p.edtSnapDirectory->text(), m_scratch + "/snaps");
    EXPECT_EQ(Setting("SnapOutPutDir"), m_scratch + "/snaps");
    // Open shows the stored folder; a box of two characters or fewer opens nothing.
    QTest::mouseClick(p.btnOpen, Qt::LeftButton);
    // Arguments lists the folder passed to each recorded OpenFolder call; exactly one call so far.
    EXPECT_EQ(m_shell.Arguments(RecordingShell::TKind::OpenFolder), QStringList{m_scratch + "/snaps"});
    p.edtSnapDirectory->setText("/a");
    QTest::mouseClick(p.btnOpen, Qt::LeftButton);
    // "/a" has two characters, so Open records nothing and the count stays at the one earlier
    // call.
    EXPECT_EQ(m_shell.Calls().size(), 1);
}

// ---------------------------------------------------------------------------- main window folder

using ShellMainFolderTest = ShellTest;

// The box is cleared by selecting all and pressing Delete, which stores an empty string rather
// than leaving the key absent.
TEST_F(ShellMainFolderTest, TypingIntoTheOutputFolderBoxStoresEveryKey) {
    TfrmMain& w = Show();
    w.edDirectory->setFocus();
    w.edDirectory->selectAll();
    QTest::keyClick(w.edDirectory, Qt::Key_Delete);
    EXPECT_EQ(Setting("OutPutDir"), "");
    // The literal yields '/', 'o', 'u', 't'; after each key the stored value equals the text so
    // far, e.g. "/o" after the second.
    for (const QChar c : QStringLiteral("/out")) {
        QTest::keyClicks(w.edDirectory, QString(c));
        EXPECT_EQ(Setting("OutPutDir"), w.edDirectory->text());
    }
    EXPECT_EQ(Setting("OutPutDir"), "/out");
    // Backspace is a change too and stores "/ou".
    QTest::keyClick(w.edDirectory, Qt::Key_Backspace);
    EXPECT_EQ(Setting("OutPutDir"), "/ou");
}

// The main window's Browse follows the preferences rules: a cancel changes neither the box nor the
// settings, and a chosen folder is stored at once.
TEST_F(ShellMainFolderTest, BrowseAndOpen) {
    TfrmMain& w = Show();
    const QString start = w.edDirectory->text();
    QTest::mouseClick(w.btnBrows, Qt::LeftButton);
    ASSERT_EQ(m_dialogs.Calls().size(), 1);
    EXPECT_EQ(m_dialogs.Calls()[0].kind, ScriptedDialogs::TKind::ChooseFolder);
    EXPECT_EQ(w.edDirectory->text(), start);
    EXPECT_EQ(Setting("OutPutDir"), "<none>");

    m_dialogs.QueueFolder(m_scratch + "/out");
    QTest::mouseClick(w.btnBrows, Qt::LeftButton);
    EXPECT_EQ(w.edDirectory->text(), m_scratch + "/out");
    EXPECT_EQ(Setting("OutPutDir"), m_scratch + "/out");

    QTest::mouseClick(w.btnOpen, Qt::LeftButton);
    EXPECT_EQ(m_shell.Arguments(RecordingShell::TKind::OpenFolder), QStringList{m_scratch + "/out"});
    // "ab" has two characters, so Open does nothing and only the earlier call is recorded.
    w.edDirectory->setText("ab");
    QTest::mouseClick(w.btnOpen, Qt::LeftButton);
    EXPECT_EQ(m_shell.Calls().size(), 1);
}

TEST_F(ShellMainFolderTest, PreferenceMenuOpensTheDialogOverTheMainWindow) {
    TfrmMain& w = Show();
    // Stored after the main window exists, so reading 42 shows the dialog takes the settings when
    // it opens, not when the window is built.
    Store("jpgCmp", "42");
    QRect dialogGeometry;
    int quality = 0;
    // Queued before the trigger, because trigger() returns only after the modal dialog is closed.
    OnModal([&](QWidget* modal) {
        auto* p = qobject_cast<TfrmPreference*>(modal);
        ASSERT_NE(p, nullptr);
        dialogGeometry = p->geometry();
        quality = p->spedCmp->value();
        // Changed inside the dialog and then cancelled, so the stored 42 must survive.
        p->trcCmp->setValue(99);
        QTest::mouseClick(p->btnCancel, Qt::LeftButton);
    });
    w.Preference1->trigger();
    EXPECT_EQ(quality, 42);
    EXPECT_EQ(dialogGeometry.size(), QSize(480, 390));
    // The dialog's centre may lie up to 4 pixels, counted as x plus y distance, from the main
    // window's centre.
    EXPECT_LE((dialogGeometry.center() - w.geometry().center()).manhattanLength(), 4);
    EXPECT_EQ(Setting("jpgCmp"), "42");
    // Made once and kept.
    TfrmPreference* first = w.frmPreference();
    // The Cancel handler is called directly instead of clicking the button.
    OnModal([](QWidget* modal) { static_cast<TfrmPreference*>(modal)->btnCancelClick(); });
    w.Preference1->trigger();
    EXPECT_EQ(w.frmPreference(), first);
}

// ---------------------------------------------------------------------------- folder chooser

class ShellDirectoryTest : public ShellTest {
protected:
    // Like Preferences(): each call replaces and destroys the previous chooser, then starts the
    // new one at the given folder.
    TfmDirectory& Chooser(const QString& start) {
        m_chooser = std::make_unique<TfmDirectory>();
        m_chooser->FormShow(start);
        m_chooser->show();
        QApplication::processEvents();
        return *m_chooser;
    }
    std::unique_ptr<TfmDirectory> m_chooser;
};

TEST_F(ShellDirectoryTest, OkGivesTheSelectedFolderAndCancelNothing) {
    QDir().mkpath(m_scratch + "/a/b");
    TfmDirectory& d = Chooser(m_scratch + "/a/b");
    EXPECT_EQ(d.size(), QSize(322, 351));
    EXPECT_EQ(d.windowTitle(), "Brows");
    EXPECT_EQ(d.SelectedPath(), m_scratch + "/a/b");
    EXPECT_TRUE(d.btnOk->isEnabled());
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    EXPECT_EQ(d.Result(), m_scratch + "/a/b");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(m_dialogs.MessageCount(), 0);

    // The same chooser is shown again at another folder; its selection follows the new start.
    d.FormShow(m_scratch + "/a");
    d.show();
    EXPECT_EQ(d.SelectedPath(), m_scratch + "/a");
    QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    // Cancel empties Result even though an earlier OK on this chooser had set it.
    EXPECT_TRUE(d.Result().isEmpty());
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

// A start folder that does not exist makes the chooser start at the user's home folder.
TEST_F(ShellDirectoryTest, StartsAtHomeWhenTheStartFolderIsMissing) {
    TfmDirectory& d = Chooser(m_scratch + "/missing");
    EXPECT_EQ(d.SelectedPath(), QDir::homePath());
}

TEST_F(ShellDirectoryTest, AFolderOnAnOpticalDiscIsRefusedAndTheChooserStaysOpen) {
    QDir().mkpath(m_scratch + "/disc");
    TfmDirectory& d = Chooser(m_scratch + "/disc");
    QStringList asked;
    // Replaces the disc test with one that records each folder asked about and always answers yes.
    d.IsOpticalDisc = [&](const QString& folder) {
        asked << folder;
        return true;
    };
    QTest::mouseClick(d.btnOk, Qt::LeftButton);
    // OK asks exactly once, about the selected folder, refuses it and leaves the chooser open with
    // no result.
    EXPECT_EQ(asked, QStringList{m_scratch + "/disc"});
    EXPECT_TRUE(d.Result().isEmpty());
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const ScriptedDialogs::TCall message = m_dialogs.Messages()[0];
    EXPECT_EQ(message.text, "Output folder cannot be located in CD-ROM.Please select another folder.");
    EXPECT_EQ(message.caption, QString::fromLatin1(kAppTitle));
    EXPECT_EQ(message.icon, TMsgIcon::Information);
}

TEST_F(ShellDirectoryTest, OrdinaryFoldersAreNotOnAnOpticalDisc) {
    // Neither the existing scratch folder nor a path that does not exist yet counts as being on a
    // disc.
    EXPECT_FALSE(IsOnOpticalDisc(m_scratch));
    EXPECT_FALSE(IsOnOpticalDisc(m_scratch + "/not/yet/made"));
}

// ---------------------------------------------------------------------------- skins

using ShellSkinTest = ShellTest;

// Counts the hide events of a window.
class HideCounter : public QObject {
public:
    // Counts Show events as well as Hide events.
    int hides = 0, shows = 0;

protected:
    // Returns false, so every event still reaches the watched window.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
};

// Gives the indexes of the ticked skin items in ascending order; an empty vector when none is
// ticked.
std::vector<int> TickedSkins(TfrmMain& w) {
    std::vector<int> ticked;
    for (int i = 0; i < kSkinCount; ++i)
        if (w.SkinItems[i]->isChecked()) ticked.push_back(i);
    return ticked;
}

TEST_F(ShellSkinTest, OpeningTheSkinMenuTicksTheStoredSkin) {
    struct TCase {
        const char* stored;  // nullptr: no settings file
        std::vector<int> ticked;
    };
    // No file ticks skin 0 and creates no file; 4 and 6 tick themselves; 9 and -1 tick nothing.
    const TCase cases[] = {{nullptr, {0}}, {"4", {4}}, {"6", {6}}, {"9", {}}, {"-1", {}}};
    for (const TCase& c : cases) {
        // Removed first, so each case starts from only the value it stores.
        QFile::remove(SettingsFile());
        if (c.stored) Store("skinIndex", c.stored);
        TfrmMain& w = Show();
        // Emitting the signal runs the menu's tick handler without opening the popup.
        emit w.Skin1->aboutToShow();
        EXPECT_EQ(TickedSkins(w), c.ticked) << (c.stored ? c.stored : "no file");
        if (!c.stored) {
            EXPECT_FALSE(QFile::exists(SettingsFile()));
        }
        w.ExitWithoutAsking = true;
        // Destroying the window lets the next case's Show() build a fresh one that reads the new
        // settings.
        m_window.reset();
    }
}

// Triggering skin 0, already ticked, must not hide the window, move the tick, create a settings
// file or change the style sheet.
TEST_F(ShellSkinTest, ChoosingTheTickedSkinDoesNothing) {
    TfrmMain& w = Show();
    emit w.Skin1->aboutToShow();
    const QString sheet = qApp->styleSheet();
    HideCounter counter;
    w.installEventFilter(&counter);
    w.SkinItems[0]->trigger();
    EXPECT_EQ(counter.hides, 0);
    EXPECT_EQ(TickedSkins(w), std::vector<int>{0});
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    EXPECT_EQ(qApp->styleSheet(), sheet);
    w.removeEventFilter(&counter);
}

TEST_F(ShellSkinTest, ChoosingAnotherSkinSwitchesTicksAndStoresIt) {
    TfrmMain& w = Show();
    emit w.Skin1->aboutToShow();
    HideCounter counter;
    w.installEventFilter(&counter);
    // Skin 3 differs from the ticked 0, so the window is hidden and shown once each, ends visible,
    // the tick moves to 3, and the index reaches the settings, CurrentSkinIndex, the application
    // style sheet and the file list.
    w.SkinItems[3]->trigger();
    EXPECT_EQ(counter.hides, 1);
    EXPECT_EQ(counter.shows, 1);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(TickedSkins(w), std::vector<int>{3});
    EXPECT_EQ(Setting("skinIndex"), "3");
    EXPECT_EQ(CurrentSkinIndex(), 3);
    EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(3));
    EXPECT_EQ(w.lvFiles->SkinIndex(), 3);
    w.removeEventFilter(&counter);
    // The next start takes it.
    w.ExitWithoutAsking = true;
    m_window.reset();
    // Cleared so that the new window must apply the stored skin itself.
    qApp->setStyleSheet(QString());
    TfrmMain& again = Show();
    EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(3));
    EXPECT_EQ(again.lvFiles->SkinIndex(), 3);
    // The skin leaves the menu bar across the whole window.
    EXPECT_EQ(again.suiMainMenu1->width(), again.width());
}

TEST_F(ShellSkinTest, SkinFilesAreDistinctAndParse) {
    QStringList sheets;
    QStringList warnings;
    // A message handler is a plain function pointer, so the lambda cannot capture; warnings are
    // reached through this static pointer instead.
    static QStringList* sink = nullptr;
    sink = &warnings;
    // Only messages containing "style" in any case are collected, so warnings about style sheets
    // raised while applying and painting are caught.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("style", Qt::CaseInsensitive)) *sink << text;
    });
    for (int i = 0; i < kSkinCount; ++i) {
        const QString sheet = SkinStyleSheet(i);
        EXPECT_FALSE(sheet.isEmpty()) << SkinFile(i).toStdString();
        // Two skins with the same sheet would fail here, naming the second skin.
        EXPECT_FALSE(sheets.contains(sheet)) << SkinName(i).toStdString();
        sheets << sheet;
        ApplySkin(i);
        TfrmPreference p(SettingsFile());
        p.FormShow();
        // Rendering a preferences dialog under each skin makes the sheet be applied to real
        // controls.
        p.grab();
    }
    // The previous handler is restored before the checks, so any later output goes where it went
    // before.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    // Index 7 gives an empty sheet and index 6 is named "Light blue".
    EXPECT_TRUE(SkinStyleSheet(7).isEmpty());
    EXPECT_EQ(SkinName(6), "Light blue");
}

// The colour of a window's own background (a corner that no control covers).
QColor Background(QWidget& window) {
    // grab() renders the window into an image; the pixel one in from the left and two up from the
    // bottom is read.
    const QImage image = window.grab().toImage();
    return QColor(image.pixel(1, image.height() - 2));
}

TEST_F(ShellSkinTest, EveryWindowTakesTheMainWindowsSkin) {
    TfrmMain& w = Show();
    std::vector<QColor> mainColours;
    for (int skin : {2, 5}) {
        // Each of the other windows is made after the skin switch and compared with the main
        // window's background under that skin.
        w.SkinClick(skin);
        const QColor main = Background(w);
        mainColours.push_back(main);
        TfrmPreference preference(SettingsFile(), &w);
        preference.FormShow();
        TfmDirectory chooser;
        chooser.FormShow(m_scratch);
        TfrmAbout about(w.Global(), &w);
        about.FormShow();
        TfrmProgress progress(&w);
        QWidget* windows[] = {&preference, &chooser, &about, &progress};
        for (QWidget* window : windows)
            EXPECT_EQ(Background(*window), main) << window->metaObject()->className() << " skin " << skin;
    }
    // The two skins must give different colours, so the equality above cannot come from one shared
    // colour.
    EXPECT_NE(mainColours[0], mainColours[1]);
}

// ---------------------------------------------------------------------------- Help menu, About

using ShellHelpTest = ShellTest;

TEST_F(ShellHelpTest, HelpMenuItemsOpenTheirPages) {
    TfrmMain& w = Show();
    struct TCase {
        QAction* item;
        QString expected;
    };
    // The Help item opens this file in the data folder as a file URL.
    const QString helpPage = Paths::Join(Paths::DataFolder(), "help/index.html");
    ASSERT_TRUE(QFileInfo::exists(helpPage));
    const TCase cases[] = {{w.Help2, QUrl::fromLocalFile(helpPage).toString()},
                           {w.WebSite1, w.Global().WebSiteURL()},
                           {w.SupportandContact1, QString()}};
    for (const TCase& c : cases) {
        // Cleared per item, so each item must produce exactly one OpenURL call.
        m_shell.Clear();
        c.item->trigger();
        const QStringList opened = m_shell.Arguments(RecordingShell::TKind::OpenURL);
        ASSERT_EQ(opened.size(), 1) << c.item->objectName().toStdString();
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(opened[0], c.expected);
        } else {
            EXPECT_TRUE(opened[0].startsWith("https://")) << opened[0].toStdString();
        }
    }
}

TEST_F(ShellHelpTest, AboutShowsNameVersionAndTheWebSiteLink) {
    TfrmMain& w = Show();
    QString name, link, title;
    QSize size;
    OnModal([&](QWidget* modal) {
        auto* about = qobject_cast<TfrmAbout*>(modal);
        ASSERT_NE(about, nullptr);
        name = about->lblAppNameVer->text();
        link = about->lblWebSite->text();
        title = about->windowTitle();
        size = about->size();
        // The link signal is emitted directly instead of clicking the label; the opened URL is
        // then read from the shell recorder.
        emit about->lblWebSite->linkActivated(w.Global().WebSiteURL());
        // btn1 closes the dialog, ending the exec() that About1's trigger is blocked in.
        QTest::mouseClick(about->btn1, Qt::LeftButton);
    });
    w.About1->trigger();
    // Title and version are joined with nothing between them.
    EXPECT_EQ(name, w.Global().AppTitle() + w.Global().AppVersion());
    EXPECT_TRUE(link.contains(w.Global().WebSiteURL()));
    EXPECT_EQ(title, "About");
    EXPECT_EQ(size, QSize(360, 190));
    EXPECT_EQ(m_shell.Arguments(RecordingShell::TKind::OpenURL), QStringList{w.Global().WebSiteURL()});
    // After the dialog closes, the About window is kept but hidden.
    EXPECT_FALSE(w.frmAbout()->isVisible());
}

// ---------------------------------------------------------------------------- splash

using ShellCoverTest = ShellTest;

TEST_F(ShellCoverTest, PictureFromTheSkinFolderTheSecondWinning) {
    struct TCase {
        bool video, zuz3iv;
        QSize expected;
    };
    // No picture gives the 399 by 239 built-in picture; videocover alone gives 120 by 80;
    // zuz3ivcover alone or with videocover gives 150 by 90, so zuz3ivcover wins, and the window
    // takes the picture's size.
    const TCase cases[] = {{false, false, QSize(399, 239)},
                           {true, false, QSize(120, 80)},
                           {false, true, QSize(150, 90)},
                           {true, true, QSize(150, 90)}};
    int n = 0;
    for (const TCase& c : cases) {
        // A new folder per case (exe0 to exe3), so pictures saved for one case are not present in
        // the next.
        const QString folder = m_scratch + QStringLiteral("/exe%1").arg(n++);
        QDir().mkpath(folder + "/skin");
        if (c.video) {
            QImage picture(120, 80, QImage::Format_RGB32);
            picture.fill(Qt::red);
            ASSERT_TRUE(picture.save(folder + "/skin/videocover.jpg"));
        }
        if (c.zuz3iv) {
            QImage picture(150, 90, QImage::Format_RGB32);
            picture.fill(Qt::blue);
            ASSERT_TRUE(picture.save(folder + "/skin/zuz3ivcover.jpg"));
        }
        // The cover looks for its pictures in the "skin" folder under the folder it is given.
        TfrmCover cover(folder);
        cover.show();
        QApplication::processEvents();
        EXPECT_EQ(cover.imgCover->pixmap().size(), c.expected) << c.video << c.zuz3iv;
        EXPECT_EQ(cover.size(), c.expected);
    }
}

TEST_F(ShellCoverTest, ClosesOnceTheMainWindowShows) {
    TfrmCover cover(m_scratch);
    QWidget mainWindow;
    cover.SetMainWindow(&mainWindow);
    cover.show();
    // The one-second timer starts when the cover is shown.
    EXPECT_EQ(cover.tmr1->interval(), 1000);
    EXPECT_TRUE(cover.tmr1->isActive());
    // The timer handler is called directly: with the main window hidden the cover stays.
    cover.tmr1Timer();
    EXPECT_TRUE(cover.isVisible());
    mainWindow.show();
    // Once the main window is visible, the next tick closes the cover.
    cover.tmr1Timer();
    EXPECT_FALSE(cover.isVisible());
}

// ---------------------------------------------------------------------------- profile name box

TEST_F(ShellTest, TheProfileNameBoxGivesUpItsCaretUnderTheMouse) {
    TfrmMain& w = Show();
    w.activateWindow();
    // The box needs focus first, or losing it could not be seen.
    w.Picker->edt1->setFocus();
    ASSERT_TRUE(w.Picker->edt1->hasFocus());
    QTest::mouseMove(w.Picker->edt1, QPoint(20, 10));
    // A MouseMove event is also sent straight to the box, so the check does not rest on the
    // pointer move alone.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 10), w.Picker->edt1->mapToGlobal(QPointF(20, 10)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.Picker->edt1, &move);
    // Under the pointer the profile name box gives up focus and with it its caret.
    EXPECT_FALSE(w.Picker->edt1->hasFocus());
    // Other boxes keep theirs.
    w.edDirectory->setFocus();
    // The same event sent to the output folder box leaves its focus in place, so the rule holds
    // only for the profile name box.
    QMouseEvent other(QEvent::MouseMove, QPointF(5, 5), w.edDirectory->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.edDirectory, &other);
    EXPECT_TRUE(w.edDirectory->hasFocus());
}

// ---------------------------------------------------------------------------- exception handler

// An object whose event handler raises the error it is given.
class Thrower : public QObject {
public:
    // Called on each User event, so the test decides which error escapes the handler.
    std::function<void()> raise;

protected:
    // An error thrown by raise leaves event() and so passes through the application's notify
    // during sendEvent.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) raise();
        return QObject::event(event);
    }
};

TEST(ShellExceptionTest, ErrorsEscapingAHandlerAreShownAndTheProgramGoesOn) {
    // Confirms the program's own application object is running, whose notify is the one under
    // test.
    ASSERT_NE(dynamic_cast<TKeltoApplication*>(QCoreApplication::instance()), nullptr);
    struct TCase {
        std::function<void()> raise;
        bool shown;
        QString text;
        TMsgIcon icon;
    };
    // The cases show the rules: a missing full stop is added ("...file" gives "...file."), text
    // ending in "." or "!" is kept, empty text stays empty, a conversion error shows a Warning,
    // other std errors an Error, an access violation shows nothing, and a non-exception value
    // shows "Unknown error.".
    const TCase cases[] = {
        {[] { throw ConvertException("Could not open the output file"); }, true, "Could not open the output file.",
         TMsgIcon::Warning},
        {[] { throw std::runtime_error("Value out of range."); }, true, "Value out of range.", TMsgIcon::Error},
        {[] { throw std::runtime_error("'12a' is not a valid floating point value"); }, true,
         "'12a' is not a valid floating point value.", TMsgIcon::Error},
        {[] { throw std::runtime_error("Stopped!"); }, true, "Stopped!", TMsgIcon::Error},
        {[] { throw std::runtime_error(""); }, true, "", TMsgIcon::Error},
        {[] { throw EAccessViolation("Access violation at address 00000000"); }, false, "", TMsgIcon::None},
        {[] { throw 42; }, true, "Unknown error.", TMsgIcon::Error},
    };
    for (const TCase& c : cases) {
        // A fresh recorder is made current for this case only, so each case counts just its own
        // messages.
        ScriptedDialogs dialogs;
        ScopedCurrentDialogs scoped(dialogs);
        Thrower thrower;
        thrower.raise = c.raise;
        QEvent event(QEvent::User);
        // notify must absorb every error, so sendEvent returns normally.
        EXPECT_NO_THROW(QCoreApplication::sendEvent(&thrower, &event));
        ASSERT_EQ(dialogs.MessageCount(), c.shown ? 1 : 0) << c.text.toStdString();
        // The access violation case ends here, after checking that nothing was shown.
        if (!c.shown) continue;
        const ScriptedDialogs::TCall message = dialogs.Messages()[0];
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.caption, QString::fromLatin1(kAppTitle));
        EXPECT_EQ(message.icon, c.icon) << c.text.toStdString();
        EXPECT_EQ(message.buttons, TMsgButtons::OK);
    }
}

// ---------------------------------------------------------------------------- screenshots

TEST_F(ShellTest, Screenshots) {
    const QString folder = ScreenshotFolder();
    TfrmMain& w = Show();
    // The three queued files are returned by the next add-files dialog, which btnAddClick opens.
    m_dialogs.QueueFiles({Fixtures::Path("mp4_h264_aac.mp4"), Fixtures::Path("avi_mpeg4_mp3.avi"),
                          Fixtures::Path("tone_u8_stereo.wav")});
    w.btnAddClick();
    // The first file plays in the preview while the skins change.
    w.imgbtnPlayClick();
    // Stops the test if the preview's position has not passed 400000 within five seconds.
    ASSERT_TRUE(MainThread::WaitFor([&] { return w.Player->Position() > 400000; }, std::chrono::seconds(5)));
    for (int skin = 0; skin < kSkinCount; ++skin) {
        w.SkinClick(skin);
        // The pause and event pass let the re-skinned window and the running preview repaint
        // before the grab.
        MainThread::Sleep(std::chrono::milliseconds(150));
        QApplication::processEvents();
        const QImage image = w.grab().toImage();
        // Files are numbered from 1 while skin indexes start at 0.
        EXPECT_TRUE(image.save(folder + QStringLiteral("/main_window_skin_%1.png").arg(skin + 1)));
    }
    // Back to skin 0, so the other windows are captured in that skin.
    w.SkinClick(0);
    TfrmPreference preference(SettingsFile(), &w);
    preference.FormShow();
    EXPECT_TRUE(preference.grab().save(folder + "/preferences.png"));
    TfmDirectory chooser;
    chooser.FormShow(HomeFolder());
    chooser.show();
    QApplication::processEvents();
    EXPECT_TRUE(chooser.grab().save(folder + "/folder_chooser.png"));
    TfrmAbout about(w.Global(), &w);
    about.FormShow();
    EXPECT_TRUE(about.grab().save(folder + "/about.png"));
    // The scratch folder has no skin pictures, so the splash shows its built-in 399 by 239
    // picture.
    TfrmCover cover(m_scratch);
    cover.show();
    QApplication::processEvents();
    const QImage splash = cover.grab().toImage();
    // The grabbed image is measured in device pixels, so the expected size is scaled by the
    // image's pixel ratio.
    EXPECT_EQ(splash.size(), QSize(399, 239) * splash.devicePixelRatio());
    EXPECT_TRUE(splash.save(folder + "/splash.png"));
    w.ExitWithoutAsking = true;
}

}  // namespace
