/*
 * Converts between a job record's effect fields and a TFrameEffects value, the form the batch
 * driver copies for each task and hands to the frame hook, and tells whether a record changes
 * pictures at all.
 */
#include "app/JobRecord.h"

TFrameEffects TlvFilesRecord::Effects() const {
    TFrameEffects e;
    e.Brightness = Brightness;
    e.Contrast = Contrast;
    e.Saturation = Saturation;
    e.Exposure = Exposure;
    e.ProcessText = ProcessText;
    e.ProcessImage = ProcessImage;
    e.WaterText = WaterText;
    e.WaterFont = WaterFont;
    e.TextLeft = TextLeft;
    e.TextTop = TextTop;
    e.WaterImage = WaterImage;
    e.ImageLeft = ImageLeft;
    e.ImageTop = ImageTop;
    e.ImageAlpha = ImageAlpha;
    e.TransparentStyle = TransparentStyle;
    return e;
}

// Writes back exactly the fields Effects reads, so the two calls round-trip.
void TlvFilesRecord::SetEffects(const TFrameEffects& e) {
    Brightness = e.Brightness;
    Contrast = e.Contrast;
    Saturation = e.Saturation;
    Exposure = e.Exposure;
    ProcessText = e.ProcessText;
    ProcessImage = e.ProcessImage;
    WaterText = e.WaterText;
    WaterFont = e.WaterFont;
    TextLeft = e.TextLeft;
    TextTop = e.TextTop;
    WaterImage = e.WaterImage;
    ImageLeft = e.ImageLeft;
    ImageTop = e.ImageTop;
    ImageAlpha = e.ImageAlpha;
    TransparentStyle = e.TransparentStyle;
}

// Brightness and saturation of 255 count as untouched here, and ProcessText and ProcessImage are
// not consulted.
bool TlvFilesRecord::IsNeutral() const {
    return Brightness == 255 && Contrast == 0 && Saturation == 255 && Exposure == 0 && WaterText.isEmpty() &&
           WaterImage.isEmpty();
}
