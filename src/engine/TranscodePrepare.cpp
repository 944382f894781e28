// The set-up of a conversion on the worker: stream tables, mapping, copy and encoding
// parameters, scaling, filters, codecs, tags, chapters and headers; and the clean-up.

#include "engine/TranscodeTask.h"

#include "engine/FrameHook.h"
#include "engine/MediaErrorText.h"
#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "engine/StreamChoice.h"
#include "engine/UnicodeProtocol.h"
#include "platform/Format.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Each stage depends on the one before it. Mapping needs the stream tables. Encoders open before
// decoders because a subtitle encoder opens its source decoder early to take its style header. The
// initial timestamps read has_b_frames, so they need the opened decoders. Headers are written only
// after tags, chapters and bitstream filters have settled the output parameters.
void TTranscodeTask::PrepareTranscode() {
    BuildStreamTables();
    MapStreams();
    for (auto& ost : m_ost) {
        TInputStream& ist = *ost->Source;
        if (ost->Enc->Copy)
            SetCopyParameters(*ost, ist);
        else
            SetEncodeParameters(*ost, ist);
    }
    // Copy streams were already marked Opened by SetCopyParameters, so only streams that need
    // encoding are opened here.
    OpenEncoders();
    // Any decoder a subtitle encoder has already opened is skipped here, because DecoderOpened is
    // already set.
    OpenDecoders();
    for (auto& ist : m_ist) {
        const AVRational rate = ist->Stream->avg_frame_rate;
        // The reorder delay counts only when the decoder actually opened; otherwise has_b_frames
        // is not trusted and the delay is zero.
        const int delay = ist->Decoder && ist->DecoderOpened ? ist->Decoder->has_b_frames : 0;
        // The start timestamp is moved back by the decoder's delay, in AV_TIME_BASE units. For
        // example, a delay of 2 at 25/1 gives 2*1000000*1/25 = 80000, so Pts = -80000. An unknown
        // rate (num <= 0) gives 0.
        ist->Pts = rate.num > 0 ? -int64_t(std::llround(double(delay) * AV_TIME_BASE * rate.den / rate.num)) : 0;
        ist->NextPts = AV_NOPTS_VALUE;
        ist->IsStart = true;
    }
    CopyTagsAndChapters();
    WriteHeaders();
    LogStreamMapping();
    // Progress runs to the length the outputs will have (trimmed, limited or shortened).
    m_expectedDuration = ComputeExpectedDuration();
    // A non-positive expected duration leaves the total duration that was already set.
    if (m_expectedDuration > 0) m_totalDuration = m_expectedDuration;
}

// Builds one TInputStream for each stream of each input, in file order, so an index into m_ist is
// a global stream number. It builds one TOutputStream for each stream of each output, in the same
// way. Then it checks that every stream map and sync stream names an existing input stream, so
// MapStreams can index without further checks.
void TTranscodeTask::BuildStreamTables() {
    // Every input stream gets the same rate-emulation start time.
    const int64_t now = NowUs();
    for (size_t f = 0; f < m_inputs.size(); ++f) {
        AVFormatContext* ic = m_inputs[f]->Context;
        const std::vector<int64_t>& frames = FramesSeenOf(*m_inputs[f]);
        int best[AVMEDIA_TYPE_NB];
        for (int t = 0; t < AVMEDIA_TYPE_NB; ++t)
            best[t] = frames.empty() ? gAVFormat.av_find_best_stream(ic, AVMediaType(t), -1, -1, nullptr, 0) : -1;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            auto ist = std::make_unique<TInputStream>();
            ist->FileIndex = int(f);
            ist->StreamIndex = int(i);
            ist->Stream = ic->streams[i];
            ist->Codec = m_inputs[f]->Codecs[i];
            ist->Decoder = m_inputs[f]->Decoders[i];
            const int type = ist->Stream->codecpar->codec_type;
            // A file that cannot be counted: the stream the library rates best of its kind
            // counts as the one most seen.
            if (i < frames.size())
                ist->FramesSeen = frames[i];
            else
                ist->FramesSeen = type >= 0 && type < AVMEDIA_TYPE_NB && best[type] == int(i) ? 1 : 0;
            if (m_s.RateEmulation) ist->RateStart = now;
            m_ist.push_back(std::move(ist));
        }
    }
    for (size_t k = 0; k < m_outputs.size(); ++k) {
        TOutputFile& file = *m_outputs[k];
        AVFormatContext* oc = file.Context;
        // An output with no streams is fatal; it is dumped first so the log shows what was
        // configured.
        if (oc->nb_streams == 0) {
            LogDump(oc, int(k), file.FileName, true);
            Fail(Format("Output file #%d does not contain any stream", int(k)));
        }
        for (unsigned i = 0; i < oc->nb_streams; ++i) {
            auto ost = std::make_unique<TOutputStream>();
            ost->FileIndex = int(k);
            ost->Index = int(i);
            ost->Stream = oc->streams[i];
            ost->File = &file;
            // Enc is shared with the file's Streams entry. A joined output listed more than once
            // reaches the same TEncodeState, which is why later stages check Opened, PassLog and
            // HeaderWritten.
            ost->Enc = file.Streams[i];
            // Only the first listing of a joined output is in the report until its segment ends.
            m_ost.push_back(std::move(ost));
        }
    }
    const auto& maps = m_s.StreamMaps;
    if (!maps.empty()) {
        // Map n applies to m_ost[n], so there must be exactly one map per output stream, counted
        // over all outputs.
        if (maps.size() != m_ost.size()) Fail("Number of stream maps must match number of output streams");
        for (const TStreamMap& m : maps) {
            // A pair exists only when the file index is within m_inputs and the stream index is
            // below that file's nb_streams.
            auto exists = [&](int file, int stream) {
                return file >= 0 && file < int(m_inputs.size()) && stream >= 0 &&
                       stream < int(m_inputs[size_t(file)]->Context->nb_streams);
            };
            if (!exists(m.FileIndex, m.StreamIndex))
                Fail(Format("Could not find input stream #%d.%d", m.FileIndex, m.StreamIndex));
            if (!exists(m.SyncFileIndex, m.SyncStreamIndex))
                Fail(Format("Could not find sync stream #%d.%d", m.SyncFileIndex, m.SyncStreamIndex));
        }
    }
}

namespace {

// Linear search for the m_ist position of a (file, stream) pair, or -1 when there is none.
int StreamTableIndex(const std::vector<std::unique_ptr<TInputStream>>& ist, int file, int stream) {
    for (size_t i = 0; i < ist.size(); ++i)
        if (ist[i]->FileIndex == file && ist[i]->StreamIndex == stream) return int(i);
    return -1;
}

// Every program whose id matches is searched, so a stream listed under any program with that id
// counts.
bool InProgram(const AVFormatContext* ic, int programId, int streamIndex) {
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
        const AVProgram* prog = ic->programs[p];
        if (prog->id != programId) continue;
        for (unsigned j = 0; j < prog->nb_stream_indexes; ++j)
            if (int(prog->stream_index[j]) == streamIndex) return true;
    }
    return false;
}

// The filters from first on along their first outputs, each with the size of the pictures
// it gives: "buffer 320x240 -> scale 720x360 -> pad 720x480 -> buffersink 720x480".
std::string FilterChainText(const AVFilterContext* first) {
    std::string text;
    for (const AVFilterContext* f = first; f;) {
        // A filter's size comes from its first output link; a sink has no outputs, so its first
        // input link is used instead.
        const AVFilterLink* link = f->nb_outputs ? f->outputs[0] : f->nb_inputs ? f->inputs[0] : nullptr;
        if (!text.empty()) text += " -> ";
        text += f->filter ? f->filter->name : "?";
        if (link) text += Format(" %dx%d", link->w, link->h);
        // Only output pad 0 is followed. The walk ends at a filter with no outputs (the sink) or
        // with an unlinked first output.
        f = f->nb_outputs && f->outputs[0] ? f->outputs[0]->dst : nullptr;
    }
    return text;
}

}  // namespace

// The count is done once per input and cached with FramesCounted. Callers treat an empty vector as
// a file that could not be counted.
const std::vector<int64_t>& FramesSeenOf(TInputFile& input) {
    if (!input.FramesCounted) {
        input.FramesSeen = CountAnalysisFrames(input.Context);
        input.FramesCounted = true;
    }
    return input.FramesSeen;
}

AVCodecID AutoSubtitleCodec(const std::vector<std::unique_ptr<TInputFile>>& inputs, bool join) {
    // The rule of MapStreams without maps: the most frames seen over all inputs, the first
    // of equal ones.
    AVCodecID codec = AV_CODEC_ID_NONE;
    int64_t best = -1;
    // With joined inputs only the first input is examined (none if there are no inputs), because
    // the later inputs are segments of the same output.
    const size_t examined = join ? std::min<size_t>(1, inputs.size()) : inputs.size();
    for (size_t f = 0; f < examined; ++f) {
        const AVFormatContext* ic = inputs[f]->Context;
        const std::vector<int64_t>& frames = FramesSeenOf(*inputs[f]);
        const int i = MostFramesStream(ic, frames, AVMEDIA_TYPE_SUBTITLE,
                                       [&](int k) { return ic->streams[k]->discard != AVDISCARD_ALL; });
        if (i < 0) continue;
        // A stream outside the frame table counts as one frame, so it can still beat the initial
        // -1.
        const int64_t count = size_t(i) < frames.size() ? frames[size_t(i)] : 1;
        // Strict comparison keeps the first of equal counts across files. AV_CODEC_ID_NONE is
        // returned when no subtitle stream qualifies.
        if (count > best) {
            best = count;
            codec = ic->streams[i]->codecpar->codec_id;
        }
    }
    return codec;
}

const AVStream* AutoVideoStream(const std::vector<std::unique_ptr<TInputFile>>& inputs, bool join) {
    // The rule of BuildStreamTables and MapStreams without maps: the most frames seen over
    // all inputs, the first of equal ones; in a file that cannot be counted the library's
    // best stream counts one frame and the others none.
    const size_t examined = join ? std::min<size_t>(1, inputs.size()) : inputs.size();
    auto eligible = [](const AVStream* st) {
        return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->discard != AVDISCARD_ALL;
    };
    const AVStream* only = nullptr;
    int candidates = 0;
    for (size_t f = 0; f < examined; ++f) {
        const AVFormatContext* ic = inputs[f]->Context;
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (eligible(ic->streams[i]) && candidates++ == 0) only = ic->streams[i];
    }
    if (candidates <= 1) return only;
    const AVStream* chosen = nullptr;
    int64_t best = -1;
    for (size_t f = 0; f < examined; ++f) {
        AVFormatContext* ic = inputs[f]->Context;
        const std::vector<int64_t>& frames = FramesSeenOf(*inputs[f]);
        const int libraryBest =
            frames.empty() ? gAVFormat.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream* st = ic->streams[i];
            if (!eligible(st)) continue;
            // In an uncounted file the library's best stream counts 1 and the others 0, so a
            // counted stream with any frames wins over it.
            const int64_t count = i < frames.size() ? frames[i] : (int(i) == libraryBest ? 1 : 0);
            if (count > best) {
                best = count;
                chosen = st;
            }
        }
    }
    return chosen;
}

// For each output stream in order, takes the input stream named by its map or picks one
// automatically. It then marks that input as used and sets the sync stream and report visibility.
void TTranscodeTask::MapStreams() {
    const auto& maps = m_s.StreamMaps;
    for (size_t n = 0; n < m_ost.size(); ++n) {
        TOutputStream& ost = *m_ost[n];
        const AVMediaType type = ost.Stream->codecpar->codec_type;
        int chosen = -1;
        int sync = -1;
        if (!maps.empty()) {
            const TStreamMap& m = maps[n];
            chosen = StreamTableIndex(m_ist, m.FileIndex, m.StreamIndex);
            sync = StreamTableIndex(m_ist, m.SyncFileIndex, m.SyncStreamIndex);
            // chosen cannot be -1 here because BuildStreamTables has already checked every map
            // against the inputs.
            const AVMediaType from = m_ist[size_t(chosen)]->Stream->codecpar->codec_type;
            if (from != type) {
                LogDump(ost.File->Context, ost.FileIndex, ost.File->FileName, true);
                Fail(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.FileIndex, m.StreamIndex,
                            MediaTypeName(from), ost.FileIndex, ost.Index, MediaTypeName(type)));
            }
        } else {
            int64_t bestFrames = -1;
            for (size_t i = 0; i < m_ist.size(); ++i) {
                const TInputStream& ist = *m_ist[i];
                if (!ist.Discard || ist.Stream->codecpar->codec_type != type) continue;
                if (ist.Stream->discard == AVDISCARD_ALL) continue;
                if (m_s.ProgramId >= 0 && !InProgram(m_inputs[size_t(ist.FileIndex)]->Context, m_s.ProgramId,
                                                 ist.StreamIndex))
                    continue;
                // With joined inputs, output k draws only from input k.
                if (m_joinInputs && ist.FileIndex != ost.FileIndex) continue;
                // bestFrames starts at -1, so a stream with 0 frames still qualifies; ties keep
                // the earliest stream.
                if (ist.FramesSeen > bestFrames) {
                    bestFrames = ist.FramesSeen;
                    chosen = int(i);
                }
            }
            // The fallback ignores the Discard flag and takes the last stream of the right type,
            // so it may reuse a stream that is already mapped. It applies only without a program
            // filter and without joining.
            if (chosen < 0 && m_s.ProgramId < 0 && !m_joinInputs) {
                for (size_t i = 0; i < m_ist.size(); ++i) {
                    const TInputStream& ist = *m_ist[i];
                    if (ist.Stream->codecpar->codec_type == type && ist.Stream->discard != AVDISCARD_ALL)
                        chosen = int(i);
                }
            }
            if (chosen < 0)
                Fail(Format("Could not find input stream matching output stream #%d.%d (%s)", ost.FileIndex, ost.Index,
                            MediaTypeName(type)));
        }
        ost.SourceIndex = chosen;
        ost.Source = m_ist[size_t(chosen)].get();
        ost.Source->Discard = false;
        // Without a map the stream syncs on its own source.
        ost.Sync = sync >= 0 ? m_ist[size_t(sync)].get() : ost.Source;
        // The streams of a later segment of a joined output enter the report with their segment.
        ost.InReport = !m_joinInputs || ost.FileIndex == 0;
    }
}

// Sets an output stream up as a packet copy of its input. Metadata and disposition are applied on
// every call, but the codec parameters only once per shared TEncodeState.
void TTranscodeTask::SetCopyParameters(TOutputStream& ost, TInputStream& ist) {
    AVStream* st = ost.Stream;
    AVStream* in = ist.Stream;
    AVCodecParameters* par = st->codecpar;
    const AVCodecParameters* ipar = in->codecpar;
    // AV_DICT_DONT_OVERWRITE keeps any metadata already set on the output stream.
    gAVUtil.av_dict_copy(&st->metadata, in->metadata, AV_DICT_DONT_OVERWRITE);
    st->disposition = in->disposition;
    // Extradata within 8 bytes of INT_MAX is rejected before the parameters are copied.
    if (ipar->extradata_size > std::numeric_limits<int>::max() - 8)
        Fail("icodec.extradata_size is invalid (too large)");
    if (ost.Enc->Opened) return;  // a later segment of a joined output
    // The tag and aspect ratio set on the output are saved first, because avcodec_parameters_copy
    // replaces the tag.
    const uint32_t wantedTag = par->codec_tag;
    const AVRational sar = st->sample_aspect_ratio;
    if (gAVCodec.avcodec_parameters_copy(par, ipar) < 0) Fail("Not enough memory");
    AVFormatContext* oc = ost.File->Context;
    if (wantedTag) {
        par->codec_tag = wantedTag;
    } else {
        unsigned int tag = ipar->codec_tag;
        const auto* const* table = oc->oformat->codec_tag;
        unsigned int mapped = 0;
        // The input's tag is kept when the output format has no tag table, when the table maps
        // that tag back to the same codec, or when the table has no tag at all for the codec.
        // Otherwise the tag is zeroed so the muxer chooses one.
        const bool keep = !table || gAVFormat.av_codec_get_id(table, tag) == ipar->codec_id ||
                          !gAVFormat.av_codec_get_tag2(table, ipar->codec_id, &mapped);
        par->codec_tag = keep ? tag : 0;
    }
    st->time_base = in->time_base;
    st->avg_frame_rate = in->avg_frame_rate;
    st->r_frame_rate = in->r_frame_rate;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        if (HasHook()) Fail("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (m_s.VideoHooksActive) Fail("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        // Either of the two lowest preview flags makes copying impossible, because those need
        // decoded frames.
        if (PreviewFlags() & 3) Fail("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
        // An input aspect ratio with a zero numerator counts as unknown, so the ratio set on the
        // output stream stays.
        st->sample_aspect_ratio = in->sample_aspect_ratio.num ? in->sample_aspect_ratio : sar;
        break;
    case AVMEDIA_TYPE_AUDIO:
        // 256 is the volume value that leaves samples unchanged; any other value needs decoding.
        if (m_s.AudioVolume != 256) Fail("-acodec copy and -vol are incompatible (frames are not decoded)");
        // block_align is cleared for AC-3, and for MP3 when it is 1.
        if ((par->block_align == 1 && par->codec_id == AV_CODEC_ID_MP3) || par->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    default:
        Fail("invalid codec_type of output stream");
    }
    // Setting Opened makes OpenEncoders skip this stream, and makes a later segment of a joined
    // output keep these parameters.
    ost.Enc->Opened = true;  // nothing to open: the parameters are final
}

// Marks both ends of the pair for decoding and encoding. For video it also sets up cropping and
// scaling, and for multi-pass runs the pass log.
void TTranscodeTask::SetEncodeParameters(TOutputStream& ost, TInputStream& ist) {
    AVStream* st = ost.Stream;
    gAVUtil.av_dict_copy(&st->metadata, ist.Stream->metadata, AV_DICT_DONT_OVERWRITE);
    st->disposition = ist.Stream->disposition;
    AVCodecContext* enc = ost.Enc->Encoder;
    if (enc) {
        // The raw sample depth and chroma siting pass from input to encoder before it is opened.
        enc->bits_per_raw_sample = ist.Stream->codecpar->bits_per_raw_sample;
        enc->chroma_sample_location = ist.Stream->codecpar->chroma_location;
    }
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        ost.EncodingNeeded = true;
        ist.DecodingNeeded = true;
        break;
    case AVMEDIA_TYPE_VIDEO:
        // A negative pixel format means the decoder's input is unknown, so there is nothing to
        // scale or filter from.
        if (ist.Stream->codecpar->format < 0) Fail("Video pixel format is unknown, stream cannot be encoded");
        ost.EncodingNeeded = true;
        ist.DecodingNeeded = true;
        SetupVideoScaling(ost, ist);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        ost.EncodingNeeded = true;
        ist.DecodingNeeded = true;
        break;
    default:
        Fail("invalid codec_type of output stream");
    }
    // A pass log is set up only when a pass number is given and the stream has an encoder context.
    if (m_s.Pass && enc) SetupPassLog(ost);
}

// Records the crop, then chooses one of two paths. With video filters, a filter graph does all the
// cropping and scaling. Without them, an swscale context converts from the cropped input to the
// encoder's size and format.
void TTranscodeTask::SetupVideoScaling(TOutputStream& ost, TInputStream& ist) {
    const TTranscodeSettings& s = m_s;
    const AVCodecParameters* ipar = ist.Stream->codecpar;
    AVCodecContext* enc = ost.Enc->Encoder;
    ost.CropTop = ost.OrigCropTop = s.CropTop;
    ost.CropBottom = ost.OrigCropBottom = s.CropBottom;
    ost.CropLeft = ost.OrigCropLeft = s.CropLeft;
    ost.CropRight = ost.OrigCropRight = s.CropRight;
    ost.Crop = s.CropTop || s.CropBottom || s.CropLeft || s.CropRight;
    ost.OrigWidth = ipar->width;
    ost.OrigHeight = ipar->height;
    // Example: a 720x576 input cropped by 8 at top and bottom gives 720x560; with a 720x560
    // encoder in the same pixel format, Resample stays false.
    const int w = ipar->width - ost.CropLeft - ost.CropRight;
    const int h = ipar->height - ost.CropTop - ost.CropBottom;
    const AVPixelFormat inFmt = AVPixelFormat(ipar->format);
    ost.Resample = w != enc->width || h != enc->height || inFmt != enc->pix_fmt;
    if (!ost.Enc->VideoFilters.empty()) {
        auto configure = [&] {
            if (ConfigureFilters(ist, ost) < 0)
                Fail(ErrorText().empty() ? std::string("Error opening filters!")
                                         : "Error opening filters: " + ErrorText());
        };
        // The graph leaves its output size in the encoder; the pre-scale of a rebuilt graph
        // must aim at the size asked for again, not at what the filters made of it.
        const int askedWidth = enc->width, askedHeight = enc->height;
        const AVRational askedAspect = enc->sample_aspect_ratio;
        configure();
        // The filters decide the DV frame's size, and with it its sampling.
        if (enc->codec_id == AV_CODEC_ID_DVVIDEO) {
            // When DvSampling picks another pixel format for the filtered height, the graph and
            // its frame are freed. The graph is then rebuilt toward that format and the originally
            // requested size and aspect ratio.
            const AVPixelFormat sampling = DvSampling(enc->height, enc->pix_fmt);
            if (sampling != enc->pix_fmt) {
                gAVFilter.avfilter_graph_free(&ost.Graph);
                gAVUtil.av_frame_free(&ost.Filtered);
                enc->pix_fmt = sampling;
                enc->width = askedWidth;
                enc->height = askedHeight;
                enc->sample_aspect_ratio = askedAspect;
                configure();
            }
        }
        if (m_s.Verbose >= 0)
            MediaLogger().Log(this, llVerbose,
                              Format("Video filters of output stream #%d.%d: %s", ost.FileIndex, ost.Index,
                                     FilterChainText(ost.GraphInput).c_str()));
        // The filter path returns before the swscale setup, so TempPicture and Scaler stay unset.
        return;
    }
    // ScaledFrom records the cropped source size and format, whether or not a conversion is
    // needed.
    ost.ScaledFromWidth = w;
    ost.ScaledFromHeight = h;
    ost.ScaledFromFormat = inFmt;
    if (!ost.Resample) return;
    // The intermediate picture exists only when size or format differ.
    ost.TempPicture = gAVUtil.av_frame_alloc();
    if (!ost.TempPicture) Fail("Cannot allocate temp picture, check pix fmt");
    ost.TempPicture->format = enc->pix_fmt;
    ost.TempPicture->width = enc->width;
    ost.TempPicture->height = enc->height;
    // A non-positive encoder size fails here, before any buffer is requested.
    if (enc->width <= 0 || enc->height <= 0 || gAVUtil.av_frame_get_buffer(ost.TempPicture, 0) < 0)
        Fail("Cannot allocate temp picture, check pix fmt");
    // The scaler goes from the cropped size and input format to the encoder's size and format.
    ost.Scaler = gSwScale.sws_getContext(w, h, inFmt, enc->width, enc->height, enc->pix_fmt, s.HolderSwsFlags(),
                                         nullptr, nullptr, nullptr);
    if (!ost.Scaler) Fail("Cannot get resampling context");
}

// Builds the chain buffer source, then optional crop, then optional scale, then the user filters,
// then a buffersink that accepts only the encoder's format. After configuring, the sink's size and
// aspect ratio are written back to the encoder. Every failure returns -1; ErrorText is set only
// for parse and config errors, so the caller otherwise reports a generic message.
int TTranscodeTask::ConfigureFilters(TInputStream& ist, TOutputStream& ost) {
    const AVCodecParameters* ipar = ist.Stream->codecpar;
    AVCodecContext* enc = ost.Enc->Encoder;
    SetErrorText("");
    ost.Graph = gAVFilter.avfilter_graph_alloc();
    if (!ost.Graph) return -1;
    const int swsFlags = m_s.HolderSwsFlags();
    const AVRational tb = ist.Stream->time_base;
    // An unknown input aspect ratio (numerator 0) is given to the source as square pixels.
    const AVRational sar = ipar->sample_aspect_ratio.num ? ipar->sample_aspect_ratio : AVRational{1, 1};
    std::string srcArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ipar->width,
                                 ipar->height, ipar->format, tb.num, tb.den, sar.num, sar.den);
    // The picture rate, for filters that count in pictures (padding, frame-rate conversion).
    AVRational rate = ist.Stream->avg_frame_rate;
    // The average rate is preferred; if neither rate is valid, frame_rate is left out of the
    // source arguments.
    if (rate.num <= 0 || rate.den <= 0) rate = ist.Stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) srcArgs += Format(":frame_rate=%d/%d", rate.num, rate.den);
    if (gAVFilter.avfilter_graph_create_filter(&ost.GraphInput, gAVFilter.avfilter_get_by_name("buffer"), "src",
                                               srcArgs.c_str(), nullptr, ost.Graph) < 0)
        return -1;
    if (gAVFilter.avfilter_graph_create_filter(&ost.GraphOutput, gAVFilter.avfilter_get_by_name("buffersink"), "out",
                                               nullptr, nullptr, ost.Graph) < 0)
        return -1;
    // The sink accepts exactly the encoder's pixel format.
    const AVPixelFormat formats[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
    // The size passed covers one element, so exactly the encoder's pixel format is set.
    if (gAVUtil.av_opt_set_bin(ost.GraphOutput, "pix_fmts", reinterpret_cast<const uint8_t*>(formats),
                               int(sizeof(formats[0])), AV_OPT_SEARCH_CHILDREN) < 0)
        return -1;
    AVFilterContext* last = ost.GraphInput;
    // Each appended filter is named after its type and linked from output 0 of the previous one;
    // last moves on only after a successful link.
    auto append = [&](const char* name, const std::string& args) {
        AVFilterContext* f = nullptr;
        if (gAVFilter.avfilter_graph_create_filter(&f, gAVFilter.avfilter_get_by_name(name), name, args.c_str(),
                                                   nullptr, ost.Graph) < 0)
            return false;
        if (gAVFilter.avfilter_link(last, 0, f, 0) < 0) return false;
        last = f;
        return true;
    };
    const int w = ipar->width - ost.CropLeft - ost.CropRight;
    const int h = ipar->height - ost.CropTop - ost.CropBottom;
    // crop takes width:height:x:y. For example, a 720x576 input with top and bottom crop of 8
    // gives "720:560:0:8".
    if (ost.Crop && !append("crop", Format("%d:%d:%d:%d", w, h, ost.CropLeft, ost.CropTop))) return -1;
    // An explicit scale is added only when the cropped size differs from the encoder's size. A
    // format-only difference is left to the graph's negotiation.
    if ((w != enc->width || h != enc->height) &&
        !append("scale", Format("%d:%d:flags=0x%X", enc->width, enc->height, unsigned(swsFlags))))
        return -1;
    gAVUtil.av_free(ost.Graph->scale_sws_opts);
    // These flags apply to scale filters that the graph inserts by itself during format
    // negotiation.
    ost.Graph->scale_sws_opts = gAVUtil.av_strdup(Format("flags=0x%X", unsigned(swsFlags)).c_str());
    const std::string& filters = ost.Enc->VideoFilters;
    if (!filters.empty()) {
        // The open ends are labelled for the parser. "in" is the output of the chain built so far,
        // which feeds the user filters, and "out" is the sink's input, which they end at.
        AVFilterInOut* outputs = gAVFilter.avfilter_inout_alloc();
        AVFilterInOut* inputs = gAVFilter.avfilter_inout_alloc();
        outputs->name = gAVUtil.av_strdup("in");
        outputs->filter_ctx = last;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = gAVUtil.av_strdup("out");
        inputs->filter_ctx = ost.GraphOutput;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        const int err = gAVFilter.avfilter_graph_parse_ptr(ost.Graph, filters.c_str(), &inputs, &outputs,
                                                           nullptr);
        // Both lists are freed whether or not parsing succeeded.
        gAVFilter.avfilter_inout_free(&inputs);
        gAVFilter.avfilter_inout_free(&outputs);
        if (err < 0) {
            SetErrorText(MediaErrorText(err));
            return -1;
        }
    } else if (gAVFilter.avfilter_link(last, 0, ost.GraphOutput, 0) < 0) {
        return -1;
    }
    // Configuring negotiates formats and sizes, so the sink's size and aspect ratio are known only
    // after this call.
    const int err = gAVFilter.avfilter_graph_config(ost.Graph, nullptr);
    if (err < 0) {
        SetErrorText(MediaErrorText(err));
        return -1;
    }
    enc->width = gAVFilter.av_buffersink_get_w(ost.GraphOutput);
    enc->height = gAVFilter.av_buffersink_get_h(ost.GraphOutput);
    // The filters decide the shape of the pixels they give (a scale keeps the picture's
    // proportions, a pad adds black around it).
    const AVRational outSar = gAVFilter.av_buffersink_get_sample_aspect_ratio(ost.GraphOutput);
    // An invalid ratio from the sink leaves the encoder's and stream's aspect ratio as they were.
    if (outSar.num > 0 && outSar.den > 0) {
        enc->sample_aspect_ratio = outSar;
        ost.Stream->sample_aspect_ratio = outSar;
    }
    ost.Filtered = gAVUtil.av_frame_alloc();
    return ost.Filtered ? 0 : -1;
}

// The file name is the base, then the output stream's position in m_ost, then ".log". For example,
// the first stream with no base set gives "kelto2pass-0.log". The name is cut to 1023 characters.
void TTranscodeTask::SetupPassLog(TOutputStream& ost) {
    const std::string base = m_s.PassLogFile.empty() ? std::string("kelto2pass") : m_s.PassLogFile;
    int index = 0;
    while (index < int(m_ost.size()) && m_ost[size_t(index)].get() != &ost) ++index;
    const std::string name = Format("%s-%d.log", base.c_str(), index).substr(0, 1023);
    TEncodeState& enc = *ost.Enc;
    // A joined output's shared state already has its log or stats from the first segment.
    if (enc.PassLog || enc.PassStats) return;  // a later segment of a joined output
    if (m_s.Pass == 1) {
        enc.PassLog = std::fopen(name.c_str(), "wb");
        if (!enc.PassLog) Fail(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
    } else {
        FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) Fail(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
        std::fseek(f, 0, SEEK_END);
        // A failing ftell (-1) allocates one byte, but then reads nothing and fails the size
        // check.
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        // One extra byte holds the terminating NUL, so an empty file becomes an empty string.
        enc.PassStats = static_cast<char*>(gAVUtil.av_malloc(size_t(size > 0 ? size : 0) + 1));
        if (!enc.PassStats) {
            std::fclose(f);
            Fail(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
                        name.c_str()));
        }
        const size_t got = size > 0 ? std::fread(enc.PassStats, 1, size_t(size), f) : 0;
        std::fclose(f);
        if (long(got) != size)
            Fail(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
        enc.PassStats[got] = '\0';
        // The encoder reads its stats from PassStats, which stays owned by TEncodeState;
        // CloseCodecs clears this pointer before freeing the context.
        enc.Encoder->stats_in = enc.PassStats;
    }
}

void TTranscodeTask::OpenEncoders() {
    for (auto& ostPtr : m_ost) {
        TOutputStream& ost = *ostPtr;
        TEncodeState& e = *ost.Enc;
        // Copy streams and already opened shared states are skipped.
        if (!ost.EncodingNeeded || e.Opened) continue;
        const AVMediaType type = ost.Stream->codecpar->codec_type;
        // A codec chosen in advance wins; otherwise the encoder is looked up by the stream's codec
        // id.
        const AVCodec* codec = e.Codec ? e.Codec : gAVCodec.avcodec_find_encoder(ost.Stream->codecpar->codec_id);
        if (!codec || !e.Encoder) {
            const std::string text = Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                            int(ost.Stream->codecpar->codec_id), ost.FileIndex, ost.Index,
                                            MediaTypeName(type));
            LogStreamMapping();
            MediaLogger().Log(this, llError, text);
            Fail(text);
        }
        AVCodecContext* c = e.Encoder;
        if (type == AVMEDIA_TYPE_SUBTITLE) {
            // Subtitle encoders count time in AV_TIME_BASE units.
            c->time_base = AV_TIME_BASE_Q;
            // Text decoders make their style header when they open: open the source's now
            // so that the encoder starts from it (a failure is reported with the decoders).
            TInputStream& src = *ost.Source;
            if (src.DecodingNeeded && !src.DecoderOpened && src.Codec && src.Decoder) {
                std::lock_guard<std::mutex> g(CodecLock());
                // If this open fails, DecoderOpened stays false, so OpenDecoders tries again and
                // reports the error.
                src.DecoderOpened = gAVCodec.avcodec_open2(src.Decoder, src.Codec, nullptr) >= 0;
            }
            const AVCodecContext* dec = src.Decoder;
            if (dec && dec->subtitle_header_size) {
                // The extra zeroed byte keeps the copied header NUL-terminated.
                c->subtitle_header = static_cast<uint8_t*>(gAVUtil.av_mallocz(size_t(dec->subtitle_header_size) + 1));
                std::memcpy(c->subtitle_header, dec->subtitle_header, size_t(dec->subtitle_header_size));
                c->subtitle_header_size = dec->subtitle_header_size;
            }
        }
        int err;
        {
            // Opening happens under the shared codec lock, as every avcodec_open2 call in this
            // code does.
            std::lock_guard<std::mutex> g(CodecLock());
            err = gAVCodec.avcodec_open2(c, codec, nullptr);
        }
        if (err < 0) {
            const std::string text = Format(
                "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such as "
                "bit_rate, rate, width or height. Please check error log message to find out more detail "
                "information.",
                ost.FileIndex, ost.Index, MediaTypeName(type));
            LogStreamMapping();
            MediaLogger().Log(this, llError, text);
            Fail(text);
        }
        e.Opened = true;
        // The opened encoder's final parameters and time base go back to the output stream, before
        // bitstream filters and headers use them.
        gAVCodec.avcodec_parameters_from_context(ost.Stream->codecpar, c);
        ost.Stream->time_base = c->time_base;
        if (type == AVMEDIA_TYPE_VIDEO) ost.Stream->avg_frame_rate = c->framerate;
        if (type == AVMEDIA_TYPE_AUDIO) {
            // Audio gets a sample FIFO with room for 1024 samples at first, in the encoder's
            // sample format and channel count, together with a reusable frame.
            e.Fifo = gAVUtil.av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 1024);
            e.AudioFrame = gAVUtil.av_frame_alloc();
            if (!e.Fifo || !e.AudioFrame) Fail("Out of memory in do_audio_out");
        }
        // Every opened encoder's extradata size is added to m_extraSize.
        m_extraSize += c->extradata_size;
    }
}

void TTranscodeTask::OpenDecoders() {
    for (auto& istPtr : m_ist) {
        TInputStream& ist = *istPtr;
        if (!ist.DecodingNeeded || ist.DecoderOpened) continue;
        const AVMediaType type = ist.Stream->codecpar->codec_type;
        if (!ist.Codec || !ist.Decoder) {
            LogStreamMapping();
            Fail(Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                        int(ist.Stream->codecpar->codec_id), ist.FileIndex, ist.StreamIndex, MediaTypeName(type)));
        }
        int err;
        {
            std::lock_guard<std::mutex> g(CodecLock());
            // "sameq": the decoder tells the quantizer of each picture.
            if (m_s.SameQuality && type == AVMEDIA_TYPE_VIDEO)
                ist.Decoder->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
            err = gAVCodec.avcodec_open2(ist.Decoder, ist.Codec, nullptr);
        }
        if (err < 0) {
            LogStreamMapping();
            Fail(Format("Error while opening decoder for input stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                        MediaTypeName(type)));
        }
        ist.DecoderOpened = true;
    }
}

// Applies the metadata maps, then copies every input's chapters onto each distinct output. Each
// chapter is shifted by the input's offset less the start time and cut to the recording time.
void TTranscodeTask::CopyTagsAndChapters() {
    for (const TMetaDataMap& m : m_s.MetaDataMaps) {
        // Both indexes are checked before any copy; existing output tags are kept.
        if (m.OutFile < 0 || m.OutFile >= int(m_outputs.size()))
            Fail(Format("Invalid output file index %d map_meta_data(%d,%d)", m.OutFile, m.OutFile, m.InFile));
        if (m.InFile < 0 || m.InFile >= int(m_inputs.size()))
            Fail(Format("Invalid input file index %d map_meta_data(%d,%d)", m.InFile, m.OutFile, m.InFile));
        gAVUtil.av_dict_copy(&m_outputs[size_t(m.OutFile)]->Context->metadata,
                             m_inputs[size_t(m.InFile)]->Context->metadata, AV_DICT_DONT_OVERWRITE);
    }
    // Chapters of every input, moved onto each output's time line.
    for (const auto& in : m_inputs) {
        AVFormatContext* ic = in->Context;
        if (!ic->nb_chapters) continue;
        for (size_t k = 0; k < m_outputs.size(); ++k) {
            // A joined output appears in consecutive listings and gets the chapters only once.
            if (k > 0 && m_outputs[k] == m_outputs[k - 1]) continue;  // a joined output's repeat
            AVFormatContext* oc = m_outputs[k]->Context;
            // The offset is in AV_TIME_BASE units: the input's timestamp offset minus the start
            // time.
            const int64_t offset = in->TsOffset - m_s.StartTime;
            for (unsigned c = 0; c < ic->nb_chapters; ++c) {
                const AVChapter* ch = ic->chapters[c];
                // Example: start time 10 s and offset 0 give -10000000, which is -10000 in a
                // 1/1000 time base. A chapter from 5000 to 20000 then becomes 0 to 10000.
                const int64_t ts = gAVUtil.av_rescale_q(offset, AV_TIME_BASE_Q, ch->time_base);
                const int64_t rt = m_s.RecordingTime == std::numeric_limits<int64_t>::max()
                                       ? std::numeric_limits<int64_t>::max()
                                       : gAVUtil.av_rescale_q(m_s.RecordingTime, AV_TIME_BASE_Q, ch->time_base);
                // A chapter that ends before the output's start is dropped; in the example, one
                // ending at 8000 has end < 10000.
                if (ch->end < -ts) continue;
                // The loop stops at the first chapter that starts after the recording time, so
                // later chapters are not looked at.
                if (rt != std::numeric_limits<int64_t>::max() && ch->start + ts > rt) break;
                auto* out = static_cast<AVChapter*>(gAVUtil.av_mallocz(sizeof(AVChapter)));
                if (!out) Fail("Not enough memory");
                out->id = ch->id;
                out->time_base = ch->time_base;
                out->start = std::max<int64_t>(0, ch->start + ts);
                // The end is limited to the recording time; with no limit, rt is INT64_MAX and the
                // end is unchanged.
                out->end = std::min(rt, ch->end + ts);
                gAVUtil.av_dict_copy(&out->metadata, ch->metadata, 0);
                auto** list = static_cast<AVChapter**>(
                    gAVUtil.av_realloc(oc->chapters, sizeof(AVChapter*) * (oc->nb_chapters + 1)));
                if (!list) {
                    gAVUtil.av_dict_free(&out->metadata);
                    gAVUtil.av_free(out);
                    Fail("Not enough memory");
                }
                oc->chapters = list;
                oc->chapters[oc->nb_chapters++] = out;
            }
        }
    }
}

// Writes each output's header once, after initializing its bitstream filters. An SDP description
// is logged when every output written in this call is RTP.
void TTranscodeTask::WriteHeaders() {
    bool allRtp = true;
    for (size_t k = 0; k < m_outputs.size(); ++k) {
        TOutputFile& file = *m_outputs[k];
        if (file.HeaderWritten) continue;  // joined outputs: once
        AVFormatContext* oc = file.Context;
        // Bitstream filters see the stream's final parameters and may change them (extradata).
        for (size_t i = 0; i < file.Streams.size() && i < oc->nb_streams; ++i) {
            TEncodeState& e = *file.Streams[i];
            AVStream* st = oc->streams[i];
            if (!e.Bsf || e.BsfReady) continue;
            gAVCodec.avcodec_parameters_copy(e.Bsf->par_in, st->codecpar);
            e.Bsf->time_base_in = st->time_base;
            const int err = gAVCodec.av_bsf_init(e.Bsf);
            if (err < 0)
                Fail(Format("Error initializing bitstream filter for output stream #%d.%d: ", int(k), int(i)) +
                     MediaErrorText(err));
            gAVCodec.avcodec_parameters_copy(st->codecpar, e.Bsf->par_out);
            e.BsfReady = true;
        }
        // The mux preload value is set before the header is written.
        gAVUtil.av_opt_set_int(oc, "preload", m_muxPreload, AV_OPT_SEARCH_CHILDREN);
        const int err = gAVFormat.avformat_write_header(oc, nullptr);
        if (err < 0) {
            const std::string text = Format("Could not write header for output file #%d (incorrect codec parameters ?)",
                                            int(k));
            MediaLogger().Log(this, llError, text + ": " + MediaErrorText(err));
            Fail(text);
        }
        file.HeaderWritten = true;
        // Only outputs whose header is written in this call affect allRtp.
        allRtp &= std::strcmp(oc->oformat->name, "rtp") == 0;
    }
    if (allRtp && !m_outputs.empty()) {
        std::vector<AVFormatContext*> list;
        for (auto& f : m_outputs) list.push_back(f->Context);
        char sdp[2048];
        // The SDP covers every listed output context and must fit in 2048 bytes.
        gAVFormat.av_sdp_create(list.data(), int(list.size()), sdp, sizeof sdp);
        MediaLogger().Log(this, llInfo, std::string("SDP:\r\n") + sdp);
    }
}

std::string TTranscodeTask::StreamMappingText() const {
    std::string text = "Stream mapping:";
    for (const auto& ost : m_ost) {
        if (!ost->Source) continue;
        // With joined inputs every mapping is shown against output file 0.
        const int file = m_joinInputs ? 0 : ost->FileIndex;
        text += Format("\n  Stream #%d.%d -> #%d.%d (%s)", ost->Source->FileIndex, ost->Source->StreamIndex, file,
                       ost->Index, MediaTypeName(ost->Stream->codecpar->codec_type));
        // A sync stream is shown only when it differs from the source.
        if (ost->Sync && ost->Sync != ost->Source)
            text += Format(" [sync #%d.%d (%s)]", ost->Sync->FileIndex, ost->Sync->StreamIndex,
                           MediaTypeName(ost->Sync->Stream->codecpar->codec_type));
    }
    return text;
}

void TTranscodeTask::LogStreamMapping() {
    // A negative verbosity suppresses both the dumps and the mapping.
    if (m_s.Verbose < 0) return;
    for (size_t k = 0; k < m_outputs.size(); ++k) {
        // A joined output's repeated listings are dumped once.
        if (k > 0 && m_outputs[k] == m_outputs[k - 1]) continue;
        LogDump(m_outputs[k]->Context, int(k), m_outputs[k]->FileName, true);
    }
    MediaLogger().Log(this, llInfo, StreamMappingText());
}

// ---------------------------------------------------------------- clean-up

void TTranscodeTask::ReleaseStreams() {
    // Clearing the tables destroys the stream objects; each frame and packet is freed only if it
    // was allocated.
    m_ost.clear();
    m_ist.clear();
    if (m_outPacket) gAVCodec.av_packet_free(&m_outPacket);
    if (m_decoded) gAVUtil.av_frame_free(&m_decoded);
    if (m_hookFrame) gAVUtil.av_frame_free(&m_hookFrame);
    if (m_audioIn) gAVUtil.av_frame_free(&m_audioIn);
    if (m_silence) gAVUtil.av_frame_free(&m_silence);
}

void TTranscodeTask::CloseCodecs() {
    // Encoders and decoders are closed with the files that own them (TEncodeState and
    // TInputFile free their codec contexts under the codec lock).
    for (auto& file : m_outputs)
        for (auto& enc : file->Streams)
            if (enc->Encoder && enc->Opened) {
                std::lock_guard<std::mutex> g(CodecLock());
                // stats_in is cleared first, so the context no longer points at the PassStats
                // buffer when it is freed.
                enc->Encoder->stats_in = nullptr;
                gAVCodec.avcodec_free_context(&enc->Encoder);
            }
}

void TTranscodeTask::ReleaseOutputs() {
    for (size_t k = 0; k < m_outputs.size(); ++k) {
        // The shared pointer keeps the file alive while its context is released.
        std::shared_ptr<TOutputFile> file = m_outputs[k];
        // After the first listing sets Context to null, the repeated listings of a joined output
        // are skipped.
        if (!file->Context) continue;  // a joined output released at its first listing
        AVFormatContext* oc = file->Context;
        // IO is closed only for formats that use a file and only if it was opened.
        if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) CloseOutputIO(&oc->pb);
        // The encode states are released before the format context they refer to is freed.
        file->Streams.clear();
        gAVFormat.avformat_free_context(oc);
        file->Context = nullptr;
        // Not committed by FinishOutputs: what was written goes again.
        if (file->Target) file->Target->Discard();
    }
    m_outputs.clear();
}

void TTranscodeTask::ReleaseInputs() {
    m_damage.UnwatchAll();
    m_inputs.clear();
    m_inputNames.clear();
}

void TTranscodeTask::CloseFiles() {
    // FinishOutputs runs before ReleaseOutputs, because ReleaseOutputs discards any target that
    // FinishOutputs has not committed.
    ReleaseStreams();
    FinishOutputs();
    ReleaseOutputs();
    ReleaseInputs();
    // The vstats file is closed once and the pointer cleared, so a second call does nothing.
    if (m_vstats) std::fclose(m_vstats);
    m_vstats = nullptr;
    m_s.FrameHooks.Release();
    m_hookConverter.Reset();
    m_previewConverter.Reset();
    m_previewer.reset();
    m_s.FreeOptionHolders();
}
