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

TEST_F(EngineCommandTest, CtrlCStopsTheTaskAndLeavesNoUnfinishedOutput) {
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

    // An unfinished file would look like a finished one: neither it nor its temporary file
    // is left.
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(dir).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
}

// The output named like the input, also in another spelling: refused before anything is
// written; the input keeps every byte.
TEST_F(EngineCommandTest, OutputThatIsTheInputIsRefusedAndTheInputIsUntouched) {
    const QString input = Out("a.mp4");
    {
        QFile source(Fixtures::Path("mp4_h264_aac.mp4"));
        ASSERT_TRUE(source.copy(input));
    }
    const QByteArray before = [&] {
        QFile f(input);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());
    for (const QString& output : {input, dir + "/./a.mp4"}) {
        SCOPED_TRACE(output.toStdString());
        const TCliRun r = RunCli({"engine", "-i", input, "-o", output});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("is the input file of this task"), std::string::npos) << r.err;
        QFile f(input);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == before) << "the input was changed";
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"a.mp4"});
    }
}

}  // namespace
