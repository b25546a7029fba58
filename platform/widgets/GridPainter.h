#pragma once

#include <QList>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;

namespace qm {

class GridLayout;

// The indicator cell's mark for the current row: the table's state.
enum class GridMark
{
    None,    // no table or a closed one
    Current, // browsing: an arrow
    Edit,    // the current record is being changed
    Insert   // a new record, not yet stored
};

// Everything one paint shows. Built by the grid from what it already holds, so painting
// never touches the table.
struct GridPaintState
{
    const GridLayout* layout = nullptr;
    const QList<QStringList>* cells = nullptr; // held rows × columns
    int currentRow = -1;
    GridMark mark = GridMark::None;
    bool focused = false;
    int movingColumn = -1; // a title being dragged, and where it would land
    int dropColumn = -1;
    // Set when the rows could not be read again: the rows held are shown greyed, with this
    // notice across the bottom, so they never pass for the register as it is now.
    QString unreadable;
};

class GridPainter
{
public:
    explicit GridPainter(const QPalette& palette);

    void paint(QPainter& painter, const QRect& viewport, const GridPaintState& state) const;
    void drawMark(QPainter& painter, const QRect& cell, GridMark mark) const;

private:
    void paintTitles(QPainter& painter, const QRect& viewport, const GridPaintState& state) const;
    void paintRow(QPainter& painter, const QRect& viewport, const GridPaintState& state, int row) const;
    void paintFixedCell(QPainter& painter, const QRect& cell) const;
    void paintDropMarker(QPainter& painter, const QRect& viewport, const GridPaintState& state) const;
    void paintUnreadable(QPainter& painter, const QRect& viewport, const QString& notice) const;

    QPalette m_palette;
};

} // namespace qm
