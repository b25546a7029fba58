/*
 * Counts and shortens text by code points. The cut moves from one grapheme boundary to the next
 * and uses the count to measure each step.
 */
#include "Characters.h"

#include <QTextBoundaryFinder>

namespace qm::Characters {

int count(QStringView text)
{
    int characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
        ++characters;
    }
    return characters;
}

QString cut(const QString& text, int size)
{
    if (size <= 0 || count(text) <= size) {
        return text;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    int characters = 0;
    // A first grapheme larger than size leaves kept at 0: "e" plus a combining accent, cut to 1,
    // gives an empty text.
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        characters += count(QStringView(text).mid(kept, end - kept));
        if (characters > size) {
            break;
        }
        kept = end;
    }
    return text.left(kept);
}

} // namespace qm::Characters
