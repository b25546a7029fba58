#pragma once

#include "../TableSchema.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qm::pg {

class Connection;

// The register's objects on a server, made from the table's own field definitions: the table,
// with Codigo from an identity column; the counts that give record numbers without counting the
// table; the ids of saves whose answer may have been lost; and the group role of the operators,
// who may read, add, change and delete passengers and nothing else.
//
// The counts are kept without a row that every save must update (which would make the desks'
// saves wait for one another): a save appends its change to a log, and whichever save finds
// nobody else doing it folds the log into the counts.
struct ServerRegister
{
    static QString operatorsRole(); // "quelmora_operadores"
    static QByteArray channel(const TableSchema& schema); // what LISTEN/NOTIFY use

    explicit ServerRegister(const TableSchema& schema);

    QByteArray counts() const;
    QByteArray changes() const;
    QByteArray saves() const;
    QByteArray rebuildFunction() const;

    // Creates what is missing, idempotently, in the connection's current schema. Refuses, touching
    // nothing, a database whose table of that name is not a register, or one not in UTF-8.
    // Returns what it did, line by line, for the administrator. Throws qm::Error.
    QStringList install(Connection& connection) const;

    // Checks an open connection's register as a desk needs it: the table with the expected
    // columns (qm::Error with the same texts as for a file), the counts, and the operator's
    // rights. Throws qm::Error; a missing table throws TableSchema::MissingTable.
    void validate(Connection& connection, const QString& where) const;
    // The table part of validate() alone, for a tool that needs other rights than a desk's.
    void checkColumns(Connection& connection, const QString& where) const;

    // Counts the table again; for a tool that replaced the rows wholesale (the owner's rights).
    void rebuildCounts(Connection& connection) const;

private:
    QByteArray name(const char* suffix) const;
    QByteArray definition(const QByteArray& schemaName) const;

    TableSchema m_schema;
};

} // namespace qm::pg
