// A desk's pasajero.servidor that libpq would refuse before it tries the server: the desk and
// the backup tool name the line or keyword at fault and what it takes, never a password. CTest
// runs this in C and in es_ES.UTF-8, where libpq's own words are Spanish and so cannot be what
// tells the faults apart.
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"
#include "data/postgresql/ServerFile.h"
#include "server/ServerSession.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <libpq-fe.h>

namespace {

// The service files libpq reads, pointed at a folder of the test's own: PGSERVICEFILE (which is
// not there), and pg_service.conf in PGSYSCONFDIR, with the given text unless it is null.
class ServiceFiles
{
public:
    explicit ServiceFiles(const QByteArray& system)
    {
        for (const char* name : {"PGSERVICEFILE", "PGSYSCONFDIR"}) {
            m_was.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        }
        qputenv("PGSERVICEFILE", QFile::encodeName(m_dir.filePath(QStringLiteral("servicios.conf"))));
        qputenv("PGSYSCONFDIR", QFile::encodeName(m_dir.path()));
        write(QStringLiteral("pg_service.conf"), system);
    }
    ~ServiceFiles()
    {
        for (const Was& was : m_was) {
            if (was.set) {
                qputenv(was.name, was.value);
            } else {
                qunsetenv(was.name);
            }
        }
    }

private:
    struct Was
    {
        const char* name;
        bool set;
        QByteArray value;
    };

    void write(const QString& name, const QByteArray& text)
    {
        if (text.isNull()) {
            return;
        }
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir m_dir;
    QList<Was> m_was;
};

QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const qm::Error& error) {
        return error.message();
    }
    return QString();
}

} // namespace

class TestPgServerFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The Spanish run proves something only where libpq itself speaks Spanish.
        const QByteArray locale = qgetenv("QM_TEST_LOCALE");
        if (locale.isEmpty()) {
            return;
        }
        QVERIFY2(QByteArray(std::setlocale(LC_MESSAGES, nullptr)).startsWith(locale),
                 "the locale es_ES.UTF-8 is missing; scripts/install-deps.sh generates it");
        char* error = nullptr;
        PQconninfoOption* parsed = PQconninfoParse("hots=registro", &error);
        const QByteArray text = error;
        PQconninfoFree(parsed);
        PQfreemem(error);
        QVERIFY2(!parsed && !text.isEmpty() && !text.contains("invalid"), text.constData());
    }

    void faultsInTheFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("service");   // pg_service.conf in PGSYSCONFDIR; null for none
        QTest::addColumn<QStringList>("expected"); // parts the message must hold
        QTest::addColumn<QStringList>("secrets");  // parts it must never show

        const QByteArray none;
        QTest::newRow("a colon for the password's '='")
            << QByteArray("host=registro dbname=agencia\npassword:hunter2\n") << none
            << QStringList{"'password' (line 2) is not followed by '='", "keyword=value"}
            << QStringList{"hunter2"};
        QTest::newRow("a key's password with no '='")
            << QByteArray("sslpassword hunter2 host=registro") << none
            << QStringList{"'sslpassword' (line 1) is not followed by '='"} << QStringList{"hunter2"};
        QTest::newRow("a password with a space, unquoted")
            << QByteArray("# el servidor de la agencia\nhost=registro password=cielito lindo user=ana")
            << none << QStringList{"a word after the value of 'password' (line 2)", "single quotes"}
            << QStringList{"cielito", "lindo"};
        QTest::newRow("a password's second word read as a keyword")
            << QByteArray("host=registro password=cielito lindo=azul") << none
            << QStringList{"a word after the value of 'password' (line 1)", "not a setting libpq knows"}
            << QStringList{"cielito", "lindo", "azul"};
        QTest::newRow("a password's quote never closed")
            << QByteArray("password='hunter2 host=registro") << none
            << QStringList{"the value of 'password' (line 1) opens a quote that is never closed"}
            << QStringList{"hunter2"};
        QTest::newRow("a quote never closed")
            << QByteArray("host=registro\ndbname='agencia") << none
            << QStringList{"the value of 'dbname' (line 2) opens a quote"} << QStringList{};
        QTest::newRow("an unknown keyword")
            << QByteArray("host=registro\n\nhots=registro2") << none
            << QStringList{"'hots' (line 3) is not a setting libpq knows", "perhaps 'host'"} << QStringList{};
        QTest::newRow("an '=' with no keyword")
            << QByteArray("host=registro =agencia") << none
            << QStringList{"line 1 of the file holds an '=' with no keyword before it"} << QStringList{};
        QTest::newRow("not quite a URI")
            << QByteArray("postgresql:/ana:secreto@registro/agencia") << none
            << QStringList{"line 1 of the file starts like a URI but is not one", "postgresql://"}
            << QStringList{"secreto"};
        QTest::newRow("a login's password")
            << QByteArray("host=registro dbname=pasajeros password=secreto") << none
            << QStringList{"holds a password"} << QStringList{"secreto"};
        QTest::newRow("a certificate key's password")
            << QByteArray("host=registro dbname=pasajeros sslcert=ana.crt sslkey=ana.key sslpassword=secreto")
            << none << QStringList{"holds a password"} << QStringList{"secreto"};
        QTest::newRow("a URI's password holding '?'")
            << QByteArray("postgresql://ana:se?creto@registro/agencia") << none
            << QStringList{"holds a password"} << QStringList{"creto", "ana:"};
        QTest::newRow("a URI's IPv6 address never closed, after a password holding '?'")
            << QByteArray("postgresql://ana:se?creto@[::1/pasajeros") << none
            << QStringList{"an IPv6 address in the URI (line 1) opens '['"} << QStringList{"creto", "ana:"};
        QTest::newRow("a URI's parameter with no value")
            << QByteArray("postgresql://ana:secreto@registro/pasajeros?sslmode") << none
            << QStringList{"the parameter 'sslmode' in the URI (line 1) has no '='"}
            << QStringList{"secreto", "ana:"};
        QTest::newRow("a bad percent sign in a URI's password")
            << QByteArray("postgresql://ana:secr%zzeto@registro/pasajeros") << none
            << QStringList{"the password in the URI (line 1)", "%25"} << QStringList{"secr", "zzeto", "ana:"};
        QTest::newRow("a URI's unknown parameter")
            << QByteArray("postgresql://ana:secreto@registro/agencia?sslmod=require") << none
            << QStringList{"'sslmod' in the URI (line 1) is not a parameter libpq knows", "perhaps 'sslmode'"}
            << QStringList{"secreto", "ana:"};
        QTest::newRow("a URI's value with a second '='")
            << QByteArray("postgresql://registro/agencia?application_name=a=b") << none
            << QStringList{"the value of 'application_name' in the URI (line 1) holds a second '='", "%3D"}
            << QStringList{};
        QTest::newRow("an sslmode libpq does not take")
            << QByteArray("host=registro\nsslmode=requiere") << none
            << QStringList{"sslmode (line 2) is 'requiere'", "verify-full"} << QStringList{};
        QTest::newRow("a target_session_attrs libpq does not take")
            << QByteArray("host=uno,dos target_session_attrs=escritura") << none
            << QStringList{"target_session_attrs (line 1) is 'escritura'", "read-write"} << QStringList{};
        QTest::newRow("TLS versions the wrong way round")
            << QByteArray("host=registro ssl_min_protocol_version=TLSv1.3 ssl_max_protocol_version=TLSv1.2")
            << none << QStringList{"ssl_min_protocol_version (line 1) is 'TLSv1.3', above"} << QStringList{};
        QTest::newRow("a port that is a word")
            << QByteArray("host=registro port=cinco") << none
            << QStringList{"port (line 1) is 'cinco'", "from 1 to 65535"} << QStringList{};
        QTest::newRow("a port out of range")
            << QByteArray("host=uno,dos port=5432,70000") << none
            << QStringList{"port (line 1) holds '70000'", "from 1 to 65535"} << QStringList{};
        QTest::newRow("a timeout that is a word")
            << QByteArray("host=registro keepalives_idle=cinco") << none
            << QStringList{"keepalives_idle (line 1) is 'cinco'", "whole number"} << QStringList{};
        QTest::newRow("a server's name as hostaddr")
            << QByteArray("hostaddr=not-an-ip dbname=agencia") << none
            << QStringList{"hostaddr (line 1) holds 'not-an-ip', which is not a numeric address",
                           "a server's name belongs in host"}
            << QStringList{};
        QTest::newRow("more ports than servers")
            << QByteArray("host=uno,dos\nport=5432,5433,5434") << none
            << QStringList{"port (line 2) gives 3 ports for the 2 servers host (line 1) names",
                           "one for each"}
            << QStringList{};
        QTest::newRow("fewer addresses than names")
            << QByteArray("host=uno,dos hostaddr=10.0.0.1") << none
            << QStringList{"host (line 1) names 2 servers and hostaddr (line 1) gives 1 address"}
            << QStringList{};
        QTest::newRow("a service no file defines")
            << QByteArray("service=agencia") << QByteArray("[otra]\nhost=registro\n")
            << QStringList{"the file names the service 'agencia' (line 1), which is in neither of the "
                           "service "
                           "files libpq reads",
                           "servicios.conf' (there is no such file) and '",
                           "to name a service that one of these files defines (as [agencia] on a line of its "
                           "own), or add it to one of them"}
            << QStringList{};
        QTest::newRow("a service line with no '='")
            << QByteArray("service=agencia") << QByteArray("[agencia]\nhost registro\n")
            << QStringList{"line 2 of the service file", "in the service 'agencia', is not a setting",
                           "correct the service file"}
            << QStringList{};
        QTest::newRow("a service's sslmode libpq does not take")
            << QByteArray("service=agencia dbname=agencia")
            << QByteArray("# la agencia\n[agencia]\nhost=registro\nsslmode=siempre\n")
            << QStringList{"sslmode (line 4 of the service file", "is 'siempre'", "correct the service file"}
            << QStringList{};
        QTest::newRow("a service's unknown keyword")
            << QByteArray("service=agencia") << QByteArray("[agencia]\nhost =registro\n")
            << QStringList{"line 2 of the service file", "sets 'host' with a space before '='"}
            << QStringList{};
    }

    // The desk's message and the backup tool's, both before any connection is tried.
    void faultsInTheFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, service);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, secrets);
        ServiceFiles services(service);
        QTemporaryDir datos;
        const QString path = datos.filePath(QStringLiteral("pasajero.servidor"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();

        const QString desk =
            messageOf([&] { qm::pg::ServerSettings::read(path, QStringLiteral("tPasajero")); });
        Tmd module;
        const QString tool = messageOf([&] {
            qm::backup::ServerSession(path, module.tPasajero->schema(),
                                      qm::backup::ServerSession::Purpose::Copy);
        });
        QVERIFY2(desk.startsWith(QStringLiteral("tPasajero: Cannot open the register named by '%1': ")
                                     .arg(QDir::toNativeSeparators(path))),
                 qPrintable(desk));
        QVERIFY2(desk.contains(QLatin1String(". Ask the administrator to")) &&
                     desk.endsWith(QLatin1String(", then start the program again")),
                 qPrintable(desk));
        QVERIFY2(tool.startsWith(QLatin1Char('\'') + QDir::toNativeSeparators(path) + QLatin1Char('\'')),
                 qPrintable(tool));
        for (const QString& part : expected) {
            QVERIFY2(desk.contains(part), qPrintable(desk));
            if (!part.startsWith(QLatin1String("to "))) {
                QVERIFY2(tool.contains(part), qPrintable(tool));
            }
        }
        for (const QString& secret : secrets) {
            QVERIFY2(!desk.contains(secret), qPrintable(desk));
            QVERIFY2(!tool.contains(secret), qPrintable(tool));
        }
    }

    // A connection string given whole (the tools' arguments) has no lines to name.
    void aStringGivenWhole_data()
    {
        QTest::addColumn<QByteArray>("conninfo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an unknown keyword")
            << QByteArray("hots=registro") << "'hots' is not a setting libpq knows";
        QTest::newRow("an '=' with no keyword")
            << QByteArray("host=registro =agencia") << "the connection string holds an '=' with no keyword";
        QTest::newRow("a URI") << QByteArray("postgresql://registro/agencia?sslmode")
                               << "the parameter 'sslmode' in the URI has no '='";
        QTest::newRow("a service") << QByteArray("service=agencia")
                                   << "the connection string names the service 'agencia', which";
    }

    void aStringGivenWhole()
    {
        QFETCH(QByteArray, conninfo);
        QFETCH(QString, expected);
        ServiceFiles services{QByteArray()};
        const QString message = messageOf([&] { qm::pg::ServerSettings::fromConnectionString(conninfo); });
        QVERIFY2(message.startsWith(expected) && !message.contains(QLatin1String("line")),
                 qPrintable(message));
    }

    // What libpq takes must still be taken: a desk that worked keeps working.
    void wellFormedFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("service");
        const QByteArray none;
        QTest::newRow("comments and blank lines")
            << QByteArray("# el servidor\nhost=registro\n\n  port=5432  \n# fin\n") << none;
        QTest::newRow("a short address and a port with blanks")
            << QByteArray("hostaddr=127.1 port=' 5432 ' dbname=agencia") << none;
        QTest::newRow("one port for two servers") << QByteArray("host=uno,dos port=5432") << none;
        QTest::newRow("an address for one of two names")
            << QByteArray("host=uno,dos hostaddr=,192.168.1.10 port=5432,") << none;
        QTest::newRow("quotes and escapes")
            << QByteArray("dbname='agencia central' application_name=mostrador\\ 1 options='-c x=\\'y\\''")
            << none;
        QTest::newRow("a value after blanks") << QByteArray("host = registro sslmode=\n verify-full") << none;
        QTest::newRow("TLS versions in any case")
            << QByteArray("ssl_min_protocol_version=tlsv1.2 ssl_max_protocol_version=''") << none;
        QTest::newRow("a URI with IPv6, two servers and parameters")
            << QByteArray("postgresql://ana@[::1]:5432,registro:5433/agencia?ssl=true&application_name=a%20b")
            << none;
        QTest::newRow("a URI with no server") << QByteArray("postgresql:///agencia") << none;
        QTest::newRow("a service defined in the system's file")
            << QByteArray("service=agencia")
            << QByteArray("[otra]\nport=1\n[agencia] # la principal\nhost=registro\n");
    }

    void wellFormedFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, service);
        ServiceFiles services(service);
        QCOMPARE(messageOf([&] {
                     qm::pg::ServerSettings::parse(text, QStringLiteral("tPasajero"),
                                                   QStringLiteral("/datos/pasajero.servidor"));
                 }),
                 QString());
    }

    // How messages name the server: each of several, with its own port.
    void whereNamesEachServer_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("where");
        QTest::newRow("one") << QByteArray("host=registro") << "registro:5432";
        QTest::newRow("one with its port") << QByteArray("host=registro port=5433") << "registro:5433";
        QTest::newRow("a primary and its standby") << QByteArray("host=127.0.0.1,127.0.0.1 port=46491,33349")
                                                   << "127.0.0.1:46491 or 127.0.0.1:33349";
        QTest::newRow("three sharing a port")
            << QByteArray("host=uno,dos,tres port=5433") << "uno:5433, dos:5433 or tres:5433";
        QTest::newRow("addresses only")
            << QByteArray("hostaddr=10.0.0.1,10.0.0.2") << "10.0.0.1:5432 or 10.0.0.2:5432";
        QTest::newRow("nothing named") << QByteArray("dbname=agencia") << "localhost:5432";
    }

    void whereNamesEachServer()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, where);
        QCOMPARE(qm::pg::ServerSettings::fromConnectionString(text).where(), where);
    }
};

QTEST_GUILESS_MAIN(TestPgServerFile)
#include "test_pg_server_file.moc"
