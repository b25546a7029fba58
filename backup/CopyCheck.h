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
    //
    // `ownFile`: a file this tool made and nobody else touches, which is then read through memory
    // mapping (several times faster to check; a file cut short under a mapping would end the
    // process, so a file from elsewhere is read the ordinary way).
    static qint64 passengers(const QString& path, const TableSchema& schema, bool ownFile);
};

} // namespace qm::backup
