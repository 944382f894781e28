#pragma once
// Number tests on the texts of the INI files and the parameter boxes.

#include <QString>

#include <optional>

// The whole text as a 32-bit integer: an optional sign, then decimal digits, or hexadecimal
// digits after "0x" or "$" (as the INI reader reads integers); nothing else, not even blanks.
std::optional<int> IntegerValue(const QString& text);
inline bool IsIntegerText(const QString& text) { return IntegerValue(text).has_value(); }
// An integer, or a decimal number with a point as the separator (an exponent allowed).
bool IsNumberText(const QString& text);
