// Two programs on one register, each with its own table cursor in its own process: nothing one
// of them stores is lost or overwritten by the other, and whatever the other does is either
// shown at the next move or refused with a message that says why.
#include "ErrorMessage.h"
#include "GridFixture.h"
#include "MainWindowFixture.h"
#include "SamplePassenger.h"
#include "WorkerProcess.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "widgets/Application.h"

#include <QDir>
#include <QScrollBar>
#include <QSet>
#include <functional>

using qm::TableState;
using reliability::samplePassenger;
using reliability::WorkerProcess;

namespace {

QVariantList storedRow(const TempRegister& reg, qint64 codigo)
{
    QVariantList row;
    for (const char* column : {"Nombre_pasajero", "Ciudad_origen", "Ciudad_destino", "Fecha_viaje",
                               "Medio_transporte", "Linea_aerea", "Empresa_transporte"}) {
        row.append(
            reg.value(QStringLiteral("SELECT %1 FROM pasajero WHERE Codigo = ?").arg(column), {codigo}));
    }
    return row;
}

QString lockedMessage(const TempRegister& reg)
{
    return QStringLiteral("tPasajero: The table file '%1' is locked by another program. Wait a moment, then "
                          "try again.")
        .arg(QDir::toNativeSeparators(reg.filePath()));
}

const QString changedMessage =
    "tPasajero: Record changed by another user. Cancel, then make the change again on the stored values";
const QString deletedMessage =
    "tPasajero: Record deleted by another user. Cancel, then add it again if it is still needed";

} // namespace

class TestTwoPrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        qmtest::useProgramFont();
        m_application.setTitle(QStringLiteral("Quelmora"));
    }

    // Two other programs and this one insert at the same time: every post is stored once,
    // with its own values and a Codigo of its own.
    void allInsertingAtOnce()
    {
        TempRegister reg;
        WorkerProcess first(
            {QStringLiteral("insert"), reg.folder(), QStringLiteral("150"), QStringLiteral("1000")});
        WorkerProcess second(
            {QStringLiteral("insert"), reg.folder(), QStringLiteral("150"), QStringLiteral("2000")});
        QVERIFY(first.waitForLine(QStringLiteral("ready")));
        QVERIFY(second.waitForLine(QStringLiteral("ready")));
        first.write("go");
        second.write("go");

        Tmd own;
        reg.openWith(own.tPasajero);
        QMap<qint64, qint64> posted; // Codigo -> sample
        int retries = 0;
        for (qint64 seq = 3000; seq < 3100; ++seq) {
            own.tPasajero->insert();
            const reliability::SamplePassenger p = samplePassenger(seq);
            own.tPasajeroNombre_pasajero->setText(p.nombre);
            own.tPasajeroCiudad_origen->setText(p.origen);
            own.tPasajeroCiudad_destino->setText(p.destino);
            own.tPasajeroFecha_viaje->setText(qm::DateText::toText(p.fecha));
            own.tPasajeroMedio_transporte->setText(p.medio);
            own.tPasajeroLinea_aerea->setText(p.linea);
            own.tPasajeroEmpresa_transporte->setText(p.empresa);
            for (;;) {
                const QString refused = messageOf([&] { own.tPasajero->post(); });
                if (refused.isEmpty()) {
                    break;
                }
                QVERIFY2(refused.contains(QLatin1String("locked by another program")), qPrintable(refused));
                QVERIFY(++retries < 100);
            }
            QVERIFY(!posted.contains(own.tPasajeroCodigo->value().toLongLong()));
            posted.insert(own.tPasajeroCodigo->value().toLongLong(), seq);
        }
        QVERIFY(first.finish());
        QVERIFY(second.finish());
        for (WorkerProcess* worker : {&first, &second}) {
            for (const QString& line : worker->lines()) {
                const QStringList w = line.split(QLatin1Char(' '));
                if (w.value(0) == QLatin1String("R")) {
                    ++retries;
                }
                if (w.value(0) == QLatin1String("P")) {
                    QVERIFY2(!posted.contains(w.value(2).toLongLong()), qPrintable(line));
                    posted.insert(w.value(2).toLongLong(), w.value(3).toLongLong());
                }
            }
        }
        qInfo("%d posts waited for another program and were tried again", retries);
        QCOMPARE(posted.size(), 400);
        QCOMPARE(reg.rowCount(), 400);
        for (auto it = posted.cbegin(); it != posted.cend(); ++it) {
            QCOMPARE(storedRow(reg, it.key()), samplePassenger(it.value()).stored());
        }
        own.tPasajero->first();
        QCOMPARE(own.tPasajero->recordCount(), 400);
    }

    // This program holds a changed record while the other one changes or deletes it: this
    // post is refused with the reason, the other program's result stays, and the change is
    // still in hand until the operator cancels it.
    void otherProgramChangesTheRecordInHand_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("codigoAfterCancel");
        QTest::newRow("changed") << "edit" << changedMessage << 3;
        QTest::newRow("deleted") << "delete" << deletedMessage << 4;
    }
    void otherProgramChangesTheRecordInHand()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QFETCH(int, codigoAfterCancel);
        TempRegister reg(5);
        Tmd own;
        reg.openWith(own.tPasajero);
        own.tPasajero->setRecNo(3);
        own.tPasajero->edit();
        own.tPasajeroCiudad_origen->setText(QStringLiteral("Tumbes"));

        WorkerProcess other(mode == QLatin1String("edit")
                                ? QStringList{mode, reg.folder(), QStringLiteral("3"), QStringLiteral("77")}
                                : QStringList{mode, reg.folder(), QStringLiteral("3")});
        QVERIFY(other.finish());

        QCOMPARE(messageOf([&] { own.tPasajero->post(); }), message);
        QCOMPARE(own.tPasajero->state(), TableState::Edit);
        QCOMPARE(own.tPasajeroCiudad_origen->text(), QStringLiteral("Tumbes"));
        if (mode == QLatin1String("edit")) {
            QCOMPARE(storedRow(reg, 3), samplePassenger(77).stored());
        } else {
            QCOMPARE(reg.value(QStringLiteral("SELECT count(*) FROM pasajero WHERE Codigo = 3")).toInt(), 0);
        }
        QCOMPARE(
            reg.value(QStringLiteral("SELECT count(*) FROM pasajero WHERE Ciudad_origen = 'Tumbes'")).toInt(),
            0);

        own.tPasajero->cancel();
        QCOMPARE(own.tPasajero->state(), TableState::Browse);
        QCOMPARE(own.tPasajeroCodigo->text().toInt(), codigoAfterCancel);
        if (mode == QLatin1String("edit")) {
            QCOMPARE(own.tPasajeroNombre_pasajero->text(), samplePassenger(77).nombre);
        }
        QCOMPARE(reg.rowCount(), mode == QLatin1String("edit") ? 5 : 4);
    }

    // Another program deletes rows the grid shows and adds one: the next move shows the file
    // as it is now.
    void othersInsertsAndDeletesShowInTheGrid()
    {
        qmtest::GridFixture f(8, 5);
        QCOMPARE(f.grid->cellText(1, 1), TempRegister::generatedRow(2).nombre);
        for (const char* codigo : {"2", "3"}) {
            WorkerProcess other({QStringLiteral("delete"), f.reg.folder(), QString::fromLatin1(codigo)});
            QVERIFY(other.finish());
        }
        WorkerProcess adder(
            {QStringLiteral("insert"), f.reg.folder(), QStringLiteral("1"), QStringLiteral("55")});
        QVERIFY(adder.waitForLine(QStringLiteral("ready")));
        adder.write("go");
        QVERIFY(adder.finish());

        QTest::keyClick(f.grid, Qt::Key_Down);
        QCOMPARE(f.currentCodigo(), 4);
        QStringList names;
        for (int row = 0; row < f.grid->heldRowCount(); ++row) {
            names.append(f.grid->cellText(row, 1));
        }
        QCOMPARE(names,
                 (QStringList{TempRegister::generatedRow(1).nombre, TempRegister::generatedRow(4).nombre,
                              TempRegister::generatedRow(5).nombre, TempRegister::generatedRow(6).nombre,
                              TempRegister::generatedRow(7).nombre}));
        QTest::keyClick(f.grid, Qt::Key_End);
        QCOMPARE(f.grid->cellText(f.grid->currentRow(), 1), samplePassenger(55).nombre);
        QCOMPARE(f.grid->verticalScrollBar()->maximum(), 7);
        QCOMPARE(f.boxes.count(), 0);
    }

    // Another program holds a write transaction: reading goes on, and a deletion in the grid is
    // refused after the wait with one error box, the record kept; afterwards it succeeds.
    void deleteWhileAnotherProgramWrites()
    {
        qmtest::GridFixture f(8, 5);
        WorkerProcess holder({QStringLiteral("hold"), f.reg.folder(), QStringLiteral("immediate")});
        QVERIFY(holder.waitForLine(QStringLiteral("held")));

        QTest::keyClick(f.grid, Qt::Key_Down);
        QCOMPARE(f.currentCodigo(), 2);
        QTest::keyClick(f.grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f.boxes.texts(), (QStringList{QStringLiteral("Delete record?"), lockedMessage(f.reg)}));
        QCOMPARE(f.boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(f.boxes.last().caption, QStringLiteral("Quelmora"));
        QCOMPARE(f.currentCodigo(), 2);
        QCOMPARE(f.grid->cellText(f.grid->currentRow(), 1), TempRegister::generatedRow(2).nombre);

        QVERIFY(holder.finish());
        QCOMPARE(f.reg.rowCount(), 8);
        f.boxes.clear();
        QTest::keyClick(f.grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f.boxes.texts(), QStringList{QStringLiteral("Delete record?")});
        QCOMPARE(f.reg.rowCount(), 7);
        QCOMPARE(f.currentCodigo(), 3);
    }

    // The operator saves a new passenger while another program holds a write transaction: after
    // the wait one error box says so, the dialog stays open with everything entered, and saving
    // again once the other program is done stores the passenger once.
    void saveWhileAnotherProgramWrites()
    {
        reliability::MainWindowFixture f(3);
        qmtest::ModalBoxWatcher boxes;
        const QString message = lockedMessage(f.reg);
        f.add([&](QWidget* dialog) {
            reliability::fillValid(dialog, reliability::aereo());
            WorkerProcess holder({QStringLiteral("hold"), f.reg.folder(), QStringLiteral("immediate")});
            QVERIFY(holder.waitForLine(QStringLiteral("held")));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
            QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, 30000);
            QCOMPARE(boxes.last().text, message);
            QVERIFY(dialog->isVisible());
            QCOMPARE(f.module->tPasajero->state(), TableState::Insert);
            QCOMPARE(reliability::edit(dialog, "txtPasajero")->text(), QStringLiteral("Ana"));
            QCOMPARE(f.module->tPasajeroMedio_transporte->text(), QStringLiteral("A"));

            QVERIFY(holder.finish());
            QPointer<QWidget> guard(dialog);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
            QTRY_VERIFY(guard.isNull() || !guard->isVisible());
        });
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(f.reg.rowCount(), 4);
        QCOMPARE(f.reg.value(QStringLiteral("SELECT count(*) FROM pasajero WHERE Nombre_pasajero = 'Ana'"))
                     .toInt(),
                 1);
    }

    // The operator corrects a passenger in the search dialog while another program changes or
    // deletes it: the save is refused with one error box, the dialog stays open with the
    // correction in hand, the other program's result stays, and Cancelar shows the file as it is.
    void correctionRefusedInTheDialog_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("nameAfterCancel");
        // The error box ends the message with ".".
        QTest::newRow("changed") << "edit" << changedMessage + "." << samplePassenger(77).nombre;
        QTest::newRow("deleted") << "delete" << deletedMessage + "." << TempRegister::generatedRow(3).nombre;
    }
    void correctionRefusedInTheDialog()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QFETCH(QString, nameAfterCancel);
        reliability::MainWindowFixture f(5);
        qmtest::ModalBoxWatcher boxes;
        f.search([&](QWidget* dialog) {
            reliability::paste(reliability::edit(dialog, "txtNombre"), TempRegister::generatedRow(2).nombre);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
            QCOMPARE(f.currentCodigo(), 2);
            QLineEdit* origin = reliability::edit(dialog, "txtCO");
            reliability::type(origin, QStringLiteral("Tumbes"));
            QCOMPARE(f.module->tPasajero->state(), TableState::Edit);

            WorkerProcess other(
                mode == QLatin1String("edit")
                    ? QStringList{mode, f.reg.folder(), QStringLiteral("2"), QStringLiteral("77")}
                    : QStringList{mode, f.reg.folder(), QStringLiteral("2")});
            QVERIFY(other.finish());

            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
            QTRY_COMPARE(boxes.count(), 1);
            QCOMPARE(boxes.last().text, message);
            QVERIFY(dialog->isVisible());
            QCOMPARE(f.module->tPasajero->state(), TableState::Edit);
            QCOMPARE(origin->text(), QStringLiteral("Tumbes"));

            QPointer<QWidget> guard(dialog);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
            QTRY_VERIFY(guard.isNull() || !guard->isVisible());
        });
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(f.module->tPasajero->state(), TableState::Browse);
        QCOMPARE(f.module->tPasajeroNombre_pasajero->text(), nameAfterCancel);
        auto* grid = f.main->findChild<qm::DataGrid*>(QStringLiteral("tabla"));
        QCOMPARE(grid->cellText(grid->currentRow(), 1), nameAfterCancel);
        QCOMPARE(f.reg.value(QStringLiteral("SELECT count(*) FROM pasajero WHERE Ciudad_origen = 'Tumbes'"))
                     .toInt(),
                 0);
        if (mode == QLatin1String("edit")) {
            QCOMPARE(storedRow(f.reg, 2), samplePassenger(77).stored());
        }
    }

private:
    qm::Application m_application; // shows the error boxes
};

QTEST_MAIN(TestTwoPrograms)
#include "test_two_programs.moc"
