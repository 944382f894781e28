// Video output: frame-rate conversion by dropping and duplicating frames, cropping,
// scaling, encoding; writing packets through the bitstream filters; subtitles.

#include "engine/TranscodeTask.h"

#include "engine/MediaErrorText.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// A picture that shows only the inside of another one (no pixels are copied).
AVFrame* CroppedView(const AVFrame* picture, int top, int left, int width, int height) {
    // The clone refers to the same pixel buffers as the source picture, so only its data pointers
    // are moved and its size set; freeing the view leaves the source's pixels alone.
    AVFrame* view = gAVUtil.av_frame_clone(picture);
    if (!view) return nullptr;
    const AVPixFmtDescriptor* d = gAVUtil.av_pix_fmt_desc_get(AVPixelFormat(picture->format));
    // Hardware and bitstream formats have no addressable pixel planes to offset into, so no view
    // is made; the caller reports the error.
    if (!d || (d->flags & AV_PIX_FMT_FLAG_HWACCEL) || (d->flags & AV_PIX_FMT_FLAG_BITSTREAM)) {
        gAVUtil.av_frame_free(&view);
        return nullptr;
    }
    for (int p = 0; p < 4 && view->data[p]; ++p) {
        int shiftX = 0, shiftY = 0;
        // Planes 1 and 2 of a planar format are the subsampled chroma planes: for yuv420p (shifts
        // 1 and 1), top 10 and left 20 become 5 rows and 10 bytes there.
        if ((d->flags & AV_PIX_FMT_FLAG_PLANAR) && (p == 1 || p == 2)) {
            shiftX = d->log2_chroma_w;
            shiftY = d->log2_chroma_h;
        }
        // bytes per pixel step of this plane
        int step = 0;
        // The byte step of the plane is the largest step of its components: for packed rgb24 it is
        // 3, so left 4 moves 12 bytes.
        for (int c = 0; c < d->nb_components; ++c)
            if (d->comp[c].plane == p) step = std::max(step, d->comp[c].step);
        // An odd band rounds down on subsampled planes; bands recomputed after a size change are
        // kept even by the band helper in DoVideoOut.
        view->data[p] += ptrdiff_t(top >> shiftY) * view->linesize[p] + ptrdiff_t(left >> shiftX) * step;
    }
    view->width = width;
    view->height = height;
    return view;
}

}  // namespace

// The sync stream's time after the start position, counted in ticks of base: Pts 2,040,000 µs,
// StartTime 0 and base 1/25 give 2.04 / 0.04 = 51.
double TTranscodeTask::SyncInputTime(const TOutputStream& ost, AVRational base) const {
    return double(ost.Sync->Pts - m_s.StartTime) / AV_TIME_BASE / av_q2d(base);
}

void TTranscodeTask::ReportOrRaise(const std::string& text) {
    // With ExitOnError the text goes to Fail; it is logged at error level in either case.
    if (m_s.ExitOnError) Fail(text);
    MediaLogger().Log(this, llError, text);
}

void TTranscodeTask::DoVideoOut(TOutputStream& ost, TInputStream& ist, AVFrame* picture, int64_t timeUs) {
    TEncodeState& e = *ost.Enc;
    AVCodecContext* enc = e.Encoder;
    // syncIpts is the picture's wanted output time, in encoder ticks.
    const double syncIpts = timeUs == AV_NOPTS_VALUE
                                ? SyncInputTime(ost, enc->time_base)
                                : double(timeUs - m_s.StartTime) / AV_TIME_BASE / av_q2d(enc->time_base);
    int frames = 1;
    // With method 0 every picture is encoded once, at its own rounded time; otherwise its time is
    // compared with the next output time stamp.
    if (m_s.VideoSyncMethod != 0) {
        // With the next stamp at 48: 51.0 gives vdelta 3, so 3 frames at a constant rate (2
        // duplicates); 46.5 gives -1.5, so the picture is dropped.
        const double vdelta = syncIpts - double(e.SyncOpts);
        // Method -1 chooses a variable rate only when the output format declares
        // AVFMT_VARIABLE_FPS.
        const bool variable = m_s.VideoSyncMethod == 2 ||
                              (m_s.VideoSyncMethod == -1 && (ost.File->Context->oformat->flags & AVFMT_VARIABLE_FPS));
        if (vdelta < -1.1)
            frames = 0;
        else if (variable) {
            // A variable rate never duplicates: a picture about a frame behind is dropped, and one
            // more than 0.6 ahead moves the next stamp forward to its time.
            if (vdelta <= -0.6)
                frames = 0;
            else if (vdelta > 0.6)
                e.SyncOpts = std::llround(syncIpts);
        } else if (vdelta > 1.1) {
            frames = int(std::lround(vdelta));
        }
        if (frames == 0) {
            ++m_dropFrames;
            m_dupDropChanged = true;
            if (m_s.Verbose > 2) MediaLogger().Log(this, llVerbose, "*** drop!");
        } else if (frames > 1) {
            m_dupFrames += frames - 1;
            m_dupDropChanged = true;
            if (m_s.Verbose > 2) MediaLogger().LogFmt(this, llVerbose, "*** %d dup!", frames - 1);
        }
    } else {
        e.SyncOpts = std::llround(syncIpts);
    }
    // The frame limit caps the copies: limit 100 with 99 written turns 3 frames into 1; at the
    // limit nothing is encoded.
    frames = int(std::min<int64_t>(frames, int64_t(m_s.MaxFrames[flVideo]) - e.FrameNumber));
    if (frames <= 0) return;

    AVFrame* toEncode = picture;
    AVFrame* view = nullptr;
    // With a filter graph the picture arrives already at its output size, so crop and scaling are
    // skipped.
    if (!ost.Graph) {
        // A changed picture size or format: the bands follow in proportion, the scaler is rebuilt.
        const int srcW = picture->width - ost.CropLeft - ost.CropRight;
        const int srcH = picture->height - ost.CropTop - ost.CropBottom;
        const AVPixelFormat srcFmt = AVPixelFormat(picture->format);
        if (srcW != ost.ScaledFromWidth || srcH != ost.ScaledFromHeight || srcFmt != ost.ScaledFromFormat) {
            MediaLogger().LogFmt(this, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", ist.FileIndex,
                                 ist.StreamIndex, picture->width, picture->height,
                                 gAVUtil.av_get_pix_fmt_name(srcFmt) ? gAVUtil.av_get_pix_fmt_name(srcFmt) : "none");
            if (ost.Crop && ost.OrigWidth > 0 && ost.OrigHeight > 0) {
                // The original band is scaled with the picture and rounded down to even: band 16
                // of 480 lines at 576 lines gives 19, then 18.
                auto band = [](int b, int now, int orig) { return (int(int64_t(b) * now / orig)) & ~1; };
                ost.CropTop = band(ost.OrigCropTop, picture->height, ost.OrigHeight);
                ost.CropBottom = band(ost.OrigCropBottom, picture->height, ost.OrigHeight);
                ost.CropLeft = band(ost.OrigCropLeft, picture->width, ost.OrigWidth);
                ost.CropRight = band(ost.OrigCropRight, picture->width, ost.OrigWidth);
            }
            ost.ScaledFromWidth = picture->width - ost.CropLeft - ost.CropRight;
            ost.ScaledFromHeight = picture->height - ost.CropTop - ost.CropBottom;
            ost.ScaledFromFormat = srcFmt;
            // The encoder keeps its size: a picture of another size is always scaled to it.
            ost.Resample = true;
            // The cached context is reused when its parameters match, else rebuilt for the new
            // input size and format.
            ost.Scaler = gSwScale.sws_getCachedContext(ost.Scaler, ost.ScaledFromWidth, ost.ScaledFromHeight, srcFmt,
                                                       enc->width, enc->height, enc->pix_fmt, m_s.HolderSwsFlags(),
                                                       nullptr, nullptr, nullptr);
            if (!ost.Scaler) Fail("Cannot get resampling context");
            // The encoder's size never changes, so one scaled picture buffer serves the whole run.
            if (!ost.TempPicture) {
                ost.TempPicture = gAVUtil.av_frame_alloc();
                if (!ost.TempPicture) Fail("Cannot allocate temp picture, check pix fmt");
                ost.TempPicture->format = enc->pix_fmt;
                ost.TempPicture->width = enc->width;
                ost.TempPicture->height = enc->height;
                if (gAVUtil.av_frame_get_buffer(ost.TempPicture, 0) < 0)
                    Fail("Cannot allocate temp picture, check pix fmt");
            }
        }
        if (ost.Crop) {
            view = CroppedView(picture, ost.CropTop, ost.CropLeft, ost.ScaledFromWidth, ost.ScaledFromHeight);
            if (!view) {
                ReportOrRaise("error cropping picture");
                return;
            }
            toEncode = view;
        }
        if (ost.Resample) {
            // The encoder may still hold the last scaled picture: scale into a free buffer.
            if (gAVUtil.av_frame_make_writable(ost.TempPicture) < 0) Fail("Cannot allocate temp picture, check pix fmt");
            gSwScale.sws_scale(ost.Scaler, toEncode->data, toEncode->linesize, 0, toEncode->height,
                               ost.TempPicture->data, ost.TempPicture->linesize);
            // Time stamps and other properties come from the uncropped source picture, not from
            // the view.
            gAVUtil.av_frame_copy_props(ost.TempPicture, picture);
            toEncode = ost.TempPicture;
        }
    }
    toEncode->interlaced_frame = picture->interlaced_frame;
    // Field order is set only for interlaced coding; TopFieldFirst -1 follows the source picture.
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
        toEncode->top_field_first = m_s.TopFieldFirst == -1 ? picture->top_field_first : m_s.TopFieldFirst;
    // The quantizer of the picture (lambda units): the source picture's with "sameq", else
    // the stream's fixed quality. Encoders in fixed-quantizer mode take it from each picture.
    toEncode->quality = m_s.SameQuality && ist.Quality > 0 ? ist.Quality : enc->global_quality;
    // Without a motion-estimation threshold the picture type is cleared, so the encoder chooses
    // its own.
    if (!m_s.MeThreshold) toEncode->pict_type = AV_PICTURE_TYPE_NONE;
    toEncode->sample_aspect_ratio = enc->sample_aspect_ratio;
    // Duplicates send the same picture with consecutive stamps; pause and stop are checked only
    // between copies, so the first always goes out.
    for (int i = 0; i < frames; ++i) {
        if (i > 0 && CheckPauseAndStop()) break;
        toEncode->pts = e.SyncOpts;
        // The preview gets the stamp in microseconds.
        ShowPreview(toEncode, gAVUtil.av_rescale_q(e.SyncOpts, enc->time_base, AV_TIME_BASE_Q));
        EncodeAndWrite(ost, toEncode, "Video encoding failed");
        ++e.SyncOpts;
        ++e.FrameNumber;
    }
    // Only the view's reference is freed; its buffers stay with the source picture.
    if (view) gAVUtil.av_frame_free(&view);
}

void TTranscodeTask::EncodeAndWrite(TOutputStream& ost, AVFrame* frame, const char* failure) {
    TEncodeState& e = *ost.Enc;
    AVCodecContext* enc = e.Encoder;
    int err = gAVCodec.avcodec_send_frame(enc, frame);
    // The encoder was already drained, so nothing more can come out of it.
    if (err == AVERROR_EOF) return;  // drained before
    if (err < 0) Fail(std::string(failure) + ": " + MediaErrorText(err));
    const AVMediaType type = enc->codec_type;
    for (;;) {
        err = gAVCodec.avcodec_receive_packet(enc, m_outPacket);
        // EAGAIN means the encoder needs more frames first; EOF means it is fully drained.
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) Fail(std::string(failure) + ": " + MediaErrorText(err));
        size_t statsSize = 0;
        // The quality statistics hold a 32-bit quality, the picture type at byte 4, the error
        // count at byte 5, and 64-bit error sums from byte 8; each sum is read only when its 8
        // bytes lie inside the data.
        if (const uint8_t* stats = gAVCodec.av_packet_get_side_data(m_outPacket, AV_PKT_DATA_QUALITY_STATS, &statsSize)) {
            e.LastQuality = int(AV_RL32(stats));
            const int errors = statsSize >= 6 ? stats[5] : 0;
            for (int i = 0; i < errors && i < 4 && 8 + 8 * size_t(i) + 8 <= statsSize; ++i)
                e.Errors[i] = int64_t(AV_RL64(stats + 8 + 8 * i));
        }
        if (type == AVMEDIA_TYPE_VIDEO) {
            m_videoSize += m_outPacket->size;
            // Lambda becomes a quantizer for the 32-slot histogram: 590 / FF_QP2LAMBDA (118) = 5;
            // values past 31 land in slot 31.
            const int qp = std::clamp(e.LastQuality / FF_QP2LAMBDA, 0, 31);
            ++m_qpHistogram[size_t(qp)];
            // The first-pass log receives the encoder's statistics text for every packet it puts
            // out.
            if (e.PassLog && enc->stats_out) std::fputs(enc->stats_out, e.PassLog);
            if (m_s.VStatsFile.size()) WriteVideoStats(ost, m_outPacket->size);
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            m_audioSize += m_outPacket->size;
        }
        // Encoder ticks are converted to the stream's time base before muxing.
        gAVCodec.av_packet_rescale_ts(m_outPacket, enc->time_base, ost.Stream->time_base);
        WriteFrame(ost, m_outPacket);
    }
}

void TTranscodeTask::WriteFrame(TOutputStream& ost, AVPacket* pkt) {
    TEncodeState& e = *ost.Enc;
    AVFormatContext* oc = ost.File->Context;
    pkt->stream_index = ost.Index;
    auto write = [&](AVPacket* p) {
        // The packet is counted before writing, because the interleaving writer takes over the
        // packet and resets it.
        ost.File->NotePacket(p);
        const int err = gAVFormat.av_interleaved_write_frame(oc, p);
        if (err < 0) Fail(std::string("av_interleaved_write_frame(): ") + MediaErrorText(err));
    };
    if (!e.Bsf) {
        write(pkt);
        return;
    }
    // The filter chain may hold packets back; they come out in later calls of the receive loop.
    int err = gAVCodec.av_bsf_send_packet(e.Bsf, pkt);
    auto failed = [&](int code) {
        const char* codec = e.Copy || !e.Encoder ? "copy" : e.Encoder->codec->name;
        const std::string name = e.BsfNames.empty() ? std::string("bsf") : e.BsfNames.front();
        ReportOrRaise(Format("%s failed for stream %d, codec %s", name.c_str(), ost.Index, codec) + ": " +
                      MediaErrorText(code));
    };
    if (err < 0) {
        // The chain refused the packet, so it is released here.
        gAVCodec.av_packet_unref(pkt);
        failed(err);
        return;
    }
    for (;;) {
        err = gAVCodec.av_bsf_receive_packet(e.Bsf, pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) {
            failed(err);
            break;
        }
        // The stream index is set again on every packet the chain puts out.
        pkt->stream_index = ost.Index;
        write(pkt);
    }
}

// The letter of a coded picture's type from the encoder's quality statistics (I, P, B ...);
// without them, I for a key frame and P otherwise.
static char CodedPictureType(const AVPacket* pkt) {
    size_t size = 0;
    const uint8_t* stats = gAVCodec.av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
    if (stats && size >= 5) {
        switch (AVPictureType(stats[4])) {
        case AV_PICTURE_TYPE_I: return 'I';
        case AV_PICTURE_TYPE_P: return 'P';
        case AV_PICTURE_TYPE_B: return 'B';
        case AV_PICTURE_TYPE_S: return 'S';
        case AV_PICTURE_TYPE_SI: return 'i';
        case AV_PICTURE_TYPE_SP: return 'p';
        case AV_PICTURE_TYPE_BI: return 'b';
        default: break;
        }
    }
    return pkt->flags & AV_PKT_FLAG_KEY ? 'I' : 'P';
}

void TTranscodeTask::WriteVideoStats(TOutputStream& ost, int frameSize) {
    // The statistics file is opened, truncated, on the first coded picture and kept for the run.
    if (!m_vstats) {
        m_vstats = std::fopen(m_s.VStatsFile.c_str(), "w");
        if (!m_vstats) Fail("fopen fail: " + m_s.VStatsFile);
    }
    const TEncodeState& e = *ost.Enc;
    const AVCodecContext* enc = e.Encoder;
    // One line per coded picture, numbered from the first one the encoder gave (an encoder
    // with B-frames holds pictures back, so the pictures handed in run ahead).
    std::fprintf(m_vstats, "frame= %5d q= %2.1f ", ++m_vstatsFrames, double(e.LastQuality) / FF_QP2LAMBDA);
    if (enc->flags & AV_CODEC_FLAG_PSNR) {
        // PSNR is computed from the luma error sum over a frame of width × height: for 640×480 an
        // error of norm × 0.0001 gives 40 dB; 0 is printed when no error was reported.
        const double norm = double(enc->width) * enc->height * 255.0 * 255.0;
        std::fprintf(m_vstats, "PSNR= %6.2f ", e.Errors[0] > 0 ? -10.0 * std::log10(double(e.Errors[0]) / norm) : 0.0);
    }
    std::fprintf(m_vstats, "f_size= %6d ", frameSize);
    // The time is the next output stamp in seconds, held at 0.01 at least so the average rate
    // never divides by zero.
    double ti = double(e.SyncOpts) * av_q2d(enc->time_base);
    if (ti < 0.01) ti = 0.01;
    // The size of this picture spread over one tick: 5,000 bytes at 1/25 give 40,000 × 25 / 1000 =
    // 1000 kbit/s.
    const double bitrate = frameSize * 8.0 / av_q2d(enc->time_base) / 1000.0;
    // The average counts the video bytes of every encoded video stream so far.
    const double avg = double(m_videoSize) * 8.0 / ti / 1000.0;
    std::fprintf(m_vstats, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 double(m_videoSize) / 1024, ti, bitrate, avg);
    std::fprintf(m_vstats, "type= %c\n", CodedPictureType(m_outPacket));
}

void TTranscodeTask::DoSubtitleOut(TOutputStream& ost, TInputStream& ist, AVSubtitle& sub, int64_t pts) {
    (void)ist;
    if (pts == AV_NOPTS_VALUE) {
        ReportOrRaise("Subtitle packets must have a pts");
        return;
    }
    AVCodecContext* enc = ost.Enc->Encoder;
    const int kBufferSize = 1 << 20;
    // The encoding buffer of 1 MiB is allocated once and reused for every subtitle.
    if (m_subtitleBuffer.empty()) m_subtitleBuffer.resize(kBufferSize);
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // A DVB subtitle with regions is written twice: the second, empty packet clears the page when
    // the display ends.
    const int passes = dvb && sub.num_rects ? 2 : 1;
    for (int i = 0; i < passes; ++i) {
        // The start delay (milliseconds) moves into the stamp (microseconds) and the display times
        // become relative: at pts 10 s with start 500 and end 3000, sub.pts is 10.5 s and the end
        // 2500.
        sub.pts = pts + int64_t(sub.start_display_time) * 1000;
        sub.end_display_time -= sub.start_display_time;
        sub.start_display_time = 0;
        const uint32_t saved = sub.num_rects;
        if (i == 1) sub.num_rects = 0;  // the second DVB packet clears the page
        const int size = gAVCodec.avcodec_encode_subtitle(enc, m_subtitleBuffer.data(), kBufferSize, &sub);
        // The regions are restored, so the caller's subtitle keeps them after the clearing pass.
        sub.num_rects = saved;
        if (size < 0) Fail("Subtitle encoding failed");
        if (gAVCodec.av_new_packet(m_outPacket, size) < 0) Fail("Not enough memory");
        std::memcpy(m_outPacket->data, m_subtitleBuffer.data(), size_t(size));
        m_outPacket->pts = gAVUtil.av_rescale_q(sub.pts, AV_TIME_BASE_Q, ost.Stream->time_base);
        m_outPacket->duration = gAVUtil.av_rescale_q(sub.end_display_time, AVRational{1, 1000}, ost.Stream->time_base);
        // The first DVB packet stays at sub.pts (its start delay is now 0); the clearing packet is
        // put at the end time, 13.0 s in the example above.
        if (dvb)
            m_outPacket->pts += gAVUtil.av_rescale_q(i == 0 ? sub.start_display_time : sub.end_display_time,
                                                     AVRational{1, 1000}, ost.Stream->time_base);
        m_outPacket->dts = m_outPacket->pts;
        WriteFrame(ost, m_outPacket);
    }
    // The count goes up once per subtitle event, not once per packet written.
    ++ost.Enc->FrameNumber;
}
