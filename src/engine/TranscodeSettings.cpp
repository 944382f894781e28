/*
 * Turns option name/value pairs into transcoding settings and checks them. ParseOption sends each
 * name to a field or a helper. Any name it does not know goes to SetCodecOption, which tries it on
 * placeholder codec, container and scaler contexts (the option holders). Each accepted name is
 * recorded in optionNames_, so CopyCodecOptions can later apply those values to real contexts.
 * ResetSettings must run first because it allocates the holders; SetCodecOptionImpl refuses every
 * option while there is no container holder. Choosing a codec or muxer swaps in a matching holder
 * and carries the accepted values across.
 */
#include "engine/TranscodeSettings.h"

#include <QCoreApplication>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <set>

#include "engine/FrameHook.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "platform/Format.h"

// ---------------------------------------------------------------- helpers

namespace OptText {


// Strips every leading and trailing byte at or below ' ' (space plus all control characters); the
// unsigned cast keeps bytes of 0x80 and above, so "  42\n" becomes "42" and UTF-8 text is left
// whole.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Only ASCII 'A'-'Z' change; all other bytes pass through as they are, whatever the locale.
std::string LowerCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Accepts an optional sign, then a "$" or "0x"/"0X" hex prefix, then digits: "$FF" gives 255 and
// "-0x10" gives -16.
int64_t StrToInt64(const std::string& s) {
    const std::string t = Trim(s);
    const char* p = t.c_str();
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    int base = 10;
    if (*p == '$') {
        base = 16;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtoull would itself skip leading blanks and take its own sign, so this check rejects an
    // empty digit part, a second sign ("--5") and blanks after the sign or prefix.
    if (*p == '\0' || *p == '+' || *p == '-' || static_cast<unsigned char>(*p) <= ' ')
        throw EConvertError(Format("'%s' is not a valid integer value", s.c_str()));
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, base);
    // The trailing text must be empty, so "12a" fails. The limit lets a negative magnitude go one
    // past INT64_MAX, so "-9223372036854775808" is accepted while "9223372036854775808" is not.
    if (*end != '\0' || errno == ERANGE || v > uint64_t(std::numeric_limits<int64_t>::max()) + (neg ? 1u : 0u))
        throw EConvertError(Format("'%s' is not a valid integer value", s.c_str()));
    // The negation is done on the unsigned value, so a magnitude of 2^63 becomes the lowest
    // int64_t without a signed overflow.
    return neg ? int64_t(0 - v) : int64_t(v);
}

// Parses as 64-bit and then range-checks, so "3000000000" fails with the same message as text that
// is not a number.
int StrToInt(const std::string& s) {
    const int64_t v = StrToInt64(s);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EConvertError(Format("'%s' is not a valid integer value", s.c_str()));
    return int(v);
}

// Reads a decimal number at the start of text with "." as the decimal separator whatever the
// process locale says; returns the characters used (0: none).
size_t ReadDecimal(const char* text, size_t length, double& value) {
    // std::from_chars does not take a leading '+', so one is skipped here and still counted in the
    // result; "+1.5x" (length 5) returns 4.
    const size_t start = length > 0 && text[0] == '+' ? 1 : 0;
    // Rejects "+-", which from_chars would otherwise read as a negative number after the skipped
    // plus.
    if (start == 1 && length > 1 && text[1] == '-') return 0;
    const auto r = std::from_chars(text + start, text + length, value, std::chars_format::general);
    if (r.ec != std::errc()) return 0;
    return size_t(r.ptr - text);
}

// The whole trimmed text must be used, so "1.5kg" is rejected. from_chars reads "inf" and "nan",
// so those are rejected by the finiteness test instead.
double StrToFloat(const std::string& s) {
    const std::string t = Trim(s);
    double v = 0;
    if (t.empty() || ReadDecimal(t.data(), t.size(), v) != t.size() || !std::isfinite(v))
        throw EConvertError(Format("'%s' is not a valid floating point value", s.c_str()));
    return v;
}

// Packs the first character into the lowest byte: "H264" gives 0x34363248. The caller must pass at
// least four characters; TagOption makes sure there are exactly four.
uint32_t FourCC(const std::string& tag) {
    return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
           uint32_t(uint8_t(tag[3])) << 24;
}

}  // namespace OptText

using namespace OptText;

// Formats the time in UTC with a fixed zero microsecond part, so 0 gives
// "1970-01-01T00:00:00.000000Z".
std::string CreationTimeText(int64_t unixSeconds) {
    const std::time_t t = std::time_t(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return text;
}

namespace {

// While it lives, the calling thread reads and writes numbers the C way ("0.71"), whatever
// locale the process runs in: the media library parses and prints option values with the C
// library's locale-dependent number functions.
class TCNumericScope {
public:
    TCNumericScope() {
        // The C locale object is created once for the process and shared by all scopes. If
        // newlocale fails, old_ stays null and the destructor does nothing.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        // uselocale changes only the calling thread. Each scope restores the locale it replaced,
        // so nested scopes (ParseOption, then SetCodecOptionImpl, then CopyOptionValues) unwind
        // correctly.
        if (cLocale) old_ = uselocale(cLocale);
    }
    ~TCNumericScope() {
        if (old_) uselocale(old_);
    }
    TCNumericScope(const TCNumericScope&) = delete;
    TCNumericScope& operator=(const TCNumericScope&) = delete;

private:
    // Null means nothing was switched.
    locale_t old_ = locale_t(nullptr);
};

// Only the exact text "0" is false; "false", "no" and "" all read as true.
bool StrToBool(const std::string& s) { return s != "0"; }

// line is the caller's __LINE__ and is used only in the message; any value that is not exactly
// four characters throws.
uint32_t TagOption(const std::string& value, int line) {
    if (value.size() != 4) throw EAssertionFailed(Format("Assertion failure (ConvertTask.cpp, line %d)", line));
    return FourCC(value);
}

void Info(const void* sender, const std::string& msg) { MediaLogger().Log(sender, llInfo, msg); }

// Keeps the first copy of each name in its original order. optionNames_ gains an entry every time
// an option is set, so without this a repeated name would be copied once per setting.
std::vector<std::string> UniqueNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& n : names)
        if (seen.insert(n).second) out.push_back(n);
    return out;
}

// Copies the values of the named options from one AVOption object to another, skipping
// options either side lacks or refuses.
void CopyOptionValues(void* from, void* to, const std::vector<std::string>& names, int mask) {
    // av_opt_get prints values and av_opt_set parses them, so both sides must use the same C
    // number format.
    const TCNumericScope cNumbers;
    for (const std::string& name : UniqueNames(names)) {
        // mask is handed to av_opt_find as the required option flags; 0 accepts an option of any
        // kind.
        if (!gAVUtil.av_opt_find(from, name.c_str(), nullptr, mask, AV_OPT_SEARCH_CHILDREN)) continue;
        uint8_t* buf = nullptr;
        // av_opt_get allocates the text; a value the target refuses is skipped without notice.
        if (gAVUtil.av_opt_get(from, name.c_str(), AV_OPT_SEARCH_CHILDREN, &buf) >= 0 && buf) {
            gAVUtil.av_opt_set(to, name.c_str(), reinterpret_cast<const char*>(buf), AV_OPT_SEARCH_CHILDREN);
        }
        // Runs on every pass, so the buffer is released whether or not the get succeeded.
        gAVUtil.av_free(buf);
    }
}

}  // namespace

// ---------------------------------------------------------------- life cycle

TTranscodeSettings::TTranscodeSettings() = default;

// Releases the holders; hooks and filter lists are cleaned up by their own members.
TTranscodeSettings::~TTranscodeSettings() { FreeOptionHolders(); }

// Resets only the plain values in the base part; holders, hooks, filter lists and optionNames_ are
// left as they are, which is why ResetSettings clears those one by one.
void TTranscodeSettings::ResetValues() { static_cast<TTranscodeValues&>(*this) = TTranscodeValues(); }

// avcodec_free_context nulls each slot and the other two pointers are nulled by hand, so a second
// call does nothing.
void TTranscodeSettings::FreeOptionHolders() {
    for (auto& h : codecHolders_)
        if (h) gAVCodec.avcodec_free_context(&h);
    if (formatHolder_) {
        gAVFormat.avformat_free_context(formatHolder_);
        formatHolder_ = nullptr;
    }
    if (scalerHolder_) {
        gSwScale.sws_freeContext(scalerHolder_);
        scalerHolder_ = nullptr;
    }
}

void TTranscodeSettings::ResetOptionHolders() {
    FreeOptionHolders();
    // A context with no codec accepts only the generic codec options; RebuildCodecHolder later
    // swaps in one that knows a codec's private options.
    for (auto& h : codecHolders_) h = gAVCodec.avcodec_alloc_context3(nullptr);
    formatHolder_ = gAVFormat.avformat_alloc_context();
    // The 16x16 YUV420P scaler is never used to scale; it exists only to hold and check scaler
    // options.
    scalerHolder_ = gSwScale.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, SwsFlags,
                                            nullptr, nullptr, nullptr);
    // If this throws, the holders already allocated stay in place and are freed by the next
    // FreeOptionHolders or by the destructor.
    if (!formatHolder_ || !scalerHolder_) throw ConvertException("Cannot allocate the option holders");
    for (auto* h : codecHolders_)
        if (!h) throw ConvertException("Cannot allocate the option holders");
}

void TTranscodeSettings::ResetSettings() {
    ResetValues();
    FrameHooks.Release();
    // Cleared so that the recorded names cannot be copied onto the fresh holders or onto later
    // targets.
    optionNames_.clear();
    videoBsf_.clear();
    audioBsf_.clear();
    subtitleBsf_.clear();
    // Runs last, after the values are reset, so the holders start empty.
    ResetOptionHolders();
}

// The holder of a kind follows the codec named for that kind, so that the codec's private
// options (for example those of the libx264 wrapper) are accepted and checked. Options set
// so far move over to the new holder.
void TTranscodeSettings::RebuildCodecHolder(AVMediaType kind, const std::string& codecName) {
    // kind indexes codecHolders_ directly, so only the media kinds that array covers may be
    // passed.
    AVCodecContext* old = codecHolders_[kind];
    // Before ResetSettings has run there is no holder to replace.
    if (!old) return;
    const AVCodec* codec = gAVCodec.avcodec_find_encoder_by_name(codecName.c_str());
    // A decoder name is accepted too, so a name that exists only as a decoder still sets the
    // holder.
    if (!codec) codec = gAVCodec.avcodec_find_decoder_by_name(codecName.c_str());
    // An unknown name, a codec of another media type, or the codec already held keeps the current
    // holder.
    if (!codec || codec->type != kind || old->codec == codec) return;
    AVCodecContext* fresh = gAVCodec.avcodec_alloc_context3(codec);
    if (!fresh) return;
    // Every recorded name is tried with mask 0, including names set for other kinds. A name the
    // new codec lacks is dropped, along with its value.
    CopyOptionValues(old, fresh, optionNames_, 0);
    gAVCodec.avcodec_free_context(&old);
    codecHolders_[kind] = fresh;
}

void TTranscodeSettings::SetFileFormatName(const std::string& name) {
    std::string format = name;
    if (format == "pgmyuv") {
        format = "image2";
        PgmYuvHack = true;
        Info(this, "pgmyuv format is deprecated, use image2");
    }
    FileFormatName = format;
    // With a muxer of that name the container holder takes its private options too.
    if (!formatHolder_ || !gAVFormat.av_guess_format(format.c_str(), nullptr, nullptr)) return;
    // Same muxer as now: keeping the holder keeps its private option values.
    if (formatHolder_->oformat && std::strcmp(formatHolder_->oformat->name, format.c_str()) == 0) return;
    AVFormatContext* fresh = nullptr;
    // If the output context cannot be made, the old holder stays.
    if (gAVFormat.avformat_alloc_output_context2(&fresh, nullptr, format.c_str(), nullptr) < 0 || !fresh) return;
    CopyOptionValues(formatHolder_, fresh, optionNames_, 0);
    gAVFormat.avformat_free_context(formatHolder_);
    formatHolder_ = fresh;
}

// ---------------------------------------------------------------- generic options

bool TTranscodeSettings::SetCodecOption(const std::string& name0, const std::string& value0) {
    // Trims both parts, so " b = 800 " reaches the implementation as "b" and "800".
    return SetCodecOptionImpl(Trim(name0), Trim(value0));
}

// Tries the codec holders first, then the container holder, then the scaler holder, then a
// one-letter kind prefix. It returns true only when some holder took the value.
bool TTranscodeSettings::SetCodecOptionImpl(const std::string& name, const std::string& value) {
    const TCNumericScope cNumbers;
    if (name.empty() || value.empty() || !formatHolder_) return false;
    bool found = false, rejected = false;
    std::string recorded = name;
    // Each codec holder is searched with its kind's mask, so a name shared by several kinds is set
    // in all of them. The loop stops at the first holder that refuses the value.
    for (int kind = 0; kind < kMediaKindCount && !rejected; ++kind) {
        AVCodecContext* holder = codecHolders_[kind];
        if (!gAVUtil.av_opt_find(holder, name.c_str(), nullptr, kOptionKindMask[kind], AV_OPT_SEARCH_CHILDREN))
            continue;
        found = true;
        if (gAVUtil.av_opt_set(holder, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0) rejected = true;
    }
    if (!found) {
        // Container and scaler are searched with no flag filter, and only the first holder that
        // has the name gets the value.
        for (void* holder : {static_cast<void*>(formatHolder_), static_cast<void*>(scalerHolder_)}) {
            if (!gAVUtil.av_opt_find(holder, name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN)) continue;
            found = true;
            rejected = gAVUtil.av_opt_set(holder, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0;
            break;
        }
    }
    // Prefix form: "vb" with no exact match becomes "b" on the video holder, and "b" is what gets
    // recorded, so later copies use the real option name.
    if (!found && name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
        const AVMediaType kind =
            name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : name[0] == 'v' ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_SUBTITLE;
        const std::string rest = name.substr(1);
        AVCodecContext* holder = codecHolders_[kind];
        if (gAVUtil.av_opt_find(holder, rest.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN)) {
            found = true;
            recorded = rest;
            rejected = gAVUtil.av_opt_set(holder, rest.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN) < 0;
        }
    }
    // A refused value is reported through the media library's log and is not recorded.
    if (found && rejected) {
        gAVUtil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(), name.c_str());
        return false;
    }
    if (!found) return false;
    // Only accepted names are recorded, and repeats are kept; UniqueNames removes them when values
    // are copied.
    optionNames_.push_back(recorded);
    // After every accepted option, a nonzero video "debug" or container "fdebug" raises the logger
    // to debug level. A read that fails leaves 0 and changes nothing.
    int64_t debug = 0, fdebug = 0;
    gAVUtil.av_opt_get_int(codecHolders_[AVMEDIA_TYPE_VIDEO], "debug", 0, &debug);
    gAVUtil.av_opt_get_int(formatHolder_, "fdebug", 0, &fdebug);
    if (debug != 0 || fdebug != 0) MediaLogger().SetLogLevel(llDebug);
    return true;
}

// A name that starts with 'a' is checked on the audio holder and every other name on the video
// holder, by reading its "b" after the set.
void TTranscodeSettings::SetBitrateOption(const std::string& name, const std::string& value) {
    if (!SetCodecOption(name, value)) return;
    AVCodecContext* holder = codecHolders_[!name.empty() && name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO];
    int64_t b = 0;
    // The unit is bits per second, so "-b 800" meant as 800 kbit/s reads back as 800 and warns.
    if (gAVUtil.av_opt_get_int(holder, "b", 0, &b) >= 0 && b < 1000)
        MediaLogger().Log(this, llWarning,
                          "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

// holder is the source and target the destination; every recorded name matching mask is applied. A
// null on either side does nothing.
void TTranscodeSettings::CopyCodecOptions(void* target, void* holder, int mask) const {
    if (!target || !holder) return;
    CopyOptionValues(holder, target, optionNames_, mask);
}

// Gives 0 when kind is out of range, when there is no holder, or when "strict" cannot be read.
int TTranscodeSettings::HolderStrictness(AVMediaType kind) const {
    int64_t v = 0;
    if (kind >= 0 && kind < kMediaKindCount && codecHolders_[kind])
        gAVUtil.av_opt_get_int(codecHolders_[kind], "strict", 0, &v);
    return int(v);
}

int TTranscodeSettings::HolderSwsFlags() const {
    // Starts from SwsFlags, so that value is returned when there is no scaler holder.
    int64_t v = SwsFlags;
    if (scalerHolder_) gAVUtil.av_opt_get_int(scalerHolder_, "sws_flags", 0, &v);
    return int(v);
}

// ---------------------------------------------------------------- codecs

void TTranscodeSettings::SetAudioCodec(const std::string& name) {
    if (name.empty()) return;
    // "copy" only sets the stream-copy flag; the codec name and the holder are left as they are.
    if (name == "copy") {
        AudioStreamCopy = true;
        return;
    }
    AudioCodecName = name;
    RebuildCodecHolder(AVMEDIA_TYPE_AUDIO, name);
}

void TTranscodeSettings::SetVideoCodec(const std::string& name) {
    if (name.empty()) return;
    if (name == "copy") {
        VideoStreamCopy = true;
        return;
    }
    VideoCodecName = name;
    RebuildCodecHolder(AVMEDIA_TYPE_VIDEO, name);
}

void TTranscodeSettings::SetSubtitleCodec(const std::string& name) {
    if (name.empty()) return;
    if (name == "copy") {
        SubtitleStreamCopy = true;
        return;
    }
    SubtitleCodecName = name;
    RebuildCodecHolder(AVMEDIA_TYPE_SUBTITLE, name);
}

// An empty name succeeds with AV_CODEC_ID_NONE, meaning no codec was asked for. Every failure sets
// errorText and leaves codecId as NONE.
bool TTranscodeSettings::FindCodec(const std::string& name, AVMediaType kind, int strictness, bool encoder,
                                   AVCodecID& codecId, std::string& errorText) const {
    codecId = AV_CODEC_ID_NONE;
    if (name.empty()) return true;
    const char* what = encoder ? "encoder" : "decoder";
    const AVCodec* codec = encoder ? gAVCodec.avcodec_find_encoder_by_name(name.c_str())
                                   : gAVCodec.avcodec_find_decoder_by_name(name.c_str());
    if (!codec) {
        errorText = Format("Unknown %s '%s'", what, name.c_str());
        return false;
    }
    if (codec->type != kind) {
        errorText = Format("Invalid %s type '%s'", what, name.c_str());
        return false;
    }
    // An experimental codec is allowed only at FF_COMPLIANCE_EXPERIMENTAL (-2) or lower, which is
    // the level "-strict experimental" selects.
    if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strictness > FF_COMPLIANCE_EXPERIMENTAL) {
        errorText = Format(
            "%s '%s' is experimental and might produce bad results.\r\n"
            "Add '-strict experimental' if you want to use it.",
            what, codec->name);
        // Looks up the default codec for the same ID so the message can point to one that is not
        // experimental.
        const AVCodec* def = encoder ? gAVCodec.avcodec_find_encoder(codec->id) : gAVCodec.avcodec_find_decoder(codec->id);
        if (def && !(def->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
            errorText += Format("\r\nOr use the non experimental %s '%s'.", what, def->name);
        return false;
    }
    codecId = codec->id;
    return true;
}

// ---------------------------------------------------------------- bitstream filters, hooks

const std::vector<std::string>& TTranscodeSettings::BitstreamFilters(char kind) const {
    // Any kind other than 'v' or 'a' returns the subtitle list.
    return kind == 'v' ? videoBsf_ : kind == 'a' ? audioBsf_ : subtitleBsf_;
}

// Joins the queued filters with commas, for example "f1,f2", and parses them as one chain. The
// returned context belongs to the caller.
AVBSFContext* TTranscodeSettings::TakeBitstreamFilterChain(char kind) {
    std::vector<std::string>& chain = kind == 'v' ? videoBsf_ : kind == 'a' ? audioBsf_ : subtitleBsf_;
    if (chain.empty()) return nullptr;
    std::string text;
    for (const auto& f : chain) text += (text.empty() ? "" : ",") + f;
    // Cleared before parsing, so the queue is used up even when the parse throws.
    chain.clear();
    AVBSFContext* bsf = nullptr;
    if (gAVCodec.av_bsf_list_parse_str(text.c_str(), &bsf) < 0 || !bsf)
        throw ConvertException(Format("Unknown bitstream filter %s", text.c_str()));
    return bsf;
}

void TTranscodeSettings::AddBitstreamFilter(const std::string& name, const std::string& value) {
    // An empty value, or one with no filter name before '=', is ignored without notice.
    if (value.empty() || value[0] == '=') return;
    const size_t eq = value.find('=');
    // The filter name is the text before the first '=': "name=key=value" gives "name".
    const std::string filter = Trim(eq != std::string::npos && eq >= 1 ? value.substr(0, eq) : value);
    // The whole text must also read as a filter with its options ("name=key=value:..."),
    // so that the chain can be built when the stream is created.
    AVBSFContext* probe = nullptr;
    if (!gAVCodec.av_bsf_get_by_name(filter.c_str()) ||
        gAVCodec.av_bsf_list_parse_str(Trim(value).c_str(), &probe) < 0)
        throw ConvertException(Format("Unknown bitstream filter %s", Trim(value).c_str()));
    // The probe only proves the text parses; it is freed, and the text is parsed again in
    // TakeBitstreamFilterChain.
    gAVCodec.av_bsf_free(&probe);
    // "vbsf" queues for video, "absf" for audio, and any other name (such as "sbsf") for
    // subtitles.
    std::vector<std::string>& chain = name[0] == 'v' ? videoBsf_ : name[0] == 'a' ? audioBsf_ : subtitleBsf_;
    chain.push_back(Trim(value));
}

void TTranscodeSettings::AddFrameHook(const std::string& value) {
    std::vector<std::string> words;
    // If the text contains any '|', only bars split it; otherwise spaces do. So "a b|c" gives "a
    // b" and "c", while "mod.so -c 3" gives three words.
    const bool bars = value.find('|') != std::string::npos;
    std::string word;
    auto flush = [&] {
        // Empty words are dropped, so repeated separators add nothing; at most 254 words are kept.
        if (!word.empty() && words.size() < 254) words.push_back(word);
        word.clear();
    };
    for (char c : value) {
        if (bars ? c == '|' : c == ' ')
            flush();
        else
            word += c;
    }
    flush();
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // argv ends in a null pointer, and its entries point into words, which lives until Add
    // returns.
    argv.push_back(nullptr);
    if (words.empty() || FrameHooks.Add(int(words.size()), argv.data()) != 0)
        throw ConvertException("Failed to add video hook function: " + value);
    // Set only once a hook has been added.
    VideoHooksActive = true;
}

// ---------------------------------------------------------------- value parsers

int64_t TTranscodeSettings::ParseTime(const std::string& name, const std::string& value, bool duration) const {
    // The result is in microseconds; a duration of "1:30" gives 90000000. A parse failure and
    // AV_NOPTS_VALUE are both treated as invalid.
    int64_t us = 0;
    if (gAVUtil.av_parse_time(&us, value.c_str(), duration ? 1 : 0) < 0 || us == AV_NOPTS_VALUE)
        throw ConvertException(Format("Invalid %s specification for %s: %s", duration ? "duration" : "date",
                                      name.c_str(), value.c_str()));
    return us;
}

void TTranscodeSettings::SetFrameRate(const std::string& value) {
    AVRational r{0, 0};
    if (gAVUtil.av_parse_video_rate(&r, value.c_str()) < 0) throw ConvertException("Incorrect frame rate");
    // FrameRate is written only after a successful parse, so a bad value leaves the old rate.
    FrameRate = r;
}

void TTranscodeSettings::SetFrameSize(const std::string& value) {
    int w = 0, h = 0;
    if (gAVUtil.av_parse_video_size(&w, &h, value.c_str()) < 0) throw ConvertException("Incorrect frame size");
    FrameWidth = w;
    FrameHeight = h;
}

// "16:9" gives about 1.778; any other text must read entirely as a decimal number such as "1.33".
void TTranscodeSettings::SetAspect(const std::string& value) {
    double ar = 0;
    const size_t colon = value.find(':');
    if (colon != std::string::npos) {
        // strtol stops at the first non-digit and is not checked, so "16x:9" still reads as 16/9.
        // A zero or negative height gives 0, which is rejected below.
        const long x = std::strtol(value.c_str(), nullptr, 10);
        const long y = std::strtol(value.c_str() + colon + 1, nullptr, 10);
        ar = y > 0 ? double(x) / double(y) : 0.0;
    } else {
        const std::string t = Trim(value);
        if (t.empty() || ReadDecimal(t.data(), t.size(), ar) != t.size() || !std::isfinite(ar)) ar = 0;
    }
    if (ar == 0) throw ConvertException("Incorrect aspect ratio specification.");
    FrameAspectRatio = float(ar);
}

void TTranscodeSettings::SetPixelFormat(const std::string& value) {
    // "list" logs one line per format index and returns without changing FramePixFmt.
    if (value == "list") {
        char buf[128];
        for (int i = -1; i <= 66; ++i) {
            buf[0] = '\0';
            gAVUtil.av_get_pix_fmt_string(buf, sizeof buf, AVPixelFormat(i));
            Info(this, Trim(buf));
        }
        return;
    }
    const AVPixelFormat f = gAVUtil.av_get_pix_fmt(value.c_str());
    if (f == AV_PIX_FMT_NONE) throw ConvertException(Format("Unknown pixel format requested: %s", value.c_str()));
    FramePixFmt = f;
}

void TTranscodeSettings::SetSampleFormat(const std::string& value) {
    if (value == "list") {
        char buf[128];
        for (int i = -1; i <= 4; ++i) {
            buf[0] = '\0';
            gAVUtil.av_get_sample_fmt_string(buf, sizeof buf, AVSampleFormat(i));
            Info(this, Trim(buf));
        }
        return;
    }
    // Any name is stored as av_get_sample_fmt returns it, with no check here; an unknown name
    // stores AV_SAMPLE_FMT_NONE.
    AudioSampleFmt = gAVUtil.av_get_sample_fmt(value.c_str());
}

void TTranscodeSettings::SetCrop(const std::string& name, const std::string& value) {
    const int v = StrToInt(value);
    // Zero and negative crops are ignored, but text that is not an integer still throws from
    // StrToInt.
    if (v <= 0) return;
    const bool vertical = name == "croptop" || name == "cropbottom";
    // Each accepted crop shrinks the frame, so crops add up. From width 720, cropleft 8 leaves
    // 712, and cropright 8 then leaves 704.
    if (vertical ? v >= FrameHeight : v >= FrameWidth)
        throw ConvertException(Format(
            "%s crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.",
            vertical ? "Vertical" : "Horizontal"));
    MediaLogger().Log(this, llWarning, "CropXXX is deprecated in favor of the crop avfilter");
    if (name == "croptop") CropTop = v;
    else if (name == "cropbottom") CropBottom = v;
    else if (name == "cropleft") CropLeft = v;
    else CropRight = v;
    if (vertical) FrameHeight -= v;
    else FrameWidth -= v;
}

void TTranscodeSettings::SetMatrix(std::vector<uint16_t>& matrix, const std::string& value) {
    // Built in a local vector so the target matrix is left untouched when a syntax error throws.
    std::vector<uint16_t> m(64);
    const char* p = value.c_str();
    for (int i = 0; i < 64; ++i) {
        // atoi gives 0 for text that is not a number, and the cast to uint16_t wraps out-of-range
        // values. Text after the 64th coefficient is ignored.
        m[i] = uint16_t(std::atoi(p));
        p = std::strchr(p, ',');
        // Fewer than 64 commas-separated values throw, naming the index of the coefficient where
        // the text ran out.
        if (!p && i < 63) throw ConvertException(Format("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i));
        if (p) ++p;
    }
    matrix = m;
}

// ---------------------------------------------------------------- the interpreter

void TTranscodeSettings::ParseOption(const std::string& name, const std::string& value) {
    // One C-locale scope covers every branch, including helpers that open their own nested scope.
    const TCNumericScope cNumbers;
    const std::string& n = name;
    auto is = [&n](std::initializer_list<const char*> names) {
        for (const char* s : names)
            if (n == s) return true;
        return false;
    };
    auto integer = [&value] { return StrToInt(value); };
    auto boolean = [&value] { return StrToBool(value); };
    auto single = [&value] { return float(StrToFloat(value)); };

    // Accepted and only logged, so these options do not fall through to SetCodecOption.
    if (is({"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i", "y", "benchmark"})) {
        Info(this, "Do nothing: option - " + n);
    } else if (n == "loglevel") {
        MediaLogger().SetLogLevelByName(value);
    } else if (n == "f") {
        SetFileFormatName(value);
    } else if (n == "map") {
        // "file:stream[:syncfile:syncstream]". Each separator can be any one character, and base 0
        // reads "0x" hex and leading-zero octal. "0:1" gives a sync of 0:1, while "0:1:2:3" gives
        // a sync of 2:3.
        TStreamMap m;
        const char* p = value.c_str();
        char* e = nullptr;
        m.FileIndex = int(std::strtol(p, &e, 0));
        p = *e ? e + 1 : e;
        m.StreamIndex = int(std::strtol(p, &e, 0));
        p = e;
        if (*p) {
            ++p;
            m.SyncFileIndex = int(std::strtol(p, &e, 0));
            p = *e ? e + 1 : e;
            m.SyncStreamIndex = int(std::strtol(p, &e, 0));
        } else {
            m.SyncFileIndex = m.FileIndex;
            m.SyncStreamIndex = m.StreamIndex;
        }
        StreamMaps.push_back(m);
    } else if (n == "map_meta_data") {
        // "out:in"; a missing input part leaves InFile as 0.
        TMetaDataMap m;
        char* e = nullptr;
        m.OutFile = int(std::strtol(value.c_str(), &e, 0));
        if (*e) ++e;
        m.InFile = int(std::strtol(e, nullptr, 0));
        MetaDataMaps.push_back(m);
    } else if (n == "t") {
        RecordingTime = ParseTime(n, value, true);
        // The callback, if one is set, hears about the new recording time right away.
        if (OnRecordingTime) OnRecordingTime(RecordingTime);
    } else if (n == "fs") {
        LimitFileSize = StrToInt64(value);
    } else if (n == "ss") {
        StartTime = ParseTime(n, value, true);
    } else if (n == "itsoffset") {
        InputTsOffset = ParseTime(n, value, true);
    } else if (n == "itsscale") {
        // "index:scale". A scale that cannot be read stays 0. The value applies to the input file
        // NextInputIndex and is dropped if that index is out of range.
        char* e = nullptr;
        const long index = std::strtol(value.c_str(), &e, 0);
        if (*e) ++e;
        double scale = 0;
        ReadDecimal(e, std::strlen(e), scale);
        if (index < 0 || index >= kMaxStreams)
            throw ConvertException(Format("stream index over MAX_STREAMS(%d)", kMaxStreams));
        if (NextInputIndex >= 0 && NextInputIndex < kMaxFiles) InputTsScale[NextInputIndex][index] = scale;
    } else if (n == "timestamp") {
        // A date in microseconds, rounded to the nearest whole second; 1.6 s gives 2.
        RecordingTimestamp = int64_t(std::llround(double(ParseTime(n, value, false)) / 1000000.0));
    } else if (n == "metadata") {
        // Splits at the first '=', so the value part may itself contain '='.
        const size_t eq = value.find('=');
        if (eq == std::string::npos) throw ConvertException("Missing =");
        Metadata.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (n == "dframes") {
        MaxFrames[flData] = integer();
    } else if (n == "timelimit") {
        MediaLogger().Log(this, llWarning, "Warning: -timelimit not implemented on Linux");
    } else if (n == "dump") {
        PacketDump = boolean();
    } else if (n == "hex") {
        HexDump = boolean();
    } else if (n == "re") {
        RateEmulation = boolean();
    } else if (n == "loop_input") {
        LoopInput = boolean();
    } else if (n == "loop_output") {
        LoopOutput = integer();
    } else if (n == "v") {
        Verbose = integer();
    } else if (n == "target") {
        ParseTarget(value);
    } else if (n == "threads") {
        throw ConvertException("TODO: option - " + n);
    } else if (n == "vsync") {
        VideoSyncMethod = integer();
    } else if (n == "async") {
        AudioSyncMethod = integer();
    } else if (n == "adrift_threshold") {
        AudioDriftThreshold = single();
    } else if (n == "vglobal") {
        VideoGlobalHeader = integer();
    } else if (n == "copyts") {
        CopyTs = true;
    } else if (n == "shortest") {
        Shortest = boolean();
    } else if (n == "dts_delta_threshold") {
        DtsDeltaThreshold = single();
    } else if (n == "programid") {
        ProgramId = integer();
    } else if (n == "xerror") {
        ExitOnError = true;
    } else if (n == "copyinkf") {
        CopyInitialNonKeyframes = integer();
    } else if (is({"b", "vb"})) {
        SetBitrateOption(n, value);
    } else if (n == "vframes") {
        MaxFrames[flVideo] = integer();
    } else if (n == "r") {
        SetFrameRate(value);
    } else if (n == "s") {
        SetFrameSize(value);
    } else if (n == "aspect") {
        SetAspect(value);
    } else if (n == "pix_fmt") {
        SetPixelFormat(value);
    } else if (is({"croptop", "cropbottom", "cropleft", "cropright"})) {
        SetCrop(n, value);
    } else if (is({"padtop", "padbottom", "padleft", "padright", "padcolor"})) {
        throw ConvertException("Please use vfilters=pad");
    } else if (n == "intra") {
        IntraOnly = boolean();
    } else if (n == "vn") {
        VideoDisable = boolean();
    } else if (n == "vdt") {
        VideoDiscard = integer();
    } else if (n == "qscale") {
        // The negated test also rejects NaN.
        const float q = single();
        if (!(q > 0.0f && q <= 255.0f)) throw ConvertException("qscale must be > 0.0 and <= 255");
        VideoQScale = q;
    } else if (n == "rc_override") {
        RcOverride = value;
        HasRcOverride = true;
    } else if (n == "vcodec") {
        SetVideoCodec(value);
    } else if (n == "me_threshold") {
        MeThreshold = integer();
    } else if (n == "sameq") {
        SameQuality = boolean();
    } else if (n == "pass") {
        const int p = integer();
        if (p != 1 && p != 2) throw ConvertException("pass number can be only 1 or 2");
        Pass = p;
    } else if (n == "passlogfile") {
        PassLogFile = value;
    } else if (n == "deinterlace") {
        Deinterlace = boolean();
    } else if (n == "psnr") {
        Psnr = boolean();
    } else if (n == "vstats") {
        // The name uses the local time as HHMMSS inside the application directory; at 14:05:09 it
        // ends in "vstats_140509.log".
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char hms[16];
        std::strftime(hms, sizeof hms, "%H%M%S", &tm);
        const std::string dir = QCoreApplication::applicationDirPath().toStdString() + "/";
        VStatsFile = Format("%svstats_%s.log", dir.c_str(), hms);
    } else if (n == "vstats_file") {
        VStatsFile = value;
    } else if (n == "vhook") {
        AddFrameHook(value);
    } else if (is({"vfilters", "vf"})) {
        // An empty value keeps the previous filter text.
        if (!value.empty()) VideoFilters = value;
    } else if (n == "intra_matrix") {
        SetMatrix(IntraMatrix, value);
    } else if (n == "inter_matrix") {
        SetMatrix(InterMatrix, value);
    } else if (n == "top") {
        TopFieldFirst = integer();
    } else if (n == "dc") {
        IntraDcPrecision = integer();
    } else if (n == "vtag") {
        VideoCodecTag = TagOption(value, __LINE__);
    } else if (is({"newvideo", "newaudio", "newsubtitle"})) {
        // OnNewStream is set only while an output file is open, so these options need one to exist
        // first.
        if (!OnNewStream) throw ConvertException("At least one output file must be specified");
        OnNewStream(n);
    } else if (n == "vlang") {
        VideoLanguage = value;
    } else if (n == "qphist") {
        QpHist = boolean();
    } else if (n == "force_fps") {
        ForceFps = boolean();
    } else if (n == "streamid") {
        // The value needs non-empty text on both sides of the first colon, for example "0:256";
        // each side must be an integer.
        const size_t colon = value.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 >= value.size())
            throw ConvertException(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                                          value.c_str(), n.c_str()));
        const int index = StrToInt(value.substr(0, colon));
        const int id = StrToInt(value.substr(colon + 1));
        if (index < 0 || index >= kMaxStreams)
            throw ConvertException(Format("stream index over MAX_STREAMS(%d)", kMaxStreams));
        StreamIdMap[index] = id;
    } else if (n == "ab") {
        SetBitrateOption(n, value);
    } else if (n == "aframes") {
        MaxFrames[flAudio] = integer();
    } else if (n == "aq") {
        AudioQScale = single();
    } else if (n == "ar") {
        // Zero or negative rates and channel counts are ignored, so the previous value stays.
        const int v = integer();
        if (v > 0) AudioSampleRate = v;
    } else if (n == "ac") {
        const int v = integer();
        if (v > 0) AudioChannels = v;
    } else if (n == "an") {
        AudioDisable = boolean();
    } else if (n == "acodec") {
        SetAudioCodec(value);
    } else if (n == "atag") {
        AudioCodecTag = TagOption(value, __LINE__);
    } else if (n == "vol") {
        AudioVolume = integer();
    } else if (n == "alang") {
        AudioLanguage = value;
    } else if (n == "sample_fmt") {
        SetSampleFormat(value);
    } else if (n == "sn") {
        SubtitleDisable = boolean();
    } else if (n == "scodec") {
        SetSubtitleCodec(value);
    } else if (n == "slang") {
        SubtitleLanguage = value;
    } else if (n == "stag") {
        SubtitleCodecTag = TagOption(value, __LINE__);
    } else if (n == "vc") {
        VideoChannel = integer();
    } else if (n == "tvstd") {
        VideoStandard = value;
    } else if (n == "isync") {
        InputSync = boolean();
    } else if (n == "muxdelay") {
        MuxMaxDelay = single();
    } else if (n == "muxpreload") {
        MuxPreload = single();
    } else if (is({"absf", "vbsf", "sbsf"})) {
        AddBitstreamFilter(n, value);
    } else if (is({"apre", "vpre", "spre", "fpre"})) {
        ApplyPreset(n, value);
    } else {
        // The result is ignored, so an unknown name is dropped without error; only a refused value
        // is logged.
        SetCodecOption(n, value);
    }
}
