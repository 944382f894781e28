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

// The pads that letterbox a sw x sh picture into a tw x th frame (each even, 0 when none).
struct TLetterboxPads {
    int Top = 0, Bottom = 0, Left = 0, Right = 0;
};
TLetterboxPads LetterboxPads(int sw, int sh, int tw, int th);

// Per-side crop of pan and scan into a tw x th frame (4:3 when not given): the job's crop,
// and on one axis an even cut of the same amount at both sides that gives the cropped
// picture the frame's proportions (left and right for a picture wider than the frame, top
// and bottom for a narrower one), inside the picture.
struct TPanCrop {
    int Top = 0, Bottom = 0, Left = 0, Right = 0;
};
TPanCrop PanAndScanCrop(int sw, int sh, const TBuildJob& job, int tw = 4, int th = 3);
