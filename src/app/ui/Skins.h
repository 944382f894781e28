#pragma once
// The seven built-in skins: Qt style sheets shipped in the data folder's "skins" folder,
// numbered 0-6 in the order of the Skin menu ("skinIndex"). The current skin is one
// application-wide style sheet, so every window (main window, progress, preferences,
// folder chooser, about, editors) takes the main window's skin when it is shown.

#include <QString>

inline constexpr int kSkinCount = 7;

// The menu caption of a skin ("Default", "Gray", ... "Light blue"); empty outside 0-6.
QString SkinName(int index);
// Path of the style sheet of a skin; empty outside 0-6.
QString SkinFile(int index);
// The style sheet of a skin, read from its file; empty outside 0-6 or when the file is
// missing (the designed look).
QString SkinStyleSheet(int index);

// Makes a skin the application's: 0-6 sets that skin's style sheet; any other value keeps
// the style sheet in place (the designed look at start-up).
void ApplySkin(int index);
// The skin last applied, -1 before any.
int CurrentSkinIndex();
