#include "app/BatchDriver.h"

#include "app/JobList.h"
#include "app/OutputNaming.h"
#include "app/SettingsKeys.h"
#include "app/TaskOutcome.h"
#include "effects/WatermarkImage.h"
#include "engine/MediaLogger.h"
#include "media/AVProbe.h"
#include "platform/Bitmap24.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/Shell.h"
#include "profiles/OutputOptionsBuilder.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/ParameterRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

bool PriorityFromSetting(int value, TThreadPriority& priority) {
    switch (value) {
    case 0: priority = tpIdle; return true;
    case 1: priority = tpNormal; return true;
    case 2: priority = tpLower; return true;
    case 3: priority = tpLowest; return true;
    default: return false;
    }
}

TBatchDriver::TBatchDriver(TMediaEngine& engine, TJobList& jobs, IBatchView& view, Dialogs& dialogs, Shell& shell)
    : m_engine(engine), m_jobs(jobs), m_view(view), m_dialogs(dialogs), m_shell(shell) {
    m_engine.SetTriggerEventInMainThread(true);
    m_engine.SetPreviewBitmap(true);
    m_engine.OnProgress = [this](TCustomMediaEngine*, PProgressInfo info) { CCAVCProgress(info); };
    m_engine.OnTerminate = [this](TCustomMediaEngine*, const TTerminateInfo& info) { CCAVCTerminate(info); };
    m_engine.OnCustomHook = [this](TCustomMediaEngine*, PHookInfo info) { CCAVCCustomHook(info); };
    m_engine.OnPreviewBitmap = [this](TCustomMediaEngine*, const TPreviewInfo& info) { CCAVCPreviewBitmap(info); };
}

TBatchDriver::~TBatchDriver() {
    m_engine.OnProgress = nullptr;
    m_engine.OnCustomHook = nullptr;
    m_engine.OnPreviewBitmap = nullptr;
    if (Running()) m_engine.StopConvert(true);
    // The final event of a stopped run may still be on its way; it must not reach a freed driver.
    MainThread::WaitFor([this] { return !Running(); }, std::chrono::seconds(10));
    m_engine.OnTerminate = nullptr;
}

bool TBatchDriver::Running() const {
    std::lock_guard<std::mutex> g(m_runLock);
    return m_running;
}

int TBatchDriver::Start(const TBatchSettings& settings) {
    IniFile ini(settings.SettingsFile);
    TThreadPriority priority = m_engine.ThreadPriority();
    const int storedPriority =
        settings.Priority >= 0 ? settings.Priority : ini.ReadInteger(kSettingsSection, kKeyPriority, 1);
    if (PriorityFromSetting(storedPriority, priority))
        m_engine.SetThreadPriority(priority);
    const int checked = m_jobs.CheckedCount();
    if (checked == 0) return 0;
    m_taskRows.assign(size_t(checked), -1);
    m_taskOutputs.assign(size_t(checked), QString());
    m_taskEffects.assign(size_t(checked), TFrameEffects());
    m_taskExpected.assign(size_t(checked), -1);
    m_taskStarted.assign(size_t(checked), false);
    m_problems.clear();
    m_producedCount = 0;
    m_stopRequested = false;
    m_engine.ClearTasks();
    m_engine.SetCodecThreads(settings.CodecThreads);
    if (!m_engine.LoadAVLib(Paths::LibAVFolder())) throw EBatchStartError(m_engine.LastErrMsg());

    const int code = settings.FormatCode >= 0 ? settings.FormatCode : CurrentFormatCode(settings.SettingsFile);
    const QString ending = QStringLiteral(".") + FormatExtension(settings.ProfileFile, code);
    m_outputFolder = settings.OutputFolder.isEmpty() ? ResolveOutputFolder(settings.SettingsFile, m_dialogs)
                                                     : settings.OutputFolder;
    if (!m_outputFolder.endsWith('/')) m_outputFolder += '/';
    QDir().mkpath(m_outputFolder);
    const TBuildFiles files{settings.SettingsFile, settings.ProfileFile};

    // Everything that keeps the batch from starting, found before anything is converted.
    QStringList problems;
    for (int row = 0; row < m_jobs.Count(); ++row) {
        const TJobRow& job = m_jobs.Row(row);
        if (!job.Checked) continue;
        const QString image = WatermarkImageProblem(job.Record.WaterImage);
        if (!image.isEmpty()) problems.append(job.Caption + QStringLiteral(": ") + image);
    }

    int k = 0;
    for (int row = 0; row < m_jobs.Count(); ++row) {
        TJobRow& job = m_jobs.Row(row);
        if (!job.Checked) continue;
        TInputOptions input;
        input.FileName = job.Caption;
        TAVProbe& probe = m_engine.AVProbe();
        TBuildSource source;
        int64_t sourceLength = -1;
        if (probe.LoadFile(job.Caption)) {
            TFileStreamInfo info;
            if (probe.GetFileStreamInfo(info) && info.Duration > 0) sourceLength = info.Duration;
            source.VideoStreamCount = probe.VideoStreamCount();
            TVideoStreamInfo video;
            if (source.VideoStreamCount > 0 && probe.GetVideoStreamInfo(probe.FirstVideoStream(), video)) {
                source.Width = video.Width;
                source.Height = video.Height;
                source.BitRate = video.BitRate;
                source.DisplayAspect = video.AspectRatio;  // 0 or less: pixels taken as square
            }
        }
        if (job.Record.TrimStart >= 0) input.StartTime = job.Record.TrimStart;
        auto opens = [&] {
            if (m_engine.AddTask(job.Caption, &input) >= 0) return true;
            QString reason = QString::fromStdString(m_engine.LastErrMsg()).trimmed();
            if (reason.isEmpty()) reason = QStringLiteral("cannot be opened");
            problems.append(job.Caption + QStringLiteral(": ") + reason);
            return false;
        };
        if (!problems.isEmpty()) {
            // Nothing will start: the remaining files are only checked for opening.
            probe.Close();
            opens();
            continue;
        }
        const QString output = OutputFileNameIn(m_outputFolder, job.Caption, ending);
        job.Record.Zoom = settings.Zoom.isEmpty() ? FormatZoomWord(settings.SettingsFile, code) : settings.Zoom;
        TOutputOptions out;
        out.FileName = output;
        const TBuildJob buildJob{job.Record.Zoom, job.Record.CropTop, job.Record.CropLeft, job.Record.CropBottom,
                                 job.Record.CropRight};
        BuildOutputOptions(files, code, buildJob, source, out, input, m_dialogs);
        // A trimmed job converts only its trimmed length.
        if (job.Record.TrimDuration > 0) out.Duration = job.Record.TrimDuration;
        probe.Close();
        if (!opens()) continue;
        const int task = m_engine.TaskCount() - 1;
        m_taskRows[size_t(task)] = row;
        // The output's own length: what is left after the trim start, up to the trimmed length.
        if (sourceLength > 0) {
            int64_t expected = sourceLength - std::max<int64_t>(0, input.StartTime);
            if (out.Duration > 0) expected = std::min(expected, out.Duration);
            m_taskExpected[size_t(task)] = expected > 0 ? expected : -1;
        }
        m_taskOutputs[size_t(task)] = output;
        m_taskEffects[size_t(task)] = job.Record.Effects();
        // Pictures of a job without effects go to the encoder as decoded.
        out.CustomHook = !job.Record.IsNeutral();
        if (!m_engine.SetOutputFile(task, output, &out)) {
            // Options the engine refuses (a crop wider than the picture, a size the encoder
            // cannot take) keep the batch from starting, named with their file.
            QString reason = QString::fromStdString(m_engine.LastErrMsg()).simplified();
            if (reason.isEmpty()) reason = QStringLiteral("the output cannot be set up");
            problems.append(job.Caption + QStringLiteral(": ") + reason);
            continue;
        }
        job.Progress.clear();
        job.Problem.clear();
        ++k;
    }
    if (!problems.isEmpty()) {
        m_engine.ClearTasks();
        throw EBatchStartError(
            (QStringLiteral("The conversion cannot start:\n") + problems.join('\n')).toStdString());
    }
    {
        std::lock_guard<std::mutex> g(m_runLock);
        m_running = true;
    }
    m_engine.StartTask(settings.Jobs > 0 ? settings.Jobs : 1);
    return k;
}

void TBatchDriver::Pause() { m_engine.PauseConvert(); }
void TBatchDriver::Resume() { m_engine.ResumeConvert(); }
void TBatchDriver::Stop() {
    if (Running()) {
        m_stopRequested = true;
        // The tasks converting now end "Cancelled", even before their first progress report.
        for (size_t k = 0; k < m_taskStarted.size(); ++k)
            if (const TConvertTask* task = m_engine.Task(int(k)); task && task->Running()) m_taskStarted[k] = true;
    }
    m_engine.StopConvert(true);
}

void TBatchDriver::CCAVCProgress(PProgressInfo info) {
    if (info->TaskIndex < 0 || info->TaskIndex >= int(m_taskRows.size())) return;
    const size_t k = size_t(info->TaskIndex);
    const int row = m_taskRows[k];
    m_taskStarted[k] = true;
    // The percentage of the output's own length (a trimmed output is shorter than its input):
    // the shorter of the driver's own reckoning and the engine's, which may also know of
    // streams that end the output early.
    TProgressInfo report = *info;
    if (m_taskExpected[k] > 0 && (report.TotalDuration <= 0 || m_taskExpected[k] < report.TotalDuration))
        report.TotalDuration = m_taskExpected[k];
    int percent = -1;
    if (report.TotalDuration > 0) {
        percent = int(std::clamp<int64_t>(report.CurrentDuration * 100 / report.TotalDuration, 0, 100));
        if (row >= 0 && row < m_jobs.Count()) m_jobs.Row(row).Progress = QString::number(percent) + "%";
    }
    m_view.FileProgress(row, percent, report);
}

void TBatchDriver::CCAVCTerminate(const TTerminateInfo& info) {
    // Delivered on a thread of the engine: the list, the view and the engine belong to the
    // main thread, which handles the event while this thread waits.
    if (MainThread::IsMainThread())
        HandleTerminate(info);
    else
        MainThread::RunSync([&] { HandleTerminate(info); });
}

void TBatchDriver::HandleTerminate(const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
        HandleBatchEnd();
        return;
    }
    if (info.TaskIndex >= int(m_taskRows.size())) return;
    const size_t k = size_t(info.TaskIndex);
    const int row = m_taskRows[k];
    TJobRow* job = row >= 0 && row < m_jobs.Count() ? &m_jobs.Row(row) : nullptr;
    const QString output = k < m_taskOutputs.size() ? m_taskOutputs[k] : QString();
    const QFileInfo written(output);
    const bool started = m_taskStarted[k] || (written.isFile() && written.size() > 0);
    const TTaskVerdict verdict = JudgeTask(info, m_stopRequested, started);
    const QString source = job ? job->Caption : output;
    if (job) {
        const QString text = OutcomeText(verdict.Outcome);
        if (!text.isEmpty()) job->Progress = text;
        if (verdict.Outcome != TTaskOutcome::NotStarted) job->Problem = verdict.Reason;
    }
    switch (verdict.Outcome) {
    case TTaskOutcome::Finished:
        ++m_producedCount;
        m_view.FileFinished(row);
        break;
    case TTaskOutcome::Incomplete:
        ++m_producedCount;
        m_problems.append(source + QStringLiteral(": Incomplete. ") + verdict.Reason);
        m_view.LogLine(QStringLiteral("Warning: ") + source + QStringLiteral(": ") + verdict.Reason);
        m_view.FileIncomplete(row, verdict.Reason);
        break;
    case TTaskOutcome::Failed:
        m_problems.append(source + QStringLiteral(": Failed. ") + verdict.Reason);
        m_view.LogLine(QStringLiteral("Error: ") + source + QStringLiteral(": ") + verdict.Reason);
        m_view.FileFailed(row, verdict.Reason);
        break;
    case TTaskOutcome::Cancelled:
    case TTaskOutcome::NotStarted:
        // An unfinished output would look like a whole file; the name was free when the
        // batch started, so whatever is there was written by this task.
        if (written.isFile()) QFile::remove(output);
        if (verdict.Outcome == TTaskOutcome::Cancelled)
            m_view.LogLine(QStringLiteral("Cancelled: ") + source);
        m_view.FileFailed(row, QString());
        break;
    }
}

void TBatchDriver::HandleBatchEnd() {
    m_engine.ClearTasks();
    // After the last task, whatever order the tasks ended in: the problems first, so that
    // nothing is done behind the user's back, then the chosen actions. A cancelled batch
    // does neither action.
    if (!m_problems.isEmpty()) m_view.BatchProblems(m_problems);
    if (!m_stopRequested) {
        if (m_producedCount > 0 && m_view.OpenFolderWhenDone()) m_shell.OpenFolder(m_outputFolder);
        if (m_view.ShutDownWhenDone()) m_shell.PowerOff();
    }
    {
        std::lock_guard<std::mutex> g(m_runLock);
        m_running = false;
    }
    m_view.BatchEnded();
}

void TBatchDriver::CCAVCCustomHook(PHookInfo info) {
    // On the worker, with the picture's canvas locked by the engine.
    if (!info->Bitmap || info->TaskIndex < 0 || info->TaskIndex >= int(m_taskEffects.size())) return;
    QString error;
    ApplyFrameEffects(*info->Bitmap, m_taskEffects[size_t(info->TaskIndex)], &error);
    info->Update = true;
}

void TBatchDriver::CCAVCPreviewBitmap(const TPreviewInfo& info) {
    if (info.Bitmap) m_view.PreviewPicture(*info.Bitmap);
}
