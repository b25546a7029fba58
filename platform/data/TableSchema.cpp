/*
 * Builds the SQL text that creates and reads a table from its expected columns, and checks a
 * stored SQLite table against those same columns. validate reads each stored column's declared
 * type, lets declaredKind turn it into a kind name and compares that with kindName of the expected
 * kind. Both sides are plain names, so a mismatch message can show them directly. Every identifier
 * placed in the SQL goes through quoted, while lookups bind the table name as a parameter.
 */
#include "TableSchema.h"

#include "Error.h"
#include "SqlStatement.h"

#include <QDir>
#include <QHash>

namespace qm {

QByteArray TableSchema::quoted(const QString& identifier)
{
    QString escaped = identifier;
    // A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier
    // early.
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + escaped.toUtf8() + '"';
}

QByteArray TableSchema::selectList() const
{
    QByteArray list;
    for (const Column& column : columns) {
        if (!list.isEmpty()) {
            list += ", ";
        }
        list += quoted(column.name);
    }
    return list;
}

QByteArray TableSchema::createTableSql() const
{
    QByteArray sql = "CREATE TABLE " + table() + " (";
    for (int i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        if (i > 0) {
            sql += ", ";
        }
        sql += quoted(column.name);
        switch (column.kind) {
        case FieldKind::AutoInc:
            sql += " INTEGER PRIMARY KEY AUTOINCREMENT";
            break;
        case FieldKind::String:
            // Size 1 gives CHAR(1) and size 40 gives VARCHAR(40); declaredKind reads both as
            // String, since each contains CHAR.
            sql += (column.size == 1 ? " CHAR(" : " VARCHAR(") + QByteArray::number(column.size) + ")";
            break;
        case FieldKind::Date:
            sql += " DATE";
            break;
        }
    }
    return sql + ")";
}

QList<QByteArray> TableSchema::createIndexSql() const
{
    QList<QByteArray> statements;
    for (const Column& column : columns) {
        // The auto-increment key is the rowid itself, which SQLite already keeps in order, so an
        // index on it would only cost writes.
        if (column.indexed && column.kind != FieldKind::AutoInc) {
            statements.append("CREATE INDEX " + quoted(sqlTable + QLatin1Char('_') + column.name) + " ON " +
                              table() + " (" + quoted(column.name) + ")");
        }
    }
    return statements;
}

QString TableSchema::kindName(FieldKind kind)
{
    switch (kind) {
    case FieldKind::AutoInc:
        return QStringLiteral("AutoInc");
    case FieldKind::String:
        return QStringLiteral("String");
    case FieldKind::Date:
        return QStringLiteral("Date");
    }
    return QString();
}

// Follows SQLite's own rules for a declared type's affinity, with DATE told apart because the
// date field needs a column meant for dates, not just any numeric one.
QString TableSchema::declaredKind(const QString& declaredType, bool rowidAlias)
{
    const QString type = declaredType.trimmed().toUpper();
    if (rowidAlias) {
        return QStringLiteral("AutoInc");
    }
    // INT is tested before the text types because SQLite gives it precedence: a type containing
    // both INT and CHAR has integer affinity.
    if (type.contains(QLatin1String("INT"))) {
        return QStringLiteral("Integer");
    }
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
        type.contains(QLatin1String("TEXT"))) {
        return QStringLiteral("String");
    }
    // Must come before the DATE and TIME tests: DATETIME contains both words and TIMESTAMP
    // contains TIME, so either would otherwise be taken for the wrong kind.
    if (type.contains(QLatin1String("DATETIME")) || type.contains(QLatin1String("TIMESTAMP"))) {
        return QStringLiteral("DateTime");
    }
    if (type.contains(QLatin1String("DATE"))) {
        return QStringLiteral("Date");
    }
    if (type.contains(QLatin1String("TIME"))) {
        return QStringLiteral("Time");
    }
    if (type.isEmpty() || type.contains(QLatin1String("BLOB"))) {
        return QStringLiteral("Blob");
    }
    if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA")) ||
        type.contains(QLatin1String("DOUB"))) {
        return QStringLiteral("Float");
    }
    return QStringLiteral("Numeric");
}

// Stops at the first column that does not fit. Only expected columns are looked up, so extra
// columns in the stored table are accepted.
void TableSchema::validate(sqlite3* db, const QString& filePath) const
{
    struct Stored
    {
        QString type;
        // 0 for a column outside the primary key, otherwise its 1-based place in it.
        int pk = 0;
    };
    QHash<QString, Stored> stored; // by upper-case name
    int primaryKeyColumns = 0;
    {
        SqlStatement info(db, "SELECT name, type, pk FROM pragma_table_info(?1)");
        info.bind(1, sqlTable);
        while (info.step()) {
            Stored column{info.text(1), int(info.int64(2))};
            primaryKeyColumns += column.pk > 0 ? 1 : 0;
            stored.insert(info.text(0).toUpper(), column);
        }
    }
    if (stored.isEmpty()) {
        throw MissingTable(QStringLiteral("%1: Cannot open the table file '%2': it holds no table '%3'")
                               .arg(owner, QDir::toNativeSeparators(filePath), sqlTable));
    }
    bool withoutRowid = false;
    {
        SqlStatement sql(db,
                         "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
        sql.bind(1, sqlTable);
        if (sql.step()) {
            // simplified() folds line breaks and repeated spaces into one space, so the two words
            // match however the statement was laid out.
            withoutRowid = sql.text(0).toUpper().simplified().contains(QLatin1String("WITHOUT ROWID"));
        }
    }
    for (const Column& column : columns) {
        const auto found = stored.constFind(column.name.toUpper());
        if (found == stored.cend()) {
            throw Error(QStringLiteral("%1: Field '%2' not found").arg(owner, column.label));
        }
        // SQLite makes a column the rowid only when it is the sole primary key column, is declared
        // exactly INTEGER and the table keeps rowids. INT PRIMARY KEY therefore comes out as
        // Integer and does not fit an AutoInc field.
        const bool rowidAlias =
            found->pk == 1 && primaryKeyColumns == 1 && !withoutRowid &&
            found->type.trimmed().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        const QString actual = declaredKind(found->type, rowidAlias);
        const QString expected = kindName(column.kind);
        // A column declared with no type counts as Blob but can hold text, so a String field
        // accepts it; one declared BLOB is still refused.
        const bool fits =
            actual == expected || (column.kind == FieldKind::String && actual == QLatin1String("Blob") &&
                                   found->type.trimmed().isEmpty());
        if (!fits) {
            throw Error(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                            .arg(owner, column.label, expected, actual));
        }
    }
}

} // namespace qm
