// Speed of the frame effects' pixel routines on a 1280 x 720 picture, in megapixels per
// second (the counter "Mpixel", shown per second; for the overlay, pixels of the overlaid area).
// The colour routine runs on one core; the exposure curve and the conversion back to the
// picture run on one core (argument 1: the target figures) and split over two (argument 2:
// what conversions get on this machine), timed by the wall clock.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "effects/PixelRoutines.h"
#include "engine/MediaLib.h"
#include "engine/PictureConverter.h"
#include "fixtures/Fixtures.h"
#include "platform/Bitmap24.h"
#include "platform/RowHalves.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void Pattern(Bitmap24& bitmap, int seed) {
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width() * 3; ++x) row[x] = uint8_t(x * 7 + y * 31 + seed);
    }
}

void SetRate(benchmark::State& state, int64_t pixelsPerIteration) {
    state.counters["Mpixel"] = benchmark::Counter(double(pixelsPerIteration) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_AdjustColours(benchmark::State& state) {
    Bitmap24 picture(kWidth, kHeight);
    Pattern(picture, 1);
    // Every step active: brightness, contrast and saturation away from neutral.
    for (auto _ : state) {
        AdjustColours(picture, 300, 25, 180);
        benchmark::DoNotOptimize(picture.ScanLine(0)[0]);
        benchmark::ClobberMemory();
    }
    SetRate(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_AdjustColours)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ApplyExposure(benchmark::State& state) {
    Bitmap24 picture(kWidth, kHeight);
    Pattern(picture, 2);
    SetRowHalvesEnabled(state.range(0) > 1);
    float exposure = 120;
    for (auto _ : state) {
        ApplyExposure(picture, exposure);
        exposure = -exposure;  // keeps the picture from settling at the ends of the scale
        benchmark::DoNotOptimize(picture.ScanLine(0)[0]);
        benchmark::ClobberMemory();
    }
    SetRate(state, int64_t(kWidth) * kHeight);
    SetRowHalvesEnabled(true);
}
BENCHMARK(BM_ApplyExposure)->Arg(1)->Arg(2)->ArgName("cores")->UseRealTime()->Unit(benchmark::kMillisecond);

// Style 1 (blend) and style 2 (multiply) of an image covering the whole picture.
void BM_OverlayBitmap(benchmark::State& state) {
    const int style = int(state.range(0));
    Bitmap24 picture(kWidth, kHeight), image(kWidth, kHeight);
    Pattern(picture, 3);
    Pattern(image, 4);
    for (auto _ : state) {
        OverlayBitmap(picture, image, 0, 0, style, 168);
        benchmark::DoNotOptimize(picture.ScanLine(0)[0]);
        benchmark::ClobberMemory();
    }
    SetRate(state, int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_OverlayBitmap)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A watermark-sized image (320 x 180) placed so that it is cut at the right and bottom.
void BM_OverlayBitmapClipped(benchmark::State& state) {
    Bitmap24 picture(kWidth, kHeight), image(320, 180);
    Pattern(picture, 5);
    Pattern(image, 6);
    const int left = kWidth - 200, top = kHeight - 100;
    for (auto _ : state) {
        OverlayBitmap(picture, image, left, top, 1, 168);
        benchmark::DoNotOptimize(picture.ScanLine(top)[0]);
        benchmark::ClobberMemory();
    }
    SetRate(state, int64_t(200) * 100);
}
BENCHMARK(BM_OverlayBitmapClipped)->Unit(benchmark::kMicrosecond);

}  // namespace

// The picture hook's conversions of a 1280 x 720 4:2:0 picture: to the bitmap (argument 0)
// and back (1), on one core and on two.
void BM_PictureConversion(benchmark::State& state) {
    const bool toBitmap = state.range(0) == 0;
    SetRowHalvesEnabled(state.range(1) > 1);
    if (!Fixtures::LoadMediaLibs()) {
        state.SkipWithError("media libraries missing");
        return;
    }
    AVFrame* frame = gAVUtil.av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    gAVUtil.av_frame_get_buffer(frame, 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? kHeight / 2 : kHeight); ++y)
            for (int x = 0; x < (p ? kWidth / 2 : kWidth); ++x) frame->data[p][y * frame->linesize[p] + x] = uint8_t(x + y * p);
    TPictureConverter converter;
    converter.PictureToBitmap(frame, AV_PIX_FMT_YUV420P, kHeight, kWidth);
    for (auto _ : state) {
        if (toBitmap)
            converter.PictureToBitmap(frame, AV_PIX_FMT_YUV420P, kHeight, kWidth);
        else
            converter.BitmapToPicture(frame, AV_PIX_FMT_YUV420P, kHeight, kWidth);
        benchmark::ClobberMemory();
    }
    SetRate(state, int64_t(kWidth) * kHeight);
    gAVUtil.av_frame_free(&frame);
    SetRowHalvesEnabled(true);
}
BENCHMARK(BM_PictureConversion)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"back", "cores"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
