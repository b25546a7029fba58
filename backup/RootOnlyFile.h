#pragma once

#include <QString>

namespace qm::backup {

// Whether a file the tool reads its settings from, while it runs as root, can have been put
// there by root alone. A connection string sends root's passwords and client certificates to the
// server it names, so one that another user could write or swap would hand them over. As ssh
// checks its own files: the file, every folder on the way to it and every symbolic link followed
// belong to root, and no group or other user may write to them. A folder others may write to
// passes only with its sticky bit (as /tmp has it), which keeps them from renaming or deleting
// root's entries in it.
class RootOnlyFile
{
public:
    // True where the check applies: a process running as root, never on Windows.
    static bool appliesHere();

    // Empty when only root can change `path`; otherwise why someone else could, naming the file,
    // folder or link at fault ("the folder '/var/lib/quelmora' may be written by the group
    // 'quelmora'").
    static QString whoElseMayChange(const QString& path);
};

} // namespace qm::backup
