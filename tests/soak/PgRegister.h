#pragma once

// The register on the tests' PostgreSQL server, as a soak session needs it: a database of its
// own made into a register as quelmora-init --server makes it, an operator's login that the
// program and the other programs use, a "datos" folder whose pasajero.servidor names the two,
// and the test's own connections: one that reads what the server holds, one that hears what it
// announces to the desks.
#include "PgTestDatabase.h"
#include "StoredRegister.h"
#include "TempRegister.h"
#include "data/TableSchema.h"

#include <QTemporaryDir>

namespace soak {

class PgRegister : public StoredRegister
{
public:
    explicit PgRegister(const qm::TableSchema& schema); // throws qm::Error without a server
    ~PgRegister() override;
    PgRegister(const PgRegister&) = delete;
    PgRegister& operator=(const PgRegister&) = delete;

    QString folder() const;                        // the "datos" folder holding pasajero.servidor
    void addRows(const QList<PassengerRow>& rows); // Codigo 1, 2, 3... as the server gives them
    PgTestDatabase& database() { return m_db; }    // the owner's connection, for writes

    std::map<qint64, Values> passengers() override;
    // The record counts the server keeps for record numbers, range by range, against the rows.
    QString integrity() override;
    // Waits for the server's announcement of the write, as the program's connection gets it.
    QString otherWrite(const std::function<QString()>& write) override;

private:
    int takeAnnouncements(); // how many came since the last call, without waiting

    qm::TableSchema m_schema;
    PgTestDatabase m_db;
    QTemporaryDir m_dir;
    PGconn* m_listener = nullptr;
};

} // namespace soak
