#include "profiles/OutputOptionsBuilder.h"

#include "platform/Dialogs.h"
#include "profiles/H264Settings.h"
#include "profiles/ParameterRules.h"
#include "profiles/ProfileFile.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

bool IsInteger(const QString& text, int* value = nullptr) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (ok && value) *value = v;
    return ok && !text.trimmed().isEmpty();
}

bool IsNumber(const QString& text, double* value = nullptr) {
    int i = 0;
    if (IsInteger(text, &i)) {
        if (value) *value = i;
        return true;
    }
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);  // C locale: "." separates the decimals
    if (ok && value) *value = v;
    return ok && std::isfinite(v);
}

const QString kAsSource = QStringLiteral("as source");

// Encoders the engine takes by name; any other saved value leaves the choice to the container.
const char* const kVideoEncoders[] = {"mpeg4", "libxvid", "mpeg1video", "mpeg2video", "msmpeg4", "msmpeg4v1",
                                      "msmpeg4v2", "huffyuv", "dvvideo", "rawvideo", "h263p", "h263",
                                      "rv10", "rv20", "ljpeg", "mjpeg", "svq1", "zlib",
                                      "wmv1", "wmv2", "libx264"};

const char* const kContainers[] = {"ipod", "3gp", "3g2", "avi", "psp", "mov", "vcd", "flv", "mpegts", "vob"};

QString Pair(int a, int b, const char* joiner) { return QString::number(a) + QLatin1String(joiner) + QString::number(b); }

// Audio values shared by the audio-only formats and the sound of video formats.
void ApplyAudioNumbers(const TBuildFiles& files, int code, TOutputOptions& output, bool channelsAboveZero) {
    const QString channels = ParaValue(files.SettingsFile, files.ProfileFile, code, "paraChannel", "2");
    int n = 0;
    if (channels != kAsSource && IsInteger(channels, &n) && (!channelsAboveZero || n > 0)) output.AudioChannels = n;
    const QString volume = ParaValue(files.SettingsFile, files.ProfileFile, code, "paraVolume", "3");
    // Only decimal numbers are written there; anything else leaves the volume as it is.
    if (volume != QLatin1String("256") && IsInteger(volume, &n)) output.AudioVolume = n;
    const QString rate = ParaValue(files.SettingsFile, files.ProfileFile, code, "paraSampleRate", "44100");
    if (rate != kAsSource && IsInteger(rate, &n) && n > 0) output.AudioSampleRate = n;
    const QString bitrate = ParaValue(files.SettingsFile, files.ProfileFile, code, "paraAudioBitRate", "128");
    double x = 0;
    if (bitrate != kAsSource && !bitrate.trimmed().isEmpty() && IsNumber(bitrate, &x)) {
        x *= 1000.0;
        if (x > 0) output.AudioBitrate = int32_t(x);
    }
}

void AppendFilter(TOutputOptions& output, const QString& filter) {
    if (filter.isEmpty()) return;
    if (output.VideoFilters.empty())
        output.VideoFilters = filter.toStdString();
    else
        output.VideoFilters += "," + filter.toStdString();
}

}  // namespace

void BuildOutputOptions(const TBuildFiles& files, int code, const TBuildJob& job, const TBuildSource& source,
                        TOutputOptions& output, TInputOptions& input, Dialogs& dialogs) {
    const TProfileFormat profile = ReadProfileFormat(files.ProfileFile, code);
    const QString format = profile.Format.isEmpty() ? QStringLiteral("null") : profile.Format;
    const QString formatLower = format.toLower();
    auto para = [&](const char* key, const char* fixedDefault) {
        return ParaValue(files.SettingsFile, files.ProfileFile, code, QString::fromLatin1(key),
                         QString::fromLatin1(fixedDefault));
    };

    // 1. target presets
    struct TTarget {
        const char* format;
        int target;
        int standard;
        const char* wideSize;  // the size that makes the picture 16:9; null: always 4:3
    };
    static const TTarget kTargets[] = {
        {"ntsc-dvd", 3, 2, "720x480"}, {"pal-dvd", 3, 1, "720x576"}, {"ntsc-vcd", 1, 2, nullptr},
        {"pal-vcd", 1, 1, nullptr},    {"ntsc-svcd", 2, 2, nullptr}, {"pal-svcd", 2, 1, nullptr},
    };
    for (const TTarget& t : kTargets) {
        if (formatLower != QLatin1String(t.format)) continue;
        output.Target = t.target;
        output.TVStandard = t.standard;
        const bool wide = t.wideSize && para("paraVideoSize", "null") == QLatin1String(t.wideSize);
        output.FrameAspectRatio = wide ? "16:9" : "4:3";
    }

    // 2. formats without video
    const QString videoEncoder = para("paraVideoEncoder", "");
    if (videoEncoder.trimmed().isEmpty()) {
        output.AudioCodec = para("paraAudioEncoder", "aac").toStdString();
        ApplyAudioNumbers(files, code, output, true);
        input.ExtOptions = "vn=1";
        output.DisableVideo = true;
        output.DisableSubtitle = true;
        return;
    }

    // 4. video encoder
    for (const char* name : kVideoEncoders)
        if (videoEncoder == QLatin1String(name)) output.VideoCodec = name;
    if (videoEncoder == QLatin1String("mpeg2video")) output.Target = 3;
    if (videoEncoder == QLatin1String("libx264")) {
        output.VideoPreset = formatLower == "psp"    ? "libx264-psp"
                             : formatLower == "ipod" ? "libx264-ipod"
                             : formatLower == "ps3"  ? "libx264-ps3"
                                                     : "libx264-mp4";
    }

    if (source.VideoStreamCount >= 1) {
        // 6. video bit rate
        const QString bitrate = para("paraVideoBitRate", "512");
        int n = 0;
        if (bitrate != kAsSource && IsInteger(bitrate, &n)) {
            if (n > 0) output.VideoBitrate = n * 1000;
        } else {
            output.VideoBitrate = source.BitRate;
        }
        // 7. frame rate
        const QString rate = para("paraFrameRate", "29.97");
        double r = 0;
        if (rate != kAsSource && IsNumber(rate, &r) && r > 0) output.FrameRate = rate.toStdString();
        // 8. container
        for (const char* name : kContainers)
            if (formatLower == QLatin1String(name)) output.FileFormat = format.toStdString();

        // 9. target size
        const int sw = source.Width, sh = source.Height;
        QString size = para("paraVideoSize", "null");
        int tw = sw, th = sh;
        const int x = size.indexOf('x');
        if (size != kAsSource && x > 0 && x < size.size() - 1) {
            int v = 0;
            tw = IsInteger(size.left(x), &v) ? v : sw;
            th = IsInteger(size.mid(x + 1), &v) ? v : sh;
            if (QString::fromStdString(output.VideoCodec).toLower() == "h263" &&
                !QStringLiteral("704x576,352x288,176x144,160x120,128x96").contains(size)) {
                if (tw > 352) {
                    tw = 704;
                    th = 576;
                } else if (tw > 176) {
                    tw = 352;
                    th = 288;
                }
            }
        } else if (size != kAsSource) {
            const TMsgResult answer = dialogs.MessageBox(QStringLiteral("Error output Video Size.Use the default size 320x240?"),
                                                         QStringLiteral("Warning"), TMsgButtons::YesNo, TMsgIcon::Question);
            if (answer == TMsgResult::Yes) {
                tw = 320;
                th = 240;
            } else {
                size = kAsSource;
            }
        }
        if (size == kAsSource) {
            tw = sw;
            th = sh;
        }

        // 10. zoom. Letter box, pan and scan and centring work on the picture the job's crop
        // leaves (cw x ch), so a cropped picture keeps its own proportions, and in display
        // space: the output's pixels are shown outputPixel times as wide as high (DV, DVD
        // and VCD frames), the source's sourcePixel times.
        if (output.CropTop == -1) output.CropTop = 0;
        if (output.CropBottom == -1) output.CropBottom = 0;
        if (output.CropLeft == -1) output.CropLeft = 0;
        if (output.CropRight == -1) output.CropRight = 0;
        const bool jobCrop = job.CropTop > 0 || job.CropBottom > 0 || job.CropLeft > 0 || job.CropRight > 0;
        const int cw = sw - job.CropLeft - job.CropRight;
        const int ch = sh - job.CropTop - job.CropBottom;
        const TRatio outputAspect = OutputDisplayAspect(output.FrameAspectRatio, output.VideoCodec, tw, th);
        const TRatio outputPixel = PixelAspectFor(outputAspect, tw, th);
        const TRatio sourcePixel = source.DisplayAspect > 0 && sw > 0 && sh > 0
                                       ? NearestRatio(source.DisplayAspect * sh / sw)
                                       : TRatio{};
        const bool squarePixels = outputPixel.IsSquare() && sourcePixel.IsSquare();
        // The frame's aspect ratio as shown: tw:th for square pixels.
        const std::string frameAspect = ShownAspectText(tw, th, outputPixel);
        // The filters decide the shape of the pixels they give; with pixels that are not
        // square the graph ends by saying what the output's pixels are.
        const QString setSar = squarePixels ? QString()
                                            : QStringLiteral(",setsar=%1/%2").arg(outputPixel.Num).arg(outputPixel.Den);
        // The engine cuts the job's crop from the decoded picture before it scales.
        auto takeJobCrop = [&] {
            output.CropTop = job.CropTop;
            output.CropBottom = job.CropBottom;
            output.CropLeft = job.CropLeft;
            output.CropRight = job.CropRight;
        };
        QString filter;
        if (job.Zoom == QLatin1String("full")) {
            if (jobCrop) takeJobCrop();
            output.FrameSize = Pair(tw, th, "x").toStdString();
            output.FrameAspectRatio = frameAspect;
            filter = setSar.mid(1);
        } else if (job.Zoom == QLatin1String("lbox") || job.Zoom == QLatin1String("center")) {
            // Letter box; "center" is the same picture on bars written as black.
            const TLetterboxPads pads = LetterboxPads(cw, ch, tw, th, sourcePixel, outputPixel);
            const int iw = tw - pads.Left - pads.Right;
            const int ih = th - pads.Top - pads.Bottom;
            // The inner picture's aspect ratio as shown (iw:ih for square pixels).
            output.FrameAspectRatio = ShownAspectText(iw, ih, outputPixel);
            const QString pad = QStringLiteral("pad=%1:%2:%3:%4").arg(tw).arg(th).arg(pads.Left).arg(pads.Top) +
                                (job.Zoom == QLatin1String("center") ? QStringLiteral(":black") : QString());
            // The engine crops the decoded picture and scales it to the frame size before the
            // graph. A target preset's own frame size, or a graph rebuilt for a DV frame's
            // sampling, cannot then scale a picture that is still to be cropped.
            if (jobCrop) takeJobCrop();
            output.FrameSize = Pair(iw, ih, "x").toStdString();
            // With pixels that are not square the graph scales too: the engine may rebuild
            // it for another frame size (a DV frame's sampling follows its height).
            filter = (squarePixels ? QString() : QStringLiteral("scale=%1:%2,").arg(iw).arg(ih)) + pad + setSar;
        } else if (job.Zoom == QLatin1String("pan")) {
            const TPanCrop crop = PanAndScanCrop(sw, sh, job, tw, th, sourcePixel, outputPixel);
            output.CropTop = crop.Top;
            output.CropBottom = crop.Bottom;
            output.CropLeft = crop.Left;
            output.CropRight = crop.Right;
            output.FrameSize = Pair(tw, th, "x").toStdString();
            output.FrameAspectRatio = frameAspect;
            filter = setSar.mid(1);
        }
        // 11.
        AppendFilter(output, filter);

        // The format's H.264 settings, after the preset; every zoom word gives the target
        // frame, any other leaves the source's.
        if (output.VideoCodec == "libx264") {
            const bool zoomed = !output.FrameSize.empty() || !filter.isEmpty();
            ApplyH264Extras(files, code, zoomed ? tw : sw, zoomed ? th : sh, output);
        }
    } else {
        // 5. no picture in the source
        output.DisableVideo = true;
    }

    // 12. sound of a video format
    QString audioEncoder = para("paraAudioEncoder", "");
    if (audioEncoder == QLatin1String("libamr_nb")) audioEncoder = QStringLiteral("libopencore_amrnb");
    output.AudioCodec = audioEncoder.toStdString();
    if (audioEncoder.trimmed().isEmpty()) output.DisableAudio = true;
    ApplyAudioNumbers(files, code, output, false);
}
