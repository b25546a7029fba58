// The search dialog: its layout, its two shapes, finding a passenger by exact name, the medium
// it chooses by itself, and the keys it answers.
#include "BuscarFixture.h"
#include "Wine.h"

#include <QFrame>
#include <QScreen>
#include <QSignalSpy>

class TestBuscarPasajero : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_app = std::make_unique<qm::Application>();
        m_app->setTitle(QStringLiteral("Quelmora"));
    }

    void init() { m_mundo = std::make_unique<MundoBuscar>(); }

    void cleanup() { m_mundo.reset(); }

    void layout()
    {
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QCOMPARE(v.d->objectName(), QStringLiteral("formBuscarPasajero"));
        QCOMPARE(v.d->windowTitle(), QStringLiteral("Buscar pasajero"));
        QCOMPARE(v.d->size(), QSize(395, 289));
        QCOMPARE(v.d->minimumSize(), v.d->maximumSize());
        const Qt::WindowFlags flags = v.d->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        QCOMPARE(v.txtNombre->maxLength(), 32767);
        auto* panel1 = v.hijo<QFrame>("Panel1");
        QCOMPARE(panel1->frameShadow(), QFrame::Raised);
        QCOMPARE(panel1->focusPolicy(), Qt::NoFocus);
        for (QPushButton* b : v.d->findChildren<QPushButton*>()) {
            QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
        }

        // Captions end three pixels left of their inputs, whatever the font's widths.
        QCOMPARE(v.hijo<QLabel>("Label1")->geometry().right() + 1, 49);
        for (const char* name :
             {"Label2", "Label3", "Label4", "Label5", "Label6", "lLineaAerea", "lEmpresaTransporte"}) {
            QLabel* label = v.hijo<QLabel>(name);
            QCOMPARE(label->geometry().right() + 1, 99);
            QVERIFY2(label->width() >= label->sizeHint().width(), name);
        }
        QVERIFY(!v.lLineaAerea->isEnabled() && !v.txtLinea->isEnabled());
        QVERIFY(!v.lEmpresaTransporte->isEnabled() && !v.txtEmpresaT->isEnabled());
        QCOMPARE(v.txtMedioT->currentIndex(), -1);
        QCOMPARE(v.txtMedioT->itemText(0), QStringLiteral("Aéreo"));
        QCOMPARE(v.txtMedioT->itemText(1), QStringLiteral("Terrestre"));
    }

    // Where each control sits, in its parent's coordinates: the search line in the window, the
    // passenger's inputs in the group. Captions size themselves to their text, so only their
    // top and right edge are fixed.
    void geometry_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("padre");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("texto"); // caption; null for inputs
        const auto fila = [](const char* padre, const char* control, int x, int y, int w, int h,
                             const char* texto = nullptr) {
            QTest::newRow(control) << QString::fromLatin1(control) << QString::fromLatin1(padre)
                                   << QRect(x, y, w, h) << (texto ? QString::fromUtf8(texto) : QString());
        };
        fila("formBuscarPasajero", "Label1", 8, 7, 41, 13, "Pasajero");
        fila("formBuscarPasajero", "txtNombre", 52, 5, 241, 21);
        fila("formBuscarPasajero", "bBuscar", 296, 3, 44, 25, "&Buscar");
        fila("formBuscarPasajero", "gDatos", 8, 32, 380, 248, "Datos ");
        fila("formBuscarPasajero", "bVolver", 343, 3, 44, 25, "&Volver");
        fila("gDatos", "Label2", 58, 24, 41, 13, "Pasajero");
        fila("gDatos", "Label3", 34, 50, 65, 13, "Ciudad origen");
        fila("gDatos", "Label4", 29, 74, 70, 13, "Ciudad destino");
        fila("gDatos", "Label5", 44, 99, 55, 13, "Fecha viaje");
        fila("gDatos", "Label6", 20, 126, 79, 13, "Medio transporte");
        fila("gDatos", "lLineaAerea", 41, 151, 58, 13, "Línea aérea");
        fila("gDatos", "lEmpresaTransporte", 8, 175, 91, 13, "Empresa transporte");
        fila("gDatos", "txtPasajero", 102, 22, 267, 21);
        fila("gDatos", "txtCO", 102, 47, 199, 21);
        fila("gDatos", "txtCD", 102, 72, 199, 21);
        fila("gDatos", "txtFV", 102, 97, 134, 21);
        fila("gDatos", "txtLinea", 102, 149, 199, 21);
        fila("gDatos", "txtEmpresaT", 102, 173, 199, 21);
        fila("gDatos", "Panel1", 6, 200, 363, 3, "");
        fila("gDatos", "Button1", 7, 214, 101, 25, "&Guardar cambios");
        fila("gDatos", "bCancelar", 293, 214, 75, 25, "&Cancelar");
        fila("gDatos", "txtMedioT", 102, 123, 135, 21);
    }
    void geometry()
    {
        QFETCH(QString, control);
        QFETCH(QString, padre);
        QFETCH(QRect, rect);
        QFETCH(QString, texto);
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        auto* w = v.hijo<QWidget>(qPrintable(control));
        QCOMPARE(w->parentWidget()->objectName(), padre);
        if (!texto.isNull()) {
            auto* grupo = qobject_cast<QGroupBox*>(w);
            QCOMPARE(grupo ? grupo->title() : w->property("text").toString(), texto);
        }
        if (qobject_cast<QLabel*>(w)) {
            QCOMPARE(w->y(), rect.y());
            QCOMPARE(w->geometry().right(), rect.right());
        } else {
            QCOMPARE(w->geometry(), rect);
        }
    }

    void tabOrder_data()
    {
        QTest::addColumn<bool>("desdeTabla");
        QTest::addColumn<QString>("medio"); // typed into txtMedioT first
        QTest::addColumn<QStringList>("orden");
        QTest::newRow("compacta") << false << ""
                                  << QStringList{"txtNombre", "bBuscar", "bVolver", "txtNombre"};
        // The carrier edits are disabled until a medium is chosen, so Tab passes them by.
        QTest::newRow("completa") << true << ""
                                  << QStringList{"txtNombre", "bBuscar", "txtPasajero", "txtCO",
                                                 "txtCD",     "txtFV",   "Button1",     "bCancelar",
                                                 "txtMedioT", "bVolver", "txtNombre"};
        QTest::newRow("línea aérea") << true << "a"
                                     << QStringList{"txtNombre", "bBuscar",   "txtPasajero", "txtCO",
                                                    "txtCD",     "txtFV",     "txtLinea",    "Button1",
                                                    "bCancelar", "txtMedioT", "bVolver",     "txtNombre"};
        QTest::newRow("empresa") << true << "t"
                                 << QStringList{"txtNombre", "bBuscar",   "txtPasajero", "txtCO",
                                                "txtCD",     "txtFV",     "txtEmpresaT", "Button1",
                                                "bCancelar", "txtMedioT", "bVolver",     "txtNombre"};
    }
    void tabOrder()
    {
        QFETCH(bool, desdeTabla);
        QFETCH(QString, medio);
        QFETCH(QStringList, orden);
        VistaBuscar v(m_mundo->abrir(desdeTabla));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        if (!medio.isEmpty()) {
            v.txtMedioT->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(v.txtMedioT, medio);
            v.txtNombre->setFocus(Qt::TabFocusReason);
        }
        QStringList visto{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < orden.size(); ++i) {
            v.tecla(Qt::Key_Tab);
            visto << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visto, orden);
    }

    // Compact at first, full once somebody is found, compact again when nobody is; the window
    // is centred for the height it has when shown and keeps its top-left corner afterwards.
    void shapes()
    {
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QVERIFY(v.compacta());
        QCOMPARE(v.d->width(), 395);
        const QRect pantalla = v.d->screen()->availableGeometry();
        // Within the frame's few pixels: centred for 289 would be over a hundred off.
        QVERIFY(underWine() || qAbs(v.d->frameGeometry().center().y() - pantalla.center().y()) <= 4);
        const QPoint esquina = v.d->geometry().topLeft();

        v.buscar(QStringLiteral("Luis Gómez"));
        QVERIFY(v.completa());
        QCOMPARE(v.d->geometry().topLeft(), esquina);
        for (QWidget* w : v.gDatos->findChildren<QWidget*>()) {
            QVERIFY2(v.gDatos->rect().contains(w->geometry()), qPrintable(w->objectName()));
        }
        QVERIFY(v.d->rect().contains(v.gDatos->geometry()));

        v.buscar(QStringLiteral("Nadie"));
        QVERIFY(v.compacta());
        QCOMPARE(v.d->geometry().topLeft(), esquina);
        QVERIFY(v.d->rect().contains(v.bVolver->geometry()));
    }

    void opensFullFromTheGrid()
    {
        m_mundo->tabla()->locate(QStringLiteral("Codigo"), QStringLiteral("2"));
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QVERIFY(v.completa());
        QCOMPARE(QApplication::focusWidget(), v.txtNombre);
        QCOMPARE(v.txtNombre->text(), QString());
        QCOMPARE(v.txtPasajero->text(), QStringLiteral("Luis Gómez"));
        QCOMPARE(v.txtEmpresaT->text(), QStringLiteral("Flota Imbabura"));
        QCOMPARE(v.txtMedioT->currentIndex(), -1);
        // The search dialog only reads the flag when it is created.
        formMenuPrincipal->desdeTabla = false;
        QVERIFY(v.completa());
    }

    void emptyName_data()
    {
        QTest::addColumn<bool>("desdeTabla");
        QTest::newRow("compacta") << false;
        QTest::newRow("completa") << true;
    }
    void emptyName()
    {
        QFETCH(bool, desdeTabla);
        m_mundo->tabla()->locate(QStringLiteral("Codigo"), QStringLiteral("3"));
        VistaBuscar v(m_mundo->abrir(desdeTabla));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.bBuscar->setFocus();

        v.tecla(Qt::Key_Space);
        QCOMPARE(m_mundo->boxes.texts(), QStringList{"Debe introducir el nombre del pasajero a buscar."});
        QCOMPARE(m_mundo->boxes.last().caption, QStringLiteral("Warning"));
        QTRY_COMPARE(QApplication::focusWidget(), v.txtNombre);
        QCOMPARE(v.completa(), desdeTabla);
        QCOMPARE(v.compacta(), !desdeTabla);
        QCOMPARE(m_mundo->actual(), 3);
        QCOMPARE(v.txtMedioT->currentIndex(), -1);
    }

    // The name is looked up exactly as typed: whole value, letter case and blanks count.
    void search_data()
    {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<int>("encontrado"); // 0: nobody
        QTest::newRow("exacto") << "Ana Pérez" << 1;
        QTest::newRow("mayúsculas") << "ana pérez" << 0;
        QTest::newRow("blancos alrededor") << " Ana Pérez " << 0;
        QTest::newRow("solo el comienzo") << "Ana" << 0;
        QTest::newRow("blancos guardados") << "  Pepe  " << 5;
        QTest::newRow("sin recortar") << "Pepe" << 0;
        QTest::newRow("solo blancos") << " " << 0;
        QTest::newRow("el primero de dos") << "Marta Ruiz" << 3;
    }
    void search()
    {
        QFETCH(QString, nombre);
        QFETCH(int, encontrado);
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.buscar(QStringLiteral("Luis Gómez"));
        QVERIFY(v.completa());
        QCOMPARE(m_mundo->actual(), 2);

        // What the operator sees while the warning is up.
        bool compactaConAviso = false;
        m_mundo->boxes.setOnBox([&](const qmtest::SeenBox&) { compactaConAviso = v.compacta(); });
        v.buscar(nombre);
        if (encontrado) {
            QCOMPARE(m_mundo->boxes.count(), 0);
            QVERIFY(v.completa());
            QCOMPARE(m_mundo->actual(), encontrado);
            QCOMPARE(v.txtPasajero->text(), nombre);
            QCOMPARE(QApplication::focusWidget(), v.txtNombre);
            // Again: the same one.
            v.buscar(nombre);
            QCOMPARE(m_mundo->actual(), encontrado);
        } else {
            QCOMPARE(m_mundo->boxes.texts(),
                     QStringList{"No se ha encontrado ningún pasajero con el nombre especificado."});
            QVERIFY(compactaConAviso);
            QVERIFY(v.compacta());
            QCOMPARE(m_mundo->actual(), 2);
            QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);
            QTRY_COMPARE(QApplication::focusWidget(), v.txtNombre);
        }
        QCOMPARE(v.txtNombre->text(), nombre);
    }

    // The dialog chooses the item itself from the stored code; the medium rule does not run,
    // so the carrier pairs stay as they were and keep showing the stored values.
    void mediumFromStoredCode_data()
    {
        QTest::addColumn<QString>("antes"); // searched first; empty for none
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("medio");
        QTest::newRow("A") << ""
                           << "Ana Pérez"
                           << "Aéreo";
        QTest::newRow("T") << ""
                           << "Luis Gómez"
                           << "Terrestre";
        QTest::newRow("otro código") << ""
                                     << "  Pepe  "
                                     << "";
        QTest::newRow("sin código") << ""
                                    << "Sin Medio"
                                    << "";
        QTest::newRow("otro código tras T") << "Luis Gómez"
                                            << "  Pepe  "
                                            << "Terrestre";
        QTest::newRow("T tras A") << "Ana Pérez"
                                  << "Marta Ruiz"
                                  << "Aéreo"; // the first Marta is "A"
        QTest::newRow("A tras T") << "Luis Gómez"
                                  << "Ana Pérez"
                                  << "Aéreo";
    }
    void mediumFromStoredCode()
    {
        QFETCH(QString, antes);
        QFETCH(QString, nombre);
        QFETCH(QString, medio);
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QSignalSpy regla(v.txtMedioT, &qm::DropDownList::choiceChangedByOperator);
        if (!antes.isEmpty()) {
            v.buscar(antes);
        }
        v.buscar(nombre);
        QCOMPARE(m_mundo->boxes.count(), 0);
        QCOMPARE(v.txtMedioT->currentText(), medio);
        QCOMPARE(regla.count(), 0);
        QVERIFY(!v.txtLinea->isEnabled() && !v.lLineaAerea->isEnabled());
        QVERIFY(!v.txtEmpresaT->isEnabled() && !v.lEmpresaTransporte->isEnabled());
        QCOMPARE(v.txtLinea->text(), md->tPasajeroLinea_aerea->text());
        QCOMPARE(v.txtEmpresaT->text(), md->tPasajeroEmpresa_transporte->text());
        QVERIFY(!v.txtLinea->isChanged() && !v.txtEmpresaT->isChanged());
        QCOMPARE(QApplication::focusWidget(), v.txtNombre);
    }

    // A search from the button keeps the focus on it when it finds somebody; otherwise the
    // focus goes back to the name, all of it selected so a new name replaces it.
    void nameSelectedWhenTheFocusComesBack()
    {
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.txtNombre->setText(QStringLiteral("Ana Pérez"));
        QTest::mouseClick(v.bBuscar, Qt::LeftButton);
        QVERIFY(v.completa());
        QCOMPARE(QApplication::focusWidget(), v.bBuscar);

        v.txtNombre->setText(QStringLiteral("Nadie"));
        QTest::mouseClick(v.bBuscar, Qt::LeftButton);
        QCOMPARE(m_mundo->boxes.count(), 1);
        QTRY_COMPARE(QApplication::focusWidget(), v.txtNombre);
        QCOMPARE(v.txtNombre->selectedText(), QStringLiteral("Nadie"));

        // Found nobody again with the focus already in the name: the text stays as it was.
        v.txtNombre->end(false);
        v.tecla(Qt::Key_B, Qt::AltModifier);
        QCOMPARE(m_mundo->boxes.count(), 2);
        QTRY_COMPARE(QApplication::focusWidget(), v.txtNombre);
        QCOMPARE(v.txtNombre->selectedText(), QString());

        // Coming back by Shift+Tab from bVolver selects too; a click only places the cursor.
        v.bVolver->setFocus(Qt::OtherFocusReason);
        v.tecla(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), v.bBuscar);
        v.tecla(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), v.txtNombre);
        QCOMPARE(v.txtNombre->selectedText(), QStringLiteral("Nadie"));
        v.bBuscar->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(v.txtNombre, Qt::LeftButton, {}, QPoint(5, 10));
        QCOMPARE(QApplication::focusWidget(), v.txtNombre);
        QCOMPARE(v.txtNombre->selectedText(), QString());
    }

    // Esc presses the first cancel button that can take the focus: bCancelar while the group
    // shows (the change in hand is discarded), bVolver while it is hidden.
    void escape_data()
    {
        QTest::addColumn<bool>("desdeTabla");
        QTest::addColumn<QString>("pulsado");
        QTest::newRow("compacta") << false << "bVolver";
        QTest::newRow("completa") << true << "bCancelar";
    }
    void escape()
    {
        QFETCH(bool, desdeTabla);
        QFETCH(QString, pulsado);
        VistaBuscar v(m_mundo->abrir(desdeTabla));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QStringList pulsados;
        for (QPushButton* b : {v.bCancelar, v.bVolver}) {
            connect(b, &QPushButton::clicked, this, [&pulsados, b] { pulsados << b->objectName(); });
        }
        if (desdeTabla) {
            v.txtCO->setFocus();
            QTest::keyClicks(v.txtCO, QStringLiteral("X"));
            QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Edit);
        }
        v.tecla(Qt::Key_Escape);
        QCOMPARE(pulsados, QStringList{pulsado});
        QTRY_VERIFY(v.d.isNull());
        QCOMPARE(formBuscarPasajero, nullptr);
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);
        QCOMPARE(md->tPasajeroCiudad_origen->text(), QStringLiteral("Lima"));
        QCOMPARE(m_mundo->guardado("Ciudad_origen", 1), QStringLiteral("Lima"));
        QCOMPARE(m_mundo->boxes.count(), 0);
    }

    void escapeWithTheListDroppedDownOnlyClosesIt()
    {
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.txtMedioT->setFocus();
        v.txtMedioT->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        QWidget* lista = QApplication::activePopupWidget();
        QTest::keyClick(lista->focusWidget() ? lista->focusWidget() : lista, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(v.d && v.d->isVisible());
        QCOMPARE(v.txtMedioT->currentIndex(), -1);
        v.tecla(Qt::Key_Escape);
        QTRY_VERIFY(v.d.isNull());
    }

    // In the compact shape the group's buttons are out of reach: their letters do nothing,
    // with Alt or, while a button has the focus, alone. Enter starts no search anywhere.
    void hiddenButtonsAndEnterDoNothing()
    {
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QSignalSpy guardar(v.Button1, &QPushButton::clicked);
        QSignalSpy cancelar(v.bCancelar, &QPushButton::clicked);
        QSignalSpy buscar(v.bBuscar, &QPushButton::clicked);
        v.txtNombre->setText(QStringLiteral("Ana Pérez"));
        v.tecla(Qt::Key_G, Qt::AltModifier);
        v.tecla(Qt::Key_C, Qt::AltModifier);
        v.tecla(Qt::Key_Return);
        v.bVolver->setFocus();
        v.tecla(Qt::Key_G);
        v.tecla(Qt::Key_C);
        QTest::qWait(20);
        QCOMPARE(guardar.count() + cancelar.count() + buscar.count(), 0);
        QVERIFY(v.d && v.d->isVisible());
        QVERIFY(v.compacta());
        QCOMPARE(m_mundo->boxes.count(), 0);
        QCOMPARE(m_mundo->actual(), 1);
        QCOMPARE(v.txtNombre->text(), QStringLiteral("Ana Pérez")); // Alt+letter types nothing

        // Shown again, Alt+C reaches bCancelar, which closes the dialog.
        v.txtNombre->setFocus();
        v.tecla(Qt::Key_B, Qt::AltModifier);
        QVERIFY(v.completa());
        v.tecla(Qt::Key_C, Qt::AltModifier);
        QCOMPARE(cancelar.count(), 1);
        QTRY_VERIFY(v.d.isNull());
    }

    // No default button: Enter in the name box or in a bound edit starts neither a search nor
    // a save, and the record in hand stays in hand.
    void enterStartsNothingInTheFullShape_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("txtNombre") << "txtNombre";
        QTest::newRow("txtPasajero") << "txtPasajero";
        QTest::newRow("txtCO") << "txtCO";
        QTest::newRow("txtFV") << "txtFV";
    }
    void enterStartsNothingInTheFullShape()
    {
        QFETCH(QString, control);
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        // Everything a save needs is in place, so a save would go through and close the dialog.
        v.txtMedioT->setFocus(Qt::TabFocusReason);
        v.tecla(Qt::Key_A);
        QCOMPARE(v.txtMedioT->currentText(), QStringLiteral("Aéreo"));
        v.txtNombre->setText(QStringLiteral("Luis Gómez"));
        QTest::mouseClick(v.txtCO, Qt::LeftButton);
        QTest::keyClick(v.txtCO, Qt::Key_End);
        QTest::keyClick(v.txtCO, Qt::Key_X);
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Edit);

        QSignalSpy buscar(v.bBuscar, &QPushButton::clicked);
        QSignalSpy guardar(v.Button1, &QPushButton::clicked);
        auto* edit = v.hijo<QLineEdit>(qPrintable(control));
        edit->setFocus(Qt::MouseFocusReason);
        v.tecla(Qt::Key_Return);
        v.tecla(Qt::Key_Enter, Qt::KeypadModifier);
        QTest::qWait(20);
        QCOMPARE(buscar.count() + guardar.count(), 0);
        QCOMPARE(m_mundo->boxes.count(), 0);
        QVERIFY(v.d && v.d->isVisible());
        QVERIFY(v.completa());
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Edit);
        QCOMPARE(m_mundo->actual(), 1);
        QCOMPARE(m_mundo->guardado("Ciudad_origen", 1), QStringLiteral("Lima"));
    }

    // The table could not be opened: the search reports it and changes nothing; the dialog
    // still closes, since cancelling a closed table does nothing.
    void closedTable()
    {
        m_mundo->tabla()->close();
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.buscar(QStringLiteral("Ana Pérez"));
        QCOMPARE(m_mundo->boxes.texts(),
                 QStringList{"tPasajero: Cannot perform this operation on a closed dataset."});
        QCOMPARE(m_mundo->boxes.last().caption, QStringLiteral("Quelmora"));
        QCOMPARE(m_mundo->boxes.last().icon, QMessageBox::Critical);
        QVERIFY(v.compacta());
        QTRY_COMPARE(QApplication::focusWidget(), v.txtNombre);
        QTest::mouseClick(v.bVolver, Qt::LeftButton);
        QTRY_VERIFY(v.d.isNull());
        QCOMPARE(m_mundo->boxes.count(), 1);
        QVERIFY(!formMenuPrincipal->desdeTabla);
    }

private:
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<MundoBuscar> m_mundo;
};

QTEST_MAIN(TestBuscarPasajero)
#include "test_buscarpasajero.moc"
