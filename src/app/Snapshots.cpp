/*
 * Writes snapshot pictures of a preview to the snapshot folder named in the settings.
 * SaveSnapshots resolves the folder and reads which sizes and formats are wanted. It picks four
 * free names through FreeSnapshotNames, converts each wanted picture through Bitmap24 and saves
 * it. It then reports once through TellSnapshot. FitIntoBox is a separate helper that makes a
 * picture as a box of a given size shows it.
 */
#include "app/Snapshots.h"

#include "app/OutputNaming.h"
#include "app/SettingsKeys.h"
#include "platform/Bitmap24.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace {

// The four snapshot files, in the order of FreeSnapshotNames.
const char* const kBaseNames[] = {"Snapshot_full", "Snapshot_small", "Snapshot_full", "Snapshot_small"};
const char* const kEndings[] = {".bmp", ".bmp", ".jpg", ".jpg"};

// Number 0 adds no suffix, so 0 yields "Snapshot_full.bmp" and 2 yields "Snapshot_full_2.bmp";
// entry i pairs kBaseNames[i] with kEndings[i].
QStringList SnapshotNames(int number) {
    const QString suffix = number == 0 ? QString() : QStringLiteral("_%1").arg(number);
    QStringList names;
    for (int i = 0; i < 4; ++i) names << QString::fromLatin1(kBaseNames[i]) + suffix + QString::fromLatin1(kEndings[i]);
    return names;
}

// One message for the whole snapshot: where its files went, and which could not be written.
void TellSnapshot(Dialogs& dialogs, const QString& folder, const QStringList& written, const QStringList& failed) {
    // With every file setting off, or every wanted picture null, nothing was tried and no message
    // appears.
    if (written.isEmpty() && failed.isEmpty()) return;
    QStringList lines;
    if (!written.isEmpty()) {
        lines << QStringLiteral("The snapshot was saved in ") + folder + QStringLiteral(":");
        for (const QString& path : written) lines << QFileInfo(path).fileName();
    }
    for (const QString& path : failed) lines << QStringLiteral("Cannot write the snapshot file ") + path + ".";
    // Any failure turns the whole message into a warning, even when other files were written.
    if (failed.isEmpty())
        dialogs.MessageBox(lines.join('\n'), QStringLiteral("Snapshot"), TMsgButtons::OK, TMsgIcon::Information);
    else
        dialogs.MessageBox(lines.join('\n'), QStringLiteral("Warning"), TMsgButtons::OK, TMsgIcon::Warning);
}

}  // namespace

QString ResolveSnapshotFolder(const QString& settingsFile, Dialogs& dialogs) {
    return ResolveFolderSetting(settingsFile, kKeySnapOutPutDir, dialogs);
}

QStringList FreeSnapshotNames(const QString& folder) {
    // Counts up from 0 and returns at the first number whose four names are all absent, so the
    // files of one snapshot share a number.
    for (int number = 0;; ++number) {
        const QStringList names = SnapshotNames(number);
        if (std::none_of(names.begin(), names.end(),
                         [&](const QString& name) { return QFileInfo::exists(folder + name); }))
            return names;
    }
}

QImage FitIntoBox(const QImage& picture, const QSize& box) {
    if (picture.isNull() || box.isEmpty()) return QImage();
    QImage boxed(box, QImage::Format_BGR888);
    boxed.fill(Qt::black);
    // Example: a 1920 × 1080 picture in a 320 × 240 box scales to 320 × 180 and lands at (0, 30),
    // leaving black bands of 30 rows above and below.
    const QSize fitted = picture.size().scaled(box, Qt::KeepAspectRatio);
    const QRect target(QPoint((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
    QPainter painter(&boxed);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    return boxed;
}

QStringList SaveSnapshots(const QString& settingsFile, Dialogs& dialogs, const QImage& full, const QImage& small,
                          QString* folderOut) {
    const QString folder = ResolveSnapshotFolder(settingsFile, dialogs);
    if (folderOut) *folderOut = folder;
    IniFile ini(settingsFile);
    // Each setting counts as on only when it reads exactly 1; any other number turns it off.
    const bool fullSize = ini.ReadInteger(kSettingsSection, kKeySnapFullSize, 1) == 1;
    const bool smallSize = ini.ReadInteger(kSettingsSection, kKeySnapSmallSize, 1) == 1;
    const bool bmp = ini.ReadInteger(kSettingsSection, kKeySnapBmp, 1) == 1;
    const bool jpg = ini.ReadInteger(kSettingsSection, kKeySnapJpg, 1) == 1;
    // A quality outside 1..100 is pulled to the nearest end, so 0 becomes 1 and 150 becomes 100.
    const int quality = std::clamp(ini.ReadInteger(kSettingsSection, kKeyJpgCmp, 30), 1, 100);

    const QStringList names = FreeSnapshotNames(folder);
    // Entry i is saved under names[i], so this order must match the order of kBaseNames and
    // kEndings.
    const struct {
        bool wanted;
        const QImage& image;
        bool jpeg;
    } files[] = {{fullSize && bmp, full, false},
                 {smallSize && bmp, small, false},
                 {fullSize && jpg, full, true},
                 {smallSize && jpg, small, true}};
    QStringList written, failed;
    for (int i = 0; i < 4; ++i) {
        const auto& f = files[i];
        if (!f.wanted || f.image.isNull()) continue;
        Bitmap24 bitmap;
        bitmap.Assign(f.image);
        const QString path = folder + names[i];
        const bool ok = f.jpeg ? bitmap.SaveToJpeg(path, quality) : bitmap.SaveToBmp(path);
        (ok ? written : failed) << path;
    }
    TellSnapshot(dialogs, folder, written, failed);
    return written;
}
