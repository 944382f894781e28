#pragma once
// What an H.264 stream says about its encoding: the encoder's own settings text that
// libx264 stores in the stream (an SEI user-data message "x264 - core ... options: ..."),
// and the levels of the standard's table A-1.

#include <QString>

#include <map>

namespace H264Facts {

struct TEncoderSettings {
    bool Found = false;
    QString Text;                        // the whole settings text
    std::map<QString, QString> Options;  // "vbv_maxrate" -> "1500"
    bool Has(const char* key) const { return Options.count(key) > 0; }
    // The option's number; -1 when absent or not a number.
    double Number(const char* key) const;
};
// Reads the settings text from the file's bytes.
TEncoderSettings ReadEncoderSettings(const QString& path);

// Levels as ten times their number (3.1 -> 31; "1b" -> 9); -1 for a text that is no level.
int LevelFromText(const QString& text);
QString LevelText(int level);
// The lowest level whose frame size and macroblock rate limits take width x height at fps.
int LowestLevelFor(int width, int height, double fps);
// The level's largest video bit rate of the Main profile, kbit/s (High allows 1.25 times it).
int MaxBitRateOfLevel(int level);

}  // namespace H264Facts
