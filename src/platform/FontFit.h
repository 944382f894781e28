#pragma once
// Captions in the fixed places of the windows were laid out for a smaller system font than
// the desktops here use: a caption that would be cut off gets a smaller font that fits.

#include <QFont>
#include <QFontMetrics>
#include <QString>

// The font, made smaller one point at a time (not below 6 points) until the text is no
// wider than width pixels; unchanged when it fits already.
inline QFont FontThatFits(QFont font, const QString& text, int width) {
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    while (QFontMetrics(font).horizontalAdvance(plain) > width && font.pointSizeF() > 6.0)
        font.setPointSizeF(font.pointSizeF() - 1.0);
    return font;
}
