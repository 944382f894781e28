/*
 * Measures decoded GstReader pictures. Fixed per-channel thresholds classify pixels, Find scans a
 * rectangle with any pixel test for the count and bounding box of matches, and MeanColour averages
 * a rectangle. BlackBars calls MeanColour on single rows and columns to count dark lines from each
 * edge, and the Describe overloads format results for test messages.
 */
#include "endtoend/PictureMeasure.h"

#include <algorithm>
#include <climits>

namespace PictureMeasure {

bool IsWhite(const uint8_t* p) {
    return p[0] > 190 && p[1] > 190 && p[2] > 190;
}
bool IsRed(const uint8_t* p) {
    return p[0] > 170 && p[1] < 80 && p[2] < 80;
}
bool IsYellow(const uint8_t* p) {
    return p[0] > 150 && p[1] > 150 && p[2] < 100;
}
bool IsGreen(const uint8_t* p) {
    return p[1] > 120 && p[0] < 80 && p[2] < 80;
}

TRegion Find(const GstReader::TPicture& picture, const TPixelTest& test, QRect within) {
    const QRect all(0, 0, picture.Width, picture.Height);
    // A null rectangle means the whole picture; any other is clipped to it, so coordinates outside
    // never reach Pixel.
    within = within.isNull() ? all : within.intersected(all);
    TRegion r;
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    // QRect's bottom and right are inclusive (top + height - 1), hence <=.
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            if (!test(picture.Pixel(x, y))) continue;
            ++r.Count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (r.Count > 0) r.Box = QRect(QPoint(left, top), QPoint(right, bottom));
    return r;
}

TMean MeanColour(const GstReader::TPicture& picture, QRect rect) {
    rect = rect.intersected(QRect(0, 0, picture.Width, picture.Height));
    TMean m;
    // An empty or fully outside rectangle gives all zeros instead of dividing by zero.
    if (rect.isEmpty()) return m;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const uint8_t* p = picture.Pixel(x, y);
            m.R += p[0];
            m.G += p[1];
            m.B += p[2];
        }
    const double n = double(rect.width()) * rect.height();
    m.R /= n;
    m.G /= n;
    m.B /= n;
    return m;
}

TBars BlackBars(const GstReader::TPicture& picture) {
    const int w = picture.Width, h = picture.Height;
    auto black = [&](QRect line) { return MeanColour(picture, line).Sum() < 60; };
    TBars b;
    while (b.Top < h && black(QRect(0, b.Top, w, 1))) ++b.Top;
    while (b.Bottom < h - b.Top && black(QRect(0, h - 1 - b.Bottom, w, 1))) ++b.Bottom;
    while (b.Left < w && black(QRect(b.Left, 0, 1, h))) ++b.Left;
    while (b.Right < w - b.Left && black(QRect(w - 1 - b.Right, 0, 1, h))) ++b.Right;
    return b;
}

QString Describe(const QRect& r) {
    if (r.isNull()) return "nothing";
    return QString("%1x%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.left()).arg(r.top());
}

QString Describe(const TBars& b) {
    return QString("bars top %1, bottom %2, left %3, right %4")
        .arg(b.Top)
        .arg(b.Bottom)
        .arg(b.Left)
        .arg(b.Right);
}

QString Describe(const TMean& m) {
    return QString("RGB (%1, %2, %3)").arg(m.R, 0, 'f', 1).arg(m.G, 0, 'f', 1).arg(m.B, 0, 'f', 1);
}

}  // namespace PictureMeasure
