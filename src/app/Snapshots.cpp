#include "app/Snapshots.h"

#include "app/OutputNaming.h"
#include "app/SettingsKeys.h"
#include "platform/Bitmap24.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QString ResolveSnapshotFolder(const QString& settingsFile, Dialogs& dialogs) {
    return ResolveFolderSetting(settingsFile, kKeySnapOutPutDir, dialogs);
}

QStringList SaveSnapshots(const QString& settingsFile, Dialogs& dialogs, const QImage& full, const QImage& small,
                          QString* folderOut) {
    const QString folder = ResolveSnapshotFolder(settingsFile, dialogs);
    if (folderOut) *folderOut = folder;
    IniFile ini(settingsFile);
    const bool fullSize = ini.ReadInteger(kSettingsSection, kKeySnapFullSize, 1) == 1;
    const bool smallSize = ini.ReadInteger(kSettingsSection, kKeySnapSmallSize, 1) == 1;
    const bool bmp = ini.ReadInteger(kSettingsSection, kKeySnapBmp, 1) == 1;
    const bool jpg = ini.ReadInteger(kSettingsSection, kKeySnapJpg, 1) == 1;
    const int quality = std::clamp(ini.ReadInteger(kSettingsSection, kKeyJpgCmp, 30), 1, 100);

    QStringList written;
    const struct {
        bool wanted;
        const QImage& image;
        const char* name;
        bool jpeg;
    } files[] = {{fullSize && bmp, full, "Snapshot_full.bmp", false},
                 {smallSize && bmp, small, "Snapshot_small.bmp", false},
                 {fullSize && jpg, full, "Snapshot_full.jpg", true},
                 {smallSize && jpg, small, "Snapshot_small.jpg", true}};
    for (const auto& f : files) {
        if (!f.wanted || f.image.isNull()) continue;
        Bitmap24 bitmap;
        bitmap.Assign(f.image);
        const QString path = folder + QString::fromLatin1(f.name);
        const bool ok = f.jpeg ? bitmap.SaveToJpeg(path, quality) : bitmap.SaveToBmp(path);
        if (ok) written << path;
    }
    return written;
}
