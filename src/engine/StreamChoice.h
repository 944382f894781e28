#pragma once
// The automatic choice among several streams of a kind: the stream of which the most
// frames are seen while the input is analysed.
//
// The media library keeps its own count of the frames it read while gathering stream
// information to itself, so the count is made again here: a second reader on the same
// file reads the packets of the analysis window (the first seconds of the file, at most
// a few megabytes) and counts them per stream. The input's own reader is not moved.

#include "engine/MediaLibHeaders.h"

#include <cstdint>
#include <vector>

// Packets per stream of ic seen in the analysis window, indexed like ic->streams. Empty
// when there is nothing to choose (no kind has more than one stream: the file is not read
// again) and when the file cannot be read a second time (devices, pipes, streams without a
// file, raw formats that need parameters): callers then fall back to their own order.
std::vector<int64_t> CountAnalysisFrames(const AVFormatContext* ic);

// The index of the stream of `type` with the most frames counted (the first of equal
// ones) among those that `eligible` accepts; -1 when none is. Without counts every stream
// counts as one frame, so the first eligible stream is chosen.
template <typename TEligible>
int MostFramesStream(const AVFormatContext* ic, const std::vector<int64_t>& frames, AVMediaType type,
                     TEligible eligible) {
    int chosen = -1;
    int64_t best = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if (ic->streams[i]->codecpar->codec_type != type || !eligible(int(i))) continue;
        const int64_t count = i < frames.size() ? frames[i] : 1;
        if (count > best) {
            best = count;
            chosen = int(i);
        }
    }
    return chosen;
}
