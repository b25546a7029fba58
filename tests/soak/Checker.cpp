/*
 * Holds the running program against the model and returns the first difference as a text, an empty
 * one meaning agreement. The stored register is compared first, then exactly one of three paths is
 * taken: the message box if the model has one up, else the main window, else the open dialog. The
 * main window and the dialogs share the comparison of the table, and the grid is compared only
 * after it has passed. A difference goes straight up to the caller, so each comparison may rely on
 * what the ones before it established.
 */
#include "Checker.h"

#include "OperatorModel.h"
#include "StoredRegister.h"
#include "UnidadAgregarPasajero.h"
#include "UnidadBuscarPasajero.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/BoundEdit.h"
#include "widgets/DataGrid.h"
#include "widgets/DropDownList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QGroupBox>
#include <QLocale>
#include <QMessageBox>
#include <QScrollBar>

namespace soak {

namespace {

// The words must stay equal to those of modelStateName, because checkTable compares the two as
// texts. "closed" has no counterpart there, so a closed table is reported as a difference whatever
// the model says.
QString stateName(qm::TableState s)
{
    switch (s) {
    case qm::TableState::Closed:
        return QStringLiteral("closed");
    case qm::TableState::Browse:
        return QStringLiteral("browse");
    case qm::TableState::Edit:
        return QStringLiteral("edit");
    case qm::TableState::Insert:
        return QStringLiteral("insert");
    }
    return QString();
}

// Anything that is neither Browse nor Edit reads as "insert", so a state added to the model needs
// its own branch here.
QString modelStateName(OperatorModel::State s)
{
    return s == OperatorModel::State::Browse ? QStringLiteral("browse")
           : s == OperatorModel::State::Edit ? QStringLiteral("edit")
                                             : QStringLiteral("insert");
}

// The position is used as an index into Values, so this list must keep the order of its columns:
// "Ciudad_destino" gives 2. A name not listed gives -1, which must not reach Values.
int columnOfField(const QString& name)
{
    static const QStringList names{QStringLiteral("Nombre_pasajero"),   QStringLiteral("Ciudad_origen"),
                                   QStringLiteral("Ciudad_destino"),    QStringLiteral("Fecha_viaje"),
                                   QStringLiteral("Medio_transporte"),  QStringLiteral("Linea_aerea"),
                                   QStringLiteral("Empresa_transporte")};
    return int(names.indexOf(name));
}

// A cell as the grid must show it: the text as stored, the date in the short date format.
QString cellOf(const QString& field, qint64 key, const Values& v)
{
    // The code is the key of the map and not one of the Values, so it is answered before
    // columnOfField would give -1.
    if (field == QLatin1String("Codigo")) {
        return QString::number(key);
    }
    const int c = columnOfField(field);
    // An empty date skips the conversion and is expected as an empty cell. With a short format of
    // "d/M/yy", a stored "2024-05-01" is expected as "1/5/24"; the format follows the default
    // locale in force.
    if (c == Fecha && !v[c].isEmpty()) {
        return QLocale().toString(QDate::fromString(v[c], Qt::ISODate), QLocale::ShortFormat);
    }
    return v[c];
}

// The program's text comes first and the model's second; swapped arguments would blame the wrong
// side. QString holds a null and an empty text equal, so that is no difference here. Counts of 4
// and 5 give: record count: the program has "4", the model "5".
QString same(const QString& what, const QString& actual, const QString& expected)
{
    if (actual == expected) {
        return QString();
    }
    return QStringLiteral("%1: the program has \"%2\", the model \"%3\"").arg(what, actual, expected);
}

} // namespace

QString Checker::check(const OperatorModel& model)
{
    QString problem = checkFile(model);
    if (problem.isEmpty()) {
        // A box lies over whichever window raised it, so it is asked about before the window.
        // While one is up, nothing behind it is compared.
        problem = !model.boxes().empty()                          ? checkBox(model)
                  : model.window() == OperatorModel::Window::Main ? checkMain(model)
                                                                  : checkDialog(model);
    }
    return problem;
}

QString Checker::checkFile(const OperatorModel& model)
{
    const QString integrity = m_file.integrity();
    // Any other answer ends the check before the rows are read, so a damaged file is reported as
    // such and not as a missing passenger.
    if (integrity != QLatin1String("ok")) {
        return QStringLiteral("integrity_check: ") + integrity;
    }
    const std::map<qint64, Values> rows = m_file.passengers();
    // Equal maps settle the matter at once. The loops below run only after a difference, to find
    // which passenger to name.
    if (rows == model.rows()) {
        return QString();
    }
    for (const auto& [key, values] : model.rows()) {
        const auto found = rows.find(key);
        if (found == rows.end()) {
            return QStringLiteral("the register lacks passenger %1 (%2)").arg(key).arg(describe(values));
        }
        if (found->second != values) {
            // Both descriptions go in through one arg call, so a text like "%3" inside the first
            // is not filled with the second.
            return QStringLiteral("passenger %1 in the register: %2; the model: %3")
                .arg(key)
                .arg(describe(found->second), describe(values));
        }
    }
    // The first loop walks the model's keys and cannot see a passenger that only the register has;
    // this one looks from the other side.
    for (const auto& [key, values] : rows) {
        if (!model.rows().count(key)) {
            return QStringLiteral("the register holds passenger %1 the model does not (%2)")
                .arg(key)
                .arg(describe(values));
        }
    }
    return QString();
}

QString Checker::checkBox(const OperatorModel& model)
{
    // The front of the list is the box that must be up now. The list must not be empty, which
    // check has made sure of.
    const OperatorModel::Box& box = model.boxes().front();
    // The cast gives null both when no modal widget is up and when the one that is up is not a
    // message box.
    auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!shown) {
        return QStringLiteral("no message box is up; the model expects \"%1\"").arg(box.text);
    }
    // For a box marked as prefix only the beginning of the text is known to the model; whatever
    // follows it is accepted.
    const bool textMatches = box.prefix ? shown->text().startsWith(box.text) : shown->text() == box.text;
    if (!textMatches || shown->windowTitle() != box.caption) {
        return QStringLiteral("the box shows \"%1: %2\"; the model expects \"%3: %4\"")
            .arg(shown->windowTitle(), shown->text(), box.caption, box.text);
    }
    return QString();
}

QString Checker::checkTable(const OperatorModel& model)
{
    const qm::Table* t = m_module.tPasajero;
    if (QString p = same(QStringLiteral("table state"), stateName(t->state()), modelStateName(model.state()));
        !p.isEmpty()) {
        return p;
    }
    // The key is compared only when both sides have one: a record being inserted is left out, as
    // is a model whose current key is 0 or a table without a current record.
    if (model.state() != OperatorModel::State::Insert && model.current() != 0 && t->hasCurrentRecord()) {
        const QString key = QString::number(m_module.tPasajeroCodigo->value().toLongLong());
        if (QString p = same(QStringLiteral("current Codigo"), key, QString::number(model.current()));
            !p.isEmpty()) {
            return p;
        }
    }
    // The order must be that of the columns in Values, since the loop uses one index for this list
    // and for the model's record in hand.
    const QList<qm::Field*> fields{m_module.tPasajeroNombre_pasajero,   m_module.tPasajeroCiudad_origen,
                                   m_module.tPasajeroCiudad_destino,    m_module.tPasajeroFecha_viaje,
                                   m_module.tPasajeroMedio_transporte,  m_module.tPasajeroLinea_aerea,
                                   m_module.tPasajeroEmpresa_transporte};
    for (int c = 0; c < ColumnCount; ++c) {
        const QVariant v = fields[c]->value();
        // Dates are turned into ISO text, the form the model keeps, so the comparison does not
        // depend on the locale.
        const QString actual =
            v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate) : v.toString();
        if (QString p =
                same(QStringLiteral("record in hand, ") + fields[c]->fieldName(), actual, model.inHand()[c]);
            !p.isEmpty()) {
            return p;
        }
    }
    return QString();
}

QString Checker::checkMain(const OperatorModel& model)
{
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return QStringLiteral("the main window should take input, but \"%1\" is up")
            .arg(modal->windowTitle());
    }
    // An object given to deleteLater lives until its DeferredDelete event is delivered. Delivering
    // these now keeps a dialog that is merely waiting for deletion from being taken for one left
    // behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (formAgregarPasajero || formBuscarPasajero) {
        return QStringLiteral("a dialog was left behind");
    }
    if (m_main.desdeTabla) {
        return QStringLiteral("desdeTabla is still true");
    }
    // Editing and inserting belong to the dialogs. This and the checks above do not look at rows,
    // so they apply even when the view is stale.
    if (m_module.tPasajero->state() != qm::TableState::Browse) {
        return QStringLiteral("the main window takes input in %1 state")
            .arg(stateName(m_module.tPasajero->state()));
    }
    if (!model.viewFresh()) {
        return QString(); // nothing has read the file since another program changed it
    }
    if (QString p = checkTable(model); !p.isEmpty()) {
        return p;
    }
    return checkGrid(model);
}

QString Checker::checkGrid(const OperatorModel& model)
{
    const qm::Table* t = m_module.tPasajero;
    const auto* grid = m_main.findChild<qm::DataGrid*>(QStringLiteral("tabla"));
    const int n = int(model.rows().size());
    if (QString p =
            same(QStringLiteral("record count"), QString::number(t->recordCount()), QString::number(n));
        !p.isEmpty()) {
        return p;
    }
    // The map yields its keys in ascending order, and the program's records are expected in that
    // same order. With keys 3, 7 and 9 and 7 current, the index is 1 and the record number 2.
    QList<qint64> keys;
    for (const auto& [key, values] : model.rows()) {
        keys.append(key);
    }
    const int index = int(keys.indexOf(model.current()));
    // With no passengers the index is -1, so the record number expected below is 0. With
    // passengers, a missing current key means the model contradicts itself.
    if (n > 0 && index < 0) {
        return QStringLiteral("the model's current passenger %1 is not in the register").arg(model.current());
    }
    if (QString p =
            same(QStringLiteral("record number"), QString::number(t->recNo()), QString::number(index + 1));
        !p.isEmpty()) {
        return p;
    }
    const int held = grid->heldRowCount();
    // Room for 12 rows and 5 passengers gives 5 held rows; 40 passengers give 12.
    const int expected = std::min(grid->visibleRowCount(), n);
    if (held != expected) {
        return QStringLiteral("the grid holds %1 rows; %2 expected").arg(held).arg(expected);
    }
    // An empty register ends here, so the scroll bar is not compared for it.
    if (n == 0) {
        return QString();
    }
    // Gives the record on the top row. A current index of 7 shown on row 2 puts record 5 on top;
    // with 4 rows held the last is record 8, so at least 9 passengers are needed. The test also
    // keeps the lookup in keys below within range.
    const int first = index - grid->currentRow();
    if (first < 0 || first + held > n) {
        return QStringLiteral(
                   "the grid shows the current passenger on row %1 of %2, which the register cannot fill")
            .arg(grid->currentRow())
            .arg(held);
    }
    for (int row = 0; row < held; ++row) {
        const qint64 key = keys[first + row];
        for (int c = 0; c < grid->columnCount(); ++c) {
            // The field is asked of each column, so the comparison still holds after columns have
            // been moved.
            const qm::Field* field = grid->columnField(c);
            const QString expectedText = cellOf(field->fieldName(), key, model.rows().at(key));
            if (QString p = same(QStringLiteral("grid row %1, column %2").arg(row).arg(field->fieldName()),
                                 grid->cellText(row, c), expectedText);
                !p.isEmpty()) {
                return p;
            }
        }
    }
    const QScrollBar* bar = grid->verticalScrollBar();
    // Whether the bar is shown is read from its policy. It must be there from two passengers on.
    const bool barShown = grid->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    if (barShown != (n >= 2)) {
        return QStringLiteral("the scroll bar is %1 with %2 passengers")
            .arg(barShown ? "shown" : "hidden")
            .arg(n);
    }
    // The bar counts records from 1: with the third of 5 passengers current it stands at 3 of 5.
    if (n >= 2 && (bar->maximum() != n || bar->value() != index + 1)) {
        return QStringLiteral("the scroll bar stands at %1 of %2; %3 of %4 expected")
            .arg(bar->value())
            .arg(bar->maximum())
            .arg(index + 1)
            .arg(n);
    }
    return QString();
}

QString Checker::checkDialog(const OperatorModel& model)
{
    QWidget* modal = QApplication::activeModalWidget();
    const bool add = model.window() == OperatorModel::Window::Add;
    // A modal widget of the other kind, or none, casts to null. The casts to QWidget give both
    // branches one type.
    QWidget* dialog = add ? static_cast<QWidget*>(qobject_cast<TformAgregarPasajero*>(modal))
                          : static_cast<QWidget*>(qobject_cast<TformBuscarPasajero*>(modal));
    if (!dialog) {
        return QStringLiteral("the %1 dialog should take input, but \"%2\" does")
            .arg(add ? "add" : "search", modal ? modal->windowTitle() : QStringLiteral("the main window"));
    }
    if (QString p = checkTable(model); !p.isEmpty()) {
        return p;
    }
    auto* medio = dialog->findChild<qm::DropDownList*>(QStringLiteral("txtMedioT"));
    if (QString p = same(QStringLiteral("txtMedioT index"), QString::number(medio->currentIndex()),
                         QString::number(model.medium()));
        !p.isEmpty()) {
        return p;
    }
    // The list's view is visible only while it is dropped down. The focus is then left out of the
    // comparison further down.
    const bool popup = medio->view()->isVisible();
    if (popup != model.popupOpen()) {
        return QStringLiteral("the medium list is %1").arg(popup ? "dropped down" : "closed");
    }
    if (!add) {
        // The visibility of gDatos tells the full search dialog from the compact one. The compact
        // one returns before the bound edits are compared.
        const bool full = dialog->findChild<QGroupBox*>(QStringLiteral("gDatos"))->isVisible();
        if (full != model.searchFull()) {
            return QStringLiteral("the search dialog is %1").arg(full ? "full" : "compact");
        }
        const QString nombre = dialog->findChild<QLineEdit*>(QStringLiteral("txtNombre"))->text();
        if (QString p = same(QStringLiteral("txtNombre"), nombre, model.nombre()); !p.isEmpty()) {
            return p;
        }
    }
    if (!popup) {
        QWidget* focused = QApplication::focusWidget();
        if (QString p =
                same(QStringLiteral("focus"), focused ? focused->objectName() : QString(), model.focus());
            !p.isEmpty()) {
            return p;
        }
    }
    if (!add && !model.searchFull()) {
        return QString();
    }
    for (const QString& name : OperatorModel::boundEdits()) {
        const auto* edit = dialog->findChild<qm::BoundEdit*>(name);
        const OperatorModel::Edit& e = model.edits()[name];
        if (edit->isEnabled() != e.enabled) {
            return QStringLiteral("%1 is %2").arg(name, edit->isEnabled() ? "enabled" : "disabled");
        }
        if (edit->isChanged() != e.changed) {
            return QStringLiteral("%1's changed mark is %2").arg(name, edit->isChanged() ? "set" : "clear");
        }
        if (edit->text() != e.text) {
            // The texts are known to differ here, so same serves only to word the message.
            return same(name, edit->text(), e.text);
        }
    }
    return QString();
}

} // namespace soak
