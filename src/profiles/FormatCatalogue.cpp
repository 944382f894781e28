/*
 * Holds a fixed list of format categories and gives each entry a code of category × 100 + index,
 * which the lookups below decode. The settings functions open the INI file anew on every call.
 * BuildFormatList fills a 51×51 name grid from the catalogue, then builds header rows with their
 * saved collapsed flags and the entry rows of expanded categories. ToggleCategoryRow later inserts
 * or removes entry rows from that grid, and SaveFormatListState writes the flags back. The height
 * and top functions are plain arithmetic on the row count.
 */
#include "profiles/FormatCatalogue.h"

#include "platform/IniFile.h"
#include "profiles/TextValues.h"

namespace {

const QString kSettings = QStringLiteral("settings");
const QString kListState = QStringLiteral("lstformat");

}  // namespace

// Built once, on the first call. An entry's index is its position, so reordering entries changes
// the codes stored in settings files.
const QList<TFormatCategory>& FormatCatalogue() {
    static const QList<TFormatCategory> catalogue = {
        {0, QStringLiteral("Windows Meida Video"), {QStringLiteral("WMV Video(*.wmv)")}},
        {1,
         QStringLiteral("Mobile Phone"),
         {QStringLiteral("Mobile Phone 3GP h263 Video(*.3gp)"), QStringLiteral("Mobile Phone 3GP MPEG-4 Video(*.3gp)"),
          QStringLiteral("Mobile Phone 3GP2 h263 Video(*.3gp)"), QStringLiteral("Mobile Phone 3GP2 MPEG-4 Video(*.3gp)"),
          QStringLiteral("Mobile Phone MPEG-4 Video(*.mp4)"), QStringLiteral("Nokia N Series MPEG-4 Video(*.mp4)")}},
        {2,
         QStringLiteral("General Video formates"),
         {QStringLiteral("MPEG-1 Video (*.mpg)"), QStringLiteral("MPEG-2 Video (*.mpg)"),
          QStringLiteral("MPEG-4 Video (*.mp4)"), QStringLiteral("H.264/MPEG-4 AVC Video (*.mp4)"),
          QStringLiteral("AVI Video (*.avi)"), QStringLiteral("WMV Video (*.wmv)"), QStringLiteral("Divx Video (*.avi)"),
          QStringLiteral("Xvid Video (*.avi)"), QStringLiteral("DV - NTSC -Digital Video Format (*.dv)"),
          QStringLiteral("DV - PAL -Digital Video Format (*.dv)")}},
        {3,
         QStringLiteral("General Audio formates"),
         {QStringLiteral("MP3 MPEG Layer-3 Audio (*.mp3)"), QStringLiteral("AAC Advenced Audio Codec (*.aac)"),
          QStringLiteral("M4A MPEG-4 Audio (*.m4a)"), QStringLiteral("WMA - Windows Meida Audio (*.wma)"),
          QStringLiteral("WAV - Waveform Audio (*.wav)"), QStringLiteral("OGG Vorbis Audio Codec (*.ogg)"),
          QStringLiteral("AC-3 Audio Codec (*.ac3)")}},
    };
    return catalogue;
}

int CategoryOf(int code) { return code < 0 ? -1 : code / 100; }

// Example: code 203 gives category 2, index 3, "H.264/MPEG-4 AVC Video (*.mp4)". Code 106 asks for
// index 6 of a six-entry category, and 450 matches no category; both give an empty text.
QString FormatName(int code) {
    if (code < 0) return QString();
    for (const TFormatCategory& category : FormatCatalogue()) {
        if (category.Number != CategoryOf(code)) continue;
        const int index = code % 100;
        return index < category.Entries.size() ? category.Entries[index] : QString();
    }
    return QString();
}

// This works because no catalogue entry has an empty name.
bool IsFormatCode(int code) { return !FormatName(code).isEmpty(); }

// The result is 0, then 100-105, 200-209 and 300-306.
QList<int> FormatCodes() {
    QList<int> codes;
    for (const TFormatCategory& category : FormatCatalogue())
        for (int i = 0; i < category.Entries.size(); ++i) codes << category.Number * 100 + i;
    return codes;
}

QString CategoryCaption(int category) {
    for (const TFormatCategory& c : FormatCatalogue())
        if (c.Number == category) return c.Caption;
    return QString();
}

int CurrentFormatCode(const QString& settingsFile) {
    const QString text = IniFile(settingsFile).ReadString(kSettings, QStringLiteral("FormatCode"), QString());
    return IntegerValue(text).value_or(kDefaultFormatCode);
}

QString CurrentFormatName(const QString& settingsFile) {
    return IniFile(settingsFile).ReadString(kSettings, QStringLiteral("FormatName"), QString::fromLatin1(kDefaultFormatName));
}

// An unknown code writes nothing. Each write rewrites the whole file, and "FormatCode" is written
// only after "FormatName" succeeded.
bool SetCurrentFormat(const QString& settingsFile, int code) {
    const QString name = FormatName(code);
    if (name.isEmpty()) return false;
    IniFile settings(settingsFile);
    return settings.WriteString(kSettings, QStringLiteral("FormatName"), name) &&
           settings.WriteString(kSettings, QStringLiteral("FormatCode"), QString::number(code));
}

void TFormatNames::Clear() {
    for (auto& row : m_cells)
        for (QString& cell : row) cell.clear();
}

void TFormatNames::Fill() {
    for (const TFormatCategory& category : FormatCatalogue())
        for (int i = 0; i < category.Entries.size(); ++i) Set(category.Number, i, category.Entries[i]);
}

// An out-of-range cell returns a function-static empty string, so the returned reference always
// stays valid.
const QString& TFormatNames::At(int category, int index) const {
    static const QString empty;
    if (category < 0 || category >= kSize || index < 0 || index >= kSize) return empty;
    return m_cells[size_t(category)][size_t(index)];
}

// Out-of-range writes are dropped without notice.
void TFormatNames::Set(int category, int index, const QString& name) {
    if (category < 0 || category >= kSize || index < 0 || index >= kSize) return;
    m_cells[size_t(category)][size_t(index)] = name;
}

namespace {

// Example: category 3, index 2 gives code 302.
TFormatRow EntryRow(const QString& name, int category, int index) {
    TFormatRow row;
    row.Caption = name;
    row.Info.IsEntry = true;
    row.Info.Code = category * 100 + index;
    return row;
}

}  // namespace

// Empty cells are skipped. Indexes of 51 and above read as empty, so a larger limit adds nothing.
void ExpandCategory(QList<TFormatRow>& rows, const TFormatNames& names, int category, int limit) {
    for (int i = 0; i < limit; ++i) {
        const QString& name = names.At(category, i);
        if (!name.isEmpty()) rows.append(EntryRow(name, category, i));
    }
}

TFormatList BuildFormatList(const QString& settingsFile, TFormatNames& names) {
    const IniFile settings(settingsFile);
    names.Clear();
    TFormatList list;
    for (const TFormatCategory& category : FormatCatalogue()) {
        TFormatRow row;
        row.Caption = category.Caption;
        row.Info.IsCategory = true;
        row.Info.Code = category.Number;
        // Without a saved key the category starts collapsed.
        row.Info.Collapsed = settings.ReadBool(kListState, QString::number(category.Number), true);
        list.Rows.append(row);
        for (int i = 0; i < category.Entries.size(); ++i) names.Set(category.Number, i, category.Entries[i]);
        if (!row.Info.Collapsed) ExpandCategory(list.Rows, names, category.Number, 31);
    }
    list.Height = BuildListHeight(int(list.Rows.size()));
    list.EditText = settings.ReadString(kSettings, QStringLiteral("FormatName"), QString::fromLatin1(kDefaultFormatName));
    // This is -1 when EditText matches no caption.
    list.SelectedRow = FindFormatRow(list.Rows, list.EditText);
    return list;
}

// Each category row costs one full rewrite of the file.
void SaveFormatListState(const QString& settingsFile, const QList<TFormatRow>& rows) {
    IniFile settings(settingsFile);
    for (const TFormatRow& row : rows)
        if (row.Info.IsCategory) settings.WriteBool(kListState, QString::number(row.Info.Code), row.Info.Collapsed);
}

void ToggleCategoryRow(QList<TFormatRow>& rows, const TFormatNames& names, int rowIndex) {
    if (rowIndex < 0 || rowIndex >= rows.size() || !rows[rowIndex].Info.IsCategory) return;
    TItemInfo& info = rows[rowIndex].Info;
    const int category = info.Code;
    if (info.Collapsed) {
        info.Collapsed = false;
        // Entry i goes to position row + i + 1, as the entries are stored without gaps.
        for (int i = 0; i < 50; ++i) {
            const QString& name = names.At(category, i);
            // Names fill indexes 0..k-1 without gaps, so each one lands right after the previous
            // one. Example: a header at row 2 gets its entries at rows 3, 4, 5… The qMin keeps the
            // position within the list.
            if (!name.isEmpty()) rows.insert(qMin<qsizetype>(rowIndex + i + 1, rows.size()), EntryRow(name, category, i));
        }
    } else {
        // Only the run of entry rows directly after the header goes; the next header row ends it.
        info.Collapsed = true;
        while (rowIndex + 1 < rows.size() && rows[rowIndex + 1].Info.IsEntry) rows.removeAt(rowIndex + 1);
    }
}

// Examples: 3 rows give 80, 18 rows give 380 (360 < 363), and 19 rows give 362.
int BuildListHeight(int rowCount) {
    return rowCount * kFormatRowHeight < 363 ? (rowCount + 1) * kFormatRowHeight : 362;
}
// Example: editTop 400 and height 80 give 715.
int BuildListTop(int editTop, int height) { return editTop - height + 395; }
// Examples: 19 rows give 400 (380 ≤ 386) and 20 rows give 386.
int PickerListHeight(int rowCount) {
    return rowCount * kFormatRowHeight > 386 ? 386 : rowCount * kFormatRowHeight + kFormatRowHeight;
}
int PickerListTop(int editTop, int height) { return editTop - height + 431; }

// The comparison is exact and case-sensitive and returns the first match. Category captions can
// match too.
int FindFormatRow(const QList<TFormatRow>& rows, const QString& text) {
    const QString wanted = text.trimmed();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].Caption == wanted) return i;
    return -1;
}
