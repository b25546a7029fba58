#pragma once

#include "Connection.h"
#include "SnapshotCopy.h"
#include "data/TableSchema.h"

#include <QString>

namespace qm {
class SqliteError;
}

namespace qm::backup {

// A connection to the live register, opened only once the file is there and holds the
// program's passenger table; as any program on it, it never changes the file by opening it.
class RegisterConnection
{
public:
    // Throws qm::Error "the register '<path>' ...".
    RegisterConnection(const QString& path, const TableSchema& schema, int waitMs);

    Connection& connection() { return m_db; }
    const TableSchema& schema() const { return m_schema; }
    QString path() const { return m_path; }

    qint64 passengers(); // in the current transaction, if one is open

    // Copies the register into target (an empty file) as of one moment, and returns the number of
    // passengers at that moment. Within a transaction the caller has open, that transaction's
    // snapshot is copied and the transaction stays open; otherwise one is opened for the copy.
    qint64 snapshotCopy(const QString& target, SnapshotCopy::Pace pace);

    // The message for a failure of SQLite on the register.
    [[noreturn]] void fail(const SqliteError& error) const;

private:
    void foldLog();

    QString m_path;
    TableSchema m_schema;
    Connection m_db;
};

} // namespace qm::backup
