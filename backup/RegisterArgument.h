#pragma once

#include "data/TableSchema.h"

#include <QString>

namespace qm::backup {

// Which register the tool's REGISTER argument names, decided as the program decides it:
//
//   - a file named "<table>.servidor" (pasajero.servidor) names a register on a PostgreSQL server;
//   - a folder (a desk's "datos") holds either "<table>.db" or "<table>.servidor", and the
//     register is whichever of the two is there (both, or neither: refused, as the program
//     refuses them);
//   - any other path is a register file, exactly as before.
//
// The name decides, never the content, so a file is never taken for what it is not by a byte
// that happens to look like something else.
struct RegisterArgument
{
    enum class Kind
    {
        File,
        Server
    };
    Kind kind = Kind::File;
    QString path; // the register file, or the pasajero.servidor file

    bool isServer() const { return kind == Kind::Server; }
    // What a build without the server side says about a register on a server.
    QString unsupported() const;

    // Throws qm::Error for a folder that holds both registers or none.
    static RegisterArgument resolve(const QString& argument, const TableSchema& schema);

    // For a copy run as root: the server's connection string comes from `settings`, a file of
    // the copy's own, never from the desk's pasajero.servidor, whose folder every operator may
    // write to. The desk still says which kind of register it has; `settings` must exist for a
    // register on a server and must not for a register file, so that a desk that moved from one
    // to the other without its copy's settings following stops with a message rather than
    // copying the wrong register day after day. Throws qm::Error for either mismatch.
    RegisterArgument withServerSettings(const QString& settings) const;
};

} // namespace qm::backup
