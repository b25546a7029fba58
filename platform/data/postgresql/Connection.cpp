/*
 * Runs statements over a non-blocking libpq session, with a deadline on the waiting. exec() and
 * execAll() send, collect() flushes what libpq still holds, gather() reads until there are no more
 * results, and checked() turns the one kept into a Result or an exception. copyIn() goes through
 * the same steps around a stream of rows. A timeout or a broken session ends in loseSilent() or
 * lose(), which close the connection before they throw, so later statements fail at once until
 * connect() has made a new session. m_waitMs holds the length of the current deadline for the
 * timeout's message.
 */
#include "Connection.h"

#include "../ServerWait.h"

#include <QDate>
#include <QDeadlineTimer>
#include <algorithm>
#include <cerrno>
#include <libpq-fe.h>
#include <utility>
#include <vector>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace qm::pg {

namespace {

// Cuts a message down to what an operator can use: 'connection to server at "db", port 5432
// failed: FATAL:  no such role' becomes "no such role".
QString firstLine(const char* text)
{
    QString message = QString::fromUtf8(text).trimmed();
    // libpq prefixes server errors with "FATAL:  " or "ERROR:  " and may add lines of detail.
    message = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    // "connection to server at "host" (addr), port 5432 failed: <what happened>"
    if (message.startsWith(QLatin1String("connection to server"))) {
        const qsizetype failed = message.indexOf(QLatin1String(" failed: "));
        if (failed >= 0) {
            // 9 is the length of " failed: ".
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
    // Rounds up, so 3500 ms is reported as 4 seconds and 1 ms never as 0.
    return (ms + 999) / 1000;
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
    // Leaves the moved-from object nothing to free; PQclear() accepts null.
    other.m_result = nullptr;
}
Result& Result::operator=(Result&& other) noexcept
{
    // Without this test a self-move would free the result and then keep the dangling pointer.
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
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
// Copies the field, so the bytes outlive the Result. A null field comes out empty, like an empty
// text; only isNull() tells them apart.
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
    // Text that is not a whole number also gives 0, because the conversion's outcome is not asked
    // for.
    return isNull(row, column) ? 0 : bytes(row, column).toLongLong();
}
int Result::affected() const
{
    // libpq gives an empty text for commands that count no rows, which becomes 0.
    return QByteArray(PQcmdTuples(m_result)).toInt();
}

Connection::Connection(ServerSettings settings) : Connection(std::move(settings), Limits{}) {}

// Only stores the settings; there is no session until connect() succeeds.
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
        m_prepared.clear(); // prepared statements live and die with their session
    }
}

// Waits in slices so that idle() runs between them and the deadline is looked at again. True means
// only that libpq should be tried again, not that data has come, so callers loop.
bool Connection::waitFor(Wait what, const QDeadlineTimer& deadline) const
{
    ServerWait wait;
    for (;;) {
        const qint64 left = deadline.remainingTime();
        // A QDeadlineTimer that never expires reports -1 and would count as expired here, so
        // deadlines must be finite.
        if (left <= 0) {
            return false;
        }
        const int socket = PQsocket(m_conn);
        if (socket < 0) {
            return true; // let libpq report the broken connection
        }
        const int timeoutMs = wait.sliceMs(left);
#ifdef _WIN32
        // select rather than WSAPoll, which on Windows 10 before 2004 never reports a connection
        // the server refused; libpq hands the SOCKET out as an int.
        const SOCKET handle = SOCKET(socket);
        fd_set readable;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (what != Wait::Write) {
            FD_SET(handle, &readable);
        }
        if (what != Wait::Read) {
            FD_SET(handle, &writable);
        }
        // Windows reports a failed non-blocking connect in this set, not among the writable
        // sockets.
        FD_SET(handle, &failed);
        // 1250 ms becomes 1 second and 250000 microseconds.
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (::select(0, &readable, &writable, &failed, &timeout) != 0) {
            return true; // ready, or failed: libpq reports what went wrong
        }
#else
        pollfd fd{};
        fd.fd = socket;
        fd.events = short((what != Wait::Write ? POLLIN : 0) | (what != Wait::Read ? POLLOUT : 0));
        const int ready = ::poll(&fd, 1, timeoutMs);
        // poll() also reports errors and hang-ups that were not asked for, so a broken socket ends
        // the wait here too.
        if (ready > 0) {
            return true;
        }
        // A signal is no failure: the loop goes on with whatever time is left.
        if (ready < 0 && errno != EINTR) {
            return true;
        }
#endif
        wait.idle();
    }
}

// The reason has to be a copy, as firstLine() makes: close() frees the text PQerrorMessage()
// points to.
void Connection::lose(const QString& reason, bool timedOut)
{
    close();
    throw ConnectionLost(reason, timedOut);
}

void Connection::loseSilent(int ms)
{
    close();
    throw ConnectionLost(QStringLiteral("no answer within %1 seconds").arg(secondsOf(ms)), true,
                         secondsOf(ms));
}

int Connection::deadlineOf(Work work) const
{
    // With the default limits, long work gets 4000 ms like any other, since longWorkMs is 0.
    return work == Work::Long && m_limits.longWorkMs > 0 ? m_limits.longWorkMs : m_limits.roundTripMs;
}

// The pointers lead into the byte arrays' own data, so texts must stay alive and unchanged until
// libpq has taken the values. Moving the whole struct leaves that data in place.
Connection::BoundValues Connection::bound(const QList<QVariant>& values)
{
    BoundValues bound;
    bound.texts.reserve(values.size());
    for (const QVariant& value : values) {
        // An invalid date has no ISO text and would be sent as an empty string, which the server
        // refuses as a date; it goes as null instead.
        if (value.isNull() || (value.typeId() == QMetaType::QDate && !value.toDate().isValid())) {
            // A null adds a pointer but no text, so the two lists need not match by index: 5,
            // null, "a" give three pointers and two texts. Hence last() below.
            bound.pointers.push_back(nullptr);
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::QDate:
            bound.texts.append(value.toDate().toString(Qt::ISODate).toUtf8());
            break;
        case QMetaType::QByteArray:
            // No lengths are sent along, so libpq ends the value at its first zero byte.
            bound.texts.append(value.toByteArray());
            break;
        default:
            bound.texts.append(value.toString().toUtf8());
            break;
        }
        bound.pointers.push_back(bound.texts.last().constData());
    }
    return bound;
}

Result Connection::exec(const QByteArray& sql, const QList<QVariant>& values)
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    const BoundValues params = bound(values);
    m_waitMs = deadlineOf(m_work);
    // One deadline covers both sending the statement and receiving its answer.
    const QDeadlineTimer deadline = deadlineIn(m_waitMs);
    ++m_statements;
    // The null type list leaves the parameter types to the server; the final 0 asks for results as
    // text, the form Result reads.
    if (!PQsendQueryParams(m_conn, sql.constData(), int(params.pointers.size()), nullptr,
                           params.pointers.data(), nullptr, nullptr, 0)) {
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
    // Unlike PQsendQueryParams(), this call accepts several statements separated by semicolons.
    if (!PQsendQuery(m_conn, sql.constData())) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    // The result is dropped, but an error in any of the statements still throws from here.
    collect(deadline, sql);
}

Result Connection::collect(const QDeadlineTimer& deadline, const QByteArray& sql)
{
    Q_UNUSED(sql);
    // In non-blocking mode part of the statement may still sit in libpq's buffer; without the
    // flush the server might never see its end and gather() would wait out the deadline.
    flushOut(deadline);
    return gather(deadline, nullptr);
}

// Sends whatever libpq holds for the server, reading meanwhile so that a server busy writing to
// us never waits on us while we wait on it.
void Connection::flushOut(const QDeadlineTimer& deadline)
{
    for (;;) {
        // 0 means all is sent, 1 that some is left, -1 a failure.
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
        // PQgetResult() blocks while libpq is busy, with no deadline, so it is called only once
        // this loop ends.
        while (PQisBusy(m_conn)) {
            if (!waitFor(Wait::Read, deadline)) {
                // Both ways of losing the connection throw, so the result held so far is freed
                // first.
                PQclear(kept);
                loseSilent(m_waitMs);
            }
            if (!PQconsumeInput(m_conn)) {
                PQclear(kept);
                lose(firstLine(PQerrorMessage(m_conn)));
            }
        }
        PGresult* result = PQgetResult(m_conn);
        // Null ends the statement's results. libpq accepts no new statement until it has been
        // read.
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
        // PQgetResult() would hand out this same status again and again, so the loop would not
        // end.
        if (PQresultStatus(kept) == PGRES_COPY_IN) {
            break; // the server now waits for the rows; no further result comes before they are sent
        }
    }
    return checked(kept);
}

Result Connection::checked(pg_result* kept)
{
    // Without any result there is no server error to pass on, so the session is given up.
    if (!kept) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    // Owns the result from here on, so the throws below free it; state and text are copies.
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
        // A shutdown (57P01) becomes ConnectionLost. A statement timeout (57014) does not begin
        // with 57P and stays a ServerError on an open connection.
        lose(text);
    }
    throw ServerError(state, text);
}

// Starts the COPY, sends one batch for each call of `next`, then ends it and reads the outcome.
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
            // Any other statement has already run by the time this is thrown, and the connection
            // stays open.
            throw ServerError("42601", QStringLiteral("the statement did not start a copy into the server"));
        }
    }
    // libpq grows its buffer rather than refuse rows, so each batch is sent off before the next
    // one is made: memory stays bounded by one batch whatever the number of rows.
    const auto send = [&](const char* data, int size) {
        // Each batch gets a fresh deadline, so a long copy may take any time in total as long as
        // each batch gets through.
        deadline = deadlineIn(m_limits.roundTripMs);
        for (;;) {
            // 0 means that libpq could not queue the data yet and the call must be repeated with
            // the same data.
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
    // A null `failure` completes the COPY. A text makes the server fail it, so gather() then
    // throws.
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
            // The last rows may come along with false, so the batch is sent whatever `more` says;
            // an empty one is skipped.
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
        // Outside the inner handler, this rethrows the exception that stopped the rows.
        throw;
    }
    return end(nullptr);
}

QList<QByteArray> Connection::takeNotifications()
{
    if (!m_conn) {
        throw ConnectionLost(QStringLiteral("not connected"));
    }
    if (!PQconsumeInput(m_conn)) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    // The server also notifies the session that sent a notification; comparing process ids leaves
    // out this connection's own.
    const int self = PQbackendPID(m_conn);
    QList<QByteArray> others;
    while (PGnotify* notify = PQnotifies(m_conn)) {
        if (notify->be_pid != self) {
            others.append(QByteArray(notify->extra ? notify->extra : ""));
        }
        // libpq hands over ownership of each notification; its text was copied above.
        PQfreemem(notify);
    }
    // Reading can succeed and still find that the server has closed the session, so the status is
    // checked as well.
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        lose(firstLine(PQerrorMessage(m_conn)));
    }
    return others;
}

QString Connection::user() const
{
    // While closed, this is the configured login, which is empty if the settings name none.
    return m_conn ? QString::fromUtf8(PQuser(m_conn)) : QString::fromUtf8(m_settings.value("user"));
}

int Connection::serverVersion() const
{
    return m_conn ? PQserverVersion(m_conn) : 0;
}

} // namespace qm::pg
