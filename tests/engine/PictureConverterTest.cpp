// Pictures to bitmaps and back: a 4:2:0 picture converted in two bands at once gives the
// same bytes as one pass over the whole picture, in both directions.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/MediaLib.h"
#include "engine/PictureConverter.h"
#include "fixtures/Fixtures.h"
#include "platform/RowHalves.h"

namespace {

AVFrame* MakePicture(int width, int height) {
    AVFrame* frame = gAVUtil.av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(gAVUtil.av_frame_get_buffer(frame, 0), 0);
    // Gradients with detail in every row, so a band fed from the wrong rows shows.
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? height : (height + 1) / 2;
        const int cols = p == 0 ? width : (width + 1) / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                frame->data[p][y * frame->linesize[p] + x] = uint8_t(16 + (x * 3 + y * 5 + p * 40) % 220);
    }
    return frame;
}

std::vector<uint8_t> BitmapBytes(Bitmap24& bitmap) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width() * 3);
    return bytes;
}

std::vector<uint8_t> PlaneBytes(const AVFrame* frame) {
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? frame->height : (frame->height + 1) / 2;
        const int cols = p == 0 ? frame->width : (frame->width + 1) / 2;
        for (int y = 0; y < rows; ++y)
            bytes.insert(bytes.end(), frame->data[p] + y * frame->linesize[p],
                         frame->data[p] + y * frame->linesize[p] + cols);
    }
    return bytes;
}

// Both directions, with splitting on or off.
void Convert(bool split, int width, int height, std::vector<uint8_t>& bgr, std::vector<uint8_t>& yuv) {
    SetRowHalvesEnabled(split);
    AVFrame* picture = MakePicture(width, height);
    TPictureConverter converter;
    ASSERT_TRUE(converter.PictureToBitmap(picture, AV_PIX_FMT_YUV420P, height, width));
    bgr = BitmapBytes(converter.Bitmap());
    // Draw a band across the middle rows, then write back.
    for (int y = height / 2 - 3; y < height / 2 + 3; ++y) std::memset(converter.Bitmap().ScanLine(y), 0xC8, size_t(width) * 3);
    ASSERT_TRUE(converter.BitmapToPicture(picture, AV_PIX_FMT_YUV420P, height, width));
    yuv = PlaneBytes(picture);
    gAVUtil.av_frame_free(&picture);
    SetRowHalvesEnabled(true);
}

}  // namespace

TEST(PictureConverter, TwoBandsGiveTheBytesOfOnePass) {
    ASSERT_TRUE(Fixtures::LoadMediaLibs());
    for (auto [width, height] : {std::pair{1280, 720}, std::pair{720, 576}, std::pair{320, 66}, std::pair{352, 290}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        std::vector<uint8_t> wholeBgr, wholeYuv, splitBgr, splitYuv;
        Convert(false, width, height, wholeBgr, wholeYuv);
        Convert(true, width, height, splitBgr, splitYuv);
        ASSERT_EQ(splitBgr.size(), wholeBgr.size());
        EXPECT_TRUE(splitBgr == wholeBgr);
        EXPECT_TRUE(splitYuv == wholeYuv);
    }
}
