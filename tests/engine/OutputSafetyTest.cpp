// What the engine does to files on disk, and what its terminate record tells about them:
// an output that names the task's input is refused before anything is written; outputs are
// written under a temporary name and only moved into place when the task finishes, so a
// file already at the path survives a failing, stopped or never started task; a task that
// wrote nothing fails; the record carries the expected length, the written length and the
// first damage message. Real conversions on generated media, judged by GStreamer.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "endtoend/GstReader.h"
#include "engine/MediaEngine.h"
#include "engine/MediaLogger.h"
#include "engine/LoggerScope.h"
#include "engine/OutputTarget.h"
#include "fixtures/Fixtures.h"
#include "platform/MainThread.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kSecond = 1000000;

// A file that cannot be opened gives an empty array, so a missing file compares equal to an empty
// one here.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

// SHA-256 over the whole content; it is only compared with another hash taken the same way, so a
// missing file hashes like an empty one.
QByteArray Hash(const QString& path) {
    return QCryptographicHash::hash(Bytes(path), QCryptographicHash::Sha256);
}

// WriteOnly truncates a file already at the path; a failed open or a short write throws, which
// fails the calling test at once.
void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A copy of a fixture with `noise` pseudo-random bytes from the middle on, after its first
// `keep` bytes (0: all of them).
QString DamagedCopy(const QString& source, const QString& target, qint64 keep, qint64 noise) {
    QByteArray bytes = Bytes(source);
    if (bytes.isEmpty()) throw std::runtime_error("cannot read " + source.toStdString());
    if (keep > 0) bytes.truncate(keep);
    // A fixed seed gives the same noise on every run, so a damaged copy and the message it causes
    // are repeatable.
    std::mt19937 random(1234);
    // Noise starts halfway into the kept bytes and stops at their end: with 10000 bytes and noise
    // 3000, bytes 5000 to 7999 are overwritten; with noise 0 the copy is only cut.
    const qint64 from = bytes.size() / 2;
    for (qint64 i = from; i < from + noise && i < bytes.size(); ++i)
        bytes[i] = char(random() & 0xFF);
    Write(target, bytes);
    return target;
}

// The engine is made again for each case through NewEngine; its terminate and progress handlers
// store copies under lock_, and the test thread reads them through End and Progress.
class OutputSafetyTest : public ::testing::Test {
  protected:
    // Loaded once per suite; a failure is kept rather than thrown so that every test fails in
    // SetUp with the loader's message.
    static void SetUpTestSuite() {
        std::string error;
        loaded_ = Fixtures::LoadMediaLibs(&error);
        loadError_ = error;
    }

    void SetUp() override {
        ASSERT_TRUE(loaded_) << loadError_;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Parameterised suite and test names contain '/', so it is replaced to keep the scratch
        // folder one level deep.
        dir_ = Fixtures::ScratchDir(
            QString("output_%1_%2").arg(test->test_suite_name(), test->name()).replace('/', '_'));
        // Damage is looked for whatever the log level: nothing is shown here.
        logScope_.emplace(llQuiet);
        NewEngine();
    }

    void TearDown() override {
        StopEngine();
        logScope_.reset();
    }

    // A running engine is resumed and then stopped, and the wait of up to 10 s for the record with
    // a negative TaskIndex happens before the engine is destroyed; the wait's result is not
    // checked.
    void StopEngine() {
        if (!engine) return;
        if (engine->Working() && !engine->AllDone()) {
            engine->ResumeConvert();
            engine->StopConvert(true);
            MainThread::WaitFor([this] { return finalSeen_.load(); }, 10s);
        }
        engine.reset();
    }

    // The old engine is stopped first, then the records and flag are cleared, so End, Progress and
    // finalSeen_ describe only the new engine.
    void NewEngine() {
        StopEngine();
        {
            std::lock_guard<std::mutex> g(lock_);
            ends_.clear();
            progress_.clear();
        }
        finalSeen_ = false;
        engine = std::make_unique<TMediaEngine>();
        engine->SetProgressInterval(100);
        // Progress on the worker: the handler only records.
        engine->SetTriggerEventInMainThread(false);
        // The record is stored before finalSeen_ is set, so a thread that sees the flag also finds
        // the record in ends_.
        engine->OnTerminate = [this](TCustomMediaEngine*, const TTerminateInfo& info) {
            {
                std::lock_guard<std::mutex> g(lock_);
                ends_.push_back(info);
            }
            if (info.TaskIndex < 0) finalSeen_ = true;
        };
        // The handler copies the report it is given into progress_ and does nothing else.
        engine->OnProgress = [this](TCustomMediaEngine*, PProgressInfo p) {
            std::lock_guard<std::mutex> g(lock_);
            progress_.push_back(*p);
        };
    }

    QString Out(const QString& name) const { return dir_ + "/" + name; }
    // A private copy of a fixture in the scratch folder (tests may link and overwrite it).
    QString CopyOf(const char* fixture, const QString& name) {
        const QString path = Out(name);
        Write(path, Bytes(Fixtures::Path(QString::fromUtf8(fixture))));
        return path;
    }
    // Every file in the scratch folder, hidden ones too.
    QStringList Files() const {
        // Hidden and system files are listed so a leftover temporary output shows up in
        // comparisons; folders are not, so the "sub" folder of the first test never appears.
        return QDir(dir_).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    ::testing::AssertionResult Add(const QString& input, const std::string& inLines,
                                   const QString& output, const std::string& outLines) {
        TInputOptions in;
        in.ExtOptions = inLines;
        const int index = engine->AddTask(input, &in);
        if (index < 0) return ::testing::AssertionFailure() << "AddTask: " << engine->LastErrMsg();
        TOutputOptions out;
        out.ExtOptions = outLines;
        if (!engine->SetOutputFile(index, output, &out))
            return ::testing::AssertionFailure() << "SetOutputFile: " << engine->LastErrMsg();
        return ::testing::AssertionSuccess();
    }

    // The test expects StartTask(0) to return only after the final record; the midway-stop test
    // passes 1 instead and polls while the task runs.
    TTerminateInfo RunAll() {
        engine->StartTask(0);
        EXPECT_TRUE(finalSeen_.load());
        return End(0);
    }
    // Returns the first record for the index; without one, a record with TaskIndex -2 and a
    // message that shows in the failing expectations.
    TTerminateInfo End(int taskIndex) {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& e : ends_)
            if (e.TaskIndex == taskIndex) return e;
        TTerminateInfo none;
        none.TaskIndex = -2;
        none.ExceptionMsg = "no end record";
        return none;
    }
    // A copy taken under the lock, so the caller can read it while the worker keeps appending.
    std::vector<TProgressInfo> Progress() {
        std::lock_guard<std::mutex> g(lock_);
        return progress_;
    }

    std::unique_ptr<TMediaEngine> engine;
    QString dir_;
    // Atomic because the terminate handler sets it on the engine's side while the test thread
    // polls it.
    std::atomic<bool> finalSeen_{false};

  private:
    static inline bool loaded_ = false;
    static inline std::string loadError_;
    std::optional<TLoggerScope> logScope_;
    std::mutex lock_;
    std::vector<TTerminateInfo> ends_;
    std::vector<TProgressInfo> progress_;
};

// The exception message is printed with either failure, so a failing task shows its reason.
void ExpectFinished(const TTerminateInfo& end) {
    EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
}

// ---------------------------------------------------------------- the task's own input

TEST_F(OutputSafetyTest, AnOutputThatIsTheInputUnderAnyNameIsRefusedBeforeAnythingIsWritten) {
    const QString input = CopyOf("mp4_h264_aac.mp4", "a.mp4");
    const QByteArray before = Hash(input);
    // A symbolic link and a hard link to the input: the hard link shares the input's file while
    // its path names nothing that leads back to it.
    ASSERT_EQ(::symlink(QFile::encodeName(input).constData(),
                        QFile::encodeName(Out("link.mp4")).constData()),
              0);
    ASSERT_EQ(::link(QFile::encodeName(input).constData(),
                     QFile::encodeName(Out("hard.mp4")).constData()),
              0);
    // The folder exists so that "sub/../a.mp4" passes through a real directory.
    ASSERT_TRUE(QDir().mkpath(Out("sub")));
    // Taken after the links and folder exist, so any file made for a refused output shows as a
    // difference.
    const QStringList filesBefore = Files();
    const struct {
        const char* Name;
        QString Output;
        QString Input;
    } cases[] = {
        {"same path", input, input},
        {"dot segment", dir_ + "/./a.mp4", input},
        {"parent segment", dir_ + "/sub/../a.mp4", input},
        {"doubled slash", dir_ + "//a.mp4", input},
        {"symbolic link", Out("link.mp4"), input},
        {"hard link", Out("hard.mp4"), input},
        {"input through the link", input, Out("link.mp4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh engine per case, so a task added by an earlier case cannot affect this one.
        NewEngine();
        const int task = engine->AddTask(c.Input);
        ASSERT_GE(task, 0) << engine->LastErrMsg();
        EXPECT_FALSE(engine->SetOutputFile(task, c.Output));
        EXPECT_NE(engine->LastErrMsg().find("is the input file of this task"), std::string::npos)
            << engine->LastErrMsg();
        EXPECT_EQ(Hash(input), before);
        // The refusal comes before any placeholder or temporary file is created at the output
        // path.
        EXPECT_EQ(Files(), filesBefore) << "something was made for the refused output";
    }
    // A relative spelling from the input's folder.
    const QString cwd = QDir::currentPath();
    // With the working folder set to the input's folder, the relative name "a.mp4" names the
    // input; the old folder is restored right after the call and before any check.
    ASSERT_TRUE(QDir::setCurrent(dir_));
    NewEngine();
    const int task = engine->AddTask(input);
    const bool accepted = engine->SetOutputFile(task, "a.mp4");
    QDir::setCurrent(cwd);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(Hash(input), before);
}

TEST_F(OutputSafetyTest, AnotherNameBesideTheInputIsAcceptedAndTheInputStaysAsItWas) {
    const QString input = CopyOf("mp4_h264_aac.mp4", "a.mp4");
    const QByteArray before = Hash(input);
    // Same folder and base name, other extension: a different file, so the output must be
    // accepted.
    ASSERT_TRUE(Add(input, "", Out("a.avi"), ""));
    ExpectFinished(RunAll());
    EXPECT_EQ(Hash(input), before);
    const GstReader::TDiscovery d = GstReader::Discover(Out("a.avi"));
    EXPECT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    EXPECT_NEAR(d.Seconds, 2.0, 0.15) << d.Text.toStdString();
}

TEST(OutputTargetNames, SameFileComparesFilesAndNormalisedPaths) {
    // Neither file exists, so only the normalised paths can be compared here.
    EXPECT_TRUE(SameFile("/tmp/../tmp/x-not-there.mp4", "/tmp/x-not-there.mp4"));
    EXPECT_FALSE(SameFile("/tmp/x-not-there.mp4", "/tmp/y-not-there.mp4"));
    // Names with a protocol or "-" are never files.
    EXPECT_FALSE(SameFile("pipe:1", "pipe:1"));
    EXPECT_FALSE(SameFile("-", "-"));
    // A name beginning with a scheme-like prefix, even "file:", is not taken as a local path,
    // while a colon after a slash is.
    EXPECT_FALSE(IsLocalPath("http://host/a.mp4"));
    EXPECT_FALSE(IsLocalPath("file:a.mp4"));
    EXPECT_TRUE(IsLocalPath("/a/b:c.mp4"));
    EXPECT_TRUE(IsLocalPath("relative.mp4"));
}

// ---------------------------------------------------------------- outputs that received nothing

TEST_F(OutputSafetyTest, ATaskThatWroteNothingFailsWithItsMessageAndLeavesNoFile) {
    // A sound file cut off right after its header: it opens with every parameter known,
    // but no sample can be read from it.
    const QString input = Fixtures::CopyCutAfterHeader("tone_48k_mono.wav", Out("cut.wav"));
    ASSERT_TRUE(Add(input, "", Out("nothing.mp3"), ""));
    const TTerminateInfo end = RunAll();
    EXPECT_FALSE(end.Finished);
    EXPECT_TRUE(end.Exception);
    EXPECT_NE(end.ExceptionMsg.find("Nothing was written to"), std::string::npos)
        << end.ExceptionMsg;
    // -1 marks an output with no written length.
    EXPECT_EQ(end.OutputDuration, -1);
    EXPECT_FALSE(QFileInfo::exists(Out("nothing.mp3")));
    // Only the input remains: neither the placeholder at the output path nor a hidden temporary
    // file is left behind.
    EXPECT_EQ(Files(), QStringList{"cut.wav"});
}

// ---------------------------------------------------------------- temporary name, replace on
// success

TEST_F(OutputSafetyTest, DuringTheTaskThePathHoldsAPlaceholderAndTheDataGoesToAHiddenFile) {
    const QString out = Out("clip.mkv");
    ASSERT_TRUE(Add(Fixtures::Path("video_only.mp4"), "", out, ""));
    // Right after the output is set, before the task runs, an empty file already stands at the
    // path.
    ASSERT_TRUE(QFileInfo(out).isFile());
    EXPECT_EQ(QFileInfo(out).size(), 0);
    const QStringList hidden =
        QDir(dir_).entryList({".clip.part-*.mkv"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(hidden.size(), 1) << Files().join(", ").toStdString();
    ExpectFinished(RunAll());
    // The container follows the real name, and only the finished file is left.
    EXPECT_EQ(Files(), QStringList{"clip.mkv"});
    const GstReader::TDiscovery d = GstReader::Discover(out);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    EXPECT_TRUE(d.Text.contains("container format: Matroska")) << d.Text.toStdString();
    EXPECT_NEAR(d.Seconds, 1.0, 0.15);
}

struct TKeepCase {
    const char* Name;
    const char* Lines;  // output option lines of a task that fails
    bool StopBeforeStart;
};

// The fixture's setup and helpers combined with one TKeepCase per instance.
class OutputKeepTest : public OutputSafetyTest, public ::testing::WithParamInterface<TKeepCase> {};

// A file already at the output path keeps its bytes when the task does not finish.
TEST_P(OutputKeepTest, AnExistingFileKeepsItsBytes) {
    const TKeepCase& c = GetParam();
    const QString out = Out("kept.avi");
    const QByteArray old("the bytes of an earlier conversion");
    Write(out, old);
    ASSERT_TRUE(Add(Fixtures::Path("clip_8s.mp4"), "", out, c.Lines));
    // Stopping before StartTask means the task never runs; no exception is expected then, only the
    // failing encoder case gives one.
    if (c.StopBeforeStart) engine->StopConvert(true);
    const TTerminateInfo end = RunAll();
    EXPECT_FALSE(end.Finished);
    EXPECT_EQ(end.Exception, !c.StopBeforeStart) << end.ExceptionMsg;
    EXPECT_EQ(Bytes(out), old);
    EXPECT_EQ(Files(), QStringList{"kept.avi"});
}

// Either case ends a task that does not finish while the placeholder and temporary name exist, and
// the earlier bytes must survive both.
const TKeepCase kKeep[] = {
    {"EncoderRefusesTheSize", "vcodec=h263\ns=320x250", false},
    {"StoppedBeforeTheRun", "", true},
};
// The generator makes each instance's name end in the case's Name.
INSTANTIATE_TEST_SUITE_P(Cases, OutputKeepTest, ::testing::ValuesIn(kKeep),
                         [](const ::testing::TestParamInfo<TKeepCase>& testInfo) {
                             return std::string(testInfo.param.Name);
                         });

TEST_F(OutputSafetyTest, AStopMidwayLeavesTheEarlierFileAndNoPartialOne) {
    const QString out = Out("kept.mp4");
    const QByteArray old("an earlier file");
    Write(out, old);
    ASSERT_TRUE(Add(Fixtures::Path("clip_8s.mp4"), "re=1", out, ""));
    // This call returns while the task runs, so the test first waits up to 5 s for a progress
    // report, then stops and waits up to 10 s for the final record.
    engine->StartTask(1);
    ASSERT_TRUE(MainThread::WaitFor([this] { return !Progress().empty(); }, 5s))
        << "no progress report";
    engine->StopConvert(true);
    ASSERT_TRUE(MainThread::WaitFor([this] { return finalSeen_.load(); }, 10s));
    const TTerminateInfo end = End(0);
    EXPECT_FALSE(end.Finished);
    // A stop is not an exception: the record is neither finished nor exceptional.
    EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
    EXPECT_EQ(Bytes(out), old);
    EXPECT_EQ(Files(), QStringList{"kept.mp4"});
}

TEST_F(OutputSafetyTest, AFinishedTaskReplacesAnExistingFile) {
    const QString out = Out("replaced.mp4");
    Write(out, QByteArray("an earlier file"));
    // The output option t=1 cuts the 8 s clip to about one second, with both video and sound kept.
    ASSERT_TRUE(Add(Fixtures::Path("clip_8s.mp4"), "", out, "t=1"));
    ExpectFinished(RunAll());
    EXPECT_EQ(Files(), QStringList{"replaced.mp4"});
    const GstReader::TDiscovery d = GstReader::Discover(out);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    EXPECT_NEAR(d.Seconds, 1.0, 0.15) << d.Text.toStdString();
    EXPECT_EQ(d.Count("video"), 1);
    EXPECT_EQ(d.Count("audio"), 1);
}

// A pipe is no file: it is written directly, and stays a pipe.
TEST_F(OutputSafetyTest, APipeIsWrittenDirectly) {
    const QString fifo = Out("pipe.ts");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    std::atomic<qint64> received{0};
    // Opening a FIFO blocks until the other end is opened too, so the reader must be running
    // before the engine opens the pipe for writing.
    std::thread reader([&] {
        QFile f(fifo);
        if (!f.open(QIODevice::ReadOnly)) return;
        for (;;) {
            const QByteArray chunk = f.read(65536);
            if (chunk.isEmpty()) break;
            received += chunk.size();
        }
    });
    const bool added = Add(Fixtures::Path("video_only.mp4"), "", fifo, "f=mpegts");
    // If Add failed nothing would open the write end and the reader would stay blocked in open;
    // opening and closing a writer lets it see end of file, so the thread can end.
    if (!added) {
        // Let the reader go.
        QFile w(fifo);
        if (w.open(QIODevice::WriteOnly)) w.close();
    }
    ASSERT_TRUE(added);
    const TTerminateInfo end = RunAll();
    // Joined before any check, since the count is only final once the engine has closed the pipe.
    reader.join();
    ExpectFinished(end);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    // The path is still a FIFO: it was written directly and not replaced by a renamed temporary
    // file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_GT(received.load(), 10000);
    EXPECT_EQ(Files(), QStringList{"pipe.ts"});
}

// ---------------------------------------------------------------- lengths in the terminate record

struct TLengthCase {
    const char* Name;
    const char* Fixture;
    const char* InLines;
    const char* OutLines;
    double Expected;  // seconds
};

class TerminateLengthTest : public OutputSafetyTest,
                            public ::testing::WithParamInterface<TLengthCase> {};

TEST_P(TerminateLengthTest, ExpectedAndWrittenLengthsMatchTheOutput) {
    const TLengthCase& c = GetParam();
    const QString out = Out("length.mp4");
    ASSERT_TRUE(Add(Fixtures::Path(c.Fixture), c.InLines, out, c.OutLines));
    const TTerminateInfo end = RunAll();
    ExpectFinished(end);
    // The expected length must match to 0.01 s; the written length may differ by up to 0.12 s.
    EXPECT_NEAR(double(end.ExpectedDuration) / kSecond, c.Expected, 0.01);
    EXPECT_NEAR(double(end.OutputDuration) / kSecond, c.Expected, 0.12);
    EXPECT_EQ(end.DamageMsg, "");
    // The output as an independent reader sees it.
    const GstReader::TDiscovery d = GstReader::Discover(out);
    ASSERT_TRUE(d.Problem.isEmpty()) << d.Problem.toStdString();
    EXPECT_NEAR(d.Seconds, c.Expected, 0.15) << d.Text.toStdString();
    // Progress runs to 100% of the expected length.
    const auto progress = Progress();
    ASSERT_FALSE(progress.empty());
    const TProgressInfo& last = progress.back();
    EXPECT_EQ(last.FileIndex, -1);
    EXPECT_EQ(last.TotalDuration, end.ExpectedDuration);
    // The last report's current length over its total is close to 100%: 7.8 s of an expected 8 s
    // gives 97.5, inside the 4 point margin.
    EXPECT_NEAR(double(last.CurrentDuration) * 100 / double(last.TotalDuration), 100.0, 4.0);
}

// Lengths follow input start and recording time: ss=5 on the 8 s clip leaves 3 s, and t=1.5 after
// it gives min(1.5, 3) = 1.5 s.
const TLengthCase kLengths[] = {
    {"Defaults", "clip_8s.mp4", "", "", 8.0},
    {"RecordingTime", "clip_8s.mp4", "", "t=2", 2.0},
    {"InputStart", "clip_8s.mp4", "ss=5", "", 3.0},
    {"InputStartAndRecordingTime", "clip_8s.mp4", "ss=5", "t=1.5", 1.5},
};
INSTANTIATE_TEST_SUITE_P(Cases, TerminateLengthTest, ::testing::ValuesIn(kLengths),
                         [](const ::testing::TestParamInfo<TLengthCase>& testInfo) {
                             return std::string(testInfo.param.Name);
                         });

// ---------------------------------------------------------------- damage

TEST_F(OutputSafetyTest, IntactInputsReportNoDamage) {
    const char* fixtures[] = {"mp4_h264_aac.mp4", "avi_mpeg4_mp3.avi", "asf_wmv2_wma2.asf",
                              "audio_only.mp3",   "start_time.ts",     "sar.mkv",
                              "tone_48k_mono.wav"};
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        NewEngine();
        // The output name keeps the fixture's extension before ".mkv", so each fixture gets its
        // own file.
        const QString out = Out(QString(fixture) + ".mkv");
        ASSERT_TRUE(Add(Fixtures::Path(fixture), "", out, ""));
        const TTerminateInfo end = RunAll();
        ExpectFinished(end);
        EXPECT_EQ(end.DamageMsg, "");
        EXPECT_GT(end.OutputDuration, 0);
    }
}

TEST_F(OutputSafetyTest, DamagedInputsReportTheFirstLibraryMessage) {
    const struct {
        const char* Name;
        const char* Fixture;
        const char* Ext;
        double KeepFraction;
        qint64 Noise;
        int CodecThreads;  // 2: frame threads decode in copies of the decoder context
    } cases[] = {
        {"noise in avi", "avi_mpeg4_mp3.avi", "avi", 1.0, 4000, 1},
        {"noise in mp4", "mp4_h264_aac.mp4", "mp4", 1.0, 3000, 1},
        {"noise in mp4, frame threads", "mp4_h264_aac.mp4", "mp4", 1.0, 3000, 2},
        {"noise in a transport stream", "ts_jump.ts", "ts", 1.0, 3000, 1},
        {"half an avi", "avi_mpeg4_mp3.avi", "avi", 0.5, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        NewEngine();
        // Set before the task is added, so the decoders of this case use the given thread count.
        engine->SetCodecThreads(c.CodecThreads);
        const QString source = Fixtures::Path(c.Fixture);
        // The kept length is the source size times KeepFraction: 1.0 keeps every byte, so only
        // noise damages it, while 0.5 of a 1000000-byte file keeps 500000 bytes with no noise.
        const QString damaged =
            DamagedCopy(source, Out(QString("damaged.") + c.Ext),
                        qint64(double(QFileInfo(source).size()) * c.KeepFraction), c.Noise);
        ASSERT_TRUE(Add(damaged, "", Out("repaired.mkv"), ""));
        const TTerminateInfo end = RunAll();
        // Only the damage message is judged, not whether the task finished; it must begin with
        // '['.
        EXPECT_FALSE(end.DamageMsg.empty());
        EXPECT_EQ(end.DamageMsg.rfind("[", 0), 0u) << end.DamageMsg;
    }
}

}  // namespace
