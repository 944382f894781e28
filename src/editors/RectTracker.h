#pragma once
// A rubber-band rectangle control: a dotted rectangle with eight 5 x 5 handles that the
// user drags to move it or pulls at to resize it (never below 10 x 10). OnChange reports
// the inner rectangle in the parent's coordinates when a drag ends with other bounds.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QMouseEvent;
class TCustomRectTracker;

using TTrackerEvent = std::function<void(TCustomRectTracker* Sender, const QRect& TrackRect)>;
using TTrackerMouseEvent = std::function<void(TCustomRectTracker* Sender, QMouseEvent* Event)>;

class TCustomRectTracker : public QWidget {
    Q_OBJECT
public:
    // The grab zones; zNone is "anywhere else".
    enum TZone : int {
        zLeft = 0, zRight = 1, zTop = 2, zBottom = 3,
        zTopLeft = 4, zTopRight = 5, zBottomLeft = 6, zBottomRight = 7,
        zInside = 8, zNone = 9,
    };
    static constexpr int kHandleSize = 5;
    static constexpr int kMinSize = 10;

    explicit TCustomRectTracker(QWidget* parent = nullptr);

    // The zone of a point (tracker coordinates) of a tracker of this size, checking the
    // corners, then the side handles, then the inside.
    static int HitTest(int x, int y, int width, int height);
    // The handle square of a zone 0-7 for a tracker of this size.
    static QRect HandleRect(int zone, int width, int height);
    static Qt::CursorShape ZoneCursor(int zone);

    // The rectangle inside the dotted border, (2, 2)-(width - 2, height - 2).
    QRect InnerRect() const { return m_inner; }
    int PressZone() const { return m_zone; }
    QPoint PressPoint() const { return m_press; }

    // The control kept inside the rectangle (5 pixels in from each side); null for none.
    QWidget* AcControl() const { return m_acControl; }
    void SetAcControl(QWidget* control);

    TTrackerEvent OnChange;
    TTrackerMouseEvent OnMouseDown;
    TTrackerMouseEvent OnMouseMove;
    TTrackerMouseEvent OnMouseUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void PlaceControl();

    QPoint m_press{-1, -1};
    int m_zone = zNone;
    QRect m_inner;
    QRect m_pressBounds;
    bool m_adjusting = false;
    QPointer<QWidget> m_acControl;
};

class TRectTracker : public TCustomRectTracker {
    Q_OBJECT
public:
    using TCustomRectTracker::TCustomRectTracker;
};
