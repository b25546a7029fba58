#pragma once

// What the register really holds, read by the test beside the program: the file through a
// connection of its own (SqlFile), or the server's database (PgRegister).
#include "Passenger.h"

#include <QString>
#include <functional>
#include <map>

namespace soak {

class StoredRegister
{
public:
    virtual ~StoredRegister() = default;

    virtual std::map<qint64, Values> passengers() = 0; // every row, by Codigo
    virtual QString integrity() = 0;                   // "ok" when the store is sound

    // Makes another program's write and returns once the program can know of it: at once where
    // the program reads the store itself, later where the store announces writes. Returns what
    // the write returned (empty, or what went wrong).
    virtual QString otherWrite(const std::function<QString()>& write) { return write(); }
};

} // namespace soak
