#include "DataGrid.h"

// Placeholder until the grid lands: keeps the main window buildable.
namespace qm {

DataGrid::DataGrid(QWidget* parent)
    : QAbstractScrollArea(parent)
{
}

DataGrid::~DataGrid() = default;

void DataGrid::setDataSourceName(const QString& reference)
{
    m_dataSourceName = reference;
}

DataSource* DataGrid::dataSource() const
{
    return m_source;
}

void DataGrid::setDataSource(DataSource* source)
{
    m_source = source;
}

} // namespace qm
