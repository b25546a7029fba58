#pragma once

#include "Connection.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace qm::pg {

// The connection to a desk's server, made on a thread of its own while the program is still
// starting, so that the wait for the server (the connection, the server starting a session for
// it, the login) passes while the windows are being built. The register's open then takes it
// instead of connecting. The attempt is the very connect the open would have made, with the same
// deadlines, so a server that fails fails the same way and no later.
class EarlyConnection
{
public:
    // Starts connecting to the server the file `serverFile` names. A file that cannot be read or
    // names no server starts nothing: the open reads it again and says what is wrong.
    explicit EarlyConnection(const QString& serverFile);
    // Gives up an attempt still under way and waits for its thread.
    ~EarlyConnection();
    EarlyConnection(const EarlyConnection&) = delete;
    EarlyConnection& operator=(const EarlyConnection&) = delete;

    QString serverFile() const { return m_serverFile; }

    // For an open of the server `settings` describe: waits for the attempt (a wait for the
    // server as any other, shown by the installed WaitObserver), then hands `into` the
    // connection made and returns true, or throws what connecting threw. False, without waiting,
    // when no attempt was started or it was for other settings: the caller connects itself.
    // Only the first call can take anything.
    bool takeInto(const ServerSettings& settings, Connection& into);

    // Not wanted after all: an attempt still under way stops at its next look at the socket; a
    // connection already made is closed. Called from the thread that made this object.
    void giveUp();

private:
    void run();

    QString m_serverFile;
    std::optional<ServerSettings> m_settings;
    std::optional<Connection> m_connection;
    std::exception_ptr m_failure;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    bool m_taken = false;
    std::atomic<bool> m_givenUp{false};
    std::thread m_thread;
};

} // namespace qm::pg
