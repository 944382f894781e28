#pragma once
// Sections and keys of the settings file that the shell reads and writes, with their
// defaults. Section and key names are compared without regard to case.

#include <QString>

inline const QString kSettingsSection = QStringLiteral("settings");
inline const QString kListFormatSection = QStringLiteral("lstformat");
inline const QString kKeySkinIndex = QStringLiteral("skinIndex");
inline const QString kKeyOutPutFormat = QStringLiteral("OutPutFormat");
inline const QString kKeyOutPutDir = QStringLiteral("OutPutDir");
inline const QString kKeyFormatCode = QStringLiteral("FormatCode");
inline const QString kKeyFormatName = QStringLiteral("FormatName");
inline const QString kKeyVolume = QStringLiteral("volume");
inline const QString kKeyMute = QStringLiteral("mute");
inline const QString kKeyPriority = QStringLiteral("priority");
inline const QString kKeySnapOutPutDir = QStringLiteral("SnapOutPutDir");
inline const QString kKeySnapFullSize = QStringLiteral("snapFullSize");
inline const QString kKeySnapSmallSize = QStringLiteral("snapSmallSize");
inline const QString kKeySnapBmp = QStringLiteral("snapBmp");
inline const QString kKeySnapJpg = QStringLiteral("snapJpg");
inline const QString kKeyJpgCmp = QStringLiteral("jpgCmp");

// The settings section of a format: "formatInfo" + its code.
inline QString FormatSection(int code) { return QStringLiteral("formatInfo") + QString::number(code); }
