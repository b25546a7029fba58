#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QString>
#include <QTest>
#include <QVariant>

typedef struct pg_conn PGconn;

// A fresh database of its own on the test server (tests/support/pg/pg_server.sh), made in the
// constructor and dropped in the destructor with whatever sessions are still on it. The server
// is the one named by the conninfo file in QM_TEST_PG, which CTest sets for the tests that use
// the fixture (see PgServer.cmake):
//
//   void initTestCase() { QM_SKIP_WITHOUT_PG(); }
//   PgTestDatabase db;                        // throws qm::Error if the server cannot be used
//   db.execute("CREATE TABLE t (v text)");
//   openStoreWith(db.conninfo());            // as the superuser qm_admin, straight to the server
//   db.execute("INSERT INTO t VALUES ($1)", {"Ana"});   // as another desk would
//
// execute()/value()/rows() use a connection of the fixture's own, kept open, with bound
// parameters ($1, $2, ...): a null QVariant is NULL, a QDate its ISO text, anything else its text.
// Values come back as qint64 (integers), bool, QDate (date), QString (anything else) or a null
// QVariant.
class PgTestDatabase
{
public:
    PgTestDatabase();
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    // Why a test cannot have a server, or empty when it can.
    static QString unavailableReason();

    QByteArray name() const { return m_name; }
    QByteArray host() const { return m_keywords.value("host"); }
    int port() const { return m_keywords.value("port").toInt(); }

    // A libpq connection string for this database, with keywords replaced or added, e.g.
    // conninfo({{"port", QByteArray::number(proxy.port())}, {"user", login}}).
    QByteArray conninfo(const QMap<QByteArray, QByteArray>& changes = {}) const;

    void execute(const QString& sql, const QVariantList& values = {});
    QVariant value(const QString& sql, const QVariantList& values = {}); // first column, first row
    QList<QVariantList> rows(const QString& sql, const QVariantList& values = {});

    // Notifications the fixture's own connection has been sent since the last call (it hears
    // only the channels it LISTENs to, through execute()).
    int takeNotifications();

    // Waits until every connection of this process to this database, other than the fixture's
    // own and `ignored` (descriptors), has something to read: after a change, the desks that
    // listen to the register have then been told of it, as they would a moment later anyway.
    // Connections through a PgTestProxy are not waited for. Throws qm::Error after 10 s.
    void waitUntilDesksHear(const QList<int>& ignored = {});

    // A login role of its own (roles belong to the whole server), dropped with the database.
    // Without a password it gets in without one (it joins qm_trusted); with one it must give it.
    // It has no rights beyond what every role has: grant them.
    QByteArray createLogin(const QByteArray& password = {});

private:
    PGconn* connection();

    QMap<QByteArray, QByteArray> m_keywords; // the server's conninfo file, dbname replaced
    QByteArray m_adminDatabase;              // the dbname the file named
    QByteArray m_name;
    QByteArrayList m_logins;
    PGconn* m_connection = nullptr;
};

// Skips the calling test function (or, in initTestCase, the whole test) without a server.
#define QM_SKIP_WITHOUT_PG()                                                                                 \
    do {                                                                                                     \
        const QString qmPgReason = PgTestDatabase::unavailableReason();                                      \
        if (!qmPgReason.isEmpty()) {                                                                         \
            QSKIP(qPrintable(qmPgReason));                                                                   \
        }                                                                                                    \
    } while (false)
