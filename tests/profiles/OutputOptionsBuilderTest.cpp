// The output options builder: target presets, encoders, numbers, the frame size and its
// question, the three zoom treatments with the job's crop, the audio-only case and the
// profile defaults taken for a fresh settings file. Profile and settings files are written
// by each test into a scratch folder.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/IniFile.h"
#include "platform/ScriptedDialogs.h"
#include "profiles/H264Settings.h"
#include "profiles/OutputOptionsBuilder.h"
#include "profiles/ProfileFile.h"

namespace {

constexpr int kCode = 204;  // the format the tests write, unless a case says otherwise

TBuildSource Source(int width, int height, int bitRate = 400000) {
    TBuildSource s;
    s.VideoStreamCount = 1;
    s.Width = width;
    s.Height = height;
    s.BitRate = bitRate;
    return s;
}

TBuildJob Job(const char* zoom, int top = 0, int left = 0, int bottom = 0, int right = 0) {
    TBuildJob j;
    j.Zoom = QString::fromLatin1(zoom);
    j.CropTop = top;
    j.CropLeft = left;
    j.CropBottom = bottom;
    j.CropRight = right;
    return j;
}

struct TBuilt {
    TOutputOptions out;
    TInputOptions in;
};

class OutputOptionsBuilderTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString SettingsFile() const { return dir.filePath("settings.ini"); }
    QString ProfileFile() const { return dir.filePath("profile.ini"); }

    void WriteProfile(const char* text) {
        QFile f(ProfileFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A profile section of only a container word: every choice comes from the settings.
    void ProfileFormat(const char* format, int code = kCode) {
        WriteProfile(
            ("[" + FormatSection(code).toStdString() + "]\nFormat=" + format + "\nFileExt=x\n")
                .c_str());
    }
    void Set(const char* key, const QString& value, int code = kCode) {
        ASSERT_TRUE(IniFile(SettingsFile()).WriteString(FormatSection(code), key, value));
    }
    // A video format: container word, video encoder, frame size, and aac sound.
    void VideoFormat(const char* format, const char* encoder, const QString& size) {
        ProfileFormat(format);
        Set("paraVideoEncoder", encoder);
        Set("paraVideoSize", size);
        Set("paraAudioEncoder", "aac");
    }

    TBuilt Build(const TBuildJob& job, const TBuildSource& source, int code = kCode) {
        TBuilt b;
        BuildOutputOptions(TBuildFiles{SettingsFile(), ProfileFile()}, code, job, source, b.out,
                           b.in, dialogs);
        return b;
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
};

// ---------------------------------------------------------------- targets and encoders

TEST_F(OutputOptionsBuilderTest, TargetPresetsSetTargetStandardAndAspect) {
    struct TCase {
        const char* format;
        const char* encoder;
        const char* size;
        int target, standard;
        const char* aspect;  // with a zoom word the builder does not know: the preset's
    } cases[] = {
        {"pal-dvd", "mpeg2video", "720x576", 3, 1, "16:9"},
        {"PAL-DVD", "mpeg2video", "352x288", 3, 1, "4:3"},
        {"ntsc-dvd", "mpeg2video", "720x480", 3, 2, "16:9"},
        {"ntsc-dvd", "mpeg2video", "720x576", 3, 2, "4:3"},
        {"pal-vcd", "mpeg1video", "352x288", 1, 1, "4:3"},
        {"ntsc-vcd", "mpeg1video", "352x240", 1, 2, "4:3"},
        {"pal-svcd", "mpeg2video", "480x576", 3, 1, "4:3"},  // mpeg2video makes any target DVD
        {"ntsc-svcd", "mpeg4", "480x480", 2, 2, "4:3"},
        {"mp4", "mpeg2video", "720x576", 3, 0, ""},  // the encoder alone: DVD, no standard
        {"mp4", "mpeg4", "720x576", 0, 0, ""},
    };
    for (const TCase& c : cases) {
        VideoFormat(c.format, c.encoder, c.size);
        const TBuilt b = Build(Job(""), Source(720, 576));
        const std::string where = std::string(c.format) + " " + c.encoder + " " + c.size;
        EXPECT_EQ(b.out.Target, c.target) << where;
        EXPECT_EQ(b.out.TVStandard, c.standard) << where;
        EXPECT_EQ(b.out.FrameAspectRatio, c.aspect) << where;
        EXPECT_EQ(b.out.FrameSize, "") << where;
        EXPECT_EQ(b.out.VideoFilters, "") << where;
    }
}

TEST_F(OutputOptionsBuilderTest, PalDvdWithLetterboxTakesTheAspectOfTheLetterbox) {
    VideoFormat("pal-dvd", "mpeg2video", "720x576");
    // The 720x576 DVD frame is shown 16:9 (1024x576), its pixels 64/45 wide. A square-pixel
    // 720x576 source (5:4) is 720 shown columns wide: 720 * 45 / 64 = 506.25 stored, bars at
    // the sides; its aspect is the letterbox's, not the preset's 16:9.
    TBuilt b = Build(Job("lbox"), Source(720, 576));
    EXPECT_EQ(b.out.Target, 3);
    EXPECT_EQ(b.out.TVStandard, 1);
    EXPECT_EQ(b.out.VideoCodec, "mpeg2video");
    EXPECT_EQ(b.out.FrameSize, "508x576");
    EXPECT_EQ(b.out.FrameAspectRatio, "508:405");  // 508 * 64 : 576 * 45
    EXPECT_EQ(b.out.VideoFilters, "scale=508:576,pad=720:576:106:0,setsar=64/45");
    // A 16:9 source fills the 16:9 frame.
    b = Build(Job("lbox"), Source(1280, 720));
    EXPECT_EQ(b.out.Target, 3);
    EXPECT_EQ(b.out.TVStandard, 1);
    EXPECT_EQ(b.out.FrameSize, "720x576");
    EXPECT_EQ(b.out.FrameAspectRatio, "16:9");
    EXPECT_EQ(b.out.VideoFilters, "scale=720:576,pad=720:576:0:0,setsar=64/45");
    EXPECT_EQ(dialogs.MessageCount(), 0);
}

TEST_F(OutputOptionsBuilderTest, VideoEncoderPresetContainerBitRateAndFrameRate) {
    struct TCase {
        const char* format;
        const char* encoder;
        const char* bitRate;
        const char* frameRate;
        // expected
        const char* codec;
        const char* preset;
        const char* container;
        int videoBitrate;
        const char* rate;
    } cases[] = {
        {"avi", "mpeg4", "768", "25", "mpeg4", "", "avi", 768000, "25"},
        {"AVI", "libxvid", "0", "29.97", "libxvid", "", "AVI", -1, "29.97"},
        {"mp4", "libx264", "as source", "as source", "libx264", "libx264-mp4", "", 400000, ""},
        {"psp", "libx264", "abc", "0", "libx264", "libx264-psp", "psp", 400000, ""},
        {"iPod", "libx264", "512", "x", "libx264", "libx264-ipod", "iPod", 512000, ""},
        {"ps3", "libx264", "512", "30", "libx264", "libx264-ps3", "", 512000, "30"},
        {"3gp", "h263", "128", "15", "h263", "", "3gp", 128000, "15"},
        {"mpegts", "wmv3", "128", "15", "", "", "mpegts", 128000, "15"},  // the container's encoder
        {"flv", "flv", "128", "12.5", "", "", "flv", 128000, "12.5"},
        {"asf", "wmv2", "-5", "25", "wmv2", "", "", -1, "25"},
    };
    for (const TCase& c : cases) {
        VideoFormat(c.format, c.encoder, "320x240");
        Set("paraVideoBitRate", c.bitRate);
        Set("paraFrameRate", c.frameRate);
        const TBuilt b = Build(Job("full"), Source(320, 240, 400000));
        const std::string where = std::string(c.format) + " " + c.encoder;
        EXPECT_EQ(b.out.VideoCodec, c.codec) << where;
        EXPECT_EQ(b.out.VideoPreset, c.preset) << where;
        EXPECT_EQ(b.out.FileFormat, c.container) << where;
        EXPECT_EQ(b.out.VideoBitrate, c.videoBitrate) << where;
        EXPECT_EQ(b.out.FrameRate, c.rate) << where;
        EXPECT_FALSE(b.out.DisableVideo) << where;
    }
}

// ---------------------------------------------------------------- frame size

TEST_F(OutputOptionsBuilderTest, H263SizesSnapToThePictureSizesOfTheCodec) {
    struct TCase {
        const char* encoder;
        const char* size;
        const char* frame;
    } cases[] = {
        {"h263", "400x300", "704x576"},  {"h263", "1280x720", "704x576"},
        {"h263", "352x288", "352x288"},  {"h263", "200x150", "352x288"},
        {"h263", "320x240", "352x288"},  {"h263", "176x144", "176x144"},
        {"h263", "160x120", "160x120"},  {"h263", "100x80", "100x80"},
        {"h263p", "400x300", "400x300"}, {"mpeg4", "400x300", "400x300"},
    };
    for (const TCase& c : cases) {
        VideoFormat("3gp", c.encoder, c.size);
        const TBuilt b = Build(Job("full"), Source(640, 480));
        EXPECT_EQ(b.out.FrameSize, c.frame) << c.encoder << " " << c.size;
    }
    EXPECT_EQ(dialogs.MessageCount(), 0);
}

TEST_F(OutputOptionsBuilderTest, UnreadableFrameSizeAsksForTheDefaultSize) {
    struct TCase {
        const char* size;  // null: no value in the settings, no list in the profile
        TMsgResult answer;
        const char* frame;
    } cases[] = {
        {"320x", TMsgResult::No, "640x480"},  {"320x", TMsgResult::Yes, "320x240"},
        {"x240", TMsgResult::No, "640x480"},  {"null", TMsgResult::Yes, "320x240"},
        {nullptr, TMsgResult::No, "640x480"}, {"640*480", TMsgResult::Yes, "320x240"},
    };
    for (const TCase& c : cases) {
        dialogs.Clear();
        QFile::remove(SettingsFile());
        VideoFormat("avi", "mpeg4", c.size ? QString::fromLatin1(c.size) : QString());
        if (!c.size) IniFile(SettingsFile()).DeleteKey(FormatSection(kCode), "paraVideoSize");
        dialogs.QueueAnswer(c.answer);
        const TBuilt b = Build(Job("full"), Source(640, 480));
        const char* where = c.size ? c.size : "(missing)";
        ASSERT_EQ(dialogs.MessageCount(), 1) << where;
        const ScriptedDialogs::TCall call = dialogs.Messages().front();
        EXPECT_EQ(call.text, "Error output Video Size.Use the default size 320x240?") << where;
        EXPECT_EQ(call.caption, "Warning") << where;
        EXPECT_EQ(call.buttons, TMsgButtons::YesNo) << where;
        EXPECT_EQ(call.icon, TMsgIcon::Question) << where;
        EXPECT_EQ(b.out.FrameSize, c.frame) << where;
    }
    // Readable sizes and "as source" ask nothing; a part that is no number is the source's.
    const struct {
        const char* size;
        const char* frame;
    } quiet[] = {
        {"as source", "640x480"}, {"abcx240", "640x240"}, {"320xabc", "320x480"}, {"2x2", "2x2"}};
    for (const auto& q : quiet) {
        dialogs.Clear();
        VideoFormat("avi", "mpeg4", q.size);
        EXPECT_EQ(Build(Job("full"), Source(640, 480)).out.FrameSize, q.frame) << q.size;
        EXPECT_EQ(dialogs.MessageCount(), 0) << q.size;
    }
}

// ---------------------------------------------------------------- zoom

TEST(LetterboxPads, BarsKeepThePictureProportions) {
    struct TCase {
        int sw, sh, tw, th;
        int top, bottom, left, right;
    } cases[] = {
        {640, 480, 320, 240, 0, 0, 0, 0},      // same proportions, smaller
        {1280, 720, 320, 240, 30, 30, 0, 0},   // wider: inner 320 x 180
        {240, 320, 320, 240, 0, 0, 70, 70},    // narrower: inner 180 x 240
        {320, 240, 320, 240, 0, 0, 0, 0},      // the same size
        {160, 120, 320, 240, 0, 0, 0, 0},      // same proportions, larger
        {720, 576, 320, 240, 0, 0, 10, 10},    // 5:4 into 4:3: inner 300 x 240
        {1920, 1080, 176, 144, 22, 22, 0, 0},  // 99 rows of picture: even bars of 22
        {0, 0, 320, 240, 0, 0, 0, 0},          // no source picture
    };
    for (const TCase& c : cases) {
        const TLetterboxPads p = LetterboxPads(c.sw, c.sh, c.tw, c.th);
        const std::string where = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " in " +
                                  std::to_string(c.tw) + "x" + std::to_string(c.th);
        EXPECT_EQ(p.Top, c.top) << where;
        EXPECT_EQ(p.Bottom, c.bottom) << where;
        EXPECT_EQ(p.Left, c.left) << where;
        EXPECT_EQ(p.Right, c.right) << where;
        EXPECT_EQ(p.Top % 2 + p.Left % 2, 0) << where;
    }
}

TEST_F(OutputOptionsBuilderTest, LetterboxScalesIntoTheBarsAndPadsToTheFrame) {
    VideoFormat("avi", "mpeg4", "320x240");
    TBuilt b = Build(Job("lbox"), Source(640, 480));
    EXPECT_EQ(b.out.FrameSize, "320x240");
    EXPECT_EQ(b.out.FrameAspectRatio, "320:240");
    EXPECT_EQ(b.out.VideoFilters, "pad=320:240:0:0");

    b = Build(Job("lbox"), Source(1280, 720));
    EXPECT_EQ(b.out.FrameSize, "320x180");
    EXPECT_EQ(b.out.FrameAspectRatio, "320:180");
    EXPECT_EQ(b.out.VideoFilters, "pad=320:240:0:30");
    EXPECT_EQ(b.out.CropTop, 0);
    EXPECT_EQ(b.out.CropBottom, 0);
    EXPECT_EQ(b.out.CropLeft, 0);
    EXPECT_EQ(b.out.CropRight, 0);
}

TEST_F(OutputOptionsBuilderTest, LetterboxWithACropLetsTheEngineCropBeforeItScales) {
    VideoFormat("avi", "mpeg4", "320x240");
    TBuilt b;
    b.out.VideoFilters = "hflip";  // a filter already there stays in front
    BuildOutputOptions(TBuildFiles{SettingsFile(), ProfileFile()}, kCode, Job("lbox", 10, 0, 10, 0),
                       Source(720, 576), b.out, b.in, dialogs);
    // The bars come from the proportions of the cropped 720x556: 240 * 720 / 556 = 310.8
    // columns, even bars of 4.
    EXPECT_EQ(b.out.VideoFilters, "hflip,pad=320:240:4:0");
    EXPECT_EQ(b.out.FrameSize, "312x240");
    EXPECT_EQ(b.out.FrameAspectRatio, "312:240");
    // The engine cuts the crop from the decoded picture, then scales to the frame size.
    EXPECT_EQ(b.out.CropTop, 10);
    EXPECT_EQ(b.out.CropBottom, 10);
    EXPECT_EQ(b.out.CropLeft, 0);
    EXPECT_EQ(b.out.CropRight, 0);

    // An unequal crop stays as it is: 1268x720 keeps 320 columns, 180 rows.
    b = Build(Job("lbox", 0, 8, 0, 4), Source(1280, 720));
    EXPECT_EQ(b.out.VideoFilters, "pad=320:240:0:30");
    EXPECT_EQ(b.out.FrameSize, "320x180");
    EXPECT_EQ(b.out.CropLeft, 8);
    EXPECT_EQ(b.out.CropRight, 4);

    // The centred treatment is the same picture on black bars.
    b = Build(Job("center", 0, 8, 0, 4), Source(1280, 720));
    EXPECT_EQ(b.out.VideoFilters, "pad=320:240:0:30:black");
    EXPECT_EQ(b.out.FrameSize, "320x180");
    EXPECT_EQ(b.out.CropLeft, 8);
}

TEST_F(OutputOptionsBuilderTest, FullScreenStretchesAndTakesTheJobsCrop) {
    VideoFormat("avi", "mpeg4", "320x240");
    TBuilt b = Build(Job("full", 10, 0, 10, 0), Source(720, 576));
    EXPECT_EQ(b.out.CropTop, 10);
    EXPECT_EQ(b.out.CropBottom, 10);
    EXPECT_EQ(b.out.CropLeft, 0);
    EXPECT_EQ(b.out.CropRight, 0);
    EXPECT_EQ(b.out.FrameSize, "320x240");
    EXPECT_EQ(b.out.FrameAspectRatio, "320:240");
    EXPECT_EQ(b.out.VideoFilters, "");

    b = Build(Job("full", 2, 4, 6, 8), Source(1280, 720));
    EXPECT_EQ(b.out.CropTop, 2);
    EXPECT_EQ(b.out.CropLeft, 4);
    EXPECT_EQ(b.out.CropBottom, 6);
    EXPECT_EQ(b.out.CropRight, 8);
    EXPECT_EQ(b.out.FrameSize, "320x240");

    // Without a crop the engine's "not set" margins become 0.
    b = Build(Job("full"), Source(1280, 720));
    EXPECT_EQ(b.out.CropTop + b.out.CropBottom + b.out.CropLeft + b.out.CropRight, 0);
}

TEST_F(OutputOptionsBuilderTest, PanAndScanCutsTowardsAFourByThreePicture) {
    struct TCase {
        const char* name;
        int sw, sh;
        TBuildJob job;
        bool sides;  // the cut is left and right (else top and bottom, or none)
        bool none;
    } cases[] = {
        {"16:9", 1280, 720, Job("pan"), true, false},
        {"16:9 small", 320, 180, Job("pan"), true, false},
        {"16:9 cropped at the sides", 1280, 720, Job("pan", 0, 20, 0, 20), true, false},
        {"2.39:1", 1920, 804, Job("pan"), true, false},
        {"4:5", 480, 600, Job("pan"), false, false},
        {"9:16 cropped above and below", 720, 1280, Job("pan", 40, 0, 40, 0), false, false},
        {"4:3", 640, 480, Job("pan"), false, true},
    };
    VideoFormat("avi", "mpeg4", "320x240");
    for (const TCase& c : cases) {
        const TBuilt b = Build(c.job, Source(c.sw, c.sh));
        const TOutputOptions& o = b.out;
        EXPECT_EQ(o.FrameSize, "320x240") << c.name;
        EXPECT_EQ(o.FrameAspectRatio, "320:240") << c.name;
        EXPECT_EQ(o.VideoFilters, "") << c.name;
        EXPECT_EQ(o.CropLeft, o.CropRight) << c.name;
        EXPECT_EQ(o.CropTop, o.CropBottom) << c.name;
        EXPECT_EQ(o.CropLeft % 2, 0) << c.name;
        EXPECT_EQ(o.CropTop % 2, 0) << c.name;
        if (c.none) {
            EXPECT_EQ(o.CropLeft + o.CropTop, 0) << c.name;
            continue;
        }
        if (c.sides) {
            EXPECT_GT(o.CropLeft, 0) << c.name;
            EXPECT_EQ(o.CropTop, 0) << c.name;
            EXPECT_GE(o.CropLeft, c.job.CropLeft) << c.name << ": the job's own crop is kept";
        } else {
            EXPECT_GT(o.CropTop, 0) << c.name;
            EXPECT_EQ(o.CropLeft, 0) << c.name;
            EXPECT_GE(o.CropTop, c.job.CropTop) << c.name;
        }
        const int w = c.sw - o.CropLeft - o.CropRight;
        const int h = c.sh - o.CropTop - o.CropBottom;
        ASSERT_GT(w, 0) << c.name;
        ASSERT_GT(h, 0) << c.name;
        // 4:3 within a pixel or two on the cut axis.
        if (c.sides)
            EXPECT_NEAR(w, h * 4.0 / 3.0, 2.0) << c.name << ": " << w << "x" << h;
        else
            EXPECT_NEAR(h, w * 3.0 / 4.0, 2.0) << c.name << ": " << w << "x" << h;
        // The helper gives the same margins.
        const TPanCrop p = PanAndScanCrop(c.sw, c.sh, c.job);
        EXPECT_EQ(p.Left, o.CropLeft) << c.name;
        EXPECT_EQ(p.Top, o.CropTop) << c.name;
    }
}

TEST_F(OutputOptionsBuilderTest, PanAndScanKeepsTheJobsCropAndFillsTheFrame) {
    struct TCase {
        const char* name;
        int sw, sh;
        TBuildJob job;
        const char* size;
        int top, bottom, left, right;  // the output's crop margins
    } cases[] = {
        // The crop alone leaves 4:3: nothing more is cut, but the crop itself is kept.
        {"4:3 after the crop", 640, 360, Job("pan", 0, 80, 0, 80), "320x240", 0, 0, 80, 80},
        // 480x360 into 16:9: 45 rows at each side, made even.
        {"cropped into 16:9", 640, 360, Job("pan", 0, 80, 0, 80), "1280x720", 44, 44, 80, 80},
        // The crop above and below stays while the sides are cut to 4:3 of 1280x680.
        {"crop on the other axis", 1280, 720, Job("pan", 20, 0, 20, 0), "320x240", 20, 20, 186, 186},
        // Unequal crops: each side keeps its own, plus the same cut of (1240 - 960) / 2.
        {"unequal crop", 1280, 720, Job("pan", 0, 10, 0, 30), "320x240", 0, 0, 150, 170},
        {"4:3 into 16:9", 640, 480, Job("pan"), "1280x720", 60, 60, 0, 0},
    };
    for (const TCase& c : cases) {
        VideoFormat("avi", "mpeg4", c.size);
        const TOutputOptions o = Build(c.job, Source(c.sw, c.sh)).out;
        EXPECT_EQ(o.FrameSize, c.size) << c.name;
        EXPECT_EQ(o.CropTop, c.top) << c.name;
        EXPECT_EQ(o.CropBottom, c.bottom) << c.name;
        EXPECT_EQ(o.CropLeft, c.left) << c.name;
        EXPECT_EQ(o.CropRight, c.right) << c.name;
    }
}

TEST_F(OutputOptionsBuilderTest, H264ExtrasAreForTheH264EncoderOnly) {
    WriteProfile(R"([formatInfo204]
Format=mp4
FileExt=mp4
paraMaxBitrate=1500000
paraBufferSize=2000000
paraLevel=30
paraGop=100
paraCoder=0
)");
    Set("paraVideoEncoder", "mpeg4");
    Set("paraVideoSize", "320x240");
    TBuilt b = Build(Job("lbox"), Source(320, 240));
    EXPECT_EQ(b.out.VideoMaxRate, -1);
    EXPECT_EQ(b.out.VideoBufSize, -1);
    EXPECT_EQ(b.out.GroupPictureSize, -1);
    EXPECT_EQ(b.out.ExtOptions, "");

    Set("paraVideoEncoder", "libx264");
    b = Build(Job("lbox"), Source(320, 240));
    EXPECT_EQ(b.out.VideoMaxRate, 1500000);
    EXPECT_EQ(b.out.VideoBufSize, 2000000);
    EXPECT_EQ(b.out.GroupPictureSize, 100);
    EXPECT_NE(b.out.ExtOptions.find("vcoder=0"), std::string::npos) << b.out.ExtOptions;
}

TEST(H264Level, LowestLevelWhoseLimitsHoldTheStream) {
    struct TCase {
        int width, height;
        double fps;
        int64_t peak, buffer;
        int level;
    } cases[] = {
        {176, 144, 15, 64000, 175000, 10},       // QCIF at 15: level 1
        {176, 144, 15, 64001, 175000, 11},       // a bit over level 1's rate
        {320, 240, 29.97, 1500000, 2000000, 20},
        {320, 240, 29.97, 1500000, 2000001, 21}, // buffer over 2.0's
        {640, 480, 29.97, 10000000, 10000000, 30},
        {1280, 720, 29.97, 3000000, 2000000, 31},
        {1280, 720, 60, 3000000, 2000000, 32},
        {1920, 1080, 30, 10000000, 10000000, 40},
        {1920, 1080, 30, 25000000, 10000000, 41},
        {1920, 1080, 60, 10000000, 10000000, 42},
        {3840, 2160, 30, 20000000, 20000000, 51},
        {7680, 4320, 30, 20000000, 20000000, 52},  // beyond every level: the highest
        {2048, 16, 1, 0, 0, 31},                    // 128 macroblocks in a row: the side limit
    };
    for (const TCase& c : cases)
        EXPECT_EQ(H264LevelNeeded(c.width, c.height, c.fps, c.peak, c.buffer), c.level)
            << c.width << "x" << c.height << " at " << c.fps << ", " << c.peak << " bit/s, " << c.buffer << " bits";
}

// Frames whose pixels are not square: the picture keeps its shape as shown. DV frames are
// shown 4:3 (PAL 720x576 as 768x576, pixels 16/15; NTSC 720x480 as 640x480, pixels 8/9); the
// DVD presets' 720-wide frames 16:9 (PAL pixels 64/45), their other sizes 4:3 (704x576: 12/11,
// 352x240: 10/11). The graph scales itself and ends by setting the output's pixel shape.
TEST_F(OutputOptionsBuilderTest, ZoomOfFramesWithPixelsThatAreNotSquareWorksAsShown) {
    struct TCase {
        const char* name;
        const char* format;
        const char* encoder;
        const char* size;
        int sw, sh;
        double shownAspect;  // the source's display aspect ratio; 0: square pixels
        TBuildJob job;
        // expected
        const char* frameSize;
        const char* aspect;
        const char* filters;
        int cropTop, cropLeft;  // the output's crop margins (the same at the opposite side)
    } cases[] = {
        // Letter box. 16:9 into PAL DV: 768 / (16 / 9) = 432 rows shown, bars of 72 (not 86).
        {"DV PAL, 16:9", "dv", "dvvideo", "720x576", 1280, 720, 0, Job("lbox"),
         "720x432", "16:9", "scale=720:432,pad=720:576:0:72,setsar=16/15", 0, 0},
        {"DV PAL, 4:3 fills", "dv", "dvvideo", "720x576", 640, 480, 0, Job("lbox"),
         "720x576", "4:3", "scale=720:576,pad=720:576:0:0,setsar=16/15", 0, 0},
        {"DV PAL, 16:9 cut to 4:3", "dv", "dvvideo", "720x576", 640, 360, 0, Job("lbox", 0, 80, 0, 80),
         "720x576", "4:3", "scale=720:576,pad=720:576:0:0,setsar=16/15", 0, 80},
        {"DV PAL, 4:3 cut to 16:9", "dv", "dvvideo", "720x576", 640, 480, 0, Job("lbox", 60, 0, 60, 0),
         "720x432", "16:9", "scale=720:432,pad=720:576:0:72,setsar=16/15", 60, 0},
        // NTSC DV: 640 / (16 / 9) = 360 rows, bars of 60.
        {"DV NTSC, 16:9", "dv", "dvvideo", "720x480", 1280, 720, 0, Job("lbox"),
         "720x360", "16:9", "scale=720:360,pad=720:480:0:60,setsar=8/9", 0, 0},
        {"DV NTSC, 4:3 fills", "dv", "dvvideo", "720x480", 640, 480, 0, Job("lbox"),
         "720x480", "4:3", "scale=720:480,pad=720:480:0:0,setsar=8/9", 0, 0},
        // 16:9 DVD: a 4:3 picture is 768 of 1024 shown columns, 540 stored: bars of 90.
        {"DVD PAL 16:9, 4:3", "pal-dvd", "mpeg2video", "720x576", 640, 480, 0, Job("lbox"),
         "540x576", "4:3", "scale=540:576,pad=720:576:90:0,setsar=64/45", 0, 0},
        {"DVD PAL 16:9, 16:9 cut to 4:3", "pal-dvd", "mpeg2video", "720x576", 640, 360, 0,
         Job("lbox", 0, 80, 0, 80), "540x576", "4:3", "scale=540:576,pad=720:576:90:0,setsar=64/45", 0, 80},
        {"DVD PAL 4:3 704x576, 16:9", "pal-dvd", "mpeg2video", "704x576", 1280, 720, 0, Job("lbox"),
         "704x432", "16:9", "scale=704:432,pad=704:576:0:72,setsar=12/11", 0, 0},
        {"DVD NTSC 4:3 352x240, 16:9", "ntsc-dvd", "mpeg2video", "352x240", 1280, 720, 0, Job("lbox"),
         "352x180", "16:9", "scale=352:180,pad=352:240:0:30,setsar=10/11", 0, 0},
        // A source whose own pixels are not square: a 4:3 DV picture fills a 4:3 square-pixel
        // frame, a 16:9 one gets bars.
        {"4:3 DV source into AVI", "avi", "mpeg4", "640x480", 720, 576, 4.0 / 3, Job("lbox"),
         "640x480", "640:480", "scale=640:480,pad=640:480:0:0,setsar=1/1", 0, 0},
        {"16:9 DV source into AVI", "avi", "mpeg4", "640x480", 720, 576, 16.0 / 9, Job("lbox"),
         "640x360", "640:360", "scale=640:360,pad=640:480:0:60,setsar=1/1", 0, 0},
        {"16:9 DV source into PAL DV", "dv", "dvvideo", "720x576", 720, 576, 16.0 / 9, Job("lbox"),
         "720x432", "16:9", "scale=720:432,pad=720:576:0:72,setsar=16/15", 0, 0},
        // Pan and scan cuts to the frame's shape as shown: 16:9 to 4:3 keeps 960 of 1280
        // columns; 4:3 to 16:9 keeps 360 of 480 rows.
        {"pan, DV PAL, 16:9", "dv", "dvvideo", "720x576", 1280, 720, 0, Job("pan"),
         "720x576", "4:3", "setsar=16/15", 0, 160},
        {"pan, DVD PAL 16:9, 4:3", "pal-dvd", "mpeg2video", "720x576", 640, 480, 0, Job("pan"),
         "720x576", "16:9", "setsar=64/45", 60, 0},
        {"pan, 16:9 DV source into PAL DV", "dv", "dvvideo", "720x576", 720, 576, 16.0 / 9, Job("pan"),
         "720x576", "4:3", "setsar=16/15", 0, 90},
        // Full screen stretches to the frame, shown at the frame's aspect ratio.
        {"full, DV NTSC, 16:9", "dv", "dvvideo", "720x480", 1280, 720, 0, Job("full"),
         "720x480", "4:3", "setsar=8/9", 0, 0},
        // Centred on black bars, as the letter box.
        {"center, DV PAL, 16:9", "dv", "dvvideo", "720x576", 1280, 720, 0, Job("center"),
         "720x432", "16:9", "scale=720:432,pad=720:576:0:72:black,setsar=16/15", 0, 0},
    };
    for (const TCase& c : cases) {
        VideoFormat(c.format, c.encoder, c.size);
        TBuildSource source = Source(c.sw, c.sh);
        source.DisplayAspect = c.shownAspect;
        const TOutputOptions o = Build(c.job, source).out;
        EXPECT_EQ(o.FrameSize, c.frameSize) << c.name;
        EXPECT_EQ(o.FrameAspectRatio, c.aspect) << c.name;
        EXPECT_EQ(o.VideoFilters, c.filters) << c.name;
        EXPECT_EQ(o.CropTop, c.cropTop) << c.name;
        EXPECT_EQ(o.CropBottom, c.cropTop) << c.name;
        EXPECT_EQ(o.CropLeft, c.cropLeft) << c.name;
        EXPECT_EQ(o.CropRight, c.cropLeft) << c.name;
    }
}

TEST(PixelShape, RatiosOfFramesAndSources) {
    EXPECT_EQ(PixelAspectFor({4, 3}, 720, 576), (TRatio{16, 15}));
    EXPECT_EQ(PixelAspectFor({16, 9}, 720, 480), (TRatio{32, 27}));
    EXPECT_TRUE(PixelAspectFor({4, 3}, 640, 480).IsSquare());
    // The shape of a DV source comes as a decimal number from the probe.
    EXPECT_EQ(NearestRatio(float(4.0 / 3) * 576 / 720), (TRatio{16, 15}));
    EXPECT_EQ(NearestRatio(float(16.0 / 9) * 480 / 720), (TRatio{32, 27}));
    EXPECT_TRUE(NearestRatio(float(16.0 / 9) * 360 / 640).IsSquare());
    EXPECT_TRUE(NearestRatio(0).IsSquare());
    EXPECT_TRUE(NearestRatio(-1).IsSquare());
    // The frame's aspect ratio: the preset's, DV's 4:3, else the frame's own proportions.
    EXPECT_EQ(OutputDisplayAspect("16:9", "mpeg2video", 720, 576), (TRatio{16, 9}));
    EXPECT_EQ(OutputDisplayAspect("", "dvvideo", 720, 576), (TRatio{4, 3}));
    EXPECT_EQ(OutputDisplayAspect("", "dvvideo", 720, 480), (TRatio{4, 3}));
    EXPECT_EQ(OutputDisplayAspect("", "mpeg4", 720, 576), (TRatio{5, 4}));
}

TEST_F(OutputOptionsBuilderTest, UnknownZoomSetsNoSizeAndSourceWithoutPictureDisablesVideo) {
    VideoFormat("avi", "mpeg4", "320x240");
    TBuilt b = Build(Job(""), Source(640, 480));
    EXPECT_EQ(b.out.FrameSize, "");
    EXPECT_EQ(b.out.FrameAspectRatio, "");
    EXPECT_EQ(b.out.VideoFilters, "");
    EXPECT_FALSE(b.out.DisableVideo);

    TBuildSource noPicture;  // a sound file into a video format
    b = Build(Job("lbox"), noPicture);
    EXPECT_TRUE(b.out.DisableVideo);
    EXPECT_EQ(b.out.FrameSize, "");
    EXPECT_EQ(b.out.VideoFilters, "");
    EXPECT_EQ(b.out.AudioCodec, "aac");
    EXPECT_FALSE(b.out.DisableAudio);
    EXPECT_EQ(dialogs.MessageCount(), 0) << "no picture, no frame size to ask about";
}

// ---------------------------------------------------------------- sound

TEST_F(OutputOptionsBuilderTest, SoundNumbersOfAVideoFormat) {
    struct TCase {
        const char* encoder;
        const char* channels;
        const char* rate;
        const char* bitRate;
        const char* volume;
        // expected
        const char* codec;
        bool disabled;
        int outChannels, outRate, outBitrate, outVolume;
    } cases[] = {
        {"aac", "2", "44100", "96.5", "256", "aac", false, 2, 44100, 96500, -1},
        {"aac", "as source", "as source", "as source", "512", "aac", false, -1, -1, -1, 512},
        {"libmp3lame", "1", "0", "0", "3", "libmp3lame", false, 1, -1, -1, 3},
        {"libamr_nb", "0", "8000", "12.5", "128", "libopencore_amrnb", false, 0, 8000, 12500, 128},
        {"", "x", "-1", "abc", "256", "", true, -1, -1, -1, -1},
        {" ", "2", "48000", "", "256", nullptr, true, 2, 48000, -1, -1},
    };
    for (const TCase& c : cases) {
        VideoFormat("avi", "mpeg4", "320x240");
        Set("paraAudioEncoder", c.encoder);
        Set("paraChannel", c.channels);
        Set("paraSampleRate", c.rate);
        Set("paraAudioBitRate", c.bitRate);
        Set("paraVolume", c.volume);
        const TBuilt b = Build(Job("full"), Source(320, 240));
        const std::string where = std::string("'") + c.encoder + "' " + c.channels + " " + c.rate +
                                  " " + c.bitRate + " " + c.volume;
        if (c.codec) {
            EXPECT_EQ(b.out.AudioCodec, c.codec) << where;
        }
        EXPECT_EQ(b.out.DisableAudio, c.disabled) << where;
        EXPECT_EQ(b.out.AudioChannels, c.outChannels) << where;
        EXPECT_EQ(b.out.AudioSampleRate, c.outRate) << where;
        EXPECT_EQ(b.out.AudioBitrate, c.outBitrate) << where;
        EXPECT_EQ(b.out.AudioVolume, c.outVolume) << where;
    }
}

TEST_F(OutputOptionsBuilderTest, AudioOnlyFormatIgnoresThePicture) {
    struct TCase {
        const char* channels;
        const char* rate;
        const char* bitRate;
        const char* volume;
        int outChannels, outRate, outBitrate, outVolume;
    } cases[] = {
        {"2", "44100", "96.5", "256", 2, 44100, 96500, -1},
        {"0", "0", "as source", "384", -1, -1, -1, 384},  // here channels must be above 0
        {"as source", "as source", "-3", "3", -1, -1, -1, 3},
    };
    for (const TCase& c : cases) {
        ProfileFormat("mp3");
        Set("paraVideoEncoder", "  ");
        Set("paraVideoSize", "null");  // never asked about
        Set("paraAudioEncoder", "libmp3lame");
        Set("paraChannel", c.channels);
        Set("paraSampleRate", c.rate);
        Set("paraAudioBitRate", c.bitRate);
        Set("paraVolume", c.volume);
        const TBuilt b = Build(Job("lbox", 10, 10, 10, 10), Source(1280, 720));
        const std::string where =
            std::string(c.channels) + " " + c.rate + " " + c.bitRate + " " + c.volume;
        EXPECT_EQ(b.in.ExtOptions, "vn=1") << where;
        EXPECT_TRUE(b.out.DisableVideo) << where;
        EXPECT_TRUE(b.out.DisableSubtitle) << where;
        EXPECT_FALSE(b.out.DisableAudio) << where;
        EXPECT_EQ(b.out.AudioCodec, "libmp3lame") << where;
        EXPECT_EQ(b.out.VideoCodec, "") << where;
        EXPECT_EQ(b.out.FrameSize, "") << where;
        EXPECT_EQ(b.out.VideoFilters, "") << where;
        EXPECT_EQ(b.out.CropTop, -1) << where;
        EXPECT_EQ(b.out.AudioChannels, c.outChannels) << where;
        EXPECT_EQ(b.out.AudioSampleRate, c.outRate) << where;
        EXPECT_EQ(b.out.AudioBitrate, c.outBitrate) << where;
        EXPECT_EQ(b.out.AudioVolume, c.outVolume) << where;
    }
    EXPECT_EQ(dialogs.MessageCount(), 0);
}

// ---------------------------------------------------------------- defaults

TEST_F(OutputOptionsBuilderTest, FreshSettingsTakeTheDefaultItemsOfTheProfile) {
    // Every default index points past the first item, so a fall-back to item 0 or to the
    // builder's fixed defaults shows.
    WriteProfile(R"([formatInfo204]
Format=avi
FileExt=avi
VideoSize=176x144,640x480,320x240
iVideoSize=2
VideoBitRate=512,768,1024
iVideoBitRate=1
FrameRate=25,29.97,12.5
iFrameRate=2
VideoEncoder=mpeg-4,xvid,h264
iVideoEncoder=1
AudioBitRate=96,128,160
iAudioBitRate=2
SampleRate=44100,22050,48000
iSampleRate=1
AudioEncoder=aac,mp3
iAudioEncoder=1
Channel=stereo 2 channels,mono 1 channel
iChannel=1
Volume=50%,100%,150%
iVolume=2

[formatInfo300]
Format=adts
FileExt=aac
VideoSize=null
VideoBitRate=null
FrameRate=null
VideoEncoder=
AudioBitRate=64,96.5
iAudioBitRate=1
SampleRate=22050,32000
iSampleRate=1
AudioEncoder=mp3,aac
iAudioEncoder=1
Channel=stereo 2 channels,mono 1 channel
iChannel=1
Volume=100%,200%
iVolume=0

[formatInfo100]
Format=3gp
FileExt=3gp
VideoSize=176x144
VideoEncoder=h263
AudioEncoder=aac
)");
    ASSERT_FALSE(QFile::exists(SettingsFile()));
    TBuilt b = Build(Job("full"), Source(640, 480, 999000));
    EXPECT_EQ(b.out.VideoCodec, "libxvid");
    EXPECT_EQ(b.out.FileFormat, "avi");
    EXPECT_EQ(b.out.FrameSize, "320x240");
    EXPECT_EQ(b.out.VideoBitrate, 768000);
    EXPECT_EQ(b.out.FrameRate, "12.5");
    EXPECT_EQ(b.out.AudioCodec, "libmp3lame");
    EXPECT_EQ(b.out.AudioBitrate, 160000);
    EXPECT_EQ(b.out.AudioSampleRate, 22050);
    EXPECT_EQ(b.out.AudioChannels, 1);
    EXPECT_EQ(b.out.AudioVolume, 384);

    b = Build(Job("full"), Source(640, 480), 300);
    EXPECT_EQ(b.in.ExtOptions, "vn=1");
    EXPECT_EQ(b.out.AudioCodec, "aac");
    EXPECT_EQ(b.out.AudioBitrate, 96500);
    EXPECT_EQ(b.out.AudioSampleRate, 32000);
    EXPECT_EQ(b.out.AudioChannels, 1);
    EXPECT_EQ(b.out.AudioVolume, -1) << "100% leaves the volume alone";

    // No lists for the numbers: the builder's fixed defaults (3 for the volume).
    b = Build(Job("full"), Source(640, 480), 100);
    EXPECT_EQ(b.out.VideoCodec, "h263");
    EXPECT_EQ(b.out.FrameSize, "176x144");
    EXPECT_EQ(b.out.VideoBitrate, 512000);
    EXPECT_EQ(b.out.FrameRate, "29.97");
    EXPECT_EQ(b.out.AudioChannels, 2);
    EXPECT_EQ(b.out.AudioSampleRate, 44100);
    EXPECT_EQ(b.out.AudioBitrate, 128000);
    EXPECT_EQ(b.out.AudioVolume, 3);

    // A value in the settings wins over the default item.
    Set("paraFrameRate", "25");
    Set("paraVideoEncoder", "mpeg4");
    b = Build(Job("full"), Source(640, 480));
    EXPECT_EQ(b.out.FrameRate, "25");
    EXPECT_EQ(b.out.VideoCodec, "mpeg4");
    EXPECT_EQ(b.out.FrameSize, "320x240");
    EXPECT_EQ(dialogs.MessageCount(), 0);
}

}  // namespace
