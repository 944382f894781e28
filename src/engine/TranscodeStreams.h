#pragma once
// The records a transcoding task keeps per file and per stream.
//
// Output files may be listed more than once: an output that joins the task's inputs is
// listed once per input (one "segment" per input). Every listing has its own output stream
// records (fed by the input of the same index), and the records of all listings of one
// stream share one TEncodeState: the encoder, the sample FIFO, the frame count and the next
// output time stamp, so that the segments continue one time line.

#include "engine/MediaLibHeaders.h"
#include "engine/OutputTarget.h"

#include <cstdint>
#include <QString>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct TInputStream;

// One opened input file.
struct TInputFile {
    AVFormatContext* Context = nullptr;
    int64_t TsOffset = 0;  // microseconds added to every time stamp read
    std::string FileName;  // as given to the media library
    int64_t StartPosition = 0;  // the start position asked for, microseconds (0: none)
    // per stream: the decoder and its context (unopened until the conversion starts)
    std::vector<const AVCodec*> Codecs;
    std::vector<AVCodecContext*> Decoders;
    // per stream: frames seen while analysing the file (counted on first use; empty when
    // the file cannot be read twice)
    std::vector<int64_t> FramesSeen;
    bool FramesCounted = false;
    ~TInputFile();
};

// The frames of every stream of an input seen while analysing it (StreamChoice.h).
const std::vector<int64_t>& FramesSeenOf(TInputFile& input);
// The codec of the subtitle stream that the automatic stream choice feeds an output with
// (with join only the first input is looked at); AV_CODEC_ID_NONE when there is none.
AVCodecID AutoSubtitleCodec(const std::vector<std::unique_ptr<TInputFile>>& inputs, bool join);
// The video stream that the automatic stream choice feeds an output's first video stream
// with (with join only the first input is looked at); null when there is none. Frames are
// counted only when there is more than one stream to choose from.
const AVStream* AutoVideoStream(const std::vector<std::unique_ptr<TInputFile>>& inputs, bool join);

// The encoder side of one output stream (shared by the segments of a joined output).
struct TEncodeState {
    ~TEncodeState();
    AVCodecContext* Encoder = nullptr;  // allocated when the stream is created, opened at set-up
    const AVCodec* Codec = nullptr;     // the encoder chosen by name, or by id at set-up
    bool Copy = false;                  // the stream copies packets
    std::string VideoFilters;           // the filter graph text of an encoded video stream
    bool Opened = false;
    AVBSFContext* Bsf = nullptr;        // bitstream filter chain, or null
    bool BsfReady = false;
    std::vector<std::string> BsfNames;
    int FrameNumber = 0;    // frames written
    int64_t SyncOpts = 0;   // next output time stamp in the encoder's time base
    double CopyTime = 0;    // copied streams: the end of the last packet written, seconds
    // audio
    AVAudioFifo* Fifo = nullptr;   // samples waiting for a whole encoder frame
    int64_t SamplesWritten = 0;    // the next audio time stamp, in samples
    bool AudioStart = true;        // no drift correction has been made yet
    AVFrame* AudioFrame = nullptr; // one encoder frame read from the FIFO
    // pass 1 log, or the statistics text of pass 2 (freed with the encoder)
    FILE* PassLog = nullptr;
    char* PassStats = nullptr;
    // the last frame quality the encoder reported (lambda units)
    int LastQuality = 0;
    int64_t Errors[4] = {0, 0, 0, 0};  // PSNR error sums of the last frame (Y, U, V, all)
};

// One output file (listed once, or once per input when joining).
struct TOutputFile {
    AVFormatContext* Context = nullptr;
    std::string FileName;  // as given to the media library
    QString LocalName;     // the output path as the caller gave it
    // Where the muxer writes (a temporary name for local files) and the move into place.
    std::unique_ptr<TOutputTarget> Target;
    std::vector<std::shared_ptr<TEncodeState>> Streams;  // per AVStream, in stream order
    bool HeaderWritten = false;
    bool TrailerWritten = false;
    int64_t Packets = 0;  // packets handed to the muxer
    int64_t EndUs = -1;   // end of the latest packet handed to the muxer, microseconds

    // Counts a packet about to be handed to the muxer (its time stamps in the stream's base).
    void NotePacket(const AVPacket* pkt);
};

struct TInputStream {
    int FileIndex = 0;
    int StreamIndex = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Decoder = nullptr;  // allocated at opening, opened at set-up
    const AVCodec* Codec = nullptr;     // decoder named by the settings, else by id
    bool Discard = true;
    bool DecodingNeeded = false;
    bool DecoderOpened = false;
    int64_t Pts = 0;       // microseconds: time of the current data
    int64_t NextPts = 0;   // microseconds: expected time of the next data
    bool IsStart = true;
    int64_t RateStart = 0;  // wall clock at the start, for rate emulation
    bool PastRecordingTime = false;
    bool Flushed = false;   // drained by a segment change
    bool MultiFrameWarned = false;
    int Quality = 0;        // quality of the last decoded picture
    int64_t FramesSeen = 0;  // frames read while gathering stream information
};

struct TOutputStream {
    ~TOutputStream();
    int FileIndex = 0;    // index in the task's output list
    int Index = 0;        // stream index in the file
    AVStream* Stream = nullptr;
    TOutputFile* File = nullptr;
    std::shared_ptr<TEncodeState> Enc;
    int SourceIndex = -1;
    TInputStream* Source = nullptr;
    TInputStream* Sync = nullptr;
    bool EncodingNeeded = false;
    bool InReport = true;
    // video
    bool Crop = false;
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int OrigCropTop = 0, OrigCropBottom = 0, OrigCropLeft = 0, OrigCropRight = 0;
    bool Resample = false;
    AVFrame* TempPicture = nullptr;   // scaled picture at the output size
    SwsContext* Scaler = nullptr;
    int ScaledFromWidth = 0, ScaledFromHeight = 0;  // decoded size the scaler was built for
    AVPixelFormat ScaledFromFormat = AV_PIX_FMT_NONE;
    int OrigWidth = 0, OrigHeight = 0;  // decoded size at the set-up, for the crop bands
    AVFilterGraph* Graph = nullptr;
    AVFilterContext* GraphInput = nullptr;
    AVFilterContext* GraphOutput = nullptr;
    AVFrame* Filtered = nullptr;
    bool GraphClosed = false;  // the end of the pictures was given to the graph
    // audio
    SwrContext* Resampler = nullptr;
    int ResampleInRate = 0;
    AVSampleFormat ResampleInFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout ResampleInLayout{};
    bool ResampleInitialised = false;
    bool Converting = false;  // the resampler only converts the sample format
};

// DV pictures have fixed sampling: 4:1:1 for 525-line (NTSC) frames, 4:2:0 for 625-line
// (PAL) ones, unless 4:2:2 (DV50) was asked for.
AVPixelFormat DvSampling(int height, AVPixelFormat requested);

// Media type name for messages: "Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown".
const char* MediaTypeName(AVMediaType type);
