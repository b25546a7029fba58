/*
 * Holds the entry rules shared by the passenger dialogs. They read the inputs through
 * CamposPasajero and write to the current record of md->tPasajero, which must be in edit or insert
 * state before a medium code can be set. They keep no state of their own, so their results show
 * only in the inputs, the table and the dialog.
 */
#include "UnidadReglasPasajero.h"

#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/Form.h"
#include "widgets/MessageBoxes.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// Compared with the drop-down's text by ==, so case and accent must match its items; any other
// text opens no carrier input and writes no medium code.
const QString Terrestre = QStringLiteral("Terrestre");
const QString Aereo = QStringLiteral("Aéreo");

// The focus moves only after the box is closed. focusControl throws for a disabled input, and that
// exception leaves GuardarPasajero before anything is stored.
void avisar(const QString& mensaje, QWidget* corregir)
{
    qm::MessageBoxes::warning(mensaje);
    qm::Form::focusControl(corregir);
}

} // namespace

void AplicarMedioTransporte(const CamposPasajero& campos)
{
    if (campos.txtMedioT->currentText() == Terrestre) {
        campos.txtLinea->setText(QString());
        campos.txtLinea->setEnabled(false);
        campos.lLineaAerea->setEnabled(false);
        campos.lEmpresaTransporte->setEnabled(true);
        campos.txtEmpresaT->setEnabled(true);
    }
    if (campos.txtMedioT->currentText() == Aereo) {
        campos.txtEmpresaT->setText(QString());
        campos.txtEmpresaT->setEnabled(false);
        campos.lEmpresaTransporte->setEnabled(false);
        campos.lLineaAerea->setEnabled(true);
        campos.txtLinea->setEnabled(true);
    }
}

void GuardarPasajero(const CamposPasajero& campos)
{
    if (campos.txtPasajero->text().isEmpty()) {
        avisar(QStringLiteral("Debe introducir el nombre del pasajero."), campos.txtPasajero);
        return;
    }
    if (campos.txtCO->text().isEmpty()) {
        avisar(QStringLiteral("Debe introducir la ciudad de origen."), campos.txtCO);
        return;
    }
    if (campos.txtCD->text().isEmpty()) {
        avisar(QStringLiteral("Debe introducir la ciudad de destino."), campos.txtCD);
        return;
    }
    // The field, not the edit: a date still being typed has not reached the record yet.
    if (md->tPasajeroFecha_viaje->text().isEmpty()) {
        avisar(QStringLiteral("Debe introducir la fecha del viaje."), campos.txtFV);
        return;
    }
    if (campos.txtMedioT->currentText().isEmpty()) {
        avisar(QStringLiteral("Debe introducir el medio de transporte."), campos.txtMedioT);
        return;
    }

    bool fallo = false;
    if (campos.txtMedioT->currentText() == Terrestre && campos.txtEmpresaT->text().isEmpty()) {
        fallo = true;
        avisar(QStringLiteral("Debe introducir la empresa de transporte."), campos.txtEmpresaT);
    }
    if (campos.txtMedioT->currentText() == Aereo && campos.txtLinea->text().isEmpty() && !fallo) {
        fallo = true;
        avisar(QStringLiteral("Debe introducir la línea aérea."), campos.txtLinea);
    }
    if (fallo) {
        return;
    }

    if (campos.txtMedioT->currentText() == Aereo) {
        md->tPasajeroMedio_transporte->setText(QStringLiteral("A"));
    }
    if (campos.txtMedioT->currentText() == Terrestre) {
        md->tPasajeroMedio_transporte->setText(QStringLiteral("T"));
    }
    // Posting comes before closing, because a dialog cancels the unposted record as it closes. If
    // post throws, the dialog stays open with the input.
    md->tPasajero->post();
    campos.dialogo->close();
}

void DescartarPasajero()
{
    qm::Table* tabla = md->tPasajero;
    try {
        tabla->cancel();
    } catch (...) {
        if (tabla->state() == qm::TableState::Edit || tabla->state() == qm::TableState::Insert) {
            throw;
        }
        // The record is already dropped here, so the error is rethrown inside run, which reports
        // it, and the caller goes on closing.
        qm::Application::run([fallo = std::current_exception()] { std::rethrow_exception(fallo); });
    }
}
