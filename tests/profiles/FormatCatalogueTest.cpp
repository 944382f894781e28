// The catalogue, the rows of the category list and their saved state, and the current
// format of the settings file.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/ProfileFile.h"

namespace {

// Fixture that gives each test a fresh temporary directory, so the settings file starts out absent
// and no test sees another's writes.
class FormatCatalogueTest : public ::testing::Test {
protected:
    // Path of the settings file in the fixture's directory; the file exists only once something
    // writes to it.
    QString Settings() const { return dir.filePath("keltozuz3ivconverter.ini"); }
    QTemporaryDir dir;
};

// Collects the row captions in order, so two row lists can be compared as whole string lists.
QStringList Captions(const QList<TFormatRow>& rows) {
    QStringList captions;
    for (const TFormatRow& row : rows) captions << row.Caption;
    return captions;
}

TEST(FormatCatalogue, CodesNamesAndCategories) {
    // Category × 100 + entry index, with the names exactly as listed.
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "WMV Video(*.wmv)"},
        {100, "Mobile Phone 3GP h263 Video(*.3gp)"},
        {103, "Mobile Phone 3GP2 MPEG-4 Video(*.3gp)"},
        {105, "Nokia N Series MPEG-4 Video(*.mp4)"},
        {200, "MPEG-1 Video (*.mpg)"},
        {203, "H.264/MPEG-4 AVC Video (*.mp4)"},
        {208, "DV - NTSC -Digital Video Format (*.dv)"},
        {209, "DV - PAL -Digital Video Format (*.dv)"},
        {301, "AAC Advenced Audio Codec (*.aac)"},
        {303, "WMA - Windows Meida Audio (*.wma)"},
        {306, "AC-3 Audio Codec (*.ac3)"},
    };
    // Each listed code must name its entry and also count as a valid code.
    for (const auto& c : cases) {
        EXPECT_EQ(FormatName(c.code), c.name) << c.code;
        EXPECT_TRUE(IsFormatCode(c.code));
    }
    // Codes just past each category's last entry (106, 210, 307), below zero, or in a category
    // beyond 3 are rejected with an empty name; 1 and 99 show that category 0 holds only entry 0.
    for (int code : {-1, 1, 99, 106, 210, 307, 400, 5000}) {
        EXPECT_FALSE(IsFormatCode(code)) << code;
        EXPECT_EQ(FormatName(code), "") << code;
    }
    // The category is the hundreds part of the code: 105 / 100 = 1.
    EXPECT_EQ(CategoryOf(105), 1);
    EXPECT_EQ(CategoryOf(0), 0);
    EXPECT_EQ(CategoryOf(306), 3);
    EXPECT_EQ(FormatSection(105), "formatInfo105");

    // The 24 codes are 1 + 6 + 10 + 7 entries in categories 0 to 3, in ascending order from 0 to
    // 306.
    const QList<int> codes = FormatCodes();
    ASSERT_EQ(codes.size(), 24);
    EXPECT_EQ(codes.front(), 0);
    EXPECT_EQ(codes.back(), 306);
    EXPECT_EQ(CategoryCaption(0), "Windows Meida Video");
    EXPECT_EQ(CategoryCaption(1), "Mobile Phone");
    EXPECT_EQ(CategoryCaption(2), "General Video formates");
    EXPECT_EQ(CategoryCaption(3), "General Audio formates");
    EXPECT_EQ(CategoryCaption(4), "");
}

TEST_F(FormatCatalogueTest, FreshSettingsGiveFourCollapsedCategoriesAndNoSelection) {
    TFormatNames names;
    const TFormatList list = BuildFormatList(Settings(), names);
    // With no stored state every category is collapsed, so only the four header rows exist, each
    // carrying its category number as its Code.
    ASSERT_EQ(list.Rows.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const TItemInfo& info = list.Rows[i].Info;
        EXPECT_TRUE(info.IsCategory);
        EXPECT_FALSE(info.IsEntry);
        EXPECT_TRUE(info.Collapsed);
        EXPECT_EQ(info.Code, i);
    }
    EXPECT_EQ(Captions(list.Rows),
              QStringList({"Windows Meida Video", "Mobile Phone", "General Video formates", "General Audio formates"}));
    // Four rows give (4 + 1) × 20 = 100 under the filling rule.
    EXPECT_EQ(list.Height, 100);
    // With no stored format, the edit text falls back to the name of code 100, the same default
    // that CurrentFormatCode reports.
    EXPECT_EQ(list.EditText, "Mobile Phone 3GP h263 Video(*.3gp)");
    EXPECT_EQ(list.SelectedRow, -1);  // its category is collapsed
    // The names table is filled although nothing is expanded.
    EXPECT_EQ(names.At(1, 5), "Nokia N Series MPEG-4 Video(*.mp4)");
    // Index 6 lies past the six mobile entries; cells out of range read as empty rather than
    // failing.
    EXPECT_EQ(names.At(1, 6), "");
    EXPECT_EQ(names.At(50, 50), "");
    EXPECT_FALSE(QFile::exists(Settings())) << "building the list writes nothing";
}

TEST_F(FormatCatalogueTest, ExpandedCategoryFollowsItsRowAndSizesTheList) {
    IniFile ini(Settings());
    // The key is the category number and the value is its collapsed flag, so false here expands
    // the video category.
    ini.WriteBool("lstformat", "2", false);
    // The stored name has surrounding blanks, which must be trimmed before it matches an entry.
    ini.WriteString("settings", "FormatName", "  Divx Video (*.avi) ");
    TFormatNames names;
    const TFormatList list = BuildFormatList(Settings(), names);
    // Four headers plus ten video entries make 14 rows, and (14 + 1) × 20 = 300.
    ASSERT_EQ(list.Rows.size(), 14);
    EXPECT_EQ(list.Height, 300);
    EXPECT_EQ(list.Rows[2].Caption, "General Video formates");
    EXPECT_FALSE(list.Rows[2].Info.Collapsed);
    for (int i = 0; i < 10; ++i) {
        const TFormatRow& row = list.Rows[3 + i];
        EXPECT_TRUE(row.Info.IsEntry);
        EXPECT_FALSE(row.Info.IsCategory);
        EXPECT_FALSE(row.Info.Collapsed);
        EXPECT_EQ(row.Info.Code, 200 + i);
        EXPECT_EQ(row.Caption, FormatName(200 + i));
    }
    EXPECT_EQ(list.Rows[13].Caption, "General Audio formates");
    // The stored name, blanks removed, selects its row.
    EXPECT_EQ(list.SelectedRow, 9);
    EXPECT_EQ(list.Rows[9].Info.Code, 206);
}

TEST(FormatCatalogue, ListHeights) {
    // Filling: (n + 1) × 20 while n × 20 < 363, else 362. Opening: n × 20 + 20 unless n × 20
    // exceeds 386, then 386 (so 19 rows give 400).
    const struct {
        int rows, build, picker;
    } cases[] = {{0, 20, 20}, {4, 100, 100}, {14, 300, 300}, {18, 380, 380}, {19, 362, 400}, {20, 362, 386}, {28, 362, 386}};
    for (const auto& c : cases) {
        EXPECT_EQ(BuildListHeight(c.rows), c.build) << c.rows;
        EXPECT_EQ(PickerListHeight(c.rows), c.picker) << c.rows;
    }
    EXPECT_EQ(BuildListTop(450, 300), 545);
    EXPECT_EQ(PickerListTop(450, 300), 581);
}

TEST_F(FormatCatalogueTest, ExpandAndCollapseStateIsSavedAndRebuilt) {
    TFormatNames names;
    TFormatList list = BuildFormatList(Settings(), names);
    // Expanding the audio category inserts its seven entries right below it; collapsing the
    // mobile category afterwards removes only its own entries.
    ToggleCategoryRow(list.Rows, names, 3);
    ToggleCategoryRow(list.Rows, names, 1);
    ASSERT_EQ(list.Rows.size(), 4 + 7 + 6);
    EXPECT_EQ(list.Rows[2].Info.Code, 100);
    EXPECT_EQ(list.Rows[7].Info.Code, 105);
    EXPECT_EQ(list.Rows[9].Info.Code, 3);
    EXPECT_EQ(list.Rows[10].Info.Code, 300);
    EXPECT_EQ(list.Rows[16].Info.Code, 306);
    // Toggling row 1 a second time collapses it and removes exactly its six entry rows, leaving
    // the audio entries in place.
    ToggleCategoryRow(list.Rows, names, 1);
    ASSERT_EQ(list.Rows.size(), 4 + 7);
    EXPECT_TRUE(list.Rows[1].Info.Collapsed);
    EXPECT_EQ(list.Rows[3].Info.Code, 3);
    EXPECT_EQ(list.Rows[4].Info.Code, 300);
    // Toggling an entry row does nothing.
    ToggleCategoryRow(list.Rows, names, 4);
    EXPECT_EQ(list.Rows.size(), 11);

    SaveFormatListState(Settings(), list.Rows);
    const IniFile ini(Settings());
    // Only header rows are saved, one key per category, holding its collapsed flag: category 0
    // collapsed, category 3 expanded.
    EXPECT_EQ(ini.ReadSection("lstformat"), QStringList({"0", "1", "2", "3"}));  // no entry keys
    EXPECT_TRUE(ini.ReadBool("lstformat", "0", false));
    EXPECT_FALSE(ini.ReadBool("lstformat", "3", true));

    // Rebuilding from the saved state into a fresh names table reproduces the same rows, with the
    // audio category expanded.
    TFormatNames again;
    const TFormatList rebuilt = BuildFormatList(Settings(), again);
    EXPECT_EQ(Captions(rebuilt.Rows), Captions(list.Rows));
}

TEST(FormatCatalogue, ExpandCategoryStopsAtTheLimitAndSkipsEmptyCells) {
    TFormatNames names;
    // Fill loads the catalogue names; the two Set calls then add names in category 2 at cells 40
    // and 30.
    names.Fill();
    names.Set(2, 40, "beyond the limit");
    names.Set(2, 30, "last inside");
    QList<TFormatRow> rows;
    // Cell 30 falls inside the limit of 31 and cell 40 does not, and the empty cells 10–29 add
    // nothing. That leaves ten entries plus one, with code 2 × 100 + 30 = 230.
    ExpandCategory(rows, names, 2, 31);
    ASSERT_EQ(rows.size(), 11);
    EXPECT_EQ(rows.last().Caption, "last inside");
    EXPECT_EQ(rows.last().Info.Code, 230);
    rows.clear();
    // Category 0 holds only entry 0, so a single row results.
    ExpandCategory(rows, names, 0, 31);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].Info.Code, 0);
}

TEST_F(FormatCatalogueTest, CurrentFormat) {
    // When the settings file is absent, the current format is code 100 and its name.
    EXPECT_EQ(CurrentFormatCode(Settings()), 100);
    EXPECT_EQ(CurrentFormatName(Settings()), "Mobile Phone 3GP h263 Video(*.3gp)");
    EXPECT_TRUE(SetCurrentFormat(Settings(), 105));
    const IniFile ini(Settings());
    EXPECT_EQ(ini.ReadString("settings", "FormatCode", ""), "105");
    EXPECT_EQ(ini.ReadString("settings", "FormatName", ""), "Nokia N Series MPEG-4 Video(*.mp4)");
    EXPECT_EQ(CurrentFormatCode(Settings()), 105);
    // 107 is not a catalogue code, so the call fails and the stored code stays 105.
    EXPECT_FALSE(SetCurrentFormat(Settings(), 107));
    EXPECT_EQ(CurrentFormatCode(Settings()), 105);
    // A stored code that is not a number reads as the default 100 again.
    IniFile(Settings()).WriteString("settings", "FormatCode", "abc");
    EXPECT_EQ(CurrentFormatCode(Settings()), 100);
}

}  // namespace
