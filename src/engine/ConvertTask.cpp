/*
 * Runs one conversion task through its life: Idle, then Running, then Ended, or Idle, then Ending,
 * then Ended for a task stopped before it started. Start either returns a TConvertThread, whose
 * Resume launches Execute, or calls Run inline; Run's guarded steps end in Finish, which sets
 * Ended, opens the pause gate and calls OnEnd. StopTask and StopAndWait raise the atomic stop
 * request and open the gate, then wait on the worker-done or terminator-done event. m_stateLock
 * guards the state, the worker pointer and id and the exception text; the done events are shared
 * pointers, so threads can still set them after the task is freed.
 */
#include "engine/ConvertTask.h"
#include "engine/TranscodeTask.h"

#include "engine/MediaLogger.h"
#include "media/AVProbe.h"
#include "platform/MainThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <system_error>

// ---- Thread priority ----

bool ApplyThreadPriority(TThreadPriority priority) {
    const pthread_t self = pthread_self();
    sched_param param{};
    // Linux accepts only static priority 0 for SCHED_IDLE and SCHED_OTHER, so the same zeroed
    // param serves both calls.
    param.sched_priority = 0;
    if (priority == tpIdle) return pthread_setschedparam(self, SCHED_IDLE, &param) == 0;
    // A thread created by an idle thread inherits its policy; leave it first.
    int policy = SCHED_OTHER;
    sched_param current{};
    // If the query fails, policy stays SCHED_OTHER and no switch is tried; the result of the
    // switch itself is ignored.
    if (pthread_getschedparam(self, &policy, &current) == 0 && policy == SCHED_IDLE)
        pthread_setschedparam(self, SCHED_OTHER, &param);
    int nice = 0;
    // tpIdle never reaches this switch; tpNormal and any unlisted value get nice 0, and tpHigher,
    // for example, gets -5.
    switch (priority) {
    case tpLowest: nice = 10; break;
    case tpLower: nice = 5; break;
    case tpHigher: nice = -5; break;
    case tpHighest: nice = -10; break;
    case tpTimeCritical: nice = -15; break;
    default: nice = 0; break;
    }
    // On Linux the nice value belongs to the thread (its kernel task id).
    return setpriority(PRIO_PROCESS, id_t(gettid()), nice) == 0;
}

// ---- TTaskEvent ----

void TTaskEvent::Set() {
    std::lock_guard<std::mutex> g(m_lock);
    m_set = true;
    // notify_all, not notify_one, because every waiter should pass while the event stays set.
    m_changed.notify_all();
}

void TTaskEvent::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    // Nothing waits for a reset, so no notification is sent.
    m_set = false;
}

bool TTaskEvent::IsSet() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_set;
}

bool TTaskEvent::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(m_lock);
    // The predicate guards against spurious wakeups, so true is returned only once m_set really
    // holds.
    if (timeout.count() < 0) {
        m_changed.wait(g, [this] { return m_set; });
        return true;
    }
    // wait_for with a predicate returns the predicate's last value: false on timeout, true if set
    // even at the deadline.
    return m_changed.wait_for(g, timeout, [this] { return m_set; });
}

// ---- TPauseGate ----

void TPauseGate::Close() {
    std::lock_guard<std::mutex> g(m_lock);
    m_closed = true;
}

void TPauseGate::Open() {
    std::lock_guard<std::mutex> g(m_lock);
    m_closed = false;
    m_opened.notify_all();
}

bool TPauseGate::IsClosed() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_closed;
}

void TPauseGate::Pass() {
    std::unique_lock<std::mutex> g(m_lock);
    // Returns at once when open; a closed gate blocks here until Open notifies.
    m_opened.wait(g, [this] { return !m_closed; });
}

// ---- TCustomConvertTask ----

namespace {

std::mutex& PreviewFlagsLock() {
    // A function-local static, initialised once in a thread-safe way, so all tasks of the process
    // share one lock.
    static std::mutex lock;
    return lock;
}

const char* const kNoOutput = "At least one output file must be specified";
const char* const kNoInput = "At least one input file must be specified";

}  // namespace

// Ends a task that was stopped before it ever started, on a thread of its own, and sets
// the task's terminator-done event. Frees itself.
class TCustomConvertTask::TDoTerminateThread {
public:
    static void Launch(TCustomConvertTask& task) {
        // The event is copied so the thread can still set it after the task has been freed.
        std::shared_ptr<TTaskEvent> done = task.m_terminatorDone;
        try {
            std::thread([&task, done] {
                Execute(task);
                done->Set();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: end the task here.
            Execute(task);
            done->Set();
        }
    }

private:
    static void Execute(TCustomConvertTask& task) {
        // What the task prepared for its conversion (temporary output files) goes before its
        // end is reported, so the host finds nothing of it left.
        try {
            // Each step has its own guard, so a throwing CloseFiles still lets Finish run and end
            // the task.
            task.CloseFiles();
        } catch (const std::exception& e) {
            MediaLogger().Log(&task, llQuiet, e.what());
        } catch (...) {
        }
        try {
            task.Finish();
        } catch (const std::exception& e) {
            MediaLogger().Log(&task, llQuiet, e.what());
        } catch (...) {
        }
    }
};

TCustomConvertTask::TCustomConvertTask() = default;

TCustomConvertTask::~TCustomConvertTask() { StopAndWait(); }

void TCustomConvertTask::Reset() {}

bool TCustomConvertTask::OpenInput(const TInputOptions&) {
    SetErrorText("opening input files is not available");
    return false;
}

bool TCustomConvertTask::OpenOutput(const TOutputOptions&) {
    SetErrorText("opening output files is not available");
    return false;
}

AVFormatContext* TCustomConvertTask::InputContext(int) const { return nullptr; }

bool TCustomConvertTask::AddInput(const TInputOptions& options) {
    // The count rises only after a successful open, so OpenInput sees the new file's index in
    // InputCount(); a 21st input is refused without opening it.
    if (m_inputCount >= kMaxTaskFiles) {
        SetErrorText("max input files reached");
        return false;
    }
    if (!OpenInput(options)) return false;
    ++m_inputCount;
    return true;
}

bool TCustomConvertTask::AddOutput(const TOutputOptions& options) {
    if (m_outputCount >= kMaxTaskFiles) {
        SetErrorText("max output files reached");
        return false;
    }
    if (!OpenOutput(options)) return false;
    ++m_outputCount;
    return true;
}

void TCustomConvertTask::Transcode() { throw ConvertException("conversion is not available"); }
void TCustomConvertTask::ReleaseStreams() {}
void TCustomConvertTask::CloseCodecs() {}
void TCustomConvertTask::CloseFiles() {}

int64_t TCustomConvertTask::NowUs() {
    // A steady clock's epoch is unspecified, so only differences between values mean anything.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TConvertThread* TCustomConvertTask::Start(bool threaded, TThreadPriority priority) {
    {
        // The transition runs under the lock, so a second Start, or a Start after StopTask moved
        // the task to Ending, returns null.
        std::lock_guard<std::mutex> g(m_stateLock);
        if (m_state != TState::Idle) return nullptr;
        m_state = TState::Running;
        m_stopRequest = false;
        m_finished = false;
    }
    // The output is checked first.
    if (m_outputCount < 1) {
        End(kNoOutput);
        return nullptr;
    }
    if (m_inputCount < 1) {
        End(kNoInput);
        return nullptr;
    }
    if (threaded) {
        // Until m_thread is set, Suspend refuses the task.
        auto* thread = new TConvertThread(*this, priority);
        std::lock_guard<std::mutex> g(m_stateLock);
        m_thread = thread;
        return thread;
    }
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        // With the worker id recorded, a callback that stops its own inline task does not wait for
        // itself. m_workerDone stays set in this mode, because only TConvertThread resets it.
        m_workerId = std::this_thread::get_id();
    }
    Run();
    return nullptr;
}

void TCustomConvertTask::End(const std::string& msg) {
    RecordException(msg);
    Finish();
}

void TCustomConvertTask::RecordException(const std::string& msg) {
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        // The first error is the cause; later steps usually fail because of it.
        if (!m_exception) m_exceptionMsg = msg;
        m_exception = true;
    }
    MediaLogger().Log(this, llQuiet, msg);
}

void TCustomConvertTask::Run() {
    m_timerStart = NowUs();
    m_lastReport = m_timerStart;
    auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            RecordException(e.what());
        } catch (...) {
            RecordException("unknown error");
        }
    };
    guarded([this] {
        Transcode();
        // The loop ran to its end unless it was stopped.
        m_finished = !m_stopRequest.load();
    });
    // Clean-up steps run in this order even after failures, with Finish last, so OnEnd sees the
    // files already closed.
    guarded([this] { ReleaseStreams(); });
    guarded([this] { CloseCodecs(); });
    guarded([this] { CloseFiles(); });
    guarded([this] { Finish(); });
}

void TCustomConvertTask::StartTimer() {
    m_timerStart = NowUs();
    m_lastReport = m_timerStart;
}

void TCustomConvertTask::Finish() {
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_state = TState::Ended;
        // Clearing the pointer here, before Execute deletes the worker, keeps HasWorker from
        // reporting a dangling worker.
        m_thread = nullptr;
        m_workerId = std::thread::id();
    }
    // Opening the gate leaves an ended task not Suspended.
    m_gate.Open();
    // OnEnd runs outside m_stateLock, so it may call Running, Ended or ExceptionMsg without
    // deadlocking on the non-recursive mutex.
    if (OnEnd) OnEnd(this);
}

void TCustomConvertTask::WaitEvent(std::shared_ptr<TTaskEvent> event) {
    // No pumping when there is nothing to wait for: pumping runs other pending calls.
    if (event->IsSet()) return;
    // On the main thread the wait goes through MainThread::WaitFor with the event as its
    // condition; elsewhere it blocks on the event.
    if (MainThread::IsMainThread())
        MainThread::WaitFor([&event] { return event->IsSet(); });
    else
        event->Wait();
}

void TCustomConvertTask::StopTask(bool wait) {
    std::unique_lock<std::mutex> g(m_stateLock);
    switch (m_state) {
    case TState::Running: {
        // Opening the gate wakes a paused worker, so it sees the stop at its next
        // CheckPauseAndStop.
        m_stopRequest = true;
        m_gate.Open();
        // A worker that stops its own task cannot wait for itself.
        const bool self = m_workerId == std::this_thread::get_id();
        // The lock is released before waiting, because the worker's Finish needs m_stateLock.
        g.unlock();
        if (wait && !self) WaitEvent(m_workerDone);
        break;
    }
    case TState::Idle:
        // Ending makes a concurrent Start return null and sends a repeated StopTask to the waiting
        // branch.
        m_state = TState::Ending;
        // Resetting before the launch makes waiters block until the terminator thread sets the
        // event.
        m_terminatorDone->Reset();
        g.unlock();
        TDoTerminateThread::Launch(*this);
        if (wait) WaitEvent(m_terminatorDone);
        break;
    case TState::Ending:
        g.unlock();
        if (wait) WaitEvent(m_terminatorDone);
        break;
    case TState::Ended:
        break;
    }
}

void TCustomConvertTask::StopAndWait() {
    std::unique_lock<std::mutex> g(m_stateLock);
    if (m_state == TState::Running) {
        m_stopRequest = true;
        m_gate.Open();
    }
    const bool self = m_workerId == std::this_thread::get_id();
    g.unlock();
    // Both events start set and are reset only while work is pending, so for an idle or ended task
    // both waits return at once.
    if (!self) WaitEvent(m_workerDone);
    WaitEvent(m_terminatorDone);
}

bool TCustomConvertTask::Suspend() {
    std::lock_guard<std::mutex> g(m_stateLock);
    // Only a task with a worker object can be paused; a task already asked to stop, or already
    // paused, is refused.
    if (m_state != TState::Running || !m_thread || m_stopRequest || m_gate.IsClosed()) return false;
    m_gate.Close();
    return true;
}

bool TCustomConvertTask::ResumeWorker() {
    std::lock_guard<std::mutex> g(m_stateLock);
    if (!m_gate.IsClosed()) return false;
    m_gate.Open();
    return true;
}

bool TCustomConvertTask::CheckPauseAndStop() {
    // The flag is read again after Pass, so a stop issued while paused (StopTask opens the gate)
    // returns true at once.
    if (!m_stopRequest) m_gate.Pass();
    return m_stopRequest;
}

bool TCustomConvertTask::ProgressDue() {
    const int64_t now = NowUs();
    // The comparison is strict: with the default 500000 µs, a report is due 500001 µs after the
    // last one.
    if (now - m_lastReport <= ProgressIntervalUs) return false;
    m_lastReport = now;
    return true;
}

void TCustomConvertTask::ReportProgress(const TProgressValues& values) {
    if (ProgressDue()) DeliverProgress(values);
}

void TCustomConvertTask::DeliverProgress(const TProgressValues& values) {
    if (OnProgress) OnProgress(*this, values);
}

void TCustomConvertTask::CustomHook(Bitmap24& bitmap, bool& stopHook, bool& update, int64_t pts,
                                    int frameNumber) {
    if (m_onHook) m_onHook(*this, bitmap, stopHook, update, pts, frameNumber);
}

void TCustomConvertTask::PreviewBitmap(Bitmap24& bitmap, int frameNumber, int64_t pts) {
    // The value 2 is bit 1, the preview-event bit.
    if ((PreviewFlags() & 2) && OnPreview) OnPreview(*this, bitmap, frameNumber, pts);
}

int TCustomConvertTask::PreviewFlags() const {
    std::lock_guard<std::mutex> g(PreviewFlagsLock());
    return m_previewFlags;
}

void TCustomConvertTask::SetPreviewFlags(int flags) {
    std::lock_guard<std::mutex> g(PreviewFlagsLock());
    // Only the two defined bits are kept; 7 is stored as 3.
    m_previewFlags = flags & 3;
}

bool TCustomConvertTask::Running() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_state == TState::Running;
}

bool TCustomConvertTask::Ended() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_state == TState::Ended;
}

bool TCustomConvertTask::HasWorker() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_thread != nullptr;
}

std::string TCustomConvertTask::ExceptionMsg() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_exceptionMsg;
}

// ---- TConvertTask ----

TConvertTask::TConvertTask() = default;

TConvertTask::~TConvertTask() {
    // The probes describe contexts the task owns; stop using them before anything closes.
    StopAndWait();
    // Probes are released before the base destructor runs, once no worker can use them.
    for (auto& probe : m_probes) probe.reset();
}

TAVProbe* TConvertTask::InputProbe(int index) {
    if (index < 0 || index >= kMaxTaskFiles) return nullptr;
    auto& probe = m_probes[size_t(index)];
    // Created on first request; later calls return the same probe, and an index outside 0 to 19
    // yields null.
    if (!probe) probe = std::make_unique<TAVProbe>();
    return probe.get();
}

// ---- TConvertThread ----

TConvertThread::TConvertThread(TCustomConvertTask& task, TThreadPriority priority)
    : m_task(task), m_priority(priority), m_done(task.m_workerDone) {
    // Reset here rather than when the thread begins, so that a stop right after the start
    // already waits for the worker.
    m_done->Reset();
}

void TConvertThread::Resume() {
    try {
        // The lambda captures this; Execute frees the object, so nothing may touch it after the
        // thread starts.
        std::thread([this] { Execute(); }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the task ends with the reason.
        std::shared_ptr<TTaskEvent> done = m_done;
        TCustomConvertTask& task = m_task;
        delete this;
        task.End(std::string("Cannot create a worker thread: ") + e.what());
        done->Set();
    }
}

void TConvertThread::Execute() {
    // Copied first because delete this frees m_done, and the task may be freed as soon as the
    // event is set.
    std::shared_ptr<TTaskEvent> done = m_done;
    {
        std::lock_guard<std::mutex> g(m_task.m_stateLock);
        // Recording the id lets StopTask and StopAndWait called from this thread skip waiting for
        // themselves.
        m_task.m_workerId = std::this_thread::get_id();
    }
    ApplyThreadPriority(m_priority);  // a refused raise leaves the thread as it was
    try {
        m_task.Run();
    } catch (...) {
        // Run guards each of its steps; nothing is left to record here.
    }
    // The object is deleted before Set, so a waiter that frees the task never races this thread's
    // last use of it.
    delete this;
    done->Set();
}
