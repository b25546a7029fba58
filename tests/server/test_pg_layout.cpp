// A register on a server says which layout it has: a desk or a tool opens only the layout it
// knows, quelmora-init brings an earlier one up to date in one transaction and says what it did,
// and a newer one is refused by all of them with nothing changed.
#include "ErrorMessage.h"
#include "PgTestDatabase.h"
#include "ServerDesk.h"
#include "UnidadModuloDatos.h"
#include "Version.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/RegisterLayout.h"
#include "data/Table.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList installRegister(const QByteArray& conninfo)
{
    return installServerRegister(conninfo);
}

struct Desk : ServerDesk
{
    using ServerDesk::ServerDesk;
    QString open()
    {
        return messageOf([&] { t->open(); });
    }
};

// What quelmora-init may change: the register's objects, their rights, and the layout it says.
QList<QVariantList> registerState(PgTestDatabase& db)
{
    return db.rows("SELECT 'c' || c.relname || coalesce(c.relacl::text, '') || "
                   "coalesce(obj_description(c.oid, 'pg_class'), '') "
                   "FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace UNION ALL SELECT 'f' || "
                   "p.oid::regprocedure "
                   "|| coalesce(p.proacl::text, '') FROM pg_proc p WHERE p.pronamespace = "
                   "'public'::regnamespace UNION ALL "
                   "SELECT 'r' || \"Codigo\" || \"Nombre_pasajero\" FROM pasajero ORDER BY 1");
}

} // namespace

class TestPgLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QM_SKIP_WITHOUT_PG(); }

    void newerLayoutIsRefused()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Ana')");
        const int newer = qm::RegisterLayout::Server + 1;
        db.execute(QStringLiteral("COMMENT ON TABLE pasajero IS 'Quelmora register, layout %1'").arg(newer));
        const QList<QVariantList> before = registerState(db);
        const QString expected = qm::RegisterLayout::newerMessage(newer, qm::RegisterLayout::Server);
        QVERIFY(expected.contains(QLatin1String(qm::version)));

        Desk desk(db.conninfo({{"user", operatorLogin(db)}}));
        const QString refused = desk.open();
        QVERIFY2(refused.contains(QLatin1String("Cannot open the register on the server")) &&
                     refused.contains(expected),
                 qPrintable(refused));
        const QString init = messageOf([&] { installRegister(db.conninfo()); });
        QVERIFY2(init.contains(expected), qPrintable(init));
        QCOMPARE(registerState(db), before);
    }

    // A register as 1.0.0 made it: no word of its layout, no function to correct through, and
    // operators with the right to change the table.
    void earlierLayoutIsUpgradedByInitOnly()
    {
        PgTestDatabase db;
        installRegister(db.conninfo());
        db.execute(
            "INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'P' || g FROM generate_series(1, 30) g");
        db.execute("DELETE FROM pasajero WHERE \"Codigo\" > 25");
        db.execute("COMMENT ON TABLE pasajero IS NULL");
        db.execute("DROP FUNCTION pasajero_update(bigint, varchar, varchar, varchar, date, varchar, varchar, "
                   "varchar, varchar, varchar, varchar, date, varchar, varchar, varchar)");
        db.execute("GRANT INSERT (\"Nombre_pasajero\"), UPDATE (\"Nombre_pasajero\") ON pasajero TO "
                   "quelmora_operadores");
        const QByteArray login = operatorLogin(db);

        Desk early(db.conninfo({{"user", login}}));
        const QString refused = early.open();
        QVERIFY2(refused.contains(
                     QLatin1String("it has the layout of an earlier version of Quelmora (layout 1")) &&
                     refused.contains(QLatin1String("quelmora-init --server")),
                 qPrintable(refused));

        const QString done = installRegister(db.conninfo()).join('\n');
        QVERIFY2(done.contains(QLatin1String("upgraded the register from layout 1 to layout 2")),
                 qPrintable(done));
        QCOMPARE(db.value("SELECT obj_description('pasajero'::regclass, 'pg_class')").toString(),
                 qm::RegisterLayout::serverComment());
        QVERIFY(!db.value(QStringLiteral(
                              "SELECT has_column_privilege('%1', 'pasajero', 'Nombre_pasajero', 'UPDATE')")
                              .arg(QString::fromUtf8(login)))
                     .toBool());

        Desk desk(db.conninfo({{"user", login}}));
        QCOMPARE(desk.open(), QString());
        QCOMPARE(desk.module.tPasajero->recordCount(), 25);
        desk.module.tPasajero->insert();
        desk.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Nueva"));
        desk.module.tPasajero->post();
        QCOMPARE(desk.module.tPasajeroCodigo->text(),
                 QString("31")); // codes given before are never given again
        // Running it again is a no-op that says nothing of an upgrade.
        QVERIFY(!installRegister(db.conninfo()).join('\n').contains(QLatin1String("upgraded")));
    }
};

QTEST_GUILESS_MAIN(TestPgLayout)
#include "test_pg_layout.moc"
