// The cursor's operations in each state, settling, field writes and what linked controls are told.
#include "ErrorMessage.h"
#include "RecordingLink.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/DataSource.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QTest>
#include <functional>
#include <memory>

using qm::TableState;

namespace {

// The tests count on this order: the rows get Codigo 1, 2 and 3, so the next stored record is 4.
// Only Ana has a sixth value, which makes Bruno the first match for an empty Linea_aerea.
const QList<PassengerRow> threePassengers = {
    {"Ana Díaz", "Lima", "Cusco", QDate(2024, 5, 1), "A", "LATAM", ""},
    {"Bruno Paz", "Quito", "Lima", QDate(2024, 6, 2), "T", "", "Cruz del Sur"},
    {"Carla Ruiz", "Cusco", "Puno", QDate(2024, 7, 3), "T", "", "Civa"},
};

// A register with the data module open on it and a link that records notifications.
struct Fixture
{
    // Attaches the link before opening, then clears its events, so that a test sees only the
    // notifications its own calls cause and none from the opening.
    explicit Fixture(const QList<PassengerRow>& rows = threePassengers) : reg(rows)
    {
        link.setDataSource(module.dbtPasajero);
        reg.openWith(t);
        link.events.clear();
    }
    // Reads the name through the field, so it gives the record in hand, including text that has
    // not been posted.
    QString name() const { return module.tPasajeroNombre_pasajero->text(); }
    // Reads the name with a query on the register instead of through the table, so a test can tell
    // a stored value from one that is only in the cursor.
    QString storedName(int codigo) const
    {
        return reg.value("SELECT Nombre_pasajero FROM pasajero WHERE Codigo = ?", {codigo}).toString();
    }

    // The order of these members matters: t is initialised from module, and destruction runs
    // backwards, so the link goes before the module and the module before the register.
    TempRegister reg;
    Tmd module;
    qm::Table* t = module.tPasajero;
    RecordingLink link;
};

// Messages are compared whole, including the table name in front, so a change of wording in the
// data layer must be repeated here.
const QString closedMessage = "tPasajero: Cannot perform this operation on a closed dataset";
const QString notEditingMessage = "tPasajero: Dataset not in edit or insert mode";

} // namespace

// Each test builds its own Fixture, so no change to a register reaches another test or data row.
// Expected results are checked on two sides where it matters: through the table and its fields,
// and by querying the register. Where an operation may fail, messageOf turns the outcome into
// text, and an empty string means that it went through.
class TestTableOps : public QObject
{
    Q_OBJECT

private slots:
    // Fixes day/month/year input whatever the machine's settings, because tests type dates as
    // text: "2/6/24" has to mean 2 June 2024.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain)); }

    void openShowsTheFirstRecord()
    {
        Fixture f;
        QCOMPARE(f.t->state(), TableState::Browse);
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString("1"));
        QCOMPARE(f.name(), QString("Ana Díaz"));
        QCOMPARE(f.module.tPasajeroFecha_viaje->value().toDate(), QDate(2024, 5, 1));
        QCOMPARE(f.t->recordCount(), 3);
        QCOMPARE(f.t->recNo(), 1);
        QVERIFY(!f.t->isEmpty());
        QVERIFY(f.t->canModify());
    }

    // Pairs each operation with the message expected from a closed table; an empty message means
    // that the call must pass quietly.
    void closedTable_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        QTest::newRow("insert") << "insert" << closedMessage;
        QTest::newRow("edit") << "edit" << closedMessage;
        QTest::newRow("delete") << "delete" << closedMessage;
        QTest::newRow("locate") << "locate" << closedMessage;
        QTest::newRow("first") << "first" << closedMessage;
        QTest::newRow("last") << "last" << closedMessage;
        QTest::newRow("moveBy") << "moveBy" << closedMessage;
        QTest::newRow("setRecNo") << "setRecNo" << closedMessage;
        QTest::newRow("recordCount") << "recordCount" << closedMessage;
        QTest::newRow("recNo") << "recNo" << closedMessage;
        // These two report the missing edit state and not the closed table, because a closed table
        // is just one more state that is not Edit or Insert.
        QTest::newRow("post") << "post" << notEditingMessage;
        QTest::newRow("setText") << "setText" << notEditingMessage;
        QTest::newRow("cancel") << "cancel" << QString();
        QTest::newRow("close") << "close" << QString();
    }
    void closedTable()
    {
        QFETCH(QString, operation);
        QFETCH(QString, message);
        Fixture f;
        f.t->close();
        // Reading a field, isEmpty() and canModify() still answer on a closed table, unlike
        // recordCount() and recNo(), which are among the failing operations below.
        QCOMPARE(f.name(), QString());
        QVERIFY(f.t->isEmpty());
        QVERIFY(!f.t->canModify());
        // Every operation name in the data rows needs an entry here, since value() returns an
        // empty function for an unknown key. The lambdas hold f by reference and run while it is
        // alive.
        const QMap<QString, std::function<void()>> operations = {
            {"insert", [&] { f.t->insert(); }},
            {"edit", [&] { f.t->edit(); }},
            {"delete", [&] { f.t->deleteRecord(); }},
            {"locate", [&] { f.t->locate("Nombre_pasajero", "Ana Díaz"); }},
            {"first", [&] { f.t->first(); }},
            {"last", [&] { f.t->last(); }},
            {"moveBy", [&] { f.t->moveBy(1); }},
            {"setRecNo", [&] { f.t->setRecNo(2); }},
            {"recordCount", [&] { f.t->recordCount(); }},
            {"recNo", [&] { f.t->recNo(); }},
            {"post", [&] { f.t->post(); }},
            {"setText", [&] { f.module.tPasajeroMedio_transporte->setText("A"); }},
            {"cancel", [&] { f.t->cancel(); }},
            {"close", [&] { f.t->close(); }},
        };
        QCOMPARE(messageOf(operations.value(operation)), message);
        // Holds for the refused operations as well as the quiet ones: none of them may open the
        // table as a side effect.
        QCOMPARE(f.t->state(), TableState::Closed);
    }

    void insertThenPostStoresANewCurrentRecord()
    {
        Fixture f;
        // Leaves record 1 first, so that record number 4 after the post shows that the cursor went
        // to the new record and not back to where the insert began.
        f.t->moveBy(1);
        f.t->insert();
        QCOMPARE(f.t->state(), TableState::Insert);
        // Starting an insert is not a change in itself; the first field write below sets the flag.
        // Settling depends on this difference.
        QVERIFY(!f.t->isModified());
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString());
        QCOMPARE(f.module.tPasajeroFecha_viaje->text(), QString());
        f.module.tPasajeroNombre_pasajero->setText("Diego Sol");
        QVERIFY(f.t->isModified());
        f.t->post();
        QCOMPARE(f.t->state(), TableState::Browse);
        // The key was blank during the insert and is filled in by the post: three rows exist, so
        // the new one gets 4.
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString("4"));
        QCOMPARE(f.name(), QString("Diego Sol"));
        QCOMPARE(f.storedName(4), QString("Diego Sol"));
        QCOMPARE(f.t->recordCount(), 4);
        QCOMPARE(f.t->recNo(), 4);
    }

    void insertThenCancelRestoresTheCurrentRecord()
    {
        Fixture f;
        f.t->moveBy(1);
        f.t->insert();
        f.module.tPasajeroNombre_pasajero->setText("Nadie");
        f.t->cancel();
        QCOMPARE(f.t->state(), TableState::Browse);
        // Cancel returns to the record that was current when insert() was called, here number 2,
        // and the row count shows that nothing was written.
        QCOMPARE(f.name(), QString("Bruno Paz"));
        QCOMPARE(f.t->recNo(), 2);
        QCOMPARE(f.reg.rowCount(), 3);
    }

    void editThenPostAndCancel()
    {
        Fixture f;
        f.t->edit();
        QCOMPARE(f.t->state(), TableState::Edit);
        f.module.tPasajeroCiudad_origen->setText("Arequipa");
        f.t->post();
        QCOMPARE(f.reg.value("SELECT Ciudad_origen FROM pasajero WHERE Codigo = 1").toString(),
                 QString("Arequipa"));

        // The second round starts from the posted value, so cancel has to bring back "Arequipa"
        // and not the city the record had at first.
        f.t->edit();
        f.module.tPasajeroCiudad_origen->setText("Tacna");
        f.t->cancel();
        QCOMPARE(f.module.tPasajeroCiudad_origen->text(), QString("Arequipa"));
        QCOMPARE(f.reg.value("SELECT Ciudad_origen FROM pasajero WHERE Codigo = 1").toString(),
                 QString("Arequipa"));
    }

    // The following record takes over the deleted one's number: deleting 2 of 3 makes Carla record
    // 2. After the last record there is no next one, so the cursor falls back to Bruno, also
    // number 2.
    void deleteMovesToTheNextRecord_data()
    {
        QTest::addColumn<int>("recNo");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("recNoAfter");
        QTest::newRow("first") << 1 << "Bruno Paz" << 1;
        QTest::newRow("middle") << 2 << "Carla Ruiz" << 2;
        QTest::newRow("last") << 3 << "Bruno Paz" << 2;
    }
    void deleteMovesToTheNextRecord()
    {
        QFETCH(int, recNo);
        QFETCH(QString, after);
        QFETCH(int, recNoAfter);
        Fixture f;
        f.t->setRecNo(recNo);
        f.t->deleteRecord();
        QCOMPARE(f.name(), after);
        QCOMPARE(f.t->recNo(), recNoAfter);
        // The table's own count and the count in the register are checked separately, so a count
        // left over from before the delete would show up.
        QCOMPARE(f.t->recordCount(), 2);
        QCOMPARE(f.reg.rowCount(), 2);
    }

    void browseAndEmptyTable()
    {
        Fixture f;
        // A refused post and a cancel with nothing to cancel must neither notify the link nor
        // change a single byte of the file.
        const QByteArray before = f.reg.fileBytes();
        QCOMPARE(messageOf([&] { f.t->post(); }), notEditingMessage);
        f.t->cancel();
        QCOMPARE(f.link.take(), QStringList());
        QCOMPARE(f.reg.fileBytes(), before);

        Fixture empty(QList<PassengerRow>{});
        QVERIFY(empty.t->isEmpty());
        QCOMPARE(empty.t->recordCount(), 0);
        // Record numbers start at 1, so 0 stands for having no current record.
        QCOMPARE(empty.t->recNo(), 0);
        QCOMPARE(empty.name(), QString());
        QCOMPARE(messageOf([&] { empty.t->deleteRecord(); }),
                 QString("tPasajero: Cannot perform this operation on an empty dataset"));
        // moveBy() returns how far the cursor really went. With no records that is 0, and the
        // cursor is at both ends at once.
        QCOMPARE(empty.t->moveBy(1), 0);
        QVERIFY(empty.t->bof() && empty.t->eof());
        QVERIFY(!empty.t->locate("Nombre_pasajero", "Ana"));
        // Typing into a bound edit of an empty table starts a new record.
        QVERIFY(empty.module.dbtPasajero->edit());
        QCOMPARE(empty.t->state(), TableState::Insert);
        // The unsaved record already counts as a row, so the table stops being empty before any
        // post.
        QVERIFY(!empty.t->isEmpty());
        // Ten rows are asked for with the current one at index 5, but only the new record exists,
        // so the window shrinks to one row at index 0.
        const qm::RecordWindow window = empty.t->readWindow(10, 5);
        QCOMPARE(window.rows.size(), 1);
        QCOMPARE(window.current, 0);
        empty.t->cancel();
        // Cancelling takes away the only row, so the window has to become empty again too.
        QVERIFY(empty.t->isEmpty());
        QCOMPARE(empty.t->readWindow(10, 5).rows.size(), 0);
    }

    void editAndInsertStates()
    {
        Fixture f;
        f.t->edit();
        f.module.tPasajeroNombre_pasajero->setText("Ana");
        f.t->edit(); // nothing in edit state
        // The second edit() must keep the change already made; reloading the record there would
        // reset this flag.
        QVERIFY(f.t->isModified());
        QVERIFY(f.module.dbtPasajero->edit());
        QCOMPARE(f.t->state(), TableState::Edit);
        f.t->cancel();

        f.t->insert();
        f.module.tPasajeroNombre_pasajero->setText("Nuevo");
        f.t->deleteRecord(); // cancels the insert
        QCOMPARE(f.t->state(), TableState::Browse);
        // Nothing had been stored for the insert, so deleting it leaves all three rows and returns
        // to Ana.
        QCOMPARE(f.reg.rowCount(), 3);
        QCOMPARE(f.name(), QString("Ana Díaz"));

        f.t->edit();
        f.module.tPasajeroNombre_pasajero->setText("Cambiado");
        f.t->deleteRecord(); // drops the change and deletes the record
        QCOMPARE(f.t->state(), TableState::Browse);
        // Here a stored record was being edited, so the delete does remove a row, and the next
        // record, Bruno, becomes current.
        QCOMPARE(f.reg.rowCount(), 2);
        QCOMPARE(f.name(), QString("Bruno Paz"));

        // With automatic editing off, the data source refuses to start an edit for a bound
        // control: it returns false and the table stays in Browse.
        f.module.dbtPasajero->setAutoEdit(false);
        QVERIFY(!f.module.dbtPasajero->edit());
        QCOMPARE(f.t->state(), TableState::Browse);
    }

    // Crosses eight operations with both edit states, changed and unchanged, which gives 32 rows.
    // Settling means that a changed record is posted and an unchanged one is dropped before the
    // operation itself runs.
    void settlesBeforeInsertLocateAndMoves_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("inserting"); // else editing record 2
        QTest::addColumn<bool>("modified");
        const QStringList operations = {"insert", "locate found", "locate not found",      "first", "last",
                                        "moveBy", "setRecNo",     "edit via bound control"};
        for (const QString& op : operations) {
            for (bool inserting : {false, true}) {
                for (bool modified : {false, true}) {
                    const QString row =
                        QString("%1, %2, %3")
                            .arg(op, inserting ? "insert" : "edit", modified ? "changed" : "unchanged");
                    QTest::newRow(qPrintable(row)) << op << inserting << modified;
                }
            }
        }
    }
    void settlesBeforeInsertLocateAndMoves()
    {
        QFETCH(QString, operation);
        QFETCH(bool, inserting);
        QFETCH(bool, modified);
        Fixture f;
        // Starts on record 2 so that going to the first, the last, the previous or the third
        // record is a real move each time.
        f.t->moveBy(1);
        inserting ? f.t->insert() : f.t->edit();
        // The change sits only in the link and not in the field, so the table has to collect
        // pending text before it decides whether there is anything to post.
        if (modified) {
            // A bound control's pending text counts: it is written first.
            f.link.pending.insert("Ciudad_destino", "Tumbes");
        }
        if (operation == "insert") {
            f.t->insert();
            // The old record is settled and a new insert begins, so this is the one settling
            // operation that does not end in Browse.
            QCOMPARE(f.t->state(), TableState::Insert);
        } else if (operation == "locate found") {
            QVERIFY(f.t->locate("Nombre_pasajero", "Carla Ruiz"));
        } else if (operation == "locate not found") {
            QVERIFY(!f.t->locate("Nombre_pasajero", "Nadie"));
        } else if (operation == "first") {
            f.t->first();
        } else if (operation == "last") {
            f.t->last();
        } else if (operation == "moveBy") {
            f.t->moveBy(-1);
        } else if (operation == "setRecNo") {
            f.t->setRecNo(3);
        } else {
            // No settling takes place in this case, so the pending text is removed and the test
            // returns before the checks on stored rows.
            f.link.pending.clear();
            QVERIFY(f.module.dbtPasajero->edit()); // already editing: nothing is settled
            QCOMPARE(f.t->state(), inserting ? TableState::Insert : TableState::Edit);
            return;
        }
        if (operation != "insert") {
            QCOMPARE(f.t->state(), TableState::Browse);
        }
        // An emptied map shows that the link was asked to hand over its text and did so.
        QVERIFY(f.link.pending.isEmpty());
        const int tumbes =
            f.reg.value("SELECT count(*) FROM pasajero WHERE Ciudad_destino = 'Tumbes'").toInt();
        QCOMPARE(tumbes, modified ? 1 : 0);
        // A changed insert is stored and makes four rows; a changed edit keeps three. An unchanged
        // insert leaves no row behind, so the count is again three.
        QCOMPARE(f.reg.rowCount(), inserting && modified ? 4 : 3);
        if (operation == "locate not found") {
            // The record settled stays current: the stored new one, or the one edited.
            QCOMPARE(f.module.tPasajeroCodigo->text(), inserting ? (modified ? "4" : "2") : "2");
        }
    }

    void failedPendingWriteStopsThePost()
    {
        Fixture f;
        f.t->insert();
        f.module.tPasajeroNombre_pasajero->setText("Diego");
        // April has 30 days, so the text looks like a date but cannot be converted when the link
        // writes it.
        f.link.pending.insert("Fecha_viaje", "31/4/2024");
        QCOMPARE(messageOf([&] { f.t->post(); }), QString("'31/4/2024' is not a valid date"));
        QCOMPARE(f.t->state(), TableState::Insert);
        // The rejected text stays pending, so a move, which settles first, meets the same error
        // and leaves the insert open for the user to correct.
        QCOMPARE(messageOf([&] { f.t->moveBy(1); }), QString("'31/4/2024' is not a valid date"));
        QCOMPARE(f.t->state(), TableState::Insert);
        QCOMPARE(f.reg.rowCount(), 3);
        // Replaces the pending text under the same key. The post then succeeds, and the new record
        // gets Codigo 4, so the failed attempts used up no number.
        f.link.pending.insert("Fecha_viaje", "30/4/2024");
        f.t->post();
        QCOMPARE(f.reg.value("SELECT Fecha_viaje FROM pasajero WHERE Codigo = 4").toString(),
                 QString("2024-04-30"));
    }

    // Lists the exact events in their order. "update" comes first in a post, because controls must
    // hand over their text before the record is stored. Moves that go nowhere and a failed locate
    // send nothing.
    void notifications_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("close") << "close" << QStringList{"active", "state"};
        QTest::newRow("insert") << "insert" << QStringList{"state", "dataset"};
        QTest::newRow("edit") << "edit" << QStringList{"state"};
        QTest::newRow("field write") << "write" << QStringList{"record:Ciudad_origen"};
        QTest::newRow("post edit") << "post edit" << QStringList{"update", "state", "dataset"};
        QTest::newRow("post insert") << "post insert" << QStringList{"update", "state", "dataset"};
        // The rows stay the same when an edit is cancelled, so only the record's fields are
        // refreshed; cancelling an insert removes a row and therefore reports "dataset".
        QTest::newRow("cancel edit") << "cancel edit" << QStringList{"record:*", "state"};
        QTest::newRow("cancel insert") << "cancel insert" << QStringList{"state", "dataset"};
        QTest::newRow("delete") << "delete" << QStringList{"dataset"};
        QTest::newRow("first") << "first" << QStringList{"moved:first"};
        QTest::newRow("last") << "last" << QStringList{"moved:last"};
        // A relative move reports its distance, while setRecNo and locate report "center" instead.
        QTest::newRow("moveBy") << "moveBy" << QStringList{"moved:2"};
        QTest::newRow("moveBy at the end") << "moveBy end" << QStringList{};
        QTest::newRow("setRecNo") << "setRecNo" << QStringList{"moved:center"};
        QTest::newRow("setRecNo current") << "setRecNo current" << QStringList{};
        QTest::newRow("locate") << "locate" << QStringList{"moved:center"};
        QTest::newRow("locate not found") << "locate none" << QStringList{};
        QTest::newRow("moveField") << "moveField" << QStringList{"layout"};
        // The first three events are those of "post edit"; the move is reported only after the
        // post is complete.
        QTest::newRow("move settles")
            << "moveBy from edit" << QStringList{"update", "state", "dataset", "moved:1"};
    }
    void notifications()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, events);
        Fixture f;
        // These operations need a changed record to work on. The events of preparing it are
        // cleared, so only the operation itself is compared.
        if (operation.startsWith("post") || operation.startsWith("cancel") || operation == "write" ||
            operation == "moveBy from edit") {
            operation.endsWith("insert") ? f.t->insert() : f.t->edit();
            f.module.tPasajeroCiudad_origen->setText("Ica");
            f.link.events.clear();
        }
        const QMap<QString, std::function<void()>> operations = {
            {"close", [&] { f.t->close(); }},
            {"insert", [&] { f.t->insert(); }},
            {"edit", [&] { f.t->edit(); }},
            {"write",
             [&] {
                 // The preparation has already written "Ica", so the edit is started afresh to
                 // record one write on an unchanged record.
                 f.t->cancel();
                 f.t->edit();
                 f.link.events.clear();
                 f.module.tPasajeroCiudad_origen->setText("Ica");
             }},
            {"post edit", [&] { f.t->post(); }},
            {"post insert", [&] { f.t->post(); }},
            {"cancel edit", [&] { f.t->cancel(); }},
            {"cancel insert", [&] { f.t->cancel(); }},
            {"delete", [&] { f.t->deleteRecord(); }},
            {"first", [&] { f.t->first(); }},
            {"last", [&] { f.t->last(); }},
            {"moveBy", [&] { f.t->moveBy(2); }},
            {"moveBy end",
             [&] {
                 // Goes to the end first and forgets that move, so the list shows that the step
                 // past the end is silent.
                 f.t->last();
                 f.link.events.clear();
                 f.t->moveBy(1);
             }},
            {"setRecNo", [&] { f.t->setRecNo(3); }},
            {"setRecNo current", [&] { f.t->setRecNo(1); }},
            {"locate", [&] { f.t->locate("Nombre_pasajero", "Bruno Paz"); }},
            {"locate none", [&] { f.t->locate("Nombre_pasajero", "Nadie"); }},
            {"moveField", [&] { f.t->moveField(f.module.tPasajeroFecha_viaje, 0); }},
            {"moveBy from edit", [&] { f.t->moveBy(1); }},
        };
        // Catches a data row without an entry in the map, which would otherwise call an empty
        // function.
        QVERIFY(operations.contains(operation));
        operations.value(operation)();
        QCOMPARE(f.link.take(), events);
    }

    // The calls share one cursor, so each name check after a failed search also shows that the
    // cursor stayed where the previous call left it.
    void locateDetails()
    {
        Fixture f;
        f.t->moveBy(2);
        // An unknown field is an error and not just a search without a result.
        QCOMPARE(messageOf([&] { f.t->locate("Apellido", "Díaz"); }),
                 QString("tPasajero: Field 'Apellido' not found"));
        QCOMPARE(f.name(), QString("Carla Ruiz"));
        // Field names match in any case, although values do not unless CaseInsensitive is given.
        QVERIFY(f.t->locate("NOMBRE_PASAJERO", "Ana Díaz"));
        QCOMPARE(f.t->recNo(), 1);
        QVERIFY(f.t->locate("Nombre_pasajero", "bruno paz", qm::LocateOption::CaseInsensitive));
        QCOMPARE(f.name(), QString("Bruno Paz"));
        QVERIFY(f.t->locate("Nombre_pasajero", "Carla", qm::LocateOption::PartialKey));
        QCOMPARE(f.name(), QString("Carla Ruiz"));
        // PartialKey alone still respects case; both options together are needed to find "Carla
        // Ruiz" from "carla".
        QVERIFY(!f.t->locate("Nombre_pasajero", "carla", qm::LocateOption::PartialKey));
        QVERIFY(f.t->locate("Nombre_pasajero", "carla",
                            qm::LocateOption::PartialKey | qm::LocateOption::CaseInsensitive));
        // The search text is converted to the field's type, so a short date finds the stored 2
        // June 2024, and "3" below finds a numeric key.
        QVERIFY(f.t->locate("Fecha_viaje", "2/6/24"));
        QCOMPARE(f.name(), QString("Bruno Paz"));
        QVERIFY(f.t->locate("Codigo", "3"));
        QCOMPARE(f.name(), QString("Carla Ruiz"));
        // The cursor is on Carla, whose airline is empty too, yet Bruno is found: the search
        // starts from the first record and not from the current one.
        QVERIFY(f.t->locate("Linea_aerea", ""));
        QCOMPARE(f.name(), QString("Bruno Paz"));
        // Text that is no date simply matches nothing here, whereas writing such text to the field
        // raises an error.
        QVERIFY(!f.t->locate("Fecha_viaje", "no es fecha"));
        QCOMPARE(f.name(), QString("Bruno Paz"));
    }

    // Rows with found set to false expect codigo 1, the record the fixture opened on, because a
    // failed search must not move the cursor.
    void locateFindsExactWholeCaseSensitiveFirst_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("codigo");
        QTest::newRow("exact") << "Carla Ruiz" << true << 3;
        QTest::newRow("other case") << "carla ruiz" << false << 1;
        QTest::newRow("first word only") << "Carla" << false << 1;
        QTest::newRow("trailing blank") << "Carla Ruiz " << false << 1;
        QTest::newRow("first of two") << "Bruno Paz" << true << 2;
    }
    void locateFindsExactWholeCaseSensitiveFirst()
    {
        QFETCH(QString, value);
        QFETCH(bool, found);
        QFETCH(int, codigo);
        Fixture f;
        // Adds a second Bruno Paz with Codigo 4, so "first of two" can tell the first match, 2,
        // from a later one.
        f.reg.addRows({{"Bruno Paz", "Otra", "", {}, "", "", ""}});
        QCOMPARE(f.t->locate("nombre_pasajero", value), found);
        QCOMPARE(f.module.tPasajeroCodigo->text().toInt(), codigo);
        QCOMPARE(f.link.events.contains("moved:center"), found);
    }
};

QTEST_GUILESS_MAIN(TestTableOps)
#include "test_table_ops.moc"
