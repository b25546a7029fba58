// Writing and reading field texts: sizes, dates, the key, and values another program stored.
#include "ErrorMessage.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QTest>
#include <functional>

// The tests that store something change one record through Field::setText() between edit() and
// post(), then ask the register itself with SQL. What the field shows and what the column holds
// are thus checked separately, and neither can hide a mistake in the other. Each case builds a
// fresh TempRegister, so no case sees what another wrote.
class TestTableFields : public QObject
{
    Q_OBJECT

private slots:
    // The expected dates are day first with a two-digit year, the short form of Spanish in Spain.
    // Under another default locale "1/5/24" could be read as January 5.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain)); }

    // Every row starts from the one record that writes() builds, with Codigo 1 and the date
    // 2024-06-02. Rows whose write is refused therefore expect "2/6/24" or "1", the values from
    // before the attempt.
    void writes_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");   // the field's text afterwards
        QTest::addColumn<QVariant>("stored"); // the column after Post
        QTest::addColumn<QString>("message"); // empty: the write succeeds
        // Exactly as long as the column allows, so adding "yz" gives 52 characters, of which the
        // last two must go.
        const QString fifty = QString(50, 'x');
        QTest::newRow("text") << "Ciudad_destino"
                              << "Piura"
                              << "Piura" << QVariant("Piura") << "";
        QTest::newRow("cut to 50") << "Nombre_pasajero" << fifty + "yz" << fifty << QVariant(fifty) << "";
        // Each emoji takes two UTF-16 units in a QString. The input has 51 characters in 53 units
        // and the expected result 50 characters in 51 units, so the limit counts characters. A cut
        // after 50 units would leave half an emoji.
        QTest::newRow("cut keeps whole characters")
            << "Nombre_pasajero" << QString(49, 'x') + "😀😀" << QString(49, 'x') + "😀"
            << QVariant(QString(49, 'x') + "😀") << "";
        QTest::newRow("one character") << "Medio_transporte"
                                       << "AT"
                                       << "A" << QVariant("A") << "";
        QTest::newRow("empty text is null") << "Linea_aerea"
                                            << ""
                                            << "" << QVariant() << "";
        QTest::newRow("date") << "Fecha_viaje"
                              << "1/5/24"
                              << "1/5/24" << QVariant("2024-05-01") << "";
        // Blanks around the date, padded zeros and a four-digit year are accepted, but the field
        // then shows its own short form, not the text as typed.
        QTest::newRow("date, four-digit year") << "Fecha_viaje"
                                               << " 01/05/2024 "
                                               << "1/5/24" << QVariant("2024-05-01") << "";
        QTest::newRow("empty date is null") << "Fecha_viaje"
                                            << ""
                                            << "" << QVariant() << "";
        // Only a really empty text clears the date. Blanks alone are refused, although blanks
        // around a valid date are not.
        QTest::newRow("blanks are not a date")
            << "Fecha_viaje"
            << "   "
            << "2/6/24" << QVariant("2024-06-02") << "'   ' is not a valid date";
        // April has 30 days: the text must be refused, not carried over to May 1.
        QTest::newRow("not a date") << "Fecha_viaje"
                                    << "31/4/2024"
                                    << "2/6/24" << QVariant("2024-06-02")
                                    << "'31/4/2024' is not a valid date";
        QTest::newRow("words") << "Fecha_viaje"
                               << "pronto"
                               << "2/6/24" << QVariant("2024-06-02") << "'pronto' is not a valid date";
        QTest::newRow("key") << "Codigo"
                             << "9"
                             << "1" << QVariant(1) << "Field 'Código' cannot be modified";
    }
    void writes()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QVariant, stored);
        QFETCH(QString, message);
        // Every column starts with a value, so a null found after Post can only come from the
        // write under test.
        TempRegister reg({{"Ana", "Lima", "Cusco", QDate(2024, 6, 2), "T", "LATAM", "Civa"}});
        Tmd module;
        reg.openWith(module.tPasajero);
        qm::Field* f = module.tPasajero->fieldByName(field);
        module.tPasajero->edit();
        QCOMPARE(messageOf([&] { f->setText(text); }), message);
        QCOMPARE(f->text(), shown);
        // A refused write must not leave the record marked as modified.
        QCOMPARE(module.tPasajero->isModified(), message.isEmpty());
        // Post runs after a refused write too, to show that nothing of the rejected text reaches
        // the file.
        module.tPasajero->post();
        const QVariant column = reg.value(QString("SELECT %1 FROM pasajero").arg(field));
        // Null and empty text both turn into an empty string below, so only this comparison tells
        // them apart.
        QCOMPARE(column.isNull(), stored.isNull());
        QCOMPARE(column.toString(), stored.toString());
    }

    void writeOutsideEditOrInsert_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("text") << "Medio_transporte";
        QTest::newRow("key") << "Codigo"; // the state is checked first
    }
    // A table just opened is browsing, so setText() is refused for its state. The key gets this
    // same message and not the "cannot be modified" that writes() expects while editing.
    void writeOutsideEditOrInsert()
    {
        QFETCH(QString, field);
        TempRegister reg(1);
        Tmd module;
        reg.openWith(module.tPasajero);
        QCOMPARE(messageOf([&] { module.tPasajero->fieldByName(field)->setText("A"); }),
                 QString("tPasajero: Dataset not in edit or insert mode"));
        QVERIFY(!module.tPasajero->isModified());
        QCOMPARE(reg.value("SELECT Medio_transporte FROM pasajero").toString(), QString("A"));
    }

    void sameValueSetsTheModifiedMark()
    {
        TempRegister reg(1);
        Tmd module;
        reg.openWith(module.tPasajero);
        module.tPasajero->edit();
        // Writing back the text just read counts as a change: the mark follows the write, not a
        // comparison of old and new values.
        module.tPasajeroMedio_transporte->setText(module.tPasajeroMedio_transporte->text());
        QVERIFY(module.tPasajero->isModified());
    }

    void newRecordReadsEmpty()
    {
        TempRegister reg(1);
        Tmd module;
        reg.openWith(module.tPasajero);
        module.tPasajero->insert();
        // The key is among these fields: it stays null as well until the record is stored.
        for (qm::Field* field : module.tPasajero->fields()) {
            QCOMPARE(field->text(), QString());
            QVERIFY(field->isNull());
        }
        // Closes with the new record still unposted. Reading a field of a closed table gives an
        // empty text, not an error.
        module.tPasajero->close();
        QCOMPARE(module.tPasajeroNombre_pasajero->text(), QString());
    }

    // A value the program did not write is shown as stored and survives a change of another field.
    void foreignValuesAreKept_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("malformed text") << QVariant("mañana") << "mañana";
        // A lenient reader would take this for May 1 and show "1/5/24"; it has to appear as
        // stored.
        QTest::newRow("unpadded iso") << QVariant("2024-5-1") << "2024-5-1";
        QTest::newRow("with time") << QVariant("2024-05-01 10:00") << "2024-05-01 10:00";
        // Stored as an integer, so the typeof() check fails if Post turns it into text, even with
        // the same digits.
        QTest::newRow("number") << QVariant(20240501) << "20240501";
        QTest::newRow("impossible date") << QVariant("2024-02-30") << "2024-02-30";
    }
    void foreignValuesAreKept()
    {
        // SQLite lets a DATE column hold text or numbers of any form, which these rows depend on.
        QM_FILE_STORE_ONLY("a server's date column holds only dates");
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        TempRegister reg;
        reg.execute("INSERT INTO pasajero (Nombre_pasajero, Fecha_viaje) VALUES ('Ana', ?)", {value});
        // Taken from the file before the table opens, so the test need not assume how SQLite
        // converts each value on its way into a DATE column.
        const QString typeBefore = reg.value("SELECT typeof(Fecha_viaje) FROM pasajero").toString();
        Tmd module;
        reg.openWith(module.tPasajero);
        QCOMPARE(module.tPasajeroFecha_viaje->text(), shown);
        // Rows fetched by readWindow() are a second way to the same text, and both must agree on
        // values that are not proper dates.
        QCOMPARE(module.tPasajeroFecha_viaje->textOf(module.tPasajero->readWindow(1, 0).rows.at(0)), shown);
        module.tPasajero->edit();
        module.tPasajeroNombre_pasajero->setText("Ana María");
        module.tPasajero->post();
        QCOMPARE(reg.value("SELECT Fecha_viaje FROM pasajero").toString(), value.toString());
        QCOMPARE(reg.value("SELECT typeof(Fecha_viaje) FROM pasajero").toString(), typeBefore);
        QCOMPARE(reg.value("SELECT Nombre_pasajero FROM pasajero").toString(), QString("Ana María"));
    }

    // index() is the place on display and storageIndex() the place in the record, counted from 0:
    // Codigo 0, Nombre_pasajero 1, the two cities 2 and 3, Fecha_viaje 4. After the move the date
    // is shown first but still read from place 4, and the name must still come from its own
    // column.
    void moveFieldChangesOnlyTheDisplayOrder()
    {
        TempRegister reg(1);
        Tmd module;
        reg.openWith(module.tPasajero);
        module.tPasajero->moveField(module.tPasajeroFecha_viaje, 0);
        QCOMPARE(module.tPasajero->fields().first(), module.tPasajeroFecha_viaje);
        QCOMPARE(module.tPasajeroFecha_viaje->index(), 0);
        QCOMPARE(module.tPasajeroFecha_viaje->storageIndex(), 4);
        QCOMPARE(module.tPasajeroNombre_pasajero->text(), TempRegister::generatedRow(1).nombre);
    }
};

QTEST_GUILESS_MAIN(TestTableFields)
#include "test_table_fields.moc"
