#pragma once
// Snapshot files of a preview: "Snapshot_full" (the picture at its own size) and
// "Snapshot_small" (the picture as its box shows it), as BMP and JPEG by the settings
// "snapFullSize", "snapSmallSize", "snapBmp", "snapJpg" (each 1 or 0, default 1) and the
// JPEG quality "jpgCmp" (default 30), in the folder "SnapOutPutDir".

#include <QImage>
#include <QString>
#include <QStringList>

class Dialogs;

// The folder of "SnapOutPutDir" (default ~/videoconverter), created with its missing
// parents when needed. When it cannot be made, the user is told ("Cannot create output
// directory:" ...), the default folder is made and stored in "SnapOutPutDir" instead. Ends
// with "/".
QString ResolveSnapshotFolder(const QString& settingsFile, Dialogs& dialogs);

// Writes the snapshot files that the settings ask for; existing files of these names are
// overwritten. Returns the paths written, in the order full BMP, small BMP, full JPEG,
// small JPEG. folder, when given, receives the folder the files went to.
QStringList SaveSnapshots(const QString& settingsFile, Dialogs& dialogs, const QImage& full, const QImage& small,
                          QString* folder = nullptr);
