#include "ServerRegister.h"

#include "../Error.h"
#include "Connection.h"

#include <QHash>

namespace qm::pg {

namespace {

constexpr int FineShift = 8;    // 256 keys per fine range, as in the file's counts
constexpr int CoarseShift = 16; // 256 fine ranges per coarse range

QByteArray columnType(const TableSchema::Column& column)
{
    switch (column.kind) {
    case FieldKind::AutoInc:
        return "integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    case FieldKind::String:
        // varchar counts characters (code points) in a UTF-8 database, as the fields do.
        return "varchar(" + QByteArray::number(column.size) + ")";
    case FieldKind::Date:
        return "date";
    }
    return "text";
}

// The kind a server column stands for, named as the file's messages name kinds.
QString serverKind(const QString& type, bool identity)
{
    if (type == QLatin1String("int2") || type == QLatin1String("int4") || type == QLatin1String("int8")) {
        return identity ? QStringLiteral("AutoInc") : QStringLiteral("Integer");
    }
    if (type == QLatin1String("varchar") || type == QLatin1String("bpchar") || type == QLatin1String("text")) {
        return QStringLiteral("String");
    }
    if (type == QLatin1String("date")) {
        return QStringLiteral("Date");
    }
    if (type.startsWith(QLatin1String("timestamp"))) {
        return QStringLiteral("DateTime");
    }
    if (type.startsWith(QLatin1String("time"))) {
        return QStringLiteral("Time");
    }
    if (type.startsWith(QLatin1String("float"))) {
        return QStringLiteral("Float");
    }
    if (type == QLatin1String("numeric")) {
        return QStringLiteral("Numeric");
    }
    if (type == QLatin1String("bytea")) {
        return QStringLiteral("Blob");
    }
    return type;
}

} // namespace

QString ServerRegister::operatorsRole()
{
    return QStringLiteral("quelmora_operadores");
}

QByteArray ServerRegister::channel(const TableSchema& schema)
{
    return TableSchema::quoted(schema.sqlTable);
}

ServerRegister::ServerRegister(const TableSchema& schema) : m_schema(schema) {}

QByteArray ServerRegister::name(const char* suffix) const
{
    return TableSchema::quoted(m_schema.sqlTable + QLatin1String(suffix));
}

QByteArray ServerRegister::counts() const
{
    return name("_counts");
}

QByteArray ServerRegister::changes() const
{
    return name("_count_changes");
}

QByteArray ServerRegister::saves() const
{
    return name("_saves");
}

QByteArray ServerRegister::rebuildFunction() const
{
    return name("_counts_rebuild");
}

// Everything but the table itself, which install() makes only where none is. All names come
// from the program's own definitions; schemaName is quoted.
QByteArray ServerRegister::definition(const QByteArray& schemaName) const
{
    const QByteArray table = m_schema.table();
    const QByteArray key = m_schema.key();
    const QByteArray fine = QByteArray::number(FineShift);
    const QByteArray perCoarse = QByteArray::number(CoarseShift - FineShift);
    const QByteArray role = TableSchema::quoted(operatorsRole());
    const QByteArray fold = name("_counts_fold");
    const QByteArray onInsert = name("_counts_insert");
    const QByteArray onDelete = name("_counts_delete");
    const QByteArray onUpdate = name("_changed");
    const QByteArray onTruncate = name("_counts_truncate");
    const QByteArray definer = " LANGUAGE plpgsql SECURITY DEFINER SET search_path = " + schemaName + ", pg_temp";
    // Only one fold at a time; a save that finds one running leaves its change in the log.
    const QByteArray foldLock = "hashtext('" + m_schema.sqlTable.toUtf8() + "_counts')";
    const QByteArray notify = "PERFORM pg_notify('" + m_schema.sqlTable.toUtf8() + "', '');\n";

    QByteArray sql;
    sql += "CREATE TABLE IF NOT EXISTS " + counts() +
           " (span smallint NOT NULL, bucket bigint NOT NULL, records bigint NOT NULL, PRIMARY KEY (span, bucket));\n";
    sql += "CREATE TABLE IF NOT EXISTS " + changes() + " (bucket bigint NOT NULL, delta integer NOT NULL);\n";
    sql += "CREATE TABLE IF NOT EXISTS " + saves() +
           " (save_id uuid PRIMARY KEY, codigo bigint NOT NULL, stored_at timestamptz NOT NULL DEFAULT now());\n";
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.indexed && column.kind != FieldKind::AutoInc) {
            // With the key second, the first match in key order is the index's first entry.
            sql += "CREATE INDEX IF NOT EXISTS " + TableSchema::quoted(m_schema.sqlTable + QLatin1Char('_') + column.name) +
                   " ON " + table + " (" + TableSchema::quoted(column.name) + ", " + key + ");\n";
        }
    }
    sql += "CREATE OR REPLACE FUNCTION " + fold + "() RETURNS void" + definer + " AS $f$\nBEGIN\n"
           "IF NOT pg_try_advisory_xact_lock(" + foldLock + ") THEN RETURN; END IF;\n"
           "WITH moved AS (DELETE FROM " + changes() + " RETURNING bucket, delta),\n"
           " fine AS (SELECT bucket, sum(delta) AS d FROM moved GROUP BY bucket),\n"
           " f AS (INSERT INTO " + counts() + " AS c (span, bucket, records) SELECT 0, bucket, d FROM fine\n"
           "       ON CONFLICT (span, bucket) DO UPDATE SET records = c.records + excluded.records)\n"
           "INSERT INTO " + counts() + " AS c (span, bucket, records) SELECT 1, bucket >> " + perCoarse +
           ", sum(d) FROM fine GROUP BY 2\n"
           " ON CONFLICT (span, bucket) DO UPDATE SET records = c.records + excluded.records;\n"
           // Save ids matter for minutes, while a desk retries; a month is plenty.
           "IF random() < 0.01 THEN DELETE FROM " + saves() + " WHERE stored_at < now() - interval '30 days'; END IF;\n"
           "END $f$;\n";
    sql += "CREATE OR REPLACE FUNCTION " + onInsert + "() RETURNS trigger" + definer + " AS $f$\nBEGIN\n"
           "INSERT INTO " + changes() + " (bucket, delta) SELECT " + key + " >> " + fine +
           ", count(*) FROM new_rows GROUP BY 1;\nPERFORM " + fold + "();\n" + notify + "RETURN NULL;\nEND $f$;\n";
    sql += "CREATE OR REPLACE FUNCTION " + onDelete + "() RETURNS trigger" + definer + " AS $f$\nBEGIN\n"
           "INSERT INTO " + changes() + " (bucket, delta) SELECT " + key + " >> " + fine +
           ", -count(*) FROM old_rows GROUP BY 1;\nPERFORM " + fold + "();\n" + notify + "RETURN NULL;\nEND $f$;\n";
    // Codigo is an identity column the operators may not change, so a change never moves a record
    // between ranges; it only has to be announced.
    sql += "CREATE OR REPLACE FUNCTION " + onUpdate + "() RETURNS trigger" + definer + " AS $f$\nBEGIN\n" +
           notify + "RETURN NULL;\nEND $f$;\n";
    sql += "CREATE OR REPLACE FUNCTION " + onTruncate + "() RETURNS trigger" + definer + " AS $f$\nBEGIN\n"
           "DELETE FROM " + changes() + ";\nDELETE FROM " + counts() + ";\n" + notify + "RETURN NULL;\nEND $f$;\n";
    sql += "CREATE OR REPLACE FUNCTION " + rebuildFunction() + "() RETURNS void" + definer + " AS $f$\nBEGIN\n"
           "LOCK TABLE " + table + " IN SHARE MODE;\n"
           "PERFORM pg_advisory_xact_lock(" + foldLock + ");\n"
           "DELETE FROM " + changes() + ";\nDELETE FROM " + counts() + ";\n"
           "INSERT INTO " + counts() + " (span, bucket, records) SELECT 0, " + key + " >> " + fine +
           ", count(*) FROM " + table + " GROUP BY 2;\n"
           "INSERT INTO " + counts() + " (span, bucket, records) SELECT 1, bucket >> " + perCoarse +
           ", sum(records) FROM " + counts() + " WHERE span = 0 GROUP BY 2;\n"
           "END $f$;\n";
    const auto trigger = [&](const QByteArray& function, const QByteArray& when) {
        return "DROP TRIGGER IF EXISTS " + function + " ON " + table + ";\nCREATE TRIGGER " + function + " " +
               when + " ON " + table + " " + "FOR EACH STATEMENT EXECUTE FUNCTION " + function + "();\n";
    };
    sql += trigger(onInsert, "AFTER INSERT").replace("FOR EACH", "REFERENCING NEW TABLE AS new_rows FOR EACH");
    sql += trigger(onDelete, "AFTER DELETE").replace("FOR EACH", "REFERENCING OLD TABLE AS old_rows FOR EACH");
    sql += trigger(onUpdate, "AFTER UPDATE");
    sql += trigger(onTruncate, "AFTER TRUNCATE");

    sql += "DO $r$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" + operatorsRole().toUtf8() +
           "') THEN CREATE ROLE " + role + " NOLOGIN; END IF; END $r$;\n";
    const QByteArray tables = table + ", " + counts() + ", " + changes() + ", " + saves();
    sql += "REVOKE ALL ON " + tables + " FROM PUBLIC, " + role + ";\n";
    for (const QByteArray& function : {fold, onInsert, onDelete, onUpdate, onTruncate, rebuildFunction()}) {
        sql += "REVOKE ALL ON FUNCTION " + function + "() FROM PUBLIC;\n";
    }
    QByteArray changeable;
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            changeable += (changeable.isEmpty() ? "" : ", ") + TableSchema::quoted(column.name);
        }
    }
    sql += "GRANT USAGE ON SCHEMA " + schemaName + " TO " + role + ";\n";
    // Rights on the columns but Codigo: an operator can neither choose a code (OVERRIDING SYSTEM
    // VALUE needs the right to insert into it) nor change one.
    sql += "GRANT SELECT, DELETE ON " + table + " TO " + role + ";\n";
    sql += "GRANT INSERT (" + changeable + "), UPDATE (" + changeable + ") ON " + table + " TO " + role + ";\n";
    sql += "GRANT SELECT ON " + counts() + ", " + changes() + " TO " + role + ";\n";
    // Reading (not advancing) the numbering lets a copy taken with an operator's login record the
    // last code ever given, so a register moved from it never gives a code twice.
    sql += "DO $g$ BEGIN EXECUTE format('GRANT SELECT ON SEQUENCE %s TO %I', pg_get_serial_sequence('" +
           QByteArray(schemaName + "." + table).replace('\'', "''") + "', '" + key.mid(1, key.size() - 2).replace('\'', "''") +
           "'), '" + operatorsRole().toUtf8() + "'); END $g$;\n";
    sql += "GRANT SELECT, INSERT ON " + saves() + " TO " + role + ";\n";
    // Rebuilding only counts the table again: harmless, and lets a desk repair counts an
    // administrator's manual change upset.
    sql += "GRANT EXECUTE ON FUNCTION " + rebuildFunction() + "() TO " + role + ";\n";
    sql += "SELECT " + rebuildFunction() + "();\n";
    return sql;
}

QStringList ServerRegister::install(Connection& connection) const
{
    QStringList done;
    const Result database = connection.exec(
        "SELECT pg_encoding_to_char(d.encoding), current_database(), current_schema() FROM pg_database d "
        "WHERE d.datname = current_database()");
    if (database.rows() != 1 || database.isNull(0, 2)) {
        throw Error(QStringLiteral("the database has no schema to create the register in"));
    }
    if (database.text(0, 0) != QLatin1String("UTF8")) {
        throw Error(QStringLiteral("the database '%1' is encoded in %2, not UTF8, so names would not keep their "
                                   "letters; create it with ENCODING 'UTF8'. Nothing was changed")
                        .arg(database.text(0, 1), database.text(0, 0)));
    }
    const QByteArray schemaName = TableSchema::quoted(database.text(0, 2));
    connection.execAll("BEGIN");
    try {
        // Two administrators running this at once must not both create the table.
        connection.exec("SELECT pg_advisory_xact_lock(hashtext($1))", {m_schema.sqlTable + QLatin1String("_init")});
        const Result existing = connection.exec(
            "SELECT a.attname, t.typname, a.attidentity, a.atttypmod FROM pg_attribute a JOIN pg_type t ON t.oid = "
            "a.atttypid WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
            {QString::fromUtf8(schemaName + "." + m_schema.table())});
        if (existing.rows() == 0) {
            QByteArray create = "CREATE TABLE " + m_schema.table() + " (";
            for (int i = 0; i < m_schema.columns.size(); ++i) {
                create += (i ? ", " : "") + TableSchema::quoted(m_schema.columns[i].name) + ' ' +
                          columnType(m_schema.columns[i]);
            }
            connection.execAll(create + ")");
            done << QStringLiteral("created the table %1").arg(m_schema.sqlTable);
        } else {
            // Only a table with exactly the register's columns is taken as one.
            bool same = existing.rows() == m_schema.columns.size();
            for (int i = 0; same && i < m_schema.columns.size(); ++i) {
                const TableSchema::Column& column = m_schema.columns[i];
                const QString kind = serverKind(existing.text(i, 1), !existing.text(i, 2).isEmpty());
                same = existing.text(i, 0) == column.name && kind == TableSchema::kindName(column.kind) &&
                       (column.kind != FieldKind::String || existing.int64(i, 3) == column.size + 4);
            }
            if (!same) {
                throw Error(QStringLiteral("the database already holds a table '%1' that is not a register of "
                                           "passengers (its columns differ). Nothing was changed; use another "
                                           "database")
                                .arg(m_schema.sqlTable));
            }
            done << QStringLiteral("the table %1 is already there; kept as it is").arg(m_schema.sqlTable);
        }
        connection.execAll(definition(schemaName));
        connection.execAll("COMMIT");
    } catch (...) {
        if (connection.isOpen()) {
            try {
                connection.execAll("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
    done << QStringLiteral("counts, save ids and rights are in place");
    return done;
}

void ServerRegister::checkColumns(Connection& connection, const QString& where) const
{
    const Result columns = connection.exec(
        "SELECT a.attname, t.typname, a.attidentity FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped",
        {QString::fromUtf8(m_schema.table())});
    if (columns.rows() == 0) {
        throw TableSchema::MissingTable(
            QStringLiteral("%1: Cannot open the register on the server %2: its database holds no table '%3'")
                .arg(m_schema.owner, where, m_schema.sqlTable));
    }
    struct Stored
    {
        QString type;
        bool identity = false;
    };
    QHash<QString, Stored> stored;
    for (int row = 0; row < columns.rows(); ++row) {
        stored.insert(columns.text(row, 0).toUpper(), {columns.text(row, 1), !columns.text(row, 2).isEmpty()});
    }
    for (const TableSchema::Column& column : m_schema.columns) {
        const auto found = stored.constFind(column.name.toUpper());
        if (found == stored.cend()) {
            throw Error(QStringLiteral("%1: Field '%2' not found").arg(m_schema.owner, column.label));
        }
        const QString actual = serverKind(found->type, found->identity);
        const QString expected = TableSchema::kindName(column.kind);
        if (actual != expected) {
            throw Error(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                            .arg(m_schema.owner, column.label, expected, actual));
        }
    }
}

void ServerRegister::validate(Connection& connection, const QString& where) const
{
    checkColumns(connection, where);
    QByteArray rights = "SELECT to_regclass($2) IS NOT NULL AND to_regclass($3) IS NOT NULL AND to_regclass($4) IS "
                        "NOT NULL, has_table_privilege($1, 'SELECT') AND has_table_privilege($1, 'DELETE')";
    QList<QVariant> values{QString::fromUtf8(m_schema.table()), QString::fromUtf8(counts()),
                           QString::fromUtf8(changes()), QString::fromUtf8(saves())};
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            values.append(column.name);
            const QByteArray n = QByteArray::number(values.size());
            rights += " AND has_column_privilege($1, $" + n + "::text, 'INSERT') AND has_column_privilege($1, $" + n +
                      "::text, 'UPDATE')";
        }
    }
    const Result checked = connection.exec(rights, values);
    if (checked.text(0, 0) != QLatin1String("t")) {
        throw TableSchema::MissingTable(
            QStringLiteral("%1: Cannot open the register on the server %2: the register there is not complete "
                           "(its counts are missing)")
                .arg(m_schema.owner, where));
    }
    if (checked.text(0, 1) != QLatin1String("t")) {
        throw Error(QStringLiteral("%1: Cannot open the register on the server %2: the login '%3' may not read and "
                                   "change passengers there. Ask the administrator to add your login to the group "
                                   "%4, then start the program again")
                        .arg(m_schema.owner, where, connection.user(), operatorsRole()));
    }
}

void ServerRegister::rebuildCounts(Connection& connection) const
{
    connection.exec("SELECT " + rebuildFunction() + "()");
}

} // namespace qm::pg
