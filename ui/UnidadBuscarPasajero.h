#pragma once

#include "UnidadReglasPasajero.h"
#include "widgets/Form.h"

#include <memory>

class QString;

namespace Ui {
class TformBuscarPasajero;
}

// The dialog that finds a passenger by exact name and lets the operator correct the record.
// It keeps no copy of the passenger: its bound edits show the table's current record, so a
// passenger found here is also the grid's current row. Compact, it shows only the search
// line; full, it also shows the passenger's inputs with the buttons that save or discard.
class TformBuscarPasajero : public qm::Form
{
    Q_OBJECT

public:
    // Client sizes of the two shapes; the width never changes.
    static constexpr int AnchoCliente = 395;
    static constexpr int AltoCompacto = 34;
    static constexpr int AltoCompleto = 289;

    explicit TformBuscarPasajero(QWidget* parent = nullptr);
    ~TformBuscarPasajero() override;

    Ui::TformBuscarPasajero* ui() const { return m_ui.get(); }

    void FormCreate();
    void FormClose(bool& liberar);
    void bBuscarClick();
    void bCancelarClick();
    void bVolverClick();
    void Button1Click();
    void txtMedioTClick();

protected:
    void onCreate() override;
    void onClose(bool& freeOnClose) override;

private:
    CamposPasajero campos();
    // Group visibility and height always change together.
    void mostrarDatos(bool visibles);
    // Chooses the medium by its text, as code does: the operator's change signal stays quiet.
    void elegirMedio(const QString& texto);

    std::unique_ptr<Ui::TformBuscarPasajero> m_ui;
};

// The dialog while it is open; null otherwise.
extern TformBuscarPasajero* formBuscarPasajero;
