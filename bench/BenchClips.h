#pragma once
// The clips the benchmark programs make with the test media generator: H.264 (libx264,
// preset fast, crf 23 unless other encoder options are given) 25 fps with AAC 48 kHz stereo
// sound in MP4.

#include "fixtures/Fixtures.h"

inline Fixtures::TFixtureFacts BenchClipFacts(const char* name, int width, int height, int64_t durationUs,
                                              const char* videoOptions = "preset=fast:crf=23:x264-params=log=-1") {
    return Fixtures::TFixtureFacts{
        .Name = name,
        .Container = "mov,mp4,m4a,3gp,3g2,mj2",
        .Muxer = "mp4",
        .VideoCodec = "h264",
        .VideoEncoder = "libx264",
        .PixelFormat = "yuv420p",
        .Width = width,
        .Height = height,
        .FrameRateNum = 25,
        .VideoOptions = videoOptions,
        .AudioCodec = "aac",
        .AudioEncoder = "aac",
        .SampleFormat = "fltp",
        .SampleRate = 48000,
        .Channels = 2,
        .AudioBitRate = 128000,
        .DurationUs = durationUs,
    };
}
