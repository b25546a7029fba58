#pragma once

#include "ServerFailure.h"

#include <QByteArray>
#include <QList>

namespace qm::pg {

// Whether anything accepts connections at the addresses a failed connection tried, seen by
// connecting to them ourselves: libpq says why it could not connect only in words, in the desk's
// language, while the socket's own error tells refused from silent from no route in any.
class Reachability
{
public:
    struct Endpoint
    {
        QByteArray address; // numeric, or a Unix socket folder
        QByteArray port;
    };

    // Refused, Silent or Unreachable when no endpoint accepted a connection; Other when one did.
    static ServerFailure::Kind probe(const QList<Endpoint>& endpoints, int deadlineMs, QString& detail);
};

} // namespace qm::pg
