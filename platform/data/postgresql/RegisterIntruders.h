#pragma once

#include "Connection.h"
#include "ServerRegister.h"

#include <QStringList>

namespace qm::pg {

// What is in the register's schema, or attached to its tables, that the register did not make:
// an object someone other than the register's owner, a superuser or the administrator at work
// owns (a table with a trigger made while the schema was open to everyone, taking one of the
// register's names; an operator that outmatches a built-in one); an object the owner role owns
// under a name the register does not use; a trigger, rule, policy, constraint, default, column
// type or index expression on the register's tables that is not the register's; a role that
// may act as the owner. Any of these could run someone's code with the register's rights, or
// with the rights of whoever installs or restores it.
//
// Looked for before the register is made or brought up to date, and before a restore.
class RegisterIntruders
{
public:
    explicit RegisterIntruders(const ServerRegister& serverRegister);

    struct Found
    {
        QStringList objects; // each as "table public.x (owner carla)", in a stable order
        QStringList owners;  // the logins and groups among their owners, to drop what they own
    };
    Found find(Connection& connection) const;

    // Throws qm::Error naming what was found and what to do, ending with `nothingDone`.
    void refuse(Connection& connection, const QString& nothingDone) const;

private:
    const ServerRegister& m_register;
};

} // namespace qm::pg
