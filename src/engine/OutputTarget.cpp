/*
 * Decides where a transcoded output file is written and what happens to it at the end. Prepare
 * makes a hidden temporary file beside a plain local output and, when the output path is free, an
 * empty placeholder there. Commit renames the temporary file over the path, and Discard removes
 * the temporary file and the placeholder. The placeholder is recognised by device and inode, so a
 * different file put at that path later is left alone. Two free functions decide what counts as a
 * local path and whether two names are one file.
 */
#include "engine/OutputTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

bool StatPath(const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Message of the form "<path>: <system error text>" for an errno value.
std::string Reason(const QString& path, int err) {
    return path.toStdString() + ": " + std::strerror(err);
}

// Removes a file when it is still the one described by dev and ino and still empty.
void RemoveIfSameEmpty(const QString& path, unsigned long long dev, unsigned long long ino) {
    struct stat st {};
    // Already gone or not readable: there is nothing to remove.
    if (!StatPath(path, st)) return;
    // Only the same inode on the same device that is still a regular file of zero bytes counts as
    // the placeholder; a file that was replaced or written to is kept.
    if ((unsigned long long)st.st_dev == dev && (unsigned long long)st.st_ino == ino &&
        S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(QFile::encodeName(path).constData());
}

}  // namespace

bool IsLocalPath(const QString& name) {
    // An empty name and "-" (standard input or output) are not local files.
    if (name.isEmpty() || name == QLatin1String("-")) return false;
    // A protocol prefix ("pipe:", "file:", "http://"): letters, digits, "+", "-", "." up
    // to a colon that comes before any slash.
    const qsizetype colon = name.indexOf(':');
    // A colon at position 0 is never a prefix. Example: "pipe:1" has its colon at 4 and no slash,
    // so it is a protocol; "dir/a:b" has its slash first, so it stays a path.
    if (colon > 0) {
        const qsizetype slash = name.indexOf('/');
        if (slash < 0 || colon < slash) {
            // The prefix must start with a letter, so "1:x" counts as a local path.
            bool scheme = name.at(0).isLetter();
            for (qsizetype i = 1; i < colon && scheme; ++i) {
                const QChar c = name.at(i);
                scheme = c.isLetterOrNumber() || c == '+' || c == '-' || c == '.';
            }
            if (scheme) return false;
        }
    }
    return true;
}

bool SameFile(const QString& input, const QString& output) {
    // Protocol names and "-" never match anything.
    if (!IsLocalPath(input) || !IsLocalPath(output)) return false;
    struct stat in {
    }, out{};
    const bool inExists = StatPath(input, in);
    // When both exist, device and inode decide, so hard links, symbolic links and different
    // spellings of one file all match.
    if (inExists && StatPath(output, out))
        return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    // The output does not exist yet: compare where it would be made with where the input is.
    const QFileInfo outInfo(output);
    // canonicalFilePath is empty when the folder does not exist; then the cleaned absolute path is
    // used instead.
    const QString outFolder = QFileInfo(outInfo.absolutePath()).canonicalFilePath();
    const QString outPath = outFolder.isEmpty() ? QDir::cleanPath(outInfo.absoluteFilePath())
                                                : outFolder + '/' + outInfo.fileName();
    // An existing input is compared through its canonical path, with links resolved, so that it
    // matches the resolved output folder.
    const QString inPath = inExists ? QFileInfo(input).canonicalFilePath()
                                    : QDir::cleanPath(QFileInfo(input).absoluteFilePath());
    return !inPath.isEmpty() && inPath == outPath;
}

TOutputTarget::~TOutputTarget() {
    // A target that was neither committed nor discarded is discarded when it is destroyed.
    if (!m_done) Discard();
}

bool TOutputTarget::Prepare(const QString& path, bool direct, std::string& error) {
    // All state is reset, so one object can be prepared again; clearing m_done lets Commit and
    // Discard act once more.
    m_path = path;
    m_writeName = path;
    m_temporary = false;
    m_placeholder = false;
    m_done = false;
    struct stat st {};
    // Only a local path is checked with stat; st is reused on the next line to test for a regular
    // file.
    m_existedBefore = IsLocalPath(path) && StatPath(path, st);
    // Written directly: the muxer's own files, non-local names, and existing files that are not
    // regular, such as devices or fifos. m_writeName then stays the path.
    if (direct || !IsLocalPath(path) || (m_existedBefore && !S_ISREG(st.st_mode))) return true;

    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString suffix = info.suffix();
    // Base name without the last extension: "clip.tar.mp4" gives base "clip.tar" and suffix "mp4".
    const QString base =
        suffix.isEmpty() ? info.fileName() : info.fileName().chopped(suffix.size() + 1);
    std::random_device seed;
    std::mt19937 random(seed());
    // sizeof counts the terminating NUL, hence the minus one when picking a character.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int fd = -1;
    QString name;
    // Up to 100 random six-character tags are tried. O_EXCL makes creation fail with EEXIST rather
    // than open an existing file, so only a name clash leads to another attempt.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        QString tag;
        for (int i = 0; i < 6; ++i) tag += QLatin1Char(kLetters[random() % (sizeof kLetters - 1)]);
        // Example: /v/clip.mp4 gives /v/.clip.part-a9Xk2Q.mp4, which keeps the extension.
        name =
            folder + "/." + base + ".part-" + tag + (suffix.isEmpty() ? QString() : "." + suffix);
        fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
        // Any other error, such as missing permission, fails Prepare at once, with the output path
        // in the message.
        if (fd < 0 && errno != EEXIST) {
            error = Reason(path, errno);
            return false;
        }
    }
    // All 100 names were taken: this is reported as EEXIST.
    if (fd < 0) {
        error = Reason(path, EEXIST);
        return false;
    }
    ::close(fd);
    m_writeName = name;
    m_temporary = true;

    // The free output name is held by an empty file made with O_EXCL, so a file that appears in
    // the meantime is never overwritten by the placeholder.
    if (!m_existedBefore) {
        const int hold = ::open(QFile::encodeName(path).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (hold >= 0) {
            struct stat made {};
            // The placeholder is recorded only when fstat succeeds; otherwise it stays on disk and
            // is never removed later.
            if (::fstat(hold, &made) == 0) {
                m_placeholder = true;
                m_placeholderDev = (unsigned long long)made.st_dev;
                m_placeholderIno = (unsigned long long)made.st_ino;
            }
            ::close(hold);
        } else {
            // Made by somebody else in the meantime: it is theirs, and replaced only on success.
            m_existedBefore = errno == EEXIST;
        }
    }
    return true;
}

bool TOutputTarget::Commit(std::string& error) {
    // A second Commit, or a Commit after Discard, does nothing and reports success.
    if (m_done) return true;
    m_done = true;
    // Written directly: the file is already at its path.
    if (!m_temporary) return true;
    // The temporary file lies in the same folder, so rename replaces the placeholder or an older
    // file in one step.
    if (::rename(QFile::encodeName(m_writeName).constData(),
                 QFile::encodeName(m_path).constData()) == 0)
        return true;
    const int err = errno;
    error = "Cannot move the finished output into place: " + Reason(m_path, err);
    ::unlink(QFile::encodeName(m_writeName).constData());
    if (m_placeholder) RemoveIfSameEmpty(m_path, m_placeholderDev, m_placeholderIno);
    return false;
}

void TOutputTarget::Discard() {
    // Discard after Commit, or a second Discard, does nothing.
    if (m_done) return;
    m_done = true;
    if (m_temporary) {
        ::unlink(QFile::encodeName(m_writeName).constData());
        if (m_placeholder) RemoveIfSameEmpty(m_path, m_placeholderDev, m_placeholderIno);
        return;
    }
    // Written directly: an empty file that this output made is no file worth keeping.
    if (!m_existedBefore && IsLocalPath(m_path)) {
        const QFileInfo info(m_path);
        // Only an existing regular file of zero bytes is removed; a file with any data is kept.
        if (info.exists() && info.isFile() && info.size() == 0) QFile::remove(m_path);
    }
}
