/*
 * Bridges the media library's log callback to the program's single logger and to damage watches.
 * LogCallback, installed by HookLog, first offers error-level messages about registered library
 * objects to their TDamageWatch. It then filters by gMediaLogLevel and hands the rest to
 * LibraryLog, which prefixes the object's name, joins fragments into whole lines per thread, and
 * delivers each line through DoLog to OnLog. gMediaLogLevel is kept in step with the logger's own
 * level by ApplyLogLevel. The damage registry gWatched maps each watched object to its watch under
 * gWatchLock, and gWatchedCount lets the callback skip the lock when nothing is watched.
 */
#include "engine/MediaLogger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/MediaLib.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

namespace {

// Library-scale level (32 is info), read by the callback without locking and written only by
// ApplyLogLevel.
std::atomic<int> gMediaLogLevel{32};
// Holds the one live logger; the constructor claims it and the destructor releases it.
std::atomic<TMediaLogger*> gLogger{nullptr};
// Serialises creation in MediaLogger, so two threads racing on first use do not both construct a
// logger.
std::mutex gLoggerCreation;

// Watched library objects and their damage watches (opaque values of watched decoders are
// listed too, pointing at their watch).
std::mutex gWatchLock;
// Keyed by the watched object or by a decoder's opaque value, mapping to its owning watch; each
// key has one owner, and the first Watch wins.
std::unordered_map<const void*, TDamageWatch*> gWatched;
// Kept equal to gWatched's size, so the hot log path can test for "nothing watched" without taking
// gWatchLock.
std::atomic<int> gWatchedCount{0};

// The argument list is copied before Offer because a va_list can be consumed only once, and
// LibraryLog still needs the original.
void LogCallback(void* context, int level, const char* fmt, va_list args) {
    // Damage is looked for before the level filter: it counts even when nothing is shown.
    if (level <= AV_LOG_ERROR && context && gWatchedCount.load(std::memory_order_relaxed) > 0) {
        va_list copy;
        va_copy(copy, args);
        TDamageWatch::Offer(context, level, fmt, copy);
        va_end(copy);
    }
    // Filtered lines return before any formatting.
    if (level > gMediaLogLevel.load(std::memory_order_relaxed)) return;
    MediaLogger().LibraryLog(context, level, fmt, args);
}

}  // namespace

// Rounds toward zero before the shift, then maps each band of 8 to one TLogLevel. Examples: -8
// becomes -1, shifts to -1 and gives 0 (llQuiet); 16 gives 2+1, llError; 32 gives llInfo; 48 and
// above give llDebug; anything below -15 gives llQuiet.
TLogLevel MediaLevelToLogLevel(int mediaLevel) {
    int v = mediaLevel;
    if (v < 0) v += 7;  // division rounding toward zero
    if (v < -8) return llQuiet;
    if (v < 48) return TLogLevel((v >> 3) + 1);
    return llDebug;
}

// Maps back to the start of each band: llQuiet gives -8, and llInfo (5) gives 32.
int LogLevelToMediaLevel(TLogLevel level) { return (int(level) - 1) * 8; }

int MediaLogLevel() { return gMediaLogLevel.load(); }

// The Linux kernel thread id, which differs for each thread in the process.
uint32_t CurrentThreadID() { return uint32_t(::syscall(SYS_gettid)); }

// The compare-exchange makes the claim atomic, so a second live instance throws even when both are
// constructed concurrently.
TMediaLogger::TMediaLogger() {
    TMediaLogger* expected = nullptr;
    if (!gLogger.compare_exchange_strong(expected, this))
        throw std::logic_error("Allow creating only one instance of TMediaLogger.");
}

TMediaLogger::~TMediaLogger() {
    TMediaLogger* self = this;
    // Releases the slot only if it still points at this instance.
    gLogger.compare_exchange_strong(self, nullptr);
}

// Double-checked: the unlocked load serves the common case, and the second load under the lock
// stops a second construction.
TMediaLogger& MediaLogger() {
    if (TMediaLogger* logger = gLogger.load()) return *logger;
    std::lock_guard<std::mutex> g(gLoggerCreation);
    if (TMediaLogger* logger = gLogger.load()) return *logger;
    // Lives until the program ends (or until somebody destroys it).
    return *new TMediaLogger();
}

void TMediaLogger::SetLogLevel(TLogLevel level) {
    // Pushes the level to the library only when it actually changed.
    if (logLevel_.exchange(level) != level) ApplyLogLevel();
}

// Does nothing until libavutil is resolved; HookLog calls it again after loading, so a level set
// earlier is applied then.
void TMediaLogger::ApplyLogLevel() {
    if (!gAVUtil.av_log_set_level) return;
    gMediaLogLevel = LogLevelToMediaLevel(logLevel_.load());
    gAVUtil.av_log_set_level(gMediaLogLevel);
}

// Names map to library-scale numbers and then through MediaLevelToLogLevel, so "warning" (24) and
// "24" both give llWarning. A number must fill the whole text: "24x" and "" are rejected, and so
// is a number out of int range, because stoi throws.
void TMediaLogger::SetLogLevelByName(const std::string& name) {
    static const struct {
        const char* name;
        int level;
    } kNames[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
                  {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
    for (const auto& n : kNames)
        if (strcasecmp(name.c_str(), n.name) == 0) {
            SetLogLevel(MediaLevelToLogLevel(n.level));
            return;
        }
    size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(name, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != name.size())
        throw std::invalid_argument("'" + name + "' is not a valid integer value");
    SetLogLevel(MediaLevelToLogLevel(value));
}

// Requires the resolved libavutil table; LoadLib calls it right after resolving libavutil.
void TMediaLogger::HookLog() {
    assert(gAVUtil.av_log_set_callback && gAVUtil.av_log_set_level);
    gAVUtil.av_log_set_callback(LogCallback);
    ApplyLogLevel();
}

// Hands back the library's default callback; does nothing once the table has been cleared.
void TMediaLogger::UnhookLog() {
    if (gAVUtil.av_log_set_callback && gAVUtil.av_log_default_callback)
        gAVUtil.av_log_set_callback(gAVUtil.av_log_default_callback);
}

// Messages at or below the current level pass, and llVerbose messages also pass at any level other
// than llQuiet. Nothing is sent while OnLog is unset.
void TMediaLogger::Log(const void* sender, TLogLevel level, const std::string& msg) {
    if (!OnLog) return;
    const TLogLevel current = logLevel_.load();
    if (level <= current || (level == llVerbose && current != llQuiet))
        DoLog(TLogInfo{sender, CurrentThreadID(), level, msg});
}

// Formats before the level check, so the formatting cost is paid even for messages that are then
// dropped.
void TMediaLogger::LogFmt(const void* sender, TLogLevel level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string msg = FormatV(fmt, args);
    va_end(args);
    Log(sender, level, msg);
}

// Repeats the level filter, so direct calls obey it too.
void TMediaLogger::LibraryLog(void* context, int level, const char* fmt, va_list args) {
    if (level > gMediaLogLevel.load(std::memory_order_relaxed)) return;
    std::string prefix;
    if (context) {
        // A library object starts with a pointer to its AVClass; its item_name, or else its
        // class_name, labels the line together with the object's address.
        const AVClass* avc = *static_cast<const AVClass**>(context);
        if (avc) {
            const char* item = avc->item_name ? avc->item_name(context) : avc->class_name;
            prefix = Format("[%s @ %p]", item ? item : "", context);
        }
    }
    char buffer[2048] = {};
    // vsnprintf always null-terminates within the buffer.
    std::vsnprintf(buffer, sizeof buffer, fmt, args);  // longer text is cut to fit

    const uint32_t tid = CurrentThreadID();
    std::string* pending;
    {
        std::lock_guard<std::mutex> g(listLock_);
        // The pointer stays valid after the lock is released, because unordered_map does not move
        // its elements on insert or rehash; only this thread writes this entry.
        pending = &pending_[tid];
    }
    // The prefix goes only at the start of a line, so fragments that continue a line are not
    // labelled again.
    if (pending->empty())
        *pending = prefix + buffer;
    else
        *pending += buffer;

    // Each complete line is cut off and delivered, and text after the last newline stays pending
    // for the thread's next call. Example: pending "a\nb" delivers "a" and keeps "b". Lines are
    // removed even when OnLog is unset.
    for (size_t lf = pending->find('\n'); lf != std::string::npos; lf = pending->find('\n')) {
        std::string line = pending->substr(0, lf);
        pending->erase(0, lf + 1);
        if (OnLog) DoLog(TLogInfo{this, tid, MediaLevelToLogLevel(level), std::move(line)});
    }
}

void TMediaLogger::DoLog(TLogInfo info) {
    // From other threads, when TriggerEventInMainThread is set, the call is handed to the main
    // thread through MainThread::RunSync; otherwise OnLog runs on the calling thread.
    if (TriggerEventInMainThread && !MainThread::IsMainThread())
        MainThread::RunSync([&] { OnLog(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg); });
    else
        OnLog(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
}

// ---- TDamageWatch ----

TDamageWatch::~TDamageWatch() { UnwatchAll(); }

// A null context is ignored. An object that is already watched, by this watch or another, keeps
// its current owner.
void TDamageWatch::Watch(void* context) {
    if (!context) return;
    std::lock_guard<std::mutex> g(gWatchLock);
    if (gWatched.emplace(context, this).second) {
        contexts_.push_back(context);
        ++gWatchedCount;
    }
}

// A decoder whose opaque is already set keeps it; only a null opaque is pointed at the decoder
// itself.
void TDamageWatch::WatchDecoder(AVCodecContext* decoder) {
    if (!decoder) return;
    // Frame threads decode in copies of the context that keep its opaque field: pointing
    // at the context itself, it leads the copies to the same entry.
    if (!decoder->opaque) decoder->opaque = decoder;
    Watch(decoder);
}

// Only an entry owned by this watch is removed, so one watch cannot drop another's registration.
void TDamageWatch::Unwatch(const void* context) {
    std::lock_guard<std::mutex> g(gWatchLock);
    auto it = gWatched.find(context);
    if (it == gWatched.end() || it->second != this) return;
    gWatched.erase(it);
    --gWatchedCount;
    for (size_t i = 0; i < contexts_.size(); ++i)
        if (contexts_[i] == context) {
            contexts_.erase(contexts_.begin() + std::ptrdiff_t(i));
            break;
        }
}

// Entries that no longer point at this watch are left alone; the local list is emptied either way.
void TDamageWatch::UnwatchAll() {
    std::lock_guard<std::mutex> g(gWatchLock);
    for (const void* context : contexts_) {
        auto it = gWatched.find(context);
        if (it != gWatched.end() && it->second == this) {
            gWatched.erase(it);
            --gWatchedCount;
        }
    }
    contexts_.clear();
}

std::string TDamageWatch::FirstMessage() const {
    std::lock_guard<std::mutex> g(lock_);
    return first_;
}

// Forgets the recorded message but keeps the registrations.
void TDamageWatch::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    first_.clear();
}

// Only the first message is kept; later ones are dropped until Clear.
void TDamageWatch::Note(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    if (first_.empty()) first_ = text;
}

// Looks up the object itself and then, for an AVCodecContext not found directly, its opaque value,
// which WatchDecoder sets so that frame-thread copies reach the original's entry. Trailing
// newlines, carriage returns and spaces are trimmed, and an empty result is not recorded.
void TDamageWatch::Offer(void* context, int mediaLevel, const char* fmt, va_list args) {
    if (!context || mediaLevel > AV_LOG_ERROR) return;
    const AVClass* avc = *static_cast<const AVClass**>(context);
    std::lock_guard<std::mutex> g(gWatchLock);
    auto it = gWatched.find(context);
    if (it == gWatched.end() && avc && avc->class_name && std::strcmp(avc->class_name, "AVCodecContext") == 0)
        it = gWatched.find(static_cast<AVCodecContext*>(context)->opaque);
    if (it == gWatched.end()) return;
    char buffer[1024] = {};
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    const char* item = avc ? (avc->item_name ? avc->item_name(context) : avc->class_name) : nullptr;
    // Held under the registry lock: the watch cannot go away meanwhile.
    it->second->Note(item && *item ? Format("[%s] %s", item, text.c_str()) : text);
}
