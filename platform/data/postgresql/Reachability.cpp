#include "Reachability.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qm::pg {

namespace {

// 0 once connected, the errno otherwise (ETIMEDOUT when the deadline passed).
int tryConnect(const Reachability::Endpoint& endpoint, const QDeadlineTimer& deadline)
{
    const QByteArray port = endpoint.port.isEmpty() ? QByteArray("5432") : endpoint.port;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (endpoint.address.startsWith('/')) {
        auto* local = reinterpret_cast<sockaddr_un*>(&address);
        const QByteArray path = endpoint.address + "/.s.PGSQL." + port;
        if (size_t(path.size()) >= sizeof local->sun_path) {
            return ENAMETOOLONG;
        }
        local->sun_family = AF_UNIX;
        std::memcpy(local->sun_path, path.constData(), size_t(path.size()));
        length = socklen_t(sizeof(sockaddr_un));
    } else {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(endpoint.address.constData(), port.constData(), &hints, &found) != 0 || !found) {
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
                ready = ::poll(&watch, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0) {
                error = ETIMEDOUT;
            } else {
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

} // namespace

ServerFailure::Kind Reachability::probe(const QList<Endpoint>& endpoints, int deadlineMs, QString& detail)
{
    const QDeadlineTimer deadline(deadlineMs);
    ServerFailure::Kind worst = ServerFailure::Kind::Refused;
    for (const Endpoint& endpoint : endpoints) {
        const int error = tryConnect(endpoint, deadline);
        switch (error) {
        case 0:
            return ServerFailure::Kind::Other;
        case ECONNREFUSED:
        case ENOENT: // no socket file: no server in that folder
            break;
        case ETIMEDOUT:
            worst = ServerFailure::Kind::Silent;
            break;
        default:
            if (worst == ServerFailure::Kind::Refused) {
                worst = ServerFailure::Kind::Unreachable;
                detail = QString::fromLocal8Bit(std::strerror(error));
            }
            break;
        }
    }
    return worst;
}

} // namespace qm::pg
