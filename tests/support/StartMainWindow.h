#pragma once

// The real main window over a temporary register, as start-up leaves it: the data module
// registered, so that the grid's reference to "md" binds, the table open, the window shown and
// active.
#include "TempRegister.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/ComponentRegistry.h"
#include "widgets/Application.h"

#include <QPointer>
#include <QTest>

namespace qmtest {

inline QPointer<TformMenuPrincipal> startMainWindow(Tmd& module, TempRegister& reg)
{
    md = &module;
    qm::ComponentRegistry::instance().registerModule(&module);
    reg.openWith(module.tPasajero);
    QPointer<TformMenuPrincipal> main = qm::Application::instance()->createForm(formMenuPrincipal);
    main->show();
    if (!QTest::qWaitForWindowActive(main)) {
        qWarning("the main window did not become active");
    }
    return main;
}

} // namespace qmtest
