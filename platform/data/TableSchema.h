#pragma once

#include "Error.h"
#include "Field.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct sqlite3;

namespace qm {

// The columns a Table expects in its SQLite file, taken from its fields in storage order.
// Column and table names come from the program's own field definitions, never from input.
struct TableSchema
{
    struct Column
    {
        QString name;
        FieldKind kind = FieldKind::String;
        int size = 0;
        bool indexed = false;
        QString label; // how messages name the field
    };

    QString owner;    // the cursor's name, e.g. "tPasajero", which starts its messages
    QString sqlTable; // e.g. "pasajero"
    // The server's schema that holds the register; every statement then names the table with it.
    // Empty for a file.
    QString sqlSchema;
    QList<Column> columns;
    int keyColumn = -1; // the auto-increment column

    static QByteArray quoted(const QString& identifier);
    QByteArray table() const { return qualified(sqlTable); }
    // A name of the register's, with its schema where it has one.
    QByteArray qualified(const QString& name) const
    {
        return sqlSchema.isEmpty() ? quoted(name) : quoted(sqlSchema) + '.' + quoted(name);
    }
    QByteArray key() const { return quoted(columns.value(keyColumn).name); }
    QByteArray selectList() const; // every column, in storage order

    QByteArray createTableSql() const;
    QList<QByteArray> createIndexSql() const;

    // What validate throws for a file without the table, so that a caller can say what to do.
    struct MissingTable : Error
    {
        using Error::Error;
    };

    // Matches every column to the stored table by name (case-insensitive) and kind. Throws
    // qm::Error "<owner>: Field '<label>' not found" or "<owner>: Type mismatch ...", or
    // SqliteError when the file cannot be read. Reads only the schema.
    void validate(sqlite3* db, const QString& filePath) const;

    // The kind a declared SQL column type stands for, as messages name it.
    static QString kindName(FieldKind kind);
    static QString declaredKind(const QString& declaredType, bool rowidAlias);
};

} // namespace qm
