/*
 * Makes one connection attempt on a worker thread and lets the owning thread take its result later
 * or abandon it. The constructor reads the settings and starts run(), which records the outcome
 * under the mutex and signals it; takeInto() waits for that signal, joins the thread, then
 * rethrows the failure or hands the connection over. The connection is the worker's until m_done
 * is set, and the owner joins the thread before touching it.
 */
#include "EarlyConnection.h"

#include "../ServerWait.h"
#include "../WaitObserver.h"

#include <chrono>
#include <limits>

namespace qm::pg {

namespace {

// Not derived from std::exception, so a handler for that type does not catch it on its way out of
// connect().
struct GivenUp
{
};

// The attempt's own thread runs no events: it only looks whether it is still wanted.
class UntilGivenUp final : public WaitObserver
{
public:
    explicit UntilGivenUp(const std::atomic<bool>& givenUp) : m_givenUp(givenUp) {}
    void waiting(qint64) override
    {
        if (m_givenUp) {
            throw GivenUp();
        }
    }
    void waitEnded() override {}

private:
    const std::atomic<bool>& m_givenUp;
};

} // namespace

EarlyConnection::EarlyConnection(const QString& serverFile) : m_serverFile(serverFile)
{
    try {
        m_settings = ServerSettings::read(serverFile, QString());
    } catch (const std::exception&) {
        return;
    }
    m_connection.emplace(*m_settings);
    m_thread = std::thread([this] { run(); });
}

EarlyConnection::~EarlyConnection()
{
    giveUp();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void EarlyConnection::run()
{
    UntilGivenUp observer(m_givenUp);
    ServerWait::observeThisThread(&observer);
    std::exception_ptr failure;
    try {
        m_connection->connect();
    } catch (const GivenUp&) {
        m_connection->close();
    } catch (...) {
        failure = std::current_exception();
    }
    // The observer lives in this stack frame, so it is unregistered before run() returns.
    ServerWait::observeThisThread(nullptr);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = failure;
    m_done = true;
    m_finished.notify_all();
}

void EarlyConnection::giveUp()
{
    m_givenUp = true;
    // A connection already made is let go of now rather than at exit: it holds one of the
    // server's sessions.
    bool done = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        done = m_done;
    }
    if (done && m_thread.joinable()) {
        m_thread.join();
    }
    if (done && m_connection) {
        m_connection->close();
    }
}

bool EarlyConnection::takeInto(const ServerSettings& settings, Connection& into)
{
    if (!m_settings || m_taken || m_givenUp || m_settings->options != settings.options) {
        return false;
    }
    m_taken = true;
    {
        ServerWait wait;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_finished.wait_for(lock,
                                    std::chrono::milliseconds(wait.sliceMs(std::numeric_limits<int>::max())),
                                    [this] { return m_done; })) {
            // The mutex is released while idling, so that the worker can record its outcome
            // meanwhile.
            lock.unlock();
            wait.idle();
            lock.lock();
        }
    }
    m_thread.join();
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
    if (!m_connection->isOpen()) {
        return false;
    }
    into.takeOver(*m_connection);
    return true;
}

} // namespace qm::pg
