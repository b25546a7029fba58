/*
 * Keeps the program's one observer in an atomic pointer, so threads that read it while another
 * installs one do not race on it.
 */
#include "WaitObserver.h"

#include <atomic>

namespace qm {

namespace {

std::atomic<WaitObserver*> s_observer{nullptr};

} // namespace

void WaitObserver::install(WaitObserver* observer)
{
    s_observer = observer;
}

WaitObserver* WaitObserver::installed()
{
    return s_observer;
}

} // namespace qm
