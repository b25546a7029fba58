/*
 * Runs a pick-only combo box that starts with nothing chosen, can keep itself sorted, and reports
 * a choice only when the operator changes it. Opening the list, the wheel and the keys first note
 * the current index; activated() or the typed-prefix search then leads to onActivated(), which
 * compares against it. Row insertions in the model trigger the sorting.
 */
#include "DropDownList.h"

#include <QCollator>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QStandardItemModel>
#include <QWheelEvent>
#include <algorithm>

namespace qm {

DropDownList::DropDownList(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::activated, this, &DropDownList::onActivated);
    // QComboBox chooses the first item put into an empty list; a list of ours starts with none.
    connect(model(), &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { m_wasEmpty = count() == 0; });
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_wasEmpty && currentIndex() == 0) {
            // Undoing the automatic choice must not look like a change to listeners.
            const QSignalBlocker blocker(this);
            setCurrentIndex(-1);
        }
        m_wasEmpty = false;
        if (m_sorted) {
            sortItems();
        }
    });
}

DropDownList::~DropDownList() = default;

void DropDownList::setSorted(bool sorted)
{
    m_sorted = sorted;
    if (sorted) {
        sortItems();
    }
}

int DropDownList::findItem(const QString& text) const
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

void DropDownList::sortItems()
{
    auto* items = qobject_cast<QStandardItemModel*>(model());
    if (m_sorting || !items || items->rowCount() < 2) {
        return;
    }
    // Putting rows back makes the model announce insertions, which call this method again; the
    // flag makes those calls return at once.
    QScopedValueRollback sorting(m_sorting, true);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto before = [&](const QList<QStandardItem*>& a, const QList<QStandardItem*>& b) {
        return collator.compare(a.first()->text(), b.first()->text()) < 0;
    };

    QList<QList<QStandardItem*>> rows;
    for (int i = 0; i < items->rowCount(); ++i) {
        rows.append({items->item(i)});
    }
    if (std::is_sorted(rows.begin(), rows.end(), before)) {
        return;
    }
    // Taking the rows out loses the chosen item; choose it again afterwards, without a signal.
    QStandardItem* chosen = currentIndex() >= 0 ? items->item(currentIndex()) : nullptr;
    // Silences only the combo box: the model still signals, so the box keeps up with the rows.
    const QSignalBlocker blocker(this);
    rows.clear();
    while (items->rowCount() > 0) {
        // takeRow() passes ownership of the items to this list until appendRow() gives it back.
        // The items themselves survive, so the chosen pointer can still tell its new row.
        rows.append(items->takeRow(0));
    }
    std::stable_sort(rows.begin(), rows.end(), before);
    for (const QList<QStandardItem*>& row : rows) {
        items->appendRow(row);
    }
    setCurrentIndex(chosen ? chosen->row() : -1);
    // The chosen item may have a new index, which must not count as the operator's change.
    m_indexBefore = currentIndex();
}

void DropDownList::onActivated(int index)
{
    // If item 2 was chosen, picking 2 again is silent, while picking 5 emits and makes 5 the new
    // basis for comparison.
    if (index != m_indexBefore) {
        m_indexBefore = index;
        Q_EMIT choiceChangedByOperator(index);
    }
}

void DropDownList::showPopup()
{
    m_indexBefore = currentIndex();
    QComboBox::showPopup();
}

void DropDownList::wheelEvent(QWheelEvent* event)
{
    m_indexBefore = currentIndex();
    QComboBox::wheelEvent(event);
}

void DropDownList::keyPressEvent(QKeyEvent* event)
{
    m_indexBefore = currentIndex();
    const QString text = event->text();
    // A blank is typed like any other character: it extends the prefix, and never opens the
    // list the way QComboBox does (Alt+Down and F4 do that).
    const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!typed) {
        QComboBox::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!m_lastKey.isValid() || m_lastKey.elapsed() > NewPrefixAfterMs) {
        m_prefix.clear();
    }
    // With Paris and Prague listed, "p" picks Paris and a quick "r" picks Prague. A prefix that
    // matches nothing leaves the choice alone but keeps growing until a pause.
    m_prefix += text;
    m_lastKey.restart();
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(m_prefix, Qt::CaseInsensitive)) {
            if (i != currentIndex()) {
                setCurrentIndex(i);
                // setCurrentIndex() does not emit activated(), so the report is made directly.
                onActivated(i);
            }
            return;
        }
    }
}

} // namespace qm
