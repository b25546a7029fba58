#pragma once

#include "GridMetrics.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

namespace qm {

class Field;

struct GridColumn
{
    Field* field = nullptr; // nullptr for the blank column of an unbound or closed grid
    QString title;
    int width = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
};

// What lies under a point of the grid's viewport.
struct GridHit
{
    enum Area
    {
        Nothing, // right of the last column, below the last row, or the partly visible row
        Title,   // the title row (column -1: above the indicator)
        Data     // a held data row (column -1: its indicator cell)
    };
    Area area = Nothing;
    int row = -1;
    int column = -1;
    int edgeOf = -1; // in the title row: the column whose right edge is within grabbing distance
};

// Where the grid's cells are: the fixed title row and indicator column, and the data columns
// shifted left by the horizontal scroll offset. Coordinates are the viewport's.
class GridLayout
{
public:
    static constexpr int EdgeGrab = 2; // pixels either side of a column's right line

    const GridMetrics& metrics() const { return m_metrics; }
    void setMetrics(const GridMetrics& metrics) { m_metrics = metrics; }

    const QList<GridColumn>& columns() const { return m_columns; }
    QList<GridColumn>& columns() { return m_columns; }
    int columnCount() const { return int(m_columns.size()); }

    int horizontalOffset() const { return m_offset; }
    void setHorizontalOffset(int offset) { m_offset = offset; }

    int dataLeft() const { return m_metrics.indicatorPitch(); }
    int columnsWidth() const; // all data columns with their lines
    int columnLeft(int column) const;
    int rowTop(int row) const; // row -1 is the title row

    // row -1 = title row, column -1 = indicator column; the cell without its lines.
    QRect cellRect(int row, int column) const;
    QRect rowRect(int row, int viewportWidth) const;

    GridHit hitTest(const QPoint& point, int heldRows) const;
    // The column a dragged title would take when dropped at x.
    int dropColumn(int x) const;

private:
    GridMetrics m_metrics;
    QList<GridColumn> m_columns;
    int m_offset = 0;
};

} // namespace qm
