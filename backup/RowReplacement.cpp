/*
 * Brings the main table in line with the attached copy in three set-wide statements, delete,
 * update and insert, matching rows by key. apply() then lifts the code counter to the copy's where
 * that is higher, and codeCounter() lets a caller compare the counter before and after. Schema
 * names are joined into the SQL as they are, so callers must pass plain identifiers.
 */
#include "RowReplacement.h"

#include "Connection.h"
#include "data/SqlStatement.h"
#include "data/sqlite/SqliteStore.h"

namespace qm::backup {

namespace {

bool hasCounter(Connection& db, const QByteArray& inSchema)
{
    // SQLite creates sqlite_sequence only with the first AUTOINCREMENT table, and naming it in a
    // query before that is an error.
    return !db.run("SELECT 1 FROM " + inSchema + ".sqlite_schema WHERE name = 'sqlite_sequence'").isNull();
}

} // namespace

qint64 RowReplacement::codeCounter(Connection& db, const TableSchema& schema, const QByteArray& inSchema)
{
    if (!hasCounter(db, inSchema)) {
        return 0;
    }
    return db
        .run("SELECT coalesce(max(seq), 0) FROM " + inSchema + ".sqlite_sequence WHERE name = ?1",
             {schema.sqlTable})
        .toLongLong();
}

void RowReplacement::apply(Connection& db, const TableSchema& schema, const QByteArray& copySchema)
{
    const QByteArray live = "main." + schema.table();
    const QByteArray copy = copySchema + "." + schema.table();
    const QByteArray key = schema.key();
    QByteArray assignments;
    QByteArray same;
    for (int i = 0; i < schema.columns.size(); ++i) {
        if (i == schema.keyColumn) {
            continue;
        }
        const QByteArray column = TableSchema::quoted(schema.columns[i].name);
        assignments += (assignments.isEmpty() ? "" : ", ") + column + " = r." + column;
        // IS takes two NULLs as equal. With = a NULL on either side would make the whole test
        // NULL, and a row that differs could be left unchanged.
        same += " AND m." + column + " IS r." + column;
    }
    const QByteArray columns = schema.selectList();

    SqliteStore::dropCounts(db.handle(), schema);
    db.run("DELETE FROM " + live + " WHERE " + key + " NOT IN (SELECT " + key + " FROM " + copy + ")");
    db.run("UPDATE " + live + " AS m SET " + assignments + " FROM " + copy + " AS r WHERE r." + key +
           " = m." + key + " AND NOT (1" + same + ")");
    db.run("INSERT INTO " + live + " (" + columns + ") SELECT " + columns + " FROM " + copy +
           " AS r WHERE NOT EXISTS (SELECT 1 FROM " + live + " AS m WHERE m." + key + " = r." + key + ")");

    // Inserting keys above the counter has already raised it; deleting never lowers it. A copy
    // whose counter is higher (codes given and deleted before the copy) raises it further.
    if (hasCounter(db, "main") && hasCounter(db, copySchema)) {
        const QVariantList name{schema.sqlTable};
        // With 120 here and 150 in the copy the counter becomes 150; with 90 in the copy it stays
        // 120. Without the EXISTS, a copy with no counter row would set seq to NULL.
        db.run("UPDATE main.sqlite_sequence SET seq = max(seq, (SELECT max(seq) FROM " + copySchema +
                   ".sqlite_sequence WHERE name = ?1)) WHERE name = ?1 AND EXISTS (SELECT 1 FROM " +
                   copySchema + ".sqlite_sequence WHERE name = ?1)",
               name);
        // A table that never had a row inserted has no counter row to update, so the copy's is
        // added.
        db.run("INSERT INTO main.sqlite_sequence (name, seq) SELECT name, seq FROM " + copySchema +
                   ".sqlite_sequence WHERE name = ?1 AND NOT EXISTS "
                   "(SELECT 1 FROM main.sqlite_sequence WHERE name = ?1)",
               name);
    }
    SqliteStore::installCounts(db.handle(), schema);
}

} // namespace qm::backup
