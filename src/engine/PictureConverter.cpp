#include "engine/PictureConverter.h"

#include "engine/MediaLib.h"

#include <algorithm>
#include <cstring>

TPictureConverter::TPictureConverter() = default;

TPictureConverter::~TPictureConverter() { Reset(); }

void TPictureConverter::Reset() {
    if (m_toBgr) gSwScale.sws_freeContext(m_toBgr);
    if (m_fromBgr) gSwScale.sws_freeContext(m_fromBgr);
    m_toBgr = nullptr;
    m_fromBgr = nullptr;
    m_bitmap.reset();
}

bool TPictureConverter::PictureToBitmap(const AVFrame* picture, AVPixelFormat format, int height, int width) {
    if (!picture || width <= 0 || height <= 0) return false;
    if (!m_bitmap) m_bitmap = std::make_unique<Bitmap24>();
    if (m_bitmap->Width() != width || m_bitmap->Height() != height) {
        if (!m_bitmap->SetSize(width, height)) return false;
    }
    const int stride = m_bitmap->BytesPerLine();
    const bool direct = format == AV_PIX_FMT_BGR24 && (width % 2) == 0 && (height % 2) == 0 &&
                        picture->linesize[0] == stride;
    if (direct) {
        for (int y = 0; y < height; ++y)
            std::memcpy(m_bitmap->ScanLine(y), picture->data[0] + ptrdiff_t(y) * picture->linesize[0], size_t(stride));
        return true;
    }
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
        const size_t row = size_t(std::min(stride, picture->linesize[0]));
        for (int y = 0; y < height; ++y)
            std::memcpy(picture->data[0] + ptrdiff_t(y) * picture->linesize[0], m_bitmap->ScanLine(y), row);
        return true;
    }
    m_fromBgr = gSwScale.sws_getCachedContext(m_fromBgr, width, height, AV_PIX_FMT_BGR24, width, height, format,
                                               SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_fromBgr) return false;
    const uint8_t* src[4] = {m_bitmap->ScanLine(0), nullptr, nullptr, nullptr};
    int srcStride[4] = {stride, 0, 0, 0};
    gSwScale.sws_scale(m_fromBgr, src, srcStride, 0, height, picture->data, picture->linesize);
    return true;
}
