// Speed and memory of the conversion engine, run by hand (not a test):
//
//   build/bin/engine_bench [--folder DIR] [--repeat N] [--keep]
//
// Figures, one line each:
//   engine_vs_bare      the engine converting a 1280x720 25 fps 20 s clip (H.264 + AAC in
//                       MP4) to MPEG-4 + MP3 in AVI with one codec thread, against a bare
//                       send/receive loop doing the same work on the same libraries in this
//                       program (TBareLoop); wall time, best of N rounds taken in turns
//                       (default 3; target: ratio <= 1.05)
//   engine_vs_bare_cpu  the same runs in processor time of the process
//   codec_threads       that conversion with 1 and with 2 codec threads, by the engine and,
//                       for comparison, by the bare loop
//   memory_engine_720p  peak resident memory (VmHWM) of that conversion, and of the bare
//                       loop doing it, each in a fresh process (target <= 200 MiB)
//   memory_engine_1080p the same for a 1920x1080 5 s clip to H.264 (libx264) + AAC in MP4
//   memory_baseline     this program in a fresh process with the libraries loaded only
//
// The clips are made at run time from the "testsrc2" and "sine" sources by the test media
// generator (Fixtures::ClipPath) into DIR (default /tmp/kelto-engine-bench-UID) and kept
// there for the next run; the converted files go to DIR/out, removed unless --keep is given.
// A whole run takes about a minute on two cores (a little more when the clips are made).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/MediaEngine.h"
#include "engine/MediaErrorText.h"
#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "engine/UnicodeProtocol.h"
#include "BenchClips.h"
#include "fixtures/Fixtures.h"
#include "platform/Format.h"

namespace {

using Fixtures::TFixtureFacts;

// An output of the conversions: the engine's option lines and the bare loop's muxer and
// encoders (the engine takes the muxer from the file name).
struct TTarget {
    // Id is the short name passed to the memory child as its last argument and looked up again by
    // TargetById, so each target needs its own.
    const char* Id;
    // Lines of key=value, one per line, handed to the engine as TOutputOptions::ExtOptions; they
    // name the same encoders as VideoEncoder and AudioEncoder so that both sides do the same work.
    const char* EngineOptions;
    // Muxer name for avformat_alloc_output_context2 in the bare loop; the engine takes its muxer
    // from the output file name instead.
    const char* Muxer;
    const char* VideoEncoder;
    const char* AudioEncoder;
    // Extension of the memory runs' output files; it must lead the engine to the same muxer as
    // Muxer.
    const char* Extension;
};
// The target of the speed comparison and the 720p memory figure: MPEG-4 video and MP3 sound in
// AVI.
constexpr TTarget kAviTarget{"avi", "vcodec=mpeg4\nacodec=libmp3lame", "avi", "mpeg4", "libmp3lame", "avi"};
// The target of the 1080p memory figure: libx264 and AAC in MP4.
constexpr TTarget kX264Target{"x264", "vcodec=libx264\nacodec=aac", "mp4", "libx264", "aac", "mp4"};

// Linear search over the two targets; any other id gives null, which MemoryChild treats as a usage
// error.
const TTarget* TargetById(const std::string& id) {
    for (const TTarget* t : {&kAviTarget, &kX264Target})
        if (id == t->Id) return t;
    return nullptr;
}

// Every failure becomes an exception caught in main, which prints it and exits with 1; in the
// memory child this makes the parent see a non-zero status.
[[noreturn]] void Fail(const std::string& text) { throw std::runtime_error(text); }

// Library calls report failure as a negative code; zero and positive results pass, and
// MediaErrorText turns the code into the message text.
void Check(int result, const std::string& what) {
    if (result < 0) Fail(what + ": " + MediaErrorText(result));
}

// ---------------------------------------------------------------- clocks and memory

struct TTiming {
    double wall = 0;  // seconds
    // Counts every thread of the process, so with two codec threads it can exceed the wall time; a
    // figure near the wall time means about one busy core.
    double cpu = 0;   // user + system seconds of the whole process
};

// Seconds and microseconds are summed separately and then combined: 2 s 600000 µs user plus 0 s
// 500000 µs system gives 2 + 1.1 = 3.1 s.
double CpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Both clocks start when the object is made; Elapsed can be read any number of times and gives
// wall and processor seconds since then.
class TStopwatch {
public:
    TTiming Elapsed() const {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(), CpuSeconds() - cpu_};
    }

private:
    // The steady clock, so adjustments of the system clock during a run do not change the wall
    // time.
    std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
    // Members start in declaration order, so the processor count is read just after the wall
    // clock.
    double cpu_ = CpuSeconds();
};

// A "VmXXX:  1234 kB" field of /proc/self/status in KiB; -1 when absent.
long StatusKiB(const char* field) {
    // The file is read afresh on each call, so the figure is the one at the moment of the call.
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    // A line counts only when a colon follows the name directly, so a longer field starting with
    // the same letters is skipped; atol skips the spaces after the colon and stops at " kB":
    // "VmHWM:   123456 kB" gives 123456.
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// Reads a file once so that the timed runs find it in the page cache.
void WarmUp(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) Fail("Cannot read " + path.toStdString());
    // Reads 1 MiB at a time until an empty read, which comes at the end of the file or on an
    // error; the data is dropped.
    while (!f.read(1 << 20).isEmpty()) {
    }
}

// ---------------------------------------------------------------- the engine

struct TEngineRun {
    // Covers engine construction, library loading, the task and the engine's destruction; it stays
    // at zero when an early error returns.
    TTiming time;
    std::string error;  // empty: the task finished
};

// Any earlier output is removed first, so the run always writes a new file.
TEngineRun RunEngine(const QString& input, const QString& output, const char* options, int codecThreads) {
    TEngineRun run;
    QFile::remove(output);
    const TStopwatch watch;
    {
        // The inner scope ends before the stopwatch is read, so the engine's destruction is part
        // of the measured time.
        TMediaEngine engine;
        engine.SetTriggerEventInMainThread(false);
        engine.SetCodecThreads(codecThreads);  // before AddTask: a task takes it when added
        // Called with an empty path; a false result ends the run with the engine's last message as
        // the error.
        if (!engine.LoadAVLib(QString())) {
            run.error = "LoadAVLib: " + engine.LastErrMsg();
            return run;
        }
        TTerminateInfo end;
        bool ended = false;
        // Events with a negative TaskIndex are ignored; only the one for a task is kept. The
        // lambda holds locals by reference.
        engine.OnTerminate = [&](TCustomMediaEngine*, const TTerminateInfo& info) {
            if (info.TaskIndex < 0) return;
            end = info;
            ended = true;
        };
        // A negative index means the file could not be added.
        const int task = engine.AddTask(input);
        if (task < 0) {
            run.error = "AddTask: " + engine.LastErrMsg();
            return run;
        }
        TOutputOptions out;
        out.ExtOptions = options;
        if (!engine.SetOutputFile(task, output, &out)) {
            run.error = "SetOutputFile: " + engine.LastErrMsg();
            return run;
        }
        engine.StartTask(0);  // runs the task in this thread, returns at its end
        // OnTerminate must have fired during StartTask; the run counts as good only when the task
        // reports Finished and no exception.
        if (!ended)
            run.error = "the task did not end";
        else if (end.Exception || !end.Finished)
            run.error = "the task failed: " + end.ExceptionMsg;
        // Cleared before the captured locals and the engine go away, so no later callback reaches
        // them.
        engine.OnTerminate = nullptr;
        engine.ClearTasks();
    }
    run.time = watch.Elapsed();
    return run;
}

// ---------------------------------------------------------------- the bare loop

// Demux, decode (h264, aac), scale when the decoded pictures differ from the encoder's
// size or format, resample when the decoded sound differs from the encoder's format, rate
// or layout, frame the sound through a FIFO to the encoder's frame size, encode (mpeg4 and
// libmp3lame, or libx264 and aac) and mux (avi, mp4), in one send/receive loop. The encoders
// are set up as the engine sets them up: the codec's defaults (bit rate included), the
// input's frame rate as time base, the input's size, the input's pixel and sample format
// when the encoder takes it (else its first), the nearest rate the encoder takes, the
// input's channel layout, and the given codec thread count everywhere.
class TBareLoop {
public:
    // Only a reference to the target is kept, so the target must outlive the loop; both targets
    // here are static constants.
    TBareLoop(const TTarget& target, int threads) : target_(target), threads_(threads) {}
    // Release checks each pointer, so it also frees whatever a Run that threw part way through
    // left open.
    ~TBareLoop() { Release(); }
    // Not copyable: it owns raw library contexts that Release frees.
    TBareLoop(const TBareLoop&) = delete;
    TBareLoop& operator=(const TBareLoop&) = delete;

    // Input before output: the encoders take their size, formats and rate from the opened
    // decoders.
    void Run(const QString& input, const QString& output) {
        OpenInput(input);
        OpenOutput(output);
        // Packets of other streams were discarded in OpenInput; any that still arrive match
        // neither index and are only unreferenced.
        while (gAVFormat.av_read_frame(ic_, packet_) >= 0) {
            if (packet_->stream_index == videoIndex_)
                Decode(videoDec_, packet_);
            else if (packet_->stream_index == audioIndex_)
                Decode(audioDec_, packet_);
            gAVCodec.av_packet_unref(packet_);
        }
        // Null packets drain the decoders, whose last frames still go to the encoders before those
        // are drained in turn.
        Decode(videoDec_, nullptr);
        Decode(audioDec_, nullptr);
        // Drains the video encoder; EncodeAudio(true) writes what is left in the FIFO as a last
        // frame and then drains the sound encoder.
        EncodeVideo(nullptr);
        EncodeAudio(true);
        // The trailer follows the last packet; after it the output is closed and every context
        // freed.
        Check(gAVFormat.av_write_trailer(oc_), "Writing the trailer");
        Check(CloseOutputIO(&oc_->pb), "Closing the output");
        Release();
    }

    // What the last run did, for the report.
    std::string Describe() const { return description_; }
    int VideoFrames() const { return videoFrames_; }

private:
    // thread_count is set before avcodec_open2, where it takes effect; pkt_timebase tells the
    // decoder the unit of the packet times.
    AVCodecContext* OpenDecoder(int index) {
        const AVStream* st = ic_->streams[index];
        const AVCodec* codec = gAVCodec.avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) Fail("No decoder for stream " + std::to_string(index));
        AVCodecContext* dec = gAVCodec.avcodec_alloc_context3(codec);
        if (!dec) Fail("Out of memory");
        Check(gAVCodec.avcodec_parameters_to_context(dec, st->codecpar), "Decoder parameters");
        dec->pkt_timebase = st->time_base;
        dec->thread_count = threads_;
        // The lock is held only around the opening, the same as for encoders and for freeing in
        // Release.
        std::lock_guard<std::mutex> g(CodecLock());
        Check(gAVCodec.avcodec_open2(dec, codec, nullptr), std::string("Opening decoder ") + codec->name);
        return dec;
    }

    // Fails unless the file has both a video and an audio stream.
    void OpenInput(const QString& input) {
        Check(OpenInputURL(&ic_, FileNameToURL(input), nullptr, nullptr), "Opening " + input.toStdString());
        {
            std::lock_guard<std::mutex> g(CodecLock());
            Check(gAVFormat.avformat_find_stream_info(ic_, nullptr), "Stream information");
        }
        videoIndex_ = gAVFormat.av_find_best_stream(ic_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        audioIndex_ = gAVFormat.av_find_best_stream(ic_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (videoIndex_ < 0 || audioIndex_ < 0) Fail("The input needs a video and an audio stream");
        // All streams other than the chosen two are discarded, so the demuxer drops their packets.
        for (unsigned i = 0; i < ic_->nb_streams; ++i)
            if (int(i) != videoIndex_ && int(i) != audioIndex_) ic_->streams[i]->discard = AVDISCARD_ALL;
        videoDec_ = OpenDecoder(videoIndex_);
        audioDec_ = OpenDecoder(audioIndex_);
        // One packet and one frame are reused for every read and every decoded block.
        packet_ = gAVCodec.av_packet_alloc();
        decoded_ = gAVUtil.av_frame_alloc();
        if (!packet_ || !decoded_) Fail("Out of memory");
    }

    // Called after the encoder is opened, when its parameters are final; the stream's time base is
    // only a request the muxer may change in avformat_write_header, which is why WritePackets
    // rescales to the stream's time base.
    AVStream* AddStream(AVCodecContext* enc) {
        AVStream* st = gAVFormat.avformat_new_stream(oc_, nullptr);
        if (!st) Fail("Cannot add a stream");
        Check(gAVCodec.avcodec_parameters_from_context(st->codecpar, enc), "Stream parameters");
        st->time_base = enc->time_base;
        return st;
    }

    // setUp fills the fields that differ per media type; thread_count and the global-header flag
    // come after it and so override it. On a failed opening the context is freed before Check
    // throws.
    AVCodecContext* OpenEncoder(const AVCodec* codec, const std::function<void(AVCodecContext*)>& setUp) {
        AVCodecContext* enc = gAVCodec.avcodec_alloc_context3(codec);
        if (!enc) Fail("Out of memory");
        setUp(enc);
        enc->thread_count = threads_;
        // Muxers with this flag want codec headers stored once for the stream; the flag must be
        // set before opening.
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        std::lock_guard<std::mutex> g(CodecLock());
        const int r = gAVCodec.avcodec_open2(enc, codec, nullptr);
        if (r < 0) {
            gAVCodec.avcodec_free_context(&enc);
            Check(r, std::string("Opening encoder ") + codec->name);
        }
        return enc;
    }

    // Fixed order: output context, then encoders and their streams, then the file and the header,
    // since the header needs every stream with its parameters.
    void OpenOutput(const QString& output) {
        const std::string url = FileNameToURL(output);
        Check(gAVFormat.avformat_alloc_output_context2(&oc_, nullptr, target_.Muxer, url.c_str()),
              std::string("Output ") + target_.Muxer);

        const AVStream* vin = ic_->streams[videoIndex_];
        const AVCodec* video = gAVCodec.avcodec_find_encoder_by_name(target_.VideoEncoder);
        if (!video) Fail(std::string("No encoder ") + target_.VideoEncoder);
        // A stream without an average frame rate (numerator 0) is treated as 25 fps.
        const AVRational rate = vin->avg_frame_rate.num > 0 ? vin->avg_frame_rate : AVRational{25, 1};
        // The decoder's pixel format is kept when the encoder lists it, otherwise the encoder's
        // first listed format is used; a null list leaves the decoder's format.
        AVPixelFormat pixFmt = videoDec_->pix_fmt;
        if (video->pix_fmts) {
            bool listed = false;
            for (const AVPixelFormat* p = video->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) listed |= *p == pixFmt;
            if (!listed) pixFmt = video->pix_fmts[0];
        }
        videoEnc_ = OpenEncoder(video, [&](AVCodecContext* c) {
            c->width = videoDec_->width;
            c->height = videoDec_->height;
            c->pix_fmt = pixFmt;
            // One tick per picture: at 25/1 the time base is 1/25, so EncodeVideo's pts 0, 1, 2
            // are 0, 0.04 and 0.08 s.
            c->time_base = AVRational{rate.den, rate.num};
            c->framerate = rate;
            c->sample_aspect_ratio = AVRational{1, 1};
        });
        videoOut_ = AddStream(videoEnc_);
        // The stream gets the same rate and aspect as the encoder, for the muxer to record.
        videoOut_->avg_frame_rate = rate;
        videoOut_->sample_aspect_ratio = videoEnc_->sample_aspect_ratio;

        const AVCodec* audio = gAVCodec.avcodec_find_encoder_by_name(target_.AudioEncoder);
        if (!audio) Fail(std::string("No encoder ") + target_.AudioEncoder);
        AVSampleFormat sampleFmt = audioDec_->sample_fmt;
        if (audio->sample_fmts) {
            bool listed = false;
            for (const AVSampleFormat* p = audio->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) listed |= *p == sampleFmt;
            if (!listed) sampleFmt = audio->sample_fmts[0];
        }
        // Nearest supported rate, first listed winning ties: for a list 44100, 48000 and an input
        // of 48000, best starts at 44100 (off by 3900) and becomes 48000 (off by 0). A null list
        // keeps the input rate.
        int sampleRate = audioDec_->sample_rate;
        if (audio->supported_samplerates) {
            int best = audio->supported_samplerates[0];
            for (const int* r = audio->supported_samplerates; *r; ++r)
                if (std::abs(*r - sampleRate) < std::abs(best - sampleRate)) best = *r;
            sampleRate = best;
        }
        audioEnc_ = OpenEncoder(audio, [&](AVCodecContext* c) {
            c->sample_fmt = sampleFmt;
            c->sample_rate = sampleRate;
            c->time_base = AVRational{1, sampleRate};
            // A layout with no known channel order is replaced by the default layout for its
            // channel count; any other is copied as it is.
            if (audioDec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                gAVUtil.av_channel_layout_default(&c->ch_layout, audioDec_->ch_layout.nb_channels);
            else
                gAVUtil.av_channel_layout_copy(&c->ch_layout, &audioDec_->ch_layout);
        });
        audioOut_ = AddStream(audioEnc_);

        // In the encoder's sample format and channel count, with room for 4096 samples at first;
        // av_audio_fifo_write grows it when more is queued.
        fifo_ = gAVUtil.av_audio_fifo_alloc(audioEnc_->sample_fmt, audioEnc_->ch_layout.nb_channels, 4096);
        audioFrame_ = gAVUtil.av_frame_alloc();
        encoded_ = gAVCodec.av_packet_alloc();
        if (!fifo_ || !audioFrame_ || !encoded_) Fail("Out of memory");

        // The file is created only once both encoders are open.
        Check(OpenOutputIO(&oc_->pb, url, AVIO_FLAG_WRITE, nullptr), "Creating " + output.toStdString());
        Check(gAVFormat.avformat_write_header(oc_, nullptr), "Writing the header");

        char layout[64] = {};
        gAVUtil.av_channel_layout_describe(&audioEnc_->ch_layout, layout, sizeof layout);
        // Built from the opened contexts, so the line shows what the libraries chose, such as the
        // default bit rate and group size.
        description_ = Format(
            "demux %s; decode %s (%s) + %s (%s %d Hz); encode %s %dx%d %s, bit rate %lld (codec default), gop %d + "
            "%s %s %d Hz %s, bit rate %lld (codec default), %d-sample frames from a FIFO; mux %s; "
            "%d codec thread(s); scaling only on a size or format change, resampling only on a format, "
            "rate or layout change",
            ic_->iformat->name, videoDec_->codec->name, gAVUtil.av_get_pix_fmt_name(videoDec_->pix_fmt),
            audioDec_->codec->name, gAVUtil.av_get_sample_fmt_name(audioDec_->sample_fmt), audioDec_->sample_rate,
            videoEnc_->codec->name, videoEnc_->width, videoEnc_->height,
            gAVUtil.av_get_pix_fmt_name(videoEnc_->pix_fmt), (long long)videoEnc_->bit_rate, videoEnc_->gop_size,
            audioEnc_->codec->name, gAVUtil.av_get_sample_fmt_name(audioEnc_->sample_fmt), audioEnc_->sample_rate,
            layout, (long long)audioEnc_->bit_rate, audioEnc_->frame_size, target_.Muxer, threads_);
    }

    // Send, then receive until EAGAIN or EOF; each frame goes straight on to the video or sound
    // path and is then unreferenced so decoded_ can take the next. A null packet drains, and an
    // EOF on sending is ignored.
    void Decode(AVCodecContext* dec, const AVPacket* pkt) {
        int r = gAVCodec.avcodec_send_packet(dec, pkt);
        if (r < 0 && r != AVERROR_EOF) Check(r, "Decoding");
        for (;;) {
            r = gAVCodec.avcodec_receive_frame(dec, decoded_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "Decoding");
            if (dec == videoDec_)
                EncodeVideo(decoded_);
            else
                QueueAudio(decoded_);
            gAVUtil.av_frame_unref(decoded_);
        }
    }

    // Moves every ready packet to the muxer, with times rescaled from the encoder's time base to
    // the stream's; interleaved writing orders video and sound by time.
    void WritePackets(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            const int r = gAVCodec.avcodec_receive_packet(enc, encoded_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "Encoding");
            gAVCodec.av_packet_rescale_ts(encoded_, enc->time_base, st->time_base);
            encoded_->stream_index = st->index;
            Check(gAVFormat.av_interleaved_write_frame(oc_, encoded_), "Writing a packet");
        }
    }

    // A picture (null: drain) through the scaler when needed and the encoder.
    void EncodeVideo(AVFrame* picture) {
        // Scaling happens only when size or pixel format differ from the encoder's; otherwise the
        // decoded frame itself is sent.
        AVFrame* toEncode = picture;
        if (picture && (picture->width != videoEnc_->width || picture->height != videoEnc_->height ||
                        picture->format != videoEnc_->pix_fmt)) {
            // sws_getCachedContext keeps the existing scaler when the parameters are unchanged, so
            // it is made once.
            scaler_ = gSwScale.sws_getCachedContext(scaler_, picture->width, picture->height,
                                                    AVPixelFormat(picture->format), videoEnc_->width,
                                                    videoEnc_->height, videoEnc_->pix_fmt, SWS_BICUBIC, nullptr,
                                                    nullptr, nullptr);
            if (!scaler_) Fail("Cannot make a scaler");
            // scaled_ is allocated once, in the encoder's size and format.
            if (!scaled_) {
                scaled_ = gAVUtil.av_frame_alloc();
                if (!scaled_) Fail("Out of memory");
                scaled_->format = videoEnc_->pix_fmt;
                scaled_->width = videoEnc_->width;
                scaled_->height = videoEnc_->height;
                Check(gAVUtil.av_frame_get_buffer(scaled_, 0), "Picture buffer");
            }
            // The encoder may still hold a reference to the previous scaled picture; making the
            // frame writable gives it its own buffer before it is overwritten.
            Check(gAVUtil.av_frame_make_writable(scaled_), "Picture buffer");
            gSwScale.sws_scale(scaler_, picture->data, picture->linesize, 0, picture->height, scaled_->data,
                               scaled_->linesize);
            toEncode = scaled_;
        }
        if (toEncode) {
            // Pictures are numbered 0, 1, 2 … in encoder ticks, whatever the input's times;
            // clearing pict_type leaves the choice of picture type to the encoder.
            toEncode->pts = nextVideoPts_++;
            toEncode->pict_type = AV_PICTURE_TYPE_NONE;
            ++videoFrames_;
        }
        // A null frame starts draining; EOF on a repeated drain is ignored.
        const int r = gAVCodec.avcodec_send_frame(videoEnc_, toEncode);
        if (r < 0 && r != AVERROR_EOF) Check(r, "Encoding video");
        WritePackets(videoEnc_, videoOut_);
    }

    // Decoded sound through the resampler when needed into the FIFO, then whole frames out.
    void QueueAudio(const AVFrame* samples) {
        // When sample format, rate and layout already match the encoder, the samples go into the
        // FIFO unchanged; otherwise a resampler is made on the first such block, with that block's
        // parameters.
        const bool same = samples->format == audioEnc_->sample_fmt && samples->sample_rate == audioEnc_->sample_rate &&
                          gAVUtil.av_channel_layout_compare(&samples->ch_layout, &audioEnc_->ch_layout) == 0;
        if (same) {
            Check(gAVUtil.av_audio_fifo_write(fifo_, reinterpret_cast<void**>(samples->extended_data),
                                              samples->nb_samples),
                  "Queueing sound");
        } else {
            if (!resampler_) {
                // The input layout is copied for the call and released after it.
                AVChannelLayout inLayout{};
                gAVUtil.av_channel_layout_copy(&inLayout, &samples->ch_layout);
                const int r = gSwResample.swr_alloc_set_opts2(&resampler_, &audioEnc_->ch_layout,
                                                              audioEnc_->sample_fmt, audioEnc_->sample_rate,
                                                              &inLayout, AVSampleFormat(samples->format),
                                                              samples->sample_rate, 0, nullptr);
                gAVUtil.av_channel_layout_uninit(&inLayout);
                Check(r, "Resampler");
                Check(gSwResample.swr_init(resampler_), "Resampler");
                converted_ = gAVUtil.av_frame_alloc();
                if (!converted_) Fail("Out of memory");
            }
            // Room for the converted samples plus 16 spare; converted_ is reallocated only when
            // too small, and then to at least 4096 samples, so an estimate of 1024 gives room
            // 1040, which the first 4096-sample buffer holds.
            const int room = gSwResample.swr_get_out_samples(resampler_, samples->nb_samples) + 16;
            if (converted_->nb_samples < room) {
                gAVUtil.av_frame_unref(converted_);
                converted_->format = audioEnc_->sample_fmt;
                gAVUtil.av_channel_layout_copy(&converted_->ch_layout, &audioEnc_->ch_layout);
                converted_->sample_rate = audioEnc_->sample_rate;
                converted_->nb_samples = std::max(room, 4096);
                Check(gAVUtil.av_frame_get_buffer(converted_, 0), "Sound buffer");
            }
            // The resampler may keep samples back; got is the number written in this call, and
            // only those go to the FIFO.
            const int got = gSwResample.swr_convert(resampler_, converted_->extended_data, converted_->nb_samples,
                                                    const_cast<const uint8_t**>(samples->extended_data),
                                                    samples->nb_samples);
            Check(got, "Resampling");
            Check(gAVUtil.av_audio_fifo_write(fifo_, reinterpret_cast<void**>(converted_->extended_data), got),
                  "Queueing sound");
        }
        // Then every whole frame now queued goes to the encoder.
        EncodeAudio(false);
    }

    // Encoders that take any frame size, or report a frame_size of 0 or 1, get up to 4096 samples
    // at a time; others get exactly frame_size. Without drain a fixed-size encoder waits for a
    // full frame; with drain the remainder goes out too.
    void EncodeAudio(bool drain) {
        const bool variable =
            (audioEnc_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || audioEnc_->frame_size <= 1;
        const bool shortLast = variable || (audioEnc_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        const int frameSize = variable ? 4096 : audioEnc_->frame_size;
        for (;;) {
            const int queued = gAVUtil.av_audio_fifo_size(fifo_);
            if (queued <= 0 || (queued < frameSize && !variable && !drain)) break;
            const int take = std::min(queued, frameSize);
            // Example: frame_size 1152 and 500 samples left at drain; for an encoder without the
            // short-last-frame capability size is 1152, and 652 samples of silence follow the 500
            // read.
            const int size = take < frameSize && !shortLast ? frameSize : take;
            gAVUtil.av_frame_unref(audioFrame_);
            audioFrame_->format = audioEnc_->sample_fmt;
            gAVUtil.av_channel_layout_copy(&audioFrame_->ch_layout, &audioEnc_->ch_layout);
            audioFrame_->sample_rate = audioEnc_->sample_rate;
            audioFrame_->nb_samples = size;
            Check(gAVUtil.av_frame_get_buffer(audioFrame_, 0), "Sound buffer");
            const int read = gAVUtil.av_audio_fifo_read(fifo_, reinterpret_cast<void**>(audioFrame_->extended_data), take);
            if (read < size)
                gAVUtil.av_samples_set_silence(audioFrame_->extended_data, std::max(read, 0), size - std::max(read, 0),
                                               audioEnc_->ch_layout.nb_channels, audioEnc_->sample_fmt);
            // The pts counts samples, matching the 1/sample_rate time base; padding advances it as
            // well.
            audioFrame_->pts = samplesWritten_;
            samplesWritten_ += size;
            Check(gAVCodec.avcodec_send_frame(audioEnc_, audioFrame_), "Encoding sound");
            WritePackets(audioEnc_, audioOut_);
        }
        if (drain) {
            const int r = gAVCodec.avcodec_send_frame(audioEnc_, nullptr);
            if (r < 0 && r != AVERROR_EOF) Check(r, "Encoding sound");
            WritePackets(audioEnc_, audioOut_);
        }
    }

    // Codec contexts are freed under CodecLock, like their opening; each pointer is checked so a
    // loop that failed part way frees only what it made.
    void Release() {
        {
            std::lock_guard<std::mutex> g(CodecLock());
            for (AVCodecContext** c : {&videoDec_, &audioDec_, &videoEnc_, &audioEnc_})
                if (*c) gAVCodec.avcodec_free_context(c);
        }
        if (ic_) CloseInputURL(&ic_);
        if (oc_) {
            if (oc_->pb) CloseOutputIO(&oc_->pb);
            gAVFormat.avformat_free_context(oc_);
            oc_ = nullptr;
        }
        if (scaler_) gSwScale.sws_freeContext(scaler_);
        scaler_ = nullptr;
        if (resampler_) gSwResample.swr_free(&resampler_);
        if (fifo_) gAVUtil.av_audio_fifo_free(fifo_);
        fifo_ = nullptr;
        for (AVFrame** f : {&decoded_, &scaled_, &converted_, &audioFrame_})
            if (*f) gAVUtil.av_frame_free(f);
        for (AVPacket** p : {&packet_, &encoded_})
            if (*p) gAVCodec.av_packet_free(p);
    }

    // A reference: the target must outlive the loop.
    const TTarget& target_;
    int threads_;
    AVFormatContext* ic_ = nullptr;
    AVFormatContext* oc_ = nullptr;
    // -1 until OpenInput finds the streams.
    int videoIndex_ = -1, audioIndex_ = -1;
    AVCodecContext* videoDec_ = nullptr;
    AVCodecContext* audioDec_ = nullptr;
    AVCodecContext* videoEnc_ = nullptr;
    AVCodecContext* audioEnc_ = nullptr;
    AVStream* videoOut_ = nullptr;
    AVStream* audioOut_ = nullptr;
    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVPacket* encoded_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* scaled_ = nullptr;
    AVFrame* converted_ = nullptr;
    AVFrame* audioFrame_ = nullptr;
    // Next picture number in encoder ticks, advanced in EncodeVideo.
    int64_t nextVideoPts_ = 0;
    // Samples sent to the sound encoder so far, used as the next frame's pts.
    int64_t samplesWritten_ = 0;
    // Pictures sent to the encoder, counted in EncodeVideo.
    int videoFrames_ = 0;
    std::string description_;
};

// Times construction, both openings, the conversion and Release; the description is copied only
// when a pointer is given.
TTiming RunBare(const QString& input, const QString& output, const TTarget& target, int threads,
               std::string* description = nullptr) {
    // An exception from the loop passes straight out, so a failed run returns no timing.
    QFile::remove(output);
    const TStopwatch watch;
    TBareLoop loop(target, threads);
    loop.Run(input, output);
    const TTiming t = watch.Elapsed();
    if (description) *description = loop.Describe();
    return t;
}

// ---------------------------------------------------------------- output check

struct TOutputCount {
    int videoPackets = 0;
    int audioPackets = 0;
    double audioSeconds = 0;
    int64_t bytes = 0;
    std::string video, audio;  // codec names
};

// Counts the written file's packets per media type and sums sound length from packet durations;
// each codec name is that of the last packet of its kind. Used to check that engine and bare loop
// produced the same amount of output.
TOutputCount CountOutput(const QString& path) {
    TOutputCount count;
    count.bytes = QFileInfo(path).size();
    AVFormatContext* ic = nullptr;
    Check(OpenInputURL(&ic, FileNameToURL(path), nullptr, nullptr), "Opening " + path.toStdString());
    {
        std::lock_guard<std::mutex> g(CodecLock());
        gAVFormat.avformat_find_stream_info(ic, nullptr);
    }
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    while (pkt && gAVFormat.av_read_frame(ic, pkt) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++count.videoPackets;
            count.video = gAVCodec.avcodec_get_name(st->codecpar->codec_id);
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++count.audioPackets;
            count.audio = gAVCodec.avcodec_get_name(st->codecpar->codec_id);
            // Duration in stream ticks times the time base: 1152 ticks in a 1/48000 time base add
            // 0.024 s.
            if (pkt->duration > 0) count.audioSeconds += double(pkt->duration) * av_q2d(st->time_base);
        }
        gAVCodec.av_packet_unref(pkt);
    }
    gAVCodec.av_packet_free(&pkt);
    CloseInputURL(&ic);
    return count;
}

std::string Describe(const TOutputCount& c) {
    return Format("%s %d pictures, %s %d packets (%.2f s), %.0f KiB", c.video.c_str(), c.videoPackets, c.audio.c_str(),
                  c.audioPackets, c.audioSeconds, double(c.bytes) / 1024);
}

// ---------------------------------------------------------------- child processes

// In a process of its own (this program started again with --memory-child): one conversion
// by the engine or by the bare loop, or nothing (the libraries loaded only); prints the
// peak and the current resident memory and the time.
int MemoryChild(const std::vector<std::string>& args) {
    // Needs exactly five arguments after --memory-child: mode, input, output, thread count and
    // target id; anything else prints the usage and exits with 2.
    const TTarget* target = args.size() == 5 ? TargetById(args[4]) : nullptr;
    if (!target || (args[0] != "engine" && args[0] != "bare" && args[0] != "none")) {
        std::fprintf(stderr, "--memory-child engine|bare|none INPUT OUTPUT THREADS avi|x264\n");
        return 2;
    }
    const QString input = QString::fromStdString(args[1]), output = QString::fromStdString(args[2]);
    // atoi gives 0 for text that is not a number.
    const int threads = std::atoi(args[3].c_str());
    double seconds = 0;
    // Mode "none" converts nothing and leaves seconds at 0, so the figures show the process with
    // only the libraries loaded.
    if (args[0] == "engine") {
        const TEngineRun run = RunEngine(input, output, target->EngineOptions, threads);
        if (!run.error.empty()) {
            std::fprintf(stderr, "engine: %s\n", run.error.c_str());
            return 1;
        }
        seconds = run.time.wall;
    } else if (args[0] == "bare") {
        seconds = RunBare(input, output, *target, threads).wall;
    }
    // The one line the parent parses; its wording and order must match the sscanf in
    // RunMemoryChild. In a fresh process VmHWM covers only start-up and this conversion.
    std::printf("peak_kib=%ld rss_kib=%ld seconds=%.3f\n", StatusKiB("VmHWM"), StatusKiB("VmRSS"), seconds);
    return 0;
}

struct TChildFigures {
    long peakKiB = -1;
    double seconds = 0;
};

// Starts this program again (a fresh process: nothing of this one's memory counts) and
// reads the figures it prints.
TChildFigures RunMemoryChild(const char* mode, const QString& input, const QString& output, int threads,
                             const TTarget& target) {
    // Starts this program's own executable again; the child's standard output goes into a pipe
    // read here.
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string in = input.toStdString(), out = output.toStdString(), threadText = std::to_string(threads);
    std::vector<const char*> argv = {self.c_str(),       "--memory-child", mode,      in.c_str(),
                                     out.c_str(),        threadText.c_str(), target.Id, nullptr};
    int fds[2];
    if (::pipe(fds) != 0) Fail("pipe failed");
    // Flushed before fork so text still buffered here is not written twice, once by each process.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork failed");
    // In the child, standard output becomes the pipe's write end, both pipe descriptors are closed
    // and the program replaced; _exit(127) runs only when execv fails, skipping this process's
    // exit handlers and buffers.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(self.c_str(), const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    // Reads until end of file, which comes once the child's write end closes at its exit; the
    // parent closed its own write end just above, without which read would never return 0.
    // Interrupted reads are retried, other errors stop reading.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Waits for the child, retrying on EINTR; anything other than a normal exit with 0 fails with
    // what the child printed to standard output.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(std::string("the memory child (") + mode + ") failed: " + text);
    TChildFigures figures;
    long rss = 0;
    // rss is read only to pass over that field; all three values must parse.
    if (std::sscanf(text.c_str(), "peak_kib=%ld rss_kib=%ld seconds=%lf", &figures.peakKiB, &rss, &figures.seconds) != 3)
        Fail("unexpected output of the memory child: " + text);
    return figures;
}

// ---------------------------------------------------------------- the run

struct TArgs {
    QString folder;
    // Rounds per comparison; main raises any smaller count to 1.
    int repeat = 3;
    bool keep = false;
};

// Flushed after each line so figures appear as they are made, also when output goes to a pipe or
// file.
void Line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// The first field of /proc/loadavg, the one-minute load average; "?" when nothing could be read.
std::string LoadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one.empty() ? std::string("?") : one;
}

// Smallest value of the chosen member over all runs, e.g. Best(runs, &TTiming::wall); 1e100 for an
// empty list.
double Best(const std::vector<TTiming>& runs, double TTiming::*field) {
    double best = 1e100;
    for (const TTiming& t : runs) best = std::min(best, t.*field);
    return best;
}

// Wall times with two decimals, separated by spaces.
std::string List(const std::vector<TTiming>& runs) {
    std::string text;
    for (const TTiming& t : runs) text += Format("%s%.2f", text.empty() ? "" : " ", t.wall);
    return text;
}

// Both limits only add ", OVER" to a report line; they do not change the exit code.
constexpr double kMaxRatio = 1.05;
constexpr double kMaxPeakMiB = 200;

// Runs the three groups of figures in order, any failure throwing to main; at the end only the out
// folder is removed, unless --keep was given, and the clips stay.
int Bench(const TArgs& a) {
    const QString folder = a.folder;
    const QString outDir = folder + "/out";
    if (!QDir().mkpath(outDir)) Fail("Cannot create " + outDir.toStdString());
    Line(Format("machine: %d cores, load average %s at the start (other work on the machine makes the times vary)",
                gAVUtil.av_cpu_count(), LoadAverage().c_str()));

    // The clips (made once, then reused while their facts stay the same).
    const TStopwatch making;
    const QString clip720 =
        Fixtures::ClipPath(BenchClipFacts("bench_h264_aac_1280x720_25fps_20s.mp4", 1280, 720, 20000000), folder);
    const QString clip1080 =
        Fixtures::ClipPath(BenchClipFacts("bench_h264_aac_1920x1080_25fps_5s.mp4", 1920, 1080, 5000000), folder);
    Line(Format("clips: %s, %s (ready in %.1f s)", clip720.toStdString().c_str(), clip1080.toStdString().c_str(),
                making.Elapsed().wall));
    // Both clips are read once so the first timed run does not pay for disk reads the later ones
    // skip.
    WarmUp(clip720);
    WarmUp(clip1080);

    // 1. The engine against the bare loop, one codec thread, in turns.
    const QString engineOut = outDir + "/engine_mpeg4_mp3.avi";
    const QString bareOut = outDir + "/bare_mpeg4_mp3.avi";
    std::vector<TTiming> engine1, bare1;
    std::string bareDescription;
    // Bare loop and engine take turns within each round, so slow spells on the machine fall on
    // both; the best rounds are compared.
    for (int round = 0; round < a.repeat; ++round) {
        bare1.push_back(RunBare(clip720, bareOut, kAviTarget, 1, &bareDescription));
        const TEngineRun e = RunEngine(clip720, engineOut, kAviTarget.EngineOptions, 1);
        if (!e.error.empty()) Fail("engine conversion: " + e.error);
        engine1.push_back(e.time);
    }
    Line("bare loop: " + bareDescription);
    // Best wall and best processor times are taken separately, so they can come from different
    // rounds.
    const double engineWall = Best(engine1, &TTiming::wall), bareWall = Best(bare1, &TTiming::wall);
    const double engineCpu = Best(engine1, &TTiming::cpu), bareCpu = Best(bare1, &TTiming::cpu);
    // Above 1 means the engine was slower: 10.5 s against 10.0 s gives 1.050, the limit; 10.6 s
    // gives 1.060 and OVER.
    const double ratio = engineWall / bareWall;
    Line(Format("engine_vs_bare: engine %.2f s, bare %.2f s, ratio %.3f (best of %d; target <= %.2f%s)", engineWall,
                bareWall, ratio, a.repeat, kMaxRatio, ratio > kMaxRatio ? ", OVER" : ""));
    Line(Format("engine_vs_bare_cpu: engine %.2f s, bare %.2f s, ratio %.3f", engineCpu, bareCpu,
                engineCpu / bareCpu));
    Line("  runs (wall s): engine " + List(engine1) + "; bare " + List(bare1));
    // These are the files of the last round; different packet counts mean the two sides did not do
    // the same work.
    const TOutputCount engineCount = CountOutput(engineOut), bareCount = CountOutput(bareOut);
    Line("  outputs: engine " + Describe(engineCount) + "; bare " + Describe(bareCount));
    if (engineCount.videoPackets != bareCount.videoPackets || engineCount.audioPackets != bareCount.audioPackets)
        Line("  warning: the two outputs hold different packet counts: the work differs");

    // 2. Codec threads: the same conversion with two threads, by the engine and by the bare
    //    loop (what the libraries themselves gain).
    std::vector<TTiming> engine2, bare2;
    // Here the engine goes first in each round, the reverse of the one-thread comparison.
    for (int round = 0; round < a.repeat; ++round) {
        const TEngineRun e = RunEngine(clip720, engineOut, kAviTarget.EngineOptions, 2);
        if (!e.error.empty()) Fail("engine conversion with 2 threads: " + e.error);
        engine2.push_back(e.time);
        bare2.push_back(RunBare(clip720, bareOut, kAviTarget, 2));
    }
    const double engine2Wall = Best(engine2, &TTiming::wall), bare2Wall = Best(bare2, &TTiming::wall);
    // Processor use of the fastest two-thread run: near 100 % means the second core was busy
    // with other work, and the speed-up says little.
    auto use = [](const std::vector<TTiming>& runs) {
        // Picks the run with the least wall time and gives its processor time as a percentage of
        // it: 10 s wall with 18 s of processor time is 180 %, near two full cores.
        const TTiming* fastest = &runs.front();
        for (const TTiming& t : runs)
            if (t.wall < fastest->wall) fastest = &t;
        return 100 * fastest->cpu / fastest->wall;
    };
    // Speed-up divides the best one-thread time of step 1 by the best two-thread time, e.g. 10 s /
    // 6 s = 1.67.
    Line(Format("codec_threads: 1 thread %.2f s, 2 threads %.2f s, speed-up %.2f (engine, best of %d; processor use "
                "with 2 threads %.0f %%); bare loop %.2f s / %.2f s, speed-up %.2f (%.0f %%)",
                engineWall, engine2Wall, engineWall / engine2Wall, a.repeat, use(engine2), bareWall, bare2Wall,
                bareWall / bare2Wall, use(bare2)));
    Line("  runs (wall s, 2 threads): engine " + List(engine2) + "; bare " + List(bare2));

    // 3. Peak memory, every conversion in a fresh process.
    auto mib = [](long kib) { return double(kib) / 1024; };
    // One codec thread for both; each conversion runs in a child of its own, so its peak leaves
    // out all this process has used so far.
    auto memory = [&](const char* name, const QString& clip, const TTarget& target, const char* what) {
        const TChildFigures engine =
            RunMemoryChild("engine", clip, outDir + "/memory_engine." + target.Extension, 1, target);
        const TChildFigures bare = RunMemoryChild("bare", clip, outDir + "/memory_bare." + target.Extension, 1, target);
        Line(Format("%s: peak %.1f MiB, bare loop %.1f MiB (%s, 1 codec thread; target <= %.0f MiB%s)", name,
                    mib(engine.peakKiB), mib(bare.peakKiB), what, kMaxPeakMiB,
                    mib(engine.peakKiB) > kMaxPeakMiB ? ", OVER" : ""));
    };
    memory("memory_engine_720p", clip720, kAviTarget, "1280x720 20 s to mpeg4 + mp3 in avi");
    memory("memory_engine_1080p", clip1080, kX264Target, "1920x1080 5 s to libx264 + aac in mp4");
    // Mode none with empty paths loads the libraries only; the target is passed just to meet the
    // argument check.
    const TChildFigures base = RunMemoryChild("none", QString(), QString(), 1, kAviTarget);
    Line(Format("memory_baseline: peak %.1f MiB (this program with the libraries loaded, nothing converted)",
                mib(base.peakKiB)));

    Line("machine: load average " + LoadAverage() + " at the end");
    if (!a.keep) QDir(outDir).removeRecursively();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TArgs args;
    // A folder per user, e.g. /tmp/kelto-engine-bench-1000 for uid 1000.
    args.folder = QString::fromStdString(Format("/tmp/kelto-engine-bench-%u", unsigned(::getuid())));
    // The child mode counts only as the first argument; the arguments after it go unparsed to
    // MemoryChild.
    const bool child = argc > 1 && std::strcmp(argv[1], "--memory-child") == 0;
    if (!child) {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--folder" && i + 1 < argc) {
                // cleanPath drops a trailing slash and doubled separators, so the paths joined
                // onto the folder stay regular.
                args.folder = QDir::cleanPath(QString::fromLocal8Bit(argv[++i]));
            } else if (arg == "--repeat" && i + 1 < argc) {
                // A zero, negative or non-numeric count becomes 1.
                args.repeat = std::max(1, std::atoi(argv[++i]));
            } else if (arg == "--keep") {
                args.keep = true;
            } else {
                // Any unknown option, or --folder or --repeat without a value, ends here.
                std::fprintf(stderr, "usage: %s [--folder DIR] [--repeat N] [--keep]\n", argv[0]);
                return 2;
            }
        }
    }

    // The libraries first: every media call goes through the loader's tables.
    TMediaLibLoader& loader = MediaLibLoader();
    loader.SetLibraryPath("");
    if (!loader.LoadLibs(EngineLibs)) {
        std::fprintf(stderr, "Cannot load the media libraries: %s\n", loader.LastErrMsg().c_str());
        return 1;
    }
    // Logger events stay on the calling thread: the application's event loop is never run in this
    // program.
    MediaLogger().TriggerEventInMainThread = false;
    MediaLogger().SetLogLevel(llQuiet);

    try {
        // The child gets the arguments after "--memory-child"; both paths share the catch below,
        // so a throw in the child exits with 1, which the parent reports as a failed child.
        if (child) return MemoryChild(std::vector<std::string>(argv + 2, argv + argc));
        return Bench(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_bench: %s\n", e.what());
        return 1;
    }
}
