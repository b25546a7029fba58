// Another program working on the same register: its changes are never overwritten, and its
// inserts and deletes show at the cursor's next move.
#include "ErrorMessage.h"
#include "RecordingLink.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/DataSource.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <functional>
#include <sqlite3.h>

using qm::TableState;

namespace {

const QString deletedMessage =
    "tPasajero: Record deleted by another user. Cancel, then add it again if it is still needed";

// A register of five generated rows, Codigo 1 to 5, opened in a table whose cursor starts on the
// first. Changes made through reg's SQL play the other program; changes made through t and the
// module's fields are the operator's.
struct Fixture
{
    Fixture() : reg(5)
    {
        link.setDataSource(module.dbtPasajero);
        reg.openWith(t);
        // Drops what attaching and opening recorded, so that later checks see only events caused
        // by the test.
        link.events.clear();
    }
    // What a bound control would show, read from the field. storedName() asks the register by SQL
    // instead, so the two can be compared.
    QString name() const { return module.tPasajeroNombre_pasajero->text(); }
    QString storedName(int codigo) const
    {
        return reg.value("SELECT Nombre_pasajero FROM pasajero WHERE Codigo = ?", {codigo}).toString();
    }
    static QString generated(int n) { return TempRegister::generatedRow(n).nombre; }

    // The order matters: t is initialised from module, and link, declared last, is destroyed
    // before the data source it is attached to.
    TempRegister reg;
    Tmd module;
    qm::Table* t = module.tPasajero;
    RecordingLink link;
};

} // namespace

class TestTableConcurrency : public QObject
{
    Q_OBJECT

private slots:
    // Fixes the locale, so the results do not depend on the settings of the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain)); }

    // The other program changes a field that the operator did not touch, or removes the row. The
    // refusal therefore covers the whole record, not just the edited field.
    void postRefusedWhenAnotherProgramChangedTheRecord_data()
    {
        QTest::addColumn<QString>("otherSql");
        QTest::addColumn<QString>("message");
        const QString changed = "tPasajero: Record changed by another user. Cancel, then make the change "
                                "again on the stored values";
        QTest::newRow("changed name")
            << "UPDATE pasajero SET Nombre_pasajero = 'Otro' WHERE Codigo = 2" << changed;
        // A comparison with NULL in SQL is neither true nor false, so a date that has become NULL
        // needs a row of its own to prove that it counts as a change.
        QTest::newRow("date set to null")
            << "UPDATE pasajero SET Fecha_viaje = NULL WHERE Codigo = 2" << changed;
        QTest::newRow("deleted") << "DELETE FROM pasajero WHERE Codigo = 2" << deletedMessage;
    }
    void postRefusedWhenAnotherProgramChangedTheRecord()
    {
        QFETCH(QString, otherSql);
        QFETCH(QString, message);
        Fixture f;
        f.t->moveBy(1);
        f.t->edit();
        f.module.tPasajeroCiudad_origen->setText("Tumbes");
        // Must come after edit(), so that the stored row differs from the values the edit started
        // with.
        f.reg.execute(otherSql);
        // Counted after the other program's statement, 4 rows for the delete and 5 otherwise. The
        // refused post must not alter that, for instance by adding the row again.
        const int rows = f.reg.rowCount();
        QCOMPARE(messageOf([&] { f.t->post(); }), message);
        // The refusal loses nothing: the table is still in edit state and the typed text is still
        // there.
        QCOMPARE(f.t->state(), TableState::Edit);
        QVERIFY(f.t->isModified());
        QCOMPARE(f.module.tPasajeroCiudad_origen->text(), QString("Tumbes"));
        QCOMPARE(f.reg.rowCount(), rows);
        QVERIFY(f.reg.value("SELECT count(*) FROM pasajero WHERE Ciudad_origen = 'Tumbes'").toInt() == 0);

        // Cancel shows what the store holds now.
        f.t->cancel();
        QCOMPARE(f.t->state(), TableState::Browse);
        // If row 2 is gone, the cursor shows row 3 in its place; otherwise it stays on row 2.
        QCOMPARE(f.module.tPasajeroCodigo->text(), message.contains("deleted") ? QString("3") : QString("2"));
    }

    void postStoresWhenAnotherProgramChangedOtherRecords()
    {
        Fixture f;
        f.t->moveBy(1);
        f.t->edit();
        f.module.tPasajeroCiudad_origen->setText("Tumbes");
        f.reg.execute("UPDATE pasajero SET Nombre_pasajero = 'Otro' WHERE Codigo = 3");
        f.reg.execute("DELETE FROM pasajero WHERE Codigo = 1");
        f.t->post();
        QCOMPARE(f.reg.value("SELECT Ciudad_origen FROM pasajero WHERE Codigo = 2").toString(),
                 QString("Tumbes"));
        QCOMPARE(f.reg.value("SELECT Nombre_pasajero FROM pasajero WHERE Codigo = 3").toString(),
                 QString("Otro"));
        // With row 1 deleted, the record with Codigo 2 is now the first of four.
        QCOMPARE(f.t->recNo(), 1);
        QCOMPARE(f.t->recordCount(), 4);
    }

    // The name changes after opening but before edit(), which must read the row again. The later
    // post then succeeds and leaves the other program's name in place.
    void editStartsFromTheStoredValues()
    {
        Fixture f;
        f.reg.execute("UPDATE pasajero SET Nombre_pasajero = 'Renombrado' WHERE Codigo = 1");
        f.t->edit();
        QCOMPARE(f.name(), QString("Renombrado"));
        f.module.tPasajeroCiudad_origen->setText("Tacna");
        f.t->post();
        QCOMPARE(f.storedName(1), QString("Renombrado"));
    }

    // The record in hand stays what the operator sees, unchangeable, until Cancel or a move: its
    // neighbour never takes its place under bound controls that would then edit it.
    void editOfARecordDeletedElsewhereIsRefused()
    {
        Fixture f;
        f.t->moveBy(1);
        f.reg.execute("DELETE FROM pasajero WHERE Codigo = 2");
        QCOMPARE(messageOf([&] { f.module.dbtPasajero->edit(); }), deletedMessage);
        QCOMPARE(f.t->state(), TableState::Browse);
        QVERIFY(f.t->isCurrentDeleted());
        QCOMPARE(f.name(), f.generated(2));
        // Bound controls are told, although the record shown stays the same.
        QVERIFY(f.link.events.contains("dataset"));

        QCOMPARE(messageOf([&] { f.module.dbtPasajero->edit(); }), deletedMessage);
        // A change to another row gives resync() something to pick up; even so, the deleted record
        // must stay in hand and refuse to be edited.
        f.reg.execute("UPDATE pasajero SET Ciudad_origen = 'Tacna' WHERE Codigo = 4");
        QVERIFY(f.t->resync());
        QCOMPARE(f.name(), f.generated(2));
        QCOMPARE(messageOf([&] { f.module.dbtPasajero->edit(); }), deletedMessage);
        QCOMPARE(f.t->state(), TableState::Browse);

        f.t->cancel(); // leaves it for the record that took its place
        QVERIFY(!f.t->isCurrentDeleted());
        QCOMPARE(f.name(), f.generated(3));
        // Codigo 3 now stands second, since row 2 is gone.
        QCOMPARE(f.t->recNo(), 2);
        QVERIFY(f.module.dbtPasajero->edit());
        QCOMPARE(f.t->state(), TableState::Edit);
        f.t->cancel();
        // The last edit was cancelled, so the register lacks just the row that the other program
        // deleted.
        QCOMPARE(f.reg.rowCount(), 4);
        QCOMPARE(f.storedName(3), f.generated(3));
    }

    // Moving away from a deleted record in hand goes on from where it stood.
    void moveFromARecordDeletedElsewhereInHand()
    {
        Fixture f;
        f.t->setRecNo(3);
        f.reg.execute("DELETE FROM pasajero WHERE Codigo = 3");
        QVERIFY(!messageOf([&] { f.t->edit(); }).isEmpty());
        // From the gap left by 3, one step forward is 4, not 5: the record that took the place is
        // not skipped.
        QCOMPARE(f.t->moveBy(1), 1);
        QVERIFY(!f.t->isCurrentDeleted());
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString("4"));

        // A search that finds nobody leaves it too, for the record that took its place.
        f.reg.execute("DELETE FROM pasajero WHERE Codigo = 4");
        QVERIFY(!messageOf([&] { f.t->edit(); }).isEmpty());
        QVERIFY(!f.t->locate("nombre_pasajero", "Nadie"));
        QVERIFY(!f.t->isCurrentDeleted());
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString("5"));
    }

    // The record is gone, as the operator wanted: the cursor ends where its own delete would
    // have left it, and nothing else is deleted.
    void deleteOfARecordDeletedElsewhereCountsAsDeleted_data()
    {
        // "from" is the record number at the start and equals Codigo here; "shown" is the Codigo
        // current afterwards. When the last row goes, nothing follows it, so the cursor falls back
        // from 5 to 4.
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<int>("shown");
        QTest::newRow("middle") << 2 << false << 3;
        QTest::newRow("last") << 5 << false << 4;
        QTest::newRow("in edit state") << 2 << true << 3;
    }
    void deleteOfARecordDeletedElsewhereCountsAsDeleted()
    {
        QFETCH(int, from);
        QFETCH(bool, editing);
        QFETCH(int, shown);
        Fixture f;
        f.t->setRecNo(from);
        if (editing) {
            f.t->edit();
            f.module.tPasajeroCiudad_origen->setText("Tumbes");
        }
        f.link.events.clear();
        f.reg.execute("DELETE FROM pasajero WHERE Codigo = ?", {from});
        // An empty message means that no error was raised.
        QCOMPARE(messageOf([&] { f.t->deleteRecord(); }), QString());
        QCOMPARE(f.t->state(), TableState::Browse);
        QCOMPARE(f.name(), f.generated(shown));
        QVERIFY(f.link.events.contains("dataset"));
        QCOMPARE(f.reg.rowCount(), 4);
        QCOMPARE(f.t->recordCount(), 4);
        // Rows after the gap move up by one: deleting 2 shows Codigo 3 as record 2, while deleting
        // 5 shows Codigo 4, still record 4.
        QCOMPARE(f.t->recNo(), shown > from ? shown - 1 : shown);
        // The text typed before the delete must not have reached any other row.
        QVERIFY(f.reg.value("SELECT count(*) FROM pasajero WHERE Ciudad_origen = 'Tumbes'").toInt() == 0);
    }

    void deleteOfATableThatWasEmptyDeletesNothing()
    {
        TempRegister reg;
        Tmd module;
        reg.openWith(module.tPasajero);
        // The rows arrive after the table was opened empty. The delete must not fall on row 1,
        // which the operator had not seen yet; it is refused, and row 1 is shown afterwards.
        reg.generate(2);
        QCOMPARE(messageOf([&] { module.tPasajero->deleteRecord(); }),
                 QString("tPasajero: Cannot perform this operation on an empty dataset"));
        QCOMPARE(reg.rowCount(), 2);
        QCOMPARE(module.tPasajeroNombre_pasajero->text(), TempRegister::generatedRow(1).nombre);
    }

    void othersInsertsAndDeletesShowAtTheNextMove()
    {
        Fixture f;
        QCOMPARE(f.t->recordCount(), 5);
        f.reg.generate(2); // rows 6 and 7
        // Leaves rows 1, 3, 5, 6 and 7, so the count is 5 as before although the records differ.
        f.reg.execute("DELETE FROM pasajero WHERE Codigo IN (2, 4)");
        // From row 1 the next record is 3, now second.
        f.t->moveBy(1);
        QCOMPARE(f.name(), f.generated(3));
        QCOMPARE(f.t->recNo(), 2);
        QCOMPARE(f.t->recordCount(), 5);
        QVERIFY(f.link.events.contains("dataset"));
        f.t->last();
        QCOMPARE(f.name(), f.generated(7));
        QCOMPARE(f.t->recNo(), 5);
        const qm::RecordWindow window = f.t->readWindow(10, 0);
        QCOMPARE(window.rows.size(), 5);
        // Counted from 0 within the window, so the last of the five rows is 4.
        QCOMPARE(window.current, 4);
    }

    void currentRecordDeletedElsewhere_data()
    {
        QTest::addColumn<int>("from");     // record number before
        QTest::addColumn<int>("distance"); // moveBy
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("codigo"); // current afterwards
        QTest::newRow("forward one") << 3 << 1 << 1 << 4;
        QTest::newRow("forward two") << 3 << 2 << 2 << 5;
        QTest::newRow("back one") << 3 << -1 << -1 << 2;
        // Nothing follows the deleted last row: the move reports 0 steps, yet the cursor has to
        // settle on 4.
        QTest::newRow("last, forward") << 5 << 1 << 0 << 4;
    }
    void currentRecordDeletedElsewhere()
    {
        QFETCH(int, from);
        QFETCH(int, distance);
        QFETCH(int, moved);
        QFETCH(int, codigo);
        Fixture f;
        f.t->setRecNo(from);
        f.reg.execute("DELETE FROM pasajero WHERE Codigo = ?", {from});
        QCOMPARE(f.t->moveBy(distance), moved);
        QCOMPARE(f.module.tPasajeroCodigo->text().toInt(), codigo);
        // Codigo 4 or 5 lies behind the gap and its record number is one less, 4 giving 3; Codigo
        // 2 lies before it and keeps 2.
        QCOMPARE(f.t->recNo(), codigo - (codigo > from ? 1 : 0));
    }

    void writeBlockedByAnotherProgramFailsClearly()
    {
        QM_FILE_STORE_ONLY("another program's write transaction on the file");
        Fixture f;
        f.t->edit();
        f.module.tPasajeroCiudad_origen->setText("Tumbes");
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(f.reg.filePath()).constData(), &other), SQLITE_OK);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without any change having to be made.
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const QString message = messageOf([&] { f.t->post(); });
        // The edit survives the failure, so the same post can be repeated below once the lock is
        // released.
        QCOMPARE(f.t->state(), TableState::Edit);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(message,
                 QString("tPasajero: The table file '%1' is locked by another program. Wait a moment, "
                         "then try again")
                     .arg(QDir::toNativeSeparators(f.reg.filePath())));
        f.t->post();
        QCOMPARE(f.reg.value("SELECT Ciudad_origen FROM pasajero WHERE Codigo = 1").toString(),
                 QString("Tumbes"));
    }

    // A row posted through one table must show in the other at its next move, here last(), which
    // brings the count from 5 to 6.
    void twoCursorsOnOneFile()
    {
        Fixture f;
        Tmd second;
        f.reg.openWith(second.tPasajero);
        second.tPasajero->insert();
        second.tPasajeroNombre_pasajero->setText("Desde otra ventana");
        second.tPasajero->post();
        f.t->last();
        QCOMPARE(f.name(), QString("Desde otra ventana"));
        QCOMPARE(f.t->recordCount(), 6);
    }
};

// Fields and links are used without any window, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestTableConcurrency)
#include "test_table_concurrency.moc"
