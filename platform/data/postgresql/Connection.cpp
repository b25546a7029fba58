#include "Connection.h"

#include "HostLookup.h"
#include "ServiceFile.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <libpq-fe.h>
#include <optional>
#include <poll.h>
#include <vector>

namespace qm::pg {

namespace {

QString firstLine(const char* text)
{
    QString message = QString::fromUtf8(text).trimmed();
    // libpq prefixes server errors with "FATAL:  " or "ERROR:  " and may add lines of detail.
    message = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    // "connection to server at "host" (addr), port 5432 failed: <what happened>"
    if (message.startsWith(QLatin1String("connection to server"))) {
        const qsizetype failed = message.indexOf(QLatin1String(" failed: "));
        if (failed >= 0) {
            message = message.mid(failed + 9).trimmed();
        }
    }
    for (const char* prefix : {"FATAL:", "ERROR:"}) {
        if (message.startsWith(QLatin1String(prefix))) {
            message = message.mid(int(qstrlen(prefix))).trimmed();
        }
    }
    return message;
}

QDeadlineTimer deadlineIn(int ms)
{
    return QDeadlineTimer(ms);
}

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

} // namespace

ConnectionLost::ConnectionLost(const QString& reason, bool timedOut, int seconds)
    : std::runtime_error(reason.toStdString()), m_reason(reason), m_timedOut(timedOut), m_seconds(seconds)
{}

ConnectFailed::ConnectFailed(const ServerFailure& failure)
    : std::runtime_error(failure.reason().toStdString()), m_failure(failure)
{}

ServerError::ServerError(const QByteArray& sqlState, const QString& text)
    : std::runtime_error(text.toStdString()), m_sqlState(sqlState), m_text(text)
{}

Result::Result(pg_result* result) : m_result(result) {}
Result::~Result()
{
    PQclear(m_result);
}
Result::Result(Result&& other) noexcept : m_result(other.m_result)
{
    other.m_result = nullptr;
}
int Result::rows() const
{
    return m_result ? PQntuples(m_result) : 0;
}
int Result::columns() const
{
    return m_result ? PQnfields(m_result) : 0;
}
bool Result::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) != 0;
}
QByteArray Result::bytes(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}
QString Result::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}
qint64 Result::int64(int row, int column) const
{
    return isNull(row, column) ? 0 : bytes(row, column).toLongLong();
}
int Result::affected() const
{
    return QByteArray(PQcmdTuples(m_result)).toInt();
}

Connection::Connection(ServerSettings settings) : Connection(std::move(settings), Limits{}) {}

Connection::Connection(ServerSettings settings, Limits limits)
    : m_settings(std::move(settings)), m_limits(limits)
{}

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

QList<std::pair<QByteArray, QByteArray>> Connection::parameters(int connectMs, const QDeadlineTimer& deadline,
                                                                QList<Reachability::Endpoint>& endpoints) const
{
    QByteArray service = m_settings.value("service");
    if (service.isEmpty()) {
        service = qgetenv("PGSERVICE");
    }
    const QList<std::pair<QByteArray, QByteArray>> fromService = ServiceFile::settings(service);
    // What libpq itself would use: the string, then its service, then the environment.
    const auto effective = [&](const QByteArray& keyword) {
        QByteArray value = m_settings.value(keyword.constData());
        for (qsizetype i = fromService.size() - 1; value.isEmpty() && i >= 0; --i) {
            if (fromService[i].first == keyword) {
                value = fromService[i].second;
            }
        }
        const char* variable = environmentOf(keyword);
        return value.isEmpty() && variable ? qgetenv(variable) : value;
    };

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
                            " -c IntervalStyle=postgres -c extra_float_digits=3";
    const QByteArray theirs = effective("options");
    for (const auto& option : m_settings.options) {
        if (option.first != "options" && option.first != "client_encoding" && option.first != "host" &&
            option.first != "hostaddr" && option.first != "port") {
            options.append(option);
        }
    }
    options.append(std::pair<QByteArray, QByteArray>("options", theirs.isEmpty() ? ours : theirs + ' ' + ours));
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
            endpoints.append(Reachability::Endpoint{addresses[i].isEmpty() ? QByteArray("/var/run/postgresql") : addresses[i], portOf(i)});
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
                failure.kind = answer.outcome == HostLookup::Outcome::Unknown ? ServerFailure::Kind::NameUnknown
                               : answer.outcome == HostLookup::Outcome::TimedOut
                                   ? ServerFailure::Kind::NameServerSilent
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
    failure.kind = Reachability::probe(endpoints, int(std::clamp<qint64>(deadline.remainingTime(), 500, 2000)),
                                       systemDetail);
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
    const QDeadlineTimer deadline = deadlineIn(connectMs);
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
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    if (PQsetnonblocking(conn, 1) != 0) {
        throw failed(false);
    }
}

bool Connection::waitFor(Wait what, const QDeadlineTimer& deadline) const
{
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0) {
            return false;
        }
        pollfd fd{};
        fd.fd = PQsocket(m_conn);
        if (fd.fd < 0) {
            return true; // let libpq report the broken connection
        }
        fd.events = short((what != Wait::Write ? POLLIN : 0) | (what != Wait::Read ? POLLOUT : 0));
        const int ready = ::poll(&fd, 1, int(std::min<qint64>(left, 1000)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return true;
        }
    }
}

void Connection::lose(const QString& reason, bool timedOut)
{
    close();
    throw ConnectionLost(reason, timedOut);
}

void Connection::loseSilent(int ms)
{
    close();
    throw ConnectionLost(QStringLiteral("no answer within %1 seconds").arg(secondsOf(ms)), true, secondsOf(ms));
}

int Connection::deadlineOf(Work work) const
{
    return work == Work::Long && m_limits.longWorkMs > 0 ? m_limits.longWorkMs : m_limits.roundTripMs;
}

Result Connection::exec(const QByteArray& sql, const QList<QVariant>& values)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    QList<QByteArray> texts;
    std::vector<const char*> params;
    texts.reserve(values.size());
    for (const QVariant& value : values) {
        if (value.isNull() || (value.typeId() == QMetaType::QDate && !value.toDate().isValid())) {
            params.push_back(nullptr);
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::QDate:
            texts.append(value.toDate().toString(Qt::ISODate).toUtf8());
            break;
        case QMetaType::QByteArray:
            texts.append(value.toByteArray());
            break;
        default:
            texts.append(value.toString().toUtf8());
            break;
        }
        params.push_back(texts.last().constData());
    }
    m_waitMs = deadlineOf(m_work);
    const QDeadlineTimer deadline = deadlineIn(m_waitMs);
    ++m_statements;
    if (!PQsendQueryParams(m_conn, sql.constData(), int(params.size()), nullptr, params.data(), nullptr, nullptr,
                           0)) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    return collect(deadline, sql);
}

void Connection::execAll(const QByteArray& sql)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    m_waitMs = deadlineOf(m_work);
    const QDeadlineTimer deadline = deadlineIn(m_waitMs);
    ++m_statements;
    if (!PQsendQuery(m_conn, sql.constData())) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    collect(deadline, sql);
}

Result Connection::collect(const QDeadlineTimer& deadline, const QByteArray& sql)
{
    Q_UNUSED(sql);
    flushOut(deadline);
    return gather(deadline, nullptr);
}

// Sends whatever libpq holds for the server, reading meanwhile so that a server busy writing to
// us never waits on us while we wait on it.
void Connection::flushOut(const QDeadlineTimer& deadline)
{
    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed == 0) {
            return;
        }
        if (flushed < 0 || !waitFor(Wait::Both, deadline)) {
            if (flushed < 0) {
                lose(firstLine(PQerrorMessage(m_conn)));
            }
            loseSilent(m_waitMs);
        }
        if (!PQconsumeInput(m_conn)) {
            lose(firstLine(PQerrorMessage(m_conn)));
        }
    }
}

Result Connection::gather(const QDeadlineTimer& deadline, pg_result* kept)
{
    for (;;) {
        while (PQisBusy(m_conn)) {
            if (!waitFor(Wait::Read, deadline)) {
                PQclear(kept);
                loseSilent(m_waitMs);
            }
            if (!PQconsumeInput(m_conn)) {
                PQclear(kept);
                lose(firstLine(PQerrorMessage(m_conn)));
            }
        }
        PGresult* result = PQgetResult(m_conn);
        if (!result) {
            break;
        }
        // Of several results (a script), an error wins; otherwise the last one is kept.
        if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
            PQclear(result);
        } else {
            PQclear(kept);
            kept = result;
        }
        if (PQresultStatus(kept) == PGRES_COPY_IN) {
            break; // the server now waits for the rows; no further result comes before they are sent
        }
    }
    if (!kept) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    Result result(kept);
    const ExecStatusType status = PQresultStatus(kept);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY ||
        status == PGRES_COPY_IN) {
        return result;
    }
    const QByteArray state = PQresultErrorField(kept, PG_DIAG_SQLSTATE);
    const QString text = firstLine(PQresultErrorMessage(kept));
    // A server shutting down, or a broken connection, leaves this session unusable.
    if (PQstatus(m_conn) == CONNECTION_BAD || state.startsWith("08") || state.startsWith("57P")) {
        lose(text);
    }
    throw ServerError(state, text);
}

Result Connection::copyIn(const QByteArray& sql, const std::function<bool(QByteArray&)>& next)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    m_waitMs = m_limits.roundTripMs;
    QDeadlineTimer deadline = deadlineIn(m_waitMs);
    if (!PQsendQuery(m_conn, sql.constData())) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    flushOut(deadline);
    {
        const Result started = gather(deadline, nullptr);
        if (PQresultStatus(started.m_result) != PGRES_COPY_IN) {
            throw ServerError("42601", QStringLiteral("the statement did not start a copy into the server"));
        }
    }
    // libpq grows its buffer rather than refuse rows, so each batch is sent off before the next
    // one is made: memory stays bounded by one batch whatever the number of rows.
    const auto send = [&](const char* data, int size) {
        deadline = deadlineIn(m_limits.roundTripMs);
        for (;;) {
            const int queued = PQputCopyData(m_conn, data, size);
            if (queued == 1) {
                break;
            }
            if (queued < 0 || !waitFor(Wait::Write, deadline)) {
                if (queued < 0) {
                    lose(firstLine(PQerrorMessage(m_conn)));
                }
                loseSilent(m_waitMs);
            }
        }
        flushOut(deadline);
    };
    const auto end = [&](const char* failure) {
        // The server may still be storing the last rows it was sent.
        m_waitMs = deadlineOf(Work::Long);
        deadline = deadlineIn(m_waitMs);
        for (;;) {
            const int ended = PQputCopyEnd(m_conn, failure);
            if (ended == 1) {
                break;
            }
            if (ended < 0 || !waitFor(Wait::Write, deadline)) {
                if (ended < 0) {
                    lose(firstLine(PQerrorMessage(m_conn)));
                }
                loseSilent(m_waitMs);
            }
        }
        flushOut(deadline);
        return gather(deadline, nullptr);
    };
    QByteArray batch;
    try {
        for (bool more = true; more;) {
            batch.clear();
            more = next(batch);
            if (!batch.isEmpty()) {
                send(batch.constData(), int(batch.size()));
            }
        }
    } catch (...) {
        // The rows could not all be made: the server is told to drop the COPY, so nothing of it
        // is stored, and the reason the rows failed is what the caller learns.
        if (m_conn) {
            try {
                end("the rows could not be read");
            } catch (...) {
            }
        }
        throw;
    }
    return end(nullptr);
}

int Connection::takeNotifications()
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    if (!PQconsumeInput(m_conn)) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    const int self = PQbackendPID(m_conn);
    int others = 0;
    while (PGnotify* notify = PQnotifies(m_conn)) {
        others += notify->be_pid != self ? 1 : 0;
        PQfreemem(notify);
    }
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    return others;
}

QString Connection::user() const
{
    return m_conn ? QString::fromUtf8(PQuser(m_conn)) : QString::fromUtf8(m_settings.value("user"));
}

int Connection::serverVersion() const
{
    return m_conn ? PQserverVersion(m_conn) : 0;
}

} // namespace qm::pg
