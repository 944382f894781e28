#pragma once
// kelto-cli formats, format and param: the format catalogue, the current format and the
// parameter boxes of the current format, on the same settings and profile files as the
// windows. Each takes the arguments after the program name (args[0] is the subcommand) and
// returns the exit status: 0 success, 1 a value was refused, 2 a usage error.

#include <QStringList>

int RunFormatsCommand(const QStringList& args);
int RunFormatCommand(const QStringList& args);
int RunParamCommand(const QStringList& args);
