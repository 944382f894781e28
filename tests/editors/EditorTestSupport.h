#pragma once
// Shared pieces of the editors' tests: a job list over generated media, the clips the
// editors need beyond the fixture table, waits, and screenshots.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

#include "app/JobList.h"
#include "editors/EditorJobs.h"
#include "engine/MediaEngine.h"
#include "fixtures/Fixtures.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/ScriptedDialogs.h"

namespace EditorTest {

using namespace std::chrono_literals;

inline void LoadLibs() {
    std::string error;
    ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
}

// A 720 x 576 clip of 1 s: black with a white band over its top 48 rows, so that a crop
// of the top shows in the converted pictures.
inline QString Clip720x576() {
    Fixtures::TFixtureFacts facts{.Name = "editors_band_720x576.avi",
                                  .Container = "avi",
                                  .Muxer = "avi",
                                  .VideoCodec = "mpeg4",
                                  .VideoEncoder = "mpeg4",
                                  .PixelFormat = "yuv420p",
                                  .Width = 720,
                                  .Height = 576,
                                  .FrameRateNum = 25,
                                  .VideoBitRate = 400000,
                                  .VideoSource = {"color=c=black:s=720x576:r=25:d=1",
                                                  "drawbox=x=0:y=0:w=720:h=48:color=white:t=fill"},
                                  .DurationUs = 1000000};
    return Fixtures::ClipPath(facts, Fixtures::MediaDir() + "/editors");
}

// Adds a file to the list as the main window's Add does (probed, with a fresh record);
// returns its row.
inline TJobRow& AddFile(TJobList& jobs, const QString& path) {
    static TMediaEngine engine;
    ScriptedDialogs dialogs;
    // A settings file of this test's own: ctest runs tests in parallel processes.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    static int calls = 0;
    const QString settings =
        Fixtures::ScratchDir(QStringLiteral("editors_add_%1_%2_%3").arg(info->test_suite_name(), info->name()).arg(++calls)) +
        "/settings.ini";
    const QString profile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
    const int before = jobs.Count();
    EXPECT_EQ(jobs.AddFiles({path}, engine, settings, profile, dialogs), 1) << path.toStdString();
    return jobs.Row(before);
}

// A job list with a selection, as the editors see the main window's list.
class TEditorListTest : public ::testing::Test {
protected:
    void SetUp() override { LoadLibs(); }
    // Adds a row for the file and selects it.
    TJobRow& Add(const QString& path) {
        TJobRow& row = AddFile(jobs, path);
        selection.SelectRow(jobs.Count() - 1);
        return row;
    }

    TJobList jobs;
    TJobSelection selection{jobs};
};

// Waits on the main thread (serving the players' hand-overs) until done() or 10 s.
inline bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return MainThread::WaitFor(done, timeout);
}

inline void Screenshot(QWidget& window, const QString& name) {
    const QString folder = QStringLiteral(KELTO_BUILD_DIR) + "/screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(window.grab().save(folder + "/" + name)) << name.toStdString();
}

// The captions of a window's buttons, check boxes and labels that do not fit the width
// their control has.
inline QStringList ClippedCaptions(const QWidget& window) {
    QStringList clipped;
    for (const QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        const QString text = QString(b->text()).remove('&');
        if (text.isEmpty()) continue;
        // A push button's own size hint holds a minimum width; its caption needs the text
        // and the style's margins and frame on both sides.
        const int needs = qobject_cast<const QPushButton*>(b)
                              ? b->fontMetrics().horizontalAdvance(text) +
                                    2 * (b->style()->pixelMetric(QStyle::PM_ButtonMargin) +
                                         b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth))
                              : b->sizeHint().width();
        if (needs > b->width()) clipped << text;
    }
    for (const QLabel* l : window.findChildren<QLabel*>())
        if (!l->text().isEmpty() && l->sizeHint().width() > l->width()) clipped << l->text();
    return clipped;
}

}  // namespace EditorTest
