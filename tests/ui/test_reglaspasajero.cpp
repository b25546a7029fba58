/*
 * Exercises the passenger entry rules on a small form built by hand, without either real dialog.
 * Each test starts with two stored rows, a data module published through md, and bound edits
 * showing the current record. It picks a medium by code, runs AplicarMedioTransporte or
 * GuardarPasajero, and checks the message boxes, the table state and the inputs. Everything but
 * the application object is rebuilt around each test, so no edit or stored row carries over.
 */
#include "ModalBoxWatcher.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "UnidadReglasPasajero.h"
#include "data/ComponentRegistry.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/BoundEdit.h"
#include "widgets/DropDownList.h"
#include "widgets/Form.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

using qm::TableState;
using qmtest::ModalBoxWatcher;

// The entry rules on a found, stored passenger, the way the search dialog meets them: the table
// may still be browsing, and a medium may be chosen by code while its carrier input is closed.
class TestReglasPasajero : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<TempRegister> m_register;
    std::unique_ptr<Tmd> m_md;
    // Becomes null by itself if the form is destroyed before cleanup, which can happen after a
    // save with setCloseFreesForm(true); the delete in cleanup then does nothing.
    QPointer<qm::Form> m_form;
    // Raw pointers to m_form and its children, valid only from init to cleanup; init assigns each
    // of them again.
    CamposPasajero m_campos;
    // The same control as m_campos.txtMedioT, kept under its own type because findItem is not part
    // of QComboBox.
    qm::DropDownList* m_medio = nullptr;

    qm::BoundEdit* bound(const char* field, int y)
    {
        auto* edit = new qm::BoundEdit(m_form);
        edit->setDataSourceName(QStringLiteral("md.dbtPasajero"));
        edit->setDataField(QString::fromLatin1(field));
        edit->setGeometry(100, y, 200, 21);
        return edit;
    }

    // Saves as the save button would: through the application's handler road.
    void guardar()
    {
        // An exception from the rules ends here as an error box, so a test can read a failed write
        // or focus move as box text.
        qm::Application::run([this] { GuardarPasajero(m_campos); });
    }

private Q_SLOTS:
    void initTestCase() { m_app = std::make_unique<qm::Application>(); }

    void init()
    {
        // Ana is the current row once the table opens: medium "A" but no airline, so a save must
        // fail. Luis, the second row, has "A" and "Sol" and passes every input check.
        m_register = std::make_unique<TempRegister>(
            QList<PassengerRow>{{QStringLiteral("Ana"), QStringLiteral("Lima"), QStringLiteral("Cusco"),
                                 QDate(2024, 3, 15), QStringLiteral("A"), QString(), QString()},
                                {QStringLiteral("Luis"), QStringLiteral("Quito"), QStringLiteral("Loja"),
                                 QDate(2024, 4, 1), QStringLiteral("A"), QStringLiteral("Sol"), QString()}});
        m_md = std::make_unique<Tmd>();
        md = m_md.get();
        qm::ComponentRegistry::instance().registerModule(m_md.get());
        m_register->openWith(m_md->tPasajero);

        m_form = new qm::Form;
        m_form->resize(320, 260);
        m_campos.txtPasajero = bound("Nombre_pasajero", 0);
        m_campos.txtCO = bound("Ciudad_origen", 25);
        m_campos.txtCD = bound("Ciudad_destino", 50);
        m_campos.txtFV = bound("Fecha_viaje", 75);
        auto* medio = new qm::DropDownList(m_form);
        medio->addItems({QStringLiteral("Terrestre"), QStringLiteral("Aéreo")});
        medio->setSorted(true);
        medio->setGeometry(100, 100, 135, 21);
        m_campos.txtMedioT = medio;
        m_medio = medio;
        m_campos.txtLinea = bound("Linea_aerea", 125);
        m_campos.txtEmpresaT = bound("Empresa_transporte", 150);
        m_campos.lLineaAerea = new QLabel(QStringLiteral("Línea aérea"), m_form);
        m_campos.lEmpresaTransporte = new QLabel(QStringLiteral("Empresa transporte"), m_form);
        m_campos.dialogo = m_form;
        // Both carrier inputs start closed with their labels, so an open one in a test shows that
        // AplicarMedioTransporte ran.
        for (QWidget* w :
             {static_cast<QWidget*>(m_campos.txtLinea), static_cast<QWidget*>(m_campos.lLineaAerea),
              static_cast<QWidget*>(m_campos.txtEmpresaT),
              static_cast<QWidget*>(m_campos.lEmpresaTransporte)}) {
            w->setEnabled(false);
        }
        m_form->show();
        // Keyboard focus needs an active window, and GuardarPasajero moves the focus after each
        // warning.
        QVERIFY(QTest::qWaitForWindowActive(m_form));
    }

    void cleanup()
    {
        // The edits go before the table they are bound to, and the register goes last because the
        // table was opened on it.
        delete m_form;
        m_md.reset();
        md = nullptr;
        m_register.reset();
    }

    // Ana passes the name, city, date and medium checks, then fails on the empty airline. The
    // warning comes first; moving the focus to the disabled txtLinea then throws, which gives the
    // second box. Post is never reached, so the table stays in Edit and the form stays open. The
    // lower-case "aéreo" also shows that findItem ignores case.
    void closedCarrierInputStopsTheSaveAfterItsWarning()
    {
        // A stored "A" with no airline, its medium chosen by code: the rule did not run.
        m_medio->setCurrentIndex(m_medio->findItem(QStringLiteral("aéreo")));
        m_md->tPasajero->edit();
        ModalBoxWatcher boxes;
        guardar();
        QCOMPARE(boxes.texts(),
                 (QStringList{QStringLiteral("Debe introducir la línea aérea."),
                              QStringLiteral("Cannot focus a disabled or invisible window.")}));
        QCOMPARE(boxes.boxes().at(0).icon, QMessageBox::Warning);
        QCOMPARE(boxes.boxes().at(1).icon, QMessageBox::Critical);
        QCOMPARE(m_md->tPasajero->state(), TableState::Edit);
        QVERIFY(m_form->isVisible());
    }

    // All input checks pass for Luis, so the first thing to fail is writing "A" to the medium
    // field, even though the record already holds "A". The exception skips both post and close.
    void saveWhileBrowsingFailsAtTheMediumCode()
    {
        m_md->tPasajero->moveBy(1); // Luis, with his airline
        m_medio->setCurrentIndex(m_medio->findItem(QStringLiteral("Aéreo")));
        ModalBoxWatcher boxes;
        guardar();
        QCOMPARE(boxes.texts(),
                 QStringList{QStringLiteral("tPasajero: Dataset not in edit or insert mode.")});
        QCOMPARE(m_md->tPasajero->state(), TableState::Browse);
        QVERIFY(m_form->isVisible());

        // Once editing, the same save stores the record and closes the dialog.
        m_md->tPasajero->edit();
        m_form->setCloseFreesForm(true);
        guardar();
        // Still the one box from the failed save; the second save adds none.
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(m_md->tPasajero->state(), TableState::Browse);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(m_register->value(QStringLiteral("SELECT Medio_transporte FROM pasajero WHERE Codigo = 2"))
                     .toString(),
                 QStringLiteral("A"));
    }

    // Emptying txtLinea while browsing changes only the text in the edit, and the record keeps
    // "Sol". Calling edit() makes the edits show the record again, so the emptied text is lost and
    // "Sol" returns.
    void emptyingWhileBrowsingLastsUntilEditingStarts()
    {
        m_md->tPasajero->moveBy(1);
        QCOMPARE(m_campos.txtLinea->text(), QStringLiteral("Sol")); // disabled, still showing its field
        m_medio->setCurrentIndex(m_medio->findItem(QStringLiteral("Terrestre")));
        AplicarMedioTransporte(m_campos);
        QCOMPARE(m_campos.txtLinea->text(), QString());
        QVERIFY(static_cast<qm::BoundEdit*>(m_campos.txtLinea)->isChanged());
        QVERIFY(m_campos.txtEmpresaT->isEnabled() && m_campos.lEmpresaTransporte->isEnabled());
        QCOMPARE(m_md->tPasajero->state(), TableState::Browse); // the rule changes no state

        m_md->tPasajero->edit(); // the first key typed anywhere does this
        QCOMPARE(m_campos.txtLinea->text(), QStringLiteral("Sol"));

        // An empty carrier input is left alone: emptying it marks nothing.
        m_medio->setCurrentIndex(m_medio->findItem(QStringLiteral("Aéreo")));
        AplicarMedioTransporte(m_campos);
        QVERIFY(!static_cast<qm::BoundEdit*>(m_campos.txtEmpresaT)->isChanged());
        QVERIFY(m_campos.txtLinea->isEnabled() && !m_campos.txtEmpresaT->isEnabled());
    }
};

// The include below brings in the moc output, needed because a Q_OBJECT class is declared in this
// .cpp.
QTEST_MAIN(TestReglasPasajero)
#include "test_reglaspasajero.moc"
