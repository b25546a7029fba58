// Record numbers without counting the table. Counting a million rows takes tens of milliseconds,
// and the grid asks for the record count and the current record's number after every move. So
// the file keeps, beside the table, how many records each range of keys holds, at two widths:
// 256 keys ("fine") and 65,536 keys ("coarse"). Triggers in the file keep these counts right for
// every program that writes to it, not only for this one. The record count, a record's number
// and the record with a given number then read a few hundred small rows at most, on a million
// records as on a thousand.
#include "SqliteStore.h"

#include "../Error.h"
#include "../KeyRanges.h"
#include "../SqlStatement.h"

#include <QStringList>
#include <limits>
#include <sqlite3.h>

namespace qm {

namespace {

using keyRanges::CoarseShift;
using keyRanges::FineShift;
using keyRanges::FineToCoarseShift;

struct Names
{
    QByteArray table;
    QByteArray key;
    QString countsName;
    QStringList triggerNames; // on insert, on delete, on a changed key
    QByteArray counts;
    QList<QByteArray> triggers;
};

Names namesOf(const TableSchema& schema)
{
    Names n;
    n.table = schema.table();
    n.key = schema.key();
    n.countsName = schema.sqlTable + QLatin1String("_counts");
    n.counts = TableSchema::quoted(n.countsName);
    for (const char* suffix : {"_insert", "_delete", "_rekey"}) {
        n.triggerNames.append(n.countsName + QLatin1String(suffix));
        n.triggers.append(TableSchema::quoted(n.triggerNames.last()));
    }
    return n;
}

void run(sqlite3* db, const QByteArray& sql)
{
    SqlStatement statement(db, sql);
    while (statement.step()) {
    }
}

// Counts again the fine range that holds key `row`.key and moves the difference into its coarse
// range. Counting the range itself, instead of adding or taking one, keeps the counts right
// when a row is replaced in place (INSERT OR REPLACE on an existing key deletes without firing
// any delete trigger). At most 256 rows are read.
QByteArray recount(const Names& n, const char* row)
{
    const QByteArray key = QByteArray(row) + "." + n.key;
    const QByteArray fine = "(" + key + " >> " + QByteArray::number(FineShift) + ")";
    const QByteArray coarse = "(" + key + " >> " + QByteArray::number(CoarseShift) + ")";
    const QByteArray shift = QByteArray::number(FineShift);
    const QByteArray actual = "(SELECT count(*) FROM " + n.table + " WHERE " + n.key + " >= (" + fine +
                              " << " + shift + ") AND " + n.key + " < ((" + fine + " + 1) << " + shift + "))";
    const QByteArray stored =
        "(SELECT \"records\" FROM " + n.counts + " WHERE \"span\" = 0 AND \"bucket\" = " + fine + ")";
    // No INSERT OR IGNORE: an outer INSERT OR REPLACE would turn it into a REPLACE that zeroes
    // the range. A range row is added only where none is.
    const auto ensure = [&](int span, const QByteArray& bucket) {
        return "INSERT INTO " + n.counts + " SELECT " + QByteArray::number(span) + ", " + bucket +
               ", 0 WHERE NOT EXISTS (SELECT 1 FROM " + n.counts +
               " WHERE \"span\" = " + QByteArray::number(span) + " AND \"bucket\" = " + bucket + ");\n";
    };
    return ensure(0, fine) + ensure(1, coarse) + "UPDATE " + n.counts + " SET \"records\" = \"records\" - " +
           stored + " + " + actual + " WHERE \"span\" = 1 AND \"bucket\" = " + coarse + ";\n" + "UPDATE " +
           n.counts + " SET \"records\" = " + actual + " WHERE \"span\" = 0 AND \"bucket\" = " + fine + ";\n";
}

} // namespace

bool SqliteStore::hasCounts(sqlite3* db, const TableSchema& schema)
{
    const Names n = namesOf(schema);
    SqlStatement s(db, "SELECT count(*) FROM sqlite_schema WHERE name IN (?1, ?2, ?3, ?4)");
    const QStringList names = QStringList{n.countsName} + n.triggerNames;
    for (int i = 0; i < names.size(); ++i) {
        s.bind(i + 1, names[i]);
    }
    return s.step() && s.int64(0) == names.size();
}

void SqliteStore::dropCounts(sqlite3* db, const TableSchema& schema)
{
    const Names n = namesOf(schema);
    // Always in "main": with a copy attached, an unqualified name could mean the copy's.
    for (const QByteArray& trigger : n.triggers) {
        run(db, "DROP TRIGGER IF EXISTS main." + trigger);
    }
    run(db, "DROP TABLE IF EXISTS main." + n.counts);
}

// Run inside a write transaction. Replaces whatever was there under these names, so it also
// repairs counts that went wrong.
void SqliteStore::installCounts(sqlite3* db, const TableSchema& schema)
{
    const Names n = namesOf(schema);
    dropCounts(db, schema);
    run(db, "CREATE TABLE main." + n.counts +
                " (\"span\" INTEGER NOT NULL, \"bucket\" INTEGER NOT NULL, \"records\" INTEGER NOT NULL, "
                "PRIMARY KEY (\"span\", \"bucket\")) WITHOUT ROWID");
    run(db, "INSERT INTO main." + n.counts + " SELECT 0, " + n.key + " >> " + QByteArray::number(FineShift) +
                ", count(*) FROM main." + n.table + " GROUP BY 2");
    run(db, "INSERT INTO main." + n.counts + " SELECT 1, \"bucket\" >> " +
                QByteArray::number(FineToCoarseShift) + ", sum(\"records\") FROM main." + n.counts +
                " WHERE \"span\" = 0 GROUP BY 2");
    run(db, "CREATE TRIGGER main." + n.triggers[0] + " AFTER INSERT ON " + n.table + " BEGIN\n" +
                recount(n, "new") + "END");
    run(db, "CREATE TRIGGER main." + n.triggers[1] + " AFTER DELETE ON " + n.table + " BEGIN\n" +
                recount(n, "old") + "END");
    run(db, "CREATE TRIGGER main." + n.triggers[2] + " AFTER UPDATE OF " + n.key + " ON " + n.table +
                " WHEN old." + n.key + " IS NOT new." + n.key + " BEGIN\n" + recount(n, "old") +
                recount(n, "new") + "END");
}

void SqliteStore::repairCounts()
{
    ++m_countRepairs;
    try {
        run(m_db, "BEGIN IMMEDIATE");
        try {
            installCounts(m_db, m_schema);
            run(m_db, "COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const SqliteError& error) {
        raise(error);
    }
}

int SqliteStore::count()
{
    return guarded([&] {
        SqlStatement& s =
            prepare("SELECT total(\"records\") FROM " + namesOf(m_schema).counts + " WHERE \"span\" = 1");
        ResetAfter done{s};
        return s.step() ? int(s.value(0).toDouble()) : 0;
    });
}

// The fine range a lookup lands in is counted in the table as well (at most 256 rows), so
// counts that went wrong there (the triggers dropped, or the counts edited, by another program)
// are noticed: they are rebuilt once and the lookup repeated. Within a coarse range the fine
// ranges are added up from whichever end of it is nearer, so a lookup reads at most the 16
// coarse ranges of a million records, 128 fine ranges and 256 rows of the table twice.
int SqliteStore::rank(qint64 key)
{
    for (int attempt = 0;; ++attempt) {
        const auto [before, agree] = guarded([&] {
            const Names n = namesOf(m_schema);
            const QByteArray fine = QByteArray::number(FineShift);
            const QByteArray coarse = QByteArray::number(CoarseShift);
            const QByteArray perCoarse = QByteArray::number(FineToCoarseShift);
            const QByteArray half = QByteArray::number(1 << (FineToCoarseShift - 1));
            const QByteArray total = "SELECT coalesce(sum(\"records\"), 0) FROM " + n.counts;
            const QByteArray coarseStart = "((?1 >> " + coarse + ") << " + perCoarse + ")";
            const QByteArray coarseEnd = "(((?1 >> " + coarse + ") + 1) << " + perCoarse + ")";
            const QByteArray inFine = n.key + " >= ((?1 >> " + fine + ") << " + fine + ") AND " + n.key +
                                      " < (((?1 >> " + fine + ") + 1) << " + fine + ")";
            // Records before the key: in the coarse ranges before its own; in the fine ranges before
            // its own within that (or the coarse range less those from its own on); in its own fine
            // range. Then, for the check, its fine range as counted and as in the table.
            SqlStatement& s = prepare(
                "SELECT (" + total + " WHERE \"span\" = 1 AND \"bucket\" < (?1 >> " + coarse +
                ")), CASE WHEN (?1 >> " + fine + ") - " + coarseStart + " < " + half + " THEN (" + total +
                " WHERE \"span\" = 0 AND \"bucket\" >= " + coarseStart + " AND \"bucket\" < (?1 >> " + fine +
                ")) ELSE (" + total + " WHERE \"span\" = 1 AND \"bucket\" = (?1 >> " + coarse + ")) - (" +
                total + " WHERE \"span\" = 0 AND \"bucket\" >= (?1 >> " + fine + ") AND \"bucket\" < " +
                coarseEnd + ") END, (SELECT count(*) FROM " + n.table + " WHERE " + inFine + " AND " + n.key +
                " < ?1), (" + total + " WHERE \"span\" = 0 AND \"bucket\" = (?1 >> " + fine +
                ")), (SELECT count(*) FROM " + n.table + " WHERE " + inFine + ")");
            ResetAfter done{s};
            s.bindInt(1, key);
            if (!s.step()) {
                return std::pair<qint64, bool>{0, true};
            }
            return std::pair<qint64, bool>{s.int64(0) + s.int64(1) + s.int64(2), s.int64(3) == s.int64(4)};
        });
        if (agree || attempt > 0) {
            return int(before);
        }
        repairCounts();
    }
}

std::optional<qint64> SqliteStore::keyAt(int position)
{
    if (position < 1) {
        return std::nullopt;
    }
    struct Found
    {
        std::optional<qint64> key;
        bool agree = true;
    };
    for (int attempt = 0;; ++attempt) {
        const Found found = guarded([&]() -> Found {
            const Names n = namesOf(m_schema);
            // Walks the ranges of one span in key order (or backwards from the end) until the one
            // that holds position `left`, counted from that end; leaves in `left` the position
            // within the range found, counted the same way.
            qint64 left = position;
            const auto find = [&](int span, qint64 from, qint64 to, bool backwards,
                                  qint64& records) -> std::optional<qint64> {
                SqlStatement& s = prepare("SELECT \"bucket\", \"records\" FROM " + n.counts +
                                          " WHERE \"span\" = ?1 AND \"bucket\" >= ?2 AND \"bucket\" < ?3 "
                                          "ORDER BY \"bucket\"" +
                                          (backwards ? " DESC" : ""));
                ResetAfter done{s};
                s.bindInt(1, span);
                s.bindInt(2, from);
                s.bindInt(3, to);
                while (s.step()) {
                    const qint64 r = s.int64(1);
                    if (r > 0 && left <= r) {
                        records = r;
                        return s.int64(0);
                    }
                    left -= std::max<qint64>(r, 0);
                }
                return std::nullopt;
            };
            qint64 coarseRecords = 0;
            qint64 fineRecords = 0;
            const std::optional<qint64> coarse =
                find(1, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), false,
                     coarseRecords);
            if (!coarse) {
                return {}; // past the end
            }
            const int perCoarse = FineToCoarseShift;
            const bool backwards = left > coarseRecords / 2;
            if (backwards) {
                left = coarseRecords - left + 1;
            }
            const std::optional<qint64> fine =
                find(0, *coarse << perCoarse, (*coarse + 1) << perCoarse, backwards, fineRecords);
            if (!fine) {
                return {std::nullopt, false};
            }
            if (backwards) {
                left = fineRecords - left + 1;
            }
            SqlStatement& s =
                prepare("SELECT " + n.key + ", (SELECT count(*) FROM " + n.table + " WHERE " + n.key +
                        " >= ?1 AND " + n.key + " < ?2) FROM " + n.table + " WHERE " + n.key + " >= ?1 AND " +
                        n.key + " < ?2 ORDER BY " + n.key + " LIMIT 1 OFFSET ?3");
            ResetAfter done{s};
            s.bindInt(1, *fine << FineShift);
            s.bindInt(2, (*fine + 1) << FineShift);
            s.bindInt(3, left - 1);
            if (s.step() && s.int64(1) == fineRecords) {
                return {s.int64(0), true};
            }
            return {std::nullopt, false};
        });
        if (found.agree || attempt > 0) {
            return found.key;
        }
        repairCounts();
    }
}

} // namespace qm
