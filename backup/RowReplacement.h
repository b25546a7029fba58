#pragma once

#include "data/TableSchema.h"

#include <QByteArray>

namespace qm::backup {

class Connection;

// Makes the register's passenger rows those of a copy attached to the same connection, inside
// the caller's write transaction. Only what differs is written, so rows the copy has alike stay
// as they are. The range counts are dropped first and counted once at the end, instead of a
// trigger run per row, and the counter of codes is only ever raised.
class RowReplacement
{
public:
    // Throws SqliteError; the caller rolls back.
    static void apply(Connection& db, const TableSchema& schema, const QByteArray& copySchema);

    // The counter the next Codigo is taken from (0 when none was ever given).
    static qint64 codeCounter(Connection& db, const TableSchema& schema, const QByteArray& inSchema);
};

} // namespace qm::backup
