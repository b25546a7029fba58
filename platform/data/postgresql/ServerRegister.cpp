#include "ServerRegister.h"

#include "../Error.h"
#include "../KeyRanges.h"
#include "Connection.h"

#include <QHash>
#include <utility>

namespace qm::pg {

namespace {

using keyRanges::FineShift;
using keyRanges::FineToCoarseShift;

// A string constant in a statement: quoted, with its own quotes doubled.
QByteArray textLiteral(const QByteArray& text)
{
    QByteArray literal = "'";
    for (const char c : text) {
        literal += c;
        if (c == '\'') {
            literal += c;
        }
    }
    return literal + "'";
}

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
    if (type == QLatin1String("varchar") || type == QLatin1String("bpchar") ||
        type == QLatin1String("text")) {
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

QString ServerRegister::ownerRole()
{
    return QStringLiteral("quelmora_propietario");
}

QByteArray ServerRegister::announcesSaves()
{
    return "quelmora.announces_saves";
}

QByteArray ServerRegister::channel(const TableSchema& schema)
{
    return TableSchema::quoted(schema.sqlTable);
}

ServerRegister::ServerRegister(const TableSchema& schema, const QByteArray& schemaName)
    : m_schema(schema), m_schemaName(schemaName)
{}

QByteArray ServerRegister::name(const char* suffix) const
{
    const QByteArray bare = TableSchema::quoted(m_schema.sqlTable + QLatin1String(suffix));
    return m_schemaName.isEmpty() ? bare : m_schemaName + "." + bare;
}

QByteArray ServerRegister::table() const
{
    return name("");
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

QByteArray ServerRegister::saveFunction() const
{
    return name("_save");
}

QByteArray ServerRegister::savedFunction() const
{
    return name("_saved");
}

QByteArray ServerRegister::deleteFunction() const
{
    return name("_delete");
}

QByteArray ServerRegister::saveSignature() const
{
    QByteArray types = "(uuid";
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            types += column.kind == FieldKind::Date ? ", date" : ", varchar";
        }
    }
    return types + ")";
}

// Everything but the table itself, which install() makes only where none is. All names come
// from the program's own definitions and are qualified with the schema. The functions run as
// the register's owner with only pg_catalog on their path, and call what they need by its full
// name with constants of the exact type, so nothing made in a schema others may write to can be
// a better match than the built-in function or operator.
QByteArray ServerRegister::definition() const
{
    const QByteArray table = this->table();
    const QByteArray key = m_schema.key();
    const QByteArray fine = QByteArray::number(FineShift);
    const QByteArray perCoarse = QByteArray::number(FineToCoarseShift);
    const QByteArray role = TableSchema::quoted(operatorsRole());
    const QByteArray owner = TableSchema::quoted(ownerRole());
    const QByteArray lock = name("_counts_lock");
    const QByteArray fold = name("_counts_fold");
    const QByteArray forget = name("_saves_forget");
    const QByteArray onInsert = name("_counts_insert");
    const QByteArray onDelete = name("_counts_delete");
    const QByteArray onUpdate = name("_changed");
    const QByteArray onTruncate = name("_counts_truncate");
    const QByteArray definer = " LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp";
    const QByteArray notify =
        "PERFORM pg_catalog.pg_notify(" + textLiteral(m_schema.sqlTable.toUtf8()) + "::text, ''::text);\n";
    // A session that announces its own saves (the program's, see announcesSaves()) is not
    // announced again from inside its transaction, where the notification would hold the
    // server's one lock for notifying commits until the commit is on disk, so that every desk's
    // save waited for the one before. Any other session's change (an administrator's statement)
    // is announced here as before. A session that claims to announce its saves and does not only
    // leaves the other desks showing its change a little later: what they save is checked
    // against the row as stored all the same.
    const QByteArray notifyUnlessAnnounced =
        "IF (pg_catalog.current_setting(" + textLiteral(announcesSaves()) +
        "::text, true) OPERATOR(pg_catalog.=) 'on'::text) IS NOT TRUE THEN\n" + notify + "END IF;\n";
    // Folding and rebuilding take the one row of a table nobody but the owner may read or lock,
    // not an advisory lock, which any session could take first and hold.
    const QByteArray takeLock = "PERFORM FROM " + lock + " FOR UPDATE;\n";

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
                   TableSchema::quoted(m_schema.sqlTable + QLatin1Char('_') + column.name) + " ON " + table +
                   " (" + TableSchema::quoted(column.name) + ", " + key + ");\n";
        }
    }
    const auto function = [&](const QByteArray& name, const char* returns, const QByteArray& body) {
        return "CREATE OR REPLACE FUNCTION " + name + "() RETURNS " + returns + definer + " AS $f$\n" + body +
               "$f$;\n";
    };
    // Save ids matter for minutes, while a desk retries; a month is plenty.
    sql += function(forget, "void",
                    "BEGIN\n"
                    "DELETE FROM " +
                        saves() +
                        " WHERE stored_at OPERATOR(pg_catalog.<) (pg_catalog.now() "
                        "OPERATOR(pg_catalog.-) '30 days'::interval);\n"
                        "END\n");
    // Only one fold at a time; a save that finds one running leaves its change in the log.
    sql += function(
        fold, "void",
        "BEGIN\n"
        "PERFORM FROM " +
            lock +
            " FOR UPDATE SKIP LOCKED;\n"
            "IF NOT FOUND THEN RETURN; END IF;\n"
            "WITH moved AS (DELETE FROM " +
            changes() +
            " RETURNING bucket, delta),\n"
            " fine AS (SELECT bucket, pg_catalog.sum(delta) AS d FROM moved GROUP BY bucket),\n"
            " f AS (INSERT INTO " +
            counts() +
            " AS c (span, bucket, records) SELECT 0::smallint, bucket, d "
            "FROM fine\n"
            "       ON CONFLICT (span, bucket) DO UPDATE SET records = c.records OPERATOR(pg_catalog.+) "
            "excluded.records)\n"
            "INSERT INTO " +
            counts() +
            " AS c (span, bucket, records)\n"
            " SELECT 1::smallint, bucket OPERATOR(pg_catalog.>>) " +
            perCoarse +
            "::integer, "
            "pg_catalog.sum(d) FROM fine GROUP BY 2\n"
            " ON CONFLICT (span, bucket) DO UPDATE SET records = c.records OPERATOR(pg_catalog.+) "
            "excluded.records;\n"
            "IF pg_catalog.random() OPERATOR(pg_catalog.<) 0.01::double precision THEN PERFORM " +
            forget +
            "(); END IF;\n"
            "END\n");
    sql += function(onInsert, "trigger",
                    "BEGIN\n"
                    "INSERT INTO " +
                        changes() +
                        " (bucket, delta)\n"
                        " SELECT " +
                        key + " OPERATOR(pg_catalog.>>) " + fine +
                        "::integer, pg_catalog.count(*) FROM "
                        "new_rows GROUP BY 1;\n"
                        "PERFORM " +
                        fold + "();\n" + notifyUnlessAnnounced +
                        "RETURN NULL;\n"
                        "END\n");
    sql += function(onDelete, "trigger",
                    "BEGIN\n"
                    "INSERT INTO " +
                        changes() +
                        " (bucket, delta)\n"
                        " SELECT " +
                        key + " OPERATOR(pg_catalog.>>) " + fine +
                        "::integer, OPERATOR(pg_catalog.-) "
                        "pg_catalog.count(*) FROM old_rows\n"
                        " GROUP BY 1;\n"
                        "PERFORM " +
                        fold + "();\n" + notifyUnlessAnnounced +
                        "RETURN NULL;\n"
                        "END\n");
    // Codigo is an identity column the operators may not change, so a change never moves a record
    // between ranges; it only has to be announced.
    sql += function(onUpdate, "trigger", "BEGIN\n" + notifyUnlessAnnounced + "RETURN NULL;\nEND\n");
    sql += function(onTruncate, "trigger",
                    "BEGIN\n" + takeLock + "DELETE FROM " + changes() +
                        ";\n"
                        "DELETE FROM " +
                        counts() + ";\n" + notify +
                        "RETURN NULL;\n"
                        "END\n");
    // The table is counted, and the changes it already holds dropped, in one statement, so under
    // one snapshot: a save committed before it is in the count and its change gone, one
    // committed after it has its change left for the next fold. So the desks' saves go on while
    // the table is counted again.
    sql += function(rebuildFunction(), "void",
                    "BEGIN\n" + takeLock + "DELETE FROM " + counts() +
                        ";\n"
                        "WITH gone AS (DELETE FROM " +
                        changes() +
                        "),\n"
                        " fine AS (SELECT " +
                        key + " OPERATOR(pg_catalog.>>) " + fine +
                        "::integer AS bucket, "
                        "pg_catalog.count(*) AS records\n"
                        "          FROM " +
                        table +
                        " GROUP BY 1),\n"
                        " f AS (INSERT INTO " +
                        counts() +
                        " (span, bucket, records) SELECT 0::smallint, bucket, records "
                        "FROM fine)\n"
                        "INSERT INTO " +
                        counts() +
                        " (span, bucket, records)\n"
                        " SELECT 1::smallint, bucket OPERATOR(pg_catalog.>>) " +
                        perCoarse +
                        "::integer, "
                        "pg_catalog.sum(records) FROM fine\n"
                        " GROUP BY 2;\n"
                        "PERFORM " +
                        forget +
                        "();\n"
                        "END\n");

    // Saves go through these two, so the operators can neither forge a save id (one that would
    // never be cleaned) nor read another desk's.
    QByteArray names;
    QByteArray params;
    int n = 1;
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            names += (names.isEmpty() ? "" : ", ") + TableSchema::quoted(column.name);
            params += (params.isEmpty() ? "$" : ", $") + QByteArray::number(++n);
        }
    }
    sql += "CREATE OR REPLACE FUNCTION " + saveFunction() + saveSignature() + " RETURNS bigint" + definer +
           " AS $f$\nDECLARE k bigint;\nBEGIN\nINSERT INTO " + table + " (" + names + ") VALUES (" + params +
           ") RETURNING " + key + " INTO k;\nIF $1 IS NOT NULL THEN INSERT INTO " + saves() +
           " (save_id, codigo) VALUES ($1, k); END IF;\nRETURN k;\nEND $f$;\n";
    sql += "CREATE OR REPLACE FUNCTION " + savedFunction() + "(uuid) RETURNS bigint" + definer +
           " STABLE AS $f$\nBEGIN\nRETURN (SELECT codigo FROM " + saves() +
           " WHERE save_id OPERATOR(pg_catalog.=) $1);\nEND $f$;\n";
    // Deleting through a function too leaves the operators no right on the table that would let
    // them LOCK it against every desk's saves.
    sql += "CREATE OR REPLACE FUNCTION " + deleteFunction() + "(bigint) RETURNS boolean" + definer +
           " AS $f$\nBEGIN\nDELETE FROM " + table + " WHERE " + key +
           " OPERATOR(pg_catalog.=) $1;\nRETURN FOUND;\n"
           "END $f$;\n";

    const auto trigger = [&](const QByteArray& function, const char* suffix, const QByteArray& when,
                             const QByteArray& referencing = {}) {
        const QByteArray triggerName = TableSchema::quoted(m_schema.sqlTable + QLatin1String(suffix));
        return "DROP TRIGGER IF EXISTS " + triggerName + " ON " + table + ";\nCREATE TRIGGER " + triggerName +
               " " + when + " ON " + table + " " + referencing + "FOR EACH STATEMENT EXECUTE FUNCTION " +
               function + "();\n";
    };
    sql += trigger(onInsert, "_counts_insert", "AFTER INSERT", "REFERENCING NEW TABLE AS new_rows ");
    sql += trigger(onDelete, "_counts_delete", "AFTER DELETE", "REFERENCING OLD TABLE AS old_rows ");
    sql += trigger(onUpdate, "_changed", "AFTER UPDATE");
    sql += trigger(onTruncate, "_counts_truncate", "AFTER TRUNCATE");

    const QByteArray tables = table + ", " + counts() + ", " + changes() + ", " + saves() + ", " + lock;
    for (const QByteArray& each : {table, counts(), changes(), saves(), lock}) {
        sql += "ALTER TABLE " + each + " OWNER TO " + owner + ";\n"; // the table's sequence too
    }
    const QList<QByteArray> functions = {forget + "()",
                                         fold + "()",
                                         onInsert + "()",
                                         onDelete + "()",
                                         onUpdate + "()",
                                         onTruncate + "()",
                                         rebuildFunction() + "()",
                                         saveFunction() + saveSignature(),
                                         savedFunction() + "(uuid)",
                                         deleteFunction() + "(bigint)"};
    for (const QByteArray& function : functions) {
        sql += "ALTER FUNCTION " + function + " OWNER TO " + owner + ";\n";
        sql += "REVOKE ALL ON FUNCTION " + function + " FROM PUBLIC;\n";
    }
    sql += "REVOKE ALL ON " + tables + " FROM PUBLIC, " + role + ";\n";
    QByteArray changeable;
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            changeable += (changeable.isEmpty() ? "" : ", ") + TableSchema::quoted(column.name);
        }
    }
    sql += "GRANT USAGE ON SCHEMA " + m_schemaName + " TO " + owner + ", " + role + ";\n";
    // Rights on the columns but Codigo: an operator can neither choose a code (OVERRIDING SYSTEM
    // VALUE needs the right to insert into it) nor change one.
    sql += "GRANT SELECT ON " + table + " TO " + role + ";\n";
    sql +=
        "GRANT INSERT (" + changeable + "), UPDATE (" + changeable + ") ON " + table + " TO " + role + ";\n";
    sql += "GRANT SELECT ON " + counts() + ", " + changes() + " TO " + role + ";\n";
    // Reading (not advancing) the numbering lets a copy taken with an operator's login record the
    // last code ever given, so a register moved from it never gives a code twice.
    sql += "DO $g$ BEGIN EXECUTE pg_catalog.format('GRANT SELECT ON SEQUENCE %s TO %I'::text, "
           "pg_catalog.pg_get_serial_sequence(" +
           textLiteral(table) + "::text, " +
           textLiteral(m_schema.columns.value(m_schema.keyColumn).name.toUtf8()) + "::text), " +
           textLiteral(operatorsRole().toUtf8()) + "::text); END $g$;\n";
    sql += "GRANT EXECUTE ON FUNCTION " + saveFunction() + saveSignature() + ", " + savedFunction() +
           "(uuid), " + deleteFunction() + "(bigint) TO " + role + ";\n";
    // Rebuilding only counts the table again: harmless, and lets a desk repair counts an
    // administrator's manual change upset.
    sql += "GRANT EXECUTE ON FUNCTION " + rebuildFunction() + "() TO " + role + ";\n";
    sql += "SELECT " + rebuildFunction() + "();\n";
    return sql;
}

// Roles other than the schema's owner and the register's owner that may create objects in the
// schema. With revoke, takes that right from them; otherwise refuses, naming the statements
// that do it.
QStringList ServerRegister::checkSchemaCreate(Connection& connection, const QString& schemaName,
                                              const QString& quotedName, bool revoke) const
{
    const Result creators = connection.exec(
        "SELECT CASE WHEN a.grantee OPERATOR(pg_catalog.=) 0::oid THEN 'PUBLIC'::text ELSE "
        "pg_catalog.quote_ident(r.rolname::text) END FROM pg_catalog.pg_namespace n, "
        "LATERAL pg_catalog.aclexplode(n.nspacl) a LEFT JOIN pg_catalog.pg_roles r ON r.oid "
        "OPERATOR(pg_catalog.=) "
        "a.grantee WHERE n.nspname OPERATOR(pg_catalog.=) $1::name AND a.privilege_type "
        "OPERATOR(pg_catalog.=) "
        "'CREATE'::text AND a.grantee OPERATOR(pg_catalog.<>) n.nspowner AND (r.rolname IS NULL OR r.rolname "
        "OPERATOR(pg_catalog.<>) $2::name) ORDER BY 1",
        {schemaName, ownerRole()});
    QStringList names;
    QStringList statements;
    for (int row = 0; row < creators.rows(); ++row) {
        names << creators.text(row, 0);
        statements << QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM %2;").arg(quotedName, names.last());
    }
    if (!revoke && !statements.isEmpty()) {
        throw Error(
            QStringLiteral("in the schema %1 of the database, roles other than its owner may create objects "
                           "(%2), and such an object could stand in for what the register's functions call "
                           "and run with the register's rights. Nothing was changed. Run %3 as the "
                           "administrator, or run quelmora-init again with --revoke-public-create to have it "
                           "done")
                .arg(quotedName, names.join(QStringLiteral(", ")), statements.join(QLatin1Char(' '))));
    }
    for (const QString& statement : statements) {
        connection.execAll(statement.toUtf8());
    }
    return statements;
}

QStringList ServerRegister::install(Connection& connection, bool revokeCreate) const
{
    QStringList done;
    const Result database = connection.exec(
        "SELECT pg_catalog.pg_encoding_to_char(d.encoding), pg_catalog.current_database(), "
        "pg_catalog.current_schema(), r.rolsuper OR r.rolcanlogin, "
        "pg_catalog.quote_ident(pg_catalog.current_schema()::text) FROM pg_catalog.pg_database d LEFT JOIN "
        "pg_catalog.pg_roles r ON r.rolname OPERATOR(pg_catalog.=) $1::name WHERE d.datname "
        "OPERATOR(pg_catalog.=) "
        "pg_catalog.current_database()",
        {ownerRole()});
    if (database.rows() != 1 || database.isNull(0, 2)) {
        throw Error(QStringLiteral("the database has no schema to create the register in"));
    }
    if (database.text(0, 0) != QLatin1String("UTF8")) {
        throw Error(
            QStringLiteral("the database '%1' is encoded in %2, not UTF8, so names would not keep their "
                           "letters; create it with ENCODING 'UTF8'. Nothing was changed")
                .arg(database.text(0, 1), database.text(0, 0)));
    }
    if (database.text(0, 3) == QLatin1String("t")) {
        throw Error(
            QStringLiteral("the role %1, which owns the register, may log in or is a superuser: it must be "
                           "neither (ALTER ROLE %1 NOLOGIN NOSUPERUSER;). Nothing was changed")
                .arg(ownerRole()));
    }
    const QString schemaName = database.text(0, 2);
    const ServerRegister qualified(m_schema, database.text(0, 4).toUtf8());
    connection.execAll("BEGIN");
    try {
        // Nothing below may find an object anyone else made: every name is qualified.
        connection.execAll("SET LOCAL search_path = pg_catalog, pg_temp");
        // Two administrators running this at once must not both create the table.
        connection.exec("SELECT pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext($1::text))",
                        {m_schema.sqlTable + QLatin1String("_init")});
        for (const QString& revoked :
             checkSchemaCreate(connection, schemaName, database.text(0, 4), revokeCreate)) {
            done << QStringLiteral(
                        "took from others the right to create objects in the register's schema: %1")
                        .arg(revoked);
        }
        const Result existing = connection.exec(
            "SELECT a.attname, t.typname, a.attidentity, a.atttypmod FROM pg_catalog.pg_attribute a JOIN "
            "pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) a.atttypid WHERE a.attrelid "
            "OPERATOR(pg_catalog.=) "
            "pg_catalog.to_regclass($1::text) AND a.attnum OPERATOR(pg_catalog.>) 0::smallint AND NOT "
            "a.attisdropped "
            "ORDER BY a.attnum",
            {QString::fromUtf8(qualified.table())});
        if (existing.rows() == 0) {
            QByteArray create = "CREATE TABLE " + qualified.table() + " (";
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
                throw Error(
                    QStringLiteral("the database already holds a table '%1' that is not a register of "
                                   "passengers (its columns differ). Nothing was changed; use another "
                                   "database")
                        .arg(m_schema.sqlTable));
            }
            done << QStringLiteral("the table %1 is already there; kept as it is").arg(m_schema.sqlTable);
        }
        const QByteArray owner = TableSchema::quoted(ownerRole());
        const QByteArray operators = TableSchema::quoted(operatorsRole());
        connection.execAll(
            "DO $r$ BEGIN\n"
            "IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname OPERATOR(pg_catalog.=) '" +
            ownerRole().toUtf8() + "'::name) THEN CREATE ROLE " + owner +
            " NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOINHERIT NOREPLICATION NOBYPASSRLS; END IF;\n"
            "IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname OPERATOR(pg_catalog.=) '" +
            operatorsRole().toUtf8() + "'::name) THEN CREATE ROLE " + operators +
            " NOLOGIN; END IF;\nEND $r$");
        connection.execAll(qualified.definition());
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
    done << QStringLiteral("counts, save ids and rights are in place, owned by the role %1").arg(ownerRole());
    return done;
}

Connection::Statement ServerRegister::columnsStatement() const
{
    return {"SELECT a.attname, t.typname, a.attidentity FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
            "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped",
            {QString::fromUtf8(m_schema.table())},
            false};
}

void ServerRegister::checkColumns(Connection& connection, const QString& where) const
{
    const Connection::Statement statement = columnsStatement();
    checkColumns(connection.exec(statement.sql, statement.values), where);
}

void ServerRegister::checkColumns(Result columns, const QString& where) const
{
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
        stored.insert(columns.text(row, 0).toUpper(),
                      {columns.text(row, 1), !columns.text(row, 2).isEmpty()});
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

// A register made by an earlier quelmora-init has no functions to save through: that too is a
// register to complete.
Connection::Statement ServerRegister::rightsStatement() const
{
    QByteArray rights =
        "SELECT to_regclass($2) IS NOT NULL AND to_regclass($3) IS NOT NULL AND to_regclass($4) IS "
        "NOT NULL AND to_regprocedure($5) IS NOT NULL AND to_regprocedure($6) IS NOT NULL AND "
        "to_regprocedure($7) IS NOT NULL, has_table_privilege($1, 'SELECT') AND CASE WHEN "
        "to_regprocedure($5) IS NOT NULL AND to_regprocedure($6) IS NOT NULL AND to_regprocedure($7) IS NOT "
        "NULL "
        "THEN has_function_privilege($5, 'EXECUTE') AND has_function_privilege($6, 'EXECUTE') AND "
        "has_function_privilege($7, 'EXECUTE') END";
    QList<QVariant> values{QString::fromUtf8(m_schema.table()),
                           QString::fromUtf8(counts()),
                           QString::fromUtf8(changes()),
                           QString::fromUtf8(saves()),
                           QString::fromUtf8(saveFunction() + saveSignature()),
                           QString::fromUtf8(savedFunction() + "(uuid)"),
                           QString::fromUtf8(deleteFunction() + "(bigint)")};
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            values.append(column.name);
            const QByteArray n = QByteArray::number(values.size());
            rights += " AND has_column_privilege($1, $" + n +
                      "::text, 'INSERT') AND has_column_privilege($1, $" + n + "::text, 'UPDATE')";
        }
    }
    return {rights, values, false};
}

void ServerRegister::checkRights(const Result& checked, const Connection& connection, const QString& where) const
{
    if (checked.text(0, 0) != QLatin1String("t")) {
        throw TableSchema::MissingTable(
            QStringLiteral(
                "%1: Cannot open the register on the server %2: the register there is not complete "
                "(its counts or the functions that save are missing)")
                .arg(m_schema.owner, where));
    }
    if (checked.text(0, 1) != QLatin1String("t")) {
        throw Error(
            QStringLiteral("%1: Cannot open the register on the server %2: the login '%3' may not read and "
                           "change passengers there. Ask the administrator to add your login to the group "
                           "%4, then start the program again")
                .arg(m_schema.owner, where, connection.user(), operatorsRole()));
    }
}

std::vector<Result> ServerRegister::validate(Connection& connection, const QString& where,
                                             const std::vector<Connection::Statement>& then) const
{
    std::vector<Connection::Statement> statements{columnsStatement(), rightsStatement()};
    statements.insert(statements.end(), then.begin(), then.end());
    std::vector<Result> results = connection.pipeline(statements);
    checkColumns(connection.accept(std::move(results[0])), where);
    checkRights(connection.accept(std::move(results[1])), connection, where);
    results.erase(results.begin(), results.begin() + 2);
    return results;
}

void ServerRegister::rebuildCounts(Connection& connection) const
{
    connection.exec("SELECT " + rebuildFunction() + "()");
}

} // namespace qm::pg
