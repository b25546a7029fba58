/*
 * Writes a file under a temporary name in its target folder and renames it on commit(). The
 * constructor first clears abandoned temporary files, then creates its own and keeps the handle
 * open until the destructor, which is how another run's removeLeftovers() tells a live file from
 * an abandoned one. The caller fills tempPath() between construction and commit(); without a
 * commit the destructor deletes the file and its SQLite companions.
 */
#include "AtomicFile.h"

#include "data/Error.h"

#include "SystemFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace qm::backup {

namespace {

const QString TempPrefix = QStringLiteral(".quelmora-backup-");
const QString TempSuffix = QStringLiteral(".tmp");

// The journal SQLite keeps beside a file while writing it.
QStringList companions(const QString& path)
{
    return {path + QStringLiteral("-journal"), path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

} // namespace

bool AtomicFile::isTemporaryName(const QString& fileName)
{
    // Has to match the names the constructor builds: process id in decimal, attempt in
    // hexadecimal, so the eleventh attempt of process 4321 is ".quelmora-backup-4321-a.tmp".
    // removeLeftovers() deletes by this pattern, so loosening it would expose other files in the
    // folder.
    static const QRegularExpression pattern(QStringLiteral("^\\.quelmora-backup-[0-9]+-[0-9a-f]+\\.tmp$"));
    return pattern.match(fileName).hasMatch();
}

AtomicFile::AtomicFile(const QString& folder, const QString& finalName)
    : m_folder(folder), m_finalPath(QDir(folder).filePath(finalName))
{
    removeLeftovers(folder);
    // Created here, not by SQLite, so the copy gets the mode the umask allows (the service's
    // 0027 gives 0640) rather than the register's.
    for (int attempt = 0; m_held == sys::NoHandle; ++attempt) {
        m_tempPath = QDir(folder).filePath(TempPrefix + QString::number(QCoreApplication::applicationPid()) +
                                           QLatin1Char('-') + QString::number(attempt, 16) + TempSuffix);
        bool exists = false;
        m_held = sys::createHeld(m_tempPath, exists);
        // Only a name already taken leads to another attempt; any other failure throws at once,
        // and so does a taken name once the attempt number has passed 1000.
        if (m_held == sys::NoHandle && (!exists || attempt > 1000)) {
            throw Error(QStringLiteral("cannot write in the backup folder '%1': %2")
                            .arg(QDir::toNativeSeparators(folder), sys::systemError()));
        }
    }
}

AtomicFile::~AtomicFile()
{
    // Deleted while the handle is still held, so that no other run can take the file for abandoned
    // in between.
    if (!m_committed) {
        removeTemp();
    }
    sys::close(m_held);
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
        // Fetched before removeTemp(), whose own system calls could replace the error.
        const QString text = sys::systemError();
        removeTemp();
        throw Error(
            QStringLiteral("cannot %1 '%2': %3").arg(what, QDir::toNativeSeparators(m_finalPath), text));
    };
    // The contents go to the disk before the rename; the other way round, a power cut could leave
    // the final name on an incomplete file.
    if (!sys::flush(m_held)) {
        fail(QStringLiteral("write the copy"));
    }
    if (!sys::replace(m_tempPath, m_finalPath)) {
        fail(QStringLiteral("store the copy as"));
    }
    // Set as soon as the rename has succeeded: a failed folder flush below still throws, but the
    // file stays under its final name.
    m_committed = true;
    if (!sys::flushFolder(m_folder)) {
        throw Error(QStringLiteral("cannot flush the folder of '%1' to the disk: %2")
                        .arg(QDir::toNativeSeparators(m_finalPath), sys::systemError()));
    }
}

int AtomicFile::removeLeftovers(const QString& folder)
{
    int removed = 0;
    const QDir dir(folder);
    // The temporary names start with a dot, so on Unix they are listed only with QDir::Hidden.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isTemporaryName(name)) {
            continue;
        }
        const QString path = dir.filePath(name);
        if (sys::isAbandoned(path)) {
            QFile::remove(path);
            for (const QString& companion : companions(path)) {
                QFile::remove(companion);
            }
            ++removed;
        }
    }
    return removed;
}

} // namespace qm::backup
