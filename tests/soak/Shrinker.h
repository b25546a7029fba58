#pragma once

// Makes a failing sequence of steps short: it keeps the steps up to the failure, then drops
// ever smaller runs of steps as long as the replay still fails, within a time budget.
#include "Session.h"

namespace soak {

class Shrinker
{
public:
    Shrinker(int passengers, int seconds, SoakWorld::Store store = SoakWorld::Store::File)
        : m_passengers(passengers), m_seconds(seconds), m_store(store)
    {}

    // The shortest failing sequence found; the input itself when its replay does not fail.
    Steps shrink(const Steps& failing, SessionResult* last = nullptr);

private:
    bool fails(const Steps& steps, SessionResult* result);
    static QString kindOf(const QString& problem);

    int m_passengers;
    int m_seconds;
    SoakWorld::Store m_store;
    QString m_kind;
};

} // namespace soak
