/*
 * Integers follow the INI reader's own integer rule; any other number must match one anchored
 * decimal pattern, compiled once and reused.
 */
#include "profiles/TextValues.h"

#include "platform/IniFile.h"

#include <QRegularExpression>

#include <limits>

std::optional<int> IntegerValue(const QString& text) { return ParseIniInteger(text); }

bool IsNumberText(const QString& text) {
    if (IsIntegerText(text)) return true;
    static const QRegularExpression decimal(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)");
    return decimal.match(text).hasMatch();
}
