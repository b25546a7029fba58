/*
 * Runs the add dialog against a temporary register of three passengers and compares what the
 * operator sees, what the table's cursor holds and what is stored. init() builds register, module
 * and main window afresh and cleanup() takes them down; the globals md, formMenuPrincipal and
 * formAgregarPasajero are shared with the program's own code. Tests that follow single steps use
 * openDialog(), while those that check the return to the main window pass a script to
 * addThroughMainWindow(), which runs it inside the modal loop. Either way Controles finds the
 * inputs, and type(), choose() and fill() enter data by key. A ModalBoxWatcher is set up before
 * the action that raises a message.
 */
#include "ModalBoxWatcher.h"
#include "RegisterOutage.h"
#include "TempRegister.h"
#include "UnidadAgregarPasajero.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "Wine.h"
#include "data/ComponentRegistry.h"
#include "data/DateText.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/BoundEdit.h"
#include "widgets/DataGrid.h"
#include "widgets/DropDownList.h"
#include "widgets/GridPainter.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>

using qm::TableState;
using qmtest::ModalBoxWatcher;

namespace {

// The texts the list shows. The record holds a code instead: "A" for the first and "T" for the
// second.
const QString Aereo = QStringLiteral("Aéreo");
const QString Terrestre = QStringLiteral("Terrestre");

QString focusName()
{
    // No focus gives a readable word rather than a null access, so a failed comparison tells what
    // happened.
    QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QStringLiteral("<none>");
}

QString dateText(int year, int month, int day)
{
    // Dates are typed in the form the program itself writes, so the tests do not fix an order of
    // day and month.
    return qm::DateText::toText(QDate(year, month, day));
}

// The dialog's controls, found by their names.
struct Controles
{
    // The pointers belong to the dialog's children and are good only as long as that dialog lives.
    // A second dialog needs a Controles of its own, as in secondAddStartsClean().
    explicit Controles(QWidget* dialog)
        : txtPasajero(find<qm::BoundEdit>(dialog, "txtPasajero")),
          txtCO(find<qm::BoundEdit>(dialog, "txtCO")), txtCD(find<qm::BoundEdit>(dialog, "txtCD")),
          txtFV(find<qm::BoundEdit>(dialog, "txtFV")), txtMedioT(find<qm::DropDownList>(dialog, "txtMedioT")),
          txtLinea(find<qm::BoundEdit>(dialog, "txtLinea")),
          txtEmpresaT(find<qm::BoundEdit>(dialog, "txtEmpresaT")), Label2(find<QLabel>(dialog, "Label2")),
          Label3(find<QLabel>(dialog, "Label3")), Label4(find<QLabel>(dialog, "Label4")),
          Label5(find<QLabel>(dialog, "Label5")), Label6(find<QLabel>(dialog, "Label6")),
          lLineaAerea(find<QLabel>(dialog, "lLineaAerea")),
          lEmpresaTransporte(find<QLabel>(dialog, "lEmpresaTransporte")),
          Panel1(find<QFrame>(dialog, "Panel1")), Button1(find<QPushButton>(dialog, "Button1")),
          Button2(find<QPushButton>(dialog, "Button2"))
    {}

    // Static, so that geometry() can look up one control without building the whole struct. A
    // missing name ends the program through qFatal(), hence no null checks in the tests.
    template <class T> static T* find(QWidget* dialog, const char* name)
    {
        T* widget = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!widget) {
            qFatal("no control %s", name);
        }
        return widget;
    }

    qm::BoundEdit* txtPasajero;
    qm::BoundEdit* txtCO;
    qm::BoundEdit* txtCD;
    qm::BoundEdit* txtFV;
    qm::DropDownList* txtMedioT;
    qm::BoundEdit* txtLinea;
    qm::BoundEdit* txtEmpresaT;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* lLineaAerea;
    QLabel* lEmpresaTransporte;
    QFrame* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;
};

} // namespace

// The add dialog on a real register, behind the real main window: the entry rules, the keys,
// and every way in and out.
class TestAgregarPasajero : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase() and kept for the whole run; the three members below are made
    // again for each test.
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<TempRegister> m_register;
    std::unique_ptr<Tmd> m_md;
    // A QPointer turns null when the window is deleted, so the delete in cleanup() leaves no stale
    // pointer behind.
    QPointer<TformMenuPrincipal> m_main;

    qm::Table* table() const { return m_md->tPasajero; }
    qint64 currentCodigo() const { return m_md->tPasajeroCodigo->value().toLongLong(); }
    // Looked up on each call, because init() makes a new main window for each test.
    qm::DataGrid* grid() const { return m_main->findChild<qm::DataGrid*>(QStringLiteral("tabla")); }

    // Opens the dialog as bAgregar does, but without its modal loop, so a test can drive it
    // step by step. The modal road itself is driven by addThroughMainWindow().
    TformAgregarPasajero* openDialog()
    {
        TformAgregarPasajero* dialog = qm::Application::instance()->createForm(formAgregarPasajero);
        dialog->show();
        dialog->activateWindow();
        // Keys and focus checks depend on an active window. A failure here is only a warning, so
        // the caller still gets its dialog and its own checks report what went wrong.
        if (!QTest::qWaitForWindowActive(dialog)) {
            qWarning("dialog not active");
        }
        return dialog;
    }

    // Presses bAgregar and runs script on the dialog inside its modal loop. A script that fails
    // leaves the dialog open; it is closed then so the test can report.
    void addThroughMainWindow(std::function<void(TformAgregarPasajero*)> script)
    {
        // Tells afterwards whether the dialog came up at all; without it, a button that opened
        // nothing would let the script's checks be skipped unnoticed.
        bool ran = false;
        // Arranged before the click, because the click stays inside the dialog's modal loop and
        // the lines after it run only when that loop has ended.
        qmtest::whenModal<TformAgregarPasajero>([&](TformAgregarPasajero* dialog) {
            ran = true;
            QPointer<TformAgregarPasajero> guard(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            script(dialog);
            // A failed QVERIFY or QCOMPARE returns from the script, not from the test, so the
            // failure is read from currentTestFailed(). guard is null when the script's last
            // action has already freed the dialog.
            if (guard && guard->isVisible() && QTest::currentTestFailed()) {
                guard->close();
            }
        });
        QPushButton* bAgregar = m_main->findChild<QPushButton*>(QStringLiteral("bAgregar"));
        QTest::mouseClick(bAgregar, Qt::LeftButton);
        QVERIFY(ran);
        QTRY_COMPARE(formAgregarPasajero, nullptr); // freed once its modal loop has ended
    }

    // Enters text the way the operator does: the focus comes in, the keys replace what is there.
    static void type(QWidget* edit, const QString& text)
    {
        // Moving the focus also matters for the edit that had it before: leaving an edit is what
        // writes its text into the field.
        edit->setFocus(Qt::TabFocusReason);
        QVERIFY(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        // Ctrl+A has selected the old text. keyClicks() with an empty string would send no key and
        // leave that text standing, so an empty value is entered with Delete.
        if (text.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
        } else {
            QTest::keyClicks(edit, text);
        }
    }

    // Chooses a medium with the keys: Home is the first item, End the last.
    static void choose(Controles* ui, const QString& medium)
    {
        ui->txtMedioT->setFocus(Qt::TabFocusReason);
        // Any text other than Aereo goes to the last item; the comparison below then catches a
        // medium that is not the one chosen.
        QTest::keyClick(ui->txtMedioT, medium == Aereo ? Qt::Key_Home : Qt::Key_End);
        QCOMPARE(ui->txtMedioT->currentText(), medium);
    }

    // The carrier is left out, because its inputs stay disabled until choose() has picked a
    // medium; callers type it afterwards. An empty argument clears its input.
    static void fill(Controles* ui, const QString& name, const QString& origin, const QString& destination,
                     const QString& date)
    {
        type(ui->txtPasajero, name);
        type(ui->txtCO, origin);
        type(ui->txtCD, destination);
        type(ui->txtFV, date);
        ui->txtPasajero->setFocus(Qt::TabFocusReason); // leaving the date writes it
    }

private Q_SLOTS:
    void initTestCase() { m_app = std::make_unique<qm::Application>(); }

    void init()
    {
        // The rows get Codigo 1 to 3 in this order, so the next passenger stored is number 4,
        // which registerOutOfReachWhenTheDialogOpens() relies on.
        m_register = std::make_unique<TempRegister>(
            QList<PassengerRow>{{QStringLiteral("Ana"), QStringLiteral("Lima"), QStringLiteral("Cusco"),
                                 QDate(2024, 3, 15), QStringLiteral("A"), QStringLiteral("Sol"), QString()},
                                {QStringLiteral("Luis"), QStringLiteral("Quito"), QStringLiteral("Loja"),
                                 QDate(2024, 4, 1), QStringLiteral("T"), QString(), QStringLiteral("Ruta")},
                                {QStringLiteral("Eva"), QStringLiteral("Tacna"), QStringLiteral("Puno"),
                                 QDate(2024, 5, 2), QStringLiteral("T"), QString(), QStringLiteral("Sur")}});
        m_md = std::make_unique<Tmd>();
        // The program's code reaches the module through this global, while m_md owns it. cleanup()
        // must therefore clear both.
        md = m_md.get();
        qm::ComponentRegistry::instance().registerModule(m_md.get());
        m_register->openWith(table());
        table()->moveBy(1); // Luis: a current record that is neither the first nor the last

        // The window comes after the table is open and placed on Luis, and has to be active before
        // a test sends it a click or a key.
        m_main = m_app->createForm(formMenuPrincipal);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowActive(m_main));
    }

    void cleanup()
    {
        // A test that stopped at a failed check can leave its dialog open. The dialog is bound to
        // the module's table, so it has to be gone before the module is; close() frees it later,
        // hence the wait.
        if (formAgregarPasajero) {
            formAgregarPasajero->close();
            QTRY_COMPARE(formAgregarPasajero, nullptr);
        }
        // Taken down from the outside in: the window that shows the table, the module that holds
        // it, then the register it was opened on. md is cleared so that it does not point to a
        // freed module.
        delete m_main;
        m_md.reset();
        md = nullptr;
        m_register.reset();
    }

    // Looks over the dialog as it first appears: window, insert state, inputs, captions and tab
    // order. Nothing is entered until the last step, where choosing a medium changes the tab
    // order.
    void opensOnANewEmptyRecord()
    {
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;

        QCOMPARE(dialog->windowTitle(), QStringLiteral("Agregar pasajero"));
        QCOMPARE(dialog->size(), QSize(374, 230));
        // Equal minimum and maximum sizes are what keeps the operator from resizing the window.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QVERIFY(!(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(dialog->windowFlags() & Qt::WindowCloseButtonHint);
        const QRect screen = dialog->screen()->availableGeometry();
        // Centred, give or take the frame, whose size is known only once shown.
        const QPoint offCentre = dialog->frameGeometry().center() - screen.center();
        // manhattanLength() adds the two offsets: 5 across and 3 down make 8 and pass, 5 and 4
        // make 9 and fail. Under Wine the position is not checked.
        QVERIFY2(underWine() || offCentre.manhattanLength() <= 8,
                 qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));

        QCOMPARE(table()->state(), TableState::Insert);
        // The grid in the main window shows the same table, so its row mark has to follow the
        // table into the insert state.
        QCOMPARE(grid()->mark(), qm::GridMark::Insert);
        for (QLineEdit* edit :
             {static_cast<QLineEdit*>(ui->txtPasajero), static_cast<QLineEdit*>(ui->txtCO),
              static_cast<QLineEdit*>(ui->txtCD), static_cast<QLineEdit*>(ui->txtFV),
              static_cast<QLineEdit*>(ui->txtLinea), static_cast<QLineEdit*>(ui->txtEmpresaT)}) {
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
            QVERIFY2(!edit->isReadOnly(), qPrintable(edit->objectName()));
        }
        // -1 is no choice at all, as distinct from either item; saving in this condition is what
        // the "no medium" row of saveChecksInOrder() tries.
        QCOMPARE(ui->txtMedioT->currentIndex(), -1);
        QCOMPARE(ui->txtMedioT->currentText(), QString());
        QCOMPARE(ui->txtMedioT->count(), 2);
        QCOMPARE(ui->txtMedioT->itemText(0), Aereo);
        QCOMPARE(ui->txtMedioT->itemText(1), Terrestre);
        QVERIFY(!ui->txtLinea->isEnabled() && !ui->lLineaAerea->isEnabled());
        QVERIFY(!ui->txtEmpresaT->isEnabled() && !ui->lEmpresaTransporte->isEnabled());
        // With neither flag set, Enter in an edit presses no button, which
        // enterInAnEditSavesNothing() tests by key.
        QVERIFY(!ui->Button1->isDefault() && !ui->Button1->autoDefault());
        QVERIFY(!ui->Button2->isDefault() && !ui->Button2->autoDefault());

        // Captions end three pixels left of their inputs.
        for (QLabel* label : {ui->Label2, ui->Label3, ui->Label4, ui->Label5, ui->Label6, ui->lLineaAerea,
                              ui->lEmpresaTransporte}) {
            // QRect::right() is left + width - 1. A caption at 58 with a width of 41 has right()
            // 98 and so ends at 99, three short of the inputs at 102.
            QCOMPARE(label->geometry().right() + 1, 99);
            // With the right edge fixed, a longer caption grows to the left. It must neither leave
            // the window nor be narrower than its text needs.
            QVERIFY2(label->x() >= 0 && label->width() >= label->sizeHint().width(),
                     qPrintable(label->objectName()));
        }
        QCOMPARE(ui->Panel1->frameShadow(), QFrame::Raised);
        QCOMPARE(ui->Panel1->focusPolicy(), Qt::NoFocus);

        // The focus starts in the name; Tab skips the closed carrier inputs.
        QCOMPARE(focusName(), QStringLiteral("txtPasajero"));
        // Seven presses: six reach the controls after the name and the seventh comes back to it,
        // which shows that the tab order is a closed ring.
        QStringList visited;
        for (int i = 0; i < 7; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << focusName();
        }
        QCOMPARE(visited,
                 (QStringList{"txtCO", "txtCD", "txtFV", "txtMedioT", "Button1", "Button2", "txtPasajero"}));

        // Land opens txtEmpresaT and leaves txtLinea disabled, so Tab from the list passes over
        // the airline and stops at the company.
        choose(ui, Terrestre);
        QTest::keyClick(ui->txtMedioT, Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("txtEmpresaT"));
    }

    // Where each control sits in the window. Captions size themselves to their text, so only
    // their top and right edge are fixed.
    void geometry_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("caption"); // null for inputs
        // No caption gives a null string and the text is then not compared. An empty caption is
        // not null, so it is compared.
        const auto row = [](const char* control, int x, int y, int w, int h, const char* caption = nullptr) {
            QTest::newRow(control) << QString::fromLatin1(control) << QRect(x, y, w, h)
                                   << (caption ? QString::fromUtf8(caption) : QString());
        };
        row("Label2", 58, 8, 41, 13, "Pasajero");
        row("Label3", 34, 34, 65, 13, "Ciudad origen");
        row("Label4", 29, 58, 70, 13, "Ciudad destino");
        row("Label5", 44, 83, 55, 13, "Fecha viaje");
        row("Label6", 20, 110, 79, 13, "Medio transporte");
        row("lLineaAerea", 41, 135, 58, 13, "Línea aérea");
        row("lEmpresaTransporte", 8, 159, 91, 13, "Empresa transporte");
        row("txtPasajero", 102, 6, 267, 21);
        row("txtCO", 102, 31, 199, 21);
        row("txtCD", 102, 56, 199, 21);
        row("txtFV", 102, 81, 134, 21);
        row("txtMedioT", 102, 107, 135, 21);
        row("txtLinea", 102, 133, 199, 21);
        row("txtEmpresaT", 102, 157, 199, 21);
        // A plain frame has no "text" property; reading it gives an empty string, which equals the
        // empty caption given here.
        row("Panel1", 6, 184, 363, 3, "");
        row("Button1", 7, 198, 75, 25, "&Guardar");
        row("Button2", 293, 198, 75, 25, "&Cancelar");
    }
    void geometry()
    {
        QFETCH(QString, control);
        QFETCH(QRect, rect);
        QFETCH(QString, caption);
        TformAgregarPasajero* dialog = openDialog();
        // Looked up as QWidget, the common base, so one test body serves labels, edits, the list,
        // the panel and the buttons.
        auto* widget = Controles::find<QWidget>(dialog, qPrintable(control));
        // A widget's geometry is relative to its parent, so the numbers in the table hold only for
        // direct children of the dialog.
        QCOMPARE(widget->parentWidget(), dialog);
        if (!caption.isNull()) {
            QCOMPARE(widget->property("text").toString(), caption);
        }
        if (qobject_cast<QLabel*>(widget)) {
            QCOMPARE(widget->y(), rect.y());
            // For Label2 the row gives 58 + 41 - 1 = 98 as the right edge; its real width may
            // differ with the font.
            QCOMPARE(widget->geometry().right(), rect.right());
        } else {
            QCOMPARE(widget->geometry(), rect);
        }
    }

    // Each row leaves something out and names the one complaint expected. The order is name,
    // origin, destination, date, medium, carrier. Rows with several gaps prove it: "no origin"
    // lacks everything after the name, yet only the origin is reported, and "date before medium"
    // lacks both of these.
    void saveChecksInOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("medium");
        QTest::addColumn<QString>("carrier"); // typed into whichever carrier input is open
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");

        const QString date = dateText(2025, 7, 1);
        QTest::newRow("nothing entered") << ""
                                         << ""
                                         << ""
                                         << ""
                                         << ""
                                         << ""
                                         << "Debe introducir el nombre del pasajero."
                                         << "txtPasajero";
        QTest::newRow("only the name missing") << ""
                                               << "Lima"
                                               << "Cusco" << date << Aereo << "Sol"
                                               << "Debe introducir el nombre del pasajero."
                                               << "txtPasajero";
        QTest::newRow("no origin") << "Ana"
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "Debe introducir la ciudad de origen."
                                   << "txtCO";
        QTest::newRow("no destination") << "Ana"
                                        << "Lima"
                                        << "" << date << Terrestre << "Ruta"
                                        << "Debe introducir la ciudad de destino."
                                        << "txtCD";
        QTest::newRow("date before medium") << "Ana"
                                            << "Lima"
                                            << "Cusco"
                                            << ""
                                            << ""
                                            << ""
                                            << "Debe introducir la fecha del viaje."
                                            << "txtFV";
        QTest::newRow("no medium") << "Ana"
                                   << "Lima"
                                   << "Cusco" << date << ""
                                   << ""
                                   << "Debe introducir el medio de transporte."
                                   << "txtMedioT";
        QTest::newRow("land without company") << "Ana"
                                              << "Lima"
                                              << "Cusco" << date << Terrestre << ""
                                              << "Debe introducir la empresa de transporte."
                                              << "txtEmpresaT";
        QTest::newRow("air without airline") << "Ana"
                                             << "Lima"
                                             << "Cusco" << date << Aereo << ""
                                             << "Debe introducir la línea aérea."
                                             << "txtLinea";
        // The name " " and the origin "  " count as entered, since the checks do not trim them.
        // The first complaint is therefore about the destination, which is really empty.
        QTest::newRow("blanks are not empty") << " "
                                              << "  "
                                              << ""
                                              << ""
                                              << ""
                                              << ""
                                              << "Debe introducir la ciudad de destino."
                                              << "txtCD";
    }
    void saveChecksInOrder()
    {
        QFETCH(QString, name);
        QFETCH(QString, origin);
        QFETCH(QString, destination);
        QFETCH(QString, date);
        QFETCH(QString, medium);
        QFETCH(QString, carrier);
        QFETCH(QString, message);
        QFETCH(QString, focus);

        const int records = table()->recordCount();
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        fill(ui, name, origin, destination, date);
        // Without a medium both carrier inputs are disabled and cannot take the focus, so the
        // carrier is typed only after a choice.
        if (!medium.isEmpty()) {
            choose(ui, medium);
            type(medium == Aereo ? ui->txtLinea : ui->txtEmpresaT, carrier);
        }

        ModalBoxWatcher boxes;
        QTest::mouseClick(ui->Button1, Qt::LeftButton);
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().caption, QStringLiteral("Warning"));
        QCOMPARE(boxes.last().icon, QMessageBox::Warning);
        QCOMPARE(boxes.last().text, message);
        QCOMPARE(boxes.last().buttons, QStringList{QStringLiteral("OK")});
        // The single button serves as default and as escape button, so Enter and Esc both close
        // the message.
        QCOMPARE(boxes.last().defaultButton, QStringLiteral("OK"));
        QCOMPARE(boxes.last().escapeButton, QStringLiteral("OK"));
        QTRY_COMPARE(focusName(), focus);

        // A second message would come through the event loop, so events run for a moment before
        // the count is taken as final.
        QTest::qWait(50);
        QCOMPARE(boxes.count(), 1); // one message per attempt
        QVERIFY(dialog->isVisible());
        QCOMPARE(table()->state(), TableState::Insert);
        // The record being entered does not count until it is stored, so the number is still the
        // one from before the dialog opened.
        QCOMPARE(table()->recordCount(), records);
        // Null even in the rows that chose a medium: the choice stays in the list and its code
        // reaches the field only in a save that passes the checks.
        QVERIFY(m_md->tPasajeroMedio_transporte->isNull());
    }

    // In "air, then land" the airline LATAM is typed first and then given up for a company. The
    // expected airline is empty, so the carrier of the abandoned medium must not be stored.
    void savesWithTheMediumCode_data()
    {
        QTest::addColumn<QStringList>("choices"); // media chosen in turn, each followed by its carrier
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("airline");
        QTest::addColumn<QString>("company");

        QTest::newRow("air") << QStringList{Aereo, "LATAM"} << "A"
                             << "LATAM"
                             << "";
        QTest::newRow("land") << QStringList{Terrestre, "Cruz del Sur"} << "T"
                              << ""
                              << "Cruz del Sur";
        QTest::newRow("air, then land") << QStringList{Aereo, "LATAM", Terrestre, "Cruz del Sur"} << "T"
                                        << ""
                                        << "Cruz del Sur";
        QTest::newRow("land, then air") << QStringList{Terrestre, "Cruz del Sur", Aereo, "LATAM"} << "A"
                                        << "LATAM"
                                        << "";
        QTest::newRow("blanks only") << QStringList{Terrestre, " "} << "T"
                                     << ""
                                     << " ";
    }
    void savesWithTheMediumCode()
    {
        QFETCH(QStringList, choices);
        QFETCH(QString, code);
        QFETCH(QString, airline);
        QFETCH(QString, company);

        // Only the "blanks only" row expects a single blank as company. It enters blanks for name
        // and cities too, and they have to be stored as typed, not trimmed and not refused.
        const bool blanks = company == QStringLiteral(" ");
        const QString name = blanks ? QStringLiteral("  ") : QStringLiteral("Rosa");
        const QString city = blanks ? QStringLiteral(" ") : QStringLiteral("Arequipa");
        // Read from the register before the add. The new Codigo is only required to be above it,
        // so the test does not depend on an exact number.
        const qint64 highest =
            m_register->value(QStringLiteral("SELECT MAX(Codigo) FROM pasajero")).toLongLong();
        const int records = table()->recordCount();
        ModalBoxWatcher boxes;

        addThroughMainWindow([&](TformAgregarPasajero* dialog) {
            Controles c(dialog);
            Controles* ui = &c;
            QCOMPARE(table()->state(), TableState::Insert);
            fill(ui, name, city, city, dateText(2025, 8, 9));
            // i is a medium and i + 1 its carrier, hence the step of two. In each round exactly
            // one carrier is open, with its label, and the other input has been emptied, whatever
            // was typed into it the round before.
            for (qsizetype i = 0; i < choices.size(); i += 2) {
                const bool air = choices.at(i) == Aereo;
                choose(ui, choices.at(i));
                QCOMPARE(ui->txtLinea->isEnabled(), air);
                QCOMPARE(ui->lLineaAerea->isEnabled(), air);
                QCOMPARE(ui->txtEmpresaT->isEnabled(), !air);
                QCOMPARE(ui->lEmpresaTransporte->isEnabled(), !air);
                QVERIFY((air ? ui->txtEmpresaT : ui->txtLinea)->text().isEmpty());
                type(air ? ui->txtLinea : ui->txtEmpresaT, choices.at(i + 1));
            }
            // The keys go to the carrier input, which still has the focus. Its text must be saved
            // without being left first, unlike a date; see
            // dateReachesTheFieldOnlyWhenItsEditIsLeft().
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
        });

        QCOMPARE(boxes.count(), 0);
        QCOMPARE(table()->state(), TableState::Browse);
        QCOMPARE(table()->recordCount(), records + 1);
        QVERIFY(currentCodigo() > highest);
        // The table stays on the record just stored, so its fields can be read here without
        // looking the passenger up.
        QCOMPARE(m_md->tPasajeroNombre_pasajero->text(), name);
        QCOMPARE(m_md->tPasajeroCiudad_origen->text(), city);
        QCOMPARE(m_md->tPasajeroFecha_viaje->value().toDate(), QDate(2025, 8, 9));
        QCOMPARE(m_md->tPasajeroMedio_transporte->text(), code);
        QCOMPARE(m_md->tPasajeroLinea_aerea->text(), airline);
        QCOMPARE(m_md->tPasajeroEmpresa_transporte->text(), company);
        // Stored, not just held by the cursor.
        QCOMPARE(m_register
                     ->value(QStringLiteral("SELECT Medio_transporte FROM pasajero WHERE Codigo = ?"),
                             {currentCodigo()})
                     .toString(),
                 code);

        // The grid's current row is the new passenger, with its Codigo.
        QCOMPARE(grid()->mark(), qm::GridMark::Current);
        QCOMPARE(grid()->cellText(grid()->currentRow(), 0), QString::number(currentCodigo()));
    }

    // Follows one airline through edit and field. Choosing land empties the edit but not the
    // field, so after going back to air the edit is empty while the field still holds "Sky".
    // Saving goes by the edit and complains; the focus then enters txtLinea, which makes it show
    // the field's text again.
    void reChosenMediumBringsTheStoredCarrierBackOnEntering()
    {
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        fill(ui, QStringLiteral("Rosa"), QStringLiteral("Lima"), QStringLiteral("Ica"), dateText(2025, 1, 1));
        choose(ui, Aereo);
        type(ui->txtLinea, QStringLiteral("Sky"));
        choose(ui, Terrestre); // leaving txtLinea wrote "Sky" into the field first
        QCOMPARE(m_md->tPasajeroLinea_aerea->text(), QStringLiteral("Sky"));
        choose(ui, Aereo);
        QCOMPARE(ui->txtLinea->text(), QString()); // emptied, not written yet

        ModalBoxWatcher boxes;
        QTest::keyClick(ui->txtMedioT, Qt::Key_G, Qt::AltModifier);
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, QStringLiteral("Debe introducir la línea aérea."));
        QTRY_COMPARE(focusName(), QStringLiteral("txtLinea"));
        QCOMPARE(ui->txtLinea->text(), QStringLiteral("Sky"));
    }

    // A letter typed on the closed list picks the item that begins with it, in lower case too.
    // That road must open and close the carrier inputs just as the Home and End keys of choose()
    // do.
    void typedLetterAppliesTheMediumRule()
    {
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        ui->txtMedioT->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(ui->txtMedioT, QStringLiteral("t"));
        QCOMPARE(ui->txtMedioT->currentText(), Terrestre);
        QVERIFY(ui->txtEmpresaT->isEnabled() && ui->lEmpresaTransporte->isEnabled());
        QVERIFY(!ui->txtLinea->isEnabled() && !ui->lLineaAerea->isEnabled());
    }

    // Two attempts with the same keys. In the first the date is visible in its edit but not yet in
    // the field, so the save reports it as missing; after Tab the field has it and the save goes
    // through.
    void dateReachesTheFieldOnlyWhenItsEditIsLeft()
    {
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        fill(ui, QStringLiteral("Rosa"), QStringLiteral("Lima"), QStringLiteral("Ica"), QString());
        choose(ui, Terrestre);
        type(ui->txtEmpresaT, QStringLiteral("Oltursa"));
        // fill() was given no date, and every other input is complete. The date typed here is thus
        // the one thing the first attempt can complain about, and the focus is still in its edit.
        type(ui->txtFV, dateText(2025, 2, 3));

        ModalBoxWatcher boxes;
        QTest::keyClick(ui->txtFV, Qt::Key_G, Qt::AltModifier); // the focus stays in txtFV
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, QStringLiteral("Debe introducir la fecha del viaje."));
        QCOMPARE(focusName(), QStringLiteral("txtFV"));
        QCOMPARE(ui->txtFV->text(), dateText(2025, 2, 3));
        QVERIFY(m_md->tPasajeroFecha_viaje->isNull());

        // A successful save closes and frees the dialog. guard turning null is the sign of that,
        // and dialog and ui must not be used afterwards.
        QPointer<TformAgregarPasajero> guard(dialog);
        QTest::keyClick(ui->txtFV, Qt::Key_Tab);
        QCOMPARE(m_md->tPasajeroFecha_viaje->value().toDate(), QDate(2025, 2, 3));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_G, Qt::AltModifier);
        QTRY_VERIFY(guard.isNull());
        // Still the one message from the first attempt, so the second raised none.
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(m_md->tPasajeroNombre_pasajero->text(), QStringLiteral("Rosa"));
        QCOMPARE(table()->state(), TableState::Browse);
    }

    // Follows a date that cannot be read through each way of leaving its edit. Tab, the save
    // button and the cancel button each bring one more message, three in all, and Esc brings none.
    void invalidDateIsRefused()
    {
        const qint64 before = currentCodigo();
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        type(ui->txtPasajero, QStringLiteral("Rosa"));
        // February has no 30th, and the trailing letter is no part of a date. The message has to
        // quote the text just as it was typed.
        type(ui->txtFV, QStringLiteral("30/02/2025x"));

        ModalBoxWatcher boxes;
        QTest::keyClick(ui->txtFV, Qt::Key_Tab);
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().text, QStringLiteral("'30/02/2025x' is not a valid date."));
        QTRY_COMPARE(focusName(), QStringLiteral("txtFV"));
        // The refused text is kept and wholly selected, so the next key the operator types
        // replaces it.
        QCOMPARE(ui->txtFV->selectedText(), QStringLiteral("30/02/2025x"));
        QVERIFY(m_md->tPasajeroFecha_viaje->isNull());

        // A click on a button first reports the date again and is dropped.
        QTest::mouseClick(ui->Button1, Qt::LeftButton);
        QTRY_COMPARE(boxes.count(), 2);
        QCOMPARE(boxes.last().text, QStringLiteral("'30/02/2025x' is not a valid date."));
        QTRY_COMPARE(focusName(), QStringLiteral("txtFV"));
        QTest::mouseClick(ui->Button2, Qt::LeftButton);
        QTRY_COMPARE(boxes.count(), 3);
        // Even the cancel button leaves the dialog open here, because clicking it would take the
        // focus out of the refused date.
        QVERIFY(dialog->isVisible());

        // Esc cancels without a word about the date.
        QPointer<TformAgregarPasajero> guard(dialog);
        QTest::keyClick(ui->txtFV, Qt::Key_Escape);
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(boxes.count(), 3);
        QCOMPARE(table()->state(), TableState::Browse);
        // Cancelling puts the cursor back on the passenger who was current before the insert, not
        // on the first or the last one.
        QCOMPARE(currentCodigo(), before);
    }

    void textInputsTakeFiftyCharacters_data()
    {
        QTest::addColumn<QString>("edit");
        for (const char* name : {"txtPasajero", "txtCO", "txtCD", "txtLinea", "txtEmpresaT"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }
    void textInputsTakeFiftyCharacters()
    {
        QFETCH(QString, edit);
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        // The carrier input under test has to be enabled before it can be typed into. For the
        // other inputs either medium would do.
        choose(ui, edit == QStringLiteral("txtEmpresaT") ? Terrestre : Aereo);
        auto* input = dialog->findChild<QLineEdit*>(edit);
        // One letter more than fits: 51 are typed and 50 must remain, with the last one dropped
        // rather than the whole text refused.
        type(input, QString(51, QLatin1Char('n')));
        QCOMPARE(input->text(), QString(50, QLatin1Char('n')));
        // The date edit is not held to the fifty characters of the text inputs.
        QVERIFY(ui->txtFV->maxLength() > 50);
    }

    // The strings choose the branch in cancelAddsNothing(). One that matches no branch there
    // closes the window, so a new road needs a branch of its own as well as a row.
    void cancelAddsNothing_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("button") << "button";
        QTest::newRow("Alt+C") << "alt+c";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("close box") << "close box";
    }
    void cancelAddsNothing()
    {
        QFETCH(QString, road);
        // Luis's number, since init() left the cursor on him. Both the table and the grid have to
        // be back on it in the end.
        const qint64 before = currentCodigo();
        const int records = table()->recordCount();
        ModalBoxWatcher boxes;

        addThroughMainWindow([&](TformAgregarPasajero* dialog) {
            Controles c(dialog);
            Controles* ui = &c;
            type(ui->txtPasajero, QStringLiteral("Nadie"));
            type(ui->txtCO, QStringLiteral("Ninguna")); // the name is written, the origin pending
            if (road == QStringLiteral("button")) {
                QTest::mouseClick(ui->Button2, Qt::LeftButton);
            } else if (road == QStringLiteral("alt+c")) {
                QTest::keyClick(ui->txtCO, Qt::Key_C, Qt::AltModifier);
            } else if (road == QStringLiteral("esc")) {
                QTest::keyClick(ui->txtCO, Qt::Key_Escape);
            } else {
                dialog->close(); // what the close box and Alt+F4 do
            }
        });

        QCOMPARE(boxes.count(), 0);
        QCOMPARE(table()->state(), TableState::Browse);
        QCOMPARE(table()->recordCount(), records);
        QCOMPARE(currentCodigo(), before);
        // Asks the register itself, where recordCount() above asks the open table; both must say
        // that nothing was added.
        QCOMPARE(m_register->rowCount(), records);
        QCOMPARE(grid()->mark(), qm::GridMark::Current);
        QCOMPARE(grid()->cellText(grid()->currentRow(), 0), QString::number(before));
    }

    // Esc has two meanings here. Sent to the dropped list it closes that list and chooses nothing;
    // sent again to the dialog it cancels the insert and the dialog is freed.
    void escWithTheListDroppedOnlyClosesTheList()
    {
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        QPointer<TformAgregarPasajero> guard(dialog);
        ui->txtMedioT->setFocus(Qt::TabFocusReason);
        ui->txtMedioT->showPopup();
        QTRY_VERIFY(ui->txtMedioT->view()->isVisible());
        QTest::keyClick(ui->txtMedioT->view(), Qt::Key_Escape);
        QTRY_VERIFY(!ui->txtMedioT->view()->isVisible());
        // If the first Esc had reached the dialog as well, its closing would need the event loop,
        // so events run a little before the dialog is checked.
        QTest::qWait(20);
        QVERIFY(guard && dialog->isVisible());
        QCOMPARE(ui->txtMedioT->currentIndex(), -1);

        // A dropped-down list takes no activation on a desktop; the test platform's does.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(guard.isNull());
    }

    void enterInAnEditSavesNothing()
    {
        TformAgregarPasajero* dialog = openDialog();
        Controles c(dialog);
        Controles* ui = &c;
        ModalBoxWatcher boxes;
        QTest::keyClick(ui->txtPasajero, Qt::Key_Return);
        // Gives a message raised by mistake the time to appear before none are counted.
        QTest::qWait(50);
        QCOMPARE(boxes.count(), 0);
        QVERIFY(dialog->isVisible());

        // Enter on a focused button presses it.
        ui->Button1->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ui->Button1, Qt::Key_Return);
        QTRY_COMPARE(boxes.count(), 1);
        // The complaint about the empty name is the first of the save checks, so it proves that
        // Enter on the button ran the save.
        QCOMPARE(boxes.last().text, QStringLiteral("Debe introducir el nombre del pasajero."));
    }

    // The first add leaves Rosa as the current passenger. The second dialog opens over her record,
    // so her name or airline in its inputs would mean that they show the current record and not a
    // new one.
    void secondAddStartsClean()
    {
        addThroughMainWindow([&](TformAgregarPasajero* dialog) {
            Controles c(dialog);
            Controles* ui = &c;
            fill(ui, QStringLiteral("Rosa"), QStringLiteral("Lima"), QStringLiteral("Ica"),
                 dateText(2025, 1, 1));
            choose(ui, Aereo);
            type(ui->txtLinea, QStringLiteral("Sky"));
            QTest::keyClick(ui->txtLinea, Qt::Key_G, Qt::AltModifier);
        });
        const qint64 first = currentCodigo();
        QCOMPARE(m_md->tPasajeroNombre_pasajero->text(), QStringLiteral("Rosa"));

        addThroughMainWindow([&](TformAgregarPasajero* dialog) {
            Controles c(dialog);
            Controles* ui = &c;
            QCOMPARE(ui->txtPasajero->text(), QString());
            QCOMPARE(ui->txtLinea->text(), QString());
            QCOMPARE(ui->txtMedioT->currentIndex(), -1);
            QVERIFY(!ui->txtLinea->isEnabled() && !ui->lLineaAerea->isEnabled());
            QVERIFY(!ui->txtEmpresaT->isEnabled() && !ui->lEmpresaTransporte->isEnabled());
            QCOMPARE(focusName(), QStringLiteral("txtPasajero"));
            QTest::keyClick(ui->txtPasajero, Qt::Key_Escape);
        });
        // Cancelling the second add returns to Rosa, the passenger stored by the first, and not to
        // Luis, who was current when the test began.
        QCOMPARE(currentCodigo(), first);
    }

    // Every stored passenger, field by field, as another program reads them.
    QStringList storedRows() const
    {
        // This order fixes the layout of a row: Codigo, then these seven, parted by bars. The text
        // compared in registerOutOfReachWhenTheDialogOpens() depends on it.
        static const QStringList columns = {"Nombre_pasajero", "Ciudad_origen",    "Ciudad_destino", "Fecha_viaje",
                                            "Medio_transporte", "Linea_aerea", "Empresa_transporte"};
        QStringList rows;
        const qint64 last = m_register->value(QStringLiteral("SELECT MAX(Codigo) FROM pasajero")).toLongLong();
        // Codigo starts at 1, so counting up to the highest covers the stored rows. An empty table
        // has no highest number; it reads as 0 and gives an empty list.
        for (qint64 codigo = 1; codigo <= last; ++codigo) {
            QStringList row{QString::number(codigo)};
            for (const QString& column : columns) {
                // A column name cannot be bound as a value, so it is put into the text from the
                // fixed list above; codigo is bound.
                row << m_register->value(QStringLiteral("SELECT %1 FROM pasajero WHERE Codigo = ?").arg(column),
                                         {codigo})
                           .toString();
            }
            rows << row.join(QLatin1Char('|'));
        }
        return rows;
    }

    // The register out of reach when the dialog opens: no new record could be started, so the
    // dialog shows none, and what is typed never reaches the passenger current behind it. The
    // first key once the register is back starts the new passenger; Esc, Cancelar and the close
    // box need no register at all.
    void registerOutOfReachWhenTheDialogOpens_data()
    {
        // Only "save" brings the register back while the dialog is open. On the other three roads
        // it stays away until the dialog has closed.
        QTest::addColumn<QString>("road");
        QTest::newRow("typed once it is back, saved") << QStringLiteral("save");
        QTest::newRow("Esc while it is away") << QStringLiteral("esc");
        QTest::newRow("Cancelar while it is away") << QStringLiteral("button");
        QTest::newRow("close box while it is away") << QStringLiteral("close");
    }
    void registerOutOfReachWhenTheDialogOpens()
    {
        QFETCH(QString, road);
        // The table is closed before RegisterOutage takes it over and is in use again straight
        // after. Its position is lost by that, which is why the step to Luis is repeated.
        table()->close();
        RegisterOutage outage(*m_register, table());
        table()->moveBy(1); // Luis, as in every test here
        // Read before down(), while the register can still be reached; the rows are compared at
        // the end.
        const QStringList before = storedRows();
        ModalBoxWatcher boxes;
        outage.down();

        addThroughMainWindow([&](TformAgregarPasajero* dialog) {
            Controles c(dialog);
            Controles* ui = &c;
            QCOMPARE(boxes.count(), 1); // the insert's failure, before the dialog shows
            QCOMPARE(boxes.last().icon, QMessageBox::Critical);
            QCOMPARE(table()->state(), TableState::Browse);
            // The state alone reads Browse both in plain browsing and here, where an insert was
            // asked for and refused. isInsertPending() tells the two apart.
            QVERIFY(table()->isInsertPending());
            QCOMPARE(ui->txtPasajero->text(), QString()); // never Luis, who is current behind it
            QCOMPARE(ui->txtCO->text(), QString());

            QTest::keyClicks(ui->txtPasajero, QStringLiteral("x"));
            QTRY_COMPARE(boxes.count(), 2); // still away: asked again, refused again
            QCOMPARE(table()->state(), TableState::Browse);
            QCOMPARE(ui->txtPasajero->text(), QString());

            if (road == QStringLiteral("esc")) {
                QTest::keyClick(ui->txtPasajero, Qt::Key_Escape);
                return;
            }
            if (road == QStringLiteral("button")) {
                QTest::mouseClick(ui->Button2, Qt::LeftButton);
                return;
            }
            if (road == QStringLiteral("close")) {
                dialog->close();
                return;
            }
            outage.up();
            // Only the "save" road gets this far. Typing starts the record that was pending, and
            // the check for "Rosa" below shows that no letter was lost in doing so.
            fill(ui, QStringLiteral("Rosa"), QStringLiteral("Lima"), QStringLiteral("Ica"), dateText(2025, 1, 1));
            QCOMPARE(table()->state(), TableState::Insert);
            QCOMPARE(ui->txtPasajero->text(), QStringLiteral("Rosa"));
            choose(ui, Aereo);
            type(ui->txtLinea, QStringLiteral("Sky"));
            QTest::keyClick(ui->txtLinea, Qt::Key_G, Qt::AltModifier);
        });
        // The roads that closed the dialog during the outage need this before storedRows() can
        // read again; on the "save" road the register is already back.
        outage.up();

        // One message from opening the dialog and one from the "x". Neither closing it nor saving
        // after the return adds a third.
        QCOMPARE(boxes.count(), 2);
        QCOMPARE(table()->state(), TableState::Browse);
        QVERIFY(!table()->isInsertPending());
        QStringList after = storedRows();
        if (road == QStringLiteral("save")) {
            QCOMPARE(after.size(), before.size() + 1);
            // Three passengers were stored before, so the new one is number 4 and its row begins
            // "4|Rosa|Lima|Ica|". The row is then removed, so that one comparison at the end
            // proves the older rows untouched on each road.
            QVERIFY2(after.last().startsWith(QStringLiteral("4|Rosa|Lima|Ica|")), qPrintable(after.last()));
            after.removeLast();
        }
        QCOMPARE(after, before);
    }

    // The new passenger was started, then the register went away: Cancelar and Esc still close
    // the dialog with nothing stored, and say that the register could not be read again.
    void discardingNeedsNoRegister_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("Cancelar") << QStringLiteral("button");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("close box") << QStringLiteral("close");
    }
    // Differs from registerOutOfReachWhenTheDialogOpens() in when the register goes away: here the
    // insert has begun and a name is typed, so there is a record to throw away.
    void discardingNeedsNoRegister()
    {
        QFETCH(QString, road);
        table()->close();
        RegisterOutage outage(*m_register, table());
        table()->moveBy(1);
        const QStringList before = storedRows();
        ModalBoxWatcher boxes;

        addThroughMainWindow([&](TformAgregarPasajero* dialog) {
            Controles c(dialog);
            Controles* ui = &c;
            type(ui->txtPasajero, QStringLiteral("Nadie"));
            outage.down();
            if (road == QStringLiteral("button")) {
                QTest::mouseClick(ui->Button2, Qt::LeftButton);
            } else if (road == QStringLiteral("esc")) {
                QTest::keyClick(ui->txtPasajero, Qt::Key_Escape);
            } else {
                dialog->close();
            }
        });
        // A lower bound, because the test does not fix how many attempts to read fail on the way
        // out. The first message has to be an error.
        QVERIFY(boxes.count() >= 1);
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(table()->state(), TableState::Browse);
        // The grid keeps what it showed, marked as not current, rather than an empty register.
        QVERIFY(grid()->heldRowCount() >= before.size());
        QVERIFY(!grid()->unreadableNotice().isEmpty());
        outage.up();
        QCOMPARE(storedRows(), before);
        // The register is back, but the table has to be used again before it is read. The moves do
        // that, and the notice on the grid must then disappear.
        table()->moveBy(0);
        table()->first();
        QTRY_VERIFY(grid()->unreadableNotice().isEmpty());
    }

    // A closed table cannot take a new record, yet the dialog must open and close. Its inputs are
    // read-only and stay empty, so a save stops at the ordinary check for the name and never gets
    // as far as the table.
    void closedTableStillOpensTheDialog()
    {
        table()->close();
        ModalBoxWatcher boxes;
        // addThroughMainWindow() already proves that the script started. This flag proves that it
        // got through its comparisons, since a failed one returns early.
        bool checked = false;
        addThroughMainWindow([&](TformAgregarPasajero* dialog) {
            Controles c(dialog);
            Controles* ui = &c;
            QCOMPARE(boxes.count(), 1); // shown before the dialog
            QCOMPARE(boxes.last().icon, QMessageBox::Critical);
            QCOMPARE(boxes.last().text,
                     QStringLiteral("tPasajero: Cannot perform this operation on a closed dataset."));
            QVERIFY(ui->txtPasajero->isReadOnly());
            QTest::keyClicks(ui->txtPasajero, QStringLiteral("abc"));
            QCOMPARE(ui->txtPasajero->text(), QString());

            QTest::keyClick(ui->txtPasajero, Qt::Key_G, Qt::AltModifier);
            QTRY_COMPARE(boxes.count(), 2);
            QCOMPARE(boxes.last().text, QStringLiteral("Debe introducir el nombre del pasajero."));
            checked = true;
            // There is no insert to cancel, but Esc still has to close the dialog, and quietly:
            // the count below stays at two and the table stays closed.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        QVERIFY(checked);
        QCOMPARE(boxes.count(), 2);
        QCOMPARE(table()->state(), TableState::Closed);
    }
};

QTEST_MAIN(TestAgregarPasajero)
#include "test_agregarpasajero.moc"
