#pragma once
// Texts and geometry the trim and crop editors share.

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>

class Bitmap24;
class QLabel;
class QPainter;
struct TlvFilesRecord;

// "HH:MM:SS.mmm" of a time in microseconds (hours not folded into days; divisions toward
// zero, so a negative time gives negative fields).
QString TrimTimeText(int64_t us);
// Whole seconds, rounded: hours without leading zeros, ":", two-digit minutes, ":",
// two-digit seconds; a negative time counts as 0.
QString ClockText(int64_t us);
// "S.mmm Second" of a container duration.
QString SecondsText(int64_t us);
// A source path as the editors' name label shows it: paths of at most 50 characters as
// they are, longer ones as the first 44 characters, "..", the extension and two spaces.
QString SourceNameText(const QString& path);
// True when SourceNameText cut the path (the label is then 290 pixels wide).
bool SourceNameCut(const QString& path);
// Shows a source path in an editor's name label of `fullWidth` pixels: a cut path narrows
// the label to 290 pixels, or to what the cut text needs when this font is wider; a path
// shown whole gets the full width back (the trim editor's window is shown again and again).
void ShowSourceName(QLabel& label, const QString& path, int fullWidth);

// Where a bitmap of size `picture` goes when fitted into `clip`, keeping its shape: the full
// width with the top and bottom inset, or the full height with the sides inset (insets
// rounded half to even). Empty for an empty picture.
QRect FitRect(const QSize& picture, const QRect& clip);
// Stretches the picture into FitRect of the canvas's clip and returns that rectangle shrunk
// by one pixel on each side (the area the picture covers inside its border). Nothing is
// drawn for an empty picture; the result is then empty.
QRect PaintFitted(QPainter& canvas, const QRect& clip, const QImage& picture);

// The crop frame of a job on a preview picture: a 2-pixel green outline from (CropLeft,
// CropTop) to (width - CropRight, height - CropBottom). The caller holds the canvas lock.
void DrawCropFrame(Bitmap24& picture, const TlvFilesRecord& record);
