#include "TableStore.h"

#include "Error.h"
#include "SqlStatement.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace qm {

namespace {

constexpr int BusyTimeoutMs = 3000;

// Leaves the statement reset when a query is done with it, so no read transaction lingers
// and the next query sees what other programs committed meanwhile.
struct ResetAfter
{
    SqlStatement& statement;
    ~ResetAfter() { statement.reset(); }
};

QString openReason(const SqliteError& error)
{
    switch (error.code()) {
    case SQLITE_NOTADB:
        return QStringLiteral("the file is not a database");
    case SQLITE_CORRUPT:
        return QStringLiteral("the file is damaged (%1)").arg(error.text());
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("the file is locked by another program");
    case SQLITE_CANTOPEN:
        return QStringLiteral("the file or its companion files (-wal, -shm) cannot be opened; "
                              "the folder may be read-only (%1)")
            .arg(error.text());
    case SQLITE_READONLY:
        return QStringLiteral("the file is read-only, so nothing could be stored in it");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("access denied (%1)").arg(error.text());
    default:
        return error.text();
    }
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

TableStore::TableStore(sqlite3* db, const QString& filePath, const TableSchema& schema)
    : m_db(db), m_filePath(filePath), m_schema(schema),
      m_select("SELECT " + schema.selectList() + " FROM " + schema.table())
{}

TableStore::~TableStore()
{
    m_statements.clear();
    sqlite3_close_v2(m_db);
}

std::unique_ptr<TableStore> TableStore::open(const QString& filePath, const TableSchema& schema)
{
    const auto fail = [&](const QString& reason) {
        return Error(
            QStringLiteral("%1: Cannot open the table file '%2': %3").arg(schema.owner, filePath, reason));
    };
    const QFileInfo file(filePath);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists()) {
        throw fail(QStringLiteral("the folder '%1' does not exist")
                       .arg(QDir::toNativeSeparators(folder.filePath())));
    }
    if (!folder.isDir()) {
        throw fail(QStringLiteral("'%1' is not a folder").arg(QDir::toNativeSeparators(folder.filePath())));
    }
    if (!file.exists()) {
        throw fail(QStringLiteral("the file does not exist"));
    }
    if (file.isDir()) {
        throw fail(QStringLiteral("it is a folder, not a file"));
    }
    if (!file.isFile()) {
        throw fail(QStringLiteral("it is not a regular file"));
    }
    if (file.size() == 0) {
        throw fail(QStringLiteral("the file is empty"));
    }

    sqlite3* db = nullptr;
    // No SQLITE_OPEN_CREATE: a missing file must stay missing.
    const int rc =
        sqlite3_open_v2(QFile::encodeName(filePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<TableStore> store(new TableStore(db, filePath, schema));
    if (rc != SQLITE_OK) {
        throw fail(openReason(SqliteError::fromDb(db, rc)));
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    // SQLite quietly falls back to read-only when the file cannot be written; we could then
    // store nothing, so refuse it as an open failure.
    const QString readOnlyFolder =
        QStringLiteral("the folder '%1' is read-only, so nothing could be stored in the file")
            .arg(QDir::toNativeSeparators(folder.filePath()));
    if (sqlite3_db_readonly(db, "main") == 1) {
        throw fail(file.isWritable()
                       ? readOnlyFolder
                       : QStringLiteral("the file is read-only, so nothing could be stored in it"));
    }
    try {
        // Only reads: the file is not touched before its schema has been accepted.
        schema.validate(db, filePath);
        if (pragmaText(db, "PRAGMA journal_mode").compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            if (!QFileInfo(folder.filePath()).isWritable()) {
                throw fail(readOnlyFolder);
            }
            if (pragmaText(db, "PRAGMA journal_mode=WAL")
                    .compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
                throw fail(QStringLiteral("it cannot be switched to write-ahead logging"));
            }
        }
        execute(db, "PRAGMA synchronous=FULL");
    } catch (const SqliteError& error) {
        // Without write access to the folder SQLite cannot make the WAL's companion files.
        throw fail(error.code() == SQLITE_READONLY && file.isWritable() ? readOnlyFolder : openReason(error));
    }
    return store;
}

bool TableStore::create(const QString& filePath, const TableSchema& schema)
{
    QFile file(filePath);
    // NewOnly refuses an existing path atomically, so a register is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFileInfo::exists(filePath) || QFileInfo(filePath).isSymLink()) {
            return false;
        }
        throw Error(QStringLiteral("%1: Cannot create the table file '%2': %3")
                        .arg(schema.owner, filePath, file.errorString()));
    }
    file.close();

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(filePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    try {
        if (rc != SQLITE_OK) {
            throw SqliteError::fromDb(db, rc);
        }
        execute(db, "BEGIN");
        execute(db, schema.createTableSql().constData());
        for (const QByteArray& sql : schema.createIndexSql()) {
            execute(db, sql.constData());
        }
        execute(db, "COMMIT");
        execute(db, "PRAGMA journal_mode=WAL");
    } catch (const SqliteError& error) {
        sqlite3_close_v2(db);
        QFile::remove(filePath);
        QFile::remove(filePath + QLatin1String("-wal"));
        QFile::remove(filePath + QLatin1String("-shm"));
        QFile::remove(filePath + QLatin1String("-journal"));
        throw Error(QStringLiteral("%1: Cannot create the table file '%2': %3")
                        .arg(schema.owner, filePath, error.text()));
    }
    sqlite3_close_v2(db);
    return true;
}

SqlStatement& TableStore::prepare(const QByteArray& sql)
{
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        found = m_statements.emplace(sql, std::make_unique<SqlStatement>(m_db, sql)).first;
    }
    found->second->reset();
    return *found->second;
}

[[noreturn]] void TableStore::raise(const std::exception& error) const
{
    if (const auto* sqlite = dynamic_cast<const SqliteError*>(&error)) {
        if (sqlite->code() == SQLITE_BUSY || sqlite->code() == SQLITE_LOCKED) {
            throw Error(QStringLiteral("%1: The table file '%2' is locked by another program; try again")
                            .arg(m_schema.owner, m_filePath));
        }
        throw Error(QStringLiteral("%1: Error in the table file '%2': %3")
                        .arg(m_schema.owner, m_filePath, sqlite->text()));
    }
    throw Error(QString::fromUtf8(error.what()));
}

template <class Fn> auto TableStore::guarded(Fn&& fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (const SqliteError& error) {
        raise(error);
    }
}

Record TableStore::readRecord(const SqlStatement& statement) const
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

QList<Record> TableStore::readRecords(SqlStatement& statement)
{
    ResetAfter done{statement};
    QList<Record> records;
    while (statement.step()) {
        records.append(readRecord(statement));
    }
    return records;
}

std::optional<Record> TableStore::fetch(qint64 key)
{
    return guarded([&]() -> std::optional<Record> {
        SqlStatement& s = prepare(m_select + " WHERE " + m_schema.key() + " = ?1");
        s.bindInt(1, key);
        const QList<Record> rows = readRecords(s);
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> TableStore::first()
{
    return guarded([&]() -> std::optional<Record> {
        SqlStatement& s = prepare(m_select + " ORDER BY " + m_schema.key() + " LIMIT 1");
        const QList<Record> rows = readRecords(s);
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> TableStore::last()
{
    return guarded([&]() -> std::optional<Record> {
        SqlStatement& s = prepare(m_select + " ORDER BY " + m_schema.key() + " DESC LIMIT 1");
        const QList<Record> rows = readRecords(s);
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

QList<Record> TableStore::after(qint64 key, int limit, bool inclusive)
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

QList<Record> TableStore::before(qint64 key, int limit)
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

TableStore::Step TableStore::step(std::optional<qint64> from, int distance)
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

int TableStore::count()
{
    return guarded([&] {
        SqlStatement& s = prepare("SELECT count(*) FROM " + m_schema.table());
        ResetAfter done{s};
        return s.step() ? int(s.int64(0)) : 0;
    });
}

int TableStore::countBelow(qint64 key, int limit)
{
    return guarded([&] {
        SqlStatement& s = prepare("SELECT count(*) FROM (SELECT 1 FROM " + m_schema.table() + " WHERE " +
                                  m_schema.key() + " < ?1 LIMIT ?2)");
        ResetAfter done{s};
        s.bindInt(1, key);
        s.bindInt(2, limit);
        return s.step() ? int(s.int64(0)) : 0;
    });
}

int TableStore::countAbove(qint64 key, int limit)
{
    return guarded([&] {
        SqlStatement& s = prepare("SELECT count(*) FROM (SELECT 1 FROM " + m_schema.table() + " WHERE " +
                                  m_schema.key() + " > ?1 LIMIT ?2)");
        ResetAfter done{s};
        s.bindInt(1, key);
        s.bindInt(2, limit);
        return s.step() ? int(s.int64(0)) : 0;
    });
}

std::optional<qint64> TableStore::locate(int column, const QVariant& value, LocateOptions options)
{
    return guarded([&]() -> std::optional<qint64> {
        const QByteArray c = TableSchema::quoted(m_schema.columns.value(column).name);
        const QByteArray collate = options.testFlag(LocateOption::CaseInsensitive) ? " COLLATE NOCASE" : "";
        QByteArray condition;
        if (value.isNull()) {
            condition = c + " IS NULL";
        } else if (options.testFlag(LocateOption::PartialKey)) {
            condition = "substr(" + c + ", 1, ?2) = ?1" + collate;
        } else {
            // Plain equality with the column's own (binary) collation, so the index serves it and
            // its entries for one value come in key order: the first match is the first record.
            condition = c + " = ?1" + collate;
        }
        SqlStatement& s = prepare("SELECT " + m_schema.key() + " FROM " + m_schema.table() + " WHERE " +
                                  condition + " ORDER BY " + m_schema.key() + " LIMIT 1");
        ResetAfter done{s};
        if (!value.isNull()) {
            s.bind(1, value);
            if (options.testFlag(LocateOption::PartialKey)) {
                s.bindInt(2, value.toString().size());
            }
        }
        return s.step() ? std::optional<qint64>(s.int64(0)) : std::nullopt;
    });
}

qint64 TableStore::insert(const Record& record)
{
    return guarded([&] {
        QByteArray names;
        QByteArray params;
        QList<int> bound;
        for (int i = 0; i < m_schema.columns.size(); ++i) {
            if (i == m_schema.keyColumn) {
                continue;
            }
            names += (names.isEmpty() ? "" : ", ") + TableSchema::quoted(m_schema.columns[i].name);
            params += (params.isEmpty() ? "?" : ", ?") + QByteArray::number(bound.size() + 1);
            bound.append(i);
        }
        SqlStatement& s =
            prepare("INSERT INTO " + m_schema.table() + " (" + names + ") VALUES (" + params + ")");
        ResetAfter done{s};
        for (int p = 0; p < bound.size(); ++p) {
            s.bind(p + 1, record.values.value(bound[p]));
        }
        s.step();
        return qint64(sqlite3_last_insert_rowid(m_db));
    });
}

TableStore::UpdateResult TableStore::update(const Record& original, const Record& changed)
{
    return guarded([&] {
        QByteArray assignments;
        QByteArray checks;
        QList<int> bound;
        for (int i = 0; i < m_schema.columns.size(); ++i) {
            if (i == m_schema.keyColumn) {
                continue;
            }
            const QByteArray c = TableSchema::quoted(m_schema.columns[i].name);
            const int n = bound.size();
            assignments += (assignments.isEmpty() ? "" : ", ") + c + " = ?" + QByteArray::number(2 + 2 * n);
            checks += " AND " + c + " IS ?" + QByteArray::number(3 + 2 * n);
            bound.append(i);
        }
        SqlStatement& s = prepare("UPDATE " + m_schema.table() + " SET " + assignments + " WHERE " +
                                  m_schema.key() + " = ?1" + checks);
        {
            ResetAfter done{s};
            s.bindInt(1, original.key);
            for (int n = 0; n < bound.size(); ++n) {
                s.bind(2 + 2 * n, changed.values.value(bound[n]));
                s.bind(3 + 2 * n, original.values.value(bound[n]));
            }
            s.step();
        }
        if (sqlite3_changes(m_db) > 0) {
            return UpdateResult::Stored;
        }
        SqlStatement& exists =
            prepare("SELECT 1 FROM " + m_schema.table() + " WHERE " + m_schema.key() + " = ?1");
        ResetAfter done{exists};
        exists.bindInt(1, original.key);
        return exists.step() ? UpdateResult::Changed : UpdateResult::Deleted;
    });
}

bool TableStore::remove(qint64 key)
{
    return guarded([&] {
        SqlStatement& s = prepare("DELETE FROM " + m_schema.table() + " WHERE " + m_schema.key() + " = ?1");
        ResetAfter done{s};
        s.bindInt(1, key);
        s.step();
        return sqlite3_changes(m_db) > 0;
    });
}

qint64 TableStore::dataVersion()
{
    return guarded([&] {
        SqlStatement& s = prepare("PRAGMA data_version");
        ResetAfter done{s};
        return s.step() ? s.int64(0) : qint64(0);
    });
}

} // namespace qm
