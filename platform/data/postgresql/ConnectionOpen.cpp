// Opening a Connection: the connection string libpq is given, and what a failed attempt was.
#include "Connection.h"

#include "HostLookup.h"
#include "ServiceFile.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <algorithm>
#include <libpq-fe.h>
#include <optional>
#include <utility>
#include <vector>

namespace qm::pg {

namespace {

int secondsOf(int ms)
{
    return (ms + 999) / 1000;
}

// The variable libpq reads a keyword from when neither the string nor its service gives it.
const char* environmentOf(const QByteArray& keyword)
{
    static const std::pair<const char*, const char*> variables[] = {
        {"host", "PGHOST"},       {"hostaddr", "PGHOSTADDR"}, {"port", "PGPORT"},
        {"options", "PGOPTIONS"}, {"sslmode", "PGSSLMODE"},
    };
    for (const auto& [name, variable] : variables) {
        if (keyword == name) {
            return variable;
        }
    }
    return nullptr;
}

// libpq's account of a failed connection, without its opening "connection to server at ...,
// port N failed:" (in the desk's language, so found by the port number rather than the words).
QString libpqDetail(const char* text, const QByteArray& port)
{
    QString line;
    for (const QString& candidate : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (!candidate.trimmed().isEmpty() && !candidate.startsWith(QLatin1Char('\t'))) {
            line = candidate.trimmed(); // several hosts tried: the last one's account
        }
    }
    const qsizetype at = port.isEmpty() ? -1 : line.indexOf(QString::fromLatin1(port));
    const qsizetype colon = line.indexOf(QLatin1String(": "), at < 0 ? 0 : at);
    if (at >= 0 && colon >= 0) {
        line = line.mid(colon + 2).trimmed();
    }
    return line;
}

// What libpq itself would use for a keyword: the string, then its service, then the environment.
// The service file is read once, when made.
class EffectiveSettings
{
public:
    explicit EffectiveSettings(const ServerSettings& settings) : m_settings(settings)
    {
        QByteArray service = settings.value("service");
        if (service.isEmpty()) {
            service = qgetenv("PGSERVICE");
        }
        m_fromService = ServiceFile::settings(service);
    }

    QByteArray value(const QByteArray& keyword) const
    {
        QByteArray value = m_settings.value(keyword.constData());
        // libpq keeps the first line of a service that names a keyword.
        for (qsizetype i = 0; value.isEmpty() && i < m_fromService.size(); ++i) {
            if (m_fromService[i].first == keyword) {
                value = m_fromService[i].second;
            }
        }
        const char* variable = environmentOf(keyword);
        return value.isEmpty() && variable ? qgetenv(variable) : value;
    }

private:
    const ServerSettings& m_settings;
    QList<std::pair<QByteArray, QByteArray>> m_fromService;
};

// The backend's command-line words in libpq's options: separated by spaces, a backslash keeping
// the next character as it is.
QList<QByteArray> optionWords(const QByteArray& options)
{
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const char c = options[i];
        if (c == '\\' && i + 1 < options.size()) {
            word += options[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord) {
                words << word;
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words << word;
    }
    return words;
}

// The value the last "-c search_path=..." (or -csearch_path=, --search_path=, --search-path=)
// in options gives, or nothing.
std::optional<QByteArray> searchPathIn(const QByteArray& options)
{
    std::optional<QByteArray> path;
    const QList<QByteArray> words = optionWords(options);
    for (qsizetype i = 0; i < words.size(); ++i) {
        QByteArray setting;
        if (words[i] == "-c" && i + 1 < words.size()) {
            setting = words[++i];
        } else if (words[i].startsWith("-c")) {
            setting = words[i].mid(2);
        } else if (words[i].startsWith("--")) {
            setting = words[i].mid(2);
        } else {
            continue;
        }
        const qsizetype equals = setting.indexOf('=');
        if (equals > 0 && setting.left(equals).replace('-', '_').toLower() == "search_path") {
            path = setting.mid(equals + 1);
        }
    }
    return path;
}

// The first schema a search_path names, as the server would read it: unquoted names in lower
// case, quoted ones as written. "$user" and the catalog's own schemas are passed over.
QString firstSchemaOf(const QByteArray& path)
{
    const QString text = QString::fromUtf8(path);
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i].isSpace() || text[i] == QLatin1Char(','))) {
            ++i;
        }
        QString name;
        bool quoted = false;
        if (i < text.size() && text[i] == QLatin1Char('"')) {
            quoted = true;
            for (++i; i < text.size(); ++i) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                        name += QLatin1Char('"');
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    name += text[i];
                }
            }
        } else {
            while (i < text.size() && text[i] != QLatin1Char(',')) {
                name += text[i++];
            }
            name = name.trimmed().toLower();
        }
        while (i < text.size() && text[i] != QLatin1Char(',')) {
            ++i;
        }
        if (name.isEmpty() || name == QLatin1String("$user") ||
            (!quoted && (name == QLatin1String("pg_catalog") || name == QLatin1String("pg_temp")))) {
            continue;
        }
        return name;
    }
    return QString();
}

} // namespace

QList<std::pair<QByteArray, QByteArray>>
Connection::parameters(int connectMs, const QDeadlineTimer& deadline,
                       QList<Reachability::Endpoint>& endpoints) const
{
    const EffectiveSettings effectiveSettings(m_settings);
    const auto effective = [&](const QByteArray& keyword) { return effectiveSettings.value(keyword); };

    // Our own settings come first, so whatever the administrator wrote wins where both name one,
    // except the session options, which are added to theirs.
    QList<std::pair<QByteArray, QByteArray>> options = {
        {"connect_timeout", QByteArray::number(secondsOf(connectMs))},
        {"keepalives", "1"},
        {"keepalives_idle", "5"},
        {"keepalives_interval", "2"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", QByteArray::number(m_limits.roundTripMs + 2000)},
        {"application_name", "quelmora"},
    };
    // The store reads dates, numbers and intervals as text in these forms, whatever the server,
    // the database or the login would otherwise choose.
    const QByteArray ours = "-c statement_timeout=" + QByteArray::number(m_limits.statementTimeoutMs) +
                            " -c lock_timeout=" + QByteArray::number(m_limits.lockTimeoutMs) +
                            " -c idle_in_transaction_session_timeout=60000 -c DateStyle=ISO,YMD"
                            " -c IntervalStyle=postgres -c extra_float_digits=3"
                            // Last, so that it wins over a search_path in theirs: no statement of
                            // ours ever finds a function, operator or table by a path that holds
                            // a schema others may have written to (see registerSchema()).
                            " -c search_path=pg_catalog,pg_temp";
    const QByteArray theirs = effective("options");
    for (const auto& option : m_settings.options) {
        if (option.first != "options" && option.first != "client_encoding" && option.first != "host" &&
            option.first != "hostaddr" && option.first != "port") {
            options.append(option);
        }
    }
    options.append(
        std::pair<QByteArray, QByteArray>("options", theirs.isEmpty() ? ours : theirs + ' ' + ours));
    options.append(std::pair<QByteArray, QByteArray>("client_encoding", "UTF8"));

    const QByteArray hostText = effective("host");
    const QByteArray hostaddrText = effective("hostaddr");
    const QByteArray portText = effective("port");
    const QList<QByteArray> ports = portText.split(',');
    const auto portOf = [&](qsizetype i) { return ports.value(ports.size() > 1 ? i : 0); };
    if (!hostaddrText.isEmpty() || hostText.isEmpty()) {
        // Addresses given, or libpq's default socket: nothing to look up.
        const QList<QByteArray> addresses = (hostaddrText.isEmpty() ? hostText : hostaddrText).split(',');
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            endpoints.append(Reachability::Endpoint{
                addresses[i].isEmpty() ? QByteArray("/var/run/postgresql") : addresses[i], portOf(i)});
        }
        for (const char* keyword : {"host", "hostaddr", "port"}) {
            if (!m_settings.value(keyword).isEmpty()) {
                options.append(std::pair<QByteArray, QByteArray>(keyword, m_settings.value(keyword)));
            }
        }
        return options;
    }
    // libpq looks names up with the C library, which no deadline bounds: several name servers
    // that do not answer hold it for tens of seconds. The names are looked up here instead, and
    // libpq gets each address beside its name, so a certificate is still checked against the name.
    QList<QByteArray> hosts, hostaddrs, hostPorts;
    std::optional<ServerFailure> lookupFailure;
    const QList<QByteArray> names = hostText.split(',');
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray& name = names[i];
        QList<QByteArray> addresses;
        if (HostLookup::needsNoLookup(name)) {
            addresses.append(name.startsWith('/') || name.startsWith('@') ? QByteArray() : name);
        } else {
            const HostLookup::Answer answer = HostLookup::resolve(name, int(deadline.remainingTime()));
            addresses = answer.addresses;
            if (answer.outcome != HostLookup::Outcome::Found && !lookupFailure) {
                ServerFailure failure;
                failure.kind =
                    answer.outcome == HostLookup::Outcome::Unknown    ? ServerFailure::Kind::NameUnknown
                    : answer.outcome == HostLookup::Outcome::TimedOut ? ServerFailure::Kind::NameServerSilent
                                                                      : ServerFailure::Kind::Other;
                failure.name = QString::fromUtf8(name);
                failure.detail = answer.outcome == HostLookup::Outcome::Unknown ? QString() : answer.detail;
                failure.seconds = secondsOf(connectMs);
                failure.login = QString::fromUtf8(effective("user"));
                lookupFailure = failure;
            }
        }
        for (const QByteArray& address : addresses) {
            hosts.append(name);
            hostaddrs.append(address);
            hostPorts.append(portOf(i));
            endpoints.append(Reachability::Endpoint{address.isEmpty() ? name : address, portOf(i)});
        }
    }
    if (hosts.isEmpty()) {
        throw ConnectFailed(*lookupFailure);
    }
    options.append(std::pair<QByteArray, QByteArray>("host", hosts.join(',')));
    options.append(std::pair<QByteArray, QByteArray>("hostaddr", hostaddrs.join(',')));
    if (!portText.isEmpty()) {
        options.append(std::pair<QByteArray, QByteArray>("port", hostPorts.join(',')));
    }
    return options;
}

ServerFailure Connection::failureOf(pg_conn* conn, const QList<Reachability::Endpoint>& endpoints,
                                    const QDeadlineTimer& deadline) const
{
    ServerFailure failure;
    failure.login = QString::fromUtf8(PQuser(conn));
    failure.name = QString::fromUtf8(PQdb(conn));
    const char* message = PQerrorMessage(conn);
    // In verbose mode libpq writes the server's refusal as "<severity>:  <SQLSTATE>: <message>";
    // the code is the same in every language.
    static const QRegularExpression serverError(QStringLiteral(":  ([0-9A-Z]{5}): ([^\n]*)"));
    QRegularExpressionMatch last;
    for (auto it = serverError.globalMatch(QString::fromUtf8(message)); it.hasNext();) {
        last = it.next();
    }
    if (last.hasMatch()) {
        failure.kind = ServerFailure::ofSqlState(last.captured(1).toLatin1());
        failure.detail = last.captured(2).trimmed();
        if (failure.kind == ServerFailure::Kind::Lost) {
            failure.kind = ServerFailure::Kind::Other;
        }
        return failure;
    }
    failure.detail = libpqDetail(message, endpoints.isEmpty() ? QByteArray() : endpoints.last().port);
    if (PQconnectionNeedsPassword(conn)) {
        failure.kind = ServerFailure::Kind::LoginRefused;
        return failure;
    }
    QString systemDetail;
    failure.kind = Reachability::probe(
        endpoints, int(std::clamp<qint64>(deadline.remainingTime(), 500, 2000)), systemDetail);
    if (failure.kind == ServerFailure::Kind::Other) {
        // Something accepts connections there, the server named no reason and wanted no password:
        // where the connection had to be secure, it is the secure part that failed.
        QByteArray sslmode;
        if (PQconninfoOption* used = PQconninfo(conn)) {
            for (PQconninfoOption* option = used; option->keyword; ++option) {
                if (qstrcmp(option->keyword, "sslmode") == 0 && option->val) {
                    sslmode = option->val;
                }
            }
            PQconninfoFree(used);
        }
        if (sslmode == "require" || sslmode == "verify-ca" || sslmode == "verify-full") {
            failure.kind = ServerFailure::Kind::Tls;
        }
    } else {
        failure.detail = systemDetail;
        failure.seconds = secondsOf(int(m_limits.connectMs));
    }
    return failure;
}

void Connection::connect(int deadlineMs)
{
    const int connectMs = deadlineMs > 0 ? deadlineMs : m_limits.connectMs;
    close();
    const QDeadlineTimer deadline(connectMs);
    QList<Reachability::Endpoint> endpoints;
    const QList<std::pair<QByteArray, QByteArray>> options = parameters(connectMs, deadline, endpoints);

    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : options) {
        keywords.push_back(keyword.constData());
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* conn = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!conn) {
        ServerFailure failure;
        failure.detail = QStringLiteral("out of memory");
        throw ConnectFailed(failure);
    }
    m_conn = conn;
    // The server's refusal then carries its SQLSTATE, which tells the failures apart.
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    const auto failed = [&](bool timedOut) {
        ServerFailure failure;
        if (timedOut) {
            failure.kind = ServerFailure::Kind::Silent;
            failure.login = QString::fromUtf8(PQuser(conn));
            failure.seconds = secondsOf(connectMs);
        } else {
            failure = failureOf(conn, endpoints, deadline);
            failure.seconds = secondsOf(connectMs);
        }
        close();
        return ConnectFailed(failure);
    };
    if (PQstatus(conn) == CONNECTION_BAD) {
        throw failed(false);
    }
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED) {
            throw failed(false);
        }
        if (!waitFor(status == PGRES_POLLING_READING ? Wait::Read : Wait::Write, deadline)) {
            throw failed(true);
        }
        status = PQconnectPoll(conn);
    }
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    // Server notices ("relation already exists, skipping") are not for the operator.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    if (PQsetnonblocking(conn, 1) != 0) {
        throw failed(false);
    }
}

void Connection::takeOver(Connection& other)
{
    if (&other == this) {
        return;
    }
    close();
    m_conn = std::exchange(other.m_conn, nullptr);
    m_prepared = std::exchange(other.m_prepared, {});
    m_preparedNames = other.m_preparedNames;
}

QString Connection::registerSchema(const ServerSettings& settings)
{
    const std::optional<QByteArray> path = searchPathIn(EffectiveSettings(settings).value("options"));
    const QString first = path ? firstSchemaOf(*path) : QString();
    return first.isEmpty() ? QStringLiteral("public") : first;
}

} // namespace qm::pg
