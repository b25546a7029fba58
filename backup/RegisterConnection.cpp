#include "RegisterConnection.h"

#include "data/Error.h"
#include "data/RegisterLayout.h"
#include "data/SqlStatement.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

namespace qm::backup {

namespace {

QString checkedPath(const QString& path)
{
    const QFileInfo file(path);
    const QString name = QDir::toNativeSeparators(file.absoluteFilePath());
    if (!file.exists()) {
        throw Error(QStringLiteral("the register '%1' does not exist").arg(name));
    }
    if (!file.isFile()) {
        throw Error(QStringLiteral("the register '%1' is not a file").arg(name));
    }
    if (file.size() == 0) {
        throw Error(QStringLiteral("the register '%1' is empty").arg(name));
    }
    return file.absoluteFilePath();
}

} // namespace

RegisterConnection::RegisterConnection(const QString& path, const TableSchema& schema, int waitMs)
    : m_path(checkedPath(path)), m_schema(schema), m_db([&] {
          try {
              return Connection(m_path, Connection::Mode::ReadWrite, waitMs);
          } catch (const SqliteError& error) {
              fail(error);
          }
      }())
{
    try {
        RegisterLayout::refuseNewerFile(
            m_db.handle(), QStringLiteral("the register '%1': ").arg(QDir::toNativeSeparators(m_path)));
    } catch (const SqliteError& error) {
        fail(error);
    }
    try {
        schema.validate(m_db.handle(), m_path);
    } catch (const SqliteError& error) {
        fail(error);
    } catch (const Error& error) {
        QString text = error.message();
        if (text.startsWith(schema.owner + QStringLiteral(": "))) {
            text.remove(0, schema.owner.size() + 2);
        }
        throw Error(QStringLiteral("the register '%1' is not a register of this program (%2)")
                        .arg(QDir::toNativeSeparators(m_path), text));
    }
}

qint64 RegisterConnection::passengers()
{
    try {
        return m_db.run("SELECT count(*) FROM " + m_schema.table()).toLongLong();
    } catch (const SqliteError& error) {
        fail(error);
    }
}

qint64 RegisterConnection::snapshotCopy(const QString& target, SnapshotCopy::Pace pace)
{
    const bool own = sqlite3_get_autocommit(m_db.handle()) != 0;
    try {
        if (own) {
            m_db.run("BEGIN");
        }
        const qint64 count = passengers(); // also starts the snapshot the copy will see
        SnapshotCopy::copy(m_db, target, pace);
        if (own) {
            m_db.run("COMMIT");
            foldLog();
        }
        return count;
    } catch (const SqliteError& error) {
        if (own) {
            m_db.rollbackQuietly();
        }
        fail(error);
    } catch (...) {
        if (own) {
            m_db.rollbackQuietly();
        }
        throw;
    }
}

// While the copy held its snapshot, the other programs' posts piled up in the write-ahead log,
// and the next post would fold them all into the file before it returns. Folding them here, on
// this connection, spares the operator that wait; a passive fold blocks nobody, and a post that
// tries its own meanwhile just leaves the work to it.
void RegisterConnection::foldLog()
{
    try {
        m_db.run("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const SqliteError&) {
        // The log is folded by the next post instead.
    }
}

void RegisterConnection::fail(const SqliteError& error) const
{
    const QString name = QDir::toNativeSeparators(m_path);
    switch (error.code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw Error(QStringLiteral("the register '%1' stayed locked by another program too long").arg(name));
    case SQLITE_NOTADB:
        throw Error(QStringLiteral("the register '%1' is not a database").arg(name));
    case SQLITE_CORRUPT:
        throw Error(QStringLiteral("the register '%1' is damaged (%2)").arg(name, error.text()));
    case SQLITE_CANTOPEN:
        throw Error(QStringLiteral("cannot open the register '%1' or its -wal and -shm files (%2)")
                        .arg(name, error.text()));
    default:
        throw Error(QStringLiteral("cannot read the register '%1': %2").arg(name, error.text()));
    }
}

} // namespace qm::backup
