// The engine component and its task frame: the run state machine, the order and threads of
// the events, stop, pause and resume, the refusals while working and the task list rules.
// The tasks here are test tasks whose conversion is a loop of simulated packets that uses
// the same loop services as the transcoder (pause gate and stop request, progress, hook,
// preview).

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/MediaEngine.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "platform/Bitmap24.h"
#include "platform/MainThread.h"

namespace {

using namespace std::chrono_literals;

// Set on the threads that ran a test task's conversion (thread ids are reused once a thread
// has ended, a thread-local mark is not).
thread_local bool tConverted = false;

// What the test tasks did, in order ("s0" task 0 started converting, "e0" it ended).
class TBoard {
public:
    // Appends under the lock and wakes every WaitFor caller so that it can check its entry again.
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> g(m_lock);
        m_log.push_back(entry);
        m_changed.notify_all();
    }
    // Worker side: waits up to the timeout for an entry.
    bool WaitFor(const std::string& entry, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate runs under the lock, so an entry added before the call counts too; the
        // result is false only if the timeout passed without the entry.
        return m_changed.wait_for(g, timeout, [&] { return Find(entry) >= 0; });
    }
    // Returns the index of the first matching entry, or -1; the tests compare positions to prove
    // the order of starts and ends.
    int Pos(const std::string& entry) {
        std::lock_guard<std::mutex> g(m_lock);
        return Find(entry);
    }
    // Returns a copy, so the caller reads it without holding the lock while workers keep adding.
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_log;
    }

private:
    // Callers must hold m_lock; a repeated entry is found at its first place.
    int Find(const std::string& entry) const {
        auto it = std::find(m_log.begin(), m_log.end(), entry);
        return it == m_log.end() ? -1 : int(it - m_log.begin());
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_log;
};

// Script for one test task, copied into each task when it is created.
struct TPlan {
    // With the default 1 ms per packet, a default task converts for about 5 ms.
    int packets = 5;
    std::chrono::milliseconds packetTime{1};
    // The default -1 never equals a packet index, so by default no packet raises.
    int throwAt = -1;     // packet whose processing raises
    bool closeFails = false;  // closing the files raises too, after the conversion
    // Left empty, the task ends without waiting; when the entry never comes, the task ends anyway
    // after 2 s.
    std::string waitFor;  // board entry awaited (up to 2 s) before the task ends
};

// A task that opens nothing and converts by looping over simulated packets.
class TTestTask : public TConvertTask {
public:
    explicit TTestTask(TBoard& board) : m_board(board) {}
    // StopAndWait is called here, before the task's own members such as the board reference and
    // the counters go away.
    ~TTestTask() override { StopAndWait(); }

    TPlan plan;
    QString inputName;
    // Atomics because the worker writes them while the test thread polls them during the run.
    std::atomic<int> packetsDone{0};
    std::atomic<bool> transcodeCalled{false};
    std::atomic<bool> closeFilesCalled{false};
    // Written on the converting thread and read only after the run's final event.
    std::thread::id workerId;
    int niceSeen = 0;
    int policySeen = -1;
    // Flags the hook returned, per call: (update, stopHook).
    std::vector<std::pair<bool, bool>> hookResults;
    // Counts Reset calls; the library test expects one after a successful LoadAVLib and none
    // before.
    int resets = 0;

    void Reset() override { ++resets; }

protected:
    // Records the input name; "missing.avi" fails with a message that the tests expect to find in
    // LastErrMsg.
    bool OpenInput(const TInputOptions& options) override {
        inputName = options.FileName;
        if (options.FileName == "missing.avi") {
            SetErrorText("cannot open missing.avi");
            return false;
        }
        return true;
    }
    // Any output name beginning with "fail" is refused, with "cannot create <name>" as the error
    // text.
    bool OpenOutput(const TOutputOptions& options) override {
        if (options.FileName.startsWith("fail")) {
            SetErrorText("cannot create " + options.FileName.toStdString());
            return false;
        }
        return true;
    }
    void Transcode() override {
        transcodeCalled = true;
        tConverted = true;
        workerId = std::this_thread::get_id();
        // gettid and getpriority give the nice value of this very thread, and
        // sched_getscheduler(0) its policy, so the priority test sees what the worker got.
        niceSeen = getpriority(PRIO_PROCESS, id_t(gettid()));
        policySeen = sched_getscheduler(0);
        m_board.Add("s" + std::to_string(TaskIndex));
        Bitmap24 bitmap(8, 8);
        TProgressValues values;
        values.FileIndex = 0;
        // Each packet is 40000 apart, so 5 packets give a total of 200000 and the last packet's
        // pts is 160000.
        values.TotalDuration = int64_t(plan.packets) * 40000;
        for (int i = 0; i < plan.packets; ++i) {
            // Checked before every packet; true ends the loop, so a stop leaves the remaining
            // packets unconverted.
            if (CheckPauseAndStop()) break;
            std::this_thread::sleep_for(plan.packetTime);
            ++packetsDone;
            // The throw comes after packetsDone is counted, so with throwAt 2 the third packet
            // counts as done and ends the task with "broken packet".
            if (i == plan.throwAt) throw ConvertException("broken packet");
            const int64_t pts = int64_t(i) * 40000;
            if (HasHook()) {
                bool stopHook = false, update = true;
                // update and stopHook start as true and false for each call; whatever the handler
                // leaves in them is recorded in hookResults.
                CustomHook(bitmap, stopHook, update, pts, i + 1);
                hookResults.emplace_back(update, stopHook);
            }
            // Frame numbers are 1-based: the first preview is frame 1 at pts 0.
            PreviewBitmap(bitmap, i + 1, pts);
            values.FrameNumber = i + 1;
            values.CurrentDuration = pts;
            ReportProgress(values);
        }
        // The result is ignored: after 2 s the task ends even without the entry.
        if (!plan.waitFor.empty()) m_board.WaitFor(plan.waitFor, 2s);
        // A FileIndex of -1 marks the task's last report, delivered after the loop, so each task
        // reports at least once.
        values.FileIndex = -1;
        DeliverProgress(values);
        // "e<index>" is written only after the last report, so an end on the board means the
        // conversion loop is over.
        m_board.Add("e" + std::to_string(TaskIndex));
    }
    void CloseFiles() override {
        closeFilesCalled = true;
        // Raises after a failed conversion too; the error test expects the first failure to stay
        // the task's message.
        if (plan.closeFails) throw ConvertException("cannot close the files");
    }

private:
    TBoard& m_board;
};

// Engine whose tasks are all TTestTask, each built with a copy of the engine's current plan.
class TTestEngine : public TMediaEngine {
public:
    explicit TTestEngine(TBoard& board) : m_board(board) {}
    // Copied at creation, so a later change only reaches tasks added afterwards.
    TPlan plan;  // given to every new task
    // The static_cast relies on CreateTask below being the only source of tasks.
    TTestTask* TestTask(int index) const { return static_cast<TTestTask*>(Task(index)); }

protected:
    std::unique_ptr<TConvertTask> CreateTask() override {
        auto task = std::make_unique<TTestTask>(m_board);
        task->plan = plan;
        return task;
    }

private:
    TBoard& m_board;
};

// One OnTerminate call: its info, the thread that delivered it and whether that thread had run a
// conversion.
struct TTerminateRecord {
    TTerminateInfo info;
    std::thread::id thread;
    bool onWorker;
};

class MediaEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<TTestEngine>(board);
        // Records every end under the lock; TaskIndex -1 is the run's final event, which sets
        // finalSeen; onTerminate lets a test act on the event.
        engine->OnTerminate = [this](TCustomMediaEngine*, const TTerminateInfo& info) {
            {
                std::lock_guard<std::mutex> g(lock);
                terminated.push_back({info, std::this_thread::get_id(), tConverted});
            }
            if (info.TaskIndex == -1) finalSeen = true;
            if (onTerminate) onTerminate(info);
        };
    }
    void TearDown() override {
        // A run still going is resumed first, so that paused workers get past the pause and can
        // see the waiting stop.
        if (engine->Working() && !engine->AllDone()) {
            engine->ResumeConvert();
            engine->StopConvert(true);
        }
        // Deliveries in flight end before the records they touch go.
        MainThread::WaitFor([this] { return !engine->Working() || finalSeen.load(); }, 5s);
        // Destroyed only after the final event or the timeout, so no delivery touches records that
        // are gone.
        engine.reset();
    }

    // Sets the plan first because CreateTask copies it during engine->AddTask; each output is
    // "out.avi", and 0 outputs leaves a task that fails when run.
    int AddTask(const TPlan& plan, int outputs = 1) {
        engine->plan = plan;
        const int index = engine->AddTask("in.avi");
        EXPECT_GE(index, 0) << engine->LastErrMsg();
        for (int i = 0; i < outputs; ++i) EXPECT_TRUE(engine->SetOutputFile(index, "out.avi"));
        return index;
    }
    // Returns false when the timeout passes without a final event.
    bool WaitFinal(std::chrono::milliseconds timeout = 5s) {
        return MainThread::WaitFor([this] { return finalSeen.load(); }, timeout);
    }
    std::vector<TTerminateRecord> Terminated() {
        std::lock_guard<std::mutex> g(lock);
        return terminated;
    }
    // Resets finalSeen too, so the next WaitFinal waits for the next run's final event.
    void ClearRecords() {
        std::lock_guard<std::mutex> g(lock);
        terminated.clear();
        finalSeen = false;
    }
    // Task indexes in delivery order, -1 being the final event.
    std::vector<int> TerminatedIndexes() {
        std::vector<int> indexes;
        for (const auto& r : Terminated()) indexes.push_back(r.info.TaskIndex);
        return indexes;
    }

    TBoard board;
    std::unique_ptr<TTestEngine> engine;
    std::mutex lock;
    std::vector<TTerminateRecord> terminated;
    std::atomic<bool> finalSeen{false};
    std::function<void(const TTerminateInfo&)> onTerminate;
    // Taken when the fixture is built, on the thread that runs the test.
    const std::thread::id mainId = std::this_thread::get_id();
};

TEST_F(MediaEngineTest, PropertiesHaveTheirDefaultsAndProgressIntervalIsAtLeast100) {
    EXPECT_EQ(engine->Version(), "3.3");
    EXPECT_EQ(engine->ProgressInterval(), 500);
    EXPECT_EQ(engine->ThreadPriority(), tpNormal);
    EXPECT_TRUE(engine->TriggerEventInMainThread());
    EXPECT_FALSE(engine->Preview());
    EXPECT_FALSE(engine->PreviewBitmap());
    EXPECT_EQ(engine->CodecThreads(), 1);
    const struct {
        int set, expected;
    } cases[] = {{0, 100}, {50, 100}, {100, 100}, {-7, 100}, {101, 101}, {2500, 2500}};
    // Values up to 100, including 0 and negatives, become 100; larger values are kept as set.
    for (const auto& c : cases) {
        engine->SetProgressInterval(c.set);
        EXPECT_EQ(engine->ProgressInterval(), c.expected) << c.set;
    }
    // The interval reaches each started task in microseconds, and so does CodecThreads.
    engine->SetProgressInterval(250);
    // 0 is passed on unchanged, not raised to a minimum.
    engine->SetCodecThreads(0);
    AddTask(TPlan{});
    // With 0 threads the run happens inside StartTask, so the task has its settings when the
    // checks below run.
    engine->StartTask(0);
    // 250 ms reaches the task as 250 * 1000 = 250000 µs.
    EXPECT_EQ(engine->TestTask(0)->ProgressIntervalUs, 250000);
    EXPECT_EQ(engine->TestTask(0)->CodecThreads, 0);
}

TEST_F(MediaEngineTest, OneThreadRunsTheTasksStrictlyOneAfterAnother) {
    for (int i = 0; i < 3; ++i) AddTask(TPlan{});
    // One worker for three tasks: each must end before the next one starts.
    engine->StartTask(1);
    ASSERT_TRUE(WaitFinal());
    EXPECT_EQ(board.Log(), (std::vector<std::string>{"s0", "e0", "s1", "e1", "s2", "e2"}));
    // Ends arrive in task order and the final event comes last.
    EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{0, 1, 2, -1}));
    for (const auto& r : Terminated()) {
        EXPECT_TRUE(r.info.Finished) << r.info.TaskIndex;
        EXPECT_FALSE(r.info.Exception) << r.info.TaskIndex;
        EXPECT_EQ(r.info.ExceptionMsg, "");
        // Each end is delivered on a thread of its own, neither the main thread nor a worker.
        EXPECT_NE(r.thread, mainId);
        // onWorker is false: the delivering thread never ran a conversion.
        EXPECT_FALSE(r.onWorker);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NE(engine->TestTask(i)->workerId, mainId);
}

TEST_F(MediaEngineTest, TwoThreadsRunTwoTasksAtOnceAndTheThirdStartsWhenTheFirstEnds) {
    TPlan first, second;
    first.waitFor = "s1";   // the first does not end before the second started
    second.waitFor = "s2";  // the second does not end before the third started
    AddTask(first);
    AddTask(second);
    AddTask(TPlan{});
    // Two workers for three tasks, so the third waits for a free worker.
    engine->StartTask(2);
    ASSERT_TRUE(WaitFinal());
    // The first task waits for "s1" before ending, so s1 stands before e0 unless that 2 s wait ran
    // out.
    EXPECT_LT(board.Pos("s1"), board.Pos("e0")) << "the first two tasks did not run at once";
    EXPECT_LT(board.Pos("e0"), board.Pos("s2")) << "the third task started before the first ended";
    EXPECT_LT(board.Pos("s2"), board.Pos("e1")) << "the third task waited for the second";
    // The second and third run side by side, so either may end first; the final event is last.
    auto ended = TerminatedIndexes();
    ASSERT_EQ(ended.size(), 4u);
    EXPECT_EQ(ended.back(), -1);
    // Only the three task ends are sorted; the final event keeps its place at the back.
    std::sort(ended.begin(), ended.end() - 1);
    EXPECT_EQ(ended, (std::vector<int>{0, 1, 2, -1}));
}

TEST_F(MediaEngineTest, WithoutThreadsStartTaskRunsEverythingAndReturnsAfterTheFinalEvent) {
    std::vector<std::thread::id> progressThreads;
    // Appended without a lock because, with 0 threads, every report comes on the test thread.
    engine->OnProgress = [&](TCustomMediaEngine*, PProgressInfo) { progressThreads.push_back(std::this_thread::get_id()); };
    for (int i = 0; i < 3; ++i) AddTask(TPlan{});
    // With 0 threads StartTask returns only after the final event, so finalSeen is already set.
    engine->StartTask(0);
    EXPECT_TRUE(finalSeen);
    EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{0, 1, 2, -1}));
    for (const auto& r : Terminated()) EXPECT_EQ(r.thread, mainId);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->TestTask(i)->workerId, mainId);
    ASSERT_EQ(progressThreads.size(), 3u);  // the last report of each task
    for (const auto& t : progressThreads) EXPECT_EQ(t, mainId);
}

// threads goes to StartTask, and ran[i] tells whether task i is expected to have started
// converting before the stop.
struct TStopCase {
    int threads;
    bool fromProgressHandler;  // else from the test, once the running tasks converted a little
    std::vector<bool> ran;
};

// Lets gtest print each case in words instead of its bytes.
void PrintTo(const TStopCase& c, std::ostream* os) {
    *os << c.threads << " threads, stop " << (c.fromProgressHandler ? "from the progress handler" : "from the test");
}

class MediaEngineStopTest : public MediaEngineTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(MediaEngineStopTest, StopEndsEveryTaskUnfinishedAndThenTheFinalEventArrives) {
    const TStopCase& c = GetParam();
    TPlan longPlan;
    // 100000 packets take about 100 s at 1 ms each, so only the stop ends the run within the
    // test's timeouts.
    longPlan.packets = 100000;
    for (int i = 0; i < 3; ++i) AddTask(longPlan);
    if (c.fromProgressHandler) {
        engine->SetProgressInterval(100);
        // The first progress report stops the run from inside the handler; with 0 threads that
        // happens on the stack of StartTask itself.
        engine->OnProgress = [&](TCustomMediaEngine* sender, PProgressInfo) { sender->StopConvert(true); };
    }
    engine->StartTask(c.threads);
    if (!c.fromProgressHandler) {
        // Waits until every task that should run has done 3 packets, so the stop hits running
        // conversions.
        ASSERT_TRUE(MainThread::WaitFor([&] {
            for (int i = 0; i < 3; ++i)
                if (c.ran[size_t(i)] && engine->TestTask(i)->packetsDone < 3) return false;
            return true;
        }, 5s));
        engine->StopConvert(true);
        // The running tasks have ended when StopConvert returns.
        for (int i = 0; i < 3; ++i)
            if (c.ran[size_t(i)]) {
                EXPECT_TRUE(engine->TestTask(i)->Ended()) << i;
            }
    }
    ASSERT_TRUE(WaitFinal());
    auto records = Terminated();
    // Three task ends plus the final event.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.back().info.TaskIndex, -1);
    EXPECT_TRUE(records.back().info.Finished);
    std::vector<int> seen;
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        const TTerminateInfo& info = records[i].info;
        seen.push_back(info.TaskIndex);
        // Every task ends unfinished and without an exception, including the ones that never
        // started.
        EXPECT_FALSE(info.Finished) << info.TaskIndex;
        EXPECT_FALSE(info.Exception) << info.TaskIndex << " " << info.ExceptionMsg;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    // With 1 thread only task 0 started, with 2 threads tasks 0 and 1; the rest were ended without
    // converting.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->TestTask(i)->transcodeCalled.load(), c.ran[size_t(i)]) << i;
}

INSTANTIATE_TEST_SUITE_P(Runs, MediaEngineStopTest,
                         ::testing::Values(TStopCase{1, false, {true, false, false}},
                                           TStopCase{2, false, {true, true, false}},
                                           TStopCase{1, true, {true, false, false}},
                                           TStopCase{0, true, {true, false, false}}));

TEST_F(MediaEngineTest, TaskWithoutOutputAndFailingTaskEndWithTheirErrorAndTheRunGoesOn) {
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        TPlan failing;
        failing.throwAt = 2;
        failing.closeFails = true;  // a later failure does not replace the one that ended the task
        // Without an output, the task fails before Transcode with the message checked below.
        AddTask(TPlan{}, 0);  // no output
        AddTask(failing);
        AddTask(TPlan{});
        engine->StartTask(threads);
        ASSERT_TRUE(WaitFinal());
        auto records = Terminated();
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0].info.TaskIndex, 0);
        EXPECT_TRUE(records[0].info.Exception);
        EXPECT_FALSE(records[0].info.Finished);
        // The message of the missing output takes the place of the conversion's error.
        EXPECT_EQ(records[0].info.ExceptionMsg, "At least one output file must be specified");
        EXPECT_FALSE(engine->TestTask(0)->transcodeCalled);
        EXPECT_EQ(records[1].info.TaskIndex, 1);
        EXPECT_TRUE(records[1].info.Exception);
        EXPECT_FALSE(records[1].info.Finished);
        EXPECT_EQ(records[1].info.ExceptionMsg, "broken packet");
        // The clean-up steps still ran after the failed conversion.
        EXPECT_TRUE(engine->TestTask(1)->closeFilesCalled);
        EXPECT_EQ(records[2].info.TaskIndex, 2);
        EXPECT_TRUE(records[2].info.Finished);
        EXPECT_FALSE(records[2].info.Exception);
        EXPECT_EQ(records[3].info.TaskIndex, -1);
        // The records are reset directly because the run has delivered its final event.
        engine->ClearTasks();
        terminated.clear();
        finalSeen = false;
    }
}

TEST_F(MediaEngineTest, OutputsAreLimitedTo20AndFailuresLeaveTheTaskAsItWas) {
    const int index = AddTask(TPlan{}, 0);
    TConvertTask* task = engine->Task(index);
    // A refused output adds nothing, and its error text becomes the engine's LastErrMsg.
    EXPECT_FALSE(engine->SetOutputFile(index, "fail.avi"));
    EXPECT_EQ(engine->LastErrMsg(), "cannot create fail.avi");
    EXPECT_EQ(task->OutputCount(), 0);
    EXPECT_TRUE(task->KeptOutputOptions(0).FileName.isEmpty());

    TOutputOptions options;
    options.VideoBitrate = 300000;
    // The options are kept with the output, together with the file name.
    ASSERT_TRUE(engine->SetOutputFile(index, "first.avi", &options));
    EXPECT_EQ(task->KeptOutputOptions(0).FileName, "first.avi");
    EXPECT_EQ(task->KeptOutputOptions(0).VideoBitrate, 300000);
    // 19 more outputs bring the count to 20.
    for (int i = 1; i < 20; ++i) ASSERT_TRUE(engine->SetOutputFile(index, "more.avi")) << i;
    EXPECT_EQ(task->OutputCount(), 20);
    // The 21st output is refused with its own message and the count stays 20.
    EXPECT_FALSE(engine->SetOutputFile(index, "21st.avi"));
    EXPECT_EQ(engine->LastErrMsg(), "max output files 20 reached");
    EXPECT_EQ(task->OutputCount(), 20);

    // Task index 5 does not exist, so the call returns false.
    EXPECT_FALSE(engine->SetOutputFile(5, "x.avi"));
    // The failed AddTask leaves the list at its single task.
    EXPECT_EQ(engine->AddTask("missing.avi"), -1);
    EXPECT_EQ(engine->LastErrMsg(), "cannot open missing.avi");
    EXPECT_EQ(engine->TaskCount(), 1);

    // An input named in the options wins over the argument.
    TInputOptions input;
    input.FileName = "named.avi";
    // The argument's name is ignored when the options carry a file name.
    const int second = engine->AddTask("argument.avi", &input);
    EXPECT_EQ(engine->TestTask(second)->inputName, "named.avi");
    EXPECT_EQ(engine->TestTask(second)->KeptInputOptions(0).FileName, "named.avi");
    TAVProbe* probe = engine->InputProbe(second, 0);
    EXPECT_NE(probe, nullptr);
    // The same probe comes back on a second call; an input index of 20 or a missing task gives
    // null.
    EXPECT_EQ(engine->InputProbe(second, 0), probe);
    EXPECT_EQ(engine->InputProbe(second, 20), nullptr);
    EXPECT_EQ(engine->InputProbe(7, 0), nullptr);
}

TEST_F(MediaEngineTest, WithoutTheMediaLibrariesAddTaskFailsClearly) {
    // Skipped once any test in this process has loaded the libraries, since they cannot be taken
    // away here.
    if (MediaLibLoader().LibsLoaded(EngineLibs)) GTEST_SKIP() << "the media libraries are loaded in this process";
    TMediaEngine plain;
    EXPECT_EQ(plain.AddTask("clip.avi"), -1);
    EXPECT_EQ(plain.LastErrMsg(), "The media libraries are not loaded.");
    EXPECT_EQ(plain.TaskCount(), 0);
}

TEST_F(MediaEngineTest, CallsWhileWorkingAreRefusedUntilClearTasks) {
    // Leaves "cannot open missing.avi" as LastErrMsg; the check after ClearTasks expects it to be
    // cleared.
    EXPECT_EQ(engine->AddTask("missing.avi"), -1);  // leaves a LastErrMsg for ClearTasks to clear
    TPlan longPlan;
    longPlan.packets = 100000;
    AddTask(longPlan);
    AddTask(TPlan{});
    // Task 0 is long, so the run is still working during every refused call.
    engine->StartTask(1);
    const struct {
        const char* text;
        std::function<void()> call;
    } refused[] = {
        {"Cannot AddTask while working.", [&] { engine->AddTask("in.avi"); }},
        {"Cannot SetOutputFile while working.", [&] { engine->SetOutputFile(0, "out.avi"); }},
        {"Cannot RemoveTask while working.", [&] { engine->RemoveTask(1); }},
        {"Cannot StartTask while working.", [&] { engine->StartTask(1); }},
        {"Cannot ClearTasks while working.", [&] { engine->ClearTasks(); }},
    };
    // Each call must throw EMediaEngineError with exactly this text; a call that returns is a
    // failure.
    for (const auto& r : refused) {
        try {
            r.call();
            ADD_FAILURE() << "not refused: " << r.text;
        } catch (const EMediaEngineError& e) {
            EXPECT_STREQ(e.what(), r.text);
        }
    }
    engine->StopConvert(true);
    ASSERT_TRUE(WaitFinal());
    // After the run the list is still in use until it is cleared.
    EXPECT_THROW(engine->AddTask("in.avi"), EMediaEngineError);
    engine->ClearTasks();
    EXPECT_FALSE(engine->Working());
    EXPECT_EQ(engine->TaskCount(), 0);
    EXPECT_EQ(engine->LastErrMsg(), "");
    // The cleared list numbers its tasks from 0 again.
    EXPECT_EQ(AddTask(TPlan{}), 0);
}

TEST_F(MediaEngineTest, RemoveTaskMovesLaterTasksDown) {
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
        const int index = engine->AddTask(name);
        ASSERT_TRUE(engine->SetOutputFile(index, "out.avi"));
    }
    // Removing index 1 moves c.avi from index 2 down to index 1.
    engine->RemoveTask(1);
    ASSERT_EQ(engine->TaskCount(), 2);
    EXPECT_EQ(engine->TestTask(1)->inputName, "c.avi");
    // The ends carry the new indexes 0 and 1.
    engine->StartTask(0);
    EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{0, 1, -1}));
}

TEST_F(MediaEngineTest, ClearTasksFromTheFinalEventIsSafeWithAndWithoutThreads) {
    // Without threads the final event comes while the run is still on the stack.
    onTerminate = [&](const TTerminateInfo& info) {
        // With 0 threads this ClearTasks runs inside the run's own final event.
        if (info.TaskIndex == -1) engine->ClearTasks();
    };
    AddTask(TPlan{});
    AddTask(TPlan{});
    engine->StartTask(0);
    // The list was cleared during the run, and StartTask still returns normally.
    EXPECT_EQ(engine->TaskCount(), 0);
    EXPECT_FALSE(engine->Working());

    // Threaded, the host hands the final event over to the main thread.
    finalSeen = false;
    std::atomic<bool> cleared{false};
    onTerminate = [&](const TTerminateInfo& info) {
        if (info.TaskIndex == -1)
            MainThread::RunAsync([&] {
                engine->ClearTasks();
                cleared = true;
            });
    };
    AddTask(TPlan{});
    AddTask(TPlan{});
    engine->StartTask(1);
    ASSERT_TRUE(MainThread::WaitFor([&] { return cleared.load(); }, 5s));
    EXPECT_EQ(engine->TaskCount(), 0);
    EXPECT_FALSE(engine->Working());
}

TEST_F(MediaEngineTest, StartingAnEmptyListDeliversTheFinalEventAtOnce) {
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        finalSeen = false;
        terminated.clear();
        engine->StartTask(threads);
        // With 0 threads the final event comes before StartTask returns.
        if (threads == 0) {
            EXPECT_TRUE(finalSeen);
        }
        ASSERT_TRUE(WaitFinal());
        EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{-1}));
        EXPECT_TRUE(Terminated()[0].info.Finished);
        // An empty run still leaves the engine working until ClearTasks, so AddTask throws.
        EXPECT_TRUE(engine->Working());
        EXPECT_THROW(engine->AddTask("in.avi"), EMediaEngineError);
        engine->ClearTasks();
        EXPECT_FALSE(engine->Working());
    }
}

TEST_F(MediaEngineTest, ProgressAndPreviewGoToTheMainThreadAndTheHookRunsOnTheWorker) {
    // Run once with events moved to the main thread and once with them delivered on the worker.
    for (bool inMain : {true, false}) {
        SCOPED_TRACE(inMain);
        engine->SetTriggerEventInMainThread(inMain);
        engine->SetProgressInterval(100);
        std::mutex seenLock;
        std::vector<std::thread::id> progressThreads, previewThreads, hookThreads;
        std::vector<int> previewFrames;
        // Counts how often another thread could lock the canvas during the handler; the test
        // expects 0.
        std::atomic<int> canvasFree{0};
        engine->OnProgress = [&](TCustomMediaEngine*, PProgressInfo info) {
            std::lock_guard<std::mutex> g(seenLock);
            EXPECT_EQ(info->TaskIndex, 0);
            progressThreads.push_back(std::this_thread::get_id());
        };
        engine->OnPreviewBitmap = [&](TCustomMediaEngine*, const TPreviewInfo& info) {
            std::lock_guard<std::mutex> g(seenLock);
            previewThreads.push_back(std::this_thread::get_id());
            previewFrames.push_back(info.FrameNumber);
        };
        engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo info) {
            {
                std::lock_guard<std::mutex> g(seenLock);
                hookThreads.push_back(std::this_thread::get_id());
            }
            // The canvas is locked for the handler: another thread cannot take it.
            std::thread([&] {
                if (info->Bitmap->TryLock()) {
                    ++canvasFree;
                    info->Bitmap->Unlock();
                }
            }).join();
            // Each call starts with update true and stopHook false, whatever the previous call
            // left.
            EXPECT_TRUE(info->Update);
            EXPECT_FALSE(info->StopHook);
            // Frame 2 clears update and frame 3 sets stopHook; hookResults[1] and hookResults[2]
            // show the task got them back.
            if (info->FrameNumber == 2) info->Update = false;
            if (info->FrameNumber == 3) info->StopHook = true;
        };
        TPlan plan;
        plan.packets = 150;  // long enough for a progress report within the loop
        // Added without outputs, then given one output with CustomHook set.
        AddTask(plan, 0);
        TOutputOptions hooked;
        hooked.CustomHook = true;
        ASSERT_TRUE(engine->SetOutputFile(0, "out.avi", &hooked));
        // Setting the flag reaches tasks that exist already.
        engine->SetPreviewBitmap(true);
        engine->StartTask(1);
        ASSERT_TRUE(WaitFinal());
        TTestTask* task = engine->TestTask(0);
        // The loop's own report plus the last one: 150 packets at 1 ms outlast the 100 ms
        // interval.
        ASSERT_GE(progressThreads.size(), 2u);
        // With inMain off, progress comes on the worker itself.
        for (const auto& t : progressThreads) EXPECT_EQ(t, inMain ? mainId : task->workerId);
        // One preview per packet, 150 in all, numbered from 1.
        ASSERT_EQ(previewThreads.size(), 150u);
        for (const auto& t : previewThreads) EXPECT_EQ(t, inMain ? mainId : task->workerId);
        EXPECT_EQ(previewFrames.front(), 1);
        // The handler is called for all 150 packets, even after setting stopHook on frame 3.
        ASSERT_EQ(hookThreads.size(), 150u);
        for (const auto& t : hookThreads) EXPECT_EQ(t, task->workerId);
        EXPECT_EQ(canvasFree, 0);
        EXPECT_EQ(task->hookResults[0], std::make_pair(true, false));
        EXPECT_EQ(task->hookResults[1], std::make_pair(false, false));
        EXPECT_EQ(task->hookResults[2], std::make_pair(true, true));
        // Clears the list and the flags so the second setting starts afresh.
        engine->ClearTasks();
        engine->SetPreviewBitmap(false);
        finalSeen = false;
    }
}

TEST_F(MediaEngineTest, NoHookWithoutCustomHookAndNoPreviewWithoutPreviewBitmap) {
    std::atomic<int> hooks{0}, previews{0};
    engine->OnCustomHook = [&](TCustomMediaEngine*, PHookInfo) { ++hooks; };
    engine->OnPreviewBitmap = [&](TCustomMediaEngine*, const TPreviewInfo&) { ++previews; };
    AddTask(TPlan{});
    engine->StartTask(1);
    ASSERT_TRUE(WaitFinal());
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(previews, 0);
    // Without CustomHook on the output, HasHook is false, so the task never calls CustomHook.
    EXPECT_TRUE(engine->TestTask(0)->hookResults.empty());
}

TEST_F(MediaEngineTest, PauseHoldsTheWorkersAndResumeLetsThemGoOn) {
    std::atomic<int> progress{0};
    engine->SetProgressInterval(100);
    engine->OnProgress = [&](TCustomMediaEngine*, PProgressInfo) { ++progress; };
    TPlan longPlan;
    longPlan.packets = 100000;
    AddTask(longPlan);
    AddTask(longPlan);
    AddTask(longPlan);
    engine->StartTask(2);
    TTestTask* a = engine->TestTask(0);
    TTestTask* b = engine->TestTask(1);
    // Waits until both running tasks have done 5 packets and a report arrived.
    ASSERT_TRUE(MainThread::WaitFor([&] { return a->packetsDone >= 5 && b->packetsDone >= 5 && progress >= 1; }, 5s));
    engine->PauseConvert();
    // Only started tasks are suspended; task 2 is still waiting for a worker.
    EXPECT_TRUE(a->Suspended());
    EXPECT_TRUE(b->Suspended());
    EXPECT_FALSE(engine->TestTask(2)->Suspended());  // not started: nothing to hold
    // A packet or a report in progress comes to its end; then nothing moves any more.
    for (int tries = 0; tries < 40; ++tries) {
        // Samples every 50 ms, up to 40 times (2 s), until a 50 ms span shows no change at all.
        const int a0 = a->packetsDone, b0 = b->packetsDone, p0 = progress;
        MainThread::Sleep(50ms);
        if (a->packetsDone == a0 && b->packetsDone == b0 && progress == p0) break;
    }
    const int pa = a->packetsDone, pb = b->packetsDone, pp = progress;
    // 350 ms, more than three progress intervals, must then pass with nothing moving.
    MainThread::Sleep(350ms);
    EXPECT_EQ(a->packetsDone, pa);
    EXPECT_EQ(b->packetsDone, pb);
    EXPECT_EQ(progress, pp);
    engine->ResumeConvert();
    EXPECT_FALSE(a->Suspended());
    // After resume both workers must get more than 5 packets further.
    ASSERT_TRUE(MainThread::WaitFor([&] { return a->packetsDone > pa + 5 && b->packetsDone > pb + 5; }, 5s));
    ASSERT_TRUE(MainThread::WaitFor([&] { return progress > pp; }, 5s));
    // A stop while paused lets the paused workers end.
    engine->PauseConvert();
    // StopConvert(true) is called while paused and must not wait forever.
    engine->StopConvert(true);
    // Both paused workers have ended when StopConvert returns.
    EXPECT_TRUE(a->Ended());
    EXPECT_TRUE(b->Ended());
    ASSERT_TRUE(WaitFinal());
    for (const auto& r : Terminated())
        if (r.info.TaskIndex >= 0) {
            EXPECT_FALSE(r.info.Finished);
        }
}

TEST_F(MediaEngineTest, StopPauseAndResumeAtRandomMomentsNeverHang) {
    // A fixed seed makes every run of the test take the same choices.
    std::mt19937 random(20261211);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::atomic<int> progress{0};
    engine->OnProgress = [&](TCustomMediaEngine*, PProgressInfo) { ++progress; };
    for (int cycle = 0; cycle < 40; ++cycle) {
        SCOPED_TRACE(cycle);
        finalSeen = false;
        terminated.clear();
        engine->SetTriggerEventInMainThread(pick(0, 1) == 1);
        engine->SetProgressInterval(100);
        // 1 to 4 tasks of 1 to 60 packets, 0 to 2 ms each; about one task in six has no output and
        // fails.
        const int tasks = pick(1, 4);
        for (int i = 0; i < tasks; ++i) {
            TPlan plan;
            plan.packets = pick(1, 60);
            plan.packetTime = std::chrono::milliseconds(pick(0, 2));
            AddTask(plan, pick(0, 5) == 0 ? 0 : 1);
        }
        // 1 to 3 workers.
        engine->StartTask(pick(1, 3));
        bool paused = false;
        // 0 to 5 alternating pause and resume steps; an odd count leaves the run paused.
        for (int step = pick(0, 5); step > 0; --step) {
            MainThread::Sleep(std::chrono::milliseconds(pick(0, 15)));
            if (paused)
                engine->ResumeConvert();
            else
                engine->PauseConvert();
            paused = !paused;
        }
        // Ends with a waiting stop, a stop that does not wait, or a resume that lets a paused run
        // finish.
        switch (pick(0, 2)) {
        case 0:  // stop, waiting
            engine->StopConvert(true);
            break;
        case 1:  // stop without waiting, maybe while paused
            engine->StopConvert(false);
            break;
        default:  // let the run end
            engine->ResumeConvert();
            break;
        }
        ASSERT_TRUE(WaitFinal()) << "the run did not end";
        auto indexes = TerminatedIndexes();
        // Every task has an end record, whichever way the run ended, and the final event is last.
        ASSERT_EQ(indexes.size(), size_t(tasks) + 1);
        EXPECT_EQ(indexes.back(), -1);
        std::sort(indexes.begin(), indexes.end() - 1);
        for (int i = 0; i < tasks; ++i) EXPECT_EQ(indexes[size_t(i)], i);
        // Cleared so that the next cycle can add tasks again.
        engine->ClearTasks();
    }
}

struct TPriorityCase {
    TThreadPriority priority;
    int nice;
    int policy;
};

TEST_F(MediaEngineTest, WorkersRunWithTheEnginesPriority) {
    // Skipped when this thread already has a positive nice value.
    if (getpriority(PRIO_PROCESS, id_t(gettid())) > 0) GTEST_SKIP() << "the tests already run with a lowered priority";
    const TPriorityCase cases[] = {
        {tpLowest, 10, SCHED_OTHER}, {tpLower, 5, SCHED_OTHER}, {tpNormal, 0, SCHED_OTHER}, {tpIdle, 0, SCHED_IDLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.priority));
        finalSeen = false;
        engine->SetThreadPriority(c.priority);
        AddTask(TPlan{});
        engine->StartTask(1);
        ASSERT_TRUE(WaitFinal());
        // tpIdle is checked only by its policy, SCHED_IDLE; the other levels use SCHED_OTHER and
        // their nice value.
        EXPECT_EQ(engine->TestTask(0)->policySeen, c.policy);
        if (c.policy == SCHED_OTHER) {
            EXPECT_EQ(engine->TestTask(0)->niceSeen, c.nice);
        }
        engine->ClearTasks();
    }
    // The main thread still has nice 0: the priority was set only on the workers.
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(gettid())), 0);  // the main thread kept its own
}

TEST_F(MediaEngineTest, TheFailedStartIsLoggedAtTheLevelThatIsAlwaysDelivered) {
    std::vector<std::pair<TLogLevel, std::string>> lines;
    // Captures every level, not only errors, so the level of the line can be checked.
    MediaLogger().OnLog = [&](const void*, uint32_t, TLogLevel level, const std::string& msg) {
        lines.emplace_back(level, msg);
    };
    // A task without output fails at its start with the message below.
    AddTask(TPlan{}, 0);
    engine->StartTask(1);
    const bool ended = WaitFinal();
    // Gives lines logged after the final event 20 ms to arrive before the handler is detached.
    MainThread::Sleep(20ms);
    MediaLogger().OnLog = nullptr;
    ASSERT_TRUE(ended);
    const auto expected = std::make_pair(llQuiet, std::string("At least one output file must be specified"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
}

TEST_F(MediaEngineTest, StopFromTheHookOfOneOfTwoWorkersDoesNotWaitForItself) {
    // The hook runs on a worker under the hook lock; the other worker may be waiting for
    // that lock, so a stop from the handler must not wait for the workers.
    engine->OnCustomHook = [&](TCustomMediaEngine* sender, PHookInfo info) {
        // Stops from inside task 0's hook on frame 5, while the other worker may be waiting to
        // call its own hook.
        if (info->TaskIndex == 0 && info->FrameNumber == 5) sender->StopConvert(true);
    };
    TPlan longPlan;
    longPlan.packets = 100000;
    TOutputOptions hooked;
    hooked.CustomHook = true;
    for (int i = 0; i < 2; ++i) {
        AddTask(longPlan, 0);
        // CustomHook is set on each task's only output, so both tasks call the hook.
        ASSERT_TRUE(engine->SetOutputFile(i, "out.avi", &hooked));
    }
    engine->StartTask(2);
    ASSERT_TRUE(WaitFinal());
    // Two task ends plus the final event.
    EXPECT_EQ(Terminated().size(), 3u);
}

TEST_F(MediaEngineTest, FreeingTheEngineDuringARunStopsTheWorkersWithoutEvents) {
    std::atomic<int> progress{0};
    engine->SetProgressInterval(100);
    engine->OnProgress = [&](TCustomMediaEngine*, PProgressInfo) { ++progress; };
    TPlan longPlan;
    longPlan.packets = 100000;
    for (int i = 0; i < 3; ++i) AddTask(longPlan);
    engine->StartTask(2);
    // Waits for two reports so that both workers are busy.
    ASSERT_TRUE(MainThread::WaitFor([&] { return progress >= 2; }, 5s));
    engine->PauseConvert();
    TTestTask* first = engine->TestTask(0);
    EXPECT_TRUE(first->Suspended());
    // The engine is destroyed during a paused run; the test expects no end and no final event.
    engine.reset();
    MainThread::Sleep(30ms);  // a late delivery would show here
    EXPECT_TRUE(Terminated().empty());
    // A fresh engine, because TearDown uses engine.
    engine = std::make_unique<TTestEngine>(board);  // for TearDown
}

TEST_F(MediaEngineTest, LoadAVLibGivesTheLoadersMessageAndTasksAreResetOnlyWithTheLibraries) {
    TMediaLibLoader& loader = MediaLibLoader();
    // While the libraries are not loaded, a new task gets no Reset.
    if (!loader.LibsLoaded(EngineLibs)) {
        AddTask(TPlan{});
        EXPECT_EQ(engine->TestTask(0)->resets, 0);
        engine->RemoveTask(0);
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A file with the libAVUtil library's name but no valid content, so loading from this folder
    // must fail.
    const QString broken = folder.path() + "/" + QString::fromStdString(TMediaLibLoader::LibFileName(TLibraryKind::libAVUtil));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a shared object");
    file.close();
    // Unloaded so that LoadAVLib has to load again and meets the broken file.
    loader.UnloadLibs(EngineLibs);
    // The folder is given with a trailing slash; the message must begin with "Load library <path>
    // error: ".
    EXPECT_FALSE(engine->LoadAVLib(folder.path() + "/"));
    const std::string expected = "Load library " + broken.toStdString() + " error: ";
    EXPECT_EQ(engine->LastErrMsg().substr(0, expected.size()), expected) << engine->LastErrMsg();

    // From the system's library search.
    ASSERT_TRUE(engine->LoadAVLib(QString())) << engine->LastErrMsg();
    AddTask(TPlan{});
    // A task added after the libraries are loaded gets Reset once.
    EXPECT_EQ(engine->TestTask(0)->resets, 1);
}

TEST_F(MediaEngineTest, StopFromTheEndOfTheFirstTaskEndsAnUnthreadedRun) {
    onTerminate = [&](const TTerminateInfo& info) {
        // Stops the run from inside task 0's end event, while the unthreaded run is still on the
        // stack.
        if (info.TaskIndex == 0) engine->StopConvert(true);
    };
    for (int i = 0; i < 3; ++i) AddTask(TPlan{});
    engine->StartTask(0);
    EXPECT_TRUE(finalSeen);
    auto records = Terminated();
    ASSERT_EQ(records.size(), 4u);
    // Task 0 ended normally; tasks 1 and 2 end unfinished and never convert.
    EXPECT_TRUE(records[0].info.Finished);
    EXPECT_FALSE(records[1].info.Finished);
    EXPECT_FALSE(records[2].info.Finished);
    EXPECT_FALSE(engine->TestTask(1)->transcodeCalled);
    EXPECT_FALSE(engine->TestTask(2)->transcodeCalled);
    EXPECT_EQ(records[3].info.TaskIndex, -1);
}

// A stop before the run ends the waiting tasks with their end records; the run started
// afterwards runs none of them and only delivers its final event. With and without waiting,
// threaded and in the caller.
TEST_F(MediaEngineTest, StopBeforeTheRunEndsTheWaitingTasksAndTheRunStartsNone) {
    const struct {
        bool wait;
        int threads;
    } cases[] = {{true, 1}, {false, 1}, {true, 0}, {false, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wait " << c.wait << " threads " << c.threads);
        ClearRecords();
        AddTask(TPlan{});
        AddTask(TPlan{});
        // The stop comes before any StartTask.
        engine->StopConvert(c.wait);
        if (c.wait) {
            auto records = Terminated();
            // Waiting, both end records are already delivered when StopConvert returns.
            ASSERT_EQ(records.size(), 2u) << "StopConvert(true) returned before the end records";
        }
        // The run starts no task and only delivers its final event.
        engine->StartTask(c.threads);
        ASSERT_TRUE(WaitFinal());
        // Without waiting, each task ends on its own thread: in either order.
        std::vector<int> indexes = TerminatedIndexes();
        // Sorting only the first two entries when all three arrived keeps the final event in
        // place.
        if (!c.wait && indexes.size() == 3u) std::sort(indexes.begin(), indexes.begin() + 2);
        EXPECT_EQ(indexes, (std::vector<int>{0, 1, -1}));
        for (const auto& r : Terminated()) {
            if (r.info.TaskIndex < 0) continue;
            EXPECT_FALSE(r.info.Finished) << r.info.TaskIndex;
            EXPECT_FALSE(r.info.Exception) << r.info.TaskIndex << " " << r.info.ExceptionMsg;
        }
        EXPECT_FALSE(engine->TestTask(0)->transcodeCalled);
        EXPECT_FALSE(engine->TestTask(1)->transcodeCalled);
        // The stopped list can still be cleared without an error.
        ASSERT_NO_THROW(engine->ClearTasks());
    }
}

// A stopped list that is cleared leaves the engine ready for new tasks that run normally.
TEST_F(MediaEngineTest, TasksAddedAfterAStopBeforeTheRunRunNormally) {
    AddTask(TPlan{});
    engine->StopConvert(true);
    engine->ClearTasks();
    // The stop's end records are cleared so that only the new run's records are checked.
    ClearRecords();
    AddTask(TPlan{});
    AddTask(TPlan{});
    engine->StartTask(1);
    ASSERT_TRUE(WaitFinal());
    EXPECT_EQ(TerminatedIndexes(), (std::vector<int>{0, 1, -1}));
    // Both new tasks run to the end.
    for (const auto& r : Terminated()) EXPECT_TRUE(r.info.Finished) << r.info.TaskIndex;
}

}  // namespace
