/*
 * Does the copies' file operations with Linux system calls, passing descriptors around as handles.
 * An exclusive flock taken at creation and probed later tells a running writer from an ended one.
 * Failures leave their reason in errno, which systemError() turns into text.
 */
#include "SystemFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm::backup::sys {

namespace {

int openFile(const QString& path, int flags, mode_t mode = 0)
{
    // Without O_CLOEXEC a program started from here would inherit the descriptor and keep its
    // flock alive.
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
}

} // namespace

Handle createHeld(const QString& path, bool& exists)
{
    // 0666 and the umask: the service's 0027 gives the copies 0640, whatever the register's mode.
    const int fd = openFile(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    // Read before flock, which may change errno.
    exists = fd < 0 && errno == EEXIST;
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
    }
    return fd < 0 ? NoHandle : fd;
}

bool isAbandoned(const QString& path)
{
    const int fd = openFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    // A live holder makes this fail at once instead of waiting; a lock gained here goes with the
    // close.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

bool flush(Handle handle)
{
    return ::fsync(int(handle)) == 0;
}

void close(Handle handle)
{
    if (handle != NoHandle) {
        ::close(int(handle));
    }
}

bool replace(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool flushFolder(const QString& folder)
{
    const int fd = openFile(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

Handle openForWriteback(const QString& path)
{
    const int fd = openFile(path, O_RDONLY);
    return fd < 0 ? NoHandle : fd;
}

void startWriteback(Handle handle)
{
    // Offset 0 with length 0 covers the whole file to its end.
    if (handle != NoHandle) {
        ::sync_file_range(int(handle), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

QString systemError()
{
    return errorText(errno);
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace qm::backup::sys
