/*
 * Draws the next step of a simulated operator's session at random, weighted by what the model and
 * the screen currently show. next() tries the sources in a fixed order: a change by another
 * writer, an answer to an open box, then the main window or the dialog, whose edits are filled by
 * text(). Each step is an operation name with its arguments as text; nothing is carried out here.
 * The choices draw on the shared m_random, so adding, removing or reordering a draw changes the
 * steps that follow. windDown() draws nothing and leads from the current state back to the main
 * window.
 */
#include "ActionGenerator.h"

#include "DateTexts.h"

namespace soak {

namespace {

Step step(const QString& op, const QStringList& args = {})
{
    return Step{op, args};
}

// Tells whether a text may be sent as typed keys or backspaced; 0x7e is the last printable ASCII
// character. An empty text passes, while "José" fails because é is 0xE9.
bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7e) {
            return false;
        }
    }
    return true;
}

// Texts for "type" steps, so they must stay plain ASCII. Besides ordinary names they hold blanks
// only, outer spaces, quotes, a percent sign and a run of 60 letters.
const QStringList& typedTexts()
{
    static const QStringList texts{
        QStringLiteral("Ana"),
        QStringLiteral("Luis Perez"),
        QStringLiteral("Lima"),
        QStringLiteral("Cusco"),
        QStringLiteral("  "),
        QStringLiteral("x"),
        QStringLiteral("O'Brien"),
        QStringLiteral("50% off"),
        QStringLiteral("Marta Ruiz"),
        QStringLiteral("ana quispe"),
        QStringLiteral("Sky Airline"),
        QStringLiteral("Cruz del Sur"),
        QStringLiteral("'; DROP TABLE pasajero; --"),
        QString(60, QLatin1Char('A')),
        QStringLiteral(" Luis "),
    };
    return texts;
}

// Texts for "paste" steps, where characters, code points and UTF-16 units differ in number. The 49
// x plus an e with a combining accent look like 50 characters but take 51 units; the 48 y plus a
// thumb with a skin tone look like 49 but take 52. The empty entry makes a paste of nothing
// possible.
const QStringList& pastedTexts()
{
    static const QStringList texts{
        QStringLiteral("Zoë \U0001F680"),
        QStringLiteral("José"),
        QStringLiteral("Jose\u0301 Pe\u0301rez"),
        QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467 familia"),
        QStringLiteral("\U0001F1F5\U0001F1EA Perú"),
        QString(49, QLatin1Char('x')) + QStringLiteral("e\u0301"),
        QString(48, QLatin1Char('y')) + QStringLiteral("\U0001F44D\U0001F3FD"),
        QString(60, QChar(0x00E9)),
        QStringLiteral("\u0645\u0631\u062D\u0628\u0627"),
        QStringLiteral("Ñuñoa"),
        QString(),
    };
    return texts;
}

} // namespace

// The list must not be empty, as there would be no index to return. Entries are equally likely, so
// a text listed twice is drawn twice as often.
QString ActionGenerator::pick(const QStringList& list)
{
    return list.at(int(m_random.bounded(quint32(list.size()))));
}

Step ActionGenerator::next(const OperatorModel& model, const Screen& screen)
{
    // A box that does not allow writers holds back their steps until it is answered; only the
    // front box counts.
    const bool writersMayWrite = model.boxes().empty() || model.boxes().front().allowsWriters;
    // The writer count is tested first because writer() draws an index below it, which needs at
    // least one writer.
    if (screen.writers > 0 && writersMayWrite && chance(4)) {
        return writer(model, screen);
    }
    if (!model.boxes().empty()) {
        QStringList answers{QStringLiteral("Enter"), QStringLiteral("Esc"), QStringLiteral("Close"),
                            QStringLiteral("OK"), QStringLiteral("Space")};
        // Cancel is offered only on the Confirm box, where it becomes a sixth equally likely
        // answer.
        if (model.boxes().front().caption == QLatin1String("Confirm")) {
            answers.append(QStringLiteral("Cancel"));
        }
        return step(QStringLiteral("answer"), {pick(answers)});
    }
    return model.window() == OperatorModel::Window::Main ? mainWindow(model, screen) : dialog(model);
}

// Rolls 0 to 39 insert, 40 to 74 edit and 75 to 99 delete; with no rows the step is an insert
// whatever the roll. m_seq grows with each insert or edit, so no two of them carry the same
// number.
Step ActionGenerator::writer(const OperatorModel& model, const Screen& screen)
{
    const QString who = QString::number(m_random.bounded(quint32(screen.writers)));
    const auto& rows = model.rows();
    const quint32 roll = m_random.bounded(100);
    if (rows.empty() || roll < 40) {
        return step(QStringLiteral("writer"), {who, QStringLiteral("insert"), QString::number(++m_seq)});
    }
    // Mostly the passenger the operator is on, else any.
    qint64 key = model.current();
    // The current key may be absent from the rows, and then another must be drawn. The rows cannot
    // be empty here, since that case has already returned.
    if (!rows.count(key) || chance(50)) {
        auto it = rows.begin();
        std::advance(it, m_random.bounded(quint32(rows.size())));
        key = it->first;
    }
    if (roll < 75) {
        return step(QStringLiteral("writer"),
                    {who, QStringLiteral("edit"), QString::number(key), QString::number(++m_seq)});
    }
    return step(QStringLiteral("writer"), {who, QStringLiteral("delete"), QString::number(key)});
}

// The first roll decides whether to press a key, depending on where the focus is. Otherwise a
// second, independent roll picks a mouse or window action by bands, tested from the lowest up.
Step ActionGenerator::mainWindow(const OperatorModel& model, const Screen& screen)
{
    (void)model;
    const Sight& sight = screen.sight;
    const quint32 roll = m_random.bounded(100);
    if (sight.mainFocus == QLatin1String("tabla") && roll < 55) {
        static const QStringList keys{
            "Up",        "Down",        "Left",      "Right",      "PgUp",           "PgDown",
            "Home",      "End",         "Ctrl+Home", "Ctrl+End",   "Ctrl+Up",        "Ctrl+Down",
            "Ctrl+PgUp", "Ctrl+PgDown", "Ctrl+Left", "Ctrl+Right", "Shift+Down",     "Shift+PgUp",
            "Ins",       "Del",         "Shift+Del", "F2",         "Return",         "Backspace",
            "X",         "Tab",         "Shift+Tab", "Ctrl+Del",   "Ctrl+Shift+Del", "Down",
            "Up",        "PgDown",      "A",         "B",          "Alt+A",          "Alt+B"};
        QString key = pick(keys);
        if ((key == QLatin1String("A") || key.startsWith(QLatin1String("Alt")) ||
             key == QLatin1String("B")) &&
            chance(50)) {
            key = QStringLiteral("Down"); // the dialogs have their own share below
        }
        return step(QStringLiteral("gkey"), {key});
    }
    if (sight.mainFocus != QLatin1String("tabla") && roll < 30) {
        static const QStringList keys{"Tab", "Shift+Tab", "Right", "Left", "Return", "Space", "A", "B", "X"};
        QString key = pick(keys);
        // With the focus on bCerrar, Return and Space become Tab, so this step does not press that
        // button.
        if (sight.mainFocus == QLatin1String("bCerrar") &&
            (key == QLatin1String("Return") || key == QLatin1String("Space"))) {
            key = QStringLiteral("Tab");
        }
        return step(QStringLiteral("mkey"), {key});
    }
    const quint32 what = m_random.bounded(100);
    const int held = int(sight.gridKeys.size());
    if (what < 40) {
        // With 5 held rows the draw is 0 to 6 and the row -1 to 5: the title, the rows 0 to 4 and
        // one past the last. The cast comes before the subtraction because an unsigned 0 minus 1
        // would wrap.
        int row = int(m_random.bounded(quint32(held + 2))) - 1; // the title row too
        if (row == -1 && screen.rowsBelow && chance(50)) {
            row = -2; // the empty area below the rows
        }
        // Runs from -1 to the last column, so with 3 columns it is -1 to 2.
        const int column = int(m_random.bounded(quint32(screen.columns + 1))) - 1;
        return step(QStringLiteral("row"), {QString::number(row), QString::number(column),
                                            chance(15) ? QStringLiteral("dclick") : QStringLiteral("click")});
    }
    // Without a scroll bar, or with no parts to click after the thumb is passed over, rolls 40 to
    // 54 fall through to the button clicks below. Those then get 22 rolls in 100 instead of 7.
    if (what < 55 && screen.scrollBar) {
        if (chance(30)) {
            // The draw starts at 1, so a maximum of 10 gives positions 1 to 10 and never 0.
            return step(QStringLiteral("thumb"),
                        {QString::number(1 + m_random.bounded(quint32(screen.scrollMaximum)))});
        }
        if (!screen.barParts.isEmpty()) {
            return step(QStringLiteral("vbar"), {pick(screen.barParts)});
        }
    }
    if (what < 62) {
        return step(QStringLiteral("mclick"),
                    {chance(50) ? QStringLiteral("bAgregar") : QStringLiteral("bBuscar")});
    }
    if (what < 72) {
        // The second number is a signed change between -50 and 69, so columns both shrink and
        // grow.
        return step(QStringLiteral("colresize"), {QString::number(m_random.bounded(quint32(screen.columns))),
                                                  QString::number(int(m_random.bounded(120)) - 50)});
    }
    if (what < 80) {
        // The two columns are drawn separately and may be the same one.
        return step(QStringLiteral("colmove"), {QString::number(m_random.bounded(quint32(screen.columns))),
                                                QString::number(m_random.bounded(quint32(screen.columns)))});
    }
    if (what < 88) {
        return step(QStringLiteral("resize"), {QString::number(320 + m_random.bounded(700)),
                                               QString::number(150 + m_random.bounded(550))});
    }
    // The remaining rolls, 88 to 99, keep the operator in the grid or bring the focus back with a
    // click. The lower bound of 1 keeps the draw valid when no rows are held; it then names row 0.
    return sight.mainFocus == QLatin1String("tabla")
               ? step(QStringLiteral("gkey"), {pick({"Down", "Up", "PgDown", "PgUp"})})
               : step(QStringLiteral("row"), {QString::number(m_random.bounded(quint32(std::max(held, 1)))),
                                              QStringLiteral("1"), QStringLiteral("click")});
}

Step ActionGenerator::dialog(const OperatorModel& model)
{
    // An open popup comes first, before the focus is considered. The item is drawn even when the
    // step turns out to be "esc", so the number of draws does not depend on the outcome.
    if (model.popupOpen()) {
        const quint32 roll = m_random.bounded(3);
        const QString item = QString::number(m_random.bounded(2));
        return roll == 0   ? step(QStringLiteral("popup"), {QStringLiteral("esc")})
               : roll == 1 ? step(QStringLiteral("popup"), {QStringLiteral("click"), item})
                           : step(QStringLiteral("popup"), {QStringLiteral("enter"), item});
    }
    const QString focus = model.focus();
    const bool inEdit = OperatorModel::columnOf(focus) >= 0 || focus == QLatin1String("txtNombre");
    const quint32 roll = m_random.bounded(100);
    if (inEdit && roll < 45) {
        return text(model);
    }
    // While no medium is chosen, rolls up to 79 stay on this input instead of up to 44, so that
    // the choice gets made before the operator moves on.
    if (focus == QLatin1String("txtMedioT") && (roll < 45 || (model.medium() < 0 && roll < 80))) {
        static const QStringList keys{"Down", "Up", "Home", "End", "Alt+Down", "F4"};
        if (chance(40)) {
            return step(QStringLiteral("pick"), {pick({"t", "a", "te", "ae", "x", "T"})});
        }
        return step(QStringLiteral("dkey"), {pick(keys)});
    }
    if (roll < 75) {
        const bool add = model.window() == OperatorModel::Window::Add;
        // Repeated names raise the weight: in the Add window Button1 is 2 of 10 entries. In the
        // search window bBuscar is 2 of 4, or 2 of 14 once the full set of controls is added.
        QStringList controls =
            add ? QStringList{"txtPasajero", "txtCO",       "txtCD",   "txtFV",   "txtMedioT",
                              "txtLinea",    "txtEmpresaT", "Button1", "Button1", "Button2"}
                : QStringList{"txtNombre", "bBuscar", "bBuscar", "bVolver"};
        if (!add && model.searchFull()) {
            controls += QStringList{"txtPasajero", "txtCO",       "txtCD",   "txtFV",   "txtMedioT",
                                    "txtLinea",    "txtEmpresaT", "Button1", "Button1", "bCancelar"};
        }
        QString control = pick(controls);
        // The buttons that leave the dialog are often swapped for an edit, so that sessions last
        // long enough to fill in data.
        if ((control == QLatin1String("Button2") || control == QLatin1String("bCancelar") ||
             control == QLatin1String("bVolver")) &&
            chance(50)) {
            control = add ? QStringLiteral("txtCO") : QStringLiteral("txtNombre");
        }
        return step(QStringLiteral("focus"), {control});
    }
    if (roll < 97) {
        static const QStringList keys{"Tab",   "Shift+Tab", "Tab",   "Return", "Alt+G",
                                      "Alt+G", "Alt+B",     "Alt+B", "Alt+V",  "Alt+C",
                                      "Alt+X", "Esc",       "Space", "G",      "B"};
        QString key = pick(keys);
        const bool onButton = focus.startsWith(QLatin1Char('b')) || focus.startsWith(QLatin1String("Button"));
        // Space and the bare letters G and B are sent only to buttons; elsewhere they become Tab,
        // so they are not typed into an edit. Two prefixes are tested because the names start with
        // either a small b or "Button".
        if (!onButton && (key == QLatin1String("Space") || key.size() == 1)) {
            key = QStringLiteral("Tab");
        }
        if ((key == QLatin1String("Esc") || key == QLatin1String("Alt+C") || key == QLatin1String("Alt+V")) &&
            chance(50)) {
            key = QStringLiteral("Alt+G");
        }
        return step(QStringLiteral("dkey"), {key});
    }
    return chance(40) ? step(QStringLiteral("closebox"))
                      : step(QStringLiteral("dkey"), {QStringLiteral("Alt+G")});
}

// Expects the focus on an edit and returns one change to its content. The same roll is compared at
// each stage, so a branch passed over earlier narrows what can follow: an empty input that gets
// past the first test has a roll of 70 or more and cannot reach the typed texts below.
Step ActionGenerator::text(const OperatorModel& model)
{
    const QString focus = model.focus();
    const quint32 roll = m_random.bounded(100);
    // An operator mostly fills an empty input with something sensible (often where a warning
    // has just put the focus), so that passengers do get stored.
    const bool empty = focus != QLatin1String("txtNombre") && model.edits()[focus].text.isEmpty();
    if (empty && roll < 70) {
        if (focus == QLatin1String("txtFV")) {
            return step(QStringLiteral("type"),
                        {QStringLiteral("replace"), pick({"1/5/2024", "15/8/25", "29/2/2024"})});
        }
        return step(
            QStringLiteral("type"),
            {QStringLiteral("replace"), pick({"Ana", "Luis Perez", "Lima", "Cusco", "Sky Airline", "  "})});
    }
    // Every path in here returns, so the general texts further down do not reach the date input.
    // Rolls under 10 clear, 10 to 74 type and 75 to 99 paste.
    if (focus == QLatin1String("txtFV")) {
        const QString date = dateTexts().at(int(m_random.bounded(quint32(dateTexts().size())))).text;
        if (roll < 10) {
            return step(QStringLiteral("clear"));
        }
        return roll < 75 ? step(QStringLiteral("type"), {QStringLiteral("replace"), date})
                         : step(QStringLiteral("paste"), {date});
    }
    if (focus == QLatin1String("txtNombre") && roll < 50 && !model.rows().empty()) {
        // A name from the register, exactly as stored.
        auto it = model.rows().begin();
        std::advance(it, m_random.bounded(quint32(model.rows().size())));
        const QString name = it->second[Nombre];
        // A name with characters beyond ASCII is always pasted; an ASCII one may go either way.
        if (isAscii(name) && chance(60)) {
            return step(QStringLiteral("type"), {QStringLiteral("replace"), name});
        }
        return step(QStringLiteral("paste"), {name});
    }
    if (roll < 55) {
        return step(QStringLiteral("type"), {QStringLiteral("replace"), pick(typedTexts())});
    }
    if (roll < 70) {
        return step(QStringLiteral("type"), {QStringLiteral("append"), pick({"a", "Z", " ", "xyz"})});
    }
    if (roll < 88) {
        return step(QStringLiteral("paste"), {pick(pastedTexts())});
    }
    const QString current = focus == QLatin1String("txtNombre") ? model.nombre() : model.edits()[focus].text;
    // Backspace is used only on ASCII text, where one character is one UTF-16 unit. With accents
    // or emoji in the input, these rolls clear it instead.
    if (roll < 94 && isAscii(current)) {
        return step(QStringLiteral("backspace"));
    }
    return step(QStringLiteral("clear"));
}

// Gives one step at a time towards the main window; call it again after each step until it returns
// nothing. Boxes are tested before the window because one may be open over the main window too,
// and a popup is closed before the dialog under it. Confirm is answered with Cancel, other boxes
// with Enter.
std::optional<Step> ActionGenerator::windDown(const OperatorModel& model)
{
    if (!model.boxes().empty()) {
        return step(QStringLiteral("answer"),
                    {model.boxes().front().caption == QLatin1String("Confirm") ? QStringLiteral("Cancel")
                                                                               : QStringLiteral("Enter")});
    }
    if (model.window() == OperatorModel::Window::Main) {
        return std::nullopt;
    }
    if (model.popupOpen()) {
        return step(QStringLiteral("popup"), {QStringLiteral("esc")});
    }
    return step(QStringLiteral("closebox"));
}

} // namespace soak
