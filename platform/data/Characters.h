#pragma once

#include <QString>
#include <QStringView>

namespace qm {

// Text lengths as the size of a string field counts them: in characters (Unicode code points),
// not in the UTF-16 units a QString holds, so an emoji counts once, as a letter does.
namespace Characters {

int count(QStringView text);

// The longest beginning of text that holds at most size characters and ends where a character
// as the reader sees it ends: never inside a surrogate pair, between a letter and its accent,
// or inside an emoji made of several code points (flags, skin tones, joined emoji). A size of
// 0 or less means no limit.
QString cut(const QString& text, int size);

} // namespace Characters
} // namespace qm
