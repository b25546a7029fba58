#pragma once

#include <QList>

// This process's TCP connections, as Linux lists them under /proc/self: for waiting on what a
// library holds a connection for without reaching into it.
class LocalSockets
{
public:
    // The descriptors of this process's established TCP connections whose local port is one of
    // `localPorts`.
    static QList<int> withLocalPorts(const QList<int>& localPorts);

    // Waits until every descriptor of `sockets` has bytes to read (they stay unread) or the time
    // is up; returns those that still have none.
    static QList<int> waitReadable(QList<int> sockets, int timeoutMs);
};
