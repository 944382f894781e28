// The main window opens the editors from its Edit menu and its job popup: the preview is
// stopped first, the editor works on the selected row, the trim window is kept and the crop
// window made anew for every opening.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <functional>

#include "app/ui/JobListView.h"
#include "app/ui/MainWindowFixture.h"
#include "editors/CropWindow.h"
#include "editors/TrimWindow.h"
#include "EditorTestSupport.h"

namespace {

using namespace EditorTest;

// A main window that counts the stops of its preview.
class TCountingMain : public TfrmMain {
public:
    void StopPreview() override { ++Stops; }
    int Stops = 0;
};

class EditorsMenu : public MainWindowFixture {
protected:
    TCountingMain& ShowWithFiles(const QStringList& files) {
        LoadLibs();
        auto window = std::make_unique<TCountingMain>();
        TCountingMain& w = *window;
        m_window = std::move(window);
        w.show();
        QApplication::processEvents();
        m_dialogs.QueueFiles(files);
        w.btnAddClick();
        EXPECT_EQ(w.Jobs().Count(), files.size());
        return w;
    }
    // Triggers a menu item whose window is modal; `inside` runs while it is shown and must
    // close it.
    template <class TWindow>
    TWindow* RunModal(QAction* item, const std::function<void(TWindow&)>& inside) {
        TWindow* seen = nullptr;
        int tries = 0;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Only once the modal loop runs: the players' waits while the window opens serve
            // timers too, and the window is visible before its file is open.
            TWindow* shown = nullptr;
            if (QThread::currentThread()->loopLevel() > 0)
                for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* editor = qobject_cast<TWindow*>(top); editor && editor->isVisible()) shown = editor;
            if (!shown) {
                if (++tries > 500) {
                    poll.stop();
                    ADD_FAILURE() << "no editor was shown";
                    if (QWidget* other = QApplication::activeModalWidget()) other->close();
                }
                return;
            }
            poll.stop();
            seen = shown;
            inside(*shown);
            if (shown->isVisible()) {
                ADD_FAILURE() << "the editor was left open";
                shown->close();
            }
        });
        poll.start();
        item->trigger();
        poll.stop();
        return seen;
    }
};

TEST_F(EditorsMenu, TrimOpensOnTheSelectedRowAndIsKept) {
    TCountingMain& w = ShowWithFiles({Fixtures::Path("video_only.mp4"), Fixtures::Path("clip_8s.mp4")});
    w.lvFiles->SelectRow(1);
    w.Jobs().Row(1).TrimmedLength.clear();
    TfrmTrim* first = RunModal<TfrmTrim>(w.Trim1, [&](TfrmTrim& trim) {
        EXPECT_TRUE(trim.isModal());
        EXPECT_EQ(w.Stops, 1) << "the preview stops before the editor opens";
        EXPECT_EQ(trim.Row(), 1);
        EXPECT_EQ(trim.Duration(), 8000000);
        trim.btnOk->click();
    });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(w.frmTrim(), first);
    EXPECT_EQ(w.Jobs().Row(1).TrimmedLength, "8");
    EXPECT_EQ(w.lvFiles->Model()->data(w.lvFiles->Model()->index(1, 2), Qt::DisplayRole).toString(), "8");

    // The popup item opens the same window, now on the other row.
    w.lvFiles->SelectRow(0);
    TfrmTrim* second = RunModal<TfrmTrim>(w.Trim2, [&](TfrmTrim& trim) {
        EXPECT_EQ(trim.Row(), 0);
        EXPECT_EQ(trim.Duration(), 1000000);
        trim.btnCancel->click();
    });
    EXPECT_EQ(second, first) << "made once and kept";
    EXPECT_EQ(w.Stops, 2);
}

TEST_F(EditorsMenu, CropIsMadeAnewForEveryOpening) {
    TCountingMain& w = ShowWithFiles({Fixtures::Path("video_only.mp4")});
    w.lvFiles->SelectRow(0);
    QPointer<TfrmCrop> first = RunModal<TfrmCrop>(w.Crop1, [&](TfrmCrop& crop) {
        EXPECT_EQ(w.Stops, 1);
        EXPECT_EQ(crop.Row(), 0);
        EXPECT_EQ(crop.VideoSize(), QSize(176, 144));
        crop.spedLeft->setValue(12);
        crop.btnOk->click();
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(w.Jobs().Row(0).Record.CropEditLeft, 12);
    QPointer<TfrmCrop> second = RunModal<TfrmCrop>(w.Crop2, [&](TfrmCrop& crop) {
        EXPECT_EQ(crop.spedLeft->value(), 12) << "the stored margin shows again";
        crop.btnCancel->click();
    });
    EXPECT_FALSE(first) << "the previous window was freed";
    ASSERT_TRUE(second);
    EXPECT_EQ(w.frmCrop(), second.data());
    EXPECT_EQ(w.Stops, 2);
}

}  // namespace
