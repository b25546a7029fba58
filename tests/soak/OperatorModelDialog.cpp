// The model of the two passenger dialogs: opening and closing, the focus, typing and pasting.
#include "OperatorModel.h"

#include <QKeySequence>

namespace soak {

namespace {

const QString Pasajero = QStringLiteral("txtPasajero");
const QString Nombre_ = QStringLiteral("txtNombre");
const QString Medio_ = QStringLiteral("txtMedioT");
const QString LineaEdit = QStringLiteral("txtLinea");
const QString EmpresaEdit = QStringLiteral("txtEmpresaT");

bool isBoundEdit(const QString& name)
{
    return OperatorModel::columnOf(name) >= 0;
}

// Works for the controls in tabOrder, where edits and the medium list start with "txt".
bool isButtonName(const QString& name)
{
    return name.startsWith(QLatin1Char('b')) || name.startsWith(QLatin1String("Button"));
}

} // namespace

void OperatorModel::openAdd()
{
    startInsert();
    m_window = Window::Add;
    m_full = true;
    m_medium = -1;
    m_popup = false;
    m_focus = Pasajero;
    for (const QString& name : boundEdits()) {
        // With no medium chosen yet, these two edits start greyed, so Tab passes over them and a
        // click on them does nothing.
        m_edits[name].enabled = name != LineaEdit && name != EmpresaEdit;
    }
}

void OperatorModel::openSearch(bool full)
{
    m_window = Window::Search;
    // When full is false the group below the name search stays hidden, which canFocus,
    // cancelButton and the focus gesture all take into account.
    m_full = full;
    m_nombre.clear();
    m_medium = -1;
    m_popup = false;
    m_focus = Nombre_;
    reloadEdits();
    for (const QString& name : boundEdits()) {
        m_edits[name].enabled = name != LineaEdit && name != EmpresaEdit;
    }
}

void OperatorModel::closeDialog()
{
    // Comes first, while the window and focus still describe the dialog being closed.
    cancel(); // the close handler discards what is still in hand
    m_window = Window::Main;
    m_popup = false;
    m_focus.clear();
}

// Serves as the Tab sequence and also as the list of controls the open dialog has: canFocus and
// the focus gesture reject a name that is not in it. A control added to a dialog must therefore be
// listed here, at its Tab position.
QStringList OperatorModel::tabOrder() const
{
    if (m_window == Window::Add) {
        return {Pasajero,
                QStringLiteral("txtCO"),
                QStringLiteral("txtCD"),
                QStringLiteral("txtFV"),
                Medio_,
                LineaEdit,
                EmpresaEdit,
                QStringLiteral("Button1"),
                QStringLiteral("Button2")};
    }
    return {Nombre_,
            QStringLiteral("bBuscar"),
            Pasajero,
            QStringLiteral("txtCO"),
            QStringLiteral("txtCD"),
            QStringLiteral("txtFV"),
            LineaEdit,
            EmpresaEdit,
            QStringLiteral("Button1"),
            QStringLiteral("bCancelar"),
            Medio_,
            QStringLiteral("bVolver")};
}

bool OperatorModel::canFocus(const QString& control) const
{
    // Also turns down an empty name, which acceleratorButton relies on when a letter has no button
    // in the open dialog.
    if (!tabOrder().contains(control)) {
        return false;
    }
    if (m_window == Window::Search && !m_full && control != Nombre_ && control != QLatin1String("bBuscar") &&
        control != QLatin1String("bVolver")) {
        return false; // inside the hidden group
    }
    // For a linked edit with no entry in m_edits, value() returns a default Edit, which is
    // enabled.
    return !isBoundEdit(control) || m_edits.value(control).enabled;
}

// Leaving a changed linked edit writes its text to the record first, and a refused write keeps the
// focus where it was. Callers must check the result before doing anything that depends on the
// move, such as pressing the clicked button.
bool OperatorModel::moveFocus(const QString& to)
{
    if (m_focus == to) {
        return true;
    }
    if (isBoundEdit(m_focus) && m_edits[m_focus].changed) {
        Edit& left = m_edits[m_focus];
        if (!writeField(columnOf(m_focus), left.text)) {
            m_selectAll = true; // the refused text is selected, the focus stays
            return false;
        }
        // The text is read back from the field, so the edit shows the value as stored, not as
        // typed.
        left.text = shownText(m_focus);
        left.changed = false;
    }
    m_focus = to;
    m_selectAll = false;
    // Entering a linked edit reloads it from its field and clears the changed flag, so merely
    // passing through writes nothing.
    if (isBoundEdit(to)) {
        m_edits[to].text = shownText(to);
        m_edits[to].changed = false;
    }
    return true;
}

QString OperatorModel::acceleratorButton(QChar letter) const
{
    QString button;
    switch (letter.toUpper().unicode()) {
    case 'G':
        button = QStringLiteral("Button1");
        break;
    case 'C':
        button = m_window == Window::Add ? QStringLiteral("Button2") : QStringLiteral("bCancelar");
        break;
    case 'B':
        button = m_window == Window::Search ? QStringLiteral("bBuscar") : QString();
        break;
    case 'V':
        button = m_window == Window::Search ? QStringLiteral("bVolver") : QString();
        break;
    default:
        break;
    }
    // Drops buttons that cannot be reached: in the short search G maps to Button1, which is
    // hidden, so the result is empty.
    return canFocus(button) ? button : QString();
}

QString OperatorModel::cancelButton() const
{
    if (m_window == Window::Add) {
        return QStringLiteral("Button2");
    }
    // In the short search bCancelar is hidden, so Esc falls to bVolver.
    return m_full ? QStringLiteral("bCancelar") : QStringLiteral("bVolver");
}

void OperatorModel::press(const QString& button)
{
    if (button == QLatin1String("Button1")) {
        guardar();
    } else if (button == QLatin1String("bBuscar")) {
        buscar();
    } else if (button == QLatin1String("Button2") || button == QLatin1String("bCancelar")) {
        cancel();
        closeDialog();
    } else if (button == QLatin1String("bVolver")) {
        closeDialog();
    }
}

// Returns false when the gesture cannot be made in the present state, and true when it can, even
// if it changes nothing. The order of the tests matters: an open list takes precedence over
// everything else, and the focused control decides what a key means.
bool OperatorModel::dialogGesture(const Step& s)
{
    const QString& op = s.op;
    if (op == QLatin1String("popup")) {
        if (!m_popup) {
            return false;
        }
        m_popup = false;
        if (s.arg(0) != QLatin1String("esc")) {
            chooseMedium(s.number(1));
        }
        return true;
    }
    if (m_popup) {
        return false; // the dropped-down list takes the keys and the mouse
    }
    if (op == QLatin1String("closebox")) {
        closeDialog();
        return true;
    }
    if (op == QLatin1String("focus")) {
        const QString to = s.arg(0);
        // Hidden and greyed controls differ: txtLinea in the short search is not on the screen and
        // gives false, while a greyed txtLinea in the full search gives true with no effect.
        if (!tabOrder().contains(to) || (m_window == Window::Search && !m_full && !canFocus(to))) {
            return false; // not on the screen
        }
        if (!canFocus(to)) {
            return true; // a greyed or hidden control takes no click
        }
        // The focus moves before a button acts, so pending text is written first and a refused
        // value stops the press.
        if (!moveFocus(to)) {
            return true; // the click is dropped
        }
        if (to == Medio_) {
            m_popup = true;
        } else if (isButtonName(to)) {
            press(to);
        }
        return true;
    }
    const bool inEdit = isBoundEdit(m_focus) || m_focus == Nombre_;
    if (op == QLatin1String("type") || op == QLatin1String("paste") || op == QLatin1String("clear") ||
        op == QLatin1String("backspace")) {
        if (!inEdit) {
            return false;
        }
        if (op == QLatin1String("type")) {
            typeKeys(s.arg(0), s.arg(1));
        } else if (op == QLatin1String("paste")) {
            pasteText(s.arg(0));
        } else if (op == QLatin1String("clear")) {
            typeKeys(QStringLiteral("clear"), QString());
        } else {
            typeKeys(QStringLiteral("backspace"), QString());
        }
        return true;
    }
    if (op == QLatin1String("pick")) {
        if (m_focus != Medio_) {
            return false;
        }
        const QStringList items{QStringLiteral("Aéreo"), QStringLiteral("Terrestre")};
        const QString letters = s.arg(0);
        // Replays the type-ahead one letter at a time. For "ae", "a" picks Aéreo and "ae" matches
        // neither item, because é is not e, so Aéreo stays chosen.
        for (qsizetype n = 1; n <= letters.size(); ++n) {
            for (int i = 0; i < items.size(); ++i) {
                if (items[i].startsWith(letters.left(n), Qt::CaseInsensitive)) {
                    chooseMedium(i);
                    break;
                }
            }
        }
        return true;
    }
    if (op != QLatin1String("dkey")) {
        return false;
    }
    const QKeySequence sequence = QKeySequence::fromString(s.arg(0), QKeySequence::PortableText);
    // Text that parses to no key must stop here, before sequence[0] is read.
    if (sequence.isEmpty()) {
        return false;
    }
    const Qt::Key k = sequence[0].key();
    const Qt::KeyboardModifiers mods = sequence[0].keyboardModifiers();
    const bool onButton = isButtonName(m_focus);
    if (k == Qt::Key_Tab || k == Qt::Key_Backtab) {
        const QStringList order = tabOrder();
        const bool back = k == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
        const qsizetype at = order.indexOf(m_focus);
        for (qsizetype i = 1; i <= order.size(); ++i) {
            // Adding twice the size keeps the dividend from going negative. In the add dialog's
            // nine controls, going back from position 0 gives (0 - 1 + 18) % 9 = 8, Button2. Going
            // forward from txtMedioT at 4 with both company edits greyed tries 5 and 6, then lands
            // on 7, Button1.
            const QString next = order[(at + (back ? -i : i) + order.size() * 2) % order.size()];
            if (canFocus(next)) {
                moveFocus(next);
                // Stops even if moveFocus was refused, so a rejected value keeps the focus instead
                // of trying the next control.
                break;
            }
        }
        return true;
    }
    if (k == Qt::Key_Escape && mods == Qt::NoModifier) {
        // Pressed without moving the focus, so pending text is not written on the way out.
        press(cancelButton());
        return true;
    }
    if (k == Qt::Key_Return || k == Qt::Key_Space) {
        if (onButton) {
            press(m_focus);
        }
        // Return away from a button is accepted without effect; Space there is refused.
        return onButton || k == Qt::Key_Return;
    }
    if (mods & Qt::AltModifier) {
        if (k == Qt::Key_Down && m_focus == Medio_) {
            m_popup = true;
            return true;
        }
        // Qt's codes for keys such as the arrows lie above 0xffff and do not fit a QChar, so they
        // are ruled out before the conversion.
        const QString button = k <= 0xffff ? acceleratorButton(QChar(k)) : QString();
        if (!button.isEmpty()) {
            press(button);
        }
        return true;
    }
    if (k == Qt::Key_F4 && m_focus == Medio_) {
        m_popup = true;
        return true;
    }
    if (m_focus == Medio_) {
        // Down goes from -1 (nothing chosen) to 0 and then 1, where it stops; Up stops at 0 and
        // does nothing at -1.
        if (k == Qt::Key_Down && m_medium < 1) {
            chooseMedium(m_medium + 1);
        } else if (k == Qt::Key_Up && m_medium > 0) {
            chooseMedium(m_medium - 1);
        } else if (k == Qt::Key_Home) {
            chooseMedium(0);
        } else if (k == Qt::Key_End) {
            chooseMedium(1);
        }
        return true;
    }
    // A bare letter works as a shortcut only from a button, since in an edit it would be text.
    if (onButton && k >= Qt::Key_A && k <= Qt::Key_Z) {
        const QString button = acceleratorButton(QChar(k));
        if (!button.isEmpty()) {
            press(button);
        }
        return true;
    }
    // Arrows, Home and End in an edit move its cursor only.
    return inEdit && (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_Home || k == Qt::Key_End);
}

} // namespace soak
