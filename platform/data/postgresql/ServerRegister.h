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
// who may read passengers and change them only through the register's functions.
//
// Everything belongs to a role of its own with no login and no superuser, so the functions that
// keep the counts and the save ids run with no more rights than the register's; they see only
// pg_catalog, so no function or operator anyone else made can stand in for a built-in one.
// Every name is qualified with the schema the table's TableSchema::sqlSchema names (the desks'
// and tools' sessions see only pg_catalog too, see Connection::registerSchema()).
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
    // How long an operator's transaction may hold a passenger or the counts that another desk's
    // save, or the administrator's restore, is waiting for; after that the register's functions
    // end that operator's session.
    static constexpr int StallSeconds = 20;
    // The dates a register keeps: what a desk can show and type and a register file can hold.
    static constexpr const char* FirstDate = "0001-01-01";
    static constexpr const char* LastDate = "9999-12-31";

    explicit ServerRegister(const TableSchema& schema);
    // The table's schema with the server's schema that the settings name for the register
    // (Connection::registerSchema), so that every statement names its objects in full.
    static TableSchema located(const TableSchema& schema, const ServerSettings& settings);

    const TableSchema& schema() const { return m_schema; }
    QByteArray table() const;
    QByteArray counts() const;
    QByteArray changes() const;
    QByteArray saves() const;
    QByteArray rebuildFunction() const;
    QByteArray saveFunction() const;   // (save id, the columns but the key) -> the new key
    QByteArray savedFunction() const;  // (save id) -> the key that save stored, or null
    QByteArray deleteFunction() const; // (key) -> whether a passenger was deleted
    // (key, the columns but the key as they are to be, as they were) -> the row as stored, or no
    // row when the passenger is no longer as it was (changed or deleted meanwhile).
    QByteArray updateFunction() const;
    // (no arguments) ends operators' sessions whose transaction has been open for longer than
    // StallSeconds; for the administrator's tools, which may call any function.
    QByteArray endStallsFunction() const;
    QByteArray saveSignature() const;   // "(uuid, varchar, ...)"
    QByteArray updateSignature() const; // "(bigint, varchar, ..., varchar, ...)"

    // Creates what is missing and brings the rest up to date, in one transaction, in the schema
    // the connection's settings name. Refuses, touching nothing, a database whose table of that
    // name is not a register, one not in UTF-8, a schema where roles other than its owner may
    // create objects (unless revokeCreate says to take that right away from them), and a schema
    // or tables holding objects the register did not make (RegisterIntruders). Returns what it
    // did, line by line, for the administrator. Throws qm::Error.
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

    // The names of the register's own tables and functions (without the schema), for the checks
    // of what else is there.
    QStringList tableNames() const;
    QStringList functionNames() const;
    QStringList triggerNames() const;
    QStringList constraintNames() const;

private:
    QByteArray name(const char* suffix) const;
    // The parts of what install() runs, after the table itself is there.
    QByteArray tablesSql() const;
    QByteArray functionsSql() const;
    QByteArray triggersSql() const;
    QByteArray rightsSql() const;
    QByteArray dateChecksSql(Connection& connection, QStringList& done) const;

    Connection::Statement columnsStatement() const;
    void checkColumns(Result columns, const QString& where) const;
    Connection::Statement rightsStatement() const;
    void checkRights(const Result& rights, const Connection& connection, const QString& where) const;
    QStringList checkSchemaCreate(Connection& connection, bool revoke) const;
    // Whether the table is there, refusing (qm::Error) one whose columns are not the register's.
    bool checkExistingTable(Connection& connection) const;
    void createTable(Connection& connection) const;

    TableSchema m_schema;
};

} // namespace qm::pg
