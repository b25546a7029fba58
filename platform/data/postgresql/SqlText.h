#pragma once

#include <QByteArray>

namespace qm::pg::sql {

// A string constant for a statement the program writes itself, from its own names (never from
// input, which goes in bound parameters): quoted, with its own quotes doubled.
inline QByteArray literal(const QByteArray& text)
{
    QByteArray quoted = "'";
    for (const char c : text) {
        quoted += c;
        if (c == '\'') {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace qm::pg::sql
