// The format picker and the parameter boxes as a user works them: clicks in the category
// list, typed keys and left boxes, picked items; what lands in the settings file and what
// the controls show and draw.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "fixtures/Fixtures.h"
#include "platform/IniFile.h"
#include "platform/ScriptedDialogs.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/ui/ParameterPanel.h"
#include "profiles/ui/ProfilePicker.h"

namespace {

// Builds a name unique to the running test from its suite and test names. Each fixture passes it
// to ScratchDir, so every test names its own directory. Slashes, as in parameterised test names,
// become underscores so the name stays a single path component.
QString TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("profiles_ui_%1_%2").arg(info->test_suite_name(), info->name()).replace('/', '_');
}

// QColor(QRgb) ignores the alpha channel, so a grabbed pixel compares equal to an opaque QColor of
// the same red, green and blue.
QColor PixelAt(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

// ---------------------------------------------------------------------------- picker

// The picker on a window of the main window's size: its text box in an output group at
// (7, 431), the list on the client, and a button elsewhere.
class ProfilePickerTest : public ::testing::Test {
protected:
    // The order matters. The host is sized and its children placed before the picker is built, and
    // the change counter is connected before show. The list is built after show, and the counter
    // is reset last so nothing emitted while building counts as a user's choice. The settings path
    // is only named here; nothing creates the file.
    void SetUp() override {
        m_settings = Fixtures::ScratchDir(TestName()) + "/settings.ini";
        m_host.resize(786, 522);
        m_group = new QWidget(&m_host);
        m_group->setGeometry(7, 431, 754, 73);
        m_elsewhere = new QPushButton(QStringLiteral("elsewhere"), &m_host);
        m_elsewhere->setGeometry(7, 53, 78, 47);
        m_picker = new TProfilePicker(m_group, &m_host, m_settings);
        m_picker->PlaceEdit(91, 18);
        QObject::connect(m_picker, &TProfilePicker::edt1Change, [this] { ++m_changes; });
        m_host.show();
        m_picker->BuildFormatList();
        m_changes = 0;
    }

    // Captions in list order, read fresh on every call so they follow each expand and collapse.
    QStringList Captions() const {
        QStringList captions;
        for (const TFormatRow& row : m_picker->Rows()) captions << row.Caption;
        return captions;
    }
    // Gives -1 when no row has that caption. Rows are looked up by caption because expanding a
    // category shifts every row below it.
    int RowOf(const QString& caption) const { return int(Captions().indexOf(caption)); }
    // A point in a row of the list, x pixels from its left.
    QPoint InRow(int row, int x) const {
        // Scrolling first keeps the row inside the viewport once the list is capped in height, so
        // the returned point is one a click really reaches.
        m_picker->lst1->scrollToItem(m_picker->lst1->item(row));
        const QRect rect = m_picker->lst1->visualItemRect(m_picker->lst1->item(row));
        // x counts from the viewport's left edge. The tests use 8 to hit the expand glyph, and 60
        // or more to hit a category's caption or an entry's text.
        return {x, rect.center().y()};
    }
    // Clicks go to the viewport because a list view takes its mouse events there, not on itself.
    void ClickList(int row, int x) { QTest::mouseClick(m_picker->lst1->viewport(), Qt::LeftButton, {}, InRow(row, x)); }
    // A click on the text box toggles the list, so this expects the list closed beforehand.
    void OpenList() {
        QTest::mouseClick(m_picker->edt1, Qt::LeftButton);
        ASSERT_TRUE(m_picker->lst1->isVisible());
    }
    QString Stored(const QString& key) const { return IniFile(m_settings).ReadString("settings", key, "<none>"); }

    QString m_settings;
    QWidget m_host;
    QWidget* m_group = nullptr;
    QPushButton* m_elsewhere = nullptr;
    TProfilePicker* m_picker = nullptr;
    int m_changes = 0;
};

// After a fresh build, showing the picker writes nothing: the file must still be absent at the
// end.
TEST_F(ProfilePickerTest, FreshSettingsShowTheCollapsedCategoriesAndTheDefaultNameWithoutWriting) {
    ASSERT_EQ(m_picker->Rows().size(), 4);
    for (const TFormatRow& row : m_picker->Rows()) {
        EXPECT_TRUE(row.Info.IsCategory);
        EXPECT_TRUE(row.Info.Collapsed);
    }
    EXPECT_EQ(m_picker->edt1->text(), QString::fromLatin1(kDefaultFormatName));
    EXPECT_FALSE(m_picker->lst1->isVisible());
    EXPECT_EQ(m_picker->edt1->size(), QSize(316, 22));
    EXPECT_EQ(m_picker->imgbtn1->size(), QSize(17, 18));
    EXPECT_EQ(m_picker->edt1->textMargins(), QMargins(4, 2, 0, 0));
    EXPECT_FALSE(QFile::exists(m_settings));
}

TEST_F(ProfilePickerTest, GlyphClickOnCollapsedAudioCategoryInsertsItsEntriesAndGrowsUpwards) {
    OpenList();
    const QRect before = m_picker->lst1->geometry();
    // Each row is 20 pixels high, plus 20 for the list itself: 4 rows give 4 * 20 + 20 = 100.
    EXPECT_EQ(before.height(), 4 * 20 + 20);
    // The list's bottom edge stays at the text box's top on the client.
    const int editTop = m_group->y() + m_picker->edt1->y();
    // The list belongs to the host and the text box to the group, so the box's top on the client
    // is the group's y plus the box's y within the group.
    EXPECT_EQ(before.bottom() + 1, editTop);

    const int audio = RowOf("General Audio formates");
    // x 8 lands on the expand glyph, which toggles the category open.
    ClickList(audio, 8);
    const QList<TFormatRow>& rows = m_picker->Rows();
    // The audio category's 7 entries, codes 300 to 306, are inserted directly under it in code
    // order.
    ASSERT_EQ(rows.size(), 4 + 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(rows[audio + 1 + i].Info.IsEntry);
        EXPECT_EQ(rows[audio + 1 + i].Info.Code, 300 + i);
        EXPECT_EQ(rows[audio + 1 + i].Caption, FormatName(300 + i));
    }
    EXPECT_FALSE(rows[audio].Info.Collapsed);
    EXPECT_EQ(m_picker->lst1->count(), 11);
    const QRect after = m_picker->lst1->geometry();
    // Seven new rows of 20 pixels add 140. Because the bottom edge is fixed, the top moves up by
    // the same 140.
    EXPECT_EQ(after.height() - before.height(), 140);
    EXPECT_EQ(after.bottom(), before.bottom());
    // Expanding chooses nothing.
    EXPECT_EQ(m_changes, 0);
    // Expanding writes no settings file.
    EXPECT_FALSE(QFile::exists(m_settings));
    EXPECT_TRUE(m_picker->lst1->isVisible());
}

TEST_F(ProfilePickerTest, ListHeightStopsAt386Pixels) {
    OpenList();
    for (const char* category : {"Mobile Phone", "General Video formates", "General Audio formates"})
        ClickList(RowOf(category), 8);
    // All three expanded would need 27 * 20 + 20 = 560 pixels. The height is capped instead, and
    // the bottom still meets the text box.
    ASSERT_EQ(m_picker->Rows().size(), 4 + 6 + 10 + 7);
    EXPECT_EQ(m_picker->lst1->height(), 386);
    EXPECT_EQ(m_picker->lst1->geometry().bottom() + 1, m_group->y() + m_picker->edt1->y());
}

TEST_F(ProfilePickerTest, GlyphClickOnExpandedCategoryRemovesOnlyItsEntries) {
    OpenList();
    ClickList(RowOf("General Audio formates"), 8);
    // RowOf is asked again because expanding audio may have shifted the mobile row.
    ClickList(RowOf("Mobile Phone"), 8);
    ASSERT_EQ(m_picker->Rows().size(), 4 + 6 + 7);
    // The second glyph click on the same category collapses it.
    ClickList(RowOf("Mobile Phone"), 8);
    const QStringList captions = Captions();
    ASSERT_EQ(captions.size(), 4 + 7);
    // Mobile's first entry is gone, while audio's first and last entries, 300 and 306, remain.
    EXPECT_FALSE(captions.contains(FormatName(100)));
    EXPECT_TRUE(captions.contains(FormatName(300)));
    EXPECT_TRUE(captions.contains(FormatName(306)));
}

TEST_F(ProfilePickerTest, ClickOnEntryStoresBothKeysShowsTheNameAndHidesTheList) {
    OpenList();
    ClickList(RowOf("General Audio formates"), 8);
    // x 100 lies on the entry's text, well past the glyph area, and chooses the entry.
    ClickList(RowOf(FormatName(304)), 100);
    EXPECT_EQ(Stored("FormatName"), FormatName(304));
    // The code is stored as decimal text beside the name, both in [settings].
    EXPECT_EQ(Stored("FormatCode"), "304");
    EXPECT_EQ(m_picker->CurrentFormatCode, "304");
    EXPECT_EQ(m_picker->CurrentFormatName, FormatName(304));
    EXPECT_EQ(m_picker->edt1->text(), FormatName(304));
    // One choice raises exactly one change signal.
    EXPECT_EQ(m_changes, 1);
    EXPECT_FALSE(m_picker->lst1->isVisible());
    // Opening again selects the stored format's row and puts the pointer on its centre.
    OpenList();
    EXPECT_EQ(m_picker->lst1->currentRow(), RowOf(FormatName(304)));
    const QRect chosen = m_picker->lst1->visualItemRect(m_picker->lst1->currentItem());
    // The expected pointer position is the row rectangle's top-left plus half its width and half
    // its height (integer division), mapped to global coordinates.
    EXPECT_EQ(QCursor::pos(), m_picker->lst1->viewport()->mapToGlobal(chosen.topLeft() + QPoint(chosen.width() / 2, chosen.height() / 2)));
}

TEST_F(ProfilePickerTest, ClickOnCategoryCaptionNeitherExpandsNorChoosesButDoubleClickExpands) {
    OpenList();
    const int video = RowOf("General Video formates");
    // x 60 is past the glyph, on the caption, so a single click there does nothing.
    ClickList(video, 60);
    EXPECT_EQ(m_picker->Rows().size(), 4);
    EXPECT_EQ(m_changes, 0);
    EXPECT_EQ(Stored("FormatCode"), "<none>");
    EXPECT_TRUE(m_picker->lst1->isVisible());

    // A double click at that same point expands the category; video's ten entries start at code
    // 200.
    QTest::mouseDClick(m_picker->lst1->viewport(), Qt::LeftButton, {}, InRow(video, 60));
    EXPECT_EQ(m_picker->Rows().size(), 4 + 10);
    EXPECT_EQ(m_picker->Rows()[video + 1].Info.Code, 200);
    EXPECT_EQ(m_changes, 0);
}

TEST_F(ProfilePickerTest, HoverSelectsTheRowUnderThePointer) {
    OpenList();
    // The pointer moves with no button held. The row under it becomes current, going down and then
    // back up.
    QTest::mouseMove(m_picker->lst1->viewport(), InRow(2, 80));
    EXPECT_EQ(m_picker->lst1->currentRow(), 2);
    QTest::mouseMove(m_picker->lst1->viewport(), InRow(1, 80));
    EXPECT_EQ(m_picker->lst1->currentRow(), 1);
}

TEST_F(ProfilePickerTest, ListClosesOnPressElsewhereOnTheTextBoxAndOnDeactivationButNotOnItself) {
    OpenList();
    // A press and release on a category caption inside the list keep the list open.
    QTest::mousePress(m_picker->lst1->viewport(), Qt::LeftButton, {}, InRow(0, 60));
    QTest::mouseRelease(m_picker->lst1->viewport(), Qt::LeftButton, {}, InRow(0, 60));
    EXPECT_TRUE(m_picker->lst1->isVisible());
    QTest::mouseClick(m_elsewhere, Qt::LeftButton);
    EXPECT_FALSE(m_picker->lst1->isVisible());

    OpenList();
    QTest::mouseClick(m_picker->edt1, Qt::LeftButton);
    EXPECT_FALSE(m_picker->lst1->isVisible());

    OpenList();
    // Deactivation is sent straight to the application object, as the platform does when the
    // application loses focus.
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(m_picker->lst1->isVisible());

    // A double click on the text box (press, release, double click, release) opens and
    // closes it: closed in the end.
    QTest::mouseClick(m_picker->edt1, Qt::LeftButton);
    QTest::mouseDClick(m_picker->edt1, Qt::LeftButton);
    QTest::mouseRelease(m_picker->edt1, Qt::LeftButton);
    EXPECT_FALSE(m_picker->lst1->isVisible());
    // Opened and closed once more so the arrow-button checks start from a closed list.
    QTest::mouseClick(m_picker->edt1, Qt::LeftButton);
    EXPECT_TRUE(m_picker->lst1->isVisible());
    QTest::mouseClick(m_picker->edt1, Qt::LeftButton);

    // The arrow button opens and closes it too.
    QTest::mouseClick(m_picker->imgbtn1, Qt::LeftButton);
    EXPECT_TRUE(m_picker->lst1->isVisible());
    QTest::mouseClick(m_picker->imgbtn1, Qt::LeftButton);
    EXPECT_FALSE(m_picker->lst1->isVisible());
}

TEST_F(ProfilePickerTest, CollapsedFlagsAreSavedAndRestored) {
    OpenList();
    ClickList(RowOf("General Video formates"), 8);
    // The read defaults are the opposite of the expected values, so each check passes only if the
    // key was really written. "2" is expected false and "1" true after only the video category was
    // expanded.
    m_picker->SaveFormatListState();
    EXPECT_FALSE(IniFile(m_settings).ReadBool("lstformat", "2", true));
    EXPECT_TRUE(IniFile(m_settings).ReadBool("lstformat", "1", false));
    // Rebuilding reads the flags back, so video stays expanded: 4 + 10 = 14 rows, and 14 * 20 + 20
    // = 300 pixels.
    m_picker->BuildFormatList();
    EXPECT_EQ(m_picker->Rows().size(), 14);
    EXPECT_EQ(m_picker->lst1->height(), 300);
    EXPECT_EQ(m_picker->lst1->y(), m_picker->edt1->y() - 300 + 395);
}

TEST_F(ProfilePickerTest, RowsAreDrawnWithTheirColoursGlyphsAndIcons) {
    OpenList();
    ClickList(RowOf("General Audio formates"), 8);
    // Row 1 is made current so it draws focused. Row 0 stays unfocused and is always a category,
    // since entries follow their category.
    m_picker->lst1->setCurrentRow(1);
    // The grab paints the viewport into a pixmap, so pixel positions are viewport coordinates, the
    // same as visualItemRect.
    const QImage image = m_picker->lst1->viewport()->grab().toImage();
    const QRect focused = m_picker->lst1->visualItemRect(m_picker->lst1->item(1));
    const QRect other = m_picker->lst1->visualItemRect(m_picker->lst1->item(0));
    // The focused row: the fill inset by 2, its frame one pixel further out, nothing drawn
    // outside the frame.
    EXPECT_EQ(PixelAt(image, focused.right() - 3, focused.top() + 3), kFocusFill);
    EXPECT_EQ(PixelAt(image, focused.right() - 1, focused.center().y()), kFocusFrame);
    EXPECT_EQ(PixelAt(image, focused.left() + 1, focused.top() + 1), kFocusFrame);
    // Another row: the picker's background to the very edge.
    EXPECT_EQ(PixelAt(image, other.right(), other.top()), kPickerBackground);
    EXPECT_EQ(PixelAt(image, other.right() - 3, other.center().y()), kPickerBackground);
    // Category rows carry the expand glyph (white box) and the icon of their category.
    const QImage icon = CategoryIcon(0).toImage();
    // The icon starts 3 + 20 pixels from the row's left at the row's top, so icon pixel (10, 10)
    // lands at row offset (33, 10). The icon of category 0 is expected on row 0.
    EXPECT_EQ(PixelAt(image, other.left() + 3 + 20 + 10, other.top() + 10), QColor(icon.pixel(10, 10)));
    // The probe is 3 + 1 + 5 pixels across and 1 + 5 down, inside the glyph's white face.
    EXPECT_EQ(PixelAt(image, other.left() + 3 + 1 + 5, other.top() + 1 + 5), QColor(Qt::white));
    // An entry row's text is navy.
    const int entry = RowOf(FormatName(300));
    const QRect entryRect = m_picker->lst1->visualItemRect(m_picker->lst1->item(entry));
    bool navy = false;
    // Text edges are blended, so one navy pixel anywhere from 28 to 120 pixels in is enough. Both
    // loops stop at the first hit.
    for (int x = entryRect.left() + 28; x < entryRect.left() + 120 && !navy; ++x)
        for (int y = entryRect.top(); y <= entryRect.bottom() && !navy; ++y) navy = PixelAt(image, x, y) == kEntryText;
    EXPECT_TRUE(navy);
}

// ---------------------------------------------------------------------------- boxes

// A small profile: format 100 with every list and the H.264 extras, format 101 with frame
// sizes but no video encoder.
const char kProfile[] = R"([formatInfo100]
Format=mp4
FileExt=mp4
VideoSize=176x144,320x240,640x480
iVideoSize=1
VideoBitRate=128,256,512
iVideoBitRate=1
FrameRate=15,25
iFrameRate=1
VideoEncoder=mpeg-4,h264
iVideoEncoder=0
AudioBitRate=64,128
iAudioBitRate=1
SampleRate=22050,44100
iSampleRate=1
AudioEncoder=aac,mp3
iAudioEncoder=0
Channel=mono 1 channel,stereo 2 channels
iChannel=1
Volume=50%,100%,200%
iVolume=1
paraGop=250
paraCoder=0
paraQscale=0
[formatInfo101]
Format=mp4
FileExt=mp4
VideoSize=176x144,320x240
VideoBitRate=128,256
FrameRate=15,25
VideoEncoder=
AudioBitRate=64,128
SampleRate=22050,44100
AudioEncoder=aac
Channel=mono 1 channel
Volume=100%
)";

// Each test works on its own settings file and its own copy of kProfile. m_dialogs collects the
// messages the panel raises, and the tests count and read them.
class ParameterPanelTest : public ::testing::Test {
protected:
    // The profile is written before the panel exists, since the panel is given its path. Load(100)
    // after show fills every box from [formatInfo100] without writing the settings file.
    void SetUp() override {
        const QString dir = Fixtures::ScratchDir(TestName());
        m_settings = dir + "/settings.ini";
        const QString profile = dir + "/profile.ini";
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kProfile);
        file.close();
        m_host.resize(786, 522);
        m_panel = new TParameterPanel(&m_host, m_settings, profile);
        m_other = new QLineEdit(&m_host);
        m_host.show();
        m_panel->Load(100);
    }

    TParamComboBox* Combo(TParamBox box) const { return m_panel->Combo(box); }
    QString Stored(const QString& key, int code = 100) const {
        return IniFile(m_settings).ReadString(QStringLiteral("formatInfo%1").arg(code), key, "<none>");
    }
    // Types into an editable box key by key, as a user does.
    void Type(TParamBox box, const QString& keys, bool clearFirst = true) {
        // keyClicks sends one key event per character, so per-key filters and per-change saving
        // run as they would for a user.
        QLineEdit* edit = Combo(box)->lineEdit();
        if (clearFirst) edit->clear();
        QTest::keyClicks(edit, keys);
    }
    // The focus-out event goes to the combo itself with a tab reason. Focus does not really move,
    // but the panel reacts as when the box is left.
    void Leave(TParamBox box) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(Combo(box), &out);
    }
    void Pick(TParamBox box, const QString& item) {
        // findText matches the whole item text. A missing item ends this helper with the item
        // named in the failure.
        const int index = Combo(box)->findText(item);
        ASSERT_GE(index, 0) << item.toStdString();
        Combo(box)->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only for user picks, so it is
        // emitted by hand to drive the panel's save path.
        emit Combo(box)->activated(index);
    }

    // The declaration order matters. The dialogs exist before the scope installs them and outlive
    // it. The host, declared later, is destroyed first and takes the panel with it while the scope
    // still holds.
    ScriptedDialogs m_dialogs;
    ScopedCurrentDialogs m_scoped{m_dialogs};
    QString m_settings;
    QWidget m_host;
    TParameterPanel* m_panel = nullptr;
    QLineEdit* m_other = nullptr;
};

TEST_F(ParameterPanelTest, LoadingShowsTheProfileDefaultsWithoutSaving) {
    // Defaults follow the profile's i-keys: iVideoSize=1 picks the second of 176x144, 320x240 and
    // 640x480.
    EXPECT_EQ(Combo(TParamBox::VideoSize)->currentText(), "320x240");
    EXPECT_EQ(Combo(TParamBox::VideoBitRate)->currentText(), "256");
    EXPECT_EQ(Combo(TParamBox::FrameRate)->currentText(), "25");
    EXPECT_EQ(Combo(TParamBox::VideoEncoder)->currentText(), "mpeg-4");
    EXPECT_EQ(Combo(TParamBox::Zoom)->count(), 3);
    EXPECT_EQ(Combo(TParamBox::Zoom)->itemText(1), "Letter Box");
    EXPECT_EQ(Combo(TParamBox::Volume)->currentText(), "100%");
    EXPECT_EQ(Combo(TParamBox::VideoSize)->maxVisibleItems(), 3);
    EXPECT_FALSE(QFile::exists(m_settings));
    for (TParamBox box : kAllParamBoxes) EXPECT_TRUE(Combo(box)->isEnabled()) << ParamBoxName(box).toStdString();
    // The groups sit side by side: 7 + 374 + 6 = 387.
    EXPECT_EQ(m_panel->grpbxVideo->geometry(), QRect(7, 329, 374, 102));
    EXPECT_EQ(m_panel->grpbxAudio->geometry(), QRect(387, 329, 374, 102));
    EXPECT_EQ(m_panel->grpbxVideo->title(), "Video Options");
}

TEST_F(ParameterPanelTest, TypedFrameSizesAreCheckedWhenTheBoxIsLeft) {
    struct TCase {
        const char* typed;
        const char* message;  // nullptr: none
        const char* shown;
        const char* saved;    // "<none>": nothing saved
    };
    // Odd sizes round down (321 to 320), zero becomes 2, and 640x360 passes unchanged. A text
    // without "x" is refused, and the box then shows 320x240, not the 640x360 from the case
    // before.
    const TCase cases[] = {
        {"321x240", "Frame Size must be a multiple of 2.\nThe correct value:320x240", "320x240", "320x240"},
        {"0x0", "Frame Size must be a multiple of 2.\nThe correct value:2x2", "2x2", "2x2"},
        {"640x360", nullptr, "640x360", "640x360"},
        {"640", "Frame Size is not a valid value!", "320x240", "<none>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.typed);
        IniFile(m_settings).EraseSection("formatInfo100");
        m_dialogs.Clear();
        Type(TParamBox::VideoSize, c.typed);
        // The check and the save both wait until the box is left.
        EXPECT_EQ(Stored("paraVideoSize"), "<none>");  // nothing saved while typing
        Leave(TParamBox::VideoSize);
        if (c.message) {
            ASSERT_EQ(m_dialogs.MessageCount(), 1);
            EXPECT_EQ(m_dialogs.MessageTexts()[0], c.message);
        } else {
            EXPECT_EQ(m_dialogs.MessageCount(), 0);
        }
        EXPECT_EQ(Combo(TParamBox::VideoSize)->currentText(), c.shown);
        EXPECT_EQ(Stored("paraVideoSize"), c.saved);
    }
    // The correction comes in a box captioned "Input Error!".
    Type(TParamBox::VideoSize, "321x240");
    m_dialogs.Clear();
    Leave(TParamBox::VideoSize);
    ASSERT_EQ(m_dialogs.Messages().size(), 1);
    EXPECT_EQ(m_dialogs.Messages()[0].caption, "Input Error!");
}

TEST_F(ParameterPanelTest, TypedFrameSizeNotYetCheckedIsCommittedOnRequest) {
    m_panel->CommitTypedFrameSize();  // nothing typed: nothing checked or saved
    EXPECT_EQ(Stored("paraVideoSize"), "<none>");
    Type(TParamBox::VideoSize, "321x240");
    // Committing runs the same check as leaving the box: one message, and the corrected size is
    // saved.
    m_panel->CommitTypedFrameSize();
    EXPECT_EQ(m_dialogs.MessageCount(), 1);
    EXPECT_EQ(Stored("paraVideoSize"), "320x240");
    // An item typed in full is saved with its index.
    Type(TParamBox::VideoSize, "640x480");
    m_panel->CommitTypedFrameSize();
    EXPECT_EQ(Stored("paraVideoSize"), "640x480");
    // "640x480" matches the third item, so index 2 is saved with it. The count stays at the 1 from
    // before because the dialogs are not cleared.
    EXPECT_EQ(Stored("iVideoSize"), "2");
    EXPECT_EQ(m_dialogs.MessageCount(), 1);
}

TEST_F(ParameterPanelTest, FrameSizeKeysAreFilteredAgainstTheText) {
    // A second "x" and letters are refused silently; the first key of an empty box passes.
    Type(TParamBox::VideoSize, "32x24x0q");
    // Keys 3, 2, x, 2 and 4 pass, the second x is refused, 0 passes and q is refused, leaving
    // "32x240".
    EXPECT_EQ(Combo(TParamBox::VideoSize)->currentText(), "32x240");
    // "a" passes as the first key of an empty box, and "b" is then refused.
    Type(TParamBox::VideoSize, "ab");
    EXPECT_EQ(Combo(TParamBox::VideoSize)->currentText(), "a");
    // Backspacing to empty raises no message in this box, unlike the bit-rate box.
    QTest::keyClick(Combo(TParamBox::VideoSize)->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(Combo(TParamBox::VideoSize)->currentText(), "");
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
}

TEST_F(ParameterPanelTest, NumberBoxesTakeDigitsOnlyAndSaveEachChange) {
    for (TParamBox box : {TParamBox::VideoBitRate, TParamBox::SampleRate, TParamBox::AudioBitRate}) {
        SCOPED_TRACE(ParamBoxName(box).toStdString());
        m_dialogs.Clear();
        // The letter is dropped with one message and the digits stay. "123" is saved without
        // leaving the box, with index -1, as it matches no list item.
        Type(box, "12a3");
        EXPECT_EQ(Combo(box)->currentText(), "123");
        ASSERT_EQ(m_dialogs.MessageCount(), 1);
        EXPECT_EQ(m_dialogs.MessageTexts()[0], "Please enter numerical.");
        EXPECT_EQ(Stored(ParaKey(box)), "123");
        EXPECT_EQ(Stored(IndexKey(box)), "-1");
    }
}

TEST_F(ParameterPanelTest, EmptiedBitRateIsRefusedAndShowsTheSecondItem) {
    // Selecting all, then one backspace, empties the box in a single change.
    Combo(TParamBox::VideoBitRate)->lineEdit()->selectAll();
    QTest::keyClick(Combo(TParamBox::VideoBitRate)->lineEdit(), Qt::Key_Backspace);
    ASSERT_EQ(m_dialogs.MessageCount(), 1);
    EXPECT_EQ(m_dialogs.MessageTexts()[0], "Video BitRate is not a valid value!");
    // The box falls back to its second item, 256, which here is also the profile's default.
    EXPECT_EQ(Combo(TParamBox::VideoBitRate)->currentText(), "256");
    EXPECT_EQ(Stored("paraVideoBitRate"), "<none>");
}

TEST_F(ParameterPanelTest, PickedItemsSaveTheirValues) {
    struct TCase {
        TParamBox box;
        const char* item;
        const char* key;
        const char* saved;
    };
    // Saved values may differ from the shown text. Volume 100% saves 256 and 200% saves twice
    // that, 512; zoom, channel and audio encoder save short forms. The cases run in order on one
    // section without erasing.
    const TCase cases[] = {
        {TParamBox::Volume, "100%", "paraVolume", "256"},
        {TParamBox::Volume, "200%", "paraVolume", "512"},
        {TParamBox::Zoom, "Pan and Scan", "paraZoom", "pan"},
        {TParamBox::Zoom, "Full Screen", "paraZoom", "full"},
        {TParamBox::Channel, "mono 1 channel", "paraChannel", "1"},
        {TParamBox::AudioEncoder, "mp3", "paraAudioEncoder", "libmp3lame"},
        {TParamBox::FrameRate, "15", "paraFrameRate", "15"},
        {TParamBox::VideoSize, "640x480", "paraVideoSize", "640x480"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.item);
        Pick(c.box, c.item);
        EXPECT_EQ(Stored(c.key), c.saved);
        EXPECT_EQ(Combo(c.box)->currentText(), c.item);
    }
    // The last volume pick was 200%, the third item, so its index 2 remains.
    EXPECT_EQ(Stored("iVolume"), "2");
    EXPECT_EQ(m_dialogs.MessageCount(), 0);
}

TEST_F(ParameterPanelTest, ChoosingH264CopiesTheProfilesEncoderSettings) {
    // h264 is the second encoder item, index 1. Picking it saves the encoder's long name and
    // copies paraGop and paraCoder from the profile section.
    Pick(TParamBox::VideoEncoder, "h264");
    EXPECT_EQ(Stored("iVideoEncoder"), "1");
    EXPECT_EQ(Stored("paraVideoEncoder"), "libx264");
    EXPECT_EQ(Stored("paraGop"), "250");
    EXPECT_EQ(Stored("paraCoder"), "0");
    EXPECT_EQ(Stored("paraQscale"), "<none>");  // 0 is not above 0
}

TEST_F(ParameterPanelTest, FormatWithoutVideoEncodersDisablesAndGreysTheWholeVideoGroup) {
    // Format 101 has an empty VideoEncoder list. Load also replaces every list, so VideoSize now
    // holds two items.
    m_panel->Load(101);
    EXPECT_EQ(Combo(TParamBox::VideoSize)->count(), 2);
    // The grey is taken from a video label's disabled colour group. Greyed labels must show it as
    // their active text colour too.
    const QColor grey = m_panel->Label(TParamBox::VideoSize)->palette().color(QPalette::Disabled, QPalette::WindowText);
    for (TParamBox box : kAllParamBoxes) {
        SCOPED_TRACE(ParamBoxName(box).toStdString());
        const bool video = IsVideoBox(box);
        // Video boxes are disabled and every other box enabled; labels are grey or black to match.
        EXPECT_EQ(Combo(box)->isEnabled(), !video);
        const QColor text = m_panel->Label(box)->palette().color(QPalette::Active, QPalette::WindowText);
        EXPECT_EQ(text, video ? grey : QColor(Qt::black));
    }
    // Back to a format with encoders: enabled and black again.
    m_panel->Load(100);
    EXPECT_TRUE(Combo(TParamBox::VideoSize)->isEnabled());
    EXPECT_EQ(m_panel->Label(TParamBox::VideoSize)->palette().color(QPalette::Active, QPalette::WindowText),
              QColor(Qt::black));
}

TEST_F(ParameterPanelTest, DefaultRestoresAndSavesTheProfileChoices) {
    Pick(TParamBox::VideoSize, "176x144");
    Pick(TParamBox::Volume, "200%");
    // Default resets each box to the profile's index and saves each, untouched ones included.
    // Zoom's item 1, "Letter Box", saves "lbox"; encoder item 0, "mpeg-4", saves "mpeg4".
    m_panel->btnDefaultClick();
    EXPECT_EQ(Combo(TParamBox::VideoSize)->currentText(), "320x240");
    EXPECT_EQ(Combo(TParamBox::Volume)->currentText(), "100%");
    EXPECT_EQ(Stored("paraVideoSize"), "320x240");
    EXPECT_EQ(Stored("paraVolume"), "256");
    EXPECT_EQ(Stored("paraZoom"), "lbox");
    EXPECT_EQ(Combo(TParamBox::Zoom)->currentText(), "Letter Box");
    EXPECT_EQ(Stored("paraVideoEncoder"), "mpeg4");
}

TEST(ParamItemDelegateTest, FocusedAndOtherItemsFollowTheDrawingRule) {
    // The fill colour is one no drawing uses, so untouched pixels are easy to recognise.
    QImage image(120, 20, QImage::Format_RGB32);
    const QFont font;
    image.fill(QColor(1, 2, 3));
    {
        // The painter ends with its scope, before any pixel is read.
        QPainter painter(&image);
        // Focused, in a 120 by 20 rectangle: the frame runs on the ring one pixel in, from (1, 1)
        // to (118, 18). The fill covers (2, 2) to (117, 17), and the outer ring is left alone.
        TParamItemDelegate::PaintItem(&painter, image.rect(), "h264", true, Qt::red, font);
    }
    EXPECT_EQ(PixelAt(image, 0, 0), QColor(1, 2, 3));  // outside the frame: untouched
    EXPECT_EQ(PixelAt(image, 1, 1), QColor(122, 160, 218));
    EXPECT_EQ(PixelAt(image, 118, 18), QColor(122, 160, 218));
    EXPECT_EQ(PixelAt(image, 2, 2), QColor(185, 204, 236));
    EXPECT_EQ(PixelAt(image, 117, 17), QColor(185, 204, 236));
    bool red = false;
    // The box's colour, red, must appear nowhere in the focused drawing.
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 20; ++y) red = red || PixelAt(image, x, y) == QColor(Qt::red);
    EXPECT_FALSE(red);  // focused text is black whatever the box's colour

    image.fill(QColor(1, 2, 3));
    {
        QPainter painter(&image);
        // Unfocused, and with text far wider than the 120-pixel rectangle.
        TParamItemDelegate::PaintItem(&painter, image.rect(), "a very long encoder name that cannot fit", false,
                                      Qt::red, font);
    }
    // An unfocused item fills its whole rectangle white, corners included.
    EXPECT_EQ(PixelAt(image, 0, 0), QColor(Qt::white));
    EXPECT_EQ(PixelAt(image, 119, 19), QColor(Qt::white));
    // Cut before the right inset: the last 3 columns stay white.
    for (int y = 0; y < 20; ++y) EXPECT_EQ(PixelAt(image, 117, y), QColor(Qt::white));
}

}  // namespace
