#pragma once

#include "data/TableSchema.h"

#include <QString>

namespace qm::backup {

// Checks that a file is a whole, readable register: SQLite's integrity check passes, the
// passenger table is there with every column of the program's schema, and its rows can be
// counted. Opens the file read-only and changes nothing.
class CopyCheck
{
public:
    // Returns the number of passengers. Throws qm::Error whose message says what is wrong with
    // the file ("it is damaged (...)", "it is not a database", ...), for the caller to name it.
    static qint64 passengers(const QString& path, const TableSchema& schema);
};

} // namespace qm::backup
