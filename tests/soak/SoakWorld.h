#pragma once

// The program as the operator meets it, in this process: the data module on a small register
// of its own, the real main window, the test's own connection to the file, and the other
// programs that write to it.
#include "OperatorModel.h"
#include "OtherWriters.h"
#include "SqlFile.h"
#include "TempRegister.h"

#include <QPointer>
#include <memory>

class Tmd;
class TformMenuPrincipal;

namespace soak {

struct SoakWorld
{
    enum class Writers
    {
        Processes, // soak_writer processes, as in a real run
        InProcess  // a second connection in this process, for exact replays
    };

    // A register of `passengers` rows (0 to 14) taken from a fixed list of plain and odd ones.
    SoakWorld(int passengers, Writers writers, int writerCount = 2);
    ~SoakWorld();

    OperatorModel makeModel() const;

    TempRegister reg;
    std::unique_ptr<Tmd> module;
    QPointer<TformMenuPrincipal> main;
    std::unique_ptr<SqlFile> file;
    std::unique_ptr<OtherWriters> writers;
    int passengers = 0;
};

} // namespace soak
