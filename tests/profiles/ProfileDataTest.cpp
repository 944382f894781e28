// The shipped profile file: every format of the catalogue has a section whose lists parse,
// whose defaults lie inside the lists, whose extension is the one in the format's name, and
// whose choices are ones this machine's encoders and muxers accept.

#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/MediaLib.h"
#include "fixtures/Fixtures.h"
#include "profiles/FormatCatalogue.h"
#include "profiles/ParameterRules.h"
#include "profiles/ProfileFile.h"
#include "profiles/TextValues.h"

namespace {

// The profile file every test reads; KELTO_DATA_DIR is a string literal from the build, pasted in
// front of the file name.
const QString kProfileFile = QStringLiteral(KELTO_DATA_DIR "/keltozuz3ivformat.ini");

// The lists that an audio-only format sets to the literal "null"; VideoEncoder is checked
// separately because for audio it must be empty, not "null".
const char* const kVideoLists[] = {"VideoSize", "VideoBitRate", "FrameRate"};
// Every section must hold all nine lists and, for each, a key with the same name prefixed by "i"
// that gives its default index.
const char* const kLists[] = {"VideoSize",  "VideoBitRate", "FrameRate", "VideoEncoder", "AudioBitRate",
                              "SampleRate", "AudioEncoder", "Channel",   "Volume"};

// A format counts as audio when its catalogue category is 3; the audio checks, the zoom test's
// skip and the muxer choice all rest on this comparison.
bool IsAudioFormat(int code) { return CategoryOf(code) == 3; }

// Label for SCOPED_TRACE: the numeric code, a space and the catalogue name, so a failure deep in
// the loops still names its format.
std::string Describe(int code) { return std::to_string(code) + " " + FormatName(code).toStdString(); }

TEST(ProfileData, EveryFormatHasAConsistentSection) {
    // Pins the catalogue size, so adding or dropping a format fails here until this data test is
    // revisited.
    ASSERT_EQ(FormatCodes().size(), 24);
    for (int code : FormatCodes()) {
        SCOPED_TRACE(Describe(code));
        const TProfileFormat p = ReadProfileFormat(kProfileFile, code);
        // Without a section nothing else can be checked, so ASSERT stops this test instead of
        // piling up failures for the same format.
        ASSERT_TRUE(p.Exists);
        EXPECT_NE(p.Format, "null");
        // The extension in the name, "(*.3gp)".
        const QRegularExpressionMatch m = QRegularExpression(R"(\(\*\.(\w+)\)$)").match(FormatName(code));
        // The pattern is anchored at the end of the name, so a name ending in "(*.3gp)" yields
        // "3gp"; a name without that ending stops the test.
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(p.FileExt, m.captured(1));

        for (const char* list : kLists) {
            SCOPED_TRACE(list);
            ASSERT_TRUE(p.Has(list));
            ASSERT_TRUE(p.Has(QStringLiteral("i") + list)) << "no default index";
            // The default index is stored as text and must parse as an integer before DefaultIndex
            // is trusted below.
            ASSERT_TRUE(IsIntegerText(p.Value(QStringLiteral("i") + list)));
            const QStringList items = p.Items(list);
            for (const QString& item : items) EXPECT_FALSE(item.isEmpty()) << "an empty item";
            // An empty list has no valid index, so the range check 0 <= index < size is made only
            // when there are items.
            if (!items.isEmpty()) {
                EXPECT_GE(p.DefaultIndex(list), 0);
                EXPECT_LT(p.DefaultIndex(list), items.size());
            }
        }

        if (IsAudioFormat(code)) {
            // List returns the raw text of a list, unlike Items, so the literal "null" can be
            // compared here.
            for (const char* list : kVideoLists) EXPECT_EQ(p.List(list), "null") << list;
            // The empty encoder list marks the format as audio-only.
            EXPECT_TRUE(p.Has("VideoEncoder"));
            EXPECT_EQ(p.List("VideoEncoder"), "");
            // The settings path does not exist, so the answer comes from the profile alone; for an
            // audio format it must be empty even though "mpeg4" is passed.
            EXPECT_EQ(ParaValue(QStringLiteral("/nonexistent/settings.ini"), kProfileFile, code,
                                "paraVideoEncoder", "mpeg4"),
                      "");
        } else {
            // Every video format must offer at least one choice in each video list.
            for (const char* list : {"VideoSize", "VideoBitRate", "FrameRate", "VideoEncoder"})
                EXPECT_FALSE(p.Items(list).isEmpty()) << list;
        }
        // Audio lists must be filled for every format, audio or video.
        for (const char* list : {"AudioBitRate", "SampleRate", "AudioEncoder", "Channel", "Volume"})
            EXPECT_FALSE(p.Items(list).isEmpty()) << list;
    }
}

// A fresh settings file, and "Default" on it: every video format's zoom box shows
// "Letter Box", and the word saved and used for new jobs is "lbox".
TEST(ProfileData, EveryVideoFormatStartsAndRestoresWithLetterBox) {
    // Each run starts from settings files that do not exist yet; QTemporaryDir removes the
    // directory when it goes out of scope.
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int code : FormatCodes()) {
        if (IsAudioFormat(code)) continue;
        SCOPED_TRACE(Describe(code));
        // One settings file per format code, e.g. "settings_5.ini" for code 5, so saved choices of
        // one format cannot leak into another.
        const QString settings = dir.filePath(QString("settings_%1.ini").arg(code));
        TParameterBoxes boxes(settings, kProfileFile);
        // Load fills the boxes for this one format from the settings file, falling back to the
        // shipped profile.
        boxes.Load(code);
        EXPECT_EQ(boxes.Box(TParamBox::Zoom).Text, "Letter Box");
        // Checks the stored word as well as the shown text, since a job reads the word, not the
        // box.
        EXPECT_EQ(FormatZoomWord(settings, code), "lbox");
        // Another choice first, so that Default has something to restore.
        ASSERT_EQ(boxes.SetByUser(TParamBox::Zoom, "Full Screen"), TParameterBoxes::TUserSetResult::Saved);
        ASSERT_EQ(FormatZoomWord(settings, code), "full");
        // After the user's "Full Screen" was saved as "full", RestoreDefaults must put back both
        // the text and the stored word.
        boxes.RestoreDefaults();
        EXPECT_EQ(boxes.Box(TParamBox::Zoom).Text, "Letter Box");
        EXPECT_EQ(FormatZoomWord(settings, code), "lbox");
    }
}

TEST(ProfileData, ItemsAreValuesTheBoxesAccept) {
    for (int code : FormatCodes()) {
        SCOPED_TRACE(Describe(code));
        const TProfileFormat p = ReadProfileFormat(kProfileFile, code);
        for (const QString& size : p.Items("VideoSize"))
            EXPECT_TRUE(size == "as source" || CheckFrameSize(size).Result == TFrameSizeCheck::TResult::Valid)
                << size.toStdString();
        for (const QString& rate : p.Items("VideoBitRate"))
            EXPECT_TRUE(rate == "as source" || IntegerValue(rate).value_or(0) > 0) << rate.toStdString();
        for (const QString& rate : p.Items("FrameRate"))
            EXPECT_TRUE(IsNumberText(rate) && rate.toDouble() > 0) << rate.toStdString();
        for (const QString& rate : p.Items("SampleRate"))
            EXPECT_GT(IntegerValue(rate).value_or(0), 0) << rate.toStdString();
        for (const QString& rate : p.Items("AudioBitRate"))
            EXPECT_TRUE(rate == "as source" || (IsNumberText(rate) && rate.toDouble() > 0)) << rate.toStdString();
        // ChannelValue and VolumeValue give an empty optional for an item they cannot map, which
        // fails here.
        for (const QString& item : p.Items("Channel")) EXPECT_TRUE(ChannelValue(item)) << item.toStdString();
        for (const QString& item : p.Items("Volume")) EXPECT_TRUE(VolumeValue(item)) << item.toStdString();
        // Formats offering h264 carry the extras that choosing it copies.
        if (p.Items("VideoEncoder").contains("h264")) {
            // Each extra is read from the format's own section and must be a value
            // H264ExtraIsCopied accepts under that key.
            EXPECT_TRUE(H264ExtraIsCopied("paraGop", p.Value("paraGop")));
            EXPECT_TRUE(H264ExtraIsCopied("paraLevel", p.Value("paraLevel")));
            EXPECT_TRUE(H264ExtraIsCopied("paraCoder", p.Value("paraCoder")));
        }
    }
}

// --- the encoders and muxers of this machine ---------------------------------------------

class ProfileEncoders : public ::testing::Test {
protected:
    // Loads the media libraries once for the whole suite; the error is kept in a static member so
    // each test can report it.
    static void SetUpTestSuite() {
        std::string error;
        s_loaded = Fixtures::LoadMediaLibs(&error);
        s_error = error;
    }
    void SetUp() override {
        // If loading failed, every test of the suite stops here with the loader's message instead
        // of calling into libraries that were not loaded.
        ASSERT_TRUE(s_loaded) << s_error;
    }
    static inline bool s_loaded = false;
    static inline std::string s_error;
};

struct TCodecDeleter {
    // avcodec_free_context takes a pointer to a pointer, so the deleter passes the address of its
    // own copy of the pointer.
    void operator()(AVCodecContext* c) const { gAVCodec.avcodec_free_context(&c); }
};
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecDeleter>;

const AVCodec* Encoder(const QString& name) {
    // Returns null when this build has no encoder by that name, e.g. "mpeg4".
    return gAVCodec.avcodec_find_encoder_by_name(name.toLatin1().constData());
}

// "as source" stands for a 640x480 source; "720x576" gives 720 wide and 576 high, and text that is
// not a number gives 0.
int Width(const QString& size) { return size == "as source" ? 640 : size.section('x', 0, 0).toInt(); }
int Height(const QString& size) { return size == "as source" ? 480 : size.section('x', 1, 1).toInt(); }
int64_t BitRate(const QString& kbps, int64_t asSource) {
    // Kilobits to bits per second: "128" gives 128000, and "as source" gives the fallback
    // asSource.
    return kbps == "as source" ? asSource : int64_t(kbps.toDouble() * 1000);
}

// Opens the video encoder as a task would for a 4:2:0 source: the source's pixel format
// when the encoder takes it, else the encoder's first one. The DV encoder wants the pixel
// format of its profile for the size (4:1:1 for 720x480): it is tried with each of its
// formats. Returns an empty text on success, else why it failed.
std::string OpenVideo(const QString& encoder, const QString& size, const QString& rate, const QString& kbps,
                      TCodecPtr* opened = nullptr, int flags = 0) {
    const AVCodec* codec = Encoder(encoder);
    if (!codec) return "no encoder " + encoder.toStdString();
    std::vector<AVPixelFormat> formats;
    bool listed = false;
    // Scans the encoder's list, which ends at AV_PIX_FMT_NONE, for 4:2:0; a null list means the
    // encoder names no formats.
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p) listed |= *p == AV_PIX_FMT_YUV420P;
    if (listed || !codec->pix_fmts) formats.push_back(AV_PIX_FMT_YUV420P);
    else formats.push_back(codec->pix_fmts[0]);
    // DV gets every listed format after the first choice, and the loop below tries them in order
    // until one opens.
    if (codec->id == AV_CODEC_ID_DVVIDEO)
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) formats.push_back(*p);
    // The rate as the option parser reads it, moved to the nearest one the encoder knows
    // (MPEG-1 and MPEG-2 have a fixed set).
    AVRational r = gAVUtil.av_d2q(rate.toDouble(), 1001000);
    // supported_framerates ends with a zero numerator; the nearest rate by absolute difference
    // wins and ties keep the earlier one, so 29.97 stays 30000/1001 for MPEG-2.
    if (const AVRational* known = codec->supported_framerates) {
        AVRational best = known[0];
        for (; known->num; ++known)
            if (std::abs(av_q2d(*known) - av_q2d(r)) < std::abs(av_q2d(best) - av_q2d(r))) best = *known;
        r = best;
    }
    int result = 0;
    for (AVPixelFormat format : formats) {
        // A new context for each pixel format tried; the previous one is freed when c leaves the
        // loop body.
        TCodecPtr c(gAVCodec.avcodec_alloc_context3(codec));
        c->width = Width(size);
        c->height = Height(size);
        c->pix_fmt = format;
        // The time base is the inverse of the frame rate, e.g. 30000/1001 gives 1001/30000.
        c->time_base = AVRational{r.den, r.num};
        c->framerate = r;
        // A bit rate of "as source" is opened at 1 Mb/s.
        c->bit_rate = BitRate(kbps, 1000000);
        c->thread_count = 1;
        // flags carries AV_CODEC_FLAG_GLOBAL_HEADER when the container test needs it.
        c->flags |= flags;
        result = gAVCodec.avcodec_open2(c.get(), codec, nullptr);
        if (result >= 0) {
            // On success ownership of the context passes to the caller; without an out pointer it
            // is freed here.
            if (opened) *opened = std::move(c);
            return {};
        }
    }
    // result holds the error code of the last pixel format tried.
    return "avcodec_open2 failed (" + std::to_string(result) + ") for " + encoder.toStdString() + " " +
           size.toStdString() + " at " + rate.toStdString() + " fps, " + kbps.toStdString() + " kb/s";
}

std::string OpenAudio(const QString& encoder, const QString& sampleRate, const QString& kbps, int channels,
                      TCodecPtr* opened = nullptr, int flags = 0) {
    const AVCodec* codec = Encoder(encoder);
    if (!codec) return "no encoder " + encoder.toStdString();
    TCodecPtr c(gAVCodec.avcodec_alloc_context3(codec));
    c->sample_rate = sampleRate.toInt();
    // The encoder's first listed sample format, or 16-bit integer samples when it lists none.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // The default layout for the count, e.g. 2 gives stereo.
    gAVUtil.av_channel_layout_default(&c->ch_layout, channels);
    // One tick per sample, e.g. 1/44100.
    c->time_base = AVRational{1, c->sample_rate};
    // An audio bit rate of "as source" gives 0.
    c->bit_rate = BitRate(kbps, 0);
    c->thread_count = 1;
    c->flags |= flags;
    // Experimental encoders are reported as failures rather than opened, since avcodec_open2
    // refuses them unless strictness is lowered.
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) return "experimental encoder " + encoder.toStdString();
    const int result = gAVCodec.avcodec_open2(c.get(), codec, nullptr);
    if (result < 0)
        return "avcodec_open2 failed (" + std::to_string(result) + ") for " + encoder.toStdString() + " " +
               sampleRate.toStdString() + " Hz, " + kbps.toStdString() + " kb/s, " + std::to_string(channels) + " ch";
    if (opened) *opened = std::move(c);
    return {};
}

// The item at index, or an empty text when the index is out of range, e.g. -1 or any index into an
// empty list.
QString ItemOr(const QStringList& items, int index) { return index >= 0 && index < items.size() ? items[index] : QString(); }

TEST_F(ProfileEncoders, EveryEncoderItemIsAnEncoderOfThisMachine) {
    for (int code : FormatCodes()) {
        SCOPED_TRACE(Describe(code));
        const TProfileFormat p = ReadProfileFormat(kProfileFile, code);
        for (const QString& item : p.Items("VideoEncoder")) {
            // The item shown in the box is mapped to an encoder name; an item with no mapping
            // stops the test, since looking it up would be meaningless.
            const std::optional<QString> name = VideoEncoderValue(item);
            ASSERT_TRUE(name) << item.toStdString() << " is in no table";
            EXPECT_NE(Encoder(*name), nullptr) << name->toStdString();
        }
        for (const QString& item : p.Items("AudioEncoder")) {
            const std::optional<QString> name = AudioEncoderValue(item);
            ASSERT_TRUE(name) << item.toStdString() << " is in no table";
            EXPECT_NE(Encoder(*name), nullptr) << name->toStdString();
        }
    }
}

// Every frame size and frame rate with every video encoder of the format, and every bit
// rate with the default size and rate; every sample rate, bit rate and channel count with
// every audio encoder.
TEST_F(ProfileEncoders, EveryChoiceOpensItsEncoder) {
    for (int code : FormatCodes()) {
        SCOPED_TRACE(Describe(code));
        const TProfileFormat p = ReadProfileFormat(kProfileFile, code);
        const QStringList sizes = p.Items("VideoSize"), rates = p.Items("FrameRate"), vkbps = p.Items("VideoBitRate");
        for (const QString& item : p.Items("VideoEncoder")) {
            const QString encoder = VideoEncoderValue(item).value_or(QString());
            // The video bit rate is held at its default while sizes and rates vary.
            const QString defaultKbps = ItemOr(vkbps, p.DefaultIndex("VideoBitRate"));
            for (const QString& size : sizes)
                for (const QString& rate : rates) {
                    const std::string error = OpenVideo(encoder, size, rate, defaultKbps);
                    EXPECT_EQ(error, "");
                }
            // Bit rates are tried only at the default size and rate, so each encoder needs sizes
            // times rates plus bit rates openings, not the product of all three.
            for (const QString& kbps : vkbps) {
                const std::string error = OpenVideo(encoder, ItemOr(sizes, p.DefaultIndex("VideoSize")),
                                                    ItemOr(rates, p.DefaultIndex("FrameRate")), kbps);
                EXPECT_EQ(error, "");
            }
        }
        for (const QString& item : p.Items("AudioEncoder")) {
            const QString encoder = AudioEncoderValue(item).value_or(QString());
            for (const QString& sampleRate : p.Items("SampleRate"))
                for (const QString& kbps : p.Items("AudioBitRate"))
                    for (const QString& channel : p.Items("Channel")) {
                        // "as source" is opened as stereo; any other item is mapped by
                        // ChannelValue and read as an integer.
                        const int channels = channel == "as source" ? 2 : ChannelValue(channel)->toInt();
                        const std::string error = OpenAudio(encoder, sampleRate, kbps, channels);
                        EXPECT_EQ(error, "");
                    }
        }
    }
}

// The container a conversion writes: the profile's word where it names a muxer that the
// options take as it is, the DVD muxer for the DVD targets, else the one of the extension.
const AVOutputFormat* Muxer(const TProfileFormat& p) {
    // Lowered so the comparisons below ignore the case used in the profile.
    const QString word = p.Format.toLower();
    // Both DVD words map to the one "dvd" muxer.
    if (word == "pal-dvd" || word == "ntsc-dvd") return gAVFormat.av_guess_format("dvd", nullptr, nullptr);
    static const QStringList kNamed = {"ipod", "3gp", "3g2", "avi", "psp", "mov", "vcd", "flv", "mpegts", "vob"};
    // A listed word names the muxer only for video formats; an audio format falls through to the
    // extension even if its word is listed.
    if (kNamed.contains(word) && !IsAudioFormat(p.Code))
        return gAVFormat.av_guess_format(word.toLatin1().constData(), nullptr, nullptr);
    // Guesses from a file name such as "out.mp3", built from the profile's extension.
    return gAVFormat.av_guess_format(nullptr, ("out." + p.FileExt).toLatin1().constData(), nullptr);
}

// Writes the header of the format's container, in memory, with every video encoder (at the
// default size and rate) and every audio encoder (at the default sample rate, bit rate and
// channels) of the format.
TEST_F(ProfileEncoders, TheContainerTakesEveryEncoderOfItsFormat) {
    for (int code : FormatCodes()) {
        SCOPED_TRACE(Describe(code));
        const TProfileFormat p = ReadProfileFormat(kProfileFile, code);
        const AVOutputFormat* muxer = Muxer(p);
        ASSERT_NE(muxer, nullptr) << p.Format.toStdString() << " / " << p.FileExt.toStdString();
        const QStringList videoItems = p.Items("VideoEncoder");
        const QStringList audioItems = p.Items("AudioEncoder");
        // The longer list sets the number of headers written; the shorter one repeats its last
        // item, so 3 video and 1 audio encoders give (v0,a0), (v1,a0) and (v2,a0).
        const int pairs = int(std::max(videoItems.size(), audioItems.size()));
        // Encoders for a container with global headers put theirs into the stream parameters.
        const int flags = (muxer->flags & AVFMT_GLOBALHEADER) ? AV_CODEC_FLAG_GLOBAL_HEADER : 0;
        for (int i = 0; i < pairs; ++i) {
            TCodecPtr video, audio;
            QString names;
            if (!videoItems.isEmpty()) {
                // Clamping the index to the last item is what repeats it once the list runs out.
                const QString item = videoItems[std::min<int>(i, int(videoItems.size()) - 1)];
                names += item + " ";
                const std::string error = OpenVideo(VideoEncoderValue(item).value_or(QString()),
                                                    ItemOr(p.Items("VideoSize"), p.DefaultIndex("VideoSize")),
                                                    ItemOr(p.Items("FrameRate"), p.DefaultIndex("FrameRate")),
                                                    ItemOr(p.Items("VideoBitRate"), p.DefaultIndex("VideoBitRate")),
                                                    &video, flags);
                EXPECT_EQ(error, "");
                // A video encoder that fails to open skips the header for this pair; the failure
                // is already recorded.
                if (!error.empty()) continue;
            }
            // The first test requires an audio list in every format, so this index is never
            // negative.
            const QString audioItem = audioItems[std::min<int>(i, int(audioItems.size()) - 1)];
            names += audioItem;
            const QString channel = ItemOr(p.Items("Channel"), p.DefaultIndex("Channel"));
            const std::string error = OpenAudio(AudioEncoderValue(audioItem).value_or(QString()),
                                                ItemOr(p.Items("SampleRate"), p.DefaultIndex("SampleRate")),
                                                ItemOr(p.Items("AudioBitRate"), p.DefaultIndex("AudioBitRate")),
                                                channel == "as source" ? 2 : ChannelValue(channel)->toInt(), &audio, flags);
            EXPECT_EQ(error, "");
            if (!error.empty()) continue;

            AVFormatContext* oc = nullptr;
            // An output context that cannot be allocated stops the whole test, as later pairs
            // would fail the same way.
            ASSERT_GE(gAVFormat.avformat_alloc_output_context2(&oc, muxer, nullptr, nullptr), 0);
            // A null video context, as in audio formats, is skipped, so streams are added video
            // first, then audio.
            for (AVCodecContext* c : {video.get(), audio.get()}) {
                if (!c) continue;
                AVStream* st = gAVFormat.avformat_new_stream(oc, nullptr);
                gAVCodec.avcodec_parameters_from_context(st->codecpar, c);
                // The stream takes the encoder's time base; the muxer may still change it when
                // writing the header.
                st->time_base = c->time_base;
            }
            // The header is written to a dynamic memory buffer, so no file is created.
            ASSERT_GE(gAVFormat.avio_open_dyn_buf(&oc->pb), 0);
            const int result = gAVFormat.avformat_write_header(oc, nullptr);
            EXPECT_GE(result, 0) << muxer->name << " refuses " << names.toStdString();
            uint8_t* buffer = nullptr;
            // Closing the dynamic buffer hands back its memory, which must be released with
            // av_free.
            gAVFormat.avio_close_dyn_buf(oc->pb, &buffer);
            gAVUtil.av_free(buffer);
            // pb is cleared because its buffer is already closed, before the context itself is
            // freed.
            oc->pb = nullptr;
            gAVFormat.avformat_free_context(oc);
        }
    }
}

}  // namespace
