#pragma once

// The program as the operator meets it, in this process: the data module on a small register
// of its own, the real main window, the test's own view of the register, and the other
// programs that write to it.
#include "OperatorModel.h"
#include "OtherWriters.h"
#include "StoredRegister.h"
#include "TempRegister.h"

#include <QPointer>
#include <memory>

class Tmd;
class TformMenuPrincipal;

namespace soak {

class PgRegister;

struct SoakWorld
{
    enum class Writers
    {
        Processes, // soak_writer processes, as in a real run
        InProcess  // a second connection in this process, for exact replays
    };
    enum class Store
    {
        File,  // datos/pasajero.db
        Server // datos/pasajero.servidor, naming a database on the tests' PostgreSQL server
    };

    // A register of `passengers` rows (0 to 14) taken from a fixed list of plain and odd ones.
    // Store::Server throws qm::Error when there is no test server.
    SoakWorld(int passengers, Writers writers, int writerCount = 2, Store store = Store::File);
    ~SoakWorld();

    OperatorModel makeModel() const;

    std::unique_ptr<TempRegister> reg; // Store::File
    PgRegister* server = nullptr;      // Store::Server, owned by registerView
    std::unique_ptr<Tmd> module;
    QPointer<TformMenuPrincipal> main;
    std::unique_ptr<StoredRegister> registerView; // the test's own view of the register
    std::unique_ptr<OtherWriters> writers;
    int passengers = 0;
};

} // namespace soak
