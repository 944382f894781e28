#pragma once
// The --loglevel option of the conversion commands.

#include <QCommandLineOption>
#include <QCommandLineParser>

QCommandLineOption LogLevelOption();
// With the option: log lines up to that level go to standard error as they come (from any
// thread); without it the log is silent. False when the level is not known.
bool ApplyLogLevelOption(const QCommandLineParser& parser, const QCommandLineOption& option);
// Detaches the log from standard error.
void ReleaseLog();
