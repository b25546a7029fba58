// The cursor's operations in each state, settling, field writes and what linked controls are told.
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

const QList<PassengerRow> threePassengers = {
    {"Ana Díaz", "Lima", "Cusco", QDate(2024, 5, 1), "A", "LATAM", ""},
    {"Bruno Paz", "Quito", "Lima", QDate(2024, 6, 2), "T", "", "Cruz del Sur"},
    {"Carla Ruiz", "Cusco", "Puno", QDate(2024, 7, 3), "T", "", "Civa"},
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

// A register with the data module open on it and a link that records notifications.
struct Fixture
{
    explicit Fixture(const QList<PassengerRow>& rows = threePassengers) : reg(rows)
    {
        link.setDataSource(module.dbtPasajero);
        reg.openWith(t);
        link.events.clear();
    }
    QString name() const { return module.tPasajeroNombre_pasajero->text(); }
    QString storedName(int codigo) const
    {
        return reg.value("SELECT Nombre_pasajero FROM pasajero WHERE Codigo = ?", {codigo}).toString();
    }

    TempRegister reg;
    Tmd module;
    qm::Table* t = module.tPasajero;
    RecordingLink link;
};

const QString closedMessage = "tPasajero: Cannot perform this operation on a closed dataset";
const QString notEditingMessage = "tPasajero: Dataset not in edit or insert mode";

} // namespace

class TestTableOps : public QObject
{
    Q_OBJECT

private slots:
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
        QCOMPARE(f.name(), QString());
        QVERIFY(f.t->isEmpty());
        QVERIFY(!f.t->canModify());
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
        QCOMPARE(f.t->state(), TableState::Closed);
    }

    void insertThenPostStoresANewCurrentRecord()
    {
        Fixture f;
        f.t->moveBy(1);
        f.t->insert();
        QCOMPARE(f.t->state(), TableState::Insert);
        QVERIFY(!f.t->isModified());
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString());
        QCOMPARE(f.module.tPasajeroFecha_viaje->text(), QString());
        f.module.tPasajeroNombre_pasajero->setText("Diego Sol");
        QVERIFY(f.t->isModified());
        f.t->post();
        QCOMPARE(f.t->state(), TableState::Browse);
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

        f.t->edit();
        f.module.tPasajeroCiudad_origen->setText("Tacna");
        f.t->cancel();
        QCOMPARE(f.module.tPasajeroCiudad_origen->text(), QString("Arequipa"));
        QCOMPARE(f.reg.value("SELECT Ciudad_origen FROM pasajero WHERE Codigo = 1").toString(),
                 QString("Arequipa"));
    }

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
        QCOMPARE(f.t->recordCount(), 2);
        QCOMPARE(f.reg.rowCount(), 2);
    }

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
        f.reg.addRows({{"Bruno Paz", "Otra", "", {}, "", "", ""}});
        QCOMPARE(f.t->locate("nombre_pasajero", value), found);
        QCOMPARE(f.module.tPasajeroCodigo->text().toInt(), codigo);
        QCOMPARE(f.link.events.contains("moved:center"), found);
    }
};

QTEST_GUILESS_MAIN(TestTableOps)
#include "test_table_ops.moc"
