/*
 * Reads and saves a register table on a PostgreSQL server, and turns the server's failures into
 * messages for the operator. open() connects, or takes over an early connection, and sends the
 * checks, the session's setup and the first reads in one round trip; opening() later serves those
 * reads if nothing has changed since. Single reads go through run() as prepared statements inside
 * guarded(), and readRecord() converts their rows by the schema's column order. The SELECT list,
 * readRecord() and valuesOf() all depend on that one order.
 */
#include "PgStore.h"

#include "../Error.h"
#include "EarlyConnection.h"

#include <QDate>
#include <algorithm>
#include <utility>

namespace qm {

namespace {

// Values compared as the server would store them.
QByteArray comparable(const QVariant& value)
{
    // The prefixes keep apart values that would otherwise look alike: null gives an empty array
    // and empty text gives "v", while the date 2024-05-01 gives "d2024-05-01" and the same
    // characters as text give "v2024-05-01".
    if (value.isNull()) {
        return QByteArray();
    }
    if (value.typeId() == QMetaType::QDate) {
        return "d" + value.toDate().toString(Qt::ISODate).toUtf8();
    }
    return "v" + value.toString().toUtf8();
}

} // namespace

// The register and the SELECT text are built from m_schema, the located copy, and not from the
// parameter, so m_schema has to be initialised before them.
PgStore::PgStore(pg::ServerSettings settings, const TableSchema& schema)
    : m_connection(settings), m_schema(pg::ServerRegister::located(schema, settings)), m_register(m_schema),
      m_select("SELECT " + m_schema.selectList() + " FROM " + m_schema.table())
{
    // Starts with a comma because stepTo() appends it after "r.n, r.k"; the p alias must stay the
    // one that query gives the table.
    for (const TableSchema::Column& column : schema.columns) {
        m_joined += ", p." + TableSchema::quoted(column.name);
    }
}

std::unique_ptr<PgStore> PgStore::open(const QString& serverFile, const TableSchema& schema,
                                       pg::EarlyConnection* early)
{
    return open(pg::ServerSettings::read(serverFile, schema.owner), schema, early);
}

std::unique_ptr<PgStore> PgStore::open(const pg::ServerSettings& settings, const TableSchema& schema,
                                       pg::EarlyConnection* early)
{
    std::unique_ptr<PgStore> store(new PgStore(settings, schema));
    const auto fail = [&](const QString& reason) {
        return Error(
            QStringLiteral("%1: Cannot open the register on the server %2: %3, then start the program again")
                .arg(schema.owner, settings.where(), reason));
    };
    try {
        // One round trip: the checks, LISTEN (before the reads, so that no change after them
        // goes unheard), that this session announces its own saves (save()), and what the table
        // reads as it opens.
        if (!early || !early->takeInto(settings, store->m_connection)) {
            store->m_connection.connect();
        }
        // The session's statements go first and the reads after them, and the results are taken
        // apart in that order: with two session statements and three reads, results 0 and 1 are
        // accepted and erased, and the remaining three become 0 to 2 for readOpening().
        std::vector<pg::Connection::Statement> then = store->sessionStatements();
        const auto session = qsizetype(then.size());
        const std::vector<pg::Connection::Statement> reads = store->openingStatements();
        then.insert(then.end(), reads.begin(), reads.end());
        std::vector<pg::Result> results =
            store->m_register.validate(store->m_connection, settings.where(), then);
        // accept() throws if a statement was skipped or the connection closed before it answered,
        // so no store is returned whose session setup did not run.
        for (qsizetype i = 0; i < session; ++i) {
            store->m_connection.accept(std::move(results[size_t(i)]));
        }
        results.erase(results.begin(), results.begin() + session);
        store->m_opened = store->readOpening(results);
        // Remembered so that opening() can tell whether the data has changed since these reads.
        store->m_openedVersion = store->m_version;
    } catch (const pg::ConnectFailed& failed) {
        throw fail(failed.failure().reason());
    } catch (const pg::ConnectionLost& lost) {
        throw fail(pg::ServerFailure::of(lost, settings, store->m_connection.user()).reason());
    } catch (const pg::ServerError& error) {
        throw fail(pg::ServerFailure::of(error, settings, store->m_connection.user()).reason());
    } catch (const TableSchema::MissingTable& missing) {
        throw Error(
            missing.message() +
            QStringLiteral(". Ask the administrator to create the register with quelmora-init --server, "
                           "then start the program again"));
    }
    return store;
}

void PgStore::connect()
{
    if (!m_connection.isOpen()) {
        m_connection.connect();
    }
    try {
        // LISTEN and SET belong to the server session and end with it, so a new connection needs
        // both again. On a connection that was still open, repeating them changes nothing.
        for (pg::Result& result : m_connection.pipeline(sessionStatements())) {
            m_connection.accept(std::move(result));
        }
    } catch (...) {
        // A connection that does not listen would never hear the other desks again: the next
        // operation connects anew instead.
        m_connection.close();
        throw;
    }
    // Whatever happened while we were away was not announced to us.
    changedUnannounced();
}

// The false flag sends the text itself instead of a named prepared statement, which would pay off
// only for a text that is run repeatedly.
std::vector<pg::Connection::Statement> PgStore::sessionStatements() const
{
    return {{"LISTEN " + pg::ServerRegister::channel(m_schema), {}, false},
            {"SET " + pg::ServerRegister::announcesSaves() + " = on", {}, false}};
}

// The connection remembers prepared statements by their exact text, so callers pass what varies as
// values; a key written into the SQL would prepare a new statement for each key.
pg::Result PgStore::run(const QByteArray& sql, const QList<QVariant>& values)
{
    return m_connection.execPrepared(sql, values);
}

// The other desks learn of a save from a notification. Sent from inside the save's own
// transaction it would take the server's one lock for notifying commits and hold it while the
// commit is written to disk, so that the desks' saves went one disk write at a time; sent right
// after it, in the same round trip, it holds nothing. The register's triggers leave this
// session's saves to it (ServerRegister::announcesSaves()). A save that failed is announced all
// the same, so an announcement may name a change that did not happen: the others then look again
// at what it names, and find it as it was.
pg::Result PgStore::save(const QByteArray& sql, const QList<QVariant>& values, const QByteArray& announcement)
{
    // Only the save's own result comes back. The notification's result is dropped, so a failure to
    // announce does not make a save that has ended look failed.
    return m_connection.execPreparedThen(sql, values, "SELECT pg_catalog.pg_notify($1::text, $2::text)",
                                         {m_schema.sqlTable, announcement});
}

QString PgStore::where() const
{
    return m_connection.settings().where();
}

// Leaves by throwing on every path. The tests run from the particular to the general: connection
// trouble, then the server errors with advice of their own, then any other server error, and last
// any other exception with its own text.
[[noreturn]] void PgStore::raise(const std::exception& error)
{
    const QString owner = m_schema.owner;
    if (dynamic_cast<const pg::ConnectionLost*>(&error) || dynamic_cast<const pg::ConnectFailed*>(&error)) {
        // Other desks' announcements go unheard once the connection is lost, so the loss itself
        // counts as a change. A connect that failed ended no listening session.
        if (dynamic_cast<const pg::ConnectionLost*>(&error)) {
            changedUnannounced();
        }
        throw Error(
            QStringLiteral("%1: The register's server %2 cannot be reached: %3. Nothing you typed is lost: "
                           "try again in a moment; if this message comes back, tell the administrator")
                .arg(owner, where(),
                     pg::ServerFailure::of(error, m_connection.settings(), m_connection.user()).reason()));
    }
    if (const auto* server = dynamic_cast<const pg::ServerError*>(&error)) {
        const QByteArray state = server->sqlState();
        // Lock not available, query cancelled, serialization failure and deadlock: PostgreSQL's
        // codes for work that can succeed when simply tried again.
        if (state == "55P03" || state == "57014" || state == "40001" || state == "40P01") {
            throw Error(
                QStringLiteral("%1: The register on the server %2 is busy with another desk's work (%3). "
                               "Wait a moment, then try again")
                    .arg(owner, where(), server->text()));
        }
        // A check constraint refused the row; it is reported as a date outside the register's
        // limits, with the server's own text added.
        if (state == "23514") {
            throw Error(
                QStringLiteral("%1: The register on the server %2 keeps only dates from %3 to %4, and the "
                               "passenger holds one outside them (%5). Correct the date, then save again")
                    .arg(owner, where(),
                         QDate::fromString(QLatin1String(pg::ServerRegister::FirstDate), Qt::ISODate)
                             .toString(QStringLiteral("dd/MM/yyyy")),
                         QDate::fromString(QLatin1String(pg::ServerRegister::LastDate), Qt::ISODate)
                             .toString(QStringLiteral("dd/MM/yyyy")),
                         server->text()));
        }
        if (pg::ServerFailure::ofSqlState(state) == pg::ServerFailure::Kind::NoRights) {
            throw Error(
                QStringLiteral("%1: The register's server %2 refused it: %3. Ask the administrator to add "
                               "your login to the group %4")
                    .arg(owner, where(), server->text(), pg::ServerRegister::operatorsRole()));
        }
        throw Error(
            QStringLiteral("%1: Error in the register on the server %2: %3. If this message comes back, "
                           "tell the administrator")
                .arg(owner, where(), server->text()));
    }
    throw Error(QString::fromUtf8(error.what()));
}

// Parameters are sent without declared types, so the cast in the SQL is what tells the server how
// to read each one.
QByteArray PgStore::cast(int column) const
{
    switch (m_schema.columns.value(column).kind) {
    case FieldKind::AutoInc:
        return "::bigint";
    case FieldKind::Date:
        return "::date";
    case FieldKind::String:
        break;
    }
    return "::varchar";
}

// Reads the schema's columns from firstColumn on, so that a query may put columns of its own in
// front: stepTo() passes 2 because a count and a key come first.
Record PgStore::readRecord(const pg::Result& result, int row, int firstColumn) const
{
    Record record;
    record.values.reserve(m_schema.columns.size());
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        const int column = firstColumn + i;
        if (result.isNull(row, column)) {
            // A null still takes its place in the list, since values are found by their column's
            // index.
            record.values.append(QVariant());
            continue;
        }
        switch (m_schema.columns[i].kind) {
        case FieldKind::AutoInc:
            record.values.append(result.int64(row, column));
            break;
        case FieldKind::Date: {
            const QString text = result.text(row, column);
            const QDate date = QDate::fromString(text, Qt::ISODate);
            // PostgreSQL has dates that this parsing does not accept, such as "infinity"; they are
            // kept as text instead of turning into null.
            record.values.append(date.isValid() ? QVariant(date) : QVariant(text));
            break;
        }
        case FieldKind::String:
            record.values.append(result.text(row, column));
            break;
        }
    }
    // A null or missing key becomes 0.
    record.key = record.values.value(m_schema.keyColumn).toLongLong();
    return record;
}

QList<Record> PgStore::readRecords(const pg::Result& result, int firstColumn) const
{
    QList<Record> records;
    records.reserve(result.rows());
    for (int row = 0; row < result.rows(); ++row) {
        records.append(readRecord(result, row, firstColumn));
    }
    return records;
}

// Leaves the key out and keeps the schema's order, so the placeholders of a statement using this
// list must skip the key column too. A value missing from a short record is passed as null.
QList<QVariant> PgStore::valuesOf(const Record& record) const
{
    QList<QVariant> values;
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        if (i != m_schema.keyColumn) {
            values.append(record.values.value(i));
        }
    }
    return values;
}

// The key is ignored: two records with different keys but the same contents compare equal.
bool PgStore::sameValues(const Record& a, const Record& b) const
{
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        if (i != m_schema.keyColumn && comparable(a.values.value(i)) != comparable(b.values.value(i))) {
            return false;
        }
    }
    return true;
}

std::optional<Record> PgStore::fetch(qint64 key)
{
    return guarded([&]() -> std::optional<Record> {
        const QList<Record> rows =
            readRecords(run(m_select + " WHERE " + m_schema.key() + " = $1::bigint", {key}));
        // No row with this key is an ordinary answer, not an error.
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> PgStore::first()
{
    return guarded([&]() -> std::optional<Record> {
        const QList<Record> rows = readRecords(run(firstSql()));
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> PgStore::last()
{
    return guarded([&]() -> std::optional<Record> {
        const QList<Record> rows =
            readRecords(run(m_select + " ORDER BY " + m_schema.key() + " DESC LIMIT 1"));
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

qint64 PgStore::lastKey()
{
    return guarded([&] { return run(lastKeySql()).int64(0, 0); });
}

// readOpening() picks the results by position, so the order here (first record, count, last key)
// must match it.
std::vector<pg::Connection::Statement> PgStore::openingStatements() const
{
    return {{firstSql(), {}}, {countSql(), {}}, {lastKeySql(), {}}};
}

// Shared by first() and the opening reads; because the text is identical, both use the same
// prepared statement.
QByteArray PgStore::firstSql() const
{
    return m_select + " ORDER BY " + m_schema.key() + " LIMIT 1";
}

QByteArray PgStore::lastKeySql() const
{
    // max() over an empty table is null; coalesce turns that into 0, so the callers can read a
    // number in either case.
    return "SELECT coalesce(max(" + m_schema.key() + "), 0) FROM " + m_schema.table();
}

// Takes the results over as it accepts them, so a list can be read once.
TableStore::Opening PgStore::readOpening(std::vector<pg::Result>& results)
{
    Opening opened;
    const QList<Record> first = readRecords(m_connection.accept(std::move(results[0])));
    opened.first = first.isEmpty() ? std::nullopt : std::optional<Record>(first.first());
    opened.count = int(m_connection.accept(std::move(results[1])).int64(0, 0));
    opened.lastKey = m_connection.accept(std::move(results[2])).int64(0, 0);
    return opened;
}

TableStore::Opening PgStore::opening()
{
    // The exchange empties m_opened whether or not it can be used, so the reads made at open serve
    // at most one call; later calls, or a changed version, ask the server again.
    std::optional<Opening> opened = std::exchange(m_opened, std::nullopt);
    if (opened && dataVersion() == m_openedVersion) {
        return *opened;
    }
    return guarded([&] {
        std::vector<pg::Result> results = m_connection.pipeline(openingStatements());
        return readOpening(results);
    });
}

QList<Record> PgStore::after(qint64 key, int limit, bool inclusive)
{
    // A limit of 0 makes the other half of the query return nothing, so one statement text serves
    // both directions.
    return around(key, 0, limit, inclusive).second;
}

QList<Record> PgStore::before(qint64 key, int limit)
{
    return around(key, limit, 0, false).first;
}

// Fetches the neighbours on both sides of a key in one statement. With keys 10 to 50 in tens, key
// 30, limits 1 and 2 and inclusive set, the first half finds 20 and the second 30 and 40, giving
// {20} and {30, 40}.
std::pair<QList<Record>, QList<Record>> PgStore::around(qint64 key, int beforeLimit, int afterLimit,
                                                        bool inclusive)
{
    if (beforeLimit <= 0 && afterLimit <= 0) {
        return {};
    }
    return guarded([&] {
        const QByteArray k = m_schema.key();
        // The lower half is read in descending order so that its limit keeps the keys nearest to
        // the given one, not the smallest in the table. Negative limits are raised to 0 because
        // the server refuses them.
        const pg::Result result =
            run("(" + m_select + " WHERE " + k + " < $1::bigint ORDER BY " + k +
                    " DESC LIMIT $2::bigint) UNION ALL (" + m_select + " WHERE " + k +
                    (inclusive ? " >= " : " > ") + "$1::bigint ORDER BY " + k + " LIMIT $3::bigint)",
                {key, std::max(beforeLimit, 0), std::max(afterLimit, 0)});
        std::pair<QList<Record>, QList<Record>> found;
        // The key itself, when included, belongs to the second list, as the strict comparison has
        // it.
        for (Record& record : readRecords(result)) {
            (record.key < key ? found.first : found.second).append(std::move(record));
        }
        // UNION ALL promises no order for its combined rows, and the lower half was picked in
        // descending order, so both lists are sorted by ascending key here.
        const auto byKey = [](const Record& a, const Record& b) { return a.key < b.key; };
        std::sort(found.first.begin(), found.first.end(), byKey);
        std::sort(found.second.begin(), found.second.end(), byKey);
        return found;
    });
}

TableStore::Step PgStore::step(std::optional<qint64> from, int distance)
{
    return stepTo(from, distance).first;
}

// Walks up to |distance| records from a key and returns how many it could move, the key reached
// and the record there. With keys 10, 20, 30 and 40, from 20 by 5 finds 30 and 40, so moved is 2
// and the key 40; from 20 by -1 moves 1, to 10. The count is positive in both directions.
std::pair<TableStore::Step, std::optional<Record>> PgStore::stepTo(std::optional<qint64> from, int distance)
{
    if (distance == 0) {
        return {Step{0, from.value_or(0)}, std::nullopt};
    }
    return guarded([&] {
        const QByteArray k = m_schema.key();
        const bool forward = distance > 0;
        QByteArray walk = "SELECT " + k + " AS k FROM " + m_schema.table();
        // Without a starting key the walk begins at the table's first record going forward, or at
        // its last going back. $2 exists only in the other case, so its value is appended under
        // the same condition below.
        if (from) {
            walk += " WHERE " + k + (forward ? " > $2::bigint" : " < $2::bigint");
        }
        walk += " ORDER BY " + k + (forward ? "" : " DESC") + " LIMIT $1::bigint";
        // Widened before the sign is changed, since the smallest int has no positive counterpart
        // of its own size.
        QList<QVariant> values{forward ? qint64(distance) : -qint64(distance)};
        if (from) {
            values.append(*from);
        }
        // The farthest key walked is the largest going forward and the smallest going back. The
        // aggregate gives one row even when nothing was walked, and the LEFT JOIN keeps it, with
        // nulls for the record. Being one statement, it takes the count and the record from the
        // same state of the table.
        const pg::Result result =
            run("WITH s AS (" + walk + "), r AS (SELECT count(*) AS n, " + (forward ? "max(k)" : "min(k)") +
                    " AS k FROM s) SELECT r.n, r.k" + m_joined + " FROM r LEFT JOIN " + m_schema.table() +
                    " p ON p." + k + " = r.k",
                values);
        Step reached;
        std::optional<Record> record;
        if (result.rows() == 1) {
            reached.moved = int(result.int64(0, 0));
            reached.key = result.int64(0, 1);
            // A null key column means the join found no record, so none is built from a row of
            // nulls.
            if (reached.moved > 0 && !result.isNull(0, 2 + m_schema.keyColumn)) {
                record = readRecord(result, 0, 2);
            }
        }
        return std::pair<Step, std::optional<Record>>{reached, record};
    });
}

} // namespace qm
