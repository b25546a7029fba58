#pragma once

#include <QString>

namespace qm {

// What a user may learn about a register's folder before opening anything in it.
class FolderAccess
{
public:
    // True when the system refuses even to say whether path exists: a folder on the way to it is
    // closed to this user (a desk's register folder belongs to a group the user is not in).
    static bool lookupDenied(const QString& path);

    // folder with every symbolic link on the way resolved, as far as this user may follow them:
    // the name the administrator finds on disk, not the link beside the program that leads there.
    static QString resolved(const QString& folder);
};

} // namespace qm
