/*
 * Hands pictures from the play thread to the main thread. Present stores a deep copy and the
 * target under a mutex and queues a repaint; paintEvent takes the newest pair under the same
 * mutex. A picture replaced before the next paint is never painted.
 */
#include "media/ui/VideoSurfaceWidget.h"

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

TVideoSurfaceWidget::TVideoSurfaceWidget(QWidget* parent) : QWidget(parent) {
    // The paint event fills the whole widget, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Resize events keep this current for ClientSize, which the player's thread reads.
    m_clientSize = size();
}

QSize TVideoSurfaceWidget::ClientSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientSize;
}

void TVideoSurfaceWidget::Present(const QImage& picture, const QRect& target) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_picture = picture.copy();
        m_target = target;
        ++m_count;
    }
    // The widget may be gone by the time the queued call runs: Qt drops calls to a
    // destroyed receiver.
    QMetaObject::invokeMethod(
        this,
        [this] {
            update();
            emit Presented();
        },
        Qt::QueuedConnection);
}

QImage TVideoSurfaceWidget::Picture() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_picture;
}

QRect TVideoSurfaceWidget::Target() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_target;
}

int TVideoSurfaceWidget::PresentCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

void TVideoSurfaceWidget::Clear() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_picture = QImage();
        m_target = QRect();
    }
    update();
}

void TVideoSurfaceWidget::paintEvent(QPaintEvent*) {
    QImage picture;
    QRect target;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        picture = m_picture;
        // Copied out so the painting runs without holding the lock that the player's thread needs.
        target = m_target;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Before the first picture, after Clear, or with an empty target, the area stays black.
    if (!picture.isNull() && target.isValid()) painter.drawImage(target, picture);
}

void TVideoSurfaceWidget::resizeEvent(QResizeEvent* event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clientSize = event->size();
}
