// kelto-cli convert [JOB OPTIONS] FILE...: converts the files as Start does for checked
// rows, with a progress bar on a terminal and one result line per file.

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/BatchDriver.h"
#include "app/GlobalObject.h"
#include "app/JobList.h"
#include "cli/Commands.h"
#include "cli/EffectOptions.h"
#include "engine/MediaEngine.h"
#include "effects/WatermarkImage.h"
#include "cli/LogOption.h"
#include "platform/Dialogs.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/RecordingShell.h"
#include "profiles/FormatCatalogue.h"

namespace {

// The signal that asked the conversion to stop (SIGINT, SIGTERM or SIGHUP), 0 for none.
volatile std::sig_atomic_t gInterrupted = 0;
// Only stores the signal number in a sig_atomic_t. The wait loop in RunConvertCommand polls that
// value and stops the driver from the main thread.
void OnInterrupt(int signal) { gInterrupted = signal; }

// Converts to the local 8-bit encoding so that text printed with printf matches what the terminal
// expects.
std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Replaces whatever stands between "Usage: " and " [options]" with "kelto-cli convert", but only
// when " [options]" lies on the first line. For example, "Usage: kelto-cli [options] FILE..."
// becomes "Usage: kelto-cli convert [options] FILE...".
std::string HelpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const qsizetype eol = text.indexOf('\n');
    const qsizetype options = text.indexOf(" [options]");
    if (text.startsWith("Usage: ") && options > 0 && options < eol) text.replace(7, options - 7, "kelto-cli convert");
    return Local(text);
}

// Prints the message and the full help to standard error and returns the usage exit status 2.
int UsageError(const QCommandLineParser& parser, const QString& message) {
    std::fprintf(stderr, "kelto-cli convert: %s\n", Local(message).c_str());
    std::fprintf(stderr, "%s", HelpText(parser).c_str());
    return 2;
}

// Seconds with decimals, or hh:mm:ss[.mmm]; microseconds, or -1 when malformed.
int64_t ParseTime(const QString& text) {
    // Each field multiplies the running total by 60 before it is added, so one field is seconds,
    // two are mm:ss and three are hh:mm:ss. For example, "1:02:03.5" gives (1*60+2)*60+3.5 =
    // 3723.5 s, which is 3723500000 µs.
    const QStringList parts = text.trimmed().split(':');
    if (parts.isEmpty() || parts.size() > 3) return -1;
    double total = 0;
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const double v = parts[i].toDouble(&ok);
        if (!ok || v < 0 || !std::isfinite(v)) return -1;
        // Leading fields must be whole numbers, and any leading field after the first must be
        // below 60. The first field has no upper limit, so "90:00" is accepted as 90 minutes.
        if (i < parts.size() - 1 && (v != std::floor(v) || (i > 0 && v >= 60))) return -1;
        // The last field may have decimals but must be below 60 when there is more than one field.
        // A lone field such as "4000.25" is plain seconds with no limit.
        if (i == parts.size() - 1 && parts.size() > 1 && v >= 60) return -1;
        total = total * 60 + v;
    }
    // Rounds to the nearest microsecond.
    return int64_t(std::llround(total * 1e6));
}

QString Clock(double seconds) {
    // Negative or non-finite values, such as the -1 the view uses for an unknown length or time
    // left, show as --:--:--.
    if (seconds < 0 || !std::isfinite(seconds)) return QStringLiteral("--:--:--");
    // Truncates to whole seconds; 3725.9 gives 01:02:05.
    const int64_t s = int64_t(seconds);
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                             static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

QString Bytes(int64_t n) {
    // Below 1 MiB the size shows as whole kB (524288 gives "512 kB"). From 1048576 bytes up it
    // shows as MB with one decimal (1572864 gives "1.5 MB").
    if (n < 1024 * 1024) return QString::asprintf("%.0f kB", double(n) / 1024);
    return QString::asprintf("%.1f MB", double(n) / (1024 * 1024));
}

// The terminal's view of a batch: a progress bar per file and for the batch on standard
// error, and the result of every file.
class TTerminalView : public IBatchView {
public:
    TTerminalView(const TJobList& jobs, bool showBar) : m_jobs(jobs), m_showBar(showBar) {}

    // Call this before the driver starts. It resets the done count, the current row and both
    // timers, and tasks becomes the divisor of the batch percentage.
    void Begin(int tasks) {
        m_tasks = tasks;
        m_done = 0;
        m_timer.start();
        m_fileTimer.start();
        m_current = -1;
    }
    void FileProgress(int row, int percent, const TProgressInfo& info) override {
        // A new row restarts the per-file timer, so speed and time left are measured from that
        // file's first progress report.
        if (row != m_current) {
            m_current = row;
            m_fileTimer.restart();
        }
        // Without a bar (quiet mode or no terminal), only the row tracking above is kept.
        if (!m_showBar) return;
        const double reached = double(info.CurrentDuration) / 1e6;
        const double total = info.TotalDuration > 0 ? double(info.TotalDuration) / 1e6 : -1;
        const double elapsed = m_fileTimer.elapsed() / 1000.0;
        // Speed is media seconds converted per wall-clock second. For example, 30 s reached after
        // 10 s gives 3.0x, and with a 90 s length the time left is (90-30)/3 = 20 s.
        const double speed = elapsed > 0 ? reached / elapsed : 0;
        const double left = total > 0 && speed > 0 ? (total - reached) / speed : -1;
        const int p = percent < 0 ? 0 : std::min(percent, 100);
        // Each finished file counts as 100, plus the current file's share. For example, 2 of 4
        // done with the current file at 50% gives int((200+50)/4) = 62%.
        const int batch = m_tasks > 0 ? int((m_done * 100.0 + p) / m_tasks) : 0;
        const int width = 24;
        // 24 cells: 50% fills 12 with '#' and leaves 12 as '.'.
        const int filled = p * width / 100;
        const QString bar = QString(filled, '#') + QString(width - filled, '.');
        const QString name = QFileInfo(m_jobs.Row(row).Caption).fileName();
        // The counter shows m_done + 1 as the running file's number, and the file name is cut to
        // 28 characters.
        const QString line =
            QStringLiteral("\r[%1/%2] %3 [%4] %5% %6/%7 %8 %9x left %10 | batch %11%")
                .arg(m_done + 1)
                .arg(m_tasks)
                .arg(name.left(28))
                .arg(bar)
                .arg(p, 3)
                .arg(Clock(reached))
                .arg(Clock(total))
                .arg(Bytes(info.TotalSize))
                .arg(QString::number(speed, 'f', 1))
                .arg(Clock(left))
                .arg(batch, 3);
        // The leading \r and the trailing ESC[K redraw the bar in place on one line and erase
        // anything left over from a longer earlier line.
        std::fprintf(stderr, "%s\033[K", Local(line).c_str());
        std::fflush(stderr);
        // Records that a bar is on screen, so that LogLine and BatchEnded clear it before they
        // print.
        m_barShown = true;
    }
    void FileFinished(int row) override { EndFile(row, QString()); }
    void FileIncomplete(int row, const QString& warning) override {
        EndFile(row, QStringLiteral("Incomplete. ") + warning);
        // The kept flag lets the summary print the output path after the "Incomplete." text that
        // EndFile stored as the row's result.
        if (row >= 0 && row < int(Kept.size())) Kept[size_t(row)] = true;
    }
    void FileFailed(int row, const QString& message) override {
        QString reason = message;
        // An empty message gets a reason here: a row whose Progress reads "Cancelled" had its
        // unfinished output removed, and any other row was never converted because the batch
        // stopped.
        if (reason.isEmpty())
            reason = row >= 0 && row < m_jobs.Count() && m_jobs.Row(row).Progress == QLatin1String("Cancelled")
                         ? QStringLiteral("cancelled; the unfinished output was removed")
                         : QStringLiteral("not converted (the batch was stopped)");
        EndFile(row, reason);
    }
    void LogLine(const QString& line) override {
        // Clears the bar first so the log line does not land in the middle of it.
        ClearBar();
        std::fprintf(stderr, "%s\n", Local(line).c_str());
        std::fflush(stderr);
    }
    void BatchEnded() override {
        ClearBar();
        // RunConvertCommand's wait loop polls this flag through Ended() to know when to return.
        m_ended = true;
    }

    bool Ended() const { return m_ended; }
    // The result of each row: empty when its task finished.
    std::vector<QString> Results;
    // True only for rows whose EndFile received an empty failure text.
    std::vector<bool> Finished;
    std::vector<bool> Kept;  // an incomplete output that was kept

private:
    // Every finished, incomplete or failed file advances m_done for the counters. A row outside
    // the vectors' range is counted but not recorded.
    void EndFile(int row, const QString& failure) {
        ++m_done;
        if (row >= 0 && row < int(Results.size())) {
            Results[size_t(row)] = failure;
            Finished[size_t(row)] = failure.isEmpty();
        }
    }
    void ClearBar() {
        // Does nothing unless a bar was drawn, so quiet output is never touched by escape codes.
        if (!m_barShown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_barShown = false;
    }

    const TJobList& m_jobs;
    bool m_showBar;
    bool m_barShown = false;
    bool m_ended = false;
    int m_tasks = 0;
    int m_done = 0;
    int m_current = -1;
    QElapsedTimer m_timer;
    QElapsedTimer m_fileTimer;
};

}  // namespace

// Parses the options into one job model and a set of batch settings, loads the media engine and
// adds each file as a job that carries the model's values. It then runs the batch through
// TBatchDriver with the terminal view and prints one line per row. Usage errors return 2 before
// any engine work. A file that could not be added or did not finish makes the status 1, and a
// stopping signal makes it 128 plus the signal number.
int RunConvertCommand(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Converts media files to the current output format (or --format CODE), as "
                                     "Start does in the window.");
    const QCommandLineOption helpOption(QStringList{"h", "help"}, "Shows this help.");
    const QCommandLineOption formatOption("format", "The output format for this run (a code of 'formats').", "CODE");
    const QCommandLineOption dirOption("output-dir", "The output folder for this run.", "DIR");
    const QCommandLineOption trimStartOption("trim-start", "Where the conversion starts (seconds or hh:mm:ss[.mmm]).",
                                             "TIME");
    const QCommandLineOption trimLengthOption("trim-length", "How much is converted (seconds or hh:mm:ss[.mmm]).",
                                              "TIME");
    const QCommandLineOption cropOption("crop", "Source pixels removed at each side (made even).",
                                        "TOP,LEFT,BOTTOM,RIGHT");
    const QCommandLineOption zoomOption("zoom", "full, lbox or pan.", "MODE");
    const QCommandLineOption priorityOption("priority", "idle, normal, lower or lowest.", "PRIORITY");
    const QCommandLineOption jobsOption("jobs", "Files converted at the same time (default 1).", "N");
    const QCommandLineOption quietOption("quiet", "No progress bar.");
    const QCommandLineOption logLevelOption = LogLevelOption();
    for (const auto* o : {&helpOption, &formatOption, &dirOption, &trimStartOption, &trimLengthOption, &cropOption,
                          &zoomOption, &priorityOption, &jobsOption, &quietOption, &logLevelOption})
        parser.addOption(*o);
    const TEffectOptions effectOptions;
    effectOptions.AddTo(parser);
    parser.addPositionalArgument("FILE", "Media files to convert.", "FILE...");
    // parse() returns errors instead of exiting, so unknown options and missing values come back
    // here as a usage error with status 2.
    if (!parser.parse(args)) return UsageError(parser, parser.errorText());
    if (parser.isSet(helpOption)) {
        std::printf("%s", HelpText(parser).c_str());
        return 0;
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) return UsageError(parser, QStringLiteral("no FILE given"));

    // The job values every file gets.
    TlvFilesRecord model;
    // Starts from a default record's effects, so any effect option not given keeps its default.
    TFrameEffects effects = model.Effects();
    QString error;
    if (!effectOptions.Read(parser, effects, &error)) return UsageError(parser, error);
    model.SetEffects(effects);
    // An image that cannot be read would leave the watermark out without a word.
    if (const QString problem = WatermarkImageProblem(model.WaterImage); !problem.isEmpty()) {
        std::fprintf(stderr, "kelto-cli convert: %s\n", Local(problem).c_str());
        return 2;
    }
    if (parser.isSet(trimStartOption)) {
        model.TrimStart = ParseTime(parser.value(trimStartOption));
        // ParseTime returns -1 for malformed text and never a negative value otherwise, so < 0
        // detects bad input.
        if (model.TrimStart < 0) return UsageError(parser, "invalid --trim-start " + parser.value(trimStartOption));
    }
    if (parser.isSet(trimLengthOption)) {
        model.TrimDuration = ParseTime(parser.value(trimLengthOption));
        if (model.TrimDuration < 0) return UsageError(parser, "invalid --trim-length " + parser.value(trimLengthOption));
    }
    if (parser.isSet(cropOption)) {
        const QStringList parts = parser.value(cropOption).split(',');
        int v[4] = {0, 0, 0, 0};
        bool ok = parts.size() == 4;
        // Needs exactly four comma-separated non-negative integers; blanks around each one are
        // allowed.
        for (int i = 0; ok && i < 4; ++i) {
            v[i] = parts[i].trimmed().toInt(&ok);
            ok = ok && v[i] >= 0;
        }
        if (!ok) return UsageError(parser, "invalid --crop " + parser.value(cropOption));
        // Stored even, as the crop editor stores them.
        model.CropTop = v[0] / 2 * 2;
        model.CropLeft = v[1] / 2 * 2;
        model.CropBottom = v[2] / 2 * 2;
        model.CropRight = v[3] / 2 * 2;
    }
    TBatchSettings settings;
    settings.SettingsFile = TGlobalObject::DefaultSettingsFile();
    settings.ProfileFile = TGlobalObject::DefaultProfileFile();
    if (parser.isSet(zoomOption)) {
        const QString zoom = parser.value(zoomOption);
        if (zoom != "full" && zoom != "lbox" && zoom != "pan") return UsageError(parser, "invalid --zoom " + zoom);
        settings.Zoom = zoom;
    }
    if (parser.isSet(priorityOption)) {
        const QStringList names{"idle", "normal", "lower", "lowest"};
        // The name's position in the list is the stored priority (idle 0, normal 1, lower 2,
        // lowest 3). An unknown name gives -1 and a usage error.
        settings.Priority = int(names.indexOf(parser.value(priorityOption)));
        if (settings.Priority < 0) return UsageError(parser, "invalid --priority " + parser.value(priorityOption));
    }
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        settings.Jobs = parser.value(jobsOption).toInt(&ok);
        // Rejects text that is not a number and any value below 1; there is no upper limit.
        if (!ok || settings.Jobs < 1) return UsageError(parser, "invalid --jobs " + parser.value(jobsOption));
    }
    if (parser.isSet(formatOption)) {
        bool ok = false;
        settings.FormatCode = parser.value(formatOption).toInt(&ok);
        // The code must be numeric and must be one that IsFormatCode accepts.
        if (!ok || !IsFormatCode(settings.FormatCode))
            return UsageError(parser, "unknown format " + parser.value(formatOption));
    }
    if (parser.isSet(dirOption)) settings.OutputFolder = parser.value(dirOption);

    if (!ApplyLogLevelOption(parser, logLevelOption))
        return UsageError(parser, "invalid log level " + parser.value(logLevelOption));

    int status = 0;
    {
        TMediaEngine engine;
        // If the engine fails to load, the run returns status 1 after releasing the log, before
        // any file is read.
        if (!engine.LoadAVLib(Paths::LibAVFolder())) {
            std::fprintf(stderr, "%s\n", engine.LastErrMsg().c_str());
            ReleaseLog();
            return 1;
        }
        Dialogs& dialogs = CurrentDialogs();
        TJobList jobs;
        // Files that cannot be added are reported and left out; the others are converted.
        std::vector<QString> skipped;
        // Paths are made absolute first, so the same file named two ways is added only once;
        // repeats are skipped without a message.
        for (const QString& file : files) {
            const QString path = QFileInfo(file).absoluteFilePath();
            if (jobs.Find(path) >= 0) continue;
            // A result of 1 means this one file became a row. Its record is then replaced by the
            // model, keeping only the source path that AddFiles filled in.
            if (jobs.AddFiles({path}, engine, settings.SettingsFile, settings.ProfileFile, dialogs) == 1) {
                TlvFilesRecord& record = jobs.Row(jobs.Count() - 1).Record;
                const QString source = record.SourceFile;
                record = model;
                record.SourceFile = source;
                continue;
            }
            // For a file that could not be added, the reason is chosen in order: a folder, else
            // the engine's own error from a trial AddTask, else a generic text. ClearTasks then
            // drops any trial task.
            QString reason = QStringLiteral("cannot be converted");
            if (QFileInfo(path).isDir()) {
                reason = QStringLiteral("is a folder");
            } else if (engine.AddTask(path) < 0) {
                reason = QString::fromStdString(engine.LastErrMsg());
            }
            engine.ClearTasks();
            skipped.push_back(file + ": " + reason);
        }
        for (const QString& line : skipped) std::fprintf(stderr, "%s\n", Local(line).c_str());
        // Any skipped file already makes the status 1, even if all the other files convert.
        status = skipped.empty() ? 0 : 1;
        if (jobs.Count() > 0) {
            // The bar is drawn only when standard error is a terminal and --quiet is not given.
            const bool showBar = !parser.isSet(quietOption) && ::isatty(STDERR_FILENO);
            TTerminalView view(jobs, showBar);
            // Every row starts as "not converted". The view's callbacks overwrite the rows that
            // ran, so rows the batch never reached keep this text.
            view.Results.assign(size_t(jobs.Count()), QStringLiteral("not converted"));
            view.Finished.assign(size_t(jobs.Count()), false);
            view.Kept.assign(size_t(jobs.Count()), false);
            RecordingShell shell;
            TBatchDriver driver(engine, jobs, view, dialogs, shell);
            // Ctrl-C, SIGTERM and SIGHUP stop the batch as Cancel does: the running outputs
            // are removed, and the status says which signal it was.
            gInterrupted = 0;
            const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
            void (*previous[3])(int) = {};
            // The previous handlers are saved so that restoreSignals can put them back on every
            // way out of the batch, including the exception path below.
            for (int i = 0; i < 3; ++i) previous[i] = std::signal(stopSignals[i], OnInterrupt);
            auto restoreSignals = [&] {
                for (int i = 0; i < 3; ++i) std::signal(stopSignals[i], previous[i]);
            };
            int tasks = 0;
            try {
                // Begin takes the checked row count as the task total for the counters.
                view.Begin(jobs.CheckedCount());
                tasks = driver.Start(settings);
            } catch (const std::exception& e) {
                restoreSignals();
                std::fprintf(stderr, "%s\n", e.what());
                ReleaseLog();
                return 1;
            }
            int stoppedBy = 0;
            // The wait runs only when Start reports at least one task.
            if (tasks > 0)
                MainThread::WaitFor([&] {
                    if (gInterrupted && !stoppedBy) {
                        stoppedBy = gInterrupted;
                        driver.Stop();
                    }
                    return view.Ended();
                });
            restoreSignals();
            // Each row is matched to its task by searching driver.TaskRows(). A row with no task
            // takes the last branch and prints its Results text.
            for (int row = 0; row < jobs.Count(); ++row) {
                int task = -1;
                for (size_t k = 0; k < driver.TaskRows().size(); ++k)
                    if (driver.TaskRows()[k] == row) task = int(k);
                if (view.Finished[size_t(row)] && task >= 0) {
                    // A finished row prints only its output path to standard output, one per line.
                    std::printf("%s\n", Local(driver.TaskOutputs()[size_t(task)]).c_str());
                } else if (view.Kept[size_t(row)] && task >= 0) {
                    std::printf("%s: %s Output kept: %s\n", Local(jobs.Row(row).Caption).c_str(),
                                Local(view.Results[size_t(row)]).c_str(),
                                Local(driver.TaskOutputs()[size_t(task)]).c_str());
                    status = 1;
                } else {
                    std::printf("%s: %s\n", Local(jobs.Row(row).Caption).c_str(),
                                Local(view.Results[size_t(row)]).c_str());
                    status = 1;
                }
            }
            std::fflush(stdout);
            // A stop signal overrides the status with the shell convention of 128 plus the signal
            // number; Ctrl-C (SIGINT, 2) gives 130.
            if (stoppedBy) status = 128 + stoppedBy;
        }
    }
    // The log is also released on the normal path, after the engine's scope has ended.
    ReleaseLog();
    return status;
}
