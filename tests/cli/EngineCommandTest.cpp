// kelto-cli engine, run as a separate process: one task with option lines, its progress and
// end record, failures, usage errors and Ctrl-C.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <string>

#include "cli/CliRunner.h"
#include "endtoend/GstReader.h"

#include "fixtures/Fixtures.h"
#include "media/AVProbe.h"

namespace {

class EngineCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
        dir = Fixtures::ScratchDir(QString::fromStdString(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    QString Out(const QString& name) const { return QDir(dir).filePath(name); }
    QString dir;
};

TEST_F(EngineCommandTest, ConvertsWithTheOptionLinesOfBothSides) {
    const QString out = Out("small.avi");
    const TCliRun r = RunCli({"engine", "-i", Fixtures::Path("avi_mpeg4_mp3.avi"), "-I", "an=1", "-o", out, "-O",
                              "s=176x144", "-O", "vcodec=mpeg4", "-O", "r=12.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Finished: True\nException: False\nExceptionMsg: \n"), std::string::npos) << r.out;
    // The last report of the task comes before the end record.
    EXPECT_NE(r.out.find("progress file=-1 frame="), std::string::npos) << r.out;

    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(out)) << probe.LastErrMsg();
    TFileStreamInfo file;
    ASSERT_TRUE(probe.GetFileStreamInfo(file));
    EXPECT_EQ(probe.AudioStreamCount(), 0);  // "an" on the input side: no sound to convert
    TVideoStreamInfo video;
    ASSERT_TRUE(probe.GetVideoStreamInfo(0, video));
    EXPECT_EQ(video.Width, 176);
    EXPECT_EQ(video.Height, 144);
    ASSERT_GT(video.FrameRateDen, 0);
    EXPECT_NEAR(double(video.FrameRateNum) / video.FrameRateDen, 12.5, 0.01);
}

// Drift correction is reachable through an output line: the input's sound is stamped at half
// its real time, so "async" drops the samples that run ahead and the output plays about half
// as long; without the line every sample is kept.
TEST_F(EngineCommandTest, AsyncLineCorrectsTheSoundDrift) {
    const struct {
        const char* Name;
        QStringList OutputLines;
        double Seconds;
    } cases[] = {
        {"async", {"-O", "async=1"}, 0.5},
        {"default", {}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString out = Out(QString("%1.wav").arg(c.Name));
        const TCliRun r = RunCli(QStringList{"engine", "-i", Fixtures::Path("tone_48k_mono.wav"), "-I",
                                             "itsscale=0:0.5", "-o", out} + c.OutputLines);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const GstReader::TSound sound = GstReader::DecodeSound(out, 48000, 1, false);
        ASSERT_TRUE(sound.Problem.isEmpty()) << sound.Problem.toStdString();
        EXPECT_NEAR(sound.Seconds(), c.Seconds, 0.15);
        EXPECT_GT(sound.Rms, 0.01);
    }
}

TEST_F(EngineCommandTest, FailuresAndUsage) {
    struct TCase {
        const char* name;
        QStringList args;
        int status;
        const char* err;  // part of standard error
    };
    const TCase cases[] = {
        {"missing input", {"engine", "-i", Out("none.mp4"), "-o", Out("a.mp4")}, 1, "No such file or directory"},
        {"not media", {"engine", "-i", Fixtures::Path("text.mp4"), "-o", Out("b.mp4")}, 1,
         "Invalid data found when processing input"},
        {"bad option", {"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4"), "-o", Out("c.mp4"), "-O", "threads=2"}, 1,
         "TODO: option - threads"},
        {"unknown encoder", {"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4"), "-o", Out("d.mp4"), "-O", "vcodec=nope"},
         1, "Unknown encoder 'nope'"},
        {"no output", {"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4")}, 2, "one -i FILE and one -o FILE"},
        {"stray argument", {"engine", "-i", "a", "-o", "b", "c"}, 2, "one -i FILE and one -o FILE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TCliRun r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Nothing is left of the outputs that never got going.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty()) << QDir(dir).entryList(QDir::Files).join(", ").toStdString();
}

TEST_F(EngineCommandTest, ATaskThatFailsAtTheStartReportsItsException) {
    // The encoder cannot be opened with a frame size of 2x2 for H.263.
    const QString out = Out("bad.3gp");
    const TCliRun r = RunCli({"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4"), "-o", out, "-O", "vcodec=h263",
                              "-O", "s=2x2", "-O", "an=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Finished: False\nException: True\nExceptionMsg: Error while opening encoder for output "
                         "stream #0.0 (Video)"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(QFileInfo::exists(out));  // the empty output is removed
}

TEST_F(EngineCommandTest, CtrlCStopsTheTaskAndKeepsAPlayableOutput) {
    const QString out = Out("stopped.mp4");
    QProcess p;
    p.setProgram(QCoreApplication::applicationDirPath() + "/kelto-cli");
    // Rate emulation reads the input at its own speed, so the task runs for its 8 s.
    p.setArguments({"engine", "-i", Fixtures::Path("clip_8s.mp4"), "-I", "re=1", "-o", out});
    p.start();
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    std::string printed;
    while (printed.find("progress file=0") == std::string::npos && timer.elapsed() < 20000) {
        p.waitForReadyRead(200);
        printed += p.readAllStandardOutput().toStdString();
    }
    ASSERT_NE(printed.find("progress file=0"), std::string::npos) << printed;
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(20000));
    printed += p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_NE(printed.find("Finished: False\nException: False"), std::string::npos) << printed;

    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(out)) << probe.LastErrMsg();  // the trailer was written
    TFileStreamInfo file;
    ASSERT_TRUE(probe.GetFileStreamInfo(file));
    EXPECT_GT(file.Duration, 0);
    EXPECT_LT(file.Duration, 7000000);
}

}  // namespace
