#pragma once
// Texts of the main window's preview pane.

#include <QString>

#include <cstdint>

// The length of a file for lblPTS: hours (no padding), minutes and seconds of the duration
// in microseconds rounded to whole seconds, negative values as 0 ("1:02:05").
QString PreviewLengthText(int64_t microseconds);
// A position for lblTime: "hh:mm:ss.mmm" of the time in microseconds, each part truncated.
QString PreviewTimeText(int64_t microseconds);
