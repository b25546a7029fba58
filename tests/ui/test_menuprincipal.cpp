/*
 * Runs the main menu window against a real data module and a throwaway passenger register, and
 * checks layout, keys, mouse, deletion, resizing and error handling. Before a test, init() writes
 * a new register and hands its folder to TestMd through a static; the test then calls start(),
 * which builds the form, then the module, then shows the window. The tests reach both through the
 * globals formMenuPrincipal and md. Watchers for boxes and dialogs have to be set up before the
 * action that raises them, because that action does not return until the box is closed. cleanup()
 * takes everything down in the reverse order.
 */
#include "ModalBoxWatcher.h"
#include "TempRegister.h"
#include "UnidadBuscarPasajero.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/DataLink.h"
#include "data/DataSource.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/DataGrid.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// The data module as the program builds it, but opening the test's register instead of the
// one beside the test executable. It notes whether the grid was bound before it ran.
class TestMd : public Tmd
{
public:
    // Static because createModule<TestMd>() builds the module itself and is passed no folder. It
    // is read when onCreate() runs, so a test that wants another folder has to set it before
    // start().
    static inline QString folder;
    static inline bool gridBoundBeforeCreate = false;

    void onCreate() override
    {
        // True only if the form exists and its grid already points at this module's data source.
        // The form is created while md is still null, so the binding must take place during
        // createModule(), ahead of this call.
        gridBoundBeforeCreate =
            formMenuPrincipal &&
            formMenuPrincipal->findChild<qm::DataGrid*>("tabla")->dataSource() == dbtPasajero;
        // The folder is changed between close and open, so the open works on the test's register.
        // A failing open is not caught here: startWithRegisterMissing() expects it to come up as
        // one error box.
        tPasajero->close();
        tPasajero->setDatabaseName(folder);
        tPasajero->open();
    }
};

// Refuses the table's closing once armed, as any control bound to the table might.
class RefusingLink : public qm::DataLink
{
public:
    // Off at first, so that attaching the link cannot throw; a test arms it just before the action
    // that has to fail.
    bool armed = false;

protected:
    void activeChanged() override
    {
        if (armed) {
            throw qm::Error("Link refused");
        }
    }
};

// The tests count on this order and number: the rows get Codigo 1, 2 and 3, so Bruno is the record
// deleted by Ctrl+Delete and Carla, at grid row 2 counted from zero, is the one double-clicked.
const QList<PassengerRow> Passengers{
    {"Ana Quispe", "Lima", "Cusco", QDate(2024, 5, 1), "A", "LATAM", ""},
    {"Bruno Díaz", "Arequipa", "Puno", QDate(2024, 6, 12), "T", "", "Cruz del Sur"},
    {"Carla Méndez", "Trujillo", "Lima", QDate(2024, 7, 20), "A", "Sky", ""},
};

} // namespace

// Qt Test runs each private slot as a test, apart from init(), cleanup() and the _data slots,
// which supply rows. start() and the finders stay outside the slots section so that they are not
// run as tests.
class TestMenuPrincipal : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Made anew for each test and each data row, so a record deleted in one row is back for
        // the next.
        m_register = std::make_unique<TempRegister>(Passengers);
        TestMd::folder = m_register->folder();
    }

    void cleanup()
    {
        // The application goes first because it takes the module and its table with it; the
        // globals would then dangle, so they are cleared, and the register goes once nothing has
        // it open. After a test that has already reset m_app this line does nothing.
        m_app.reset();
        formMenuPrincipal = nullptr;
        md = nullptr;
        m_register.reset();
    }

    void layoutAndTabOrder()
    {
        start();
        QCOMPARE(window()->windowTitle(), QString("Quelmora - Mini-ejemplo"));
        QCOMPARE(window()->size(), QSize(716, 379));
        QVERIFY(window()->windowFlags() & Qt::WindowMinMaxButtonsHint);
        QCOMPARE(child("Panel1")->geometry(), QRect(0, 0, 716, 35));
        QCOMPARE(button("bAgregar")->geometry(), QRect(5, 5, 75, 26));
        QCOMPARE(button("bBuscar")->geometry(), QRect(85, 5, 75, 26));
        QCOMPARE(button("bCerrar")->geometry(), QRect(198, 5, 75, 26));
        QCOMPARE(button("bAgregar")->text(), QString("&Agregar"));
        QCOMPARE(button("bBuscar")->text(), QString("&Buscar"));
        QCOMPARE(button("bCerrar")->text(), QString("&Cerrar"));
        // The grid takes what the panel leaves: 379 - 35 = 344 high.
        QCOMPARE(grid()->geometry(), QRect(0, 35, 716, 344));
        QCOMPARE(grid()->property("dataSourceName").toString(), QString("md.dbtPasajero"));

        QStringList order;
        // Walks Qt's circular focus chain, skipping widgets that Tab does not stop at. Five names
        // are collected for four stops, so the last one shows that the chain comes back to
        // bAgregar.
        for (QWidget* w = button("bAgregar"); order.size() < 5; w = w->nextInFocusChain()) {
            if (w->focusPolicy() & Qt::TabFocus) {
                order.append(w->objectName());
            }
        }
        QCOMPARE(order, QStringList({"bAgregar", "bBuscar", "bCerrar", "tabla", "bAgregar"}));
    }

    void startWithTableListing()
    {
        // Set up before start(), so that a box raised while the module is being created is
        // counted.
        qmtest::ModalBoxWatcher boxes;
        start();
        QCOMPARE(boxes.count(), 0);
        QVERIFY(TestMd::gridBoundBeforeCreate);
        QCOMPARE(grid()->dataSource(), md->dbtPasajero);
        QVERIFY(md->tPasajero->isActive());
        QCOMPARE(md->tPasajero->recordCount(), 3);
        QCOMPARE(md->tPasajero->recNo(), 1);
        QCOMPARE(QApplication::focusWidget(), button("bAgregar"));
        QVERIFY(window()->testAttribute(Qt::WA_KeyboardFocusChange)); // its focus frame is drawn
        QVERIFY(!formMenuPrincipal->desdeTabla);
    }

    // One error box before the main window is shown; then the window works on a closed table.
    void startWithRegisterMissing_data()
    {
        QTest::addColumn<bool>("folderMissing");
        QTest::newRow("datos missing") << true;
        QTest::newRow("pasajero.db not a database") << false;
    }

    void startWithRegisterMissing()
    {
        QFETCH(bool, folderMissing);
        if (folderMissing) {
            TestMd::folder = m_register->folder() + "/nowhere/datos";
        } else {
            // The file is still there but its content is no database, so the failure differs from
            // a missing folder. The QFile is flushed and closed at the end of this branch, before
            // start() opens the table.
            QFile file(m_register->filePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(4096, 'x'));
        }
        qmtest::ModalBoxWatcher boxes;
        // Starts as true so that the check below passes only if the callback ran and found the
        // window hidden.
        bool windowVisibleAtBox = true;
        boxes.setOnBox([&](const qmtest::SeenBox&) { windowVisibleAtBox = formMenuPrincipal->isVisible(); });

        start();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().caption, QString("Quelmora"));
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().buttons, QStringList{"OK"});
        QVERIFY(!boxes.last().text.isEmpty());
        QVERIFY(!windowVisibleAtBox);
        QVERIFY(!md->tPasajero->isActive());
        QCOMPARE(grid()->dataSource(), md->dbtPasajero);

        // The C key alone presses bCerrar. The table is already closed here, and the count staying
        // at 1 shows that closing it again raises no second error.
        QTest::keyClick(button("bAgregar"), Qt::Key_C);
        QVERIFY(!window()->isVisible());
        QCOMPARE(boxes.count(), 1);
    }

    void keys_data()
    {
        // pressed lists the buttons clicked, joined by commas, and is empty when there should be
        // none. focusAfter is not checked for rows that press bCerrar, since the window is gone by
        // then.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("focusAfter");

        const int none = Qt::NoModifier;
        const int alt = Qt::AltModifier;
        const int shift = Qt::ShiftModifier;
        // Six rows for each of four widgets, 24 in all, show that the shortcuts work wherever the
        // focus is, the grid included. Shift stops Esc from closing the window but does not stop a
        // letter from pressing its button.
        for (const char* from : {"bAgregar", "bBuscar", "bCerrar", "tabla"}) {
            QTest::addRow("esc from %s", from) << from << int(Qt::Key_Escape) << none << "bCerrar" << from;
            QTest::addRow("shift+esc from %s", from) << from << int(Qt::Key_Escape) << shift << "" << from;
            QTest::addRow("a from %s", from) << from << int(Qt::Key_A) << none << "bAgregar" << from;
            QTest::addRow("B from %s", from) << from << int(Qt::Key_B) << shift << "bBuscar" << from;
            QTest::addRow("alt+c from %s", from) << from << int(Qt::Key_C) << alt << "bCerrar" << from;
            QTest::addRow("x from %s", from) << from << int(Qt::Key_X) << none << "" << from;
        }
        QTest::newRow("enter on bBuscar") << "bBuscar" << int(Qt::Key_Return) << none << "bBuscar"
                                          << "bBuscar";
        // With no default button in the window, Enter in the grid has nothing to press.
        QTest::newRow("enter on grid") << "tabla" << int(Qt::Key_Return) << none << ""
                                       << "tabla";
        QTest::newRow("space on bAgregar") << "bAgregar" << int(Qt::Key_Space) << none << "bAgregar"
                                           << "bAgregar";
        // Arrows go round the three buttons and never enter the grid: Down on bCerrar wraps to
        // bAgregar, while Tab from bCerrar goes on to tabla.
        QTest::newRow("right") << "bAgregar" << int(Qt::Key_Right) << none << ""
                               << "bBuscar";
        QTest::newRow("down wraps") << "bCerrar" << int(Qt::Key_Down) << none << ""
                                    << "bAgregar";
        QTest::newRow("left wraps") << "bAgregar" << int(Qt::Key_Left) << none << ""
                                    << "bCerrar";
        QTest::newRow("up") << "bBuscar" << int(Qt::Key_Up) << none << ""
                            << "bAgregar";
        QTest::newRow("tab from bCerrar") << "bCerrar" << int(Qt::Key_Tab) << none << ""
                                          << "tabla";
        QTest::newRow("tab from grid") << "tabla" << int(Qt::Key_Tab) << none << ""
                                       << "bAgregar";
        // Qt reports Shift+Tab as Key_Backtab with Shift still held, so both are given.
        QTest::newRow("backtab from bAgregar") << "bAgregar" << int(Qt::Key_Backtab) << shift << ""
                                               << "tabla";
    }

    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, pressed);
        QFETCH(QString, focusAfter);

        start();
        // The buttons open dialogs of their own; they are closed as soon as they come up.
        qmtest::ModalBoxWatcher modals;
        // Otherwise keyClick() would wait inside the dialog opened by bAgregar or bBuscar. Dialogs
        // closed this way are not counted, so count() further down still means message boxes
        // alone.
        modals.setCloseOtherModals(true);
        QStringList presses;
        for (const char* name : {"bAgregar", "bBuscar", "bCerrar"}) {
            // name is copied into the lambda because it changes with each turn; it points at a
            // literal, which outlives the loop. presses is a local, so no click may arrive after
            // the test returns.
            connect(button(name), &QPushButton::clicked, this, [&presses, name] { presses.append(name); });
        }
        QWidget* from = child(focus);
        from->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), from);

        QTest::keyClick(from, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(presses.join(','), pressed);
        // bCerrar closes the table as well as the window, so both are expected to change together.
        const bool closed = pressed == "bCerrar";
        QCOMPARE(window()->isVisible(), !closed);
        QCOMPARE(md->tPasajero->isActive(), !closed);
        if (!closed) {
            QTRY_COMPARE(QApplication::focusWidget(), child(focusAfter));
        }
        QCOMPARE(modals.count(), 0); // no error box on the way
        // In a dialog, Qt can make a push button the default when it gets the focus, and Enter
        // elsewhere would then press it. No button may end up that way after focus has moved.
        for (QPushButton* b : window()->findChildren<QPushButton*>()) {
            QVERIFY2(!b->isDefault(), qPrintable(b->objectName()));
        }
    }

    void closeBoxLeavesTheTableToShutdown()
    {
        start();
        QSignalSpy finished(formMenuPrincipal, &QDialog::finished);
        window()->close();
        QCOMPARE(finished.count(), 1);
        QVERIFY(md->tPasajero->isActive()); // closed when the module is destroyed
        // QPointer turns null when its object is destroyed, which lets the test see the table go
        // without touching freed memory. md itself must not be used after the reset.
        QPointer<qm::Table> table = md->tPasajero;
        m_app.reset();
        QVERIFY(!table);
    }

    void gridFollowsTheWindowSize()
    {
        start();
        window()->resize(900, 500);
        // Polled because the new layout may arrive with later events. The panel keeps its 35
        // pixels, so the grid gets 500 - 35 = 465, and below 120 - 35 = 85.
        QTRY_COMPARE(grid()->geometry(), QRect(0, 35, 900, 465));
        QCOMPARE(child("Panel1")->geometry(), QRect(0, 0, 900, 35));
        window()->resize(300, 120);
        QTRY_COMPARE(grid()->geometry(), QRect(0, 35, 300, 85));
        QCOMPARE(child("Panel1")->height(), 35);
    }

    // Ctrl+Delete in the grid asks first; only OK deletes, in the register too, and the record
    // that followed takes the deleted one's place.
    void ctrlDeleteAsksFirst_data()
    {
        // "Esc" and "close box" are picked out by name in the test; other values are taken as the
        // caption of the button to press.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("OK") << "OK" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Esc") << "Esc" << false;
        QTest::newRow("close box") << "close box" << false;
    }

    void ctrlDeleteAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        start();
        grid()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), grid());
        // Moves from record 1 to record 2, so that there is a record after the deleted one to take
        // its place.
        QTest::keyClick(grid(), Qt::Key_Down);
        QCOMPARE(md->tPasajeroCodigo->text(), QString("2"));

        qmtest::ModalBoxWatcher boxes;
        // The answer has to be settled before the key is sent, since keyClick() returns only once
        // the box has been answered.
        if (answer == "Esc") {
            boxes.answer(qmtest::ModalBoxWatcher::Answer::Escape);
        } else if (answer == "close box") {
            boxes.answer(qmtest::ModalBoxWatcher::Answer::CloseBox);
        } else {
            boxes.answerButton(answer);
        }
        QTest::keyClick(grid(), Qt::Key_Delete, Qt::ControlModifier);

        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().caption, QString("Confirm"));
        QCOMPARE(boxes.last().text, QString("Delete record?"));
        QCOMPARE(boxes.last().icon, QMessageBox::Question);
        QCOMPARE(boxes.last().buttons, QStringList({"OK", "Cancel"}));
        QCOMPARE(md->tPasajero->recordCount(), deleted ? 2 : 3);
        // Asks the register itself, so a record that vanished from the open table alone would not
        // pass.
        QCOMPARE(m_register->value("SELECT COUNT(*) FROM pasajero WHERE Codigo = 2").toInt(),
                 deleted ? 0 : 1);
        QCOMPARE(md->tPasajeroCodigo->text(), QString(deleted ? "3" : "2"));
        // Row 1 in both cases: after OK the rows hold codes 1 and 3, so code 3 has moved up into
        // it; otherwise code 2 is still there.
        QCOMPARE(grid()->currentRow(), 1);
        QVERIFY(window()->isVisible());
    }

    // An error escaping a click handler ends the handler where it arose and is shown in the
    // error box; the main window stays open in the state reached and goes on working.
    void errorInAClickHandlerIsShownAndTheWindowStays()
    {
        start();
        // Created after start() so that opening the table is not disturbed. As a local it is gone
        // before cleanup() destroys the module it is attached to.
        RefusingLink link;
        link.setDataSource(md->dbtPasajero);
        link.armed = true;
        qmtest::ModalBoxWatcher boxes;

        QTest::mouseClick(button("bCerrar"), Qt::LeftButton); // closes the table, then the window

        // The error is thrown without a full stop; the box shows it with one.
        QCOMPARE(boxes.texts(), QStringList{"Link refused."});
        QCOMPARE(boxes.last().caption, QString("Quelmora"));
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        // The throw does not undo the close: the table stays inactive, and only the later step of
        // closing the window is skipped.
        QVERIFY(!md->tPasajero->isActive());
        QVERIFY(window()->isVisible());

        // Disarmed so that the second press of bCerrar can run to its end and close the window.
        link.armed = false;
        QTest::keyClick(button("bCerrar"), Qt::Key_Escape);
        QVERIFY(!window()->isVisible());
        QCOMPARE(boxes.count(), 1);
    }

    // The first click of a double click on a data row makes that row's passenger current, so
    // the search dialog opens on it, full, with desdeTabla set while it is open.
    void doubleClickOnARowOpensTheSearchOnIt()
    {
        start();
        QCOMPARE(md->tPasajeroCodigo->text(), QString("1"));
        bool opened = false;
        bool fromGrid = false;
        QString shown;
        // Registered before the clicks because the double click does not return until the dialog
        // is closed. desdeTabla has to be read in here, as it is false again afterwards. If no
        // dialog appears, opened stays false and the test fails.
        qmtest::whenModal<TformBuscarPasajero>([&](TformBuscarPasajero* dialog) {
            opened = true;
            fromGrid = formMenuPrincipal->desdeTabla;
            shown = dialog->findChild<QLineEdit*>("txtPasajero")->text();
            dialog->close();
        });
        // As the window system delivers it: a click, then the second press as a double click.
        const QPoint onCarla = grid()->cellRect(2, 1).center();
        // Mouse events go to the viewport, whose coordinates cellRect() uses. Row 2 counted from
        // zero is the third record, code 3.
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, onCarla);
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, onCarla);

        QVERIFY(opened);
        QVERIFY(fromGrid);
        QCOMPARE(shown, QString("Carla Méndez"));
        QCOMPARE(md->tPasajeroCodigo->text(), QString("3"));
        // Polled, as the pointer may be cleared only after control is back in the event loop.
        QTRY_COMPARE(formBuscarPasajero, nullptr);
        QVERIFY(!formMenuPrincipal->desdeTabla);
    }

private:
    // The order matters: the form comes before the module so that onCreate() can see the grid
    // bound, and the window is shown last so that a startup error appears before it. The title set
    // here is the caption the tests expect on error boxes. Waiting for the window to be active is
    // needed for focus and key checks.
    void start()
    {
        m_app = std::make_unique<qm::Application>();
        m_app->setTitle("Quelmora");
        m_app->createForm(formMenuPrincipal);
        m_app->createModule<TestMd>(md);
        window()->show();
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }

    QWidget* window() const { return formMenuPrincipal; }
    // Gives null for an unknown name, and callers use the result directly, so the names must match
    // the form's object names.
    QWidget* child(const QString& name) const { return formMenuPrincipal->findChild<QWidget*>(name); }
    QPushButton* button(const QString& name) const
    {
        return formMenuPrincipal->findChild<QPushButton*>(name);
    }
    qm::DataGrid* grid() const { return formMenuPrincipal->findChild<qm::DataGrid*>("tabla"); }

    // Declared before m_app, so that even without cleanup() the application would be destroyed
    // before the register it uses.
    std::unique_ptr<TempRegister> m_register;
    std::unique_ptr<qm::Application> m_app;
};

// Provides the one QApplication shared by the whole run, whereas qm::Application is built again by
// each start(). The moc file is included because the Q_OBJECT class is defined in this source
// file.
QTEST_MAIN(TestMenuPrincipal)
#include "test_menuprincipal.moc"
