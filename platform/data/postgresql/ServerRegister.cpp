/*
 * Derives the names and signatures of a register's database objects from one TableSchema, and
 * checks through a connection that a server holds them in a form the program can use. Names meant
 * for SQL statements go through TableSchema::qualified(), while the lists of names stay bare.
 * validate() is the main path: it sends the catalog query and the rights query together, then
 * judges the columns before the rights, because the second answer can be relied on only when the
 * table is there. The one state is m_schema, so the server's schema has to be put into it, as
 * located() does, before the object is made.
 */
#include "ServerRegister.h"

#include "../Error.h"
#include "../RegisterLayout.h"
#include "Connection.h"
#include "Version.h"

#include <QHash>
#include <utility>

namespace qm::pg {

namespace {

// The kind a server column stands for, named as the file's messages name kinds.
QString serverKind(const QString& type, bool identity)
{
    // Identity matters only for integers: an int8 identity column is AutoInc and a plain int8 is
    // Integer, so a key column without its identity shows up as a type mismatch.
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
    // Must be tested before "time", which is also how "timestamp" and "timestamptz" begin; the
    // other way round both would be taken for Time.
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
    // A type with no kind here keeps the server's own name, so the mismatch message can say, for
    // example, "actual: uuid".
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
    // PostgreSQL accepts a setting it does not know only when its name has a prefix and a dot.
    return "quelmora.announces_saves";
}

QByteArray ServerRegister::channel(const TableSchema& schema)
{
    // Quoted because LISTEN takes an identifier, and PostgreSQL folds an unquoted one to lower
    // case.
    return TableSchema::quoted(schema.sqlTable);
}

ServerRegister::ServerRegister(const TableSchema& schema) : m_schema(schema) {}

TableSchema ServerRegister::located(const TableSchema& schema, const ServerSettings& settings)
{
    // Works on a copy, so the caller's definition keeps the schema it had.
    TableSchema located = schema;
    located.sqlSchema = Connection::registerSchema(settings);
    return located;
}

QByteArray ServerRegister::name(const char* suffix) const
{
    // The suffix joins the bare table name before the whole is qualified; added afterwards, it
    // would fall outside any quotes around the name.
    return m_schema.qualified(m_schema.sqlTable + QLatin1String(suffix));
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

QByteArray ServerRegister::updateFunction() const
{
    return name("_update");
}

QByteArray ServerRegister::endStallsFunction() const
{
    return name("_end_stalls");
}

QByteArray ServerRegister::saveSignature() const
{
    // The key is left out because the server assigns it, and every kind other than Date travels as
    // varchar. A key, a String and a Date column give "(uuid, varchar, date)". PostgreSQL finds a
    // function by its exact argument types, so this text has to agree with the function as it was
    // created, or rightsStatement() reports it missing.
    QByteArray types = "(uuid";
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            types += column.kind == FieldKind::Date ? ", date" : ", varchar";
        }
    }
    return types + ")";
}

QByteArray ServerRegister::updateSignature() const
{
    QByteArray values;
    for (const TableSchema::Column& column : m_schema.columns) {
        if (column.kind != FieldKind::AutoInc) {
            values += column.kind == FieldKind::Date ? ", date" : ", varchar";
        }
    }
    // The list goes in twice, first for the new values and then for the old ones: a key, a String
    // and a Date column give "(bigint, varchar, date, varchar, date)". Each list begins with its
    // own comma, which is why none is written here.
    return "(bigint" + values + values + ")";
}

QStringList ServerRegister::tableNames() const
{
    const QString t = m_schema.sqlTable;
    // constraintNames() expects a primary key for each name in this list, so a table added here
    // needs one called by its name and "_pkey".
    return {t, t + QLatin1String("_counts"), t + QLatin1String("_count_changes"), t + QLatin1String("_saves"),
            t + QLatin1String("_counts_lock")};
}

QStringList ServerRegister::functionNames() const
{
    QStringList names;
    // The suffixes that also have an accessor above, such as "_save" and "_counts_rebuild", must
    // be changed in both places together.
    for (const char* suffix :
         {"_saves_forget", "_counts_fold", "_counts_insert", "_counts_delete", "_changed", "_counts_truncate",
          "_counts_rebuild", "_save", "_saved", "_delete", "_update", "_end_stalls"}) {
        names << m_schema.sqlTable + QLatin1String(suffix);
    }
    return names;
}

QStringList ServerRegister::triggerNames() const
{
    QStringList names;
    // Each of these is also in functionNames(). A trigger and a function can share a name because
    // PostgreSQL keeps them in separate catalogs.
    for (const char* suffix : {"_counts_insert", "_counts_delete", "_changed", "_counts_truncate"}) {
        names << m_schema.sqlTable + QLatin1String(suffix);
    }
    return names;
}

QStringList ServerRegister::constraintNames() const
{
    QStringList names;
    for (const QString& table : tableNames()) {
        // PostgreSQL itself gives a primary key this name when the statement that creates the
        // table names none.
        names << table + QLatin1String("_pkey");
    }
    names << m_schema.sqlTable + QLatin1String("_counts_lock_one_check");
    for (const TableSchema::Column& column : m_schema.columns) {
        // Each Date column adds one name: a column "Alta" in a table "t" gives "t_Alta_range".
        if (column.kind == FieldKind::Date) {
            names << m_schema.sqlTable + QLatin1Char('_') + column.name + QLatin1String("_range");
        }
    }
    return names;
}

// Found by name in the catalogs rather than through the search path, so that a missing schema
// (a search_path in the file's options that names none) tells apart from a missing table.
Connection::Statement ServerRegister::columnsStatement() const
{
    // The left joins let one query tell three cases apart: no rows when the schema is missing, one
    // row with "f" in the fourth column when only the table is, and otherwise a row for each
    // column. The filter on attnum leaves out system columns, and attisdropped those deleted
    // earlier. Operators are written with their schema so that the session's search path cannot
    // change which one runs. checkColumns() reads the results by position, so their order must not
    // change.
    return {
        "SELECT a.attname, t.typname, a.attidentity, c.oid IS NOT NULL, pg_catalog.obj_description(c.oid, "
        "'pg_class'::name) FROM pg_catalog.pg_namespace n "
        "LEFT JOIN pg_catalog.pg_class c ON c.relnamespace OPERATOR(pg_catalog.=) n.oid AND c.relname "
        "OPERATOR(pg_catalog.=) $2::name AND c.relkind OPERATOR(pg_catalog.=) ANY "
        "('{r,p,v,f,m}'::\"char\"[]) "
        "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) c.oid AND a.attnum "
        "OPERATOR(pg_catalog.>) 0::smallint AND NOT a.attisdropped LEFT JOIN pg_catalog.pg_type t ON t.oid "
        "OPERATOR(pg_catalog.=) a.atttypid WHERE n.nspname OPERATOR(pg_catalog.=) $1::name",
        {m_schema.sqlSchema.isEmpty() ? QStringLiteral("public") : m_schema.sqlSchema, m_schema.sqlTable},
        false};
}

void ServerRegister::checkColumns(Connection& connection, const QString& where) const
{
    const Connection::Statement statement = columnsStatement();
    checkColumns(connection.exec(statement.sql, statement.values), where);
}

void ServerRegister::checkColumns(Result columns, const QString& where) const
{
    const QString schemaName = m_schema.sqlSchema.isEmpty() ? QStringLiteral("public") : m_schema.sqlSchema;
    // Comes first because the tests below read row 0, which exists only when the schema was found.
    if (columns.rows() == 0) {
        throw Error(
            QStringLiteral("%1: Cannot open the register on the server %2: its database has no schema "
                           "'%3', which the search_path in the options of the file that names the "
                           "server says holds the register. Correct the file's options (or leave "
                           "search_path out for the schema public)")
                .arg(m_schema.owner, where, schemaName));
    }
    if (columns.text(0, 3) != QLatin1String("t")) {
        const QString in = schemaName == QLatin1String("public")
                               ? QString()
                               : QStringLiteral(" in the schema '%1'").arg(schemaName);
        throw TableSchema::MissingTable(
            QStringLiteral(
                "%1: Cannot open the register on the server %2: its database holds no table '%3'%4")
                .arg(m_schema.owner, where, m_schema.sqlTable, in));
    }
    const int layout = RegisterLayout::ofServerComment(columns.text(0, 4));
    // A newer layout is refused before the columns are compared, since it may have different ones,
    // and the reader would then be told of a missing field instead of a newer register.
    if (layout > RegisterLayout::Server) {
        throw Error(
            QStringLiteral("%1: Cannot open the register on the server %2: %3")
                .arg(m_schema.owner, where, RegisterLayout::newerMessage(layout, RegisterLayout::Server)));
    }
    struct Stored
    {
        QString type;
        bool identity = false;
    };
    QHash<QString, Stored> stored;
    for (int row = 0; row < columns.rows(); ++row) {
        // Names are put in upper case here and in the lookup below, so "codigo" on the server
        // matches "Codigo" in the definition. The server's identity mark is an empty text for an
        // ordinary column.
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
        // Kinds are compared as words, so the texts serverKind() returns must be spelled exactly
        // as TableSchema::kindName() spells them.
        if (actual != expected) {
            throw Error(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                            .arg(m_schema.owner, column.label, expected, actual));
        }
    }
    // An older layout is reported only once every column fits, so a table with other columns gets
    // the field's message and not the advice to upgrade.
    if (layout < RegisterLayout::Server) {
        throw Error(
            QStringLiteral("%1: Cannot open the register on the server %2: it has the layout of an earlier "
                           "version of Quelmora (layout %3; this program, version %4, needs layout %5). Ask "
                           "the administrator to upgrade it with quelmora-init --server, which keeps every "
                           "passenger, then start the program again")
                .arg(m_schema.owner, where)
                .arg(layout)
                .arg(QLatin1String(qm::version))
                .arg(RegisterLayout::Server));
    }
}

// A register made by an earlier quelmora-init lacks some of the functions the desks save through:
// that too is a register to complete.
Connection::Statement ServerRegister::rightsStatement() const
{
    // Gives two answers: whether the objects exist, and whether the login may use them. The to_reg
    // functions return null for a missing name, but has_function_privilege() raises an error,
    // hence the CASE, which yields null instead. The table itself has no such guard, so the answer
    // on the columns has to be judged first.
    QByteArray rights =
        "SELECT pg_catalog.to_regclass($2::text) IS NOT NULL AND pg_catalog.to_regclass($3::text) IS NOT "
        "NULL "
        "AND pg_catalog.to_regclass($4::text) IS NOT NULL AND pg_catalog.to_regprocedure($5::text) IS NOT "
        "NULL "
        "AND pg_catalog.to_regprocedure($6::text) IS NOT NULL AND pg_catalog.to_regprocedure($7::text) IS "
        "NOT "
        "NULL AND pg_catalog.to_regprocedure($8::text) IS NOT NULL, pg_catalog.has_table_privilege($1::text, "
        "'SELECT'::text) AND CASE WHEN pg_catalog.to_regprocedure($5::text) IS NOT NULL AND "
        "pg_catalog.to_regprocedure($6::text) IS NOT NULL AND pg_catalog.to_regprocedure($7::text) IS NOT "
        "NULL "
        "AND pg_catalog.to_regprocedure($8::text) IS NOT NULL THEN "
        "pg_catalog.has_function_privilege($5::text, "
        "'EXECUTE'::text) AND pg_catalog.has_function_privilege($6::text, 'EXECUTE'::text) AND "
        "pg_catalog.has_function_privilege($7::text, 'EXECUTE'::text) AND "
        "pg_catalog.has_function_privilege($8::text, 'EXECUTE'::text) END";
    // The order must follow $1 to $8: the table, its three companion tables, then the functions
    // that save, look up a save, delete and update. Each function goes with its argument types,
    // without which to_regprocedure() cannot find it.
    QList<QVariant> values{QString::fromUtf8(m_schema.table()),
                           QString::fromUtf8(counts()),
                           QString::fromUtf8(changes()),
                           QString::fromUtf8(saves()),
                           QString::fromUtf8(saveFunction() + saveSignature()),
                           QString::fromUtf8(savedFunction() + "(uuid)"),
                           QString::fromUtf8(deleteFunction() + "(bigint)"),
                           QString::fromUtf8(updateFunction() + updateSignature())};
    return {rights, values, false};
}

void ServerRegister::checkRights(const Result& checked, const Connection& connection,
                                 const QString& where) const
{
    // Has to come before the test of rights: with a function missing the second answer is null,
    // and the login would be blamed for an incomplete register.
    if (checked.text(0, 0) != QLatin1String("t")) {
        throw TableSchema::MissingTable(
            QStringLiteral(
                "%1: Cannot open the register on the server %2: the register there is not complete "
                "(its counts or the functions that save are missing)")
                .arg(m_schema.owner, where));
    }
    // Anything but "t" is refused, so a null counts as no right.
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
    // The two checks hold places 0 and 1, and the lines below count on that. The caller's
    // statements have already been sent when the checks are judged, so a failed check does not
    // keep them from running.
    std::vector<Connection::Statement> statements{columnsStatement(), rightsStatement()};
    statements.insert(statements.end(), then.begin(), then.end());
    std::vector<Result> results = connection.pipeline(statements);
    checkColumns(connection.accept(std::move(results[0])), where);
    checkRights(connection.accept(std::move(results[1])), connection, where);
    // Drops the two results already used, so that the caller finds the answer to then[0] at index
    // 0 and not at 2.
    results.erase(results.begin(), results.begin() + 2);
    return results;
}

void ServerRegister::rebuildCounts(Connection& connection) const
{
    // The name is joined into the text because SQL cannot take a function's name as a parameter.
    connection.exec("SELECT " + rebuildFunction() + "()");
}

} // namespace qm::pg
