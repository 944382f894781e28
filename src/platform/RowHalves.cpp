/*
 * Splits per-row work into two halves. The calling thread runs rows 0..middle while a helper
 * thread, one per calling thread, runs middle..rows. They hand over through a mutex and two
 * condition variables: Start passes a pointer to the caller's work function, and Wait must follow
 * before the next Start. ForRowHalves always waits before it returns, even when its own half
 * throws, so the helper never uses that function after the call ends.
 */
#include "platform/RowHalves.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// One helper thread per calling thread, made on first use and ended with the caller.
class THalfWorker {
public:
    // The thread starts at once and sleeps in Loop until Start or the destructor wakes it.
    THalfWorker() : m_thread([this] { Loop(); }) {}
    ~THalfWorker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock so Loop cannot miss it between its check and its wait.
            m_quit = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // Only the pointer is stored, so the function must stay alive until Wait returns. m_error is
    // reset so that an old half's exception is not returned again.
    void Start(const std::function<void(int, int)>* work, int first, int last) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work = work;
            m_first = first;
            m_last = last;
            m_error = nullptr;
            m_busy = true;
        }
        m_wake.notify_one();
    }

    // Waits for the half started last; returns its exception, if any.
    std::exception_ptr Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers a helper that finished before Wait was reached, and spurious
        // wake-ups.
        m_done.wait(lock, [this] { return !m_busy; });
        return m_error;
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_busy; });
            if (m_quit) return;
            const auto* work = m_work;
            const int first = m_first, last = m_last;
            // The copies are taken under the lock, which is released while the work runs.
            lock.unlock();
            std::exception_ptr error;
            try {
                (*work)(first, last);
            } catch (...) {
                // An exception escaping a std::thread function would call std::terminate, so it is
                // kept for Wait.
                error = std::current_exception();
            }
            lock.lock();
            m_error = error;
            m_busy = false;
            m_done.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(int, int)>* m_work = nullptr;
    int m_first = 0, m_last = 0;
    bool m_busy = false, m_quit = false;
    std::exception_ptr m_error;
    std::thread m_thread;  // last: starts after the members it uses exist
};

std::atomic<bool> gEnabled{true};

bool SeveralCores() {
    // hardware_concurrency() returns 0 when the count is unknown, which counts as one core here.
    static const bool several = std::thread::hardware_concurrency() > 1;
    return several;
}

}  // namespace

void SetRowHalvesEnabled(bool enabled) { gEnabled = enabled; }

void ForRowHalves(int rows, int align, const std::function<void(int first, int last)>& work) {
    if (rows <= 0) return;
    // Example: rows 100 with align 4 gives mask 3 and middle 50 & ~3 = 48, so the halves are 0..48
    // and 48..100. An align of 0 or 1 gives mask 0. Rows 100 with align 128 gives middle 0, so the
    // caller runs alone.
    const int mask = align > 1 ? align - 1 : 0;
    const int middle = (rows / 2) & ~mask;
    if (rows < kMinRowsToSplit || middle <= 0 || middle >= rows || !SeveralCores() || !gEnabled.load(std::memory_order_relaxed)) {
        work(0, rows);
        return;
    }
    thread_local THalfWorker helper;
    helper.Start(&work, middle, rows);
    std::exception_ptr mine;
    try {
        work(0, middle);
    } catch (...) {
        mine = std::current_exception();
    }
    // Waits even when the caller's half threw. When both halves throw, the caller's exception is
    // rethrown and the helper's is dropped.
    const std::exception_ptr theirs = helper.Wait();
    if (mine) std::rethrow_exception(mine);
    if (theirs) std::rethrow_exception(theirs);
}
