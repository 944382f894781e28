#pragma once
// The transcoder of a conversion task: opens the inputs and outputs (on the main thread,
// while the host builds the task), then on the worker prepares the streams, reads packets
// in time order, decodes, hands pictures to the hook, converts frame rate, size, sample
// rate, channels and sample format, encodes and writes, until the inputs end or a limit or
// a stop request ends the loop.
//
// Files:  TranscodeOpen.cpp     inputs, outputs and their streams
//         TranscodePrepare.cpp  stream tables, mapping, codecs, filters, headers, clean-up
//         TranscodeLoop.cpp     the read loop, limits, joining, progress report
//         PacketProcess.cpp     decoding, time stamps, hook, preview, copied packets
//         VideoOut.cpp          frame-rate conversion, crop, scale, video encoding, writing
//         AudioOut.cpp          volume, resampling, drift correction, audio encoding

#include "engine/ConvertTask.h"
#include "engine/MediaLogger.h"
#include "engine/PictureConverter.h"
#include "engine/Previewer.h"
#include "engine/TranscodeSettings.h"
#include "engine/TranscodeStreams.h"

#include <QString>

#include <array>
#include <atomic>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class TTranscodeTask : public TCustomConvertTask {
public:
    TTranscodeTask();
    ~TTranscodeTask() override;

    TTranscodeSettings& Settings() { return m_s; }
    const TTranscodeSettings& Settings() const { return m_s; }

    // All settings to their defaults, join and stop state cleared, option holders recreated.
    void Reset() override;
    bool OpenInput(const TInputOptions& options) override;
    bool OpenOutput(const TOutputOptions& options) override;
    AVFormatContext* InputContext(int index) const override;

    // Opens an input with the pending input-side settings; false with ErrorText.
    bool OpenInputFile(const QString& fileName);
    // Creates an output with the pending output-side settings; the output count, or -1
    // with ErrorText.
    int OpenOutputFile(const QString& fileName, bool join);
    // Add one stream to an output; throw ConvertException on failure.
    void NewVideoStream(TOutputFile& file);
    void NewAudioStream(TOutputFile& file);
    void NewSubtitleStream(TOutputFile& file);

    // Expected output length in microseconds; -1 when unknown. Before the conversion: the
    // longest input (or the recording time); from its start on: ExpectedDuration when known.
    int64_t TotalDuration() const { return m_totalDuration; }
    // The length the outputs should reach, microseconds: the input's length after the start
    // positions, the sum of the inputs when joining, the shortest used stream with
    // "shortest", limited by the recording time; -1 when unknown. Set when the conversion
    // starts.
    int64_t ExpectedDuration() const { return m_expectedDuration; }
    // The end of the latest packet written to any output, microseconds; -1 when nothing was
    // written.
    int64_t OutputDuration() const { return m_outputDuration.load(); }
    // The first error-level message of this task's demuxers and decoders; empty when none.
    std::string DamageMsg() const { return m_damage.FirstMessage(); }
    bool JoinInputs() const { return m_joinInputs; }
    // The output file on disk of an output (its first listing).
    int OutputFileCount() const { return int(m_outputs.size()); }

    // Byte counters and frame-rate conversion counts of the last run.
    int64_t VideoBytes() const { return m_videoSize; }
    int64_t AudioBytes() const { return m_audioSize; }
    int DupFrames() const { return m_dupFrames; }
    int DropFrames() const { return m_dropFrames; }

protected:
    void Transcode() override;
    void ReleaseStreams() override;
    void CloseCodecs() override;
    void CloseFiles() override;

private:
    AVCodecContext* CreateEncoder(TEncodeState& enc, AVFormatContext* oc, AVStream* st, AVMediaType kind,
                                  const std::string& name, int optionMask);

    // ---- set-up (TranscodePrepare.cpp) ----
    void PrepareTranscode();
    void BuildStreamTables();
    void MapStreams();
    void SetCopyParameters(TOutputStream& ost, TInputStream& ist);
    void SetEncodeParameters(TOutputStream& ost, TInputStream& ist);
    void SetupVideoScaling(TOutputStream& ost, TInputStream& ist);
    void SetupPassLog(TOutputStream& ost);
    void OpenEncoders();
    void OpenDecoders();
    void CopyTagsAndChapters();
    void WriteHeaders();
    void LogStreamMapping();
    int ConfigureFilters(TInputStream& ist, TOutputStream& ost);
    std::string StreamMappingText() const;

    // ---- the loop (TranscodeLoop.cpp) ----
    int ChooseInput(bool& stopByFrames) const;
    bool SegmentChange(int inputIndex);
    void PrintReport(bool isLast, int inputIndex);
    void WriteTrailers();

    // ---- packets (PacketProcess.cpp) ----
    // Decodes (or copies) one packet and hands the result on; with no packet, drains the
    // stream's decoder and the encoders it feeds. -1 on a decoding error.
    int ProcessPacket(TInputStream& ist, const AVPacket* pkt);
    int DecodeAndOutput(TInputStream& ist, const AVPacket* pkt);
    void OutputVideoFrame(TInputStream& ist, AVFrame* frame);
    // Encodes every picture the stream's filter graph has ready.
    void OutputFilteredPictures(TOutputStream& ost, TInputStream& ist);
    // Ends the pictures of the filter graphs the input stream feeds and encodes the rest.
    void CloseFilterGraphs(TInputStream& ist);
    void OutputAudioFrame(TInputStream& ist, AVFrame* frame);
    void OutputSubtitle(TInputStream& ist, AVSubtitle& sub, const AVPacket* pkt);
    // packetTime: the packet's time in microseconds (stands in for a missing decoding time).
    void CopyPacket(TInputStream& ist, TOutputStream& ost, const AVPacket* pkt, int64_t packetTime);
    AVFrame* PreProcessVideoFrame(TInputStream& ist, AVFrame* frame);
    // Hands the source picture to the host's hook and, when the hook leaves its update flag
    // set, writes the result into target (which may be the source). True when written.
    bool RunCustomHook(const AVFrame* source, AVFrame* target, int64_t pts);
    void StopHook();
    void DrainEncoders(TInputStream& ist);
    void ShowPreview(const AVFrame* picture, int64_t pts);
    void ApplyVolume(AVFrame* frame);

    // ---- output (VideoOut.cpp, AudioOut.cpp) ----
    // timeUs: the picture's own time (a filter graph's), microseconds; AV_NOPTS_VALUE: the
    // time of the sync stream.
    void DoVideoOut(TOutputStream& ost, TInputStream& ist, AVFrame* picture, int64_t timeUs = AV_NOPTS_VALUE);
    void DoAudioOut(TOutputStream& ost, TInputStream& ist, AVFrame* samples);
    void DoSubtitleOut(TOutputStream& ost, TInputStream& ist, AVSubtitle& sub, int64_t pts);
    void EncodeAudioFrames(TOutputStream& ost, bool drain);
    // DV outputs: sound that ends before the pictures is completed with silence, so that
    // every DV frame carries its samples.
    void PadSoundToPictures();
    // Puts count samples of silence into the stream's sample FIFO.
    void QueueSilence(TOutputStream& ost, int64_t count);
    // Sends a frame (null: drain) and writes every packet that comes out.
    void EncodeAndWrite(TOutputStream& ost, AVFrame* frame, const char* failure);
    void WriteFrame(TOutputStream& ost, AVPacket* pkt);
    void WriteVideoStats(TOutputStream& ost, int frameSize);
    bool EnsureAudioResampler(TOutputStream& ost, const AVFrame* in);
    void ReportOrRaise(const std::string& text);
    double SyncInputTime(const TOutputStream& ost, AVRational base) const;

    // ---- helpers ----
    int64_t ComputeExpectedDuration() const;
    // Closes the outputs: commits them when the task ended with complete files, else
    // removes what was written (see TOutputTarget). An output that received no packet
    // makes a finished task fail.
    void FinishOutputs();
    void Fail(const std::string& text);
    void ReleaseInputs();
    void ReleaseOutputs();
    void LogDump(AVFormatContext* context, int index, const std::string& url, bool output);
    std::vector<AVRational> InputVideoTimeBases() const;
    // The frame size, rate, pixel format and aspect of the next video stream from st.
    void TakeVideoDefaults(const AVStream* st);
    // The input video stream that an output with these options will convert when a map
    // names it (or, joined, the first input's choice); null when the defaults stand.
    const AVStream* VideoSourceOfOutput(const TOutputOptions& options) const;

    TTranscodeSettings m_s;
    std::vector<std::unique_ptr<TInputFile>> m_inputs;
    // The output list: one entry per listing; joined outputs repeat the same file.
    std::vector<std::shared_ptr<TOutputFile>> m_outputs;
    std::vector<std::unique_ptr<TInputStream>> m_ist;
    std::vector<std::unique_ptr<TOutputStream>> m_ost;
    int64_t m_totalDuration = -1;
    int64_t m_expectedDuration = -1;
    std::atomic<int64_t> m_outputDuration{-1};
    // The local names of the inputs, to refuse an output that would overwrite one.
    std::vector<QString> m_inputNames;
    TDamageWatch m_damage;
    bool m_joinInputs = false;
    int m_currentInput = 0;
    std::vector<bool> m_inputEof;   // per input: its end was reached
    std::vector<bool> m_noPacket;   // per input: no packet ready right now
    std::vector<uint8_t> m_subtitleBuffer;
    int64_t m_muxPreload = 0;

    // counters of the report
    int64_t m_videoSize = 0;
    int64_t m_audioSize = 0;
    int64_t m_extraSize = 0;
    int m_dupFrames = 0;
    int m_dropFrames = 0;
    bool m_dupDropChanged = false;
    int m_hookFrameNumber = 0;
    std::array<int64_t, 32> m_qpHistogram{};  // frames per quantizer of the video encoders

    // working buffers, kept for the whole run
    AVPacket* m_outPacket = nullptr;
    AVFrame* m_decoded = nullptr;
    AVFrame* m_hookFrame = nullptr;   // copy of a picture that the hook may change
    AVFrame* m_audioIn = nullptr;     // resampled samples of one decoded frame
    AVFrame* m_silence = nullptr;
    TPictureConverter m_hookConverter;
    TPictureConverter m_previewConverter;
    std::unique_ptr<TPreviewer> m_previewer;
    int64_t m_lastPreview = 0;
    FILE* m_vstats = nullptr;
    int m_vstatsFrames = 0;  // coded pictures written to the statistics file
    std::string m_vstatsName;
    bool m_hookActive = false;  // the host's hook or the frame-hook plug-ins are in use
};

// The task the engine creates: adds per input a media probe (created on demand) and kept
// copies of the option records of each input and output.
class TConvertTask : public TTranscodeTask {
public:
    TConvertTask();
    ~TConvertTask() override;

    // Probe of an input, created on first use; null for an index outside 0..19.
    TAVProbe* InputProbe(int index);
    TInputOptions& KeptInputOptions(int index) { return m_inputOptions.at(size_t(index)); }
    TOutputOptions& KeptOutputOptions(int index) { return m_outputOptions.at(size_t(index)); }

private:
    std::array<std::unique_ptr<TAVProbe>, kMaxTaskFiles> m_probes;
    std::array<TInputOptions, kMaxTaskFiles> m_inputOptions;
    std::array<TOutputOptions, kMaxTaskFiles> m_outputOptions;
};
