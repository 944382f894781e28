/*
 * Finds and makes the output folder named in the settings file, and builds output names that never
 * overwrite an existing file. ResolveFolderSetting reads a folder key and returns the folder with
 * a trailing slash. When that folder cannot be made, it warns and falls back to the default
 * folder. OutputFileNameIn then tries numbered names in that folder until one is free.
 */
#include "app/OutputNaming.h"

#include "app/SettingsKeys.h"
#include "platform/Dialogs.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A blank or space-only name counts as failure and an existing folder passes; otherwise success
// needs both mkpath and a folder actually present afterwards.
bool MakeFolder(const QString& folder) {
    if (folder.trimmed().isEmpty()) return false;
    const QFileInfo info(folder);
    if (info.isDir()) return true;
    return QDir().mkpath(folder) && QFileInfo(folder).isDir();
}

QString WithSlash(QString folder) {
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

}  // namespace

QString ResolveFolderSetting(const QString& settingsFile, const QString& key, Dialogs& dialogs) {
    IniFile ini(settingsFile);
    QString folder = ini.ReadString(kSettingsSection, key, Paths::DefaultFolder());
    if (!MakeFolder(folder)) {
        const QString fallback = Paths::DefaultFolder();
        dialogs.MessageBox(QStringLiteral("Cannot create output directory:") + folder +
                               QStringLiteral(".It will create default directory ") + fallback + QStringLiteral("!"),
                           QStringLiteral("Warning"), TMsgButtons::OK, TMsgIcon::Warning);
        MakeFolder(fallback);
        ini.WriteString(kSettingsSection, key, fallback);
        folder = fallback;
    }
    return WithSlash(folder);
}

QString ResolveOutputFolder(const QString& settingsFile, Dialogs& dialogs) {
    return ResolveFolderSetting(settingsFile, kKeyOutPutDir, dialogs);
}

QString OutputFileNameIn(const QString& folder, const QString& source, const QString& ending) {
    const QString base = WithSlash(folder) + QFileInfo(source).completeBaseName();
    QString name = base + QStringLiteral("_(new)") + ending;
    // Example: folder "/out", source "/v/clip.mp4" and ending ".mp4" give "/out/clip_(new).mp4";
    // while that exists, "/out/clip_(new_1).mp4", then "_(new_2)" and so on.
    for (int n = 1; QFileInfo::exists(name); ++n) name = base + QStringLiteral("_(new_%1)").arg(n) + ending;
    return name;
}

QString OutputFileName(const QString& settingsFile, const QString& source, const QString& ending, Dialogs& dialogs) {
    return OutputFileNameIn(ResolveOutputFolder(settingsFile, dialogs), source, ending);
}
