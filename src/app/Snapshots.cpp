#include "app/Snapshots.h"

#include "app/SettingsKeys.h"
#include "platform/Bitmap24.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

bool MakeFolder(const QString& folder) {
    if (folder.trimmed().isEmpty()) return false;
    if (QFileInfo(folder).isDir()) return true;
    return QDir().mkpath(folder) && QFileInfo(folder).isDir();
}

}  // namespace

QString ResolveSnapshotFolder(const QString& settingsFile, Dialogs& dialogs) {
    IniFile ini(settingsFile);
    QString folder = ini.ReadString(kSettingsSection, kKeySnapOutPutDir, Paths::DefaultFolder());
    if (!MakeFolder(folder)) {
        const QString fallback = Paths::DefaultFolder();
        dialogs.MessageBox(QStringLiteral("Cannot create output directory:") + folder +
                               QStringLiteral(".It will create default directory ") + fallback + QStringLiteral("!"),
                           QStringLiteral("Warning"), TMsgButtons::OK, TMsgIcon::Warning);
        MakeFolder(fallback);
        ini.WriteString(kSettingsSection, kKeySnapOutPutDir, fallback);
        folder = fallback;
    }
    if (!folder.endsWith('/')) folder += '/';
    return folder;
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
