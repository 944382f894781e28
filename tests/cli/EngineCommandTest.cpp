// kelto-cli engine, run as a separate process: one task with option lines, its progress and
// end record, several outputs of one task (judged by GStreamer), failures, usage errors and
// Ctrl-C.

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

// The end record also gives the task's expected and written lengths and the first library
// message of damaged input; an intact input has none.
TEST_F(EngineCommandTest, EndRecordGivesTheLengthsAndTheFirstDamage) {
    const QString source = Fixtures::Path("avi_mpeg4_mp3.avi");
    const TCliRun intact = RunCli({"engine", "-i", source, "-o", Out("intact.mkv"), "-O", "t=1"});
    ASSERT_EQ(intact.status, 0) << intact.err;
    EXPECT_NE(intact.out.find("ExpectedDuration: 1.000\n"), std::string::npos) << intact.out;
    EXPECT_NE(intact.out.find("DamageMsg: \n"), std::string::npos) << intact.out;
    const size_t at = intact.out.find("OutputDuration: ");
    ASSERT_NE(at, std::string::npos) << intact.out;
    EXPECT_NEAR(std::stod(intact.out.substr(at + 16)), 1.0, 0.15) << intact.out;

    // Noise over the middle of a copy: the decoders complain, the task still ends.
    QFile copy(Out("damaged.avi"));
    ASSERT_TRUE(QFile::copy(source, copy.fileName()));
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    ASSERT_TRUE(copy.seek(copy.size() / 2));
    QByteArray noise(4000, 0);
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) & 0xFF);
    ASSERT_EQ(copy.write(noise), noise.size());
    copy.close();
    const TCliRun damaged = RunCli({"engine", "-i", copy.fileName(), "-o", Out("repaired.mkv")});
    const size_t msg = damaged.out.find("DamageMsg: [");
    EXPECT_NE(msg, std::string::npos) << damaged.out;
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
        {"no output", {"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4")}, 2, "one -i FILE and one or more -o FILE"},
        {"stray argument", {"engine", "-i", "a", "-o", "b", "c"}, 2, "one -i FILE and one or more -o FILE"},
        {"two inputs", {"engine", "-i", "a", "-i", "b", "-o", "c"}, 2, "one -i FILE and one or more -o FILE"},
        {"second output fails", {"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4"), "-o", Out("e.mp4"), "-o",
                                 Out("f.mp4"), "-O", "vcodec=nope"}, 1, "Unknown encoder 'nope'"},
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

// Several outputs of one task, each with the -O lines that follow its -o, judged by
// GStreamer: the length of each file, its pictures and its size.
TEST_F(EngineCommandTest, EachOutputTakesTheLinesAfterIt) {
    const char* const kMpeg4 = "video/mpeg, mpegversion=(int)4|video/x-divx|video/x-xvid";
    const struct {
        const char* Name;
        QStringList Args;  // after -i
        struct {
            const char* File;
            double Seconds;  // of the pictures, as GStreamer decodes them
            int Width;
            bool Sound;
            const char* Codec;  // GstReader::TStream::Is
        } Outputs[2];
    } cases[] = {
        {"copy beside encoding",
         {"-o", Out("copy.mp4"), "-O", "vcodec=copy", "-O", "acodec=copy", "-o", Out("small.avi"), "-O", "s=160x120",
          "-O", "vcodec=mpeg4", "-O", "acodec=mp2"},
         {{"copy.mp4", 2.0, 320, true, "video/x-h264"}, {"small.avi", 2.0, 160, true, kMpeg4}}},
        {"setpts of a later output leaves the earlier one alone",
         {"-o", Out("plain.avi"), "-O", "vcodec=mpeg4", "-O", "an=1", "-o", Out("double.avi"), "-O", "vcodec=mpeg4",
          "-O", "an=1", "-O", "vf=setpts=2*PTS"},
         {{"plain.avi", 2.0, 320, false, kMpeg4}, {"double.avi", 4.0, 320, false, kMpeg4}}},
        // The codec name holds for one stream only; the next output takes the format's own.
        {"lines before the first output belong to it",
         {"-O", "vcodec=mpeg1video", "-O", "an=1", "-o", Out("first.avi"), "-o", Out("second.avi"), "-O",
          "vf=setpts=2*PTS"},
         {{"first.avi", 2.0, 320, false, "video/mpeg, mpegversion=(int)1"}, {"second.avi", 4.0, 320, false, kMpeg4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCliRun r = RunCli(QStringList{"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4")} + c.Args);
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_NE(r.out.find("Finished: True\nException: False"), std::string::npos) << r.out;
        for (const auto& o : c.Outputs) {
            SCOPED_TRACE(o.File);
            const GstReader::TDiscovery d = GstReader::Discover(Out(o.File));
            ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
            EXPECT_NEAR(d.Seconds, o.Seconds, 0.15);
            EXPECT_EQ(d.Count("audio"), o.Sound ? 1 : 0);
            const GstReader::TStream* video = d.First("video");
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->Number("Width"), o.Width);
            EXPECT_TRUE(video->Is(o.Codec)) << video->Caps.toStdString();
            if (d.Count("audio") != (o.Sound ? 1 : 0)) continue;  // the decoding pipeline would wait for it
            const GstReader::TPictures pictures =
                GstReader::DecodePictures(Out(o.File), o.Width, video->Number("Height"), 10, o.Sound);
            ASSERT_TRUE(pictures.Problem.isEmpty()) << pictures.Problem.toStdString();
            EXPECT_NEAR(pictures.Count, o.Seconds * 30000 / 1001, 2);
        }
    }
}

// "qscale" reaches the encoder: a fine quantizer gives a clearly larger file than a coarse
// one, from the same pictures in one task.
TEST_F(EngineCommandTest, FineQuantizerGivesALargerFileThanACoarseOne) {
    const TCliRun r = RunCli({"engine", "-i", Fixtures::Path("mp4_h264_aac.mp4"), "-o", Out("fine.avi"), "-O",
                              "vcodec=mpeg4", "-O", "an=1", "-O", "qscale=2", "-o", Out("coarse.avi"), "-O",
                              "vcodec=mpeg4", "-O", "an=1", "-O", "qscale=31"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    for (const char* file : {"fine.avi", "coarse.avi"}) {
        const GstReader::TPictures pictures = GstReader::DecodePictures(Out(file), 320, 240, 10, false);
        EXPECT_TRUE(pictures.Problem.isEmpty()) << file << ": " << pictures.Problem.toStdString();
        EXPECT_NEAR(pictures.Count, 60, 1) << file;
    }
    EXPECT_GT(QFileInfo(Out("fine.avi")).size(), 3 * QFileInfo(Out("coarse.avi")).size());
    // The report shows the quantizer of the first output's pictures.
    EXPECT_NE(r.out.find("progress file=-1 frame=60 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" q=2.0 size="), std::string::npos) << r.out;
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
