#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace qm::pg {

// A connection service's settings, found where libpq finds them: the file PGSERVICEFILE names,
// or ~/.pg_service.conf, then pg_service.conf in PGSYSCONFDIR (or the system's folder). The
// connection needs them before libpq reads them: the server's name, to look it up with a
// deadline, and the session options, to add its own to them rather than replace them.
class ServiceFile
{
public:
    struct Entry
    {
        QByteArray keyword;
        QByteArray value;
        int line = 0;
    };

    struct Found
    {
        QString path;         // the file that defines the service; empty when none does
        QStringList searched; // the files libpq reads, in its order, whether they exist or not
        QList<Entry> entries; // the service's keyword/value lines, in order
        // A line of the service libpq refuses, as it stops at it: one with no '=' (0: none).
        int faultyLine = 0;
    };

    // The keyword/value pairs of the service, in order; empty when no file defines it.
    static QList<std::pair<QByteArray, QByteArray>> settings(const QByteArray& service);
    static Found find(const QByteArray& service);
};

} // namespace qm::pg
