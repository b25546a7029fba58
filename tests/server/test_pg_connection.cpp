// The desk's connection to the server as an agency will have it: a desk that speaks Spanish, a
// name server that never answers, a service file or PGOPTIONS with settings of their own, a
// server whose dates are not ISO, and a connection that stopped listening to the other desks.
//
// CTest runs this test in es_ES.UTF-8 (scripts/install-deps.sh makes the locale); it fails when
// the locale is missing, since in C it would prove nothing.
#include "ErrorMessage.h"
#include "PgTestDatabase.h"
#include "PgTestProxy.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/PgStore.h"
#include "data/postgresql/ServerRegister.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <clocale>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Kind = qm::pg::ServerFailure::Kind;
Q_DECLARE_METATYPE(qm::pg::ServerFailure::Kind)

namespace {

const char* const insideVariable = "QM_TEST_LOOKUP_EXPECTS"; // set in the namespace run
// A name no hosts file holds, so the lookup goes to the name server.
const char* const serverName = "registro.agencia-quelmora.example";

qm::TableSchema registerSchema()
{
    Tmd module;
    return module.tPasajero->schema();
}

void installRegister(const QByteArray& conninfo)
{
    qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(conninfo));
    connection.connect();
    qm::pg::ServerRegister(registerSchema()).install(connection);
}

// The message opening a register on the server fails with, or empty.
QString openFails(const QByteArray& conninfo)
{
    try {
        qm::PgStore::open(qm::pg::ServerSettings::fromConnectionString(conninfo), registerSchema());
        return {};
    } catch (const qm::Error& error) {
        return error.message();
    }
}

// An environment variable set for one test, as it was afterwards.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name), m_was(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_wasSet) {
            qputenv(m_name, m_was);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    QByteArray m_was;
    bool m_wasSet;
};

} // namespace

class TestPgConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet(insideVariable)) {
            return; // the lookup's own run, in its own mount namespace
        }
        const QByteArray messages = std::setlocale(LC_MESSAGES, nullptr);
        QVERIFY2(
            messages.startsWith("es_ES"),
            qPrintable(QStringLiteral("the desk's locale es_ES.UTF-8 is missing (the messages are in '%1'); "
                                      "scripts/install-deps.sh generates it")
                           .arg(QString::fromLatin1(messages))));
        QM_SKIP_WITHOUT_PG();
        // libpq itself must speak Spanish here, or the failures below would be told apart in English.
        PGconn* refused = PQconnectdb("host=127.0.0.1 port=1 connect_timeout=5");
        const QString text = QString::fromUtf8(PQerrorMessage(refused));
        PQfinish(refused);
        QVERIFY2(!text.contains(QLatin1String("refused")), qPrintable(text));
    }

    // Each failure gives its own advice, whatever language libpq and the C library speak.
    void failuresInTheDesksLanguage_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("expected"); // parts the message must hold
        QTest::newRow("nothing listens") << "closed port" << Kind::Refused
                                         << QStringList{"the server refused the connection at once",
                                                        "check that the register's server is running"};
        QTest::newRow("no such database")
            << "database" << Kind::NoDatabase
            << QStringList{"it has no database 'no_such_register'", "check the desk's pasajero.servidor"};
        QTest::newRow("no password given") << "no password" << Kind::LoginRefused
                                           << QStringList{"the server refused the login", "~/.pgpass"};
        QTest::newRow("wrong password") << "wrong password" << Kind::LoginRefused
                                        << QStringList{"the server refused the login", "~/.pgpass"};
        QTest::newRow("no secure connection")
            << "tls" << Kind::Tls
            << QStringList{"a secure connection could not be made", "check this desk's certificates"};
        QTest::newRow("silent server")
            << "silent" << Kind::Silent
            << QStringList{"did not answer within 5 seconds", "this computer is on the agency's network"};
    }

    void failuresInTheDesksLanguage()
    {
        QFETCH(QString, situation);
        QFETCH(Kind, kind);
        QFETCH(QStringList, expected);
        PgTestDatabase db;
        installRegister(db.conninfo());
        std::unique_ptr<PgTestProxy> proxy;
        QTemporaryDir dir;
        QByteArray conninfo;
        if (situation == QLatin1String("closed port")) {
            conninfo = db.conninfo({{"port", "1"}});
        } else if (situation == QLatin1String("database")) {
            conninfo = db.conninfo({{"dbname", "no_such_register"}});
        } else if (situation == QLatin1String("no password")) {
            conninfo = db.conninfo({{"user", db.createLogin("secreto")}, {"passfile", "/nonexistent"}});
        } else if (situation == QLatin1String("wrong password")) {
            const QByteArray login = db.createLogin("secreto");
            QFile passfile(dir.filePath(QStringLiteral("pgpass")));
            QVERIFY(passfile.open(QIODevice::WriteOnly));
            passfile.write("*:*:*:" + login + ":otra\n");
            passfile.close();
            passfile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            conninfo = db.conninfo({{"user", login}, {"passfile", passfile.fileName().toUtf8()}});
        } else if (situation == QLatin1String("tls")) {
            conninfo = db.conninfo({{"sslmode", "require"}}); // the test server has no certificate
        } else {
            proxy = std::make_unique<PgTestProxy>(db.port());
            proxy->blackhole();
            conninfo = proxy->conninfo(db);
        }
        const auto settings = qm::pg::ServerSettings::fromConnectionString(conninfo);
        try {
            qm::pg::Connection(settings).connect();
            QFAIL("the connection was made");
        } catch (const qm::pg::ConnectFailed& failed) {
            QCOMPARE(failed.failure().kind, kind);
        }
        const QString message = openFails(conninfo);
        for (const QString& part : expected) {
            QVERIFY2(message.contains(part, Qt::CaseInsensitive), qPrintable(message));
        }
        QVERIFY2(!message.contains(QLatin1String("check the register's server")), qPrintable(message));
    }

    // The server's name as the lookup sees it, on a system set up in a mount namespace of this
    // test's own. A name server that never answers: opening gives up within its deadline, saying
    // why, rather than waiting for the C library's own timeouts (5 s per name server and
    // attempt); the name server is a socket on a loopback address that reads and never replies.
    // A name the system does not know: said so, whatever language the C library speaks.
    void nameLookups_data()
    {
        QTest::addColumn<QString>("file"); // mounted over /etc/<file>
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name server never answers")
            << "resolv.conf" << QByteArray("nameserver %1\noptions timeout:5 attempts:2\n")
            << "name server did not say within 5 seconds where '" + QString::fromLatin1(serverName) + "' is";
        QTest::newRow("name not known")
            << "nsswitch.conf" << QByteArray("hosts: files\n")
            << "the server's name '" + QString::fromLatin1(serverName) + "' is not known on this network";
    }

    void nameLookups()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        if (geteuid() != 0) {
            QSKIP("needs root: a name server on port 53 and a mount namespace for the system's files");
        }
        const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(silent >= 0);
        const auto closeSilent = qScopeGuard([&] { ::close(silent); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        // An address of the loopback network of its own, so that neither a name server of the
        // machine's nor this test run elsewhere at the same time holds the port.
        const QByteArray nameServer = "127.53." +
                                      QByteArray::number(QRandomGenerator::global()->bounded(1, 255)) + '.' +
                                      QByteArray::number(QRandomGenerator::global()->bounded(1, 255));
        QVERIFY(::inet_pton(AF_INET, nameServer.constData(), &address.sin_addr) == 1);
        QVERIFY2(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
                 qPrintable("port 53 of " + nameServer + " is taken"));
        QTemporaryDir dir;
        QFile replacement(dir.filePath(file));
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        replacement.write(QString::fromLatin1(text).arg(QString::fromLatin1(nameServer)).toLatin1());
        replacement.close();
        QProcess inside;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(insideVariable), expected);
        inside.setProcessEnvironment(environment);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        inside.start(QStringLiteral("unshare"),
                     {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                      QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$1\" \"$2\" && exec \"$3\" openWithTheLookupInside"),
                      QStringLiteral("sh"), replacement.fileName(), QStringLiteral("/etc/") + file,
                      QCoreApplication::applicationFilePath()});
        QVERIFY2(inside.waitForFinished(60000), "the run in the mount namespace did not end");
        const QString output = QString::fromLocal8Bit(inside.readAll());
        QVERIFY2(inside.exitCode() == 0 &&
                     output.contains(QLatin1String("PASS   : TestPgConnection::openWithTheLookupInside")),
                 qPrintable(output));
    }

    // Run by nameLookups, inside the namespace: the message it expects is in the variable.
    void openWithTheLookupInside()
    {
        if (!qEnvironmentVariableIsSet(insideVariable)) {
            QSKIP("run by nameLookups in a mount namespace of its own");
        }
        QElapsedTimer clock;
        clock.start();
        const QString message = openFails(QByteArray("host=") + serverName +
                                          " port=5432 dbname=pasajeros user=ana connect_timeout=5");
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(message.contains(qEnvironmentVariable(insideVariable)), qPrintable(message));
    }

    // The settings the store parses by are the desk's own, whatever the administrator's are; a
    // search_path of the administrator's, wherever it was written, names the register's schema,
    // while the session itself sees only pg_catalog.
    void sessionSettings_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("PGOPTIONS") << "environment";
        QTest::newRow("a service file") << "service";
        QTest::newRow("the desk's file") << "file";
    }

    void sessionSettings()
    {
        QFETCH(QString, where);
        PgTestDatabase db;
        db.execute("CREATE SCHEMA agencia");
        const QByteArray options = "-c search_path=agencia,public";
        installRegister(db.conninfo() + " options='" + options + "'");
        db.execute(QStringLiteral("ALTER DATABASE \"%1\" SET DateStyle = 'SQL, DMY'")
                       .arg(QString::fromUtf8(db.name())));
        db.execute("INSERT INTO agencia.pasajero (\"Nombre_pasajero\", \"Fecha_viaje\") VALUES ('Ana', "
                   "'2026-03-15')");
        QTemporaryDir dir;
        QByteArray conninfo = db.conninfo();
        std::unique_ptr<ScopedVariable> variable;
        if (where == QLatin1String("environment")) {
            variable = std::make_unique<ScopedVariable>("PGOPTIONS", options);
        } else if (where == QLatin1String("service")) {
            QFile services(dir.filePath(QStringLiteral("pg_service.conf")));
            QVERIFY(services.open(QIODevice::WriteOnly));
            services.write("[otra]\nport=1\n\n[agencia]\nhost=" + db.host() +
                           "\nport=" + QByteArray::number(db.port()) + "\ndbname=" + db.name() +
                           "\nuser=qm_admin\noptions=" + options + "\n");
            services.close();
            variable = std::make_unique<ScopedVariable>("PGSERVICEFILE", services.fileName().toUtf8());
            conninfo = "service=agencia";
        } else {
            conninfo += " options='" + options + "'";
        }
        qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(conninfo));
        connection.connect();
        QCOMPARE(connection.exec("SHOW search_path").text(0, 0), QStringLiteral("pg_catalog,pg_temp"));
        QCOMPARE(qm::pg::Connection::registerSchema(connection.settings()), QStringLiteral("agencia"));
        QCOMPARE(connection.exec("SHOW DateStyle").text(0, 0), QStringLiteral("ISO, YMD"));
        QCOMPARE(connection.exec("SHOW statement_timeout").text(0, 0), QStringLiteral("3500ms"));

        const auto store =
            qm::PgStore::open(qm::pg::ServerSettings::fromConnectionString(conninfo), registerSchema());
        const std::optional<qm::Record> first = store->first();
        QVERIFY(first);
        int dateColumn = -1;
        const qm::TableSchema schema = registerSchema();
        for (int i = 0; i < schema.columns.size(); ++i) {
            if (schema.columns[i].kind == qm::FieldKind::Date) {
                dateColumn = i;
            }
        }
        QVERIFY(dateColumn >= 0);
        QCOMPARE(first->values.value(dateColumn), QVariant(QDate(2026, 3, 15)));
    }

    // A connection that breaks reads as a lost connection, whatever words libpq had for it (over
    // TLS: "SSL connection has been closed unexpectedly"); a server that then refuses at once
    // and one that stays silent each get their own sentence. So does an operator's login the
    // administrator disabled, ending its session.
    void lostThenRefusedOrSilent_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("expected");
        QTest::newRow("refused") << "down"
                                 << "the server refused the connection at once";
        QTest::newRow("silent") << "blackhole"
                                << "the server did not answer within 5 seconds";
        QTest::newRow("login disabled")
            << "disabled"
            << "cannot be reached: the server refused the login '%1' (role \"%1\" "
               "is not permitted to log in). Ask the administrator to check that you "
               "have a login to the register that may log in";
    }

    void lostThenRefusedOrSilent()
    {
        QFETCH(QString, then);
        QFETCH(QString, expected);
        PgTestDatabase db;
        installRegister(db.conninfo());
        PgTestProxy proxy(db.port());
        const bool disabled = then == QLatin1String("disabled");
        QMap<QByteArray, QByteArray> as;
        if (disabled) {
            const QByteArray login = db.createLogin();
            db.execute(QStringLiteral("GRANT quelmora_operadores TO \"%1\"").arg(QString::fromUtf8(login)));
            as = {{"user", login}};
            expected = expected.arg(QString::fromUtf8(login));
        }
        const auto store = qm::PgStore::open(
            qm::pg::ServerSettings::fromConnectionString(proxy.conninfo(db, as)), registerSchema());
        if (disabled) {
            // As the administrator's guide has it done: the login disabled, its session ended.
            db.execute(QStringLiteral("ALTER ROLE \"%1\" NOLOGIN").arg(QString::fromUtf8(as.value("user"))));
            db.execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
                       {QString::fromUtf8(as.value("user"))});
        } else {
            proxy.cut();
        }
        const QString lost = messageOf([&] { store->count(); });
        QVERIFY2(lost.contains(
                     QLatin1String("cannot be reached: the connection to the server was lost. Check that "
                                   "this computer is on the agency's network")),
                 qPrintable(lost));
        if (then == QLatin1String("down")) {
            proxy.down();
        } else if (then == QLatin1String("blackhole")) {
            proxy.blackhole();
        }
        const QString again = messageOf([&] { store->count(); });
        QVERIFY2(again.contains(expected), qPrintable(again));
    }

    // A LISTEN the server refused leaves no connection behind that would never hear the other
    // desks: the next operation connects and listens again.
    // A prepared statement answers as its text does: again on a new connection, and after the
    // session dropped its prepared statements behind the connection's back.
    void preparedStatements_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("the same session") << "nothing";
        QTest::newRow("a new connection") << "reconnect";
        QTest::newRow("DISCARD ALL") << "discard";
    }

    void preparedStatements()
    {
        QFETCH(QString, between);
        PgTestDatabase db;
        qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
        connection.connect();
        const QByteArray sql = "SELECT $1::bigint + 1, $2::text";
        QCOMPARE(connection.execPrepared(sql, {41, QStringLiteral("a")}).int64(0, 0), 42);
        if (between == QLatin1String("reconnect")) {
            connection.connect();
        } else if (between == QLatin1String("discard")) {
            connection.exec("DISCARD ALL");
        }
        const qm::pg::Result again = connection.execPrepared(sql, {1, QVariant()});
        QCOMPARE(again.int64(0, 0), 2);
        QVERIFY(again.isNull(0, 1));
        QCOMPARE(connection.execPrepared("SELECT $1::text || 'b'", {QStringLiteral("a")}).text(0, 0),
                 QStringLiteral("ab"));
        QCOMPARE(connection.execPrepared(sql, {2, QStringLiteral("c")}).text(0, 1), QStringLiteral("c"));
    }

    // Several statements in one round trip: each one's answer in order, a refusal where it
    // happened, the ones after it not run; texts prepared once, again after a DISCARD ALL.
    void pipeline()
    {
        PgTestDatabase db;
        qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
        connection.connect();
        connection.exec("CREATE TABLE public.t (n bigint)");
        const std::vector<qm::pg::Connection::Statement> good{
            {"INSERT INTO public.t VALUES ($1::bigint) RETURNING n", {7}},
            {"SELECT count(*) FROM public.t", {}},
            {"LISTEN somewhere", {}, false}};
        for (const char* between : {"", "DISCARD ALL"}) {
            if (*between) {
                connection.exec(between);
            }
            const qint64 trips = connection.statements();
            std::vector<qm::pg::Result> results = connection.pipeline(good);
            // After a DISCARD ALL, the refusal of the first name and the pipeline again.
            QCOMPARE(connection.statements(), trips + (*between ? 2 : 1));
            QCOMPARE(connection.accept(std::move(results[0])).int64(0, 0), 7);
            QCOMPARE(connection.accept(std::move(results[1])).int64(0, 0), *between ? 2 : 1);
            connection.accept(std::move(results[2]));
        }

        std::vector<qm::pg::Result> results = connection.pipeline({{"INSERT INTO public.t VALUES (1)", {}},
                                                                   {"SELECT * FROM missing", {}},
                                                                   {"SELECT count(*) FROM public.t", {}}});
        connection.accept(std::move(results[0]));
        const auto refusal = [&](qm::pg::Result result) -> QByteArray {
            try {
                connection.accept(std::move(result));
            } catch (const qm::pg::ServerError& error) {
                return error.sqlState();
            }
            return "accepted";
        };
        QCOMPARE(refusal(std::move(results[1])), QByteArray("42P01"));
        QCOMPARE(refusal(std::move(results[2])), QByteArray("25P02"));
        // The refusal took the insert before it back with it.
        QCOMPARE(connection.exec("SELECT count(*) FROM public.t").int64(0, 0), 2);
    }

    void refusedListenReconnects()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        PgTestProxy proxy(db.port());
        const auto store = qm::PgStore::open(qm::pg::ServerSettings::fromConnectionString(proxy.conninfo(db)),
                                             registerSchema());
        store->dataVersion();
        proxy.refuse("LISTEN");
        proxy.cut();
        QVERIFY(!messageOf([&] { store->dataVersion(); }).isEmpty());
        store->dataVersion();
        const qint64 before = store->dataVersion();
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana')");
        QTRY_VERIFY_WITH_TIMEOUT(store->dataVersion() != before, 5000);
    }
};

QTEST_GUILESS_MAIN(TestPgConnection)
#include "test_pg_connection.moc"
