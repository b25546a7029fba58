#pragma once

// One operator session from start to end: a fresh register and main window, a number of random
// steps from a seed (other programs writing as real processes), or a recorded list of steps
// replayed exactly (the other programs' writes made in this process at the same positions).
#include "OperatorDriver.h"

namespace soak {

// How many passengers a seed's register starts with (0 to 14).
inline int passengersFor(quint32 seed)
{
    return int(seed % 15);
}

SessionResult runSeed(quint32 seed, int steps, const QString& logPath = QString(),
                      SoakWorld::Store store = SoakWorld::Store::File);
SessionResult replay(int passengers, const Steps& steps, SoakWorld::Store store = SoakWorld::Store::File);

// A readable report of a failure, with the steps as lines for a regression test.
QString report(const QString& title, int passengers, const SessionResult& result, const Steps& steps);

} // namespace soak
