#include "LocalSockets.h"

#ifdef _WIN32
// The tests that wait on a library's connections run on Linux only (the Windows build runs the
// server end to end from a script instead); the Windows test programs link this all the same.
QList<int> LocalSockets::withLocalPorts(const QList<int>& /*localPorts*/)
{
    return {};
}

QList<int> LocalSockets::waitReadable(QList<int> sockets, int /*timeoutMs*/)
{
    return sockets;
}
#else
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <cerrno>
#include <poll.h>
#include <vector>

namespace {

// inode of each socket descriptor this process holds.
QHash<qint64, int> socketDescriptors()
{
    QHash<qint64, int> byInode;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        // The link reads "socket:[<inode>]" (symLinkTarget makes it absolute: keep the tail).
        const qsizetype open = target.lastIndexOf(QLatin1String("socket:["));
        if (open >= 0 && target.endsWith(QLatin1Char(']'))) {
            const qint64 inode = target.mid(open + 8).chopped(1).toLongLong();
            byInode.insert(inode, name.toInt());
        }
    }
    return byInode;
}

} // namespace

QList<int> LocalSockets::withLocalPorts(const QList<int>& localPorts)
{
    const QHash<qint64, int> byInode = socketDescriptors();
    QList<int> found;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        file.readLine(); // the heading
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "01") { // 01: established
                continue;
            }
            const int port = fields[1].mid(fields[1].lastIndexOf(':') + 1).toInt(nullptr, 16);
            const int fd = byInode.value(fields[9].toLongLong(), -1);
            if (fd >= 0 && localPorts.contains(port)) {
                found.append(fd);
            }
        }
    }
    return found;
}

QList<int> LocalSockets::waitReadable(QList<int> sockets, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!sockets.isEmpty()) {
        std::vector<pollfd> fds;
        for (int socket : sockets) {
            fds.push_back(pollfd{socket, POLLIN, 0});
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), int(deadline.remainingTime()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        sockets.clear();
        for (const pollfd& fd : fds) {
            if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) {
                sockets.append(fd.fd);
            }
        }
        if (ready == 0 || deadline.hasExpired()) {
            break;
        }
    }
    return sockets;
}
#endif
