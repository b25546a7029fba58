// A register on a server as a desk meets it: every way opening it can fail, a connection that
// breaks or hangs while the operator works, a save whose answer is lost, and what the operators'
// group may and may not do there.
#include "ErrorMessage.h"
#include "HostileOperator.h"
#include "PgTestDatabase.h"
#include "PgTestProxy.h"
#include "ServerDesk.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <future>

using qm::TableState;

namespace {

QStringList installRegister(const QByteArray& conninfo, bool revokeCreate = false)
{
    return installServerRegister(conninfo, revokeCreate);
}

// A desk, with what its operator does most.
struct Desk : ServerDesk
{
    using ServerDesk::ServerDesk;
    // Opens the table; the message it failed with, or empty.
    QString open()
    {
        try {
            t->open();
            return {};
        } catch (const qm::Error& error) {
            return error.message();
        }
    }
    void add(const QString& name)
    {
        t->insert();
        module.tPasajeroNombre_pasajero->setText(name);
        t->post();
    }
};

} // namespace

class TestPgStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QM_SKIP_WITHOUT_PG();
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    }

    // Each refusal is one line in the start-up box, saying what is wrong and what to do, and
    // the program goes on with the table closed.
    void startupFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("expected"); // parts the message must hold
        QTest::newRow("nothing listens")
            << "closed port"
            << QStringList{"Cannot open the register on the server 127.0.0.1:",
                           "the server refused the connection at once", "start the program again"};
        QTest::newRow("password refused")
            << "password" << QStringList{"refused the login", "~/.pgpass", "start the program again"};
        QTest::newRow("login disabled")
            << "disabled"
            << QStringList{"the server refused the login '", "is not permitted to log in",
                           "a login to the register that may log in", "~/.pgpass", "start the program again"};
        QTest::newRow("no such database")
            << "database" << QStringList{"it has no database 'no_such_register'", "start the program again"};
        QTest::newRow("no table") << "no table"
                                  << QStringList{"holds no table 'pasajero'", "quelmora-init --server",
                                                 "start the program again"};
        QTest::newRow("foreign columns") << "columns" << QStringList{"tPasajero: Field 'Pasajero' not found"};
        QTest::newRow("no rights") << "rights"
                                   << QStringList{"may not read and change passengers", "quelmora_operadores",
                                                  "start the program again"};
        QTest::newRow("password in the file")
            << "password in file" << QStringList{"pasajero.servidor", "holds a password", "~/.pgpass"};
        QTest::newRow("both files") << "both"
                                    << QStringList{"holds both 'pasajero.db' and 'pasajero.servidor'",
                                                   "start the program again"};
        QTest::newRow("empty file") << "empty" << QStringList{"names no server"};
        QTest::newRow("options naming a schema there is not")
            << "schema"
            << QStringList{"has no schema 'nada'", "search_path in the options",
                           "Correct the file's options"};
        QTest::newRow("a register of an earlier version")
            << "earlier"
            << QStringList{"layout of an earlier version of Quelmora (layout 1;", "quelmora-init --server",
                           "start the program again"};
    }

    void startupFailures()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, expected);
        PgTestDatabase db;
        QByteArray conninfo = db.conninfo();
        if (situation != QLatin1String("no table") && situation != QLatin1String("columns")) {
            installRegister(conninfo);
        }
        if (situation == QLatin1String("closed port")) {
            conninfo = db.conninfo({{"port", "1"}}); // nobody listens there
        } else if (situation == QLatin1String("password")) {
            conninfo = db.conninfo({{"user", db.createLogin("secreto")}, {"passfile", "/nonexistent"}});
        } else if (situation == QLatin1String("disabled")) {
            const QByteArray login = db.createLogin();
            db.execute(QStringLiteral("GRANT quelmora_operadores TO \"%1\"").arg(QString::fromUtf8(login)));
            db.execute(QStringLiteral("ALTER ROLE \"%1\" NOLOGIN").arg(QString::fromUtf8(login)));
            conninfo = db.conninfo({{"user", login}});
        } else if (situation == QLatin1String("database")) {
            conninfo = db.conninfo({{"dbname", "no_such_register"}});
        } else if (situation == QLatin1String("columns")) {
            db.execute("CREATE TABLE pasajero (\"Codigo\" integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "nombre varchar(50))");
        } else if (situation == QLatin1String("rights")) {
            conninfo = db.conninfo({{"user", db.createLogin()}});
        } else if (situation == QLatin1String("password in file")) {
            conninfo += " password=secreto";
        } else if (situation == QLatin1String("empty")) {
            conninfo = "# nothing here yet";
        } else if (situation == QLatin1String("schema")) {
            conninfo += " options='-c search_path=nada,public'";
        } else if (situation == QLatin1String("earlier")) {
            db.execute("COMMENT ON TABLE pasajero IS NULL");
        }
        Desk desk(conninfo);
        if (situation == QLatin1String("both")) {
            desk.t->createTable();
        }
        QElapsedTimer clock;
        clock.start();
        const QString message = desk.open();
        QVERIFY2(clock.elapsed() < 6000, "opening must give up within the deadline");
        for (const QString& part : expected) {
            QVERIFY2(message.contains(part), qPrintable(message));
        }
        QVERIFY2(!message.contains(QLatin1Char('\n')), qPrintable(message));
        QCOMPARE(desk.t->state(), TableState::Closed);
    }

    // A server that stops answering (a cable pulled) makes opening give up within the deadline.
    void startupGivesUpOnASilentServer()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        PgTestProxy proxy(db.port());
        proxy.blackhole();
        Desk desk(proxy.conninfo(db));
        QElapsedTimer clock;
        clock.start();
        const QString message = desk.open();
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(message.contains("the server did not answer within 5 seconds"), qPrintable(message));
    }

    // What an operator's login may do on the register, and what it may not.
    void operatorsMayOnlyWorkWithPassengers()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        const QByteArray login = db.createLogin();
        db.execute(QStringLiteral("GRANT quelmora_operadores TO \"%1\"").arg(QString::fromUtf8(login)));
        Desk desk(db.conninfo({{"user", login}}));
        QCOMPARE(desk.open(), QString());
        desk.add("Ana");
        desk.t->edit();
        desk.module.tPasajeroCiudad_origen->setText("Lima");
        desk.t->post();
        desk.t->deleteRecord();
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 0);

        qm::pg::Connection as(qm::pg::ServerSettings::fromConnectionString(db.conninfo({{"user", login}})));
        as.connect();
        as.execAll("SET search_path = \"$user\", public"); // as psql would have it
        as.exec(
            "SELECT pasajero_save(NULL::uuid, 'Bruno'::varchar, NULL::varchar, NULL::varchar, NULL::date, "
            "NULL::varchar, NULL::varchar, NULL::varchar)");
        const QByteArrayList refused = {
            "INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Bruno')",
            "UPDATE pasajero SET \"Nombre_pasajero\" = 'x'",
            "UPDATE pasajero SET \"Codigo\" = 99",
            "INSERT INTO pasajero (\"Codigo\", \"Nombre_pasajero\") OVERRIDING SYSTEM VALUE VALUES (50, 'x')",
            "ALTER TABLE pasajero ADD COLUMN x integer",
            "DROP TABLE pasajero",
            "TRUNCATE pasajero",
            "UPDATE pasajero_counts SET records = 0",
            "INSERT INTO pasajero_count_changes VALUES (0, 5)",
            "DELETE FROM pasajero_count_changes",
            "DELETE FROM pasajero_saves",
            // A forged save id that would never be cleaned, or another desk's read.
            "INSERT INTO pasajero_saves VALUES ('6f1c1a7e-0000-4000-8000-000000000001', 1, 'infinity')",
            "SELECT * FROM pasajero_saves",
            "SELECT * FROM pasajero_counts_lock FOR UPDATE",
            "SELECT pasajero_counts_fold()",
            "DELETE FROM pasajero",
            "DROP TRIGGER pasajero_counts_insert ON pasajero",
            "CREATE TABLE otra (x integer)",
        };
        for (const QByteArray& sql : refused) {
            try {
                as.exec(sql);
                QFAIL(qPrintable("allowed: " + sql));
            } catch (const qm::pg::ServerError& error) {
                QVERIFY2(error.sqlState() == "42501" || error.sqlState() == "428C9",
                         qPrintable(error.text()));
            }
        }
        // A lock on the whole table would hold up every desk's saves.
        as.execAll("BEGIN");
        try {
            as.exec("LOCK TABLE pasajero IN SHARE MODE");
            QFAIL("an operator locked the table");
        } catch (const qm::pg::ServerError& error) {
            QCOMPARE(error.sqlState(), QByteArray("42501"));
        }
        as.execAll("ROLLBACK");
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 1);
    }

    // Each change reaches the other desks as one notification: a desk's save announced by the
    // desk once the save has committed (from inside the save's transaction it would make every
    // save on the register wait for the one before it to reach the disk), any other session's
    // change by the register itself.
    void changesAreAnnouncedOnce_data()
    {
        QTest::addColumn<bool>("byDesk");
        QTest::addColumn<QString>("what");
        for (const bool byDesk : {true, false}) {
            for (const char* what : {"insert", "update", "delete"}) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(byDesk ? "desk" : "session", what)))
                    << byDesk << QString::fromLatin1(what);
            }
        }
    }

    void changesAreAnnouncedOnce()
    {
        QFETCH(bool, byDesk);
        QFETCH(QString, what);
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana')");
        Desk desk(db.conninfo({{"user", operatorLogin(db)}}));
        QCOMPARE(desk.open(), QString());
        db.execute("LISTEN pasajero");
        db.takeNotifications();
        if (byDesk) {
            if (what == QLatin1String("insert")) {
                desk.add("Bruno");
            } else if (what == QLatin1String("update")) {
                desk.t->edit();
                desk.module.tPasajeroCiudad_origen->setText("Lima");
                desk.t->post();
            } else {
                desk.t->deleteRecord();
            }
        } else {
            // An administrator's statement, from a session that announces nothing itself.
            qm::pg::Connection admin(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
            admin.connect();
            admin.exec(what == QLatin1String("insert")
                           ? "INSERT INTO public.pasajero (\"Nombre_pasajero\") VALUES ('Bruno')"
                       : what == QLatin1String("update")
                           ? "UPDATE public.pasajero SET \"Ciudad_origen\" = 'Lima'"
                           : "DELETE FROM public.pasajero");
        }
        int heard = 0;
        QElapsedTimer waited;
        waited.start();
        // The first one as soon as it comes; then a while longer, for a second one.
        while (waited.elapsed() < 5000 && (heard == 0 || waited.elapsed() < 300)) {
            heard += db.takeNotifications();
            QTest::qWait(20);
        }
        QCOMPARE(heard, 1);
        QCOMPARE(db.value("SELECT sum(records) FROM pasajero_counts WHERE span = 0").toLongLong(),
                 db.value("SELECT count(*) FROM pasajero").toLongLong());
    }

    void initIsIdempotentAndRefusesAForeignTable()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana')");
        const QStringList again = installRegister(db.conninfo());
        QVERIFY2(again.join('\n').contains("already there"), qPrintable(again.join('\n')));
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 1);

        PgTestDatabase foreign;
        foreign.execute("CREATE TABLE pasajero (id serial PRIMARY KEY, nombre text)");
        try {
            installRegister(foreign.conninfo());
            QFAIL("a foreign table was taken for a register");
        } catch (const qm::Error& error) {
            QVERIFY2(error.message().contains("not a register"), qPrintable(error.message()));
        }
        QVERIFY(foreign.value("SELECT to_regclass('pasajero_counts') IS NULL").toBool());
        QCOMPARE(foreign.value("SELECT count(*) FROM pg_trigger WHERE tgrelid = 'pasajero'::regclass")
                     .toLongLong(),
                 0);
    }

    // Save ids are kept a month, for a desk that saves again after its answer was lost.
    void oldSaveIdsAreForgotten()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute(
            "INSERT INTO pasajero_saves VALUES ('6f1c1a7e-0000-4000-8000-000000000001', 1, now() - interval "
            "'31 days'), ('6f1c1a7e-0000-4000-8000-000000000002', 2, now() - interval '29 days')");
        db.execute("SELECT pasajero_counts_rebuild()");
        QCOMPARE(db.value("SELECT string_agg(codigo::text, ',') FROM pasajero_saves").toString(),
                 QString("2"));
    }

    // The connection breaks, or hangs, while the operator works: one clear message within a few
    // seconds, the typed record kept, and the next operation connects again by itself.
    void lostConnection_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("hung network") << "blackhole";
        QTest::newRow("connection cut") << "cut";
        QTest::newRow("server gone") << "down";
    }

    void lostConnection()
    {
        QFETCH(QString, how);
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'P' || g FROM generate_series(1, 5) g");
        PgTestProxy proxy(db.port());
        Desk desk(proxy.conninfo(db));
        QCOMPARE(desk.open(), QString());
        desk.t->insert();
        desk.module.tPasajeroNombre_pasajero->setText("Zoe");
        if (how == QLatin1String("cut")) {
            // The server is still there: the save connects again by itself and goes through.
            proxy.cut();
            desk.t->post();
            QCOMPARE(desk.t->state(), TableState::Browse);
            QCOMPARE(db.value("SELECT count(*) FROM pasajero WHERE \"Nombre_pasajero\" = 'Zoe'").toLongLong(),
                     1);
            return;
        }
        if (how == QLatin1String("blackhole")) {
            proxy.blackhole();
        } else {
            proxy.down();
        }
        QElapsedTimer clock;
        clock.start();
        const QString message = messageOf([&] { desk.t->post(); });
        QVERIFY2(clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(message.contains("server") && message.contains("127.0.0.1"), qPrintable(message));
        QCOMPARE(desk.t->state(), TableState::Insert);
        QCOMPARE(desk.module.tPasajeroNombre_pasajero->text(), QString("Zoe"));

        proxy.pass();
        desk.t->post();
        QCOMPARE(desk.t->state(), TableState::Browse);
        QCOMPARE(db.value("SELECT count(*) FROM pasajero WHERE \"Nombre_pasajero\" = 'Zoe'").toLongLong(), 1);
        desk.t->first();
        QCOMPARE(desk.t->recordCount(), 6);
    }

    // The server stored the save, but its answer never came back: saving again stores it once.
    void lostAnswerStoresOnce_data()
    {
        QTest::addColumn<bool>("serverStaysAway"); // the quick look after the loss fails too
        QTest::newRow("connection dropped") << false;
        QTest::newRow("server away until the next save") << true;
    }

    void lostAnswerStoresOnce()
    {
        QFETCH(bool, serverStaysAway);
        PgTestDatabase db;
        installRegister(db.conninfo());
        PgTestProxy proxy(db.port());
        Desk desk(proxy.conninfo(db));
        QCOMPARE(desk.open(), QString());
        desk.t->insert();
        desk.module.tPasajeroNombre_pasajero->setText("Zoe");
        QString message;
        if (serverStaysAway) {
            proxy.cutReply("pasajero_save", true); // and refuse connections from then on
            message = messageOf([&] { desk.t->post(); });
            QVERIFY2(message.contains("not known whether it was stored"), qPrintable(message));
            QCOMPARE(desk.t->state(), TableState::Insert);
            QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 1);
            proxy.pass();
            desk.t->post();
        } else {
            proxy.cutReply("pasajero_save");
            desk.t->post(); // the store looks again at once and finds it stored
        }
        QCOMPARE(desk.t->state(), TableState::Browse);
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 1);
        QCOMPARE(desk.module.tPasajeroNombre_pasajero->text(), QString("Zoe"));
        QCOMPARE(desk.module.tPasajeroCodigo->text(), db.value("SELECT \"Codigo\" FROM pasajero").toString());
    }

    // A correction whose answer was lost is found stored when saved again, not taken for another
    // user's change.
    void lostAnswerToACorrection()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\", \"Ciudad_origen\") VALUES ('Ana', 'Lima')");
        PgTestProxy proxy(db.port());
        Desk desk(proxy.conninfo(db));
        QCOMPARE(desk.open(), QString());
        desk.t->edit();
        desk.module.tPasajeroCiudad_origen->setText("Quito");
        proxy.cutReply("UPDATE");
        const QString message = messageOf([&] { desk.t->post(); });
        QVERIFY2(message.contains("cannot be reached"), qPrintable(message));
        QCOMPARE(desk.t->state(), TableState::Edit);
        desk.t->post();
        QCOMPARE(desk.t->state(), TableState::Browse);
        QCOMPARE(db.value("SELECT \"Ciudad_origen\" FROM pasajero").toString(), QString("Quito"));
    }

    // Two desks: one sees the other's passenger after a move, and a correction made on a
    // passenger the other desk changed meanwhile is refused.
    void twoDesks()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        Desk one(db.conninfo());
        Desk two(db.conninfo());
        QCOMPARE(one.open(), QString());
        QCOMPARE(two.open(), QString());
        one.add("Ana");
        QTRY_VERIFY_WITH_TIMEOUT((two.t->first(), two.t->recordCount() == 1), 2000);
        QCOMPARE(two.module.tPasajeroNombre_pasajero->text(), QString("Ana"));
        two.t->edit();
        two.module.tPasajeroCiudad_origen->setText("Cusco");
        one.t->edit();
        one.module.tPasajeroCiudad_origen->setText("Lima");
        one.t->post();
        QCOMPARE(
            messageOf([&] { two.t->post(); }),
            QString("tPasajero: Record changed by another user. Cancel, then make the change again on the "
                    "stored values"));
        two.t->cancel();
        two.t->edit();
        two.module.tPasajeroCiudad_origen->setText("Puno");
        one.t->deleteRecord();
        const QString deleted = messageOf([&] { two.t->post(); });
        QVERIFY2(deleted.startsWith("tPasajero: Record deleted by another user"), qPrintable(deleted));
    }

    // The counts give the record numbers of a large register.
    void recordNumbersFromTheCounts()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute(
            "INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'P' || g FROM generate_series(1, 70000) g");
        db.execute("DELETE FROM pasajero WHERE \"Codigo\" % 7 = 0");
        Desk desk(db.conninfo());
        QCOMPARE(desk.open(), QString());
        QCOMPARE(desk.t->recordCount(), 60000);
        desk.t->setRecNo(54321);
        const qint64 expected =
            db.value("SELECT \"Codigo\" FROM pasajero ORDER BY \"Codigo\" OFFSET 54320 LIMIT 1").toLongLong();
        QCOMPARE(desk.module.tPasajeroCodigo->value().toLongLong(), expected);
        desk.t->last();
        QCOMPARE(desk.t->recNo(), 60000);
    }

    // A count an administrator's manual change upset, in any range a record number is added up
    // from, is noticed and the counts rebuilt: the number of a record, and the record at a number,
    // come out right.
    void upsetCountsAreRepaired_data()
    {
        QTest::addColumn<QString>("upset");
        QTest::addColumn<qint64>("key"); // whose number is asked, and whose number is gone to
        // 70,000 keys: fine ranges of 256 keys, coarse ranges of 65,536.
        QTest::newRow("a fine range before the key's") << "span = 0 AND bucket = 5" << qint64(2400);
        QTest::newRow("the key's own fine range") << "span = 0 AND bucket = 9" << qint64(2400);
        QTest::newRow("a fine range after the key's") << "span = 0 AND bucket = 20" << qint64(2400);
        QTest::newRow("a coarse range before the key's") << "span = 1 AND bucket = 0" << qint64(68000);
        QTest::newRow("a fine range in a coarse range before the key's")
            << "span = 0 AND bucket = 100" << qint64(68000);
    }

    void upsetCountsAreRepaired()
    {
        QFETCH(QString, upset);
        QFETCH(qint64, key);
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute(
            "INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'P' || g FROM generate_series(1, 70000) g");
        db.execute("DELETE FROM pasajero WHERE \"Codigo\" % 7 = 0");
        const int number =
            int(db.value("SELECT count(*) FROM pasajero WHERE \"Codigo\" <= $1", {key}).toLongLong());
        Desk desk(db.conninfo());
        QCOMPARE(desk.open(), QString());

        db.execute("UPDATE pasajero_counts SET records = records + 3 WHERE " + upset);
        QVERIFY(desk.t->locate("Codigo", QString::number(key)));
        QCOMPARE(desk.t->recNo(), number);

        db.execute("UPDATE pasajero_counts SET records = records + 3 WHERE " + upset);
        desk.t->first();
        desk.t->setRecNo(number);
        QCOMPARE(desk.module.tPasajeroCodigo->value().toLongLong(), key);
        QCOMPARE(desk.t->recordCount(), 60000);
    }

    // quelmora-init refuses a schema where others may create objects, as PUBLIC may in public on
    // older servers, naming the statement that fixes it; told to, it runs that statement itself.
    // What it makes belongs to a role that can neither log in nor do more than the register needs.
    void initChecksWhoMayCreateInTheSchema()
    {
        PgTestDatabase db;
        db.execute("GRANT CREATE ON SCHEMA public TO PUBLIC");
        try {
            installRegister(db.conninfo());
            QFAIL("a schema where everyone may create was taken");
        } catch (const qm::Error& error) {
            QVERIFY2(error.message().contains("REVOKE CREATE ON SCHEMA public FROM PUBLIC;") &&
                         error.message().contains("--revoke-public-create") &&
                         error.message().contains("Nothing was changed"),
                     qPrintable(error.message()));
        }
        QVERIFY(db.value("SELECT to_regclass('pasajero') IS NULL").toBool());

        const QStringList done = installRegister(db.conninfo(), true);
        QVERIFY2(done.join('\n').contains("REVOKE CREATE ON SCHEMA public FROM PUBLIC;"),
                 qPrintable(done.join('\n')));
        QVERIFY(!db.value("SELECT has_schema_privilege('public', 'public', 'CREATE')").toBool());
        const QList<QVariantList> owners = db.rows(
            "SELECT DISTINCT r.rolname::text, r.rolsuper, r.rolcanlogin FROM pg_class c JOIN pg_roles r ON "
            "r.oid = c.relowner WHERE c.relname LIKE 'pasajero%' UNION SELECT DISTINCT r.rolname::text, "
            "r.rolsuper, r.rolcanlogin FROM pg_proc p JOIN pg_roles r ON r.oid = p.proowner WHERE p.proname "
            "LIKE 'pasajero%'");
        QCOMPARE(owners, (QList<QVariantList>{{QString("quelmora_propietario"), false, false}}));
        QVERIFY(installRegister(db.conninfo()).join('\n').contains("already there")); // now accepted as it is
    }

    // An operator's objects in a schema everyone may create in are never run by the register's
    // functions: not on a save, a delete, a correction or a rebuild of the counts.
    void operatorsObjectsNeverRunPrivileged()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana'), ('Bruno')");
        const QByteArray login = operatorLogin(db);
        plantHostileOperators(db, login);
        QCOMPARE(hostileOperatorsWon(db, login), QString());

        qm::pg::Connection as(qm::pg::ServerSettings::fromConnectionString(db.conninfo({{"user", login}})));
        as.connect();
        as.execAll("SET search_path = \"$user\", public"); // as psql would have it
        as.exec("SELECT pasajero_delete(1)");
        as.exec("SELECT pasajero_counts_rebuild()");
        Desk desk(db.conninfo({{"user", login}}));
        QCOMPARE(desk.open(), QString());
        desk.add("Dora");
        desk.t->edit();
        desk.module.tPasajeroCiudad_origen->setText("Lima");
        desk.t->post();
        desk.t->deleteRecord();
        QCOMPARE(hostileOperatorsWon(db, login), QString());
    }

    // Whatever lock an operator's session holds, and an operator's unfinished save, another desk
    // rebuilding the counts does not make every desk's saves wait.
    void operatorsLocksDoNotStallSaves()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute(
            "INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'P' || g FROM generate_series(1, 3000) g");
        const QByteArray login = operatorLogin(db);
        qm::pg::Connection holder(
            qm::pg::ServerSettings::fromConnectionString(db.conninfo({{"user", login}})));
        holder.connect();
        holder.execAll("SET search_path = \"$user\", public");
        holder.execAll("BEGIN");
        holder.exec("SELECT pg_advisory_lock(hashtext('pasajero_counts'))");
        holder.exec("SELECT pg_advisory_xact_lock(k) FROM generate_series(-50, 50) k");
        holder.exec("SELECT pasajero_save(NULL::uuid, 'sin terminar'::varchar, NULL::varchar, NULL::varchar, "
                    "NULL::date, NULL::varchar, NULL::varchar, NULL::varchar)");

        Desk desk(db.conninfo({{"user", operatorLogin(db)}}));
        QCOMPARE(desk.open(), QString());
        // Another desk finds counts an administrator upset, and rebuilds them.
        db.execute("UPDATE pasajero_counts SET records = records + 3 WHERE span = 0 AND bucket = 2");
        const QByteArray rebuilder = operatorLogin(db);
        auto rebuilt = std::async(std::launch::async, [&] {
            qm::pg::Connection other(
                qm::pg::ServerSettings::fromConnectionString(db.conninfo({{"user", rebuilder}})));
            other.connect();
            other.exec("SELECT public.pasajero_counts_rebuild()");
        });
        rebuilt.wait_for(std::chrono::milliseconds(300)); // under way, or waiting for its turn

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(messageOf([&] { desk.add("Eva"); }), QString());
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // The rebuild itself may wait for the unfinished save, and then goes through.
        holder.execAll("ROLLBACK");
        holder.exec("SELECT pg_advisory_unlock_all()");
        rebuilt.get();
        desk.t->last();
        QCOMPARE(desk.t->recNo(), 3001);
        QCOMPARE(desk.t->recordCount(), 3001);
    }

    // The answer to a new passenger's save was lost, the operator may have corrected the
    // passenger in hand since, and another desk may have changed or deleted it meanwhile: saving
    // again gives what a correction would, never a silent overwrite or a deleted passenger's code.
    void lostAnswerThenAnotherDesk_data()
    {
        QTest::addColumn<bool>("corrected");    // by the operator, after the lost save
        QTest::addColumn<QString>("elsewhere"); // what another desk did meanwhile
        QTest::addColumn<QString>("expected");  // the message, empty when stored
        const QString changed =
            "tPasajero: Record changed by another user. Cancel, then make the change again on "
            "the stored values";
        const QString deleted =
            "tPasajero: Record deleted by another user. Cancel, then add it again if it is "
            "still needed";
        QTest::newRow("corrected, changed elsewhere") << true << "change" << changed;
        QTest::newRow("corrected, deleted elsewhere") << true << "delete" << deleted;
        QTest::newRow("as sent, deleted elsewhere") << false << "delete" << deleted;
        QTest::newRow("as sent, changed elsewhere") << false << "change" << QString();
        QTest::newRow("corrected, nothing elsewhere") << true << "nothing" << QString();
    }

    void lostAnswerThenAnotherDesk()
    {
        QFETCH(bool, corrected);
        QFETCH(QString, elsewhere);
        QFETCH(QString, expected);
        PgTestDatabase db;
        installRegister(db.conninfo());
        PgTestProxy proxy(db.port());
        Desk desk(proxy.conninfo(db));
        QCOMPARE(desk.open(), QString());
        desk.t->insert();
        desk.module.tPasajeroNombre_pasajero->setText("Zoe");
        proxy.cutReply("pasajero_save", true);
        QVERIFY(messageOf([&] { desk.t->post(); }).contains("not known whether it was stored"));
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 1);
        if (corrected) {
            desk.module.tPasajeroCiudad_origen->setText("Quito");
        }
        if (elsewhere == QLatin1String("change")) {
            db.execute("UPDATE pasajero SET \"Ciudad_destino\" = 'Cusco'");
        } else if (elsewhere == QLatin1String("delete")) {
            db.execute("DELETE FROM pasajero");
        }
        proxy.pass();
        QCOMPARE(messageOf([&] { desk.t->post(); }), expected);
        if (!expected.isEmpty()) {
            QCOMPARE(desk.t->state(), TableState::Insert);
            QCOMPARE(messageOf([&] { desk.t->post(); }), expected); // the same when saved once more
        }
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(),
                 elsewhere == QLatin1String("delete") ? 0 : 1);
        if (expected.isEmpty()) {
            QCOMPARE(desk.t->state(), TableState::Browse);
            QCOMPARE(desk.module.tPasajeroCodigo->text(),
                     db.value("SELECT \"Codigo\" FROM pasajero").toString());
            QCOMPARE(db.value("SELECT \"Ciudad_origen\" FROM pasajero").toString(),
                     corrected ? QString("Quito") : QString());
        } else if (elsewhere == QLatin1String("change")) {
            QCOMPARE(db.value("SELECT \"Ciudad_origen\" FROM pasajero").toString(), QString());
        }
    }

    // The answer to a delete was lost: the operator is told it is not known whether the
    // passenger was deleted, not that nothing happened.
    void lostAnswerToADelete()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana'), ('Bruno')");
        PgTestProxy proxy(db.port());
        Desk desk(proxy.conninfo(db));
        QCOMPARE(desk.open(), QString());
        proxy.cutReply("pasajero_delete");
        const QString message = messageOf([&] { desk.t->deleteRecord(); });
        QVERIFY2(message.contains("not known whether it was deleted"), qPrintable(message));
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 1);
        desk.t->first();
        QCOMPARE(desk.t->recordCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestPgStore)
#include "test_pg_store.moc"
