// Opening the inputs and outputs of a task and creating the output streams (main thread,
// while the host builds the task).

#include "engine/TranscodeTask.h"

#include "engine/MediaErrorText.h"
#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "engine/OptionParser.h"
#include "engine/SubtitleChoice.h"
#include "engine/UnicodeProtocol.h"
#include "platform/Format.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Display aspect ratio of the settings as a sample aspect ratio of the output size.
AVRational SampleAspect(float aspect, int width, int height) {
    // A zero or negative ratio means none was given, and the stream gets the "unknown" sample
    // aspect 0/1.
    if (aspect <= 0) return AVRational{0, 1};
    // The sample aspect is the display aspect times height over width. For 16:9 at 720x576 that is
    // 1.7778 × 576 / 720 = 1.4222. Without a frame size, a 4:3 picture is assumed (aspect × 3 /
    // 4).
    const double sar = width > 0 && height > 0 ? double(aspect) * height / width : double(aspect) * 3.0 / 4.0;
    // Numerator and denominator are limited to 255, so 1.4222 becomes 64/45.
    return gAVUtil.av_d2q(sar, 255);
}

// libx264 keeps its look-ahead pictures (40 by default) together with their motion-search
// planes, several times the size of the picture each: at 1080p that alone is hundreds of
// MiB. Unless the look-ahead was chosen, it is sized so that those pictures take about 32 MiB.
void LimitX264Lookahead(const TTranscodeSettings& s, const AVCodec& codec, AVCodecContext* c, int width, int height) {
    // Only libx264 with a known frame size and allocated private options is touched. Every other
    // encoder keeps its own look-ahead.
    if (std::strcmp(codec.name, "libx264") != 0 || width <= 0 || height <= 0 || !c->priv_data) return;
    // A look-ahead set by the user under either spelling is left as given.
    for (const std::string& name : s.SetOptionNames())
        if (name == "rc-lookahead" || name == "rc_lookahead") return;
    // Six bytes per pixel are counted for each look-ahead picture and its planes.
    const int64_t perPicture = int64_t(width) * height * 6;
    // For example, 1920x1080 costs 12,441,600 bytes per picture, and 33,554,432 / 12,441,600 gives
    // 2 pictures. At 640x480 it gives 18. The result is kept between 1 and the default of 40.
    const int64_t pictures = std::clamp<int64_t>((int64_t(32) << 20) / perPicture, 1, 40);
    gAVUtil.av_opt_set_int(c->priv_data, "rc-lookahead", pictures, 0);
}

// The listed frame rate nearest to rate.
AVRational NearestRate(const AVRational* rates, AVRational rate) {
    // The index of the entry of the zero-terminated list that lies closest to rate. The caller
    // needs a non-empty list.
    const int i = gAVUtil.av_find_nearest_q_idx(rate, rates);
    return rates[i];
}

}  // namespace

// Picks the chroma sampling a DV encoder gets. Requested 4:2:2 is kept, 480-line pictures get
// 4:1:1, 576-line pictures get 4:2:0, and any other height keeps the request.
AVPixelFormat DvSampling(int height, AVPixelFormat requested) {
    if (requested == AV_PIX_FMT_YUV422P) return requested;
    if (height == 480) return AV_PIX_FMT_YUV411P;
    if (height == 576) return AV_PIX_FMT_YUV420P;
    return requested;
}

// A readable kind name for messages, such as the missing-encoder error of CreateEncoder. Kinds
// outside the five listed give "Unknown".
const char* MediaTypeName(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
    }
}

// Each member is freed only when it was set, since a stream can end up with no encoder, filter
// chain, FIFO or pass log. The encoder is freed under the codec lock, the same lock that guards
// stream probing.
TEncodeState::~TEncodeState() {
    if (Encoder) {
        std::lock_guard<std::mutex> g(CodecLock());
        gAVCodec.avcodec_free_context(&Encoder);
    }
    if (Bsf) gAVCodec.av_bsf_free(&Bsf);
    if (Fifo) gAVUtil.av_audio_fifo_free(Fifo);
    if (AudioFrame) gAVUtil.av_frame_free(&AudioFrame);
    if (PassLog) std::fclose(PassLog);
    if (PassStats) gAVUtil.av_free(PassStats);
}

// Every decoder context is freed under the codec lock before the demuxer context it was made for
// is closed.
TInputFile::~TInputFile() {
    {
        std::lock_guard<std::mutex> g(CodecLock());
        for (AVCodecContext*& dec : Decoders)
            if (dec) gAVCodec.avcodec_free_context(&dec);
    }
    if (Context) CloseInputURL(&Context);
}

// Counts every packet, even one that cannot be placed in time. The counts and end times feed
// FinishOutputs.
void TOutputFile::NotePacket(const AVPacket* pkt) {
    ++Packets;
    // Without a context or with a stream index outside the file, only the count changes.
    if (!Context || pkt->stream_index < 0 || unsigned(pkt->stream_index) >= Context->nb_streams) return;
    // The presentation time is used when present, else the decoding time. A packet with neither
    // does not move the end.
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE) return;
    const AVRational tb = Context->streams[pkt->stream_index]->time_base;
    // The end is the timestamp plus a non-negative duration, in microseconds. pts 90000 with
    // duration 3000 in 1/90000 gives 1,033,333 µs.
    const int64_t end = gAVUtil.av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0), tb, AV_TIME_BASE_Q);
    if (end > EndUs) EndUs = end;
}

TOutputStream::~TOutputStream() {
    if (TempPicture) gAVUtil.av_frame_free(&TempPicture);
    if (Scaler) gSwScale.sws_freeContext(Scaler);
    if (Graph) gAVFilter.avfilter_graph_free(&Graph);
    if (Filtered) gAVUtil.av_frame_free(&Filtered);
    if (Resampler) gSwResample.swr_free(&Resampler);
    if (ResampleInitialised) gAVUtil.av_channel_layout_uninit(&ResampleInLayout);
}

// Connects the settings' callbacks to this task. A "newvideo", "newaudio" or other new-stream
// option adds a stream to the last opened output. That option fails while no output exists.
TTranscodeTask::TTranscodeTask() {
    m_s.OnNewStream = [this](const std::string& name) {
        if (m_outputs.empty()) throw ConvertException("At least one output file must be specified");
        TOutputFile& file = *m_outputs.back();
        if (name == "newvideo")
            NewVideoStream(file);
        else if (name == "newaudio")
            NewAudioStream(file);
        else
            NewSubtitleStream(file);
    };
    // The settings get the per-frame time bases of the input video streams through this task.
    m_s.OnInputVideoTimeBases = [this] { return InputVideoTimeBases(); };
    // A recording time from the settings becomes the task's total duration.
    m_s.OnRecordingTime = [this](int64_t t) { m_totalDuration = t; };
}

// Streams are released before the files that own their contexts. Errors are swallowed because a
// destructor must not throw.
TTranscodeTask::~TTranscodeTask() {
    // The worker uses every member below; it must be gone before they are.
    StopAndWait();
    try {
        ReleaseStreams();
        CloseFiles();
    } catch (...) {
    }
}

// One time base per video stream of every input, discarded streams included: the inverse of the
// average rate, else of the real rate. 25/1 gives 1/25, 30000/1001 gives 1001/30000, and streams
// without a positive rate are skipped.
std::vector<AVRational> TTranscodeTask::InputVideoTimeBases() const {
    std::vector<AVRational> bases;
    for (const auto& in : m_inputs)
        for (unsigned i = 0; i < in->Context->nb_streams; ++i) {
            const AVStream* st = in->Context->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            // The codec time base of the old library generation: one tick per frame.
            AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
            if (rate.num > 0) bases.push_back(AVRational{rate.den, rate.num});
        }
    return bases;
}

// Does nothing while the media libraries are not loaded. Otherwise it frees streams and files and
// returns settings and durations to their unset state (-1). The verbosity of the task is handed
// back to the settings.
void TTranscodeTask::Reset() {
    if (!MediaLibLoader().LibsLoaded(EngineLibs)) return;
    ReleaseStreams();
    CloseFiles();
    m_s.ResetSettings();
    m_joinInputs = false;
    m_totalDuration = -1;
    m_expectedDuration = -1;
    m_outputDuration = -1;
    m_damage.Clear();
    m_s.Verbose = Verbose;
}

// Gives null for any index that is not an opened input.
AVFormatContext* TTranscodeTask::InputContext(int index) const {
    if (index < 0 || index >= int(m_inputs.size())) return nullptr;
    return m_inputs[size_t(index)]->Context;
}

// Error reporting for option handling: the text is thrown as a ConvertException.
void TTranscodeTask::Fail(const std::string& text) { throw ConvertException(text); }

void TTranscodeTask::LogDump(AVFormatContext* context, int index, const std::string& url, bool output) {
    gAVFormat.av_dump_format(context, index, url.c_str(), output ? 1 : 0);
}

// ---------------------------------------------------------------- inputs

bool TTranscodeTask::OpenInput(const TInputOptions& options) {
    // Without the libraries nothing can be opened, so the error text is set and false returned.
    if (!MediaLibLoader().LibsLoaded(EngineLibs)) {
        SetErrorText("The media libraries are not loaded.");
        return false;
    }
    std::string error;
    // Set before the options are applied, so per-input options refer to the input about to be
    // opened.
    m_s.NextInputIndex = int(m_inputs.size());
    if (!ApplyInputOptions(m_s, options, error)) {
        SetErrorText(error);
        return false;
    }
    return OpenInputFile(options.FileName);
}

bool TTranscodeTask::OpenInputFile(const QString& fileName) {
    TTranscodeSettings& s = m_s;
    const std::string displayName = fileName.toStdString();
    AVFormatContext* ctx = nullptr;
    AVDictionary* params = nullptr;
    // Every failure goes through here. It stops watching and closes a half-opened context, frees
    // the demuxer parameters, and clears the codec names so they do not carry over to the next
    // input.
    auto fail = [&](const std::string& text) {
        SetErrorText(text);
        if (ctx) {
            m_damage.Unwatch(ctx);
            CloseInputURL(&ctx);
        }
        gAVUtil.av_dict_free(&params);
        s.VideoCodecName.clear();
        s.AudioCodecName.clear();
        s.SubtitleCodecName.clear();
        return false;
    };
    // The number of inputs of a task is capped at kMaxTaskFiles.
    if (int(m_inputs.size()) >= kMaxTaskFiles) return fail("max input files reached");

    // 1. forced demuxer
    const AVInputFormat* format = nullptr;
    // A forced input format applies to this input only and is cleared once found. An unknown name
    // fails and stays set.
    if (!s.FileFormatName.empty()) {
        format = gAVFormat.av_find_input_format(s.FileFormatName.c_str());
        if (!format) return fail(Format("Unknown input format: \"%s\"", s.FileFormatName.c_str()));
        s.FileFormatName.clear();
    }
    // 2. context and the parameters of raw demuxers
    ctx = gAVFormat.avformat_alloc_context();
    if (!ctx) return fail("avformat_alloc_context failed");
    // Sample rate and channel count are always passed. The other raw-demuxer parameters are passed
    // only when set, so demuxers that probe their input keep their own values.
    gAVUtil.av_dict_set_int(&params, "sample_rate", s.AudioSampleRate, 0);
    gAVUtil.av_dict_set_int(&params, "channels", s.AudioChannels, 0);
    if (s.FrameRate.num > 0 && s.FrameRate.den > 0)
        gAVUtil.av_dict_set(&params, "framerate", Format("%d/%d", s.FrameRate.num, s.FrameRate.den).c_str(), 0);
    if (s.FrameWidth > 0 && s.FrameHeight > 0)
        gAVUtil.av_dict_set(&params, "video_size", Format("%dx%d", s.FrameWidth, s.FrameHeight).c_str(), 0);
    if (s.FramePixFmt != AV_PIX_FMT_NONE)
        gAVUtil.av_dict_set(&params, "pixel_format", gAVUtil.av_get_pix_fmt_name(s.FramePixFmt), 0);
    if (s.VideoChannel) gAVUtil.av_dict_set_int(&params, "channel", s.VideoChannel, 0);
    if (!s.VideoStandard.empty()) gAVUtil.av_dict_set(&params, "standard", s.VideoStandard.c_str(), 0);
    if (s.LoopInput) gAVUtil.av_dict_set_int(&params, "loop", 1, 0);
    // Only the options masked as input-container options reach the context.
    s.CopyCodecOptions(ctx, s.FormatHolder(), kOptMaskInputContainer);

    // 3. decoders by name
    AVCodecID ids[3] = {AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE};
    const std::string* names[3] = {&s.VideoCodecName, &s.AudioCodecName, &s.SubtitleCodecName};
    const AVMediaType kinds[3] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    // Video, audio and subtitle decoder names are checked in turn (false: decoders). An empty name
    // leaves the id at AV_CODEC_ID_NONE, and a bad name fails the input.
    for (int k = 0; k < 3; ++k) {
        std::string error;
        if (!s.FindCodec(*names[k], kinds[k], s.HolderStrictness(kinds[k]), false, ids[k], error)) return fail(error);
    }
    // PgmYuvHack overrides any video decoder name with the PGMYUV codec id.
    ctx->video_codec_id = s.PgmYuvHack ? AV_CODEC_ID_PGMYUV : ids[0];
    ctx->audio_codec_id = ids[1];
    ctx->subtitle_codec_id = ids[2];
    ctx->flags |= AVFMT_FLAG_NONBLOCK;

    // 4. open
    const std::string url = FileNameToURL(fileName);
    // The demuxer parameters are consumed here, and whatever remains is freed right after, whether
    // the open worked or not.
    int err = OpenInputURL(&ctx, url, format, &params);
    gAVUtil.av_dict_free(&params);
    if (err < 0) {
        ctx = nullptr;  // freed by the library
        return fail(displayName + ": " + MediaErrorText(err));
    }
    // Error-level messages of the demuxer from here on are the input's damage.
    m_damage.Watch(ctx);

    // 5. program
    if (s.ProgramId >= 0) {
        // Choosing a program discards every stream first and then enables only the streams of
        // programs with that id. Other programs are discarded as well.
        for (unsigned i = 0; i < ctx->nb_streams; ++i) ctx->streams[i]->discard = AVDISCARD_ALL;
        bool found = false;
        for (unsigned p = 0; p < ctx->nb_programs; ++p) {
            AVProgram* prog = ctx->programs[p];
            if (prog->id == s.ProgramId) {
                found = true;
                prog->discard = AVDISCARD_DEFAULT;
                for (unsigned j = 0; j < prog->nb_stream_indexes; ++j)
                    ctx->streams[prog->stream_index[j]]->discard = AVDISCARD_DEFAULT;
            } else {
                prog->discard = AVDISCARD_ALL;
            }
        }
        if (!found) return fail("Specified program id not found");
        // The program choice applies to this input only.
        s.ProgramId = -1;
    }

    // 6. stream information
    {
        // Probing opens decoders, so it runs under the codec lock shared with decoder and encoder
        // set-up.
        std::lock_guard<std::mutex> g(CodecLock());
        err = gAVFormat.avformat_find_stream_info(ctx, nullptr);
    }
    // A probing failure ends the open only when Verbose is 0 or more. With negative verbosity the
    // input is kept.
    if (err < 0 && s.Verbose >= 0) {
        const std::string text = Format("%s: could not find codec parameters", displayName.c_str());
        MediaLogger().Log(this, llVerbose, text);
        return fail(text);
    }

    // 7. start position
    int64_t timestamp = s.StartTime;
    // The seek target is the requested start plus the container's own start time. 10 s requested
    // on a file starting at 1.4 s seeks to 11.4 s (in AV_TIME_BASE units).
    if (ctx->start_time != AV_NOPTS_VALUE) timestamp += ctx->start_time;
    if (s.StartTime != 0) {
        // Seeking goes backward to a point at or before the target, so decoding can reach the
        // exact start. A failed seek is only logged when Verbose is above 0.
        err = gAVFormat.av_seek_frame(ctx, -1, timestamp, AVSEEK_FLAG_BACKWARD);
        if (err < 0 && s.Verbose > 0)
            MediaLogger().LogFmt(this, llVerbose, "%s: could not seek to position %0.3f", displayName.c_str(),
                                 double(timestamp) / AV_TIME_BASE);
    }
    const int64_t startPosition = s.StartTime;
    // The start time belongs to this input. It is kept as StartPosition and reset for the next
    // one.
    s.StartTime = 0;

    // 8. streams
    const int fileIndex = int(m_inputs.size());
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        AVCodecParameters* par = st->codecpar;
        // A codec type outside the library's range fails the whole input.
        if (par->codec_type < AVMEDIA_TYPE_UNKNOWN || par->codec_type > AVMEDIA_TYPE_ATTACHMENT)
            return fail("invalid codec_type");
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // The size and rate defaults come from the stream that will be converted (below).
            if (s.VideoDisable)
                st->discard = AVDISCARD_ALL;
            else if (s.VideoDiscard)
                st->discard = AVDiscard(s.VideoDiscard);
            break;
        case AVMEDIA_TYPE_AUDIO:
            // Each audio stream overwrites the audio defaults, so with several audio streams the
            // last one decides layout, channels, rate and sample format.
            if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) s.ChannelLayout = int64_t(par->ch_layout.u.mask);
            if (par->ch_layout.nb_channels > 0) s.AudioChannels = par->ch_layout.nb_channels;
            if (par->sample_rate > 0) s.AudioSampleRate = par->sample_rate;
            s.AudioSampleFmt = AVSampleFormat(par->format);
            if (s.AudioDisable) st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (s.SubtitleDisable) st->discard = AVDISCARD_ALL;
            break;
        default:
            break;
        }
    }

    // 9. expected length
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > m_totalDuration) m_totalDuration = ctx->duration;

    // 10. store
    auto input = std::make_unique<TInputFile>();
    input->Context = ctx;
    // A decoder context per stream: the decoder named in the settings or the stream's own,
    // with the decoding options given so far. Opened at the start when the stream is used.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        const AVCodec* codec = nullptr;
        const int k = type == AVMEDIA_TYPE_VIDEO ? 0 : type == AVMEDIA_TYPE_AUDIO ? 1 : type == AVMEDIA_TYPE_SUBTITLE ? 2 : -1;
        // A named decoder is used only when its name was accepted above for that kind; otherwise
        // the stream's codec id decides.
        if (k >= 0 && ids[k] != AV_CODEC_ID_NONE) codec = gAVCodec.avcodec_find_decoder_by_name(names[k]->c_str());
        if (!codec) codec = gAVCodec.avcodec_find_decoder(st->codecpar->codec_id);
        AVCodecContext* dec = codec ? gAVCodec.avcodec_alloc_context3(codec) : nullptr;
        if (dec) {
            gAVCodec.avcodec_parameters_to_context(dec, st->codecpar);
            // Packets reach the decoder in the stream's time base.
            dec->pkt_timebase = st->time_base;
            if (type == AVMEDIA_TYPE_VIDEO) {
                s.CopyCodecOptions(dec, s.CodecHolder(AVMEDIA_TYPE_VIDEO), kOptMaskVideoDecoder);
                dec->framerate = st->avg_frame_rate;
            } else if (type == AVMEDIA_TYPE_AUDIO) {
                s.CopyCodecOptions(dec, s.CodecHolder(AVMEDIA_TYPE_AUDIO), kOptMaskAudioDecoder);
            }
            // Every decoder gets the task's thread count, and its error messages count as damage
            // of the input.
            dec->thread_count = CodecThreads;
            m_damage.WatchDecoder(dec);
        }
        input->Codecs.push_back(codec);
        input->Decoders.push_back(dec);
    }
    input->FileName = url;
    // Without timestamp copying, the input's timestamps are shifted so the seek target becomes
    // zero. An offset of 0 with target 11.4 s gives -11,400,000.
    input->TsOffset = s.CopyTs ? s.InputTsOffset : s.InputTsOffset - timestamp;
    input->StartPosition = startPosition;
    if (s.Verbose >= 0) LogDump(ctx, fileIndex, url, false);
    m_inputs.push_back(std::move(input));
    // The local names are kept so an output cannot be opened over an input.
    m_inputNames.push_back(fileName);
    // With several video streams the automatic choice may fall on any of them, in this
    // input or an earlier one: its pictures are the ones the outputs get.
    if (const AVStream* source = AutoVideoStream(m_inputs, false)) TakeVideoDefaults(source);

    // 11.
    s.VideoChannel = 0;
    s.VideoCodecName.clear();
    s.AudioCodecName.clear();
    s.SubtitleCodecName.clear();
    return true;
}

// Copies the source stream's size, display aspect, pixel format and frame rate into the settings,
// where the next output's video streams find them.
void TTranscodeTask::TakeVideoDefaults(const AVStream* st) {
    TTranscodeSettings& s = m_s;
    const AVCodecParameters* par = st->codecpar;
    s.FrameWidth = par->width;
    s.FrameHeight = par->height;
    // The stream's sample aspect is preferred over the codec's. An aspect of 0 counts as square
    // pixels.
    const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    double aspect = 0;
    // Display aspect is sample aspect × width / height. 720x576 with 64/45 gives 1.4222 × 1.25 =
    // 1.7778. SampleAspect turns it back later.
    if (par->width > 0 && par->height > 0) aspect = (sar.num ? av_q2d(sar) : 1.0) * par->width / par->height;
    // Unknown size or aspect falls back to 4:3.
    s.FrameAspectRatio = float(aspect > 0 ? aspect : 4.0 / 3.0);
    // A negative (unset) format becomes pixel format 0.
    s.FramePixFmt = par->format >= 0 ? AVPixelFormat(par->format) : AVPixelFormat(0);
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    // A rate is taken only when both parts are positive, so an unknown rate keeps the earlier
    // value.
    if (rate.num > 0 && rate.den > 0) s.FrameRate = rate;
}

namespace {

// The input stream "file:stream" (or "file.stream") of a map value; -1, -1 when the value
// does not start with two numbers.
std::pair<int, int> MapSource(const std::string& value) {
    // Both numbers are read with base 0, so "0x1" and "010" are read as hexadecimal and octal.
    const char* p = value.c_str();
    char* e = nullptr;
    const long file = std::strtol(p, &e, 0);
    // "1" alone, with nothing after the number, is not a pair.
    if (e == p || !*e) return {-1, -1};
    // Exactly one separator character is skipped, whatever it is. "0:1", "0.1" and "0,1" all give
    // file 0, stream 1.
    p = e + 1;
    const long stream = std::strtol(p, &e, 0);
    if (e == p) return {-1, -1};
    return {int(file), int(stream)};
}

}  // namespace

// Finds the input video stream the next output's video will come from, so its size and rate can
// become the output defaults before the output options are applied.
const AVStream* TTranscodeTask::VideoSourceOfOutput(const TOutputOptions& options) const {
    if (options.DisableVideo || m_inputs.empty()) return nullptr;
    // A video stream comes first in its output: its map is the one after the streams of
    // the outputs opened so far.
    size_t index = 0;
    // Counts the streams of the outputs opened so far. A joined output stands several times in a
    // row in m_outputs, so only the first of such a run is counted. Earlier outputs of 2 and 1
    // streams give index 3.
    for (size_t k = 0; k < m_outputs.size(); ++k)
        if (k == 0 || m_outputs[k] != m_outputs[k - 1]) index += m_outputs[k]->Context->nb_streams;
    std::pair<int, int> mapped{-1, -1};
    bool hasMap = false;
    // A map stored earlier by the options is used when there are enough of them.
    if (index < m_s.StreamMaps.size()) {
        mapped = {m_s.StreamMaps[index].FileIndex, m_s.StreamMaps[index].StreamIndex};
        hasMap = true;
    } else {
        // Otherwise the output's own "map" options are numbered after the stored ones. With 2
        // stored maps and index 3, the second "map" of this output is taken.
        size_t n = m_s.StreamMaps.size();
        for (const auto& [name, value] : SplitOptionText(options.ExtOptions)) {
            if (name != "map") continue;
            if (n++ == index) {
                mapped = MapSource(value);
                hasMap = true;
                break;
            }
        }
    }
    if (hasMap) {
        // A mapped input or stream that does not exist, or a mapped stream that is not video,
        // gives no source, and the current defaults remain.
        if (mapped.first < 0 || mapped.first >= int(m_inputs.size())) return nullptr;
        const AVFormatContext* ic = m_inputs[size_t(mapped.first)]->Context;
        if (mapped.second < 0 || mapped.second >= int(ic->nb_streams)) return nullptr;
        const AVStream* st = ic->streams[mapped.second];
        return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? st : nullptr;
    }
    // A joined output takes its streams from the first input.
    if (options.Join && m_inputs.size() > 1) return AutoVideoStream(m_inputs, true);
    return nullptr;
}

// ---------------------------------------------------------------- outputs

bool TTranscodeTask::OpenOutput(const TOutputOptions& options) {
    // Order matters: source defaults first, then the output's options over them, then the file.
    // The new-stream options come last because they add streams to m_outputs.back(), which must
    // already be this file.
    if (!MediaLibLoader().LibsLoaded(EngineLibs)) {
        SetErrorText("The media libraries are not loaded.");
        return false;
    }
    // The output's own options below may set other values.
    if (const AVStream* source = VideoSourceOfOutput(options)) TakeVideoDefaults(source);
    TNameValueList defaults;
    std::string error;
    if (!ApplyOutputOptions(m_s, options, defaults, error)) {
        SetErrorText(error);
        return false;
    }
    if (OpenOutputFile(options.FileName, options.Join) < 0) return false;
    ApplyNewStreamOptions(m_s, options.ExtOptions, defaults);
    return true;
}

int TTranscodeTask::OpenOutputFile(const QString& fileName, bool join) {
    TTranscodeSettings& s = m_s;
    std::shared_ptr<TOutputFile> file;
    bool appended = false;
    // Every failure goes through here. The file leaves m_outputs again, its I/O is closed unless
    // the muxer does its own, and the encoder records are dropped before the context they belong
    // to. Returns -1.
    auto fail = [&](const std::string& text) {
        SetErrorText(text);
        if (appended) m_outputs.pop_back();
        if (file && file->Context) {
            if (file->Context->pb && !(file->Context->oformat->flags & AVFMT_NOFILE))
                CloseOutputIO(&file->Context->pb);
            file->Streams.clear();
            gAVFormat.avformat_free_context(file->Context);
            file->Context = nullptr;
        }
        // Nothing was written yet: a temporary file or placeholder made here goes again.
        if (file && file->Target) file->Target->Discard();
        return -1;
    };
    try {
        // Once an output joins the inputs, no further output can be added.
        if (m_joinInputs) return fail("Cannot join more than one output file.");
        // Refused before anything is opened for writing: the input would be destroyed.
        for (const QString& input : m_inputNames)
            if (SameFile(input, fileName))
                return fail(Format("The output file '%s' is the input file of this task; it would be "
                                   "overwritten. Choose another output file.",
                                   fileName.toStdString().c_str()));
        file = std::make_shared<TOutputFile>();
        file->LocalName = fileName;
        const std::string url = FileNameToURL(fileName);
        file->FileName = url;

        // 3. muxer
        const AVOutputFormat* muxer = nullptr;
        if (!s.FileFormatName.empty()) {
            // A forced format applies to this output only and is cleared once it is found.
            muxer = gAVFormat.av_guess_format(s.FileFormatName.c_str(), nullptr, nullptr);
            if (!muxer)
                return fail(Format("Requested output format '%s' is not a suitable output format",
                                   s.FileFormatName.c_str()));
            s.FileFormatName.clear();
        } else {
            // Without a forced format, the muxer is guessed from the name's extension.
            muxer = gAVFormat.av_guess_format(nullptr, url.c_str(), nullptr);
            if (!muxer) return fail(Format("Unable to find a suitable output format for '%s'", url.c_str()));
        }
        // The context comes with the muxer's private options at their defaults.
        AVFormatContext* oc = nullptr;
        // The name stored in the context is limited to 1023 characters.
        if (gAVFormat.avformat_alloc_output_context2(&oc, muxer, nullptr, url.substr(0, 1023).c_str()) < 0 || !oc)
            return fail("avformat_alloc_context failed");
        file->Context = oc;

        // 4. the feed muxer of the old generation is gone
        if (std::strcmp(muxer->name, "ffm") == 0) return fail("The ffm feed format is not available");

        // 5. which streams
        bool useVideo = s.VideoStreamCopy || muxer->video_codec != AV_CODEC_ID_NONE || !s.VideoCodecName.empty();
        bool useAudio = s.AudioStreamCopy || muxer->audio_codec != AV_CODEC_ID_NONE || !s.AudioCodecName.empty();
        bool useSubtitle =
            s.SubtitleStreamCopy || muxer->subtitle_codec != AV_CODEC_ID_NONE || !s.SubtitleCodecName.empty();
        // Then it is kept only when some input has a stream of that kind that was not discarded. A
        // joined output looks at the first input only.
        if (!m_inputs.empty()) {
            bool hasVideo = false, hasAudio = false, hasSubtitle = false;
            const size_t examined = join ? 1 : m_inputs.size();
            for (size_t f = 0; f < examined; ++f) {
                AVFormatContext* ic = m_inputs[f]->Context;
                for (unsigned i = 0; i < ic->nb_streams; ++i) {
                    const AVStream* st = ic->streams[i];
                    const AVMediaType type = st->codecpar->codec_type;
                    // A stream left out of the input (disabled kinds, another program) does not count.
                    if (st->discard == AVDISCARD_ALL) continue;
                    hasVideo |= type == AVMEDIA_TYPE_VIDEO;
                    hasAudio |= type == AVMEDIA_TYPE_AUDIO;
                    hasSubtitle |= type == AVMEDIA_TYPE_SUBTITLE;
                }
            }
            useVideo &= hasVideo;
            useAudio &= hasAudio;
            useSubtitle &= hasSubtitle;
        }
        // Disabled kinds are dropped whatever the container or inputs offer.
        if (s.AudioDisable) useAudio = false;
        if (s.VideoDisable) useVideo = false;
        if (s.SubtitleDisable) useSubtitle = false;
        // Subtitles the caller did not name a codec for are copied or encoded when the
        // container can take them, else left out (with a warning) rather than failing.
        if (useSubtitle && !s.SubtitleStreamCopy && s.SubtitleCodecName.empty()) {
            // Copy or encode is picked later in NewSubtitleStream; here only the case where the
            // container takes neither is caught.
            const TSubtitleChoice way = ChooseSubtitleWay(muxer, AutoSubtitleCodec(m_inputs, join));
            if (way.Way == TSubtitleChoice::LeaveOut) {
                MediaLogger().Log(this, llWarning, way.Reason);
                useSubtitle = false;
            }
        }

        // 6. streams
        auto create = [&](bool use, const char* what, auto&& make) {
            if (!use) return;
            try {
                make();
            } catch (const std::exception& e) {
                throw ConvertException(Format("%s fail: %s", what, e.what()));
            }
        };
        create(useVideo, "new_video_stream", [&] { NewVideoStream(*file); });
        create(useAudio, "new_audio_stream", [&] { NewAudioStream(*file); });
        create(useSubtitle, "new_subtitle_stream", [&] { NewSubtitleStream(*file); });

        // 7. tags
        if (s.RecordingTimestamp)
            gAVUtil.av_dict_set(&oc->metadata, "creation_time", CreationTimeText(s.RecordingTimestamp).c_str(), 0);
        // Walked from the end, each set replacing the value already there, so for a key given
        // twice the earlier entry wins.
        for (auto it = s.Metadata.rbegin(); it != s.Metadata.rend(); ++it)
            gAVUtil.av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
        // Metadata belongs to this output only.
        s.Metadata.clear();

        // 8.
        m_outputs.push_back(file);
        appended = true;

        // 9. the file
        if (muxer->flags & AVFMT_NEEDNUMBER) {
            if (!gAVFormat.av_filename_number_test(url.c_str()))
                return fail(url + ": " + MediaErrorText(AVERROR(EDOM)));
        }
        // A local file is written under a temporary name beside it (see TOutputTarget); the
        // muxer was chosen above from the real name, and oc->url keeps the real name.
        file->Target = std::make_unique<TOutputTarget>();
        {
            std::string error;
            if (!file->Target->Prepare(fileName, (muxer->flags & AVFMT_NOFILE) != 0, error)) return fail(error);
        }
        // Muxers that open their own files get no I/O context here.
        if (!(muxer->flags & AVFMT_NOFILE)) {
            const int err = OpenOutputIO(&oc->pb, FileNameToURL(file->Target->WriteName()), AVIO_FLAG_WRITE, nullptr);
            if (err < 0) return fail(fileName.toStdString() + ": " + MediaErrorText(err));
        }

        // 10. muxing parameters
        oc->max_delay = int(std::lround(double(s.MuxMaxDelay) * AV_TIME_BASE));
        // A loop count of -1 or less leaves the muxer's loop option alone.
        if (s.LoopOutput >= 0) gAVUtil.av_opt_set_int(oc, "loop", s.LoopOutput, AV_OPT_SEARCH_CHILDREN);
        oc->flags |= AVFMT_FLAG_NONBLOCK;
        s.CopyCodecOptions(oc, s.FormatHolder(), kOptMaskOutputContainer);
        m_muxPreload = int64_t(std::lround(double(s.MuxPreload) * AV_TIME_BASE));
        // Stream ids apply only to the streams just created for this output.
        std::memset(s.StreamIdMap, 0, sizeof s.StreamIdMap);

        // 11. joining
        if (join && m_inputs.size() > 1) {
            m_joinInputs = true;
            int64_t sum = 0;
            for (const auto& in : m_inputs)
                if (in->Context->duration != AV_NOPTS_VALUE) sum += in->Context->duration;
            m_totalDuration = sum == 0 ? -1 : sum;
            // The same file is added once more for each further input, so three inputs leave it
            // three times in m_outputs. VideoSourceOfOutput and FinishOutputs count it once.
            for (size_t i = 1; i < m_inputs.size(); ++i) m_outputs.push_back(file);
        }
        // A positive count means success, since OpenOutput treats only a negative result as
        // failure.
        return int(m_outputs.size());
    } catch (const std::exception& e) {
        // Exceptions from stream creation and elsewhere end in the same clean-up as other
        // failures.
        return fail(e.what());
    }
}

// ---------------------------------------------------------------- output streams

namespace {

// A new stream of a kind in the output with its container id, its encoder record (holding
// the kind's pending bitstream filter chain) and its codec tag.
AVStream* CreateStream(TTranscodeSettings& s, TOutputFile& file, AVMediaType kind, std::shared_ptr<TEncodeState>& enc) {
    // Stream ids, encoder records and indices follow creation order. The record is appended to
    // file.Streams, so Streams[i] belongs to stream i.
    AVFormatContext* oc = file.Context;
    // A file holds at most kMaxFileStreams streams, which also bounds the index used in
    // StreamIdMap.
    if (oc->nb_streams >= unsigned(kMaxFileStreams)) throw ConvertException("Could not alloc stream");
    const int index = int(oc->nb_streams);
    AVStream* st = gAVFormat.avformat_new_stream(oc, nullptr);
    if (!st) throw ConvertException("Could not alloc stream");
    // A zero entry leaves the id the muxer assigns.
    if (s.StreamIdMap[index]) st->id = s.StreamIdMap[index];
    enc = std::make_shared<TEncodeState>();
    file.Streams.push_back(enc);
    const char bsfKind = kind == AVMEDIA_TYPE_VIDEO ? 'v' : kind == AVMEDIA_TYPE_AUDIO ? 'a' : 's';
    // The filter names and chain are picked by the kind letter 'v', 'a' or 's'. The record's
    // destructor frees the chain.
    enc->BsfNames = s.BitstreamFilters(bsfKind);
    enc->Bsf = s.TakeBitstreamFilterChain(bsfKind);
    st->codecpar->codec_type = kind;
    const uint32_t tag = kind == AVMEDIA_TYPE_VIDEO   ? s.VideoCodecTag
                         : kind == AVMEDIA_TYPE_AUDIO ? s.AudioCodecTag
                                                      : s.SubtitleCodecTag;
    // A zero tag leaves the tag to the muxer.
    if (tag) st->codecpar->codec_tag = tag;
    return st;
}

}  // namespace

// The encoder of a new stream: by name (with the checks of FindCodec), else the muxer's
// guess for the file name; its context gets the generic options of the kind and the codec
// threads.
AVCodecContext* TTranscodeTask::CreateEncoder(TEncodeState& enc, AVFormatContext* oc, AVStream* st, AVMediaType kind,
                                              const std::string& name, int optionMask) {
    // Sets up and returns the encoder context of a new stream. A named encoder must pass FindCodec
    // (true: encoders); without a name, the muxer's default codec for the kind and the file name
    // decides.
    TTranscodeSettings& s = m_s;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!name.empty()) {
        std::string error;
        if (!s.FindCodec(name, kind, s.HolderStrictness(kind), true, id, error)) throw ConvertException(error);
        enc.Codec = gAVCodec.avcodec_find_encoder_by_name(name.c_str());
    } else {
        id = gAVFormat.av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, kind);
        enc.Codec = gAVCodec.avcodec_find_encoder(id);
    }
    // Without a usable encoder the stream fails, and the message names the codec id, output
    // number, stream index and kind.
    if (!enc.Codec)
        throw ConvertException(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)", int(id),
                                      int(m_outputs.size()), st->index, MediaTypeName(kind)));
    enc.Encoder = gAVCodec.avcodec_alloc_context3(enc.Codec);
    if (!enc.Encoder) throw ConvertException("Not enough memory");
    // Only the generic options of this kind and mask are copied; muxer-specific settings follow in
    // the callers.
    s.CopyCodecOptions(enc.Encoder, s.CodecHolder(kind), optionMask);
    enc.Encoder->thread_count = CodecThreads;
    return enc.Encoder;
}

void TTranscodeTask::NewVideoStream(TOutputFile& file) {
    TTranscodeSettings& s = m_s;
    AVFormatContext* oc = file.Context;
    std::shared_ptr<TEncodeState> enc;
    AVStream* st = CreateStream(s, file, AVMEDIA_TYPE_VIDEO, enc);

    // The aspect comes from the settings (source defaults or options) and the frame size.
    const AVRational sar = SampleAspect(s.FrameAspectRatio, s.FrameWidth, s.FrameHeight);
    // A copied stream only carries the aspect. Everything else comes from the input at start.
    if (s.VideoStreamCopy) {
        enc->Copy = true;
        st->sample_aspect_ratio = sar;
        st->codecpar->sample_aspect_ratio = sar;
    } else {
        // Without a valid rate, 25 frames per second is used.
        AVRational rate = s.FrameRate.num > 0 && s.FrameRate.den > 0 ? s.FrameRate : AVRational{25, 1};
        AVCodecContext* c = CreateEncoder(*enc, oc, st, AVMEDIA_TYPE_VIDEO, s.VideoCodecName, kOptMaskVideoEncoder);
        enc->VideoFilters = s.VideoFilters;  // the filters given so far; later outputs may add others
        // An encoder with a fixed rate list gets the nearest listed rate unless ForceFps is set. A
        // request of 24 with a list of 25 and 30000/1001 gives 25.
        if (enc->Codec->supported_framerates && !s.ForceFps) rate = NearestRate(enc->Codec->supported_framerates, rate);
        // One tick per frame: 30000/1001 gives a time base of 1001/30000.
        c->time_base = AVRational{rate.den, rate.num};
        c->framerate = rate;
        c->width = s.FrameWidth;
        c->height = s.FrameHeight;
        c->sample_aspect_ratio = sar;
        st->sample_aspect_ratio = sar;
        AVPixelFormat pixFmt = s.FramePixFmt;
        // A pixel format the encoder does not list is replaced by its first listed one.
        if (const AVPixelFormat* fmts = enc->Codec->pix_fmts) {
            bool listed = false;
            for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; ++p) listed |= *p == pixFmt;
            // MJPEG keeps 4:2:0 or 4:2:2 when strict compliance is below 0.
            const bool mjpegKeeps = enc->Codec->id == AV_CODEC_ID_MJPEG && c->strict_std_compliance < 0 &&
                                    (pixFmt == AV_PIX_FMT_YUV420P || pixFmt == AV_PIX_FMT_YUV422P);
            if (!listed && !mjpegKeeps) pixFmt = fmts[0];
        }
        // With no format known and no list, 4:2:0 is used.
        if (pixFmt == AV_PIX_FMT_NONE) pixFmt = AV_PIX_FMT_YUV420P;
        // DV sampling depends on the frame height and is applied after the list check.
        if (enc->Codec->id == AV_CODEC_ID_DVVIDEO) pixFmt = DvSampling(s.FrameHeight, pixFmt);
        c->pix_fmt = pixFmt;
        LimitX264Lookahead(s, *enc->Codec, c, s.FrameWidth, s.FrameHeight);
        // A GOP size of 0 makes every picture an intra picture.
        if (s.IntraOnly) c->gop_size = 0;
        // Quality is qscale times FF_QP2LAMBDA (118): qscale 4 gives 472. SameQuality alone sets
        // the flag with quality 0.
        if (s.VideoQScale != 0 || s.SameQuality) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = int(std::lround(double(s.VideoQScale) * FF_QP2LAMBDA));
        }
        if (!s.IntraMatrix.empty()) {
            // The 64-entry matrices go into library memory, which the codec context owns and frees
            // with itself.
            c->intra_matrix = static_cast<uint16_t*>(gAVUtil.av_mallocz(64 * sizeof(uint16_t)));
            std::memcpy(c->intra_matrix, s.IntraMatrix.data(), 64 * sizeof(uint16_t));
        }
        if (!s.InterMatrix.empty()) {
            c->inter_matrix = static_cast<uint16_t*>(gAVUtil.av_mallocz(64 * sizeof(uint16_t)));
            std::memcpy(c->inter_matrix, s.InterMatrix.data(), 64 * sizeof(uint16_t));
        }
        // Overrides are "start,end,q" items split by '/'. A positive q fixes the qscale; zero or
        // less gives a quality factor of -q/100. "0,99,-50/100,199,3" gives frames 0-99 factor 0.5
        // and frames 100-199 qscale 3.
        if (s.HasRcOverride && !s.RcOverride.empty()) {
            std::vector<RcOverride> entries;
            size_t pos = 0;
            const std::string& text = s.RcOverride;
            // Every item must have three numbers, so an empty item, as after a trailing '/', ends
            // in the parse error.
            while (pos <= text.size()) {
                size_t end = text.find('/', pos);
                if (end == std::string::npos) end = text.size();
                const std::string item = text.substr(pos, end - pos);
                int a = 0, b = 0, v = 0;
                if (std::sscanf(item.c_str(), "%d,%d,%d", &a, &b, &v) != 3)
                    throw ConvertException("error parsing rc_override");
                RcOverride o{};
                o.start_frame = a;
                o.end_frame = b;
                if (v > 0) {
                    o.qscale = v;
                    o.quality_factor = 1.0f;
                } else {
                    o.qscale = 0;
                    o.quality_factor = -float(v) / 100.0f;
                }
                entries.push_back(o);
                pos = end + 1;
            }
            // The entries are copied into library memory owned by the codec context.
            c->rc_override = static_cast<RcOverride*>(gAVUtil.av_malloc(entries.size() * sizeof(RcOverride)));
            std::memcpy(c->rc_override, entries.data(), entries.size() * sizeof(RcOverride));
            c->rc_override_count = int(entries.size());
        }
        // An unset initial occupancy becomes three quarters of the buffer: 1,835,008 gives
        // 1,376,256.
        if (!c->rc_initial_buffer_occupancy) c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
        if (s.MeThreshold) gAVUtil.av_opt_set_int(c, "me_threshold", s.MeThreshold, AV_OPT_SEARCH_CHILDREN);
        // The settings hold the DC precision in bits, and the context wants the bits above 8, so
        // 10 becomes 2.
        c->intra_dc_precision = s.IntraDcPrecision - 8;
        if (s.Psnr) c->flags |= AV_CODEC_FLAG_PSNR;
        if (s.Pass == 1) c->flags |= AV_CODEC_FLAG_PASS1;
        if (s.Pass == 2) c->flags |= AV_CODEC_FLAG_PASS2;
        if (s.VideoCodecTag) c->codec_tag = s.VideoCodecTag;
        // VideoGlobalHeader bit 1 forces global headers, 0 follows the muxer, and bit 2 asks for
        // local headers as well. 2 gives local headers only, 3 gives both.
        const bool global = (s.VideoGlobalHeader & 1) ||
                            (s.VideoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER));
        if (global) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (s.VideoGlobalHeader & 2) c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        st->codecpar->codec_id = enc->Codec->id;
        // The stream's average rate is the encoder's, possibly snapped to the encoder's list.
        st->avg_frame_rate = rate;
    }
    if (!s.VideoLanguage.empty()) gAVUtil.av_dict_set(&st->metadata, "language", s.VideoLanguage.c_str(), 0);
    // These settings apply to one stream. The pixel format is cleared so the next stream takes its
    // own default again.
    s.VideoDisable = false;
    s.VideoCodecName.clear();
    s.VideoStreamCopy = false;
    s.FramePixFmt = AV_PIX_FMT_NONE;
}

void TTranscodeTask::NewAudioStream(TOutputFile& file) {
    TTranscodeSettings& s = m_s;
    AVFormatContext* oc = file.Context;
    std::shared_ptr<TEncodeState> enc;
    AVStream* st = CreateStream(s, file, AVMEDIA_TYPE_AUDIO, enc);
    if (s.AudioStreamCopy) {
        enc->Copy = true;
        // A copied audio stream gets the default layout of the channel count and the sample rate
        // from the settings; the rest comes from the input.
        gAVUtil.av_channel_layout_default(&st->codecpar->ch_layout, s.AudioChannels);
        st->codecpar->sample_rate = s.AudioSampleRate;
    } else {
        AVCodecContext* c = CreateEncoder(*enc, oc, st, AVMEDIA_TYPE_AUDIO, s.AudioCodecName, kOptMaskAudioEncoder);
        // Values above -99999 count as a given audio quality, scaled like video qscale.
        if (s.AudioQScale > -99999.0f) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            c->global_quality = int(std::lround(double(s.AudioQScale) * FF_QP2LAMBDA));
        }
        if (s.AudioCodecTag) c->codec_tag = s.AudioCodecTag;
        // channels: the stored layout when its count fits, else the default layout
        AVChannelLayout layout{};
        // The stored mask is used only when its channel count equals AudioChannels. Otherwise the
        // default layout for that count replaces it, for example when a channel option changed the
        // count.
        if (s.ChannelLayout != 0) gAVUtil.av_channel_layout_from_mask(&layout, uint64_t(s.ChannelLayout));
        if (layout.nb_channels != s.AudioChannels) {
            gAVUtil.av_channel_layout_uninit(&layout);
            gAVUtil.av_channel_layout_default(&layout, s.AudioChannels);
        }
        if (const AVChannelLayout* layouts = enc->Codec->ch_layouts) {
            // An encoder with a fixed list of layouts takes the first one with our count.
            bool listed = false;
            const AVChannelLayout* sameCount = nullptr;
            // The encoder's list ends at an entry with zero channels. An exact match is kept, else
            // the first entry with the same count, else the first entry.
            for (const AVChannelLayout* l = layouts; l->nb_channels; ++l) {
                if (gAVUtil.av_channel_layout_compare(l, &layout) == 0) listed = true;
                if (!sameCount && l->nb_channels == layout.nb_channels) sameCount = l;
            }
            if (!listed) {
                gAVUtil.av_channel_layout_uninit(&layout);
                gAVUtil.av_channel_layout_copy(&layout, sameCount ? sameCount : &layouts[0]);
            }
        }
        // The context gets its own copy, and the local layout is freed so nothing leaks on any
        // path.
        gAVUtil.av_channel_layout_copy(&c->ch_layout, &layout);
        gAVUtil.av_channel_layout_uninit(&layout);
        AVSampleFormat fmt = s.AudioSampleFmt;
        // A sample format the encoder does not list becomes its first listed format. With no
        // format known and no list, signed 16-bit is used.
        if (const AVSampleFormat* fmts = enc->Codec->sample_fmts) {
            bool listed = false;
            for (const AVSampleFormat* p = fmts; *p != AV_SAMPLE_FMT_NONE; ++p) listed |= *p == fmt;
            if (!listed) fmt = fmts[0];
        }
        if (fmt == AV_SAMPLE_FMT_NONE) fmt = AV_SAMPLE_FMT_S16;
        c->sample_fmt = fmt;
        int rate = s.AudioSampleRate;
        // The nearest listed rate is taken, the first listed winning ties. 44100 with a list of
        // 48000 and 32000 gives 48000 and a warning.
        if (const int* rates = enc->Codec->supported_samplerates) {
            int best = rates[0];
            for (const int* r = rates; *r; ++r)
                if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
            if (best != rate)
                MediaLogger().LogFmt(this, llWarning, "Requested sampling rate unsupported using closest supported (%d)",
                                     best);
            rate = best;
        }
        c->sample_rate = rate;
        // The time base of the samples that reach the encoder: its own rate.
        c->time_base = AVRational{1, rate};
        // Audio follows the muxer for global headers; there is no user override as for video.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        st->codecpar->codec_id = enc->Codec->id;
    }
    if (!s.AudioLanguage.empty()) gAVUtil.av_dict_set(&st->metadata, "language", s.AudioLanguage.c_str(), 0);
    s.AudioDisable = false;
    s.AudioCodecName.clear();
    s.AudioStreamCopy = false;
}

void TTranscodeTask::NewSubtitleStream(TOutputFile& file) {
    TTranscodeSettings& s = m_s;
    std::shared_ptr<TEncodeState> enc;
    // With nothing named, the container decides: copy when it takes the input's subtitles as they
    // are, else an encoder it accepts. When it takes neither, both settings stay empty.
    if (!s.SubtitleStreamCopy && s.SubtitleCodecName.empty()) {
        const TSubtitleChoice way =
            ChooseSubtitleWay(file.Context->oformat, AutoSubtitleCodec(m_inputs, m_joinInputs));
        if (way.Way == TSubtitleChoice::Copy) s.SubtitleStreamCopy = true;
        if (way.Way == TSubtitleChoice::Encode) s.SubtitleCodecName = way.Encoder->name;
    }
    AVStream* st = CreateStream(s, file, AVMEDIA_TYPE_SUBTITLE, enc);
    if (s.SubtitleStreamCopy) {
        enc->Copy = true;
    } else {
        AVCodecID id = AV_CODEC_ID_NONE;
        std::string error;
        // An empty name passes FindCodec with AV_CODEC_ID_NONE, as in the input case.
        if (!s.FindCodec(s.SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, s.HolderStrictness(AVMEDIA_TYPE_SUBTITLE), true,
                         id, error))
            throw ConvertException(error);
        // Without a name there is no guess: the set-up reports the missing encoder.
        if (!s.SubtitleCodecName.empty()) {
            enc->Codec = gAVCodec.avcodec_find_encoder_by_name(s.SubtitleCodecName.c_str());
            enc->Encoder = gAVCodec.avcodec_alloc_context3(enc->Codec);
            if (!enc->Encoder) throw ConvertException("Not enough memory");
            s.CopyCodecOptions(enc->Encoder, s.CodecHolder(AVMEDIA_TYPE_SUBTITLE), kOptMaskSubtitleEncoder);
            st->codecpar->codec_id = enc->Codec->id;
        }
        // The tag is set only on a stream that got an encoder.
        if (s.SubtitleCodecTag && enc->Encoder) enc->Encoder->codec_tag = s.SubtitleCodecTag;
    }
    if (!s.SubtitleLanguage.empty()) gAVUtil.av_dict_set(&st->metadata, "language", s.SubtitleLanguage.c_str(), 0);
    // Subtitle choices apply to one stream and are cleared for the next.
    s.SubtitleDisable = false;
    s.SubtitleCodecName.clear();
    s.SubtitleStreamCopy = false;
}

// ---------------------------------------------------------------- closing outputs

int64_t TTranscodeTask::ComputeExpectedDuration() const {
    // The expected output length in AV_TIME_BASE units, or -1 when nothing is known. Inputs
    // without a duration are skipped.
    const TTranscodeSettings& s = m_s;
    int64_t length = -1;
    if (m_joinInputs) {
        // One output through every input: their lengths one after the other.
        for (const auto& in : m_inputs) {
            if (in->Context->duration == AV_NOPTS_VALUE) continue;
            // Each input counts from its start position, never below 0. A 60 s input started at 10
            // s followed by a 30 s input gives 80 s.
            length = std::max<int64_t>(length, 0) + std::max<int64_t>(in->Context->duration - in->StartPosition, 0);
        }
    } else {
        // Inputs are read side by side: the longest decides, or with "shortest" (which ends
        // at the first input's end) the shortest.
        for (const auto& in : m_inputs) {
            if (in->Context->duration == AV_NOPTS_VALUE) continue;
            const int64_t own = std::max<int64_t>(in->Context->duration - in->StartPosition, 0);
            if (length < 0)
                length = own;
            else
                length = s.Shortest ? std::min(length, own) : std::max(length, own);
        }
    }
    // The output-side start position cuts the beginning off.
    if (length >= 0 && s.StartTime > 0) length = std::max<int64_t>(length - s.StartTime, 0);
    // A set recording time caps the length, or is the length when no input length is known.
    if (s.RecordingTime != std::numeric_limits<int64_t>::max() && s.RecordingTime >= 0)
        length = length < 0 ? s.RecordingTime : std::min(length, s.RecordingTime);
    return length;
}

// Ends the outputs after the run. Each file is flushed and closed, then moved into place when the
// run was complete and every file got packets; otherwise each file is discarded.
void TTranscodeTask::FinishOutputs() {
    // A joined output appears several times in m_outputs and is handled once. Entries whose
    // context is gone are skipped.
    std::vector<TOutputFile*> files;
    for (const auto& file : m_outputs)
        if (file->Context && std::find(files.begin(), files.end(), file.get()) == files.end())
            files.push_back(file.get());
    if (files.empty()) return;

    int64_t end = -1;
    // The output duration is the latest packet end of any file, or -1 when none was noted.
    for (const TOutputFile* file : files) end = std::max(end, file->EndUs);
    m_outputDuration = end;

    // An empty file turns a complete run into a failure, and only the first such file is reported.
    const bool complete = Finished() && !Exception();
    std::string failure;
    if (complete)
        for (const TOutputFile* file : files)
            if (file->Packets == 0) {
                failure = Format("Nothing was written to '%s': no picture or sound could be converted from the "
                                 "input.",
                                 file->LocalName.toStdString().c_str());
                break;
            }
    // Everything on disk before a file is moved into place.
    for (TOutputFile* file : files) {
        AVFormatContext* oc = file->Context;
        // The I/O is closed before any target is committed, so all data is on disk before the file
        // is moved into place.
        if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) CloseOutputIO(&oc->pb);
    }
    // One failure discards every file, not only the empty one.
    const bool keep = complete && failure.empty();
    for (TOutputFile* file : files) {
        if (!file->Target) continue;
        if (!keep) {
            file->Target->Discard();
            continue;
        }
        std::string error;
        // The first commit error is kept unless an earlier failure is already recorded. Later
        // files are still committed.
        if (!file->Target->Commit(error) && failure.empty()) failure = error;
    }
    if (!failure.empty()) {
        // The run is then reported as unfinished, with the failure as its exception.
        SetFinished(false);
        RecordException(failure);
    }
}
