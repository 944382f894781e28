// kelto-cli engine -i FILE [-I LINE]... -o FILE [-O LINE]... [-o FILE [-O LINE]...]: one
// conversion task of the engine without the profiles, with its progress and its end record.
// A task may write several outputs; the -O lines after an -o belong to that output.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "engine/MediaEngine.h"
#include "cli/LogOption.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"

namespace {

// Runs one conversion task from command-line flags. The -i file and its -I lines become task 0,
// and each -o file becomes one of its outputs, with the -O lines that OutputArgs groups for it.
// The main thread then waits until the engine reports that all tasks are done. Each progress event
// prints one line, and the kept end record prints as Name: value lines. SIGINT only sets
// gInterrupted, which the wait loop polls so that it stops the conversion once.
volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// Puts the command name where the usage line shows the program path, so "Usage: /usr/bin/kelto-cli
// [options]" becomes "Usage: kelto-cli engine [options]". Index 7 is just past "Usage: ", and the
// text stays as it is when " [options]" is not on the first line.
std::string HelpText(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const qsizetype eol = text.indexOf('\n');
    const qsizetype options = text.indexOf(" [options]");
    if (text.startsWith("Usage: ") && options > 0 && options < eol) text.replace(7, options - 7, "kelto-cli engine");
    return text.toLocal8Bit().toStdString();
}

std::string ProgressLine(const TProgressInfo& p) {
    char line[256];
    // Size is shown in whole kB, so a TotalSize of 5,000,000 prints 4882kB. Times arrive in
    // microseconds and print as seconds, and a negative (unknown) total prints -1.00. snprintf
    // cuts the line at 255 characters.
    std::snprintf(line, sizeof line,
                  "progress file=%d frame=%d fps=%d q=%.1f size=%lldkB time=%.2f total=%.2f bitrate=%.1fkbits/s",
                  p.FileIndex, p.FrameNumber, p.FPS, double(p.Quality), static_cast<long long>(p.TotalSize / 1024),
                  double(p.CurrentDuration) / 1e6, p.TotalDuration < 0 ? -1.0 : double(p.TotalDuration) / 1e6,
                  double(p.BitRate));
    return line;
}

// One output of the task: its file and option lines.
struct TOutputArg {
    QString File;
    QStringList Lines;
};

// The outputs in command-line order. -O lines belong to the -o before them; lines given
// before the first -o belong to the first output.
std::vector<TOutputArg> OutputArgs(const QCommandLineParser& parser) {
    const QStringList files = parser.values("o");
    const QStringList lines = parser.values("O");
    std::vector<TOutputArg> outputs;
    QStringList early;
    int file = 0, line = 0;
    // optionNames lists every occurrence in command-line order, so the two counters walk the -o
    // and -O values in step. For example, -O a -o x -O b -o y -O c gives x the lines a and b, and
    // gives y the line c.
    for (const QString& name : parser.optionNames()) {
        if (name == "o" && file < files.size()) {
            outputs.push_back({files[file++], {}});
            if (outputs.size() == 1) outputs.back().Lines = early;
        } else if (name == "O" && line < lines.size()) {
            (outputs.empty() ? early : outputs.back().Lines).append(lines[line++]);
        }
    }
    return outputs;
}

}  // namespace

int RunEngineCommand(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Runs one conversion task of the engine: one input, one or more outputs, "
                                     "and the option lines of each (name=value). The -O lines after an -o "
                                     "belong to that output.");
    const QCommandLineOption helpOption(QStringList{"h", "help"}, "Shows this help.");
    const QCommandLineOption inputOption("i", "The input file.", "FILE");
    const QCommandLineOption inputLineOption("I", "An option line of the input (name=value); repeatable.", "LINE");
    const QCommandLineOption outputOption("o", "An output file; repeatable.", "FILE");
    const QCommandLineOption outputLineOption("O", "An option line of the output before it (name=value); repeatable.",
                                              "LINE");
    const QCommandLineOption logLevelOption = LogLevelOption();
    for (const auto* o : {&helpOption, &inputOption, &inputLineOption, &outputOption, &outputLineOption,
                          &logLevelOption})
        parser.addOption(*o);
    // Single-dash words are read as long option names, so -loglevel works like --loglevel.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (!parser.parse(args)) {
        std::fprintf(stderr, "kelto-cli engine: %s\n", parser.errorText().toLocal8Bit().constData());
        std::fprintf(stderr, "%s", HelpText(parser).c_str());
        return 2;
    }
    if (parser.isSet(helpOption)) {
        std::printf("%s", HelpText(parser).c_str());
        return 0;
    }
    // The command needs exactly one -i, at least one -o and no loose arguments; anything else is a
    // usage error with status 2.
    if (parser.values(inputOption).size() != 1 || !parser.isSet(outputOption) ||
        !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "kelto-cli engine: one -i FILE and one or more -o FILE are needed\n");
        std::fprintf(stderr, "%s", HelpText(parser).c_str());
        return 2;
    }

    if (!ApplyLogLevelOption(parser, logLevelOption)) {
        std::fprintf(stderr, "kelto-cli engine: invalid log level '%s'\n",
                     parser.value(logLevelOption).toLocal8Bit().constData());
        return 2;
    }

    // The block ends the engine's life before ReleaseLog detaches the log below.
    int status = 1;
    {
        TMediaEngine engine;
        if (!engine.LoadAVLib(Paths::LibAVFolder())) {
            std::fprintf(stderr, "%s\n", engine.LastErrMsg().c_str());
            ReleaseLog();
            return 1;
        }
        TInputOptions input;
        // The -I lines become one newline-separated text, so -I a=1 -I b=2 gives "a=1\nb=2".
        input.ExtOptions = parser.values(inputLineOption).join('\n').toStdString();
        if (engine.AddTask(parser.value(inputOption), &input) < 0) {
            std::fprintf(stderr, "%s\n", engine.LastErrMsg().c_str());
            ReleaseLog();
            return 1;
        }
        for (const TOutputArg& o : OutputArgs(parser)) {
            TOutputOptions output;
            output.ExtOptions = o.Lines.join('\n').toStdString();
            // Every output goes to task 0, the one task added above, and the first refused output
            // ends the command with status 1.
            if (!engine.SetOutputFile(0, o.File, &output)) {
                std::fprintf(stderr, "%s\n", engine.LastErrMsg().c_str());
                ReleaseLog();
                return 1;
            }
        }

        std::mutex lock;
        TTerminateInfo taskEnd;
        std::atomic<bool> allDone{false};
        engine.SetTriggerEventInMainThread(true);
        engine.OnProgress = [](TCustomMediaEngine*, PProgressInfo info) {
            std::printf("%s\n", ProgressLine(*info).c_str());
            std::fflush(stdout);
        };
        engine.OnTerminate = [&](TCustomMediaEngine*, const TTerminateInfo& info) {
            // A negative TaskIndex marks the end of all tasks and ends the wait; any other end
            // record is kept, and the last one wins.
            if (info.TaskIndex < 0) {
                allDone = true;
                return;
            }
            std::lock_guard<std::mutex> g(lock);
            taskEnd = info;
        };
        // The previous SIGINT handler comes back after the wait, and the flag is cleared once the
        // new handler is in place.
        auto previous = std::signal(SIGINT, OnInterrupt);
        gInterrupted = 0;
        engine.StartTask(1);
        bool stopped = false;
        MainThread::WaitFor([&] {
            // Only the first interrupt stops the conversion; the loop still waits for the all-done
            // event, so the end record gets filled.
            if (gInterrupted && !stopped) {
                stopped = true;
                engine.StopConvert(true);
            }
            return allDone.load();
        });
        std::signal(SIGINT, previous);
        std::lock_guard<std::mutex> g(lock);
        std::printf("Finished: %s\nException: %s\nExceptionMsg: %s\n", taskEnd.Finished ? "True" : "False",
                    taskEnd.Exception ? "True" : "False", taskEnd.ExceptionMsg.c_str());
        // The lengths in seconds ("unknown" when the engine could not tell) and the first
        // message of damaged input, so scripts can judge what the task produced.
        auto seconds = [](int64_t us) {
            char text[32] = "unknown";
            if (us >= 0) std::snprintf(text, sizeof text, "%.3f", double(us) / 1e6);
            return std::string(text);
        };
        std::printf("ExpectedDuration: %s\nOutputDuration: %s\nDamageMsg: %s\n",
                    seconds(taskEnd.ExpectedDuration).c_str(), seconds(taskEnd.OutputDuration).c_str(),
                    taskEnd.DamageMsg.c_str());
        std::fflush(stdout);
        // An interrupt gives 130 whatever the record says; otherwise the status is 0 only for a
        // finished task without an exception.
        status = stopped ? 130 : taskEnd.Finished && !taskEnd.Exception ? 0 : 1;
        // The callbacks capture lock, taskEnd and allDone by reference, and those are destroyed
        // before the engine, so the callbacks are cleared first.
        engine.OnProgress = nullptr;
        engine.OnTerminate = nullptr;
        engine.ClearTasks();
    }
    ReleaseLog();
    return status;
}
