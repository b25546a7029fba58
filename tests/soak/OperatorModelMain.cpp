// The model of the main window: the grid's keys, mouse and scroll bar, and the ways into the
// dialogs.
#include "OperatorModel.h"

#include <QKeySequence>
#include <algorithm>

namespace soak {

namespace {

bool isButton(const QString& name)
{
    return name == QLatin1String("bAgregar") || name == QLatin1String("bBuscar") ||
           name == QLatin1String("bCerrar");
}

} // namespace

bool OperatorModel::mainGesture(const Step& s, const Sight& sight)
{
    const QString& op = s.op;
    if (op == QLatin1String("gkey")) {
        return sight.mainFocus == QLatin1String("tabla") && gridKey(s.arg(0), sight);
    }
    if (op == QLatin1String("mkey")) {
        const QString focus = sight.mainFocus;
        if (!isButton(focus)) {
            return false;
        }
        const QString key = s.arg(0);
        QString pressed;
        if (key == QLatin1String("Return") || key == QLatin1String("Space")) {
            pressed = focus;
        } else if (key == QLatin1String("A") || key == QLatin1String("Alt+A")) {
            pressed = QStringLiteral("bAgregar");
        } else if (key == QLatin1String("B") || key == QLatin1String("Alt+B")) {
            pressed = QStringLiteral("bBuscar");
        }
        if (pressed == QLatin1String("bCerrar")) {
            return false; // the run never ends the program
        }
        if (pressed == QLatin1String("bAgregar")) {
            openAdd();
        } else if (pressed == QLatin1String("bBuscar")) {
            openSearch(false);
        }
        return true; // Tab and the arrows move the focus among the controls
    }
    if (op == QLatin1String("mclick")) {
        if (s.arg(0) == QLatin1String("bAgregar")) {
            openAdd();
        } else if (s.arg(0) == QLatin1String("bBuscar")) {
            openSearch(false);
        } else {
            return false;
        }
        return true;
    }
    if (op == QLatin1String("row")) {
        const int row = s.number(0);
        const bool data = row >= 0 && row < sight.gridKeys.size();
        if (data) {
            moveToRow(sight, row, 0);
        }
        if (s.arg(2) == QLatin1String("dclick")) {
            openSearch(true);
        }
        return true;
    }
    if (op == QLatin1String("vbar")) {
        if (m_current == 0 || sight.gridKeys.isEmpty()) {
            return true;
        }
        const QString part = s.arg(0);
        if (part == QLatin1String("subline")) {
            moveToRow(sight, 0, -1);
        } else if (part == QLatin1String("addline")) {
            moveToRow(sight, int(sight.gridKeys.size()) - 1, 1);
        } else if (part == QLatin1String("subpage")) {
            moveBy(-sight.visibleRows);
        } else if (part == QLatin1String("addpage")) {
            moveBy(sight.visibleRows);
        }
        return true;
    }
    if (op == QLatin1String("thumb")) {
        const int value = s.number(0);
        if (value == sight.scrollValue) {
            return true; // dropped where it stood: nothing moves
        }
        const QList<qint64> list = keys();
        if (!list.isEmpty()) {
            setCurrent(list.at(std::clamp(value, 1, int(list.size())) - 1));
        }
        return true;
    }
    // Column drags and window sizes change what is seen, never the cursor.
    return op == QLatin1String("colresize") || op == QLatin1String("colmove") ||
           op == QLatin1String("resize");
}

bool OperatorModel::gridKey(const QString& key, const Sight& sight)
{
    const QKeySequence sequence = QKeySequence::fromString(key, QKeySequence::PortableText);
    if (sequence.isEmpty()) {
        return false;
    }
    const QKeyCombination combination = sequence[0];
    const Qt::Key k = combination.key();
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers() & ~Qt::ShiftModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    if (k == Qt::Key_Delete && (mods & Qt::ControlModifier)) {
        if (m_current != 0) {
            Box box;
            box.caption = QStringLiteral("Confirm");
            box.text = QStringLiteral("Delete record?");
            box.then = [this](bool ok) {
                if (ok) {
                    deleteCurrent();
                }
            };
            m_boxes.push_back(box);
        }
        return true;
    }
    if ((k == Qt::Key_A || k == Qt::Key_B) && (mods == Qt::NoModifier || mods == Qt::AltModifier)) {
        k == Qt::Key_A ? openAdd() : openSearch(false);
        return true;
    }
    if (k == Qt::Key_C || k == Qt::Key_Escape) {
        return false; // they end the program
    }
    if (m_current == 0 || sight.gridKeys.isEmpty()) {
        return true; // a grid showing no rows moves nothing
    }
    const int bottom = int(sight.gridKeys.size()) - 1;
    switch (k) {
    case Qt::Key_Up:
        ctrl ? moveToRow(sight, 0, 0) : moveBy(-1);
        break;
    case Qt::Key_Down:
        ctrl ? moveToRow(sight, bottom, 0) : moveBy(1);
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!ctrl) {
            moveBy(k == Qt::Key_Left ? -1 : 1);
        }
        break;
    case Qt::Key_PageUp:
        ctrl ? moveToRow(sight, 0, 0) : moveBy(-sight.visibleRows);
        break;
    case Qt::Key_PageDown:
        ctrl ? moveToRow(sight, bottom, 0) : moveBy(sight.visibleRows);
        break;
    case Qt::Key_Home:
        setCurrent(m_rows.empty() ? 0 : m_rows.begin()->first);
        break;
    case Qt::Key_End:
        setCurrent(m_rows.empty() ? 0 : std::prev(m_rows.end())->first);
        break;
    default:
        break; // Insert, Delete, F2, Enter, Backspace, letters: nothing
    }
    return true;
}

// Operator: the row the cursor stands on counts as a place in the register even when another
// program has deleted its passenger meanwhile, so one step up or down goes to the passenger
// just above or below that row, as the screen showed it.
void OperatorModel::moveBy(int distance)
{
    if (distance == 0 || m_current == 0) {
        return;
    }
    const QList<qint64> list = keys();
    if (list.isEmpty()) {
        setCurrent(0);
        return;
    }
    const int n = int(list.size());
    const int place = int(std::lower_bound(list.begin(), list.end(), m_current) - list.begin());
    const bool there = place < n && list[place] == m_current;
    int target = 0;
    if (there || distance < 0) {
        target = place + distance;
    } else {
        target = place + distance - 1;
    }
    setCurrent(list[std::clamp(target, 0, n - 1)]);
}

// The passenger shown on a row (or the one just beyond it): by its Codigo, or the one that took
// its place when another program deleted it.
void OperatorModel::moveToRow(const Sight& sight, int row, int distance)
{
    if (m_current == 0 || row < 0 || row >= sight.gridKeys.size() ||
        (row == sight.gridCurrentRow && distance == 0)) {
        return;
    }
    const qint64 key = sight.gridKeys[row];
    if (m_rows.empty()) {
        setCurrent(0);
        return;
    }
    if (distance < 0) {
        const auto at = m_rows.lower_bound(key);
        setCurrent(at == m_rows.begin() ? m_rows.begin()->first : std::prev(at)->first);
    } else if (distance > 0) {
        const auto after = m_rows.upper_bound(key);
        setCurrent(after == m_rows.end() ? std::prev(m_rows.end())->first : after->first);
    } else {
        setCurrent(aroundKey(key, true));
    }
}

void OperatorModel::deleteCurrent()
{
    const qint64 key = m_current;
    ++m_tally.deleted;
    m_rows.erase(key); // already gone when another program deleted it: counts as deleted
    const auto next = m_rows.upper_bound(key);
    if (next != m_rows.end()) {
        setCurrent(next->first);
    } else {
        setCurrent(m_rows.empty() ? 0 : std::prev(m_rows.end())->first);
    }
}

} // namespace soak
