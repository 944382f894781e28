/*
 * Turns the trim editor's marks into the record's trim start and length, and that pair into the
 * length a conversion takes.
 */
#include "editors/TrimMarks.h"

#include <algorithm>

namespace {
constexpr int64_t kOneMillisecond = 1000;
}

TTrimChoice TrimFromMarks(int64_t start, int64_t end, int64_t duration) {
    const bool inOrder = start >= 0 && end > 0 && start < end && end <= duration;
    // E.g. start 0 and end 9,999,500 in a 10,000,000 file: length within 1 ms of the file, so
    // stored as 0.
    const int64_t length = inOrder ? end - start : duration;
    TTrimChoice choice;
    if (length <= 0) return choice;
    choice.Valid = true;
    choice.Start = std::max<int64_t>(start, 0);
    const bool toTheEnd =
        length < kOneMillisecond || duration - length < kOneMillisecond || length == duration;
    choice.Duration = toTheEnd ? 0 : length;
    return choice;
}

int64_t ConvertedLength(int64_t trimStart, int64_t trimDuration, int64_t duration) {
    const int64_t rest = std::max<int64_t>(0, duration - std::max<int64_t>(trimStart, 0));
    if (trimDuration <= 0) return rest;
    // The file ends the conversion where a length reaches past it.
    return duration > 0 ? std::min(trimDuration, rest) : trimDuration;
}
