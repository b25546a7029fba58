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

    // Creates a new register file. Returns false, touching nothing, when the path exists.
    static bool createFile(const QString& filePath, const TableSchema& schema);
};

} // namespace qm
