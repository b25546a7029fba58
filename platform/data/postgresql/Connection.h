#pragma once

#include "Reachability.h"
#include "ServerFailure.h"
#include "ServerFile.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

struct pg_conn;
struct pg_result;

namespace qm::pg {

// The server refused one statement; the connection is fine. sqlState is the five-character code.
class ServerError : public std::runtime_error
{
public:
    ServerError(const QByteArray& sqlState, const QString& text);
    QByteArray sqlState() const { return m_sqlState; }
    QString text() const { return m_text; }

private:
    QByteArray m_sqlState;
    QString m_text;
};

// The connection broke, or the server did not answer within the deadline. Whether the statement
// in flight took effect is unknown; the connection has been closed.
class ConnectionLost : public std::runtime_error
{
public:
    explicit ConnectionLost(const QString& reason, bool timedOut = false, int seconds = 0);
    QString reason() const { return m_reason; }
    bool timedOut() const { return m_timedOut; } // no answer came, rather than the connection closing
    int seconds() const { return m_seconds; }    // the deadline that passed, when timedOut

private:
    QString m_reason;
    bool m_timedOut;
    int m_seconds;
};

// Connecting failed; failure() says why, as a kind of failure and libpq's or the server's words.
class ConnectFailed : public std::runtime_error
{
public:
    explicit ConnectFailed(const ServerFailure& failure);
    const ServerFailure& failure() const { return m_failure; }
    QString text() const { return m_failure.detail; }
    bool timedOut() const { return m_failure.kind == ServerFailure::Kind::Silent; }
    QString user() const { return m_failure.login; } // the login libpq tried

private:
    ServerFailure m_failure;
};

// A result's rows, read as text (dates as YYYY-MM-DD, numbers in decimal).
class Result
{
public:
    explicit Result(pg_result* result);
    ~Result();
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    QByteArray bytes(int row, int column) const;
    QString text(int row, int column) const;
    qint64 int64(int row, int column) const; // 0 for null
    int affected() const;                    // rows an INSERT/UPDATE/DELETE changed

private:
    friend class Connection;
    pg_result* m_result;
};

// One libpq connection used only in non-blocking mode, so that no call waits longer than its
// deadline: libpq's own blocking calls would wait for ever on a peer that vanished without
// closing the connection (a cable pulled, a server frozen). Statements carry their values as
// bound parameters, never in the SQL text.
class Connection
{
public:
    struct Limits
    {
        int connectMs = 5000;   // the whole connect, the name lookup and every host included
        int roundTripMs = 4000; // one statement's answer; also how long unacknowledged data may wait
        // The answer to a statement the caller marks as long work (Work::Long); 0: roundTripMs.
        // A server that is gone is still noticed within roundTripMs, by the TCP keepalives.
        int longWorkMs = 0;
        // Sent as session settings: the server gives up on a statement (and a wait for a row
        // lock) before the client's deadline, so it answers with an error instead of silence.
        int statementTimeoutMs = 3500;
        int lockTimeoutMs = 3000;
    };

    explicit Connection(ServerSettings settings);
    Connection(ServerSettings settings, Limits limits);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Work
    {
        Brief, // answered within Limits::roundTripMs
        Long   // may work up to Limits::longWorkMs
    };

    // While it lives, each round trip on the connection may take Limits::longWorkMs: statements
    // that work through a whole register.
    class LongWork
    {
    public:
        explicit LongWork(Connection& connection) : m_connection(connection), m_was(connection.m_work)
        {
            connection.m_work = Work::Long;
        }
        ~LongWork() { m_connection.m_work = m_was; }
        LongWork(const LongWork&) = delete;
        LongWork& operator=(const LongWork&) = delete;

    private:
        Connection& m_connection;
        Work m_was;
    };

    void connect(int deadlineMs = -1); // the whole connect; -1: Limits::connectMs. Throws ConnectFailed

    // Every session starts with a search_path of pg_catalog alone, whatever the settings say, so
    // that no statement finds a function or operator someone else made, and names the register's
    // objects with their schema: the first one the search_path in the settings' options names
    // (the administrator's way of keeping the register in a schema of its own), or "public".
    static QString registerSchema(const ServerSettings& settings);
    bool isOpen() const { return m_conn != nullptr; }
    void close();
    // Goes on with the connection `other` made (for the same settings), closing this one's own;
    // `other` is left closed. No other thread may be using either meanwhile.
    void takeOver(Connection& other);

    // Runs one statement and returns its result. Values: null, integers, QString, QDate, QByteArray
    // (sent as text). Throws ServerError, or ConnectionLost (after closing the connection).
    Result exec(const QByteArray& sql, const QList<QVariant>& values = {});
    void execAll(const QByteArray& sql); // several statements, no values (set-up scripts)
    // exec() for a statement run again and again: its text goes to the server once per connection,
    // together with its first run (one round trip, as exec()), so the server parses it once;
    // later runs send only its name and values. A new connection prepares it again.
    Result execPrepared(const QByteArray& sql, const QList<QVariant>& values = {});
    // execPrepared(), and in the same round trip `then` with its values, run after it as a
    // transaction of its own: for work that must not be part of the first statement's
    // transaction. Returns the first statement's result. Once that has come, a failure of `then`
    // (even a connection lost) is not reported: the first one's outcome is known, and a broken
    // connection is noticed by the next statement.
    Result execPreparedThen(const QByteArray& sql, const QList<QVariant>& values, const QByteArray& then,
                            const QList<QVariant>& thenValues = {});

    struct Statement
    {
        QByteArray sql;
        QList<QVariant> values;
        bool prepared = true; // as execPrepared(); false: sent with its text (LISTEN, a one-off)
        // Its transaction ends with it: what follows runs as a transaction of its own, whatever
        // becomes of this one, and a connection lost after its answer leaves that answer standing.
        bool endsTransaction = false;
    };
    // Several statements in one round trip (libpq's pipeline mode), in one implicit transaction
    // (up to one that ends it): a refusal rolls back the ones before it and the server skips the
    // ones after it. The results
    // come unchecked, in order; accept() each in turn, so the caller meets the refusal that
    // matters to it first (a missing table before the read that failed because of it).
    std::vector<Result> pipeline(const std::vector<Statement>& statements);
    // The result of a pipeline's statement, or what exec() would have thrown for it.
    Result accept(Result&& result);

    // Runs a "COPY ... FROM STDIN" statement and feeds it: `next` appends the next rows, in COPY's
    // text format, to the buffer it is given and returns false once there are none left. Each
    // round of sending has the round-trip deadline. A `next` that throws aborts the COPY (the
    // transaction it ran in is then failed) and its exception comes out. Returns the COPY's
    // result (affected() is the number of rows stored). Throws ServerError or ConnectionLost.
    Result copyIn(const QByteArray& sql, const std::function<bool(QByteArray&)>& next);

    // Reads what the server sent meanwhile without waiting, and returns the texts of the
    // notifications other sessions sent, oldest first. Throws ConnectionLost when the connection
    // turns out broken.
    QList<QByteArray> takeNotifications();

    // Round trips to the server so far on this object's connections: a statement, or a pipeline.
    qint64 statements() const { return m_statements; }

    const ServerSettings& settings() const { return m_settings; }
    QString user() const;
    int serverVersion() const;

private:
    enum class Wait
    {
        Read,
        Write,
        Both
    };
    bool waitFor(Wait what, const QDeadlineTimer& deadline) const; // false on timeout
    [[noreturn]] void lose(const QString& reason, bool timedOut = false);
    [[noreturn]] void loseSilent(int ms);
    int deadlineOf(Work work) const;
    friend class LongWork;
    // The connection string libpq gets: the administrator's settings with the server's name
    // looked up here, within the deadline, and the desk's session settings added to theirs.
    QList<std::pair<QByteArray, QByteArray>> parameters(int connectMs, const QDeadlineTimer& deadline,
                                                        QList<Reachability::Endpoint>& endpoints) const;
    ServerFailure failureOf(pg_conn* conn, const QList<Reachability::Endpoint>& endpoints,
                            const QDeadlineTimer& deadline) const;
    // Values as libpq takes them: texts, and pointers into them (null for a null value).
    struct BoundValues
    {
        QList<QByteArray> texts;
        std::vector<const char*> pointers;
    };
    static BoundValues bound(const QList<QVariant>& values);
    Result runPrepared(const QByteArray& name, const BoundValues& values);
    Result collect(const QDeadlineTimer& deadline, const QByteArray& sql);
    void flushOut(const QDeadlineTimer& deadline);
    // Reads the answers to the statement sent, starting from `kept` (taken over), and returns the
    // one that matters; throws for an error.
    Result gather(const QDeadlineTimer& deadline, pg_result* kept);
    Result checked(pg_result* kept); // takes it over; throws for an error or none
    std::vector<Result> runPipeline(const std::vector<Statement>& statements);

    ServerSettings m_settings;
    Limits m_limits;
    pg_conn* m_conn = nullptr;
    qint64 m_statements = 0;
    QHash<QByteArray, QByteArray> m_prepared; // a prepared statement's text, its name on this connection
    qint64 m_preparedNames = 0;
    Work m_work = Work::Brief;
    int m_waitMs = 0; // the deadline of the round trip under way
};

} // namespace qm::pg
