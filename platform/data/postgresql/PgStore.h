#pragma once

#include "../Error.h"
#include "../TableSchema.h"
#include "../TableStore.h"
#include "Connection.h"
#include "ServerRegister.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

namespace qm {

namespace pg {
class EarlyConnection;
}

// A register kept by a PostgreSQL server. The same keyset design as the file: every read is
// bounded by the key, and a move, the end of the table, a record number or Locate each cost one
// round trip to the server. Another desk's commit reaches this one as a notification on the open
// connection, so telling whether anything changed costs no round trip at all.
//
// A connection that breaks, or a server that does not answer within a few seconds, fails the
// operation with a message saying so; the next operation connects again.
class PgStore final : public TableStore
{
public:
    // serverFile is the desk's "pasajero.servidor". Throws qm::Error, one line saying what to do.
    // early: a connection to it started at start-up, taken instead of connecting when it was for
    // the same settings.
    static std::unique_ptr<PgStore> open(const QString& serverFile, const TableSchema& schema,
                                         pg::EarlyConnection* early = nullptr);
    static std::unique_ptr<PgStore> open(const pg::ServerSettings& settings, const TableSchema& schema,
                                         pg::EarlyConnection* early = nullptr);

    std::optional<Record> fetch(qint64 key) override;
    std::optional<Record> fetchSaved(qint64 key) override;
    std::optional<Record> first() override;
    std::optional<Record> last() override;
    qint64 lastKey() override;
    Opening opening() override;
    QList<Record> after(qint64 key, int limit, bool inclusive = false) override;
    QList<Record> before(qint64 key, int limit) override;
    std::pair<QList<Record>, QList<Record>> around(qint64 key, int beforeLimit, int afterLimit,
                                                   bool inclusive) override;
    Step step(std::optional<qint64> from, int distance) override;
    std::pair<Step, std::optional<Record>> stepTo(std::optional<qint64> from, int distance) override;
    int count() override;
    int rank(qint64 key) override;
    std::optional<qint64> keyAt(int position) override;
    int countRepairs() const override { return m_countRepairs; }
    std::optional<qint64> locate(int column, const QVariant& value, LocateOptions options) override;
    std::optional<Record> locateRecord(int column, const QVariant& value, LocateOptions options) override;
    qint64 insert(const Record& record) override;
    UpdateResult update(const Record& original, const Record& changed) override;
    bool remove(qint64 key) override;
    qint64 dataVersion() override;
    std::optional<QList<Change>> changesBetween(qint64 from, qint64 to) const override;

    // Every statement, the check of the register at open and a rebuild of its counts included.
    qint64 roundTrips() const override { return m_connection.statements(); }

private:
    PgStore(pg::ServerSettings settings, const TableSchema& schema);

    void connect(); // also LISTENs; throws pg::ConnectFailed, pg::ConnectionLost, pg::ServerError
    // A statement prepared once per connection: the same few statements run again and again.
    pg::Result run(const QByteArray& sql, const QList<QVariant>& values = {});
    // run() for a statement that changes passengers, announcing the change to the other desks
    // with what it touched (pg::Announcement).
    pg::Result save(const QByteArray& sql, const QList<QVariant>& values, const QByteArray& announcement);
    // The other desks' announcements taken off the connection, each one a version more.
    void heard(const QList<QByteArray>& announcements);
    // A version more for changes nobody announced to this desk (while it was away, or when it
    // cannot tell what a lost save did): the next catching up reads everything again.
    void changedUnannounced();
    template <class Fn> auto guarded(Fn&& fn) -> decltype(fn());
    [[noreturn]] void raise(const std::exception& error);
    QString where() const;

    // first(), count() and lastKey() as one pipeline's statements, and their answers read.
    std::vector<pg::Connection::Statement> openingStatements() const;
    // What every new session says first: LISTEN, and that it announces its own saves (save()).
    std::vector<pg::Connection::Statement> sessionStatements() const;
    Opening readOpening(std::vector<pg::Result>& results);
    QByteArray firstSql() const;
    QByteArray countSql() const;
    QByteArray lastKeySql() const;

    QByteArray cast(int column) const; // "::varchar", "::date", "::bigint"
    Record readRecord(const pg::Result& result, int row, int firstColumn = 0) const;
    QList<Record> readRecords(const pg::Result& result, int firstColumn = 0) const;
    QList<QVariant> valuesOf(const Record& record) const; // the columns but the key
    bool sameValues(const Record& a, const Record& b) const;
    // A lost insert, looked up by its save id: the key it stored, with the operator's values on
    // it. Throws qm::Error when another desk changed or deleted that record meanwhile.
    std::optional<qint64> findInsert(const Record& record);
    qint64 insertOnce(const Record& record);
    int rankOnce(qint64 key, bool& agree);
    QByteArray coarseAgree(const QByteArray& lastCoarse) const; // SQL: true when the counts agree

    pg::Connection m_connection;
    TableSchema m_schema;
    pg::ServerRegister m_register;
    QByteArray m_select; // "SELECT <columns> FROM <table>"
    QByteArray m_joined; // ", p.<column>, ..." for statements that join the table as p
    qint64 m_version = 0;
    // The changes announced since m_knownSince, each with the version it made; before that
    // version (or for a text not understood) what changed is not known.
    QList<std::pair<qint64, Change>> m_announced;
    qint64 m_knownSince = 0;
    // Read in the round trip that opened the store, for the table that opens it next.
    std::optional<Opening> m_opened;
    qint64 m_openedVersion = -1;
    int m_countRepairs = 0;
    // Inserts whose answer was lost, by save id, with the values that were sent.
    QHash<QByteArray, Record> m_uncertainInserts;
    // The row the last update stored, as its statement returned it, until fetchSaved() takes it.
    std::optional<Record> m_saved;
};

template <class Fn> auto PgStore::guarded(Fn&& fn) -> decltype(fn())
{
    try {
        if (!m_connection.isOpen()) {
            connect();
        }
        return fn();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& error) {
        raise(error);
    }
}

} // namespace qm
