// What a desk's window costs in round trips to the server: opening the register and showing the
// grid is a fixed number of them whatever the register holds, and after each save the grid reads
// its rows once; another desk's save costs a desk only the reads of what that save touched. On a
// line a few milliseconds long, every round trip more is felt.
#include "ErrorMessage.h"
#include "PgTestDatabase.h"
#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "data/Table.h"
#include "data/TableStore.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"
#include "widgets/DataGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

// A desk on the register: the data module and a grid the size of the main window's.
struct Desk
{
    explicit Desk(const QByteArray& conninfo)
    {
        QDir(dir.path()).mkpath(QStringLiteral("datos"));
        QFile file(dir.path() + QStringLiteral("/datos/pasajero.servidor"));
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write pasajero.servidor");
        }
        file.write(conninfo + '\n');
        file.close();
        module.tPasajero->setDatabaseName(dir.path() + QStringLiteral("/datos"));
        grid.resize(760, 330);
        grid.show();
    }
    qint64 trips() const { return t->storeRoundTrips(); }
    qint64 tripsOf(const std::function<void()>& step)
    {
        const qint64 before = trips();
        step();
        return trips() - before;
    }

    QTemporaryDir dir;
    Tmd module;
    qm::Table* t = module.tPasajero;
    qm::DataGrid grid;
};

// A register of its own on the test server, holding `passengers` passengers named
// "Pasajero <n>", all bound for Lima.
struct FilledRegister
{
    explicit FilledRegister(int passengers)
    {
        qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
        connection.connect();
        Tmd schemaModule;
        qm::pg::ServerRegister(schemaModule.tPasajero->schema()).install(connection);
        if (passengers > 0) {
            db.execute(QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\", \"Ciudad_destino\") "
                                      "SELECT 'Pasajero ' || n, 'Lima' FROM generate_series(1, %1) n")
                           .arg(passengers));
        }
    }

    PgTestDatabase db;
};

} // namespace

class TestPgRoundTrips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QM_SKIP_WITHOUT_PG(); }

    void openingAndTheGrid_data()
    {
        QTest::addColumn<int>("passengers");
        QTest::addColumn<bool>("gridFirst");
        QTest::newRow("empty register, grid attached after open") << 0 << false;
        QTest::newRow("300 passengers, grid attached after open") << 300 << false;
        QTest::newRow("300 passengers, grid attached before open") << 300 << true;
    }

    // One round trip opens the register (its checks, LISTEN, the first record, the count and the
    // largest code together) and one reads the grid's rows, for the size the grid settles at
    // once the scroll bars follow the count; making the connection is libpq's and not counted.
    void openingAndTheGrid()
    {
        QFETCH(int, passengers);
        QFETCH(bool, gridFirst);
        FilledRegister reg(passengers);
        Desk desk(reg.db.conninfo());
        if (gridFirst) {
            desk.grid.setDataSource(desk.module.dbtPasajero);
        }
        desk.t->open();
        if (!gridFirst) {
            desk.grid.setDataSource(desk.module.dbtPasajero);
        }
        const qint64 trips = passengers == 0 ? 1 : 2; // an empty register shows no rows to read
        QCOMPARE(desk.trips(), trips);
        QCOMPARE(desk.grid.heldRowCount(), passengers == 0 ? 0 : desk.grid.visibleRowCount());
        // What the grid asked for as it opened is known without asking again.
        QCOMPARE(desk.t->recordCount(), passengers);
        QCOMPARE(desk.t->lastKey(), qint64(passengers));
        QCOMPARE(desk.trips(), trips);
    }

    // Each save, with the grid shown, costs the save's own round trips and one read of the
    // grid's rows (before, the grid read them twice, as the state and as the data changed): the
    // same save without a grid, plus one.
    void theGridReadsOnceAfterASave()
    {
        FilledRegister reg(50);
        Desk desk(reg.db.conninfo());
        desk.t->open();
        desk.t->setRecNo(20);

        struct Costs
        {
            qint64 correct, add, remove;
        };
        // Only the saves are counted: starting an insert reads the rows around the new one.
        const auto costs = [&] {
            Costs c{};
            desk.t->edit();
            desk.module.tPasajeroCiudad_destino->setText(desk.module.tPasajeroCiudad_destino->text() + "x");
            c.correct = desk.tripsOf([&] { desk.t->post(); });
            desk.t->insert();
            desk.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Nuevo"));
            c.add = desk.tripsOf([&] { desk.t->post(); });
            desk.t->setRecNo(10); // not the last passenger: the largest code stays known
            c.remove = desk.tripsOf([&] { desk.t->deleteRecord(); });
            return c;
        };
        const Costs bare = costs();
        desk.grid.setDataSource(desk.module.dbtPasajero);
        desk.t->setRecNo(20);
        const Costs shown = costs();
        QCOMPARE(shown.correct, bare.correct + 1);
        QCOMPARE(shown.add, bare.add + 1);
        QCOMPARE(shown.remove, bare.remove + 1);
        QCOMPARE(desk.grid.cellText(desk.grid.currentRow(), 0), desk.module.tPasajeroCodigo->text());
    }

    void anotherDesksChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qint64>("reads");     // what catching up costs the desk on passenger 20
        QTest::addColumn<bool>("numbersKept"); // the count and the record number still known
        QTest::addColumn<qint64>("shown");     // the passenger the desk shows afterwards
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("count");
        QTest::newRow("desk corrects a passenger far away")
            << "correct 40" << 0LL << true << 20LL << "Lima" << 50;
        QTest::newRow("desk corrects the passenger in hand")
            << "correct 20" << 1LL << true << 20LL << "Quito" << 50;
        QTest::newRow("desk deletes a passenger far away")
            << "delete 40" << 0LL << false << 20LL << "Lima" << 49;
        QTest::newRow("desk deletes the passenger in hand")
            << "delete 20" << 2LL << false << 21LL << "Lima" << 49;
        QTest::newRow("desk adds a passenger") << "add" << 0LL << false << 20LL << "Lima" << 51;
        QTest::newRow("announcement not understood")
            << "announce u:40x" << 1LL << false << 20LL << "Lima" << 50;
        QTest::newRow("announcement of a negative code")
            << "announce d:-40" << 1LL << false << 20LL << "Lima" << 50;
        QTest::newRow("administrator corrects a passenger far away")
            << "administrator 40" << 1LL << false << 20LL << "Lima" << 50;
    }

    // Another desk's save says what it changed, so a desk catching up reads again only what that
    // touches: nothing for a passenger it does not hold, the passenger in hand when that one
    // changed, the count when a passenger came or went. Whatever it cannot read, and any change
    // not announced that way (an administrator's statement), makes it read everything again.
    void anotherDesksChange()
    {
        QFETCH(QString, change);
        QFETCH(qint64, reads);
        QFETCH(bool, numbersKept);
        QFETCH(qint64, shown);
        QFETCH(QString, destination);
        QFETCH(int, count);
        FilledRegister reg(50);
        Desk desk(reg.db.conninfo());
        desk.t->open();
        desk.t->setRecNo(20);
        QCOMPARE(desk.t->recordCount(), 50);
        Desk other(reg.db.conninfo());
        other.t->open();

        const QStringList words = change.split(' ');
        if (words[0] == "correct") {
            other.t->setRecNo(words[1].toInt());
            other.t->edit();
            other.module.tPasajeroCiudad_destino->setText(QStringLiteral("Quito"));
            other.t->post();
        } else if (words[0] == "delete") {
            other.t->setRecNo(words[1].toInt());
            other.t->deleteRecord();
        } else if (words[0] == "add") {
            other.t->insert();
            other.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Nuevo"));
            other.t->post();
        } else if (words[0] == "announce") {
            reg.db.execute(QStringLiteral("SELECT pg_notify('pasajero', $1)"), {words[1]});
        } else {
            reg.db.execute(
                QStringLiteral("UPDATE pasajero SET \"Nombre_pasajero\" = 'Otro' WHERE \"Codigo\" = $1"),
                {words[1].toInt()});
        }

        other.t->close(); // it read its own announcement with its save's answer: nothing to wait for
        reg.db.waitUntilDesksHear();
        const qint64 before = desk.trips();
        QVERIFY(desk.t->resync());
        QCOMPARE(desk.trips() - before, reads);
        QCOMPARE(desk.tripsOf([&] {
            desk.t->recordCount();
            desk.t->recNo();
        }) == 0,
                 numbersKept);
        QCOMPARE(desk.module.tPasajeroCodigo->value().toLongLong(), shown);
        QCOMPARE(desk.module.tPasajeroCiudad_destino->text(), destination);
        QCOMPARE(desk.t->recordCount(), count);
        QCOMPARE(desk.t->recNo(), 20);
    }

    // Edit reads the passenger in hand once, whether or not another desk's change named it, and
    // a passenger another desk deleted is never edited.
    void editAfterAnotherDesksChange_data()
    {
        QTest::addColumn<int>("changed");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("another passenger corrected") << 40 << false;
        QTest::newRow("this passenger corrected") << 20 << false;
        QTest::newRow("this passenger deleted") << 20 << true;
    }

    void editAfterAnotherDesksChange()
    {
        QFETCH(int, changed);
        QFETCH(bool, deleted);
        FilledRegister reg(50);
        Desk desk(reg.db.conninfo());
        desk.t->open();
        desk.t->setRecNo(20);
        Desk other(reg.db.conninfo());
        other.t->open();
        other.t->setRecNo(changed);
        if (deleted) {
            other.t->deleteRecord();
        } else {
            other.t->edit();
            other.module.tPasajeroCiudad_destino->setText(QStringLiteral("Quito"));
            other.t->post();
        }
        other.t->close();
        reg.db.waitUntilDesksHear();

        const qint64 before = desk.trips();
        if (deleted) {
            QCOMPARE(messageOf([&] { desk.t->edit(); }),
                     QStringLiteral("tPasajero: ") + qm::TableStore::deletedByAnotherUser());
            QVERIFY(desk.t->isCurrentDeleted());
            QCOMPARE(desk.t->state(), qm::TableState::Browse);
            return;
        }
        desk.t->edit();
        QCOMPARE(desk.trips() - before, 1);
        QCOMPARE(desk.module.tPasajeroCiudad_destino->text(),
                 changed == 20 ? QStringLiteral("Quito") : QStringLiteral("Lima"));
        desk.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Cambiado"));
        desk.t->post();
        QCOMPARE(reg.db.value(QStringLiteral("SELECT \"Ciudad_destino\" FROM pasajero WHERE \"Codigo\" = 20"))
                     .toString(),
                 changed == 20 ? QStringLiteral("Quito") : QStringLiteral("Lima"));
    }
};

QTEST_MAIN(TestPgRoundTrips)
#include "test_pg_round_trips.moc"
