#pragma once

#include <QtGlobal>

namespace qm {

// What the program does while it waits for another machine's answer (a register's server): the
// side that owns the windows installs one, to keep them painted and show that the program waits.
// The data side only calls it, every few tens of milliseconds of a wait (ServerWait), from the
// thread that waits; it may be called from any thread that reads a register.
class WaitObserver
{
public:
    WaitObserver() = default;
    virtual ~WaitObserver() = default;
    WaitObserver(const WaitObserver&) = delete;
    WaitObserver& operator=(const WaitObserver&) = delete;

    // The wait has lasted `elapsedMs` so far. Whatever runs in here must not start another
    // statement on the connection that waits: ServerWait::inProgress() is true meanwhile.
    virtual void waiting(qint64 elapsedMs) = 0;
    // The wait is over, answered or not; called once for a wait that called waiting().
    virtual void waitEnded() = 0;

    static void install(WaitObserver* observer); // nullptr: none; the caller keeps ownership
    static WaitObserver* installed();
};

} // namespace qm
