/*
 * Turns a server's name into numeric addresses within a deadline. resolve() hands the blocking
 * system lookup to a detached thread and waits on a condition variable; the answer or the
 * deadline, whichever comes first, decides what the caller gets. needsNoLookup() tells beforehand
 * which names can skip this.
 */
#include "HostLookup.h"

#include "Sockets.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace qm::pg {

namespace {

// Held by shared_ptr on both sides: a lookup ending after the caller has left still writes to live
// memory, and the last holder frees it.
struct Pending
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    HostLookup::Answer answer;
};

HostLookup::Answer lookUp(const QByteArray& name)
{
    HostLookup::Answer answer;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the system may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (status != 0) {
#ifdef _WIN32
        answer.detail = QString::fromWCharArray(::gai_strerrorW(status));
#else
        answer.detail = QString::fromLocal8Bit(::gai_strerror(status));
#endif
        switch (status) {
        case EAI_NONAME:
#ifdef EAI_NODATA
#if EAI_NODATA != EAI_NONAME
        // Where the two constants are equal, a second label with the same value would not compile.
        case EAI_NODATA:
#endif
#endif
            answer.outcome = HostLookup::Outcome::Unknown;
            break;
        case EAI_AGAIN: // the name servers gave up or did not answer
            answer.outcome = HostLookup::Outcome::TimedOut;
            break;
        default:
            answer.outcome = HostLookup::Outcome::Failed;
            break;
        }
        return answer;
    }
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ai_addr, socklen_t(entry->ai_addrlen), text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            !answer.addresses.contains(QByteArray(text))) {
            answer.addresses.append(QByteArray(text));
        }
    }
    ::freeaddrinfo(found);
    // A lookup that succeeds but yields no printable address counts as an unknown name.
    answer.outcome = answer.addresses.isEmpty() ? HostLookup::Outcome::Unknown : HostLookup::Outcome::Found;
    return answer;
}

} // namespace

HostLookup::Answer HostLookup::resolve(const QByteArray& name, int deadlineMs)
{
    startSockets();
    const auto pending = std::make_shared<Pending>();
    std::thread([pending, name] {
        HostLookup::Answer answer = lookUp(name);
        const std::lock_guard<std::mutex> lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->finished = true;
        pending->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pending->mutex);
    // A negative deadline counts as zero. The predicate covers an answer that arrived before the
    // wait began.
    if (!pending->done.wait_for(lock, std::chrono::milliseconds(std::max(deadlineMs, 0)),
                                [&] { return pending->finished; })) {
        Answer late;
        late.outcome = Outcome::TimedOut;
        return late;
    }
    return pending->answer;
}

bool HostLookup::needsNoLookup(const QByteArray& name)
{
    // An empty name, a path or libpq's '@' form for abstract Unix sockets is no host name to look
    // up.
    if (name.isEmpty() || name.startsWith('/') || name.startsWith('@')) {
        return true;
    }
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, name.constData(), address) == 1 ||
           ::inet_pton(AF_INET6, name.constData(), address) == 1;
}

} // namespace qm::pg
