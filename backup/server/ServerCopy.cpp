#include "ServerCopy.h"

#include "../Connection.h"
#include "ServerSession.h"
#include "data/Error.h"
#include "data/RegisterLayout.h"
#include "data/SqlStatement.h"
#include "data/postgresql/ServerRegister.h"
#include "data/sqlite/SqliteStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace qm::backup {

namespace {

constexpr int RowsPerFetch = 5000;

struct Statement
{
    Statement(sqlite3* db, const QByteArray& sql)
    {
        const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) {
            throw SqliteError::fromDb(db, rc);
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* stmt = nullptr;
};

// The server writes a date as YYYY-MM-DD for the years a register file holds, and as anything
// else ("infinity", "0044-03-15 BC", a year of five digits) for the dates an older register let
// in: a copy holding one could not be restored, so none is made.
Error outsideDates(const ServerSession& session, qint64 code, const QByteArray& value, const QString& label)
{
    return Error(
        QStringLiteral("passenger %1 on the server %2 has '%3' as its %4, which is not a date a register "
                       "keeps (%5 to %6), so a copy holding it could not be restored. No copy was "
                       "made: correct that passenger at a desk (it shows the date as the server "
                       "writes it), then take the copy again")
            .arg(code)
            .arg(session.where(), QString::fromUtf8(value), label,
                 QLatin1String(pg::ServerRegister::FirstDate), QLatin1String(pg::ServerRegister::LastDate)));
}

} // namespace

qint64 ServerCopy::write(ServerSession& session, const QString& target)
{
    pg::Connection& server = session.connection();
    const TableSchema& schema = session.schema();
    const QString folder = QDir::toNativeSeparators(QFileInfo(target).absolutePath());
    const qint64 passengers = [&] {
        const pg::Connection::LongWork counting(server);
        return server.exec("SELECT pg_catalog.count(*) FROM " + session.table()).int64(0, 0);
    }();
    // Read after the count: whatever the snapshot holds was given before, so this is at least
    // the highest code in the copy.
    const qint64 lastGiven = session.lastCodeGiven();
    if (lastGiven < 0) {
        // Without it the copy would know only its own highest code: a register restored or moved
        // from it would give again the codes of passengers deleted after that one.
        throw Error(
            QStringLiteral("the login '%1' may not read the numbering of the codes on the server %2, so a "
                           "register restored from the copy could give a code twice; take the copy with a "
                           "login in the group %3. No copy was made")
                .arg(server.user(), session.where(), pg::ServerRegister::operatorsRole()));
    }

    qint64 copied = 0;
    try {
        Connection db(target, Connection::Mode::Create, 0);
        sqlite3* handle = db.handle();
        // The copy becomes a file under its final name only once flushed and renamed, so
        // SQLite's own journal and flushes would only add writes.
        db.run("PRAGMA journal_mode=OFF");
        db.run("PRAGMA synchronous=OFF");
        db.run("BEGIN");
        db.run(schema.createTableSql());

        QByteArray placeholders;
        for (int i = 1; i <= schema.columns.size(); ++i) {
            placeholders += (i > 1 ? ", ?" : "?") + QByteArray::number(i);
        }
        Statement insert(handle, "INSERT INTO " + schema.table() + " (" + schema.selectList() + ") VALUES (" +
                                     placeholders + ")");
        // In key order, so the file's table grows at its end only.
        server.exec("DECLARE qm_copia NO SCROLL CURSOR FOR SELECT " + schema.selectList() + " FROM " +
                    session.table() + " ORDER BY " + schema.key());
        const QByteArray fetch = "FETCH FORWARD " + QByteArray::number(RowsPerFetch) + " FROM qm_copia";
        // What SQLite has written is handed to the disk batch by batch, so no flush of the whole
        // copy at the end holds up a save queued behind it on the same disk.
#ifdef __linux__
        const int flushFd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
        const auto closeFd = qScopeGuard([flushFd] {
            if (flushFd >= 0) {
                ::close(flushFd);
            }
        });
#endif
        for (;;) {
            const pg::Result rows = server.exec(fetch);
            for (int row = 0; row < rows.rows(); ++row) {
                for (int column = 0; column < schema.columns.size(); ++column) {
                    if (rows.isNull(row, column)) {
                        sqlite3_bind_null(insert.stmt, column + 1);
                    } else if (column == schema.keyColumn) {
                        sqlite3_bind_int64(insert.stmt, column + 1, rows.int64(row, column));
                    } else {
                        // Text and dates alike: a date is stored as its YYYY-MM-DD text, as the
                        // program stores it.
                        const QByteArray value = rows.bytes(row, column);
                        if (schema.columns[column].kind == FieldKind::Date && value.size() != 10) {
                            throw outsideDates(session, rows.int64(row, schema.keyColumn), value,
                                               schema.columns[column].label);
                        }
                        sqlite3_bind_text(insert.stmt, column + 1, value.constData(), int(value.size()),
                                          SQLITE_TRANSIENT);
                    }
                }
                const int rc = sqlite3_step(insert.stmt);
                if (rc != SQLITE_DONE) {
                    throw SqliteError::fromDb(handle, rc);
                }
                sqlite3_reset(insert.stmt);
                ++copied;
            }
#ifdef __linux__
            if (flushFd >= 0) {
                ::sync_file_range(flushFd, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
#endif
            if (rows.rows() < RowsPerFetch) {
                break;
            }
        }
        server.exec("CLOSE qm_copia");

        for (const QByteArray& sql : schema.createIndexSql()) {
            db.run(sql);
        }
        // Codes given and deleted before the copy are never given again by a register restored
        // from it.
        if (lastGiven > 0) {
            db.run("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1",
                   {schema.sqlTable, lastGiven});
            db.run("INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                   "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)",
                   {schema.sqlTable, lastGiven});
        }
        SqliteStore::installCounts(handle, schema);
        RegisterLayout::stampFile(handle);
        db.run("COMMIT");
    } catch (const SqliteError& error) {
        if (error.code() == SQLITE_FULL) {
            throw Error(QStringLiteral("the disk of the backup folder '%1' is full").arg(folder));
        }
        throw Error(QStringLiteral("cannot write the copy in '%1': %2").arg(folder, error.text()));
    }
    if (copied != passengers) {
        throw Error(QStringLiteral("the server %1 gave %2 passengers where it counted %3")
                        .arg(session.where())
                        .arg(copied)
                        .arg(passengers));
    }
    return passengers;
}

qint64 ServerCopy::snapshot(ServerSession& session, const QString& target)
{
    try {
        session.connection().execAll("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        const qint64 passengers = write(session, target);
        session.connection().execAll("COMMIT");
        return passengers;
    } catch (const std::exception& error) {
        session.rollbackQuietly();
        session.fail(error, QStringLiteral("copying the passengers"));
    }
}

} // namespace qm::backup
