/*
 * Maps skin indexes 0-6 to a menu caption and to a style-sheet file in the data folder's skins
 * folder. Applying a skin installs its sheet as the whole application's style sheet and remembers
 * which index was applied.
 */
#include "app/ui/Skins.h"

#include <QApplication>
#include <QFile>

#include "platform/Paths.h"

namespace {

struct TSkin {
    const char* name;
    const char* file;
};

// The position in this array is the skin index, and the array is sized by kSkinCount, so the table
// and the count must change together.
constexpr TSkin kSkins[kSkinCount] = {{"Default", "default.qss"}, {"Gray", "gray.qss"},
                                      {"Orange", "orange.qss"},   {"Purple", "purple.qss"},
                                      {"Red", "red.qss"},         {"Green", "green.qss"},
                                      {"Light blue", "lightblue.qss"}};

int g_currentSkin = -1;

bool Valid(int index) { return index >= 0 && index < kSkinCount; }

}  // namespace

QString SkinName(int index) { return Valid(index) ? QString::fromLatin1(kSkins[index].name) : QString(); }

QString SkinFile(int index) {
    if (!Valid(index)) return {};
    return Paths::Join(Paths::Join(Paths::DataFolder(), QStringLiteral("skins")), QString::fromLatin1(kSkins[index].file));
}

QString SkinStyleSheet(int index) {
    QFile file(SkinFile(index));
    // Both a bad index and a file that cannot be opened give an empty sheet; applying that empty
    // sheet removes any earlier skin's styling.
    if (!Valid(index) || !file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void ApplySkin(int index) {
    if (!Valid(index)) return;
    g_currentSkin = index;
    // g_currentSkin is updated even when the running instance is not a QApplication; in that case
    // no style sheet is set.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(SkinStyleSheet(index));
}

int CurrentSkinIndex() { return g_currentSkin; }
