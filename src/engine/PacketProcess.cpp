// One packet of an input stream: decoding with its time stamps, the picture hook, the
// preview, volume, and the hand-over to every output stream it feeds; copied packets.

#include "engine/TranscodeTask.h"

#include "engine/FrameHook.h"
#include "engine/MediaErrorText.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "platform/Format.h"

extern "C" {
#include <libavutil/video_enc_params.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Microseconds of a time stamp in a time base.
int64_t ToUs(int64_t ts, AVRational tb) { return gAVUtil.av_rescale_q(ts, tb, AV_TIME_BASE_Q); }

// One frame's duration of a video stream in microseconds.
int64_t VideoFrameDurationUs(const TInputStream& ist, int64_t duration) {
    // A packet or frame duration in the stream's time base wins. Otherwise one frame at the
    // decoder's rate, then the stream's average rate, then its base rate is used. Example:
    // 30000/1001 gives 1000000*1001/30000 = 33366 us.
    if (duration > 0) return ToUs(duration, ist.Stream->time_base);
    AVRational rate = ist.Decoder && ist.Decoder->framerate.num > 0 ? ist.Decoder->framerate : ist.Stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = ist.Stream->r_frame_rate;
    // With no usable rate the result is 0, so NextPts does not advance.
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return int64_t(AV_TIME_BASE) * rate.den / rate.num;
}

// The quantizer a decoded picture was coded with, in lambda units (0: unknown). The
// decoders give it as coding parameters of the picture (asked for when the pictures keep
// their quantizers): MPEG-style quantizers in the MPEG-2 scale, which is twice the
// encoders' linear scale; H.264 QPs through the usual match of the two scales
// (QP = 12 + 6 log2(qscale / 0.85)).
int SourceQuality(const AVFrame* frame) {
    const AVVideoEncParams* par = nullptr;
    // The first piece of video coding-parameter side data that is large enough to hold the header
    // is used.
    for (int i = 0; i < frame->nb_side_data && !par; ++i)
        if (frame->side_data[i]->type == AV_FRAME_DATA_VIDEO_ENC_PARAMS &&
            frame->side_data[i]->size >= sizeof(AVVideoEncParams))
            par = reinterpret_cast<const AVVideoEncParams*>(frame->side_data[i]->data);
    // Without coding parameters the decoder's own quality value is returned.
    if (!par) return frame->quality;
    double sum = 0;
    const auto* base = reinterpret_cast<const uint8_t*>(par);
    // Each block's QP is the frame QP plus the block's delta. The mean over all blocks is used, or
    // the frame QP alone when there are no blocks.
    for (unsigned i = 0; i < par->nb_blocks; ++i)
        sum += par->qp + reinterpret_cast<const AVVideoBlockParams*>(base + par->blocks_offset + i * par->block_size)
                             ->delta_qp;
    const double qp = par->nb_blocks ? sum / par->nb_blocks : par->qp;
    double qscale = 0;
    // MPEG-2 example: a mean of 10 gives qscale 5, which becomes 5 * 118 = 590 in lambda units.
    if (par->type == AV_VIDEO_ENC_PARAMS_MPEG2)
        qscale = qp / 2;
    else if (par->type == AV_VIDEO_ENC_PARAMS_H264)
        qscale = 0.85 * std::pow(2.0, (qp - 12) / 6.0);
    else
        return frame->quality;
    // The scale is held to 1..31 before it is turned into lambda; a scale that is not positive
    // keeps the decoder's value.
    return qscale > 0 ? int(std::lround(std::clamp(qscale, 1.0, 31.0) * FF_QP2LAMBDA)) : frame->quality;
}

template <typename T>
void ScaleSamples(T* p, size_t n, int volume, int64_t lo, int64_t hi, int64_t bias) {
    for (size_t i = 0; i < n; ++i) {
        // volume is in 1/256 units, so 256 leaves samples unchanged. Each sample is centred by
        // bias, scaled with rounding, clamped and shifted back. Example: U8 sample 200 at volume
        // 512 gives (72*512+128)>>8 = 144, clamped to 127, stored as 255.
        const int64_t v = ((int64_t(p[i]) - bias) * volume + 128) >> 8;
        p[i] = T(std::clamp<int64_t>(v, lo, hi) + bias);
    }
}

// A simple deinterlace of the 8-bit planes of a planar picture in place: every line of the
// second field becomes the blend 1:2:1 of its neighbours. False for other formats.
bool DeinterlacePlanes(AVFrame* f) {
    // Only planar 8-bit formats that are not RGB are handled; packed, RGB or deeper formats return
    // false before any pixel is changed.
    const AVPixFmtDescriptor* d = gAVUtil.av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (!d || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->comp[0].depth != 8 || (d->flags & AV_PIX_FMT_FLAG_RGB))
        return false;
    for (int p = 0; p < 4 && f->data[p]; ++p) {
        // Planes 0 and 3 are full size; the other planes are shrunk by the chroma subsampling,
        // rounding up.
        const int h = p == 0 || p == 3 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
        const int w = p == 0 || p == 3 ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
        const int ls = f->linesize[p];
        // Only odd lines are changed, and never the last line, because each one needs a line above
        // and a line below. The blends read only even lines, which stay untouched, so the order of
        // the lines does not matter.
        for (int y = 1; y + 1 < h; y += 2) {
            uint8_t* cur = f->data[p] + ptrdiff_t(y) * ls;
            const uint8_t* up = cur - ls;
            const uint8_t* down = cur + ls;
            // The +2 rounds the division by 4.
            for (int x = 0; x < w; ++x) cur[x] = uint8_t((up[x] + 2 * cur[x] + down[x] + 2) >> 2);
        }
    }
    return true;
}

}  // namespace

int TTranscodeTask::ProcessPacket(TInputStream& ist, const AVPacket* pkt) {
    // NextPts is unset only at the first call; it then starts at the current Pts.
    if (ist.NextPts == AV_NOPTS_VALUE) ist.NextPts = ist.Pts;
    // A packet with a dts resets both times to it in microseconds, so jumps in the input are
    // followed.
    if (pkt && pkt->dts != AV_NOPTS_VALUE) ist.NextPts = ist.Pts = ToUs(pkt->dts, ist.Stream->time_base);

    if (pkt) {
        // The packet's own time: where the decoder (when there is one) starts from.
        const int64_t packetTime = ist.NextPts;
        // Without a decoder the times advance by the packet's duration, or else by one audio frame
        // (frame_size / sample_rate) or one video frame. Example: 1024 samples at 48000 Hz add
        // 21333 us.
        if (!ist.DecodingNeeded) {
            ist.Pts = packetTime;
            const AVCodecParameters* par = ist.Stream->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                if (pkt->duration > 0)
                    ist.NextPts += ToUs(pkt->duration, ist.Stream->time_base);
                else if (par->sample_rate > 0 && par->frame_size > 0)
                    ist.NextPts += int64_t(AV_TIME_BASE) * par->frame_size / par->sample_rate;
            } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                ist.NextPts += VideoFrameDurationUs(ist, pkt->duration);
            }
        }
        // Outputs that copy the stream take the packet as it is, also when other outputs
        // encode the same stream from its decoded frames.
        if (m_s.StartTime == 0 || packetTime >= m_s.StartTime)
            for (auto& ost : m_ost)
                if (ost->Source == &ist && !ost->EncodingNeeded) CopyPacket(ist, *ost, pkt, packetTime);
    }
    // Streams that no output decodes go no further, including at the end of input.
    if (!ist.DecodingNeeded) return 0;
    const int result = DecodeAndOutput(ist, pkt);
    if (result < 0) return result;
    // A null pkt marks the end of the stream: once the decoder is drained, the encoders this
    // stream feeds are flushed.
    if (!pkt) DrainEncoders(ist);
    return 0;
}

int TTranscodeTask::DecodeAndOutput(TInputStream& ist, const AVPacket* pkt) {
    AVCodecContext* dec = ist.Decoder;
    const AVMediaType type = ist.Stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        // A null packet has nothing to flush for subtitles.
        if (!pkt) return 0;
        AVSubtitle sub{};
        int got = 0;
        if (gAVCodec.avcodec_decode_subtitle2(dec, &sub, &got, const_cast<AVPacket*>(pkt)) < 0) return -1;
        if (got) {
            // A subtitle takes the stream's current packet time.
            ist.Pts = ist.NextPts;
            if (m_s.StartTime == 0 || ist.Pts >= m_s.StartTime) OutputSubtitle(ist, sub, pkt);
            // The subtitle is freed only when one was produced, after all outputs have been handed
            // it.
            gAVCodec.avsubtitle_free(&sub);
        }
        return 0;
    }
    // Any other media type counts as a decoding error.
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return -1;
    int err = gAVCodec.avcodec_send_packet(dec, pkt);
    // AVERROR_EOF means the decoder was already sent the end, so a second null packet is not an
    // error.
    if (err == AVERROR_EOF) return 0;  // already drained
    // EAGAIN is let through; the loop below reads whatever frames the decoder holds.
    if (err < 0 && err != AVERROR(EAGAIN)) return -1;
    int frames = 0;
    // Every frame the decoder has ready is read; EAGAIN (more input needed) or EOF (drained) ends
    // the loop.
    for (;;) {
        err = gAVCodec.avcodec_receive_frame(dec, m_decoded);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
        if (err < 0) return -1;
        // The warning comes at the second frame of a real packet: at Verbose 1 once per stream, at
        // higher levels for every such packet.
        if (++frames == 2 && pkt && !ist.MultiFrameWarned && m_s.Verbose > 0) {
            ist.MultiFrameWarned = m_s.Verbose <= 1;
            MediaLogger().LogFmt(this, llError, "Multiple frames in a packet from stream %d", ist.StreamIndex);
        }
        AVFrame* frame = m_decoded;
        if (type == AVMEDIA_TYPE_VIDEO) {
            const int64_t ts = frame->best_effort_timestamp;
            // Video time is the decoder's best-effort timestamp, or else the predicted NextPts;
            // the next time is one frame later.
            ist.Pts = ts != AV_NOPTS_VALUE ? ToUs(ts, ist.Stream->time_base) : ist.NextPts;
            ist.NextPts = ist.Pts + VideoFrameDurationUs(ist, frame->pkt_duration);
            // Without same-quality, the decoder's quality value is taken as it is; with it, the
            // quantizer is read from the coding parameters.
            if (!m_s.SameQuality) {
                ist.Quality = frame->quality;
            } else if (const int q = SourceQuality(frame); q > 0) {
                ist.Quality = q;  // a picture that tells none (the decoder's last) keeps the one before
            }
            // Deinterlacing and the hooks may return the copy in m_hookFrame instead of m_decoded.
            frame = PreProcessVideoFrame(ist, frame);
        } else {
            ist.Pts = frame->pts != AV_NOPTS_VALUE ? ToUs(frame->pts, ist.Stream->time_base) : ist.NextPts;
            // The next audio time is this time plus nb_samples / sample_rate; for example, 1152
            // samples at 44100 Hz add 26122 us.
            if (frame->sample_rate > 0)
                ist.NextPts = ist.Pts + int64_t(AV_TIME_BASE) * frame->nb_samples / frame->sample_rate;
            // The samples are touched only when the volume differs from 256, which is unity.
            if (m_s.AudioVolume != 256) ApplyVolume(frame);
        }
        // Rate emulation sleeps while the frame's time is more than 1 ms ahead of the time elapsed
        // since RateStart, so frames go out no faster than real time.
        if (m_s.RateEmulation) {
            const int64_t ahead = ist.Pts - (NowUs() - ist.RateStart);
            if (ahead > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(ahead / 1000));
        }
        // Frames before the start time are still decoded, because later frames may depend on them,
        // but they are not output.
        if (m_s.StartTime == 0 || ist.Pts >= m_s.StartTime) {
            if (type == AVMEDIA_TYPE_VIDEO)
                OutputVideoFrame(ist, frame);
            else
                OutputAudioFrame(ist, frame);
        }
        // m_decoded is reused for every frame, so it is released before the next receive.
        gAVUtil.av_frame_unref(m_decoded);
    }
    return 0;
}

void TTranscodeTask::OutputVideoFrame(TInputStream& ist, AVFrame* frame) {
    // A picture shown before the start of the output time line (the lead-in after seeking
    // to a start position lands on an earlier key frame) is left out.
    if (ist.Pts < 0 && ist.NextPts - ist.Pts > 0 && ist.Pts + (ist.NextPts - ist.Pts) / 2 <= 0) return;
    for (auto& ostPtr : m_ost) {
        TOutputStream& ost = *ostPtr;
        if (ost.Source != &ist || !ost.EncodingNeeded) continue;
        // Without a filter graph the decoded picture goes straight on to the encoder path.
        if (!ost.Graph) {
            DoVideoOut(ost, ist, frame);
            continue;
        }
        // Through the filter graph: every picture it has ready, with its own time and aspect.
        const int64_t pts = frame->pts;
        // The graph input takes the picture time in the input stream's time base, converted from
        // the microsecond Pts.
        frame->pts = gAVUtil.av_rescale_q(ist.Pts, AV_TIME_BASE_Q, ist.Stream->time_base);
        const int err = gAVFilter.av_buffersrc_add_frame_flags(ost.GraphInput, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
        // The pts is put back because the same frame goes on to further outputs; KEEP_REF leaves
        // the frame with the caller.
        frame->pts = pts;
        if (err < 0) ReportOrRaise("Error while feeding the filter graph: " + MediaErrorText(err));
        // Even after a reported feeding error, the pictures the graph already holds are taken out.
        OutputFilteredPictures(ost, ist);
    }
}

void TTranscodeTask::OutputFilteredPictures(TOutputStream& ost, TInputStream& ist) {
    const AVRational sinkBase = gAVFilter.av_buffersink_get_time_base(ost.GraphOutput);
    // Pictures are taken until the sink has none ready or is finished.
    while (gAVFilter.av_buffersink_get_frame(ost.GraphOutput, ost.Filtered) >= 0) {
        // A picture's sample aspect ratio is passed to the encoder; a picture whose ratio has a
        // numerator of 0 keeps the encoder's ratio.
        if (ost.Filtered->sample_aspect_ratio.num)
            ost.Enc->Encoder->sample_aspect_ratio = ost.Filtered->sample_aspect_ratio;
        // The filters own the pictures' times (setpts, fps, select ...).
        const int64_t timeUs = ost.Filtered->pts != AV_NOPTS_VALUE && sinkBase.num > 0 && sinkBase.den > 0
                                   ? gAVUtil.av_rescale_q(ost.Filtered->pts, sinkBase, AV_TIME_BASE_Q)
                                   : AV_NOPTS_VALUE;
        // timeUs is AV_NOPTS_VALUE when the picture has no time or the sink's time base is not
        // usable.
        DoVideoOut(ost, ist, ost.Filtered, timeUs);
        gAVUtil.av_frame_unref(ost.Filtered);
    }
}

void TTranscodeTask::CloseFilterGraphs(TInputStream& ist) {
    for (auto& ostPtr : m_ost) {
        TOutputStream& ost = *ostPtr;
        // Each graph is closed only once; GraphClosed stops a second end-of-stream call from
        // closing it again.
        if (ost.Source != &ist || !ost.EncodingNeeded || !ost.Graph || ost.GraphClosed) continue;
        ost.GraphClosed = true;
        // The end of the pictures: filters that hold pictures back (padding, frame-rate
        // conversion, interpolation) give the rest.
        const int err = gAVFilter.av_buffersrc_add_frame_flags(ost.GraphInput, nullptr, 0);
        if (err < 0) {
            ReportOrRaise("Error while closing the filter graph: " + MediaErrorText(err));
            // A graph that cannot be closed gives nothing more, but the other outputs are still
            // closed.
            continue;
        }
        OutputFilteredPictures(ost, ist);
    }
}

void TTranscodeTask::OutputAudioFrame(TInputStream& ist, AVFrame* frame) {
    // Sound from before the start of the output time line (the pre-roll of a seek, or
    // samples the container places before 0) is left out.
    if (ist.Pts < 0 && frame->sample_rate > 0) {
        // skip = -Pts * sample_rate / 1000000 samples. Example: Pts -5000 at 48000 Hz gives 240,
        // so a frame of 1024 samples keeps 784 and now starts at 0.
        const int64_t skip = gAVUtil.av_rescale(-ist.Pts, frame->sample_rate, AV_TIME_BASE);
        // The whole frame lies before 0, so it is dropped.
        if (skip >= frame->nb_samples) return;
        if (skip > 0) {
            const int bps = gAVUtil.av_get_bytes_per_sample(AVSampleFormat(frame->format));
            const bool planar = gAVUtil.av_sample_fmt_is_planar(AVSampleFormat(frame->format));
            const int planes = planar ? frame->ch_layout.nb_channels : 1;
            // In a planar format each channel plane moves on by one sample's bytes per sample; in
            // a packed format the single plane moves on by all channels' bytes.
            const int step = planar ? bps : bps * frame->ch_layout.nb_channels;
            // The data pointers are moved rather than the samples copied, so the frame's buffers
            // are unchanged.
            for (int p = 0; p < planes; ++p) frame->extended_data[p] += skip * step;
            // data mirrors extended_data only for as many planes as it has pointers.
            if (planes <= AV_NUM_DATA_POINTERS)
                for (int p = 0; p < planes; ++p) frame->data[p] = frame->extended_data[p];
            frame->nb_samples -= int(skip);
            ist.Pts = 0;
        }
    }
    for (auto& ost : m_ost)
        if (ost->Source == &ist && ost->EncodingNeeded) DoAudioOut(*ost, ist, frame);
}

void TTranscodeTask::OutputSubtitle(TInputStream& ist, AVSubtitle& sub, const AVPacket* pkt) {
    // Subtitles take the packet's pts in microseconds, or none, and every encoding output of the
    // stream gets the decoded subtitle with it.
    const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? ToUs(pkt->pts, ist.Stream->time_base) : AV_NOPTS_VALUE;
    for (auto& ost : m_ost)
        if (ost->Source == &ist && ost->EncodingNeeded) DoSubtitleOut(*ost, ist, sub, pts);
}

void TTranscodeTask::ApplyVolume(AVFrame* frame) {
    // The frame is made writable first, because the decoder may still share its buffers; if that
    // fails, the volume is left unchanged.
    if (gAVUtil.av_frame_make_writable(frame) < 0) return;
    const AVSampleFormat fmt = AVSampleFormat(frame->format);
    const bool planar = gAVUtil.av_sample_fmt_is_planar(fmt);
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    // A planar format has nb_samples values per plane; a packed format has all channels' values in
    // one plane.
    const size_t n = size_t(frame->nb_samples) * size_t(planar ? 1 : channels);
    const int v = m_s.AudioVolume;
    for (int p = 0; p < planes; ++p) {
        void* data = frame->extended_data[p];
        // Each planar format is mapped to its packed twin, so both layouts share one scaler per
        // sample type.
        switch (gAVUtil.av_get_packed_sample_fmt(fmt)) {
        // U8 samples are unsigned around 128, so they are biased to signed values before scaling
        // and shifted back afterwards.
        case AV_SAMPLE_FMT_U8: ScaleSamples(static_cast<uint8_t*>(data), n, v, -128, 127, 128); break;
        case AV_SAMPLE_FMT_S16: ScaleSamples(static_cast<int16_t*>(data), n, v, -32768, 32767, 0); break;
        case AV_SAMPLE_FMT_S32:
            // The product is formed in 64 bits and then clamped to the 32-bit range.
            ScaleSamples(static_cast<int32_t*>(data), n, v, INT32_MIN, INT32_MAX, 0);
            break;
        case AV_SAMPLE_FMT_S64: {
            auto* s = static_cast<int64_t*>(data);
            // 64-bit samples are scaled in double and clamped just inside the int64 range before
            // the cast.
            for (size_t i = 0; i < n; ++i) s[i] = int64_t(std::clamp(double(s[i]) * v / 256.0, -9.2e18, 9.2e18));
            break;
        }
        case AV_SAMPLE_FMT_FLT: {
            auto* s = static_cast<float*>(data);
            // Float and double samples are scaled without clamping.
            for (size_t i = 0; i < n; ++i) s[i] = s[i] * float(v) / 256.0f;
            break;
        }
        case AV_SAMPLE_FMT_DBL: {
            auto* s = static_cast<double*>(data);
            for (size_t i = 0; i < n; ++i) s[i] = s[i] * v / 256.0;
            break;
        }
        default: break;
        }
    }
}

void TTranscodeTask::CopyPacket(TInputStream& ist, TOutputStream& ost, const AVPacket* pkt, int64_t packetTime) {
    TEncodeState& e = *ost.Enc;
    // A copied stream starts at its first key frame unless initial non-key frames are allowed;
    // after the first packet is written, every packet goes through.
    if (!(e.FrameNumber > 0 || (pkt->flags & AV_PKT_FLAG_KEY) || m_s.CopyInitialNonKeyframes)) return;
    const AVMediaType type = ost.Stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO)
        m_audioSize += pkt->size;
    else if (type == AVMEDIA_TYPE_VIDEO) {
        // Copied bytes are counted per medium, and each video packet also advances SyncOpts.
        m_videoSize += pkt->size;
        ++e.SyncOpts;
    }
    // The output packet refers to the input packet's data instead of copying it.
    if (gAVCodec.av_packet_ref(m_outPacket, pkt) < 0) Fail("Not enough memory");
    const AVRational itb = ist.Stream->time_base;
    const AVRational otb = ost.Stream->time_base;
    // The start time is subtracted, so the copied stream begins at 0. Example: a start of 2 s in a
    // 1/90000 time base gives an offset of 180000.
    const int64_t startOffset = gAVUtil.av_rescale_q(m_s.StartTime, AV_TIME_BASE_Q, otb);
    m_outPacket->pts =
        pkt->pts != AV_NOPTS_VALUE ? gAVUtil.av_rescale_q(pkt->pts, itb, otb) - startOffset : AV_NOPTS_VALUE;
    // A missing dts falls back to the packet's microsecond time passed in by ProcessPacket.
    m_outPacket->dts = (pkt->dts != AV_NOPTS_VALUE ? gAVUtil.av_rescale_q(pkt->dts, itb, otb)
                                                   : gAVUtil.av_rescale_q(packetTime, AV_TIME_BASE_Q, otb)) -
                       startOffset;
    m_outPacket->duration = gAVUtil.av_rescale_q(pkt->duration, itb, otb);
    m_outPacket->flags = pkt->flags;
    // CopyTime is the end of the packet in seconds: dts plus a duration that is not negative.
    const int64_t end = m_outPacket->dts + std::max<int64_t>(m_outPacket->duration, 0);
    e.CopyTime = double(end) * av_q2d(otb);
    WriteFrame(ost, m_outPacket);
    ++e.FrameNumber;
}

// ---------------------------------------------------------------- pictures for the hooks

AVFrame* TTranscodeTask::PreProcessVideoFrame(TInputStream& ist, AVFrame* frame) {
    // Every decoded picture is counted, including those no hook sees; the hooks and the preview
    // use this number.
    ++m_hookFrameNumber;
    const bool hook = m_hookActive && HasHook();
    // With nothing to do, the decoded picture goes on unchanged, without a copy.
    if (!m_s.Deinterlace && !hook && !m_s.VideoHooksActive) return frame;
    // A writable copy of the picture: the decoder may still refer to its own.
    if (!m_hookFrame) m_hookFrame = gAVUtil.av_frame_alloc();
    // A change in size or format frees the copy's buffers, so buffers of the right size are made
    // below.
    if (m_hookFrame && (m_hookFrame->width != frame->width || m_hookFrame->height != frame->height ||
                        m_hookFrame->format != frame->format))
        gAVUtil.av_frame_unref(m_hookFrame);
    bool ready = m_hookFrame != nullptr;
    // With no buffers yet, or just freed, buffers are allocated for the picture's size and format.
    if (ready && !m_hookFrame->buf[0]) {
        m_hookFrame->width = frame->width;
        m_hookFrame->height = frame->height;
        m_hookFrame->format = frame->format;
        ready = gAVUtil.av_frame_get_buffer(m_hookFrame, 0) >= 0;
    }
    // Making the copy writable keeps its buffers from being shared with a picture handed out
    // earlier.
    if (ready) ready = gAVUtil.av_frame_make_writable(m_hookFrame) >= 0;
    if (!ready) {
        MediaLogger().Log(this, llError, "hook buf malloc error.");
        // Without a copy the decoded picture goes on untouched.
        return frame;
    }
    // Times and other properties come from the decoded picture.
    gAVUtil.av_frame_copy_props(m_hookFrame, frame);
    if (hook && !m_s.Deinterlace) {
        // The hook reads the decoded picture and writes every pixel of the copy, so the
        // copy needs no pixels of its own first; a picture the hook leaves goes on as decoded.
        return RunCustomHook(frame, m_hookFrame, ist.Pts) ? m_hookFrame : frame;
    }
    // Deinterlacing and the hooks work on the copy in place.
    gAVUtil.av_frame_copy(m_hookFrame, frame);
    if (m_s.Deinterlace && !DeinterlacePlanes(m_hookFrame)) {
        MediaLogger().Log(this, llError, "Deinterlacing failed.");
        gAVUtil.av_frame_copy(m_hookFrame, frame);
    }
    if (hook) {
        // The hook reads and writes the same copy, so its result does not matter: the copy is the
        // picture either way.
        RunCustomHook(m_hookFrame, m_hookFrame, ist.Pts);
    } else if (m_s.VideoHooksActive) {
        // The frame hooks get the copy's plane pointers and line sizes and change the copy in
        // place.
        KeltoHookPicture picture{};
        for (int i = 0; i < 4; ++i) {
            picture.data[i] = m_hookFrame->data[i];
            picture.linesize[i] = m_hookFrame->linesize[i];
        }
        m_s.FrameHooks.Process(&picture, m_hookFrame->format, m_hookFrame->width, m_hookFrame->height, ist.Pts);
    }
    return m_hookFrame;
}

bool TTranscodeTask::RunCustomHook(const AVFrame* source, AVFrame* target, int64_t pts) {
    const AVPixelFormat format = AVPixelFormat(source->format);
    // Without a bitmap of the picture, the hooks are switched off for the rest of the task.
    if (!m_hookConverter.PictureToBitmap(source, format, source->height, source->width)) {
        MediaLogger().Log(this, llError, "Cannot initialize the toRGB conversion context");
        StopHook();
        return false;
    }
    bool stop = false;
    // update starts true, so a hook that leaves the flags alone keeps its changes.
    bool update = true;
    try {
        CustomHook(m_hookConverter.Bitmap(), stop, update, pts, m_hookFrameNumber);
    } catch (const std::exception& e) {
        MediaLogger().Log(this, llError, std::string("Error occurs OnCustomHook: ") + e.what());
        update = false;
    } catch (...) {
        MediaLogger().Log(this, llError, "Error occurs OnCustomHook: unknown error");
        update = false;
    }
    // Only an updated bitmap is converted back into target, at target's own size; a failed
    // conversion stops the hooks.
    if (update && !m_hookConverter.BitmapToPicture(target, format, target->height, target->width)) {
        MediaLogger().Log(this, llError, "Cannot initialize the fromRGB conversion context");
        stop = true;
        update = false;
    }
    // StopHook switches off both the custom hook and the frame hooks.
    if (stop) StopHook();
    // True only when target now holds the hooked picture.
    return update;
}

void TTranscodeTask::StopHook() {
    m_hookActive = false;
    m_s.VideoHooksActive = false;
}

void TTranscodeTask::ShowPreview(const AVFrame* picture, int64_t pts) {
    int flags = PreviewFlags();
    // Preview switched off: its window closes with it.
    if (!(flags & 1) && m_previewer) m_previewer.reset();
    // With bit 0 (the window) and bit 1 (the OnPreview bitmap) both clear, there is nothing to
    // show.
    if (!(flags & 3)) return;
    const int64_t now = NowUs();
    // At most one preview is shown per 100 ms (100000 us).
    if (now - m_lastPreview <= 100000) return;
    m_lastPreview = now;
    const AVPixelFormat format = AVPixelFormat(picture->format);
    // The OnPreview bitmap comes first: when it is sent, the window is not painted for this
    // picture.
    if ((flags & 2) && OnPreview) {
        if (!m_previewConverter.PictureToBitmap(picture, format, picture->height, picture->width)) {
            MediaLogger().Log(this, llError, "Cannot initialize the toRGB conversion context");
            // A failed conversion switches the OnPreview bitmap off for good.
            SetPreviewFlags(PreviewFlags() & ~2);
            return;
        }
        PreviewBitmap(m_previewConverter.Bitmap(), m_hookFrameNumber, pts);
        return;
    }
    if (flags & 1) {
        bool ok = m_previewConverter.PictureToBitmap(picture, format, picture->height, picture->width);
        if (!ok) MediaLogger().Log(this, llError, "Cannot initialize the toRGB conversion context");
        // The window is made on the first picture that converts.
        if (ok && !m_previewer) m_previewer = CreatePreviewer();
        ok = ok && m_previewer && m_previewer->Paint(m_previewConverter.Bitmap(), m_hookFrameNumber, pts);
        // A failed conversion or paint switches the window off and closes it.
        if (!ok) {
            SetPreviewFlags(PreviewFlags() & ~1);
            m_previewer.reset();
        }
    }
}

void TTranscodeTask::DrainEncoders(TInputStream& ist) {
    for (auto& ostPtr : m_ost) {
        TOutputStream& ost = *ostPtr;
        // Only the encoding outputs of this stream with an opened encoder are flushed.
        if (ost.Source != &ist || !ost.EncodingNeeded || !ost.Enc->Opened) continue;
        const AVMediaType type = ost.Stream->codecpar->codec_type;
        // Audio is flushed through EncodeAudioFrames with true, video by a null frame to
        // EncodeAndWrite; subtitle outputs are not flushed here.
        if (type == AVMEDIA_TYPE_AUDIO)
            EncodeAudioFrames(ost, true);
        else if (type == AVMEDIA_TYPE_VIDEO)
            EncodeAndWrite(ost, nullptr, "Video encoding failed");
    }
}
