#pragma once

#include <QFont>
#include <QString>

namespace qm {

// Sizes of a grid's parts, all derived from its font so that rows and columns scale with it.
// Every height and width here is that of the cell alone; one pixel of grid line follows each.
class GridMetrics
{
public:
    static constexpr int IndicatorWidth = 11;
    static constexpr int LineWidth = 1;
    static constexpr int TextLeft = 2;  // left-aligned text starts this far into the cell
    static constexpr int TextRight = 3; // right-aligned text ends this far from the cell's edge
    static constexpr int TextTop = 2;
    static constexpr int DefaultColumnWidth = 64; // the blank column of an unbound grid

    explicit GridMetrics(const QFont& font = QFont());

    int textHeight() const { return m_textHeight; }      // height of "Wg"
    int titleHeight() const { return m_textHeight + 4; } // the title row's cell
    int rowHeight() const { return m_textHeight + 3; }   // a data row's cell
    int titlePitch() const { return titleHeight() + LineWidth; }
    int rowPitch() const { return rowHeight() + LineWidth; }
    int indicatorPitch() const { return IndicatorWidth + LineWidth; }

    // chars × (width of "0" − overhang) + overhang + 4, and never narrower than the title + 4.
    // Qt's fonts have no overhang, so that term is 0.
    int columnWidth(int displayChars, const QString& title) const;
    int textWidth(const QString& text) const;
    // The narrowest cell that shows text whole, with the margins the formula above allows.
    int cellWidth(const QString& text) const { return textWidth(text) + 4; }

    // Data rows that fit entirely below the title row; at least one, so a current row exists.
    int fullyVisibleRows(int viewportHeight) const;

private:
    QFont m_font;
    int m_textHeight;
    int m_zeroWidth;
    int m_overhang = 0;
};

} // namespace qm
