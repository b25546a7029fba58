#pragma once

#include <QString>
#include <memory>

namespace qm {

namespace pg {
class EarlyConnection;
}

// While it lives, a table's first open of its register may find the wait for the register's
// server already under way: made at start-up, it starts connecting to the server the folder's
// "<table>.servidor" names, so the program's own start-up work and the server's overlap. For a
// register kept in a file, nothing happens. The open that follows behaves as without it: what
// the attempt found (a connection, or why none could be made) is what that open would have found.
// Only one lives at a time.
class StoreWarmUp
{
public:
    // filePath: the register's path as the table names it (".../datos/pasajero.db").
    explicit StoreWarmUp(const QString& filePath);
    ~StoreWarmUp(); // an attempt not taken is given up, and its thread waited for
    StoreWarmUp(const StoreWarmUp&) = delete;
    StoreWarmUp& operator=(const StoreWarmUp&) = delete;

    // For StoreChoice: the attempt for the server file `serverFile`, once; nullptr when none
    // was started for it (an attempt for another file is given up).
    static pg::EarlyConnection* claim(const QString& serverFile);

private:
    std::unique_ptr<pg::EarlyConnection> m_attempt;
};

} // namespace qm
