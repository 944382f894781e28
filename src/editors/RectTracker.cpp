/*
 * Implements the rubber-band tracker. A left press records the zone under the cursor, found by
 * HitTest over the HandleRect squares, together with the bounds at that moment. Each later mouse
 * move then moves or resizes the widget by the cursor's offset from the recorded press point, and
 * the release reports the new inner rectangle through OnChange. Every move and resize runs
 * PlaceControl, which refreshes m_inner and keeps the attached control 5 pixels inside the
 * tracker.
 */
#include "editors/RectTracker.h"

#include <QMouseEvent>
#include <QPainter>

TCustomRectTracker::TCustomRectTracker(QWidget* parent) : QWidget(parent) {
    setMinimumSize(kMinSize, kMinSize);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(65, 65);
    m_inner = QRect(QPoint(2, 2), QPoint(width() - 3, height() - 3));
}

QRect TCustomRectTracker::HandleRect(int zone, int w, int h) {
    // The side handles centre on the middle pixel: for a width of 65, mx = 32 - 3 + 1 = 30, so the
    // top handle covers x 30 to 34 around pixel 32; for a width of 64, mx = 29.
    const int mx = w / 2 - 3 + w % 2;
    const int my = h / 2 - 3 + h % 2;
    const int s = kHandleSize;
    switch (zone) {
        case zTopLeft: return QRect(0, 0, s, s);
        case zBottomRight: return QRect(w - s, h - s, s, s);
        case zBottomLeft: return QRect(0, h - s, s, s);
        case zTopRight: return QRect(w - s, 0, s, s);
        case zLeft: return QRect(0, my, s, s);
        case zRight: return QRect(w - s, my, s, s);
        case zTop: return QRect(mx, 0, s, s);
        case zBottom: return QRect(mx, h - s, s, s);
        default: return {};
    }
}

int TCustomRectTracker::HitTest(int x, int y, int w, int h) {
    // left <= x < right and top <= y < bottom
    auto inside = [x, y](int left, int top, int right, int bottom) {
        return left <= x && x < right && top <= y && y < bottom;
    };
    // Corners are tried first. On a small tracker a corner square can overlap a side handle (at
    // width 10 the top handle starts at x 2, inside the corner's 0 to 4), and then the corner
    // wins.
    for (int zone : {zTopLeft, zBottomRight, zBottomLeft, zTopRight, zLeft, zRight, zTop, zBottom}) {
        const QRect r = HandleRect(zone, w, h);
        if (inside(r.left(), r.top(), r.left() + r.width(), r.top() + r.height())) return zone;
    }
    if (inside(2, 2, w - 2, h - 2)) return zInside;
    return zNone;
}

Qt::CursorShape TCustomRectTracker::ZoneCursor(int zone) {
    switch (zone) {
        case zTopLeft:
        case zBottomRight: return Qt::SizeFDiagCursor;
        case zBottomLeft:
        case zTopRight: return Qt::SizeBDiagCursor;
        case zLeft:
        case zRight: return Qt::SizeHorCursor;
        case zTop:
        case zBottom: return Qt::SizeVerCursor;
        case zInside: return Qt::SizeAllCursor;
        default: return Qt::ArrowCursor;
    }
}

void TCustomRectTracker::SetAcControl(QWidget* control) {
    if (control == this) {
        m_acControl = nullptr;
        return;
    }
    m_acControl = control;
    if (!control) return;
    // m_adjusting makes PlaceControl skip the control while this setGeometry runs, so the control
    // keeps its own bounds instead of being set from the tracker that is being fitted around it.
    m_adjusting = true;
    setGeometry(control->x() - 5, control->y() - 5, control->width() + 10, control->height() + 10);
    m_adjusting = false;
}

void TCustomRectTracker::PlaceControl() {
    m_inner = QRect(QPoint(2, 2), QPoint(width() - 3, height() - 3));
    if (!m_acControl || m_adjusting) return;
    try {
        m_acControl->setGeometry(x() + 5, y() + 5, width() - 10, height() - 10);
    } catch (...) {
        m_acControl = nullptr;
    }
}

void TCustomRectTracker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControl();
}

void TCustomRectTracker::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    PlaceControl();
}

void TCustomRectTracker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The dotted rectangle, merged with what lies beneath so it shows on any picture.
    p.setCompositionMode(QPainter::RasterOp_SourceOrNotDestination);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.drawRect(QRect(QPoint(2, 2), QPoint(width() - 3, height() - 3)));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int zone = zLeft; zone <= zBottomRight; ++zone) p.drawRect(HandleRect(zone, width(), height()));
}

void TCustomRectTracker::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressBounds = geometry();
        m_press = event->position().toPoint();
        m_zone = HitTest(m_press.x(), m_press.y(), width(), height());
    }
    if (OnMouseDown) OnMouseDown(this, event);
}

void TCustomRectTracker::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pt = event->position().toPoint();
    const int dx = pt.x() - m_press.x();
    const int dy = pt.y() - m_press.y();
    const int l = x(), t = y(), w = width(), h = height();
    // A left, top or inside drag moves the widget's origin along with the cursor, so the press
    // point stays under the cursor in tracker coordinates and is not updated. Right and bottom
    // drags keep the origin, so m_press follows the cursor. Hover moves find m_zone at zNone and
    // change nothing.
    switch (m_zone) {
        case zLeft:
            // The left edge moves only while the width is above 10 or the drag widens it. With w
            // 65, a press at x 2 and the cursor at x -8, dx is -10 and the tracker becomes 75 wide
            // and sits 10 pixels further left.
            if (w > kMinSize || dx <= 0) setGeometry(l + dx, t, w - dx, h);
            break;
        case zRight:
            resize(w + dx, h);
            m_press.setX(pt.x());
            break;
        case zTop:
            if (h > kMinSize || dy <= 0) setGeometry(l, t + dy, w, h - dy);
            break;
        case zBottom:
            resize(w, h + dy);
            m_press.setY(pt.y());
            break;
        case zTopLeft:
            // Each edge of a corner drag keeps its own limit: with the width at 10 and dx > 0 only
            // the top edge moves, and with the height at 10 and dy > 0 only the left edge moves.
            if (w > kMinSize || dx <= 0) {
                if (h <= kMinSize && dy > 0)
                    setGeometry(l + dx, t, w - dx, h);
                else
                    setGeometry(l + dx, t + dy, w - dx, h - dy);
            } else if (h > kMinSize || dy <= 0) {
                setGeometry(l, t + dy, w, h - dy);
            }
            break;
        case zTopRight:
            if (h > kMinSize || dy <= 0)
                setGeometry(l, t + dy, w + dx, h - dy);
            else
                resize(w + dx, h);
            m_press.setX(pt.x());
            break;
        case zBottomLeft:
            if (w > kMinSize || dx <= 0)
                setGeometry(l + dx, t, w - dx, h + dy);
            else
                resize(w, h + dy);
            m_press.setY(pt.y());
            break;
        case zBottomRight:
            resize(w + dx, h + dy);
            m_press = pt;
            break;
        case zInside:
            move(l + dx, t + dy);
            break;
        default:
            break;
    }
    // pos() has changed by however far a left, top or inside drag moved the tracker. For an inside
    // drag this gives back the press point, so the cursor stays the move cursor.
    const QPoint now = pt - (pos() - QPoint(l, t));  // the cursor in the moved tracker
    setCursor(ZoneCursor(HitTest(now.x(), now.y(), width(), height())));
    if (OnMouseMove) OnMouseMove(this, event);
}

void TCustomRectTracker::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        if (OnMouseUp) OnMouseUp(this, event);
        return;
    }
    // A release with no earlier left press in this tracker finds m_press at (-1, -1) and so
    // reports no change.
    const bool pressed = m_press != QPoint(-1, -1);
    m_press = QPoint(-1, -1);
    m_zone = zNone;
    if (OnMouseUp) OnMouseUp(this, event);
    // OnMouseUp runs before OnChange. The reported rectangle is the inner one in parent
    // coordinates with inclusive corners: a tracker at (100, 50) of size 65 x 65 reports (102,
    // 52)-(162, 112).
    if (pressed && geometry() != m_pressBounds && OnChange)
        OnChange(this, QRect(QPoint(x() + 2, y() + 2), QPoint(x() + width() - 2 - 1, y() + height() - 2 - 1)));
}
