#pragma once

#include "LocateOptions.h"
#include "Record.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>

namespace qm {

struct TableSchema;

// What the table cursor needs from wherever the register is kept: keyset reads by the key, the
// record count and numbers without counting the table, Locate, and writes that check at Post
// that nobody changed the record meanwhile. Two stores implement it: a SQLite file
// (SqliteStore) and a PostgreSQL server (PgStore). Every failure is a qm::Error whose text the
// operator can act on; the cursor never learns which store it talks to (StoreChoice opens one).
class TableStore
{
public:
    virtual ~TableStore() = default;
    TableStore(const TableStore&) = delete;
    TableStore& operator=(const TableStore&) = delete;

    virtual std::optional<Record> fetch(qint64 key) = 0;
    // The record the last insert() or update() stored, as stored: fetch(), where the save's own
    // answer did not already bring it.
    virtual std::optional<Record> fetchSaved(qint64 key) { return fetch(key); }
    virtual std::optional<Record> first() = 0;
    virtual std::optional<Record> last() = 0;
    virtual qint64 lastKey() = 0; // the largest key stored, 0 when there is none
    // What a table reads as it opens, at once: a server store answers it with the checks it
    // makes as it opens, in the same round trip.
    struct Opening
    {
        std::optional<Record> first;
        int count = 0;
        qint64 lastKey = 0;
    };
    virtual Opening opening();
    // Up to limit records after key (or from key on, when inclusive), ascending.
    virtual QList<Record> after(qint64 key, int limit, bool inclusive = false) = 0;
    // Up to limit records before key, ascending (the nearest one last).
    virtual QList<Record> before(qint64 key, int limit) = 0;
    // Both of the above at once, for a store where each read is a trip over the network.
    virtual std::pair<QList<Record>, QList<Record>> around(qint64 key, int beforeLimit, int afterLimit,
                                                           bool inclusive);

    // Walks up to |distance| records from `from` (from the start, or the end for a negative
    // distance, when there is no `from`). Returns how far it got and the key reached.
    struct Step
    {
        int moved = 0;
        qint64 key = 0;
    };
    virtual Step step(std::optional<qint64> from, int distance) = 0;
    // step() and the record it reached (none when it did not move, or the record has just gone).
    virtual std::pair<Step, std::optional<Record>> stepTo(std::optional<qint64> from, int distance);

    virtual int count() = 0;
    virtual int rank(qint64 key) = 0;                      // records with a smaller key
    virtual std::optional<qint64> keyAt(int position) = 0; // 1-based; none past the end
    virtual int countRepairs() const = 0;                  // grows whenever the store rebuilt its counts

    // First key in order whose column matches value (null matches a null column).
    virtual std::optional<qint64> locate(int column, const QVariant& value, LocateOptions options) = 0;
    // locate() and the record found.
    virtual std::optional<Record> locateRecord(int column, const QVariant& value, LocateOptions options);

    // Stores a new record and returns its key. Record::saveId names this one record in hand: when
    // the answer to an earlier attempt with the same id was lost, a store that can tell returns
    // the key that attempt stored instead of storing the record twice.
    virtual qint64 insert(const Record& record) = 0;
    enum class UpdateResult
    {
        Stored,
        Changed, // the stored row no longer holds the original values
        Deleted
    };
    virtual UpdateResult update(const Record& original, const Record& changed) = 0;
    // What the operator is told for Changed and Deleted, after the cursor's name. A store whose
    // insert finds that an earlier attempt was stored and then changed or deleted elsewhere
    // throws the same.
    static QString changedByAnotherUser();
    static QString deletedByAnotherUser();
    virtual bool remove(qint64 key) = 0;

    // Changes whenever another program commits to the register.
    virtual qint64 dataVersion() = 0;
    // One change another program announced. An insert's key is not part of its announcement:
    // whoever announces it does not know the key before the server's answer.
    struct Change
    {
        enum class Kind
        {
            Inserted,
            Updated,
            Deleted
        };
        Kind kind = Kind::Updated;
        qint64 key = 0; // the record updated or deleted
    };
    // What changed between two answers of dataVersion(), when every change in between was
    // announced with what it touched; none when anything may have changed (a store that cannot
    // tell, an announcement it could not read, a connection made again).
    virtual std::optional<QList<Change>> changesBetween(qint64 from, qint64 to) const
    {
        Q_UNUSED(from);
        Q_UNUSED(to);
        return std::nullopt;
    }

    // Statements sent to a server so far; always 0 for a file. What the benchmarks count an
    // operation's cost in, since on a network each one is a round trip.
    virtual qint64 roundTrips() const { return 0; }

protected:
    TableStore() = default;
};

} // namespace qm
