#include "AtomicFile.h"

#include "data/Error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qm::backup {

namespace {

const QString TempPrefix = QStringLiteral(".quelmora-backup-");
const QString TempSuffix = QStringLiteral(".tmp");

QString reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The journal SQLite keeps beside a file while writing it.
QStringList companions(const QString& path)
{
    return {path + QStringLiteral("-journal"), path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool AtomicFile::isTemporaryName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.quelmora-backup-[0-9]+-[0-9a-f]+\\.tmp$"));
    return pattern.match(fileName).hasMatch();
}

AtomicFile::AtomicFile(const QString& folder, const QString& finalName)
    : m_folder(folder), m_finalPath(QDir(folder).filePath(finalName))
{
    removeLeftovers(folder);
    // Created here, not by SQLite, so the copy gets the mode the umask allows (the service's
    // 0027 gives 0640) rather than the register's.
    for (int attempt = 0; m_lockFd < 0; ++attempt) {
        m_tempPath = QDir(folder).filePath(TempPrefix + QString::number(::getpid()) + QLatin1Char('-') +
                                           QString::number(attempt, 16) + TempSuffix);
        m_lockFd =
            ::open(QFile::encodeName(m_tempPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_lockFd < 0 && (errno != EEXIST || attempt > 1000)) {
            throw Error(QStringLiteral("cannot write in the backup folder '%1': %2")
                            .arg(QDir::toNativeSeparators(folder), reason()));
        }
    }
    ::flock(m_lockFd, LOCK_EX);
}

AtomicFile::~AtomicFile()
{
    if (!m_committed) {
        removeTemp();
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

void AtomicFile::removeTemp()
{
    QFile::remove(m_tempPath);
    for (const QString& companion : companions(m_tempPath)) {
        QFile::remove(companion);
    }
}

void AtomicFile::commit()
{
    const auto fail = [&](const QString& what) {
        const QString text = reason();
        removeTemp();
        throw Error(
            QStringLiteral("cannot %1 '%2': %3").arg(what, QDir::toNativeSeparators(m_finalPath), text));
    };
    if (::fsync(m_lockFd) != 0) {
        fail(QStringLiteral("write the copy"));
    }
    if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_finalPath).constData()) !=
        0) {
        fail(QStringLiteral("store the copy as"));
    }
    m_committed = true;
    if (!syncPath(m_folder, O_RDONLY | O_DIRECTORY)) {
        throw Error(QStringLiteral("cannot flush the folder of '%1' to the disk: %2")
                        .arg(QDir::toNativeSeparators(m_finalPath), reason()));
    }
}

int AtomicFile::removeLeftovers(const QString& folder)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isTemporaryName(name)) {
            continue;
        }
        const QString path = dir.filePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            continue;
        }
        // A lock we can take belongs to nobody: the run that made the file has ended.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            QFile::remove(path);
            for (const QString& companion : companions(path)) {
                QFile::remove(companion);
            }
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

} // namespace qm::backup
