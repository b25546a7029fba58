#include "ServerWait.h"

#include "WaitObserver.h"

#include <algorithm>

namespace qm {

namespace {

thread_local int t_depth = 0;
thread_local WaitObserver* t_observer = nullptr;

} // namespace

ServerWait::ServerWait()
{
    // A wait started by an event run inside another wait only polls: the outer one already
    // shows the wait, and running events again from here would nest without end.
    if (t_depth++ == 0) {
        m_observer = t_observer ? t_observer : WaitObserver::installed();
    }
    m_clock.start();
}

ServerWait::~ServerWait()
{
    if (m_observed) {
        m_observer->waitEnded();
    }
    --t_depth;
}

int ServerWait::sliceMs(qint64 leftMs) const
{
    // Without an observer a longer slice costs nothing: the deadline is what ends the wait.
    return int(std::clamp<qint64>(leftMs, 0, m_observer ? SliceMs : 1000));
}

void ServerWait::idle()
{
    if (m_observer) {
        m_observed = true;
        m_observer->waiting(m_clock.elapsed());
    }
}

void ServerWait::observeThisThread(WaitObserver* observer)
{
    t_observer = observer;
}

bool ServerWait::inProgress()
{
    return t_depth > 0;
}

} // namespace qm
