#include "UnidadAgregarPasajero.h"
#include "ui_UnidadAgregarPasajero.h"

#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "widgets/Application.h"

TformAgregarPasajero* formAgregarPasajero = nullptr;

namespace {

// Captions size themselves to their text and end at the same column, right-aligned against
// their inputs, whatever the font's widths.
void alignCaptionsAt(int right, std::initializer_list<QLabel*> labels)
{
    for (QLabel* label : labels) {
        const QSize hint = label->sizeHint();
        const int height = std::max(label->height(), hint.height());
        label->setGeometry(right - hint.width(), label->y(), hint.width(), height);
    }
}

} // namespace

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

    connect(m_ui->Button1, &QPushButton::clicked, this,
            [this] { qm::Application::run([this] { Button1Click(); }); });
    connect(m_ui->Button2, &QPushButton::clicked, this,
            [this] { qm::Application::run([this] { Button2Click(); }); });
    connect(m_ui->txtMedioT, &qm::DropDownList::choiceChangedByOperator, this,
            [this] { qm::Application::run([this] { txtMedioTClick(); }); });
}

TformAgregarPasajero::~TformAgregarPasajero()
{
    if (formAgregarPasajero == this) {
        formAgregarPasajero = nullptr;
    }
}

CamposPasajero TformAgregarPasajero::campos()
{
    return CamposPasajero{m_ui->txtPasajero,
                          m_ui->txtCO,
                          m_ui->txtCD,
                          m_ui->txtFV,
                          m_ui->txtMedioT,
                          m_ui->txtLinea,
                          m_ui->txtEmpresaT,
                          m_ui->lLineaAerea,
                          m_ui->lEmpresaTransporte,
                          this};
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
    md->tPasajero->cancel();
    liberar = true;
}

void TformAgregarPasajero::Button1Click()
{
    GuardarPasajero(campos());
}

void TformAgregarPasajero::Button2Click()
{
    md->tPasajero->cancel();
    close();
}

void TformAgregarPasajero::txtMedioTClick()
{
    AplicarMedioTransporte(campos());
}
