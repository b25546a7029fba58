// Searching and writing rows.
#include "SqliteStore.h"

#include "../SqlStatement.h"

#include <sqlite3.h>

namespace qm {

// Yields the key of the lowest-keyed matching row, or nullopt when none matches. A null value
// takes no parameters, and PartialKey has no effect on it.
std::optional<qint64> SqliteStore::locate(int column, const QVariant& value, LocateOptions options)
{
    return guarded([&]() -> std::optional<qint64> {
        const QByteArray c = TableSchema::quoted(m_schema.columns.value(column).name);
        const QByteArray collate = options.testFlag(LocateOption::CaseInsensitive) ? " COLLATE NOCASE" : "";
        QByteArray condition;
        if (value.isNull()) {
            condition = c + " IS NULL";
        } else if (options.testFlag(LocateOption::PartialKey)) {
            // The prefix length comes from the value itself: "Per" binds ?2 to 3, so "Perez"
            // matches on its first three characters.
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

qint64 SqliteStore::insert(const Record& record)
{
    return guarded([&] {
        QByteArray names;
        QByteArray params;
        // Column index behind each parameter. With the key at index 0 of three columns the list is
        // {1, 2}, bound to ?1 and ?2. The key is left out of the statement; the new row's rowid is
        // returned instead.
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

// Writes the row only if each non-key column still holds its value from original, so a change
// stored in between is not overwritten. Test and write are one statement, which leaves no gap
// between them.
SqliteStore::UpdateResult SqliteStore::update(const Record& original, const Record& changed)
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
            // ?1 is the key. Entry n of bound takes 2 + 2n for the new value and 3 + 2n for the
            // old one: ?2 and ?3, then ?4 and ?5.
            assignments += (assignments.isEmpty() ? "" : ", ") + c + " = ?" + QByteArray::number(2 + 2 * n);
            // IS treats two NULLs as equal; with = a row holding a NULL would not match.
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
        // SQLite counts matched rows, even when the new values equal the old. Zero means the row
        // is gone or differs, and the query below tells which.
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

bool SqliteStore::remove(qint64 key)
{
    return guarded([&] {
        SqlStatement& s = prepare("DELETE FROM " + m_schema.table() + " WHERE " + m_schema.key() + " = ?1");
        ResetAfter done{s};
        s.bindInt(1, key);
        s.step();
        return sqlite3_changes(m_db) > 0;
    });
}

// The number changes when another connection commits, not through this connection's own commits,
// so compare it only with an earlier reading from the same connection.
qint64 SqliteStore::dataVersion()
{
    return guarded([&] {
        SqlStatement& s = prepare("PRAGMA data_version");
        ResetAfter done{s};
        return s.step() ? s.int64(0) : qint64(0);
    });
}

} // namespace qm
