#pragma once
// One logger for the program's own components and the media libraries. Library output
// arrives in pieces from any thread; the pieces are joined into whole lines per thread and
// each line is delivered to OnLog, on the main thread by default.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct AVCodecContext;

enum TLogLevel : int {
    llQuiet = 0,
    llPanic,
    llFatal,
    llError,
    llWarning,
    llInfo,
    llVerbose,
    llDebug,
};

// (Sender, thread id, level, message)
using TLogEvent = std::function<void(const void*, uint32_t, TLogLevel, const std::string&)>;

struct TLogInfo {
    const void* Sender = nullptr;
    uint32_t ThreadID = 0;
    TLogLevel LogLevel = llQuiet;
    std::string LogMsg;
};

// Media-library scale (-8 quiet ... 48 debug) to TLogLevel and back.
TLogLevel MediaLevelToLogLevel(int mediaLevel);
int LogLevelToMediaLevel(TLogLevel level);

// The media log level of the process, in the library's scale (initially 32, info).
int MediaLogLevel();

class TMediaLogger {
public:
    // Only one logger may exist: a second one throws std::logic_error
    // "Allow creating only one instance of TMediaLogger.".
    TMediaLogger();
    ~TMediaLogger();
    TMediaLogger(const TMediaLogger&) = delete;
    TMediaLogger& operator=(const TMediaLogger&) = delete;

    TLogLevel LogLevel() const { return logLevel_.load(); }
    void SetLogLevel(TLogLevel level);
    // "quiet" ... "debug" (any case) or a number in the library's scale. A text that is
    // neither throws std::invalid_argument.
    void SetLogLevelByName(const std::string& name);

    bool TriggerEventInMainThread = true;
    // Assign before the logger is used from other threads.
    TLogEvent OnLog;

    // Installs the library log callback; requires av_log_set_callback and av_log_set_level.
    void HookLog();
    // Gives the library its own callback back (before libavutil is unloaded).
    void UnhookLog();
    void ApplyLogLevel();

    // Messages of the program's own components.
    void Log(const void* sender, TLogLevel level, const std::string& msg);
    void LogFmt(const void* sender, TLogLevel level, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));

    // Entry of the library's log callback (any thread). Public for tests.
    void LibraryLog(void* context, int level, const char* fmt, va_list args);

private:
    void DoLog(TLogInfo info);

    std::atomic<TLogLevel> logLevel_{llInfo};
    // Pending, not yet ended line of each thread. The lock guards the map; each entry's
    // text is touched only by its own thread (map nodes do not move).
    std::mutex listLock_;
    std::unordered_map<uint32_t, std::string> pending_;
};

// The first error-level message that the media libraries log for a set of their objects
// (the demuxer contexts and decoder contexts of one task): damaged input shows there. The
// messages are caught whatever the log level, before the level filter. A decoder context
// that is watched is also recognised in the copies that frame threading makes of it (they
// keep its opaque field, which the watch points at the context itself). Thread-safe; a
// watched object must be unwatched before it is freed (the destructor unwatches
// everything).
class TDamageWatch {
public:
    TDamageWatch() = default;
    ~TDamageWatch();
    TDamageWatch(const TDamageWatch&) = delete;
    TDamageWatch& operator=(const TDamageWatch&) = delete;

    // A library object with an AVClass (format, codec or I/O context).
    void Watch(void* context);
    // A decoder context; its frame-thread copies count too.
    void WatchDecoder(AVCodecContext* decoder);
    void Unwatch(const void* context);
    void UnwatchAll();
    // "[item] message" of the first error-level message; empty when there was none.
    std::string FirstMessage() const;
    void Clear();

    // Offers a message logged for context (any thread). Public for the logger and for tests.
    static void Offer(void* context, int mediaLevel, const char* fmt, va_list args);

private:
    void Note(const std::string& text);

    mutable std::mutex lock_;
    std::string first_;
    std::vector<const void*> contexts_;  // under the registry's lock
};

// The one logger, created on first use.
TMediaLogger& MediaLogger();

// Id of the calling thread as the logger reports it.
uint32_t CurrentThreadID();
