// Audio output: sample-rate, channel and sample-format conversion, drift correction
// against the sync stream, framing through a FIFO and encoding.

#include "engine/TranscodeTask.h"

#include "engine/MediaErrorText.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Returns true when the samples must pass through ost.Resampler, and false (freeing any old
// resampler) when the frame already matches the encoder. The resampler is rebuilt only when the
// input rate, format or layout differs from what the last build recorded in ResampleIn*.
bool TTranscodeTask::EnsureAudioResampler(TOutputStream& ost, const AVFrame* in) {
    const AVCodecContext* enc = ost.Enc->Encoder;
    const AVSampleFormat inFmt = AVSampleFormat(in->format);
    const bool sameLayout = gAVUtil.av_channel_layout_compare(&in->ch_layout, &enc->ch_layout) == 0;
    // A drift-compensating sync method (AudioSyncMethod above 1) forces a resampler even when
    // rate, layout and format already match, because DoAudioOut's soft correction goes through
    // swr_set_compensation.
    const bool needed = in->sample_rate != enc->sample_rate || !sameLayout || inFmt != enc->sample_fmt ||
                        m_s.AudioSyncMethod > 1;
    if (!needed) {
        if (ost.Resampler) gSwResample.swr_free(&ost.Resampler);
        return false;
    }
    // Reuse is allowed only when the resampler exists and the frame matches the input rate, format
    // and layout recorded at its last successful build.
    const bool unchanged = ost.Resampler && ost.ResampleInitialised && ost.ResampleInRate == in->sample_rate &&
                           ost.ResampleInFormat == inFmt &&
                           gAVUtil.av_channel_layout_compare(&ost.ResampleInLayout, &in->ch_layout) == 0;
    if (unchanged) return true;
    if (ost.Resampler) gSwResample.swr_free(&ost.Resampler);
    const bool channelsOrRate =
        in->sample_rate != enc->sample_rate || in->ch_layout.nb_channels != enc->ch_layout.nb_channels;
    // Converting is set only when rate and channel count both match, so the rebuild changes only
    // the sample format or the channel order.
    ost.Converting = !channelsOrRate;
    AVChannelLayout inLayout{};
    // An unspecified channel order is replaced by the default layout for that channel count, so
    // the resampler gets a layout it can map.
    if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        gAVUtil.av_channel_layout_default(&inLayout, in->ch_layout.nb_channels);
    else
        gAVUtil.av_channel_layout_copy(&inLayout, &in->ch_layout);
    AVChannelLayout outLayout{};
    gAVUtil.av_channel_layout_copy(&outLayout, &enc->ch_layout);
    int err = gSwResample.swr_alloc_set_opts2(&ost.Resampler, &outLayout, enc->sample_fmt, enc->sample_rate,
                                              &inLayout, inFmt, in->sample_rate, 0, nullptr);
    // Both local layouts are released whether or not the allocation succeeded.
    gAVUtil.av_channel_layout_uninit(&inLayout);
    gAVUtil.av_channel_layout_uninit(&outLayout);
    if (err >= 0 && ost.Resampler) {
        // The filter options are set before swr_init, which is where the resampler takes them up.
        gAVUtil.av_opt_set_int(ost.Resampler, "filter_size", 16, 0);
        gAVUtil.av_opt_set_int(ost.Resampler, "phase_shift", 10, 0);
        gAVUtil.av_opt_set_int(ost.Resampler, "linear_interp", 0, 0);
        gAVUtil.av_opt_set_double(ost.Resampler, "cutoff", 0.8, 0);
        err = gSwResample.swr_init(ost.Resampler);
    }
    if (err < 0 || !ost.Resampler) {
        if (ost.Resampler) gSwResample.swr_free(&ost.Resampler);
        // The message depends on the cause: a rate or channel-count change reads as a resampling
        // failure, otherwise as a sample-format conversion failure.
        if (channelsOrRate)
            Fail(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", in->ch_layout.nb_channels,
                        in->sample_rate, enc->ch_layout.nb_channels, enc->sample_rate));
        const char* from = gAVUtil.av_get_sample_fmt_name(inFmt);
        const char* to = gAVUtil.av_get_sample_fmt_name(enc->sample_fmt);
        Fail(Format("Cannot convert %s sample format to %s sample format", from ? from : "none", to ? to : "none"));
    }
    // The recorded layout is released only once a previous build has filled it, so it is never
    // uninit'ed before the first copy.
    if (ost.ResampleInitialised) gAVUtil.av_channel_layout_uninit(&ost.ResampleInLayout);
    gAVUtil.av_channel_layout_copy(&ost.ResampleInLayout, &in->ch_layout);
    ost.ResampleInitialised = true;
    ost.ResampleInRate = in->sample_rate;
    ost.ResampleInFormat = inFmt;
    if (m_s.Verbose > 0 && inFmt != AV_SAMPLE_FMT_S16 && inFmt != AV_SAMPLE_FMT_S16P && channelsOrRate)
        MediaLogger().Log(this, llVerbose, "Warning, using s16 intermediate sample format for resampling");
    return true;
}

// Per decoded audio frame, the steps run in this order: set up the resampler, measure drift
// against ost.Sync, convert, queue any leading silence, drop any leading samples, push the rest
// into the FIFO, then encode whatever full frames the FIFO holds.
void TTranscodeTask::DoAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* samples) {
    (void)ist;
    TEncodeState& e = *ost.Enc;
    AVCodecContext* enc = e.Encoder;
    const int outRate = enc->sample_rate;
    const bool resample = EnsureAudioResampler(ost, samples);

    // Drift against the sync stream, in output samples.
    const double syncIpts = double(ost.Sync->Pts - m_s.StartTime) / AV_TIME_BASE;
    const int64_t queued = gAVUtil.av_audio_fifo_size(e.Fifo);
    int64_t discard = 0;   // output samples to leave out at the front
    int64_t silence = 0;   // output samples of silence to put in front
    if (m_s.AudioSyncMethod) {
        // delta is where the sync stream says the output should be, in samples, minus what is
        // written or queued. For example, 2.0 s at 48000 Hz gives 96000; with 95000 written and
        // 500 queued, delta is 500.
        const double delta = syncIpts * outRate - double(e.SamplesWritten) - double(queued);
        // Drift of 50 samples or less is ignored. A hard cut or pad happens on the first
        // correction, or when drift exceeds AudioDriftThreshold seconds (0.1 at 48000 Hz is 4800
        // samples). Otherwise, a sync method above 1 corrects gently.
        if (std::fabs(delta) > 50) {
            if (e.AudioStart || std::fabs(delta) > m_s.AudioDriftThreshold * outRate) {
                if (delta < 0) {
                    discard = int64_t(-delta);
                    if (m_s.Verbose > 2) MediaLogger().LogFmt(this, llVerbose, "discarding %d audio samples", int(discard));
                } else {
                    silence = int64_t(delta);
                    if (m_s.Verbose > 2)
                        MediaLogger().LogFmt(this, llVerbose, "adding %d audio samples of silence", int(silence));
                }
                // AudioStart stays true until a hard correction actually happens, so small early
                // drift still allows a hard fix later.
                e.AudioStart = false;
            } else if (m_s.AudioSyncMethod > 1 && ost.Resampler) {
                // The compensation is clamped to plus or minus AudioSyncMethod samples, spread
                // over outRate samples. For example, delta 300 with method 10 gives 10.
                const int comp = int(std::clamp<double>(delta, -m_s.AudioSyncMethod, m_s.AudioSyncMethod));
                gSwResample.swr_set_compensation(ost.Resampler, comp, outRate);
                if (m_s.Verbose > 2)
                    MediaLogger().LogFmt(this, llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d",
                                         delta, comp, samples->nb_samples);
            }
        }
    } else {
        // Without drift correction the samples themselves are the time line: each sample
        // follows the one before. Where the input's time stamps leave a gap (also before
        // the first sample, when the sound starts after the pictures), the gap is filled
        // with silence, so that the sound keeps its place beside the pictures and a
        // container that interleaves them by sample count (DV) is never short of sound.
        const int64_t gap = std::llround(syncIpts * outRate) - (e.SamplesWritten + queued);
        // At the start any positive gap is padded, later only gaps above 50 samples. For example,
        // a first frame at 0.5 s at 48000 Hz with nothing written gives 24000 samples of silence.
        if (gap > (e.AudioStart ? 0 : 50)) silence = gap;
        e.AudioStart = false;
    }

    // Converted samples in the encoder's format.
    const uint8_t* const* data = samples->extended_data;
    int64_t count = samples->nb_samples;
    if (resample) {
        // room is the resampler's bound on output samples plus a 16-sample margin. It is checked
        // so that room times channels stays under 2^31/8.
        const int room = gSwResample.swr_get_out_samples(ost.Resampler, samples->nb_samples) + 16;
        if (room <= 0 || int64_t(room) * enc->ch_layout.nb_channels > (int64_t(1) << 31) / 8)
            Fail("Buffer sizes too large in do_audio_out");
        // m_audioIn is kept across calls and reallocated only when it is too small or its format
        // or channel count changed. It is never made smaller than 4096 samples.
        if (!m_audioIn) m_audioIn = gAVUtil.av_frame_alloc();
        if (!m_audioIn) Fail("Out of memory in do_audio_out");
        if (m_audioIn->nb_samples < room || m_audioIn->format != enc->sample_fmt ||
            m_audioIn->ch_layout.nb_channels != enc->ch_layout.nb_channels) {
            gAVUtil.av_frame_unref(m_audioIn);
            m_audioIn->format = enc->sample_fmt;
            gAVUtil.av_channel_layout_copy(&m_audioIn->ch_layout, &enc->ch_layout);
            m_audioIn->nb_samples = std::max(room, 4096);
            m_audioIn->sample_rate = outRate;
            if (gAVUtil.av_frame_get_buffer(m_audioIn, 0) < 0) Fail("Out of memory in do_audio_out");
        }
        const int got = gSwResample.swr_convert(ost.Resampler, m_audioIn->extended_data, m_audioIn->nb_samples,
                                                const_cast<const uint8_t**>(samples->extended_data),
                                                samples->nb_samples);
        // A failed conversion drops this frame after ReportOrRaise. Any silence computed above is
        // then not queued.
        if (got < 0) {
            ReportOrRaise("av_audio_convert() failed");
            return;
        }
        data = m_audioIn->extended_data;
        count = got;
    }

    // Silence goes into the FIFO before this frame's samples, so it comes first in the output.
    if (silence > 0) QueueSilence(ost, silence);
    int64_t offset = 0;
    if (discard > 0) {
        // discard is clipped to this frame's samples. When the whole frame is dropped, nothing is
        // encoded, and the rest of the discard is not kept: the next call measures the drift
        // again.
        offset = std::min(discard, count);
        if (offset >= count) return;
    }
    if (offset > 0) {
        // Leave out the first samples: write from an offset into each plane.
        const bool planar = gAVUtil.av_sample_fmt_is_planar(enc->sample_fmt);
        const int planes = planar ? enc->ch_layout.nb_channels : 1;
        // step is the byte size of one sample position in a plane. Interleaved s16 stereo gives 4,
        // so an offset of 10 skips 40 bytes. Planar formats skip per plane by the bytes of one
        // sample.
        const int step = gAVUtil.av_get_bytes_per_sample(enc->sample_fmt) * (planar ? 1 : enc->ch_layout.nb_channels);
        std::vector<uint8_t*> shifted(static_cast<size_t>(planes), nullptr);
        for (int p = 0; p < planes; ++p) shifted[size_t(p)] = const_cast<uint8_t*>(data[p]) + offset * step;
        if (gAVUtil.av_audio_fifo_write(e.Fifo, reinterpret_cast<void**>(shifted.data()), int(count - offset)) < 0)
            Fail("av_fifo_realloc2() failed");
    } else if (count > 0) {
        if (gAVUtil.av_audio_fifo_write(e.Fifo, reinterpret_cast<void**>(const_cast<uint8_t**>(data)), int(count)) < 0)
            Fail("av_fifo_realloc2() failed");
    }
    EncodeAudioFrames(ost, false);
}

void TTranscodeTask::QueueSilence(TOutputStream& ost, int64_t count) {
    TEncodeState& e = *ost.Enc;
    const AVCodecContext* enc = e.Encoder;
    // Counts that are zero, negative or too large for the FIFO's int count are ignored. m_silence
    // is reused and grows to exactly count when a larger or different frame is needed.
    if (count <= 0 || count > INT32_MAX) return;
    if (!m_silence) m_silence = gAVUtil.av_frame_alloc();
    if (!m_silence) Fail("Out of memory in do_audio_out");
    if (m_silence->nb_samples < count || m_silence->format != enc->sample_fmt ||
        m_silence->ch_layout.nb_channels != enc->ch_layout.nb_channels) {
        gAVUtil.av_frame_unref(m_silence);
        m_silence->format = enc->sample_fmt;
        gAVUtil.av_channel_layout_copy(&m_silence->ch_layout, &enc->ch_layout);
        m_silence->nb_samples = int(count);
        if (gAVUtil.av_frame_get_buffer(m_silence, 0) < 0) Fail("Out of memory in do_audio_out");
    }
    gAVUtil.av_samples_set_silence(m_silence->extended_data, 0, int(count), enc->ch_layout.nb_channels,
                                   enc->sample_fmt);
    if (gAVUtil.av_audio_fifo_write(e.Fifo, reinterpret_cast<void**>(m_silence->extended_data), int(count)) < 0)
        Fail("av_fifo_realloc2() failed");
}

// For dv outputs only, each audio encoder gets enough silence queued to reach the end of the last
// picture written to the same file. This only fills the FIFO; encoding is left to
// EncodeAudioFrames.
void TTranscodeTask::PadSoundToPictures() {
    std::vector<const TEncodeState*> done;  // a joined output lists its streams once per input
    for (auto& soundPtr : m_ost) {
        TOutputStream& sound = *soundPtr;
        const TEncodeState& e = *sound.Enc;
        if (!sound.EncodingNeeded || !e.Opened || !e.Encoder || e.Encoder->codec_type != AVMEDIA_TYPE_AUDIO ||
            e.Encoder->sample_rate <= 0)
            continue;
        const AVFormatContext* oc = sound.File->Context;
        if (!oc->oformat || std::strcmp(oc->oformat->name, "dv") != 0) continue;
        // A joined output lists the same encode state more than once, so padding it twice would
        // double the silence; done prevents that.
        if (std::find(done.begin(), done.end(), &e) != done.end()) continue;
        done.push_back(&e);
        // The end of the last picture written to the same file, seconds.
        double picturesEnd = 0;
        for (const auto& v : m_ost) {
            if (v->File->Context != oc || v->Stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            const TEncodeState& ve = *v->Enc;
            // A copied or unencoded picture stream reports its end as CopyTime. An encoded one
            // uses SyncOpts in encoder time-base units: 50 at 1/25 is 2.0 s.
            const double end = ve.Copy || !ve.Encoder ? ve.CopyTime : double(ve.SyncOpts) * av_q2d(ve.Encoder->time_base);
            picturesEnd = std::max(picturesEnd, end);
        }
        // The small subtraction keeps an exact product from rounding up one sample. For example,
        // 2.0 s at 48000 Hz gives 96000, not 96001 from a value like 96000.0000001.
        const int64_t needed = int64_t(std::ceil(picturesEnd * e.Encoder->sample_rate - 1e-6));
        const int64_t missing = needed - (e.SamplesWritten + gAVUtil.av_audio_fifo_size(e.Fifo));
        if (missing <= 0) continue;
        if (m_s.Verbose > 2)
            MediaLogger().LogFmt(this, llVerbose, "adding %d audio samples of silence", int(missing));
        QueueSilence(sound, missing);
    }
}

// Encoders with variable frame size, or a frame_size of 1 or less, take chunks of up to 4096
// samples; others take exactly frame_size. Without drain, a partial frame for a fixed-size encoder
// stays in the FIFO for the next call.
void TTranscodeTask::EncodeAudioFrames(TOutputStream& ost, bool drain) {
    TEncodeState& e = *ost.Enc;
    AVCodecContext* enc = e.Encoder;
    const bool variable = (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 1;
    const bool shortLast = variable || (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    const int frameSize = variable ? 4096 : enc->frame_size;
    auto encodeFrame = [&](int available, int size) {
        AVFrame* f = e.AudioFrame;
        gAVUtil.av_frame_unref(f);
        f->format = enc->sample_fmt;
        gAVUtil.av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
        f->sample_rate = enc->sample_rate;
        f->nb_samples = size;
        if (gAVUtil.av_frame_get_buffer(f, 0) < 0) Fail("Out of memory in do_audio_out");
        const int read = gAVUtil.av_audio_fifo_read(e.Fifo, reinterpret_cast<void**>(f->extended_data), available);
        // Any shortfall between what was read and the frame size is filled with silence, which
        // pads a short last frame.
        if (read < size)
            gAVUtil.av_samples_set_silence(f->extended_data, std::max(read, 0), size - std::max(read, 0),
                                           enc->ch_layout.nb_channels, enc->sample_fmt);
        // pts is the count of samples already written, so frames follow each other with no gap.
        // For example, frame_size 1024 with 2500 queued under drain gives 1024, 1024, and then 452
        // padded to 1024 unless short last frames are allowed.
        f->pts = e.SamplesWritten;
        EncodeAndWrite(ost, f, "Audio encoding failed");
        e.SamplesWritten += size;
        ++e.FrameNumber;
    };
    for (;;) {
        const int queued = gAVUtil.av_audio_fifo_size(e.Fifo);
        if (queued <= 0) break;
        if (queued >= frameSize) {
            encodeFrame(frameSize, frameSize);
        } else if (variable) {
            encodeFrame(queued, queued);
        } else if (drain) {
            // The last samples: as they are where the encoder takes a short frame, else padded.
            encodeFrame(queued, shortLast ? queued : frameSize);
        } else {
            break;
        }
    }
    // On drain, a null frame is sent after the last samples so the encoder gives up the packets it
    // still holds.
    if (drain) EncodeAndWrite(ost, nullptr, "Audio encoding failed");
}
