#pragma once
// The H.264 settings of a format beyond the parameter boxes ("paraMaxBitrate",
// "paraBufferSize", "paraLevel", "paraGop", "paraCoder", "paraQscale", "paraBitExact") and the
// level a stream needs for its frame size, frame rate and rates.

#include <cstdint>

struct TOutputOptions;
struct TBuildFiles;

// The lowest level (level_idc: 10 for 1, 31 for 3.1 ... up to 52) whose limits of the
// H.264 level table hold a stream of width x height pictures (macroblocks per frame, per
// second and per side, a decoded picture buffer of four frames, which is what the libx264
// presets use with B-frame pyramids) at fps pictures per second, a peak rate of
// maxBitRate bit/s and a buffer of bufferSize bits (0 or less: not considered). Rates are
// compared with the limits of the Baseline and Main profiles, which are the lowest, so the
// level holds for every profile. 52 when even that level is exceeded.
int H264LevelNeeded(int width, int height, double fps, int64_t maxBitRate, int64_t bufferSize);

// Applies the H.264 extras of a format to options already built for the libx264 encoder
// with its preset; the engine applies them after the preset. Each extra comes from the
// settings section of the format, where choosing the encoder "h264" copied it, else from the
// profile section:
//   "paraGop"        the group of pictures (`GroupPictureSize`);
//   "paraMaxBitrate" the peak rate, bit/s (`VideoMaxRate`), never below `VideoBitrate`;
//   "paraBufferSize" the rate buffer, bits (`VideoBufSize`);
//   "paraCoder"      0 CAVLC, 1 CABAC (the encoder's "coder");
//   "paraQscale"     a constant quantizer in place of the bit rate (the encoder's "qp");
//   "paraBitExact"   "true": no version texts or other varying bytes in the output;
//   "paraLevel"      the lowest level signalled (level_idc, 30 for 3.0).
// The level written is the higher of "paraLevel" and H264LevelNeeded for the encoded frame
// (width x height; 0 or less when unknown) at the output's frame rate and rates; with an
// unknown frame size or rate the highest level (52) is written, as no lower level is known
// to hold the stream.
void ApplyH264Extras(const TBuildFiles& files, int code, int width, int height, TOutputOptions& output);
