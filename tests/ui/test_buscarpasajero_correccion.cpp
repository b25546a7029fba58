// The search dialog on the roads from the main window, and correcting a found passenger:
// saving, the medium chosen before anything is typed, and what a new search does to a
// record in hand.
#include "BuscarFixture.h"
#include "data/DateText.h"

class TestBuscarPasajeroCorreccion : public QObject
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

    // A double click on the grid opens the dialog full at once on the grid's passenger, with
    // desdeTabla set while it is open; afterwards bBuscar opens it compact again.
    void roadsFromTheMainWindow()
    {
        formMenuPrincipal->show();
        QVERIFY(QTest::qWaitForWindowActive(formMenuPrincipal));
        m_mundo->tabla()->locate(QStringLiteral("Codigo"), QStringLiteral("2"));
        auto* grid = formMenuPrincipal->findChild<qm::DataGrid*>(QStringLiteral("tabla"));
        QVERIFY(grid);

        struct Visto
        {
            bool abierto = false, modal = false, completa = false, compacta = false, desdeTabla = false;
            QString pasajero, nombre, medio, foco;
        };
        const auto mirar = [](Visto& visto) {
            return [&visto](TformBuscarPasajero* d) {
                VistaBuscar v(d);
                visto.abierto = QTest::qWaitForWindowActive(d);
                visto.modal = d->isModal() && formBuscarPasajero == d;
                visto.completa = v.completa();
                visto.compacta = v.compacta();
                visto.desdeTabla = formMenuPrincipal->desdeTabla;
                visto.pasajero = v.txtPasajero->text();
                visto.nombre = v.txtNombre->text();
                visto.medio = v.txtMedioT->currentText();
                visto.foco =
                    QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
                v.tecla(Qt::Key_Escape);
            };
        };

        Visto desdeGrid;
        qmtest::whenModal<TformBuscarPasajero>(mirar(desdeGrid));
        // Below the last row: the double click opens the dialog on the current record.
        const QPoint abajo(grid->viewport()->width() / 2, grid->viewport()->height() - 4);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, abajo);
        QVERIFY(desdeGrid.abierto && desdeGrid.modal);
        QVERIFY(desdeGrid.completa);
        QVERIFY(desdeGrid.desdeTabla);
        QCOMPARE(desdeGrid.pasajero, QStringLiteral("Luis Gómez"));
        QCOMPARE(desdeGrid.nombre, QString());
        QCOMPARE(desdeGrid.medio, QString());
        QCOMPARE(desdeGrid.foco, QStringLiteral("txtNombre"));
        QVERIFY(!formMenuPrincipal->desdeTabla);
        QTRY_COMPARE(formBuscarPasajero, nullptr);
        QCOMPARE(m_mundo->actual(), 2);
        QTRY_COMPARE(QApplication::activeWindow(), formMenuPrincipal);

        Visto desdeBoton;
        qmtest::whenModal<TformBuscarPasajero>(mirar(desdeBoton));
        QTest::mouseClick(formMenuPrincipal->findChild<QPushButton*>(QStringLiteral("bBuscar")),
                          Qt::LeftButton);
        QVERIFY(desdeBoton.abierto && desdeBoton.modal);
        QVERIFY(desdeBoton.compacta);
        QVERIFY(!desdeBoton.desdeTabla);
        QTRY_COMPARE(formBuscarPasajero, nullptr);
        QCOMPARE(m_mundo->boxes.count(), 0);
    }

    // Every way out clears desdeTabla and discards what is not stored.
    void closingRoads_data()
    {
        QTest::addColumn<QString>("camino");
        QTest::newRow("bCancelar") << "bCancelar";
        QTest::newRow("bVolver") << "bVolver";
        QTest::newRow("cierre de la ventana") << "close";
    }
    void closingRoads()
    {
        QFETCH(QString, camino);
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.txtPasajero->setFocus();
        QTest::keyClicks(v.txtPasajero, QStringLiteral("zz"));
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Edit);
        if (camino == QLatin1String("close")) {
            v.d->close();
        } else {
            QTest::mouseClick(v.hijo<QPushButton>(qPrintable(camino)), Qt::LeftButton);
        }
        QTRY_VERIFY(v.d.isNull());
        QVERIFY(!formMenuPrincipal->desdeTabla);
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);
        QCOMPARE(md->tPasajeroNombre_pasajero->text(), QStringLiteral("Ana Pérez"));
        QCOMPARE(m_mundo->guardado("Nombre_pasajero", 1), QStringLiteral("Ana Pérez"));
    }

    void correctAndSave()
    {
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.buscar(QStringLiteral("Marta Ruiz"));
        QCOMPARE(m_mundo->actual(), 3);
        QTest::mouseClick(v.txtCD, Qt::LeftButton);
        v.tecla(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(v.txtCD, QStringLiteral("Granada"));
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Edit);

        QTest::mouseClick(v.Button1, Qt::LeftButton);
        QCOMPARE(m_mundo->boxes.count(), 0);
        QTRY_VERIFY(v.d.isNull());
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);
        QCOMPARE(m_mundo->actual(), 3);
        QCOMPARE(m_mundo->guardado("Ciudad_destino", 3), QStringLiteral("Granada"));
        QCOMPARE(m_mundo->guardado("Medio_transporte", 3), QStringLiteral("A"));
        QCOMPARE(m_mundo->guardado("Linea_aerea", 3), QStringLiteral("Iberia"));
        QCOMPARE(m_mundo->guardado("Ciudad_destino", 4), QStringLiteral("León"));
        QVERIFY(!formMenuPrincipal->desdeTabla);
    }

    // Another desk deletes the passenger on screen. The operator's first key is refused with
    // "deleted by another user" and the dialog goes on showing that passenger, unchangeable:
    // no key typed after it reaches any other passenger, whose row stays as it was.
    void passengerDeletedByAnotherDeskStaysShownAndUnchanged()
    {
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.buscar(QStringLiteral("Marta Ruiz"));
        QCOMPARE(m_mundo->actual(), 3);
        const QString siguienteAntes = m_mundo->guardado("Ciudad_destino", 4);
        m_mundo->reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo = 3"));

        QTest::mouseClick(v.txtCD, Qt::LeftButton);
        QTest::keyClicks(v.txtCD, QStringLiteral("Roma Norte"));
        QTRY_VERIFY(m_mundo->boxes.count() >= 1);
        for (const qmtest::SeenBox& box : m_mundo->boxes.boxes()) {
            QCOMPARE(box.text, QStringLiteral("tPasajero: Record deleted by another user. Cancel, then add it "
                                              "again if it is still needed."));
        }
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);
        QVERIFY(m_mundo->tabla()->isCurrentDeleted());
        QCOMPARE(v.txtPasajero->text(), QStringLiteral("Marta Ruiz"));
        QCOMPARE(m_mundo->actual(), 3);

        // Another desk's unrelated save does not swap it for its neighbour either.
        m_mundo->reg.execute(QStringLiteral("UPDATE pasajero SET Ciudad_origen = 'Vigo' WHERE Codigo = 1"));
        m_mundo->tabla()->resync();
        QCOMPARE(v.txtPasajero->text(), QStringLiteral("Marta Ruiz"));
        QTest::mouseClick(v.Button1, Qt::LeftButton);
        QCOMPARE(m_mundo->guardado("Ciudad_destino", 4), siguienteAntes);
        QVERIFY(v.d);

        QTest::mouseClick(v.bCancelar, Qt::LeftButton);
        QTRY_VERIFY(v.d.isNull());
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);
        QVERIFY(!m_mundo->tabla()->isCurrentDeleted());
        QCOMPARE(m_mundo->actual(), 4);
        QCOMPARE(m_mundo->guardado("Ciudad_destino", 4), siguienteAntes);
        QCOMPARE(m_mundo->reg.rowCount(), 6);
    }

    // Nothing typed yet, so the table is still browsing: the checks pass and writing the
    // medium code is refused. Once a character has been typed the same save goes through.
    void saveBeforeTyping_data()
    {
        QTest::addColumn<bool>("desdeTabla"); // else found by a search, which chose the medium
        QTest::newRow("buscado") << false;
        QTest::newRow("desde la tabla, medio elegido") << true;
    }
    void saveBeforeTyping()
    {
        QFETCH(bool, desdeTabla);
        VistaBuscar v(m_mundo->abrir(desdeTabla));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        if (desdeTabla) {
            v.txtMedioT->setFocus();
            v.tecla(Qt::Key_A); // the operator's choice: the medium rule opens the airline
            QVERIFY(v.txtLinea->isEnabled());
        } else {
            v.buscar(QStringLiteral("Ana Pérez"));
        }
        QCOMPARE(v.txtMedioT->currentText(), QStringLiteral("Aéreo"));

        v.tecla(Qt::Key_G, Qt::AltModifier);
        QCOMPARE(m_mundo->boxes.texts(), QStringList{"tPasajero: Dataset not in edit or insert mode."});
        QCOMPARE(m_mundo->boxes.last().caption, QStringLiteral("Quelmora"));
        QVERIFY(v.d && v.d->isVisible());
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);

        QTest::mouseClick(v.txtCO, Qt::LeftButton);
        QTest::keyClick(v.txtCO, Qt::Key_End);
        QTest::keyClick(v.txtCO, Qt::Key_A);
        QTest::mouseClick(v.Button1, Qt::LeftButton);
        QTRY_VERIFY(v.d.isNull());
        QCOMPARE(m_mundo->boxes.count(), 1);
        QCOMPARE(m_mundo->guardado("Ciudad_origen", 1), QStringLiteral("Limaa"));
        QCOMPARE(m_mundo->guardado("Medio_transporte", 1), QStringLiteral("A"));
        QCOMPARE(m_mundo->guardado("Linea_aerea", 1), QStringLiteral("LATAM"));
    }

    // Opened from the grid, the selector shows no medium whatever the stored code, so a save of
    // the stored fields stops at the medium, typed into or not (the checks come before any
    // write). A medium the operator chooses opens its carrier empty, and the save stops there.
    void saveFromTheGridStopsAtTheFirstMissingInput_data()
    {
        QTest::addColumn<int>("codigo");
        QTest::addColumn<QString>("medio"); // typed into txtMedioT first
        QTest::addColumn<bool>("escrito");  // a character typed into txtCD before the save
        QTest::addColumn<QString>("aviso");
        QTest::addColumn<QString>("foco");
        const QString sinMedio = QStringLiteral("Debe introducir el medio de transporte.");
        const QString sinEmpresa = QStringLiteral("Debe introducir la empresa de transporte.");
        const QString sinLinea = QStringLiteral("Debe introducir la línea aérea.");
        QTest::newRow("guardado con A, nada escrito") << 1 << "" << false << sinMedio << "txtMedioT";
        QTest::newRow("guardado con A") << 1 << "" << true << sinMedio << "txtMedioT";
        QTest::newRow("guardado con T") << 2 << "" << true << sinMedio << "txtMedioT";
        QTest::newRow("sin código") << 6 << "" << true << sinMedio << "txtMedioT";
        QTest::newRow("Terrestre sin empresa, nada escrito")
            << 6 << "t" << false << sinEmpresa << "txtEmpresaT";
        QTest::newRow("Terrestre sin empresa") << 6 << "t" << true << sinEmpresa << "txtEmpresaT";
        QTest::newRow("Aéreo sin línea") << 6 << "a" << true << sinLinea << "txtLinea";
        QTest::newRow("Terrestre para un pasajero aéreo") << 1 << "t" << true << sinEmpresa << "txtEmpresaT";
        QTest::newRow("Aéreo para un pasajero terrestre") << 2 << "a" << true << sinLinea << "txtLinea";
    }
    void saveFromTheGridStopsAtTheFirstMissingInput()
    {
        QFETCH(int, codigo);
        QFETCH(QString, medio);
        QFETCH(bool, escrito);
        QFETCH(QString, aviso);
        QFETCH(QString, foco);
        m_mundo->tabla()->locate(QStringLiteral("Codigo"), QString::number(codigo));
        const QString medioGuardado = m_mundo->guardado("Medio_transporte", codigo);
        const QString destino = m_mundo->guardado("Ciudad_destino", codigo);
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QCOMPARE(v.txtMedioT->currentIndex(), -1);
        if (!medio.isEmpty()) {
            v.txtMedioT->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(v.txtMedioT, medio);
        }
        QTest::mouseClick(v.txtCD, Qt::LeftButton);
        if (escrito) {
            QTest::keyClick(v.txtCD, Qt::Key_End);
            QTest::keyClick(v.txtCD, Qt::Key_Z);
        }
        const qm::TableState estado = escrito ? qm::TableState::Edit : qm::TableState::Browse;
        QCOMPARE(m_mundo->tabla()->state(), estado);

        QTest::mouseClick(v.Button1, Qt::LeftButton);
        QCOMPARE(m_mundo->boxes.texts(), QStringList{aviso});
        QCOMPARE(m_mundo->boxes.last().caption, QStringLiteral("Warning"));
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), foco);
        QVERIFY(v.d && v.d->isVisible());
        QCOMPARE(m_mundo->tabla()->state(), estado);
        QCOMPARE(md->tPasajeroMedio_transporte->text(), medioGuardado);
        QCOMPARE(m_mundo->guardado("Medio_transporte", codigo), medioGuardado);
        QCOMPARE(m_mundo->guardado("Ciudad_destino", codigo), destino);
        QCOMPARE(v.txtCD->text(), escrito ? destino + QLatin1Char('z') : destino);
    }

    // The passenger found is the current row of the main window's grid, wherever it lies in the
    // register; a search that finds nobody leaves the grid on the one found before.
    void foundPassengerIsTheGridsCurrentRow()
    {
        QList<PassengerRow> pasajeros = pasajerosDePrueba();
        for (int n = 8; n <= 300; ++n) {
            pasajeros << TempRegister::generatedRow(n);
        }
        m_mundo.reset();
        m_mundo = std::make_unique<MundoBuscar>(pasajeros);
        formMenuPrincipal->show();
        QVERIFY(QTest::qWaitForWindowActive(formMenuPrincipal));
        auto* grid = formMenuPrincipal->findChild<qm::DataGrid*>(QStringLiteral("tabla"));
        QVERIFY(grid);
        QVERIFY(grid->visibleRowCount() < 250);
        const auto filaActual = [grid] {
            const int fila = grid->currentRow();
            return fila >= 0 && fila < grid->visibleRowCount()
                       ? grid->cellText(fila, 0) + QLatin1Char(' ') + grid->cellText(fila, 1)
                       : QStringLiteral("<fuera de la vista>");
        };
        QCOMPARE(filaActual(), QStringLiteral("1 Ana Pérez"));

        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        const QString lejano = TempRegister::generatedRow(250).nombre;
        v.buscar(lejano);
        QCOMPARE(m_mundo->actual(), 250);
        QCOMPARE(filaActual(), QStringLiteral("250 ") + lejano);
        QCOMPARE(grid->mark(), qm::GridMark::Current);

        v.buscar(QStringLiteral("Nadie"));
        QCOMPARE(m_mundo->boxes.count(), 1);
        QCOMPARE(m_mundo->actual(), 250);
        QCOMPARE(filaActual(), QStringLiteral("250 ") + lejano);

        v.buscar(QStringLiteral("Marta Ruiz"));
        QCOMPARE(filaActual(), QStringLiteral("3 Marta Ruiz"));
        v.buscar(QStringLiteral("Nadie"));
        QCOMPARE(filaActual(), QStringLiteral("3 Marta Ruiz"));
    }

    // A found record with "A" and no airline: the search chose "Aéreo" but left the airline
    // disabled, so the save rule's warning is followed by the refused focus move.
    void foundMediumWithItsCarrierDisabledAndEmpty()
    {
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.buscar(QStringLiteral("Sin Línea"));
        QCOMPARE(v.txtMedioT->currentText(), QStringLiteral("Aéreo"));
        QTest::mouseClick(v.Button1, Qt::LeftButton);
        QCOMPARE(m_mundo->boxes.texts(), (QStringList{"Debe introducir la línea aérea.",
                                                      "Cannot focus a disabled or invisible window."}));
        QVERIFY(v.d && v.d->isVisible());
        QCOMPARE(m_mundo->guardado("Medio_transporte", 7), QStringLiteral("A"));
    }

    // "Terrestre" chosen for an air passenger. Chosen before anything was typed, the emptied
    // airline comes back as soon as typing starts, and the record keeps it; chosen after,
    // the airline is emptied when the record is stored.
    void mediumChosenForAFoundPassenger_data()
    {
        QTest::addColumn<bool>("escritoAntes");
        QTest::addColumn<QString>("lineaGuardada");
        QTest::newRow("sin escribir antes") << false << "LATAM";
        QTest::newRow("escrito antes") << true << "";
    }
    void mediumChosenForAFoundPassenger()
    {
        QFETCH(bool, escritoAntes);
        QFETCH(QString, lineaGuardada);
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.buscar(QStringLiteral("Ana Pérez"));
        if (escritoAntes) {
            QTest::mouseClick(v.txtCO, Qt::LeftButton);
            QTest::keyClick(v.txtCO, Qt::Key_End);
            QTest::keyClick(v.txtCO, Qt::Key_A);
        }
        v.txtMedioT->setFocus();
        v.tecla(Qt::Key_T);
        QCOMPARE(v.txtMedioT->currentText(), QStringLiteral("Terrestre"));
        QCOMPARE(v.txtLinea->text(), QString());
        QVERIFY(!v.txtLinea->isEnabled() && !v.lLineaAerea->isEnabled());
        QVERIFY(v.txtEmpresaT->isEnabled() && v.lEmpresaTransporte->isEnabled());
        QCOMPARE(m_mundo->tabla()->state(), escritoAntes ? qm::TableState::Edit : qm::TableState::Browse);

        QTest::mouseClick(v.txtEmpresaT, Qt::LeftButton);
        QTest::keyClick(v.txtEmpresaT, 'C');
        QCOMPARE(v.txtLinea->text(), lineaGuardada);
        QTest::keyClicks(v.txtEmpresaT, QStringLiteral("ruz del Sur"));
        QTest::mouseClick(v.Button1, Qt::LeftButton);
        QTRY_VERIFY(v.d.isNull());
        QCOMPARE(m_mundo->boxes.count(), 0);
        QCOMPARE(m_mundo->guardado("Medio_transporte", 1), QStringLiteral("T"));
        QCOMPARE(m_mundo->guardado("Empresa_transporte", 1), QStringLiteral("Cruz del Sur"));
        QCOMPARE(m_mundo->guardado("Linea_aerea", 1), lineaGuardada);
    }

    // A new search stores the record in hand as it is, without the save rule's checks and
    // without a new medium code, whether or not it finds somebody.
    void newSearchStoresTheRecordInHand_data()
    {
        QTest::addColumn<QString>("siguiente");
        QTest::addColumn<int>("actual");
        QTest::newRow("encuentra") << "Luis Gómez" << 2;
        QTest::newRow("no encuentra") << "Nadie" << 1;
    }
    void newSearchStoresTheRecordInHand()
    {
        QFETCH(QString, siguiente);
        QFETCH(int, actual);
        VistaBuscar v(m_mundo->abrir());
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        v.buscar(QStringLiteral("Ana Pérez"));
        v.txtMedioT->setFocus();
        v.tecla(Qt::Key_T); // chosen, never saved: the stored code stays "A"
        QTest::mouseClick(v.txtCO, Qt::LeftButton);
        v.tecla(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(v.txtCO, QStringLiteral("Trujillo"));
        QTest::mouseClick(v.txtCD, Qt::LeftButton);
        v.tecla(Qt::Key_A, Qt::ControlModifier);
        v.tecla(Qt::Key_Backspace); // the save rule would refuse an empty destination
        QCOMPARE(m_mundo->guardado("Ciudad_origen", 1), QStringLiteral("Lima"));

        v.txtNombre->setText(siguiente);
        v.tecla(Qt::Key_B, Qt::AltModifier); // the focus stays in txtCD, its text not yet written
        QCOMPARE(m_mundo->guardado("Ciudad_origen", 1), QStringLiteral("Trujillo"));
        QCOMPARE(m_mundo->guardado("Ciudad_destino", 1), QString());
        QCOMPARE(m_mundo->guardado("Medio_transporte", 1), QStringLiteral("A"));
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Browse);
        QCOMPARE(m_mundo->actual(), actual);
        const QStringList avisos = m_mundo->boxes.texts();
        QCOMPARE(avisos.size(), actual == 1 ? 1 : 0);
        QVERIFY(!avisos.contains(QStringLiteral("Debe introducir la ciudad de destino.")));
    }

    // Opened from the grid of an empty register: the first key starts a new record, and the
    // save stores it as a new passenger.
    void emptyRegisterTakesANewPassenger()
    {
        m_mundo.reset();
        m_mundo = std::make_unique<MundoBuscar>(QList<PassengerRow>{});
        VistaBuscar v(m_mundo->abrir(true));
        QVERIFY(QTest::qWaitForWindowActive(v.d));
        QVERIFY(v.completa());
        QTest::mouseClick(v.txtPasajero, Qt::LeftButton);
        QTest::keyClicks(v.txtPasajero, QStringLiteral("Rosa Vega"));
        QCOMPARE(m_mundo->tabla()->state(), qm::TableState::Insert);
        for (const auto& [edit, text] : {std::pair{v.txtCO, "Puno"}, std::pair{v.txtCD, "Juliaca"}}) {
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClicks(edit, QString::fromUtf8(text));
        }
        QTest::mouseClick(v.txtFV, Qt::LeftButton);
        QTest::keyClicks(v.txtFV, qm::DateText::toText(QDate(2025, 3, 9)));
        v.txtMedioT->setFocus(); // leaving the date edit writes the date
        v.tecla(Qt::Key_A);
        QTest::mouseClick(v.txtLinea, Qt::LeftButton);
        QTest::keyClicks(v.txtLinea, QStringLiteral("Sky"));
        QTest::mouseClick(v.Button1, Qt::LeftButton);
        QTRY_VERIFY(v.d.isNull());
        QCOMPARE(m_mundo->boxes.count(), 0);
        QCOMPARE(m_mundo->reg.rowCount(), 1);
        QCOMPARE(m_mundo->guardado("Nombre_pasajero", 1), QStringLiteral("Rosa Vega"));
        QCOMPARE(m_mundo->guardado("Ciudad_destino", 1), QStringLiteral("Juliaca"));
        QCOMPARE(m_mundo->guardado("Medio_transporte", 1), QStringLiteral("A"));
        QCOMPARE(m_mundo->guardado("Linea_aerea", 1), QStringLiteral("Sky"));
        QCOMPARE(md->tPasajeroFecha_viaje->text(), qm::DateText::toText(QDate(2025, 3, 9)));
    }

private:
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<MundoBuscar> m_mundo;
};

QTEST_MAIN(TestBuscarPasajeroCorreccion)
#include "test_buscarpasajero_correccion.moc"
