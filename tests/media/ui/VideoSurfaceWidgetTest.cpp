// The Qt video surface: pictures presented from another thread are painted on the main
// thread into their rectangle on black.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>

#include <thread>

#include "media/ui/VideoSurfaceWidget.h"

// The 16x8 picture is stretched into the rectangle (10,20) to (170,100). The pixel at (90,60) lies
// inside it, while (0,0) and (175,60) lie outside and must stay black.
TEST(VideoSurfaceWidget, PaintsPictureFromPlayThreadIntoItsRectangle) {
    TVideoSurfaceWidget widget;
    widget.resize(243, 171);
    widget.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.ClientSize(), QSize(243, 171));

    QImage picture(16, 8, QImage::Format_BGR888);
    picture.fill(QColor(200, 40, 10));
    QSignalSpy presented(&widget, &TVideoSurfaceWidget::Presented);
    // Present runs on another thread, and the picture only shows after the main thread's event
    // loop has run inside wait().
    std::thread player([&] { widget.Present(picture, QRect(10, 20, 160, 80)); });
    player.join();
    ASSERT_TRUE(presented.wait(2000));

    const QImage shown = widget.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 0, 0));
    EXPECT_EQ(shown.pixelColor(90, 60), QColor(200, 40, 10));
    EXPECT_EQ(shown.pixelColor(175, 60), QColor(0, 0, 0));
    EXPECT_EQ(widget.PresentCount(), 1);

    // Clear drops the stored picture, and the rectangle goes back to black.
    widget.Clear();
    EXPECT_TRUE(widget.Picture().isNull());
    EXPECT_EQ(widget.grab().toImage().pixelColor(90, 60), QColor(0, 0, 0));
}

TEST(VideoSurfaceWidget, PresentAfterWidgetIsGoneIsHarmless) {
    auto* widget = new TVideoSurfaceWidget;
    QImage picture(4, 4, QImage::Format_BGR888);
    // Present is called on the widget just before it is deleted. Running the pending events
    // afterwards must not crash.
    widget->Present(picture, QRect(0, 0, 4, 4));
    delete widget;
    QCoreApplication::processEvents();
    SUCCEED();
}
