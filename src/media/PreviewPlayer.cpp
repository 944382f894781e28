// The player component: settings, Open/Stop/Pause/Resume/Seek, the play thread serving the
// player's event queue, and the event thread delivering position and state records.

#include "media/PreviewPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "media/PlayContext.h"
#include "media/VideoSurface.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

// Maps each TPlayState value to its enumerator's name; any value outside the switch, such as an
// int cast to TPlayState, falls through to "?".
const char* PlayStateName(TPlayState state) {
    switch (state) {
        case psPlay: return "psPlay";
        case psPause: return "psPause";
        case psResume: return "psResume";
        case psStep: return "psStep";
        case psStop: return "psStop";
        case psEnd: return "psEnd";
    }
    return "?";
}

// ---- event ring -------------------------------------------------------------------------

void TEventRing::Post(int kind, int state, int64_t timeStamp) {
    {
        // Empty is readIndex_ == writeIndex_, so the ring holds at most kSize - 1 records; the
        // newest record sits one slot behind writeIndex_, wrapping so that writeIndex_ 0 gives
        // slot kSize - 1.
        std::lock_guard<std::mutex> lock(mutex_);
        const int newest = (writeIndex_ + kSize - 1) % kSize;
        // A newer position replaces one not yet taken; a state replaces only the same state:
        // the host sees every change of state (psPlay then psPause of a paused open).
        if (readIndex_ != writeIndex_ && records_[newest].Kind == kind &&
            (kind != ekState || records_[newest].State == state)) {
            records_[newest] = TRecord{kind, state, timeStamp};
        } else {
            // When the ring is full, advancing writeIndex_ lands on readIndex_; pushing readIndex_
            // on as well drops the oldest record rather than the new one.
            writeIndex_ = (writeIndex_ + 1) % kSize;
            if (writeIndex_ == readIndex_) readIndex_ = (readIndex_ + 1) % kSize;
            // The new record goes into the slot writeIndex_ pointed at before it advanced.
            records_[(writeIndex_ + kSize - 1) % kSize] = TRecord{kind, state, timeStamp};
        }
        // Set under the mutex so the predicate in Wait cannot miss it; the notify happens after
        // the lock is released.
        signalled_ = true;
    }
    cond_.notify_all();
}

// Hands out the oldest record first and returns false when the ring is empty. signalled_ is
// cleared once the last record is taken, so the next Wait blocks again.
bool TEventRing::Take(TRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readIndex_ == writeIndex_) {
        signalled_ = false;
        return false;
    }
    record = records_[readIndex_];
    readIndex_ = (readIndex_ + 1) % kSize;
    if (readIndex_ == writeIndex_) signalled_ = false;
    return true;
}

// A negative timeout waits with no limit. Otherwise the call returns after the timeout even with
// nothing posted; either way it consumes nothing, and Take must still be called.
void TEventRing::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0)
        cond_.wait(lock, [this] { return signalled_; });
    else
        cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; });
}

// Drops every pending record and wakes no waiter.
void TEventRing::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    readIndex_ = writeIndex_ = 0;
    signalled_ = false;
}

// Counts records waiting to be taken, correcting for wrap. For example, writeIndex_ 1 and
// readIndex_ kSize - 2 give (1 - (kSize - 2) + kSize) % kSize = 3.
int TEventRing::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (writeIndex_ - readIndex_ + kSize) % kSize;
}

// ---- component --------------------------------------------------------------------------

TCustomPlayer::TCustomPlayer() { ResetRunState(); }

// The handlers are cleared first, so no host callback runs during teardown. With OnState null, the
// psStop posted on close becomes an ekQuit record, which still ends the event thread before it is
// joined.
TCustomPlayer::~TCustomPlayer() {
    OnPosition = nullptr;
    OnState = nullptr;
    OnHook = nullptr;
    Stop(true);
    JoinThreads(true);
    ResetConverters();
}

bool TCustomPlayer::AVLibLoaded() const { return MediaLibLoader().LibsLoaded(PlayerLibs); }

// Once the libraries are loaded, the folder is ignored; on failure the loader's message is kept in
// lastErrMsg_.
bool TCustomPlayer::LoadAVLib(const QString& folder) {
    TMediaLibLoader& loader = MediaLibLoader();
    if (loader.LibsLoaded(PlayerLibs)) return true;
    loader.SetLibraryPath(folder.toStdString());
    if (!loader.LoadLibs(PlayerLibs)) {
        lastErrMsg_ = loader.LastErrMsg();
        return false;
    }
    return true;
}

// Reads through a held shared_ptr copy, so the context cannot be freed between the null check and
// the read.
bool TCustomPlayer::Paused() const {
    const std::shared_ptr<PlayContext> ctx = HeldContext();
    return ctx && ctx->paused.load();
}

// Copies ctxOwner_ under its mutex; the copy keeps the context alive for as long as the caller
// holds it, even if a close releases ctxOwner_ meanwhile.
std::shared_ptr<PlayContext> TCustomPlayer::HeldContext() const {
    std::lock_guard<std::mutex> lock(ctxOwnerMutex_);
    return ctxOwner_;
}

// Compares against the owner while still holding the lock. A Pause or Resume that races with a
// close therefore cannot post its state after the psStop that ends the event thread.
void TCustomPlayer::PostStateWhileOpen(PlayContext* ctx, TPlayState state) {
    // The close lets go of the context under this mutex before the play thread posts psStop.
    std::lock_guard<std::mutex> lock(ctxOwnerMutex_);
    if (ctxOwner_.get() == ctx) PostState(state);
}

void TCustomPlayer::ReportError(const std::string& text, bool keep) {
    MediaLogger().Log(this, llError, text);
    if (keep) lastErrMsg_ = text;
}

// The flag is written under eventsMutex_, the same lock WaitFlag's predicate reads it under, so no
// change is lost. notify_all is used because several flags share one condition variable.
void TCustomPlayer::SetFlag(bool& flag, bool value) {
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        flag = value;
    }
    eventsCond_.notify_all();
}

// Returns true as soon as the flag is true, or false when the timeout passes with it still false.
bool TCustomPlayer::WaitFlag(bool& flag, int timeoutMs) {
    std::unique_lock<std::mutex> lock(eventsMutex_);
    return eventsCond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return flag; });
}

// On the main thread the check is handed to MainThread::WaitFor rather than blocking on the
// condition variable; the flag is still read under eventsMutex_.
bool TCustomPlayer::WaitFlagServing(bool& flag, int timeoutMs) {
    if (!MainThread::IsMainThread()) return WaitFlag(flag, timeoutMs);
    return MainThread::WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(eventsMutex_);
            return flag;
        },
        std::chrono::milliseconds(timeoutMs));
}

// seekDone_ starts true so that no seek waiter blocks before a seek is made; -1 marks that no
// position is known or posted yet.
void TCustomPlayer::ResetRunState() {
    surfaceOpen_ = false;
    positionPosted_ = false;
    lastPostedPosition_ = -1;
    position_ = -1;
    stepFlag_ = false;
    SetFlag(seekDone_, true);
    seeking_ = false;
}

// state_ is always updated. Without an OnState handler only psStop reaches the ring, as ekQuit, so
// that the event thread still learns when to end.
void TCustomPlayer::PostState(TPlayState state) {
    state_ = state;
    if (OnState)
        ring_.Post(TEventRing::ekState, state, 0);
    else if (state == psStop)
        ring_.Post(TEventRing::ekQuit, state, 0);
}

// Appends to the play thread's FIFO under queueMutex_ and notifies after unlocking.
void TCustomPlayer::PushEvent(int type, int data) {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.emplace_back(type, data);
    }
    queueCond_.notify_one();
}

// Blocks with no timeout until an event exists, then pops the oldest one; it always returns true.
bool TCustomPlayer::WaitEvent(std::pair<int, int>& event) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    queueCond_.wait(lock, [this] { return !queue_.empty(); });
    event = queue_.front();
    queue_.pop_front();
    return true;
}

// Only the audio subsystem is started, and only once until QuitSDL; the driver name may be null,
// in which case an empty string is logged.
bool TCustomPlayer::StartSDL() {
    if (sdlStarted_) return true;
    if (gSDL.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    sdlStarted_ = true;
    MediaLogger().LogFmt(this, llDebug, "using audio driver: %s\n",
                         gSDL.SDL_GetCurrentAudioDriver() ? gSDL.SDL_GetCurrentAudioDriver() : "");
    return true;
}

void TCustomPlayer::QuitSDL() {
    if (!sdlStarted_) return;
    sdlStarted_ = false;
    gSDL.SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Returns early when the libraries are absent, because sws_freeContext is reached through them.
// Otherwise it frees the four scaler contexts, nulls each one and empties the hook bitmap.
void TCustomPlayer::ResetConverters() {
    if (!AVLibLoaded()) return;
    for (SwsContext** s : {&hookToRGB_, &hookFromRGB_, &grabSws_, &displaySws_}) {
        if (*s) gSwScale.sws_freeContext(*s);
        *s = nullptr;
    }
    hookBitmap_.SetSize(0, 0);
}

// The order matters. The previous file is stopped and its threads joined, SDL is started, stale
// queue and ring contents are dropped, the context is opened, the host is told, and only then do
// the two threads start.
bool TCustomPlayer::Open(const QString& FileName, TVideoSurface* surface, bool Paused) {
    if (!AVLibLoaded()) {
        lastErrMsg_ = "libav or libsdl not loaded.";
        MediaLogger().Log(this, llError, lastErrMsg_);
        return false;
    }
    Stop(true);
    JoinThreads(true);
    // The default driver leaves SDL its own choice (SDL_AUDIODRIVER as the environment has
    // it); a named driver is put into the environment only while SDL starts.
    const char* driver = audioDriver_ == adDirectSound ? "dsound" : (audioDriver_ == adWaveOut ? "waveout" : nullptr);
    // The previous value is copied into a std::string because the pointer from getenv may not stay
    // valid after setenv. For example, adWaveOut with the variable unset sets "waveout", starts
    // SDL, then unsets it again.
    const char* previous = driver ? getenv("SDL_AUDIODRIVER") : nullptr;
    const std::string saved = previous ? previous : "";
    if (driver) setenv("SDL_AUDIODRIVER", driver, 1);
    const bool started = StartSDL();
    if (driver) {
        if (previous)
            setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
    }
    if (!started) {
        ReportError(Format("Could not initialize SDL with ScreenHandle(%u): %s",
                           unsigned(reinterpret_cast<uintptr_t>(surface)), gSDL.SDL_GetError()),
                    true);
        return false;
    }
    // With display disabled, no surface is used and video is turned off as well.
    if (disableDisplay_) disableVideo_ = true;
    surface_ = disableDisplay_ ? nullptr : surface;
    flushReady_ = true;
    {
        // Clears peQuit events that a Stop left behind, so they cannot reach the new play thread
        // and close the new file.
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
    }
    ring_.Clear();
    // If the open fails, SDL is shut down again, so a failed Open leaves the audio subsystem as it
    // found it.
    if (!ContextOpen(FileName, Paused)) {
        QuitSDL();
        return false;
    }
    PlayContext* ctx = ctx_.load();
    fileName_ = FileName;
    probe_.AttachContext(ctx->ic);
    ResetConverters();

    const int64_t duration = ctx->duration;
    int fw = -1, fh = -1;
    if (ctx->videoDec && ctx->videoDec->width > 0) {
        fw = ctx->videoDec->width;
        fh = ctx->videoDec->height;
    }
    // The host may change the screen size through sw and sh, which are copied back afterwards.
    // With triggerEventInMainThread_ set, the handler runs synchronously on the main thread.
    if (OnFileOpen) {
        int sw = screenWidth_, sh = screenHeight_;
        if (triggerEventInMainThread_)
            MainThread::RunSync([&] { OnFileOpen(this, duration, fw, fh, sw, sh); });
        else
            OnFileOpen(this, duration, fw, fh, sw, sh);
        screenWidth_ = sw;
        screenHeight_ = sh;
    }
    // A zero width or height falls back to the surface's client size; with no surface the size
    // stays as it is.
    if (surface_ && (screenWidth_ == 0 || screenHeight_ == 0)) {
        const QSize size = surface_->ClientSize();
        screenWidth_ = size.width();
        screenHeight_ = size.height();
    }
    eventTerminated_ = false;
    eventThreadEnded_ = false;
    playThreadEnded_ = false;
    // Each event thread gets its own stop flag, captured by value, so a detached thread keeps
    // seeing its own flag after eventStop_ is replaced by the next Open.
    eventStop_ = std::make_shared<std::atomic<bool>>(false);
    eventThread_ = std::thread([this, stop = eventStop_] { EventThreadRun(stop); });
    playThread_ = std::thread([this] { PlayThreadRun(); });
    return true;
}

void TCustomPlayer::PlayThreadRun() {
    playThreadEnded_ = false;
    PostState(psPlay);
    if (PlayContext* ctx = ctx_.load()) {
        // A paused open reports the pause once its first pictures are shown; without pictures
        // there is nothing to wait for.
        if (ctx->videoStream < 0 && ctx->openPausedCounter.exchange(0) > 0) ctx->openPauseOrder = 2;
        if (ctx->openPauseOrder.exchange(1) == 2) PostState(psPause);
    }
    try {
        for (;;) {
            std::pair<int, int> event;
            WaitEvent(event);
            // Every event is handled under playerMutex_, the lock Stop takes before closing from
            // the main thread.
            std::unique_lock<std::timed_mutex> lock(playerMutex_);
            PlayContext* ctx = ctx_.load();
            if (!ctx) break;
            if (ctx->closing) continue;  // Stop closes it on the main thread
            bool leave = false;
            switch (event.first) {
                case peQuitSystem:
                case peQuit:
                    ContextClose(ctx);
                    leave = true;
                    break;
                case peResize:
                    // Undoes SurfaceResized's packing: width in the high 16 bits, height in the
                    // low 16. For example, (1280 << 16) | 720 gives 1280 and 720.
                    screenWidth_ = event.second >> 16;
                    screenHeight_ = event.second & 0xFFFF;
                    OpenDisplay(ctx, true);
                    if (ctx->paused) Refresh(ctx, false);
                    break;
                case peExpose:
                    if (ctx->paused)
                        Refresh(ctx, false);
                    else
                        Display(ctx, true);
                    break;
                case peAllocate:
                    OpenDisplay(ctx, false);
                    AllocatePicture(ctx, event.second);
                    break;
                case peRefresh:
                    Refresh(ctx, true);
                    ctx->refreshPending = false;
                    break;
                case peAspect:
                    OpenDisplay(ctx, true);
                    Display(ctx, true);
                    break;
                default:
                    break;
            }
            if (leave) break;
        }
    } catch (const std::exception& e) {
        MediaLogger().Log(this, llFatal, std::string("PlayThread Exception: ") + e.what());
        std::unique_lock<std::timed_mutex> lock(playerMutex_);
        if (PlayContext* ctx = ctx_.load()) ContextClose(ctx);
    }
    // Always posted when the loop ends; it is what lets the event thread finish, as ekQuit when no
    // OnState handler is set.
    PostState(psStop);
    // Set last; Stop and JoinThreads wait on this flag before they join.
    playThreadEnded_ = true;
}

void TCustomPlayer::PostOpenPause(PlayContext* ctx) {
    // Before the play thread posted psPlay the pause waits for it: the host sees the states
    // in the order they are posted.
    int order = 0;
    // The exchange from 0 to 2 succeeds only while the play thread has not yet posted psPlay; the
    // play thread then posts psPause. Otherwise the pause is posted here directly.
    if (!ctx->openPauseOrder.compare_exchange_strong(order, 2)) PostState(psPause);
}

// ekQuit records carry nothing for the host and are never delivered.
void TCustomPlayer::DeliverRecord(const TEventRing::TRecord& record) {
    if (record.Kind == TEventRing::ekPosition) {
        if (OnPosition) OnPosition(this, record.TimeStamp);
    } else if (record.Kind == TEventRing::ekState) {
        if (OnState) OnState(this, TPlayState(record.State));
    }
}

// Drains the ring and delivers each record. The loop ends after delivering psStop or on ekQuit;
// when the ring is empty it sleeps up to 100 ms or until a post.
void TCustomPlayer::EventThreadRun(std::shared_ptr<std::atomic<bool>> stop) {
    while (!eventTerminated_ && !*stop) {
        TEventRing::TRecord record;
        bool ended = false;
        while (ring_.Take(record)) {
            if (record.Kind != TEventRing::ekQuit) {
                try {
                    if (triggerEventInMainThread_)
                        MainThread::RunSync([&] {
                            // deliveringEvent_ counts a running handler, and it is decremented on
                            // the exception path too, so JoinThreads can tell it is being called
                            // from inside a handler.
                            ++deliveringEvent_;
                            try {
                                DeliverRecord(record);
                            } catch (...) {
                                --deliveringEvent_;
                                throw;
                            }
                            --deliveringEvent_;
                        });
                    else
                        DeliverRecord(record);
                } catch (const std::exception& e) {
                    // A handler that opened another file has detached this thread and set its stop
                    // flag; from then on the members belong to the new file.
                    if (*stop) return;
                    MediaLogger().Log(this, llError, std::string("Exception in a player event handler: ") + e.what());
                }
                // Let go during the delivery (the handler opened or stopped): touch nothing.
                if (*stop) return;
            }
            if (record.Kind == TEventRing::ekQuit ||
                (record.Kind == TEventRing::ekState && record.State == psStop)) {
                ended = true;
                break;
            }
        }
        if (ended) break;
        ring_.Wait(100);
    }
    // A detached thread leaves eventThreadEnded_ alone, because that flag now belongs to the next
    // event thread.
    if (!*stop) eventThreadEnded_ = true;
}

void TCustomPlayer::JoinThreads(bool waitForEventThread) {
    if (playThread_.joinable()) {
        // A play thread that is still running is not joined; the call returns and leaves the event
        // thread as it is too.
        if (!playThreadEnded_) return;
        playThread_.join();
    }
    if (eventThread_.joinable()) {
        if (deliveringEvent_ > 0) {
            // Called from one of its own handlers: it cannot end before the handler returns.
            // Before a new file opens, let it go; it stops once the handler has returned.
            if (waitForEventThread) {
                *eventStop_ = true;
                eventThread_.detach();
                eventThreadEnded_ = true;
            }
            return;
        }
        if (!waitForEventThread && !eventThreadEnded_) return;
        // If psStop is never delivered within 3 s, a forced ekQuit plus eventTerminated_ makes the
        // loop end, followed by an unbounded wait.
        if (!MainThread::WaitFor([this] { return eventThreadEnded_.load(); }, std::chrono::milliseconds(3000))) {
            // A record that never arrives (no psStop posted) must not keep the thread.
            eventTerminated_ = true;
            ring_.Post(TEventRing::ekQuit, 0, 0);
            MainThread::WaitFor([this] { return eventThreadEnded_.load(); });
        }
        eventThread_.join();
    }
}

void TCustomPlayer::Stop(bool Wait) {
    // Held: the play thread may be closing it after an earlier quit request.
    if (const std::shared_ptr<PlayContext> ctx = HeldContext()) {
        // A paused context is unpaused before quitRequest is set and peQuit queued.
        if (ctx->paused) {
            TogglePause(ctx.get());
            stepFlag_ = false;
        }
        ctx->quitRequest = true;
        PushEvent(peQuit);
    }
    if (Wait) {
        // counter starts at 1 and rises on each pass that gets the lock. Passes 2 to 10 re-queue
        // peQuit; passes 11 to 20 re-queue it only while not insideRead; after that, or once the
        // context is closing, Stop closes it itself.
        int counter = 1;
        for (;;) {
            // Done only when the play thread has ended and no context remains.
            if (playThreadEnded_ && !ctx_.load()) break;
            if (MainThread::IsMainThread()) MainThread::Pump();
            if (playThreadEnded_) {
                // No play thread (it failed to start or already ended): close directly.
                std::unique_lock<std::timed_mutex> lock(playerMutex_);
                if (PlayContext* ctx = ctx_.load()) CloseFromStop(lock, ctx);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!ctx_.load()) continue;
            // Each pass waits 10 ms, then tries the lock up to 100 times at 1 ms each, pumping the
            // main thread every tenth try.
            std::unique_lock<std::timed_mutex> lock(playerMutex_, std::defer_lock);
            // Up to 100 ms, in short tries (a timed lock is invisible to the thread checker,
            // which then takes the unlock for one by another thread).
            // The holder may be waiting for the main thread: keep serving it meanwhile.
            for (int tries = 0; tries < 100 && !lock.try_lock(); ++tries) {
                if (MainThread::IsMainThread() && tries % 10 == 9) MainThread::Pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!lock.owns_lock()) continue;
            PlayContext* ctx = ctx_.load();
            if (!ctx) continue;
            ++counter;
            if (!ctx->closing && (counter <= 10 || (counter <= 20 && !ctx->insideRead)))
                PushEvent(peQuit);
            else
                CloseFromStop(lock, ctx);
        }
        MainThread::WaitFor([this] { return playThreadEnded_.load(); });
        // The event thread ends once psStop (or the quit record) is delivered.
        JoinThreads(deliveringEvent_ == 0);
        QuitSDL();
    }
}

void TCustomPlayer::Pause() {
    const std::shared_ptr<PlayContext> ctx = HeldContext();
    // Pausing a paused player does nothing; the state is posted only while the context is still
    // the owned one.
    if (!ctx || ctx->paused) return;
    TogglePause(ctx.get());
    stepFlag_ = false;
    PostStateWhileOpen(ctx.get(), psPause);
}

void TCustomPlayer::Resume() {
    const std::shared_ptr<PlayContext> ctx = HeldContext();
    if (!ctx || !ctx->paused) return;
    TogglePause(ctx.get());
    stepFlag_ = false;
    PostStateWhileOpen(ctx.get(), psResume);
}

void TCustomPlayer::SeekRequest(int64_t pos, int64_t rel, int flags, bool wait) {
    const std::shared_ptr<PlayContext> held = HeldContext();
    PlayContext* ctx = held.get();
    // A new request is ignored while an earlier one is still pending. Only the low 4 bits of the
    // flags are kept, and seekDone_ is cleared before the request becomes visible.
    if (!ctx || ctx->seekReq) return;
    seeking_ = true;
    ctx->seekPos = pos;
    ctx->seekRel = rel;
    ctx->seekFlags = flags & 0xF;
    SetFlag(seekDone_, false);
    {
        // Together, under the flags' lock: the video thread lets go of the hold on the paused
        // picture only while no request is pending, and checks that under the same lock.
        std::lock_guard<std::mutex> lock(eventsMutex_);
        ctx->seekPaused = ctx->paused.load();
        ctx->seekReq = true;
    }
    if (!wait) return;
    const bool main = MainThread::IsMainThread();
    auto waitFor = [&](bool& flag) {
        // Each wait ends if the context is replaced or closed, so a seek cannot wait forever. The
        // main thread checks every 10 ms and pumps between checks; other threads check every 100
        // ms.
        while (ctx_.load() == ctx && !WaitFlag(flag, main ? 10 : 100)) {
            if (main) MainThread::Pump();
        }
    };
    waitFor(seekDone_);
    // For video, it also waits for pictureOut_, a picture shown after the seek.
    if (ctx_.load() == ctx && ctx->videoStream >= 0) waitFor(pictureOut_);
}

void TCustomPlayer::Seek(int Flags, bool Wait, int64_t Position) {
    const std::shared_ptr<PlayContext> ctx = HeldContext();
    if (!ctx) return;
    // A byte seek passes Position through unchanged.
    if (Flags & AVSEEK_FLAG_BYTE) {
        SeekRequest(Position, 0, Flags, Wait);
        return;
    }
    int64_t target = Position;
    // Clamped to the duration, then offset by startTime. For example, duration 10,000,000,
    // startTime 500,000 and Position 12,000,000 give a target of 10,500,000 with rel 0; a Position
    // of 0 or less gives rel 1.
    if (ctx->duration >= 0 && target > ctx->duration) target = ctx->duration;
    target += ctx->startTime;
    SeekRequest(target, Position <= 0 ? 1 : 0, Flags, Wait);
}

void TCustomPlayer::SeekRelative(int Flags, bool Wait, double Seconds) {
    const std::shared_ptr<PlayContext> ctx = HeldContext();
    if (!ctx) return;
    if (Flags & AVSEEK_FLAG_BYTE) {
        // Computes a byte target from the current I/O position plus Seconds times bytes per
        // second, falling back to 180,000 when bit_rate is unknown. For example, bit_rate
        // 1,440,000 gives 180,000; Seconds -2 gives -360,000; from position 1,000,000 the target
        // is 640,000.
        const int64_t pos = ctx->ic->pb ? gAVFormat.avio_seek(ctx->ic->pb, 0, SEEK_CUR) : 0;
        const double rate = ctx->ic->bit_rate > 0 ? ctx->ic->bit_rate / 8.0 : 180000.0;
        const int64_t amount = int64_t(Seconds * rate);
        SeekRequest(std::max<int64_t>(pos, 0) + amount, amount, Flags, Wait);
        return;
    }
    const double clock = MasterClockOf(ctx.get());
    // The clock is in seconds and the target is scaled by 1,000,000. For example, clock 12.5 and
    // Seconds 3 give 15,500,000 with rel 3,000,000.
    SeekRequest(std::llround((clock + Seconds) * 1000000.0), std::llround(Seconds * 1000000.0), Flags, Wait);
}

double TCustomPlayer::MasterClock() {
    const std::shared_ptr<PlayContext> ctx = HeldContext();
    // Returns 0 when no context is held.
    return ctx ? MasterClockOf(ctx.get()) : 0;
}

void TCustomPlayer::SurfaceResized(int width, int height) {
    // Ignored without a context. Each dimension is masked to 16 bits, so values above 65535 wrap.
    if (ctx_.load()) PushEvent(peResize, (width & 0xFFFF) << 16 | (height & 0xFFFF));
}

void TCustomPlayer::SurfaceExposed() {
    if (ctx_.load()) PushEvent(peExpose);
}

void TPreviewPlayer::SetAspectRatio(float value) {
    // An equal value does nothing; the play thread is asked to redisplay only while playing.
    if (value == aspectRatio_) return;
    aspectRatio_ = value;
    if (Playing()) PushEvent(peAspect);
}
