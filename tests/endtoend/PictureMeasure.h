#pragma once
// Measurements on decoded RGB pictures: where pixels of a colour class lie, mean colours of
// a region, and the black bars around a picture.

#include <QRect>
#include <QString>

#include <functional>

#include "endtoend/GstReader.h"

namespace PictureMeasure {

using TPixelTest = std::function<bool(const uint8_t* rgb)>;

bool IsWhite(const uint8_t* p);   // the white square
bool IsRed(const uint8_t* p);     // the red bands
bool IsYellow(const uint8_t* p);  // the text watermark
bool IsGreen(const uint8_t* p);   // the picture watermark

struct TRegion {
    int Count = 0;  // pixels that pass
    QRect Box;      // their bounding box; null when none
};
// The pixels of a picture (inside `within`, the whole picture when null) that pass a test.
TRegion Find(const GstReader::TPicture& picture, const TPixelTest& test, QRect within = {});

struct TMean {
    double R = 0, G = 0, B = 0;
    double Sum() const { return R + G + B; }
};
TMean MeanColour(const GstReader::TPicture& picture, QRect rect);

// Black rows at the top and bottom and black columns at the left and right: a line is black
// when the mean of its channel sums is below 60 (of 765).
struct TBars {
    int Top = 0, Bottom = 0, Left = 0, Right = 0;
};
TBars BlackBars(const GstReader::TPicture& picture);

QString Describe(const QRect& r);
QString Describe(const TBars& b);
QString Describe(const TMean& m);

}  // namespace PictureMeasure
