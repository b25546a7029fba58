#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace qm::pg {

struct ServerSettings;

// What went wrong between a desk (or a tool) and the register's server, told apart by what libpq
// and the system report as codes (the connection's state, SQLSTATE, the socket's error), never by
// the words of a message: libpq and the C library speak the desk's language. reason() is the one
// place that turns a failure into the sentence the operator or the administrator reads.
class ServerFailure
{
public:
    enum class Kind
    {
        NameUnknown,      // the lookup said the server's name does not exist
        NameServerSilent, // the name server did not answer in time
        Refused,          // the address refused the connection at once: nothing listens there
        Silent,           // no answer within the deadline
        Unreachable,      // the system knows no route to the address
        NoDatabase,       // the server has no database of that name
        LoginRefused,     // the server did not accept the login or its password or certificate
        NoRights,         // the login got in but may not use the register
        Tls,              // the secure connection could not be made
        Unavailable,      // the server is starting, stopping, or has no room for another session
        Lost,             // a connection that was working broke
        Other
    };

    Kind kind = Kind::Other;
    QString detail;  // libpq's or the server's own words, shown after ours; may be empty
    QString login;   // the login that was tried
    QString name;    // the server's name (lookups) or the database's name (NoDatabase)
    int seconds = 0; // the deadline that passed (NameServerSilent, Silent)

    // One clause: what happened, then what to do about it ("the server refused the login 'ana'
    // (...). Ask the administrator to ..."), without a final full stop.
    QString reason() const;

    // The kind a statement's SQLSTATE stands for, as far as the reader can act on it.
    static Kind ofSqlState(const QByteArray& sqlState);

    // The failure any of the connection's exceptions stands for; login and database come from
    // the connection when the exception does not carry them.
    static ServerFailure of(const std::exception& error, const ServerSettings& settings,
                            const QString& login);
};

} // namespace qm::pg
