/*
 * Finds out why a server could not be reached by connecting to its addresses again with plain
 * sockets and turning the socket errors into one ServerFailure::Kind. probe takes the endpoints in
 * order and hands each to tryConnect, which has one body for Windows and one for other systems;
 * both answer in errno values, so the loop reads them alike. One deadline spans the whole list, so
 * time spent waiting on one address is gone for the next. Nothing is sent over a connection that
 * succeeds.
 */
#include "Reachability.h"

#include "Sockets.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace qm::pg {

namespace {

// The endpoint's numeric address, as the socket calls take it; null when it is not one.
addrinfo* numericAddress(const QByteArray& address, const QByteArray& port)
{
    addrinfo hints{};
    // Both flags forbid lookups of host or service names, so this call cannot wait for a name
    // server, a wait the deadline would not cover.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.constData(), port.constData(), &hints, &found) != 0) {
        return nullptr;
    }
    // The list now belongs to the caller, who has to release it with freeaddrinfo.
    return found;
}

#ifdef _WIN32
// 0 once connected, an errno value otherwise (ETIMEDOUT when the deadline passed); for an error
// with no errno of its own, EIO and Windows' words for it in detail.
int tryConnect(const Reachability::Endpoint& endpoint, const QDeadlineTimer& deadline, QString& detail)
{
    if (endpoint.address.startsWith('/')) {
        return ENOENT; // no Unix sockets here
    }
    const QByteArray port = endpoint.port.isEmpty() ? QByteArray("5432") : endpoint.port;
    addrinfo* found = numericAddress(endpoint.address, port);
    if (!found) {
        return EINVAL;
    }
    const SOCKET fd = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    int error = 0;
    if (fd == INVALID_SOCKET) {
        error = ::WSAGetLastError();
    } else {
        // Without this, connect would block for as long as the system likes; now it returns at
        // once and select does the waiting.
        u_long nonBlocking = 1;
        ::ioctlsocket(fd, FIONBIO, &nonBlocking);
        if (::connect(fd, found->ai_addr, int(found->ai_addrlen)) != 0) {
            error = ::WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                fd_set writable;
                // Winsock reports a failed non-blocking connect in this set, not in the writable
                // one, so a refusal would otherwise pass for a timeout.
                fd_set failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(fd, &writable);
                FD_SET(fd, &failed);
                const qint64 ms = std::max<qint64>(deadline.remainingTime(), 0);
                // The remaining milliseconds are split into seconds and microseconds: 2500 ms
                // gives 2 and 500000.
                timeval wait{long(ms / 1000), long(ms % 1000 * 1000)};
                const int ready = ::select(0, nullptr, &writable, &failed, &wait);
                if (ready <= 0) {
                    error = WSAETIMEDOUT;
                } else {
                    int size = sizeof error;
                    // Clears WSAEWOULDBLOCK; SO_ERROR then gives the outcome of the attempt, 0
                    // when it connected.
                    error = 0;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
                        error = ::WSAGetLastError();
                    }
                }
            }
        }
        ::closesocket(fd);
    }
    ::freeaddrinfo(found);
    switch (error) {
    case 0:
        return 0;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAETIMEDOUT:
        return ETIMEDOUT;
    default: {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
        // here, hence the cast of a pointer to the pointer and the LocalFree below.
        wchar_t* words = nullptr;
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
        detail = words ? QString::fromWCharArray(words).trimmed() : QStringLiteral("error %1").arg(error);
        ::LocalFree(words);
        return EIO;
    }
    }
}
#else
// 0 once connected, the errno otherwise (ETIMEDOUT when the deadline passed).
int tryConnect(const Reachability::Endpoint& endpoint, const QDeadlineTimer& deadline, QString& /*detail*/)
{
    const QByteArray port = endpoint.port.isEmpty() ? QByteArray("5432") : endpoint.port;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (endpoint.address.startsWith('/')) {
        auto* local = reinterpret_cast<sockaddr_un*>(&address);
        // The folder and port make up the socket's file name: "/tmp" with an empty port gives
        // "/tmp/.s.PGSQL.5432".
        const QByteArray path = endpoint.address + "/.s.PGSQL." + port;
        // A path that fills sun_path exactly is turned away too, because the zero byte after it
        // needs room; that byte comes from the zeroed address, not from memcpy.
        if (size_t(path.size()) >= sizeof local->sun_path) {
            return ENAMETOOLONG;
        }
        local->sun_family = AF_UNIX;
        std::memcpy(local->sun_path, path.constData(), size_t(path.size()));
        length = socklen_t(sizeof(sockaddr_un));
    } else {
        addrinfo* found = numericAddress(endpoint.address, port);
        if (!found) {
            return EINVAL;
        }
        std::memcpy(&address, found->ai_addr, found->ai_addrlen);
        length = socklen_t(found->ai_addrlen);
        ::freeaddrinfo(found);
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd watch{fd, POLLOUT, 0};
            int ready = 0;
            do {
                // The remaining time is read afresh after each interrupting signal, so signals do
                // not lengthen the wait. The lower bound of 0 matters because poll takes a
                // negative timeout as waiting without end.
                ready = ::poll(&watch, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0) {
                error = ETIMEDOUT;
            } else {
                // poll tells only that the attempt is over; SO_ERROR tells how it ended, and its 0
                // replaces EINPROGRESS.
                socklen_t size = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = errno;
                }
            }
        }
    }
    ::close(fd);
    return error;
}

#endif

} // namespace

ServerFailure::Kind Reachability::probe(const QList<Endpoint>& endpoints, int deadlineMs, QString& detail)
{
    startSockets();
    const QDeadlineTimer deadline(deadlineMs);
    // Also the answer for an empty list. Silent outranks Unreachable, which outranks Refused:
    // refused, no route, timeout moves through Refused and Unreachable to Silent, and no later
    // error takes it back.
    ServerFailure::Kind worst = ServerFailure::Kind::Refused;
    for (const Endpoint& endpoint : endpoints) {
        QString words;
        const int error = tryConnect(endpoint, deadline, words);
        switch (error) {
        case 0:
            // One accepted connection settles it: the address is reachable, so the cause lies
            // elsewhere and the remaining endpoints are not tried.
            return ServerFailure::Kind::Other;
        case ECONNREFUSED:
        case ENOENT: // no socket file: no server in that folder
            break;
        case ETIMEDOUT:
            worst = ServerFailure::Kind::Silent;
            break;
        default:
            // Only the first error of this sort sets detail; later ones leave its words in place.
            if (worst == ServerFailure::Kind::Refused) {
                worst = ServerFailure::Kind::Unreachable;
                detail = words.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : words;
            }
            break;
        }
    }
    return worst;
}

} // namespace qm::pg
