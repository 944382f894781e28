#pragma once
// The catalogue of output formats: four categories, each with its entries, every entry
// named everywhere by its format code (category number × 100 + entry index). The catalogue
// is fixed in code; the profile file only describes the formats. This unit also gives the
// rows of the picker's category list as data (which rows, in which order, their objects,
// the list's height) and the current format of the settings file.

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

// One category of the catalogue.
struct TFormatCategory {
    int Number = 0;
    QString Caption;
    QStringList Entries;  // entry index = position
};

// The four categories in list order.
const QList<TFormatCategory>& FormatCatalogue();

// The category number of a format code (code div 100); -1 for a negative code.
int CategoryOf(int code);
// The display name of a format code; empty when the catalogue has no such entry.
QString FormatName(int code);
// True when the catalogue has an entry with this code.
bool IsFormatCode(int code);
// Every format code in catalogue order.
QList<int> FormatCodes();
// The caption of a category; empty for an unknown number.
QString CategoryCaption(int category);

// The current format where the settings file has no "FormatCode" / "FormatName".
inline constexpr int kDefaultFormatCode = 100;
inline constexpr char kDefaultFormatName[] = "Mobile Phone 3GP h263 Video(*.3gp)";

// "FormatCode" of section "settings": the current format; kDefaultFormatCode when the key is
// missing or not an integer.
int CurrentFormatCode(const QString& settingsFile);
// "FormatName" of section "settings"; kDefaultFormatName when missing.
QString CurrentFormatName(const QString& settingsFile);
// Chooses a format as the picker does: writes "FormatName" and "FormatCode" of section
// "settings". False when the code is not in the catalogue (nothing written) or the file
// could not be written.
bool SetCurrentFormat(const QString& settingsFile, int code);

// The display names of the main window: 51 rows (category number 0-50) by 51 columns
// (entry index 0-50); an empty text marks an empty cell.
class TFormatNames {
public:
    static constexpr int kSize = 51;
    void Clear();
    // Stores every category's entries in its row, columns 0, 1, 2 ... in catalogue order.
    void Fill();
    const QString& At(int category, int index) const;
    void Set(int category, int index, const QString& name);

private:
    std::array<std::array<QString, kSize>, kSize> m_cells;
};

// The object of one row of the category list.
struct TItemInfo {
    bool IsEntry = false;
    bool IsCategory = false;
    bool Collapsed = false;  // category rows: the entries are not shown below it
    int Code = 0;            // category rows: the category number; entry rows: the format code
};

struct TFormatRow {
    QString Caption;
    TItemInfo Info;
};

// Rows of 20 pixels.
inline constexpr int kFormatRowHeight = 20;

// The category list as BuildFormatList leaves it.
struct TFormatList {
    QList<TFormatRow> Rows;
    // (n + 1) × 20 for n rows when n × 20 is less than 363, else 362.
    int Height = 0;
    // The text of the picker box: "FormatName" of the settings.
    QString EditText;
    // The row whose text equals EditText with surrounding blanks removed; -1 for none.
    int SelectedRow = -1;
};

// Fills names and builds the rows: every category row with its collapsed flag from section
// "lstformat" (key = category number, missing = collapsed), followed by its entries when it
// is expanded (ExpandCategory with limit 31).
TFormatList BuildFormatList(const QString& settingsFile, TFormatNames& names);
// Appends one entry row after the end of the rows for each non-empty name of the category
// with an entry index below limit.
void ExpandCategory(QList<TFormatRow>& rows, const TFormatNames& names, int category, int limit);
// Writes the Collapsed flag of every category row to section "lstformat", key = its Code.
// Entry rows are skipped.
void SaveFormatListState(const QString& settingsFile, const QList<TFormatRow>& rows);

// The picker's own expanding and collapsing of the category row at rowIndex: a collapsed
// category gets its entries (indexes 0-49) inserted directly below it, an expanded one
// loses the entry rows that directly follow it. Other rows are left alone.
void ToggleCategoryRow(QList<TFormatRow>& rows, const TFormatNames& names, int rowIndex);

// Heights of the list: when it is filled, (n + 1) × 20 if n × 20 < 363 else 362, with its top
// at the text box's top − height + 395; when the picker opens or is clicked, n × 20 + 20 if
// n × 20 ≤ 386 else 386, with its top at the text box's top − height + 431.
int BuildListHeight(int rowCount);
int BuildListTop(int editTop, int height);
int PickerListHeight(int rowCount);
int PickerListTop(int editTop, int height);
// The row whose caption equals text with surrounding blanks removed; -1 for none.
int FindFormatRow(const QList<TFormatRow>& rows, const QString& text);
