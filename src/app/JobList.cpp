/*
 * Keeps the job list as a vector of rows in the order they were added, and fills it from file
 * paths. AddFiles checks each path by opening it as a temporary engine task, reads its length from
 * that task's probe, then drops the task, so the engine's task list is empty when it returns.
 */
#include "app/JobList.h"

#include "app/OutputNaming.h"
#include "app/SettingsKeys.h"
#include "engine/MediaEngine.h"
#include "media/AVProbe.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/ParameterRules.h"
#include "profiles/ProfileFile.h"

#include <QFileInfo>

QString FormatExtension(const QString& profileFile, int code) {
    return ReadProfileFormat(profileFile, code).FileExt;
}

// Linear scan with exact, case-sensitive comparison, so two spellings of one path count as
// different rows.
int TJobList::Find(const QString& path) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Caption == path) return int(i);
    return -1;
}

int TJobList::CheckedCount() const {
    int n = 0;
    for (const TJobRow& row : m_rows) n += row.Checked ? 1 : 0;
    return n;
}

// An out-of-range index is ignored here, whereas Row uses at() and throws.
void TJobList::Remove(int index) {
    if (index >= 0 && index < Count()) m_rows.erase(m_rows.begin() + index);
}

void TJobList::CheckAll(bool checked) {
    for (TJobRow& row : m_rows) row.Checked = checked;
}

void TJobList::ReverseChecks() {
    for (TJobRow& row : m_rows) row.Checked = !row.Checked;
}

int TJobList::AddFiles(const QStringList& files, TMediaEngine& engine, const QString& settingsFile,
                       const QString& profileFile, Dialogs& dialogs, QStringList* problems) {
    // When the libraries cannot load, this returns 0 and leaves problems untouched, just as when
    // every file is already listed.
    if (!engine.LoadAVLib(Paths::LibAVFolder())) return 0;
    engine.ClearTasks();
    const int code = CurrentFormatCode(settingsFile);
    const QString ending = QStringLiteral(".") + FormatExtension(profileFile, code);
    const QString zoom = FormatZoomWord(settingsFile, code);
    int added = 0;
    for (const QString& file : files) {
        // Rows pushed earlier in this same call are searched too, so a path repeated in files is
        // added only once.
        if (Find(file) >= 0) continue;
        if (QFileInfo(file).isDir()) {
            if (problems) problems->append(file + QStringLiteral(": is a folder"));
            continue;
        }
        // The name Start will really produce.
        const QString destination = OutputFileName(settingsFile, file, ending, dialogs);
        TInputOptions input;
        input.FileName = file;
        const int task = engine.AddTask(file, &input);
        if (task < 0) {
            if (problems) {
                QString reason = QString::fromStdString(engine.LastErrMsg()).trimmed();
                if (reason.isEmpty()) reason = QStringLiteral("cannot be opened");
                problems->append(file + QStringLiteral(": ") + reason);
            }
            continue;
        }
        TJobRow row;
        row.Caption = file;
        TFileStreamInfo info;
        int64_t seconds = 0;
        // The duration is in microseconds and is truncated to whole seconds: 90,500,000 µs gives
        // "90", and an unknown or zero length gives "0".
        if (TAVProbe* probe = engine.InputProbe(task, 0); probe && probe->GetFileStreamInfo(info) && info.Duration > 0)
            seconds = info.Duration / 1000000;
        row.Length = row.TrimmedLength = QString::number(seconds);
        row.Destination = QFileInfo(destination).fileName();
        row.Record.SourceFile = file;
        row.Record.Zoom = zoom;
        m_rows.push_back(row);
        ++added;
        // The probe task is dropped before the next file, so each AddTask starts from an empty
        // task list.
        engine.RemoveTask(task);
        engine.ClearTasks();
    }
    return added;
}

void TJobList::RefreshDestinations(const QString& folder, const QString& ending) {
    for (TJobRow& row : m_rows) row.Destination = QFileInfo(OutputFileNameIn(folder, row.Caption, ending)).fileName();
}
