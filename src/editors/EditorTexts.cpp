/*
 * Formats microsecond times and source paths for the editors' labels, and fits pictures into a
 * rectangle while keeping the aspect ratio. FitRect insets the clip on the side with slack,
 * centring the picture. PaintFitted draws through it and returns the drawn area shrunk by one
 * pixel, which the crop window uses as its tracker area.
 */
#include "editors/EditorTexts.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/JobRecord.h"
#include "effects/CropFrame.h"
#include "platform/Bitmap24.h"

// With us 3723456789 this gives hours 1, minutes 2, seconds 3 and ms 456, so the text is
// 01:02:03.456.
QString TrimTimeText(int64_t us) {
    const int64_t s = us / 1000000;
    const int64_t hours = s / 60 / 60;
    const int64_t minutes = (s / 60) % 60;
    const int64_t seconds = s % 60;
    const int64_t ms = (us % 1000000) * 1000 / 1000000;
    return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", (long long)hours, (long long)minutes, (long long)seconds,
                             (long long)ms);
}

QString ClockText(int64_t us) {
    // Rounds to the nearest second, and zero or negative gives 0. For example, 59.6 s gives
    // 0:01:00.
    const int64_t s = us <= 0 ? 0 : int64_t(std::llround(double(us) / 1e6));
    return QString::asprintf("%lld:%.2lld:%.2lld", (long long)(s / 3600), (long long)(s / 60 % 60), (long long)(s % 60));
}

QString SecondsText(int64_t us) {
    return QString::asprintf("%lld.%.3lld", (long long)(us / 1000000), (long long)((us / 1000) % 1000)) +
           QStringLiteral(" Second");
}

bool SourceNameCut(const QString& path) { return path.size() > 50; }

QString SourceNameText(const QString& path) {
    if (!SourceNameCut(path)) return path;
    const QString suffix = QFileInfo(path).suffix();
    const QString ext = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    // The first 44 characters, "..", the dot and suffix, and two spaces.
    return path.left(44) + QStringLiteral("..") + ext + QStringLiteral("  ");
}

void ShowSourceName(QLabel& label, const QString& path, int fullWidth) {
    label.setText(SourceNameText(path));
    // A cut name is at least 290 wide, and the width never exceeds fullWidth.
    const int width = SourceNameCut(path) ? std::max(290, label.sizeHint().width()) : fullWidth;
    label.resize(std::min(width, fullWidth), label.height());
}

QRect FitRect(const QSize& picture, const QRect& clip) {
    const int bw = picture.width(), bh = picture.height();
    const int cw = clip.width(), ch = clip.height();
    if (bw <= 0 || bh <= 0 || cw <= 0 || ch <= 0) return {};
    const double a = double(bw) / cw;
    const double b = double(bh) / ch;
    int left = clip.left(), top = clip.top(), right = clip.left() + cw, bottom = clip.top() + ch;
    // The larger ratio decides. 720x576 into 370x253 gives 1.95 against 2.28, so left and right
    // are inset by 27.
    if (a >= b) {
        const int inset = int(std::nearbyint((ch - bh / a) / 2));
        top += inset;
        bottom -= inset;
    } else {
        const int inset = int(std::nearbyint((cw - bw / b) / 2));
        left += inset;
        right -= inset;
    }
    return QRect(left, top, right - left, bottom - top);
}

QRect PaintFitted(QPainter& canvas, const QRect& clip, const QImage& picture) {
    if (picture.isNull() || picture.width() * picture.height() == 0) return {};
    const QRect target = FitRect(picture.size(), clip);
    if (target.isEmpty()) return {};
    // Smoothly, so that thin lines such as the crop frame survive the shrinking.
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.drawImage(target, picture);
    return target.adjusted(1, 1, -1, -1);
}

void DrawCropFrame(Bitmap24& picture, const TlvFilesRecord& record) {
    DrawCropOutline(picture, QMargins(record.CropLeft, record.CropTop, record.CropRight, record.CropBottom));
}
