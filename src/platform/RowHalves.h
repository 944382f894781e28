#pragma once
// Splits per-row picture work over two cores: the calling thread works on the first half of
// the rows while a helper thread of its own works on the second, and the call returns when
// both are done. The work must treat rows independently (the result is then the same as
// one pass over all rows). Small pictures, or a machine with one core, run on the caller
// alone.

#include <functional>

// work(first, last) handles rows first .. last - 1. The split point is a multiple of align
// (a power of two, for pictures whose planes share rows). An exception of either half is
// passed on to the caller after both halves ended.
void ForRowHalves(int rows, int align, const std::function<void(int first, int last)>& work);

// Splitting on (the default) or off (every call runs on the caller alone; benchmarks use it
// to measure one core).
void SetRowHalvesEnabled(bool enabled);

// Fewer rows than this are not split (the hand-over would cost more than it saves).
constexpr int kMinRowsToSplit = 64;
