#include "profiles/PictureGeometry.h"

#include "profiles/OutputOptionsBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

// Wide enough for products of four frame sizes and ratio terms.
__extension__ typedef __int128 Wide;

int EvenDown(int v) {
    return v / 2 * 2;
}

// Sizes as shown are compared through products of integers, so equal shapes compare equal.
// The picture is shown pictureW : pictureH (sw * sourceNum : sh * sourceDen), the frame
// frameW : frameH.
struct TShownShapes {
    Wide PictureW, PictureH, FrameW, FrameH;
    int Compare() const {  // > 0: the picture is wider than the frame
        const Wide a = PictureW * FrameH, b = FrameW * PictureH;
        return a > b ? 1 : a < b ? -1 : 0;
    }
};

TShownShapes Shapes(int sw, int sh, int tw, int th, TRatio sp, TRatio op) {
    return {Wide(sw) * sp.Num, Wide(sh) * sp.Den, Wide(tw) * op.Num, Wide(th) * op.Den};
}

bool Valid(TRatio r) {
    return r.Num > 0 && r.Den > 0;
}

}  // namespace

TRatio TRatio::Reduced() const {
    const int64_t g = std::gcd(Num, Den);
    return g > 0 ? TRatio{Num / g, Den / g} : *this;
}

TRatio NearestRatio(double value, int64_t maxDen) {
    if (!(value > 0) || !std::isfinite(value) || maxDen < 1) return {};
    // Continued fraction, stopped before the denominator grows past maxDen.
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = value;
    for (int i = 0; i < 64; ++i) {
        const double whole = std::floor(x);
        if (whole > 1e12) break;
        const int64_t a = int64_t(whole);
        const int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (q2 > maxDen) break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const double rest = x - whole;
        if (rest < 1e-9) break;
        x = 1 / rest;
    }
    if (p1 <= 0 || q1 <= 0) return {};
    return TRatio{p1, q1}.Reduced();
}

TRatio PixelAspectFor(TRatio displayAspect, int width, int height) {
    if (!Valid(displayAspect) || width <= 0 || height <= 0) return {};
    return TRatio{displayAspect.Num * height, displayAspect.Den * width}.Reduced();
}

std::string ShownAspectText(int width, int height, TRatio pixel) {
    if (pixel.IsSquare() || !Valid(pixel))
        return std::to_string(width) + ":" + std::to_string(height);
    const TRatio shown = TRatio{width * pixel.Num, height * pixel.Den}.Reduced();
    return std::to_string(shown.Num) + ":" + std::to_string(shown.Den);
}

TRatio OutputDisplayAspect(const std::string& presetAspect, const std::string& videoCodec, int tw,
                           int th) {
    const size_t colon = presetAspect.find(':');
    if (colon != std::string::npos) {
        const long n = std::strtol(presetAspect.c_str(), nullptr, 10);
        const long d = std::strtol(presetAspect.c_str() + colon + 1, nullptr, 10);
        if (n > 0 && d > 0) return TRatio{n, d}.Reduced();
    }
    // A DV frame is shown 4:3 unless it says otherwise; its pixels are not square.
    if (videoCodec == "dvvideo" && tw == 720 && (th == 576 || th == 480)) return {4, 3};
    if (tw > 0 && th > 0) return TRatio{tw, th}.Reduced();
    return {};
}

TLetterboxPads LetterboxPads(int sw, int sh, int tw, int th, TRatio sourcePixel,
                             TRatio outputPixel) {
    TLetterboxPads pads;
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || !Valid(sourcePixel) || !Valid(outputPixel))
        return pads;
    const TShownShapes s = Shapes(sw, sh, tw, th, sourcePixel, outputPixel);
    const int wider = s.Compare();
    if (wider > 0) {
        // The picture spans the frame's width; its height as shown is a number of rows.
        const int rows = int(s.FrameW * s.PictureH / (s.PictureW * outputPixel.Den));
        const int v = 2 * ((th - 2 * (rows / 2)) / 4);
        pads.Top = pads.Bottom = std::max(0, v);
    } else if (wider < 0) {
        // The picture spans the frame's height; its width as shown, in the frame's pixels.
        const int columns = int(s.PictureW * s.FrameH / (s.PictureH * outputPixel.Num));
        const int h = 2 * ((tw - 2 * (columns / 2)) / 4);
        pads.Left = pads.Right = std::max(0, h);
    }
    return pads;
}

TPanCrop PanAndScanCrop(int sw, int sh, const TBuildJob& job, int tw, int th, TRatio sourcePixel,
                        TRatio outputPixel) {
    TPanCrop crop;
    const int w = sw - job.CropLeft - job.CropRight;
    const int h = sh - job.CropTop - job.CropBottom;
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0 || !Valid(sourcePixel) || !Valid(outputPixel))
        return crop;
    // The job's own crop on both axes, then an even cut on one axis that gives what is left
    // the frame's proportions as shown, so the picture fills the frame without being stretched.
    crop.Top = job.CropTop;
    crop.Bottom = job.CropBottom;
    crop.Left = job.CropLeft;
    crop.Right = job.CropRight;
    const TShownShapes s = Shapes(w, h, tw, th, sourcePixel, outputPixel);
    const int wider = s.Compare();
    // The frame's proportions in source pixels (width over height).
    const long double k = static_cast<long double>(tw) * outputPixel.Num * sourcePixel.Den /
                          (static_cast<long double>(th) * outputPixel.Den * sourcePixel.Num);
    auto even = [](long double v) { return EvenDown(int(std::trunc(v))); };
    if (wider > 0) {
        const long double side = (w - h * k) / 2;
        const int limit = std::max(0, EvenDown((sw - 2) / 2));
        crop.Left = std::clamp(even(side + job.CropLeft), 0, limit);
        crop.Right = std::clamp(even(side + job.CropRight), 0, limit);
    } else if (wider < 0) {
        const long double side = (h - w / k) / 2;
        const int limit = std::max(0, EvenDown((sh - 2) / 2));
        crop.Top = std::clamp(even(side + job.CropTop), 0, limit);
        crop.Bottom = std::clamp(even(side + job.CropBottom), 0, limit);
    }
    return crop;
}
