// The rectangle tracker: its zones and their order, cursors, and what dragging each zone
// does to its bounds, with the minimum size and the report at the release.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "editors/RectTracker.h"

namespace {

using Z = TCustomRectTracker;

// One probe of the static hit test: the tracker's width and height, a point in the tracker's own
// coordinates, and the zone the test expects for that point.
struct THitCase {
    int w, h, x, y, zone;
};

// The cases sit on the borders of each zone. For 65 x 65 the corner handles cover 0 to 4 from each
// corner, and (60,60) and (62,62) still fall in the bottom-right one. (35,64) lies right of the
// bottom handle and (1,40) between two left-side handles, so both are zNone. With an even size of
// 64 the top handle begins at 29, so (28,0) misses it.
TEST(RectTracker, HitTestTakesZonesInOrder) {
    // A 65 x 65 tracker: the side handles start at 65 / 2 - 3 + 1 = 30.
    const THitCase cases[] = {
        {65, 65, 0, 0, Z::zTopLeft},      {65, 65, 4, 4, Z::zTopLeft},
        {65, 65, 64, 64, Z::zBottomRight}, {65, 65, 60, 60, Z::zBottomRight},
        {65, 65, 0, 64, Z::zBottomLeft},  {65, 65, 64, 0, Z::zTopRight},
        {65, 65, 0, 30, Z::zLeft},        {65, 65, 4, 34, Z::zLeft},
        {65, 65, 64, 32, Z::zRight},      {65, 65, 32, 0, Z::zTop},
        {65, 65, 30, 64, Z::zBottom},     {65, 65, 35, 64, Z::zNone},    // right of the bottom handle
        {65, 65, 5, 5, Z::zInside},       {65, 65, 62, 62, Z::zBottomRight},
        {65, 65, 62, 20, Z::zInside},     {65, 65, 63, 20, Z::zNone},    // the inner rectangle ends at w - 2
        {65, 65, 1, 40, Z::zNone},        {65, 65, 29, 1, Z::zNone},
        {64, 64, 29, 0, Z::zTop},         {64, 64, 28, 0, Z::zNone},     // even size: 64 / 2 - 3 = 29
        // A 10 x 10 tracker: the handles overlap and the earlier zone wins.
        {10, 10, 4, 4, Z::zTopLeft},      {10, 10, 5, 0, Z::zTopRight},
        {10, 10, 5, 5, Z::zBottomRight},  {10, 10, 2, 7, Z::zBottomLeft},
        {10, 10, 4, 2, Z::zTopLeft},      {10, 10, 9, 4, Z::zTopRight},
    };
    // Many cases expect the same zone, so each failure prints the size and point to show which
    // case broke.
    for (const THitCase& c : cases)
        EXPECT_EQ(Z::HitTest(c.x, c.y, c.w, c.h), c.zone) << c.w << "x" << c.h << " at " << c.x << "," << c.y;
}

// Opposite corners share a cursor: top-left and bottom-right take SizeFDiag, the other two
// SizeBDiag. Left and right take the horizontal cursor, top and bottom the vertical one, the
// inside the move cursor and zNone the plain arrow.
TEST(RectTracker, EachZoneHasItsCursor) {
    const std::pair<int, Qt::CursorShape> cases[] = {
        {Z::zTopLeft, Qt::SizeFDiagCursor}, {Z::zBottomRight, Qt::SizeFDiagCursor},
        {Z::zBottomLeft, Qt::SizeBDiagCursor}, {Z::zTopRight, Qt::SizeBDiagCursor},
        {Z::zLeft, Qt::SizeHorCursor},      {Z::zRight, Qt::SizeHorCursor},
        {Z::zTop, Qt::SizeVerCursor},       {Z::zBottom, Qt::SizeVerCursor},
        {Z::zInside, Qt::SizeAllCursor},    {Z::zNone, Qt::ArrowCursor},
    };
    // ZoneCursor is called on the class, so no widget is needed. The zone number goes into the
    // message because cursors repeat across pairs.
    for (const auto& [zone, cursor] : cases) EXPECT_EQ(Z::ZoneCursor(zone), cursor) << "zone " << zone;
}

// A tracker on a parent, dragged with synthetic mouse events; the cursor's path is given in
// the parent's coordinates, as the user's hand moves regardless of where the tracker went.
class TrackerDrag : public ::testing::Test {
protected:
    // Each test gets a fresh 400 x 300 parent and tracker. OnChange counts its calls and keeps the
    // last rectangle, so a test can check both how often and what was reported.
    void SetUp() override {
        parent.resize(400, 300);
        // The parent owns the tracker, so Qt deletes it with the parent at the end of each test.
        tracker = new TRectTracker(&parent);
        tracker->OnChange = [this](TCustomRectTracker*, const QRect& r) {
            ++changes;
            reported = r;
        };
        parent.show();
        QApplication::processEvents();
    }
    // The parent point becomes a tracker point by subtracting the tracker's current position. Once
    // the tracker has moved, the same parent point therefore lands elsewhere on it. sendEvent
    // delivers synchronously, so the tracker has acted by the time Send returns.
    void Send(QEvent::Type type, const QPoint& parentPoint, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local = parentPoint - tracker->pos();
        QMouseEvent e(type, local, tracker->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(tracker, &e);
    }
    // Presses at a point of the tracker (its own coordinates), moves by each step in turn
    // and releases.
    void Drag(const QPoint& grab, const std::vector<QPoint>& steps) {
        // Presses at the grab point shifted by the tracker's position, then adds each step in
        // turn. For example, grab (50,40) on a tracker at (50,40) with steps (10,5) and (5,-20)
        // presses at (100,80), moves to (110,85) and then (115,65), and releases there.
        QPoint at = tracker->pos() + grab;
        Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        for (const QPoint& step : steps) {
            at += step;
            Send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }

    QWidget parent;
    TRectTracker* tracker = nullptr;
    // OnChange calls since the last reset; the drag cases set it to 0 before each drag.
    int changes = 0;
    QRect reported;
};

// A tracker given no geometry is expected to be 65 x 65. Its inner rectangle starts 2 pixels in
// from each side, with 62 as the last inclusive point, and no zone is pressed.
TEST_F(TrackerDrag, NewTrackerIs65Square) {
    EXPECT_EQ(tracker->size(), QSize(65, 65));
    EXPECT_EQ(tracker->InnerRect(), QRect(QPoint(2, 2), QPoint(62, 62)));
    EXPECT_EQ(tracker->PressZone(), Z::zNone);
}

struct TDragCase {
    const char* what;
    QRect start;
    QPoint grab;  // tracker coordinates
    std::vector<QPoint> steps;
    QRect end;
};

TEST_F(TrackerDrag, ZonesMoveAndResizeWithTheMinimumSize) {
    // Worked example, "left edge follows": the steps add up to +10, so left goes from 50 to 60 and
    // width from 100 to 90. In "right edge stops at 10" the -150 would give a width of -50, so the
    // width stays at the 10-pixel minimum. In "top-left at 10 high" only the left edge moves: x
    // 54, width 96.
    const TDragCase cases[] = {
        {"inside moves", {50, 40, 100, 80}, {50, 40}, {{10, 5}, {5, -20}}, {65, 25, 100, 80}},
        {"left edge follows", {50, 40, 100, 80}, {1, 40}, {{-20, 0}, {30, 3}}, {60, 40, 90, 80}},
        {"right edge grows", {50, 40, 100, 80}, {98, 40}, {{15, 0}, {15, 9}}, {50, 40, 130, 80}},
        {"right edge stops at 10", {50, 40, 100, 80}, {98, 40}, {{-150, 0}}, {50, 40, 10, 80}},
        {"top edge follows", {50, 40, 100, 80}, {50, 1}, {{0, 30}}, {50, 70, 100, 50}},
        {"bottom edge grows both ways", {50, 40, 100, 80}, {50, 78}, {{0, 20}, {0, -50}}, {50, 40, 100, 50}},
        {"top-left corner", {50, 40, 100, 80}, {1, 1}, {{-10, -5}}, {40, 35, 110, 85}},
        {"top-right corner", {50, 40, 100, 80}, {98, 1}, {{10, 10}}, {50, 50, 110, 70}},
        {"bottom-left corner", {50, 40, 100, 80}, {1, 78}, {{10, 10}}, {60, 40, 90, 90}},
        {"bottom-right corner", {50, 40, 100, 80}, {98, 78}, {{-20, 7}, {-20, 7}}, {50, 40, 60, 94}},
        // At the minimum the shrinking direction is locked, growing is not.
        {"left edge at 10 keeps still", {50, 40, 10, 80}, {1, 40}, {{5, 0}, {5, 0}}, {50, 40, 10, 80}},
        {"left edge at 10 may grow", {50, 40, 10, 80}, {1, 40}, {{-6, 0}}, {44, 40, 16, 80}},
        {"top edge at 10 keeps still", {50, 40, 100, 10}, {50, 1}, {{0, 5}}, {50, 40, 100, 10}},
        {"top-left at 10 high moves only sideways", {50, 40, 100, 10}, {1, 1}, {{4, 4}}, {54, 40, 96, 10}},
        {"top-left at 10 wide moves only up and down", {50, 40, 10, 80}, {1, 1}, {{4, 4}}, {50, 44, 10, 76}},
        {"top-right at 10 high grows sideways only", {50, 40, 100, 10}, {98, 1}, {{5, 5}}, {50, 40, 105, 10}},
        {"bottom-left at 10 wide grows down only", {50, 40, 10, 80}, {1, 78}, {{5, 5}}, {50, 40, 10, 85}},
        {"outside the handles nothing", {50, 40, 100, 80}, {1, 20}, {{30, 30}}, {50, 40, 100, 80}},
    };
    // All cases share one tracker. setGeometry restores the start and changes is reset, so each
    // case is judged alone.
    for (const TDragCase& c : cases) {
        tracker->setGeometry(c.start);
        changes = 0;
        Drag(c.grab, c.steps);
        EXPECT_EQ(tracker->geometry(), c.end) << c.what;
        // After the release no drag state is left: the zone is back to zNone and the press point
        // to (-1,-1).
        EXPECT_EQ(tracker->PressZone(), Z::zNone) << c.what;
        EXPECT_EQ(tracker->PressPoint(), QPoint(-1, -1)) << c.what;
        // When the bounds end where they began, as in the locked-minimum and outside-handle cases,
        // no report is expected.
        EXPECT_EQ(changes, c.end == c.start ? 0 : 1) << c.what << ": OnChange only for other bounds";
    }
}

TEST_F(TrackerDrag, ReleaseReportsTheInnerRectangleInParentCoordinates) {
    // Moving by (7,3) takes the tracker to (27,33) with its size unchanged. The report starts 2
    // pixels in, at (29,35), and spans 96 x 76.
    tracker->setGeometry(20, 30, 100, 80);
    Drag({50, 40}, {{7, 3}});
    ASSERT_EQ(changes, 1);
    // (left + 2, top + 2) - (left + width - 2, top + height - 2), the last edges exclusive.
    EXPECT_EQ(reported, QRect(QPoint(29, 35), QPoint(29 + 96 - 1, 35 + 76 - 1)));
    // InnerRect stays in the tracker's own coordinates, so the move leaves it unchanged. Its last
    // point is the size minus 3 in each direction.
    EXPECT_EQ(tracker->InnerRect(), QRect(QPoint(2, 2), QPoint(97, 77)));
}

TEST_F(TrackerDrag, MouseEventsReachTheHandlersAfterTheTrackerActed) {
    tracker->setGeometry(20, 30, 100, 80);
    QRect atDown, atMove;
    int ups = 0;
    // OnMouseDown is expected to see the tracker still at its starting geometry, because the press
    // itself moves nothing.
    tracker->OnMouseDown = [&](TCustomRectTracker* t, QMouseEvent*) { atDown = t->geometry(); };
    tracker->OnMouseMove = [&](TCustomRectTracker* t, QMouseEvent*) { atMove = t->geometry(); };
    tracker->OnMouseUp = [&](TCustomRectTracker*, QMouseEvent*) {
        ++ups;
        EXPECT_EQ(changes, 0) << "OnChange follows OnMouseUp";
    };
    Drag({50, 40}, {{10, 0}});
    EXPECT_EQ(atDown, QRect(20, 30, 100, 80));
    EXPECT_EQ(atMove, QRect(30, 30, 100, 80)) << "the move handler sees the moved tracker";
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(changes, 1);
    // Hovering sets the cursor of the zone under the pointer.
    Send(QEvent::MouseMove, tracker->pos() + QPoint(2, 2), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tracker->cursor().shape(), Qt::SizeFDiagCursor);
    // (50,40) lies in the inner rectangle, away from every handle, so the move cursor is expected.
    Send(QEvent::MouseMove, tracker->pos() + QPoint(50, 40), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tracker->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_EQ(tracker->geometry(), QRect(30, 30, 100, 80)) << "moving without a press does nothing";
}

// Attaching a control puts the tracker 5 pixels outside it on every side. Dragging the tracker by
// (10,10) then moves the control by the same amount.
TEST_F(TrackerDrag, AttachedControlStaysInside) {
    QWidget inner(&parent);
    inner.setGeometry(100, 100, 50, 40);
    tracker->SetAcControl(&inner);
    EXPECT_EQ(tracker->geometry(), QRect(95, 95, 60, 50)) << "placed around the control";
    EXPECT_EQ(inner.geometry(), QRect(100, 100, 50, 40));
    Drag({30, 25}, {{10, 10}});
    EXPECT_EQ(inner.geometry(), QRect(110, 110, 50, 40));
    // Attaching the tracker to itself is expected to leave it with no attached control at all.
    tracker->SetAcControl(tracker);
    EXPECT_EQ(tracker->AcControl(), nullptr);
}

TEST_F(TrackerDrag, PaintsDottedFrameAndBlackHandles) {
    // A white background makes the black handles and the dark dots stand out in the grab.
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, Qt::white);
    parent.setPalette(pal);
    tracker->setGeometry(10, 10, 65, 65);
    const QImage shot = parent.grab().toImage();
    for (int zone = Z::zLeft; zone <= Z::zBottomRight; ++zone) {
        // HandleRect is in tracker coordinates, so the tracker's (10,10) offset is added to find
        // the pixel in the parent's grab.
        const QPoint c = Z::HandleRect(zone, 65, 65).center() + QPoint(10, 10);
        EXPECT_EQ(shot.pixelColor(c), QColor(Qt::black)) << "handle " << zone;
    }
    EXPECT_EQ(shot.pixelColor(10 + 32, 10 + 32), QColor(Qt::white)) << "the inside stays clear";
    int dark = 0;  // the dotted top line: every other pixel
    // Row 12 is 2 pixels into the tracker, on the inner rectangle's top edge. The count over these
    // 16 pixels is kept within bounds rather than exact, so the dot phase does not matter.
    for (int x = 10 + 8; x < 10 + 24; ++x) dark += shot.pixelColor(x, 12).lightness() < 128;
    EXPECT_GE(dark, 4);
    EXPECT_LE(dark, 12);
}

}  // namespace
