#pragma once
// How an input subtitle stream reaches an output container when the caller named no
// subtitle codec: copied when the container takes the stream's codec, else encoded with a
// subtitle encoder of the same kind (text or bitmap) that the container takes (its own
// default first), else left out.

#include "engine/MediaLibHeaders.h"

#include <string>

struct TSubtitleChoice {
    enum TWay { Copy, Encode, LeaveOut };
    TWay Way = LeaveOut;
    const AVCodec* Encoder = nullptr;  // Encode: the encoder to use
    std::string Reason;                // LeaveOut: why, for the log
};

// The choice for a stream of codec `input` (AV_CODEC_ID_NONE: no subtitle stream in the
// inputs) written by `muxer`.
TSubtitleChoice ChooseSubtitleWay(const AVOutputFormat* muxer, AVCodecID input);

// Whether a subtitle codec carries text (as opposed to pictures).
bool IsTextSubtitle(AVCodecID id);
