// Making the register on a server, or bringing an existing one up to date: the administrator's
// quelmora-init --server.
#include "../Error.h"
#include "../RegisterLayout.h"
#include "RegisterIntruders.h"
#include "ServerRegister.h"
#include "SqlText.h"

namespace qm::pg {

namespace {

// The text goes straight into createTable()'s statement, and what it makes must pass
// checkExistingTable() on the next run, so change the two together. GENERATED ALWAYS makes the
// server refuse an ordinary insert that supplies its own key, which is why the save function
// leaves that column out and reads the key back with RETURNING.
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

const QString NothingChanged = QStringLiteral("Nothing was changed.");

} // namespace

// Roles other than the schema's owner and the register's owner that may create objects in the
// schema. With revoke, takes that right from them; otherwise refuses, naming the statements
// that do it.
QStringList ServerRegister::checkSchemaCreate(Connection& connection, bool revoke) const
{
    // The server quotes the name because it is pasted into REVOKE statements, where a parameter
    // cannot stand for an identifier.
    const QString quotedName =
        connection.exec("SELECT pg_catalog.quote_ident($1::text)", {m_schema.sqlSchema}).text(0, 0);
    // aclexplode gives one row per grantee and right. PUBLIC appears as grantee 0 and has no row
    // in pg_roles, so the LEFT JOIN and the test for a null rolname keep it in the result. A
    // schema whose rights were never altered has a null nspacl and yields no rows, which fits the
    // default of only the owner creating there.
    const Result creators = connection.exec(
        "SELECT CASE WHEN a.grantee OPERATOR(pg_catalog.=) 0::oid THEN 'PUBLIC'::text ELSE "
        "pg_catalog.quote_ident(r.rolname::text) END FROM pg_catalog.pg_namespace n, "
        "LATERAL pg_catalog.aclexplode(n.nspacl) a LEFT JOIN pg_catalog.pg_roles r ON r.oid "
        "OPERATOR(pg_catalog.=) "
        "a.grantee WHERE n.nspname OPERATOR(pg_catalog.=) $1::name AND a.privilege_type "
        "OPERATOR(pg_catalog.=) "
        "'CREATE'::text AND a.grantee OPERATOR(pg_catalog.<>) n.nspowner AND (r.rolname IS NULL OR r.rolname "
        "OPERATOR(pg_catalog.<>) $2::name) ORDER BY 1",
        {m_schema.sqlSchema, ownerRole()});
    QStringList names;
    QStringList statements;
    for (int row = 0; row < creators.rows(); ++row) {
        names << creators.text(row, 0);
        statements << QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM %2;").arg(quotedName, names.last());
    }
    // The error carries every statement at once, so the administrator can run them as they stand.
    // It leaves through install()'s catch, which rolls back.
    if (!revoke && !statements.isEmpty()) {
        throw Error(
            QStringLiteral("in the schema %1 of the database, roles other than its owner may create objects "
                           "(%2), and such an object could stand in for what the register's functions call "
                           "and run with the register's rights. Nothing was changed. Run %3 as the "
                           "administrator, or run quelmora-init again with --revoke-public-create to have it "
                           "done")
                .arg(quotedName, names.join(QStringLiteral(", ")), statements.join(QLatin1Char(' '))));
    }
    // These run inside install()'s transaction, so a later failure gives the rights back. Without
    // revoke the list is empty by now and the loop does nothing.
    for (const QString& statement : statements) {
        connection.execAll(statement.toUtf8());
    }
    return statements;
}

// Three outcomes: false when there is no such table, true when its columns match the schema in
// number, order, name and type, and an exception for anything else.
bool ServerRegister::checkExistingTable(Connection& connection) const
{
    // to_regclass gives null for a missing table, so the comparison matches nothing and no rows
    // come back. System columns have attnum below 1, and dropped columns keep their row in
    // pg_attribute, so both are filtered out before the columns are counted and compared by
    // position.
    const Result existing = connection.exec(
        "SELECT a.attname, t.typname, a.attidentity, a.atttypmod FROM pg_catalog.pg_attribute a JOIN "
        "pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) a.atttypid WHERE a.attrelid "
        "OPERATOR(pg_catalog.=) "
        "pg_catalog.to_regclass($1::text) AND a.attnum OPERATOR(pg_catalog.>) 0::smallint AND NOT "
        "a.attisdropped "
        "ORDER BY a.attnum",
        {QString::fromUtf8(table())});
    if (existing.rows() == 0) {
        return false;
    }
    // Only a table with exactly the register's columns is taken as one.
    bool same = existing.rows() == m_schema.columns.size();
    for (int i = 0; same && i < m_schema.columns.size(); ++i) {
        const TableSchema::Column& column = m_schema.columns[i];
        const QString type = existing.text(i, 1);
        // attidentity is empty for an ordinary column and holds a letter for either form of
        // identity, so GENERATED BY DEFAULT passes here as well as ALWAYS.
        const bool identity = !existing.text(i, 2).isEmpty();
        switch (column.kind) {
        case FieldKind::AutoInc:
            // A bigint key is accepted too, though createTable() makes an integer one: the
            // register's functions pass the key as bigint.
            same = identity && (type == QLatin1String("int4") || type == QLatin1String("int8"));
            break;
        case FieldKind::String:
            // For varchar the server stores the declared length plus 4 in atttypmod: varchar(40)
            // reads back as 44. A varchar without a length has -1 and is refused.
            same = type == QLatin1String("varchar") && existing.int64(i, 3) == column.size + 4;
            break;
        case FieldKind::Date:
            same = type == QLatin1String("date");
            break;
        }
        same = same && existing.text(i, 0) == column.name;
    }
    if (!same) {
        throw Error(
            QStringLiteral("the database already holds a table '%1' that is not a register of passengers "
                           "(its columns differ). Nothing was changed; use another database")
                .arg(m_schema.sqlTable));
    }
    return true;
}

// There is no IF NOT EXISTS on purpose: install() calls this only after checkExistingTable() found
// nothing, so a table that turns up regardless makes the statement fail instead of being adopted
// unchecked. Indexes come later, from tablesSql().
void ServerRegister::createTable(Connection& connection) const
{
    QByteArray create = "CREATE TABLE " + table() + " (";
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        create += (i ? ", " : "") + TableSchema::quoted(m_schema.columns[i].name) + ' ' +
                  columnType(m_schema.columns[i]);
    }
    connection.execAll(create + ")");
}

// The first checks run before the transaction opens, so their errors have nothing to undo. The
// rest is one transaction that can be run again over an existing register. The lines returned tell
// the administrator what was done, and a failure returns none of them.
QStringList ServerRegister::install(Connection& connection, bool revokeCreate) const
{
    // The SQL below is built from this object, whose schema is filled in: with search_path cut
    // down to pg_catalog, a table name without its schema would not be found.
    const ServerRegister qualified(m_schema.sqlSchema.isEmpty() ? located(m_schema, connection.settings())
                                                                : m_schema);
    const QString schemaName = qualified.schema().sqlSchema;

    QStringList done;
    // The LEFT JOIN keeps the database's row when the owner role does not exist yet. The fourth
    // column is then null rather than "t", so the check on the role passes and the role is created
    // further down.
    const Result database =
        connection.exec("SELECT pg_catalog.pg_encoding_to_char(d.encoding), pg_catalog.current_database(), "
                        "(SELECT n.oid FROM pg_catalog.pg_namespace n WHERE n.nspname OPERATOR(pg_catalog.=) "
                        "$2::name) IS NOT NULL, "
                        "r.rolsuper OR r.rolcanlogin FROM pg_catalog.pg_database d LEFT JOIN "
                        "pg_catalog.pg_roles r ON r.rolname "
                        "OPERATOR(pg_catalog.=) $1::name WHERE d.datname OPERATOR(pg_catalog.=) "
                        "pg_catalog.current_database()",
                        {ownerRole(), schemaName});
    if (database.rows() != 1) {
        throw Error(QStringLiteral("the database cannot be read"));
    }
    if (database.text(0, 0) != QLatin1String("UTF8")) {
        throw Error(
            QStringLiteral("the database '%1' is encoded in %2, not UTF8, so names would not keep their "
                           "letters; create it with ENCODING 'UTF8'. Nothing was changed")
                .arg(database.text(0, 1), database.text(0, 0)));
    }
    if (database.text(0, 2) != QLatin1String("t")) {
        throw Error(
            QStringLiteral("the database '%1' has no schema '%2' to create the register in (the "
                           "search_path in the connection's options names it). Create it first "
                           "(CREATE SCHEMA %3;) or correct the options. Nothing was changed")
                .arg(database.text(0, 1), schemaName, QString::fromUtf8(TableSchema::quoted(schemaName))));
    }
    // The register's functions are SECURITY DEFINER and run with this role's rights, so a
    // superuser here would lend those rights to every operator who calls one.
    if (database.text(0, 3) == QLatin1String("t")) {
        throw Error(
            QStringLiteral("the role %1, which owns the register, may log in or is a superuser: it must be "
                           "neither (ALTER ROLE %1 NOLOGIN NOSUPERUSER;). Nothing was changed")
                .arg(ownerRole()));
    }
    // PostgreSQL undoes CREATE, ALTER, GRANT and even CREATE ROLE on rollback, so up to the COMMIT
    // any error leaves the database as it was.
    connection.execAll("BEGIN");
    try {
        // The session sees only pg_catalog from its start (Connection); said again here so that
        // this holds whoever made the connection.
        connection.execAll("SET LOCAL search_path = pg_catalog, pg_temp");
        // Two administrators running this at once must not both create the table.
        connection.exec("SELECT pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext($1::text))",
                        {m_schema.sqlTable + QLatin1String("_init")});
        for (const QString& revoked : qualified.checkSchemaCreate(connection, revokeCreate)) {
            done << QStringLiteral(
                        "took from others the right to create objects in the register's schema: %1")
                        .arg(revoked);
        }
        const Result described =
            connection.exec("SELECT pg_catalog.to_regclass($1::text) IS NOT NULL, "
                            "pg_catalog.obj_description(pg_catalog.to_regclass($1::text), 'pg_class'::name)",
                            {QString::fromUtf8(qualified.table())});
        // A missing table counts as the current layout, so a fresh install is neither refused as
        // newer nor reported as an upgrade.
        const int layout = described.text(0, 0) == QLatin1String("t")
                               ? RegisterLayout::ofServerComment(described.text(0, 1))
                               : RegisterLayout::Server;
        // Refused before functionsSql() runs, whose CREATE OR REPLACE would put this program's
        // functions over those of a newer layout.
        if (layout > RegisterLayout::Server) {
            throw Error(QStringLiteral("the register in the schema %1 of the database %2: %3")
                            .arg(schemaName, database.text(0, 1),
                                 RegisterLayout::newerMessage(layout, RegisterLayout::Server)));
        }
        // Before anything there is adopted: CREATE ... IF NOT EXISTS would keep a table someone
        // else made, with whatever fires on it.
        RegisterIntruders(qualified).refuse(connection, NothingChanged);
        const bool tableThere = qualified.checkExistingTable(connection);
        if (tableThere) {
            done << QStringLiteral("the table %1 is already there; kept as it is").arg(m_schema.sqlTable);
        } else {
            qualified.createTable(connection);
            done << QStringLiteral("created the table %1").arg(m_schema.sqlTable);
        }
        const QByteArray owner = TableSchema::quoted(ownerRole());
        const QByteArray operators = TableSchema::quoted(operatorsRole());
        // CREATE ROLE has no IF NOT EXISTS, hence the block. Roles belong to the whole cluster, so
        // another database's register may have made them already; they are then used as found.
        // Both must exist before rightsSql() names them.
        connection.execAll(
            "DO $r$ BEGIN\n"
            "IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname OPERATOR(pg_catalog.=) " +
            sql::literal(ownerRole().toUtf8()) + "::name) THEN CREATE ROLE " + owner +
            " NOLOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS; END IF;\n"
            "IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname OPERATOR(pg_catalog.=) " +
            sql::literal(operatorsRole().toUtf8()) + "::name) THEN CREATE ROLE " + operators +
            " NOLOGIN; END IF;\nEND $r$");
        // The order matters: the update function returns rows of the table's type, the triggers
        // name their functions, and rightsSql() changes the owner of tables and functions that
        // must already be there.
        connection.execAll(qualified.tablesSql() + qualified.functionsSql() + qualified.triggersSql() +
                           qualified.rightsSql());
        // Needs the table in place, since it counts the rows outside the range. It adds its own
        // lines to done, and returns nothing to run once every date check is already validated.
        const QByteArray checks = qualified.dateChecksSql(connection, done);
        if (!checks.isEmpty()) {
            connection.execAll(checks);
        }
        // Rows in an adopted table were stored before these triggers existed, so no trigger
        // counted them; a full count makes the figures right whatever was there before.
        connection.execAll("SELECT " + qualified.rebuildFunction() + "()");
        // The next run reads the layout back from this comment. It commits together with the
        // objects it describes, so a failed upgrade leaves the old comment standing.
        connection.execAll("COMMENT ON TABLE " + qualified.table() + " IS " +
                           sql::literal(RegisterLayout::serverComment().toUtf8()));
        if (layout < RegisterLayout::Server) {
            done << QStringLiteral("upgraded the register from layout %1 to layout %2: operators now change "
                                   "passengers only through the register's functions, a session that stalls "
                                   "them is ended after %3 seconds, and travel dates are kept to %4 to %5. "
                                   "Desks of an earlier version can no longer open it: upgrade them too")
                        .arg(layout)
                        .arg(RegisterLayout::Server)
                        .arg(StallSeconds)
                        .arg(QLatin1String(FirstDate), QLatin1String(LastDate));
        }
        connection.execAll("COMMIT");
    } catch (...) {
        // A lost connection needs no ROLLBACK, as the server drops the open transaction itself. A
        // failure of the ROLLBACK is swallowed so that the administrator sees the error that
        // stopped the install, which the throw below passes on.
        if (connection.isOpen()) {
            try {
                connection.execAll("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
    done << QStringLiteral("counts, save ids and rights are in place, owned by the role %1; operators read "
                           "passengers and change them only through the register's functions")
                .arg(ownerRole());
    return done;
}

} // namespace qm::pg
