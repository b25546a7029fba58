#include "TempRegister.h"
#include "UnidadAgregarPasajero.h"
#include "UnidadBuscarPasajero.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/DataGrid.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

class TestMd : public Tmd
{
public:
    static inline QString folder;

    void onCreate() override
    {
        tPasajero->close();
        tPasajero->setDatabaseName(folder);
        tPasajero->open();
    }
};

QAccessibleInterface* accessible(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget);
}

// The text of the label that labels a control, through the relation a buddy sets up.
QString labelOf(QWidget* widget)
{
    const auto relations = accessible(widget)->relations(QAccessible::Label);
    for (const auto& relation : relations) {
        if (qobject_cast<QLabel*>(relation.first->object())) {
            return relation.first->text(QAccessible::Name);
        }
    }
    return QString();
}

// What a screen reader says for a control. On Linux a combo box's own name is its chosen
// item, and its label comes only through the relation.
QString spokenName(QWidget* widget)
{
    return qobject_cast<QComboBox*>(widget) ? labelOf(widget) : accessible(widget)->text(QAccessible::Name);
}

// The controls an operator reaches: whatever takes the focus with Tab, and the group boxes.
QList<QWidget*> controls(QWidget* window)
{
    QList<QWidget*> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || qobject_cast<QLabel*>(w) || w->objectName().startsWith("qt_")) {
            continue;
        }
        if ((w->focusPolicy() & Qt::TabFocus) || qobject_cast<QGroupBox*>(w)) {
            found << w;
        }
    }
    return found;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_register = std::make_unique<TempRegister>(
            QList<PassengerRow>{{"Ana Quispe", "Lima", "Cusco", QDate(2025, 5, 1), "A", "LATAM", ""}});
        TestMd::folder = m_register->folder();
        m_app = std::make_unique<qm::Application>();
        m_app->setTitle("Quelmora");
        m_app->createForm(formMenuPrincipal);
        m_app->createModule<TestMd>(md);
        // The search dialog in its full shape, as a double click on the grid opens it.
        formMenuPrincipal->desdeTabla = true;
        m_app->createForm(formBuscarPasajero);
        m_windows = {formMenuPrincipal, formBuscarPasajero};
    }

    void cleanupTestCase()
    {
        delete formBuscarPasajero;
        m_app.reset();
        formMenuPrincipal = nullptr;
        formBuscarPasajero = nullptr;
        md = nullptr;
        m_register.reset();
    }

    // The add dialog holds the table in insert state, so it lives only for its own checks.
    void init()
    {
        m_app->createForm(formAgregarPasajero);
        m_windows << formAgregarPasajero;
    }

    void cleanup()
    {
        m_windows.removeAll(formAgregarPasajero);
        delete formAgregarPasajero;
        formAgregarPasajero = nullptr;
        md->tPasajero->cancel();
    }

    void controlNamedByItsCaptionOrLabel_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");

        const auto add = [](const char* window, const char* control, const char* name) {
            QTest::addRow("%s.%s", window, control) << window << control << QString::fromUtf8(name);
        };
        add("formMenuPrincipal", "bAgregar", "Agregar");
        add("formMenuPrincipal", "bBuscar", "Buscar");
        add("formMenuPrincipal", "bCerrar", "Cerrar");
        for (const char* window : {"formAgregarPasajero", "formBuscarPasajero"}) {
            add(window, "txtPasajero", "Pasajero");
            add(window, "txtCO", "Ciudad origen");
            add(window, "txtCD", "Ciudad destino");
            add(window, "txtFV", "Fecha viaje");
            add(window, "txtMedioT", "Medio transporte");
            add(window, "txtLinea", "Línea aérea");
            add(window, "txtEmpresaT", "Empresa transporte");
        }
        add("formAgregarPasajero", "Button1", "Guardar");
        add("formAgregarPasajero", "Button2", "Cancelar");
        add("formBuscarPasajero", "txtNombre", "Pasajero");
        add("formBuscarPasajero", "bBuscar", "Buscar");
        add("formBuscarPasajero", "gDatos", "Datos ");
        add("formBuscarPasajero", "Button1", "Guardar cambios");
        add("formBuscarPasajero", "bCancelar", "Cancelar");
        add("formBuscarPasajero", "bVolver", "Volver");
    }

    void controlNamedByItsCaptionOrLabel()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, name);

        QWidget* form = this->window(window);
        QVERIFY(form);
        QWidget* widget = form->findChild<QWidget*>(control);
        QVERIFY2(widget, qPrintable(control));
        QCOMPARE(spokenName(widget), name);
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)) {
            QCOMPARE(labelOf(widget), name);
        }
    }

    // A control added later without a caption or label would be read out as nothing, or as
    // the caption of the group around it.
    void everyControlHasItsOwnName()
    {
        for (QWidget* window : std::as_const(m_windows)) {
            for (QWidget* widget : controls(window)) {
                if (qobject_cast<qm::DataGrid*>(widget)) {
                    continue; // named by its column titles, below
                }
                const QString label = spokenName(widget);
                const QString where = window->objectName() + "." + widget->objectName();
                QVERIFY2(!label.trimmed().isEmpty(), qPrintable(where + " has no accessible name"));
                auto* group = qobject_cast<QGroupBox*>(widget->parentWidget());
                QVERIFY2(!group || label != group->title(),
                         qPrintable(where + " is named only by its group"));
            }
        }
    }

    void gridColumnsNamedByTheirTitles()
    {
        auto* grid = formMenuPrincipal->findChild<qm::DataGrid*>("tabla");
        QAccessibleTableInterface* table = accessible(grid)->tableInterface();
        QVERIFY(table);
        const QStringList titles{"Código",      "Pasajero",         "Ciudad origen", "Ciudad destino",
                                 "Fecha viaje", "Medio transporte", "Línea aérea",   "Empresa transporte"};
        QCOMPARE(table->columnCount(), titles.size());
        for (int column = 0; column < titles.size(); ++column) {
            QAccessibleInterface* header = accessible(grid)->child(column);
            QVERIFY(header);
            QCOMPARE(header->role(), QAccessible::ColumnHeader);
            QCOMPARE(header->text(QAccessible::Name), titles[column]);
        }
    }

    // Each label names the input beside it as its buddy; with no "&" in any caption, that
    // changes nothing an operator sees or types.
    void labelsAreTheBuddiesOfTheirInputs()
    {
        for (QWidget* window : std::as_const(m_windows)) {
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (label->window() != window || label->objectName().startsWith("qt_")) {
                    continue;
                }
                const QString where = window->objectName() + "." + label->objectName();
                QVERIFY2(!label->text().contains('&'), qPrintable(where + " has an accelerator"));
                QWidget* buddy = label->buddy();
                QVERIFY2(buddy, qPrintable(where + " has no buddy"));
                QCOMPARE(buddy->parentWidget(), label->parentWidget());
                // The input on the same line, starting right of where the label ends.
                const QRect l = label->geometry();
                const QRect b = buddy->geometry();
                QVERIFY2(b.left() > l.right() && b.top() <= l.bottom() && b.bottom() >= l.top(),
                         qPrintable(where + " is not beside " + buddy->objectName()));
            }
        }
    }

private:
    QWidget* window(const QString& name) const
    {
        for (QWidget* w : m_windows) {
            if (w->objectName() == name) {
                return w;
            }
        }
        return nullptr;
    }

    std::unique_ptr<TempRegister> m_register;
    std::unique_ptr<qm::Application> m_app;
    QList<QWidget*> m_windows;
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
