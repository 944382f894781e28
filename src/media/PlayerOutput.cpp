// The output side of the preview player: video decoding through a small filter graph into
// planar YUV 4:2:0 pictures, the picture queue, the hook, display on the host's surface,
// the sound device with its callback and sample conversion, the waveform for files without
// pictures, and CurrentFrame.

#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "media/PlayContext.h"
#include "media/PreviewPlayer.h"
#include "media/SubtitleBlend.h"
#include "media/SubtitleText.h"
#include "media/VideoSurface.h"
#include "platform/Format.h"

namespace {

// Monotonic time in seconds; av_gettime_relative counts microseconds.
double Now() { return gAVUtil.av_gettime_relative() / 1000000.0; }
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// A zero denominator yields 0, so an unset time base gives times of 0.
double Q2D(AVRational q) { return q.den ? double(q.num) / q.den : 0.0; }

constexpr int kScalerFlags = SWS_BICUBIC;  // 4

// Converts width x height of a YUV 4:2:0 frame into a 24-bit BGR row buffer.
bool YuvToBgr(SwsContext*& sws, const AVFrame* src, int width, int height, uint8_t* dst, int dstStride) {
    // sws_getCachedContext returns the same context while sizes, formats and flags match, so each
    // call after the first reuses it. Source and destination sizes are equal, so only the pixel
    // format changes.
    sws = gSwScale.sws_getCachedContext(sws, width, height, AVPixelFormat(src->format), width, height,
                                        AV_PIX_FMT_BGR24, kScalerFlags, nullptr, nullptr, nullptr);
    if (!sws) return false;
    // Packed BGR uses a single plane; the other plane slots stay null.
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {dstStride, 0, 0, 0};
    gSwScale.sws_scale(sws, src->data, src->linesize, 0, height, planes, strides);
    return true;
}

}  // namespace

// ---- display ----------------------------------------------------------------------------

bool TCustomPlayer::OpenDisplay(PlayContext* ctx, bool force) {
    int w, h;
    // The size comes from the host's screen size when both dimensions are set. Otherwise it comes
    // from the graph's output rounded down to even (721x405 gives 720x404), else 640x480.
    if (screenWidth_ > 0 && screenHeight_ > 0) {
        w = screenWidth_;
        h = screenHeight_;
    } else if (ctx->filterOut && ctx->graphWidth > 0) {
        w = ctx->graphWidth & ~1;
        h = ctx->graphHeight & ~1;
    } else {
        w = 640;
        h = 480;
    }
    // When force is false, an open surface of unchanged size is left alone; force always reapplies
    // the size.
    if (!force && surfaceOpen_ && ctx->width == w && ctx->height == h) return true;
    ctx->width = w;
    ctx->height = h;
    surfaceOpen_ = true;
    return true;
}

void TCustomPlayer::AllocatePicture(PlayContext* ctx, int index) {
    TPictureEntry& vp = ctx->pictq[index];
    {
        std::lock_guard<std::mutex> entryLock(vp.lock);
        // Any previous overlay is freed first, so an entry keeps no buffer of an old size.
        if (vp.overlay) gAVUtil.av_frame_free(&vp.overlay);
        vp.width = ctx->graphWidth & ~1;
        vp.height = ctx->graphHeight & ~1;
        vp.pixFmt = AV_PIX_FMT_YUV420P;
        AVFrame* f = gAVUtil.av_frame_alloc();
        if (f) {
            f->format = AV_PIX_FMT_YUV420P;
            f->width = vp.width;
            f->height = vp.height;
            // A zero size or a failed 32-byte aligned buffer leaves the overlay null; QueuePicture
            // then skips the copy but still publishes the entry.
            if (vp.width <= 0 || vp.height <= 0 || gAVUtil.av_frame_get_buffer(f, 32) < 0) gAVUtil.av_frame_free(&f);
        }
        vp.overlay = f;
        // The new buffer holds no picture yet, so the entry counts as empty until QueuePicture
        // copies into it.
        vp.filled = false;
    }
    std::lock_guard<std::mutex> lock(ctx->pictqMutex);
    // Set under pictqMutex because QueuePicture waits on pictqCond for this flag while holding
    // that mutex.
    vp.allocated = true;
    ctx->pictqCond.notify_all();
}

void TCustomPlayer::Display(PlayContext* ctx, bool redraw) {
    if (!surfaceOpen_) OpenDisplay(ctx, false);
    // With sound and a visualization mode chosen, the waveform or spectrum replaces the picture,
    // even when the file has video.
    if (ctx->audioSt && ctx->showAudio) {
        ShowVisualization(ctx);
        return;
    }
    if (!ctx->videoSt) return;
    int index;
    {
        std::lock_guard<std::mutex> lock(ctx->pictqMutex);
        // A redraw repeats the entry last shown; otherwise the entry at the read index is shown.
        index = redraw && ctx->lastShownIndex >= 0 ? ctx->lastShownIndex.load() : ctx->pictqRindex;
    }
    TPictureEntry& vp = ctx->pictq[index];
    std::lock_guard<std::mutex> entryLock(vp.lock);
    if (!vp.overlay) return;
    // Recorded before drawing, so CurrentFrame and later redraws pick this entry.
    ctx->lastShownIndex = index;
    if (ctx->subtitleSt) {
        std::lock_guard<std::mutex> subLock(ctx->subpqMutex);
        if (ctx->subpqSize > 0) {
            const auto& sp = ctx->subpq[ctx->subpqRindex];
            // The subtitle starts at its packet time plus start_display_time in milliseconds: pts
            // 10.0 and 500 ms show it from picture time 10.5 on. Rects are blended into the
            // overlay itself, so the entry keeps them afterwards.
            if (vp.pts >= sp.pts + double(sp.sub->start_display_time) / 1000.0) {
                uint8_t* const planes[3] = {vp.overlay->data[0], vp.overlay->data[1], vp.overlay->data[2]};
                const int strides[3] = {vp.overlay->linesize[0], vp.overlay->linesize[1], vp.overlay->linesize[2]};
                for (unsigned i = 0; i < sp.sub->num_rects; ++i)
                    BlendSubtitleRect(planes, strides, vp.width, vp.height, sp.sub->rects[i]);
            }
        }
    }
    const QRect rect = DisplayRect(aspectRatio_, vp.sar, vp.width, vp.height, ctx->xleft, ctx->ytop, ctx->width,
                                   ctx->height);
    if (!surface_) return;
    // The BGR image is reallocated only on a size change; a null image after a failed allocation
    // skips the frame.
    if (displayImage_.width() != vp.width || displayImage_.height() != vp.height)
        displayImage_ = QImage(vp.width, vp.height, QImage::Format_BGR888);
    if (displayImage_.isNull()) return;
    if (!YuvToBgr(displaySws_, vp.overlay, vp.width, vp.height, displayImage_.bits(),
                  int(displayImage_.bytesPerLine())))
        return;
    surface_->Present(displayImage_, rect);
}

void TCustomPlayer::ShowVisualization(PlayContext* ctx) {
    // Mode 1 draws the waveform and mode 2 the spectrum.
    const int mode = ctx->showAudio;
    const int channels = ctx->audioChannels;
    const int width = ctx->width, height = ctx->height;
    if (channels <= 0 || width <= 0 || height <= 0) return;
    // The spectrum: 2^bits points, the smallest power of two not below twice the height.
    int rdftBits = 1;
    while ((1 << rdftBits) < 2 * height) ++rdftBits;
    // Example: a height of 300 needs 2^bits of at least 600, so bits is 10 and nbFreq is 512. The
    // transform then takes 1024 samples per channel and yields 512 bins, at least one per row.
    const int nbFreq = 1 << (rdftBits - 1);
    std::vector<int16_t> samples;
    int iStart;
    {
        std::lock_guard<std::mutex> lock(ctx->sampleMutex);
        // While paused, the same window is reused, so the picture holds still.
        if (ctx->paused) {
            iStart = ctx->lastIStart;
        } else {
            const int nbDisplay = mode == 1 ? width : 2 * nbFreq;
            // delay counts the sample frames still ahead of the speaker: the bytes left in the
            // chunk, minus what played since the last callback, plus two windows. Example: 4096
            // stereo bytes left is 1024 frames; 10 ms at 44100 Hz removes 441; a 640-wide waveform
            // adds 1280; the result is 1863.
            int delay = int(ctx->audioBufSize - ctx->audioBufIndex) / (2 * channels);
            const int64_t elapsed = gAVUtil.av_gettime_relative() - ctx->lastCallbackTime;
            delay -= int(elapsed * ctx->audioRate / 1000000);
            delay += 2 * nbDisplay;
            if (delay < nbDisplay) delay = nbDisplay;
            // Steps back delay*channels samples in the ring; the double modulo keeps a negative
            // difference inside 0..kSampleArraySize-1.
            iStart = ((ctx->sampleArrayIndex - delay * channels) % kSampleArraySize + kSampleArraySize) %
                     kSampleArraySize;
            if (mode == 1) {
                // Start at a rising zero crossing so that the picture stands still.
                int hMax = INT32_MIN;
                int best = iStart;
                // Searches back up to 1000 samples for a place where the samples 4 and 5 frames on
                // have opposite signs (b ^ c is negative), and keeps the one with the largest drop
                // a - d.
                for (int i = 0; i < 1000; i += channels) {
                    const int idx = (kSampleArraySize + iStart - i) % kSampleArraySize;
                    const int a = ctx->sampleArray[idx];
                    const int b = ctx->sampleArray[(idx + 4 * channels) % kSampleArraySize];
                    const int c = ctx->sampleArray[(idx + 5 * channels) % kSampleArraySize];
                    const int d = ctx->sampleArray[(idx + 9 * channels) % kSampleArraySize];
                    const int score = a - d;
                    if (hMax < score && (b ^ c) < 0) {
                        hMax = score;
                        best = idx;
                    }
                }
                iStart = best;
            }
            ctx->lastIStart = iStart;
        }
        const int frames = mode == 1 ? width : 2 * nbFreq;
        samples.resize(size_t(frames) * channels);
        int idx = iStart;
        // Copies interleaved frames out of the ring, wrapping at its end; sampleMutex keeps the
        // sound callback from writing meanwhile.
        for (int x = 0; x < frames; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                samples[size_t(x) * channels + ch] = ctx->sampleArray[idx];
                idx = (idx + 1) % kSampleArraySize;
            }
    }
    if (mode == 2) {
        // The transform and its buffer are rebuilt only when the height needs a different bit
        // count. The buffer holds 4*nbFreq+16 floats, enough for two aligned channels.
        if (rdftBits != ctx->rdftBits || !ctx->rdft) {
            if (ctx->rdft) gAVCodec.av_rdft_end(ctx->rdft);
            ctx->rdft = gAVCodec.av_rdft_init(rdftBits, DFT_R2C);
            ctx->rdftBits = rdftBits;
            if (ctx->rdftData) gAVUtil.av_freep(&ctx->rdftData);
            ctx->rdftData = static_cast<float*>(gAVUtil.av_mallocz(sizeof(float) * (4 * size_t(nbFreq) + 16)));
        }
        if (!ctx->rdft || !ctx->rdftData) return;
        if (visImage_.width() != width || visImage_.height() != height) {
            visImage_ = QImage(width, height, QImage::Format_BGR888);
            visImage_.fill(Qt::black);
            // A new image starts black, with the drawing column at the left edge.
            ctx->xpos = 0;
        }
        if (visImage_.isNull()) return;
        const int shown = std::min(channels, 2);
        // The second channel starts on a 64-byte boundary too.
        float* data[2] = {ctx->rdftData, ctx->rdftData + ((2 * nbFreq + 15) & ~15)};
        for (int ch = 0; ch < shown; ++ch) {
            for (int i = 0; i < 2 * nbFreq; ++i) {
                // Each sample is weighted by 1 - w², with w running from -1 to nearly 1, so the
                // window is 1 in the middle and fades to zero at its ends.
                const double w = double(i - nbFreq) / nbFreq;
                data[ch][i] = float(samples[size_t(i) * channels + ch] * (1.0 - w * w));
            }
            gAVCodec.av_rdft_calc(ctx->rdft, data[ch]);
        }
        const double scale = 1.0 / std::sqrt(double(nbFreq));
        for (int y = 0; y < height; ++y) {
            auto magnitude = [&](const float* d) {
                const double re = d[2 * y], im = d[2 * y + 1];
                // Bin y holds re and im at 2y and 2y+1. The magnitude is scaled by 1/sqrt(nbFreq),
                // square-rooted again to compress its range, and capped at 255.
                return std::min(255, int(std::lround(std::sqrt(scale * std::sqrt(re * re + im * im)))));
            };
            const int a = magnitude(data[0]);
            const int b = shown > 1 ? magnitude(data[1]) : a;
            // Low frequencies go at the bottom; y 0 gives row height, which lies outside the image
            // and is skipped.
            const int row = height - y;
            if (row < 0 || row >= height) continue;
            uint8_t* p = visImage_.scanLine(row) + ctx->xpos * 3;
            p[0] = uint8_t((a + b) / 2);  // blue
            p[1] = uint8_t(b);            // green
            p[2] = uint8_t(a);            // red
        }
        if (surface_) surface_->Present(visImage_, QRect(ctx->xleft, ctx->ytop, width, height));
        // Each call draws one column; the column then moves right and wraps to 0, unless playback
        // is paused.
        if (!ctx->paused && ++ctx->xpos >= width) ctx->xpos = 0;
        return;
    }
    if (visImage_.width() != width || visImage_.height() != height)
        visImage_ = QImage(width, height, QImage::Format_BGR888);
    if (visImage_.isNull()) return;
    visImage_.fill(Qt::black);
    // Each channel gets a band of height/channels rows; h2, 45% of the band, is the largest
    // deflection either way from the band's middle.
    const int h = height / channels;
    const int h2 = (h * 9) / 20;
    auto vline = [&](int x, int y0, int len) {
        for (int y = y0; y < y0 + len && y < height; ++y) {
            if (y < 0) continue;
            uint8_t* p = visImage_.scanLine(y) + x * 3;
            p[0] = p[1] = p[2] = 255;
        }
    };
    for (int ch = 0; ch < channels; ++ch) {
        const int ys = ch * h + h / 2;
        for (int x = 0; x < width; ++x) {
            const int s = samples[size_t(x) * channels + ch];
            // A full-scale sample of 32767 shifted by 15 gives just under h2. Negative samples
            // draw upward from the band's middle and positive ones downward.
            const int y1 = (s * h2) >> 15;
            if (y1 < 0)
                vline(x, ys - (-y1), -y1);
            else
                vline(x, ys, y1);
        }
    }
    // White separator lines between the channel bands.
    for (int ch = 1; ch < channels; ++ch) {
        uint8_t* p = visImage_.scanLine(ch * h);
        std::memset(p, 255, size_t(width) * 3);
    }
    if (surface_) surface_->Present(visImage_, QRect(ctx->xleft, ctx->ytop, width, height));
}

// ---- video decoding ---------------------------------------------------------------------

bool TCustomPlayer::ConfigureGraph(PlayContext* ctx, const AVFrame* frame) {
    // The old graph and its filter pointers go first; on failure ctx->graph stays null and
    // VideoRun stops.
    if (ctx->graph) gAVFilter.avfilter_graph_free(&ctx->graph);
    ctx->filterIn = ctx->filterOut = nullptr;
    AVFilterGraph* graph = gAVFilter.avfilter_graph_alloc();
    if (!graph) return false;
    graph->scale_sws_opts = gAVUtil.av_strdup(Format("flags=%d", kScalerFlags).c_str());
    graph->nb_threads = 1;
    const AVRational tb = ctx->videoSt->time_base;
    AVRational sar = frame->sample_aspect_ratio;
    // An unknown aspect ratio is passed to the buffer source as 0/1.
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};
    const std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                                    frame->height, frame->format, tb.num, tb.den, sar.num, sar.den);
    AVFilterContext* in = nullptr;
    AVFilterContext* out = nullptr;
    int ret = gAVFilter.avfilter_graph_create_filter(&in, gAVFilter.avfilter_get_by_name("buffer"), "player_input",
                                                     args.c_str(), nullptr, graph);
    if (ret >= 0) {
        out = gAVFilter.avfilter_graph_alloc_filter(graph, gAVFilter.avfilter_get_by_name("buffersink"),
                                                    "player_output");
        // The buffersink accepts only YUV420P, so the graph converts any decoded format into the
        // overlay's format.
        const int formats[] = {AV_PIX_FMT_YUV420P};
        ret = out ? gAVUtil.av_opt_set_bin(out, "pix_fmts", reinterpret_cast<const uint8_t*>(formats),
                                           sizeof(formats), AV_OPT_SEARCH_CHILDREN)
                  : AVERROR(ENOMEM);
        if (ret >= 0) ret = gAVFilter.avfilter_init_str(out, nullptr);
    }
    if (ret >= 0) ret = gAVFilter.avfilter_link(in, 0, out, 0);
    if (ret >= 0) ret = gAVFilter.avfilter_graph_config(graph, nullptr);
    if (ret < 0) {
        gAVFilter.avfilter_graph_free(&graph);
        return false;
    }
    ctx->graph = graph;
    ctx->filterIn = in;
    ctx->filterOut = out;
    ctx->graphWidth = gAVFilter.av_buffersink_get_w(out);
    ctx->graphHeight = gAVFilter.av_buffersink_get_h(out);
    // The input format is stored, not the output: VideoRun compares incoming frames against it to
    // decide on a rebuild.
    ctx->graphFormat = frame->format;
    return true;
}

// 1: a decoded picture in frame; 0: none this time; -1: the queue was aborted.
int TCustomPlayer::GetVideoFrame(PlayContext* ctx, AVFrame* frame, AVPacket* pkt) {
    AVCodecContext* dec = ctx->videoDec;
    for (;;) {
        // Pending frames are taken before a new packet is fetched. The loop returns only with a
        // picture, after a flush, at the end, or on abort.
        const int ret = gAVCodec.avcodec_receive_frame(dec, frame);
        if (ret >= 0) {
            // Time-stamp fault detection.
            if (frame->pkt_dts != AV_NOPTS_VALUE) {
                // Counts time stamps that fail to increase, separately for dts and pts; the kind
                // with fewer faults is preferred below.
                ctx->faultyDts += frame->pkt_dts <= ctx->lastDtsForFault;
                ctx->lastDtsForFault = frame->pkt_dts;
            }
            if (frame->pts != AV_NOPTS_VALUE) {
                ctx->faultyPts += frame->pts <= ctx->lastPtsForFault;
                ctx->lastPtsForFault = frame->pts;
            }
            // Unknown stays AV_NOPTS_VALUE: a picture at 0 s is no picture without a time.
            int64_t pts = AV_NOPTS_VALUE;
            // pts is used when it has fewer faults than dts or when there is no dts; otherwise dts
            // is used, and pts only as a last resort.
            if (frame->pts != AV_NOPTS_VALUE &&
                (ctx->faultyPts < ctx->faultyDts || frame->pkt_dts == AV_NOPTS_VALUE))
                pts = frame->pts;
            else if (frame->pkt_dts != AV_NOPTS_VALUE)
                pts = frame->pkt_dts;
            else if (frame->pts != AV_NOPTS_VALUE)
                pts = frame->pts;
            frame->pts = pts;
            // Each frame adds 1 to the index, and a frame is returned once the index reaches
            // skipFrames. With skipFrames 2, the first frame is dropped (1 < 2) and the second is
            // returned, leaving the index at 0; with 1, every frame passes.
            ctx->skipFramesIndex += 1;
            const float skip = ctx->skipFrames.load();
            if (ctx->skipFramesIndex >= skip) {
                ctx->skipFramesIndex -= std::max(1.0f, skip);
                return 1;
            }
            gAVUtil.av_frame_unref(frame);
            continue;
        }
        if (ret == AVERROR_EOF) {
            // avcodec_receive_frame reports EOF once a drained decoder has given its last frame.
            ctx->videoFinished = true;
            // A paused open of a file with a single picture: that picture was the last.
            if (ctx->openPausedCounter.exchange(0) > 0) PostOpenPause(ctx);
        }
        // A negative result from the queue means it was aborted, which ends the video thread.
        if (gAVCodec.av_packet_unref(pkt), ctx->videoq.Get(pkt, true) < 0) return -1;
        if (IsFlushPacket(pkt)) {
            pkt->data = nullptr;
            gAVCodec.avcodec_flush_buffers(dec);
            {
                std::unique_lock<std::mutex> lock(ctx->pictqMutex);
                // Clears the target times and waits until the refresh has emptied the queue of
                // pictures from before the seek, checking for abort every 10 ms.
                for (TPictureEntry& vp : ctx->pictq) vp.target = 0;
                while (ctx->pictqSize && !ctx->videoq.Aborted() && !ctx->abortRequest)
                    ctx->pictqCond.wait_for(lock, std::chrono::milliseconds(10));
            }
            ctx->videoCurrentPos = -1;
            // The fault counters restart, so the first time stamps after the seek count as
            // increasing.
            ctx->lastDtsForFault = ctx->lastPtsForFault = INT64_MIN;
            ctx->faultyDts = ctx->faultyPts = 0;
            ctx->frameLastPts = AV_NOPTS_VALUE;
            ctx->frameLastDelay = 0;
            {
                std::lock_guard<std::mutex> lock(ctx->pictqMutex);
                // frameTimer is guarded by pictqMutex because the pause toggle also moves it.
                ctx->frameTimer = Now();
            }
            ctx->videoClockStale = true;
            ctx->skipFrames = 1;
            ctx->skipFramesIndex = 0;
            ctx->videoFinished = false;
            // The flush packet's pos carries the serial of its seek; VideoRun compares it with
            // seekSerial.
            ctx->flushSerial = pkt->pos;
            return 0;
        }
        if (!pkt->data && pkt->size == 0) {
            // The reader's end-of-file mark: drain the decoder.
            if (!ctx->videoFinished) gAVCodec.avcodec_send_packet(dec, nullptr);
            if (!ctx->endNotified) UpdatePosition(ctx);
            // The null packet is sent once. The loop then receives the remaining frames until EOF
            // sets videoFinished, and any later end mark returns 0 at once.
            if (ctx->videoFinished) return 0;
            continue;
        }
        if (gAVCodec.avcodec_send_packet(dec, pkt) == AVERROR_EOF) {
            // A packet after the drain (a seek without flush): start the decoder afresh.
            gAVCodec.avcodec_flush_buffers(dec);
            gAVCodec.avcodec_send_packet(dec, pkt);
        }
    }
}

int TCustomPlayer::QueuePicture(PlayContext* ctx, AVFrame* src, double pts, int64_t pos) {
    // A NaN pts takes the running video clock. Either way the clock then moves to the next
    // picture's expected time: frameDuration 0.04 with repeat_pict 1 adds 0.06.
    if (!std::isnan(pts))
        ctx->videoClock = pts;
    else
        pts = ctx->videoClock;
    const double frameDelay = ctx->frameDuration * (1.0 + src->repeat_pict * 0.5);
    ctx->videoClock = ctx->videoClock + frameDelay;

    const int width = src->width & ~1, height = src->height & ~1;
    int index;
    {
        std::unique_lock<std::mutex> lock(ctx->pictqMutex);
        // A full queue with no refresh pending lowers skipFrames by 5% per picture, but not below
        // 0.95 (2.0 becomes 1.9).
        if (ctx->pictqSize >= kPictureQueueSize && !ctx->refreshPending)
            ctx->skipFrames = std::max(0.95f, ctx->skipFrames.load() * 0.95f);
        // Waits for the refresh to free an entry, waking every 20 ms to check for an abort.
        while (ctx->pictqSize >= kPictureQueueSize && !ctx->videoq.Aborted() && !ctx->abortRequest)
            ctx->pictqCond.wait_for(lock, std::chrono::milliseconds(20));
        if (ctx->videoq.Aborted() || ctx->abortRequest) return -1;
        index = ctx->pictqWindex;
        TPictureEntry& vp = ctx->pictq[index];
        // An entry of the wrong size is reallocated through a peAllocate event; the wait ends when
        // AllocatePicture sets allocated.
        if (!vp.overlay || vp.width != width || vp.height != height) {
            vp.allocated = false;
            PushEvent(peAllocate, index);
            while (!vp.allocated && !ctx->videoq.Aborted() && !ctx->abortRequest)
                ctx->pictqCond.wait_for(lock, std::chrono::milliseconds(20));
            if (ctx->videoq.Aborted() || ctx->abortRequest) return -1;
        }
    }
    TPictureEntry& vp = ctx->pictq[index];
    {
        // The copy and the hook run under the entry's own lock rather than pictqMutex, so queue
        // bookkeeping is not held up during the copy.
        std::lock_guard<std::mutex> entryLock(vp.lock);
        if (vp.overlay) {
            gAVUtil.av_image_copy(vp.overlay->data, vp.overlay->linesize, const_cast<const uint8_t**>(src->data),
                                  src->linesize, AV_PIX_FMT_YUV420P, vp.width, vp.height);
            vp.filled = true;
            RunHook(ctx, vp, pts);
        }
        vp.sar = src->sample_aspect_ratio.num > 0 && src->sample_aspect_ratio.den > 0
                     ? Q2D(src->sample_aspect_ratio)
                     : 0;
    }
    vp.pts = pts;
    vp.pos = pos;
    std::lock_guard<std::mutex> lock(ctx->pictqMutex);
    // The write index and the size change only after the entry is complete, so the refresh counts
    // the entry only once it is finished.
    ctx->pictqWindex = (ctx->pictqWindex + 1) % kPictureQueueSize;
    vp.target = ComputeTargetTime(ctx, pts);
    ++ctx->pictqSize;
    return 0;
}

void TCustomPlayer::RunHook(PlayContext* ctx, TPictureEntry& vp, double pts) {
    // The hook runs only when both the hook_ switch and a handler are set.
    if (!hook_ || !OnHook) return;
    AVFrame* overlay = vp.overlay;
    if (hookBitmap_.Width() != vp.width || hookBitmap_.Height() != vp.height) hookBitmap_.SetSize(vp.width, vp.height);
    if (hookBitmap_.Empty()) return;
    if (!YuvToBgr(hookToRGB_, overlay, vp.width, vp.height, hookBitmap_.ScanLine(0), hookBitmap_.BytesPerLine())) {
        MediaLogger().Log(this, llError, "Cannot initialize the toRGB conversion context");
        return;
    }
    bool ok = true;
    {
        Bitmap24::CanvasLock canvas(hookBitmap_);
        try {
            // The handler gets microseconds from the file's start: pts 2.5 s with a startTime of
            // 500000 gives 2000000.
            OnHook(this, hookBitmap_, std::llround(pts * 1000000.0) - ctx->startTime);
        } catch (const std::exception& e) {
            MediaLogger().Log(this, llError, std::string("Error occurs OnHook: ") + e.what());
            ok = false;
        } catch (...) {
            MediaLogger().Log(this, llError, "Error occurs OnHook: unknown exception");
            ok = false;
        }
    }
    // A throwing handler leaves the overlay as decoded. Otherwise its drawing is converted back
    // into the overlay, so the display and grabs show it.
    if (!ok) return;
    hookFromRGB_ = gSwScale.sws_getCachedContext(hookFromRGB_, vp.width, vp.height, AV_PIX_FMT_BGR24, vp.width,
                                                 vp.height, AV_PIX_FMT_YUV420P, kScalerFlags, nullptr, nullptr,
                                                 nullptr);
    if (!hookFromRGB_) {
        MediaLogger().Log(this, llError, "Cannot initialize the fromRGB conversion context");
        return;
    }
    const uint8_t* planes[4] = {hookBitmap_.ScanLine(0), nullptr, nullptr, nullptr};
    const int strides[4] = {hookBitmap_.BytesPerLine(), 0, 0, 0};
    gSwScale.sws_scale(hookFromRGB_, planes, strides, 0, vp.height, overlay->data, overlay->linesize);
}

void TCustomPlayer::VideoRun(PlayContext* ctx) {
    AVFrame* frame = gAVUtil.av_frame_alloc();
    AVFrame* filtered = gAVUtil.av_frame_alloc();
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    for (;;) {
        // A paused player waits here, except for the pictures that a paused seek or a paused open
        // must show.
        while (ctx->paused && !ctx->videoq.Aborted() && !ctx->seekPaused && ctx->openPausedCounter == 0)
            SleepMs(10);
        const int got = GetVideoFrame(ctx, frame, pkt);
        if (got < 0) break;
        if (got == 0) continue;
        // The graph is rebuilt whenever the decoded size or format changes.
        if (!ctx->graph || frame->width != ctx->graphWidth || frame->height != ctx->graphHeight ||
            frame->format != ctx->graphFormat) {
            if (!ConfigureGraph(ctx, frame)) {
                gAVUtil.av_frame_unref(frame);
                break;
            }
        }
        // Read before the frame is handed to the graph, which takes its reference.
        const int64_t pos = frame->pkt_pos;
        if (gAVFilter.av_buffersrc_add_frame(ctx->filterIn, frame) < 0) {
            gAVUtil.av_frame_unref(frame);
            break;
        }
        bool failed = false;
        // One input frame may give zero or more output pictures.
        while (gAVFilter.av_buffersink_get_frame(ctx->filterOut, filtered) >= 0) {
            {
                // A seek asked for and not yet made keeps its own hold on the paused picture
                // (the request is made under the same lock, so it cannot slip in between).
                std::lock_guard<std::mutex> lock(eventsMutex_);
                if (ctx->afterSeek && ctx->flushSerial == ctx->seekSerial && !ctx->seekReq) {
                    ctx->afterSeek = false;
                    ctx->seekPaused = false;
                }
            }
            const AVRational tb = ctx->videoSt->time_base;
            // NAN: no time stamp; QueuePicture takes the video clock instead.
            const double pts = filtered->pts == AV_NOPTS_VALUE ? NAN : filtered->pts * Q2D(tb);
            const int ret = QueuePicture(ctx, filtered, pts, pos);
            gAVUtil.av_frame_unref(filtered);
            if (ret < 0) {
                failed = true;
                break;
            }
            {
                // Only a picture of the latest seek's place is the picture out.
                std::lock_guard<std::mutex> lock(eventsMutex_);
                if (ctx->flushSerial == ctx->seekSerial) pictureOut_ = true;
            }
            eventsCond_.notify_all();
            ctx->endNotified = false;
            // Seeking ends with the first picture queued while no new seek is pending.
            if (!ctx->seekReq) seeking_ = false;
            // A paused open counts pictures: the first raises the counter from 1 to 2, and the
            // second posts the pause. A file that ends sooner posts it from GetVideoFrame.
            if (ctx->openPausedCounter > 0) {
                if (ctx->openPausedCounter > 1) {
                    ctx->openPausedCounter = 0;
                    PostOpenPause(ctx);
                } else {
                    ++ctx->openPausedCounter;
                }
            }
            // Frame stepping: after one picture of the current context, the player pauses again.
            if (stepFlag_ && ctx_.load() == ctx) TogglePause(ctx);
        }
        if (failed) break;
    }
    // No picture comes any more: a caller waiting for one must not wait for ever.
    SetFlag(pictureOut_, true);
    // The graph belongs to this thread and is freed here on every exit from the loop.
    if (ctx->graph) gAVFilter.avfilter_graph_free(&ctx->graph);
    ctx->filterIn = ctx->filterOut = nullptr;
    gAVUtil.av_frame_free(&frame);
    gAVUtil.av_frame_free(&filtered);
    gAVCodec.av_packet_free(&pkt);
}

void TCustomPlayer::SubtitleRun(PlayContext* ctx) {
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    if (!pkt) return;
    for (;;) {
        while (ctx->paused && !ctx->subtitleq.Aborted() && !ctx->seekPaused) SleepMs(10);
        // A negative result means the subtitle queue was aborted, which ends the thread.
        if (ctx->subtitleq.Get(pkt, true) < 0) break;
        if (IsFlushPacket(pkt)) {
            pkt->data = nullptr;
            gAVCodec.avcodec_flush_buffers(ctx->subtitleDec);
            continue;
        }
        int index;
        {
            std::unique_lock<std::mutex> lock(ctx->subpqMutex);
            // Waits for a free slot. The slot at the write index is not readable until it is
            // published, so it is filled outside the lock.
            while (ctx->subpqSize >= kSubpictureQueueSize && !ctx->subtitleq.Aborted())
                ctx->subpqCond.wait_for(lock, std::chrono::milliseconds(20));
            if (ctx->subtitleq.Aborted()) break;
            index = ctx->subpqWindex;
        }
        auto& sp = ctx->subpq[index];
        // Packet time in seconds, or 0 when the packet has none.
        sp.pts = pkt->pts != AV_NOPTS_VALUE ? Q2D(ctx->subtitleSt->time_base) * double(pkt->pts) : 0;
        int got = 0;
        const int ret = gAVCodec.avcodec_decode_subtitle2(ctx->subtitleDec, sp.sub, &got, pkt);
        gAVCodec.av_packet_unref(pkt);
        // A failed or empty decode leaves the slot unpublished, and the next packet reuses it.
        if (ret < 0 || !got) continue;
        // Text is drawn into a bitmap of the picture's size here, once per subtitle; the
        // display then blends both kinds the same way.
        if (sp.sub->format != 0 && ctx->videoSt)
            RenderTextSubtitle(sp.sub, ctx->videoSt->codecpar->width, ctx->videoSt->codecpar->height);
        for (unsigned i = 0; i < sp.sub->num_rects; ++i) ConvertSubtitlePalette(sp.sub->rects[i]);
        std::lock_guard<std::mutex> lock(ctx->subpqMutex);
        // Publishing the slot lets Display read it at the read index.
        ctx->subpqWindex = (ctx->subpqWindex + 1) % kSubpictureQueueSize;
        ++ctx->subpqSize;
    }
    gAVCodec.av_packet_unref(pkt);
    gAVCodec.av_packet_free(&pkt);
}

// ---- sound ------------------------------------------------------------------------------

bool TCustomPlayer::AudioOpen(PlayContext* ctx, int channels) {
    SDL_AudioSpec wanted{}, spec{};
    // AUDIO_S16SYS matches the S16 that the converter produces; each callback asks for 1024 sample
    // frames.
    wanted.freq = ctx->audioDec->sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = uint8_t(channels);
    wanted.silence = 0;
    wanted.samples = 1024;
    wanted.callback = &TCustomPlayer::AudioCallback;
    wanted.userdata = ctx;
    ctx->audioRate = wanted.freq;
    ctx->audioChannels = channels;
    ctx->audioDev = 0;
    // With allowed_changes 0, SDL converts internally so the device takes the wanted rate, format
    // and channels. This is why audioRate and audioChannels come from wanted.
    const SDL_AudioDeviceID dev = gSDL.SDL_OpenAudioDevice(nullptr, 0, &wanted, &spec, 0);
    if (dev == 0) {
        ReportError(std::string("SDL_OpenAudio() failed: ") + gSDL.SDL_GetError(), false);
        return false;
    }
    ctx->audioDev = dev;
    // Size in bytes of the device's buffer.
    ctx->audioHwBufSize = int(spec.size);
    // Forces the converter to be rebuilt for the first decoded frame.
    ctx->swrFormat = -1;
    ctx->audioBuf.assign(kAudioBufferSize, 0);
    return true;
}

void TCustomPlayer::AudioClose(PlayContext* ctx) {
    if (ctx->audioDev) gSDL.SDL_CloseAudioDevice(ctx->audioDev);
    ctx->audioDev = 0;
}

void TCustomPlayer::AudioCallback(void* opaque, uint8_t* stream, int len) {
    auto* ctx = static_cast<PlayContext*>(opaque);
    // Runs on SDL's audio thread; the context arrives as userdata.
    ctx->player->FillAudio(ctx, stream, len);
}

void TCustomPlayer::FillAudio(PlayContext* ctx, uint8_t* stream, int len) {
    // ShowVisualization measures how much has played since this time.
    ctx->lastCallbackTime = gAVUtil.av_gettime_relative();
    while (len > 0) {
        if (ctx->audioBufIndex >= ctx->audioBufSize) {
            double pts = 0;
            int size = DecodeAudioChunk(ctx, &pts);
            // On abort, the rest of the device buffer is silence and nothing more is decoded.
            if (ctx->audioq.Aborted()) {
                std::memset(stream, 0, size_t(len));
                return;
            }
            // When no sound is available (paused, empty queue, failed decode), 1024 bytes of
            // silence keep the device fed.
            if (size < 0) {
                size = 1024;
                std::memset(ctx->audioBuf.data(), 0, size_t(size));
            } else {
                // Converted samples go into the visualization ring before synchronisation changes
                // the chunk length.
                if (ctx->showAudio) {
                    std::lock_guard<std::mutex> lock(ctx->sampleMutex);
                    const auto* samples = reinterpret_cast<const int16_t*>(ctx->audioBuf.data());
                    const int count = size / 2;
                    for (int i = 0; i < count; ++i) {
                        ctx->sampleArray[ctx->sampleArrayIndex] = samples[i];
                        ctx->sampleArrayIndex = (ctx->sampleArrayIndex + 1) % kSampleArraySize;
                    }
                }
                // The length that plays is whatever SynchronizeAudio returns.
                size = SynchronizeAudio(ctx, size);
            }
            ctx->audioBufSize = unsigned(size);
            ctx->audioBufIndex = 0;
        }
        // Example: a len of 4096 with 3000 bytes left plays those 3000, then decodes again for the
        // remaining 1096.
        int n = int(ctx->audioBufSize - ctx->audioBufIndex);
        if (n > len) n = len;
        // The stream is cleared first because SDL_MixAudioFormat adds to it; when muted, it stays
        // silent.
        std::memset(stream, 0, size_t(n));
        if (!mute_)
            gSDL.SDL_MixAudioFormat(stream, ctx->audioBuf.data() + ctx->audioBufIndex, AUDIO_S16SYS, uint32_t(n),
                                    audioVolume_.load());
        len -= n;
        stream += n;
        ctx->audioBufIndex += unsigned(n);
    }
}

int TCustomPlayer::DecodeAudioChunk(PlayContext* ctx, double* ptsOut) {
    AVCodecContext* dec = ctx->audioDec;
    if (!ctx->audioPkt) ctx->audioPkt = gAVCodec.av_packet_alloc();
    if (!ctx->audioFrame) ctx->audioFrame = gAVUtil.av_frame_alloc();
    AVPacket* pkt = ctx->audioPkt;
    AVFrame* frame = ctx->audioFrame;
    if (!pkt || !frame) return -1;
    // Bytes per sample frame of the 16-bit output.
    const int frameBytes = 2 * ctx->audioChannels;
    for (;;) {
        // While a sent packet still yields frames, they are taken before a new packet is fetched.
        if (ctx->audioPktSent) {
            const int ret = gAVCodec.avcodec_receive_frame(dec, frame);
            if (ret >= 0) {
                AVChannelLayout inLayout{};
                gAVUtil.av_channel_layout_copy(&inLayout, &frame->ch_layout);
                // A frame without a layout takes the default layout for the decoder's channel
                // count.
                if (inLayout.nb_channels <= 0) gAVUtil.av_channel_layout_default(&inLayout, dec->ch_layout.nb_channels);
                // Only a native-order layout has a mask; other orders compare as 0.
                const uint64_t layoutKey = inLayout.order == AV_CHANNEL_ORDER_NATIVE ? inLayout.u.mask : 0;
                // The converter is rebuilt whenever the input format, rate, channel count or
                // layout changes. Its output is always S16 at the device's rate and channel count.
                if (!ctx->swr || frame->format != ctx->swrFormat || frame->sample_rate != ctx->swrRate ||
                    inLayout.nb_channels != ctx->swrChannels || layoutKey != ctx->swrLayout) {
                    if (ctx->swr) gSwResample.swr_free(&ctx->swr);
                    AVChannelLayout outLayout{};
                    gAVUtil.av_channel_layout_default(&outLayout, ctx->audioChannels);
                    int r = gSwResample.swr_alloc_set_opts2(&ctx->swr, &outLayout, AV_SAMPLE_FMT_S16,
                                                            ctx->audioRate, &inLayout, AVSampleFormat(frame->format),
                                                            frame->sample_rate, 0, nullptr);
                    if (r >= 0) r = gSwResample.swr_init(ctx->swr);
                    gAVUtil.av_channel_layout_uninit(&outLayout);
                    if (r < 0) {
                        if (ctx->swr) gSwResample.swr_free(&ctx->swr);
                        const char* from = gAVUtil.av_get_sample_fmt_name(AVSampleFormat(frame->format));
                        ReportError(Format("Cannot convert %s sample format to %s sample format", from ? from : "?",
                                           gAVUtil.av_get_sample_fmt_name(AV_SAMPLE_FMT_S16)),
                                    false);
                        ctx->swrFormat = -1;
                        gAVUtil.av_channel_layout_uninit(&inLayout);
                        gAVUtil.av_frame_unref(frame);
                        // The frame is dropped, and the next frame of the packet is tried.
                        continue;
                    }
                    ctx->swrFormat = frame->format;
                    ctx->swrRate = frame->sample_rate;
                    ctx->swrChannels = inLayout.nb_channels;
                    ctx->swrLayout = layoutKey;
                }
                gAVUtil.av_channel_layout_uninit(&inLayout);
                // Worst case: every output sample of this frame plus 10% for the sound
                // correction and one more frame, so nothing is ever written past the buffer.
                const int outSamples = gSwResample.swr_get_out_samples(ctx->swr, frame->nb_samples);
                // Example: 1152 stereo samples need 1152*4*11/10 + 8 = 5076 bytes.
                const size_t need = size_t(outSamples) * frameBytes * 11 / 10 + size_t(2 * frameBytes);
                if (ctx->audioBuf.size() < need) ctx->audioBuf.resize(need);
                uint8_t* out = ctx->audioBuf.data();
                const int n = gSwResample.swr_convert(ctx->swr, &out, outSamples,
                                                      const_cast<const uint8_t**>(frame->extended_data),
                                                      frame->nb_samples);
                gAVUtil.av_frame_unref(frame);
                if (n < 0) {
                    ReportError("av_audio_convert() failed", false);
                    continue;
                }
                // Zero output means the converter held the samples back; the next frame continues
                // from there.
                if (n == 0) continue;
                const int size = n * frameBytes;
                *ptsOut = ctx->audioClock;
                ctx->audioClockStale = false;
                ctx->audioClock = ctx->audioClock + double(size) / (double(frameBytes) * ctx->audioRate);
                return size;
            }
            if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
                MediaLogger().Log(this, llInfo, "avcodec_decode_audio2() failed");
            // EAGAIN means the packet is used up and EOF follows a drain; both lead to fetching
            // the next packet.
            ctx->audioPktSent = false;
        }
        // When paused or aborted, no packet is taken and FillAudio plays silence.
        if (ctx->paused || ctx->audioq.Aborted()) return -1;
        // The second argument is false here, where the video and subtitle threads pass true; a
        // result of 0 or less ends the chunk with -1.
        if (ctx->audioq.Get(pkt, false) <= 0) return -1;
        if (IsFlushPacket(pkt)) {
            pkt->data = nullptr;
            gAVCodec.avcodec_flush_buffers(dec);
            // Until the next chunk is decoded, the clock tells the place before the seek.
            ctx->audioClockStale = true;
            continue;
        }
        // A packet with a time stamp resets the clock; packets without one continue from the
        // running clock.
        if (pkt->pts != AV_NOPTS_VALUE) ctx->audioClock = Q2D(ctx->audioSt->time_base) * double(pkt->pts);
        const int ret = gAVCodec.avcodec_send_packet(dec, pkt);
        gAVCodec.av_packet_unref(pkt);
        if (ret < 0)
            MediaLogger().Log(this, llInfo, "avcodec_decode_audio2() failed");
        else
            ctx->audioPktSent = true;
    }
}

// ---- CurrentFrame -----------------------------------------------------------------------

Bitmap24& TCustomPlayer::CurrentFrame() {
    int64_t pts;
    return CurrentFrame(pts);
}

Bitmap24& TCustomPlayer::CurrentFrame(int64_t& PTS) {
    PTS = -1;
    // The shared pointer keeps the context alive even if the file is closed meanwhile.
    const std::shared_ptr<PlayContext> ctx = HeldContext();
    int index = -1, width = 0, height = 0;
    if (ctx) {
        // The reader lets go of the decoder under this lock when the file closes.
        std::lock_guard<std::mutex> lock(ctx->pictqMutex);
        if (ctx->videoSt && ctx->videoDec) {
            width = ctx->videoDec->width;
            height = ctx->videoDec->height;
            index = ctx->lastShownIndex >= 0 ? ctx->lastShownIndex.load() : ctx->pictqRindex;
        }
    }
    // Without video, the result is an empty 0x0 bitmap and a PTS of -1.
    if (index < 0) {
        grabBitmap_.SetSize(0, 0);
        return grabBitmap_;
    }
    grabBitmap_.SetSize(width, height);
    // The bitmap first takes the decoder's size and is filled black, so an entry with no picture
    // yields a black picture.
    grabBitmap_.Fill(Qt::black);
    TPictureEntry& vp = ctx->pictq[index];
    std::lock_guard<std::mutex> entryLock(vp.lock);
    // Microseconds from the file's start, the same measure passed to the hook.
    PTS = std::llround(vp.pts * 1000000.0) - ctx->startTime;
    // An entry allocated for a picture that is not decoded yet holds no picture: black.
    if (vp.overlay && vp.filled) {
        Bitmap24::CanvasLock canvas(grabBitmap_);
        // The entry's even size replaces the decoder's; a failed resize or conversion leaves an
        // empty bitmap.
        if (!grabBitmap_.SetSize(vp.width, vp.height) ||
            !YuvToBgr(grabSws_, vp.overlay, vp.width, vp.height, grabBitmap_.ScanLine(0), grabBitmap_.BytesPerLine()))
            grabBitmap_.SetSize(0, 0);
    }
    return grabBitmap_;
}
