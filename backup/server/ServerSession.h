#pragma once

#include "data/TableSchema.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QString>
#include <exception>

namespace qm::backup {

// The tool's connection to a register kept by a PostgreSQL server, named by a desk's
// "pasajero.servidor": the program's own connection code, with deadlines long enough for
// statements over a million passengers. Opening it checks that the server holds the register's
// table and that the login has the rights the work needs, before anything is touched.
class ServerSession
{
public:
    enum class Purpose
    {
        Copy,   // reading the passengers is enough
        Restore // replacing them and setting the numbering of codes: the register's owner
    };

    // Throws qm::Error, one line that names the file or the server and says what is wrong.
    ServerSession(const QString& serverFile, const TableSchema& schema, Purpose purpose);

    pg::Connection& connection() { return m_connection; }
    const TableSchema& schema() const { return m_schema; }
    QString serverFile() const { return m_file; }
    QString where() const { return m_connection.settings().where(); }

    // Once open, the session's search_path holds only pg_catalog, so that nothing made in a schema
    // others may write to can stand in for a built-in function or operator while the tool runs,
    // maybe as a superuser: every name the work uses is qualified, as these give them.
    QByteArray table() const { return m_register.table(); }
    const pg::ServerRegister& serverRegister() const { return m_register; }

    // The identity sequence Codigo is taken from, as a name the server can resolve.
    QString sequence() const { return m_sequence; }
    // The last code the sequence gave (0 when none yet), or -1 when the login may not read it.
    qint64 lastCodeGiven();

    // Ends a transaction that failed, when the connection still lives.
    void rollbackQuietly();

    // The one-line message for a failure of the server or the connection while `doing`
    // ("copying the passengers").
    [[noreturn]] void fail(const std::exception& error, const QString& doing) const;

    static pg::Connection::Limits limits();

private:
    QString m_file;
    TableSchema m_schema;
    pg::Connection m_connection;
    QString m_sequence;
    pg::ServerRegister m_register;
};

} // namespace qm::backup
