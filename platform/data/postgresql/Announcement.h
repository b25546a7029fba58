#pragma once

#include "../TableStore.h"

#include <QByteArray>
#include <optional>

namespace qm::pg {

// The text a desk's save is announced with to the other desks, so that they read again only
// what it touched: "u:<key>" an update of that record, "d:<key>" its deletion, "i" a new
// record. Anything else, the register triggers' empty text among it, says only that something
// changed.
class Announcement
{
public:
    static QByteArray of(TableStore::Change::Kind kind, qint64 key = 0);
    // None when the text is not one of the above, exactly.
    static std::optional<TableStore::Change> read(const QByteArray& text);
};

} // namespace qm::pg
