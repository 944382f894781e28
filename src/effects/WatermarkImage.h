#pragma once
// Reading a watermark image file: the frame effects take BMP pictures only (the watermark
// dialog offers "*.bmp"), so every reader of such a file goes through here.

#include <QImage>
#include <QString>

// The picture of a BMP file; null when the file cannot be read as one, with the reader's
// reason in error (when given).
QImage ReadWatermarkBitmap(const QString& path, QString* error = nullptr);

// Why the file cannot serve as a watermark image, in a sentence that names it: "The
// watermark image PATH does not exist.", "... is not a file." or "... cannot be read as a
// BMP picture.". Empty when it reads as a BMP picture (and for an empty path: no image).
QString WatermarkImageProblem(const QString& path);
