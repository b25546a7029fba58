/*
 * MundoBuscar sets up the main window, the module and the open table in that order, and works
 * through the program's globals md, formMenuPrincipal and formBuscarPasajero, so two worlds cannot
 * live side by side. A test gets the dialog from abrir(), wraps it in a VistaBuscar and drives it
 * with buscar() and tecla(). Results are read from the cursor with actual() or from the register
 * with guardado().
 */
#pragma once

// The program's world for a test of the search dialog: the main window and the data module on
// a temporary register of seven passengers, a watcher that answers message boxes, and a view of
// the dialog's controls found by their names.

#include "ModalBoxWatcher.h"
#include "TempRegister.h"
#include "UnidadBuscarPasajero.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/ComponentRegistry.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/BoundEdit.h"
#include "widgets/DataGrid.h"
#include "widgets/DropDownList.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

// Codigo 1..7 in this order.
inline QList<PassengerRow> pasajerosDePrueba()
{
    // Codes 3 and 4 share a name, so a search for it has two matches. Code 5 has blanks around the
    // name and the medium "X", code 6 has no medium, and code 7 is "A" without an airline.
    return {
        {"Ana Pérez", "Lima", "Cusco", QDate(2024, 5, 1), "A", "LATAM", ""},
        {"Luis Gómez", "Quito", "Loja", QDate(2024, 6, 2), "T", "", "Flota Imbabura"},
        {"Marta Ruiz", "Madrid", "Sevilla", QDate(2024, 7, 3), "A", "Iberia", ""},
        {"Marta Ruiz", "Bilbao", "León", QDate(2024, 8, 4), "T", "", "Alsa"},
        {"  Pepe  ", "Cali", "Pasto", QDate(2024, 9, 5), "X", "", ""},
        {"Sin Medio", "Tacna", "Arica", QDate(2024, 10, 6), "", "", ""},
        {"Sin Línea", "Oruro", "Sucre", QDate(2024, 11, 7), "A", "", ""},
    };
}

struct VistaBuscar
{
    explicit VistaBuscar(QWidget* dialogo)
        : d(dialogo), txtNombre(hijo<QLineEdit>("txtNombre")), bBuscar(hijo<QPushButton>("bBuscar")),
          bVolver(hijo<QPushButton>("bVolver")), gDatos(hijo<QGroupBox>("gDatos")),
          txtPasajero(hijo<qm::BoundEdit>("txtPasajero")), txtCO(hijo<qm::BoundEdit>("txtCO")),
          txtCD(hijo<qm::BoundEdit>("txtCD")), txtFV(hijo<qm::BoundEdit>("txtFV")),
          txtLinea(hijo<qm::BoundEdit>("txtLinea")), txtEmpresaT(hijo<qm::BoundEdit>("txtEmpresaT")),
          lLineaAerea(hijo<QLabel>("lLineaAerea")), lEmpresaTransporte(hijo<QLabel>("lEmpresaTransporte")),
          txtMedioT(hijo<qm::DropDownList>("txtMedioT")), Button1(hijo<QPushButton>("Button1")),
          bCancelar(hijo<QPushButton>("bCancelar"))
    {}

    template <class T> T* hijo(const char* name) const
    {
        // The search is recursive, so controls inside a group box are found too. qFatal() ends the
        // program, so callers never get null.
        T* w = d->findChild<T*>(QString::fromLatin1(name));
        if (!w) {
            qFatal("no control %s", name);
        }
        return w;
    }

    // Group box and height must agree: while one has changed without the other, both completa()
    // and compacta() are false.
    bool completa() const { return gDatos->isVisible() && d->height() == TformBuscarPasajero::AltoCompleto; }
    bool compacta() const { return gDatos->isHidden() && d->height() == TformBuscarPasajero::AltoCompacto; }

    // A key as the operator presses it: it goes to the control that has the focus.
    void tecla(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) const
    {
        // With no focus, or the focus in another window, the key goes to the dialog itself.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target && target->window() == d ? target : d.data(), key, mods);
    }
    void buscar(const QString& nombre) const
    {
        txtNombre->setText(nombre);
        tecla(Qt::Key_B, Qt::AltModifier);
    }

    // Must stay the first member: members are initialised in declaration order and hijo() reads d
    // for the others.
    QPointer<QWidget> d;
    QLineEdit* txtNombre;
    QPushButton* bBuscar;
    QPushButton* bVolver;
    QGroupBox* gDatos;
    qm::BoundEdit* txtPasajero;
    qm::BoundEdit* txtCO;
    qm::BoundEdit* txtCD;
    qm::BoundEdit* txtFV;
    qm::BoundEdit* txtLinea;
    qm::BoundEdit* txtEmpresaT;
    QLabel* lLineaAerea;
    QLabel* lEmpresaTransporte;
    qm::DropDownList* txtMedioT;
    QPushButton* Button1;
    QPushButton* bCancelar;
};

class MundoBuscar
{
public:
    explicit MundoBuscar(const QList<PassengerRow>& pasajeros = pasajerosDePrueba()) : reg(pasajeros)
    {
        qm::Application::instance()->createForm(formMenuPrincipal);
        module = std::make_unique<Tmd>();
        // md is the program's global pointer; module keeps the ownership.
        md = module.get();
        qm::ComponentRegistry::instance().registerModule(md);
        reg.openWith(md->tPasajero);
    }

    ~MundoBuscar()
    {
        // The dialog goes before the module and the main window it works with.
        delete formBuscarPasajero;
        module.reset();
        md = nullptr;
        delete formMenuPrincipal;
        formMenuPrincipal = nullptr;
    }

    // Opens the dialog as the main window does, but without a modal loop, so the test can
    // drive it step by step.
    TformBuscarPasajero* abrir(bool desdeTabla = false)
    {
        // Set before createForm(), so the flag is in place while the dialog is being made.
        formMenuPrincipal->desdeTabla = desdeTabla;
        TformBuscarPasajero* dialogo = qm::Application::instance()->createForm(formBuscarPasajero);
        dialogo->show();
        return dialogo;
    }

    qm::Table* tabla() const { return md->tPasajero; }
    int actual() const { return md->tPasajeroCodigo->text().toInt(); }
    QString guardado(const char* campo, int codigo) const
    {
        // A column name cannot be a bound value, so it is put into the text; the code is bound.
        return reg
            .value(QStringLiteral("SELECT %1 FROM pasajero WHERE Codigo = ?").arg(QLatin1String(campo)),
                   {codigo})
            .toString();
    }

    // Declared first, so it is destroyed after the module that had its table open.
    TempRegister reg;
    std::unique_ptr<Tmd> module;
    qmtest::ModalBoxWatcher boxes;
};
