/*
 * Reads one format's section of the profile INI file into a TProfileFormat record and answers
 * lookups on it. ReadProfileFormat splits each section line at its first "=" into the ordered
 * Values list and copies Format and FileExt out of it. Has, Value, List, Items and DefaultIndex
 * then search that list by name, ignoring case, and the first matching key wins.
 */
#include "profiles/ProfileFile.h"

#include "platform/IniFile.h"
#include "profiles/TextValues.h"

QString FormatSection(int code) { return QStringLiteral("formatInfo") + QString::number(code); }

QStringList SplitChoiceList(const QString& list) {
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i] == ',') {
            items << current;
            current.clear();
        } else {
            current += list[i];
        }
        if (i == list.size() - 1) items << current;
    }
    return items;
}

bool TProfileFormat::Has(const QString& key) const {
    for (const auto& [name, value] : Values)
        if (name.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString TProfileFormat::Value(const QString& key) const {
    for (const auto& [name, value] : Values)
        if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
    return QString();
}

QString TProfileFormat::List(const QString& key) const { return Has(key) ? Value(key) : QStringLiteral("null"); }

QStringList TProfileFormat::Items(const QString& key) const {
    const QString list = List(key);
    if (list == QLatin1String("null")) return {};
    return SplitChoiceList(list);
}

int TProfileFormat::DefaultIndex(const QString& key) const {
    // For key "Rate" the index is read from key "iRate"; a missing or non-integer value gives 0.
    return IntegerValue(Value(QStringLiteral("i") + key)).value_or(0);
}

TProfileFormat ReadProfileFormat(const QString& profileFile, int code) {
    TProfileFormat format;
    format.Code = code;
    const IniFile ini(profileFile);
    const QString section = FormatSection(code);
    format.Exists = ini.SectionExists(section);
    if (!format.Exists) return format;
    for (const QString& line : ini.ReadSectionValues(section)) {
        const qsizetype eq = line.indexOf('=');
        // Lines without "=" are skipped. A value may itself contain "=": "a=b=c" gives key "a" and
        // value "b=c".
        if (eq < 0) continue;
        format.Values.append({line.left(eq), line.mid(eq + 1)});
    }
    if (format.Has(QStringLiteral("Format"))) format.Format = format.Value(QStringLiteral("Format"));
    if (format.Has(QStringLiteral("FileExt"))) format.FileExt = format.Value(QStringLiteral("FileExt"));
    return format;
}
