/*
 * Sorts failures in talking to the server into kinds and words each kind as a cause with advice.
 * of turns an exception into a ServerFailure, asking ofSqlState when the server itself sent an
 * error code, and reason makes the text from the kind and the other fields. Which fields count
 * depends on the kind: name is the server's host name for the two name lookup kinds but the
 * database for NoDatabase, and seconds matters only for NameServerSilent and Silent. Code that
 * sets a kind has to fill the fields its text uses.
 */
#include "ServerFailure.h"

#include "Connection.h"
#include "ServerFile.h"
#include "ServerRegister.h"

namespace qm::pg {

namespace {

QString withDetail(const QString& what, const QString& detail)
{
    // Gives "what (detail)", or what alone, so that an empty detail leaves no empty brackets.
    return detail.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, detail);
}

} // namespace

// The text has no closing full stop; a caller that makes a sentence of it adds one.
QString ServerFailure::reason() const
{
    switch (kind) {
    case Kind::NameUnknown:
        return withDetail(QStringLiteral("the server's name '%1' is not known on this network").arg(name),
                          detail) +
               QStringLiteral(". Check that this computer is on the agency's network; if it is, ask the "
                              "administrator to check the server's name");
    case Kind::NameServerSilent:
        // The number goes in before the name: each arg call fills the lowest marker left, and a
        // name that itself contains something like %1 is then not searched again.
        return QStringLiteral(
                   "the network's name server did not say within %1 seconds where '%2' is. Check that "
                   "this computer is on the agency's network; if it is, ask the administrator to check "
                   "the network's name server")
            .arg(seconds)
            .arg(name);
    case Kind::Refused:
        return QStringLiteral(
            "the server refused the connection at once: nothing accepts connections at that "
            "address and port. Ask the administrator to check that the register's server is "
            "running and listens on the network");
    case Kind::Silent:
        return QStringLiteral(
                   "the server did not answer within %1 seconds. Check that this computer is on the "
                   "agency's network and that the server is running")
            .arg(seconds);
    case Kind::Unreachable:
        return withDetail(QStringLiteral("this computer has no way to the server"), detail) +
               QStringLiteral(". Check that this computer is on the agency's network");
    case Kind::NoDatabase:
        return withDetail(QStringLiteral("it has no database '%1'").arg(name), detail) +
               QStringLiteral(". Ask the administrator to check the desk's pasajero.servidor");
    case Kind::LoginRefused:
        return withDetail(QStringLiteral("the server refused the login '%1'").arg(login), detail) +
               QStringLiteral(
                   ". Ask the administrator to check that you have a login to the register that may "
                   "log in, with its password in your %1 or a client certificate")
                   .arg(ServerSettings::passwordFile());
    case Kind::NoRights:
        return withDetail(QStringLiteral("the login '%1' may not use the register").arg(login), detail) +
               QStringLiteral(". Ask the administrator to add your login to the group %1")
                   .arg(ServerRegister::operatorsRole());
    case Kind::Tls:
        return withDetail(QStringLiteral("a secure connection could not be made"), detail) +
               QStringLiteral(". Ask the administrator to check this desk's certificates");
    case Kind::Unavailable:
        return withDetail(
                   QStringLiteral("the server is starting up, shutting down or has no room for another "
                                  "connection"),
                   detail) +
               QStringLiteral(". Try again in a moment; if this comes back, tell the administrator");
    case Kind::Lost:
        // libpq's own words here ("SSL connection has been closed unexpectedly") read like a
        // certificate problem; what matters is that the connection went.
        return QStringLiteral(
            "the connection to the server was lost. Check that this computer is on the agency's "
            "network and that the server is running");
    // Leaves the switch for the general text below, which uses the server's own words when there
    // are any.
    case Kind::Other:
        break;
    }
    return (detail.isEmpty() ? QStringLiteral("the server gave no reason") : detail) +
           QStringLiteral(". Ask the administrator to check the register's server");
}

// The first two characters of an SQLSTATE name its class, so some tests look at a prefix and
// others at the whole code. An empty or unlisted code ends as Other.
ServerFailure::Kind ServerFailure::ofSqlState(const QByteArray& sqlState)
{
    // Takes in the whole class, such as 28P01 for a wrong password and 28000 for a login not
    // allowed.
    if (sqlState.startsWith("28")) {
        return Kind::LoginRefused;
    }
    if (sqlState == "3D000") {
        return Kind::NoDatabase;
    }
    // Compared in full, since class 42 also holds plain mistakes in a statement, such as the
    // syntax error 42601.
    if (sqlState == "42501") {
        return Kind::NoRights;
    }
    // Too many connections, out of memory or disk, the server starting or going down.
    if (sqlState.startsWith("53") || sqlState.startsWith("57P")) {
        // The P keeps out 57014, a cancelled query, which says nothing about the server's state;
        // 57P03, a server not yet ready, does come here.
        return Kind::Unavailable;
    }
    if (sqlState.startsWith("08")) {
        return Kind::Lost;
    }
    return Kind::Other;
}

ServerFailure ServerFailure::of(const std::exception& error, const ServerSettings& settings,
                                const QString& login)
{
    // This exception brings a finished failure from the connection attempt, so it is passed on
    // whole and neither settings nor login is used.
    if (const auto* failed = dynamic_cast<const ConnectFailed*>(&error)) {
        return failed->failure();
    }
    ServerFailure failure;
    failure.login = login;
    // The database's name, as the NoDatabase text expects, not the host's.
    failure.name = settings.database();
    if (const auto* lost = dynamic_cast<const ConnectionLost*>(&error)) {
        // A wait that ran out is told apart from a connection that broke; only the text for the
        // first mentions the seconds.
        failure.kind = lost->timedOut() ? Kind::Silent : Kind::Lost;
        failure.seconds = lost->seconds();
    } else if (const auto* refused = dynamic_cast<const ServerError*>(&error)) {
        failure.kind = ofSqlState(refused->sqlState());
        failure.detail = refused->text();
    } else {
        // No kind is set for other exceptions, so the one a new ServerFailure starts with remains,
        // and the exception's text becomes the detail.
        failure.detail = QString::fromUtf8(error.what());
    }
    return failure;
}

} // namespace qm::pg
