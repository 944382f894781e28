// The engine's floating preview window: painted from a worker thread, its caption, size,
// place and flags, dragging it by its picture, closing it, and the window in a real
// conversion through the installed factory.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/BatchDriver.h"
#include "app/JobList.h"
#include "app/ui/PreviewerWindow.h"
#include "engine/EngineOptions.h"
#include "engine/MediaEngine.h"
#include "fixtures/Fixtures.h"
#include "platform/Bitmap24.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/RecordingShell.h"
#include "platform/ScriptedDialogs.h"

namespace {

using namespace std::chrono_literals;

// Runs fn on a worker thread while the main thread serves its hand-overs; returns its result.
bool OnWorker(const std::function<bool()>& fn) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = fn();
        done = true;
    });
    const bool finished = MainThread::WaitFor([&] { return done.load(); }, 10s);
    worker.join();
    EXPECT_TRUE(finished);
    return result;
}

std::unique_ptr<Bitmap24> Picture(int width, int height, const QColor& color) {
    auto b = std::make_unique<Bitmap24>(width, height);
    b->Fill(color);
    b->FillRect(QRect(0, 0, 10, 10), Qt::white);  // marks the top-left corner
    return b;
}

TEST(PreviewerWindow, PaintFromAWorkerShowsThePictureWithItsTime) {
    TQtPreviewer previewer;
    auto picture = Picture(120, 90, QColor(0, 128, 0));
    // 1 h 2 min 3.456789 s.
    ASSERT_TRUE(OnWorker([&] { return previewer.Paint(*picture, 7, 3723456789LL); }));
    TPreviewerForm* window = previewer.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "01:02:03.456");
    EXPECT_EQ(previewer.FrameNumber(), 7);
    EXPECT_EQ(window->size(), QSize(120, 90)) << "the client area is the picture's size";
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(window->frameGeometry().center().x(), screen.center().x(), 1);
    EXPECT_NEAR(window->frameGeometry().center().y(), screen.center().y(), 1);

    // What the window draws: the picture at its top-left corner.
    QImage shown = window->grab().toImage();
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(60, 45), QColor(0, 128, 0));

    // The next picture replaces it; no time stamp shows "N/A". The engine reuses its bitmap,
    // so the window keeps a copy.
    picture->Fill(QColor(0, 0, 200));
    ASSERT_TRUE(OnWorker([&] { return previewer.Paint(*picture, 8, kNoTimestamp); }));
    EXPECT_EQ(previewer.Window(), window) << "one window for all pictures";
    EXPECT_EQ(window->windowTitle(), "N/A");
    picture->Fill(Qt::red);
    shown = window->grab().toImage();
    EXPECT_EQ(shown.pixelColor(60, 45), QColor(0, 0, 200));
}

TEST(PreviewerWindow, ClosingMakesPaintReturnFalse) {
    auto previewer = std::make_unique<TQtPreviewer>();
    auto picture = Picture(64, 48, Qt::gray);
    ASSERT_TRUE(OnWorker([&] { return previewer->Paint(*picture, 1, 0); }));
    QPointer<TPreviewerForm> window = previewer->Window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "00:00:00.000");
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(OnWorker([&] { return previewer->Paint(*picture, 2, 100000); }));
    EXPECT_FALSE(window->isVisible()) << "a closed window does not come back";
    EXPECT_EQ(window->windowTitle(), "00:00:00.000");

    // Freed from a worker (the engine frees it there), the window goes on the main thread.
    OnWorker([&] {
        previewer.reset();
        return true;
    });
    QApplication::processEvents();
    EXPECT_FALSE(window);
}

TEST(PreviewerWindow, DraggingThePictureMovesTheWindow) {
    TQtPreviewer previewer;
    auto picture = Picture(100, 80, Qt::darkCyan);
    ASSERT_TRUE(OnWorker([&] { return previewer.Paint(*picture, 1, 0); }));
    TPreviewerForm* window = previewer.Window();
    ASSERT_NE(window, nullptr);
    window->move(100, 100);
    const QPoint start = window->pos();
    const QPointF local(50, 40);
    const QPointF global = window->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    const QPointF moved = global + QPointF(30, 20);
    QMouseEvent move(QEvent::MouseMove, window->mapFromGlobal(moved), moved, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, window->mapFromGlobal(moved), moved, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20));

    // Moving without a pressed button leaves it where it is.
    const QPointF later = moved + QPointF(40, 40);
    QMouseEvent hover(QEvent::MouseMove, window->mapFromGlobal(later), later, Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &hover);
    EXPECT_EQ(window->pos(), start + QPoint(30, 20));
}

// A conversion with the preview in a window (and no preview event) opens the window through
// the installed factory; closing it ends the previews of the task but not the conversion.
TEST(PreviewerWindow, ConversionShowsItsPicturesInTheWindowUntilClosed) {
    std::string error;
    ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
    InstallPreviewerWindows();
    struct TUninstall {
        ~TUninstall() { SetPreviewerFactory(nullptr); }
    } uninstall;

    const QString dir = Fixtures::ScratchDir("previewer_window_conversion");
    const QString settings = dir + "/settings.ini";
    const QString profile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
    IniFile ini(settings);
    ini.WriteInteger("settings", "FormatCode", 204);
    ini.WriteString("settings", "OutPutDir", dir + "/out");
    ini.WriteString("formatInfo204", "paraVideoSize", "320x240");

    TMediaEngine engine;
    engine.SetProgressInterval(100);
    TJobList jobs;
    ScriptedDialogs dialogs;
    RecordingShell shell;
    ASSERT_EQ(jobs.AddFiles({Fixtures::Path("clip_8s.mp4")}, engine, settings, profile, dialogs), 1);

    struct TView : IBatchView {
        int ended = 0;
        int finished = 0;
        void FileProgress(int, int, const TProgressInfo&) override {}
        void FileFinished(int) override { ++finished; }
        void BatchEnded() override { ++ended; }
    } view;
    TBatchDriver driver(engine, jobs, view, dialogs, shell);
    engine.SetPreviewBitmap(false);
    engine.SetPreview(true);

    auto previewWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TPreviewerForm*>(w)) return form;
        return static_cast<TPreviewerForm*>(nullptr);
    };
    bool seen = false;
    QPointer<TPreviewerForm> closed;
    QString caption;
    QSize size;
    // Looks for the window while the conversion runs (the wait below serves the timer).
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TPreviewerForm* form = previewWindow();
        if (!form || seen) return;
        seen = true;
        closed = form;
        caption = form->windowTitle();
        size = form->size();
        form->close();
    });
    watch.start(5);
    TBatchSettings s;
    s.SettingsFile = settings;
    s.ProfileFile = profile;
    s.CodecThreads = 1;
    ASSERT_EQ(driver.Start(s), 1);
    ASSERT_TRUE(MainThread::WaitFor([&] { return view.ended > 0; }, 60s));
    ASSERT_TRUE(seen) << "no preview window appeared";
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(caption).hasMatch())
        << caption.toStdString();
    EXPECT_EQ(size, QSize(320, 240));
    EXPECT_EQ(view.finished, 1) << "closing the window does not stop the conversion";
    // The task freed its previewer once the closed window refused the next picture.
    EXPECT_FALSE(closed) << "the closed window was not freed";
    EXPECT_EQ(previewWindow(), nullptr);
    engine.SetPreview(false);
}

}  // namespace
