#pragma once
// Snapshot files of a preview: "Snapshot_full" (the picture at its own size) and
// "Snapshot_small" (the picture as its box shows it), as BMP and JPEG by the settings
// "snapFullSize", "snapSmallSize", "snapBmp", "snapJpg" (each 1 or 0, default 1) and the
// JPEG quality "jpgCmp" (default 30), in the folder "SnapOutPutDir".

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

class Dialogs;

// The folder of "SnapOutPutDir" (default ~/videoconverter), created with its missing
// parents when needed. When it cannot be made, the user is told ("Cannot create output
// directory:" ...), the default folder is made and stored in "SnapOutPutDir" instead. Ends
// with "/".
QString ResolveSnapshotFolder(const QString& settingsFile, Dialogs& dialogs);

// The four snapshot names of one snapshot that no file in folder (ending with "/") has yet,
// in the order full BMP, small BMP, full JPEG, small JPEG: "Snapshot_full.bmp" ... while
// none of the four exists, else "Snapshot_full_1.bmp" ..., "_2" and so on, the first number
// whose four names are all free. The files of one snapshot keep one number.
QStringList FreeSnapshotNames(const QString& folder);

// The picture as a box of the given size shows it: scaled to fit with its proportions
// kept, centred, the rest of the box black. A null picture or an empty box gives a null
// image.
QImage FitIntoBox(const QImage& picture, const QSize& box);

// Writes the snapshot files that the settings ask for under FreeSnapshotNames, so that no
// earlier snapshot is overwritten, and tells the user through dialogs where they went (or
// which could not be written). Returns the paths written, in the order full BMP, small BMP,
// full JPEG, small JPEG. folder, when given, receives the folder the files went to.
QStringList SaveSnapshots(const QString& settingsFile, Dialogs& dialogs, const QImage& full, const QImage& small,
                          QString* folder = nullptr);
