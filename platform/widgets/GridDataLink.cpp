/*
 * Passes each notification of the data link straight on to the grid; the field given to
 * recordChanged() is dropped, so the grid learns only that the record changed.
 */
#include "GridDataLink.h"

#include "DataGrid.h"

namespace qm {

void GridDataLink::activeChanged()
{
    m_grid->tableActiveChanged();
}

void GridDataLink::stateChanged()
{
    m_grid->tableStateChanged();
}

void GridDataLink::recordMoved(int hint)
{
    m_grid->tableRecordMoved(hint);
}

void GridDataLink::dataSetChanged()
{
    m_grid->tableDataSetChanged();
}

void GridDataLink::recordChanged(Field* /*field*/)
{
    m_grid->tableRecordChanged();
}

void GridDataLink::layoutChanged()
{
    m_grid->tableLayoutChanged();
}

} // namespace qm
