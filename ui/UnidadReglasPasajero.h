#pragma once

class QComboBox;
class QLabel;
class QLineEdit;

namespace qm {
class Form;
}

// The passenger inputs of one dialog. Both passenger dialogs carry their own copy of these
// controls under the same names and hand them to the rules below.
struct CamposPasajero
{
    QLineEdit* txtPasajero = nullptr;
    QLineEdit* txtCO = nullptr;
    QLineEdit* txtCD = nullptr;
    QLineEdit* txtFV = nullptr;
    QComboBox* txtMedioT = nullptr;
    QLineEdit* txtLinea = nullptr;
    QLineEdit* txtEmpresaT = nullptr;
    QLabel* lLineaAerea = nullptr;
    QLabel* lEmpresaTransporte = nullptr;
    qm::Form* dialogo = nullptr; // closed once the passenger is stored
};

// The inputs of a passenger dialog: both dialogs name them alike in their layouts.
template <class Ui> CamposPasajero camposDe(const Ui& ui, qm::Form* dialogo)
{
    return CamposPasajero{ui.txtPasajero,        ui.txtCO,    ui.txtCD,       ui.txtFV,
                          ui.txtMedioT,          ui.txtLinea, ui.txtEmpresaT, ui.lLineaAerea,
                          ui.lEmpresaTransporte, dialogo};
}

// The operator chose a transport medium: open the carrier input that goes with it, and empty
// and close the other one. The emptying goes through the edit, so it reaches the field only
// when the record is stored.
void AplicarMedioTransporte(const CamposPasajero& campos);

// Checks the inputs in a fixed order and reports the first problem in the warning box, with
// the focus on the input to correct; when all is well, stores the medium code, posts the
// passenger and closes the dialog. Failures of the table or of moving the focus propagate.
void GuardarPasajero(const CamposPasajero& campos);

// Cancels tPasajero for a dialog that is closing. Dropping what is in hand needs no register:
// when only reading the register again afterwards fails, the error box says so and the dialog
// still closes, with nothing stored. Throws only when nothing could be dropped.
void DescartarPasajero();
