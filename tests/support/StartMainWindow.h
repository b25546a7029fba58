#pragma once

// The real main window over a temporary register, as start-up leaves it: the data module
// registered, so that the grid's reference to "md" binds, the table open, the window shown and
// active.
#include "TempRegister.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/ComponentRegistry.h"
#include "data/Table.h"
#include "widgets/Application.h"

#include <QPointer>
#include <QTest>

namespace qmtest {

// The register in folder: a "datos" folder holding pasajero.db or pasajero.servidor.
inline QPointer<TformMenuPrincipal> startMainWindow(Tmd& module, const QString& folder)
{
    md = &module;
    qm::ComponentRegistry::instance().registerModule(&module);
    module.tPasajero->setDatabaseName(folder);
    module.tPasajero->open();
    QPointer<TformMenuPrincipal> main = qm::Application::instance()->createForm(formMenuPrincipal);
    main->show();
    if (!QTest::qWaitForWindowActive(main)) {
        qWarning("the main window did not become active");
    }
    return main;
}

inline QPointer<TformMenuPrincipal> startMainWindow(Tmd& module, TempRegister& reg)
{
    return startMainWindow(module, reg.folder());
}

} // namespace qmtest
