#pragma once

#include "widgets/Form.h"

#include <memory>

namespace Ui {
class TformMenuPrincipal;
}

// The main window: the passenger grid and the buttons to add, search and close. Closing it
// ends the program.
class TformMenuPrincipal : public qm::Form
{
    Q_OBJECT

public:
    explicit TformMenuPrincipal(QWidget* parent = nullptr);
    ~TformMenuPrincipal() override;

    // True from a double click on the grid until the search dialog it opens has closed.
    bool desdeTabla = false;

    void onCreate() override { FormCreate(); }

private:
    void FormCreate();
    void bAgregarClick();
    void bBuscarClick();
    void bCerrarClick();
    void tablaDblClick();

    const std::unique_ptr<Ui::TformMenuPrincipal> m_ui;
};

extern TformMenuPrincipal* formMenuPrincipal;
