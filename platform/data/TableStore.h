#pragma once

#include "Record.h"
#include "SqlStatement.h"
#include "Table.h"
#include "TableSchema.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <optional>

struct sqlite3;

namespace qm {

// The SQLite side of a Table: one connection to its file and the keyset queries the cursor
// needs. Every query is bounded (LIMIT, key ranges, an index), so none reads the whole table.
// Failures come out as qm::Error naming the file.
class TableStore
{
public:
    // Opens an existing file for reading and writing; never creates one. Checks everything that
    // can be checked before anything is written, so a refused file stays byte-for-byte unchanged.
    static std::unique_ptr<TableStore> open(const QString& filePath, const TableSchema& schema);

    // Creates a new file with the schema. Returns false, touching nothing, when the path exists.
    static bool create(const QString& filePath, const TableSchema& schema);

    ~TableStore();
    TableStore(const TableStore&) = delete;
    TableStore& operator=(const TableStore&) = delete;

    std::optional<Record> fetch(qint64 key);
    std::optional<Record> first();
    std::optional<Record> last();
    qint64 lastKey(); // the largest key stored, 0 when there is none
    // Up to limit records after key (or from key on, when inclusive), ascending.
    QList<Record> after(qint64 key, int limit, bool inclusive = false);
    // Up to limit records before key, ascending (the nearest one last).
    QList<Record> before(qint64 key, int limit);

    // Walks up to |distance| records from `from` (from the start, or the end for a negative
    // distance, when there is no `from`). Returns how far it got and the key reached.
    struct Step
    {
        int moved = 0;
        qint64 key = 0;
    };
    Step step(std::optional<qint64> from, int distance);

    // Kept from the counts the file holds beside the table (TableStoreCounts.cpp), so none of
    // these counts the table itself.
    int count();
    int rank(qint64 key);                      // records with a smaller key
    std::optional<qint64> keyAt(int position); // 1-based; none past the end
    void repairCounts();                       // rebuilds the counts from the table
    int countRepairs() const { return m_countRepairs; } // grows whenever counts were rebuilt

    // First key in order whose column matches value (null matches a null column).
    std::optional<qint64> locate(int column, const QVariant& value, LocateOptions options);

    qint64 insert(const Record& record);
    enum class UpdateResult
    {
        Stored,
        Changed, // the stored row no longer holds the original values
        Deleted
    };
    UpdateResult update(const Record& original, const Record& changed);
    bool remove(qint64 key);

    // For a tool that replaces the table's rows wholesale inside its own write transaction:
    // dropping the counts first spares a trigger run per row; installing them again counts the
    // table once and puts the triggers back.
    static void dropCounts(sqlite3* db, const TableSchema& schema);
    static void installCounts(sqlite3* db, const TableSchema& schema); // inside a write transaction

    // Changes whenever another connection commits to the file.
    qint64 dataVersion();

    QString filePath() const { return m_filePath; }

private:
    TableStore(sqlite3* db, const QString& filePath, const TableSchema& schema);

    static bool hasCounts(sqlite3* db, const TableSchema& schema);

    SqlStatement& prepare(const QByteArray& sql);
    Record readRecord(const SqlStatement& statement) const;
    QList<Record> readRecords(SqlStatement& statement);
    template <class Fn> auto guarded(Fn&& fn) -> decltype(fn());
    [[noreturn]] void raise(const std::exception& error) const;

    sqlite3* m_db;
    QString m_filePath;
    TableSchema m_schema;
    QByteArray m_select; // "SELECT <columns> FROM <table>"
    std::map<QByteArray, std::unique_ptr<SqlStatement>> m_statements;
    int m_countRepairs = 0;
};

template <class Fn> auto TableStore::guarded(Fn&& fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (const SqliteError& error) {
        raise(error);
    }
}

} // namespace qm
