// Captions that would be cut off get a smaller font; others keep theirs.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>

#include "platform/FontFit.h"

TEST(FontFit, ShrinksOnlyCaptionsThatDoNotFit) {
    QFont font = QGuiApplication::font();
    font.setPointSize(10);
    const QString caption = QStringLiteral("Output &Directory:");
    const int natural = QFontMetrics(font).horizontalAdvance(QStringLiteral("Output Directory:"));

    EXPECT_EQ(FontThatFits(font, caption, natural + 5).pointSizeF(), 10.0);
    const QFont smaller = FontThatFits(font, caption, natural * 3 / 4);
    EXPECT_LT(smaller.pointSizeF(), 10.0);
    EXPECT_LE(QFontMetrics(smaller).horizontalAdvance(QStringLiteral("Output Directory:")), natural * 3 / 4);
    // A width nothing fits into stops at 6 points.
    EXPECT_EQ(FontThatFits(font, caption, 3).pointSizeF(), 6.0);
}
