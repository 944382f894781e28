#pragma once
// The geometry of the zoom treatments (letter box, pan and scan, centring), worked out in
// display space: a frame whose pixels are not square (DV, DVD, VCD) is shown wider or narrower
// than its stored size, and the picture must keep its shape as shown, not as stored.

#include <cstdint>
#include <string>

struct TBuildJob;

// A ratio of two positive integers, such as a pixel aspect ratio (16/15 for a 4:3 PAL frame
// of 720x576) or a display aspect ratio (4:3).
struct TRatio {
    int64_t Num = 1;
    int64_t Den = 1;
    bool IsSquare() const { return Num == Den; }
    TRatio Reduced() const;
    bool operator==(const TRatio& o) const { return Num * o.Den == o.Num * Den; }
};

// The closest ratio with a denominator up to maxDen (1/1 for a value that is not positive).
TRatio NearestRatio(double value, int64_t maxDen = 1000);

// The pixel aspect ratio of a width x height frame shown at the display aspect ratio.
TRatio PixelAspectFor(TRatio displayAspect, int width, int height);

// The aspect ratio a width x height picture of pixel aspect ratio pixel is shown at, as the
// engine's aspect text: "width:height" for square pixels, else the reduced ratio ("16:9").
std::string ShownAspectText(int width, int height, TRatio pixel);

// The display aspect ratio of a tw x th output frame: the target preset's (text such as
// "4:3", empty when the format has none), else 4:3 for the DV frame sizes, else the frame's
// own proportions (square pixels).
TRatio OutputDisplayAspect(const std::string& presetAspect, const std::string& videoCodec, int tw,
                           int th);

// The pads that letterbox a sw x sh picture into a tw x th frame (each even, 0 when none), the
// picture's pixels shown sourcePixel times as wide as high, the frame's outputPixel times.
struct TLetterboxPads {
    int Top = 0, Bottom = 0, Left = 0, Right = 0;
};
TLetterboxPads LetterboxPads(int sw, int sh, int tw, int th, TRatio sourcePixel = {},
                             TRatio outputPixel = {});

// Per-side crop of pan and scan into a tw x th frame (4:3 when not given): the job's crop,
// and on one axis an even cut of the same amount at both sides that gives the cropped
// picture the frame's proportions as shown (left and right for a picture wider than the
// frame, top and bottom for a narrower one), inside the picture.
struct TPanCrop {
    int Top = 0, Bottom = 0, Left = 0, Right = 0;
};
TPanCrop PanAndScanCrop(int sw, int sh, const TBuildJob& job, int tw = 4, int th = 3,
                        TRatio sourcePixel = {}, TRatio outputPixel = {});
