/*
 * Supplies the combined reads in terms of the single ones each store implements, so a store
 * overrides them only where it can answer in fewer trips. The two message texts are shared with
 * the cursor, which gives the same wording.
 */
#include "TableStore.h"

namespace qm {

QString TableStore::changedByAnotherUser()
{
    return QStringLiteral(
        "Record changed by another user. Cancel, then make the change again on the stored values");
}

QString TableStore::deletedByAnotherUser()
{
    return QStringLiteral("Record deleted by another user. Cancel, then add it again if it is still needed");
}

TableStore::Opening TableStore::opening()
{
    Opening opened;
    opened.first = first();
    opened.count = count();
    opened.lastKey = lastKey();
    return opened;
}

std::pair<QList<Record>, QList<Record>> TableStore::around(qint64 key, int beforeLimit, int afterLimit,
                                                           bool inclusive)
{
    QList<Record> earlier = before(key, beforeLimit);
    QList<Record> later = after(key, afterLimit, inclusive);
    return {std::move(earlier), std::move(later)};
}

std::pair<TableStore::Step, std::optional<Record>> TableStore::stepTo(std::optional<qint64> from,
                                                                      int distance)
{
    const Step reached = step(from, distance);
    // Without a move there is no key reached, so nothing is fetched.
    if (reached.moved == 0) {
        return {reached, std::nullopt};
    }
    // The fetch is a separate read: a step that moved can still come back without a record, and
    // callers must check both.
    return {reached, fetch(reached.key)};
}

std::optional<Record> TableStore::locateRecord(int column, const QVariant& value, LocateOptions options)
{
    const std::optional<qint64> key = locate(column, value, options);
    return key ? fetch(*key) : std::nullopt;
}

} // namespace qm
