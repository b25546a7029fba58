#include "ServerRestore.h"

#include "../AtomicFile.h"
#include "../Connection.h"
#include "../CopyCheck.h"
#include "../RowReplacement.h"
#include "ServerCopy.h"
#include "ServerSession.h"
#include "data/Error.h"
#include "data/SqlStatement.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <sqlite3.h>

namespace qm::backup {

namespace {

const QByteArray Loaded = "pg_temp.qm_copia"; // the session's own table the copy is loaded into

// A batch sent to the server at a time: large enough to keep the connection busy, small enough
// to keep the tool's memory flat whatever the copy's size.
constexpr qsizetype BatchBytes = 512 * 1024;

// Reads a register file's passengers in key order as COPY's text format: columns separated by
// tabs, rows by newlines, \N for null, and backslash, tab, newline and carriage return escaped.
class CopyRows
{
public:
    CopyRows(const QString& path, const TableSchema& schema)
        : m_db(path, Connection::Mode::ReadOnly, 0), m_schema(schema)
    {
        const QByteArray sql =
            "SELECT " + schema.selectList() + " FROM " + schema.table() + " ORDER BY " + schema.key();
        const int rc = sqlite3_prepare_v2(m_db.handle(), sql.constData(), int(sql.size()), &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            throw SqliteError::fromDb(m_db.handle(), rc);
        }
    }
    ~CopyRows() { sqlite3_finalize(m_stmt); }
    CopyRows(const CopyRows&) = delete;
    CopyRows& operator=(const CopyRows&) = delete;

    Connection& db() { return m_db; }

    // A date column a file register holds as some other text (another program's doing: the
    // program itself stores dates only), which a server's date column cannot keep. Empty when
    // every date is a date.
    QString notADate()
    {
        for (const TableSchema::Column& column : m_schema.columns) {
            if (column.kind != FieldKind::Date) {
                continue;
            }
            const QByteArray name = TableSchema::quoted(column.name);
            SqlStatement found(m_db.handle(),
                               "SELECT " + m_schema.key() + ", " + name + " FROM " + m_schema.table() +
                                   " WHERE " + name + " IS NOT NULL AND " + name + " <> '' AND (typeof(" +
                                   name + ") <> 'text' OR date(" + name + ") IS NOT " + name + " OR " + name +
                                   " < '" + pg::ServerRegister::FirstDate + "') LIMIT 1");
            if (found.step()) {
                return QStringLiteral(
                           "passenger %1 has '%2' as its %3, which is not a date, and a server keeps only "
                           "dates there; correct it in the register the copy came from and take the copy "
                           "again")
                    .arg(found.int64(0))
                    .arg(found.text(1), column.label);
            }
        }
        return QString();
    }
    qint64 rows() const { return m_rows; }

    bool next(QByteArray& batch)
    {
        const int columns = int(m_schema.columns.size());
        while (batch.size() < BatchBytes) {
            const int rc = sqlite3_step(m_stmt);
            if (rc == SQLITE_DONE) {
                return false;
            }
            if (rc != SQLITE_ROW) {
                throw SqliteError::fromDb(m_db.handle(), rc);
            }
            for (int column = 0; column < columns; ++column) {
                if (column > 0) {
                    batch += '\t';
                }
                const bool noDate = m_schema.columns[column].kind == FieldKind::Date &&
                                    sqlite3_column_bytes(m_stmt, column) == 0;
                if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL || noDate) {
                    // An empty date text, which the program shows as no date, is no date there too.
                    batch += "\\N";
                } else if (column == m_schema.keyColumn) {
                    batch += QByteArray::number(sqlite3_column_int64(m_stmt, column));
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
                    append(batch, text, sqlite3_column_bytes(m_stmt, column));
                }
            }
            batch += '\n';
            ++m_rows;
        }
        return true;
    }

private:
    static void append(QByteArray& batch, const char* text, int size)
    {
        for (int i = 0; i < size; ++i) {
            switch (text[i]) {
            case '\\':
                batch += "\\\\";
                break;
            case '\t':
                batch += "\\t";
                break;
            case '\n':
                batch += "\\n";
                break;
            case '\r':
                batch += "\\r";
                break;
            default:
                batch += text[i];
            }
        }
    }

    Connection m_db;
    const TableSchema& m_schema;
    sqlite3_stmt* m_stmt = nullptr;
    qint64 m_rows = 0;
};

} // namespace

Restore::Result ServerRestore::run(const QString& copyPath, const QString& serverFile, const QDateTime& now,
                                   const TableSchema& schema)
{
    const QFileInfo copyFile(copyPath);
    const QString copyName = QDir::toNativeSeparators(copyFile.absoluteFilePath());
    const auto refuseCopy = [&](const QString& reason) {
        return Error(QStringLiteral("the copy '%1' cannot be restored: %2; the register was not touched")
                         .arg(copyName, reason));
    };
    qint64 passengers = 0;
    try {
        passengers = CopyCheck::passengers(copyFile.absoluteFilePath(), schema, false);
    } catch (const Error& error) {
        throw refuseCopy(error.message());
    }

    ServerSession server(serverFile, schema, ServerSession::Purpose::Restore);
    pg::Connection& db = server.connection();
    const QByteArray table = server.table();
    const pg::ServerRegister& serverRegister = server.serverRegister();
    const QByteArray key = schema.key();
    const QByteArray columns = schema.selectList();
    QString doing = QStringLiteral("loading the copy");
    bool committing = false;
    QString safetyPath;
    try {
        // Room for the copy and the joins with it in the session's memory, rather than on disk.
        db.execAll("SET temp_buffers = '256MB'; SET work_mem = '128MB'");
        db.execAll("BEGIN");
        // Gone with a rollback, or with the session once the restore is done.
        db.execAll("CREATE TEMP TABLE " + Loaded + " AS SELECT " + columns + " FROM " + table +
                   " WITH NO DATA");
        qint64 copyCounter = 0;
        qint64 loaded = 0;
        try {
            CopyRows rows(copyFile.absoluteFilePath(), schema);
            copyCounter = RowReplacement::codeCounter(rows.db(), schema, "main");
            if (const QString wrong = rows.notADate(); !wrong.isEmpty()) {
                throw refuseCopy(wrong);
            }
            loaded = db.copyIn("COPY " + Loaded + " (" + columns + ") FROM STDIN", [&](QByteArray& batch) {
                           return rows.next(batch);
                       }).affected();
        } catch (const SqliteError& error) {
            throw refuseCopy(QStringLiteral("it cannot be read (%1)").arg(error.text()));
        } catch (const pg::ServerError& error) {
            // A value the register's columns do not take: too long, not a date, not UTF-8.
            throw refuseCopy(
                QStringLiteral("the server does not take its passengers (%1)").arg(error.text()));
        }
        if (loaded != passengers) {
            throw refuseCopy(
                QStringLiteral("it gave %1 passengers where it counts %2").arg(loaded).arg(passengers));
        }
        // From here on, statements work through the whole register: each may take as long as the
        // server lets a statement work, while a server that is gone is still noticed at once.
        const pg::Connection::LongWork longWork(db);
        // What the planner needs to join a million rows by hashing (a register file's codes are
        // unique, so no index is needed for that).
        db.execAll("ANALYZE " + Loaded);

        // From here until the commit the desks' saves wait (their reads go on), so the undo copy
        // and the replacement see the same register.
        doing = QStringLiteral("waiting for the desks' saves in progress");
        // An operator's session that has held a transaction open on the register for longer
        // than a stall may last is ended first, and again if the wait runs out on one.
        db.exec("SELECT " + serverRegister.endStallsFunction() + "()");
        db.execAll("SAVEPOINT qm_lock");
        try {
            db.execAll("LOCK TABLE " + table + " IN SHARE ROW EXCLUSIVE MODE");
        } catch (const pg::ServerError& error) {
            if (error.sqlState() != "55P03") {
                throw;
            }
            db.execAll("ROLLBACK TO SAVEPOINT qm_lock");
            db.exec("SELECT " + serverRegister.endStallsFunction() + "()");
            db.execAll("LOCK TABLE " + table + " IN SHARE ROW EXCLUSIVE MODE");
        }
        doing = QStringLiteral("keeping the register as it was");
        const QString folder = copyFile.absolutePath();
        AtomicFile safety(folder, Restore::freeSafetyName(folder, now));
        const qint64 before = ServerCopy::write(server, safety.tempPath());
        if (CopyCheck::passengers(safety.tempPath(), schema, true) != before) {
            throw Error(
                QStringLiteral("the undo copy of the register on the server %1 came out incomplete; the "
                               "register was not touched")
                    .arg(server.where()));
        }
        const qint64 lastBefore = std::max<qint64>(server.lastCodeGiven(), 0);

        doing = QStringLiteral("replacing the passengers");
        QByteArray assignments;
        QByteArray live;
        QByteArray copied;
        for (int i = 0; i < schema.columns.size(); ++i) {
            if (i == schema.keyColumn) {
                continue;
            }
            const QByteArray column = TableSchema::quoted(schema.columns[i].name);
            assignments += (assignments.isEmpty() ? "" : ", ") + column + " = c." + column;
            live += (live.isEmpty() ? "p." : ", p.") + column;
            copied += (copied.isEmpty() ? "c." : ", c.") + column;
        }
        // A save id names the passenger a desk's lost save stored; once that passenger is gone or
        // replaced, a desk saving again must store its passenger anew, not be pointed at the code.
        db.exec("DELETE FROM " + serverRegister.saves() + " s WHERE NOT EXISTS (SELECT FROM " + table +
                " p JOIN " + Loaded + " c ON c." + key + " = p." + key + " WHERE p." + key +
                " = s.codigo AND (" + live + ") IS NOT DISTINCT FROM (" + copied + "))");
        db.exec("DELETE FROM " + table + " p WHERE NOT EXISTS (SELECT 1 FROM " + Loaded + " c WHERE c." +
                key + " = p." + key + ")");
        db.exec("UPDATE " + table + " p SET " + assignments + " FROM " + Loaded + " c WHERE c." + key +
                " = p." + key + " AND (" + live + ") IS DISTINCT FROM (" + copied + ")");
        db.exec("INSERT INTO " + table + " (" + columns + ") OVERRIDING SYSTEM VALUE SELECT " + columns +
                " FROM " + Loaded + " c WHERE NOT EXISTS (SELECT 1 FROM " + table + " p WHERE p." + key +
                " = c." + key + ")");

        // The next code is above every code ever given: by the server, by the register the copy
        // was taken from, and any the copy holds.
        const qint64 highest =
            std::max({lastBefore, copyCounter,
                      db.exec("SELECT coalesce(max(" + key + "), 0) FROM " + table).int64(0, 0)});
        if (highest > 0) {
            db.exec("SELECT setval($1::regclass, $2::bigint)", {server.sequence(), highest});
        }
        serverRegister.rebuildCounts(db);

        doing = QStringLiteral("comparing the register with the copy");
        // As many passengers as the copy, each the same in every field as the copy's passenger of
        // the same code: then the register is the copy.
        const pg::Result check = db.exec(
            "SELECT count(*), count(*) FILTER (WHERE (" + live + ") IS NOT DISTINCT FROM (" + copied +
            ")), " + "(SELECT coalesce(sum(records), 0) FROM " + serverRegister.counts() +
            " WHERE span = 1) FROM " + table + " p JOIN " + Loaded + " c ON c." + key + " = p." + key);
        const qint64 total = db.exec("SELECT count(*) FROM " + table).int64(0, 0);
        const qint64 last = server.lastCodeGiven();
        if (total != passengers || check.int64(0, 0) != passengers || check.int64(0, 1) != passengers ||
            check.int64(0, 2) != passengers || last < highest) {
            throw Error(
                QStringLiteral("the restore into the register on the server %1 did not come out as the "
                               "copy; nothing was changed")
                    .arg(server.where()));
        }
        doing = QStringLiteral("committing the restore");
        safety.commit();
        safetyPath = safety.finalPath();
        committing = true;
        db.execAll("COMMIT");
    } catch (const Error&) {
        server.rollbackQuietly();
        throw;
    } catch (const pg::ConnectionLost& lost) {
        if (committing) {
            throw Error(
                QStringLiteral("the connection to the register's server %1 was lost while the restore was "
                               "being committed (%2), so it is not known whether it was; run the restore "
                               "again. The register as it was is in '%3'")
                    .arg(server.where(), lost.reason(), QDir::toNativeSeparators(safetyPath)));
        }
        throw Error(
            QStringLiteral("the connection to the register's server %1 was lost while %2 (%3); the server "
                           "undoes an unfinished restore, so the register was left as it was")
                .arg(server.where(), doing, lost.reason()));
    } catch (const std::exception& error) {
        server.rollbackQuietly();
        if (const auto* refused = dynamic_cast<const pg::ServerError*>(&error)) {
            throw Error(
                QStringLiteral("the restore into the register on the server %1 failed while %2 (%3); the "
                               "register was left as it was")
                    .arg(server.where(), doing, refused->text()));
        }
        server.fail(error, doing);
    }
    return {passengers, safetyPath};
}

} // namespace qm::backup
