// The throwaway server and the tools the server tests stand on: a server only on loopback, a
// database per test that goes away with its sessions, and a proxy that forwards, hangs and
// loses answers on command.
#include "PgTestDatabase.h"
#include "PgTestProxy.h"

#include <QDeadlineTimer>
#include <QTest>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>

namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// The handle comes back even when the attempt failed, so the caller has to look at PQstatus. A
// failed PGconn still holds memory and the error text, and PQfinish must release it too.
Connection connectTo(const QByteArray& conninfo)
{
    return Connection(PQconnectdb(conninfo.constData()), &PQfinish);
}

// Waits up to timeoutMs for the answer to what was sent on c: its first value, or "error: ..."
// when it failed, or "no answer" when none came in time.
QByteArray awaitAnswer(PGconn* c, int timeoutMs)
{
    // One deadline covers the whole wait: each poll gets only the time that remains, so an answer
    // arriving in small pieces cannot stretch it.
    const QDeadlineTimer deadline(timeoutMs);
    while (PQisBusy(c)) {
        pollfd socket{PQsocket(c), POLLIN, 0};
        if (poll(&socket, 1, int(deadline.remainingTime())) <= 0) {
            return "no answer";
        }
        // A lost connection ends the wait here, and PQgetResult below then hands over the failure
        // as an error result.
        if (!PQconsumeInput(c)) {
            break;
        }
    }
    QByteArray answer;
    // Results are read until PQgetResult gives null, even once the answer is known, because libpq
    // takes no further command on this connection before that. A command without rows leaves the
    // answer empty.
    while (PGresult* result = PQgetResult(c)) {
        if (answer.isEmpty()) {
            if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0) {
                answer = PQgetvalue(result, 0, 0);
            } else if (PQresultStatus(result) != PGRES_TUPLES_OK &&
                       PQresultStatus(result) != PGRES_COMMAND_OK) {
                answer = "error: " + QByteArray(PQresultErrorMessage(result)).trimmed();
            }
        }
        PQclear(result);
    }
    return answer;
}

QByteArray ask(PGconn* c, const char* sql, int timeoutMs = 10000)
{
    // A connection already known to be lost refuses the send. No result will follow, so the text
    // comes from the connection itself.
    if (!PQsendQuery(c, sql)) {
        return "error: " + QByteArray(PQerrorMessage(c)).trimmed();
    }
    return awaitAnswer(c, timeoutMs);
}

} // namespace

// Each test makes its own PgTestDatabase, so none depends on the tables of another or on the order
// they run in.
class TestPgFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QM_SKIP_WITHOUT_PG(); }

    void serverOnLoopbackOnly()
    {
        PgTestDatabase db;
        QCOMPARE(db.host(), QByteArray("127.0.0.1"));
        // The server reports the address it accepted this session on, which checks the connection
        // actually made and not just the settings.
        QCOMPARE(db.value("SELECT host(inet_server_addr())").toString(), QString("127.0.0.1"));
        QCOMPARE(db.value("SELECT current_setting('listen_addresses')").toString(), QString("127.0.0.1"));
        QCOMPARE(db.value("SELECT current_setting('unix_socket_directories')").toString(), QString());
        QCOMPARE(db.value("SELECT rolsuper FROM pg_roles WHERE rolname = current_user").toBool(), true);
    }

    void loginsAuthenticate()
    {
        PgTestDatabase db;
        const QByteArray trusted = db.createLogin();
        QCOMPARE(PQstatus(connectTo(db.conninfo({{"user", trusted}})).get()), CONNECTION_OK);

        // The space and the quote have to survive both the making of the login and the quoting of
        // the connection string.
        const QByteArray guarded = db.createLogin("Pa ss'word");
        QCOMPARE(PQstatus(connectTo(db.conninfo({{"user", guarded}, {"password", "Pa ss'word"}})).get()),
                 CONNECTION_OK);
        // Kept in a variable because PQerrorMessage points into memory the connection owns.
        const Connection refused = connectTo(db.conninfo({{"user", guarded}, {"password", "wrong"}}));
        QCOMPARE(PQstatus(refused.get()), CONNECTION_BAD);
        QVERIFY2(QByteArray(PQerrorMessage(refused.get())).contains("password authentication failed"),
                 PQerrorMessage(refused.get()));
    }

    void databaseIsFreshAndDropped()
    {
        QByteArray name;
        // Declared outside the block so that this session outlives the database object and can be
        // tried afterwards.
        Connection leftover(nullptr, &PQfinish);
        {
            PgTestDatabase db;
            name = db.name();
            QCOMPARE(db.value("SELECT current_database()").toString(), QString::fromUtf8(name));
            QCOMPARE(db.value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").toLongLong(), 0);
            db.execute("CREATE TABLE kept (v text)");
            // PostgreSQL refuses a plain DROP DATABASE while another session is connected, so this
            // open one makes the cleanup prove itself.
            leftover = connectTo(db.conninfo());
            QCOMPARE(PQstatus(leftover.get()), CONNECTION_OK);
        }
        PgTestDatabase other;
        QVERIFY(other.name() != name);
        QCOMPARE(other.value("SELECT count(*) FROM pg_database WHERE datname = $1", {name}).toLongLong(), 0);
        QVERIFY(ask(leftover.get(), "SELECT 1").startsWith("error: "));
    }

    void proxyForwardsAndHangs()
    {
        PgTestDatabase db;
        PgTestProxy proxy(db.port());
        const Connection c = connectTo(proxy.conninfo(db));
        QCOMPARE(PQstatus(c.get()), CONNECTION_OK);
        QCOMPARE(ask(c.get(), "SELECT 42"), QByteArray("42"));

        proxy.blackhole();
        // Sent without ask, since one query is awaited twice: the first wait gives up after 1000
        // ms with the query still pending, and the second collects its 43.
        QVERIFY(PQsendQuery(c.get(), "SELECT 43"));
        QCOMPARE(awaitAnswer(c.get(), 1000), QByteArray("no answer"));
        // Silence alone does not mark the connection as bad; libpq still counts it as open.
        QCOMPARE(PQstatus(c.get()), CONNECTION_OK);
        proxy.pass(); // what was held goes through once the network is back
        QCOMPARE(awaitAnswer(c.get(), 10000), QByteArray("43"));

        proxy.cut();
        QVERIFY(ask(c.get(), "SELECT 44").startsWith("error: "));
        proxy.down();
        // A new connection is needed here, as the earlier one was already lost to the cut.
        const Connection refused = connectTo(proxy.conninfo(db));
        QVERIFY2(QByteArray(PQerrorMessage(refused.get())).contains("Connection refused"),
                 PQerrorMessage(refused.get()));
        proxy.pass();
        QCOMPARE(ask(connectTo(proxy.conninfo(db)).get(), "SELECT 45"), QByteArray("45"));
    }

    void cutReplyStoresButDrops()
    {
        PgTestDatabase db;
        db.execute("CREATE TABLE saved (id int GENERATED ALWAYS AS IDENTITY, v text)");
        PgTestProxy proxy(db.port());
        const Connection c = connectTo(proxy.conninfo(db));
        QCOMPARE(ask(c.get(), "SELECT count(*) FROM saved"), QByteArray("0"));

        // Armed only after the count has come through, so the session is known to work and the
        // table to be empty.
        proxy.cutReply("INSERT");
        const char* values[] = {"Ana"};
        QVERIFY(PQsendQueryParams(c.get(), "INSERT INTO saved (v) VALUES ($1) RETURNING id", 1, nullptr,
                                  values, nullptr, nullptr, 0));
        const QByteArray answer = awaitAnswer(c.get(), 10000);
        QVERIFY2(answer.startsWith("error: "), answer.constData());
        QCOMPARE(PQstatus(c.get()), CONNECTION_BAD);
        // Asked through the fixture's own session, as c is dead. The count of 1 shows the row was
        // committed although the client saw an error, so blindly repeating the insert would store
        // Ana twice.
        QCOMPARE(db.value("SELECT count(*) FROM saved WHERE v = $1", {"Ana"}).toLongLong(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPgFixture)
#include "test_pg_fixture.moc"
