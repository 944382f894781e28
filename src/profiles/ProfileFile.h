#pragma once
// The profile file "keltozuz3ivformat.ini": one read-only section per output format, named
// "formatInfo" followed by the format code, with the container word, the file extension,
// the choice lists of the parameter boxes with their default indexes and the H.264 extras.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// "formatInfo" + the code's decimal text: the section of a format in both INI files.
QString FormatSection(int code);

// The choice-list split rule: the text is read character by character; every "," ends the
// current item and adds it (an empty item too), and the last character also ends the list
// and adds the current item, so "a,b," gives "a", "b" and "". Items are not trimmed; an
// empty text gives no items.
QStringList SplitChoiceList(const QString& list);

// One format's section of the profile file ("formatInfo" + code).
struct TProfileFormat {
    int Code = 0;
    QString Format = "null";  // "null" when missing
    QString FileExt = "mp4";  // "mp4" when missing
    bool Exists = false;      // the profile file has a section for this code

    QString List(const QString& key) const;       // raw list text, "null" when missing
    QStringList Items(const QString& key) const;  // split by the catalogue's split rule; empty for "null"
    int DefaultIndex(const QString& key) const;   // "i" + key, 0 when missing
    QString Value(const QString& key) const;      // any other key, e.g. "paraGop" (empty when missing)
    bool Has(const QString& key) const;           // the key is in the section

    // The section's keys and values in file order, spelled as in the file.
    QList<QPair<QString, QString>> Values;
};

// Reads the section of one format. A missing file or section gives a record whose lists are
// all "null", Format "null" and FileExt "mp4".
TProfileFormat ReadProfileFormat(const QString& profileFile, int code);
