/*
 * Works out where the grid's parts lie in the viewport and, in reverse, which part lies under a
 * point. Rows stack from the top by pitch, a cell plus its line, and columns run from dataLeft()
 * less the scroll offset. Positions are summed afresh on each call, so a changed width or offset
 * needs no refresh.
 */
#include "GridLayout.h"

#include <algorithm>

namespace qm {

int GridLayout::columnsWidth() const
{
    int width = 0;
    for (const GridColumn& column : m_columns) {
        width += column.width + GridMetrics::LineWidth;
    }
    return width;
}

// Adds up the columns before it: with widths 50 and 30 and an offset of 20, column 0 starts at 12
// - 20 = -8 and column 1 at 43.
int GridLayout::columnLeft(int column) const
{
    if (column < 0) {
        return 0;
    }
    int x = dataLeft() - m_offset;
    for (int c = 0; c < column && c < columnCount(); ++c) {
        x += m_columns[c].width + GridMetrics::LineWidth;
    }
    return x;
}

int GridLayout::rowTop(int row) const
{
    if (row < 0) {
        return 0;
    }
    return m_metrics.titlePitch() + row * m_metrics.rowPitch();
}

QRect GridLayout::cellRect(int row, int column) const
{
    const int width = column < 0 ? GridMetrics::IndicatorWidth : m_columns.value(column).width;
    const int height = row < 0 ? m_metrics.titleHeight() : m_metrics.rowHeight();
    return QRect(columnLeft(column), rowTop(row), width, height);
}

QRect GridLayout::rowRect(int row, int viewportWidth) const
{
    const int height = row < 0 ? m_metrics.titleHeight() : m_metrics.rowHeight();
    return QRect(0, rowTop(row), viewportWidth, height);
}

GridHit GridLayout::hitTest(const QPoint& point, int heldRows) const
{
    GridHit hit;
    if (point.x() < 0 || point.y() < 0) {
        return hit;
    }
    int column = -2;
    if (point.x() < dataLeft()) {
        column = -1;
    } else {
        int x = dataLeft() - m_offset;
        for (int c = 0; c < columnCount(); ++c) {
            const int next = x + m_columns[c].width + GridMetrics::LineWidth;
            if (point.x() >= x && point.x() < next) {
                column = c;
                break;
            }
            x = next;
        }
    }

    if (point.y() < m_metrics.titlePitch()) {
        // A column's right line can be grabbed from a little either side of it, but never
        // from under the fixed indicator column.
        if (point.x() >= dataLeft()) {
            // The loop runs on after a match, so where narrow columns bring two lines within reach
            // the rightmost wins.
            for (int c = 0; c < columnCount(); ++c) {
                const int line = columnLeft(c) + m_columns[c].width;
                if (line >= dataLeft() && point.x() >= line - EdgeGrab && point.x() <= line + EdgeGrab) {
                    hit.edgeOf = c;
                }
            }
        }
        // Just right of the last column no column matches, yet its edge may be in reach; the hit
        // then counts as that column's title.
        if (column >= -1 || hit.edgeOf >= 0) {
            hit.area = GridHit::Title;
            hit.column = column >= -1 ? column : hit.edgeOf;
        }
        return hit;
    }

    // A row owns the line below it: with a title pitch of 21 and a row pitch of 20, y = 65 gives
    // row 2.
    const int row = (point.y() - m_metrics.titlePitch()) / m_metrics.rowPitch();
    if (row < heldRows && column >= -1) {
        hit.area = GridHit::Data;
        hit.row = row;
        hit.column = column;
    }
    return hit;
}

int GridLayout::dropColumn(int x) const
{
    if (m_columns.isEmpty()) {
        return -1;
    }
    // Over the fixed indicator column: the first column scrolled into view.
    x = std::max(x, dataLeft());
    int left = dataLeft() - m_offset;
    for (int c = 0; c < columnCount(); ++c) {
        left += m_columns[c].width + GridMetrics::LineWidth;
        if (x < left) {
            return c;
        }
    }
    return columnCount() - 1;
}

} // namespace qm
