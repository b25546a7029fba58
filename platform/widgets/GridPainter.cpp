/*
 * Draws the whole grid from a GridPaintState, asking the state's GridLayout for the position of
 * each cell. paint() works in layers, each over the one before: background, titles, rows, drop
 * marker, notice. Titles and rows share one scheme: the indicator cell is drawn first, unclipped,
 * then the data columns under a clip that starts at dataLeft(), so columns scrolled to the left
 * never run over it. Each cell is filled and lettered inside its own rectangle, and the lines go
 * into the pixel right of and below it.
 */
#include "GridPainter.h"

#include "GridLayout.h"

#include <QPainter>
#include <algorithm>

namespace qm {

GridPainter::GridPainter(const QPalette& palette) : m_palette(palette) {}

// The state's layout and cells pointers are followed unchecked, so the caller must set both and
// keep them alive for the call.
void GridPainter::paint(QPainter& painter, const QRect& viewport, const GridPaintState& state) const
{
    painter.fillRect(viewport, m_palette.color(QPalette::Base));
    paintTitles(painter, viewport, state);
    // An empty or closed table still shows one blank row under the titles.
    const int rows = std::max<int>(1, int(state.cells->size()));
    for (int row = 0; row < rows; ++row) {
        // Rows run downwards, so the first one starting at or past the bottom ends the loop; a row
        // only partly in view is still painted.
        if (state.layout->rowTop(row) >= viewport.bottom()) {
            break;
        }
        paintRow(painter, viewport, state, row);
    }
    // The marker lies over the title row, so it has to come after the titles, whose fills would
    // cover it.
    paintDropMarker(painter, viewport, state);
    if (!state.unreadable.isEmpty()) {
        paintUnreadable(painter, viewport, state.unreadable);
    }
}

void GridPainter::paintUnreadable(QPainter& painter, const QRect& viewport, const QString& notice) const
{
    // Room for two lines of text plus 4 pixels above and below: a font height of 16 gives 40, so
    // in a viewport 200 high the band covers y 160 to 199, over any rows there.
    const int height = painter.fontMetrics().height() * 2 + 8;
    const QRect band(viewport.left(), viewport.bottom() + 1 - height, viewport.width(), height);
    painter.fillRect(band, m_palette.color(QPalette::ToolTipBase));
    painter.setPen(m_palette.color(QPalette::Dark));
    painter.drawLine(band.topLeft(), band.topRight());
    painter.setPen(m_palette.color(QPalette::ToolTipText));
    painter.drawText(band.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, notice);
}

// Draws only the light top and left edges; the dark right and bottom lines are left to the caller.
// The light pen stays set on return, so the caller must choose its own before drawing on.
void GridPainter::paintFixedCell(QPainter& painter, const QRect& cell) const
{
    painter.fillRect(cell, m_palette.color(QPalette::Button));
    // A raised edge, as fixed cells of a desktop grid have.
    painter.setPen(m_palette.color(QPalette::Light));
    painter.drawLine(cell.topLeft(), cell.topRight());
    painter.drawLine(cell.topLeft(), cell.bottomLeft());
}

void GridPainter::paintTitles(QPainter& painter, const QRect& viewport, const GridPaintState& state) const
{
    const GridLayout& layout = *state.layout;
    const GridMetrics& metrics = layout.metrics();
    const QColor fixedLine = m_palette.color(QPalette::Dark);
    const int lineY = metrics.titleHeight();

    const QRect indicator = layout.cellRect(-1, -1);
    paintFixedCell(painter, indicator);
    painter.setPen(fixedLine);
    painter.drawLine(indicator.right() + 1, 0, indicator.right() + 1, lineY);
    painter.drawLine(0, lineY, indicator.right(), lineY);

    painter.save();
    // The clip includes the line below the titles, as titlePitch() is the cell height plus that
    // line.
    painter.setClipRect(
        QRect(layout.dataLeft(), 0, viewport.width() - layout.dataLeft(), metrics.titlePitch()));
    for (int c = 0; c < layout.columnCount(); ++c) {
        const QRect cell = layout.cellRect(-1, c);
        if (cell.left() > viewport.right()) {
            break;
        }
        // The pixel after cell.right() is the column's line, so a column is skipped only once its
        // line, too, has gone behind the indicator.
        if (cell.right() + 1 < layout.dataLeft()) {
            continue;
        }
        paintFixedCell(painter, cell);
        painter.setPen(m_palette.color(QPalette::ButtonText));
        // Titles are left-aligned whatever the column's own alignment.
        const QRect text = cell.adjusted(GridMetrics::TextLeft, GridMetrics::TextTop, 0, 0);
        // The inner save keeps the title within its cell; restoring brings back the wider clip,
        // without which the line right of the cell could not be drawn.
        painter.save();
        painter.setClipRect(cell, Qt::IntersectClip);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, layout.columns()[c].title);
        painter.restore();
        painter.setPen(fixedLine);
        painter.drawLine(cell.right() + 1, 0, cell.right() + 1, lineY);
        painter.drawLine(cell.left(), lineY, cell.right(), lineY);
    }
    painter.restore();
}

void GridPainter::paintRow(QPainter& painter, const QRect& viewport, const GridPaintState& state,
                           int row) const
{
    const GridLayout& layout = *state.layout;
    const GridMetrics& metrics = layout.metrics();
    // With no rows held, the blank row stands in as the current one and carries the mark, but it
    // is never highlighted.
    const bool current = row == state.currentRow || (state.cells->isEmpty() && row == 0);
    const bool highlighted = current && state.focused && !state.cells->isEmpty();
    // Null for the blank row, which then gets its cells and lines but no text.
    const QStringList* texts = row < state.cells->size() ? &state.cells->at(row) : nullptr;

    const QRect indicator = layout.cellRect(row, -1);
    paintFixedCell(painter, indicator);
    if (current) {
        drawMark(painter, indicator, state.mark);
    }
    const int lineY = indicator.bottom() + 1;
    painter.setPen(m_palette.color(QPalette::Dark));
    painter.drawLine(indicator.right() + 1, indicator.top(), indicator.right() + 1, lineY);
    painter.drawLine(0, lineY, indicator.right(), lineY);

    painter.save();
    painter.setClipRect(
        QRect(layout.dataLeft(), indicator.top(), viewport.width() - layout.dataLeft(), metrics.rowPitch()));
    const QColor dataLine = m_palette.color(QPalette::Mid);
    for (int c = 0; c < layout.columnCount(); ++c) {
        const QRect cell = layout.cellRect(row, c);
        if (cell.left() > viewport.right()) {
            break;
        }
        if (cell.right() + 1 < layout.dataLeft()) {
            continue;
        }
        // Filled cell by cell and before the text, so the lines between highlighted cells keep
        // their own colour.
        if (highlighted) {
            painter.fillRect(cell, m_palette.color(QPalette::Highlight));
        }
        if (texts && c < texts->size() && !texts->at(c).isEmpty()) {
            const GridColumn& column = layout.columns()[c];
            // While a notice is set, the text of every row takes the disabled colours, the
            // highlighted row's included.
            const QPalette::ColorGroup group = state.unreadable.isEmpty() ? QPalette::Active : QPalette::Disabled;
            painter.setPen(m_palette.color(group, highlighted ? QPalette::HighlightedText : QPalette::Text));
            QRect text = cell.adjusted(GridMetrics::TextLeft, GridMetrics::TextTop, 0, 0);
            Qt::Alignment align = Qt::AlignLeft;
            // Right-aligned text stops TextRight short of the edge: in a cell covering x 12 to 75
            // it ends at 72. Centred text uses the full width, without a side margin.
            if (column.alignment & Qt::AlignRight) {
                text = cell.adjusted(0, GridMetrics::TextTop, -GridMetrics::TextRight, 0);
                align = Qt::AlignRight;
            } else if (column.alignment & Qt::AlignHCenter) {
                align = Qt::AlignHCenter;
                text = cell.adjusted(0, GridMetrics::TextTop, 0, 0);
            }
            painter.save();
            painter.setClipRect(cell, Qt::IntersectClip);
            painter.drawText(text, align | Qt::AlignTop | Qt::TextSingleLine, texts->at(c));
            painter.restore();
        }
        painter.setPen(dataLine);
        painter.drawLine(cell.right() + 1, cell.top(), cell.right() + 1, lineY);
        painter.drawLine(cell.left(), lineY, cell.right() + 1, lineY);
    }
    painter.restore();
}

// Every shape is built around the middle of the cell in whole pixels; an indicator cell 11 wide
// starting at x = 0 has its middle at x = 5. The painter's pen and hints are restored afterwards.
void GridPainter::drawMark(QPainter& painter, const QRect& cell, GridMark mark) const
{
    if (mark == GridMark::None) {
        return;
    }
    painter.save();
    const QColor ink = m_palette.color(QPalette::ButtonText);
    const QPoint c(cell.left() + cell.width() / 2, cell.top() + cell.height() / 2);
    switch (mark) {
    case GridMark::Current: {
        // A solid triangle pointing at the row.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(ink);
        // Four upright strokes, 7, 5, 3 and 1 pixels tall from left to right, make up the
        // triangle.
        for (int i = 0; i < 4; ++i) {
            painter.drawLine(c.x() - 2 + i, c.y() - 3 + i, c.x() - 2 + i, c.y() + 3 - i);
        }
        break;
    }
    case GridMark::Edit: {
        // An I-beam: the row's text is being typed.
        painter.setPen(ink);
        // The stem stops one pixel short of the bars at either end, and each bar leaves a gap over
        // the stem.
        painter.drawLine(c.x(), c.y() - 4, c.x(), c.y() + 4);
        painter.drawLine(c.x() - 2, c.y() - 5, c.x() - 1, c.y() - 5);
        painter.drawLine(c.x() + 1, c.y() - 5, c.x() + 2, c.y() - 5);
        painter.drawLine(c.x() - 2, c.y() + 5, c.x() - 1, c.y() + 5);
        painter.drawLine(c.x() + 1, c.y() + 5, c.x() + 2, c.y() + 5);
        break;
    }
    case GridMark::Insert: {
        // An asterisk: a record that is not stored yet.
        painter.setPen(ink);
        painter.drawLine(c.x(), c.y() - 3, c.x(), c.y() + 3);
        painter.drawLine(c.x() - 3, c.y(), c.x() + 3, c.y());
        // The diagonals reach 2 pixels from the middle where the upright and level strokes reach
        // 3, which keeps the star round.
        painter.drawLine(c.x() - 2, c.y() - 2, c.x() + 2, c.y() + 2);
        painter.drawLine(c.x() - 2, c.y() + 2, c.x() + 2, c.y() - 2);
        break;
    }
    case GridMark::None:
        break;
    }
    painter.restore();
}

// Shows on which side of the target the dragged title would land: past it when moving right,
// before it when moving left or staying put. With three columns 50 wide and no scrolling, dragging
// column 0 to 2 centres the bar on x = 164, and dragging column 2 to 0 on x = 11.
void GridPainter::paintDropMarker(QPainter& painter, const QRect& viewport, const GridPaintState& state) const
{
    if (state.movingColumn < 0 || state.dropColumn < 0) {
        return;
    }
    const GridLayout& layout = *state.layout;
    const QRect target = layout.cellRect(-1, state.dropColumn);
    const int x = state.dropColumn > state.movingColumn ? target.right() + 1 : target.left() - 1;
    painter.save();
    // Starts one pixel before dataLeft(), so a bar in front of the first column keeps its middle
    // pixel, which falls on the indicator's line.
    painter.setClipRect(QRect(layout.dataLeft() - 1, 0, viewport.width(), viewport.height()));
    painter.fillRect(QRect(x - 1, 0, 3, layout.metrics().titlePitch()), m_palette.color(QPalette::Highlight));
    painter.restore();
}

} // namespace qm
