#pragma once
// The engine's floating preview window: a small stay-on-top tool window with only a close
// button, centred on the screen, its client area the size of the picture, which is drawn at
// the top-left corner; the caption is the picture's time ("hh:mm:ss.mmm" or "N/A"). The
// window can be dragged by its picture. Once the user closes it, Paint returns false and the
// engine stops previewing in a window for that task.

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <atomic>
#include <memory>

#include "engine/Previewer.h"

// The window itself (main thread only).
class TPreviewerForm : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewerForm(std::shared_ptr<std::atomic<bool>> closed);
    // Takes a copy of the picture; the client area follows its size.
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<std::atomic<bool>> m_closed;
    QImage m_picture;
    bool m_dragging = false;
    QPoint m_dragOffset;  // the press point relative to the window's top-left corner
};

// The engine's previewer on that window. Paint runs on the engine's worker thread and hands
// the window work to the main thread, waiting for it; the window is made on the first Paint.
class TQtPreviewer : public TPreviewer {
public:
    TQtPreviewer();
    ~TQtPreviewer() override;
    bool Paint(const Bitmap24& picture, int frameNumber, int64_t pts) override;

    // The window (main thread), or nullptr before the first Paint.
    TPreviewerForm* Window() const { return m_window; }
    int FrameNumber() const { return m_frameNumber; }

private:
    std::shared_ptr<std::atomic<bool>> m_closed;
    TPreviewerForm* m_window = nullptr;
    int m_frameNumber = 0;
    int64_t m_pts = 0;
};

// Registers the Qt previewer with the engine (SetPreviewerFactory); called at start-up.
void InstallPreviewerWindows();
