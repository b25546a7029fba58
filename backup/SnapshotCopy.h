#pragma once

#include <QString>

namespace qm::backup {

class Connection;

// Copies the database a connection has open, page by page, with SQLite's online backup API.
//
// The caller holds a read transaction on the source for the whole copy. With write-ahead
// logging that fixes the snapshot without blocking anybody: other programs go on posting, and
// the copy is the register as it was when the transaction began. (Without it SQLite starts the
// copy over whenever another program commits, so under steady posting it might never end.)
// The copy goes in steps with a short pause between them, leaving the disk to the operators'
// saves now and then.
class SnapshotCopy
{
public:
    struct Pace
    {
        int pagesPerStep = 1024;
        int pauseMs = 1;
    };

    // Writes the copy into target, an empty file, and leaves it a plain database file with a
    // rollback journal (no write-ahead log beside it). Throws qm::Error naming the register when
    // it cannot be read, and the target's folder when the copy cannot be written.
    static void copy(Connection& source, const QString& target, Pace pace);
    static void copy(Connection& source, const QString& target) { copy(source, target, Pace{}); }
};

} // namespace qm::backup
