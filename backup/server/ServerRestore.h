#pragma once

#include "../Restore.h"
#include "data/TableSchema.h"

#include <QDateTime>
#include <QString>

namespace qm::backup {

// Puts a copy's passengers into a register kept by a server, while desks keep it open; the copy
// may come from a server register or from a file register alike (that is how a register moves
// from one store to the other).
//
// The copy is checked and loaded into a table of the session's own first, so a copy that is not
// a whole register, or whose passengers the server does not take, is refused with the register
// untouched. Then, in the same transaction: the desks' saves are held off (their reads go on),
// the register as it is goes to an undo copy beside the copy, rows missing from the copy are
// deleted, rows that differ take the copy's values, rows only in the copy are added with their
// own Codigo, the numbering is set above the highest code ever given (the server's, the copy's,
// or any restored), the counts are rebuilt, and the result is compared with the copy, every
// field of every passenger. The desks are told by the register's own triggers when it commits.
//
// Only the register's owner may do this: an operator's login cannot choose codes.
class ServerRestore
{
public:
    // Throws qm::Error with one line naming the copy or the server and what is wrong, saying
    // whether the register was touched.
    static Restore::Result run(const QString& copyPath, const QString& serverFile, const QDateTime& now,
                               const TableSchema& schema);
};

} // namespace qm::backup
