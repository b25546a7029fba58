#pragma once

#include <QString>

namespace qm::backup {

class ServerSession;

// Writes the passengers a server session sees into a new register file: the program's own table,
// index and counts, every row with its Codigo, and the counter of codes set to the last code the
// server gave, so that a copy moved into a file register never gives a code twice either.
//
// The rows are read through a cursor a few thousand at a time, so a million passengers take no
// more memory than a few thousand. The caller chooses the transaction: whatever it sees is what
// the copy holds.
class ServerCopy
{
public:
    // Runs inside the session's open transaction; target is an empty file. Returns the number of
    // passengers copied, which is the number the transaction counts. Throws qm::Error naming the
    // target's folder when the copy cannot be written; failures of the server come out as they
    // are (pg::ServerError, pg::ConnectionLost), for the caller to name what it was doing.
    static qint64 write(ServerSession& session, const QString& target);

    // One daily copy: write() inside a read-only repeatable-read transaction, so the copy is the
    // register as it was at one moment while the desks go on working. Throws qm::Error.
    static qint64 snapshot(ServerSession& session, const QString& target);
};

} // namespace qm::backup
