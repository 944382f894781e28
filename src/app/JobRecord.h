#pragma once
// The job of one row of the job list: the source file and its per-job settings (trim,
// zoom, crop, colour effects and watermarks). A freshly added record means "convert the
// whole file as it is".

#include <QString>

#include <cstdint>

#include "effects/FrameEffects.h"

struct TlvFilesRecord {
    QString SourceFile;
    int64_t TrimStart = 0;     // microseconds into the source where the conversion starts
    int64_t TrimDuration = 0;  // microseconds converted; 0 = up to the end
    QString Zoom = QStringLiteral("lbox");  // "lbox", "full", "pan" or "center"
    // Crop in source pixels (even), and the crop editor's own values in its preview pixels.
    int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;
    int32_t CropEditTop = 0, CropEditLeft = 0, CropEditBottom = 0, CropEditRight = 0;
    QString WaterText;
    TWaterFont WaterFont;
    int32_t TextLeft = 0, TextTop = 0;
    int32_t TextHorz = 0, TextVert = 0;  // the watermark dialog's slider positions
    QString WaterImage;
    int32_t ImageLeft = 0, ImageTop = 0;
    int32_t ImageHorz = 0, ImageVert = 0;
    int32_t ImageAlpha = 168;
    int32_t TransparentStyle = 1;
    int32_t Brightness = 255;
    int32_t Contrast = 0;
    int32_t Saturation = 255;
    int32_t Exposure = 0;
    bool ProcessText = false;
    bool ProcessImage = false;

    // The effect and watermark values as the frame effects take them.
    TFrameEffects Effects() const;
    void SetEffects(const TFrameEffects& effects);
    // No colour change, no text, no image: the pictures stay as decoded.
    bool IsNeutral() const;
};
