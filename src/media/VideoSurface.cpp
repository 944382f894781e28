/*
 * Computes where a picture lands in a display area, and provides a windowless surface that records
 * what it is given. DisplayRect is pure arithmetic. TOffscreenSurface keeps its record behind one
 * mutex, because Present runs on the player's thread while tests read the record from another.
 */
#include "media/VideoSurface.h"

#include <cmath>

QRect DisplayRect(float aspectRatio, double sar, int pictureWidth, int pictureHeight, int areaLeft, int areaTop,
                  int areaWidth, int areaHeight) {
    double aspect;
    const bool areaKnown = areaWidth > 0 && areaHeight > 0;
    // A forced or picture aspect is used whenever the area has no size, so a negative aspectRatio
    // fills the area only when the area is known.
    if (aspectRatio >= 0 || !areaKnown) {
        if (aspectRatio > 0) {
            aspect = aspectRatio;
        } else {
            const double s = sar > 0 ? sar : 1.0;
            aspect = pictureHeight > 0 ? s * pictureWidth / pictureHeight : 1.0;
        }
    } else {
        aspect = double(areaWidth) / areaHeight;
    }
    if (aspect <= 0) aspect = 1.0;
    int height = areaHeight;
    // Fits by height first, with the width rounded down to even; if that is too wide, it fits by
    // width instead. Example: 1920x1080 with sar 1 in an 800x600 area gives width 1066, which is
    // over 800, so the result is 800x450 at y 75.
    int width = int(std::lround(height * aspect)) & ~1;
    if (width > areaWidth) {
        width = areaWidth;
        height = int(std::lround(width / aspect)) & ~1;
    }
    const int x = (areaWidth - width) / 2;
    const int y = (areaHeight - height) / 2;
    return QRect(areaLeft + x, areaTop + y, width, height);
}

QSize TOffscreenSurface::ClientSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

void TOffscreenSurface::Present(const QImage& picture, const QRect& target) {
    TObserver observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        last_ = picture.copy();
        target_ = target;
        // The observer is copied under the lock and called after the lock is released, so it may
        // call LastPicture or PresentCount without blocking on the non-recursive mutex.
        observer = observer_;
    }
    if (observer) observer(picture, target);
}

void TOffscreenSurface::SetObserver(TObserver observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void TOffscreenSurface::SetClientSize(QSize size) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = size;
}

int TOffscreenSurface::PresentCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

QImage TOffscreenSurface::LastPicture() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

QRect TOffscreenSurface::LastTarget() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return target_;
}
