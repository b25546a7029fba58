#pragma once

#include <QElapsedTimer>

namespace qm {

class WaitObserver;

// One wait for a server's answer, for the life of the object: it says how long each poll of the
// socket may block, and between polls tells the installed WaitObserver, which may let events
// run. The connection that waits is then in the middle of a statement, so nothing those events
// do may read or change a table; inProgress() tells them.
class ServerWait
{
public:
    static constexpr int SliceMs = 50;

    ServerWait();
    ~ServerWait();
    ServerWait(const ServerWait&) = delete;
    ServerWait& operator=(const ServerWait&) = delete;

    // How long the next poll may block, of the `leftMs` the wait still has.
    int sliceMs(qint64 leftMs) const;
    // A poll ran out of its slice without news: the observer's turn.
    void idle();

    // A wait is in progress on this thread (events are being run from inside it).
    static bool inProgress();

    // The observer for this thread's waits instead of the installed one, until called again
    // with nullptr: a thread of the data side's own, which must not run the windows' events and
    // may be told to give up (its observer then throws from waiting()).
    static void observeThisThread(WaitObserver* observer);

private:
    QElapsedTimer m_clock;
    WaitObserver* m_observer = nullptr; // only for the outermost wait of a thread
    bool m_observed = false;
};

} // namespace qm
