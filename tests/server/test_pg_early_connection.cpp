// A desk on a server starts connecting while its windows are still being built (StoreWarmUp):
// the register then opens with that very connection, a server that cannot be used gives the
// message it always gave and no later, and an attempt made for what is no longer the register
// is let go of.
#include "ErrorMessage.h"
#include "PgTestDatabase.h"
#include "PgTestProxy.h"
#include "UnidadModuloDatos.h"
#include "data/ServerWait.h"
#include "data/StoreWarmUp.h"
#include "data/Table.h"
#include "data/WaitObserver.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

void installRegister(const QByteArray& conninfo)
{
    qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(conninfo));
    connection.connect();
    Tmd module;
    qm::pg::ServerRegister(module.tPasajero->schema()).install(connection);
}

// A desk's data folder, pointed at a server by its pasajero.servidor.
struct DeskFolder
{
    explicit DeskFolder(const QByteArray& conninfo)
    {
        QDir(dir.path()).mkpath(QStringLiteral("datos"));
        point(conninfo);
    }
    void point(const QByteArray& conninfo) const
    {
        QFile file(folder() + QStringLiteral("/pasajero.servidor"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qFatal("cannot write pasajero.servidor");
        }
        file.write(conninfo + '\n');
    }
    QString folder() const { return dir.path() + QStringLiteral("/datos"); }
    QString registerPath() const { return folder() + QStringLiteral("/pasajero.db"); }

    QTemporaryDir dir;
};

// What opening the register in `folder` says, or an empty text when it opens.
QString openIn(const QString& folder)
{
    Tmd module;
    module.tPasajero->setDatabaseName(folder);
    return messageOf([&] { module.tPasajero->open(); });
}

// The program's sessions on the test database (their process ids), the fixture's own not counted.
QList<QVariantList> desksOnServer(PgTestDatabase& db)
{
    return db.rows(
        QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                       "AND pid <> pg_backend_pid() AND application_name = 'quelmora' ORDER BY pid"));
}

qint64 desksOn(PgTestDatabase& db)
{
    return desksOnServer(db).size();
}

// Which threads were told of a wait, and how often it ended.
class RecordingObserver final : public qm::WaitObserver
{
public:
    RecordingObserver() { install(this); }
    ~RecordingObserver() override { install(nullptr); }
    void waiting(qint64) override
    {
        ++calls;
        if (QThread::currentThread() != thread) {
            ++otherThreadCalls;
        }
    }
    void waitEnded() override { ++ended; }

    QThread* thread = QThread::currentThread();
    int calls = 0;
    int otherThreadCalls = 0;
    int ended = 0;
};

} // namespace

class TestPgEarlyConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QM_SKIP_WITHOUT_PG(); }

    // Only one session is ever made: the register opens on the one started early, and opening
    // it then costs the one round trip it always did.
    void theRegisterOpensOnTheEarlyConnection()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        QTRY_COMPARE(desksOn(db), 0);
        const DeskFolder desk(db.conninfo());

        qm::StoreWarmUp warmUp(desk.registerPath());
        QTRY_COMPARE(desksOn(db), 1); // made with no table there yet
        const QList<QVariantList> early = desksOnServer(db);
        Tmd module;
        module.tPasajero->setDatabaseName(desk.folder());
        module.tPasajero->open();
        QVERIFY(module.tPasajero->isActive());
        QCOMPARE(desksOnServer(db), early);
        QCOMPARE(module.tPasajero->storeRoundTrips(), 1);
        // The connection is the table's now: the other desks' saves still reach it.
        db.execute(QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana')"));
        db.waitUntilDesksHear();
        QVERIFY(module.tPasajero->resync());
        QCOMPARE(module.tPasajero->recordCount(), 1);
    }

    // A server that cannot be used, found out early, says what it said when the register's open
    // found it out itself; a silent one is given up on at the one deadline that started early,
    // with the wait shown by the windows' thread alone.
    void failuresFoundEarly_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("nothing listens") << "closed port";
        QTest::newRow("no such database") << "database";
        QTest::newRow("password in the file") << "password";
        QTest::newRow("silent server") << "silent";
    }

    void failuresFoundEarly()
    {
        QFETCH(QString, situation);
        PgTestDatabase db;
        installRegister(db.conninfo());
        std::unique_ptr<PgTestProxy> proxy;
        QByteArray conninfo;
        if (situation == QLatin1String("closed port")) {
            conninfo = db.conninfo({{"port", "1"}});
        } else if (situation == QLatin1String("database")) {
            conninfo = db.conninfo({{"dbname", "no_such_register"}});
        } else if (situation == QLatin1String("password")) {
            conninfo = db.conninfo({{"password", "secreto"}});
        } else {
            proxy = std::make_unique<PgTestProxy>(db.port());
            proxy->blackhole();
            conninfo = proxy->conninfo(db);
        }
        const DeskFolder desk(conninfo);
        const QString withoutWarmUp = openIn(desk.folder());
        QVERIFY(!withoutWarmUp.isEmpty());

        RecordingObserver observer;
        qm::StoreWarmUp warmUp(desk.registerPath());
        const int earlyMs = situation == QLatin1String("silent") ? 2000 : 0;
        QTest::qWait(earlyMs);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(openIn(desk.folder()), withoutWarmUp);
        QCOMPARE(observer.otherThreadCalls, 0);
        if (earlyMs > 0) {
            // The connect deadline is 5 s and ran from the start, not again from the open.
            QVERIFY2(clock.elapsed() < 5000 - earlyMs / 2, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(observer.calls > 0);
            QCOMPARE(observer.ended, 1);
        }
    }

    // The folder's file was rewritten, the table opens another folder, or the folder now holds a
    // register file: the attempt is not used, and its session does not stay on the server.
    void aChangedRegisterDropsTheAttempt_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("the file names another server") << "rewritten";
        QTest::newRow("another folder") << "folder";
        QTest::newRow("a register file instead") << "file";
    }

    void aChangedRegisterDropsTheAttempt()
    {
        QFETCH(QString, change);
        PgTestDatabase db;
        installRegister(db.conninfo());
        QTRY_COMPARE(desksOn(db), 0);
        const DeskFolder desk(change == QLatin1String("file") ? db.conninfo() : db.conninfo({{"port", "1"}}));
        const DeskFolder other(db.conninfo());
        qm::StoreWarmUp warmUp(desk.registerPath());

        Tmd module;
        module.tPasajero->setDatabaseName(desk.folder());
        if (change == QLatin1String("rewritten")) {
            QTest::qWait(200); // long enough for the refusal to have come
            desk.point(db.conninfo());
        } else if (change == QLatin1String("folder")) {
            module.tPasajero->setDatabaseName(other.folder());
        } else {
            QTRY_COMPARE(desksOn(db), 1);
            QVERIFY(QFile::remove(desk.folder() + QStringLiteral("/pasajero.servidor")));
            QVERIFY(module.tPasajero->createTable());
        }
        module.tPasajero->open();
        QVERIFY(module.tPasajero->isActive());
        QTRY_COMPARE(desksOn(db), change == QLatin1String("file") ? 0 : 1);
    }
};

QTEST_MAIN(TestPgEarlyConnection)
#include "test_pg_early_connection.moc"
