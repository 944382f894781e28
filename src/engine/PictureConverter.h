#pragma once
// Conversion between decoded pictures and 24-bit BGR bitmaps, for the picture hook and the
// preview. One converter per use; its bitmap, buffer and scalers are kept and reused.

#include "engine/MediaLibHeaders.h"
#include "platform/Bitmap24.h"

#include <memory>

class TPictureConverter {
public:
    TPictureConverter();
    ~TPictureConverter();
    TPictureConverter(const TPictureConverter&) = delete;
    TPictureConverter& operator=(const TPictureConverter&) = delete;

    // Copies the picture into the bitmap (created on first use, sized to the picture),
    // converting to BGR when the picture is in another format, has an odd size or rows of
    // another length than the bitmap's. False when no scaler can be made.
    bool PictureToBitmap(const AVFrame* picture, AVPixelFormat format, int height, int width);
    // Writes the bitmap's pixels back into the picture (same size), converting from BGR when
    // the picture is in another format. False when no scaler can be made.
    bool BitmapToPicture(AVFrame* picture, AVPixelFormat format, int height, int width);

    Bitmap24& Bitmap() { return *m_bitmap; }
    bool HasBitmap() const { return m_bitmap != nullptr; }
    // Frees the bitmap, the buffer and the scalers.
    void Reset();

private:
    // Writes rows first .. last - 1 of the bitmap into a 4:2:0 picture with the scaler kept
    // for that band (the top or the bottom band of a split picture).
    bool BandFromBitmap(SwsContext*& scaler, AVFrame* picture, AVPixelFormat format, int width, int first, int last);
    // Writes a 4:2:0 picture in two bands at once (see ForRowHalves): that conversion's rows
    // are independent in pairs, so the result is that of one pass. (The other direction is
    // fast enough that a hand-over would cost more than it saves.)
    bool FromBitmapInHalves(AVFrame* picture, AVPixelFormat format, int height, int width);

    std::unique_ptr<Bitmap24> m_bitmap;
    SwsContext* m_toBgr = nullptr;
    SwsContext* m_fromBgr = nullptr;
    SwsContext* m_fromBgrBottom = nullptr;
};
