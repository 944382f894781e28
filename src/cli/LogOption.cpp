/*
 * Builds the --loglevel option and connects the shared media logger to it. Without the option the
 * logger is quiet; with it the logger uses the named level and prints each message to standard
 * error until ReleaseLog removes the printer.
 */
#include "cli/LogOption.h"

#include <cstdio>
#include <stdexcept>

#include "engine/MediaLogger.h"

QCommandLineOption LogLevelOption() {
    return QCommandLineOption("loglevel",
                              "Prints log lines up to LEVEL on standard error (quiet, panic, fatal, error, warning, "
                              "info, verbose, debug).",
                              "LEVEL");
}

bool ApplyLogLevelOption(const QCommandLineParser& parser, const QCommandLineOption& option) {
    TMediaLogger& logger = MediaLogger();
    logger.TriggerEventInMainThread = false;
    if (!parser.isSet(option)) {
        logger.SetLogLevel(llQuiet);
        return true;
    }
    // A name that SetLogLevelByName rejects with an exception becomes false, and OnLog stays
    // unset.
    try {
        logger.SetLogLevelByName(parser.value(option).toStdString());
    } catch (const std::exception&) {
        return false;
    }
    logger.OnLog = [](const void*, uint32_t, TLogLevel, const std::string& msg) {
        std::fprintf(stderr, "%s\n", msg.c_str());
    };
    return true;
}

void ReleaseLog() { MediaLogger().OnLog = nullptr; }
