// The main window as a user meets it: the first start, the settings it shows, closing,
// the job list (adding, removing, checks, menus, drawing), the picker reloading the boxes,
// how conversions ended (failed, cancelled, the list of problems), and screenshots for the
// eye.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/ui/JobListView.h"
#include "app/ui/ProgressWindow.h"
#include "app/ui/MainWindowFixture.h"
#include "platform/Paths.h"
#include "profiles/FormatCatalogue.h"
#include "platform/IniFile.h"
#include "profiles/ui/ParameterPanel.h"
#include "profiles/ui/ProfilePicker.h"

namespace {

// Whole seconds of a fixture as the "Length" column shows them: the reported length
// rounded toward zero.
QString SecondsOf(const char* fixture) {
    // Integer division of the reported length, for example 2090000 / 1000000 = 2.
    return QString::number(Fixtures::Facts(fixture)->ReportedDurationUs / 1000000);
}

// QColor built from a QRgb is always opaque, so comparisons with plain colours are not upset by
// the image's alpha.
QColor PixelAt(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

class MainWindowTest : public MainWindowFixture {
protected:
    // The paths are queued before the click, because btnAddClick takes the next queued answer of
    // the open-files dialog. With nothing queued, the dialog counts as cancelled.
    void Add(TfrmMain& w, const QStringList& fixtures) {
        QStringList paths;
        for (const QString& name : fixtures) paths << Fixtures::Path(name);
        m_dialogs.QueueFiles(paths);
        w.btnAddClick();
    }
    // File names only, so expected lists do not depend on the folder the fixtures live in.
    QStringList Captions(TfrmMain& w) {
        QStringList captions;
        for (int i = 0; i < w.Jobs().Count(); ++i) captions << QFileInfo(w.Jobs().Row(i).Caption).fileName();
        return captions;
    }
    std::vector<bool> Checks(TfrmMain& w) {
        std::vector<bool> checks;
        for (int i = 0; i < w.Jobs().Count(); ++i) checks.push_back(w.Jobs().Row(i).Checked);
        return checks;
    }
};

// Showing the window alone must not create the settings folder or file. The output folder shown is
// the default under the scratch HOME set by the fixture.
TEST_F(MainWindowTest, FirstStartShowsTheDefaultsAndWritesNothing) {
    TfrmMain& w = Show();
    EXPECT_EQ(w.edDirectory->text(), HomeFolder() + "/videoconverter");
    EXPECT_EQ(w.trcVolume->minimum(), 0);
    EXPECT_EQ(w.trcVolume->maximum(), 128);
    EXPECT_EQ(w.trcVolume->value(), 0);
    EXPECT_FALSE(w.ckMute->isChecked());
    EXPECT_EQ(w.Picker->edt1->text(), QString::fromLatin1(kDefaultFormatName));
    EXPECT_EQ(w.Picker->CurrentFormatCode, QString::number(kDefaultFormatCode));
    // The boxes show the default format's parameters.
    EXPECT_GT(w.Params->Combo(TParamBox::VideoSize)->count(), 0);
    EXPECT_TRUE(w.Params->Combo(TParamBox::VideoEncoder)->isEnabled());
    EXPECT_EQ(w.windowTitle(), QString::fromLatin1(kAppTitle) + FileVersionText());
    // The window's fixed client size, which the screenshot test also checks against the grabbed
    // image.
    EXPECT_EQ(w.size(), QSize(786, 522));
    EXPECT_FALSE(w.mmoLog->isVisible());
    EXPECT_FALSE(w.Picker->lst1->isVisible());
    EXPECT_TRUE(w.imgbtnPlay->isEnabled());
    EXPECT_FALSE(w.imgbtnPAuse->isEnabled());
    EXPECT_FALSE(w.trcPreview->isEnabled());
    // Nothing is written until the user changes something or closes the window.
    EXPECT_FALSE(QFile::exists(SettingsFile()));
    EXPECT_FALSE(QDir(SettingsFolder()).exists());
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
}

// Expected rectangles are in the client widget's coordinates, so the menu bar and the window frame
// do not shift them.
TEST_F(MainWindowTest, AreasAndControlsSitAtTheirPlaces) {
    TfrmMain& w = Show();
    struct TCase {
        const char* name;
        QRect rect;  // on the client
    };
    const TCase cases[] = {
        {"lvFiles", {7, 116, 495, 213}},      {"suiGroupBox1", {508, 76, 253, 253}},
        {"grpbxVideo", {7, 329, 374, 102}},   {"grpbxAudio", {387, 329, 374, 102}},
        {"suiGroupBox2", {7, 431, 754, 73}},  {"btnAdd", {7, 53, 78, 47}},
        {"btnExit", {417, 53, 78, 47}},       {"edt1", {98, 449, 316, 22}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* widget = w.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr);
        // mapTo gives the widget's top-left corner in client coordinates, however many parents lie
        // in between.
        EXPECT_EQ(QRect(widget->mapTo(w.client, QPoint(0, 0)), widget->size()), c.rect);
    }
    // Toolbar buttons in order on one row from 7 to 495, 47 pixels high.
    QPushButton* toolbar[] = {w.btnAdd, w.btnRemove, w.btnClear, w.BtnEdit, w.btnStart, w.btnExit};
    const char* captions[] = {"&Add", "&Remove", "&Clear", "&Edit", "&Start", "&Exit"};
    // Each toolbar button must start to the right of the previous one's last pixel column, so no
    // two buttons overlap.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(toolbar[i]->text(), captions[i]);
        EXPECT_EQ(toolbar[i]->y(), 53);
        EXPECT_EQ(toolbar[i]->height(), 47);
        if (i > 0) {
            EXPECT_GT(toolbar[i]->x(), toolbar[i - 1]->geometry().right());
        }
    }
    // QRect::right() is the last pixel column, so 417 + 78 - 1 = 494, plus one gives 495, the
    // toolbar's end.
    EXPECT_EQ(w.btnExit->geometry().right() + 1, 495);
    EXPECT_EQ(w.findChild<QWidget*>("pan1")->size(), QSize(243, 171));
    EXPECT_EQ(w.trcPreview->width(), 193);
    EXPECT_EQ(w.Picker->imgbtn1->size(), QSize(17, 18));
    // The drop-down button of the picker sits two pixels inside the right edge of the picker's
    // edit box.
    EXPECT_EQ(w.Picker->imgbtn1->geometry().right(), w.Picker->edt1->geometry().right() - 2);
    // The menu bar is above the toolbar.
    EXPECT_LE(w.suiMainMenu1->geometry().bottom() + 4, 53);
    // Hidden parts exist.
    for (const char* hidden : {"mmoLog", "btnStop", "btnPause", "btnResume", "cbOutputFormat", "imgPreview"}) {
        auto* widget = w.findChild<QWidget*>(hidden);
        ASSERT_NE(widget, nullptr) << hidden;
        EXPECT_FALSE(widget->isVisible()) << hidden;
    }
}

// A volume outside 0..128, such as 200 or -1, shows as 64, and a value inside the range shows as
// it is. A mute value of "7" is not checked, so not every non-zero value counts as muted.
TEST_F(MainWindowTest, VolumeAndMuteComeFromTheSettings) {
    struct TCase {
        const char* volume;
        const char* mute;
        int bar;
        bool muted;
    };
    const TCase cases[] = {{"200", "1", 64, true}, {"128", "0", 128, false}, {"-1", "7", 64, false}, {"17", "1", 17, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.volume);
        Store("volume", c.volume);
        Store("mute", c.mute);
        // Each case writes the settings first and then makes a new window, which replaces and
        // destroys the previous one, so every window reads its own case at creation.
        TfrmMain& w = Show();
        EXPECT_EQ(w.trcVolume->value(), c.bar);
        EXPECT_EQ(w.ckMute->isChecked(), c.muted);
    }
}

TEST_F(MainWindowTest, StoredFolderAndFormatAreShown) {
    Store("OutPutDir", "/srv/out");
    Store("FormatName", FormatName(203));
    Store("FormatCode", "203");
    TfrmMain& w = Show();
    EXPECT_EQ(w.edDirectory->text(), "/srv/out");
    EXPECT_EQ(w.Picker->edt1->text(), FormatName(203));
    // The encoder box holds the stored format's parameters, not the default format's.
    EXPECT_EQ(w.Params->Combo(TParamBox::VideoEncoder)->currentText(), "h264");
    // Typing a folder stores it at once.
    w.edDirectory->clear();
    // keyClicks types one character at a time. Because each edit is stored, the file holds the
    // whole path after the last key.
    QTest::keyClicks(w.edDirectory, "/tmp/x");
    EXPECT_EQ(IniFile(SettingsFile()).ReadString("settings", "OutPutDir", ""), "/tmp/x");
}

TEST_F(MainWindowTest, NoToTheExitQuestionKeepsTheWindowOpenAndYesCloses) {
    TfrmMain& w = Show();
    m_dialogs.QueueAnswer(TMsgResult::No);
    // close() returns false when the window ignores its close event, which is what the No answer
    // causes.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const auto question = m_dialogs.Messages()[0];
    EXPECT_EQ(question.text, "Do you really want to exit?");
    EXPECT_EQ(question.caption, "Warning");
    EXPECT_EQ(question.buttons, TMsgButtons::YesNo);
    EXPECT_EQ(question.icon, TMsgIcon::Question);
    // Answering No writes no settings.
    EXPECT_FALSE(QFile::exists(SettingsFile()));

    m_dialogs.QueueAnswer(TMsgResult::Yes);
    w.btnExitClick();
    EXPECT_FALSE(w.isVisible());
    // Closing saves the categories' state.
    EXPECT_TRUE(IniFile(SettingsFile()).ReadBool("lstformat", "3", false));
}

// Duplicates are dropped both within one pick and against rows already listed, and the order of
// first appearance is kept.
TEST_F(MainWindowTest, AddingFillsTheColumnsAndSkipsFilesAlreadyListed) {
    TfrmMain& w = Show();
    const QString outputFolder = HomeFolder() + "/videoconverter";
    QDir().mkpath(outputFolder);
    // An empty file already holding the first free name pushes the third row's destination on to
    // "_(new_1)".
    QFile taken(outputFolder + "/avi_mpeg4_mp3_(new).3gp");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();

    // The second copy of the .asf in the same pick is skipped, so three picked paths give two
    // rows.
    Add(w, {"asf_wmv2_wma2.asf", "asf_wmv2_wma2.asf", "tone_u8_stereo.wav"});
    ASSERT_EQ(w.Jobs().Count(), 2);
    // Only the .avi is new. The .asf is already listed, so three rows in all.
    Add(w, {"avi_mpeg4_mp3.avi", "asf_wmv2_wma2.asf"});
    ASSERT_EQ(w.Jobs().Count(), 3);
    EXPECT_EQ(Captions(w), QStringList({"asf_wmv2_wma2.asf", "tone_u8_stereo.wav", "avi_mpeg4_mp3.avi"}));

    // The dialog offers the media filters and every file.
    const auto calls = m_dialogs.Calls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls[0].kind, ScriptedDialogs::TKind::OpenFiles);
    // The filter string starts with the media groups and ends with the catch-all entry, joined by
    // Qt's ";;" separator.
    EXPECT_TRUE(calls[0].filter.startsWith("Windows Media files")) << calls[0].filter.toStdString();
    EXPECT_TRUE(calls[0].filter.endsWith(";;All files (*)")) << calls[0].filter.toStdString();

    // Lengths in whole seconds toward zero (0.5 s shows "0", 2.09 s "2").
    const char* fixtures[] = {"asf_wmv2_wma2.asf", "tone_u8_stereo.wav", "avi_mpeg4_mp3.avi"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(fixtures[i]);
        const TJobRow& row = w.Jobs().Row(i);
        EXPECT_EQ(row.Length, SecondsOf(fixtures[i]));
        EXPECT_EQ(row.TrimmedLength, row.Length);
        EXPECT_TRUE(row.Checked);
        EXPECT_TRUE(row.Progress.isEmpty());
        EXPECT_EQ(row.Caption, Fixtures::Path(fixtures[i]));
    }
    // The .wav fixture is shorter than one second, so truncation leaves "0".
    EXPECT_EQ(w.Jobs().Row(1).Length, "0");
    // The destination for the current format (3gp), past the names already taken.
    EXPECT_EQ(w.Jobs().Row(0).Destination, "asf_wmv2_wma2_(new).3gp");
    EXPECT_EQ(w.Jobs().Row(2).Destination, "avi_mpeg4_mp3_(new_1).3gp");

    // The view shows the five columns with their widths and the rows' texts.
    QHeaderView* header = w.lvFiles->header();
    const char* columns[] = {"Source", "Length", "Trimmed Length", "Destination File", "Progress"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(w.lvFiles->model()->headerData(c, Qt::Horizontal).toString(), columns[c]);
        // Each header section starts at its width from kJobColumnWidths.
        EXPECT_EQ(header->sectionSize(c), kJobColumnWidths[c]);
    }
    EXPECT_EQ(w.lvFiles->model()->rowCount(), 3);
    EXPECT_EQ(w.lvFiles->model()->index(2, 3).data().toString(), "avi_mpeg4_mp3_(new_1).3gp");
    // After adding, the first row is selected.
    EXPECT_EQ(w.lvFiles->SelectedRow(), 0);
}

// A width changed by the user survives an Add to a filled list. After Clear, the next Add lays the
// columns out again, so column 0 is back at 140.
TEST_F(MainWindowTest, AddingToAnEmptyListRebuildsTheColumnsAndToAFilledOneKeepsThem) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf"});
    w.lvFiles->header()->resizeSection(0, 200);
    Add(w, {"avi_mpeg4_mp3.avi"});
    EXPECT_EQ(w.lvFiles->header()->sectionSize(0), 200);
    w.btnClearClick();
    Add(w, {"avi_mpeg4_mp3.avi"});
    EXPECT_EQ(w.lvFiles->header()->sectionSize(0), 140);
}

// Duplicate detection compares paths with letter case. clip.avi and Clip.avi become two rows, and
// only the exact repeat of clip.avi is dropped.
TEST_F(MainWindowTest, SamePathInAnotherLetterCaseIsAnotherFile) {
    TfrmMain& w = Show();
    const QString lower = m_scratch + "/clip.avi", upper = m_scratch + "/Clip.avi";
    ASSERT_TRUE(QFile::copy(Fixtures::Path("avi_mpeg4_mp3.avi"), lower));
    ASSERT_TRUE(QFile::copy(Fixtures::Path("avi_mpeg4_mp3.avi"), upper));
    m_dialogs.QueueFiles({lower, upper, lower});
    w.btnAddClick();
    EXPECT_EQ(Captions(w), QStringList({"clip.avi", "Clip.avi"}));
}

// From the Edit button, the popup opens at the button's bottom-left corner. From a right press on
// the list, it opens at the pressed point, both in global coordinates.
TEST_F(MainWindowTest, EditButtonAndRightPressOpenTheJobPopup) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf"});
    w.BtnEdit->click();
    EXPECT_TRUE(w.PopupMenu1->isVisible());
    EXPECT_EQ(w.PopupMenu1->pos(), w.BtnEdit->mapToGlobal(QPoint(0, w.BtnEdit->height())));
    EXPECT_TRUE(w.Remove2->isEnabled());  // enabled on opening: a row is selected
    w.PopupMenu1->hide();
    const QPoint at(60, 30);
    QTest::mousePress(w.lvFiles->viewport(), Qt::RightButton, {}, at);
    EXPECT_TRUE(w.PopupMenu1->isVisible());
    EXPECT_EQ(w.PopupMenu1->pos(), w.lvFiles->viewport()->mapToGlobal(at));
    w.PopupMenu1->hide();
}

// Files that cannot be opened do not stop the others. The single warning has a heading line, then
// one "path: reason" line per failed file, in the order picked.
TEST_F(MainWindowTest, CancelledAddAddsNothingAndFilesThatCannotBeOpenedAreNamedInOneMessage) {
    TfrmMain& w = Show();
    w.btnAddClick();  // nothing queued: cancelled
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
    Add(w, {"random.bin", "mp4_h264_aac.mp4", "text.mp4"});
    ASSERT_EQ(w.Jobs().Count(), 1);
    EXPECT_EQ(QFileInfo(w.Jobs().Row(0).Caption).fileName(), "mp4_h264_aac.mp4");
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const auto shown = m_dialogs.Messages()[0];
    EXPECT_EQ(shown.icon, TMsgIcon::Warning);
    const QStringList lines = shown.text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << shown.text.toStdString();
    EXPECT_TRUE(lines[1].startsWith(Fixtures::Path("random.bin") + ": ")) << shown.text.toStdString();
    EXPECT_TRUE(lines[2].startsWith(Fixtures::Path("text.mp4") + ": ")) << shown.text.toStdString();
    // section(": ", 1) is the text after the path, so each line must carry a reason of more than
    // three characters.
    for (int i = 1; i < 3; ++i) EXPECT_GT(lines[i].section(": ", 1).size(), 3) << "a reason follows the name";
    EXPECT_TRUE(w.mmoLog->toPlainText().contains(Fixtures::Path("text.mp4")));
}

// Destinations are renamed when the format changes. The zoom value a row carries is taken from the
// zoom box when the row is added.
TEST_F(MainWindowTest, DestinationFollowsTheChosenFormatAndNewRowsTakeTheZoomBox) {
    TfrmMain& w = Show();
    Add(w, {"mp4_h264_aac.mp4"});
    ASSERT_EQ(w.Jobs().Count(), 1);
    EXPECT_EQ(w.Jobs().Row(0).Destination, "mp4_h264_aac_(new).3gp");
    EXPECT_EQ(w.Jobs().Row(0).Record.Zoom, "lbox") << "a fresh format letter-boxes";
    EXPECT_EQ(w.Params->Combo(TParamBox::Zoom)->currentText(), "Letter Box");
    // Another format from the picker: the list names the outputs it will make.
    QTest::mouseClick(w.Picker->edt1, Qt::LeftButton);
    // Builds a point on the vertical centre of a picker row, at the given distance from its left
    // edge.
    auto rowPoint = [&](int row, int x) {
        return QPoint(x, w.Picker->lst1->visualItemRect(w.Picker->lst1->item(row)).center().y());
    };
    // A click at x 8 on row 3, then a click at x 100 on row 4, picks a format. The picker test
    // checks the same steps and shows format 300 is chosen.
    QTest::mouseClick(w.Picker->lst1->viewport(), Qt::LeftButton, {}, rowPoint(3, 8));
    QTest::mouseClick(w.Picker->lst1->viewport(), Qt::LeftButton, {}, rowPoint(4, 100));
    ASSERT_EQ(IniFile(SettingsFile()).ReadString("settings", "FormatCode", ""), "300");
    EXPECT_EQ(w.Jobs().Row(0).Destination, "mp4_h264_aac_(new).mp3");
    // Back to a video format, whose zoom box the user sets to Full Screen: the next row
    // takes it, the earlier row keeps its own until Start.
    IniFile(SettingsFile()).WriteInteger("settings", "FormatCode", 204);
    w.Picker->CurrentFormatCode = "204";
    w.edt1Change();
    EXPECT_EQ(w.Jobs().Row(0).Destination, "mp4_h264_aac_(new).avi");
    QComboBox* zoom = w.Params->Combo(TParamBox::Zoom);
    ASSERT_EQ(zoom->itemText(0), "Full Screen");
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // signal is emitted by hand to act as the user.
    zoom->setCurrentIndex(0);
    emit zoom->activated(0);
    Add(w, {"avi_mpeg4_mp3.avi"});
    ASSERT_EQ(w.Jobs().Count(), 2);
    EXPECT_EQ(w.Jobs().Row(1).Record.Zoom, "full");
    EXPECT_EQ(w.Jobs().Row(1).Destination, "avi_mpeg4_mp3_(new).avi");
    // The earlier row keeps the zoom value it was added with.
    EXPECT_EQ(w.Jobs().Row(0).Record.Zoom, "lbox");
}

// Removing the last row selects the new last row. Removing any other row selects the row that
// moves into its place. Removing the only row leaves nothing selected (-1).
TEST_F(MainWindowTest, RemoveSelectsTheFollowingOrTheNewLastRow) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi", "tone_u8_stereo.wav"});
    ASSERT_EQ(w.Jobs().Count(), 3);
    w.lvFiles->SelectRow(2);
    w.btnRemoveClick();
    EXPECT_EQ(Captions(w), QStringList({"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi"}));
    EXPECT_EQ(w.lvFiles->SelectedRow(), 1);
    w.lvFiles->SelectRow(0);
    w.btnRemoveClick();
    EXPECT_EQ(Captions(w), QStringList({"avi_mpeg4_mp3.avi"}));
    EXPECT_EQ(w.lvFiles->SelectedRow(), 0);
    w.btnRemoveClick();
    EXPECT_EQ(w.Jobs().Count(), 0);
    EXPECT_EQ(w.lvFiles->SelectedRow(), -1);
    // With no row selected, Remove must leave the list as it is.
    w.btnRemoveClick();  // nothing selected: nothing happens
    EXPECT_EQ(w.Jobs().Count(), 0);

    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi"});
    w.btnClearClick();
    EXPECT_EQ(w.Jobs().Count(), 0);
    // Clear empties the view's model too, not only the job list.
    EXPECT_EQ(w.lvFiles->model()->rowCount(), 0);
}

// Check1 and Uncheck1 change only the selected row, CheckAll1 and UncheckAll1 change every row,
// and ReserveCheck1 inverts every row. For example, {true, false, true} becomes {false, true,
// false}.
TEST_F(MainWindowTest, CheckMenuItemsActOnAllOrTheSelectedRow) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi", "tone_u8_stereo.wav"});
    w.lvFiles->SelectRow(1);
    w.Uncheck1->trigger();
    EXPECT_EQ(Checks(w), std::vector<bool>({true, false, true}));
    w.ReserveCheck1->trigger();
    EXPECT_EQ(Checks(w), std::vector<bool>({false, true, false}));
    w.CheckAll1->trigger();
    EXPECT_EQ(Checks(w), std::vector<bool>({true, true, true}));
    w.UncheckAll1->trigger();
    EXPECT_EQ(Checks(w), std::vector<bool>({false, false, false}));
    w.lvFiles->SelectRow(2);
    w.Check1->trigger();
    EXPECT_EQ(Checks(w), std::vector<bool>({false, false, true}));
    // A click on a row's check box toggles it.
    QTest::mouseClick(w.lvFiles->viewport(), Qt::LeftButton, {}, w.lvFiles->CheckBoxRect(0).center());
    EXPECT_EQ(Checks(w), std::vector<bool>({true, false, true}));
    // The model reports the toggled state through CheckStateRole.
    EXPECT_EQ(w.lvFiles->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

// The menus' aboutToShow signals are emitted by hand, which runs their enabling code without
// opening them. Before the first emission, the WaterMark items are hidden.
TEST_F(MainWindowTest, MenusEnableTheirRowItemsOnlyWithASelectedRow) {
    TfrmMain& w = Show();
    EXPECT_FALSE(w.WaterMark1->isVisible());
    EXPECT_FALSE(w.WaterMark2->isVisible());
    QAction* editItems[] = {w.Crop1, w.Trim1, w.WaterMark1, w.CheckAll1, w.UncheckAll1, w.ReserveCheck1, w.Check1, w.Uncheck1};
    QAction* popupItems[] = {w.Crop2, w.Trim2, w.WaterMark2, w.Infomation1, w.Remove2, w.Clear2, w.Start2};
    auto expectEnabled = [&](bool enabled) {
        emit w.Edit2->aboutToShow();
        emit w.PopupMenu1->aboutToShow();
        for (QAction* a : editItems) EXPECT_EQ(a->isEnabled(), enabled) << a->objectName().toStdString();
        for (QAction* a : popupItems) EXPECT_EQ(a->isEnabled(), enabled) << a->objectName().toStdString();
        // Adding files stays possible whether or not any rows exist.
        EXPECT_TRUE(w.AddFiles1->isEnabled());
        EXPECT_TRUE(w.WaterMark1->isVisible());
        EXPECT_TRUE(w.WaterMark2->isVisible());
    };
    {
        SCOPED_TRACE("empty list");
        expectEnabled(false);
    }
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi"});
    {
        SCOPED_TRACE("a row selected");
        expectEnabled(true);
    }
    // SelectRow(-1) clears the selection while the rows stay.
    w.lvFiles->SelectRow(-1);
    {
        SCOPED_TRACE("rows, none selected");
        expectEnabled(false);
    }
    // A doubled ampersand shows one literal "&" instead of marking a shortcut. The texts are
    // pinned exactly as the window shows them.
    EXPECT_EQ(w.WaterMark1->text(), "&Video Effect && Water Mark");
    EXPECT_EQ(w.ReserveCheck1->text(), "&Reverse Check");
    EXPECT_EQ(w.Infomation1->text(), "Video Infomation");
}

// A double click on row 1 asks for a preview of row 1. With PlayAfterAdd set, the next Add asks
// for row 0 and clears the flag.
TEST_F(MainWindowTest, DoubleClickOnASelectedRowAsksForItsPreview) {
    TfrmMain& w = Show();
    QSignalSpy spy(&w, &TfrmMain::PreviewRequested);
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi"});
    const QRect row1 = w.lvFiles->visualRect(w.lvFiles->model()->index(1, 1));
    QTest::mouseDClick(w.lvFiles->viewport(), Qt::LeftButton, {}, row1.center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toInt(), 1);
    // Play pressed on an empty list: the preview follows the next Add.
    w.btnClearClick();
    w.PlayAfterAdd = true;
    Add(w, {"avi_mpeg4_mp3.avi"});
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1][0].toInt(), 0);
    EXPECT_FALSE(w.PlayAfterAdd);
}

// The skin index is stored before each window is made, so each new window paints with that skin.
TEST_F(MainWindowTest, RowsAlternateWithTheSkinsTintAndTheSelectionIsFramed) {
    for (int skin : {0, 2, 9}) {
        SCOPED_TRACE(skin);
        Store("skinIndex", QString::number(skin));
        TfrmMain& w = Show();
        Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi", "tone_u8_stereo.wav"});
        w.lvFiles->SelectRow(2);
        // Focus is moved away from the list. Because focus may still land elsewhere, the expected
        // selection colours are chosen from hasFocus below.
        w.btnAdd->setFocus();
        const QImage image = w.lvFiles->viewport()->grab().toImage();
        // The sample is taken 50 pixels into the empty Progress cell, so no text can cover the
        // sampled pixel.
        const int x = w.lvFiles->header()->sectionViewportPosition(4) + 50;  // the empty "Progress" cell
        auto rowRect = [&](int row) { return w.lvFiles->visualRect(w.lvFiles->model()->index(row, 4)); };
        // Even rows are white, and odd rows use the skin's tint.
        EXPECT_EQ(PixelAt(image, x, rowRect(0).center().y()), QColor(Qt::white));
        EXPECT_EQ(PixelAt(image, x, rowRect(1).center().y()), OddRowTint(skin));
        const QColor expectedTint = skin == 0 ? QColor(226, 230, 246) : skin == 2 ? QColor(248, 242, 224) : QColor(235, 235, 235);
        EXPECT_EQ(OddRowTint(skin), expectedTint);
        // The selected row without the focus: its fill, framed one pixel in from its edges.
        const QRect selected = rowRect(2);
        const bool focused = w.lvFiles->hasFocus();
        EXPECT_EQ(PixelAt(image, x, selected.center().y()), focused ? kRowSelectedFocused : kRowSelectedUnfocused);
        // The frame lies one pixel inside the row's top and bottom edges, and the fill lies in the
        // middle.
        EXPECT_EQ(PixelAt(image, x, selected.top() + 1), focused ? kRowFrameFocused : kRowFrameUnfocused);
        EXPECT_EQ(PixelAt(image, x, selected.bottom() - 1), focused ? kRowFrameFocused : kRowFrameUnfocused);
        // The first column's check box: a black outline.
        const QRect box = w.lvFiles->CheckBoxRect(0);
        // One pixel inside the left edge of the check box is its black outline.
        EXPECT_EQ(PixelAt(image, box.left() + 1, box.center().y()), QColor(Qt::black));
    }
}

TEST_F(MainWindowTest, ChoosingAFormatInThePickerReloadsTheBoxes) {
    TfrmMain& w = Show();
    EXPECT_TRUE(w.Params->Combo(TParamBox::VideoEncoder)->isEnabled());
    QTest::mouseClick(w.Picker->edt1, Qt::LeftButton);
    ASSERT_TRUE(w.Picker->lst1->isVisible());
    auto rowPoint = [&](int row, int x) {
        return QPoint(x, w.Picker->lst1->visualItemRect(w.Picker->lst1->item(row)).center().y());
    };
    QTest::mouseClick(w.Picker->lst1->viewport(), Qt::LeftButton, {}, rowPoint(3, 8));
    // The four category rows plus the seven entries of the opened one.
    ASSERT_EQ(w.Picker->lst1->count(), 4 + 7);
    // The second click picks a format: the list closes, and code 300 is stored at once.
    QTest::mouseClick(w.Picker->lst1->viewport(), Qt::LeftButton, {}, rowPoint(4, 100));
    EXPECT_FALSE(w.Picker->lst1->isVisible());
    EXPECT_EQ(w.Picker->edt1->text(), FormatName(300));
    EXPECT_EQ(IniFile(SettingsFile()).ReadString("settings", "FormatCode", ""), "300");
    // An audio format: the video group is off, the audio boxes hold its lists.
    EXPECT_FALSE(w.Params->Combo(TParamBox::VideoEncoder)->isEnabled());
    EXPECT_FALSE(w.Params->Combo(TParamBox::VideoSize)->isEnabled());
    EXPECT_TRUE(w.Params->Combo(TParamBox::AudioEncoder)->isEnabled());
    // The boxes now belong to format 300.
    EXPECT_EQ(w.Params->Boxes().Code(), 300);
    // A press on the job list closes the open picker; Default works on the new format.
    QTest::mouseClick(w.Picker->edt1, Qt::LeftButton);
    ASSERT_TRUE(w.Picker->lst1->isVisible());
    // A press on the job list outside the picker closes its open list.
    QTest::mouseClick(w.lvFiles->viewport(), Qt::LeftButton, {}, QPoint(50, 100));
    EXPECT_FALSE(w.Picker->lst1->isVisible());
    w.btnDefault->click();
    // Default writes the parameters into the section of the format now chosen, formatInfo300.
    EXPECT_FALSE(IniFile(SettingsFile()).ReadString("formatInfo300", "paraAudioEncoder", "").isEmpty());
}

TEST_F(MainWindowTest, StartConvertsTheCheckedRowsWhileTheProgressWindowIsShown) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi"});
    // Unchecking row 1 directly, so only row 0 is converted.
    w.Jobs().Row(1).Checked = false;
    QSignalSpy changed(w.lvFiles->model(), &QAbstractItemModel::dataChanged);
    bool shownDuringRun = false;
    // A zero timer fires only when an event loop runs. Since the click returns after the batch has
    // ended, the timer fires inside the run and sees the progress window while it is up.
    QTimer::singleShot(0, &w, [&] { shownDuringRun = w.frmProgress() && w.frmProgress()->isVisible(); });
    w.btnStart->click();  // returns once the batch has ended
    ASSERT_NE(w.frmProgress(), nullptr);
    EXPECT_TRUE(shownDuringRun);
    EXPECT_FALSE(w.frmProgress()->isVisible());
    EXPECT_EQ(w.Jobs().Row(0).Progress, "100%");
    EXPECT_TRUE(w.Jobs().Row(1).Progress.isEmpty());
    // The row was repainted through the model when its text changed.
    bool row0 = false;
    // The first argument of dataChanged is the top-left index of the changed range.
    for (const QList<QVariant>& args : changed) row0 = row0 || args[0].toModelIndex().row() == 0;
    EXPECT_TRUE(row0);
    const QString output = HomeFolder() + "/videoconverter/asf_wmv2_wma2_(new).3gp";
    EXPECT_TRUE(QFileInfo(output).size() > 0) << output.toStdString();
    EXPECT_FALSE(QFile::exists(HomeFolder() + "/videoconverter/avi_mpeg4_mp3_(new).3gp"));
    // After the batch, the buttons that were off during the run are enabled again.
    for (QPushButton* b : {w.btnAdd, w.btnRemove, w.btnClear, w.btnStart}) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(m_dialogs.MessageCount(), 0);

    // A second Start reuses the window and names the next output past the first.
    QTimer::singleShot(0, &w, [&] { shownDuringRun = w.frmProgress()->isVisible(); });
    TfrmProgress* first = w.frmProgress();
    w.Start1->trigger();
    EXPECT_EQ(w.frmProgress(), first);
    EXPECT_TRUE(QFile::exists(HomeFolder() + "/videoconverter/asf_wmv2_wma2_(new_1).3gp"));
}

// With no row checked, Start converts nothing, writes no output file and shows no message.
TEST_F(MainWindowTest, StartWithNothingCheckedDoesNothing) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf"});
    w.UncheckAll1->trigger();
    w.btnStartClick();
    EXPECT_TRUE(w.Jobs().Row(0).Progress.isEmpty());
    EXPECT_TRUE(QDir(HomeFolder() + "/videoconverter").entryList(QDir::Files).isEmpty());
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
}

// The source file is removed after it was added, so Start finds it missing. One error names the
// problem, and not even the still-present first row is converted.
TEST_F(MainWindowTest, StartWithAFileGoneShowsTheErrorAndConvertsNothing) {
    TfrmMain& w = Show();
    const QString copy = m_scratch + "/gone.avi";
    ASSERT_TRUE(QFile::copy(Fixtures::Path("avi_mpeg4_mp3.avi"), copy));
    m_dialogs.QueueFiles({Fixtures::Path("asf_wmv2_wma2.asf"), copy});
    w.btnAddClick();
    ASSERT_EQ(w.Jobs().Count(), 2);
    ASSERT_TRUE(QFile::remove(copy));
    w.btnStartClick();
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const auto shown = m_dialogs.Messages()[0];
    EXPECT_EQ(shown.icon, TMsgIcon::Error);
    // The error uses the application title as its caption, not "Warning".
    EXPECT_EQ(shown.caption, QString::fromLatin1(kAppTitle));
    EXPECT_TRUE(shown.text.endsWith('.')) << shown.text.toStdString();
    EXPECT_FALSE(w.frmProgress()->isVisible());
    EXPECT_TRUE(w.Jobs().Row(0).Progress.isEmpty());
    EXPECT_TRUE(QDir(HomeFolder() + "/videoconverter").entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(w.btnStart->isEnabled());
}

TEST_F(MainWindowTest, Screenshot) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi", "tone_u8_stereo.wav", "mp4_h264_aac.mp4"});
    w.Jobs().Row(1).Checked = false;
    w.Jobs().Row(2).Progress = "45%";
    w.lvFiles->SelectRow(1);
    QTest::mouseClick(w.Picker->edt1, Qt::LeftButton);
    // Opens the picker and clicks its second row at x 8, so the screenshot shows the picker open.
    QTest::mouseClick(w.Picker->lst1->viewport(), Qt::LeftButton, {},
                      QPoint(8, w.Picker->lst1->visualItemRect(w.Picker->lst1->item(1)).center().y()));
    QApplication::processEvents();
    const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const QImage image = w.grab().toImage();
    // grab() returns device pixels, so the expected 786x522 is scaled by the image's pixel ratio.
    EXPECT_EQ(image.size(), QSize(786, 522) * image.devicePixelRatio());
    ASSERT_TRUE(image.save(folder + "/main_window.png"));
}

class MainWindowResultsTest : public MainWindowTest {
protected:
    // Format 204 (AVI) with big pictures, so that the 8-second clip converts slowly enough
    // to be cancelled.
    void SlowFormat() {
        Store("FormatCode", "204");
        IniFile(SettingsFile()).WriteString("formatInfo204", "paraVideoSize", "1280x720");
    }
    // Any earlier copy is removed first, because QFile::copy does not overwrite an existing file.
    QString Copy(const char* fixture, const QString& name) {
        const QString path = m_scratch + "/" + name;
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(Fixtures::Path(fixture), path));
        return path;
    }
    // Reads the tooltip the model gives for one cell of the job list.
    QString ToolTip(TfrmMain& w, int row, int column) {
        return w.lvFiles->model()->data(w.lvFiles->model()->index(row, column), Qt::ToolTipRole).toString();
    }
    QString OutputFolder() const { return HomeFolder() + "/videoconverter"; }
    // For the eye: the window as the user sees it now.
    void SaveScreenshot(TfrmMain& w, const char* name) {
        const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
        QDir().mkpath(folder);
        QApplication::processEvents();
        EXPECT_TRUE(w.grab().toImage().save(folder + "/" + name));
    }
};

TEST_F(MainWindowResultsTest, FailedRowSaysSoWithItsReasonAndOneListComesAfterTheBatch) {
    SlowFormat();
    TfrmMain& w = Show();
    // A WAV file cut right after its header. It is accepted when added and fails only when
    // converted.
    const QString bad = Fixtures::CopyCutAfterHeader("tone_48k_mono.wav", m_scratch + "/cut off.wav");
    m_dialogs.QueueFiles({bad, Fixtures::Path("avi_mpeg4_mp3.avi")});
    w.btnAddClick();
    ASSERT_EQ(w.Jobs().Count(), 2);
    // Written after the rows are added and before Start, so this batch runs at 320x240 instead of
    // SlowFormat's 1280x720.
    IniFile(SettingsFile()).WriteString("formatInfo204", "paraVideoSize", "320x240");
    w.btnStart->click();  // returns once the batch has ended

    EXPECT_EQ(w.Jobs().Row(0).Progress, "Failed");
    EXPECT_EQ(w.Jobs().Row(1).Progress, "100%");
    // The Progress cell's tooltip carries the failure reason, the Source cell's tooltip carries
    // the full path, and a converted row's tooltip is just "100%".
    EXPECT_TRUE(ToolTip(w, 0, 4).contains("Nothing was written")) << ToolTip(w, 0, 4).toStdString();
    EXPECT_TRUE(ToolTip(w, 0, 0).contains(bad));
    EXPECT_EQ(ToolTip(w, 1, 4), "100%");
    EXPECT_TRUE(w.mmoLog->toPlainText().contains(bad)) << w.mmoLog->toPlainText().toStdString();
    // The problem list comes once, after the whole batch, and names only rows that did not
    // convert.
    ASSERT_EQ(m_dialogs.MessageCount(), 1) << m_dialogs.MessageTexts().join("\n").toStdString();
    const auto list = m_dialogs.Messages()[0];
    EXPECT_EQ(list.icon, TMsgIcon::Warning);
    EXPECT_TRUE(list.text.contains(bad + ": Failed")) << list.text.toStdString();
    EXPECT_FALSE(list.text.contains("avi_mpeg4_mp3")) << list.text.toStdString();
    EXPECT_FALSE(w.frmProgress()->isVisible());
    EXPECT_TRUE(w.btnStart->isEnabled());
    EXPECT_TRUE(QFileInfo(OutputFolder() + "/avi_mpeg4_mp3_(new).avi").size() > 0);
    // The failed row's word stands out in the drawn list.
    EXPECT_EQ(ProgressTextColor(w.Jobs().Row(0).Progress), kProgressFailed);
    SaveScreenshot(w, "main_window_failed.png");
}

TEST_F(MainWindowResultsTest, CancelMarksTheRunningRowAndRemovesItsOutput) {
    SlowFormat();
    TfrmMain& w = Show();
    m_dialogs.QueueFiles({Copy("clip_8s.mp4", "first.mp4"), Copy("clip_8s.mp4", "second.mp4")});
    w.btnAddClick();
    ASSERT_EQ(w.Jobs().Count(), 2);
    // Row 1 holds an earlier result. Because Start clears it, an empty text afterwards shows that
    // row 1 never started.
    w.Jobs().Row(1).Progress = "100%";  // from an earlier batch; Start clears it
    bool cancelled = false;
    QTimer poll;
    // The timer fires every 20 ms inside the run. It clicks Cancel once, as soon as row 0 shows a
    // percentage below 100%, so the cancel lands mid-conversion.
    QObject::connect(&poll, &QTimer::timeout, &w, [&] {
        if (cancelled || !w.frmProgress() || !w.frmProgress()->isVisible()) return;
        const QString progress = w.Jobs().Row(0).Progress;
        if (!progress.endsWith('%') || progress == "100%") return;
        cancelled = true;
        w.frmProgress()->btnCancel->click();
    });
    poll.start(20);
    w.btnStart->click();
    poll.stop();
    // If the clip converted before the timer caught it, the test stops here and prints the row's
    // last text.
    ASSERT_TRUE(cancelled) << "the batch ended before Cancel: " << w.Jobs().Row(0).Progress.toStdString();
    EXPECT_EQ(w.Jobs().Row(0).Progress, "Cancelled");
    EXPECT_EQ(w.Jobs().Row(1).Progress, "") << "a row that never started is not marked";
    EXPECT_EQ(ToolTip(w, 1, 4), "");
    // Hidden files count too, so no partial output of the cancelled row may be left behind.
    const QStringList left = QDir(OutputFolder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    // A cancel alone brings no problem list.
    EXPECT_EQ(m_dialogs.MessageCount(), 0) << "a cancel is no failure to list";
    EXPECT_FALSE(w.frmProgress()->isVisible());
    for (QPushButton* b : {w.btnAdd, w.btnRemove, w.btnClear, w.btnStart}) EXPECT_TRUE(b->isEnabled());
    SaveScreenshot(w, "main_window_cancelled.png");
}

// The rows of every ending as the user sees them, and the list box, saved for the eye.
TEST_F(MainWindowResultsTest, ScreenshotOfTheEndings) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi", "mp4_h264_aac.mp4", "sar.mkv"});
    const char* words[] = {"100%", "Failed", "Incomplete", "Cancelled"};
    // The ending words are set on the rows directly, bypassing the model.
    for (int row = 0; row < 4; ++row) w.Jobs().Row(row).Progress = words[row];
    // Resets the model so the view repaints with the texts set behind its back.
    w.lvFiles->Model()->Reset();
    QApplication::processEvents();
    const QImage image = w.lvFiles->viewport()->grab().toImage();
    // Each word is drawn in its colour inside the "Progress" cell.
    const int left = w.lvFiles->header()->sectionViewportPosition(kProgressColumn);
    for (int row = 0; row < 4; ++row) {
        const QRect cell = w.lvFiles->visualRect(w.lvFiles->model()->index(row, kProgressColumn));
        const QColor want = ProgressTextColor(words[row]);
        int matching = 0;
        // Counts pixels in the cell whose summed channel distance to the word's colour is under
        // 100. For example, (200, 30, 30) against (220, 20, 20) is 20 + 10 + 10 = 40, so it
        // counts. More than three such pixels mean the word was drawn in its colour.
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = left; x < left + kJobColumnWidths[kProgressColumn] && x < image.width(); ++x) {
                const QColor c = PixelAt(image, x, y);
                matching += std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                                    std::abs(c.blue() - want.blue()) < 100 ? 1 : 0;
            }
        EXPECT_GT(matching, 3) << words[row];
    }
    const QString folder = QStringLiteral(KELTO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(w.grab().toImage().save(folder + "/main_window_endings.png"));
    // A message box filled with BatchProblemsText for two sample problem lines, shown only so it
    // can be grabbed.
    QMessageBox box(QMessageBox::Warning, "Warning",
                    BatchProblemsText({w.Jobs().Row(1).Caption + ": Failed. Error opening filters: Invalid argument",
                                       w.Jobs().Row(2).Caption +
                                           ": Incomplete. The input is damaged: 2.1 s of 4.0 s converted. First "
                                           "library message: Error at MB: 56"}));
    box.show();
    QApplication::processEvents();
    ASSERT_TRUE(box.grab().toImage().save(folder + "/batch_problems.png"));
}


// A row whose watermark image is missing blocks the whole batch. The one message names the image
// and that row's source only, and nothing is converted, not even the other row.
TEST_F(MainWindowResultsTest, StartListsAnUnreadableWatermarkImageAndConvertsNothing) {
    TfrmMain& w = Show();
    Add(w, {"asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi"});
    const QString image = m_scratch + "/gone logo.bmp";
    w.Jobs().Row(1).Record.WaterImage = image;
    w.btnStartClick();
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    const QString text = m_dialogs.Messages()[0].text;
    EXPECT_TRUE(text.contains(image)) << text.toStdString();
    EXPECT_TRUE(text.contains(w.Jobs().Row(1).Caption)) << text.toStdString();
    EXPECT_FALSE(text.contains(w.Jobs().Row(0).Caption)) << text.toStdString();
    EXPECT_TRUE(QDir(OutputFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(w.Jobs().Row(0).Progress.isEmpty());
    EXPECT_TRUE(w.btnStart->isEnabled());
}

}  // namespace
