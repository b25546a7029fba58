#include "ModalBoxWatcher.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/ComponentRegistry.h"
#include "data/DataSource.h"
#include "data/DateText.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/BoundEdit.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using qm::BoundEdit;
using qm::TableState;
using qmtest::ModalBoxWatcher;

Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

// A bound edit on a real register: what it shows, when it starts editing, when it writes and
// when it reloads.
class TestBoundEdit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<TempRegister> m_register;
    std::unique_ptr<Tmd> m_md;
    std::unique_ptr<QWidget> m_window;
    BoundEdit* m_name = nullptr;
    BoundEdit* m_date = nullptr;
    QLineEdit* m_elsewhere = nullptr; // a control to move the focus to

    qm::Table* table() const { return m_md->tPasajero; }

    BoundEdit* makeEdit(const QString& field)
    {
        auto* edit = new BoundEdit(m_window.get());
        edit->setDataSourceName(QStringLiteral("md.dbtPasajero"));
        edit->setDataField(field);
        m_window->layout()->addWidget(edit);
        return edit;
    }

    void focusInto(QWidget* widget)
    {
        widget->setFocus(Qt::TabFocusReason);
        QVERIFY(widget->hasFocus());
    }

private Q_SLOTS:
    void initTestCase() { m_app = std::make_unique<qm::Application>(); }

    void init()
    {
        m_register = std::make_unique<TempRegister>(
            QList<PassengerRow>{{QStringLiteral("Ana"), QStringLiteral("Lima"), QStringLiteral("Cusco"),
                                 QDate(2024, 3, 15), QStringLiteral("A"), QStringLiteral("Sol"), QString()},
                                {QStringLiteral("Luis"), QStringLiteral("Quito"), QStringLiteral("Loja"),
                                 QDate(2024, 4, 1), QStringLiteral("T"), QString(), QStringLiteral("Ruta")}});
        m_md = std::make_unique<Tmd>();
        md = m_md.get();
        m_register->openWith(table());
        qm::ComponentRegistry::instance().registerModule(m_md.get());

        m_window = std::make_unique<QWidget>();
        new QVBoxLayout(m_window.get());
        m_name = makeEdit(QStringLiteral("nombre_pasajero")); // names match without regard to case
        m_date = makeEdit(QStringLiteral("Fecha_viaje"));
        m_elsewhere = new QLineEdit(m_window.get());
        m_window->layout()->addWidget(m_elsewhere);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_md.reset();
        md = nullptr;
        m_register.reset();
    }

    void showsTheFieldAndLimitsInputToItsSize()
    {
        QCOMPARE(m_name->text(), QStringLiteral("Ana"));
        QCOMPARE(m_date->text(), qm::DateText::toText(QDate(2024, 3, 15)));
        QCOMPARE(m_name->characterLimit(), 50);
        QCOMPARE(m_date->characterLimit(), 0);
        QVERIFY(!m_name->isChanged());

        table()->moveBy(1);
        QCOMPARE(m_name->text(), QStringLiteral("Luis"));

        // A disabled edit keeps showing its field.
        m_name->setEnabled(false);
        table()->first();
        QCOMPARE(m_name->text(), QStringLiteral("Ana"));
        m_name->setEnabled(true);

        focusInto(m_name);
        m_name->selectAll();
        QTest::keyClicks(m_name, QString(51, QLatin1Char('x')));
        QCOMPARE(m_name->text(), QString(50, QLatin1Char('x')));
        QCOMPARE(table()->state(), TableState::Edit);
    }

    void waitsForItsModuleToExist()
    {
        qm::ComponentRegistry::instance().unregisterModule(m_md.get());
        BoundEdit early;
        early.setDataSourceName(QStringLiteral("md.dbtPasajero"));
        early.setDataField(QStringLiteral("Nombre_pasajero"));
        QCOMPARE(early.text(), QString());
        QVERIFY(early.isReadOnly());
        qm::ComponentRegistry::instance().registerModule(m_md.get());
        QCOMPARE(early.text(), QStringLiteral("Ana"));
        QVERIFY(!early.isReadOnly());
    }

    void autoEdit_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("edits");

        const Qt::KeyboardModifiers none = Qt::NoModifier;
        QTest::newRow("letter") << Qt::Key_Z << none << true;
        QTest::newRow("blank") << Qt::Key_Space << none << true;
        QTest::newRow("backspace") << Qt::Key_Backspace << none << true;
        QTest::newRow("delete") << Qt::Key_Delete << none << true;
        QTest::newRow("shift+insert") << Qt::Key_Insert << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
        QTest::newRow("ctrl+v") << Qt::Key_V << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("ctrl+x") << Qt::Key_X << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("left") << Qt::Key_Left << none << false;
        QTest::newRow("end") << Qt::Key_End << none << false;
        QTest::newRow("shift+home") << Qt::Key_Home << Qt::KeyboardModifiers(Qt::ShiftModifier) << false;
        QTest::newRow("ctrl+c") << Qt::Key_C << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::newRow("ctrl+a") << Qt::Key_A << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::newRow("enter") << Qt::Key_Return << none << false;
    }
    void autoEdit()
    {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, edits);

        focusInto(m_name);
        QTest::keyClick(m_name, key, modifiers);
        QCOMPARE(table()->state(), edits ? TableState::Edit : TableState::Browse);
        QCOMPARE(table()->isModified(), false);
    }

    void typedTextTakesEffectInEditState()
    {
        focusInto(m_name);
        m_name->end(false);
        QTest::keyClicks(m_name, QStringLiteral(" Mar"));
        QCOMPARE(table()->state(), TableState::Edit);
        QCOMPARE(m_name->text(), QStringLiteral("Ana Mar"));
        QVERIFY(m_name->isChanged());
        QCOMPARE(m_md->tPasajeroNombre_pasajero->text(), QStringLiteral("Ana")); // not written yet
    }

    void keyIsDroppedWhenEditingCannotStart()
    {
        m_md->dbtPasajero->setAutoEdit(false);
        focusInto(m_name);
        QTest::keyClicks(m_name, QStringLiteral("zz"));
        QCOMPARE(m_name->text(), QStringLiteral("Ana"));
        QCOMPARE(table()->state(), TableState::Browse);
        QVERIFY(!m_name->isChanged());
    }

    void codeTextIsLostWhenEditingStartsButKeptInInsertState()
    {
        m_name->setText(QStringLiteral("Code"));
        QVERIFY(m_name->isChanged());
        table()->edit(); // reloads every bound edit
        QCOMPARE(m_name->text(), QStringLiteral("Ana"));
        QVERIFY(!m_name->isChanged());
        table()->cancel();

        table()->insert();
        QCOMPARE(m_name->text(), QString());
        m_name->setText(QStringLiteral("Nuevo"));
        QVERIFY(m_name->isChanged());
        m_md->tPasajeroCiudad_origen->setText(QStringLiteral("Lima")); // another field: no reload
        QCOMPARE(m_name->text(), QStringLiteral("Nuevo"));
        table()->post(); // the post writes the pending text
        QCOMPARE(m_md->tPasajeroNombre_pasajero->text(), QStringLiteral("Nuevo"));
        QCOMPARE(m_name->text(), QStringLiteral("Nuevo"));
        QVERIFY(!m_name->isChanged());

        // Setting the same text changes nothing, so it marks nothing.
        m_name->setText(QStringLiteral("Nuevo"));
        QVERIFY(!m_name->isChanged());
    }

    void codeWritingTheFieldReloads()
    {
        table()->edit();
        m_name->setText(QStringLiteral("pending"));
        m_md->tPasajeroNombre_pasajero->setText(QStringLiteral("from code"));
        QCOMPARE(m_name->text(), QStringLiteral("from code"));
        QVERIFY(!m_name->isChanged());
    }

    void writesOnLeavingAndReloadsOnEntering()
    {
        focusInto(m_date);
        m_date->selectAll();
        const QString typed =
            QStringLiteral("  ") + qm::DateText::toText(QDate(2025, 1, 2)) + QStringLiteral(" ");
        QTest::keyClicks(m_date, typed);
        QCOMPARE(m_md->tPasajeroFecha_viaje->text(), qm::DateText::toText(QDate(2024, 3, 15)));

        focusInto(m_elsewhere);
        QCOMPARE(m_md->tPasajeroFecha_viaje->value().toDate(), QDate(2025, 1, 2));
        QCOMPARE(m_date->text(), qm::DateText::toText(QDate(2025, 1, 2))); // the field's own text again
        QVERIFY(!m_date->isChanged());

        // A text set while the focus was elsewhere gives way to the field on entering.
        m_date->setText(QStringLiteral("scratch"));
        focusInto(m_date);
        QCOMPARE(m_date->text(), qm::DateText::toText(QDate(2025, 1, 2)));
        QVERIFY(!m_date->isChanged());

        // An emptied date clears the field.
        QTest::keyClick(m_date, Qt::Key_End);
        while (!m_date->text().isEmpty()) {
            QTest::keyClick(m_date, Qt::Key_Backspace);
        }
        focusInto(m_elsewhere);
        QVERIFY(m_md->tPasajeroFecha_viaje->isNull());
    }

    void refusedWriteKeepsTheFocusWithTheTextSelected()
    {
        ModalBoxWatcher boxes;
        focusInto(m_date);
        m_date->selectAll();
        QTest::keyClicks(m_date, QStringLiteral("31/31/31"));
        QTest::keyClick(m_date, Qt::Key_Tab);
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().text, QStringLiteral("'31/31/31' is not a valid date."));
        QTRY_VERIFY(m_date->hasFocus());
        QCOMPARE(m_date->text(), QStringLiteral("31/31/31"));
        QCOMPARE(m_date->selectedText(), QStringLiteral("31/31/31"));
        QVERIFY(m_date->isChanged());
        QCOMPARE(m_md->tPasajeroFecha_viaje->value().toDate(), QDate(2024, 3, 15));
        QCOMPARE(table()->state(), TableState::Edit);

        // Correcting it lets the focus go.
        QTest::keyClicks(m_date, qm::DateText::toText(QDate(2024, 5, 6)));
        QTest::keyClick(m_date, Qt::Key_Tab);
        QVERIFY(!m_date->hasFocus());
        QCOMPARE(m_md->tPasajeroFecha_viaje->value().toDate(), QDate(2024, 5, 6));
        QCOMPARE(boxes.count(), 1);
    }

    void closedTableShowsNothingAndTakesNoInput()
    {
        table()->close();
        QCOMPARE(m_name->text(), QString());
        QVERIFY(m_name->isReadOnly());
        focusInto(m_name);
        QTest::keyClicks(m_name, QStringLiteral("abc"));
        QCOMPARE(m_name->text(), QString());
        QCOMPARE(table()->state(), TableState::Closed);

        table()->open();
        QVERIFY(!m_name->isReadOnly());
        QCOMPARE(m_name->text(), QStringLiteral("Ana"));
    }

    void readOnlyFieldCannotBeChanged()
    {
        BoundEdit code;
        code.setDataSourceName(QStringLiteral("md.dbtPasajero"));
        code.setDataField(QStringLiteral("Codigo"));
        QCOMPARE(code.text(), m_md->tPasajeroCodigo->text());
        QVERIFY(code.isReadOnly());
    }
};

QTEST_MAIN(TestBoundEdit)
#include "test_boundedit.moc"
