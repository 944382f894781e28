#pragma once
// What the trim editor's marks mean for the conversion: the start and length it stores in
// the job's record, and the length the conversion will then really have.

#include <cstdint>

struct TTrimChoice {
    bool Valid = false;     // false: nothing to store from the marks (no usable length); the record gets 0, 0
    int64_t Start = 0;      // TrimStart: microseconds into the source
    int64_t Duration = 0;   // TrimDuration: microseconds converted; 0 = up to the end
};

// The record's values for a start and an end mark on a file of `duration` microseconds.
// Marks in order within the file give their difference; any other pair (end before start,
// no end, an end past the file) converts from the start mark to the end of the file. A
// length under 1 ms, one within 1 ms of the whole file, or the whole file itself is stored
// as 0 (to the end).
TTrimChoice TrimFromMarks(int64_t start, int64_t end, int64_t duration);

// The length a conversion of the file gets from a trim start and length, as the batch
// driver applies them: the length when above 0 (no more than the file has after the
// start), else from the start to the end of the file; never negative.
int64_t ConvertedLength(int64_t trimStart, int64_t trimDuration, int64_t duration);
