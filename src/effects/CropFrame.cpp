#include "effects/CropFrame.h"

#include <QPainter>
#include <QPen>

#include "platform/Bitmap24.h"

void DrawCropOutline(Bitmap24& picture, const QMargins& crop) {
    if (picture.Empty()) return;
    QPainter painter(&picture.Image());
    QPen pen(QColor(0, 0x80, 0));
    pen.setWidth(2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const int left = crop.left(), top = crop.top();
    const int right = picture.Width() - crop.right(), bottom = picture.Height() - crop.bottom();
    // A pen 2 pixels wide on the rectangle's edge lines, as the desktop canvas draws it.
    painter.drawRect(QRectF(left, top, right - left - 1, bottom - top - 1));
}
