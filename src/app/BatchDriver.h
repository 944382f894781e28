#pragma once
// The batch conversion driver: turns the checked rows of the job list into engine tasks,
// starts the engine, and follows its events while the batch runs (the rows' "Progress"
// column, the progress view, the end of each file and of the batch, the after-conversion
// actions). The progress window and kelto-cli are its views.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "effects/FrameEffects.h"
#include "engine/MediaEngine.h"

class Bitmap24;
class Dialogs;
class Shell;
class TJobList;

// What the driver reports to the window (or terminal) that follows a batch. Called on the
// main thread.
class IBatchView {
public:
    virtual ~IBatchView() = default;
    // A progress report of the task of a row; percent is -1 when the length is unknown.
    // info.TotalDuration is the length the output should reach.
    virtual void FileProgress(int row, int percent, const TProgressInfo& info) = 0;
    // The task of a row ran to its end ("100%").
    virtual void FileFinished(int row) = 0;
    // The task of a row ran to its end, but its input was damaged or its output is clearly
    // short ("Incomplete"); the warning says what was converted and why. The output is kept.
    virtual void FileIncomplete(int row, const QString& warning) { (void)warning, FileFinished(row); }
    // The task of a row ended without finishing (stopped or failed); message is empty when
    // stopped (cancelled while running, or never started).
    virtual void FileFailed(int row, const QString& message) { (void)row, (void)message; }
    // A line for the program's log (failures and warnings, each naming its file).
    virtual void LogLine(const QString& line) { (void)line; }
    // The batch had failed or incomplete files: one line per file, "PATH: reason". Called
    // once after the last task has ended and before the after-conversion actions, which
    // wait for it (a window shows it and returns when the user has seen it).
    virtual void BatchProblems(const QStringList& lines) { (void)lines; }
    // The whole batch has ended; the engine's tasks are cleared.
    virtual void BatchEnded() = 0;
    // The newest preview picture of the running conversion (a copy may be kept).
    virtual void PreviewPicture(const Bitmap24& picture) { (void)picture; }
    // The after-conversion choices.
    virtual bool OpenFolderWhenDone() const { return false; }
    virtual bool ShutDownWhenDone() const { return false; }
};

// Start was abandoned: a checked file could not be opened or a watermark image cannot be
// read (the text lists every such problem, one line each, naming the file).
class EBatchStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TBatchSettings {
    QString SettingsFile;
    QString ProfileFile;
    int FormatCode = -1;     // -1: the current format of the settings file
    QString OutputFolder;    // empty: "OutPutDir" of the settings file
    QString Zoom;            // empty: "paraZoom" of the format in the settings file
    int Priority = -1;       // -1: "priority" of the settings file (0 idle ... 3 lowest)
    int CodecThreads = 0;    // codec threads per encoder and decoder; 0 one per core
    int Jobs = 1;            // tasks converted at the same time
};

class TBatchDriver {
public:
    TBatchDriver(TMediaEngine& engine, TJobList& jobs, IBatchView& view, Dialogs& dialogs, Shell& shell);
    ~TBatchDriver();
    TBatchDriver(const TBatchDriver&) = delete;
    TBatchDriver& operator=(const TBatchDriver&) = delete;

    // Builds a task for every checked row in list order and starts the engine. Returns the
    // number of tasks (0: no checked row, nothing started). Throws EBatchStartError listing
    // every checked file that cannot be opened and every watermark image that cannot be
    // read; nothing is converted then.
    int Start(const TBatchSettings& settings);
    // The row of each task of the current run.
    const std::vector<int>& TaskRows() const { return m_taskRows; }
    // The output path of each task of the current run.
    const std::vector<QString>& TaskOutputs() const { return m_taskOutputs; }
    bool Running() const;

    void Pause();
    void Resume();
    // Stops the batch and waits for the running task; the final event still arrives. The
    // running rows end "Cancelled" and their unfinished outputs are removed; rows whose task
    // never started keep what they showed.
    void Stop();
    // The failed and incomplete files of the current (or last) run, "PATH: reason".
    const QStringList& Problems() const { return m_problems; }

    // Engine events (bound by the constructor).
    void CCAVCProgress(PProgressInfo info);
    void CCAVCTerminate(const TTerminateInfo& info);
    void CCAVCCustomHook(PHookInfo info);
    void CCAVCPreviewBitmap(const TPreviewInfo& info);

private:
    void HandleTerminate(const TTerminateInfo& info);
    void HandleBatchEnd();

    TMediaEngine& m_engine;
    TJobList& m_jobs;
    IBatchView& m_view;
    Dialogs& m_dialogs;
    Shell& m_shell;
    std::vector<int> m_taskRows;
    std::vector<QString> m_taskOutputs;
    // The effects of each task, copied at the start for the worker threads.
    std::vector<TFrameEffects> m_taskEffects;
    // The length each task's output should reach (µs; -1 unknown), for its percentage.
    std::vector<int64_t> m_taskExpected;
    // Tasks seen converting (a progress report came, or running when the batch was stopped).
    std::vector<bool> m_taskStarted;
    QStringList m_problems;
    int m_producedCount = 0;     // tasks of this run that left an output (finished or incomplete)
    bool m_stopRequested = false;
    QString m_outputFolder;
    mutable std::mutex m_runLock;
    bool m_running = false;
};

// The engine priority of the stored "priority" value (0 idle, 1 normal, 2 lower,
// 3 lowest); false for other values (the priority stays as it was).
bool PriorityFromSetting(int value, TThreadPriority& priority);
