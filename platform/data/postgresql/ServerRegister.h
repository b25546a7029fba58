#pragma once

#include "../TableSchema.h"
#include "Connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace qm::pg {

// The register's objects on a server, made from the table's own field definitions: the table,
// with Codigo from an identity column; the counts that give record numbers without counting the
// table; the ids of saves whose answer may have been lost; and the group role of the operators,
// who may read, add, change and delete passengers and nothing else (adding and deleting only
// through the register's functions).
//
// Everything belongs to a role of its own with no login and no superuser, so the functions that
// keep the counts and the save ids run with no more rights than the register's; they see only
// pg_catalog, so no function or operator anyone else made can stand in for a built-in one.
//
// The counts are kept without a row that every save must update (which would make the desks'
// saves wait for one another): a save appends its change to a log, and whichever save finds
// nobody else doing it folds the log into the counts.
struct ServerRegister
{
    static QString operatorsRole();                       // "quelmora_operadores"
    static QString ownerRole();                           // "quelmora_propietario"
    static QByteArray channel(const TableSchema& schema); // what LISTEN/NOTIFY use
    // The session setting ("on") of a session that announces each of its saves itself, right
    // after the save's commit: the register's triggers then leave that to it.
    static QByteArray announcesSaves();

    // With a schema name (quoted), every name below is qualified with it, for a session whose
    // search_path holds only pg_catalog.
    explicit ServerRegister(const TableSchema& schema, const QByteArray& schemaName = {});

    QByteArray table() const;
    QByteArray counts() const;
    QByteArray changes() const;
    QByteArray saves() const;
    QByteArray rebuildFunction() const;
    QByteArray saveFunction() const;   // (save id, the columns but the key) -> the new key
    QByteArray savedFunction() const;  // (save id) -> the key that save stored, or null
    QByteArray deleteFunction() const; // (key) -> whether a passenger was deleted

    // Creates what is missing, idempotently, in the connection's current schema. Refuses, touching
    // nothing, a database whose table of that name is not a register, one not in UTF-8, or a
    // schema where roles other than its owner may create objects (which could then stand in
    // for what the register's functions call), unless revokeCreate says to take that right
    // away from them. Returns what it did, line by line, for the administrator. Throws qm::Error.
    QStringList install(Connection& connection, bool revokeCreate = false) const;

    // Checks an open connection's register as a desk needs it: the table with the expected
    // columns (qm::Error with the same texts as for a file), the counts, and the operator's
    // rights. Throws qm::Error; a missing table throws TableSchema::MissingTable.
    // The statements in `then` travel in the same round trip, after the checks; their results
    // come back unchecked (Connection::accept), as the checks passed.
    std::vector<Result> validate(Connection& connection, const QString& where,
                                 const std::vector<Connection::Statement>& then = {}) const;
    // The table part of validate() alone, for a tool that needs other rights than a desk's.
    void checkColumns(Connection& connection, const QString& where) const;

    // Counts the table again; for a tool that replaced the rows wholesale (the owner's rights).
    void rebuildCounts(Connection& connection) const;

private:
    QByteArray name(const char* suffix) const;
    QByteArray definition() const;
    QByteArray saveSignature() const; // "(uuid, varchar, ...)"
    Connection::Statement columnsStatement() const;
    void checkColumns(Result columns, const QString& where) const;
    Connection::Statement rightsStatement() const;
    void checkRights(const Result& rights, const Connection& connection, const QString& where) const;
    QStringList checkSchemaCreate(Connection& connection, const QString& schemaName,
                                  const QString& quotedName, bool revoke) const;

    TableSchema m_schema;
    QByteArray m_schemaName; // quoted, or empty
};

} // namespace qm::pg
