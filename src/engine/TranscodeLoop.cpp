// The conversion loop: reads packets from the inputs in time order, corrects their time
// stamps, applies the limits, joins inputs into one output, reports progress, and ends
// with the drained codecs and the trailers.

#include "engine/TranscodeTask.h"

#include "engine/MediaErrorText.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "platform/Format.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// The current output time of a stream, seconds.
double OutputTime(const TOutputStream& ost) {
    // Copied streams report CopyTime. Audio reports samples over the rate, so 96000 samples at
    // 48000 Hz gives 2.0 s, and a zero rate gives 0. Video reports its sync counter in time-base
    // units, so 250 at 1/25 gives 10 s.
    const TEncodeState& e = *ost.Enc;
    if (e.Copy || !e.Encoder) return e.CopyTime;
    if (e.Encoder->codec_type == AVMEDIA_TYPE_AUDIO)
        return e.Encoder->sample_rate > 0 ? double(e.SamplesWritten) / e.Encoder->sample_rate : 0.0;
    return double(e.SyncOpts) * av_q2d(e.Encoder->time_base);
}

// The result indexes m_s.MaxFrames; every type other than video, audio and subtitle shares the
// data limit.
int FrameLimitKind(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return flVideo;
    case AVMEDIA_TYPE_AUDIO: return flAudio;
    case AVMEDIA_TYPE_SUBTITLE: return flSubtitle;
    default: return flData;
    }
}

}  // namespace

int TTranscodeTask::ChooseInput(bool& stopByFrames) const {
    stopByFrames = false;
    // In joined mode only the current segment's streams are looked at. Any of them reaching its
    // frame limit, or all of them being past the recording time, ends the output; a segment with
    // no output streams also ends it, because allPast stays true.
    if (m_joinInputs) {
        bool allPast = true;
        for (const auto& ost : m_ost) {
            if (ost->FileIndex != m_currentInput) continue;
            allPast &= ost->Source->PastRecordingTime;
            if (ost->Enc->FrameNumber >= m_s.MaxFrames[FrameLimitKind(ost->Stream->codecpar->codec_type)]) {
                stopByFrames = true;
                return -1;
            }
        }
        // Every stream of the segment is past the recording time: the output is complete.
        if (allPast) {
            stopByFrames = true;
            return -1;
        }
        return m_inputEof[size_t(m_currentInput)] ? -1 : m_currentInput;
    }
    // Otherwise the input whose stream is furthest behind is chosen: by input pts when InputSync
    // is set, else by output time. Streams past the recording time and inputs waiting for data are
    // skipped.
    double iptsMin = 1e100, optsMin = 1e100;
    int chosen = -1;
    for (const auto& ost : m_ost) {
        const TInputStream& ist = *ost->Source;
        const int f = ist.FileIndex;
        if (ist.PastRecordingTime || m_noPacket[size_t(f)]) continue;
        const double opts = OutputTime(*ost);
        const double ipts = double(ist.Pts);
        // An input at its end is never chosen, but its streams' frame limits are still checked
        // below.
        if (!m_inputEof[size_t(f)]) {
            if (m_s.InputSync ? ipts < iptsMin : opts < optsMin) {
                iptsMin = ipts;
                optsMin = opts;
                chosen = f;
            }
        }
        if (ost->Enc->FrameNumber >= m_s.MaxFrames[FrameLimitKind(ost->Stream->codecpar->codec_type)]) {
            stopByFrames = true;
            return -1;
        }
    }
    // -1 with stopByFrames false means every remaining input is at its end or waiting for data.
    return chosen;
}

void TTranscodeTask::Transcode() {
    PrepareTranscode();
    m_outPacket = gAVCodec.av_packet_alloc();
    m_decoded = gAVUtil.av_frame_alloc();
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    if (!m_outPacket || !m_decoded || !pkt) {
        // pkt is freed here because the guard that frees it on every later exit is not made yet.
        gAVCodec.av_packet_free(&pkt);
        Fail("Not enough memory");
    }
    // The guard holds a reference to pkt, so it frees whatever packet the variable holds, also
    // when Fail throws.
    struct PacketGuard {
        AVPacket*& p;
        ~PacketGuard() { gAVCodec.av_packet_free(&p); }
    } guard{pkt};

    m_hookActive = HasHook();
    m_currentInput = 0;
    m_inputEof.assign(m_inputs.size(), false);
    m_noPacket.assign(m_inputs.size(), false);
    // First index of each input's streams in the input stream table.
    std::vector<size_t> firstStream(m_inputs.size(), 0);
    // For example, inputs with 2 and 3 streams give {0, 2, 5}, so packet stream 1 of input 1 maps
    // to entry 3.
    for (size_t f = 1; f < m_inputs.size(); ++f)
        firstStream[f] = firstStream[f - 1] + m_inputs[f - 1]->Context->nb_streams;
    // No recording time means no end; otherwise the end is the start time plus the recording time
    // (for example, 10 s + 5 s gives 15 s in microseconds), and max is not added to, so it cannot
    // overflow.
    const int64_t recordingEnd = m_s.RecordingTime == std::numeric_limits<int64_t>::max()
                                     ? std::numeric_limits<int64_t>::max()
                                     : m_s.RecordingTime + m_s.StartTime;

    bool timerStarted = false;
    while (!CheckPauseAndStop()) {
        bool stopByFrames = false;
        const int f = ChooseInput(stopByFrames);
        // Reading stops in joined mode, at a frame or recording limit, or when no input is
        // waiting; if some input is only waiting, the waiting marks are cleared and the loop
        // retries after 10 ms.
        if (f < 0) {
            bool anyNoPacket = false;
            for (bool b : m_noPacket) anyNoPacket |= b;
            if (m_joinInputs || !anyNoPacket || stopByFrames) break;
            m_noPacket.assign(m_inputs.size(), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The size limit is checked against the first output's write position before each read.
        if (m_s.LimitFileSize && !m_outputs.empty()) {
            AVIOContext* pb = m_outputs.front()->Context->pb;
            if (pb && gAVFormat.avio_seek(pb, 0, SEEK_CUR) >= m_s.LimitFileSize) break;
        }
        TInputFile& input = *m_inputs[size_t(f)];
        const int err = gAVFormat.av_read_frame(input.Context, pkt);
        if (err == AVERROR(EAGAIN)) {
            // A waiting input is skipped by ChooseInput until any input yields a packet, which
            // clears every mark below.
            m_noPacket[size_t(f)] = true;
            continue;
        }
        if (err < 0) {
            // With Shortest the first input to end stops everything; joined inputs move on to the
            // next segment and stop after the last one.
            m_inputEof[size_t(f)] = true;
            if (m_s.Shortest && !m_joinInputs) break;
            if (m_joinInputs && !SegmentChange(f)) break;
            continue;
        }
        m_noPacket.assign(m_inputs.size(), false);
        if (!timerStarted) {
            StartTimer();  // frames per second count from the first packet
            timerStarted = true;
        }
        if (m_s.PacketDump) gAVFormat.av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, m_s.HexDump ? 1 : 0,
                                                       input.Context->streams[pkt->stream_index]);
        // Streams that appeared after the set-up, and streams nobody reads, are skipped.
        const size_t index = firstStream[size_t(f)] + size_t(pkt->stream_index);
        // The packet's stream must exist in the input's header, fall inside the table and belong
        // to this input.
        if (pkt->stream_index >= int(input.Context->nb_streams) || index >= m_ist.size() ||
            m_ist[index]->FileIndex != f || m_ist[index]->Discard) {
            gAVCodec.av_packet_unref(pkt);
            continue;
        }
        TInputStream& ist = *m_ist[index];
        const AVRational tb = ist.Stream->time_base;
        // TsOffset is kept in microseconds and rescaled to the stream's time base: 1 s at 1/90000
        // adds 90000.
        const int64_t offset = gAVUtil.av_rescale_q(input.TsOffset, AV_TIME_BASE_Q, tb);
        if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
        // A scale of 0, which is also the value for files or streams beyond the table, leaves the
        // time stamps unscaled.
        const double scale = f < kMaxFiles && ist.StreamIndex < kMaxStreams ? m_s.InputTsScale[f][ist.StreamIndex] : 0;
        if (scale != 0) {
            if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llround(double(pkt->dts) * scale);
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llround(double(pkt->pts) * scale);
        }
        // A jump of the container's time line: the input's offset takes it out again.
        if (pkt->dts != AV_NOPTS_VALUE && ist.NextPts != AV_NOPTS_VALUE &&
            (input.Context->iformat->flags & AVFMT_TS_DISCONT) && !m_s.CopyTs) {
            // Only formats that can jump are corrected, and only once the next expected pts is
            // known. For example, with a 10 s threshold, an expected 5000000 µs and a dts of
            // 65000000 µs, delta is 60 s: the input offset drops by 60 s and this packet moves
            // back to 5 s. A dts running back before the stream's pts is corrected as well.
            const int64_t dtsUs = gAVUtil.av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
            const int64_t delta = dtsUs - ist.NextPts;
            if (std::llabs(delta) > int64_t(double(m_s.DtsDeltaThreshold) * AV_TIME_BASE) || dtsUs + 1 < ist.Pts) {
                input.TsOffset -= delta;
                const int64_t d = gAVUtil.av_rescale_q(delta, AV_TIME_BASE_Q, tb);
                pkt->dts -= d;
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
                if (m_s.Verbose >= 3)
                    MediaLogger().LogFmt(this, llVerbose, "timestamp discontinuity %lld, new offset= %lld",
                                         static_cast<long long>(delta), static_cast<long long>(input.TsOffset));
            }
        }
        // Only packets with a pts are compared with the end. The stream is marked past the
        // recording time and its packets are dropped from then on.
        if (recordingEnd != std::numeric_limits<int64_t>::max() && pkt->pts != AV_NOPTS_VALUE &&
            gAVUtil.av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) >= recordingEnd) {
            ist.PastRecordingTime = true;
            // Pictures decoded after this cut miss their reference: not the input's damage.
            m_damage.Unwatch(ist.Decoder);
            gAVCodec.av_packet_unref(pkt);
            continue;
        }
        // A decoding error ends the task only with ExitOnError; otherwise it is logged and reading
        // goes on.
        if (ProcessPacket(ist, pkt) < 0) {
            const std::string text =
                Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                       MediaTypeName(ist.Stream->codecpar->codec_type));
            gAVCodec.av_packet_unref(pkt);
            if (m_s.ExitOnError) Fail(text);
            if (m_s.Verbose >= 0) MediaLogger().Log(this, llVerbose, text);
            continue;
        }
        gAVCodec.av_packet_unref(pkt);
        if (ProgressDue()) PrintReport(false, m_currentInput);
    }

    // The end: first every decoder that a segment change left alone gives its last frames
    // and the filter graphs theirs, so that each output's pictures are complete before its
    // sound is (DV needs sound for every picture); then the encoders are drained. The
    // encoders of a joined output, which go on across its segments, are drained only here.
    for (auto& ist : m_ist) {
        if (!ist->DecodingNeeded) continue;
        // Streams already flushed at their segment change are not sent the empty packet again.
        if (!ist->Flushed && DecodeAndOutput(*ist, nullptr) < 0 && m_s.Verbose >= 0)
            MediaLogger().LogFmt(this, llVerbose, "Error while decoding stream #%d.%d (%s)", ist->FileIndex,
                                 ist->StreamIndex, MediaTypeName(ist->Stream->codecpar->codec_type));
        // A joined output goes on across its inputs: only the last segment's filters end.
        if (!m_joinInputs || ist->FileIndex == m_currentInput) CloseFilterGraphs(*ist);
    }
    // Sound padding comes after every picture has been output and before any encoder is drained.
    PadSoundToPictures();
    for (auto& ist : m_ist)
        if (ist->DecodingNeeded) DrainEncoders(*ist);
    // The trailers follow the drained encoders, then the final report.
    WriteTrailers();
    PrintReport(true, -1);
}

bool TTranscodeTask::SegmentChange(int inputIndex) {
    // The decoders of the input that ended give their last pictures and samples; the
    // encoders go on with the next input, so the output is one continuous stream.
    for (auto& ist : m_ist) {
        // Sending an empty packet makes the decoders of the ended input give their last frames;
        // the flush then resets them, and Flushed keeps the end of Transcode from sending another
        // empty packet.
        if (ist->FileIndex != inputIndex || !ist->DecodingNeeded) continue;
        if (DecodeAndOutput(*ist, nullptr) < 0)
            MediaLogger().LogFmt(this, llVerbose, "Error while decoding stream #%d.%d (%s)", ist->FileIndex,
                                 ist->StreamIndex, MediaTypeName(ist->Stream->codecpar->codec_type));
        gAVCodec.avcodec_flush_buffers(ist->Decoder);
        ist->Flushed = true;
    }
    // The segment's end is the latest output time of its streams, and those streams leave the
    // report.
    double endTime = 0;
    for (auto& ost : m_ost) {
        if (ost->FileIndex != inputIndex) continue;
        endTime = std::max(endTime, OutputTime(*ost));
        ost->InReport = false;
    }
    // After the last input there is no next segment, and the false result ends the reading loop.
    if (inputIndex + 1 >= int(m_inputs.size())) return false;
    // The last segment's streams stay out of the report until their own segment starts.
    for (auto& ost : m_ost)
        if (ost->FileIndex == inputIndex + 1) ost->InReport = true;
    // The next input's packets start where this segment ended: an end of 12.5 s adds 12500000 µs
    // to its offset.
    m_inputs[size_t(inputIndex) + 1]->TsOffset += std::llround(endTime * AV_TIME_BASE);
    m_currentInput = inputIndex + 1;
    return true;
}

void TTranscodeTask::WriteTrailers() {
    for (size_t k = 0; k < m_outputs.size(); ++k) {
        TOutputFile& file = *m_outputs[k];
        // Only outputs with a header and no trailer yet are finished. TrailerWritten is set before
        // the error is checked, so a failed trailer is not tried again.
        if (!file.HeaderWritten || file.TrailerWritten) continue;
        // When a joined conversion was stopped, only the first output gets its trailer.
        if (m_joinInputs && StopRequested() && k > 0) break;
        const int err = gAVFormat.av_write_trailer(file.Context);
        file.TrailerWritten = true;
        if (err < 0) Fail("Could not write trailer: " + MediaErrorText(err));
    }
}

void TTranscodeTask::PrintReport(bool isLast, int inputIndex) {
    if (m_outputs.empty()) return;
    AVFormatContext* oc = m_outputs.front()->Context;
    int64_t totalSize = 0;
    // The size is the output's size, or its write position when the size is unknown, and never
    // below 0.
    if (oc->pb) {
        totalSize = gAVFormat.avio_size(oc->pb);
        if (totalSize <= 0) totalSize = gAVFormat.avio_seek(oc->pb, 0, SEEK_CUR);
        if (totalSize < 0) totalSize = 0;
    }
    std::string text;
    int frameNumber = -1;
    int fps = -1;
    float quality = -1.0f;
    bool firstVideo = true;
    double ti = 1e10;
    const double elapsed = double(NowUs() - TimerStart()) / AV_TIME_BASE;
    for (const auto& ostPtr : m_ost) {
        const TOutputStream& ost = *ostPtr;
        if (!ost.InReport) continue;
        const TEncodeState& e = *ost.Enc;
        const bool copied = e.Copy || !e.Encoder;
        if (ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            const float q = copied ? -1.0f : float(e.LastQuality) / FF_QP2LAMBDA;
            // Frame count, fps and quality come from the first reported video stream; fps stays 0
            // during the first second. If that stream has no frame yet, neither the text nor the
            // progress callback is produced.
            if (firstVideo) {
                frameNumber = e.FrameNumber;
                fps = elapsed > 1 ? int(std::lround(frameNumber / elapsed)) : 0;
                quality = q;
                if (frameNumber < 1) return;  // nothing encoded yet: no report
                text += Format("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, double(q));
                if (isLast) text += "L";
                // Each histogram bin prints as the hex digit of log2(count + 1), so a count of 15
                // prints "4".
                if (m_s.QpHist)
                    for (const int64_t count : m_qpHistogram)
                        text += Format("%X", int(std::log2(double(count) + 1)));
                if (!copied && (e.Encoder->flags & AV_CODEC_FLAG_PSNR)) {
                    // The chroma planes are taken as a quarter of the luma plane each, so the
                    // total is normalised by 1.5 planes. An error ratio of 0.001 gives 30 dB, and
                    // a zero error prints 0.
                    const double norm = double(e.Encoder->width) * e.Encoder->height * 255.0 * 255.0;
                    const char planes[3] = {'Y', 'U', 'V'};
                    text += "PSNR=";
                    double all = 0;
                    for (int j = 0; j < 3; ++j) {
                        const double scale = j == 0 ? norm : norm / 4;
                        const double err = double(e.Errors[j]) / scale;
                        all += double(e.Errors[j]);
                        text += Format("%c:%2.2f ", planes[j], err > 0 ? -10.0 * std::log10(err) : 0.0);
                    }
                    const double allErr = all / (norm * 1.5);
                    text += Format("*:%2.2f ", allErr > 0 ? -10.0 * std::log10(allErr) : 0.0);
                }
                firstVideo = false;
            } else {
                text += Format("q=%2.1f ", double(q));
            }
        }
        const double t = OutputTime(ost);
        // The report time is the smallest positive output time of the reported streams.
        if (t > 0 && t < ti) ti = t;
    }
    // With no stream time, or a very short one, 0.01 s is used, which keeps the bit rate finite.
    if (ti > 1e9) ti = 0.01;
    if (ti < 0.01) ti = 0.01;
    const bool reporting = bool(OnProgress) || m_s.Verbose > 0 || isLast;
    // Bytes become kbit/s: for example, 1000000 bytes over 8 s gives 1000.
    const double bitrate = double(totalSize) * 8 / ti / 1000;
    if (reporting) {
        text += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(totalSize) / 1024, ti, bitrate);
        if (m_dupFrames || m_dropFrames) {
            text += Format(" dup=%d drop=%d", m_dupFrames, m_dropFrames);
            // With a progress callback the dup/drop text is logged once per change, because the
            // callback replaces the usual log line.
            if (m_dupDropChanged && m_s.Verbose >= 0 && OnProgress) {
                MediaLogger().Log(this, llVerbose, text);
                m_dupDropChanged = false;
            }
        }
    }
    if (OnProgress) {
        TProgressValues values;
        values.FileIndex = inputIndex;
        values.TotalDuration = m_totalDuration;
        values.CurrentDuration = std::llround(ti * AV_TIME_BASE);
        values.TotalSize = totalSize;
        values.BitRate = float(bitrate);
        values.Quality = quality;
        values.FPS = fps;
        values.FrameNumber = frameNumber;
        DeliverProgress(values);
    } else if (m_s.Verbose >= 0) {
        MediaLogger().Log(this, llVerbose, text);
    }
    if (isLast && m_s.Verbose >= 0) {
        const double sum = double(m_videoSize + m_audioSize + m_extraSize);
        // The muxing overhead is the share of the file size beyond the video, audio and header
        // bytes written; with no such bytes it prints 0.
        MediaLogger().LogFmt(this, llVerbose, "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                             double(m_videoSize) / 1024, double(m_audioSize) / 1024, double(m_extraSize) / 1024,
                             sum > 0 ? 100.0 * (double(totalSize) - sum) / sum : 0.0);
    }
}
