// What a desk's window costs in round trips to the server: opening the register and showing the
// grid is a fixed number of them whatever the register holds, and after each save the grid reads
// its rows once. On a line a few milliseconds long, every round trip more is felt.
#include "PgTestDatabase.h"
#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "data/Table.h"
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
        PgTestDatabase db;
        installRegister(db);
        fill(db, passengers);
        Desk desk(db.conninfo());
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
        PgTestDatabase db;
        installRegister(db);
        fill(db, 50);
        Desk desk(db.conninfo());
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

private:
    static void installRegister(PgTestDatabase& db)
    {
        qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
        connection.connect();
        Tmd schemaModule;
        qm::pg::ServerRegister(schemaModule.tPasajero->schema()).install(connection);
    }

    static void fill(PgTestDatabase& db, int passengers)
    {
        if (passengers > 0) {
            db.execute(QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\", \"Ciudad_destino\") "
                                      "SELECT 'Pasajero ' || n, 'Lima' FROM generate_series(1, %1) n")
                           .arg(passengers));
        }
    }
};

QTEST_MAIN(TestPgRoundTrips)
#include "test_pg_round_trips.moc"
