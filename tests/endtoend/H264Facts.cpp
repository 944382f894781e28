/*
 * Reads the libx264 settings text out of a file's raw bytes and converts H.264 levels between text
 * and the tenfold integers of kLevels. ReadEncoderSettings takes the printable run after the
 * marker and splits its options into a map; the level functions scan the table.
 */
#include "endtoend/H264Facts.h"

#include <QFile>
#include <QStringList>

#include <cmath>

namespace H264Facts {

namespace {

struct TLevel {
    int Level;
    int MaxMbps;  // macroblocks a second
    int MaxFs;    // macroblocks a frame
    int MaxBr;    // kbit/s, Main profile
};
// Rows are scanned in order, so the first fitting row is the lowest level; LowestLevelFor skips
// the "1b" row (9).
const TLevel kLevels[] = {
    {10, 1485, 99, 64},          {9, 1485, 99, 128},           {11, 3000, 396, 192},
    {12, 6000, 396, 384},        {13, 11880, 396, 768},        {20, 11880, 396, 2000},
    {21, 19800, 792, 4000},      {22, 20250, 1620, 4000},      {30, 40500, 1620, 10000},
    {31, 108000, 3600, 14000},   {32, 216000, 5120, 20000},    {40, 245760, 8192, 20000},
    {41, 245760, 8192, 50000},   {42, 522240, 8704, 50000},    {50, 589824, 22080, 135000},
    {51, 983040, 36864, 240000}, {52, 2073600, 36864, 240000},
};

}  // namespace

double TEncoderSettings::Number(const char* key) const {
    auto it = Options.find(key);
    if (it == Options.end()) return -1;
    bool ok = false;
    const double v = it->second.toDouble(&ok);
    return ok ? v : -1;
}

TEncoderSettings ReadEncoderSettings(const QString& path) {
    TEncoderSettings s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return s;
    const QByteArray bytes = f.readAll();
    const qsizetype start = bytes.indexOf("x264 - core");
    if (start < 0) return s;
    qsizetype end = start;
    while (end < bytes.size() && uint8_t(bytes[end]) >= 0x20 && uint8_t(bytes[end]) < 0x7F) ++end;
    s.Found = true;
    s.Text = QString::fromLatin1(bytes.mid(start, end - start));
    const qsizetype options = s.Text.indexOf("options: ");
    if (options >= 0) {
        // 9 is the length of "options: "; items with no key before '=' are skipped.
        for (const QString& item : s.Text.mid(options + 9).split(' ', Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf('=');
            if (eq > 0) s.Options[item.left(eq)] = item.mid(eq + 1);
        }
    }
    return s;
}

int LevelFromText(const QString& text) {
    if (text == "1b") return 9;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // "3.1" gives lround(31.0) = 31, and the rounding absorbs float error; zero, negatives and
    // non-numbers give -1.
    return ok && v > 0 ? int(std::lround(v * 10)) : -1;
}

QString LevelText(int level) {
    if (level == 9) return "1b";
    return QString("%1.%2").arg(level / 10).arg(level % 10);
}

int LowestLevelFor(int width, int height, double fps) {
    // 640x480 at 30 fps: 40*30 = 1200 macroblocks and 36000 a second; level 22 holds the size but
    // not the rate, so 30 is returned. 99 means no row fits.
    const int mbs = ((width + 15) / 16) * ((height + 15) / 16);
    const double rate = mbs * fps;
    for (const TLevel& l : kLevels)
        if (l.Level != 9 && mbs <= l.MaxFs && rate <= l.MaxMbps) return l.Level;
    return 99;
}

int MaxBitRateOfLevel(int level) {
    for (const TLevel& l : kLevels)
        if (l.Level == level) return l.MaxBr;
    return -1;
}

}  // namespace H264Facts
