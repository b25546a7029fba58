#pragma once

// The real main window on a temporary register, with the data module bound as at start-up, and
// the operator's ways into the dialogs. The test keeps one qm::Application alive.
#include "ModalBoxWatcher.h"
#include "StartMainWindow.h"
#include "TempRegister.h"
#include "UnidadAgregarPasajero.h"
#include "UnidadBuscarPasajero.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/ComponentRegistry.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/DropDownList.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

namespace reliability {

inline QLineEdit* edit(QWidget* dialog, const QString& name)
{
    return dialog->findChild<QLineEdit*>(name);
}

// Replaces the edit's text with text, as Ctrl+A and Ctrl+V do.
inline void paste(QLineEdit* edit, const QString& text)
{
    edit->setFocus(Qt::TabFocusReason);
    QApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

// Replaces the edit's text by typing (ASCII only, as QTest types).
inline void type(QLineEdit* edit, const QString& text)
{
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

inline const QString& aereo()
{
    static const QString text = QStringLiteral("Aéreo");
    return text;
}

// Chooses the medium with the keys: Home is "Aéreo", End "Terrestre".
inline void choose(QWidget* dialog, const QString& medium)
{
    auto* list = dialog->findChild<qm::DropDownList*>(QStringLiteral("txtMedioT"));
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, medium == aereo() ? Qt::Key_Home : Qt::Key_End);
}

// A complete passenger "Ana"; `medium` decides which carrier input is open.
inline void fillValid(QWidget* dialog, const QString& medium)
{
    type(edit(dialog, "txtPasajero"), QStringLiteral("Ana"));
    type(edit(dialog, "txtCO"), QStringLiteral("Lima"));
    type(edit(dialog, "txtCD"), QStringLiteral("Cusco"));
    type(edit(dialog, "txtFV"), QStringLiteral("1/5/2024"));
    choose(dialog, medium);
    type(edit(dialog, medium == aereo() ? "txtLinea" : "txtEmpresaT"), QStringLiteral("Sol"));
}

struct MainWindowFixture
{
    explicit MainWindowFixture(int rows = 3) : reg(rows), module(std::make_unique<Tmd>())
    {
        main = qmtest::startMainWindow(*module, reg);
    }
    ~MainWindowFixture()
    {
        delete main.data();
        module.reset();
        md = nullptr;
    }

    // Presses bAgregar and runs script inside the dialog's modal loop; a dialog still open when
    // the script is done is closed.
    void add(const std::function<void(QWidget*)>& script)
    {
        bool ran = false;
        qmtest::whenModal<TformAgregarPasajero>([&](TformAgregarPasajero* dialog) {
            ran = true;
            QPointer<TformAgregarPasajero> guard(dialog);
            if (QTest::qWaitForWindowActive(dialog)) {
                script(dialog);
            }
            if (guard && guard->isVisible()) {
                guard->close();
            }
        });
        QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("bAgregar")), Qt::LeftButton);
        QVERIFY(ran);
        QTRY_COMPARE(formAgregarPasajero, nullptr);
    }

    // Presses bBuscar and runs script inside the search dialog's modal loop.
    void search(const std::function<void(QWidget*)>& script)
    {
        bool ran = false;
        qmtest::whenModal<TformBuscarPasajero>([&](TformBuscarPasajero* dialog) {
            ran = true;
            QPointer<TformBuscarPasajero> guard(dialog);
            if (QTest::qWaitForWindowActive(dialog)) {
                script(dialog);
            }
            if (guard && guard->isVisible()) {
                guard->close();
            }
        });
        QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("bBuscar")), Qt::LeftButton);
        QVERIFY(ran);
        QTRY_COMPARE(formBuscarPasajero, nullptr);
    }

    qint64 currentCodigo() const { return module->tPasajeroCodigo->value().toLongLong(); }

    qint64 highestCodigo() const
    {
        return reg.value(QStringLiteral("SELECT coalesce(max(Codigo), 0) FROM pasajero")).toLongLong();
    }

    TempRegister reg;
    std::unique_ptr<Tmd> module;
    QPointer<TformMenuPrincipal> main;
};

} // namespace reliability
