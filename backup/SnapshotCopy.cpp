#include "SnapshotCopy.h"

#include "Connection.h"
#include "SystemFile.h"
#include "data/Error.h"
#include "data/SqlStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <sqlite3.h>

namespace qm::backup {

namespace {

QString sourceFailure(int code, const QString& path, const QString& detail)
{
    const QString file = QDir::toNativeSeparators(path);
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("the register '%1' stayed locked by another program too long").arg(file);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("the register '%1' is damaged (%2)").arg(file, detail);
    default:
        return QStringLiteral("cannot read the register '%1': %2").arg(file, detail);
    }
}

} // namespace

void SnapshotCopy::copy(Connection& source, const QString& target, Pace pace)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(target).absolutePath());
    std::unique_ptr<Connection> destination;
    try {
        destination = std::make_unique<Connection>(target, Connection::Mode::Create, 0);
    } catch (const SqliteError& error) {
        throw Error(QStringLiteral("cannot write the copy in '%1': %2").arg(folder, error.text()));
    }
    try {
        // The copy becomes a file under its final name only once flushed and renamed, so
        // SQLite's own journal and flushes would only add writes.
        destination->run("PRAGMA journal_mode=OFF");
        destination->run("PRAGMA synchronous=OFF");
    } catch (const SqliteError& error) {
        throw Error(QStringLiteral("cannot write the copy in '%1': %2").arg(folder, error.text()));
    }
    // Written pages are handed to the disk step by step, so no flush of the whole copy at the end
    // holds up an operator's save queued behind it.
    struct Writeback
    {
        sys::Handle handle;
        ~Writeback() { sys::close(handle); }
    } writeback{sys::openForWriteback(target)};
    sqlite3* to = destination->handle();
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", source.handle(), "main");
    if (!backup) {
        throw Error(QStringLiteral("cannot start the copy in '%1': %2")
                        .arg(folder, QString::fromUtf8(sqlite3_errmsg(to))));
    }
    int rc = SQLITE_OK;
    do {
        rc = sqlite3_backup_step(backup, pace.pagesPerStep);
        sys::startWriteback(writeback.handle);
        if (rc == SQLITE_OK && pace.pauseMs > 0) {
            sqlite3_sleep(pace.pauseMs);
        }
    } while (rc == SQLITE_OK); // busy only once the source's bounded wait ran out
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const int primary = rc & 0xff;
        const QString reason = QString::fromUtf8(sqlite3_errstr(rc));
        // Errors of the copy are reported on the destination's connection, whichever side failed.
        const QString system = destination->systemReason();
        const QString detail = system.isEmpty() ? reason : reason + QStringLiteral(": ") + system;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_CORRUPT ||
            primary == SQLITE_NOTADB) {
            throw Error(sourceFailure(rc, source.path(), reason));
        }
        if (primary == SQLITE_FULL) {
            throw Error(QStringLiteral("the disk of the backup folder '%1' is full").arg(folder));
        }
        throw Error(QStringLiteral("cannot write the copy in '%1': %2").arg(folder, detail));
    }
    try {
        // The register's header says write-ahead log; a copy is one plain file on its own.
        destination->run("PRAGMA journal_mode=DELETE");
    } catch (const SqliteError& error) {
        throw Error(QStringLiteral("cannot write the copy in '%1': %2").arg(folder, error.text()));
    }
}

} // namespace qm::backup
