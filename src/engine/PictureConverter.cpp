/*
 * Converts decoded frames to and from a reusable 24-bit BGR bitmap, either by plain row copies or
 * through cached swscale contexts of the same size on both sides, so only the pixel format
 * changes. PictureToBitmap creates and sizes the bitmap, and BitmapToPicture returns false until
 * it exists, so a picture must be read in before one can be written back. Three contexts are kept:
 * one for the way to BGR, one for the way back (also used for the top band of a split picture),
 * and one for the bottom band. Reset frees all of them with the bitmap.
 */
#include "engine/PictureConverter.h"

#include "engine/MediaLib.h"

#include "platform/RowHalves.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Only planar 4:2:0 outputs with an even width and at least kMinRowsToSplit rows are split into
// bands; every other format or size takes one scaler pass.
bool SplitsInHalves(AVPixelFormat format, int height, int width) {
    return (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) && height >= kMinRowsToSplit &&
           width % 2 == 0;
}

}  // namespace

TPictureConverter::TPictureConverter() = default;

// Reset frees the three contexts and the bitmap here as well.
TPictureConverter::~TPictureConverter() { Reset(); }

// Each context is freed only when set, and all three are nulled afterwards, so a second Reset, or
// the destructor after a Reset, frees nothing twice; the next PictureToBitmap then makes a new
// bitmap.
void TPictureConverter::Reset() {
    if (m_toBgr) gSwScale.sws_freeContext(m_toBgr);
    if (m_fromBgr) gSwScale.sws_freeContext(m_fromBgr);
    if (m_fromBgrBottom) gSwScale.sws_freeContext(m_fromBgrBottom);
    m_toBgr = m_fromBgr = m_fromBgrBottom = nullptr;
    m_bitmap.reset();
}

bool TPictureConverter::PictureToBitmap(const AVFrame* picture, AVPixelFormat format, int height, int width) {
    if (!picture || width <= 0 || height <= 0) return false;
    if (!m_bitmap) m_bitmap = std::make_unique<Bitmap24>();
    // The bitmap is resized only when the size changes; if SetSize fails the call returns false.
    if (m_bitmap->Width() != width || m_bitmap->Height() != height) {
        if (!m_bitmap->SetSize(width, height)) return false;
    }
    const int stride = m_bitmap->BytesPerLine();
    // Plain row copies are used only for BGR24 with an even width and height and a source row
    // length equal to the bitmap's stride; each row then copies exactly stride bytes.
    const bool direct = format == AV_PIX_FMT_BGR24 && (width % 2) == 0 && (height % 2) == 0 &&
                        picture->linesize[0] == stride;
    if (direct) {
        for (int y = 0; y < height; ++y)
            std::memcpy(m_bitmap->ScanLine(y), picture->data[0] + ptrdiff_t(y) * picture->linesize[0], size_t(stride));
        return true;
    }
    // sws_getCachedContext returns the same context while the parameters are unchanged and
    // otherwise replaces it, so m_toBgr always matches the last conversion.
    m_toBgr = gSwScale.sws_getCachedContext(m_toBgr, width, height, format, width, height, AV_PIX_FMT_BGR24,
                                             SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_toBgr) return false;
    // The bitmap's rows lie one after another, so they are the scaler's destination.
    uint8_t* dst[4] = {m_bitmap->ScanLine(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    gSwScale.sws_scale(m_toBgr, picture->data, picture->linesize, 0, height, dst, dstStride);
    return true;
}

bool TPictureConverter::BitmapToPicture(AVFrame* picture, AVPixelFormat format, int height, int width) {
    if (!m_bitmap || !picture) return false;
    const int stride = m_bitmap->BytesPerLine();
    if (format == AV_PIX_FMT_BGR24) {
        // Each of the height rows copies the shorter of the two row lengths, so neither buffer is
        // overrun in width.
        const size_t row = size_t(std::min(stride, picture->linesize[0]));
        for (int y = 0; y < height; ++y)
            std::memcpy(picture->data[0] + ptrdiff_t(y) * picture->linesize[0], m_bitmap->ScanLine(y), row);
        return true;
    }
    if (SplitsInHalves(format, height, width)) return FromBitmapInHalves(picture, format, height, width);
    m_fromBgr = gSwScale.sws_getCachedContext(m_fromBgr, width, height, AV_PIX_FMT_BGR24, width, height, format,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_fromBgr) return false;
    const uint8_t* src[4] = {m_bitmap->ScanLine(0), nullptr, nullptr, nullptr};
    int srcStride[4] = {stride, 0, 0, 0};
    gSwScale.sws_scale(m_fromBgr, src, srcStride, 0, height, picture->data, picture->linesize);
    return true;
}

bool TPictureConverter::BandFromBitmap(SwsContext*& scaler, AVFrame* picture, AVPixelFormat format, int width,
                                       int first, int last) {
    // The context is sized to the band alone: for example, a band of rows 540 to 1080 gets a
    // 540-row scaler.
    const int rows = last - first;
    scaler = gSwScale.sws_getCachedContext(scaler, width, rows, AV_PIX_FMT_BGR24, width, rows, format, SWS_BICUBIC,
                                           nullptr, nullptr, nullptr);
    if (!scaler) return false;
    // The band is a picture of its own: its planes start at the band's first row (chroma
    // rows are half as many).
    uint8_t* planes[4] = {picture->data[0] + ptrdiff_t(first) * picture->linesize[0],
                          picture->data[1] + ptrdiff_t(first / 2) * picture->linesize[1],
                          picture->data[2] + ptrdiff_t(first / 2) * picture->linesize[2], nullptr};
    // The BGR source also starts at the band's first bitmap row, and the slice below starts at 0
    // because the context sees the band as a whole picture.
    const uint8_t* bgr[4] = {m_bitmap->ScanLine(first), nullptr, nullptr, nullptr};
    int bgrStride[4] = {m_bitmap->BytesPerLine(), 0, 0, 0};
    gSwScale.sws_scale(scaler, bgr, bgrStride, 0, rows, planes, picture->linesize);
    return true;
}

bool TPictureConverter::FromBitmapInHalves(AVFrame* picture, AVPixelFormat format, int height, int width) {
    // The bands may run at the same time, so the failure flag is atomic.
    std::atomic<bool> ok{true};
    // Bands start at a multiple of 4 rows, so both stay even and share no chroma row.
    ForRowHalves(height, 4, [&](int first, int last) {
        // The band starting at row 0 uses m_fromBgr (the same context as the unsplit path) and the
        // other band uses m_fromBgrBottom, so the two bands never share a context.
        if (!BandFromBitmap(first == 0 ? m_fromBgr : m_fromBgrBottom, picture, format, width, first, last)) ok = false;
    });
    return ok;
}
