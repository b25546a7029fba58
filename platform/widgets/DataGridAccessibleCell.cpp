/*
 * Answers questions about one grid position from the grid's present state, holding only a guarded
 * pointer, a row and a column. A negative row means the column title, so several answers branch on
 * it. The grid may shrink or go away while a cell is still held, so text, place and state are
 * checked through isValid() first.
 */
#include "DataGridAccessibleCell.h"

#include "DataGrid.h"
#include "DataGridAccessible.h"

namespace qm {

DataGridAccessibleCell::DataGridAccessibleCell(DataGrid* grid, int row, int column)
    : m_grid(grid), m_row(row), m_column(column)
{}

bool DataGridAccessibleCell::isValid() const
{
    // There is no lower bound, so the title row -1 passes even with no rows held; with 5 rows
    // held, rows -1 to 4 are valid.
    return m_grid && m_column < m_grid->columnCount() && m_row < m_grid->heldRowCount();
}

QAccessibleInterface* DataGridAccessibleCell::parent() const
{
    return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
}

QString DataGridAccessibleCell::text(QAccessible::Text t) const
{
    if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) {
        return QString();
    }
    return m_row < 0 ? m_grid->columnTitle(m_column) : m_grid->cellText(m_row, m_column);
}

QRect DataGridAccessibleCell::rect() const
{
    if (!isValid()) {
        return QRect();
    }
    const QRect local = m_grid->cellRect(m_row, m_column);
    // cellRect() is relative to the viewport, so its corner is mapped to the screen; the size
    // needs no change.
    return QRect(m_grid->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role DataGridAccessibleCell::role() const
{
    return m_row < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
}

QAccessible::State DataGridAccessibleCell::state() const
{
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.readOnly = true;
    const QRect local = m_grid->cellRect(m_row, m_column);
    if (!m_grid->viewport()->rect().intersects(local)) {
        s.invisible = true;
        s.offscreen = true;
    }
    if (m_row >= 0) {
        s.selectable = true;
        s.focusable = true;
        s.selected = isSelected();
        // Focus is told by row: each valid cell of the current row reports it.
        s.focused = s.selected && m_grid->hasFocus();
    }
    return s;
}

void* DataGridAccessibleCell::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableCellInterface) {
        return static_cast<QAccessibleTableCellInterface*>(this);
    }
    return nullptr;
}

bool DataGridAccessibleCell::isSelected() const
{
    return m_grid && m_row >= 0 && m_row == m_grid->currentRow();
}

QList<QAccessibleInterface*> DataGridAccessibleCell::columnHeaderCells() const
{
    if (!m_grid || m_row < 0) {
        return {};
    }
    QAccessibleInterface* table = parent();
    if (!table) {
        return {};
    }
    // The lookup yields a general interface, so the cast confirms its type before cell() is
    // called.
    auto* gridTable = dynamic_cast<DataGridAccessible*>(table);
    QAccessibleInterface* header = gridTable ? gridTable->cell(-1, m_column) : nullptr;
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
}

} // namespace qm
