// The play context of the preview player: opening, the reader thread with its flow control,
// seeking and end-of-file handling, stream choice and decoder opening, the clocks, the
// refresh that decides when a picture is shown, the position bookkeeping and closing.

#include "media/PlayContext.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/MediaErrorText.h"
#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "engine/StreamChoice.h"
#include "engine/UnicodeProtocol.h"
#include "media/PlayerInput.h"
#include "media/PreviewPlayer.h"
#include "platform/Format.h"
#include "platform/MainThread.h"

namespace {

// Relative library time in seconds; for example, 2,500,000 microseconds gives 2.5.
double Now() { return gAVUtil.av_gettime_relative() / 1000000.0; }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int InterruptCallback(void* opaque) {
    auto* ctx = static_cast<PlayContext*>(opaque);
    // A non-zero return makes blocking library I/O give up; ReaderRun installs this with the
    // context as opaque, so setting abortRequest or quitRequest ends an open or read in progress.
    return ctx && (ctx->abortRequest.load() || ctx->quitRequest.load()) ? 1 : 0;
}

std::string NarrowName(const QString& name) { return name.toLocal8Bit().toStdString(); }

}  // namespace

// ---- open and close ---------------------------------------------------------------------

bool TCustomPlayer::ContextOpen(const QString& fileName, bool paused) {
    // Starts the reader thread, then polls openState every 10 ms, serving main-thread work when
    // called from the main thread. The reader sets 1 on success and -1 on failure. On success,
    // ownership passes to ctxOwner_ and the refresh thread starts. On failure, this waits for -2,
    // which the reader sets after its own cleanup, and then joins and deletes.
    auto* ctx = new (std::nothrow) PlayContext;
    if (!ctx) {
        ReportError("av_mallocz() failed.", true);
        return false;
    }
    if (paused) {
        ctx->paused = true;
        ctx->openPausedCounter = 1;
        stepFlag_ = false;
    }
    ctx->player = this;
    // CloseFromStop compares this serial with openSerial_ to tell whether the context it was given
    // is still the current one.
    ctx->serial = ++openSerial_;
    ctx->fileName = fileName;  // whole: any length the system takes
    ctx->xleft = 0;
    ctx->ytop = 0;
    ctx->avSyncType = stAudioMaster;
    ctx->sampleArray.assign(kSampleArraySize, 0);
    try {
        ctx->reader = std::thread([this, ctx] { ReaderRun(ctx); });
    } catch (const std::exception&) {
        ReportError("SDL_CreateThread() failed.", true);
        delete ctx;
        return false;
    }
    const bool main = MainThread::IsMainThread();
    // openState stays 0 while ReaderRun opens the input and its streams.
    while (ctx->openState == 0) {
        if (main) MainThread::Pump();
        SleepMs(10);
    }
    if (ctx->openState == 1) {
        {
            std::lock_guard<std::mutex> lock(ctxOwnerMutex_);
            // Set together under ctxOwnerMutex_, the lock ContextClose takes to clear both.
            ctxOwner_.reset(ctx);
            ctx_ = ctx;
        }
        // A file with no video stream, while display is enabled, gets the audio view.
        if (ctx->videoStream < 0 && !disableDisplay_) ctx->showAudio = 1;
        ctx->refreshEnded = false;
        ctx->refresh = std::thread([this, ctx] { RefreshRun(ctx); });
        return true;
    }
    // -1 comes before the reader's stream and input cleanup; -2 comes after it, so deleting the
    // context earlier would pull it from under the reader.
    while (ctx->openState != -2) {
        if (main) MainThread::Pump();
        SleepMs(10);
    }
    ctx->abortRequest = true;
    if (ctx->reader.joinable()) ctx->reader.join();
    delete ctx;
    ResetRunState();
    return false;
}

// Order matters here. The abort flag is set and picture waiters are woken first. Then the reader
// is joined; its cleanup closes the streams and joins the decoding threads. The refresh thread is
// joined next. Pictures and transform buffers are freed only after all of these threads are gone.
void TCustomPlayer::ContextClose(PlayContext* ctx) {
    ctx->abortRequest = true;
    {
        std::lock_guard<std::mutex> lock(ctx->pictqMutex);
        // Notified while holding the lock, so a waiter cannot check abortRequest and then miss
        // this wake-up.
        ctx->pictqCond.notify_all();
    }
    if (ctx->reader.joinable()) ctx->reader.join();
    if (ctx->refresh.joinable()) ctx->refresh.join();
    // Under each entry's lock: a grab of the current picture may be reading it.
    for (TPictureEntry& entry : ctx->pictq) {
        std::lock_guard<std::mutex> lock(entry.lock);
        if (entry.overlay) gAVUtil.av_frame_free(&entry.overlay);
        entry.filled = false;
    }
    if (ctx->rdft) gAVCodec.av_rdft_end(ctx->rdft);
    if (ctx->rdftData) gAVUtil.av_freep(&ctx->rdftData);
    std::shared_ptr<PlayContext> owner;
    {
        std::lock_guard<std::mutex> lock(ctxOwnerMutex_);
        owner = std::move(ctxOwner_);
        // With ctx_ cleared, calls such as TogglePause that compare ctx_ with their context stop
        // touching this one.
        ctx_ = nullptr;
    }
    ResetRunState();
    // Freed here unless a call of the host still holds it; then that call frees it.
    owner.reset();
}

void TCustomPlayer::CloseFromStop(std::unique_lock<std::timed_mutex>& lock, PlayContext* ctx) {
    // The threads are told to end and waited for with the mutex released and the main
    // thread's hand-overs served: a log line of the video thread or the reader waits for
    // the main thread, and what the main thread runs meanwhile (an event handler) may take
    // the mutex or stop the player itself. The play thread leaves a closing context alone.
    // Held for the whole close: what runs meanwhile may close it another way.
    const std::shared_ptr<PlayContext> hold = HeldContext();
    ctx->closing = true;
    ctx->abortRequest = true;
    {
        std::lock_guard<std::mutex> pictureLock(ctx->pictqMutex);
        ctx->pictqCond.notify_all();
    }
    // Taken before the mutex is released, because a new open may raise openSerial_ while this
    // waits.
    const uint64_t serial = ctx->serial;
    // The serial check guards against a later context that happens to sit at the same address.
    auto stillOpen = [&] { return ctx_.load() == ctx && openSerial_ == serial; };
    lock.unlock();
    // Returns once another path has closed the context, or once both the reader and the refresh
    // thread have ended.
    MainThread::WaitFor([&] { return !stillOpen() || (ctx->readerEnded && ctx->refreshEnded); });
    lock.lock();
    // Closing only when still current avoids a second close of a context already closed during the
    // wait.
    if (stillOpen()) ContextClose(ctx);
    // The play thread passed over the context's events: one more lets it see it gone.
    PushEvent(peQuit);
}

// ---- streams ----------------------------------------------------------------------------

bool TCustomPlayer::StreamOpen(PlayContext* ctx, int index) {
    // Creates and opens a decoder for the stream, then wires it in by media type. Video and
    // subtitles get their own decoding thread fed by their queue; audio opens and unpauses the
    // output device. On any failure the decoder is freed and false is returned.
    AVFormatContext* ic = ctx->ic;
    if (index < 0 || index >= int(ic->nb_streams)) return false;
    AVStream* st = ic->streams[index];
    AVCodecParameters* par = st->codecpar;
    const AVCodec* codec = gAVCodec.avcodec_find_decoder(par->codec_id);
    AVCodecContext* dec = codec ? gAVCodec.avcodec_alloc_context3(codec) : nullptr;
    int ret = -1;
    if (dec && gAVCodec.avcodec_parameters_to_context(dec, par) >= 0) {
        dec->pkt_timebase = st->time_base;
        dec->workaround_bugs = 1;
        dec->err_recognition = AV_EF_CAREFUL;
        dec->error_concealment = 3;
        dec->thread_count = 1;
        dec->lowres = 0;
        dec->idct_algo = 0;
        dec->skip_frame = AVDISCARD_DEFAULT;
        dec->skip_idct = AVDISCARD_DEFAULT;
        dec->skip_loop_filter = AVDISCARD_DEFAULT;
        // Opening runs under CodecLock, the lock also held around stream-info probing and decoder
        // freeing.
        std::lock_guard<std::mutex> lock(CodecLock());
        ret = gAVCodec.avcodec_open2(dec, codec, nullptr);
    }
    if (ret < 0) {
        ReportError("avcodec_open() failed.", false);
        if (dec) gAVCodec.avcodec_free_context(&dec);
        return false;
    }
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int channels = par->ch_layout.nb_channels;
        // Mono or stereo is kept; any other count, such as 6 channels, asks the device for 2.
        const int wanted = (channels == 1 || channels == 2) ? channels : 2;
        // AudioOpen is called with audioDec already set; on failure it is cleared before the
        // decoder is freed.
        ctx->audioDec = dec;
        if (!AudioOpen(ctx, wanted)) {
            ctx->audioDec = nullptr;
            std::lock_guard<std::mutex> lock(CodecLock());
            gAVCodec.avcodec_free_context(&dec);
            return false;
        }
    }
    // ReaderRun discards every stream first, so only streams that opened here pass packets.
    st->discard = AVDISCARD_DEFAULT;
    switch (dec->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
            ctx->videoStream = index;
            const AVRational rate = gAVFormat.av_guess_frame_rate(ic, st, nullptr);
            // For a guessed rate of 25/1 this gives 0.04 s; an unknown rate also falls back to
            // 0.04.
            ctx->frameDuration = (rate.num > 0 && rate.den > 0) ? double(rate.den) / rate.num : 0.04;
            {
                // Set under pictqMutex, the lock StreamClose takes to clear them and that a
                // picture grab reads them under.
                std::lock_guard<std::mutex> lock(ctx->pictqMutex);
                ctx->videoSt = st;
                ctx->videoDec = dec;
                ctx->frameTimer = Now();
            }
            // The queue starts with a flush packet, so the video thread's first packet tells its
            // decoder to flush.
            ctx->videoq.Start();
            ctx->video = std::thread([this, ctx] { VideoRun(ctx); });
            break;
        }
        case AVMEDIA_TYPE_AUDIO:
            ctx->audioStream = index;
            ctx->audioSt = st;
            ctx->audioDuration = st->duration != AV_NOPTS_VALUE
                                     ? gAVUtil.av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE})
                                     : -1;
            ctx->audioBufSize = 0;
            ctx->audioBufIndex = 0;
            // The coefficient is chosen so that coef raised to kAudioDiffAvgNb equals 0.01: a
            // difference weighs 1% of its first weight after that many more samples.
            ctx->audioDiffAvgCoef = std::exp(std::log(0.01) / kAudioDiffAvgNb);
            ctx->audioDiffAvgCount = 0;
            // Two 1024-sample blocks in seconds; at 44100 Hz this is 2048/44100, about 0.046 s.
            ctx->audioDiffThreshold = 2.0 * 1024 / ctx->audioRate;
            ctx->audioPktSent = false;
            ctx->audioq.Start();
            // 0 unpauses the device, which starts its audio callbacks.
            gSDL.SDL_PauseAudioDevice(ctx->audioDev, 0);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ctx->subtitleStream = index;
            ctx->subtitleSt = st;
            ctx->subtitleDec = dec;
            for (auto& entry : ctx->subpq)
                if (!entry.sub) entry.sub = static_cast<AVSubtitle*>(gAVUtil.av_mallocz(sizeof(AVSubtitle)));
            ctx->subtitleq.Start();
            ctx->subtitle = std::thread([this, ctx] { SubtitleRun(ctx); });
            break;
        default: {
            // A stream this player does not play.
            std::lock_guard<std::mutex> lock(CodecLock());
            gAVCodec.avcodec_free_context(&dec);
            st->discard = AVDISCARD_ALL;
            return false;
        }
    }
    return true;
}

// Stops the stream's consumer before freeing anything. It aborts the queue, wakes waiters, and
// joins the thread (or closes audio output). It then flushes leftover packets, detaches the
// decoder and frees it under CodecLock. Freeing the decoder while its thread still decodes would
// leave that thread on freed memory.
void TCustomPlayer::StreamClose(PlayContext* ctx, int index) {
    AVFormatContext* ic = ctx->ic;
    if (index < 0 || index >= int(ic->nb_streams)) return;
    AVCodecContext* dec = nullptr;
    if (index == ctx->videoStream) {
        // Abort makes a blocked Get return -1; the pictq notify wakes the thread if it waits for a
        // free picture slot.
        ctx->videoq.Abort();
        {
            std::lock_guard<std::mutex> lock(ctx->pictqMutex);
            ctx->pictqCond.notify_all();
        }
        if (ctx->video.joinable()) ctx->video.join();
        // Flushed only after the join, since Abort leaves the packets queued.
        ctx->videoq.Flush();
        {
            // A grab of the current picture reads the decoder's size under this lock.
            std::lock_guard<std::mutex> lock(ctx->pictqMutex);
            dec = ctx->videoDec;
            ctx->videoDec = nullptr;
            ctx->videoSt = nullptr;
        }
        ctx->videoStream = -1;
    } else if (index == ctx->audioStream) {
        ctx->audioq.Abort();
        AudioClose(ctx);
        ctx->audioq.Flush();
        if (ctx->swr) gSwResample.swr_free(&ctx->swr);
        if (ctx->audioPkt) gAVCodec.av_packet_free(&ctx->audioPkt);
        if (ctx->audioFrame) gAVUtil.av_frame_free(&ctx->audioFrame);
        dec = ctx->audioDec;
        ctx->audioDec = nullptr;
        ctx->audioStream = -1;
        ctx->audioSt = nullptr;
        ctx->audioDuration = -1;
    } else if (index == ctx->subtitleStream) {
        ctx->subtitleq.Abort();
        {
            std::lock_guard<std::mutex> lock(ctx->subpqMutex);
            // Wakes a subtitle thread waiting for a free slot; Refresh also empties the subtitle
            // queue when it sees this mark.
            ctx->subtitleStreamChanged = true;
        }
        ctx->subpqCond.notify_all();
        if (ctx->subtitle.joinable()) ctx->subtitle.join();
        ctx->subtitleq.Flush();
        for (auto& entry : ctx->subpq) {
            if (!entry.sub) continue;
            gAVCodec.avsubtitle_free(entry.sub);
            gAVUtil.av_freep(&entry.sub);
        }
        ctx->subpqSize = ctx->subpqRindex = ctx->subpqWindex = 0;
        dec = ctx->subtitleDec;
        ctx->subtitleDec = nullptr;
        ctx->subtitleStream = -1;
        ctx->subtitleSt = nullptr;
    }
    // Set for every closed stream, so the demuxer drops its packets from now on.
    ic->streams[index]->discard = AVDISCARD_ALL;
    if (dec) {
        std::lock_guard<std::mutex> lock(CodecLock());
        gAVCodec.avcodec_free_context(&dec);
    }
}

// ---- reader -----------------------------------------------------------------------------

void TCustomPlayer::ReaderRun(PlayContext* ctx) {
    // Runs on the reader thread. It opens the input and picks and opens streams, then sets
    // openState to 1 to release ContextOpen. It then reads packets into the three queues, handling
    // pause, seek, flow control and end of file, until abortRequest. On open failure it sets -1,
    // cleans up, pushes peQuit and sets -2.
    const std::string name = NarrowName(ctx->fileName);
    bool leftWithError = false;
    AVFormatContext* ic = gAVFormat.avformat_alloc_context();
    ctx->videoStream = ctx->audioStream = ctx->subtitleStream = -1;
    if (ic) {
        // The callback is installed before the open, so an abort also cuts a slow open short.
        ic->interrupt_callback.callback = InterruptCallback;
        ic->interrupt_callback.opaque = ctx;
    }
    AVDictionary* options = nullptr;
    // The frame size is passed only when both dimensions are positive.
    if (frameWidth_ > 0 && frameHeight_ > 0)
        gAVUtil.av_dict_set(&options, "video_size", Format("%dx%d", frameWidth_, frameHeight_).c_str(), 0);
    gAVUtil.av_dict_set(&options, "framerate", "25", 0);
    int err;
    if (!ic) {
        err = AVERROR(ENOMEM);
    } else if (IsPolledInput(ctx->fileName)) {
        err = OpenPolledInput(&ctx->polledInput, ctx->fileName, ic->interrupt_callback);
        if (err < 0) {
            gAVFormat.avformat_free_context(ic);
        } else {
            ic->pb = ctx->polledInput;
            err = gAVFormat.avformat_open_input(&ic, FileNameToURL(ctx->fileName).c_str(), nullptr, &options);
            if (err < 0) ClosePolledInput(&ctx->polledInput);  // the library freed ic, not our I/O
        }
    } else {
        err = OpenInputURL(&ic, FileNameToURL(ctx->fileName), nullptr, &options);
    }
    gAVUtil.av_dict_free(&options);
    if (err < 0) {
        ic = nullptr;
        lastErrMsg_ = name + ": " + MediaErrorText(err);
        goto cleanup;
    }
    // ctx->ic is set only after a successful open; cleanup uses it to choose a full close over a
    // plain free.
    ctx->ic = ic;
    {
        int ret;
        {
            std::lock_guard<std::mutex> lock(CodecLock());
            ret = gAVFormat.avformat_find_stream_info(ic, nullptr);
        }
        if (ret < 0) {
            lastErrMsg_ = Format("%s: could not find codec parameters", name.c_str());
            goto cleanup;
        }
    }
    // Stream-info probing may read a short input to its end. Clearing the mark keeps the loop's
    // avio_feof check from treating the file as finished before any packet is read.
    if (ic->pb) ic->pb->eof_reached = 0;
    ctx->stillImage = ic->iformat && std::strcmp(ic->iformat->name, "image2") == 0;
    ctx->capture = ic->iformat && (std::strcmp(ic->iformat->name, "vfwcap") == 0 ||
                                   std::strcmp(ic->iformat->name, "video4linux2,v4l2") == 0);
    // A missing start counts as 0; a missing duration is -1, which UpdatePosition's duration
    // checks skip.
    ctx->startTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    ctx->duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
    {
        // Indexed by media type: the chosen stream index, how many streams were seen, and the best
        // frame count so far.
        int chosen[AVMEDIA_TYPE_NB];
        int seen[AVMEDIA_TYPE_NB];
        int64_t frames[AVMEDIA_TYPE_NB];
        for (int k = 0; k < AVMEDIA_TYPE_NB; ++k) {
            chosen[k] = -1;
            seen[k] = 0;
            frames[k] = -1;
        }
        // Frames seen during the analysis; a file that cannot be counted falls back on
        // the container's own count, else 1 so that the first stream of a kind is taken.
        const std::vector<int64_t> analysed = CountAnalysisFrames(ic);
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            AVStream* st = ic->streams[i];
            st->discard = AVDISCARD_ALL;
            const int kind = st->codecpar->codec_type;
            // Streams of unknown type (negative) or out of range are skipped.
            if (kind < 0 || kind >= AVMEDIA_TYPE_NB) continue;
            ++seen[kind];
            const int64_t count = i < analysed.size() ? analysed[i] : (st->nb_frames > 0 ? st->nb_frames : 1);
            // Strictly greater, so on a tie the earlier stream stays; two audio streams counted
            // 300 and 300 keep the first.
            if (count > frames[kind]) {
                frames[kind] = count;
                chosen[kind] = int(i);
            }
        }
        if (!disableAudio_ && chosen[AVMEDIA_TYPE_AUDIO] >= 0) StreamOpen(ctx, chosen[AVMEDIA_TYPE_AUDIO]);
        if (!disableVideo_ && chosen[AVMEDIA_TYPE_VIDEO] >= 0) StreamOpen(ctx, chosen[AVMEDIA_TYPE_VIDEO]);
        // Subtitles are gated by disableVideo_, not by a subtitle setting.
        if (!disableVideo_ && chosen[AVMEDIA_TYPE_SUBTITLE] >= 0) StreamOpen(ctx, chosen[AVMEDIA_TYPE_SUBTITLE]);
    }
    // A subtitle stream alone is not enough to play.
    if (ctx->videoStream < 0 && ctx->audioStream < 0) {
        lastErrMsg_ = Format("%s: could not open codecs, no stream to play.", name.c_str());
        goto cleanup;
    }
    ctx->openState = 1;

    {
        AVPacket* pkt = gAVCodec.av_packet_alloc();
        bool eof = false;
        while (!ctx->abortRequest) {
            if (ctx->quitRequest) {
                // Stopping: nothing more to read; the close comes from the play thread.
                SleepMs(10);
                continue;
            }
            const bool paused = ctx->paused;
            // Pause changes reach the demuxer only on a change; readPauseReturn is kept for
            // TogglePause's ENOSYS check.
            if (paused != ctx->lastPaused) {
                ctx->lastPaused = paused;
                if (paused)
                    ctx->readPauseReturn = gAVFormat.av_read_pause(ic);
                else
                    gAVFormat.av_read_play(ic);
            }
            if (ctx->seekReq) {
                const int64_t target = ctx->seekPos;
                // A relative seek bounds the landing window on the side it came from. For example,
                // seekPos 10,000,000 and seekRel 5,000,000 give minTs 5,000,002 and maxTs
                // INT64_MAX, so the landing point must be after the old position.
                const int64_t minTs = ctx->seekRel > 0 ? target - ctx->seekRel + 2 : INT64_MIN;
                const int64_t maxTs = ctx->seekRel < 0 ? target - ctx->seekRel - 2 : INT64_MAX;
                int ret = gAVFormat.avformat_seek_file(ic, -1, minTs, target, maxTs, ctx->seekFlags);
                // Fallbacks: the older seek call with the same flags, then with the backward flag
                // flipped.
                if (ret < 0) ret = gAVFormat.av_seek_frame(ic, -1, target, ctx->seekFlags);
                if (ret < 0) ret = gAVFormat.av_seek_frame(ic, -1, target, ctx->seekFlags ^ AVSEEK_FLAG_BACKWARD);
                if (ret < 0) {
                    ReportError(Format("%s: error while seeking", name.c_str()), false);
                    // Releases anything waiting on pictureOut_ for a picture after the seek.
                    if (ctx->videoStream >= 0) SetFlag(pictureOut_, true);
                } else {
                    if (ctx->audioStream >= 0) {
                        // Old packets are dropped, and a flush packet tells the decoder to drop
                        // its state as well.
                        ctx->audioq.Flush();
                        ctx->audioq.PutFlush();
                    }
                    if (ctx->subtitleStream >= 0) {
                        ctx->subtitleq.Flush();
                        ctx->subtitleq.PutFlush();
                    }
                    if (ctx->videoStream >= 0) {
                        // Under the flags' lock, so that a picture decoded before the seek
                        // cannot mark itself out after this.
                        int64_t serial;
                        {
                            std::lock_guard<std::mutex> lock(eventsMutex_);
                            serial = ++ctx->seekSerial;
                            pictureOut_ = false;
                        }
                        ctx->videoq.Flush();
                        // The serial rides in the flush packet's pos, so each decoded picture can
                        // be matched to its seek.
                        ctx->videoq.PutFlush(serial);
                    }
                    // A demuxer may seek by its own index without touching the byte reader,
                    // whose end mark would then stand for the new place.
                    if (ic->pb) ic->pb->eof_reached = 0;
                }
                // End-of-file state is reset so the end is detected and reported again from the
                // new place.
                ctx->eofReported = false;
                ctx->drained = false;
                ctx->videoFinished = false;
                {
                    std::lock_guard<std::mutex> lock(eventsMutex_);
                    ctx->seekReq = false;
                }
                // Makes Refresh drop each picture as it comes due (dropMode).
                ctx->afterSeek = true;
                SetFlag(seekDone_, true);
                // Without video the seek is finished here; with video, seeking_ is left set.
                if (ctx->videoStream < 0) seeking_ = false;
                eof = false;
            }
            const int64_t total = ctx->audioq.Size() + ctx->videoq.Size() + ctx->subtitleq.Size();
            // Sleeps when the queues hold more than kMaxQueueSize bytes in all, or when every open
            // stream already has enough. Enough means audio bytes above kMinAudioQueueSize and
            // video and subtitle packets above kMinFrames; a closed stream counts as satisfied.
            if (total > kMaxQueueSize ||
                ((ctx->audioStream < 0 || ctx->audioq.Size() > kMinAudioQueueSize) &&
                 (ctx->videoStream < 0 || ctx->videoq.Count() > kMinFrames) &&
                 (ctx->subtitleStream < 0 || ctx->subtitleq.Count() > kMinFrames))) {
                SleepMs(10);
                continue;
            }
            // While at the end, each pass queues another empty packet for the video decoder.
            if (eof || (ic->pb && gAVFormat.avio_feof(ic->pb))) {
                if (ctx->videoStream >= 0) {
                    ctx->videoq.PutEmpty(ctx->videoStream);
                    // No picture comes any more once the decoder has given its last one;
                    // until then the packets read before the end still make pictures.
                    if (ctx->videoFinished && ctx->flushSerial == ctx->seekSerial) SetFlag(pictureOut_, true);
                }
                SleepMs(10);
                // Size counts 72 per node even for markers, so drained is set only when all three
                // queues hold no node at all.
                if (ctx->audioq.Size() + ctx->videoq.Size() + ctx->subtitleq.Size() == 0) ctx->drained = true;
                continue;
            }
            ctx->insideRead = true;
            const int ret = gAVFormat.av_read_frame(ic, pkt);
            ctx->insideRead = false;
            if (ctx->abortRequest || ctx->quitRequest) {
                // A read that the interrupt callback cut short is no error of the file.
                if (ret >= 0) gAVCodec.av_packet_unref(pkt);
                continue;
            }
            if (ret < 0) {
                // EAGAIN means no data yet: retry after 10 ms without marking the end.
                if (ret == AVERROR(EAGAIN)) {
                    SleepMs(10);
                    continue;
                }
                // A read error other than the end leaves no more pictures to wait for.
                if (ctx->videoStream >= 0 && ret != AVERROR_EOF) SetFlag(pictureOut_, true);
                // Logged once per end, and never for a still image.
                if (!ctx->stillImage && !ctx->eofReported) {
                    ctx->eofReported = true;
                    if (ret == AVERROR_EOF)
                        MediaLogger().LogFmt(this, llInfo, "reach end of file: %s", name.c_str());
                    else
                        ReportError(Format("error #%d while reading file: %s", ret, name.c_str()), false);
                }
                if (ret == AVERROR_EOF) {
                    eof = true;
                    continue;
                }
                // On an I/O error the loop stops reading and idles until abortRequest, leaving
                // teardown to the close path.
                if (ic->pb && ic->pb->error) {
                    leftWithError = true;
                    break;
                }
                SleepMs(100);
                continue;
            }
            if (pkt->stream_index == ctx->audioStream)
                ctx->audioq.Put(pkt);
            else if (pkt->stream_index == ctx->videoStream)
                ctx->videoq.Put(pkt);
            else if (pkt->stream_index == ctx->subtitleStream)
                ctx->subtitleq.Put(pkt);
            // Put took its own reference; this unref empties pkt for the next read and drops
            // packets of streams not opened.
            gAVCodec.av_packet_unref(pkt);
        }
        gAVCodec.av_packet_free(&pkt);
        if (leftWithError)
            while (!ctx->abortRequest) SleepMs(100);
    }

cleanup:
    // Any exit before success counts as failure (-1).
    if (ctx->openState != 1) ctx->openState = -1;
    if (ctx->ic) {
        // StreamClose joins each decoding thread before the input it reads from is closed.
        if (ctx->audioStream >= 0) StreamClose(ctx, ctx->audioStream);
        if (ctx->videoStream >= 0) StreamClose(ctx, ctx->videoStream);
        if (ctx->subtitleStream >= 0) StreamClose(ctx, ctx->subtitleStream);
        probe_.AttachContext(nullptr);
        ctx->ic->interrupt_callback.callback = nullptr;
        CloseInputURL(&ctx->ic);
    } else if (ic) {
        gAVFormat.avformat_free_context(ic);
    }
    ClosePolledInput(&ctx->polledInput);
    // Only a failed open pushes peQuit and sets -2, the value ContextOpen waits for.
    if (ctx->openState == -1) {
        PushEvent(peQuit);
        ctx->openState = -2;
    }
    // Set last, so CloseFromStop's wait sees it only after the input is closed.
    ctx->readerEnded = true;
}

void TCustomPlayer::RefreshRun(PlayContext* ctx) {
    while (!ctx->abortRequest) {
        // exchange pushes an event only when refreshPending was false, so at most one refresh
        // event is pending at a time.
        if (!ctx->refreshPending.exchange(true)) PushEvent(peRefresh);
        // 20 ms while the audio view is shown, 5 ms otherwise.
        SleepMs(ctx->audioStream >= 0 && ctx->showAudio ? 20 : 5);
    }
    ctx->refreshEnded = true;
}

// ---- clocks -----------------------------------------------------------------------------

double TCustomPlayer::AudioClock(PlayContext* ctx) {
    // Assumes 2-byte samples; 44100 Hz stereo gives 176400 bytes per second.
    const int bytesPerSec = ctx->audioRate * 2 * ctx->audioChannels;
    double pts = ctx->audioClock;
    // The bytes not yet played are subtracted; 8820 bytes left at 176400 bytes/s move the clock
    // back 0.05 s.
    if (bytesPerSec > 0) pts -= double(int(ctx->audioBufSize) - int(ctx->audioBufIndex)) / bytesPerSec;
    return pts;
}

double TCustomPlayer::VideoClock(PlayContext* ctx) {
    // Paused, the clock stays at the last shown picture.
    if (ctx->paused) return ctx->videoCurrentPts;
    // Before the first picture is shown (drift 0), the clock reads the start time in seconds.
    if (ctx->videoCurrentPtsDrift == 0) return ctx->startTime / 1000000.0;
    // The drift was set as pts minus wall time at display, so the clock runs on with real time.
    return ctx->videoCurrentPtsDrift + Now();
}

double TCustomPlayer::ExternalClock(PlayContext* ctx) {
    return ctx->externalClock + (gAVUtil.av_gettime_relative() - ctx->externalClockTime) / 1000000.0;
}

double TCustomPlayer::MasterClockOf(PlayContext* ctx) {
    switch (ctx->avSyncType) {
        // When the master stream is absent, the other stream's clock is used.
        case stVideoMaster: return ctx->videoStream >= 0 ? VideoClock(ctx) : AudioClock(ctx);
        case stAudioMaster: return ctx->audioStream >= 0 ? AudioClock(ctx) : VideoClock(ctx);
        default: return ExternalClock(ctx);
    }
}

// Returns the wall time a picture is due. The frame timer is advanced by the pts step since the
// previous picture, corrected against the master clock. For example, pts 1.04 after 1.00 gives a
// delay of 0.04. With the video clock 0.2 s behind the master, the delay becomes 0 and the picture
// is shown at once. 0.2 s ahead, it becomes 0.08.
double TCustomPlayer::ComputeTargetTime(PlayContext* ctx, double pts) {
    // The first picture after a flush (the start or a seek) is due as it comes: the frame
    // timer, set when the decoder flushed, would make it late by the time it took to
    // decode, and late pictures raise the skip factor.
    if (ctx->frameLastPts == double(AV_NOPTS_VALUE)) ctx->frameTimer = Now();
    double delay = pts - ctx->frameLastPts;
    // A step of 0 or less, or of 10 s or more (a pts jump), reuses the last good delay.
    if (delay <= 0 || delay >= 10.0)
        delay = ctx->frameLastDelay;
    else
        ctx->frameLastDelay = delay;
    ctx->frameLastPts = pts;
    const bool audioMaster = ctx->avSyncType == stAudioMaster && ctx->audioStream >= 0;
    // Corrected only when audio or the external clock leads and neither clock in use is stale.
    if ((audioMaster || ctx->avSyncType == stExternalMaster) && !ctx->videoClockStale &&
        !(audioMaster && ctx->audioClockStale)) {
        const double diff = VideoClock(ctx) - MasterClockOf(ctx);
        const double threshold = std::max(delay, kSyncThreshold);
        // Differences of kNoSyncThreshold or more are left uncorrected.
        if (std::fabs(diff) < kNoSyncThreshold) {
            if (diff <= -threshold)
                delay = 0;
            else if (diff >= threshold)
                delay = 2 * delay;
        }
    }
    ctx->frameTimer += delay;
    return ctx->frameTimer;
}

// Returns the byte count to play from the chunk, stretched or shrunk so audio follows a video or
// external master. With an audio master the size is unchanged. At 44100 Hz stereo (4-byte frames)
// and a diff of 0.01 s, the wanted size is size + 441*4 = size + 1764 bytes before clamping.
int TCustomPlayer::SynchronizeAudio(PlayContext* ctx, int size) {
    const int frame = 2 * ctx->audioChannels;
    if (!((ctx->avSyncType == stVideoMaster && ctx->videoStream >= 0) || ctx->avSyncType == stExternalMaster))
        return size;
    const double diff = AudioClock(ctx) - MasterClockOf(ctx);
    // A difference at or above kNoSyncThreshold resets the running average.
    if (diff >= kNoSyncThreshold) {
        ctx->audioDiffAvgCount = 0;
        ctx->audioDiffCum = 0;
        return size;
    }
    ctx->audioDiffCum = diff + ctx->audioDiffAvgCoef * ctx->audioDiffCum;
    // The first kAudioDiffAvgNb calls only build the average.
    if (ctx->audioDiffAvgCount < kAudioDiffAvgNb) {
        ++ctx->audioDiffAvgCount;
        return size;
    }
    // Multiplying by (1 - coef) turns the weighted sum into a weighted mean.
    const double avg = ctx->audioDiffCum * (1.0 - ctx->audioDiffAvgCoef);
    if (std::fabs(avg) < ctx->audioDiffThreshold) return size;
    int wanted = size + int(std::lround(diff * ctx->audioRate)) * frame;
    // Bounds are kept to whole sample frames, kSampleCorrectionPercentMax percent either way.
    const int minSize = size / frame * (100 - kSampleCorrectionPercentMax) / 100 * frame;
    const int maxSize = size / frame * (100 + kSampleCorrectionPercentMax) / 100 * frame;
    wanted = std::clamp(wanted, minSize, maxSize);
    if (wanted > size) {
        // The chunk buffer is sized for 10% more than any converted chunk (DecodeAudioChunk).
        if (size_t(wanted) > ctx->audioBuf.size()) wanted = int(ctx->audioBuf.size()) / frame * frame;
        // Growth repeats the chunk's last sample frame into the added bytes.
        const uint8_t* last = ctx->audioBuf.data() + size - frame;
        for (uint8_t* q = ctx->audioBuf.data() + size; q < ctx->audioBuf.data() + wanted; q += frame)
            std::memcpy(q, last, size_t(frame));
    }
    return wanted;
}

// ---- refresh and position ---------------------------------------------------------------

void TCustomPlayer::Refresh(PlayContext* ctx, bool advance) {
    // Handles one refresh event. Under pictqMutex it returns early if the front picture is not yet
    // due, drops late pictures, and sets the video clock from the picture it shows. It then
    // retires expired subtitles and displays. With advance, it pops the shown picture. With no
    // video it only displays and updates the position.
    bool dropped = false;
    if (ctx->videoSt) {
        for (;;) {
            // While afterSeek is set, each picture is dropped as it comes due.
            const bool dropMode = ctx->afterSeek;
            std::unique_lock<std::mutex> lock(ctx->pictqMutex);
            if (ctx->pictqSize == 0) {
                lock.unlock();
                // An empty queue without advance redisplays the current picture.
                if (!advance) Display(ctx, true);
                break;
            }
            TPictureEntry& vp = ctx->pictq[ctx->pictqRindex];
            const double now = Now();
            // A picture not yet due ends the call before the position is updated.
            if (now < vp.target) return;
            ctx->videoCurrentPts = vp.pts;
            ctx->videoClockStale = false;
            ctx->videoCurrentPtsDrift = vp.pts - now;
            ctx->videoCurrentPos = vp.pos;
            // With one picture queued, the next one is due a frame later: the decoder's video
            // clock has moved on by its delay.
            double nextTarget;
            if (ctx->pictqSize > 1)
                nextTarget = ctx->pictq[(ctx->pictqRindex + 1) % kPictureQueueSize].target;
            else
                nextTarget = vp.target + ctx->videoClock - vp.pts;
            if ((now > nextTarget && !ctx->capture) || dropMode) {
                // Each late picture raises skipFrames by 5%, so 1.0 becomes 1.05 and then 1.1025.
                ctx->skipFrames = ctx->skipFrames.load() * 1.05f;
                // A late picture is dropped only if another one is queued, it is over 0.5 s late,
                // or a seek was just done; otherwise it is shown late.
                if (ctx->pictqSize > 1 || now > nextTarget + 0.5 || dropMode) {
                    ctx->pictqRindex = (ctx->pictqRindex + 1) % kPictureQueueSize;
                    --ctx->pictqSize;
                    ctx->pictqCond.notify_all();
                    dropped = true;
                    continue;
                }
            }
            lock.unlock();
            if (ctx->subtitleSt) {
                std::lock_guard<std::mutex> subLock(ctx->subpqMutex);
                if (ctx->subtitleStreamChanged) {
                    while (ctx->subpqSize) {
                        gAVCodec.avsubtitle_free(ctx->subpq[ctx->subpqRindex].sub);
                        ctx->subpqRindex = (ctx->subpqRindex + 1) % kSubpictureQueueSize;
                        --ctx->subpqSize;
                    }
                    ctx->subtitleStreamChanged = false;
                } else if (ctx->subpqSize > 0) {
                    const auto& sp = ctx->subpq[ctx->subpqRindex];
                    const auto* next =
                        ctx->subpqSize > 1 ? &ctx->subpq[(ctx->subpqRindex + 1) % kSubpictureQueueSize] : nullptr;
                    const double cur = ctx->videoCurrentPts;
                    // A subtitle expires once the current pts passes its end time (milliseconds to
                    // seconds) or the next subtitle's start.
                    if (cur > sp.pts + double(sp.sub->end_display_time) / 1000.0 ||
                        (next && cur > next->pts + double(next->sub->start_display_time) / 1000.0)) {
                        gAVCodec.avsubtitle_free(sp.sub);
                        ctx->subpqRindex = (ctx->subpqRindex + 1) % kSubpictureQueueSize;
                        --ctx->subpqSize;
                    }
                }
                ctx->subpqCond.notify_all();
            }
            Display(ctx);
            if (advance) {
                // Taken again because it was released before the subtitle work and display.
                lock.lock();
                ctx->pictqRindex = (ctx->pictqRindex + 1) % kPictureQueueSize;
                --ctx->pictqSize;
                ctx->pictqCond.notify_all();
            }
            break;
        }
        // Any drop in this call skips the position update.
        if (!dropped) UpdatePosition(ctx);
    } else if (ctx->audioSt) {
        Display(ctx);
        UpdatePosition(ctx);
    }
}

void TCustomPlayer::UpdatePosition(PlayContext* ctx) {
    // Computes the position in microseconds from the leading stream's clock minus the start time.
    // It posts the position when it moved more than 10000 microseconds from the last posted one,
    // and posts psEnd once reading has drained.
    if (!ctx || ctx->stillImage) return;
    int64_t pos;
    if (ctx->videoStream >= 0) {
        pos = std::llround(VideoClock(ctx) * 1000000.0) - ctx->startTime;
    } else if (ctx->audioStream >= 0) {
        pos = std::llround(AudioClock(ctx) * 1000000.0) - ctx->startTime;
        // Audio past its own duration but before the container's jumps to the container duration;
        // audio of 9.8 s in a 10 s file reports 10 s.
        if (ctx->audioDuration > 0 && pos >= ctx->audioDuration && pos < ctx->duration) pos = ctx->duration;
    } else {
        return;
    }
    // Before the first sound is decoded (the clock at 0) or when the container starts a
    // little before its first sound, the clock lies before the start: the position is 0.
    if (pos < 0) pos = 0;
    std::lock_guard<std::mutex> positionLock(positionMutex_);
    position_ = pos;
    if (ctx->duration > 0 && pos >= ctx->duration) {
        pos = ctx->duration;
        // Resetting to 0 makes the clamped end post once. With duration 10,000,000 and 9,995,000
        // last posted, the 5000 difference would not post; from 0 it does.
        if (lastPostedPosition_ != ctx->duration) lastPostedPosition_ = 0;
    }
    if (!positionPosted_ || std::llabs(pos - lastPostedPosition_) > 10000) {
        positionPosted_ = true;
        lastPostedPosition_ = pos;
        if (OnPosition) ring_.Post(TEventRing::ekPosition, 0, pos);
    }
    // Capture inputs never report an end.
    if (!ctx->capture && !ctx->endNotified && ctx->drained) {
        if (ctx->videoStream >= 0) {
            // The end counts once the decoder has given its last picture and it was shown.
            if (!ctx->videoFinished) return;
            {
                std::lock_guard<std::mutex> lock(ctx->pictqMutex);
                if (ctx->pictqSize > 0) return;
            }
            ctx->endNotified = true;
        }
        PostState(psEnd);
    }
}

void TCustomPlayer::TogglePause(PlayContext* ctx) {
    // Waits up to 250 ms, serving main-thread work, for a pending seek to finish, and forces the
    // flag on timeout; the context may have been replaced meanwhile.
    if (!WaitFlagServing(seekDone_, 250)) SetFlag(seekDone_, true);
    if (ctx_.load() != ctx) return;
    if (ctx->paused) {
        const double now = Now();
        // The paused time moves the frame timer on; before the first picture was shown
        // there is no paused picture to measure it by (drift 0) and nothing to move.
        if (ctx->videoCurrentPtsDrift != 0) {
            std::lock_guard<std::mutex> lock(ctx->pictqMutex);
            // Adds the paused time, since now + drift - pts is now minus the wall time at pause.
            // Paused at 100 with pts 5 (drift -95) and resumed at 103, the timer moves on by 3.
            ctx->frameTimer += now + ctx->videoCurrentPtsDrift - ctx->videoCurrentPts;
        }
        if (ctx->readPauseReturn != AVERROR(ENOSYS)) ctx->videoCurrentPts = ctx->videoCurrentPtsDrift + now;
        // Recomputing the drift makes VideoClock run on from videoCurrentPts.
        ctx->videoCurrentPtsDrift = ctx->videoCurrentPts - now;
        ctx->paused = false;
    } else {
        // Before pausing with video, waits up to 250 ms for pictureOut_ and forces it on timeout;
        // the context is checked again because the wait serves main-thread work.
        if (ctx->videoStream >= 0 && !WaitFlagServing(pictureOut_, 250)) SetFlag(pictureOut_, true);
        if (ctx_.load() != ctx) return;
        ctx->paused = true;
    }
}
