#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace qm::pg {

// Looks a server's name up with a deadline. The C library's lookup cannot be stopped and waits
// on each name server in turn for seconds, so it runs on a thread of its own that is simply left
// behind when the deadline passes: it ends on its own later and frees what it holds.
class HostLookup
{
public:
    enum class Outcome
    {
        Found,
        Unknown,  // the name does not exist
        TimedOut, // no name server answered in time
        Failed    // any other reason (detail says which)
    };

    struct Answer
    {
        Outcome outcome = Outcome::Failed;
        QList<QByteArray> addresses; // numeric, each once, in the order the system gave them
        QString detail;
    };

    static Answer resolve(const QByteArray& name, int deadlineMs);

    // A name that needs no lookup: a numeric address or a Unix socket folder.
    static bool needsNoLookup(const QByteArray& name);
};

} // namespace qm::pg
