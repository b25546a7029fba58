#include "UnidadBuscarPasajero.h"
#include "ui_UnidadBuscarPasajero.h"

#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>

#include <algorithm>
#include <initializer_list>

TformBuscarPasajero* formBuscarPasajero = nullptr;

namespace {

// Selects the whole text of an edit when the focus comes to it from another control of its
// window, by a key or from code, so a new name simply replaces the old one. A mouse click
// places the cursor as usual, and the window getting the focus back (after a message box)
// leaves the text as the operator had it.
class SelectOnEntry : public QObject
{
public:
    explicit SelectOnEntry(QLineEdit* edit) : QObject(edit), m_edit(edit)
    {
        edit->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now && now->window() == m_edit->window()) {
                m_last = now;
            }
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_edit && event->type() == QEvent::FocusIn &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason && m_last != m_edit) {
            m_edit->selectAll();
        }
        return false;
    }

private:
    QLineEdit* m_edit;
    QPointer<QWidget> m_last; // the control of the window that had the focus last
};

} // namespace

TformBuscarPasajero::TformBuscarPasajero(QWidget* parent)
    : qm::Form(parent), m_ui(std::make_unique<Ui::TformBuscarPasajero>())
{
    m_ui->setupUi(this);
    resize(AnchoCliente, AltoCompleto);
    setBorderStyle(BorderStyle::Dialog);
    alignCaptionsAt(49, {m_ui->Label1});
    alignCaptionsAt(99, {m_ui->Label2, m_ui->Label3, m_ui->Label4, m_ui->Label5, m_ui->Label6,
                         m_ui->lLineaAerea, m_ui->lEmpresaTransporte});
    new SelectOnEntry(m_ui->txtNombre);

    // Creation order decides which one Esc presses: the group's while it shows, else bVolver.
    addCancelButton(m_ui->bCancelar);
    addCancelButton(m_ui->bVolver);
    installKeyRouting();

    onEvent(m_ui->bBuscar, &QPushButton::clicked, &TformBuscarPasajero::bBuscarClick);
    onEvent(m_ui->Button1, &QPushButton::clicked, &TformBuscarPasajero::Button1Click);
    onEvent(m_ui->bCancelar, &QPushButton::clicked, &TformBuscarPasajero::bCancelarClick);
    onEvent(m_ui->bVolver, &QPushButton::clicked, &TformBuscarPasajero::bVolverClick);
    onEvent(m_ui->txtMedioT, &qm::DropDownList::choiceChangedByOperator,
            &TformBuscarPasajero::txtMedioTClick);
}

TformBuscarPasajero::~TformBuscarPasajero() = default;

CamposPasajero TformBuscarPasajero::campos()
{
    return camposDe(*m_ui, this);
}

void TformBuscarPasajero::onCreate()
{
    FormCreate();
}

void TformBuscarPasajero::onClose(bool& freeOnClose)
{
    FormClose(freeOnClose);
}

void TformBuscarPasajero::mostrarDatos(bool visibles)
{
    m_ui->gDatos->setVisible(visibles);
    // The client area, not the frame: frames differ between window systems. A shown window
    // keeps its top-left corner and grows or shrinks at the bottom.
    setFixedSize(AnchoCliente, visibles ? AltoCompleto : AltoCompacto);
}

void TformBuscarPasajero::elegirMedio(const QString& texto)
{
    const int indice = m_ui->txtMedioT->findItem(texto);
    if (indice != m_ui->txtMedioT->currentIndex()) {
        m_ui->txtMedioT->setCurrentIndex(indice);
    }
}

void TformBuscarPasajero::FormCreate()
{
    mostrarDatos(false);
    if (formMenuPrincipal && formMenuPrincipal->desdeTabla) {
        mostrarDatos(true);
    }
}

void TformBuscarPasajero::FormClose(bool& liberar)
{
    if (formMenuPrincipal) {
        formMenuPrincipal->desdeTabla = false;
    }
    DescartarPasajero();
    liberar = true;
}

void TformBuscarPasajero::bBuscarClick()
{
    const QString nombre = m_ui->txtNombre->text();
    if (nombre.isEmpty()) {
        qm::MessageBoxes::warning(QStringLiteral("Debe introducir el nombre del pasajero a buscar."));
        focusControl(m_ui->txtNombre);
        return;
    }
    // Locate stores a changed record in hand first, found or not.
    if (md->tPasajero->locate(QStringLiteral("nombre_pasajero"), nombre, {})) {
        mostrarDatos(true);
        if (md->tPasajeroMedio_transporte->text() == QLatin1String("A")) {
            elegirMedio(QStringLiteral("Aéreo"));
        }
        if (md->tPasajeroMedio_transporte->text() == QLatin1String("T")) {
            elegirMedio(QStringLiteral("Terrestre"));
        }
        return;
    }
    mostrarDatos(false);
    qm::MessageBoxes::warning(
        QStringLiteral("No se ha encontrado ningún pasajero con el nombre especificado."));
    focusControl(m_ui->txtNombre);
}

void TformBuscarPasajero::Button1Click()
{
    GuardarPasajero(campos());
}

void TformBuscarPasajero::txtMedioTClick()
{
    AplicarMedioTransporte(campos());
}

void TformBuscarPasajero::bCancelarClick()
{
    DescartarPasajero();
    close();
}

void TformBuscarPasajero::bVolverClick()
{
    close();
}
