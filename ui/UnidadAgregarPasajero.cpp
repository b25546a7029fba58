/*
 * Connects the add dialog to the shared entry rules. FormCreate starts an insert on tPasajero, the
 * operator fills that record through the bound inputs, and the buttons pass those inputs on to be
 * stored or discarded. Closing runs FormClose, which cancels whatever is still unposted.
 */
#include "UnidadAgregarPasajero.h"
#include "ui_UnidadAgregarPasajero.h"

#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "widgets/Application.h"

TformAgregarPasajero* formAgregarPasajero = nullptr;

TformAgregarPasajero::TformAgregarPasajero(QWidget* parent)
    : qm::Form(parent), m_ui(std::make_unique<Ui::TformAgregarPasajero>())
{
    m_ui->setupUi(this);
    resize(374, 230);
    setBorderStyle(BorderStyle::Dialog);
    alignCaptionsAt(99, {m_ui->Label2, m_ui->Label3, m_ui->Label4, m_ui->Label5, m_ui->Label6,
                         m_ui->lLineaAerea, m_ui->lEmpresaTransporte});

    addCancelButton(m_ui->Button2);
    installKeyRouting();

    onEvent(m_ui->Button1, &QPushButton::clicked, &TformAgregarPasajero::Button1Click);
    onEvent(m_ui->Button2, &QPushButton::clicked, &TformAgregarPasajero::Button2Click);
    onEvent(m_ui->txtMedioT, &qm::DropDownList::choiceChangedByOperator,
            &TformAgregarPasajero::txtMedioTClick);
}

TformAgregarPasajero::~TformAgregarPasajero() = default;

CamposPasajero TformAgregarPasajero::campos()
{
    return camposDe(*m_ui, this);
}

void TformAgregarPasajero::onCreate()
{
    FormCreate();
}

void TformAgregarPasajero::onClose(bool& freeOnClose)
{
    FormClose(freeOnClose);
}

void TformAgregarPasajero::FormCreate()
{
    md->tPasajero->insert();
}

void TformAgregarPasajero::FormClose(bool& liberar)
{
    // After a successful save the record is already posted, so there is nothing left to drop. If
    // this throws, liberar is not set.
    DescartarPasajero();
    liberar = true;
}

void TformAgregarPasajero::Button1Click()
{
    GuardarPasajero(campos());
}

void TformAgregarPasajero::Button2Click()
{
    // Discarding first means that a failed cancel throws before close() and leaves the dialog
    // open.
    DescartarPasajero();
    close();
}

void TformAgregarPasajero::txtMedioTClick()
{
    AplicarMedioTransporte(campos());
}
