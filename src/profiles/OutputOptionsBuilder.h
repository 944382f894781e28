#pragma once
// Turns the chosen output format, the user's parameter choices for it, one job and the facts
// of the job's input file into the engine's options for one conversion task.
//
// The builder reads the section "formatInfo" + code of both the profile file (the format's
// definition) and the settings file (the user's choices). Where the settings file has no
// value for a parameter, the value the profile's default item would save is used.

#include <QString>

#include <cstdint>

#include "engine/EngineOptions.h"
#include "profiles/PictureGeometry.h"

class Dialogs;

// What the builder needs of a job.
struct TBuildJob {
    QString Zoom = QStringLiteral("lbox");  // "full", "lbox", "pan" or "center"
    int32_t CropTop = 0;                    // source pixels removed at each side (0: none)
    int32_t CropLeft = 0;
    int32_t CropBottom = 0;
    int32_t CropRight = 0;
};

// What the builder needs of the job's input file (its first video stream).
struct TBuildSource {
    int VideoStreamCount = 0;
    int Width = -1;
    int Height = -1;
    int BitRate = -1;  // bit/s; -1 when unknown
    double DisplayAspect = 0;  // width over height as shown; 0 when unknown (square pixels)
};

struct TBuildFiles {
    QString SettingsFile;
    QString ProfileFile;
};

// Fills the output options (already reset) and, for formats without video, the input
// options' ExtOptions. May ask one question through dialogs (a frame size that cannot be
// read).
void BuildOutputOptions(const TBuildFiles& files, int formatCode, const TBuildJob& job, const TBuildSource& source,
                        TOutputOptions& output, TInputOptions& input, Dialogs& dialogs);
