// Record numbers without counting the table, as the file does: the server keeps how many records
// each range of keys holds (ServerRegister creates the counts and the triggers that keep them),
// and a record count, a record's number or the record with a given number is one statement.
#include "PgStore.h"

#include "../KeyRanges.h"

namespace qm {

QByteArray PgStore::countSql() const
{
    return "SELECT (SELECT coalesce(sum(records), 0) FROM " + m_register.counts() +
           " WHERE span = 1) + (SELECT coalesce(sum(delta), 0) FROM " + m_register.changes() + ")";
}

int PgStore::count()
{
    return guarded([&] { return int(run(countSql()).int64(0, 0)); });
}

namespace {

// The shifts as SQL text, for a statement's key ranges.
const QByteArray fineShift = QByteArray::number(keyRanges::FineShift);
const QByteArray coarseShift = QByteArray::number(keyRanges::CoarseShift);
const QByteArray fineToCoarse = QByteArray::number(keyRanges::FineToCoarseShift);

} // namespace

// Records before the key: the coarse ranges before its own, the fine ranges before its own
// within that, the changes not yet folded in, and the rows of its own fine range, which are
// counted in the table (at most 256). For the check, its fine range as counted and as stored,
// and whether every coarse range it adds up holds what its fine ranges hold.
int PgStore::rankOnce(qint64 key, bool& agree)
{
    const QByteArray c = m_register.counts();
    const QByteArray d = m_register.changes();
    const QByteArray k = m_schema.key();
    const QByteArray t = m_schema.table();
    const QByteArray fine = "($1::bigint >> " + fineShift + ")";
    const QByteArray coarse = "($1::bigint >> " + coarseShift + ")";
    const QByteArray fineStart = "(" + fine + " << " + fineShift + ")";
    const QByteArray fineEnd = "((" + fine + " + 1) << " + fineShift + ")";
    const pg::Result result =
        run("SELECT (SELECT coalesce(sum(records), 0) FROM " + c + " WHERE span = 1 AND bucket < " + coarse +
                ")"
                " + (SELECT coalesce(sum(records), 0) FROM " +
                c + " WHERE span = 0 AND bucket >= (" + coarse + " << " + fineToCoarse + ") AND bucket < " +
                fine +
                ")"
                " + (SELECT coalesce(sum(delta), 0) FROM " +
                d + " WHERE bucket < " + fine +
                ")"
                " + (SELECT count(*) FROM " +
                t + " WHERE " + k + " >= " + fineStart + " AND " + k +
                " < $1::bigint),"
                " (SELECT coalesce(sum(records), 0) FROM " +
                c + " WHERE span = 0 AND bucket = " + fine +
                ")"
                " + (SELECT coalesce(sum(delta), 0) FROM " +
                d + " WHERE bucket = " + fine +
                "),"
                " (SELECT count(*) FROM " +
                t + " WHERE " + k + " >= " + fineStart + " AND " + k + " < " + fineEnd + "), " +
                coarseAgree(coarse),
            {key});
    agree = result.int64(0, 1) == result.int64(0, 2) && result.text(0, 3) == QLatin1String("t");
    return int(result.int64(0, 0));
}

// Whether each coarse range up to the given one holds the sum of its fine ranges, in one
// snapshot (a fold changes both in one statement). A lookup adds up the coarse ranges before
// its own and the fine ranges within its own, and checks its own fine range against the table;
// with this, a count changed in any range it adds up is noticed too. What it cannot notice is
// rows added or deleted with the triggers off and both levels left alike: that takes the
// register's owner or a superuser (the operators may not write the counts, nor turn triggers
// off), and a restore or quelmora-init counts the table again.
QByteArray PgStore::coarseAgree(const QByteArray& lastCoarse) const
{
    const QByteArray c = m_register.counts();
    return "(SELECT NOT EXISTS (SELECT FROM (SELECT bucket AS b, records AS n FROM " + c +
           " WHERE span = 1 AND "
           "bucket <= " +
           lastCoarse + ") co FULL JOIN (SELECT bucket >> " + fineToCoarse +
           " AS b, sum(records) AS n FROM " + c + " WHERE span = 0 AND bucket < ((" + lastCoarse +
           " + 1) << " + fineToCoarse +
           ") GROUP BY 1) fi USING (b) WHERE coalesce(co.n, 0) <> coalesce(fi.n, 0)))";
}

int PgStore::rank(qint64 key)
{
    return guarded([&] {
        bool agree = true;
        const int before = rankOnce(key, agree);
        if (agree) {
            return before;
        }
        // Counts that went wrong (a manual change on the server) are rebuilt once.
        ++m_countRepairs;
        m_register.rebuildCounts(m_connection);
        return rankOnce(key, agree);
    });
}

std::optional<qint64> PgStore::keyAt(int position)
{
    if (position < 1) {
        return std::nullopt;
    }
    return guarded([&]() -> std::optional<qint64> {
        const QByteArray c = m_register.counts();
        const QByteArray d = m_register.changes();
        const QByteArray k = m_schema.key();
        const QByteArray t = m_schema.table();
        // The coarse range that holds the position, then the fine range within it, then the row:
        // at most 16 coarse ranges of a million records, 256 fine ranges and 256 rows.
        const QByteArray inCoarse =
            "bucket >= cr.b << " + fineToCoarse + " AND bucket < (cr.b + 1) << " + fineToCoarse;
        const QByteArray inFine =
            k + " >= fr.b << " + fineShift + " AND " + k + " < (fr.b + 1) << " + fineShift;
        const QByteArray sql =
            "WITH coarse AS (SELECT b, sum(n) AS n FROM (SELECT bucket AS b, records AS n FROM " + c +
            " WHERE span = 1 UNION ALL SELECT bucket >> " + fineToCoarse + ", delta FROM " + d +
            ") x GROUP BY b),"
            " cr AS (SELECT b, upto - n AS before FROM (SELECT b, n, sum(n) OVER (ORDER BY b) AS upto FROM "
            "coarse) r"
            " WHERE upto >= $1::bigint AND n > 0 ORDER BY b LIMIT 1),"
            " fine AS (SELECT x.b, sum(x.n) AS n FROM cr, LATERAL (SELECT bucket AS b, records AS n FROM " +
            c + " WHERE span = 0 AND " + inCoarse + " UNION ALL SELECT bucket, delta FROM " + d + " WHERE " +
            inCoarse +
            ") x GROUP BY x.b),"
            " fr AS (SELECT r.b, cr.before + r.upto - r.n AS before, r.n FROM cr, (SELECT b, n, sum(n) OVER "
            "(ORDER BY b)"
            " AS upto FROM fine) r WHERE cr.before + r.upto >= $1::bigint AND r.n > 0 ORDER BY r.b LIMIT 1)"
            " SELECT cr.b IS NOT NULL, fr.b IS NOT NULL,"
            " (SELECT " +
            k + " FROM " + t + " WHERE " + inFine + " ORDER BY " + k +
            " OFFSET ($1::bigint - fr.before - 1)::bigint LIMIT 1),"
            " (SELECT count(*) FROM " +
            t + " WHERE " + inFine + "), fr.n, " + coarseAgree("cr.b") +
            " FROM (SELECT 1) one LEFT JOIN cr ON true LEFT JOIN fr ON true";
        for (int attempt = 0;; ++attempt) {
            const pg::Result result = run(sql, {position});
            const bool inRange = result.text(0, 0) == QLatin1String("t");
            const bool foundFine = result.text(0, 1) == QLatin1String("t");
            if (!inRange) {
                return std::nullopt; // past the end
            }
            const bool agree = foundFine && result.int64(0, 3) == result.int64(0, 4) &&
                               !result.isNull(0, 2) && result.text(0, 5) == QLatin1String("t");
            if (agree) {
                return result.int64(0, 2);
            }
            if (attempt > 0) {
                return std::nullopt;
            }
            ++m_countRepairs;
            m_register.rebuildCounts(m_connection);
        }
    });
}

} // namespace qm
