#include "SqliteStore.h"

#include "../Error.h"
#include "../FolderAccess.h"
#include "../RegisterLayout.h"
#include "../SqlStatement.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <sqlite3.h>

namespace qm {

namespace {

constexpr int BusyTimeoutMs = 3000;

// Each refusal to open tells the operator what to do next. The program never retries the open
// during a run, so every way back goes through starting it again.
const QString restoreRegister =
    QStringLiteral(". Ask the administrator to restore the register, then start the program again");
const QString checkRegister =
    QStringLiteral(". Ask the administrator to check the register, then start the program again");
QString giveWriteAccess(const char* what)
{
    return QStringLiteral(
               ". Ask the administrator to give you write access to the %1, then start the program again")
        .arg(QLatin1String(what));
}

const QString accessDenied =
    QStringLiteral("access to it was denied. Ask the administrator to give you access to the register");

QString openReason(const SqliteError& error)
{
    switch (error.code()) {
    case SQLITE_NOTADB:
        return QStringLiteral("the file is not a database") + restoreRegister;
    case SQLITE_CORRUPT:
        return QStringLiteral("the file is damaged (%1)").arg(error.text()) + restoreRegister;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("the file is locked by another program. Wait until the other program has "
                              "finished with it, then start this one again");
    case SQLITE_CANTOPEN:
        return QStringLiteral("the file or its companion files (-wal, -shm) cannot be opened; "
                              "the folder may be read-only (%1)")
                   .arg(error.text()) +
               giveWriteAccess("folder");
    case SQLITE_READONLY:
        return QStringLiteral("the file is read-only, so nothing could be stored in it") +
               giveWriteAccess("file");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return accessDenied;
    default:
        return error.text() + checkRegister;
    }
}

// What sqlite3_system_errno gives when the system refused access: errno here, the Windows error
// code (ERROR_ACCESS_DENIED) there.
bool accessRefused(int systemError)
{
#ifdef Q_OS_WIN
    constexpr int WindowsAccessDenied = 5;
    return systemError == WindowsAccessDenied;
#else
    return systemError == EACCES || systemError == EPERM;
#endif
}

// SQLite takes UTF-8 file names on every system; the local 8-bit encoding is that only on Linux.
QByteArray sqliteName(const QString& path)
{
    return path.toUtf8();
}

void execute(sqlite3* db, const char* sql)
{
    SqlStatement statement(db, sql);
    while (statement.step()) {
    }
}

QString pragmaText(sqlite3* db, const char* sql)
{
    SqlStatement statement(db, sql);
    return statement.step() ? statement.text(0) : QString();
}

} // namespace

SqliteStore::SqliteStore(sqlite3* db, const QString& filePath, const TableSchema& schema)
    : m_db(db), m_filePath(filePath), m_schema(schema),
      m_select("SELECT " + schema.selectList() + " FROM " + schema.table())
{}

SqliteStore::~SqliteStore()
{
    m_statements.clear();
    sqlite3_close_v2(m_db);
}

std::unique_ptr<SqliteStore> SqliteStore::open(const QString& filePath, const TableSchema& schema)
{
    const auto fail = [&](const QString& reason) {
        return Error(QStringLiteral("%1: Cannot open the table file '%2': %3")
                         .arg(schema.owner, QDir::toNativeSeparators(filePath), reason));
    };
    // The register is not where it should be, or is not one: only the administrator can bring it back.
    const auto gone = [&](const QString& reason) { return fail(reason + restoreRegister); };
    const QFileInfo file(filePath);
    const QFileInfo folder(file.absolutePath());
    if (FolderAccess::lookupDenied(folder.filePath()) || FolderAccess::lookupDenied(filePath)) {
        throw fail(accessDenied);
    }
    if (!folder.exists()) {
        throw gone(QStringLiteral("the folder '%1' does not exist")
                       .arg(QDir::toNativeSeparators(folder.filePath())));
    }
    if (!folder.isDir()) {
        throw gone(QStringLiteral("'%1' is not a folder").arg(QDir::toNativeSeparators(folder.filePath())));
    }
    if (!file.exists()) {
        throw gone(QStringLiteral("the file does not exist"));
    }
    if (file.isDir()) {
        throw gone(QStringLiteral("it is a folder, not a file"));
    }
    if (!file.isFile()) {
        throw gone(QStringLiteral("it is not a regular file"));
    }
    if (file.size() == 0) {
        throw gone(QStringLiteral("the file is empty"));
    }

    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a missing file must stay missing.
    const int rc = sqlite3_open_v2(sqliteName(filePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, filePath, schema));
    // A refused file is left as it was found. SQLite folds a write-ahead log into the file and
    // deletes it when its last connection closes; a log that was there before us belongs to the
    // program that wrote it, so a refusal closes without touching it.
    struct KeepLogUnlessAccepted
    {
        sqlite3* db;
        bool keep;
        ~KeepLogUnlessAccepted()
        {
            if (keep && db) {
                sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
        }
    } keepLog{db, QFileInfo::exists(filePath + QLatin1String("-wal"))};
    if (rc != SQLITE_OK) {
        const int systemError = sqlite3_system_errno(db);
        throw fail(accessRefused(systemError) ? accessDenied : openReason(SqliteError::fromDb(db, rc)));
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    // SQLite quietly falls back to read-only when the file cannot be written; we could then
    // store nothing, so refuse it as an open failure.
    const QString readOnlyFolder =
        QStringLiteral("the folder '%1' is read-only, so nothing could be stored in the file")
            .arg(QDir::toNativeSeparators(folder.filePath())) +
        giveWriteAccess("folder");
    if (sqlite3_db_readonly(db, "main") == 1) {
        throw fail(file.isWritable()
                       ? readOnlyFolder
                       : QStringLiteral("the file is read-only, so nothing could be stored in it") +
                             giveWriteAccess("file"));
    }
    try {
        // Only reads: the file is not touched before its layout and its schema have been accepted.
        const int layout = RegisterLayout::ofFile(db);
        if (layout > RegisterLayout::File) {
            throw fail(RegisterLayout::newerMessage(layout, RegisterLayout::File));
        }
        try {
            schema.validate(db, filePath);
        } catch (const TableSchema::MissingTable& missing) {
            throw Error(missing.message() + restoreRegister);
        }
        {
            // A damaged table shows when its first page is read; find out before changing anything.
            SqlStatement probe(db, store->m_select + " ORDER BY " + schema.key() + " LIMIT 1");
            probe.step();
        }
        if (pragmaText(db, "PRAGMA journal_mode").compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            if (!QFileInfo(folder.filePath()).isWritable()) {
                throw fail(readOnlyFolder);
            }
            if (pragmaText(db, "PRAGMA journal_mode=WAL")
                    .compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                throw fail(QStringLiteral("it cannot be switched to write-ahead logging") + checkRegister);
            }
        }
        execute(db, "PRAGMA synchronous=FULL");
        const bool counted = hasCounts(db, schema);
        if (!counted || layout < RegisterLayout::File) {
            // A file made elsewhere, or by an older version: brought up to this layout in one
            // transaction, so a program stopped half-way leaves it as it was. Its counts are
            // made once, then kept by triggers.
            execute(db, "BEGIN IMMEDIATE");
            try {
                if (!counted) {
                    installCounts(db, schema);
                }
                RegisterLayout::stampFile(db);
                execute(db, "COMMIT");
            } catch (...) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    } catch (const SqliteError& error) {
        // Without write access to the folder SQLite cannot make the WAL's companion files.
        throw fail(error.code() == SQLITE_READONLY && file.isWritable() ? readOnlyFolder : openReason(error));
    }
    keepLog.keep = false;
    return store;
}

bool SqliteStore::create(const QString& filePath, const TableSchema& schema)
{
    QFile file(filePath);
    // NewOnly refuses an existing path atomically, so a register is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(filePath) || QFileInfo(filePath).isSymLink()) {
            return false;
        }
        throw Error(QStringLiteral("%1: Cannot create the table file '%2': %3")
                        .arg(schema.owner, QDir::toNativeSeparators(filePath), file.errorString()));
    }
    file.close();

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(sqliteName(filePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (rc != SQLITE_OK) {
            throw SqliteError::fromDb(db, rc);
        }
        execute(db, "BEGIN");
        execute(db, schema.createTableSql().constData());
        for (const QByteArray& sql : schema.createIndexSql()) {
            execute(db, sql.constData());
        }
        installCounts(db, schema);
        RegisterLayout::stampFile(db);
        execute(db, "COMMIT");
        execute(db, "PRAGMA journal_mode=WAL");
    } catch (const SqliteError& error) {
        sqlite3_close_v2(db);
        QFile::remove(filePath);
        QFile::remove(filePath + QLatin1String("-wal"));
        QFile::remove(filePath + QLatin1String("-shm"));
        QFile::remove(filePath + QLatin1String("-journal"));
        throw Error(QStringLiteral("%1: Cannot create the table file '%2': %3")
                        .arg(schema.owner, QDir::toNativeSeparators(filePath), error.text()));
    }
    sqlite3_close_v2(db);
    return true;
}

SqlStatement& SqliteStore::prepare(const QByteArray& sql)
{
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        found = m_statements.emplace(sql, std::make_unique<SqlStatement>(m_db, sql)).first;
    }
    found->second->reset();
    return *found->second;
}

[[noreturn]] void SqliteStore::raise(const std::exception& error) const
{
    if (const auto* sqlite = dynamic_cast<const SqliteError*>(&error)) {
        if (sqlite->code() == SQLITE_BUSY || sqlite->code() == SQLITE_LOCKED) {
            throw Error(QStringLiteral("%1: The table file '%2' is locked by another program. Wait a moment, "
                                       "then try again")
                            .arg(m_schema.owner, QDir::toNativeSeparators(m_filePath)));
        }
        throw Error(QStringLiteral("%1: Error in the table file '%2': %3. If this message comes back, tell "
                                   "the administrator")
                        .arg(m_schema.owner, QDir::toNativeSeparators(m_filePath), sqlite->text()));
    }
    throw Error(QString::fromUtf8(error.what()));
}

Record SqliteStore::readRecord(const SqlStatement& statement) const
{
    Record record;
    record.values.reserve(m_schema.columns.size());
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        QVariant value = statement.value(i);
        if (m_schema.columns[i].kind == FieldKind::Date && value.typeId() == QMetaType::QString) {
            // Only a value that reads back exactly becomes a date; anything else another program
            // stored is kept as it is, so showing and re-storing it never changes it.
            const QString text = value.toString();
            const QDate date = QDate::fromString(text, Qt::ISODate);
            if (date.isValid() && date.toString(Qt::ISODate) == text) {
                value = date;
            }
        }
        record.values.append(value);
    }
    record.key = record.values.value(m_schema.keyColumn).toLongLong();
    return record;
}

QList<Record> SqliteStore::readRecords(SqlStatement& statement)
{
    ResetAfter done{statement};
    QList<Record> records;
    while (statement.step()) {
        records.append(readRecord(statement));
    }
    return records;
}

std::optional<Record> SqliteStore::fetch(qint64 key)
{
    return guarded([&]() -> std::optional<Record> {
        SqlStatement& s = prepare(m_select + " WHERE " + m_schema.key() + " = ?1");
        s.bindInt(1, key);
        const QList<Record> rows = readRecords(s);
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> SqliteStore::first()
{
    return guarded([&]() -> std::optional<Record> {
        SqlStatement& s = prepare(m_select + " ORDER BY " + m_schema.key() + " LIMIT 1");
        const QList<Record> rows = readRecords(s);
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> SqliteStore::last()
{
    return guarded([&]() -> std::optional<Record> {
        SqlStatement& s = prepare(m_select + " ORDER BY " + m_schema.key() + " DESC LIMIT 1");
        const QList<Record> rows = readRecords(s);
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

qint64 SqliteStore::lastKey()
{
    return guarded([&] {
        // max() of the key reads one end of its b-tree, whatever the table's size.
        SqlStatement& s = prepare("SELECT coalesce(max(" + m_schema.key() + "), 0) FROM " + m_schema.table());
        ResetAfter done{s};
        return s.step() ? s.int64(0) : qint64(0);
    });
}

QList<Record> SqliteStore::after(qint64 key, int limit, bool inclusive)
{
    if (limit <= 0) {
        return {};
    }
    return guarded([&] {
        SqlStatement& s = prepare(m_select + " WHERE " + m_schema.key() + (inclusive ? " >= ?1" : " > ?1") +
                                  " ORDER BY " + m_schema.key() + " LIMIT ?2");
        s.bindInt(1, key);
        s.bindInt(2, limit);
        return readRecords(s);
    });
}

QList<Record> SqliteStore::before(qint64 key, int limit)
{
    if (limit <= 0) {
        return {};
    }
    return guarded([&] {
        SqlStatement& s = prepare(m_select + " WHERE " + m_schema.key() + " < ?1 ORDER BY " + m_schema.key() +
                                  " DESC LIMIT ?2");
        s.bindInt(1, key);
        s.bindInt(2, limit);
        QList<Record> rows = readRecords(s);
        std::reverse(rows.begin(), rows.end());
        return rows;
    });
}

SqliteStore::Step SqliteStore::step(std::optional<qint64> from, int distance)
{
    if (distance == 0) {
        return {0, from.value_or(0)};
    }
    return guarded([&] {
        const QByteArray k = m_schema.key();
        const bool forward = distance > 0;
        QByteArray inner = "SELECT " + k + " AS k FROM " + m_schema.table();
        if (from) {
            inner += " WHERE " + k + (forward ? " > ?2" : " < ?2");
        }
        inner += " ORDER BY " + k + (forward ? "" : " DESC") + " LIMIT ?1";
        SqlStatement& s = prepare("SELECT count(*), " + QByteArray(forward ? "max(k)" : "min(k)") +
                                  " FROM (" + inner + ")");
        ResetAfter done{s};
        s.bindInt(1, forward ? distance : -qint64(distance));
        if (from) {
            s.bindInt(2, *from);
        }
        Step result;
        if (s.step()) {
            result.moved = int(s.int64(0));
            result.key = s.int64(1);
        }
        return result;
    });
}

} // namespace qm
