// What the editors store reaches the next conversion: a trim made in the trim window gives
// an output of the trimmed length, a crop made in the crop window cuts the picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>

#include "app/BatchDriver.h"
#include "editors/CropWindow.h"
#include "editors/EditorJobs.h"
#include "editors/EditorTexts.h"
#include "editors/TrimWindow.h"
#include "fixtures/OutputCheck.h"
#include "media/AVProbe.h"
#include "platform/IniFile.h"
#include "platform/RecordingShell.h"
#include "EditorTestSupport.h"

namespace {

using namespace EditorTest;

// The duration GStreamer's discoverer reports for a file, in seconds (-1 when it reports none).
double GstDurationSeconds(const QString& path) {
    QProcess discoverer;
    discoverer.start(QStringLiteral("gst-discoverer-1.0"), {path});
    if (!discoverer.waitForFinished(30000)) return -1;
    const QString text = QString::fromUtf8(discoverer.readAllStandardOutput());
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):(\\d+\\.\\d+)")).match(text);
    if (!m.hasMatch()) return -1;
    return m.captured(1).toInt() * 3600.0 + m.captured(2).toInt() * 60.0 + m.captured(3).toDouble();
}

class EditedConversion : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLibs();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = Fixtures::ScratchDir(QStringLiteral("editors_%1").arg(info->name()));
        m_settings = m_dir + "/settings.ini";
        IniFile ini(m_settings);
        ini.WriteInteger("settings", "FormatCode", 204);  // AVI, MPEG-4
        ini.WriteString("settings", "OutPutDir", m_dir + "/out");
        ini.WriteString("formatInfo204", "paraVideoSize", "as source");
        ini.WriteString("formatInfo204", "paraZoom", "full");
    }

    // Converts the job list's checked rows; returns the output of the first.
    QString Convert() {
        struct TView : IBatchView {
            int ended = 0, finished = 0;
            void FileProgress(int, int, const TProgressInfo&) override {}
            void FileFinished(int) override { ++finished; }
            void BatchEnded() override { ++ended; }
        } view;
        TMediaEngine engine;
        ScriptedDialogs dialogs;
        RecordingShell shell;
        TBatchDriver driver(engine, jobs, view, dialogs, shell);
        TBatchSettings s;
        s.SettingsFile = m_settings;
        s.ProfileFile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
        s.CodecThreads = 1;
        EXPECT_EQ(driver.Start(s), 1);
        EXPECT_TRUE(Wait([&] { return view.ended > 0; }, 60s));
        EXPECT_EQ(view.finished, 1);
        return driver.TaskOutputs().empty() ? QString() : driver.TaskOutputs()[0];
    }

    TJobList jobs;
    TJobSelection selection{jobs, 0};
    QString m_dir, m_settings;
};

TEST_F(EditedConversion, TrimmedJobConvertsItsTrimmedLength) {
    TJobRow& row = AddFile(jobs, Fixtures::Path("clip_8s.mp4"));
    {
        TfrmTrim trim(selection);
        trim.show();
        ASSERT_TRUE(Wait([&] { return trim.Player.Position() > 500000; }));
        trim.btnOk1->click();
        ASSERT_TRUE(Wait([&] { return trim.Player.Position() > trim.StartMark() + 2000000; }));
        trim.btnOk2->click();
        trim.btnOk->click();
    }
    ASSERT_GT(row.Record.TrimStart, 500000);
    ASSERT_GT(row.Record.TrimDuration, 2000000);
    ASSERT_LT(row.Record.TrimDuration, 4000000);

    const QString output = Convert();
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(output)) << output.toStdString();
    TFileStreamInfo info;
    ASSERT_TRUE(probe.GetFileStreamInfo(info));
    EXPECT_NEAR(double(info.Duration), double(row.Record.TrimDuration), 200000.0)
        << "the output lasts the trimmed length, not the file's 8 s";
}

// Marks set in the wrong order (the end, then a later start) convert from the start mark to
// the end of the file, and the trim length and the "Trimmed Length" column say exactly that.
TEST_F(EditedConversion, EndBeforeStartConvertsWhatTheTrimLengthSays) {
    TJobRow& row = AddFile(jobs, Fixtures::Path("clip_8s.mp4"));
    QString shownLength;
    {
        TfrmTrim trim(selection);
        trim.show();
        ASSERT_TRUE(Wait([&] { return trim.Player.Position() > 500000; }));
        trim.btnOk2->click();
        trim.Player.Seek(0, false, 5000000);
        ASSERT_TRUE(Wait([&] { return trim.Player.Position() > 5200000; }));
        trim.btnOk1->click();
        ASSERT_GT(trim.StartMark(), trim.EndMark());
        shownLength = trim.edtTrimLength->text();
        trim.btnOk->click();
    }
    const int64_t start = row.Record.TrimStart;
    ASSERT_GT(start, 5200000);
    ASSERT_EQ(row.Record.TrimDuration, 0);
    const int64_t rest = 8000000 - start;
    EXPECT_EQ(shownLength, TrimTimeText(rest));
    EXPECT_EQ(row.TrimmedLength, QString::number(rest / 1000000));

    const QString output = Convert();
    EXPECT_NEAR(GstDurationSeconds(output), double(rest) / 1e6, 0.25)
        << "the output runs from the start mark to the end of the file";
}

TEST_F(EditedConversion, CroppedJobConvertsTheCutPicture) {
    // Black with a white band over the top 48 of 576 rows.
    TJobRow& row = AddFile(jobs, Clip720x576());
    {
        TfrmCrop crop(selection);
        crop.show();
        QApplication::processEvents();
        crop.spedUp->setValue(10);
        crop.btnOk->click();
    }
    ASSERT_EQ(row.Record.CropTop, 22);

    const QString output = Convert();
    // Cut at row 22 and scaled back to the whole height, the band now ends near row
    // (48 - 22) * 576 / 554 = 27; uncut it would reach row 48.
    int pictures = 0, width = 0, height = 0;
    double bandLuma = 0, belowLuma = 0;
    ASSERT_TRUE(OutputCheck::DecodeAll(output, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* f) {
        ++pictures;
        width = f->width;
        height = f->height;
        const uint8_t* luma = f->data[0];
        bandLuma += luma[size_t(12 * height / 576) * size_t(f->linesize[0]) + size_t(width / 2)];
        belowLuma += luma[size_t(38 * height / 576) * size_t(f->linesize[0]) + size_t(width / 2)];
    }));
    ASSERT_GT(pictures, 10);
    EXPECT_EQ(width, 720) << "cut, then scaled to the format's size (the source's)";
    EXPECT_EQ(height, 576);
    EXPECT_GT(bandLuma / pictures, 180) << "the band's rest is still at the top";
    EXPECT_LT(belowLuma / pictures, 60) << "row 38 was in the band before the cut";
}

}  // namespace
