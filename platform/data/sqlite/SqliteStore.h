#pragma once

#include "../Record.h"
#include "../SqlStatement.h"
#include "../TableSchema.h"
#include "../TableStore.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <optional>

struct sqlite3;

namespace qm {

// A register kept in a SQLite file: one connection to the file and the keyset queries the cursor
// needs. Every query is bounded (LIMIT, key ranges, an index), so none reads the whole table.
// Failures come out as qm::Error naming the file.
class SqliteStore final : public TableStore
{
public:
    // Opens an existing file for reading and writing; never creates one. Checks everything that
    // can be checked before anything is written, so a refused file stays byte-for-byte unchanged.
    static std::unique_ptr<SqliteStore> open(const QString& filePath, const TableSchema& schema);

    // Creates a new file with the schema. Returns false, touching nothing, when the path exists.
    static bool create(const QString& filePath, const TableSchema& schema);

    ~SqliteStore() override;

    std::optional<Record> fetch(qint64 key) override;
    std::optional<Record> first() override;
    std::optional<Record> last() override;
    qint64 lastKey() override; // the largest key stored, 0 when there is none
    QList<Record> after(qint64 key, int limit, bool inclusive = false) override;
    QList<Record> before(qint64 key, int limit) override;
    Step step(std::optional<qint64> from, int distance) override;

    // Kept from the counts the file holds beside the table (SqliteStoreCounts.cpp), so none of
    // these counts the table itself.
    int count() override;
    int rank(qint64 key) override;                               // records with a smaller key
    std::optional<qint64> keyAt(int position) override;          // 1-based; none past the end
    void repairCounts();                                         // rebuilds the counts from the table
    int countRepairs() const override { return m_countRepairs; } // grows whenever counts were rebuilt

    std::optional<qint64> locate(int column, const QVariant& value, LocateOptions options) override;

    qint64 insert(const Record& record) override;
    UpdateResult update(const Record& original, const Record& changed) override;
    bool remove(qint64 key) override;

    // For a tool that replaces the table's rows wholesale inside its own write transaction:
    // dropping the counts first spares a trigger run per row; installing them again counts the
    // table once and puts the triggers back.
    static void dropCounts(sqlite3* db, const TableSchema& schema);
    static void installCounts(sqlite3* db, const TableSchema& schema); // inside a write transaction

    // PRAGMA data_version: changes whenever another connection commits to the file.
    qint64 dataVersion() override;

    QString filePath() const { return m_filePath; }

private:
    SqliteStore(sqlite3* db, const QString& filePath, const TableSchema& schema);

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

template <class Fn> auto SqliteStore::guarded(Fn&& fn) -> decltype(fn())
{
    try {
        return fn();
    } catch (const SqliteError& error) {
        raise(error);
    }
}

} // namespace qm
