/*
 * Turns a change into the short text other desks receive and reads such a text back, refusing
 * whatever of() could not have written for a positive key.
 */
#include "Announcement.h"

namespace qm::pg {

QByteArray Announcement::of(TableStore::Change::Kind kind, qint64 key)
{
    switch (kind) {
    case TableStore::Change::Kind::Inserted:
        // The key is left out, so read() reports 0 for an insertion.
        return "i";
    case TableStore::Change::Kind::Updated:
        return "u:" + QByteArray::number(key);
    case TableStore::Change::Kind::Deleted:
        return "d:" + QByteArray::number(key);
    }
    return QByteArray();
}

std::optional<TableStore::Change> Announcement::read(const QByteArray& text)
{
    using Kind = TableStore::Change::Kind;
    if (text == "i") {
        return TableStore::Change{Kind::Inserted, 0};
    }
    // Two characters of prefix and at most 19 digits, the length of the largest qint64, make 21.
    if (text.size() < 3 || text.size() > 21 || text[1] != ':' || (text[0] != 'u' && text[0] != 'd')) {
        return std::nullopt;
    }
    const QByteArray digits = text.mid(2);
    // Digits only: toLongLong() would also take a sign, spaces or a hexadecimal prefix.
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qint64 key = digits.toLongLong(&ok);
    // Nineteen digits can still overflow: 9999999999999999999 clears ok and is refused here.
    if (!ok || key <= 0) {
        return std::nullopt;
    }
    return TableStore::Change{text[0] == 'u' ? Kind::Updated : Kind::Deleted, key};
}

} // namespace qm::pg
