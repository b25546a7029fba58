// The register's functions on a server: the counts, the save ids, and every write an operator
// may make.
#include "../KeyRanges.h"
#include "ServerRegister.h"
#include "SqlText.h"

namespace qm::pg {

namespace {

using keyRanges::FineShift;
using keyRanges::FineToCoarseShift;

// Every function of the register runs as its owner and sees only pg_catalog, and calls what it
// needs by its full name with constants of the exact type, so nothing made in a schema others
// may write to can be a better match than the built-in function or operator.
QByteArray definer(const QByteArray& name, const QByteArray& arguments, const QByteArray& returns,
                   const QByteArray& body, const char* volatility = "VOLATILE")
{
    return "CREATE OR REPLACE FUNCTION " + name + arguments + " RETURNS " + returns + " LANGUAGE plpgsql " +
           volatility + " SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$\n" + body + "$f$;\n";
}

} // namespace

QByteArray ServerRegister::functionsSql() const
{
    const QByteArray table = this->table();
    const QByteArray key = m_schema.key();
    const QByteArray fine = QByteArray::number(FineShift);
    const QByteArray perCoarse = QByteArray::number(FineToCoarseShift);
    const QByteArray lock = name("_counts_lock");
    const QByteArray fold = name("_counts_fold");
    const QByteArray forget = name("_saves_forget");
    const QByteArray notify =
        "PERFORM pg_catalog.pg_notify(" + sql::literal(m_schema.sqlTable.toUtf8()) + "::text, ''::text);\n";
    // A session that announces its own saves (the program's, see announcesSaves()) is not
    // announced again from inside its transaction, where the notification would hold the
    // server's one lock for notifying commits until the commit is on disk, so that every desk's
    // save waited for the one before. Any other session's change (an administrator's statement)
    // is announced here as before. A session that claims to announce its saves and does not only
    // leaves the other desks showing its change a little later: what they save is checked
    // against the row as stored all the same.
    const QByteArray notifyUnlessAnnounced =
        "IF (pg_catalog.current_setting(" + sql::literal(announcesSaves()) +
        "::text, true) OPERATOR(pg_catalog.=) 'on'::text) IS NOT TRUE THEN\n" + notify + "END IF;\n";
    // An operator's transaction left open after a write holds what it wrote until it ends: it
    // ends by itself once idle for as long as a stall may last.
    const QByteArray limitIdle =
        "PERFORM pg_catalog.set_config('idle_in_transaction_session_timeout'::text, " +
        sql::literal(QByteArray::number(StallSeconds * 1000)) + "::text, true);\n";
    // A write that waited for its lock as long as the session allows ends the stalled sessions
    // in its way, and tries once more.
    const auto unstalled = [&](const QByteArray& statement) {
        return "BEGIN\n" + statement + "EXCEPTION WHEN lock_not_available THEN\nPERFORM " +
               endStallsFunction() + "();\n" + statement + "END;\n";
    };

    QByteArray sql;
    // Only an operator's session, never the administrator's or another program's, and only one
    // whose transaction has been open for longer than a desk's ever is: a desk's statements are
    // each a transaction of their own, answered in moments.
    sql += definer(
        endStallsFunction(), "()", "integer",
        "DECLARE p integer; n integer := 0;\nBEGIN\n"
        "FOR p IN SELECT a.pid FROM pg_catalog.pg_stat_activity a JOIN pg_catalog.pg_roles r ON r.oid "
        "OPERATOR(pg_catalog.=) a.usesysid WHERE a.datname OPERATOR(pg_catalog.=) "
        "pg_catalog.current_database() AND a.pid OPERATOR(pg_catalog.<>) pg_catalog.pg_backend_pid() "
        "AND NOT r.rolsuper AND pg_catalog.pg_has_role(a.usesysid, " +
            sql::literal(operatorsRole().toUtf8()) +
            "::text, 'MEMBER'::text) AND a.xact_start OPERATOR(pg_catalog.<) (pg_catalog.now() "
            "OPERATOR(pg_catalog.-) pg_catalog.make_interval(secs => " +
            QByteArray::number(StallSeconds) +
            "::double precision)) LOOP\n"
            "BEGIN\n"
            "IF pg_catalog.pg_terminate_backend(p) THEN n := n OPERATOR(pg_catalog.+) 1; "
            "END IF;\n"
            "EXCEPTION WHEN OTHERS THEN NULL;\n"
            "END;\n"
            "END LOOP;\n"
            "RETURN n;\nEND\n");
    // Save ids matter for minutes, while a desk retries; a month is plenty.
    sql += definer(forget, "()", "void",
                   "BEGIN\nDELETE FROM " + saves() +
                       " WHERE stored_at OPERATOR(pg_catalog.<) (pg_catalog.now() OPERATOR(pg_catalog.-) "
                       "'30 days'::interval);\nEND\n");
    // Only one fold at a time; a save that finds one running leaves its change in the log.
    sql += definer(
        fold, "()", "void",
        "BEGIN\nPERFORM FROM " + lock +
            " FOR UPDATE SKIP LOCKED;\nIF NOT FOUND THEN RETURN; END IF;\n"
            "WITH moved AS (DELETE FROM " +
            changes() +
            " RETURNING bucket, delta),\n"
            " fine AS (SELECT bucket, pg_catalog.sum(delta) AS d FROM moved GROUP BY bucket),\n"
            " f AS (INSERT INTO " +
            counts() +
            " AS c (span, bucket, records) SELECT 0::smallint, bucket, d FROM fine\n"
            "       ON CONFLICT (span, bucket) DO UPDATE SET records = c.records OPERATOR(pg_catalog.+) "
            "excluded.records)\n"
            "INSERT INTO " +
            counts() + " AS c (span, bucket, records)\n SELECT 1::smallint, bucket OPERATOR(pg_catalog.>>) " +
            perCoarse +
            "::integer, pg_catalog.sum(d) FROM fine GROUP BY 2\n"
            " ON CONFLICT (span, bucket) DO UPDATE SET records = c.records OPERATOR(pg_catalog.+) "
            "excluded.records;\n"
            "IF pg_catalog.random() OPERATOR(pg_catalog.<) 0.01::double precision THEN PERFORM " +
            forget + "(); END IF;\nEND\n");
    const auto countChange = [&](const char* rows, const char* sign) {
        return "BEGIN\nINSERT INTO " + changes() + " (bucket, delta)\n SELECT " + key +
               " OPERATOR(pg_catalog.>>) " + fine + "::integer, " + sign + "pg_catalog.count(*) FROM " +
               rows + " GROUP BY 1;\nPERFORM " + fold + "();\n" + notifyUnlessAnnounced +
               "RETURN NULL;\nEND\n";
    };
    sql += definer(name("_counts_insert"), "()", "trigger", countChange("new_rows", ""));
    sql +=
        definer(name("_counts_delete"), "()", "trigger", countChange("old_rows", "OPERATOR(pg_catalog.-) "));
    // Codigo is an identity column nobody but the owner may change, so a change never moves a
    // record between ranges; it only has to be announced.
    sql +=
        definer(name("_changed"), "()", "trigger", "BEGIN\n" + notifyUnlessAnnounced + "RETURN NULL;\nEND\n");
    // Folding and rebuilding take the one row of a table nobody but the owner may read or lock,
    // not an advisory lock, which any session could take first and hold.
    const QByteArray takeLock = unstalled("PERFORM FROM " + lock + " FOR UPDATE;\n");
    sql += definer(name("_counts_truncate"), "()", "trigger",
                   "BEGIN\n" + takeLock + "DELETE FROM " + changes() + ";\nDELETE FROM " + counts() + ";\n" +
                       notify + "RETURN NULL;\nEND\n");
    // The table is counted, and the changes it already holds dropped, in one statement, so under
    // one snapshot: a save committed before it is in the count and its change gone, one
    // committed after it has its change left for the next fold. So the desks' saves go on while
    // the table is counted again.
    sql += definer(rebuildFunction(), "()", "void",
                   "BEGIN\n" + limitIdle + takeLock + "DELETE FROM " + counts() +
                       ";\n"
                       "WITH gone AS (DELETE FROM " +
                       changes() + "),\n fine AS (SELECT " + key + " OPERATOR(pg_catalog.>>) " + fine +
                       "::integer AS bucket, pg_catalog.count(*) AS records\n          FROM " + table +
                       " GROUP BY 1),\n f AS (INSERT INTO " + counts() +
                       " (span, bucket, records) SELECT 0::smallint, bucket, records FROM fine)\n"
                       "INSERT INTO " +
                       counts() +
                       " (span, bucket, records)\n SELECT 1::smallint, bucket OPERATOR(pg_catalog.>>) " +
                       perCoarse + "::integer, pg_catalog.sum(records) FROM fine\n GROUP BY 2;\nPERFORM " +
                       forget + "();\nEND\n");

    // Operators write only through these: they can neither forge a save id (one that would never
    // be cleaned) nor read another desk's, nor change a passenger unannounced, nor hold a lock on
    // the table or its rows beyond what one write takes.
    QByteArray names;
    QByteArray params;
    QByteArray assignments;
    QByteArray unchanged;
    int changeable = 0;
    for (const TableSchema::Column& column : m_schema.columns) {
        changeable += column.kind != FieldKind::AutoInc ? 1 : 0;
    }
    int n = 1;
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind == FieldKind::AutoInc) {
            continue;
        }
        ++n;
        const QByteArray c = TableSchema::quoted(column.name);
        names += (names.isEmpty() ? "" : ", ") + c;
        params += (params.isEmpty() ? "$" : ", $") + QByteArray::number(n);
        assignments += (assignments.isEmpty() ? "" : ", ") + c + " = $" + QByteArray::number(n);
        unchanged += " AND " + c + " IS NOT DISTINCT FROM $" + QByteArray::number(n + changeable);
    }
    sql += definer(saveFunction(), saveSignature(), "bigint",
                   "DECLARE k bigint;\nBEGIN\n" + limitIdle + "INSERT INTO " + table + " (" + names +
                       ") VALUES (" + params + ") RETURNING " + key +
                       " INTO k;\nIF $1 IS NOT NULL THEN INSERT INTO " + saves() +
                       " (save_id, codigo) VALUES ($1, k); END IF;\nRETURN k;\nEND\n");
    sql += definer(savedFunction(), "(uuid)", "bigint",
                   "BEGIN\nRETURN (SELECT codigo FROM " + saves() +
                       " WHERE save_id OPERATOR(pg_catalog.=) $1);\nEND\n",
                   "STABLE");
    sql += definer(deleteFunction(), "(bigint)", "boolean",
                   "DECLARE gone boolean;\nBEGIN\n" + limitIdle +
                       unstalled("DELETE FROM " + table + " WHERE " + key +
                                 " OPERATOR(pg_catalog.=) $1;\ngone := FOUND;\n") +
                       "RETURN gone;\nEND\n");
    // The change is stored only where the passenger is still as the desk read it; otherwise no
    // row comes back, and the desk reads the passenger again to tell a change from a delete.
    sql += definer(updateFunction(), updateSignature(), "SETOF " + table,
                   "DECLARE r " + table + ";\nBEGIN\n" + limitIdle +
                       unstalled("UPDATE " + table + " SET " + assignments + " WHERE " + key +
                                 " OPERATOR(pg_catalog.=) $1" + unchanged + " RETURNING * INTO r;\n") +
                       "IF r." + key + " IS NOT NULL THEN RETURN NEXT r; END IF;\nRETURN;\nEND\n");
    return sql;
}

} // namespace qm::pg
