/*
 * Wraps a pipe, character device or socket in a read-only AVIO context whose opaque is a
 * TPolledFile holding the descriptor and a copy of the demuxer's interrupt callback.
 * OpenPolledInput opens the descriptor non-blocking and builds the buffer and context. PolledRead
 * waits in poll() slices of kPolledInputSliceMs and checks the callback before each slice.
 * ClosePolledInput releases the buffer, the context, the descriptor and the record.
 */
#include "media/PlayerInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>

#include "engine/MediaLib.h"

namespace {

// Size in bytes of the read buffer given to avio_alloc_context.
constexpr int kBufferSize = 32768;

struct TPolledFile {
    int fd = -1;
    AVIOInterruptCB interrupt{};
};

// Without a callback, reads are never interrupted.
bool Interrupted(const TPolledFile* f) {
    return f->interrupt.callback && f->interrupt.callback(f->interrupt.opaque) != 0;
}

int PolledRead(void* opaque, uint8_t* buf, int size) {
    auto* f = static_cast<TPolledFile*>(opaque);
    for (;;) {
        if (Interrupted(f)) return AVERROR_EXIT;
        pollfd p{f->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPolledInputSliceMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        if (ready == 0) continue;  // nothing yet: ask the callback again
        const ssize_t n = ::read(f->fd, buf, size_t(size));
        if (n > 0) return int(n);
        // A pipe reports its end (0) only once a writer has come and gone; no writer yet
        // leaves poll() waiting.
        if (n == 0) return AVERROR_EOF;
        // Even after poll() reports data, a non-blocking read can still give EAGAIN; the loop then
        // polls again.
        if (errno == EAGAIN || errno == EINTR) continue;
        return AVERROR(errno);
    }
}

}  // namespace

bool IsPolledInput(const QString& fileName) {
    struct stat st {};
    // stat follows symbolic links, so a link to a pipe counts as a pipe; a missing file gives
    // false.
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

int OpenPolledInput(AVIOContext** pb, const QString& fileName, const AVIOInterruptCB& interrupt) {
    *pb = nullptr;
    // Non-blocking, so that opening a pipe does not wait for its writer; reads wait in poll().
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return AVERROR(errno);
    auto* file = new TPolledFile{fd, interrupt};
    auto* buffer = static_cast<unsigned char*>(gAVUtil.av_malloc(kBufferSize));
    AVIOContext* io =
        buffer ? gAVFormat.avio_alloc_context(buffer, kBufferSize, 0, file, PolledRead, nullptr, nullptr) : nullptr;
    if (!io) {
        gAVUtil.av_free(buffer);
        ::close(fd);
        delete file;
        return AVERROR(ENOMEM);
    }
    io->seekable = 0;
    *pb = io;
    return 0;
}

void ClosePolledInput(AVIOContext** pb) {
    AVIOContext* io = *pb;
    if (!io) return;
    auto* file = static_cast<TPolledFile*>(io->opaque);
    // avio_context_free leaves the buffer alone, so the buffer is freed first through io->buffer.
    gAVUtil.av_freep(&io->buffer);
    gAVFormat.avio_context_free(pb);
    ::close(file->fd);
    delete file;
}
