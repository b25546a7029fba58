#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPair>

namespace qm {

class DataGrid;

// Tells assistive technology what the grid shows, as a table: one column per grid column
// with its title as header, one row per row on screen, and the current record's row selected.
// Only the rows the grid holds are exposed, never the whole table.
class DataGridAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit DataGridAccessible(DataGrid* grid);
    ~DataGridAccessible() override;

    static void installFactory();
    // Called by the grid after it re-read its rows or took the focus.
    static void notifyChanged(DataGrid* grid);

    // QAccessibleInterface
    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessible::State state() const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // row -1 is the header row.
    QAccessibleInterface* cell(int row, int column) const;

private:
    DataGrid* grid() const;

    mutable QHash<QPair<int, int>, QAccessible::Id> m_cells;
};

} // namespace qm
