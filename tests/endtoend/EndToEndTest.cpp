// Conversions as a user makes them, judged as a user meets them: generated sources go
// through the batch driver (the path of Start and of kelto-cli convert) with the shipped
// profile file, for every format of the catalogue on its defaults and for the edits that
// change pictures (crop with each zoom, trim, colour, text and picture watermark). Each
// output is read back by GStreamer, a decoder independent of the converter: the pictures
// (black bars, the proportions of a known shape, coloured bands a crop must remove, where the
// watermarks land, brightness and colour), the lengths of the file and of its streams, and for
// H.264 the encoder's own settings stored in the stream (rate limit, level).

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRectF>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/BatchDriver.h"
#include "app/JobList.h"
#include "endtoend/GstReader.h"
#include "endtoend/H264Facts.h"
#include "endtoend/PictureMeasure.h"
#include "engine/MediaEngine.h"
#include "fixtures/EndToEndClips.h"
#include "fixtures/Fixtures.h"
#include "platform/Bitmap24.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/RecordingShell.h"
#include "platform/ScriptedDialogs.h"
#include "profiles/ParameterRules.h"
#include "profiles/ProfileFile.h"

namespace {

using namespace std::chrono_literals;
using namespace PictureMeasure;
namespace Clips = EndToEndClips;

constexpr int64_t kSecond = 1000000;

// ---------------------------------------------------------------- the table

enum class TSource { Shape, ShortSound, Ramp };

// What the user sets before Start. Zero values and null texts leave the defaults.
struct TEdits {
    // The parameter boxes, by box name, set as a user of the window sets them.
    std::vector<std::pair<const char*, const char*>> Params;
    // "full", "lbox", "pan", picked in the zoom box; null: the zoom box as it stands
    const char* Zoom = nullptr;
    int CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;  // source pixels
    double TrimStart = 0, TrimLength = 0;                          // seconds
    int Brightness = 255;
    int Saturation = 255;
    bool Text = false;   // yellow "WW" at kTextPos
    bool Image = false;  // a green picture at kImagePos
};

// What the output must be.
struct TExpect {
    int Width = 0, Height = 0;  // 0: no video
    double Fps = 0;
    const char* Video = nullptr;  // part of GStreamer's caps of the video stream
    const char* Audio = nullptr;  // ... of the audio stream
    int SampleRate = 0;
    int Channels = 0;
    int H264Kbps = 0;  // H.264: the rate chosen; 0 for other codecs
};

struct TCase {
    const char* Name;
    int Format;
    TSource Source;
    TEdits Edits;
    TExpect Expect;
};

void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// Watermark places, in source pixels, on the background of the shape clip.
const QPoint kTextPos(440, 40);
const QPoint kImagePos(120, 250);
const QSize kImageSize(96, 64);

// The codecs as GStreamer's caps name them.
constexpr const char* kWmv2 = "video/x-wmv, wmvversion=(int)2";
constexpr const char* kWma2 = "audio/x-wma, wmaversion=(int)2";
constexpr const char* kH263 = "video/x-h263";
constexpr const char* kMpeg4 = "video/mpeg, mpegversion=(int)4";
constexpr const char* kH264 = "video/x-h264";
constexpr const char* kMpeg1 = "video/mpeg, mpegversion=(int)1";
constexpr const char* kMpeg2 = "video/mpeg, mpegversion=(int)2";
constexpr const char* kDv = "video/x-dv";
constexpr const char* kAac = "audio/mpeg, mpegversion=(int)4";
constexpr const char* kMp2 = "layer=(int)2";
constexpr const char* kMp3 = "layer=(int)3";
constexpr const char* kAc3 = "audio/x-ac3";
constexpr const char* kPcm = "audio/x-raw|16-bit PCM";
constexpr const char* kVorbis = "audio/x-vorbis";

constexpr double kNtsc = 30000.0 / 1001;

// Every format on its defaults (the shape clip), then the edits. The sizes, rates and codecs
// are those of the profile's default items.
// clang-format off
const TCase kCases[] = {
    // Category 0
    {"F0_Defaults", 0, TSource::Shape, {}, {640, 480, kNtsc, kWmv2, kWma2, 44100, 2}},
    // Category 1
    {"F100_Defaults", 100, TSource::Shape, {}, {176, 144, 15, kH263, kAac, 44100, 2}},
    {"F101_Defaults", 101, TSource::Shape, {}, {320, 240, 15, kMpeg4, kAac, 44100, 2}},
    {"F102_Defaults", 102, TSource::Shape, {}, {176, 144, 15, kH263, kAac, 44100, 2}},
    {"F103_Defaults", 103, TSource::Shape, {}, {320, 240, 15, kMpeg4, kAac, 44100, 2}},
    {"F104_Defaults", 104, TSource::Shape, {}, {320, 240, kNtsc, kMpeg4, kAac, 44100, 2}},
    {"F105_Defaults", 105, TSource::Shape, {}, {640, 360, kNtsc, kMpeg4, kAac, 44100, 2}},
    // Category 2
    {"F200_Defaults", 200, TSource::Shape, {}, {352, 288, 25, kMpeg1, kMp2, 44100, 2}},
    {"F201_Defaults", 201, TSource::Shape, {}, {720, 576, 25, kMpeg2, kAc3, 48000, 2}},
    {"F202_Defaults", 202, TSource::Shape, {}, {640, 480, kNtsc, kMpeg4, kAac, 44100, 2}},
    {"F203_Defaults", 203, TSource::Shape, {}, {640, 480, kNtsc, kH264, kAac, 44100, 2, 1500}},
    {"F204_Defaults", 204, TSource::Shape, {}, {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F205_Defaults", 205, TSource::Shape, {}, {640, 480, kNtsc, kWmv2, kWma2, 44100, 2}},
    {"F206_Defaults", 206, TSource::Shape, {}, {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F207_Defaults", 207, TSource::Shape, {}, {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F208_Defaults", 208, TSource::Shape, {}, {720, 480, kNtsc, kDv, kPcm, 48000, 2}},
    {"F209_Defaults", 209, TSource::Shape, {}, {720, 576, 25, kDv, kPcm, 48000, 2}},
    // Category 3
    {"F300_Defaults", 300, TSource::Shape, {}, {0, 0, 0, nullptr, kMp3, 44100, 2}},
    {"F301_Defaults", 301, TSource::Shape, {}, {0, 0, 0, nullptr, kAac, 44100, 2}},
    {"F302_Defaults", 302, TSource::Shape, {}, {0, 0, 0, nullptr, kAac, 44100, 2}},
    {"F303_Defaults", 303, TSource::Shape, {}, {0, 0, 0, nullptr, kWma2, 44100, 2}},
    {"F304_Defaults", 304, TSource::Shape, {}, {0, 0, 0, nullptr, kPcm, 44100, 2}},
    {"F305_Defaults", 305, TSource::Shape, {}, {0, 0, 0, nullptr, kVorbis, 44100, 2}},
    {"F306_Defaults", 306, TSource::Shape, {}, {0, 0, 0, nullptr, kAc3, 48000, 2}},

    // H.264 at a large size and a high rate, and on the H.264 choice of the mobile formats.
    {"F203_1280x720_4000k", 203, TSource::Shape, {.Params = {{"VideoSize", "1280x720"}, {"VideoBitRate", "4000"}}},
     {1280, 720, kNtsc, kH264, kAac, 44100, 2, 4000}},
    {"F104_H264", 104, TSource::Shape, {.Params = {{"VideoEncoder", "h264"}}},
     {320, 240, kNtsc, kH264, kAac, 44100, 2, 512}},
    {"F105_H264", 105, TSource::Shape, {.Params = {{"VideoEncoder", "h264"}}},
     {640, 360, kNtsc, kH264, kAac, 44100, 2, 1024}},
    {"F105_H264_640x480_1500k", 105, TSource::Shape,
     {.Params = {{"VideoEncoder", "h264"}, {"VideoSize", "640x480"}, {"VideoBitRate", "1500"}}},
     {640, 480, kNtsc, kH264, kAac, 44100, 2, 1500}},

    // Zoom and crop (format 204 keeps square pixels). The clip is 16:9 with red bands of 64
    // pixels at the sides; cutting 80 at each side leaves a 4:3 picture.
    {"F204_CropLetterBox", 204, TSource::Shape, {.CropLeft = 80, .CropRight = 80},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_CropTopBottomLetterBox", 204, TSource::Shape, {.Zoom = "lbox", .CropTop = 60, .CropBottom = 60},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_FullScreen", 204, TSource::Shape, {.Zoom = "full"},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_CropFullScreen", 204, TSource::Shape, {.Zoom = "full", .CropLeft = 80, .CropRight = 80},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_PanScan", 204, TSource::Shape, {.Zoom = "pan"},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_CropPanScan", 204, TSource::Shape, {.Zoom = "pan", .CropLeft = 80, .CropRight = 80},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F203_CropLetterBox", 203, TSource::Shape, {.CropLeft = 80, .CropRight = 80},
     {640, 480, kNtsc, kH264, kAac, 44100, 2, 1500}},

    // DV and DVD frames, whose pixels are not square: the shapes are judged as shown (DV 4:3,
    // the 720x576 DVD 16:9, each at the pixel aspect ratio GStreamer reads from the stream).
    {"F209_CropLetterBox", 209, TSource::Shape, {.CropLeft = 80, .CropRight = 80},
     {720, 576, 25, kDv, kPcm, 48000, 2}},
    {"F209_PanScan", 209, TSource::Shape, {.Zoom = "pan"}, {720, 576, 25, kDv, kPcm, 48000, 2}},
    {"F209_FullScreen", 209, TSource::Shape, {.Zoom = "full"}, {720, 576, 25, kDv, kPcm, 48000, 2}},
    {"F208_CropLetterBox", 208, TSource::Shape, {.CropLeft = 80, .CropRight = 80},
     {720, 480, kNtsc, kDv, kPcm, 48000, 2}},
    {"F201_CropLetterBox", 201, TSource::Shape, {.CropLeft = 80, .CropRight = 80},
     {720, 576, 25, kMpeg2, kAc3, 48000, 2}},

    // A source whose sound ends 0.2 s before its pictures converts whole (DV frames carry
    // their sound: the last ones get silence).
    {"F208_SoundEndsEarly", 208, TSource::ShortSound, {}, {720, 480, kNtsc, kDv, kPcm, 48000, 2}},
    {"F209_SoundEndsEarly", 209, TSource::ShortSound, {}, {720, 576, 25, kDv, kPcm, 48000, 2}},
    {"F204_SoundEndsEarly", 204, TSource::ShortSound, {},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},

    // Trim: the ramp's brightness tells the time of each picture.
    {"F204_Ramp", 204, TSource::Ramp, {}, {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_Trim", 204, TSource::Ramp, {.TrimStart = 1, .TrimLength = 2},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F203_Ramp", 203, TSource::Ramp, {}, {640, 480, kNtsc, kH264, kAac, 44100, 2, 1500}},
    {"F203_Trim", 203, TSource::Ramp, {.TrimStart = 1, .TrimLength = 2},
     {640, 480, kNtsc, kH264, kAac, 44100, 2, 1500}},

    // Colour and watermarks.
    {"F204_Darker", 204, TSource::Shape, {.Brightness = 128},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_Grey", 204, TSource::Shape, {.Saturation = 0},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_TextAndPicture", 204, TSource::Shape, {.Text = true, .Image = true},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F204_TextAndPictureCropped", 204, TSource::Shape,
     {.CropLeft = 80, .CropRight = 80, .Text = true, .Image = true},
     {640, 480, kNtsc, kMpeg4, kMp3, 44100, 2}},
    {"F209_TextAndPicture", 209, TSource::Shape, {.Text = true, .Image = true},
     {720, 576, 25, kDv, kPcm, 48000, 2}},
};
// clang-format on

// ---------------------------------------------------------------- what a user expects to see

// The zoom of a job whose zoom box was left alone: Letter Box.
const char* ZoomOf(const TEdits& e) {
    return e.Zoom ? e.Zoom : "lbox";
}

// Where the kept part of the source lands in the output frame: the crop, then the zoom
// (letter box: the whole kept picture with its proportions, centred on black; full screen: it
// fills the frame; pan and scan: its middle 4:3 part fills the frame). Shapes are judged as
// shown: a frame of pixels Sar times as wide as high is shown Sar times wider.
struct TGeometry {
    QRectF Kept;     // source pixels shown
    QRectF Content;  // where they are in the output, in shown (square) pixels
    double Sar = 1;  // the output's pixel aspect ratio
    double ScaleX() const { return Content.width() / Kept.width() / Sar; }  // in stored pixels
    double ScaleY() const { return Content.height() / Kept.height(); }
    // A source point in stored output pixels.
    QPointF Map(QPointF p) const {
        return {(Content.left() + (p.x() - Kept.left()) * Content.width() / Kept.width()) / Sar,
                Content.top() + (p.y() - Kept.top()) * ScaleY()};
    }
    QRect Map(const QRect& r) const {
        return QRectF(Map(QPointF(r.topLeft())),
                      Map(QPointF(r.left() + r.width(), r.top() + r.height())))
            .toAlignedRect()
            .intersected(StoredContent());
    }
    QRect StoredContent() const {
        return QRectF(Content.left() / Sar, Content.top(), Content.width() / Sar, Content.height())
            .toAlignedRect();
    }
};

TGeometry GeometryOf(const TEdits& e, int sw, int sh, int tw, int th, double sar) {
    QRectF kept(e.CropLeft, e.CropTop, sw - e.CropLeft - e.CropRight,
                sh - e.CropTop - e.CropBottom);
    const std::string zoom = ZoomOf(e);
    if (zoom == "pan") {
        const double a = kept.width() / kept.height();
        if (a > 4.0 / 3) {
            const double w = kept.height() * 4 / 3;
            kept = QRectF(kept.left() + (kept.width() - w) / 2, kept.top(), w, kept.height());
        } else if (a < 4.0 / 3) {
            const double h = kept.width() * 3 / 4;
            kept = QRectF(kept.left(), kept.top() + (kept.height() - h) / 2, kept.width(), h);
        }
    }
    const double shownWidth = tw * sar;
    if (zoom == "lbox") {
        const double s = std::min(shownWidth / kept.width(), th / kept.height());
        const double w = kept.width() * s, h = kept.height() * s;
        return {kept, QRectF((shownWidth - w) / 2, (th - h) / 2, w, h), sar};
    }
    return {kept, QRectF(0, 0, shownWidth, th), sar};
}

bool ColourChanged(const TEdits& e) {
    return e.Brightness != 255 || e.Saturation != 255;
}

// ---------------------------------------------------------------- running a conversion

class TQuietView : public IBatchView {
  public:
    void FileProgress(int, int, const TProgressInfo&) override {}
    void FileFinished(int) override {}
    void FileFailed(int, const QString&) override {}
    void BatchEnded() override { Ended = true; }
    bool Ended = false;
};

class EndToEndTest : public ::testing::TestWithParam<TCase> {
  protected:
    static void SetUpTestSuite() { loaded_ = Fixtures::LoadMediaLibs(&loadError_); }

    void SetUp() override {
        ASSERT_TRUE(loaded_) << loadError_;
        const TCase& c = GetParam();
        dir = Fixtures::ScratchDir(QString("e2e_") + c.Name);
        profile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
        ASSERT_TRUE(QFileInfo::exists(profile)) << profile.toStdString();
        settings = dir + "/settings.ini";  // fresh: the profile's defaults
        IniFile(settings).WriteInteger("settings", "FormatCode", c.Format);
    }

    // Sets the parameter boxes as a user does, then converts the source through the driver.
    // The output path; empty (with a failure recorded) when the conversion did not finish.
    QString Convert(const TCase& c, const QString& source) {
        TParameterBoxes boxes(settings, profile, &dialogs);
        boxes.Load(c.Format);
        for (const auto& [name, value] : c.Edits.Params) {
            const auto box = ParamBoxByName(name);
            EXPECT_TRUE(box.has_value()) << name;
            if (!box) return {};
            EXPECT_EQ(boxes.SetByUser(*box, value), TParameterBoxes::TUserSetResult::Saved)
                << "setting " << name << " to " << value;
        }
        if (c.Edits.Zoom) {
            const QStringList items = ZoomItems();
            QString item;
            for (int i = 0; i < items.size(); ++i)
                if (ZoomValue(i) == QString(c.Edits.Zoom)) item = items[i];
            EXPECT_EQ(boxes.SetByUser(TParamBox::Zoom, item),
                      TParameterBoxes::TUserSetResult::Saved)
                << "picking " << item.toStdString() << " in the zoom box";
        }

        // The terminate records, as the driver gets them; they outlive the engine, which
        // waits for its last delivery when it goes.
        std::mutex lock;
        std::vector<TTerminateInfo> ends;
        TTerminateEvent driverTerminate;
        TMediaEngine engine;
        engine.SetProgressInterval(500);
        TJobList jobs;
        if (jobs.AddFiles({source}, engine, settings, profile, dialogs) != 1) {
            ADD_FAILURE() << "the source was not added";
            return {};
        }
        TlvFilesRecord& job = jobs.Row(0).Record;
        job.CropTop = c.Edits.CropTop;
        job.CropLeft = c.Edits.CropLeft;
        job.CropBottom = c.Edits.CropBottom;
        job.CropRight = c.Edits.CropRight;
        if (c.Edits.TrimStart > 0) job.TrimStart = int64_t(c.Edits.TrimStart * kSecond);
        if (c.Edits.TrimLength > 0) job.TrimDuration = int64_t(c.Edits.TrimLength * kSecond);
        job.Brightness = c.Edits.Brightness;
        job.Saturation = c.Edits.Saturation;
        if (c.Edits.Text) {
            job.WaterText = "WW";
            job.WaterFont = TextFont();
            job.TextLeft = kTextPos.x();
            job.TextTop = kTextPos.y();
        }
        if (c.Edits.Image) {
            job.WaterImage = ImageFile();
            job.ImageLeft = kImagePos.x();
            job.ImageTop = kImagePos.y();
            job.ImageAlpha = 255;
            job.TransparentStyle = 1;
        }

        TQuietView view;
        RecordingShell shell;
        TBatchDriver driver(engine, jobs, view, dialogs, shell);
        driverTerminate = engine.OnTerminate;
        engine.OnTerminate = [&](TCustomMediaEngine* sender, const TTerminateInfo& info) {
            {
                std::lock_guard<std::mutex> g(lock);
                ends.push_back(info);
            }
            driverTerminate(sender, info);
        };
        TBatchSettings run;
        run.SettingsFile = settings;
        run.ProfileFile = profile;
        run.OutputFolder = dir + "/out";
        run.CodecThreads = 1;
        int tasks = 0;
        try {
            tasks = driver.Start(run);
        } catch (const EBatchStartError& e) {
            ADD_FAILURE() << "Start refused: " << e.what();
            return {};
        }
        EXPECT_EQ(tasks, 1);
        if (!MainThread::WaitFor([&] { return view.Ended; }, 180s)) {
            ADD_FAILURE() << "the conversion did not end within 180 s";
            driver.Stop();
            MainThread::WaitFor([&] { return view.Ended; }, 20s);
            return {};
        }
        EXPECT_TRUE(dialogs.MessageTexts().isEmpty())
            << dialogs.MessageTexts().join("\n").toStdString();
        std::lock_guard<std::mutex> g(lock);
        const TTerminateInfo* task = nullptr;
        for (const TTerminateInfo& info : ends)
            if (info.TaskIndex == 0) task = &info;
        if (!task) {
            ADD_FAILURE() << "no terminate record for the task";
            return {};
        }
        // An intact source is never reported as damaged.
        EXPECT_EQ(task->DamageMsg, "") << "an intact source reported as damaged";
        if (!task->Finished) {
            ADD_FAILURE() << "the conversion failed: " << task->ExceptionMsg;
            return {};
        }
        return driver.TaskOutputs().empty() ? QString() : driver.TaskOutputs()[0];
    }

    static TWaterFont TextFont() {
        TWaterFont font;
        font.Name = "DejaVu Sans";
        font.Size = -40;  // pixels
        font.Bold = true;
        font.Color = QColor(255, 255, 0);
        return font;
    }
    QString ImageFile() {
        Bitmap24 image(kImageSize.width(), kImageSize.height());
        image.Fill(QColor(0, 200, 0));
        const QString path = dir + "/watermark.bmp";
        EXPECT_TRUE(image.SaveToBmp(path));
        return path;
    }
    // Where the text's ink lies on the source picture: the frame effects drawn on a picture of
    // the clip's background.
    static QRect TextInkOnSource() {
        Bitmap24 picture(Clips::kShapeWidth, Clips::kShapeHeight);
        picture.Fill(
            QColor(Clips::kBackgroundRgb[0], Clips::kBackgroundRgb[1], Clips::kBackgroundRgb[2]));
        TFrameEffects effects;
        effects.WaterText = "WW";
        effects.WaterFont = TextFont();
        effects.TextLeft = kTextPos.x();
        effects.TextTop = kTextPos.y();
        ApplyFrameEffects(picture, effects);
        GstReader::TPicture rgb{
            picture.Width(), picture.Height(),
            std::vector<uint8_t>(size_t(picture.Width()) * picture.Height() * 3)};
        for (int y = 0; y < picture.Height(); ++y) {
            const uint8_t* row = picture.ScanLine(y);
            for (int x = 0; x < picture.Width(); ++x) {
                uint8_t* p = rgb.Rgb.data() + (size_t(y) * picture.Width() + x) * 3;
                p[0] = row[x * 3 + 2];
                p[1] = row[x * 3 + 1];
                p[2] = row[x * 3];
            }
        }
        return Find(rgb, IsYellow).Box;
    }

    QString dir, profile, settings;
    ScriptedDialogs dialogs;

  private:
    static inline bool loaded_ = false;
    static inline std::string loadError_;
};

// ---------------------------------------------------------------- judging the output

std::string Text(const QString& s) {
    return s.toStdString();
}

// The pictures of the shape clip: bars, the square's proportions, the bands, the colours, the
// watermarks.
void JudgeShapePicture(const TCase& c, const GstReader::TPicture& picture, const QString& which,
                       double sar, const QRect& textInk) {
    SCOPED_TRACE(Text("picture " + which));
    const TExpect& x = c.Expect;
    const TGeometry g =
        GeometryOf(c.Edits, Clips::kShapeWidth, Clips::kShapeHeight, x.Width, x.Height, sar);
    const QRect content = g.StoredContent();

    // Black bars where the kept picture does not reach the frame, and none elsewhere.
    const TBars bars = BlackBars(picture);
    const int slack = 3;
    EXPECT_NEAR(bars.Top, content.top(), slack) << Text(Describe(bars));
    EXPECT_NEAR(bars.Bottom, x.Height - content.bottom() - 1, slack) << Text(Describe(bars));
    EXPECT_NEAR(bars.Left, content.left(), slack) << Text(Describe(bars));
    EXPECT_NEAR(bars.Right, x.Width - content.right() - 1, slack) << Text(Describe(bars));

    // The background keeps its colour, or takes the colour change.
    const QRect patch = g.Map(QRect(100, 20, 100, 60));
    const TMean bg = MeanColour(picture, patch.adjusted(3, 3, -3, -3));
    const double sourceSum =
        Clips::kBackgroundRgb[0] + Clips::kBackgroundRgb[1] + Clips::kBackgroundRgb[2];
    if (c.Edits.Brightness != 255) {
        EXPECT_NEAR(bg.Sum() / sourceSum, c.Edits.Brightness / 256.0, 0.08)
            << "background " << Text(Describe(bg)) << ", source RGB (60, 90, 120)";
    } else if (c.Edits.Saturation == 0) {
        EXPECT_LT(std::max({bg.R, bg.G, bg.B}) - std::min({bg.R, bg.G, bg.B}), 10.0)
            << "background " << Text(Describe(bg)) << " is not grey";
        EXPECT_NEAR(bg.Sum() / 3, sourceSum / 3, 14.0) << "background " << Text(Describe(bg));
    } else {
        EXPECT_NEAR(bg.R, Clips::kBackgroundRgb[0], 14.0) << "background " << Text(Describe(bg));
        EXPECT_NEAR(bg.G, Clips::kBackgroundRgb[1], 14.0) << "background " << Text(Describe(bg));
        EXPECT_NEAR(bg.B, Clips::kBackgroundRgb[2], 14.0) << "background " << Text(Describe(bg));
    }

    // The white square keeps the proportions the zoom gives it (1:1 unless stretched).
    if (!ColourChanged(c.Edits)) {
        const QRect expected = g.Map(Clips::kSquare);
        const TRegion square = Find(picture, IsWhite);
        const double tolerance = 3 + 2 * std::max(g.ScaleX(), g.ScaleY());
        ASSERT_FALSE(square.Box.isNull())
            << "no white square; expected " << Text(Describe(expected));
        // As shown: 1:1 unless stretched on purpose.
        const double ratio = square.Box.width() * sar / square.Box.height();
        const double expectedRatio = expected.width() * sar / expected.height();
        EXPECT_NEAR(ratio / expectedRatio, 1.0, 0.06)
            << "white square " << Text(Describe(square.Box)) << ", expected "
            << Text(Describe(expected)) << " (pixel aspect ratio " << sar << ")";
        EXPECT_NEAR(square.Box.left(), expected.left(), tolerance)
            << "white square " << Text(Describe(square.Box));
        EXPECT_NEAR(square.Box.top(), expected.top(), tolerance)
            << "white square " << Text(Describe(square.Box));
        EXPECT_NEAR(square.Box.right(), expected.right(), tolerance)
            << "white square " << Text(Describe(square.Box));
        EXPECT_NEAR(square.Box.bottom(), expected.bottom(), tolerance)
            << "white square " << Text(Describe(square.Box));
    }

    // The red bands show where the kept picture holds them, and nowhere when they were cut.
    if (c.Edits.Saturation == 0) {
        EXPECT_EQ(Find(picture, IsRed).Count, 0) << "red left in a grey picture";
    } else {
        const QRect bands[] = {g.Map(QRect(0, 0, Clips::kBandWidth, Clips::kShapeHeight)),
                               g.Map(QRect(Clips::kShapeWidth - Clips::kBandWidth, 0,
                                           Clips::kBandWidth, Clips::kShapeHeight))};
        int visible = 0;
        for (const QRect& band : bands) {
            if (band.width() < 6) continue;
            ++visible;
            const QRect inner = band.adjusted(3, 3, -3, -3);
            const TRegion red = Find(picture, IsRed, inner);
            if (c.Edits.Brightness == 255) {
                EXPECT_GT(red.Count, inner.width() * inner.height() * 8 / 10)
                    << "red band expected at " << Text(Describe(band)) << ", red pixels "
                    << Text(Describe(red.Box));
            }
        }
        if (visible == 0) {
            const TRegion red = Find(picture, IsRed);
            EXPECT_LT(red.Count, picture.Width * picture.Height / 1000)
                << "the crop should have removed the red bands; red pixels at "
                << Text(Describe(red.Box));
        }
    }

    // The watermarks land where they were placed, in source pixels, mapped like the picture.
    if (c.Edits.Text && !textInk.isNull()) {
        const QRect expected = g.Map(textInk);
        const TRegion ink = Find(picture, IsYellow);
        const double tolerance = 4 + 2 * std::max(g.ScaleX(), g.ScaleY());
        ASSERT_FALSE(ink.Box.isNull()) << "no text; expected at " << Text(Describe(expected));
        EXPECT_NEAR(ink.Box.left(), expected.left(), tolerance)
            << "text at " << Text(Describe(ink.Box));
        EXPECT_NEAR(ink.Box.top(), expected.top(), tolerance)
            << "text at " << Text(Describe(ink.Box));
        EXPECT_NEAR(ink.Box.right(), expected.right(), tolerance)
            << "text at " << Text(Describe(ink.Box));
        EXPECT_NEAR(ink.Box.bottom(), expected.bottom(), tolerance)
            << "text at " << Text(Describe(ink.Box));
    } else {
        EXPECT_EQ(Find(picture, IsYellow).Count, 0) << "yellow where no text was placed";
    }
    if (c.Edits.Image) {
        const QRect expected = g.Map(QRect(kImagePos, kImageSize));
        const TRegion image = Find(picture, IsGreen);
        const double tolerance = 3 + 2 * std::max(g.ScaleX(), g.ScaleY());
        ASSERT_FALSE(image.Box.isNull())
            << "no picture watermark; expected at " << Text(Describe(expected));
        EXPECT_NEAR(image.Box.left(), expected.left(), tolerance)
            << "picture at " << Text(Describe(image.Box));
        EXPECT_NEAR(image.Box.top(), expected.top(), tolerance)
            << "picture at " << Text(Describe(image.Box));
        EXPECT_NEAR(image.Box.right(), expected.right(), tolerance)
            << "picture at " << Text(Describe(image.Box));
        EXPECT_NEAR(image.Box.bottom(), expected.bottom(), tolerance)
            << "picture at " << Text(Describe(image.Box));
    } else {
        EXPECT_EQ(Find(picture, IsGreen).Count, 0) << "green where no picture was placed";
    }
}

// The ramp's brightness at the first and last pictures gives the part of the source shown.
void JudgeRampPictures(const TCase& c, const GstReader::TPictures& pictures) {
    const double start = c.Edits.TrimStart;
    const double frame = 1.0 / c.Expect.Fps;
    const double end = start + double(pictures.Count - 1) * frame;
    const QRect middle(c.Expect.Width / 4, c.Expect.Height / 4, c.Expect.Width / 2,
                       c.Expect.Height / 2);
    const double first = MeanColour(pictures.First, middle).Sum() / 3;
    const double last = MeanColour(pictures.Last, middle).Sum() / 3;
    EXPECT_NEAR(first, Clips::RampLevel(start), 12.0)
        << "the first picture shows the source at " << first / 255 * Clips::kRampSeconds
        << " s, not " << start << " s";
    EXPECT_NEAR(last, Clips::RampLevel(end), 12.0)
        << "the last picture shows the source at " << last / 255 * Clips::kRampSeconds << " s, not "
        << end << " s";
}

void JudgeH264(const TCase& c, const QString& output, const GstReader::TStream& video) {
    const int chosen = c.Expect.H264Kbps;
    const H264Facts::TEncoderSettings s = H264Facts::ReadEncoderSettings(output);
    ASSERT_TRUE(s.Found) << "no encoder settings text in the H.264 stream";
    SCOPED_TRACE(Text("encoder settings: " + s.Text));
    EXPECT_EQ(s.Number("bitrate"), chosen) << "the encoder was not asked for the chosen rate";
    if (s.Has("vbv_maxrate")) {
        EXPECT_GE(s.Number("vbv_maxrate"), chosen) << "the rate limit is below the chosen rate";
    }

    const int level = H264Facts::LevelFromText(video.CapsField("level"));
    const int needed = H264Facts::LowestLevelFor(c.Expect.Width, c.Expect.Height, c.Expect.Fps);
    ASSERT_GT(level, 0) << "no level in " << Text(video.Caps);
    EXPECT_GE(level, needed) << "level " << Text(H264Facts::LevelText(level)) << " is below the "
                             << Text(H264Facts::LevelText(needed)) << " that " << c.Expect.Width
                             << "x" << c.Expect.Height << " at " << c.Expect.Fps << " fps needs";
    // The signalled level also covers the rate limit (High profile: 1.25 times Main's).
    if (s.Has("vbv_maxrate") && H264Facts::MaxBitRateOfLevel(level) > 0) {
        EXPECT_LE(s.Number("vbv_maxrate"), H264Facts::MaxBitRateOfLevel(level) * 1.25)
            << "the rate limit exceeds level " << Text(H264Facts::LevelText(level));
    }
}

TEST_P(EndToEndTest, OutputPlaysAsChosen) {
    const TCase& c = GetParam();
    const TExpect& x = c.Expect;
    const bool shape = c.Source != TSource::Ramp;
    const QString source = c.Source == TSource::Shape        ? Clips::ShapeClip()
                           : c.Source == TSource::ShortSound ? Clips::ShortSoundClip()
                                                             : Clips::RampClip();
    const double sourceSeconds = shape ? Clips::kShapeSeconds : Clips::kRampSeconds;
    const double seconds = c.Edits.TrimLength > 0 ? c.Edits.TrimLength : sourceSeconds;
    // The sound may end where the source's sound ends, or be filled up to the pictures' end.
    const double soundAtLeast =
        c.Source == TSource::ShortSound ? Clips::kShortSoundSeconds : seconds;

    const QString output = Convert(c, source);
    ASSERT_FALSE(output.isEmpty());
    SCOPED_TRACE(Text("output " + output));

    // The independent decoder plays the file with the streams the format has.
    const GstReader::TDiscovery d = GstReader::Discover(output);
    ASSERT_TRUE(d.Ran) << Text(d.Problem);
    ASSERT_TRUE(d.Problem.isEmpty()) << Text(d.Problem) << "\n" << Text(d.Text);
    EXPECT_NEAR(d.Seconds, seconds, 0.15) << "length of the file";
    ASSERT_EQ(d.Count("audio"), 1) << Text(d.Text);
    const GstReader::TStream& audio = *d.First("audio");
    EXPECT_TRUE(audio.Is(x.Audio)) << "sound is not " << x.Audio << ": " << Text(audio.Caps);
    EXPECT_EQ(audio.Number("Sample rate"), x.SampleRate);
    EXPECT_EQ(audio.Number("Channels"), x.Channels);

    // The sound lasts as long as the conversion and is audible.
    const GstReader::TSound sound =
        GstReader::DecodeSound(output, x.SampleRate, x.Channels, d.Count("video") > 0);
    EXPECT_TRUE(sound.Problem.isEmpty()) << Text(sound.Problem);
    EXPECT_GE(sound.Seconds(), soundAtLeast - 0.1) << "length of the sound";
    EXPECT_LE(sound.Seconds(), seconds + 0.1) << "length of the sound";
    EXPECT_GT(sound.Rms, 0.03) << "the sound is silent";

    if (x.Width == 0) {
        EXPECT_EQ(d.Count("video"), 0) << Text(d.Text);
        return;
    }
    ASSERT_EQ(d.Count("video"), 1) << Text(d.Text);
    const GstReader::TStream& video = *d.First("video");
    EXPECT_TRUE(video.Is(x.Video)) << "video is not " << x.Video << ": " << Text(video.Caps);
    ASSERT_EQ(video.Number("Width"), x.Width) << Text(video.Caps);
    ASSERT_EQ(video.Number("Height"), x.Height) << Text(video.Caps);

    // The pictures last as long as the conversion.
    const int expectedCount = int(std::ceil(seconds * x.Fps - 0.01));
    const GstReader::TPictures pictures = GstReader::DecodePictures(
        output, x.Width, x.Height, expectedCount / 2, d.Count("audio") > 0);
    ASSERT_TRUE(pictures.Problem.isEmpty()) << Text(pictures.Problem);
    EXPECT_NEAR(pictures.Count / x.Fps, seconds, 0.1)
        << pictures.Count << " pictures at " << x.Fps << " fps";

    if (x.H264Kbps > 0) JudgeH264(c, output, video);

    if (shape) {
        const QRect textInk = c.Edits.Text ? TextInkOnSource() : QRect();
        if (c.Edits.Text) {
            ASSERT_FALSE(textInk.isNull());
            ASSERT_NEAR(textInk.left(), kTextPos.x(), 12)
                << "the text is drawn where it was placed";
            ASSERT_NEAR(textInk.top(), kTextPos.y(), 16) << "the text is drawn where it was placed";
        }
        const double sar = video.PixelAspectRatio();
        JudgeShapePicture(c, pictures.First, "first", sar, textInk);
        JudgeShapePicture(c, pictures.Middle, "middle", sar, textInk);
        JudgeShapePicture(c, pictures.Last, "last", sar, textInk);
    } else {
        JudgeRampPictures(c, pictures);
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, EndToEndTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& param) {
                             return std::string(param.param.Name);
                         });

// Every format of the shipped profile file has its defaults row.
TEST(EndToEndTable, EveryFormatOfTheProfileHasItsDefaultsCase) {
    const QString profile = Paths::Join(Paths::DataFolder(), "keltozuz3ivformat.ini");
    int formats = 0;
    for (int code = 0; code < 400; ++code) {
        if (!ReadProfileFormat(profile, code).Exists) continue;
        ++formats;
        const std::string name = "F" + std::to_string(code) + "_Defaults";
        bool listed = false;
        for (const TCase& c : kCases) listed = listed || (name == c.Name && c.Edits.Params.empty());
        EXPECT_TRUE(listed) << "no defaults case for format " << code;
    }
    EXPECT_EQ(formats, 24);
}

}  // namespace
