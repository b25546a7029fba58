#pragma once

#include "UnidadReglasPasajero.h"
#include "widgets/Form.h"

#include <memory>

namespace Ui {
class TformAgregarPasajero;
}

// The dialog that enters one new passenger. It puts the table into insert state as soon as it
// exists, so its bound edits (and the grid behind it) show the new, empty record; saving
// checks and posts it through the entry rules, and every way out cancels what is left and
// frees the dialog.
class TformAgregarPasajero : public qm::Form
{
    Q_OBJECT

public:
    explicit TformAgregarPasajero(QWidget* parent = nullptr);
    ~TformAgregarPasajero() override;

    void FormCreate();
    void FormClose(bool& liberar);
    void Button1Click();
    void Button2Click();
    void txtMedioTClick();

protected:
    void onCreate() override;
    void onClose(bool& freeOnClose) override;

private:
    CamposPasajero campos();

    std::unique_ptr<Ui::TformAgregarPasajero> m_ui;
};

// The dialog while it is open; null otherwise.
extern TformAgregarPasajero* formAgregarPasajero;
