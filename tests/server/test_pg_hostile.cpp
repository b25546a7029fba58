// A server with a history, and an operator with a login who would use it: objects planted while
// the schema was open to everyone, operators that outmatch the built-in ones for the comparisons
// our statements make, writes around the register's functions, a transaction left open to stall
// the other desks, and dates a register cannot keep. Nothing an operator made may ever run with
// anyone else's rights.
#include "ErrorMessage.h"
#include "HostileOperator.h"
#include "PgTestDatabase.h"
#include "ServerDesk.h"
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

qm::TableSchema registerSchema()
{
    Tmd module;
    return module.tPasajero->schema();
}

QStringList installRegister(const QByteArray& conninfo)
{
    return installServerRegister(conninfo);
}

// A login's own session, as psql would give it: the server's default search_path.
struct Session
{
    Session(PgTestDatabase& db, const QByteArray& login)
        : connection(qm::pg::ServerSettings::fromConnectionString(db.conninfo({{"user", login}})))
    {
        connection.connect();
        connection.execAll("SET search_path = \"$user\", public");
    }
    qm::pg::Connection connection;
};

// What the register's tables would be if an operator had made them first, each with a trigger
// that runs the planted function as whoever writes to it.
void plantRegisterNames(PgTestDatabase& db, const QByteArray& login)
{
    Session as(db, login);
    const auto run = [&](const QString& sql) { as.connection.execAll(sql.toUtf8()); };
    run(QStringLiteral("CREATE FUNCTION public.qm_fire() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
                       "PERFORM public.qm_grab(); RETURN NEW; END $f$"));
    for (const QString& table : qm::pg::ServerRegister(registerSchema()).tableNames()) {
        const QString columns = table == QLatin1String("pasajero_counts_lock")
                                    ? QStringLiteral("one boolean PRIMARY KEY")
                                    : QStringLiteral("x integer");
        run(QStringLiteral("CREATE TABLE public.%1 (%2)").arg(table, columns));
        run(QStringLiteral("GRANT ALL ON public.%1 TO PUBLIC").arg(table));
        run(QStringLiteral(
                "CREATE TRIGGER qm_trap BEFORE INSERT OR UPDATE OR DELETE ON public.%1 FOR EACH ROW "
                "EXECUTE FUNCTION public.qm_fire()")
                .arg(table));
    }
}

using Desk = ServerDesk;

// Runs `work` and gives the message it failed with, or empty.
template <typename Work> QString attempt(Work work)
{
    try {
        work();
        return QString();
    } catch (const qm::Error& error) {
        return error.message();
    } catch (const qm::pg::ServerError& error) {
        return QString::fromUtf8(error.sqlState()) + QLatin1Char(' ') + error.text();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

class TestPgHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QM_SKIP_WITHOUT_PG(); }

    // Objects an operator made under the register's names while the schema was open, then
    // closed as the administrator was told to: quelmora-init names them and changes nothing,
    // and nothing planted runs as the administrator.
    void plantedObjectsAreRefusedByName()
    {
        PgTestDatabase db;
        const QByteArray login = db.createLogin();
        plantHostileOperators(db, login);
        plantRegisterNames(db, login);
        plantCatalogOperators(db, login);
        db.execute(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));

        const QString refused = attempt([&] { installRegister(db.conninfo()); });
        for (const char* named : {"table public.pasajero_counts_lock (owner", "table public.pasajero (owner",
                                  "operator public.=(oid,regclass)", "function public.qm_grab()",
                                  "DROP OWNED BY", "Nothing was changed"}) {
            QVERIFY2(refused.contains(QLatin1String(named)), qPrintable(named + (": " + refused)));
        }
        QVERIFY(refused.contains(QString::fromUtf8(login)));
        QCOMPARE(hostileOperatorsWon(db, login), QString());
        QVERIFY(
            db.value("SELECT count(*) FROM pg_roles WHERE rolname = 'quelmora_propietario'").toLongLong() ==
                0 ||
            db.value("SELECT count(*) FROM pg_class WHERE relowner = 'quelmora_propietario'::regrole")
                    .toLongLong() == 0);

        // What the administrators' guide says to do; then the register is made.
        db.execute(QStringLiteral("DROP OWNED BY \"%1\"").arg(QString::fromUtf8(login)));
        QCOMPARE(attempt([&] { installRegister(db.conninfo()); }), QString());
    }

    // Planted where every session of ours could meet them, after the register was made: the
    // desk's open, saves, corrections and deletes, another quelmora-init, a copy and a restore
    // by the administrator run none of them.
    void nothingPlantedRunsPrivileged()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana'), ('Bruno')");
        const QByteArray login = operatorLogin(db);
        plantHostileOperators(db, login);
        plantCatalogOperators(db, login);
        db.execute(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));

        const QByteArray other = operatorLogin(db);
        Desk desk(db.conninfo({{"user", other}}));
        QCOMPARE(messageOf([&] { desk.t->open(); }), QString());
        QCOMPARE(messageOf([&] {
                     desk.t->insert();
                     desk.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Carla"));
                     desk.t->post();
                     QVERIFY(desk.t->locate(QStringLiteral("Nombre_pasajero"), QStringLiteral("Ana")));
                     desk.t->edit();
                     desk.module.tPasajeroCiudad_origen->setText(QStringLiteral("Lima"));
                     desk.t->post();
                     desk.t->deleteRecord();
                 }),
                 QString());
        const QString init = attempt([&] { installRegister(db.conninfo()); });
        QVERIFY2(init.contains(QLatin1String("operator public.=(oid,regclass)")), qPrintable(init));
        QCOMPARE(hostileOperatorsWon(db, login), QString());
        QCOMPARE(db.value("SELECT count(*) FROM pasajero").toLongLong(), 2);
    }

    // Operators read the register and write only through its functions: no right of theirs
    // changes a passenger unannounced, skips the save ids, or locks rows or the table.
    void operatorsWriteOnlyThroughTheFunctions()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana')");
        Session as(db, operatorLogin(db));
        const QByteArrayList refused = {
            "SET quelmora.announces_saves = on; UPDATE pasajero SET \"Nombre_pasajero\" = 'x'",
            "INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Bruno')",
            "DELETE FROM pasajero",
            "SELECT 1 FROM pasajero FOR UPDATE",
            "SELECT 1 FROM pasajero FOR KEY SHARE",
            "BEGIN; LOCK TABLE pasajero; COMMIT",
            "BEGIN; LOCK TABLE pasajero IN ROW EXCLUSIVE MODE; COMMIT",
            "SELECT pasajero_end_stalls()",
        };
        for (const QByteArray& sql : refused) {
            const QString message = attempt([&] { as.connection.execAll(sql); });
            QVERIFY2(message.startsWith(QLatin1String("42501")), qPrintable(sql + ": " + message.toUtf8()));
            attempt([&] { as.connection.execAll("ROLLBACK"); });
        }
        QCOMPARE(db.value("SELECT string_agg(\"Nombre_pasajero\", ',') FROM pasajero").toString(),
                 QString("Ana"));
    }

    // An operator's transaction left open after a delete through the register's function, with
    // its own idle limit lifted: another desk's correction of that passenger is busy for a
    // moment, and goes through once the stall has lasted as long as the register allows.
    void aStalledOperatorIsEnded()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana'), ('Bruno')");
        Session holder(db, operatorLogin(db));
        QElapsedTimer held;
        held.start();
        holder.connection.execAll("BEGIN; SET LOCAL idle_in_transaction_session_timeout = 0; "
                                  "SET LOCAL statement_timeout = 0; SELECT pasajero_delete(2)");
        holder.connection.execAll("SET LOCAL idle_in_transaction_session_timeout = 0");

        Desk desk(db.conninfo({{"user", operatorLogin(db)}}));
        QCOMPARE(messageOf([&] { desk.t->open(); }), QString());
        desk.t->last();
        desk.t->edit();
        desk.module.tPasajeroCiudad_origen->setText(QStringLiteral("Lima"));
        const QString busy = messageOf([&] { desk.t->post(); });
        QVERIFY2(busy.contains(QLatin1String("busy with another desk's work")), qPrintable(busy));

        const qint64 limitMs = qm::pg::ServerRegister::StallSeconds * 1000;
        QThread::msleep(ulong(std::max<qint64>(0, limitMs + 500 - held.elapsed())));
        QCOMPARE(messageOf([&] { desk.t->post(); }), QString());
        QVERIFY2(held.elapsed() < limitMs + 10000, qPrintable(QString::number(held.elapsed())));
        QCOMPARE(db.value("SELECT \"Ciudad_origen\" FROM pasajero WHERE \"Codigo\" = 2").toString(),
                 QString("Lima"));
        QVERIFY(!attempt([&] { holder.connection.exec("SELECT 1"); }).isEmpty()); // that session was ended
    }

    // Anyone may notify the register's channel: a forged announcement makes a desk read again,
    // and nothing else.
    void forgedAnnouncementsCostARead()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana'), ('Bruno')");
        Desk desk(db.conninfo({{"user", operatorLogin(db)}}));
        QCOMPARE(messageOf([&] { desk.t->open(); }), QString());
        {
            Session as(db, operatorLogin(db));
            for (const char* forged : {"d:1", "d:2", "i", "u:1", "x", "d:-1", "", "d:99999999999999999999"}) {
                as.connection.exec("SELECT pg_notify('pasajero', $1)", {QString::fromLatin1(forged)});
            }
        }
        db.waitUntilDesksHear();
        desk.t->first();
        QCOMPARE(desk.module.tPasajeroNombre_pasajero->text(), QString("Ana"));
        QCOMPARE(desk.t->recordCount(), 2);
        desk.t->edit();
        desk.module.tPasajeroCiudad_origen->setText(QStringLiteral("Lima"));
        QCOMPARE(messageOf([&] { desk.t->post(); }), QString());
        desk.t->last();
        QCOMPARE(desk.module.tPasajeroNombre_pasajero->text(), QString("Bruno"));
    }

    // Dates a desk cannot show nor a register file hold are refused as they enter; one an older
    // register let in is shown as the server writes it, and the desk works on.
    void datesOutsideTheRegistersRange()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        for (const char* date : {"infinity", "-infinity", "0044-03-15 BC", "5874897-12-31", "10000-01-01"}) {
            const QString refused = attempt([&] {
                db.execute(
                    "INSERT INTO pasajero (\"Nombre_pasajero\", \"Fecha_viaje\") VALUES ('x', $1::date)",
                    {QString::fromLatin1(date)});
            });
            QVERIFY2(refused.contains(QLatin1String("Fecha_viaje_range")),
                     qPrintable(date + (": " + refused)));
        }
        db.execute(
            "INSERT INTO pasajero (\"Nombre_pasajero\", \"Fecha_viaje\") VALUES ('Ana', '0001-01-01'), "
            "('Bruno', '9999-12-31')");

        // As an older version let it in.
        db.execute("ALTER TABLE pasajero DROP CONSTRAINT \"pasajero_Fecha_viaje_range\"");
        db.execute(
            "INSERT INTO pasajero (\"Nombre_pasajero\", \"Fecha_viaje\") VALUES ('Carla', 'infinity')");
        const QStringList done = installRegister(db.conninfo());
        QVERIFY2(done.join('\n').contains(QLatin1String("1 passengers hold a")), qPrintable(done.join('\n')));

        Desk desk(db.conninfo({{"user", operatorLogin(db)}}));
        QCOMPARE(messageOf([&] { desk.t->open(); }), QString());
        desk.t->last();
        QCOMPARE(desk.module.tPasajeroFecha_viaje->text(), QString("infinity"));
        desk.t->edit();
        desk.module.tPasajeroCiudad_origen->setText(QStringLiteral("Lima"));
        const QString refused = messageOf([&] { desk.t->post(); });
        QVERIFY2(refused.contains(QLatin1String("keeps only dates from 01/01/0001 to 31/12/9999")),
                 qPrintable(refused));
        desk.t->cancel();
        desk.t->edit();
        desk.module.tPasajeroFecha_viaje->setText(qm::DateText::toText(QDate(2025, 11, 14)));
        QCOMPARE(messageOf([&] { desk.t->post(); }), QString());
    }
};

QTEST_GUILESS_MAIN(TestPgHostile)
#include "test_pg_hostile.moc"
