#include "app/BatchDriver.h"

#include "app/JobList.h"
#include "app/OutputNaming.h"
#include "app/SettingsKeys.h"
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
#include <QFileInfo>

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

    int k = 0;
    for (int row = 0; row < m_jobs.Count(); ++row) {
        TJobRow& job = m_jobs.Row(row);
        if (!job.Checked) continue;
        TInputOptions input;
        input.FileName = job.Caption;
        TAVProbe& probe = m_engine.AVProbe();
        TBuildSource source;
        if (probe.LoadFile(job.Caption)) {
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
        const QString output = OutputFileNameIn(m_outputFolder, job.Caption, ending);
        job.Record.Zoom = settings.Zoom.isEmpty() ? FormatZoom(settings.SettingsFile, code) : settings.Zoom;
        TOutputOptions out;
        out.FileName = output;
        const TBuildJob buildJob{job.Record.Zoom, job.Record.CropTop, job.Record.CropLeft, job.Record.CropBottom,
                                 job.Record.CropRight};
        BuildOutputOptions(files, code, buildJob, source, out, input, m_dialogs);
        // A trimmed job converts only its trimmed length.
        if (job.Record.TrimDuration > 0) out.Duration = job.Record.TrimDuration;
        probe.Close();
        const int task = m_engine.AddTask(job.Caption, &input);
        if (task < 0) throw EBatchStartError(m_engine.LastErrMsg());
        m_taskRows[size_t(task)] = row;
        m_taskOutputs[size_t(task)] = output;
        m_taskEffects[size_t(task)] = job.Record.Effects();
        // Pictures of a job without effects go to the encoder as decoded.
        out.CustomHook = !job.Record.IsNeutral();
        if (!m_engine.SetOutputFile(task, output, &out)) throw EBatchStartError(m_engine.LastErrMsg());
        job.Progress.clear();
        ++k;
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
void TBatchDriver::Stop() { m_engine.StopConvert(true); }

void TBatchDriver::CCAVCProgress(PProgressInfo info) {
    if (info->TaskIndex < 0 || info->TaskIndex >= int(m_taskRows.size())) return;
    const int row = m_taskRows[size_t(info->TaskIndex)];
    int percent = -1;
    if (info->TotalDuration > 0) {
        percent = int(info->CurrentDuration * 100 / info->TotalDuration);
        if (row >= 0 && row < m_jobs.Count()) m_jobs.Row(row).Progress = QString::number(percent) + "%";
    }
    m_view.FileProgress(row, percent, *info);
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
        m_engine.ClearTasks();
        {
            std::lock_guard<std::mutex> g(m_runLock);
            m_running = false;
        }
        m_view.BatchEnded();
        return;
    }
    if (info.TaskIndex >= int(m_taskRows.size())) return;
    const int row = m_taskRows[size_t(info.TaskIndex)];
    if (!info.Finished) {
        m_view.FileFailed(row, info.Exception ? QString::fromStdString(info.ExceptionMsg) : QString());
        return;
    }
    if (row >= 0 && row < m_jobs.Count()) m_jobs.Row(row).Progress = QStringLiteral("100%");
    m_view.FileFinished(row);
    if (info.TaskIndex + 1 == m_jobs.CheckedCount()) {
        if (m_view.OpenFolderWhenDone()) m_shell.OpenFolder(m_outputFolder);
        if (m_view.ShutDownWhenDone()) m_shell.PowerOff();
    }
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
