/*
 * Shows the engine's preview frames in a small stay-on-top window. TQtPreviewer::Paint is called
 * off the main thread and hands window work to MainThread::RunSync: it creates the TPreviewerForm
 * on its first call and then only replaces the picture and caption. A shared atomic flag, set by
 * the form's closeEvent, makes later Paint calls return false. The destructor frees the window on
 * the window's own thread.
 */
#include "app/ui/PreviewerWindow.h"

#include "platform/Bitmap24.h"
#include "platform/MainThread.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QWindow>

namespace {

// True when the calling thread is the one the object lives in.
bool OnGuiThread(const QObject* object) { return QThread::currentThread() == object->thread(); }

}  // namespace

TPreviewerForm::TPreviewerForm(std::shared_ptr<std::atomic<bool>> closed)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      m_closed(std::move(closed)) {
    setObjectName(QStringLiteral("frmPreviewer"));
    // paintEvent covers the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewerForm::SetPicture(const QImage& picture) {
    // A deep copy, so later changes to the caller's image do not show in the window.
    m_picture = picture.copy();
    // A null picture keeps the current size; otherwise the client area is fixed to the picture's
    // size.
    if (!m_picture.isNull() && size() != m_picture.size()) setFixedSize(m_picture.size());
    update();
}

void TPreviewerForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, m_picture);
}

void TPreviewerForm::closeEvent(QCloseEvent* event) {
    *m_closed = true;
    event->accept();
}

void TPreviewerForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The picture acts as the caption: the window system moves the window when it can,
    // otherwise the window follows the mouse itself.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    m_dragging = true;
    // The offset is kept so that the window keeps its place under the cursor instead of jumping
    // its corner to it.
    m_dragOffset = event->globalPosition().toPoint() - pos();
}

void TPreviewerForm::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - m_dragOffset);
}

void TPreviewerForm::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

TQtPreviewer::TQtPreviewer() : m_closed(std::make_shared<std::atomic<bool>>(false)) {}

TQtPreviewer::~TQtPreviewer() {
    TPreviewerForm* window = m_window;
    if (!window) return;
    MainThread::RunSync([window] {
        // After the main thread stopped serving calls this runs on the worker, which must
        // not touch a window: the window's own thread frees it then.
        if (OnGuiThread(window))
            delete window;
        else
            window->deleteLater();
    });
}

bool TQtPreviewer::Paint(const Bitmap24& picture, int frameNumber, int64_t pts) {
    // Checked before the hop to the main thread, to skip it once closed, and again inside, since
    // the window can close while the call waits.
    if (*m_closed) return false;
    m_frameNumber = frameNumber;
    m_pts = pts;
    bool shown = false;
    MainThread::RunSync([&] {
        // When the lambda runs on a thread other than the application's, no window is touched and
        // Paint returns false.
        if (*m_closed || !QGuiApplication::instance() || !OnGuiThread(QGuiApplication::instance())) return;
        if (!m_window) {
            m_window = new TPreviewerForm(m_closed);
            m_window->SetPicture(picture.Image());
            m_window->setWindowTitle(QString::fromStdString(PreviewCaption(pts)));
            m_window->show();
            // Centred with its frame, which is known once the window is shown.
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame = m_window->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                m_window->move(frame.topLeft());
            }
        } else {
            m_window->SetPicture(picture.Image());
            m_window->setWindowTitle(QString::fromStdString(PreviewCaption(pts)));
        }
        shown = true;
    });
    // Still false when the lambda returned early, telling the engine nothing was shown.
    return shown;
}

void InstallPreviewerWindows() {
    // Each call of the factory makes a new previewer with its own window and closed flag.
    SetPreviewerFactory([]() -> std::unique_ptr<TPreviewer> { return std::make_unique<TQtPreviewer>(); });
}
