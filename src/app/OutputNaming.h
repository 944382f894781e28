#pragma once
// The output folder and the names of output files.

#include <QString>

class Dialogs;

// The folder of "OutPutDir" (default ~/videoconverter), created with its missing parents
// when needed. When it cannot be made, the user is told ("Cannot create output directory:"
// ...), the default folder is made and stored in "OutPutDir" instead. Ends with "/".
QString ResolveOutputFolder(const QString& settingsFile, Dialogs& dialogs);

// The folder stored under key (default: the default folder), made when missing; one that
// cannot be made gives the "Cannot create output directory:" warning, and the default
// folder is made, stored under key and used. Ends with '/'.
QString ResolveFolderSetting(const QString& settingsFile, const QString& key, Dialogs& dialogs);

// The output path for a source file and an ending such as ".mp4": the output folder, the
// source's name without its extension, "_(new)" and the ending; when that file exists,
// "_(new_1)", "_(new_2)" ... the first that does not.
QString OutputFileName(const QString& settingsFile, const QString& source, const QString& ending, Dialogs& dialogs);
// The same in a given folder (ending with "/"), without reading the settings.
QString OutputFileNameIn(const QString& folder, const QString& source, const QString& ending);
