#pragma once

#include "TableStore.h"

#include <QString>
#include <memory>

namespace qm {

struct TableSchema;

// Which store holds a table's register, decided in one place above both stores so that the
// store interface knows nothing of what implements it.
class StoreChoice
{
public:
    // Opens the register the table's file path names. For ".../datos/pasajero.db" that is the
    // file itself, or the server named by ".../datos/pasajero.servidor" when that file is there
    // instead. Never creates anything.
    static std::unique_ptr<TableStore> open(const QString& filePath, const TableSchema& schema);

    // The server file open() would connect through for this path, when the folder plainly names
    // a server (that file there, no register file, the folder open to this user); else empty.
    static QString serverFileOnly(const QString& filePath);

    // Creates a new register file. Returns false, touching nothing, when the path exists.
    static bool createFile(const QString& filePath, const TableSchema& schema);
};

} // namespace qm
