#include "GridMetrics.h"

#include <QFontMetrics>
#include <algorithm>

namespace qm {

GridMetrics::GridMetrics(const QFont& font) : m_font(font)
{
    const QFontMetrics fm(m_font);
    // The extent of "Wg" as text is the font's full cell height (ascent + descent), not the
    // ink of those two letters.
    m_textHeight = fm.height();
    m_zeroWidth = fm.horizontalAdvance(QLatin1Char('0'));
}

int GridMetrics::textWidth(const QString& text) const
{
    return QFontMetrics(m_font).horizontalAdvance(text);
}

int GridMetrics::columnWidth(int displayChars, const QString& title) const
{
    const int byChars = displayChars * (m_zeroWidth - m_overhang) + m_overhang + 4;
    return std::max(byChars, cellWidth(title));
}

int GridMetrics::fullyVisibleRows(int viewportHeight) const
{
    return std::max(1, (viewportHeight - titlePitch()) / rowPitch());
}

} // namespace qm
