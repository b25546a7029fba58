// The register's tables on a server besides the passengers', its triggers, and who may do what.
#include "ServerRegister.h"
#include "SqlText.h"

namespace qm::pg {

QByteArray ServerRegister::tablesSql() const
{
    const QByteArray lock = name("_counts_lock");
    QByteArray sql;
    sql += "CREATE TABLE IF NOT EXISTS " + counts() +
           " (span smallint NOT NULL, bucket bigint NOT NULL, records bigint NOT NULL, PRIMARY KEY (span, "
           "bucket));\n";
    sql += "CREATE TABLE IF NOT EXISTS " + changes() + " (bucket bigint NOT NULL, delta integer NOT NULL);\n";
    sql += "CREATE TABLE IF NOT EXISTS " + saves() +
           " (save_id uuid PRIMARY KEY, codigo bigint NOT NULL, stored_at timestamptz NOT NULL DEFAULT "
           "pg_catalog.now());\n";
    sql += "CREATE TABLE IF NOT EXISTS " + lock + " (one boolean PRIMARY KEY DEFAULT true CHECK (one));\n";
    sql += "INSERT INTO " + lock + " (one) VALUES (true) ON CONFLICT DO NOTHING;\n";
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.indexed && column.kind != FieldKind::AutoInc) {
            // With the key second, the first match in key order is the index's first entry.
            sql += "CREATE INDEX IF NOT EXISTS " +
                   TableSchema::quoted(m_schema.sqlTable + QLatin1Char('_') + column.name) + " ON " +
                   table() + " (" + TableSchema::quoted(column.name) + ", " + m_schema.key() + ");\n";
        }
    }
    return sql;
}

QByteArray ServerRegister::triggersSql() const
{
    const auto trigger = [&](const char* suffix, const QByteArray& when, const QByteArray& referencing = {}) {
        const QByteArray triggerName = TableSchema::quoted(m_schema.sqlTable + QLatin1String(suffix));
        return "DROP TRIGGER IF EXISTS " + triggerName + " ON " + table() + ";\nCREATE TRIGGER " +
               triggerName + " " + when + " ON " + table() + " " + referencing +
               "FOR EACH STATEMENT EXECUTE FUNCTION " + name(suffix) + "();\n";
    };
    return trigger("_counts_insert", "AFTER INSERT", "REFERENCING NEW TABLE AS new_rows ") +
           trigger("_counts_delete", "AFTER DELETE", "REFERENCING OLD TABLE AS old_rows ") +
           trigger("_changed", "AFTER UPDATE") + trigger("_counts_truncate", "AFTER TRUNCATE");
}

// Operators read the tables and write only through the register's functions: no right on a table
// lets them change a passenger unannounced, lock a row or the table against the other desks, or
// store a row without its save id.
QByteArray ServerRegister::rightsSql() const
{
    const QByteArray role = TableSchema::quoted(operatorsRole());
    const QByteArray owner = TableSchema::quoted(ownerRole());
    const QByteArray lock = name("_counts_lock");
    QByteArray sql;
    const QByteArray tables = table() + ", " + counts() + ", " + changes() + ", " + saves() + ", " + lock;
    for (const QByteArray& each : {table(), counts(), changes(), saves(), lock}) {
        sql += "ALTER TABLE " + each + " OWNER TO " + owner + ";\n"; // the table's sequence too
    }
    const QList<QByteArray> functions = {
        name("_saves_forget") + "()",  name("_counts_fold") + "()",   name("_counts_insert") + "()",
        name("_counts_delete") + "()", name("_changed") + "()",       name("_counts_truncate") + "()",
        endStallsFunction() + "()",    rebuildFunction() + "()",      saveFunction() + saveSignature(),
        savedFunction() + "(uuid)",    deleteFunction() + "(bigint)", updateFunction() + updateSignature()};
    for (const QByteArray& function : functions) {
        sql += "ALTER FUNCTION " + function + " OWNER TO " + owner + ";\n";
        sql += "REVOKE ALL ON FUNCTION " + function + " FROM PUBLIC;\n";
    }
    // Also takes back the rights on single columns an earlier version gave.
    sql += "REVOKE ALL ON " + tables + " FROM PUBLIC, " + role + ";\n";
    sql += "GRANT USAGE ON SCHEMA " + TableSchema::quoted(m_schema.sqlSchema) + " TO " + owner + ", " + role +
           ";\n";
    sql += "GRANT SELECT ON " + table() + ", " + counts() + ", " + changes() + " TO " + role + ";\n";
    // Reading (not advancing) the numbering lets a copy taken with an operator's login record the
    // last code ever given, so a register moved from it never gives a code twice.
    sql += "DO $g$ BEGIN EXECUTE pg_catalog.format('GRANT SELECT ON SEQUENCE %s TO %I'::text, "
           "pg_catalog.pg_get_serial_sequence(" +
           sql::literal(table()) + "::text, " +
           sql::literal(m_schema.columns.value(m_schema.keyColumn).name.toUtf8()) + "::text), " +
           sql::literal(operatorsRole().toUtf8()) + "::text); END $g$;\n";
    sql += "GRANT EXECUTE ON FUNCTION " + saveFunction() + saveSignature() + ", " + savedFunction() +
           "(uuid), " + deleteFunction() + "(bigint), " + updateFunction() + updateSignature() + " TO " +
           role + ";\n";
    // Rebuilding only counts the table again: harmless, and lets a desk repair counts an
    // administrator's manual change upset.
    sql += "GRANT EXECUTE ON FUNCTION " + rebuildFunction() + "() TO " + role + ";\n";
    // The functions end operators' stalled sessions (endStallsFunction()): the owner sees every
    // session's state and may end those of roles that are not superusers. It takes on those two
    // rights only, and is a member of nothing else (RegisterIntruders checks).
    // Only where missing: roles are the cluster's, and two databases' registers made at once
    // would otherwise update the same role.
    const QByteArray ownerName = sql::literal(ownerRole().toUtf8()) + "::name";
    sql += "DO $o$ BEGIN\n"
           "IF NOT (SELECT rolinherit FROM pg_catalog.pg_roles WHERE rolname OPERATOR(pg_catalog.=) " +
           ownerName + ") THEN ALTER ROLE " + owner +
           " INHERIT; END IF;\n"
           "IF NOT pg_catalog.pg_has_role(" +
           ownerName + ", 'pg_signal_backend'::name, 'MEMBER'::text) THEN GRANT pg_signal_backend TO " +
           owner +
           "; END IF;\n"
           "IF NOT pg_catalog.pg_has_role(" +
           ownerName + ", 'pg_read_all_stats'::name, 'MEMBER'::text) THEN GRANT pg_read_all_stats TO " +
           owner + "; END IF;\nEND $o$;\n";
    return sql;
}

// Dates a desk cannot show nor a register file hold are refused as they enter. A register that
// already holds some keeps them (the check then applies to new and changed rows only) and the
// administrator is told how many.
QByteArray ServerRegister::dateChecksSql(Connection& connection, QStringList& done) const
{
    QByteArray sql;
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::Date) {
            continue;
        }
        const QByteArray c = TableSchema::quoted(column.name);
        const QString constraint =
            m_schema.sqlTable + QLatin1Char('_') + column.name + QLatin1String("_range");
        const QByteArray outside = c + " OPERATOR(pg_catalog.<) " + sql::literal(FirstDate) + "::date OR " +
                                   c + " OPERATOR(pg_catalog.>) " + sql::literal(LastDate) + "::date";
        const Result state = connection.exec(
            "SELECT (SELECT k.convalidated FROM pg_catalog.pg_constraint k WHERE k.conrelid "
            "OPERATOR(pg_catalog.=) "
            "pg_catalog.to_regclass($1::text) AND k.conname OPERATOR(pg_catalog.=) $2::name), (SELECT "
            "pg_catalog.count(*) FROM " +
                table() + " WHERE " + outside + ")",
            {QString::fromUtf8(table()), constraint});
        const bool validated = state.text(0, 0) == QLatin1String("t");
        const qint64 bad = state.int64(0, 1);
        if (validated) {
            continue;
        }
        sql += "ALTER TABLE " + table() + " DROP CONSTRAINT IF EXISTS " + TableSchema::quoted(constraint) +
               ";\n";
        sql += "ALTER TABLE " + table() + " ADD CONSTRAINT " + TableSchema::quoted(constraint) +
               " CHECK (NOT (" + outside + "))" + (bad > 0 ? " NOT VALID" : "") + ";\n";
        if (bad > 0) {
            done << QStringLiteral("%1 passengers hold a %2 outside %3 to %4, which desks show as the server "
                                   "writes it and copies refuse: correct them; new and changed passengers "
                                   "must keep to that range")
                        .arg(bad)
                        .arg(column.label, QLatin1String(FirstDate), QLatin1String(LastDate));
        } else {
            done << QStringLiteral("%1 is kept to %2 to %3")
                        .arg(column.label, QLatin1String(FirstDate), QLatin1String(LastDate));
        }
    }
    return sql;
}

} // namespace qm::pg
