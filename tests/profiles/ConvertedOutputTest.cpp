// What the parameter boxes and the options builder make of a job, judged on the converted
// file: the formats of the shipped profile file are set through the boxes as a user sets
// them, the job's options are built and converted by the engine, and the output is read
// back by GStreamer (pictures, sizes, pixel shape, the H.264 level) and from the settings
// line libx264 writes into the stream.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/MediaEngine.h"
#include "engine/MediaLib.h"
#include "engine/MediaLogger.h"
#include "fixtures/Fixtures.h"
#include "fixtures/ProfileFixtures.h"
#include "platform/IniFile.h"
#include "platform/ScriptedDialogs.h"
#include "profiles/OutputOptionsBuilder.h"
#include "profiles/OutputReading.h"
#include "profiles/ParameterRules.h"

namespace {

using Fixtures::TShapeClip;
using namespace OutputReading;

const QString kProfileFile = QStringLiteral(KELTO_DATA_DIR "/keltozuz3ivformat.ini");

// A box set as a user sets it: an item text, or a typed value.
struct TBoxChoice {
    TParamBox Box;
    const char* Value;
};

class ConvertedOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(Fixtures::LoadMediaLibs(&error)) << error;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QString name = QString("profiles_%1_%2").arg(test->test_suite_name(), test->name());
        name.replace('/', '_');
        dir = Fixtures::ScratchDir(name);
        settingsFile = dir + "/settings.ini";
        TMediaLogger& logger = MediaLogger();
        savedTrigger = logger.TriggerEventInMainThread;
        savedLevel = logger.LogLevel();
        logger.TriggerEventInMainThread = false;
        logger.SetLogLevel(llWarning);
        logger.OnLog = [this](const void*, uint32_t, TLogLevel, const std::string& msg) {
            std::lock_guard<std::mutex> g(logLock);
            log.push_back(msg);
        };
    }
    void TearDown() override {
        TMediaLogger& logger = MediaLogger();
        logger.OnLog = nullptr;
        logger.TriggerEventInMainThread = savedTrigger;
        logger.SetLogLevel(savedLevel);
    }

    // The boxes of a format after the user's choices, each saved as the window saves it.
    TParameterBoxes Choose(int code, const std::vector<TBoxChoice>& choices) {
        TParameterBoxes boxes(settingsFile, kProfileFile, &dialogs);
        boxes.Load(code);
        for (const TBoxChoice& c : choices) {
            const auto result = boxes.SetByUser(c.Box, QString::fromLatin1(c.Value));
            EXPECT_EQ(result, TParameterBoxes::TUserSetResult::Saved) << ParamBoxName(c.Box).toStdString() << " " << c.Value;
        }
        return boxes;
    }

    // Converts the source with the format's saved choices and the job's crop; the zoom word
    // is the one Add and Start take. The output's path, or empty with a failure recorded.
    QString Convert(const QString& source, int code, TBuildJob job, const QString& outputName) {
        job.Zoom = FormatZoomWord(settingsFile, code);
        const Fixtures::TFileReading reading = Fixtures::ReadBack(source);
        const Fixtures::TStreamReading* video = reading.FirstOfType(AVMEDIA_TYPE_VIDEO);
        TBuildSource facts;
        if (video) {
            facts.VideoStreamCount = 1;
            facts.Width = video->Width;
            facts.Height = video->Height;
            // As the probe gives it: the display aspect ratio from the codec's pixel shape.
            if (video->CodecSarNum > 0 && video->CodecSarDen > 0 && video->Height > 0)
                facts.DisplayAspect =
                    double(video->CodecSarNum) * video->Width / (double(video->CodecSarDen) * video->Height);
        }
        TOutputOptions out;
        TInputOptions in;
        BuildOutputOptions(TBuildFiles{settingsFile, kProfileFile}, code, job, facts, out, in, dialogs);
        built = out;
        const QString output = dir + "/" + outputName;
        TMediaEngine engine;
        TTerminateInfo end;
        engine.OnTerminate = [&](TCustomMediaEngine*, const TTerminateInfo& info) {
            if (info.TaskIndex == 0) end = info;
        };
        const int task = engine.AddTask(source, &in);
        if (task < 0) {
            ADD_FAILURE() << "AddTask: " << engine.LastErrMsg();
            return {};
        }
        if (!engine.SetOutputFile(task, output, &out)) {
            ADD_FAILURE() << "SetOutputFile: " << engine.LastErrMsg() << " (filters \"" << out.VideoFilters << "\")";
            return {};
        }
        engine.StartTask(0);
        if (!end.Finished || end.Exception) {
            ADD_FAILURE() << "conversion failed: " << end.ExceptionMsg << " (filters \"" << out.VideoFilters << "\")";
            return {};
        }
        return output;
    }

    std::vector<std::string> LogLines(const char* part) {
        std::lock_guard<std::mutex> g(logLock);
        std::vector<std::string> lines;
        for (const std::string& line : log)
            if (line.find(part) != std::string::npos) lines.push_back(line);
        return lines;
    }

    ScriptedDialogs dialogs;
    QString dir, settingsFile;
    TOutputOptions built;
    std::mutex logLock;
    std::vector<std::string> log;
    bool savedTrigger = false;
    TLogLevel savedLevel = llInfo;
};

// ---------------------------------------------------------------- zoom and crop

// The shape clip (640x360: white bands of 80 at the sides, a black square of 120 in the
// middle) converted to AVI with MPEG-4 (format 204, default frame 640x480) unless a case
// names another format.
struct TZoomCase {
    const char* Name;
    const char* Zoom;  // the zoom item picked; null: the box as a fresh format shows it
    const char* Size;  // the frame size picked; null: the format's default
    int CropSides;     // the job's crop at the left and at the right, source pixels
    int Width, Height;                                // the output frame
    int BarTop, BarBottom, BarLeft, BarRight;         // black bars
    int SquareWidth, SquareHeight;                    // the square as shown
    bool BandsShown;                                  // the white bands are in the picture
    // The format, its file ending and how wide its pixels are shown (1: square).
    int Code = 204;
    const char* Ending = "avi";
    double PixelAspect = 1.0;
    bool WidePixelSource = false;  // the source: the shape clip stored with wide pixels
};

void PrintTo(const TZoomCase& c, std::ostream* os) { *os << c.Name; }

const TZoomCase kZoomCases[] = {
    // The default of a fresh format keeps the picture's shape: 16:9 in a 4:3 frame.
    {"FreshFormatLetterBox", nullptr, nullptr, 0, 640, 480, 60, 60, 0, 0, 120, 120, true},
    // Cut to 4:3, the picture fills the 4:3 frame: no bars, nothing stretched.
    {"LetterBoxCroppedToFourByThree", "Letter Box", nullptr, 80, 640, 480, 0, 0, 0, 0, 160, 160, false},
    // The 4:3 picture left by the crop, in a 16:9 frame: bars at the sides.
    {"LetterBoxCroppedIntoWideFrame", "Letter Box", "1280x720", 80, 1280, 720, 0, 0, 160, 160, 240, 240, false},
    // Full screen stretches the cropped 4:3 picture to the 16:9 frame, as chosen.
    {"FullScreenCroppedStretches", "Full Screen", "1280x720", 80, 1280, 720, 0, 0, 0, 0, 320, 240, false},
    // Pan and scan cuts the cropped 4:3 picture to 16:9 (above and below) and fills the frame.
    {"PanAndScanCroppedIntoWideFrame", "Pan and Scan", "1280x720", 80, 1280, 720, 0, 0, 0, 0, 320, 320, false},
    // Pan and scan of the whole 16:9 picture into 4:3 cuts the sides (the bands go).
    {"PanAndScanUncroppedIntoFourByThree", "Pan and Scan", nullptr, 0, 640, 480, 0, 0, 0, 0, 160, 160, false},

    // Frames whose pixels are not square keep the picture's shape as shown; sizes below are
    // stored pixels. PAL DV (format 209) is shown 4:3, 768x576: the 16:9 picture takes 432
    // rows, bars of 72; the square is 144 shown columns, 135 stored.
    {"DvPalLetterBox", nullptr, nullptr, 0, 720, 576, 72, 72, 0, 0, 135, 144, true, 209, "dv", 16.0 / 15},
    // Cut to 4:3 it fills the frame; the square is 192 shown, 180 stored.
    {"DvPalLetterBoxCroppedToFourByThree", "Letter Box", nullptr, 80, 720, 576, 0, 0, 0, 0, 180, 192, false, 209,
     "dv", 16.0 / 15},
    {"DvPalPanAndScan", "Pan and Scan", nullptr, 0, 720, 576, 0, 0, 0, 0, 180, 192, false, 209, "dv", 16.0 / 15},
    // Full screen stretches the 16:9 picture to the frame, as chosen.
    {"DvPalFullScreen", "Full Screen", nullptr, 0, 720, 576, 0, 0, 0, 0, 135, 192, true, 209, "dv", 16.0 / 15},
    // NTSC DV (format 208) is shown 4:3, 640x480: bars of 60.
    {"DvNtscLetterBox", nullptr, nullptr, 0, 720, 480, 60, 60, 0, 0, 135, 120, true, 208, "dv", 8.0 / 9},
    // Cut to 4:3 it fills the frame (the square 160 shown, 180 stored), also when the engine
    // rebuilds its graph for the sampling of a 480-row DV frame.
    {"DvNtscLetterBoxCroppedToFourByThree", "Letter Box", nullptr, 80, 720, 480, 0, 0, 0, 0, 180, 160, false, 208,
     "dv", 8.0 / 9},
    // The 720x576 PAL DVD (format 201) is shown 16:9, 1024x576: a 4:3 picture is 768 shown
    // columns, 540 stored, bars of 90 at the sides.
    // A source whose pixels are not square is shown as it is meant to be: the 16:9 picture
    // gets its bars in a 4:3 frame, in a square-pixel AVI and in PAL DV.
    {"WidePixelSourceLetterBox", nullptr, nullptr, 0, 640, 480, 60, 60, 0, 0, 120, 120, true, 204, "avi", 1.0, true},
    {"WidePixelSourceDvPalLetterBox", nullptr, nullptr, 0, 720, 576, 72, 72, 0, 0, 135, 144, true, 209, "dv",
     16.0 / 15, true},
    {"DvdPalWideLetterBoxCropped", "Letter Box", nullptr, 80, 720, 576, 0, 0, 90, 90, 135, 192, false, 201, "mpg",
     64.0 / 45},
};

// The shape clip stored 480 pixels wide, its pixels shown 4/3 as wide as high: it is shown as
// the 640x360 shape clip (bands of 60 stored pixels, the square 90 by 120).
QString WidePixelShapeClipPath() {
    static const Fixtures::TFixtureFacts facts = [] {
        using C = TShapeClip;
        auto box = [](int x, int y, int w, int h, const char* colour) {
            return "drawbox=x=" + std::to_string(x) + ":y=" + std::to_string(y) + ":w=" + std::to_string(w) +
                   ":h=" + std::to_string(h) + ":color=" + colour + ":t=fill";
        };
        Fixtures::TFixtureFacts f;
        f.Name = "shape_480x360_wide_pixels.mkv";
        f.Container = "matroska,webm";
        f.Muxer = "matroska";
        f.VideoCodec = "mpeg4";
        f.VideoEncoder = "mpeg4";
        f.PixelFormat = "yuv420p";
        f.Width = C::Width * 3 / 4;
        f.Height = C::Height;
        f.FrameRateNum = 25;
        f.SarNum = 4;
        f.SarDen = 3;
        f.VideoBitRate = 1500000;
        f.VideoSource = {
            "color=c=0x808080:size=480x360:rate=25:duration=0.4",
            box(0, 0, C::Band * 3 / 4, C::Height, "white"),
            box((C::Width - C::Band) * 3 / 4, 0, C::Band * 3 / 4, C::Height, "white"),
            box(C::SquareLeft * 3 / 4, C::SquareTop, C::SquareSide * 3 / 4, C::SquareSide, "black"),
        };
        f.DurationUs = 400000;
        return f;
    }();
    return Fixtures::ClipPath(facts, Fixtures::MediaDir());
}

class ZoomOutputTest : public ConvertedOutputTest, public ::testing::WithParamInterface<TZoomCase> {};

TEST_P(ZoomOutputTest, PictureKeepsItsShapeAndPlace) {
    const TZoomCase& c = GetParam();
    std::vector<TBoxChoice> choices;
    if (c.Zoom) choices.push_back({TParamBox::Zoom, c.Zoom});
    if (c.Size) choices.push_back({TParamBox::VideoSize, c.Size});
    const TParameterBoxes boxes = Choose(c.Code, choices);
    // What the zoom box shows is what the conversion uses.
    const std::optional<QString> shown = ZoomValue(boxes.Box(TParamBox::Zoom).ItemIndex);
    ASSERT_TRUE(shown) << "the zoom box shows no item";
    EXPECT_EQ(*shown, FormatZoomWord(settingsFile, c.Code));

    TBuildJob job;
    job.CropLeft = job.CropRight = c.CropSides;
    const QString source = c.WidePixelSource ? WidePixelShapeClipPath() : Fixtures::ShapeClipPath();
    const QString output = Convert(source, c.Code, job, QString("shape.") + c.Ending);
    ASSERT_FALSE(output.isEmpty());

    const TVideoCaps caps = DiscoverVideo(output);
    ASSERT_TRUE(caps.Problem.isEmpty()) << caps.Problem.toStdString();
    EXPECT_EQ(caps.Width, c.Width);
    EXPECT_EQ(caps.Height, c.Height);
    EXPECT_NEAR(caps.PixelAspect, c.PixelAspect, 0.02) << "how wide the pixels are shown";

    QString problem;
    const std::vector<TGreyPicture> pictures = DecodePictures(output, dir, &problem, caps.HasSound);
    ASSERT_FALSE(pictures.empty()) << problem.toStdString();
    EXPECT_GE(pictures.size(), 9u);
    const TGreyPicture& p = pictures[pictures.size() / 2];
    ASSERT_EQ(p.Width, c.Width);
    ASSERT_EQ(p.Height, c.Height);
    const TPictureLayout l = Layout(p);
    EXPECT_NEAR(l.BarTop, c.BarTop, 3);
    EXPECT_NEAR(l.BarBottom, c.BarBottom, 3);
    EXPECT_NEAR(l.BarLeft, c.BarLeft, 3);
    EXPECT_NEAR(l.BarRight, c.BarRight, 3);
    EXPECT_NEAR(l.ShapeWidth, c.SquareWidth, 5);
    EXPECT_NEAR(l.ShapeHeight, c.SquareHeight, 5);
    // The square stays in the middle of the frame.
    EXPECT_NEAR(l.ShapeLeft + l.ShapeWidth / 2.0, c.Width / 2.0, 4);
    EXPECT_NEAR(l.ShapeTop + l.ShapeHeight / 2.0, c.Height / 2.0, 4);
    // The bands at the source's sides: shown without a crop, gone with one.
    const int bandArea = TShapeClip::Band * TShapeClip::Height;
    if (c.BandsShown)
        EXPECT_GT(l.BrightPixels, bandArea);
    else
        EXPECT_LT(l.BrightPixels, bandArea / 100);
}

INSTANTIATE_TEST_SUITE_P(Zooms, ZoomOutputTest, ::testing::ValuesIn(kZoomCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// ---------------------------------------------------------------- H.264 settings

struct TH264Case {
    const char* Name;
    int Code;
    std::vector<TBoxChoice> Choices;
    int Width, Height;
    int BitRate;     // kb/s in the stream's settings
    int MaxRate;     // vbv_maxrate, kb/s
    int BufferSize;  // vbv_bufsize, kbit
    int Cabac;
    const char* Level;  // as GStreamer reports it
};

void PrintTo(const TH264Case& c, std::ostream* os) { *os << c.Name; }

const TH264Case kH264Cases[] = {
    // The defaults of each H.264 format: the format's peak rate, buffer, entropy coder and
    // level, not the preset's.
    {"H264VideoDefaults", 203, {}, 640, 480, 1500, 10000, 10000, 1, "4"},
    {"IpodMp4WithH264", 104, {{TParamBox::VideoEncoder, "h264"}}, 320, 240, 512, 1500, 2000, 0, "3"},
    {"NokiaMp4WithH264", 105, {{TParamBox::VideoEncoder, "h264"}}, 640, 360, 1024, 2000, 2000, 0, "3"},
    // A large frame at a high rate: the rate is the chosen one and the level fits the frame.
    {"FullHdAt8000", 203, {{TParamBox::VideoSize, "1920x1080"}, {TParamBox::VideoBitRate, "8000"}}, 1920, 1080,
     8000, 10000, 10000, 1, "4"},
    // Typed beyond the format's items: the peak rises to the bit rate, the level above the
    // format's 3.0 to what 720p at 29.97 needs.
    {"IpodMp4With720pAt3000",
     104,
     {{TParamBox::VideoEncoder, "h264"}, {TParamBox::VideoSize, "1280x720"}, {TParamBox::VideoBitRate, "3000"}},
     1280, 720, 3000, 3000, 2000, 0, "3.1"},
};

class H264OutputTest : public ConvertedOutputTest, public ::testing::WithParamInterface<TH264Case> {};

TEST_P(H264OutputTest, StreamCarriesTheFormatsRatesAndAFittingLevel) {
    const TH264Case& c = GetParam();
    Choose(c.Code, c.Choices);
    const QString output = Convert(Fixtures::ShapeClipPath(), c.Code, TBuildJob(), "h264.mp4");
    ASSERT_FALSE(output.isEmpty());

    const std::map<QString, QString> x264 = X264Options(output);
    ASSERT_FALSE(x264.empty()) << "no libx264 settings in the stream";
    auto number = [&](const char* key) {
        const auto it = x264.find(key);
        return it == x264.end() ? -1 : it->second.toInt();
    };
    // Rate-controlled ("cbr" when the peak equals the bit rate), not a fixed quantizer.
    EXPECT_TRUE(x264.at("rc") == "abr" || x264.at("rc") == "cbr") << x264.at("rc").toStdString();
    EXPECT_EQ(number("bitrate"), c.BitRate);
    EXPECT_EQ(number("vbv_maxrate"), c.MaxRate);
    EXPECT_GE(number("vbv_maxrate"), number("bitrate")) << "the peak rate never caps the bit rate";
    EXPECT_EQ(number("vbv_bufsize"), c.BufferSize);
    EXPECT_EQ(number("cabac"), c.Cabac);
    EXPECT_EQ(number("keyint"), 250);

    const TVideoCaps caps = DiscoverVideo(output);
    ASSERT_TRUE(caps.Problem.isEmpty()) << caps.Problem.toStdString();
    EXPECT_EQ(caps.Width, c.Width);
    EXPECT_EQ(caps.Height, c.Height);
    EXPECT_EQ(caps.Level, c.Level);
    // The encoder itself finds nothing above the level's limits.
    EXPECT_TRUE(LogLines("level limit").empty()) << LogLines("level limit").front();
}

INSTANTIATE_TEST_SUITE_P(Formats, H264OutputTest, ::testing::ValuesIn(kH264Cases),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// A format whose profile asks for a constant quantizer and bit-exact output (the encoder box
// copied both into the settings), beside the same format on its defaults. The source has
// sound: its encoder writes its version text into the file unless the output is bit-exact.
TEST_F(ConvertedOutputTest, QuantizerAndBitExactExtrasReachTheStream) {
    Choose(203, {});
    const QString source = Fixtures::Path("mp4_h264_aac.mp4");
    const QString plain = Convert(source, 203, TBuildJob(), "defaults.mp4");
    ASSERT_FALSE(plain.isEmpty());
    IniFile settings(settingsFile);
    settings.WriteString("formatInfo203", "paraQscale", "20");
    settings.WriteString("formatInfo203", "paraBitExact", "true");
    const QString exact = Convert(source, 203, TBuildJob(), "qp.mp4");
    ASSERT_FALSE(exact.isEmpty());

    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_EQ(X264Options(plain).at("rc"), "abr");
    EXPECT_TRUE(bytes(plain).contains("Lavc")) << "the defaults keep the version text";
    const std::map<QString, QString> x264 = X264Options(exact);
    ASSERT_FALSE(x264.empty());
    EXPECT_EQ(x264.at("rc"), "cqp");
    EXPECT_EQ(x264.at("qp"), "20");
    EXPECT_FALSE(bytes(exact).contains("Lavc")) << "bit-exact output carries no version text";
}

}  // namespace
