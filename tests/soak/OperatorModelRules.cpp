// The model of what the operator types and of the entry rules: the medium rule, the save rule
// and the search.
#include "OperatorModel.h"

namespace soak {

namespace {

const QString Terrestre = QStringLiteral("Terrestre");

} // namespace

// A key or a paste that edits the text marks it changed even when the result reads the same.
bool OperatorModel::changeEditText(const QString& newText)
{
    if (m_focus == QLatin1String("txtNombre")) {
        m_nombre = newText;
        return true;
    }
    Edit& e = m_edits[m_focus];
    e.text = newText;
    e.changed = true;
    return true;
}

// The keys of one gesture, one after the other: each key that changes a bound edit's text
// first puts a browsing table into edit state; a refusal drops that key.
void OperatorModel::typeKeys(const QString& mode, const QString& text)
{
    const bool bound = columnOf(m_focus) >= 0;
    const bool limited = bound && m_focus != QLatin1String("txtFV");
    const auto current = [&] { return bound ? m_edits[m_focus].text : m_nombre; };
    const auto changing = [&]() -> bool {
        if (!bound) {
            return true;
        }
        return startEdit();
    };
    m_selectAll = mode != QLatin1String("append") && mode != QLatin1String("backspace");
    if (mode == QLatin1String("clear") || mode == QLatin1String("backspace")) {
        // With nothing to delete the key changes nothing.
        if (changing() && !current().isEmpty() && (m_selectAll || mode == QLatin1String("backspace"))) {
            QString t = current();
            m_selectAll ? t.clear() : t.chop(1);
            changeEditText(t);
        }
        return;
    }
    for (const QChar c : text) {
        if (!changing()) {
            continue;
        }
        const QString next = m_selectAll ? QString(c) : current() + c;
        if (limited && next.toUcs4().size() > 50) {
            continue; // the 51st character is refused
        }
        m_selectAll = false;
        changeEditText(next);
    }
}

void OperatorModel::pasteText(const QString& text)
{
    const bool bound = columnOf(m_focus) >= 0;
    const bool limited = bound && m_focus != QLatin1String("txtFV");
    m_selectAll = true;
    if (bound && !startEdit()) {
        return;
    }
    const QString before = bound ? m_edits[m_focus].text : m_nombre;
    QString next = m_selectAll ? text : before + text;
    if (limited) {
        next = cutTo50(next);
    }
    // A paste that had to be cut back to the very text the input holds is refused whole:
    // nothing of what came in fits, so nothing changes.
    const bool refused = limited && next != text && next == before;
    if (!refused && (!text.isEmpty() || (m_selectAll && !before.isEmpty()))) {
        changeEditText(next);
    }
}

void OperatorModel::chooseMedium(int index)
{
    if (index == m_medium || index < 0 || index > 1) {
        return;
    }
    m_medium = index;
    applyMediumRule();
}

void OperatorModel::applyMediumRule()
{
    // The carrier that does not go with the medium is emptied through its edit (a change still
    // to be written) and closed; the other one is opened.
    const bool land = m_medium == 1;
    Edit& closed = m_edits[land ? QStringLiteral("txtLinea") : QStringLiteral("txtEmpresaT")];
    Edit& opened = m_edits[land ? QStringLiteral("txtEmpresaT") : QStringLiteral("txtLinea")];
    if (!closed.text.isEmpty()) {
        closed.text.clear();
        closed.changed = true;
    }
    closed.enabled = false;
    opened.enabled = true;
}

void OperatorModel::guardar()
{
    const auto emptyText = [&](const char* edit) {
        return m_edits[QString::fromLatin1(edit)].text.isEmpty();
    };
    if (emptyText("txtPasajero")) {
        return warn(QStringLiteral("Debe introducir el nombre del pasajero."), QStringLiteral("txtPasajero"));
    }
    if (emptyText("txtCO")) {
        return warn(QStringLiteral("Debe introducir la ciudad de origen."), QStringLiteral("txtCO"));
    }
    if (emptyText("txtCD")) {
        return warn(QStringLiteral("Debe introducir la ciudad de destino."), QStringLiteral("txtCD"));
    }
    if (m_inHand[Fecha].isEmpty()) {
        return warn(QStringLiteral("Debe introducir la fecha del viaje."), QStringLiteral("txtFV"));
    }
    if (m_medium < 0) {
        return warn(QStringLiteral("Debe introducir el medio de transporte."), QStringLiteral("txtMedioT"));
    }
    if (m_medium == 1 && emptyText("txtEmpresaT")) {
        return warn(QStringLiteral("Debe introducir la empresa de transporte."),
                    QStringLiteral("txtEmpresaT"));
    }
    if (m_medium == 0 && emptyText("txtLinea")) {
        return warn(QStringLiteral("Debe introducir la línea aérea."), QStringLiteral("txtLinea"));
    }
    if (!writeField(Medio, m_medium == 0 ? QStringLiteral("A") : QStringLiteral("T"))) {
        return;
    }
    if (!updateRecord() || !store()) {
        return;
    }
    closeDialog();
}

void OperatorModel::buscar()
{
    if (m_nombre.isEmpty()) {
        return warn(QStringLiteral("Debe introducir el nombre del pasajero a buscar."),
                    QStringLiteral("txtNombre"));
    }
    if (!settle()) {
        return;
    }
    sync();
    qint64 found = 0;
    for (const auto& [key, values] : m_rows) {
        if (values[Nombre] == m_nombre) {
            found = key;
            break;
        }
    }
    ++(found == 0 ? m_tally.notFound : m_tally.found);
    if (found == 0) {
        m_full = false;
        if (columnOf(m_focus) >= 0 || m_focus == QLatin1String("Button1") ||
            m_focus == QLatin1String("bCancelar") || m_focus == QLatin1String("txtMedioT")) {
            m_focus = QStringLiteral("bVolver"); // the group that held the focus is hidden
        }
        return warn(QStringLiteral("No se ha encontrado ningún pasajero con el nombre especificado."),
                    QStringLiteral("txtNombre"));
    }
    setCurrent(found);
    reloadEdits();
    m_full = true;
    // The dialog chooses the item itself: the medium rule does not run.
    if (m_inHand[Medio] == QLatin1String("A")) {
        m_medium = 0;
    } else if (m_inHand[Medio] == Terrestre.left(1)) {
        m_medium = 1;
    }
}

} // namespace soak
