#pragma once
// Input of the preview player that is not a regular file: a named pipe, a character device
// or a socket. The library's file reader waits inside read() for data that may never come
// (a pipe whose writer stalls), where no quit request can reach it. Such inputs are read
// through an I/O context of the player's own that waits for data in short slices and asks
// the demuxer's interrupt callback between them, so that a reader blocked on a stalled
// input ends as soon as the player is stopped.

#include <QString>

struct AVIOContext;
struct AVIOInterruptCB;

// True when the file exists and is a pipe, a character device or a socket.
bool IsPolledInput(const QString& fileName);

// Opens fileName for reading without waiting for a writer. The context is not seekable and
// answers AVERROR_EXIT once interrupt says so. 0, or a negative error code.
int OpenPolledInput(AVIOContext** pb, const QString& fileName, const AVIOInterruptCB& interrupt);
// Closes a context of OpenPolledInput and sets *pb to null (nothing for null).
void ClosePolledInput(AVIOContext** pb);

// Milliseconds that a read waits for data before it asks the interrupt callback again.
inline constexpr int kPolledInputSliceMs = 50;
