// The batch conversion driver on real conversions of generated media: tasks for the checked
// rows, the rows' progress, stopping a batch, a file that cannot be opened, the frame
// effects of a job, trimming, and opening the output folder after the last task; how each
// file ended (failed, incomplete, cancelled), the list of problems before the after-batch
// actions, percentages of trimmed outputs, unreadable watermark images.
//
// Format 204 (AVI, MPEG-4 video, MP3 sound) of the shipped profile file, with the frame size
// of the source, 25 pictures a second and full-screen zoom from the settings, so that output
// pictures can be set beside the source's.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/BatchDriver.h"
#include "app/JobList.h"
#include "engine/MediaEngine.h"
#include "fixtures/Fixtures.h"
#include "fixtures/OutputCheck.h"
#include "media/AVProbe.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/RecordingShell.h"
#include "platform/ScriptedDialogs.h"

namespace {

using namespace std::chrono_literals;
using OutputCheck::MeanOf;
using OutputCheck::PictureSignatures;

// Durations and trim values count microseconds: ProbeOutput divides a file's Duration by this, so
// 3000000 reads as 3.0 seconds, and a trim of 2 * kSecond starts two seconds in.
constexpr int64_t kSecond = 1000000;
// Used twice: as the FormatCode written into the settings, and in the section name that Para
// writes to ("formatInfo" followed by this number).
constexpr int kFormat = 204;

// Everything the driver tells its view, in order; all of it arrives on the main thread.
class RecordingView : public IBatchView {
  public:
    // One kind per view callback that Add records. LogLine is not among them; it only goes into
    // Log, so log lines never shift the positions that tests compare in Events.
    enum class TKind { Progress, Finished, Incomplete, Failed, Problems, Ended };
    // Row and Percent default to -1, so Problems and Ended events, which have neither, stay apart
    // from real rows. Message holds a failure or warning text, or the joined problem lines.
    struct TEvent {
        TKind Kind;
        int Row = -1;
        int Percent = -1;
        QString Message;
        int ShellCalls = 0;  // calls the shell had received when the event came
        int64_t Total = -1;  // progress: the length the percentage is of
    };

    // The event is stored before OnProgress runs. A hook that stops the driver from inside a
    // report therefore finds its own report already in Events.
    void FileProgress(int row, int percent, const TProgressInfo& info) override {
        TEvent e{TKind::Progress, row, percent};
        e.Total = info.TotalDuration;
        Add(e);
        if (OnProgress) OnProgress(row, percent);
    }
    // The three per-file endings. A stopped task arrives through FileFailed with an empty message,
    // which the stop test checks, so Failed alone does not mean a real failure.
    void FileFinished(int row) override { Add({TKind::Finished, row}); }
    void FileIncomplete(int row, const QString& warning) override { Add({TKind::Incomplete, row, -1, warning}); }
    void FileFailed(int row, const QString& message) override {
        Add({TKind::Failed, row, -1, message});
    }
    // Log lines are kept apart from Events. Tests count them separately: one line per file that
    // ended badly.
    void LogLine(const QString& line) override { Log.append(line); }
    // The problem list is stored twice: as one event whose Message joins the lines with '\n', so
    // its position among the file events can be checked, and as ProblemLines. A later call
    // overwrites ProblemLines.
    void BatchProblems(const QStringList& lines) override {
        Add({TKind::Problems, -1, -1, lines.join('\n')});
        ProblemLines = lines;
    }
    // EndedCount is what WaitEnd and TearDown poll; tests expect it to be exactly 1 per run.
    void BatchEnded() override {
        Add({TKind::Ended});
        ++EndedCount;
    }
    // The after-batch actions the driver asks about. Tests set OpenFolder and ShutDown before
    // Start, and the RecordingShell shows whether the driver carried them out.
    bool OpenFolderWhenDone() const override { return OpenFolder; }
    bool ShutDownWhenDone() const override { return ShutDown; }

    // Rows come back in arrival order with repeats kept, so for Progress there is one entry per
    // report, not one per row.
    std::vector<int> Rows(TKind kind) const {
        std::vector<int> rows;
        for (const TEvent& e : Events)
            if (e.Kind == kind) rows.push_back(e.Row);
        return rows;
    }
    // The pointer points into Events. It is only good until Events is appended to or cleared.
    const TEvent* First(TKind kind) const {
        for (const TEvent& e : Events)
            if (e.Kind == kind) return &e;
        return nullptr;
    }

    std::vector<TEvent> Events;
    int EndedCount = 0;
    bool OpenFolder = false;
    bool ShutDown = false;
    QStringList Log;
    QStringList ProblemLines;
    // When this is null, Add leaves ShellCalls at 0 for every event.
    const RecordingShell* Shell = nullptr;
    // When empty, FileProgress calls nothing; tests reset it to nullptr before a second run.
    std::function<void(int row, int percent)> OnProgress;

  private:
    // Takes the event by value so that it can stamp the shell's current call count before storing
    // it. Comparing the stamps shows which shell actions came before or after each event.
    void Add(TEvent e) {
        if (Shell) e.ShellCalls = int(Shell->Calls().size());
        Events.push_back(e);
    }
};

// Loaded false means the probe could not open the file; every other field then keeps its default
// of zero.
struct TOutputFacts {
    bool Loaded = false;
    double Seconds = 0;
    int VideoStreams = 0;
    int AudioStreams = 0;
    TVideoStreamInfo Video;
};

TOutputFacts ProbeOutput(const QString& path) {
    TOutputFacts f;
    TAVProbe probe;
    // An unreadable output returns the defaults instead of failing here, and the caller asserts on
    // Loaded.
    if (!probe.LoadFile(path)) return f;
    f.Loaded = true;
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    // Duration is in microseconds, e.g. 2000000 → 2.0 seconds.
    f.Seconds = double(info.Duration) / kSecond;
    f.VideoStreams = probe.VideoStreamCount();
    f.AudioStreams = probe.AudioStreamCount();
    // Only read when a video stream exists, so an audio-only output keeps a default Video.
    if (f.VideoStreams > 0) probe.GetVideoStreamInfo(-1, f.Video);
    return f;
}

// Each test gets its own scratch folder, settings file and output folder, a fresh engine and an
// empty job list. The driver is only made by Add.
class BatchDriverTest : public ::testing::Test {
  protected:
    // The media libraries are loaded once for the whole suite. A failure is stored so that every
    // SetUp can assert with the load error.
    static void SetUpTestSuite() { loaded_ = Fixtures::LoadMediaLibs(&loadError_); }

    void SetUp() override {
        ASSERT_TRUE(loaded_) << loadError_;
        // The folder is named after the current test, so tests never share outputs or settings.
        dir = Fixtures::ScratchDir(QString("driver_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The shipped profile file is needed by both AddFiles and Start, so a missing file stops
        // the test here with its path.
        profile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
        ASSERT_TRUE(QFileInfo::exists(profile)) << profile.toStdString();
        settings = dir + "/settings.ini";
        out = dir + "/out";
        // Each write below goes into the test's own settings.ini: the format and the output folder
        // in section "settings", then the format's parameters through Para.
        IniFile ini(settings);
        ini.WriteInteger("settings", "FormatCode", kFormat);
        ini.WriteString("settings", "OutPutDir", out);
        Para("paraVideoSize", "as source");
        Para("paraFrameRate", "25");
        Para("paraZoom", "full");
        // A new engine per test. A short progress interval gives frequent reports, and the stop
        // test depends on one arriving while the first task runs.
        engine = std::make_unique<TMediaEngine>();
        engine->SetProgressInterval(100);
        // Lets every recorded event carry the number of shell calls made so far.
        view.Shell = &shell;
    }

    // A test that left a batch running is stopped and given up to 10 s to report its end. The
    // driver is destroyed before the engine because it was built over *engine.
    void TearDown() override {
        if (driver && driver->Running()) {
            driver->Stop();
            MainThread::WaitFor([this] { return view.EndedCount > 0; }, 10s);
        }
        driver.reset();
        engine.reset();
    }

    // Writes one parameter of format 204. For example, Para("paraFrameRate", "25") sets
    // paraFrameRate=25 in section "formatInfo204".
    void Para(const char* key, const QString& value) {
        IniFile(settings).WriteString(QString("formatInfo%1").arg(kFormat), key, value);
    }
    // A copy of a fixture under another name, in the test's folder.
    QString Copy(const char* fixture, const QString& name) {
        // The old copy is removed first because QFile::copy does not overwrite an existing file; a
        // leftover would make the copy fail.
        const QString path = dir + "/" + name;
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(Fixtures::Path(fixture), path)) << path.toStdString();
        return path;
    }
    // Every file must be accepted. A new driver is then built over the job list, replacing any
    // earlier one, so a test that reuses the fixture resets the driver and clears the jobs first.
    void Add(const QStringList& files) {
        ASSERT_EQ(jobs.AddFiles(files, *engine, settings, profile, dialogs), files.size());
        driver = std::make_unique<TBatchDriver>(*engine, jobs, view, dialogs, shell);
    }
    // One codec thread. jobsAtOnce is how many tasks run together. The result is the number of
    // tasks started, which tests compare with the number of checked rows.
    int Start(int jobsAtOnce = 1) {
        TBatchSettings s;
        s.SettingsFile = settings;
        s.ProfileFile = profile;
        s.CodecThreads = 1;
        s.Jobs = jobsAtOnce;
        return driver->Start(s);
    }
    // Resets what the view recorded between runs in one test. Shell calls, OnProgress and
    // OpenFolder/ShutDown are left as they are.
    void ClearEvents() {
        view.Events.clear();
        view.EndedCount = 0;
        view.Log.clear();
        view.ProblemLines.clear();
    }
    // False if BatchEnded has not arrived within 60 s; tests assert on it so that a hung batch
    // fails instead of blocking.
    bool WaitEnd() {
        return MainThread::WaitFor([this] { return view.EndedCount > 0; }, 60s);
    }
    // Sorted by name, so expected lists are alphabetical, not in row order. Hidden files are left
    // out.
    QStringList OutputFiles() const { return QDir(out).entryList(QDir::Files, QDir::Name); }
    // With the files written under a hidden name until they are finished.
    QStringList AllOutputFiles() const { return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QString dir, profile, settings, out;
    std::unique_ptr<TMediaEngine> engine;
    TJobList jobs;
    RecordingView view;
    ScriptedDialogs dialogs;
    RecordingShell shell;
    // Declared last, so it is destroyed before the members it was built over.
    std::unique_ptr<TBatchDriver> driver;

  private:
    static inline bool loaded_ = false;
    static inline std::string loadError_;
};

using TKind = RecordingView::TKind;

TEST_F(BatchDriverTest, UncheckedRowGetsNoTaskAndTheOthersAreConverted) {
    const QString first = Fixtures::Path("mp4_h264_aac.mp4");
    const QString third = Fixtures::Path("avi_mpeg4_mp3.avi");
    Add({first, Fixtures::Path("asf_wmv2_wma2.asf"), third});
    // Row 1 stays in the list but unchecked, so it gets no task.
    jobs.Row(1).Checked = false;

    ASSERT_EQ(Start(), 2);
    // Task index → row: task 0 is row 0, task 1 is row 2. The view's row numbers come from this
    // mapping.
    EXPECT_EQ(driver->TaskRows(), (std::vector<int>{0, 2}));
    ASSERT_EQ(driver->TaskOutputs().size(), 2u);
    // An output is named after the source's base name plus "_(new)", with the format's .avi
    // extension, in the output folder.
    EXPECT_EQ(driver->TaskOutputs()[0], out + "/mp4_h264_aac_(new).avi");
    EXPECT_EQ(driver->TaskOutputs()[1], out + "/avi_mpeg4_mp3_(new).avi");
    ASSERT_TRUE(WaitEnd());

    EXPECT_EQ(view.Rows(TKind::Finished), (std::vector<int>{0, 2}));
    EXPECT_TRUE(view.Rows(TKind::Failed).empty());
    for (int row : view.Rows(TKind::Progress))
        EXPECT_TRUE(row == 0 || row == 2) << "progress for row " << row;
    const std::vector<int> progress = view.Rows(TKind::Progress);
    EXPECT_NE(std::find(progress.begin(), progress.end(), 2), progress.end())
        << "the second task reports on row 2";
    EXPECT_EQ(view.EndedCount, 1);
    EXPECT_EQ(view.Events.back().Kind, TKind::Ended);
    EXPECT_EQ(jobs.Row(0).Progress, "100%");
    // An unchecked row's Progress is never touched.
    EXPECT_EQ(jobs.Row(1).Progress, "");
    EXPECT_EQ(jobs.Row(2).Progress, "100%");
    EXPECT_FALSE(driver->Running());
    EXPECT_EQ(engine->TaskCount(), 0) << "the tasks are cleared at the end";
    // Neither after-batch action was asked for, since OpenFolder and ShutDown default to false.
    EXPECT_TRUE(shell.Calls().isEmpty());

    // Alphabetical, so the second task's output comes first.
    EXPECT_EQ(OutputFiles(), QStringList({"avi_mpeg4_mp3_(new).avi", "mp4_h264_aac_(new).avi"}));
    const struct {
        QString path;
        int width, height;
    } outputs[] = {{driver->TaskOutputs()[0], 320, 240}, {driver->TaskOutputs()[1], 352, 288}};
    for (const auto& o : outputs) {
        const TOutputFacts f = ProbeOutput(o.path);
        ASSERT_TRUE(f.Loaded) << o.path.toStdString();
        // rfind with position 0 is a prefix test: the codec name must start with "mpeg4".
        EXPECT_EQ(f.Video.CodecName.rfind("mpeg4", 0), 0u) << f.Video.CodecName;
        EXPECT_EQ(f.Video.Width, o.width) << o.path.toStdString();
        EXPECT_EQ(f.Video.Height, o.height) << o.path.toStdString();
        EXPECT_EQ(f.AudioStreams, 1) << o.path.toStdString();
        // The fixtures last about 2 seconds; 0.2 s of slack allows for container rounding.
        EXPECT_NEAR(f.Seconds, 2.0, 0.2) << o.path.toStdString();
    }

    // A second run names its outputs past the first run's.
    view.Events.clear();
    // Only Events and EndedCount are reset here; Log and ProblemLines keep the first run's
    // contents.
    view.EndedCount = 0;
    ASSERT_EQ(Start(), 2);
    // The first run's outputs already exist, so this run picks the next free name, "(new_1)".
    EXPECT_EQ(driver->TaskOutputs()[0], out + "/mp4_h264_aac_(new_1).avi");
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(view.Rows(TKind::Finished), (std::vector<int>{0, 2}));
}

TEST_F(BatchDriverTest, NoCheckedRowStartsNothingAndPriorityComesFromTheSettings) {
    Add({Fixtures::Path("mp4_h264_aac.mp4")});
    jobs.Row(0).Checked = false;
    // A known starting value, so that an unchanged priority can be told apart.
    engine->SetThreadPriority(tpLower);
    // 7 is not one of the mapped values, so the engine's priority must stay tpLower.
    IniFile(settings).WriteInteger("settings", "priority", 7);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(engine->ThreadPriority(), tpLower) << "an unknown value keeps the priority";
    // 3 maps to tpLowest, and it is applied even though no row is checked.
    IniFile(settings).WriteInteger("settings", "priority", 3);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(engine->ThreadPriority(), tpLowest);
    EXPECT_FALSE(driver->Running());
    // Gives any stray callback time to arrive before the test checks that none came.
    MainThread::Sleep(200ms);
    EXPECT_TRUE(view.Events.empty());
    EXPECT_TRUE(OutputFiles().isEmpty());
}

TEST_F(BatchDriverTest, StopDuringTheFirstOfThreeTasksEndsTheBatchWithoutFinishedRows) {
    // Big pictures make the 8-second clip slow enough to be stopped in its first task.
    Para("paraVideoSize", "1280x720");
    // Three copies of one clip under different names, so that the outputs have different names
    // too.
    Add({Copy("clip_8s.mp4", "a.mp4"), Copy("clip_8s.mp4", "b.mp4"), Copy("clip_8s.mp4", "c.mp4")});
    // A cancelled batch does neither after-conversion action.
    view.OpenFolder = true;
    view.ShutDown = true;
    // -2 means no report has come yet. The first report stores its percent and calls Stop; later
    // reports return at once, so Stop is called only once.
    int stoppedAt = -2;
    view.OnProgress = [&](int row, int percent) {
        if (stoppedAt != -2) return;
        stoppedAt = percent;
        EXPECT_EQ(row, 0);
        driver->Stop();
    };
    ASSERT_EQ(Start(), 3);
    ASSERT_TRUE(WaitEnd());
    // -2 left means WaitEnd returned without any report, so nothing was stopped mid-task.
    ASSERT_GE(stoppedAt, 0) << "no progress report arrived";
    ASSERT_LT(stoppedAt, 100) << "the first task ended before it could be stopped";

    EXPECT_TRUE(view.Rows(TKind::Finished).empty());
    // The running row says it was cancelled; the rows that never started keep what they had.
    EXPECT_EQ(jobs.Row(0).Progress, "Cancelled");
    EXPECT_EQ(jobs.Row(1).Progress, "");
    EXPECT_EQ(jobs.Row(2).Progress, "");
    for (int row = 0; row < 3; ++row) EXPECT_EQ(jobs.Row(row).Problem, "") << "row " << row;
    EXPECT_EQ(view.First(TKind::Problems), nullptr) << "a cancel is no failure to list";
    for (int row : view.Rows(TKind::Progress)) EXPECT_EQ(row, 0) << "the other tasks never ran";
    // Every task ends unfinished (the order of the ends is the engine's), none as a failure.
    std::vector<int> failed = view.Rows(TKind::Failed);
    // Sorted because the engine ends the tasks in its own order.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<int>{0, 1, 2}));
    for (const auto& e : view.Events) {
        if (e.Kind == TKind::Failed) {
            EXPECT_EQ(e.Message, "") << "row " << e.Row << ": a stopped task is no failure";
        }
    }
    EXPECT_EQ(view.EndedCount, 1);
    EXPECT_EQ(view.Events.back().Kind, TKind::Ended);
    EXPECT_FALSE(driver->Running());
    EXPECT_EQ(engine->TaskCount(), 0);
    EXPECT_TRUE(shell.Calls().isEmpty());
    // The unfinished output would look like a whole file: it is gone, as are the outputs
    // prepared for the tasks that never ran.
    EXPECT_TRUE(AllOutputFiles().isEmpty()) << AllOutputFiles().join(", ").toStdString();
    // Only the task that was running writes a log line, and it names a.mp4.
    EXPECT_EQ(view.Log.size(), 1) << view.Log.join("\n").toStdString();
    if (!view.Log.isEmpty()) { EXPECT_TRUE(view.Log[0].contains("a.mp4")) << view.Log[0].toStdString(); }

    // The engine takes a new batch afterwards.
    view.OnProgress = nullptr;
    view.Events.clear();
    view.EndedCount = 0;
    Para("paraVideoSize", "as source");
    // With rows 0 and 1 unchecked, only row 2 gets a task, so Start returns 1.
    jobs.Row(0).Checked = false;
    jobs.Row(1).Checked = false;
    ASSERT_EQ(Start(), 1);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(view.Rows(TKind::Finished), (std::vector<int>{2}));
}

TEST_F(BatchDriverTest, FileThatCannotBeOpenedAbandonsTheStart) {
    const QString good = Copy("mp4_h264_aac.mp4", "good.mp4");
    const QString bad = Copy("mp4_h264_aac.mp4", "bad.mp4");
    Add({good, bad});
    // Damaged after it was added.
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("This is not a media file any more.\n");
    }
    // Start must throw EBatchStartError. Falling through the try means it returned normally, which
    // is recorded as a failure.
    std::string message;
    try {
        Start();
        ADD_FAILURE() << "Start did not throw";
    } catch (const EBatchStartError& e) {
        message = e.what();
    }
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.find("bad.mp4"), std::string::npos) << message;
    EXPECT_FALSE(driver->Running());
    MainThread::Sleep(300ms);
    EXPECT_TRUE(view.Events.empty()) << "nothing runs";
    // Outputs may have been prepared, but none may hold data.
    for (const QString& name : OutputFiles())
        EXPECT_EQ(QFileInfo(out + "/" + name).size(), 0) << name.toStdString() << " was written";

    // Repaired, the next Start clears the tasks of the abandoned one and converts both.
    QFile::remove(bad);
    Copy("mp4_h264_aac.mp4", "bad.mp4");
    ASSERT_EQ(Start(), 2);
    // Exactly two tasks shows that the abandoned start left none behind.
    EXPECT_EQ(engine->TaskCount(), 2);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(view.Rows(TKind::Finished), (std::vector<int>{0, 1}));
}

TEST_F(BatchDriverTest, StartNamesEveryProblemAtOnce) {
    const QString gone = Copy("mp4_h264_aac.mp4", "gone.mp4");
    const QString good = Copy("avi_mpeg4_mp3.avi", "good.avi");
    const QString damaged = Copy("mp4_h264_aac.mp4", "damaged.mp4");
    Add({gone, good, damaged});
    // Row 1's file is fine, but its watermark image does not exist.
    jobs.Row(1).Record.WaterImage = dir + "/no logo.bmp";
    ASSERT_TRUE(QFile::remove(gone));
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("no media here\n");
    }
    QStringList lines;
    try {
        Start();
        ADD_FAILURE() << "Start did not refuse";
    } catch (const EBatchStartError& e) {
        lines = QString::fromUtf8(e.what()).split('\n', Qt::SkipEmptyParts);
    }
    // A heading, then one line per problem, each naming its file.
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    // The expected order is not row order: the image problem of row 1 comes before the open
    // problems of rows 0 and 2.
    EXPECT_TRUE(lines[1].startsWith(good + ": ") && lines[1].contains(dir + "/no logo.bmp")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(gone + ": ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(damaged + ": ")) << lines[3].toStdString();
    EXPECT_EQ(engine->TaskCount(), 0);
    EXPECT_FALSE(driver->Running());
    MainThread::Sleep(200ms);
    EXPECT_TRUE(view.Events.empty());
}

TEST_F(BatchDriverTest, OutputTheEngineRefusesKeepsTheBatchFromStartingAndNamesItsFile) {
    const QString good = Copy("avi_mpeg4_mp3.avi", "good.avi");
    const QString wide = Copy("mp4_h264_aac.mp4", "wide crop.mp4");
    Add({good, wide});
    // Wider than the 320-pixel picture.
    jobs.Row(1).Record.CropLeft = jobs.Row(1).Record.CropRight = 200;
    QStringList lines;
    try {
        Start();
        ADD_FAILURE() << "Start did not refuse";
    } catch (const EBatchStartError& e) {
        lines = QString::fromUtf8(e.what()).split('\n', Qt::SkipEmptyParts);
    }
    // The heading plus one line; the good row gets none.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[1].startsWith(wide + ": ") && lines[1].contains("crop")) << lines[1].toStdString();
    EXPECT_EQ(engine->TaskCount(), 0);
    EXPECT_FALSE(driver->Running());
    // Hidden files are listed too, so even a half-made output would be seen.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty()) << QDir(out).entryList().join(' ').toStdString();
}

TEST_F(BatchDriverTest, JobEffectsChangeThePicturesAndANeutralJobKeepsThemAsDecoded) {
    Add({Copy("avi_mpeg4_mp3.avi", "dark.avi"), Copy("avi_mpeg4_mp3.avi", "plain.avi"),
         Copy("avi_mpeg4_mp3.avi", "text.avi")});
    // Brightness 0 should make every picture near black, a mean below 25 against a source above
    // 60.
    jobs.Row(0).Record.Brightness = 0;
    TlvFilesRecord& text = jobs.Row(2).Record;
    text.WaterText = "WWWW";
    text.WaterFont.Name = "DejaVu Sans";
    text.WaterFont.Size = -64;
    text.WaterFont.Bold = true;
    text.WaterFont.Color = QColor(255, 255, 255);
    text.TextLeft = 0;
    text.TextTop = 0;
    std::map<int, int> hookCalls;
    // Counts the hook calls per task, then forwards them to the driver so that its effects are
    // still applied.
    engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo info) {
        ++hookCalls[info->TaskIndex];  // the worker runs one task at a time
        driver->CCAVCCustomHook(info);
    };
    ASSERT_EQ(Start(), 3);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(view.Rows(TKind::Finished), (std::vector<int>{0, 1, 2}));
    EXPECT_GT(hookCalls[0], 0);
    EXPECT_EQ(hookCalls[1], 0) << "a job without effects needs no hook";
    EXPECT_GT(hookCalls[2], 0);

    const auto source = PictureSignatures(Fixtures::Path("avi_mpeg4_mp3.avi"));
    const auto dark = PictureSignatures(driver->TaskOutputs()[0]);
    const auto plain = PictureSignatures(driver->TaskOutputs()[1]);
    const auto withText = PictureSignatures(driver->TaskOutputs()[2]);
    ASSERT_FALSE(source.empty());
    // The same picture count as the source, so pictures can be compared index by index.
    ASSERT_EQ(plain.size(), source.size());
    ASSERT_EQ(dark.size(), source.size());
    ASSERT_EQ(withText.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        // A bright source is needed for the "not black" check on the dark output to mean anything.
        ASSERT_GT(MeanOf(source[i]), 60.0) << "picture " << i;
        EXPECT_LT(MeanOf(dark[i]), 25.0) << "picture " << i << " is not black";
        double worst = 0;
        for (size_t k = 0; k < source[i].size(); ++k)
            worst = std::max(worst, std::fabs(plain[i][k] - source[i][k]));
        EXPECT_LT(worst, 8.0) << "picture " << i << " of the neutral job differs from the source";
        // White text in the top-left corner; the far corner stays as it was.
        EXPECT_GT(withText[i][0], plain[i][0] + 20.0) << "picture " << i;
        EXPECT_NEAR(withText[i][47], plain[i][47], 8.0) << "picture " << i;
    }
}

TEST_F(BatchDriverTest, TrimmedJobConvertsItsTrimmedPart) {
    const QString clip = Fixtures::Path("clip_8s.mp4");
    Add({clip});
    // Starts 2 s in and keeps 3 s of the 8-second clip.
    jobs.Row(0).Record.TrimStart = 2 * kSecond;
    jobs.Row(0).Record.TrimDuration = 3 * kSecond;
    ASSERT_EQ(Start(), 1);
    ASSERT_TRUE(WaitEnd());
    ASSERT_EQ(view.Rows(TKind::Finished), (std::vector<int>{0}));

    const QString output = driver->TaskOutputs()[0];
    const TOutputFacts f = ProbeOutput(output);
    ASSERT_TRUE(f.Loaded);
    EXPECT_NEAR(f.Seconds, 3.0, 0.2);
    // The clip's own size, since paraVideoSize is "as source".
    EXPECT_EQ(f.Video.Width, 160);
    EXPECT_EQ(f.Video.Height, 120);
    const OutputCheck::TSoundLevel sound = OutputCheck::SoundLevel(output);
    ASSERT_TRUE(sound.Decoded);
    EXPECT_NEAR(sound.Seconds(), 3.0, 0.2);
    // The sound must be present and not silent over the kept 3 s.
    EXPECT_GT(sound.Rms, 0.02);

    const auto source = PictureSignatures(clip);
    const auto pictures = PictureSignatures(output);
    // 8 s at 25 pictures a second gives 200 pictures.
    ASSERT_EQ(source.size(), 200u);
    ASSERT_FALSE(pictures.empty());
    // 3 s × 25 = 75 pictures, give or take 2.
    EXPECT_NEAR(double(pictures.size()), 75.0, 2.0);
    // The picture at 2 s (25 a second) comes first, and the one just before 5 s last.
    EXPECT_EQ(OutputCheck::NearestPicture(source, pictures.front()), 50);
    // 5 s × 25 = 125, so the last kept picture is number 124, give or take 1.
    EXPECT_NEAR(OutputCheck::NearestPicture(source, pictures.back()), 124, 1);
}

TEST_F(BatchDriverTest, OutputFolderOpensOnceAfterTheLastTask) {
    Add({Fixtures::Path("mp4_h264_aac.mp4"), Fixtures::Path("avi_mpeg4_mp3.avi")});
    view.OpenFolder = true;
    ASSERT_EQ(Start(), 2);
    ASSERT_TRUE(WaitEnd());
    // The folder is passed with a trailing "/".
    EXPECT_EQ(shell.Arguments(RecordingShell::TKind::OpenFolder), QStringList({out + "/"}));
    EXPECT_EQ(shell.PowerOffCount(), 0);
    std::vector<int> callsAtFinish;
    for (const auto& e : view.Events)
        if (e.Kind == TKind::Finished) callsAtFinish.push_back(e.ShellCalls);
    // ShellCalls was 0 at both Finished events, so the folder was not opened between the tasks.
    EXPECT_EQ(callsAtFinish, (std::vector<int>{0, 0})) << "not opened after the first task";
    EXPECT_EQ(view.Events.back().Kind, TKind::Ended);
    // Exactly one shell call had been made by the end: the folder opening.
    EXPECT_EQ(view.Events.back().ShellCalls, 1);
}

TEST_F(BatchDriverTest, FailedFileIsMarkedAndListedOnceBeforeTheActionsAfterTheLastTask) {
    const QString good1 = Copy("mp4_h264_aac.mp4", "first.mp4");
    // A sound file cut off right after its header opens, but nothing can be converted from it.
    const QString bad = Fixtures::CopyCutAfterHeader("tone_48k_mono.wav", dir + "/cut off.wav");
    const QString good2 = Copy("avi_mpeg4_mp3.avi", "last.avi");
    // One task at a time, and two at once, where the tasks end in any order.
    for (int jobsAtOnce : {1, 2}) {
        SCOPED_TRACE("tasks at once: " + std::to_string(jobsAtOnce));
        // Each round starts afresh: new driver, empty job list, no events, no shell calls, no
        // output folder.
        driver.reset();
        jobs.Clear();
        ClearEvents();
        shell.Clear();
        QDir(out).removeRecursively();
        Add({good1, bad, good2});
        view.OpenFolder = true;
        view.ShutDown = true;
        ASSERT_EQ(Start(jobsAtOnce), 3);
        ASSERT_TRUE(WaitEnd());

        std::vector<int> finished = view.Rows(TKind::Finished);
        std::sort(finished.begin(), finished.end());
        EXPECT_EQ(finished, (std::vector<int>{0, 2}));
        // No sort needed: a single failed row.
        EXPECT_EQ(view.Rows(TKind::Failed), (std::vector<int>{1}));
        EXPECT_EQ(jobs.Row(0).Progress, "100%");
        EXPECT_EQ(jobs.Row(1).Progress, "Failed");
        EXPECT_EQ(jobs.Row(2).Progress, "100%");
        EXPECT_TRUE(jobs.Row(1).Problem.contains("Nothing was written")) << jobs.Row(1).Problem.toStdString();
        EXPECT_EQ(jobs.Row(0).Problem, "");
        ASSERT_EQ(view.Log.size(), 1);
        EXPECT_TRUE(view.Log[0].contains(bad) && view.Log[0].contains("Nothing was written"))
            << view.Log[0].toStdString();

        // One list, naming the file and its reason, after every task and before anything
        // the user asked for at the end; then each action once, then the end.
        ASSERT_EQ(view.ProblemLines.size(), 1);
        EXPECT_TRUE(view.ProblemLines[0].startsWith(bad + ": Failed")) << view.ProblemLines[0].toStdString();
        EXPECT_TRUE(view.ProblemLines[0].contains("Nothing was written"));
        // Finds the last Problems event and the last per-file ending, to compare their positions.
        int problemsAt = -1, lastFileEvent = -1;
        for (size_t i = 0; i < view.Events.size(); ++i) {
            const TKind kind = view.Events[i].Kind;
            if (kind == TKind::Problems) problemsAt = int(i);
            if (kind == TKind::Finished || kind == TKind::Failed) lastFileEvent = int(i);
        }
        ASSERT_GE(problemsAt, 0);
        EXPECT_GT(problemsAt, lastFileEvent);
        // The shell had not been called when the list arrived, so neither action ran before it.
        EXPECT_EQ(view.Events[size_t(problemsAt)].ShellCalls, 0) << "nothing done before the list was seen";
        EXPECT_EQ(shell.Arguments(RecordingShell::TKind::OpenFolder), QStringList({out + "/"}));
        EXPECT_EQ(shell.PowerOffCount(), 1);
        EXPECT_EQ(view.EndedCount, 1);
        EXPECT_EQ(view.Events.back().Kind, TKind::Ended);
        // Two calls: the folder opening and the power-off.
        EXPECT_EQ(view.Events.back().ShellCalls, 2);
        EXPECT_TRUE(QFileInfo(driver->TaskOutputs()[0]).size() > 0);
        EXPECT_TRUE(QFileInfo(driver->TaskOutputs()[2]).size() > 0);
    }
}

TEST_F(BatchDriverTest, PercentagesAreOfTheOutputsOwnLength) {
    // The 8-second clip trimmed three ways; the last report of each reaches 100%.
    const struct {
        // expected is the output's own length. TrimDuration 0 means "to the end": {2 s, 0} gives 8
        // − 2 = 6 s, and {6 s, 5 s} is cut short to the 2 s that remain.
        int64_t start, length, expected;
    } cases[] = {
        {2 * kSecond, 0, 6 * kSecond},
        {0, 3 * kSecond, 3 * kSecond},
        {6 * kSecond, 5 * kSecond, 2 * kSecond},
        {0, 0, 8 * kSecond},  // untrimmed: the whole input
    };
    Add({Fixtures::Path("clip_8s.mp4")});
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " length " + std::to_string(c.length));
        ClearEvents();
        jobs.Row(0).Record.TrimStart = c.start;
        jobs.Row(0).Record.TrimDuration = c.length;
        ASSERT_EQ(Start(), 1);
        ASSERT_TRUE(WaitEnd());
        ASSERT_EQ(view.Rows(TKind::Finished), (std::vector<int>{0}));
        // -1 lets the first report be anything from 0 upward.
        int last = -1;
        for (const auto& e : view.Events) {
            if (e.Kind != TKind::Progress) continue;
            EXPECT_LE(e.Percent, 100);
            EXPECT_GE(e.Percent, last) << "the percentage never goes back";
            // Every report's Total must be the trimmed length within 0.1 s, never the input's 8 s.
            EXPECT_NEAR(double(e.Total), double(c.expected), 0.1 * kSecond);
            last = e.Percent;
        }
        // 97 rather than 100, since the last report may come slightly before the end.
        EXPECT_GE(last, 97) << "the last report of the file";
        const TOutputFacts f = ProbeOutput(driver->TaskOutputs()[0]);
        EXPECT_NEAR(f.Seconds, double(c.expected) / kSecond, 0.25);
    }
}

TEST_F(BatchDriverTest, UnreadableWatermarkImageKeepsTheBatchFromStarting) {
    const QString notBmp = dir + "/logo.bmp";
    {
        QFile f(notBmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture\n");
    }
    const struct {
        const char* name;
        QString image;
    } cases[] = {{"missing", dir + "/no such logo.bmp"}, {"not a BMP", notBmp}, {"a folder", dir}};
    Add({Copy("mp4_h264_aac.mp4", "a.mp4"), Copy("mp4_h264_aac.mp4", "b.mp4")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jobs.Row(1).Record.WaterImage = c.image;
        std::string message;
        try {
            Start();
            ADD_FAILURE() << "Start did not refuse";
        } catch (const EBatchStartError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.image.toStdString()), std::string::npos) << message;
        EXPECT_NE(message.find("b.mp4"), std::string::npos) << message;
        // Only row 1 has an image, so row 0's file must not be named.
        EXPECT_EQ(message.find("a.mp4"), std::string::npos) << message;
        EXPECT_FALSE(driver->Running());
        EXPECT_EQ(engine->TaskCount(), 0);
    }
    MainThread::Sleep(200ms);
    EXPECT_TRUE(view.Events.empty()) << "nothing runs";
    EXPECT_TRUE(OutputFiles().isEmpty());
    // Without the image the batch runs.
    jobs.Row(1).Record.WaterImage.clear();
    ASSERT_EQ(Start(), 2);
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(view.Rows(TKind::Finished), (std::vector<int>{0, 1}));
}

// Needs the engine's terminate record to carry the expected and written lengths or the
// first damage message.
TEST_F(BatchDriverTest, DamagedInputEndsIncompleteWithItsOutputKept) {
    // An 8-second AVI made here, cut after a little over half of its bytes: its last
    // picture is cut short.
    Add({Copy("clip_8s.mp4", "long.mp4")});
    // A first conversion makes the AVI that gets damaged.
    ASSERT_EQ(Start(), 1);
    ASSERT_TRUE(WaitEnd());
    QFile whole(driver->TaskOutputs()[0]);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    const QString damaged = dir + "/damaged.avi";
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Keeps 55% of the bytes, e.g. 550000 of 1000000.
        f.write(bytes.left(bytes.size() * 55 / 100));
    }
    // The driver is reset before the jobs are cleared, because it was built over them.
    driver.reset();
    jobs.Clear();
    ClearEvents();
    QDir(out).removeRecursively();
    Add({damaged, Copy("clip_8s.mp4", "intact.mp4")});
    ASSERT_EQ(Start(), 2);
    ASSERT_TRUE(WaitEnd());

    // An input that stops early ends Incomplete, not Failed, and the other row still finishes.
    EXPECT_EQ(view.Rows(TKind::Incomplete), (std::vector<int>{0}));
    EXPECT_EQ(view.Rows(TKind::Finished), (std::vector<int>{1}));
    EXPECT_EQ(jobs.Row(0).Progress, "Incomplete");
    EXPECT_EQ(jobs.Row(1).Progress, "100%");
    // The warning reports how many seconds were converted.
    EXPECT_TRUE(jobs.Row(0).Problem.contains(" s converted")) << jobs.Row(0).Problem.toStdString();
    EXPECT_EQ(jobs.Row(1).Problem, "");
    ASSERT_EQ(view.ProblemLines.size(), 1);
    EXPECT_TRUE(view.ProblemLines[0].startsWith(damaged + ": Incomplete")) << view.ProblemLines[0].toStdString();
    ASSERT_EQ(view.Log.size(), 1);
    EXPECT_TRUE(view.Log[0].contains(damaged));
    // What could be converted is kept.
    const TOutputFacts kept = ProbeOutput(driver->TaskOutputs()[0]);
    ASSERT_TRUE(kept.Loaded);
    // Part of the 8 s was converted, but not all of it.
    EXPECT_GT(kept.Seconds, 2.0);
    EXPECT_LT(kept.Seconds, 6.5);
}

TEST_F(BatchDriverTest, IntactSourcesOfEveryKindAreNeverMarked) {
    // Eleven sources of different kinds, each expected to convert without a mark.
    const char* fixtures[] = {"mp4_h264_aac.mp4", "asf_wmv2_wma2.asf", "avi_mpeg4_mp3.avi", "audio_only.mp3",
                              "video_only.mp4",   "start_time.ts",     "sar.mkv",           "no_duration.m2v",
                              "tone_48k_mono.wav", "odd_size.avi",     "subtitles.mkv"};
    QStringList files;
    for (const char* name : fixtures) files << Fixtures::Path(name);
    Add(files);
    ASSERT_EQ(Start(), int(files.size()));
    ASSERT_TRUE(WaitEnd());
    // Add keeps the given order, so row i is fixtures[i], and the message names the right file.
    for (int row = 0; row < jobs.Count(); ++row)
        EXPECT_EQ(jobs.Row(row).Progress, "100%") << fixtures[row] << ": " << jobs.Row(row).Problem.toStdString();
    EXPECT_TRUE(view.Rows(TKind::Incomplete).empty());
    EXPECT_TRUE(view.ProblemLines.isEmpty()) << view.ProblemLines.join("\n").toStdString();
}


TEST_F(BatchDriverTest, StopRightAfterTheStartCancelsTheFirstTaskOnly) {
    Add({Copy("clip_8s.mp4", "a.mp4"), Copy("clip_8s.mp4", "b.mp4")});
    ASSERT_EQ(Start(), 2);
    // Called at once, before any report, so only the task that has begun is affected.
    driver->Stop();  // before any progress report
    ASSERT_TRUE(WaitEnd());
    EXPECT_EQ(jobs.Row(0).Progress, "Cancelled");
    // The second task never started, so its row stays empty, as in the earlier stop test.
    EXPECT_EQ(jobs.Row(1).Progress, "");
    EXPECT_TRUE(AllOutputFiles().isEmpty()) << AllOutputFiles().join(", ").toStdString();
    EXPECT_TRUE(view.ProblemLines.isEmpty());
}

}  // namespace
