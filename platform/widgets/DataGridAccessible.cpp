/*
 * Presents a DataGrid to assistive technology as a table, through a factory that Qt asks for the
 * grid's interface. Cells are made on demand by cell() and kept in m_cells, by row and column, as
 * ids registered with QAccessible. Sizes, titles and the current row are read from the grid at
 * each call, so only the cell map needs upkeep: notifyChanged() sends a reset, which Qt hands to
 * modelChange(). Control goes the other way in selectRow(), which moves the grid's cursor.
 */
#include "DataGridAccessible.h"

#include "Application.h"
#include "DataGrid.h"
#include "DataGridAccessibleCell.h"

#include "data/ServerWait.h"

namespace qm {

namespace {

QAccessibleInterface* gridFactory(const QString& className, QObject* object)
{
    // Qt tries the factory with each class name up the object's inheritance chain, so a subclass
    // of DataGrid is matched too, and the cast holds. Returning nullptr leaves the object to the
    // other factories.
    if (className == QLatin1String("qm::DataGrid") && object && object->isWidgetType()) {
        return new DataGridAccessible(static_cast<DataGrid*>(object));
    }
    return nullptr;
}

} // namespace

DataGridAccessible::DataGridAccessible(DataGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

DataGridAccessible::~DataGridAccessible()
{
    // Registered interfaces belong to QAccessible's cache, so the cells would outlive the grid's
    // interface if they were not deleted here by id.
    for (QAccessible::Id id : std::as_const(m_cells)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

void DataGridAccessible::installFactory()
{
    // Every grid's constructor calls this; the static initializer runs once per process.
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    (void)installed;
}

void DataGridAccessible::notifyChanged(DataGrid* grid)
{
    if (!QAccessible::isActive()) {
        return;
    }
    // The reset goes first, so that modelChange() has dropped the cells that fell off the grid
    // before the focus is announced on the current row's first cell.
    QAccessibleTableModelChangeEvent reset(grid, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&reset);
    if (!grid->hasFocus() || grid->currentRow() < 0) {
        return;
    }
    if (QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid)) {
        if (QAccessibleInterface* current = table->tableInterface()->cellAt(grid->currentRow(), 0)) {
            QAccessibleEvent focus(current, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
}

DataGrid* DataGridAccessible::grid() const
{
    return static_cast<DataGrid*>(widget());
}

void* DataGridAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // notifyChanged() uses tableInterface() without a null check and relies on this answer. The
    // cast to the base comes before the conversion to void*, because the table base need not lie
    // at the object's own address.
    if (type == QAccessible::TableInterface) {
        return static_cast<QAccessibleTableInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State DataGridAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    return s;
}

// Children: the header row first, then the rows on screen, each row column by column.
int DataGridAccessible::childCount() const
{
    return (rowCount() + 1) * columnCount();
}

QAccessibleInterface* DataGridAccessible::child(int index) const
{
    const int columns = columnCount();
    if (index < 0 || columns == 0 || index >= childCount()) {
        return nullptr;
    }
    // Row -1 is the title row. With 3 columns, index 7 gives row 7 / 3 - 1 = 1 and column 7 % 3 =
    // 1, while indexes 0 to 2 give the titles.
    return cell(index / columns - 1, index % columns);
}

int DataGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || child->parent() != this) {
        return -1;
    }
    const QAccessibleTableCellInterface* cellInterface =
        const_cast<QAccessibleInterface*>(child)->tableCellInterface();
    if (!cellInterface) {
        return -1;
    }
    // The inverse of child(): row 1, column 1 of 3 columns gives (1 + 1) * 3 + 1 = 7. A title cell
    // has to report row -1 for this to hold.
    return (cellInterface->rowIndex() + 1) * columnCount() + cellInterface->columnIndex();
}

QAccessibleInterface* DataGridAccessible::childAt(int x, int y) const
{
    // Qt passes screen coordinates, while the layout's hit test works in those of the viewport.
    const QPoint pos = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    const GridHit hit = grid()->m_layout.hitTest(pos, grid()->heldRowCount());
    if (hit.column < 0) {
        return nullptr;
    }
    if (hit.area == GridHit::Title) {
        return cell(-1, hit.column);
    }
    return hit.area == GridHit::Data ? cell(hit.row, hit.column) : nullptr;
}

QAccessibleInterface* DataGridAccessible::focusChild() const
{
    // With the focus in the grid, a screen reader is on the current row.
    if (!grid()->hasFocus() || grid()->currentRow() < 0) {
        return nullptr;
    }
    return cell(grid()->currentRow(), 0);
}

QAccessibleInterface* DataGridAccessible::cell(int row, int column) const
{
    if (column < 0 || column >= columnCount() || row < -1 || row >= rowCount()) {
        return nullptr;
    }
    const QPair<int, int> key(row, column);
    // Id 0 stands for no entry. An id whose interface is gone also falls through, and the insert
    // below replaces it. Otherwise the same position keeps giving the same interface.
    if (const QAccessible::Id id = m_cells.value(key)) {
        if (QAccessibleInterface* existing = QAccessible::accessibleInterface(id)) {
            return existing;
        }
    }
    QAccessibleInterface* made = new DataGridAccessibleCell(grid(), row, column);
    m_cells.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

QAccessibleInterface* DataGridAccessible::cellAt(int row, int column) const
{
    // cell() accepts -1 for the titles, which are no data row of the table, so they are kept out
    // here.
    return row < 0 ? nullptr : cell(row, column);
}

int DataGridAccessible::selectedCellCount() const
{
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface*> DataGridAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    for (int row : selectedRows()) {
        for (int column = 0; column < columnCount(); ++column) {
            cells.append(cell(row, column));
        }
    }
    return cells;
}

QString DataGridAccessible::columnDescription(int column) const
{
    return grid()->columnTitle(column);
}

QString DataGridAccessible::rowDescription(int /*row*/) const
{
    return QString();
}

int DataGridAccessible::selectedRowCount() const
{
    // The current row counts as the selection, so there is one selected row, or none while the
    // grid's current row is -1.
    return grid()->currentRow() >= 0 ? 1 : 0;
}

int DataGridAccessible::columnCount() const
{
    return grid()->columnCount();
}

int DataGridAccessible::rowCount() const
{
    return grid()->heldRowCount();
}

QList<int> DataGridAccessible::selectedRows() const
{
    if (grid()->currentRow() < 0) {
        return {};
    }
    return {grid()->currentRow()};
}

bool DataGridAccessible::isRowSelected(int row) const
{
    // Without the first test, row -1 would count as selected in a grid with no current row.
    return row >= 0 && row == grid()->currentRow();
}

bool DataGridAccessible::selectRow(int row)
{
    // Selecting a row is moving the cursor to its record, as a click on it would.
    // A screen reader's request is no input the window system holds back during a wait for the
    // server; the table's connection is busy with a statement then.
    if (row < 0 || row >= rowCount() || ServerWait::inProgress()) {
        return false;
    }
    DataGrid* g = grid();
    return Application::run([&] { g->pressRow(row); });
}

void DataGridAccessible::modelChange(QAccessibleTableModelChangeEvent* /*event*/)
{
    // Cells read the grid live; only those that fell off the grid are dropped.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        // The title row's -1 never reaches rowCount(), so titles go only when their column does.
        // If the held rows shrink from 10 to 6, the cells of rows 6 to 9 are deleted and the
        // others keep their ids.
        if (it.key().first >= rowCount() || it.key().second >= columnCount()) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace qm
