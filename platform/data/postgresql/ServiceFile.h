#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

namespace qm::pg {

// A connection service's settings, found where libpq finds them: the file PGSERVICEFILE names,
// or ~/.pg_service.conf, then pg_service.conf in PGSYSCONFDIR (or the system's folder). The
// connection needs them before libpq reads them: the server's name, to look it up with a
// deadline, and the session options, to add its own to them rather than replace them.
class ServiceFile
{
public:
    // The keyword/value pairs of the service, in order; empty when no file defines it.
    static QList<std::pair<QByteArray, QByteArray>> settings(const QByteArray& service);
};

} // namespace qm::pg
