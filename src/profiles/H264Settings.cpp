#include "profiles/H264Settings.h"

#include "engine/EngineOptions.h"
#include "engine/Presets.h"
#include "profiles/OutputOptionsBuilder.h"
#include "profiles/ParameterRules.h"
#include "profiles/TextValues.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace {

// The H.264 level limits: macroblocks per second, per frame and in the decoded picture
// buffer; peak rate and buffer in units of 1000 bits (Baseline and Main profiles).
struct TLevelLimits {
    int Level;
    int64_t MaxMbps;
    int64_t MaxFrameMbs;
    int64_t MaxDpbMbs;
    int64_t MaxBitRate;
    int64_t MaxBuffer;
};

const TLevelLimits kLevels[] = {
    {10, 1485, 99, 396, 64, 175},
    {11, 3000, 396, 900, 192, 500},
    {12, 6000, 396, 2376, 384, 1000},
    {13, 11880, 396, 2376, 768, 2000},
    {20, 11880, 396, 2376, 2000, 2000},
    {21, 19800, 792, 4752, 4000, 4000},
    {22, 20250, 1620, 8100, 4000, 4000},
    {30, 40500, 1620, 8100, 10000, 10000},
    {31, 108000, 3600, 18000, 14000, 14000},
    {32, 216000, 5120, 20480, 20000, 20000},
    {40, 245760, 8192, 32768, 20000, 25000},
    {41, 245760, 8192, 32768, 50000, 62500},
    {42, 522240, 8704, 34816, 50000, 62500},
    {50, 589824, 22080, 110400, 135000, 135000},
    {51, 983040, 36864, 184320, 240000, 240000},
    {52, 2073600, 36864, 184320, 240000, 240000},
};
constexpr int kHighestLevel = 52;
// Reference frames the presets' B-frame pyramid keeps.
constexpr int kDpbFrames = 4;

// "29.97", "25" or "30000/1001"; 0 when it is none of these.
double FrameRateOf(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    bool ok = false;
    if (const qsizetype slash = t.indexOf('/'); slash > 0) {
        const double num = t.left(slash).toDouble(&ok);
        if (!ok) return 0;
        const double den = t.mid(slash + 1).toDouble(&ok);
        return ok && den > 0 ? num / den : 0;
    }
    const double fps = t.toDouble(&ok);
    return ok && std::isfinite(fps) && fps > 0 ? fps : 0;
}

std::optional<int> Extra(const TBuildFiles& files, int code, const char* key) {
    const QString value = ParaValue(files.SettingsFile, files.ProfileFile, code, QString::fromLatin1(key), QString());
    if (!H264ExtraIsCopied(QString::fromLatin1(key), value)) return std::nullopt;
    return IntegerValue(value);
}

// A number the built-in preset sets ("b", "maxrate", "bufsize"), -1 when it sets none.
int64_t PresetNumber(const std::string& preset, const char* key) {
    const TOptionsPreset* p = FindBuiltinPreset(preset);
    if (!p) return -1;
    for (const QString& line : QString::fromLatin1(p->Options).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0 && line.left(eq).trimmed() == QLatin1String(key)) return line.mid(eq + 1).trimmed().toLongLong();
    }
    return -1;
}

void AppendLine(std::string& text, const std::string& line) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
}

}  // namespace

int H264LevelNeeded(int width, int height, double fps, int64_t maxBitRate, int64_t bufferSize) {
    const int64_t mbWide = (int64_t(std::max(width, 1)) + 15) / 16;
    const int64_t mbHigh = (int64_t(std::max(height, 1)) + 15) / 16;
    const int64_t frameMbs = mbWide * mbHigh;
    const double mbps = double(frameMbs) * std::max(fps, 0.0);
    for (const TLevelLimits& l : kLevels) {
        if (frameMbs > l.MaxFrameMbs) continue;
        // Neither side may be longer than the square root of eight frames.
        if (mbWide * mbWide > 8 * l.MaxFrameMbs || mbHigh * mbHigh > 8 * l.MaxFrameMbs) continue;
        if (mbps > double(l.MaxMbps)) continue;
        if (kDpbFrames * frameMbs > l.MaxDpbMbs) continue;
        if (maxBitRate > l.MaxBitRate * 1000) continue;
        if (bufferSize > l.MaxBuffer * 1000) continue;
        return l.Level;
    }
    return kHighestLevel;
}

void ApplyH264Extras(const TBuildFiles& files, int code, int width, int height, TOutputOptions& output) {
    // What the encoder gets where the format sets nothing: the preset's numbers.
    auto effective = [&](int32_t field, const char* presetKey) {
        return field > 0 ? int64_t(field) : PresetNumber(output.VideoPreset, presetKey);
    };
    if (const auto gop = Extra(files, code, "paraGop")) output.GroupPictureSize = *gop;
    if (const auto maxRate = Extra(files, code, "paraMaxBitrate")) output.VideoMaxRate = *maxRate;
    // A peak below the bit rate would cap it: the peak is at least the bit rate.
    const int64_t bitRate = effective(output.VideoBitrate, "b");
    if (bitRate > 0 && effective(output.VideoMaxRate, "maxrate") < bitRate) output.VideoMaxRate = int32_t(bitRate);
    if (const auto buffer = Extra(files, code, "paraBufferSize")) output.VideoBufSize = *buffer;
    // Options of the libx264 encoder alone ("v": the video encoder only).
    if (const auto coder = Extra(files, code, "paraCoder")) AppendLine(output.ExtOptions, "vcoder=" + std::to_string(*coder));
    if (const auto qscale = Extra(files, code, "paraQscale")) AppendLine(output.ExtOptions, "vqp=" + std::to_string(*qscale));
    const QString bitExact =
        ParaValue(files.SettingsFile, files.ProfileFile, code, QStringLiteral("paraBitExact"), QString());
    if (H264ExtraIsCopied(QStringLiteral("paraBitExact"), bitExact)) AppendLine(output.ExtOptions, "flags=+bitexact");

    // Without a known frame size and rate the encoder works the level out itself from
    // what it is given, which never signals less than the stream needs.
    const double fps = FrameRateOf(output.FrameRate);
    if (width <= 0 || height <= 0 || fps <= 0) return;
    const int64_t peak = std::max(bitRate, effective(output.VideoMaxRate, "maxrate"));
    int level = H264LevelNeeded(width, height, fps, peak, effective(output.VideoBufSize, "bufsize"));
    if (const auto wanted = Extra(files, code, "paraLevel")) level = std::max(level, *wanted);
    AppendLine(output.ExtOptions, "vlevel=" + std::to_string(level));
}
