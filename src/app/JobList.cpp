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

QString FormatZoom(const QString& settingsFile, int code) {
    return IniFile(settingsFile).ReadString(FormatSection(code), QStringLiteral("paraZoom"), QStringLiteral("lbox"));
}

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
                       const QString& profileFile, Dialogs& dialogs) {
    if (!engine.LoadAVLib(Paths::LibAVFolder())) return 0;
    engine.ClearTasks();
    const int code = CurrentFormatCode(settingsFile);
    const QString ending = QStringLiteral(".") + FormatExtension(profileFile, code);
    const QString zoom = FormatZoom(settingsFile, code);
    int added = 0;
    for (const QString& file : files) {
        if (QFileInfo(file).isDir() || Find(file) >= 0) continue;
        // The name Start will really produce.
        const QString destination = OutputFileName(settingsFile, file, ending, dialogs);
        TInputOptions input;
        input.FileName = file;
        const int task = engine.AddTask(file, &input);
        if (task < 0) continue;
        TJobRow row;
        row.Caption = file;
        TFileStreamInfo info;
        int64_t seconds = 0;
        if (TAVProbe* probe = engine.InputProbe(task, 0); probe && probe->GetFileStreamInfo(info) && info.Duration > 0)
            seconds = info.Duration / 1000000;
        row.Length = row.TrimmedLength = QString::number(seconds);
        row.Destination = QFileInfo(destination).fileName();
        row.Record.SourceFile = file;
        row.Record.Zoom = zoom;
        m_rows.push_back(row);
        ++added;
        engine.RemoveTask(task);
        engine.ClearTasks();
    }
    return added;
}
