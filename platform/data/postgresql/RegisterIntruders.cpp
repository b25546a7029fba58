/*
 * Lists what in the register's schema, or attached to its tables, does not belong to the register,
 * and stops the work at hand when there is something. The query collects the schema's objects with
 * their owners, leaves out those of superusers, of the current user and, under the register's own
 * names, of the owner role, then adds foreign attachments and role memberships. find passes it the
 * names the register uses and turns the rows into a Found; refuse calls find and builds an error
 * from the result. Whatever the register gains must therefore show up in the name lists, or it is
 * reported as foreign.
 */
#include "RegisterIntruders.h"

#include "../Error.h"

#include <QSet>

namespace qm::pg {

namespace {

// Run only in sessions whose search_path is pg_catalog alone (Connection pins it as the session
// starts), so every name and operator here is the catalog's own.
const QByteArray Query = R"sql(
WITH s AS (SELECT oid FROM pg_catalog.pg_namespace WHERE nspname = $1::name),
trusted AS (SELECT oid FROM pg_catalog.pg_roles WHERE rolsuper OR rolname = current_user),
own AS (SELECT oid FROM pg_catalog.pg_roles WHERE rolname = $2::name),
tabs AS (SELECT c.oid, c.relname, c.relowner FROM pg_catalog.pg_class c, s
         WHERE c.relnamespace = s.oid AND c.relname::text = ANY ($3::text[])),
-- What is attached to the register's tables is looked at once they are the register's own; one
-- anybody else owns is itself a foreign object.
own_tabs AS (SELECT oid, relname FROM tabs WHERE relowner IN (SELECT oid FROM own)),
funcs AS (SELECT p.oid FROM pg_catalog.pg_proc p, s
          WHERE p.pronamespace = s.oid AND p.proname::text = ANY ($4::text[])),
objects (what, owner, ours) AS (
    SELECT CASE c.relkind WHEN 'r' THEN 'table ' WHEN 'p' THEN 'table ' WHEN 'v' THEN 'view '
                WHEN 'm' THEN 'materialized view ' WHEN 'S' THEN 'sequence ' WHEN 'f' THEN 'foreign table '
                WHEN 'c' THEN 'type ' ELSE 'index ' END || c.oid::regclass::text,
           c.relowner,
           (c.relkind = 'r' AND c.oid IN (SELECT oid FROM tabs))
           OR (c.relkind = 'i' AND EXISTS (SELECT FROM pg_catalog.pg_index i
                                           WHERE i.indexrelid = c.oid AND i.indrelid IN (SELECT oid FROM tabs)))
           OR (c.relkind = 'S' AND EXISTS (SELECT FROM pg_catalog.pg_depend d
                                           WHERE d.classid = 'pg_catalog.pg_class'::regclass AND d.objid = c.oid
                                             AND d.refobjid IN (SELECT oid FROM tabs) AND d.deptype IN ('a', 'i')))
    FROM pg_catalog.pg_class c, s WHERE c.relnamespace = s.oid
    UNION ALL
    SELECT 'function ' || p.oid::regprocedure::text, p.proowner, p.oid IN (SELECT oid FROM funcs)
    FROM pg_catalog.pg_proc p, s WHERE p.pronamespace = s.oid
    UNION ALL
    SELECT 'operator ' || o.oid::regoperator::text, o.oprowner, false
    FROM pg_catalog.pg_operator o, s WHERE o.oprnamespace = s.oid
    UNION ALL
    SELECT 'type ' || t.oid::regtype::text, t.typowner, false
    FROM pg_catalog.pg_type t, s
    WHERE t.typnamespace = s.oid AND t.typrelid = 0
      AND NOT EXISTS (SELECT FROM pg_catalog.pg_type e WHERE e.typarray = t.oid)
    UNION ALL
    SELECT 'collation ' || x.oid::regcollation::text, x.collowner, false
    FROM pg_catalog.pg_collation x, s WHERE x.collnamespace = s.oid
    UNION ALL
    SELECT 'conversion ' || x.conname::text, x.conowner, false
    FROM pg_catalog.pg_conversion x, s WHERE x.connamespace = s.oid
    UNION ALL
    SELECT 'operator class ' || x.opcname::text, x.opcowner, false
    FROM pg_catalog.pg_opclass x, s WHERE x.opcnamespace = s.oid
    UNION ALL
    SELECT 'operator family ' || x.opfname::text, x.opfowner, false
    FROM pg_catalog.pg_opfamily x, s WHERE x.opfnamespace = s.oid
    UNION ALL
    SELECT 'text search configuration ' || x.cfgname::text, x.cfgowner, false
    FROM pg_catalog.pg_ts_config x, s WHERE x.cfgnamespace = s.oid
    UNION ALL
    SELECT 'text search dictionary ' || x.dictname::text, x.dictowner, false
    FROM pg_catalog.pg_ts_dict x, s WHERE x.dictnamespace = s.oid
    UNION ALL
    SELECT 'statistics ' || x.stxname::text, x.stxowner, false
    FROM pg_catalog.pg_statistic_ext x, s WHERE x.stxnamespace = s.oid
),
foreign_objects AS (
    SELECT what, owner, ours FROM objects
    WHERE NOT (owner IN (SELECT oid FROM trusted) OR (ours AND owner IN (SELECT oid FROM own)))
),
attached (what, owner, ours) AS (
    SELECT 'trigger ' || pg_catalog.quote_ident(g.tgname::text) || ' on ' || g.tgrelid::regclass::text,
           c.relowner, true
    FROM pg_catalog.pg_trigger g JOIN pg_catalog.pg_class c ON c.oid = g.tgrelid
    WHERE g.tgrelid IN (SELECT oid FROM own_tabs) AND NOT g.tgisinternal
      AND NOT (g.tgname::text = ANY ($5::text[]) AND g.tgfoid IN (SELECT oid FROM funcs))
    UNION ALL
    SELECT 'rule ' || pg_catalog.quote_ident(r.rulename::text) || ' on ' || r.ev_class::regclass::text, c.relowner, true
    FROM pg_catalog.pg_rewrite r JOIN pg_catalog.pg_class c ON c.oid = r.ev_class
    WHERE r.ev_class IN (SELECT oid FROM own_tabs)
    UNION ALL
    SELECT 'policy ' || pg_catalog.quote_ident(p.polname::text) || ' on ' || p.polrelid::regclass::text, c.relowner, true
    FROM pg_catalog.pg_policy p JOIN pg_catalog.pg_class c ON c.oid = p.polrelid
    WHERE p.polrelid IN (SELECT oid FROM own_tabs)
    UNION ALL
    SELECT 'constraint ' || pg_catalog.quote_ident(k.conname::text) || ' on ' || k.conrelid::regclass::text,
           c.relowner, true
    FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class c ON c.oid = k.conrelid
    WHERE k.conrelid IN (SELECT oid FROM own_tabs) AND NOT k.conname::text = ANY ($6::text[])
    UNION ALL
    SELECT 'default of ' || d.adrelid::regclass::text || '.' || pg_catalog.quote_ident(a.attname::text), c.relowner, true
    FROM pg_catalog.pg_attrdef d
    JOIN pg_catalog.pg_attribute a ON a.attrelid = d.adrelid AND a.attnum = d.adnum
    JOIN pg_catalog.pg_class c ON c.oid = d.adrelid
    JOIN own_tabs t ON t.oid = d.adrelid
    WHERE NOT (t.relname::text || '.' || a.attname::text) = ANY ($7::text[])
    UNION ALL
    SELECT 'column ' || a.attrelid::regclass::text || '.' || pg_catalog.quote_ident(a.attname::text) || ' of type '
           || a.atttypid::regtype::text, c.relowner, true
    FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
    JOIN pg_catalog.pg_class c ON c.oid = a.attrelid
    WHERE a.attrelid IN (SELECT oid FROM own_tabs) AND a.attnum > 0 AND NOT a.attisdropped
      AND t.typnamespace <> 'pg_catalog'::regnamespace
    UNION ALL
    SELECT 'index ' || i.indexrelid::regclass::text || ' (on an expression)', c.relowner, true
    FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid
    WHERE i.indrelid IN (SELECT oid FROM own_tabs) AND (i.indexprs IS NOT NULL OR i.indpred IS NOT NULL)
    UNION ALL
    SELECT 'role ' || pg_catalog.quote_ident(r.rolname::text) || ', a member of ' || $2::text, r.oid, true
    FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles r ON r.oid = m.member
    WHERE m.roleid IN (SELECT oid FROM own)
    UNION ALL
    SELECT 'membership of ' || $2::text || ' in ' || pg_catalog.quote_ident(r.rolname::text), r.oid, true
    FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles r ON r.oid = m.roleid
    WHERE m.member IN (SELECT oid FROM own) AND r.rolname NOT IN ('pg_signal_backend', 'pg_read_all_stats')
)
SELECT what, pg_catalog.pg_get_userbyid(owner), owner IN (SELECT oid FROM trusted) OR owner IN (SELECT oid FROM own)
FROM (SELECT * FROM foreign_objects UNION ALL SELECT * FROM attached) found
ORDER BY ours DESC, 1
)sql";

// Joins the entries with commas but keeps a long list readable: of 32 entries the first 30 are
// written out, followed by "and 2 more".
QString listed(const QStringList& found)
{
    constexpr int Shown = 30;
    if (found.size() <= Shown) {
        return found.join(QStringLiteral(", "));
    }
    return QStringLiteral("%1 and %2 more")
        .arg(found.mid(0, Shown).join(QStringLiteral(", ")))
        .arg(found.size() - Shown);
}

} // namespace

// Only a reference is kept, so the ServerRegister has to outlive this object.
RegisterIntruders::RegisterIntruders(const ServerRegister& serverRegister) : m_register(serverRegister) {}

// Does its work with one query, whose rows become entries in objects one for one. Roles reach
// owners by a narrower rule, since that list ends up in statements that drop things. The query
// sorts what concerns the register's own tables, functions and owner role ahead of the rest, so
// those entries survive when the message shortens the list.
RegisterIntruders::Found RegisterIntruders::find(Connection& connection) const
{
    const TableSchema& schema = m_register.schema();
    // The columns whose defaults are the register's own, written as table.column because the query
    // compares that joined text. With a sqlTable of "reg" they are reg_saves.stored_at and
    // reg_counts_lock.one; a default on another column of the register's tables is reported.
    QStringList defaults;
    defaults << schema.sqlTable + QLatin1String("_saves.stored_at")
             << schema.sqlTable + QLatin1String("_counts_lock.one");
    // Writes the names as a PostgreSQL array literal, which the query casts to text[]: a and b
    // become {"a","b"}. Each element is quoted, so a comma or brace in a name stays part of it. No
    // names give {}, which matches nothing, so everything of that sort then counts as foreign.
    const auto array = [](const QStringList& names) {
        QStringList quoted;
        for (QString name : names) {
            // Backslashes have to be doubled before quotes are escaped; the other way round, the
            // backslashes just put before the quotes would be doubled as well and the quotes would
            // end the element early.
            name.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                .replace(QLatin1Char('"'), QLatin1String("\\\""));
            quoted << QLatin1Char('"') + name + QLatin1Char('"');
        }
        return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
    };
    // The order of the values is that of $1 to $7 in the query: schema, owner role, tables,
    // functions, triggers, constraints, defaults. The lists all have the same type, so swapping
    // two raises no error and only makes the comparison wrong. An empty schema name stands for
    // public; passed on as it is, it would match no namespace and the schema's objects would go
    // unseen.
    const Result result =
        connection.exec(Query, {schema.sqlSchema.isEmpty() ? QStringLiteral("public") : schema.sqlSchema,
                                ServerRegister::ownerRole(), array(m_register.tableNames()),
                                array(m_register.functionNames()), array(m_register.triggerNames()),
                                array(m_register.constraintNames()), array(defaults)});
    Found found;
    // The set answers whether an owner was already taken, while the list keeps the order of first
    // appearance. Two tables of carla's give two objects but one owner.
    QSet<QString> owners;
    for (int row = 0; row < result.rows(); ++row) {
        const QString owner = result.text(row, 1);
        found.objects << QStringLiteral("%1 (owner %2)").arg(result.text(row, 0), owner);
        // In these rows the owner column holds the other role itself. What is wrong there is the
        // membership, not something that role owns, so it must not be proposed for dropping. The
        // query begins each text with its kind, so a table named "role x" starts with "table " and
        // is not mistaken for one.
        const bool role = result.text(row, 0).startsWith(QLatin1String("role ")) ||
                          result.text(row, 0).startsWith(QLatin1String("membership "));
        // The third column is true, sent as "t", when the owner is a superuser, the current user
        // or the register's owner role. Such owners must stay out: DROP OWNED BY for the owner
        // role would take the register's own tables along. Triggers, rules and the like carry
        // their table's owner, so they add nobody here.
        if (!role && result.text(row, 2) != QLatin1String("t") && !owners.contains(owner)) {
            owners.insert(owner);
            found.owners << owner;
        }
    }
    return found;
}

// Returns quietly when nothing is found, so it has to be called before the step it guards.
// nothingDone is set between two sentences of the message and should be a whole sentence with its
// full stop.
void RegisterIntruders::refuse(Connection& connection, const QString& nothingDone) const
{
    const Found found = find(connection);
    if (found.objects.isEmpty()) {
        return;
    }
    const TableSchema& schema = m_register.schema();
    const QString schemaName = schema.sqlSchema.isEmpty() ? QStringLiteral("public") : schema.sqlSchema;
    QString remedy;
    // Without such owners the remedy stays empty and the message goes straight on to the advice
    // about a separate schema. Otherwise each owner gets a statement of its own, such as one for
    // carla and one for a group.
    if (!found.owners.isEmpty()) {
        QStringList statements;
        for (const QString& owner : found.owners) {
            // The name becomes part of a statement somebody will run, so it goes in through
            // TableSchema::quoted and not as plain text.
            statements
                << QStringLiteral("DROP OWNED BY %1;").arg(QString::fromUtf8(TableSchema::quoted(owner)));
        }
        // Begins with a space because the message puts it directly behind nothingDone.
        remedy =
            QStringLiteral(" Look at what they are; to drop everything those roles own in this database, "
                           "run %1 as the administrator in it.")
                .arg(statements.join(QLatin1Char(' ')));
    }
    throw Error(
        QStringLiteral("the schema %1 holds objects the register did not make, which could run someone "
                       "else's code with the register's rights or yours: %2. %3%4 Or make the register "
                       "in a schema of its own (see quelmora-init(8))")
            .arg(schemaName, listed(found.objects), nothingDone, remedy));
}

} // namespace qm::pg
