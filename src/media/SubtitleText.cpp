/*
 * Converts text and ASS subtitle rectangles to plain text and renders that text as paletted
 * bitmaps in place. SubtitlePlainText takes the Text field of an ASS dialogue line, or the plain
 * text, and strips its markup. RenderTextSubtitle draws each non-empty text as white,
 * black-outlined, bold, centred lines with Qt. It then packs every pixel into one byte, with
 * opacity in the high nibble and grey in the low one, and rewrites the rectangle as a bitmap
 * placed near the bottom of the picture. It needs a QGuiApplication instance and returns the
 * number of rectangles converted.
 */
#include "media/SubtitleText.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>

#include "engine/MediaLib.h"

namespace {

// The text field of an ASS dialogue line "ReadOrder,Layer,Style,Name,MarginL,MarginR,
// MarginV,Effect,Text"; a line with fewer fields is taken whole.
std::string DialogueText(const char* ass) {
    const char* p = ass;
    // Only eight commas are skipped, so any commas inside the Text field itself stay in the
    // result.
    for (int commas = 0; commas < 8; ++commas) {
        p = std::strchr(p, ',');
        if (!p) return ass;
        ++p;
    }
    return p;
}

std::string StripMarkup(const std::string& text) {
    std::string out;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            ++depth;
            continue;
        }
        // A '}' with no open '{' is kept as ordinary text; nested braces are counted, so text
        // resumes only after the outermost block closes.
        if (c == '}' && depth > 0) {
            --depth;
            continue;
        }
        if (depth > 0) continue;
        // Only \N, \n and \h are translated; any other backslash, including a trailing one, is
        // copied as it stands.
        if (c == '\\' && i + 1 < text.size()) {
            const char n = text[i + 1];
            if (n == 'N' || n == 'n') {
                out += '\n';
                ++i;
                continue;
            }
            if (n == 'h') {
                out += ' ';
                ++i;
                continue;
            }
        }
        if (c != '\r') out += c;
    }
    return out;
}

// Palette index of a pixel: 16 levels of opacity (high nibble) by 16 levels of grey.
void FillPalette(uint32_t* palette) {
    for (int i = 0; i < 256; ++i) {
        // Both nibbles are scaled by 17 so that 15 maps to 255; for example, i = 0xF3 gives alpha
        // 255 and grey 51.
        const uint32_t alpha = uint32_t(i >> 4) * 17;
        const uint32_t grey = uint32_t(i & 15) * 17;
        palette[i] = alpha << 24 | grey << 16 | grey << 8 | grey;
    }
}

}  // namespace

std::string SubtitlePlainText(const AVSubtitleRect* rect) {
    if (!rect) return {};
    if (rect->type == SUBTITLE_ASS && rect->ass) return StripMarkup(DialogueText(rect->ass));
    if (rect->type == SUBTITLE_TEXT && rect->text) return StripMarkup(rect->text);
    return {};
}

int RenderTextSubtitle(AVSubtitle* sub, int width, int height) {
    if (!sub || width <= 0 || height <= 0 || !QGuiApplication::instance()) return 0;
    int drawn = 0;
    for (unsigned r = 0; r < sub->num_rects; ++r) {
        AVSubtitleRect* rect = sub->rects[r];
        const QString text = QString::fromUtf8(SubtitlePlainText(rect).c_str()).trimmed();
        if (text.isEmpty()) continue;
        const QStringList lines = text.split('\n');

        QFont font;
        // For a 720-pixel picture, the font is 51 px and the outline is 6 px.
        font.setPixelSize(std::max(10, height / 14));
        font.setBold(true);
        const QFontMetrics metrics(font);
        const int outline = std::max(1, font.pixelSize() / 8);
        const int lineHeight = metrics.height();
        // Several lines can be taller than the picture, so the image height is capped at it.
        const int h = std::min(height, int(lines.size()) * lineHeight + 2 * outline);
        // The painter's own format: nothing is converted (conversions may run on Qt's pool).
        QImage image(width, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            for (int i = 0; i < lines.size(); ++i) {
                const int x = (width - metrics.horizontalAdvance(lines[i])) / 2;
                path.addText(x, outline + i * lineHeight + metrics.ascent(), font, lines[i]);
            }
            painter.strokePath(path, QPen(Qt::black, 2 * outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.fillPath(path, Qt::white);
        }

        // If either allocation fails, the rectangle is left as text and is not counted.
        auto* pixels = static_cast<uint8_t*>(gAVUtil.av_mallocz(size_t(width) * size_t(h)));
        auto* palette = static_cast<uint32_t*>(gAVUtil.av_mallocz(256 * sizeof(uint32_t)));
        if (!pixels || !palette) {
            gAVUtil.av_free(pixels);
            gAVUtil.av_free(palette);
            continue;
        }
        FillPalette(palette);
        for (int y = 0; y < h; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                const QRgb c = line[x];
                const int a = qAlpha(c);
                // The format is premultiplied, so dividing by alpha recovers the grey; for
                // example, a = 128 and r = g = b = 64 gives 127.
                const int grey = a ? std::min(255, (qRed(c) + qGreen(c) + qBlue(c)) * 255 / (3 * a)) : 0;
                pixels[size_t(y) * size_t(width) + size_t(x)] = uint8_t((qAlpha(c) >> 4) << 4 | grey >> 4);
            }
        }
        gAVUtil.av_freep(&rect->text);
        gAVUtil.av_freep(&rect->ass);
        rect->type = SUBTITLE_BITMAP;
        rect->data[0] = pixels;
        rect->linesize[0] = width;
        rect->data[1] = reinterpret_cast<uint8_t*>(palette);
        rect->linesize[1] = 4;
        rect->nb_colors = 256;
        rect->w = width;
        rect->h = h;
        rect->x = 0;
        // The gap below the text is a twentieth of the height; for example, height 720 and h 114
        // give y = 570.
        rect->y = std::max(0, height - h - height / 20);
        ++drawn;
    }
    return drawn;
}
