// Transcode settings: the option interpreter, generic option holders, option texts, the
// application order of the option records, targets, presets on the real libx264 encoder.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/EngineOptions.h"
#include "engine/FrameHook.h"
#include "engine/MediaLib.h"
#include "engine/MediaLibLoader.h"
#include "engine/MediaLogger.h"
#include "engine/OptionParser.h"
#include "engine/Presets.h"
#include "engine/TranscodeSettings.h"

namespace {

// One captured log message and its level, so tests can look for text at a given level after a
// call.
struct TLogLine {
    TLogLevel Level;
    std::string Msg;
};

// Each test loads the media libraries and sends every logger message into `log`, library messages
// included. It then starts from reset settings in `s`. TearDown removes the handler and restores
// the log level, so one test's logging does not carry into the next.
class TranscodeOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the libraries cannot be loaded, every test stops here with the loader's own error
        // text.
        ASSERT_TRUE(MediaLibLoader().LoadLibs(EngineLibs)) << MediaLibLoader().LastErrMsg();
        // This is switched off before OnLog is installed. The tests read `log` right after each
        // call and expect the messages to be there already.
        MediaLogger().TriggerEventInMainThread = false;
        // Saved so TearDown can undo level changes, such as the one DebugOptionRaisesTheLogLevel
        // makes through the fdebug option.
        savedLevel = MediaLogger().LogLevel();
        // Verbose is needed because the target norm messages ("Assuming PAL for target.") are
        // logged at llVerbose and the tests look for them.
        MediaLogger().SetLogLevel(llVerbose);
        // The handler captures `this`, so it must be removed before the fixture is destroyed.
        // `log` keeps growing over a whole test, and tests clear it before counting lines.
        MediaLogger().OnLog = [this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
            log.push_back({level, msg});
        };
        MediaLogger().HookLog();  // library messages reach the log too
        // Each test starts from the defaults. The case loops below reset again before every case.
        s.ResetSettings();
    }
    void TearDown() override {
        // Unhooked and cleared here because the handler points into this fixture, which is
        // destroyed after TearDown.
        MediaLogger().UnhookLog();
        MediaLogger().OnLog = nullptr;
        MediaLogger().SetLogLevel(savedLevel);
    }
    // Matches a substring, and the level must be equal, not merely higher. Returns false on an
    // empty log.
    bool Logged(TLogLevel level, const std::string& text) const {
        for (const auto& l : log)
            if (l.Level == level && l.Msg.find(text) != std::string::npos) return true;
        return false;
    }
    // Reads an integer option through av_opt_get_int with AV_OPT_SEARCH_CHILDREN, so private
    // options of a codec or muxer (libx264's "coder", the dvd muxer's "muxrate") are found too. If
    // the read fails, EXPECT_GE records a failure naming the option, and the sentinel -12345 is
    // returned so the caller's check fails as well. It is static so the lambdas that get only the
    // settings can use it.
    static int64_t Int(void* obj, const char* name) {
        int64_t v = -12345;
        EXPECT_GE(gAVUtil.av_opt_get_int(obj, name, AV_OPT_SEARCH_CHILDREN, &v), 0) << name;
        return v;
    }
    // These return the settings' holder contexts, where generic options for each media type are
    // collected before CopyCodecOptions moves them to a real context.
    AVCodecContext* Video() const { return s.CodecHolder(AVMEDIA_TYPE_VIDEO); }
    AVCodecContext* Audio() const { return s.CodecHolder(AVMEDIA_TYPE_AUDIO); }
    // Returns the message of a ConvertException thrown by ParseOption, or "<no failure>" when the
    // call succeeds, so a missing failure shows as a readable mismatch. Exceptions of other types
    // are not caught and reach the test.
    std::string Fails(const std::string& name, const std::string& value) {
        try {
            s.ParseOption(name, value);
        } catch (const ConvertException& e) {
            return e.what();
        }
        return "<no failure>";
    }

    // Settings under test; gtest builds a new fixture for each test, so nothing carries over
    // between tests.
    TTranscodeSettings s;
    std::vector<TLogLine> log;
    TLogLevel savedLevel = llInfo;
};

// ---------------------------------------------------------------- defaults

TEST_F(TranscodeOptionsTest, ResetGivesTheDefaultsAndFreshHolders) {
    // These four calls touch a plain field, a holder option, the stream-copy flag and the
    // bitstream filter list. The reset must undo each kind.
    s.ParseOption("ar", "22050");
    s.ParseOption("g", "7");
    s.ParseOption("vcodec", "copy");
    s.ParseOption("vbsf", "null");
    s.ResetSettings();
    EXPECT_EQ(s.AudioSampleRate, 44100);
    EXPECT_EQ(s.AudioChannels, 2);
    EXPECT_FALSE(s.VideoStreamCopy);
    // The largest int64 is the "no recording limit" value.
    EXPECT_EQ(s.RecordingTime, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(s.MaxFrames[flAudio], std::numeric_limits<int>::max());
    EXPECT_EQ(s.IntraDcPrecision, 8);
    EXPECT_EQ(s.AudioQScale, -99999.0f);
    EXPECT_EQ(s.AudioVolume, 256);
    EXPECT_EQ(s.LoopOutput, -1);
    EXPECT_EQ(s.VideoSyncMethod, -1);
    EXPECT_FLOAT_EQ(s.MuxPreload, 0.5f);
    EXPECT_FLOAT_EQ(s.MuxMaxDelay, 0.7f);
    EXPECT_FLOAT_EQ(s.DtsDeltaThreshold, 10.0f);
    EXPECT_EQ(s.FramePixFmt, AV_PIX_FMT_NONE);
    // A zero denominator is how an unset frame rate appears; the target tests below treat {0, 0}
    // as "no frame rate at all".
    EXPECT_EQ(s.FrameRate.den, 0);
    EXPECT_EQ(s.ThreadCount, 1);
    EXPECT_EQ(s.SwsFlags, 4);
    EXPECT_EQ(s.ProgramId, -1);  // no program chosen
    EXPECT_EQ(s.HolderSwsFlags(), 4);
    // No holder option is recorded after a reset.
    EXPECT_TRUE(s.SetOptionNames().empty());
    EXPECT_TRUE(s.BitstreamFilters('v').empty());
    // The "g" value set above does not survive, so the video holder was replaced or cleared.
    EXPECT_NE(Int(Video(), "g"), 7);
}

// ---------------------------------------------------------------- the interpreter

struct TGoodCase {
    // One accepted option: its name, its value text, and a check that runs on the settings after
    // parsing.
    const char* Name;
    const char* Value;
    std::function<void(TTranscodeSettings&)> Check;
};

TEST_F(TranscodeOptionsTest, ParseOptionStoresGoodValues) {
    // Worked values: "00:01:30.5" is 90.5 s, so 90500000 µs; "2.5" is 2500000 µs; "-1" shows
    // negative offsets are allowed; "$10" is hex, so 16; "ar" "0" keeps 44100; "fs" takes a value
    // past 32 bits. An unknown name such as "no_such_option" is accepted without being recorded.
    const TGoodCase cases[] = {
        {"map", "1:2", [](auto& t) {
             // Without a ",sync" part, the sync file and stream copy the mapped pair, 1 and 2.
             ASSERT_EQ(t.StreamMaps.size(), 1u);
             EXPECT_EQ(t.StreamMaps[0].FileIndex, 1);
             EXPECT_EQ(t.StreamMaps[0].StreamIndex, 2);
             EXPECT_EQ(t.StreamMaps[0].SyncFileIndex, 1);
             EXPECT_EQ(t.StreamMaps[0].SyncStreamIndex, 2);
         }},
        {"map", "0.1,2.3", [](auto& t) {
             // "." works as the file/stream separator too, and the pair after the comma becomes
             // the sync source.
             ASSERT_EQ(t.StreamMaps.size(), 1u);
             EXPECT_EQ(t.StreamMaps[0].SyncFileIndex, 2);
             EXPECT_EQ(t.StreamMaps[0].SyncStreamIndex, 3);
         }},
        {"map_meta_data", "1:0", [](auto& t) {
             // For this option the first number is the output file and the second the input file.
             ASSERT_EQ(t.MetaDataMaps.size(), 1u);
             EXPECT_EQ(t.MetaDataMaps[0].OutFile, 1);
             EXPECT_EQ(t.MetaDataMaps[0].InFile, 0);
         }},
        {"t", "00:01:30.5", [](auto& t) { EXPECT_EQ(t.RecordingTime, 90500000); }},
        {"ss", "2.5", [](auto& t) { EXPECT_EQ(t.StartTime, 2500000); }},
        {"itsoffset", "-1", [](auto& t) { EXPECT_EQ(t.InputTsOffset, -1000000); }},
        {"timestamp", "2020-01-02 03:04:05Z", [](auto& t) { EXPECT_EQ(t.RecordingTimestamp, 1577934245); }},
        {"itsscale", "3:1.5", [](auto& t) { EXPECT_DOUBLE_EQ(t.InputTsScale[0][3], 1.5); }},
        {"metadata", "title=a=b", [](auto& t) {
             // The text is split at the first "=" only, so the value "a=b" keeps its own "=".
             ASSERT_EQ(t.Metadata.size(), 1u);
             EXPECT_EQ(t.Metadata[0].first, "title");
             EXPECT_EQ(t.Metadata[0].second, "a=b");
         }},
        {"fs", "12345678901", [](auto& t) { EXPECT_EQ(t.LimitFileSize, 12345678901LL); }},
        {"f", "pgmyuv", [](auto& t) {
             // The format name is replaced by image2 and the flag remembers the original request;
             // a deprecation message is logged (see InformativeOptionsOnlyLog).
             EXPECT_EQ(t.FileFormatName, "image2");
             EXPECT_TRUE(t.PgmYuvHack);
         }},
        {"r", "30000/1001", [](auto& t) {
             // The rate is stored as the rational it was given, not turned into a float.
             EXPECT_EQ(t.FrameRate.num, 30000);
             EXPECT_EQ(t.FrameRate.den, 1001);
         }},
        {"s", "vga", [](auto& t) {
             // Size abbreviations are resolved to width and height.
             EXPECT_EQ(t.FrameWidth, 640);
             EXPECT_EQ(t.FrameHeight, 480);
         }},
        {"aspect", "16:9", [](auto& t) { EXPECT_FLOAT_EQ(t.FrameAspectRatio, 16.0f / 9.0f); }},
        {"aspect", "1.5", [](auto& t) { EXPECT_FLOAT_EQ(t.FrameAspectRatio, 1.5f); }},
        {"pix_fmt", "yuv422p", [](auto& t) { EXPECT_EQ(t.FramePixFmt, AV_PIX_FMT_YUV422P); }},
        {"sample_fmt", "s16", [](auto& t) { EXPECT_EQ(t.AudioSampleFmt, AV_SAMPLE_FMT_S16); }},
        {"qscale", "255", [](auto& t) { EXPECT_FLOAT_EQ(t.VideoQScale, 255.0f); }},
        {"streamid", "2:300", [](auto& t) { EXPECT_EQ(t.StreamIdMap[2], 300); }},
        {"vtag", "XVID", [](auto& t) { EXPECT_EQ(t.VideoCodecTag, OptText::FourCC("XVID")); }},
        {"atag", "mp4a", [](auto& t) { EXPECT_EQ(t.AudioCodecTag, 0x6134706du); }},
        {"ar", "0", [](auto& t) { EXPECT_EQ(t.AudioSampleRate, 44100); }},
        {"ac", "1", [](auto& t) { EXPECT_EQ(t.AudioChannels, 1); }},
        {"vn", "0", [](auto& t) { EXPECT_FALSE(t.VideoDisable); }},
        {"an", "yes", [](auto& t) { EXPECT_TRUE(t.AudioDisable); }},
        {"copyts", "0", [](auto& t) { EXPECT_TRUE(t.CopyTs); }},
        {"xerror", "0", [](auto& t) { EXPECT_TRUE(t.ExitOnError); }},
        {"vcodec", "copy", [](auto& t) {
             // "copy" sets the copy flag and stores no codec name.
             EXPECT_TRUE(t.VideoStreamCopy);
             EXPECT_TRUE(t.VideoCodecName.empty());
         }},
        {"acodec", "mp2", [](auto& t) { EXPECT_EQ(t.AudioCodecName, "mp2"); }},
        {"vf", "", [](auto& t) { EXPECT_TRUE(t.VideoFilters.empty()); }},
        {"vfilters", "hflip", [](auto& t) { EXPECT_EQ(t.VideoFilters, "hflip"); }},
        {"pass", "2", [](auto& t) { EXPECT_EQ(t.Pass, 2); }},
        {"dframes", "$10", [](auto& t) { EXPECT_EQ(t.MaxFrames[flData], 16); }},
        {"muxdelay", "0.25", [](auto& t) { EXPECT_FLOAT_EQ(t.MuxMaxDelay, 0.25f); }},
        {"vstats_file", "/tmp/v.log", [](auto& t) { EXPECT_EQ(t.VStatsFile, "/tmp/v.log"); }},
        {"vstats", "", [](auto& t) {
             // With an empty value the file name is made up: the check wants "/vstats_" plus six
             // characters and ".log". Only the length is compared because the six characters come
             // from the clock.
             EXPECT_NE(t.VStatsFile.find("/vstats_"), std::string::npos);
             EXPECT_EQ(t.VStatsFile.size() - t.VStatsFile.find("/vstats_"), std::string("/vstats_hhnnss.log").size());
         }},
        {"absf", "aac_adtstoasc", [](auto& t) {
             // "absf" appends to the audio chain only.
             ASSERT_EQ(t.BitstreamFilters('a').size(), 1u);
             EXPECT_EQ(t.BitstreamFilters('a')[0], "aac_adtstoasc");
         }},
        {"vbsf", "=x", [](auto& t) { EXPECT_TRUE(t.BitstreamFilters('v').empty()); }},
        {"b", "800k", [](auto& t) { EXPECT_EQ(Int(t.CodecHolder(AVMEDIA_TYPE_VIDEO), "b"), 800000); }},
        {"ab", "64000", [](auto& t) { EXPECT_EQ(Int(t.CodecHolder(AVMEDIA_TYPE_AUDIO), "b"), 64000); }},
        {"g", "12", [](auto& t) {
             // Holder options are recorded by name in SetOptionNames; here the list holds exactly
             // "g".
             EXPECT_EQ(Int(t.CodecHolder(AVMEDIA_TYPE_VIDEO), "g"), 12);
             EXPECT_EQ(t.SetOptionNames(), std::vector<std::string>{"g"});
         }},
        {"sws_flags", "bilinear", [](auto& t) { EXPECT_EQ(t.HolderSwsFlags(), SWS_BILINEAR); }},
        {"packetsize", "2048", [](auto& t) { EXPECT_EQ(Int(t.FormatHolder(), "packetsize"), 2048); }},
        {"no_such_option", "1", [](auto& t) { EXPECT_TRUE(t.SetOptionNames().empty()); }},
    };
    // SCOPED_TRACE names the case in any failure. ASSERT_NO_THROW ends the whole test at the first
    // case that throws, so later cases are not run.
    for (const TGoodCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
        // The reset is needed because "map" and "aspect" each appear twice, and lists such as
        // StreamMaps would otherwise grow across cases.
        s.ResetSettings();
        ASSERT_NO_THROW(s.ParseOption(c.Name, c.Value));
        c.Check(s);
    }
}

TEST_F(TranscodeOptionsTest, ParseOptionFailuresCarryTheirMessages) {
    // One rejected option and the exact text its ConvertException must carry.
    const struct {
        const char* Name;
        const char* Value;
        const char* Message;
    } cases[] = {
        {"t", "abc", "Invalid duration specification for t: abc"},
        {"ss", "x", "Invalid duration specification for ss: x"},
        {"timestamp", "notadate", "Invalid date specification for timestamp: notadate"},
        {"itsscale", "20:1", "stream index over MAX_STREAMS(20)"},
        {"metadata", "novalue", "Missing ="},
        {"threads", "2", "TODO: option - threads"},
        {"r", "abc", "Incorrect frame rate"},
        {"s", "abc", "Incorrect frame size"},
        {"aspect", "4:0", "Incorrect aspect ratio specification."},
        {"aspect", "wide", "Incorrect aspect ratio specification."},
        {"pix_fmt", "nopix", "Unknown pixel format requested: nopix"},
        {"padtop", "10", "Please use vfilters=pad"},
        {"padcolor", "000000", "Please use vfilters=pad"},
        {"qscale", "0", "qscale must be > 0.0 and <= 255"},
        {"qscale", "255.5", "qscale must be > 0.0 and <= 255"},
        {"pass", "3", "pass number can be only 1 or 2"},
        {"intra_matrix", "1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
        {"streamid", "5", "Invalid value \"5\" for option \"streamid\", required syntax is \"index:value\""},
        {"streamid", "5:", "Invalid value \"5:\" for option \"streamid\", required syntax is \"index:value\""},
        {"newvideo", "", "At least one output file must be specified"},
        {"newaudio", "", "At least one output file must be specified"},
        {"absf", "nosuchbsf", "Unknown bitstream filter nosuchbsf"},
        {"vbsf", " h264_metadata=no_such_key=1 ", "Unknown bitstream filter h264_metadata=no_such_key=1"},
        {"vhook", "/nonexistent/hook.so 1", "Failed to add video hook function: /nonexistent/hook.so 1"},
        {"target", "pal-xyz", "Unknown target type"},
        {"vpre", "nosuch", "Preset \"nosuch\" not found"},
        {"fpre", "/nonexistent.ffpreset", "Preset \"/nonexistent.ffpreset\" not found"},
    };
    // Each case starts from reset settings, so an earlier case cannot cause or hide a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
        s.ResetSettings();
        // The whole message is compared, not a part of it.
        EXPECT_EQ(Fails(c.Name, c.Value), c.Message);
    }
    // These failures are checked only by exception type: EConvertError for bad number text ("x1",
    // and "1,5" with a decimal comma), EAssertionFailed for tags of three or five characters
    // instead of four, and std::invalid_argument for an unknown log level name.
    EXPECT_THROW(s.ParseOption("dframes", "x1"), EConvertError);
    EXPECT_THROW(s.ParseOption("aq", "1,5"), EConvertError);
    EXPECT_THROW(s.ParseOption("vtag", "ABC"), EAssertionFailed);
    EXPECT_THROW(s.ParseOption("stag", "ABCDE"), EAssertionFailed);
    EXPECT_THROW(s.ParseOption("loglevel", "loud"), std::invalid_argument);
}

TEST(OptionNumbers, IntegersAndDecimalsReadAsTheOptionsExpect) {
    using namespace OptText;
    // Blanks around the number are trimmed; "$1F" reads as hex, 31, and "0x10" reads as hex, 16.
    EXPECT_EQ(StrToInt(" 42 "), 42);
    EXPECT_EQ(StrToInt("-7"), -7);
    EXPECT_EQ(StrToInt("$1F"), 31);
    EXPECT_EQ(StrToInt("0x10"), 16);
    // The full int64 range is accepted, down to its smallest value.
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    // Rejected inputs: empty text, trailing letters, a doubled sign, 2147483648 (one past the
    // int32 maximum), a bare "0x", and a blank inside the number.
    for (const char* bad : {"", "12a", "+-1", "2147483648", "0x", "1 2"})
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    // Decimals use "." only, and a leading "+" and an exponent are accepted. "inf" and "nan" are
    // refused along with "1,5".
    EXPECT_DOUBLE_EQ(StrToFloat("0.71"), 0.71);
    EXPECT_DOUBLE_EQ(StrToFloat("+2"), 2.0);
    EXPECT_DOUBLE_EQ(StrToFloat("-3e2"), -300.0);
    for (const char* bad : {"", "1,5", "+-1", "inf", "nan", "1.5x"})
        EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
    // The messages quote the input text in single quotes and differ for the integer and the
    // floating point readers.
    try {
        StrToInt("x1");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
    try {
        StrToFloat("y");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'y' is not a valid floating point value");
    }
}

TEST_F(TranscodeOptionsTest, DecimalOptionsReadTheSameInACommaLocale) {
    // Kept as a std::string because the pointer setlocale returns can be overwritten by the next
    // setlocale call.
    const std::string saved = setlocale(LC_ALL, nullptr);
    const char* comma = nullptr;
    // Locale names differ between systems, so several spellings are tried and the first one that
    // installs is used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (setlocale(LC_ALL, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // The psp preset holds decimal values such as i_qfactor=0.71. If its lines were read through
    // the comma locale, the value would be cut or refused.
    s.ParseOption("vcodec", "libx264");
    EXPECT_NO_THROW(s.ParseOption("vpre", "libx264-psp"));
    EXPECT_NO_THROW(s.ParseOption("aspect", "1.5"));
    double q = 0;
    // Read while the comma locale is still active, then the locale is restored before the
    // comparison so later tests run in the original locale.
    gAVUtil.av_opt_get_double(Video(), "i_qfactor", 0, &q);
    setlocale(LC_ALL, saved.c_str());
    // Compared with a tolerance because 0.71 has no exact binary form.
    EXPECT_NEAR(q, 0.71, 1e-6);
}

TEST_F(TranscodeOptionsTest, MatricesTakeSixtyFourCoefficients) {
    // Builds "1,2,...,64", so coefficient i holds the value i, and the first and last entries show
    // order and count.
    std::string text;
    for (int i = 1; i <= 64; ++i) text += std::to_string(i) + (i < 64 ? "," : "");
    s.ParseOption("inter_matrix", text);
    ASSERT_EQ(s.InterMatrix.size(), 64u);
    EXPECT_EQ(s.InterMatrix[0], 1);
    EXPECT_EQ(s.InterMatrix[63], 64);
    // Only the named matrix is filled.
    EXPECT_TRUE(s.IntraMatrix.empty());
}

TEST_F(TranscodeOptionsTest, InformativeOptionsOnlyLog) {
    // These options only write messages: an informational line, a warning, or a deprecation note
    // next to the real effect.
    s.ParseOption("formats", "");
    EXPECT_TRUE(Logged(llInfo, "Do nothing: option - formats"));
    s.ParseOption("timelimit", "10");
    EXPECT_TRUE(Logged(llWarning, "Warning: -timelimit not implemented on Linux"));
    s.ParseOption("f", "pgmyuv");
    EXPECT_TRUE(Logged(llInfo, "pgmyuv format is deprecated, use image2"));
    log.clear();
    // "list" prints a table instead of setting a format. The test expects a header line containing
    // "name", then one line per format starting with yuv420p, 68 lines in all.
    s.ParseOption("pix_fmt", "list");
    ASSERT_EQ(log.size(), 68u);
    EXPECT_NE(log[0].Msg.find("name"), std::string::npos);
    EXPECT_EQ(log[1].Msg.rfind("yuv420p", 0), 0u);
    log.clear();
    s.ParseOption("sample_fmt", "list");
    // The sample format list is checked by its line count only.
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(TranscodeOptionsTest, NewStreamOptionsReachTheTask) {
    std::vector<std::string> added;
    // The option name itself is the kind passed on, and the order of the calls is kept.
    s.OnNewStream = [&](const std::string& kind) { added.push_back(kind); };
    s.ParseOption("newaudio", "");
    s.ParseOption("newvideo", "");
    EXPECT_EQ(added, (std::vector<std::string>{"newaudio", "newvideo"}));
}

TEST_F(TranscodeOptionsTest, BitstreamFiltersFormOneChain) {
    // Filters add up in the order given, and a value can carry its own parameters after "=".
    s.ParseOption("vbsf", "null");
    s.ParseOption("vbsf", "h264_mp4toannexb");
    s.ParseOption("vbsf", "noise=amount=3");
    EXPECT_EQ(s.BitstreamFilters('v'), (std::vector<std::string>{"null", "h264_mp4toannexb", "noise=amount=3"}));
    EXPECT_TRUE(s.BitstreamFilters('a').empty());
    // Builds one AVBSFContext for the whole video list and hands it to the caller, who frees it
    // with av_bsf_free. The list is emptied, so a second take returns nullptr.
    AVBSFContext* chain = s.TakeBitstreamFilterChain('v');
    ASSERT_NE(chain, nullptr);
    gAVCodec.av_bsf_free(&chain);
    EXPECT_TRUE(s.BitstreamFilters('v').empty());
    EXPECT_EQ(s.TakeBitstreamFilterChain('v'), nullptr);
}

TEST_F(TranscodeOptionsTest, VhookAddsFrameHookPlugins) {
    // Two test plug-ins from the test library directory: one that loads and works, and one that is
    // refused.
    const std::string full = KELTO_TEST_LIBS_DIR "/hooks/hook_full.so";
    const std::string bad = KELTO_TEST_LIBS_DIR "/hooks/hook_badconfigure.so";
    EXPECT_FALSE(s.VideoHooksActive);
    // The path and its argument can be separated by "|" or by one or more blanks; both lines add a
    // hook.
    s.ParseOption("vhook", full + "|5");  // words split at "|"
    s.ParseOption("vhook", full + "  2");  // words split at blanks
    EXPECT_TRUE(s.VideoHooksActive);
    EXPECT_EQ(s.FrameHooks.Count(), 2);
    // A picture whose first plane has 4 bytes per row and starts at 10. With the arguments 5 and
    // 2, the check expects 10 + 5 + 2 = 17, so both hooks ran on the same picture in turn.
    uint8_t plane[4] = {10, 0, 0, 0};
    KeltoHookPicture picture{{plane, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
    s.FrameHooks.Process(&picture, 0, 2, 2, 0);
    EXPECT_EQ(plane[0], 10 + 5 + 2);
    // A plug-in that fails to load or configure is refused with the path in the message, and the
    // earlier hooks are unaffected.
    EXPECT_EQ(Fails("vhook", bad), "Failed to add video hook function: " + bad);
    // The plug-ins belong to these settings: a reset releases them.
    s.ResetSettings();
    EXPECT_EQ(s.FrameHooks.Count(), 0);
    EXPECT_FALSE(s.VideoHooksActive);
}

// ---------------------------------------------------------------- generic options

TEST_F(TranscodeOptionsTest, SetCodecOptionReachesTheHoldersOfTheRightKinds) {
    // Refused without touching any holder: an empty name, a value of only blanks, and a name that
    // no holder knows.
    EXPECT_FALSE(s.SetCodecOption("", "1"));
    EXPECT_FALSE(s.SetCodecOption("g", "  "));
    EXPECT_FALSE(s.SetCodecOption("no_such_option", "1"));
    // "b" is a video and audio option; "ar" a generic audio one; "abt" falls back to "bt" on audio.
    ASSERT_TRUE(s.SetCodecOption(" b ", " 300000 "));
    EXPECT_EQ(Int(Video(), "b"), 300000);
    EXPECT_EQ(Int(Audio(), "b"), 300000);
    ASSERT_TRUE(s.SetCodecOption("abt", "5000"));
    EXPECT_EQ(Int(Audio(), "bt"), 5000);
    EXPECT_NE(Int(Video(), "bt"), 5000);
    // A rejected value is refused and not recorded.
    const auto before = s.SetOptionNames();
    EXPECT_FALSE(s.SetCodecOption("g", "abc"));
    EXPECT_EQ(s.SetOptionNames(), before);
    EXPECT_TRUE(Logged(llError, "Invalid value \"abc\" for option \"g\""));
}

TEST_F(TranscodeOptionsTest, CopyCodecOptionsCopiesByMask) {
    // "vb" and "ab" set the same option "b", but in the video and audio holder respectively; "g"
    // exists only for video.
    s.ParseOption("g", "12");
    s.ParseOption("ab", "64000");
    s.ParseOption("vb", "900000");
    const AVCodec* mpeg4 = gAVCodec.avcodec_find_encoder_by_name("mpeg4");
    const AVCodec* mp2 = gAVCodec.avcodec_find_encoder_by_name("mp2");
    ASSERT_TRUE(mpeg4 && mp2);
    AVCodecContext* v = gAVCodec.avcodec_alloc_context3(mpeg4);
    AVCodecContext* a = gAVCodec.avcodec_alloc_context3(mp2);
    // Only the options that match the mask are copied from the holder onto the new context, so the
    // same settings can feed encoders of different kinds.
    s.CopyCodecOptions(v, Video(), kOptMaskVideoEncoder);
    s.CopyCodecOptions(a, Audio(), kOptMaskAudioEncoder);
    EXPECT_EQ(v->gop_size, 12);
    EXPECT_EQ(v->bit_rate, 900000);
    EXPECT_EQ(a->bit_rate, 64000);
    EXPECT_NE(a->gop_size, 12);  // "g" is no audio option
    gAVCodec.avcodec_free_context(&v);
    gAVCodec.avcodec_free_context(&a);
}

TEST_F(TranscodeOptionsTest, LowBitrateWarns) {
    // A bitrate small enough to look like kbit/s gets a warning but is stored unchanged.
    s.ParseOption("ab", "128");
    EXPECT_TRUE(Logged(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, "
                                  "not kbits/s"));
    EXPECT_EQ(Int(Audio(), "b"), 128);
    log.clear();
    // 128000 and "128k" (the same value with a suffix) give no warning.
    s.ParseOption("b", "128000");
    s.ParseOption("ab", "128k");
    EXPECT_FALSE(Logged(llWarning, "bitrate parameter is set too low"));
}

TEST_F(TranscodeOptionsTest, DebugOptionRaisesTheLogLevel) {
    // Lowered to info first so the change to debug can be seen.
    MediaLogger().SetLogLevel(llInfo);
    ASSERT_TRUE(s.SetCodecOption("fdebug", "ts"));
    EXPECT_EQ(MediaLogger().LogLevel(), llDebug);
}

// ---------------------------------------------------------------- option texts

TEST_F(TranscodeOptionsTest, OptionTextSplitsAtLineBreaksAndCRLFMarks) {
    // Lines end at "<CRLF>", "\r\n", "\r" or "\n". Blanks are trimmed, names are lower-cased ("AN"
    // becomes "an"), the split is at the first "=", empty lines are dropped, and a line without
    // "=" gets an empty value.
    const TNameValueList lines = SplitOptionText("  vn=1<CRLF>AN=1\r\ng=10\r\rmetadata=a=b\n\n  noequals  ");
    const TNameValueList expected = {{"vn", "1"}, {"an", "1"}, {"g", "10"}, {"metadata", "a=b"}, {"noequals", ""}};
    EXPECT_EQ(lines, expected);
}

TEST_F(TranscodeOptionsTest, ExtOptionsSkipStreamOptionsAndKeepCodecsForTheInputSide) {
    // Six lines of different kinds, used twice with the flag false and true.
    const std::string text = "acodec=mp2<CRLF>s=320x240<CRLF>vf=hflip<CRLF>vpre=default<CRLF>newvideo=<CRLF>ar=22050";
    // With false, the codec, frame size, filter, preset and new-stream lines are skipped, and only
    // "ar" takes effect.
    ApplyExtOptions(s, text, false);
    EXPECT_TRUE(s.AudioCodecName.empty());
    EXPECT_EQ(s.FrameWidth, 0);
    EXPECT_TRUE(s.VideoFilters.empty());
    EXPECT_EQ(s.AudioSampleRate, 22050);
    s.ResetSettings();
    // With true, the codec and frame size lines are applied too, but "vf" is still skipped.
    ApplyExtOptions(s, text, true);
    EXPECT_EQ(s.AudioCodecName, "mp2");
    EXPECT_EQ(s.FrameWidth, 320);
    EXPECT_TRUE(s.VideoFilters.empty());
}

TEST_F(TranscodeOptionsTest, InputOptionsApplyInOrder) {
    TInputOptions in;
    // The option text says avi and the record says mov. The record is applied after the text, so
    // mov wins.
    in.ExtOptions = "vn=1<CRLF>f=avi";
    in.FileFormat = "mov";
    in.ProgramID = 3;
    std::string error;
    ASSERT_TRUE(ApplyInputOptions(s, in, error)) << error;
    EXPECT_TRUE(s.VideoDisable);
    EXPECT_EQ(s.FileFormatName, "mov");
    EXPECT_EQ(s.StartTime, 0);  // no time stamp given
    EXPECT_EQ(s.ProgramId, 3);

    s.ResetSettings();
    // Init returns the record to its defaults so it can be reused for the next case.
    in.Init();
    // 1500000 µs from the record beats "ss=9" (9000000 µs) from the text.
    in.StartTime = 1500000;
    in.ExtOptions = "ss=9";
    ASSERT_TRUE(ApplyInputOptions(s, in, error));
    EXPECT_EQ(s.StartTime, 1500000);
    // After Init the record asks for no program, and ProgramId keeps -1.
    EXPECT_EQ(s.ProgramId, -1);

    // Program 0 is a program like any other.
    s.ResetSettings();
    in.Init();
    in.ProgramID = 0;
    ASSERT_TRUE(ApplyInputOptions(s, in, error));
    EXPECT_EQ(s.ProgramId, 0);
    s.ResetSettings();
    in.Init();
    in.ExtOptions = "programid=0";
    ASSERT_TRUE(ApplyInputOptions(s, in, error));
    EXPECT_EQ(s.ProgramId, 0);

    // The settings are not reset before this call. A failure returns false and leaves the parser's
    // message in `error`.
    in.ExtOptions = "pass=7";
    EXPECT_FALSE(ApplyInputOptions(s, in, error));
    EXPECT_EQ(error, "pass number can be only 1 or 2");
}

// ---------------------------------------------------------------- output records

TEST_F(TranscodeOptionsTest, CropsAreCheckedAgainstTheInputFrameSize) {
    // The frame is 320x240. {10,20,4,6} leaves 320-4-6 = 310 by 240-10-20 = 210, and a negative
    // crop counts as 0. A top crop of 240, or 100+140 = 240, leaves no rows, and a right crop of
    // 320 leaves no columns; these are refused with the two-line message.
    const struct {
        int Top, Bottom, Left, Right;
        const char* Error;  // nullptr: accepted
        int Width, Height;
    } cases[] = {
        {0, -5, 0, 0, nullptr, 320, 240},
        {10, 20, 4, 6, nullptr, 310, 210},
        {240, 0, 0, 0, "Vertical crop dimensions are outside the range of the original image.\n"
                       "Remember to crop first and scale second.", 0, 0},
        {100, 140, 0, 0, "Vertical crop dimensions are outside the range of the original image.\n"
                         "Remember to crop first and scale second.", 0, 0},
        {0, 0, 0, 320, "Horizontal crop dimensions are outside the range of the original image.\n"
                       "Remember to crop first and scale second.", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Top << "," << c.Bottom << "," << c.Left << "," << c.Right);
        s.ResetSettings();
        s.FrameWidth = 320;  // as the opened input set them
        s.FrameHeight = 240;
        log.clear();
        TOutputOptions out;
        out.CropTop = c.Top;
        out.CropBottom = c.Bottom;
        out.CropLeft = c.Left;
        out.CropRight = c.Right;
        // No stream defaults are passed in; ApplyOutputOptions only reads and adds to this list.
        TNameValueList defaults;
        std::string error;
        const bool ok = ApplyOutputOptions(s, out, defaults, error);
        if (c.Error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.Error);
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(s.FrameWidth, c.Width);
        EXPECT_EQ(s.FrameHeight, c.Height);
        EXPECT_EQ(s.CropTop, std::max(c.Top, 0));
        EXPECT_EQ(s.CropBottom, std::max(c.Bottom, 0));
        // Among the accepted cases, the deprecation warning appears exactly when CropTop is
        // positive.
        EXPECT_EQ(Logged(llWarning, "CropXXX is deprecated in favor of the crop avfilter"), c.Top > 0);
    }
}

TEST_F(TranscodeOptionsTest, ThreadsOptionMakesTheOutputFail) {
    TOutputOptions out;
    out.ExtOptions = "g=10<CRLF>threads=4";
    TNameValueList defaults;
    std::string error;
    EXPECT_FALSE(ApplyOutputOptions(s, out, defaults, error));
    EXPECT_EQ(error, "TODO: option - threads");
}

TEST_F(TranscodeOptionsTest, RecordFieldsOverrideExtOptions) {
    TOutputOptions out;
    // Record fields are set next to option lines that name the same settings, to show which source
    // wins for each field.
    out.VideoCodec = "mpeg4";
    out.AudioCodec = "";
    out.VideoBitrate = 800000;
    out.AudioSyncMethod = 0;
    out.AudioLanguage = "eng";
    out.FrameSize = "";
    out.MuxDelay = 0.3f;
    out.Duration = 4000000;
    out.Info.Year = 2001;
    out.Info.Title = "T";
    out.Info.Genre = "G";
    // The lines are applied first. Non-empty record fields then overwrite them, and empty fields
    // ("AudioCodec", "FrameSize") leave the line's value.
    out.ExtOptions = "vcodec=libx264\nacodec=mp2\nvb=500000\ns=176x144\nvf=hflip\ng=33";
    // -1 stays visible if OnRecordingTime is never called.
    int64_t expected = -1;
    s.OnRecordingTime = [&](int64_t t) { expected = t; };
    TNameValueList defaults;
    std::string error;
    ASSERT_TRUE(ApplyOutputOptions(s, out, defaults, error)) << error;
    EXPECT_EQ(s.VideoCodecName, "mpeg4");     // the record's codec wins
    EXPECT_EQ(s.AudioCodecName, "mp2");       // the record leaves it empty
    // The record's 800000 beats the line's 500000. "g" comes only from a line and is kept.
    EXPECT_EQ(Int(Video(), "b"), 800000);
    EXPECT_EQ(Int(Video(), "g"), 33);
    EXPECT_EQ(s.AudioSyncMethod, 0);          // "always" fields, not named by a line
    EXPECT_EQ(s.AudioLanguage, "eng");
    EXPECT_EQ(s.FrameWidth, 176);
    EXPECT_EQ(s.VideoFilters, "hflip");
    EXPECT_FLOAT_EQ(s.MuxMaxDelay, 0.3f);
    // No record field or line sets the preload, so the default 0.5 is kept.
    EXPECT_FLOAT_EQ(s.MuxPreload, 0.5f);
    EXPECT_EQ(s.RecordingTime, 4000000);
    EXPECT_EQ(expected, 4000000);
    // Info fields become metadata pairs in this order, and unset ones are left out.
    const TNameValueList tags = {{"year", "2001"}, {"title", "T"}, {"genre", "G"}};
    EXPECT_EQ(s.Metadata, tags);
    // With Info.Timestamp left at the record's default, RecordingTimestamp stays 0.
    EXPECT_EQ(s.RecordingTimestamp, 0);
}

// The fields the record always assigns yield to an option line that names them, whatever
// the record holds; without such a line the record's value (its default too) is taken.
TEST_F(TranscodeOptionsTest, AlwaysAssignedFieldsYieldToOptionLines) {
    const struct {
        const char* Line;
        // Each case has the line to add, a record setter that uses a value different from the
        // line's, and a check told whether the line was present.
        std::function<void(TOutputOptions&)> SetRecord;  // a value other than the line's
        std::function<void(const TTranscodeSettings&, bool fromLine)> Check;
    } cases[] = {
        {"async=1000", [](auto& o) { o.AudioSyncMethod = 5; },
         [](const auto& t, bool line) { EXPECT_EQ(t.AudioSyncMethod, line ? 1000 : 5); }},
        {"vsync=0", [](auto& o) { o.VideoSyncMethod = 2; },
         [](const auto& t, bool line) { EXPECT_EQ(t.VideoSyncMethod, line ? 0 : 2); }},
        {"alang=fra", [](auto& o) { o.AudioLanguage = "eng"; },
         [](const auto& t, bool line) { EXPECT_EQ(t.AudioLanguage, line ? "fra" : "eng"); }},
        {"vlang=deu", [](auto& o) { o.VideoLanguage = "eng"; },
         [](const auto& t, bool line) { EXPECT_EQ(t.VideoLanguage, line ? "deu" : "eng"); }},
        {"slang=spa", [](auto& o) { o.SubtitleLanguage = "eng"; },
         [](const auto& t, bool line) { EXPECT_EQ(t.SubtitleLanguage, line ? "spa" : "eng"); }},
        {"isync=1", [](auto& o) { o.InputSync = false; },
         [](const auto& t, bool line) { EXPECT_EQ(t.InputSync, line); }},
        // Upper case names the option too.
        {"ASYNC=7", [](auto&) {}, [](const auto& t, bool line) { EXPECT_EQ(t.AudioSyncMethod, line ? 7 : 0); }},
    };
    for (const auto& c : cases) {
        // All four combinations are tried: record default or set, and line absent or present. A
        // line wins over any record value, and without a line the record's value is taken.
        for (const bool withRecordValue : {false, true}) {
            for (const bool withLine : {false, true}) {
                SCOPED_TRACE(std::string(c.Line) + (withRecordValue ? ", record set" : ", record default") +
                             (withLine ? ", line given" : ", no line"));
                s.ResetSettings();
                TOutputOptions out;
                if (withRecordValue) c.SetRecord(out);
                // The other lines never count for this field.
                out.ExtOptions = std::string("g=12\n") + (withLine ? c.Line : "");
                TNameValueList defaults;
                std::string error;
                ASSERT_TRUE(ApplyOutputOptions(s, out, defaults, error)) << error;
                if (withRecordValue || withLine) {
                    c.Check(s, withLine);
                } else {
                    // Record default and no line: the defaults of the record.
                    EXPECT_EQ(s.AudioSyncMethod, 0);
                    EXPECT_EQ(s.VideoSyncMethod, -1);
                    EXPECT_EQ(s.AudioLanguage, "");
                    EXPECT_EQ(s.VideoLanguage, "");
                    EXPECT_EQ(s.SubtitleLanguage, "");
                    EXPECT_FALSE(s.InputSync);
                }
            }
        }
    }
}

TEST(CreationTime, WrittenAsIso8601InUtc) {
    // Unix seconds are written as UTC with six fractional digits and a "Z". For example, 86400 -
    // 7200 = 79200 s is 22:00:00 on the epoch's first day.
    EXPECT_EQ(CreationTimeText(1797156000), "2026-12-13T10:00:00.000000Z");
    EXPECT_EQ(CreationTimeText(86400 - 7200), "1970-01-01T22:00:00.000000Z");
    EXPECT_EQ(CreationTimeText(951782400), "2000-02-29T00:00:00.000000Z");  // leap day
}

TEST_F(TranscodeOptionsTest, RecordingTimestampFromLocalDateTime) {
    // TZ is saved so it can be restored or removed at the end, since later tests depend on the
    // process time zone.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
    // tzset makes the C library read the changed TZ before the local-time conversions below.
    tzset();
    // The argument counts days. The checks put day 25569 at the Unix epoch, so the .5 adds 43200
    // s, and local time two hours east takes 7200 s away.
    EXPECT_EQ(LocalDateTimeToUnix(25569.5), 43200 - 7200);
    TOutputOptions out;
    out.Info.Timestamp = 25570.0;  // 2 Jan 1970 00:00 local
    TNameValueList defaults;
    std::string error;
    ASSERT_TRUE(ApplyOutputOptions(s, out, defaults, error));
    EXPECT_EQ(s.RecordingTimestamp, 86400 - 7200);
    // A Timestamp of 0 means "now", so it is compared with the clock within 2 s.
    out.Info.Timestamp = 0;
    const int64_t now = std::time(nullptr);
    ASSERT_TRUE(ApplyOutputOptions(s, out, defaults, error));
    EXPECT_NEAR(double(s.RecordingTimestamp), double(now), 2.0);
    // Restore the old TZ, or remove it if none was set, then tzset so the restored zone takes
    // effect.
    if (oldTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(TranscodeOptionsTest, StreamDefaultsAndNewStreamsTakePendingValuesInOrder) {
    TOutputOptions out;
    out.VideoCodec = "mpeg4";
    out.ExtOptions = "acodec=mp2\nnewaudio=\nacodec=ac3\nvfilters=hflip\nnewaudio=\nnewvideo=\nvcodec=\nnewsubtitle=";
    TNameValueList list;
    // BuildStreamDefaults first writes the def_* entries: the first acodec line (mp2, not ac3),
    // the record's vcodec mpeg4, the filter from "vfilters" under the name "vf", and empty values
    // for the rest. Then it copies the stream lines in text order. The new* lines and the empty
    // "vcodec=" line add no entries.
    BuildStreamDefaults(list, out);
    const TNameValueList expected = {{"def_acodec", "mp2"}, {"def_vcodec", "mpeg4"}, {"def_scodec", ""},
                                     {"def_apre", ""},      {"def_vpre", ""},        {"def_spre", ""},
                                     {"def_s", ""},         {"def_vf", "hflip"},     {"acodec", "mp2"},
                                     {"acodec", "ac3"},     {"vf", "hflip"}};
    EXPECT_EQ(list, expected);

    std::vector<std::string> added;
    // Records the codec, and for video the filters too, that each new stream sees at the moment
    // its line is reached.
    s.OnNewStream = [&](const std::string& kind) {
        added.push_back(kind + ":" + (kind == "newaudio" ? s.AudioCodecName : kind == "newvideo" ? s.VideoCodecName + "," + s.VideoFilters : s.SubtitleCodecName));
    };
    // The text is replayed in order, so each new* line sees the values pending at that point. The
    // first newaudio gets mp2, the second ac3, and newvideo gets mpeg4 and hflip from the
    // defaults.
    ApplyNewStreamOptions(s, out.ExtOptions, list);
    EXPECT_EQ(added, (std::vector<std::string>{"newaudio:mp2", "newaudio:ac3", "newvideo:mpeg4,hflip", "newsubtitle:"}));
}

// ---------------------------------------------------------------- codecs

TEST_F(TranscodeOptionsTest, FindCodecChecksNameKindAndStrictness) {
    AVCodecID id = AV_CODEC_ID_H264;
    std::string error;
    // An empty name succeeds and sets the id to AV_CODEC_ID_NONE.
    EXPECT_TRUE(s.FindCodec("", AVMEDIA_TYPE_VIDEO, 0, true, id, error));
    EXPECT_EQ(id, AV_CODEC_ID_NONE);
    // The last flag chooses encoder or decoder lookup and the wording of the error.
    EXPECT_FALSE(s.FindCodec("nosuch", AVMEDIA_TYPE_VIDEO, 0, true, id, error));
    EXPECT_EQ(error, "Unknown encoder 'nosuch'");
    EXPECT_FALSE(s.FindCodec("nosuch", AVMEDIA_TYPE_VIDEO, 0, false, id, error));
    EXPECT_EQ(error, "Unknown decoder 'nosuch'");
    // A codec of the wrong media type is refused even though its name exists.
    EXPECT_FALSE(s.FindCodec("mp2", AVMEDIA_TYPE_VIDEO, 0, true, id, error));
    EXPECT_EQ(error, "Invalid encoder type 'mp2'");
    EXPECT_TRUE(s.FindCodec("mp2", AVMEDIA_TYPE_AUDIO, 0, true, id, error));
    EXPECT_EQ(id, AV_CODEC_ID_MP2);

    // The native vorbis encoder is experimental in this library generation.
    ASSERT_NE(gAVCodec.avcodec_find_encoder_by_name("vorbis"), nullptr);
    // Strictness 0 refuses an experimental encoder. The message uses "\r\n" breaks and adds a hint
    // only when libvorbis is present.
    EXPECT_EQ(s.HolderStrictness(AVMEDIA_TYPE_AUDIO), 0);
    EXPECT_FALSE(s.FindCodec("vorbis", AVMEDIA_TYPE_AUDIO, 0, true, id, error));
    std::string expected = "encoder 'vorbis' is experimental and might produce bad results.\r\n"
                           "Add '-strict experimental' if you want to use it.";
    if (gAVCodec.avcodec_find_encoder_by_name("libvorbis"))
        expected += "\r\nOr use the non experimental encoder 'libvorbis'.";
    EXPECT_EQ(error, expected);
    // "strict" goes into the holder, and passing the holder's strictness to FindCodec lets the
    // experimental encoder through.
    s.ParseOption("strict", "experimental");
    EXPECT_EQ(s.HolderStrictness(AVMEDIA_TYPE_AUDIO), FF_COMPLIANCE_EXPERIMENTAL);
    EXPECT_TRUE(s.FindCodec("vorbis", AVMEDIA_TYPE_AUDIO, s.HolderStrictness(AVMEDIA_TYPE_AUDIO), true, id, error));
    EXPECT_EQ(id, AV_CODEC_ID_VORBIS);
}

// ---------------------------------------------------------------- targets

TEST_F(TranscodeOptionsTest, PalDvdTargetOnAnNtscSource) {
    // The source rate is NTSC, but "pal-dvd" names the norm, so the rate becomes 25/1 and no guess
    // is logged.
    s.FrameRate = {30000, 1001};
    s.ParseOption("target", "pal-dvd");
    EXPECT_EQ(s.FrameWidth, 720);
    EXPECT_EQ(s.FrameHeight, 576);
    EXPECT_EQ(s.FrameRate.num, 25);
    EXPECT_EQ(s.FrameRate.den, 1);
    EXPECT_EQ(s.VideoCodecName, "mpeg2video");
    EXPECT_EQ(s.AudioCodecName, "ac3");
    EXPECT_EQ(s.FileFormatName, "dvd");
    EXPECT_EQ(s.AudioSampleRate, 48000);
    EXPECT_EQ(Int(Video(), "g"), 15);
    EXPECT_EQ(Int(Video(), "b"), 6000000);
    EXPECT_EQ(Int(Video(), "maxrate"), 9000000);
    EXPECT_EQ(Int(Video(), "bufsize"), 1835008);
    EXPECT_EQ(Int(Audio(), "b"), 448000);
    EXPECT_EQ(Int(s.FormatHolder(), "packetsize"), 2048);
    EXPECT_EQ(Int(s.FormatHolder(), "muxrate"), 10080000);
    EXPECT_FLOAT_EQ(s.FrameAspectRatio, 16.0f / 9.0f);
    // The aspect ratio is set to 16:9 and this is logged at info level.
    EXPECT_TRUE(Logged(llInfo, "Assuming 16:9 for aspect ratio"));
    EXPECT_FALSE(Logged(llVerbose, "for target."));  // the norm was given

    // The container options reach the real output context, the muxer's own ones included.
    AVFormatContext* out = nullptr;
    // A real dvd muxer context is used. packet_size is a plain field, while "muxrate" is the
    // muxer's private option, read through child search.
    ASSERT_GE(gAVFormat.avformat_alloc_output_context2(&out, nullptr, "dvd", nullptr), 0);
    s.CopyCodecOptions(out, s.FormatHolder(), kOptMaskOutputContainer);
    EXPECT_EQ(out->packet_size, 2048u);
    EXPECT_EQ(Int(out, "muxrate"), 10080000);
    gAVFormat.avformat_free_context(out);
}

TEST_F(TranscodeOptionsTest, TargetNormIsGuessedFromRatesAndInputs) {
    // Each case has a source rate, the time bases of the input video streams, the default norm
    // (nullptr means ParseTarget's own), and the height and log word expected.
    const struct {
        AVRational Rate;
        std::vector<AVRational> InputTimeBases;
        const char* Text;
        const char* DefaultNorm;  // nullptr: ParseTarget
        int Height;
        const char* Assumed;
    } cases[] = {
        {{25, 1}, {}, "dvd", nullptr, 576, "PAL"},
        {{24000, 1001}, {}, "dvd", nullptr, 480, "NTSC"},
        {{15, 1}, {}, "dvd", nullptr, 480, "NTSC"},              // undecidable: ParseTarget's default
        {{15, 1}, {}, "dvd", "pal", 576, "PAL"},                 // undecidable: the given default
        {{15, 1}, {}, "dvd", "film", 480, "NTSC"},
        {{15, 1}, {{1, 10}, {1001, 30000}}, "dvd", "pal", 480, "NTSC"},  // first matching input
        // No frame rate at all (an input without pictures): the inputs, then the default.
        {{0, 0}, {}, "dvd", "pal", 576, "PAL"},
        {{0, 0}, {}, "dvd", "ntsc", 480, "NTSC"},
        {{0, 0}, {}, "dvd", nullptr, 480, "NTSC"},
        {{0, 0}, {{1, 25}}, "dvd", "ntsc", 576, "PAL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rate.num << "/" << c.Rate.den << " default "
                                        << (c.DefaultNorm ? c.DefaultNorm : "-"));
        s.ResetSettings();
        log.clear();
        s.FrameRate = c.Rate;
        // The callback supplies the input time bases. They are tried in order, and {1,10} matches
        // neither norm, so {1001,30000} decides NTSC.
        s.OnInputVideoTimeBases = [&c] { return c.InputTimeBases; };
        // "auto" asks for the norm to be guessed, and the third argument is used when neither the
        // rate nor the inputs decide it.
        if (c.DefaultNorm)
            s.ApplyTarget(c.Text, "auto", c.DefaultNorm);
        else
            s.ParseTarget(c.Text);
        EXPECT_EQ(s.FrameHeight, c.Height);
        // Every guess is logged at verbose level with the norm chosen.
        EXPECT_TRUE(Logged(llVerbose, std::string("Assuming ") + c.Assumed + " for target."));
    }
    s.ResetSettings();
    s.FrameRate = {25, 1};
    // With Verbose at 0 the guess is made but not logged.
    s.Verbose = 0;
    log.clear();
    s.ParseTarget("dvd");
    EXPECT_FALSE(Logged(llVerbose, "for target."));
    s.OnInputVideoTimeBases = nullptr;
    s.ResetSettings();
    s.FrameRate = {15, 1};
    // A film target replaces the 15/1 rate with 24000/1001.
    s.ParseTarget("film-dvd");
    EXPECT_EQ(s.FrameRate.num, 24000);
    EXPECT_EQ(s.FrameRate.den, 1001);
}

TEST_F(TranscodeOptionsTest, TargetTable) {
    // Each case has the expected size, container, pixel format, sample rate and video bitrate; -1
    // means the bitrate is not checked.
    const struct {
        const char* Text;
        int Width, Height;
        const char* Format;
        AVPixelFormat PixFmt;
        int SampleRate;
        int64_t VideoBitrate;
    } cases[] = {
        {"pal-vcd", 352, 288, "vcd", AV_PIX_FMT_NONE, 44100, 1150000},
        {"ntsc-vcd", 352, 240, "vcd", AV_PIX_FMT_NONE, 44100, 1150000},
        {"pal-svcd", 480, 576, "svcd", AV_PIX_FMT_NONE, 44100, 2040000},
        {"ntsc-dvd", 720, 480, "dvd", AV_PIX_FMT_NONE, 48000, 6000000},
        {"pal-dv", 720, 576, "dv", AV_PIX_FMT_YUV420P, 48000, -1},
        {"ntsc-dv", 720, 480, "dv", AV_PIX_FMT_YUV411P, 48000, -1},
        {"film-dv50", 720, 480, "dv", AV_PIX_FMT_YUV422P, 48000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        s.ResetSettings();
        // Set to 1 first so the check of 2 shows that each target forces two channels.
        s.AudioChannels = 1;
        s.ParseOption("target", c.Text);
        EXPECT_EQ(s.FrameWidth, c.Width);
        EXPECT_EQ(s.FrameHeight, c.Height);
        EXPECT_EQ(s.FileFormatName, c.Format);
        EXPECT_EQ(s.FramePixFmt, c.PixFmt);
        EXPECT_EQ(s.AudioSampleRate, c.SampleRate);
        EXPECT_EQ(s.AudioChannels, 2);
        if (c.VideoBitrate > 0) {
            EXPECT_EQ(Int(Video(), "b"), c.VideoBitrate);
        }
    }
    // Extra values of two targets that the table does not cover: mux rate, GOP, preload and aspect
    // for ntsc-vcd, and scan offset and minimum rate for pal-svcd.
    s.ResetSettings();
    s.ParseOption("target", "ntsc-vcd");
    EXPECT_EQ(Int(s.FormatHolder(), "muxrate"), 1411200);
    EXPECT_EQ(Int(Video(), "g"), 18);
    EXPECT_FLOAT_EQ(s.MuxPreload, 0.44f);
    EXPECT_FLOAT_EQ(s.FrameAspectRatio, 4.0f / 3.0f);
    s.ResetSettings();
    s.ParseOption("target", "pal-svcd");
    EXPECT_EQ(Int(Video(), "scan_offset"), 1);
    EXPECT_EQ(Int(Video(), "minrate"), 0);
}

TEST_F(TranscodeOptionsTest, OutputRecordTargetUsesTheRecordsNorms) {
    TOutputOptions out;
    // In this test Target 3 gives the dvd target, TVStandard 0 guesses the norm, and
    // DefaultTVStandard 2 gives NTSC when the 15/1 rate decides nothing.
    out.Target = 3;
    out.TVStandard = 0;          // auto
    out.DefaultTVStandard = 2;   // ntsc when undecidable
    s.FrameRate = {15, 1};
    TNameValueList defaults;
    std::string error;
    ASSERT_TRUE(ApplyOutputOptions(s, out, defaults, error)) << error;
    EXPECT_EQ(s.FrameHeight, 480);
    s.ResetSettings();
    // A fixed norm of 1 gives 576 lines, so no guess is made.
    out.TVStandard = 1;
    ASSERT_TRUE(ApplyOutputOptions(s, out, defaults, error)) << error;
    EXPECT_EQ(s.FrameHeight, 576);
    EXPECT_EQ(s.FileFormatName, "dvd");
}

// ---------------------------------------------------------------- presets

TEST_F(TranscodeOptionsTest, PresetTableHoldsFortyNamedPresets) {
    // Lookup ignores case; the mixed-case name finds entry 0.
    EXPECT_EQ(FindBuiltinPreset("LIBX264-Baseline"), &kBuiltinPresets[0]);
    EXPECT_STREQ(kBuiltinPresets[0].Options, "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0");
    EXPECT_STREQ(kBuiltinPresets[36].Name, "libx264-psp");
    EXPECT_STREQ(kBuiltinPresets[39].Name, "libx264-mp4");
    // Entries 36 and 39 share the same option text.
    EXPECT_STREQ(kBuiltinPresets[36].Options, kBuiltinPresets[39].Options);
    EXPECT_EQ(FindBuiltinPreset("libx264-nosuch"), nullptr);
    const std::string ps3 = FindBuiltinPreset("libx264-ps3")->Options;
    // ps3 has no line starting with "b=", so no bitrate is set, only a maximum rate. ipod has no
    // "bf=" line.
    EXPECT_EQ(ps3.find("\nb="), std::string::npos);
    EXPECT_NE(ps3.find("maxrate=3500000"), std::string::npos);
    const std::string ipod = FindBuiltinPreset("libx264-ipod")->Options;
    EXPECT_EQ(ipod.find("bf="), std::string::npos);
    EXPECT_NE(ipod.find("b=1000000\nmaxrate=1250000"), std::string::npos);
}

TEST_F(TranscodeOptionsTest, LegacyPresetLinesTranslate) {
    using P = std::vector<std::pair<std::string, std::string>>;
    // Old x264 flags are rewritten as the newer named options. Unknown signs in a flags value stay
    // in a flags line, and flags like local_header are kept, so "+bpyramid+...-fastpskip+mbtree"
    // keeps "+local_header" and maps the rest to values such as "normal", "1" and "0".
    EXPECT_EQ(TranslatePresetOption("flags2", "-wpred-dct8x8"), (P{{"weightb", "0"}, {"8x8dct", "0"}}));
    EXPECT_EQ(TranslatePresetOption("flags2", "+bpyramid+mixed_refs+local_header-fastpskip+mbtree"),
              (P{{"flags2", "+local_header"}, {"b-pyramid", "normal"}, {"mixed-refs", "1"}, {"fast-pskip", "0"},
                 {"mbtree", "1"}}));
    // Only "+" partitions are kept, joined by commas; if all are removed the result is "none".
    EXPECT_EQ(TranslatePresetOption("partitions", "+parti8x8+parti4x4-partp8x8+partb8x8"),
              (P{{"partitions", "i8x8,i4x4,b8x8"}}));
    EXPECT_EQ(TranslatePresetOption("partitions", "-parti8x8-parti4x4-partp8x8-partb8x8"), (P{{"partitions", "none"}}));
    // Some names are only renamed (directpred, rc_lookahead, cqp); others (subq, "all") pass
    // through as they are.
    EXPECT_EQ(TranslatePresetOption("directpred", "3"), (P{{"direct-pred", "3"}}));
    EXPECT_EQ(TranslatePresetOption("rc_lookahead", "40"), (P{{"rc-lookahead", "40"}}));
    EXPECT_EQ(TranslatePresetOption("cqp", "0"), (P{{"qp", "0"}}));
    EXPECT_EQ(TranslatePresetOption("subq", "7"), (P{{"subq", "7"}}));
    EXPECT_EQ(TranslatePresetOption("partitions", "all"), (P{{"partitions", "all"}}));
    // "-loop" is taken out of flags and becomes "no-deblock=1" in x264-params, while "+loop" alone
    // is left as it is.
    EXPECT_EQ(TranslatePresetOption("flags", "-loop+psnr"), (P{{"flags", "+psnr"}, {"x264-params", "no-deblock=1"}}));
    EXPECT_EQ(TranslatePresetOption("flags", "+loop"), (P{{"flags", "+loop"}}));
}

TEST_F(TranscodeOptionsTest, VpreDefaultFindsTheCodecsPreset) {
    // Without a video codec there is no codec preset to look up, so "default" is not found.
    EXPECT_EQ(Fails("vpre", "default"), "Preset \"default\" not found");
    s.ResetSettings();
    s.ParseOption("vcodec", "libx264");
    // With libx264, "default" finds the codec's preset. The checks read the translated private
    // options of the holder.
    ASSERT_NO_THROW(s.ParseOption("vpre", "default"));
    EXPECT_EQ(Int(Video(), "refs"), 3);
    EXPECT_EQ(Int(Video(), "direct-pred"), 1);
    EXPECT_EQ(Int(Video(), "me_method"), 1);  // hex
    EXPECT_EQ(Int(Video(), "8x8dct"), 1);
    EXPECT_EQ(Int(Video(), "fast-pskip"), 1);
}

TEST_F(TranscodeOptionsTest, PresetFilesAndTheirSyntaxErrors) {
    const std::string path = testing::TempDir() + "kelto_test.ffpreset";
    // ASSERT_NE inside the lambda only leaves the lambda, so the test goes on even if the file
    // could not be opened.
    auto write = [&](const char* text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    // Lines are trimmed, blanks around "=" are allowed, CRLF endings and empty lines are accepted,
    // and a codec line sets the codec name.
    write("  vcodec=mpeg4\r\n\r\n g = 17 \r\nbt=9000\r\n");
    s.ParseOption("fpre", path);
    EXPECT_EQ(s.VideoCodecName, "mpeg4");
    EXPECT_EQ(Int(Video(), "g"), 17);
    write("g=17\nnovalue=\n");
    // A line with nothing after "=" is a syntax error, reported with the file path in front.
    EXPECT_EQ(Fails("fpre", path), path + ": Invalid syntax: \"novalue=\"");
    write("g=17\nno_such_option=3\n");
    // "vpre" also takes a path. An unknown option is reported with the line and how it was split.
    EXPECT_EQ(Fails("vpre", path),
              path + ": Invalid option or argument: \"no_such_option=3\", parsed as \"no_such_option\" = \"3\"");
    // Removes the temporary file so it does not stay after the test.
    std::remove(path.c_str());
}

// A libx264 encoder for a 64x64 picture with the video options of the settings.
AVCodecContext* OpenX264(const TTranscodeSettings& st, int& result) {
    // Copies the video holder options onto a fresh libx264 context with fixed 64x64 yuv420p at 25
    // fps and one thread. The context is returned even when opening fails; `result` holds
    // avcodec_open2's code and the caller frees the context.
    const AVCodec* x264 = gAVCodec.avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = gAVCodec.avcodec_alloc_context3(x264);
    st.CopyCodecOptions(ctx, st.CodecHolder(AVMEDIA_TYPE_VIDEO), kOptMaskVideoEncoder);
    ctx->width = 64;
    ctx->height = 64;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    ctx->thread_count = 1;
    result = gAVCodec.avcodec_open2(ctx, x264, nullptr);
    return ctx;
}

// The encoder settings that libx264 writes into its first packet ("... options: cabac=1 ref=3 ...").
std::string X264SettingsText(AVCodecContext* ctx);

// Sends `count` test frames, then flushes, and returns the number of packets received, or -1 if no
// frame buffer could be allocated. The bytes of the first packet are copied when `firstPacket` is
// given.
int EncodeFrames(AVCodecContext* ctx, int count, std::string* firstPacket = nullptr) {
    AVFrame* frame = gAVUtil.av_frame_alloc();
    AVPacket* pkt = gAVCodec.av_packet_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    int packets = 0;
    if (gAVUtil.av_frame_get_buffer(frame, 0) < 0) return -1;
    // Receives until avcodec_receive_packet returns non-zero, which covers both "needs more input"
    // and "end of stream".
    auto drain = [&] {
        while (gAVCodec.avcodec_receive_packet(ctx, pkt) == 0) {
            if (packets == 0 && firstPacket) firstPacket->assign(reinterpret_cast<char*>(pkt->data), size_t(pkt->size));
            ++packets;
            gAVCodec.av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < count; ++i) {
        // The encoder can still hold a reference to the previous frame's buffer, so the frame is
        // made writable before it is filled.
        gAVUtil.av_frame_make_writable(frame);
        // Luma rows are 64 bytes and chroma planes 32x32, as 4:2:0 needs. Luma gets 16 + 8*i + y,
        // so frame 2, row 10 holds 42, and the & 0xFF keeps it in a byte. Chroma is a flat 128.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? 32 : 64); ++y)
                std::memset(frame->data[p] + y * frame->linesize[p], (p ? 128 : 16 + 8 * i + y) & 0xFF, p ? 32 : 64);
        frame->pts = i;
        // On a send error the loop stops, but the flush below still runs.
        if (gAVCodec.avcodec_send_frame(ctx, frame) < 0) break;
        drain();
    }
    // A null frame starts draining, so delayed packets such as those held back for B-frames come
    // out and are counted.
    gAVCodec.avcodec_send_frame(ctx, nullptr);
    drain();
    gAVCodec.av_packet_free(&pkt);
    gAVUtil.av_frame_free(&frame);
    return packets;
}

// Encodes one frame and cuts from the first packet the text after "options: " up to the next NUL
// byte, or to the packet end if there is none. A blank is added at each end so " key=value" can be
// searched without matching inside another key.
std::string X264SettingsText(AVCodecContext* ctx) {
    std::string first;
    EncodeFrames(ctx, 1, &first);
    const size_t at = first.find("options: ");
    if (at == std::string::npos) return {};
    const size_t end = first.find('\0', at);
    // 9 is the length of "options: ".
    return " " + first.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9) + " ";
}

// The translated lines reach the encoder with their old meaning.
TEST_F(TranscodeOptionsTest, TranslatedPresetsKeepTheirMeaningInTheEncoder) {
    // Each preset comes with fragments that must appear in libx264's settings text. A trailing ":"
    // or blank pins where the value ends, so "deblock=0:" cannot match a longer value.
    const struct {
        const char* Preset;
        std::vector<const char*> Settings;
    } cases[] = {
        {"libx264-ultrafast", {"cabac=0", "deblock=0:", "analyse=0x1:0 ", "me=dia", "subme=0", "mixed_ref=0",
                               "8x8dct=0", "bframes=0", "weightp=0", "scenecut=0", "mbtree=0", "aq=0"}},
        {"libx264-baseline", {"cabac=0", "8x8dct=0", "bframes=0", "weightp=0"}},
        {"libx264-medium", {"cabac=1", "deblock=1:", "me=hex", "subme=7", "ref=3", "mixed_ref=1", "8x8dct=1",
                            "fast_pskip=1", "bframes=3", "b_pyramid=2", "direct=1", "weightb=1", "weightp=2",
                            "rc_lookahead=40", "trellis=1", "chroma_me=1"}},
        {"libx264-slow_firstpass", {"analyse=0x1:0 ", "me=dia", "subme=2", "ref=1", "mixed_ref=0", "8x8dct=0",
                                    "direct=3", "b_adapt=2", "trellis=0"}},
        {"libx264-placebo", {"me=tesa", "subme=10", "me_range=24", "ref=16", "fast_pskip=0", "trellis=2"}},
        {"libx264-lossless_medium", {"qp=0", "me=hex", "subme=5"}},
        {"libx264-psp", {"cabac=1", "me=umh", "subme=7", "ref=1", "trellis=2", "direct=1", "bframes=3",
                         "keyint=250", "scenecut=40", "vbv_maxrate=1500", "vbv_bufsize=4000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Preset);
        s.ResetSettings();
        s.ParseOption("vcodec", "libx264");
        s.ParseOption("vpre", c.Preset);
        int result = 0;
        AVCodecContext* ctx = OpenX264(s, result);
        ASSERT_EQ(result, 0);
        const std::string text = X264SettingsText(ctx);
        ASSERT_FALSE(text.empty());
        // A leading blank is added so "ref=3" cannot match inside "mixed_ref=3".
        for (const char* setting : c.Settings)
            EXPECT_NE(text.find(std::string(" ") + setting), std::string::npos) << setting << " in" << text;
        gAVCodec.avcodec_free_context(&ctx);
    }
}

TEST_F(TranscodeOptionsTest, OldPresetLinesStayAsTheyAreForOtherCodecs) {
    // For a codec other than libx264 the old lines are not translated, so the preset's
    // "flags2=-dct8x8" is refused.
    s.ParseOption("vcodec", "mpeg4");
    EXPECT_EQ(Fails("vpre", "libx264-main"),
              "libx264-main: Invalid option or argument: \"flags2=-dct8x8\", parsed as \"flags2\" = \"-dct8x8\"");
}

TEST_F(TranscodeOptionsTest, SystemPresetsOpenAndEncodeWithLibx264) {
    ASSERT_NE(gAVCodec.avcodec_find_encoder_by_name("libx264"), nullptr);
    const struct {
        // Each case has the preset name, the expected bitrate (0 means the encoder's own), the
        // maximum rate, the B-frame count (-1 means not checked) and the entropy coder.
        const char* Name;
        int64_t Bitrate;  // 0: the encoder's own
        int64_t MaxRate;
        int BFrames;      // -1: the wrapper's default
        int Coder;
    } cases[] = {
        {"psp", 1250000, 1500000, 3, 1},
        {"ps3", 0, 3500000, 3, 1},
        {"libx264-ipod", 1000000, 1250000, -1, 0},
        {"mp4", 1250000, 1500000, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        s.ResetSettings();
        s.ParseOption("vcodec", "libx264");
        ASSERT_NO_THROW(s.ParseOption("vpre", c.Name));
        int result = 0;
        AVCodecContext* ctx = OpenX264(s, result);
        ASSERT_EQ(result, 0);
        if (c.Bitrate) {
            EXPECT_EQ(ctx->bit_rate, c.Bitrate);
        }
        // These are read from the opened context, so they show what the encoder accepted, not only
        // what the holder held.
        EXPECT_EQ(ctx->rc_max_rate, c.MaxRate);
        EXPECT_EQ(ctx->rc_buffer_size, 4000000);
        EXPECT_EQ(ctx->refs, 1);
        EXPECT_EQ(ctx->trellis, 2);
        EXPECT_EQ(ctx->me_subpel_quality, 7);
        if (c.BFrames >= 0) {
            EXPECT_EQ(ctx->max_b_frames, c.BFrames);
        }
        EXPECT_EQ(Int(ctx, "coder"), c.Coder);
        EXPECT_EQ(Int(ctx, "direct-pred"), 1);
        EXPECT_EQ(Int(ctx, "me_method"), 2);  // umh
        EXPECT_EQ(Int(ctx, "sc_threshold"), 40);
        // Six frames must produce at least one packet, so the preset can actually encode.
        EXPECT_GT(EncodeFrames(ctx, 6), 0);
        gAVCodec.avcodec_free_context(&ctx);
    }
}

TEST_F(TranscodeOptionsTest, EveryBuiltinPresetAppliesToLibx264) {
    ASSERT_NE(gAVCodec.avcodec_find_encoder_by_name("libx264"), nullptr);
    // Each preset goes through ApplyPreset directly. No "Invalid value" error may be logged while
    // its lines are applied, and the encoder must open with the result.
    for (const TOptionsPreset& p : kBuiltinPresets) {
        SCOPED_TRACE(p.Name);
        s.ResetSettings();
        log.clear();
        s.ParseOption("vcodec", "libx264");
        ASSERT_NO_THROW(s.ApplyPreset("vpre", p.Name));
        EXPECT_FALSE(Logged(llError, "Invalid value"));
        int result = 0;
        AVCodecContext* ctx = OpenX264(s, result);
        EXPECT_EQ(result, 0);
        gAVCodec.avcodec_free_context(&ctx);
    }
}

}  // namespace
