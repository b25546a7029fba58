// The values libpq parses but refuses before it tries the server: checked here, as libpq checks
// them, on what the file and its service say.
#include "ServerFileCheck.h"

#include "ServerFile.h"
#include "ServiceFile.h"
#include "Sockets.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <climits>
#include <cstdlib>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace qm::pg {

namespace {

// A value as libpq takes it: from the connection string, else from its service, else (for the
// servers alone, whose counts must match) from the environment.
struct Value
{
    // Tells a keyword written with nothing after it from one not written at all. The checks below
    // differ on this: an empty sslmode is refused, while an empty ssl_min_protocol_version passes.
    bool set = false;
    QByteArray text;
    QString where;  // " (line 3)", " (line 2 of the service file '...')", ...
    QString advice; // what the administrator does about a fault in it
};

// libpq's reading of an integer: strtol's, with blanks around it and nothing else.
bool isInteger(const QByteArray& text, long* number = nullptr)
{
    const char* start = text.constData();
    char* end = nullptr;
    // strtol() sets errno only on failure and never clears it, so an old value left here would
    // make a good number look out of range.
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    // Where long has 64 bits, 3000000000 converts without error and the comparison with INT_MAX
    // refuses it; where long has 32 bits, errno does.
    if (end == start || errno != 0 || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    // strtol() skips blanks before the number but not after it, so " 30 " passes through this loop
    // and "30s" stops at the "s" and is refused.
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') {
        ++end;
    }
    // Written before the end of the text is checked, so a caller may use the number only when the
    // result is true.
    if (number) {
        *number = value;
    }
    return *end == '\0';
}

// What libpq's getaddrinfo() with AI_NUMERICHOST takes: an address, never a name to look up.
bool isNumericAddress(const QByteArray& text)
{
    // On Windows getaddrinfo() fails until Winsock has been started, so this has to come first.
    startSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With this flag a name such as "db1" fails at once instead of going to a name server, so the
    // check never waits for the network.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(text.constData(), nullptr, &hints, &found);
    if (found) {
        ::freeaddrinfo(found);
    }
    return status == 0;
}

QString quoted(const QByteArray& value)
{
    return QStringLiteral("'%1'").arg(QString::fromUtf8(value));
}

QString count(qsizetype n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

struct Choices
{
    const char* keyword;
    QList<QByteArray> values;
};

} // namespace

// Stops at the first fault, by throwing ServerSettings::Fault, so the order here decides which one
// the administrator reads: the service, the counts of servers and ports, the fixed choices, the
// TLS versions, the whole numbers, then each port and address.
void ServerFileCheck::checkValues(const QList<std::pair<QByteArray, QByteArray>>& options) const
{
    // Where each keyword was last written: libpq lets the last one win.
    QHash<QByteArray, qsizetype> written;
    // For a URI the map stays empty, and the lookups below then fall back to position 0. Otherwise
    // a later insert replaces an earlier one, so the position belongs to the setting that wins.
    if (!m_uri) {
        for (const Setting& setting : settings()) {
            written.insert(setting.keyword, setting.at);
        }
    }
    QByteArray service;
    for (const auto& [keyword, value] : options) {
        if (keyword == "service") {
            service = value;
        }
    }
    // Comes before any value is read from the service: once it returns, a named service was found,
    // has no faulty line and holds only keywords that isKeyword() accepts.
    checkService(service, m_uri ? at(0) : at(written.value("service", 0)));
    const ServiceFile::Found fromService = ServiceFile::find(service);
    const QString serviceFile = QDir::toNativeSeparators(fromService.path);
    // The service is searched only when the options lack the keyword, and an empty value in the
    // options still counts as set and hides the service's. With port written twice, 5432 then
    // 5433, the options yield 5433 and a service yields 5432, because only the second loop stops
    // at its first match.
    const auto valueOf = [&](const QByteArray& keyword) {
        Value found;
        for (const auto& [key, value] : options) {
            if (key == keyword) {
                found = {true, value, at(written.value(keyword, 0)), QStringLiteral("correct the file")};
            }
        }
        // In a service, the first line of a keyword is the one libpq keeps.
        for (qsizetype i = 0; !found.set && i < fromService.entries.size(); ++i) {
            const ServiceFile::Entry& entry = fromService.entries[i];
            if (entry.keyword == keyword) {
                found = {
                    true, entry.value,
                    QStringLiteral(" (line %1 of the service file '%2')").arg(entry.line).arg(serviceFile),
                    QStringLiteral("correct the service file")};
            }
        }
        return found;
    };
    // Always throws, so the code after a call to it may assume that the value was good. The value
    // passed supplies only the advice.
    const auto fault = [](const Value& value, const QString& message) {
        throw ServerSettings::Fault(message, value.advice);
    };

    // The servers: libpq counts hostaddr's list, else host's, and takes as many ports or one.
    // A count that only the environment gives is not the file's fault, but it counts.
    const auto server = [&](const char* keyword, const char* variable) {
        Value value = valueOf(keyword);
        if (!value.set && qEnvironmentVariableIsSet(variable)) {
            // The empty advice marks a value that came from the environment; the two count checks
            // below test for it before they blame anything.
            value = {true, qgetenv(variable),
                     QStringLiteral(" (from the environment variable %1)").arg(QString::fromLatin1(variable)),
                     QString()};
        }
        return value;
    };
    const Value hosts = server("host", "PGHOST");
    const Value addresses = server("hostaddr", "PGHOSTADDR");
    const Value ports = server("port", "PGPORT");
    // Empty items count too: "a,,b" makes 3. An empty text makes 1, not 0, which is why the
    // callers test for emptiness first.
    const auto many = [](const Value& value) { return value.text.split(',').size(); };
    if (!hosts.text.isEmpty() && !addresses.text.isEmpty() && many(hosts) != many(addresses) &&
        !(hosts.advice + addresses.advice).isEmpty()) {
        // hostaddr gets the blame unless it came from the environment; then host is the one the
        // administrator can correct in a file.
        fault(addresses.advice.isEmpty() ? hosts : addresses,
              QStringLiteral(
                  "host%1 names %2 and hostaddr%3 gives %4: hostaddr gives one address for each server "
                  "in host, in the same order")
                  .arg(hosts.where, count(many(hosts), "server", "servers"), addresses.where,
                       count(many(addresses), "address", "addresses")));
    }
    // Has to stay a reference: the message below compares its address with that of hosts to know
    // which keyword to name.
    const Value& counted = addresses.text.isEmpty() ? hosts : addresses;
    const qsizetype servers = counted.text.isEmpty() ? 1 : many(counted);
    // Three hosts with port=5432,5433 fail, since 2 is neither 1 nor 3, while a single port fits
    // any number of servers. With neither host nor hostaddr there is one server, so two ports fail
    // as well.
    if (!ports.text.isEmpty() && many(ports) != 1 && many(ports) != servers && !ports.advice.isEmpty()) {
        fault(ports,
              QStringLiteral("port%1 gives %2 for %3: it gives either one port for all of them or one for "
                             "each, in the same order")
                  .arg(ports.where, count(many(ports), "port", "ports"),
                       counted.text.isEmpty()
                           ? QStringLiteral("1 server")
                           : QStringLiteral("the %1 %2%3 names")
                                 .arg(count(servers, "server", "servers"),
                                      QString::fromLatin1(&counted == &hosts ? "host" : "hostaddr"),
                                      counted.where)));
    }

    static const QList<Choices> choices = {
        {"sslmode", {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}},
        {"gssencmode", {"disable", "prefer", "require"}},
        {"channel_binding", {"disable", "prefer", "require"}},
        {"target_session_attrs", {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"}},
        {"sslcertmode", {"disable", "allow", "require"}},
        {"load_balance_hosts", {"disable", "random"}},
        {"sslnegotiation", {"postgres", "direct"}},
    };
    for (const Choices& choice : choices) {
        const Value value = valueOf(choice.keyword);
        // The comparison is exact, so "Require" is refused, unlike the TLS versions below, where
        // case does not matter.
        if (value.set && !choice.values.contains(value.text)) {
            fault(value, QStringLiteral("%1%2 is %3, which is not one of %4")
                             .arg(QString::fromLatin1(choice.keyword), value.where, quoted(value.text),
                                  QString::fromLatin1(choice.values.join(", "))));
        }
    }

    // Either end may be left empty; libpq compares these without regard to case.
    static const QList<QByteArray> protocols = {"tlsv1", "tlsv1.1", "tlsv1.2", "tlsv1.3"};
    // Each bound is a position in the list above, which must therefore stay in order from oldest
    // to newest; -1 means not given or left empty.
    qsizetype bounds[2] = {-1, -1};
    const char* const boundKeywords[2] = {"ssl_min_protocol_version", "ssl_max_protocol_version"};
    for (int i = 0; i < 2; ++i) {
        const Value value = valueOf(boundKeywords[i]);
        if (value.set && !value.text.isEmpty()) {
            bounds[i] = protocols.indexOf(value.text.toLower());
            if (bounds[i] < 0) {
                fault(value,
                      QStringLiteral("%1%2 is %3, which is not one of TLSv1, TLSv1.1, TLSv1.2, TLSv1.3")
                          .arg(QString::fromLatin1(boundKeywords[i]), value.where, quoted(value.text)));
            }
        }
    }
    // A minimum of TLSv1.3 (3) with a maximum of TLSv1.2 (2) is refused; equal bounds pass. A
    // missing bound is -1 and must be left out, or a maximum that was not given would look lower
    // than every minimum.
    if (bounds[0] >= 0 && bounds[1] >= 0 && bounds[0] > bounds[1]) {
        const Value low = valueOf(boundKeywords[0]);
        const Value high = valueOf(boundKeywords[1]);
        fault(low, QStringLiteral("ssl_min_protocol_version%1 is %2, above ssl_max_protocol_version%3, %4")
                       .arg(low.where, quoted(low.text), high.where, quoted(high.text)));
    }

    for (const char* keyword : {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                "keepalives_count", "tcp_user_timeout"}) {
        const Value value = valueOf(keyword);
        // Only the form and the range of an int are checked, so 0 and negative numbers pass. An
        // empty value is refused, because strtol() finds no digits in it.
        if (value.set && !isInteger(value.text)) {
            fault(value, QStringLiteral("%1%2 is %3, which is not a whole number")
                             .arg(QString::fromLatin1(keyword), value.where, quoted(value.text)));
        }
    }

    // Read again without the environment, so a malformed PGPORT is not reported here as a fault of
    // the file.
    const Value port = valueOf("port");
    const QList<QByteArray> portList = port.text.split(',');
    for (const QByteArray& one : portList) {
        long number = 0;
        // isInteger() must stay ahead of the range tests, since it fills in the number they read.
        // An empty item is skipped: "5432,,5433" passes, while "5432,70000" fails on its second
        // item.
        if (port.set && !one.isEmpty() && (!isInteger(one, &number) || number < 1 || number > 65535)) {
            fault(port,
                  QStringLiteral("port%1 %2 %3, which is not a port number (from 1 to 65535)")
                      .arg(port.where, portList.size() == 1 ? QStringLiteral("is") : QStringLiteral("holds"),
                           quoted(one)));
        }
    }
    const Value hostaddr = valueOf("hostaddr");
    for (const QByteArray& one : hostaddr.text.split(',')) {
        // An empty item is allowed, as it is for port, so that one server in the list can go
        // without an address and still keep its place.
        if (hostaddr.set && !one.isEmpty() && !isNumericAddress(one)) {
            fault(hostaddr,
                  QStringLiteral("hostaddr%1 holds %2, which is not a numeric address: hostaddr takes "
                                 "addresses such as 192.168.1.10 or 2001:db8::10, one for each "
                                 "server, and a server's name belongs in host")
                      .arg(hostaddr.where, quoted(one)));
        }
    }
}

// Returns quietly when no service is named; otherwise throws on the first fault found, looking
// first for the service itself, then for a malformed line, then at each entry in turn.
void ServerFileCheck::checkService(const QByteArray& service, const QString& where) const
{
    if (service.isEmpty()) {
        return;
    }
    const ServiceFile::Found found = ServiceFile::find(service);
    const QString name = QString::fromUtf8(service);
    // An empty path means that no searched file defines the service. The message lists each of
    // those files and marks the ones that do not exist, so that a misplaced file can be told from
    // a missing section.
    if (found.path.isEmpty()) {
        QStringList files;
        for (const QString& path : found.searched) {
            files.append(
                QFileInfo::exists(path)
                    ? QStringLiteral("'%1'").arg(QDir::toNativeSeparators(path))
                    : QStringLiteral("'%1' (there is no such file)").arg(QDir::toNativeSeparators(path)));
        }
        throw ServerSettings::Fault(
            QStringLiteral("%1 names the service '%2'%3, which is in neither of the service files libpq "
                           "reads: %4")
                .arg(subject(), name, where, files.join(QStringLiteral(" and "))),
            QStringLiteral("name a service that one of these files defines (as [%1] on a line of its "
                           "own), or add it to one of them")
                .arg(name));
    }
    const QString file = QDir::toNativeSeparators(found.path);
    const QString advice = QStringLiteral("correct the service file");
    if (found.faultyLine > 0) {
        throw ServerSettings::Fault(
            QStringLiteral("line %1 of the service file '%2', in the service '%3', is "
                           "not a setting: each is written keyword=value")
                .arg(found.faultyLine)
                .arg(file, name),
            advice);
    }
    for (const ServiceFile::Entry& entry : found.entries) {
        if (entry.keyword == "service") {
            throw ServerSettings::Fault(
                QStringLiteral("line %1 of the service file '%2' names a service within "
                               "the service '%3', which libpq does not allow")
                    .arg(entry.line)
                    .arg(file, name),
                advice);
        }
        if (!isKeyword(entry.keyword)) {
            const QByteArray trimmed = entry.keyword.trimmed();
            // Three cases: "port " becomes a known keyword once trimmed, so the blank is the
            // fault; an unknown keyword that plain() accepts is quoted, with whatever perhaps()
            // adds; another is not repeated in the message at all.
            const QString what =
                isKeyword(trimmed)
                    ? QStringLiteral(
                          "'%1' with a space before '=', which libpq does not allow: it is written "
                          "%1=value")
                          .arg(QString::fromUtf8(trimmed))
                : plain(entry.keyword) ? QStringLiteral("'%1', which is not a setting libpq knows%2")
                                             .arg(QString::fromUtf8(entry.keyword), perhaps(entry.keyword))
                                       : QStringLiteral("a setting libpq does not know");
            // The file and the description go in with one arg() call, so a "%3" inside either of
            // them is not taken for a placeholder.
            throw ServerSettings::Fault(
                QStringLiteral("line %1 of the service file '%2' sets %3").arg(entry.line).arg(file, what),
                advice);
        }
    }
}

} // namespace qm::pg
