/*
 * Runs the main window, whose buttons and grid open the add and search dialogs modally over the
 * shared passenger table. A double click travels to the search dialog through desdeTabla, which
 * that dialog reads when it is created and clears when it closes.
 */
#include "UnidadMenuPrincipal.h"
#include "ui_UnidadMenuPrincipal.h"

#include "UnidadAgregarPasajero.h"
#include "UnidadBuscarPasajero.h"
#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "widgets/Application.h"

TformMenuPrincipal* formMenuPrincipal = nullptr;

TformMenuPrincipal::TformMenuPrincipal(QWidget* parent) : qm::Form(parent), m_ui(new Ui::TformMenuPrincipal)
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("formMenuPrincipal"));
    setBorderStyle(BorderStyle::Sizeable);
    installKeyRouting();
    addCancelButton(m_ui->bCerrar);

    onEvent(m_ui->bAgregar, &QPushButton::clicked, &TformMenuPrincipal::bAgregarClick);
    onEvent(m_ui->bBuscar, &QPushButton::clicked, &TformMenuPrincipal::bBuscarClick);
    onEvent(m_ui->bCerrar, &QPushButton::clicked, &TformMenuPrincipal::bCerrarClick);
    onEvent(m_ui->tabla, &qm::DataGrid::doubleClicked, &TformMenuPrincipal::tablaDblClick);
}

TformMenuPrincipal::~TformMenuPrincipal() = default;

void TformMenuPrincipal::FormCreate()
{
    desdeTabla = false;
}

void TformMenuPrincipal::bAgregarClick()
{
    // A fresh dialog each time; it frees itself when it closes, whatever the road.
    TformAgregarPasajero* dialogo = qm::Application::instance()->createForm(formAgregarPasajero);
    dialogo->showModal();
}

void TformMenuPrincipal::bBuscarClick()
{
    // A fresh dialog each time; it frees itself when it closes, whatever the road.
    qm::Application::instance()->createForm(formBuscarPasajero)->showModal();
}

void TformMenuPrincipal::tablaDblClick()
{
    // Must be set before the dialog is created: its FormCreate reads the flag to show the
    // passenger's inputs at once, and would otherwise start compact.
    desdeTabla = true;
    bBuscarClick();
}

void TformMenuPrincipal::bCerrarClick()
{
    if (md) {
        // The table closes before the window does; md may be null here, hence the check.
        md->tPasajero->close();
    }
    close();
}
