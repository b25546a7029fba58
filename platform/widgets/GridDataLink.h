#pragma once

#include "data/DataLink.h"

namespace qm {

class DataGrid;

// Hands the data source's notifications to a grid. The grid only reads from the cursor, so
// there is never pending text to write back.
class GridDataLink : public DataLink
{
public:
    explicit GridDataLink(DataGrid* grid) : m_grid(grid) {}

protected:
    void activeChanged() override;
    void stateChanged() override;
    void recordMoved(int hint) override;
    void dataSetChanged() override;
    void recordChanged(Field* field) override;
    void layoutChanged() override;

private:
    DataGrid* m_grid;
};

} // namespace qm
