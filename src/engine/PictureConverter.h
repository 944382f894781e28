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
    // Converts rows first .. last - 1 of a 4:2:0 picture to or from the bitmap with the
    // scaler kept for that band (the top band or the bottom band of a split picture).
    bool ConvertBand(SwsContext*& scaler, bool toBitmap, AVFrame* picture, AVPixelFormat format, int width, int first,
                     int last);
    // Converts a 4:2:0 picture in two bands at once (see ForRowHalves); the rows of such a
    // conversion are independent in pairs, so the result is that of one pass.
    bool ConvertInHalves(bool toBitmap, AVFrame* picture, AVPixelFormat format, int height, int width);

    std::unique_ptr<Bitmap24> m_bitmap;
    SwsContext* m_toBgr = nullptr;
    SwsContext* m_fromBgr = nullptr;
    SwsContext* m_toBgrBottom = nullptr;
    SwsContext* m_fromBgrBottom = nullptr;
};
