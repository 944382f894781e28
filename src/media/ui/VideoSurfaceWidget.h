#pragma once
// A Qt widget that is a player's video surface: the play thread presents pictures, the main
// thread paints the newest one scaled into its rectangle on a black background.

#include <QImage>
#include <QRect>
#include <QWidget>

#include <mutex>

#include "media/VideoSurface.h"

class TVideoSurfaceWidget : public QWidget, public TVideoSurface {
    Q_OBJECT
public:
    explicit TVideoSurfaceWidget(QWidget* parent = nullptr);

    // Called on the player's thread.
    QSize ClientSize() const override;
    void Present(const QImage& picture, const QRect& target) override;

    // The newest picture at its own size and the rectangle it covers (any thread).
    QImage Picture() const;
    QRect Target() const;
    int PresentCount() const;
    // Forgets the picture (the area turns black).
    void Clear();

signals:
    // Emitted on the main thread after a presented picture was scheduled for painting.
    void Presented();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    mutable std::mutex m_mutex;
    QSize m_clientSize;
    QImage m_picture;
    QRect m_target;
    int m_count = 0;
};
