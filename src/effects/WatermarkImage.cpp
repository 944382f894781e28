/*
 * Reads watermark files strictly as BMP and turns the failure cases into one sentence for the
 * user. WatermarkImageProblem checks that the path exists, then that it is a file, and only then
 * decodes it through ReadWatermarkBitmap.
 */
#include "effects/WatermarkImage.h"

#include <QFileInfo>
#include <QImageReader>

QImage ReadWatermarkBitmap(const QString& path, QString* error) {
    // BMP only, whatever the file's name says: no guessing of other formats.
    QImageReader reader(path, "bmp");
    // With detection off, the reader tries only the BMP format, so a file in another format fails
    // even if Qt could decode it.
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (image.isNull() && error) *error = reader.errorString();
    return image;
}

QString WatermarkImageProblem(const QString& path) {
    if (path.isEmpty()) return QString();
    const QString head = QStringLiteral("The watermark image ") + path;
    const QFileInfo info(path);
    if (!info.exists()) return head + QStringLiteral(" does not exist.");
    if (!info.isFile()) return head + QStringLiteral(" is not a file.");
    if (ReadWatermarkBitmap(path).isNull()) return head + QStringLiteral(" cannot be read as a BMP picture.");
    return QString();
}
