#pragma once
// The data of the job list: one row per source file with its check box, the texts of its
// columns and its job record. The list view of the main window draws these rows; kelto-cli
// fills them from its arguments.

#include <QString>
#include <QStringList>

#include <vector>

#include "app/JobRecord.h"

class TMediaEngine;
class Dialogs;

struct TJobRow {
    QString Caption;        // full path of the source file
    QString Length;         // whole seconds
    QString TrimmedLength;  // whole seconds
    QString Destination;    // file name of the output as named when the row was added
    QString Progress;       // "N%" while converting; "100%", "Incomplete", "Failed" or "Cancelled" at the end
    QString Problem;        // why the last conversion failed or is incomplete (the row's tooltip)
    bool Checked = true;
    TlvFilesRecord Record;
};

class TJobList {
public:
    int Count() const { return int(m_rows.size()); }
    TJobRow& Row(int index) { return m_rows.at(size_t(index)); }
    const TJobRow& Row(int index) const { return m_rows.at(size_t(index)); }
    // Index of the row whose caption is exactly the path, or -1.
    int Find(const QString& path) const;
    int CheckedCount() const;
    void Remove(int index);
    void Clear() { m_rows.clear(); }
    void CheckAll(bool checked);
    void ReverseChecks();

    // Adds the files in order: files already in the list are skipped; folders and files the
    // engine cannot open are skipped and, when problems is given, listed there as
    // "PATH: reason". Each new row gets the length from probing, the destination name for
    // the current format and a fresh record whose zoom is the format's zoom word
    // (FormatZoomWord). The engine's task list is cleared. Returns the number of rows added.
    int AddFiles(const QStringList& files, TMediaEngine& engine, const QString& settingsFile,
                 const QString& profileFile, Dialogs& dialogs, QStringList* problems = nullptr);
    // Names every row's destination again for an output folder and an ending such as ".mp4"
    // (after the format or the folder changed), without creating anything.
    void RefreshDestinations(const QString& folder, const QString& ending);

private:
    std::vector<TJobRow> m_rows;
};

// The output extension of a format from the profile file ("FileExt", default "mp4").
QString FormatExtension(const QString& profileFile, int code);
