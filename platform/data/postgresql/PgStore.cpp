#include "PgStore.h"

#include "../Error.h"

#include <QDate>
#include <QDir>
#include <QUuid>
#include <algorithm>

namespace qm {

namespace {

bool contains(const QString& text, const char* what)
{
    return text.contains(QLatin1String(what), Qt::CaseInsensitive);
}

// Why a connection could not be made, and what the operator can do about it, in one line.
QString connectReason(const pg::ConnectFailed& failed, const pg::ServerSettings& settings)
{
    const QString text = failed.text();
    if (contains(text, "database \"") && contains(text, "does not exist")) {
        return QStringLiteral("it has no database '%1' (%2). Ask the administrator to check the desk's "
                              "pasajero.servidor")
            .arg(settings.database(), text);
    }
    if (contains(text, "authentication") || contains(text, "no password supplied") ||
        contains(text, "pg_hba.conf") || (contains(text, "role \"") && contains(text, "does not exist")) ||
        contains(text, "permission denied")) {
        return QStringLiteral(
                   "the server refused the login '%1' (%2). Ask the administrator to give you a login "
                   "to the register, with its password in your %3 or a client certificate")
            .arg(failed.user(), text, pg::ServerSettings::passwordFile());
    }
    if (contains(text, "SSL") || contains(text, "certificate")) {
        return QStringLiteral("a secure connection could not be made (%1). Ask the administrator to check this "
                              "desk's certificates")
            .arg(text);
    }
    if (failed.timedOut() || contains(text, "refused") || contains(text, "timeout") ||
        contains(text, "could not translate") || contains(text, "unreachable") || contains(text, "No route") ||
        contains(text, "could not connect") || contains(text, "server closed") || contains(text, "shutting down") ||
        contains(text, "starting up")) {
        return QStringLiteral("the server does not answer (%1). Check that this computer is on the agency's "
                              "network and that the server is running")
            .arg(text);
    }
    return text + QStringLiteral(". Ask the administrator to check the register's server");
}

QString uuidText(const QByteArray& saveId)
{
    return QUuid::fromRfc4122(saveId).toString(QUuid::WithoutBraces);
}

// Values compared as the server would store them.
QByteArray comparable(const QVariant& value)
{
    if (value.isNull()) {
        return QByteArray();
    }
    if (value.typeId() == QMetaType::QDate) {
        return "d" + value.toDate().toString(Qt::ISODate).toUtf8();
    }
    return "v" + value.toString().toUtf8();
}

} // namespace

PgStore::PgStore(pg::ServerSettings settings, const TableSchema& schema)
    : m_connection(std::move(settings)), m_schema(schema), m_register(schema),
      m_select("SELECT " + schema.selectList() + " FROM " + schema.table())
{
    for (const TableSchema::Column& column : schema.columns) {
        m_joined += ", p." + TableSchema::quoted(column.name);
    }
}

std::unique_ptr<PgStore> PgStore::open(const QString& serverFile, const TableSchema& schema)
{
    return open(pg::ServerSettings::read(serverFile, schema.owner), schema);
}

std::unique_ptr<PgStore> PgStore::open(const pg::ServerSettings& settings, const TableSchema& schema)
{
    std::unique_ptr<PgStore> store(new PgStore(settings, schema));
    const auto fail = [&](const QString& reason) {
        return Error(QStringLiteral("%1: Cannot open the register on the server %2: %3, then start the program again")
                         .arg(schema.owner, settings.where(), reason));
    };
    try {
        store->m_connection.connect();
        store->m_register.validate(store->m_connection, settings.where());
        store->connect();
    } catch (const pg::ConnectFailed& failed) {
        throw fail(connectReason(failed, settings));
    } catch (const pg::ConnectionLost& lost) {
        throw fail(QStringLiteral("the connection broke (%1). Check that this computer is on the agency's network "
                                  "and that the server is running")
                       .arg(lost.reason()));
    } catch (const pg::ServerError& error) {
        if (error.sqlState() == "42501") {
            throw fail(QStringLiteral("the login '%1' may not use the register (%2). Ask the administrator to add "
                                      "your login to the group %3")
                           .arg(store->m_connection.user(), error.text(), pg::ServerRegister::operatorsRole()));
        }
        throw fail(error.text() + QStringLiteral(". Ask the administrator to check the register's server"));
    } catch (const TableSchema::MissingTable& missing) {
        throw Error(missing.message() +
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
    run("LISTEN " + pg::ServerRegister::channel(m_schema));
    // Whatever happened while we were away was not announced to us.
    ++m_version;
}

pg::Result PgStore::run(const QByteArray& sql, const QList<QVariant>& values)
{
    return m_connection.exec(sql, values);
}

QString PgStore::where() const
{
    return m_connection.settings().where();
}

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

[[noreturn]] void PgStore::raise(const std::exception& error)
{
    const QString owner = m_schema.owner;
    if (const auto* lost = dynamic_cast<const pg::ConnectionLost*>(&error)) {
        ++m_version;
        throw Error(QStringLiteral("%1: The register's server %2 cannot be reached (%3). Nothing you typed is lost: "
                                   "try again in a moment; if this message comes back, tell the administrator")
                        .arg(owner, where(), lost->reason()));
    }
    if (const auto* failed = dynamic_cast<const pg::ConnectFailed*>(&error)) {
        throw Error(QStringLiteral("%1: The register's server %2 cannot be reached: %3. Nothing you typed is lost: "
                                   "try again in a moment")
                        .arg(owner, where(), connectReason(*failed, m_connection.settings())));
    }
    if (const auto* server = dynamic_cast<const pg::ServerError*>(&error)) {
        const QByteArray state = server->sqlState();
        if (state == "55P03" || state == "57014" || state == "40001" || state == "40P01") {
            throw Error(QStringLiteral("%1: The register on the server %2 is busy with another desk's work (%3). "
                                       "Wait a moment, then try again")
                            .arg(owner, where(), server->text()));
        }
        if (state == "42501") {
            throw Error(QStringLiteral("%1: The register's server %2 refused it: %3. Ask the administrator to add "
                                       "your login to the group %4")
                            .arg(owner, where(), server->text(), pg::ServerRegister::operatorsRole()));
        }
        throw Error(QStringLiteral("%1: Error in the register on the server %2: %3. If this message comes back, "
                                   "tell the administrator")
                        .arg(owner, where(), server->text()));
    }
    throw Error(QString::fromUtf8(error.what()));
}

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

Record PgStore::readRecord(const pg::Result& result, int row, int firstColumn) const
{
    Record record;
    record.values.reserve(m_schema.columns.size());
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        const int column = firstColumn + i;
        if (result.isNull(row, column)) {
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
            record.values.append(date.isValid() ? QVariant(date) : QVariant(text));
            break;
        }
        case FieldKind::String:
            record.values.append(result.text(row, column));
            break;
        }
    }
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
        const QList<Record> rows = readRecords(run(m_select + " WHERE " + m_schema.key() + " = $1::bigint", {key}));
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> PgStore::first()
{
    return guarded([&]() -> std::optional<Record> {
        const QList<Record> rows = readRecords(run(m_select + " ORDER BY " + m_schema.key() + " LIMIT 1"));
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

std::optional<Record> PgStore::last()
{
    return guarded([&]() -> std::optional<Record> {
        const QList<Record> rows = readRecords(run(m_select + " ORDER BY " + m_schema.key() + " DESC LIMIT 1"));
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

qint64 PgStore::lastKey()
{
    return guarded([&] {
        return run("SELECT coalesce(max(" + m_schema.key() + "), 0) FROM " + m_schema.table()).int64(0, 0);
    });
}

QList<Record> PgStore::after(qint64 key, int limit, bool inclusive)
{
    return around(key, 0, limit, inclusive).second;
}

QList<Record> PgStore::before(qint64 key, int limit)
{
    return around(key, limit, 0, false).first;
}

std::pair<QList<Record>, QList<Record>> PgStore::around(qint64 key, int beforeLimit, int afterLimit, bool inclusive)
{
    if (beforeLimit <= 0 && afterLimit <= 0) {
        return {};
    }
    return guarded([&] {
        const QByteArray k = m_schema.key();
        const pg::Result result =
            run("(" + m_select + " WHERE " + k + " < $1::bigint ORDER BY " + k + " DESC LIMIT $2::bigint) UNION ALL (" +
                    m_select + " WHERE " + k + (inclusive ? " >= " : " > ") + "$1::bigint ORDER BY " + k +
                    " LIMIT $3::bigint)",
                {key, std::max(beforeLimit, 0), std::max(afterLimit, 0)});
        std::pair<QList<Record>, QList<Record>> found;
        for (Record& record : readRecords(result)) {
            (record.key < key ? found.first : found.second).append(std::move(record));
        }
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

std::pair<TableStore::Step, std::optional<Record>> PgStore::stepTo(std::optional<qint64> from, int distance)
{
    if (distance == 0) {
        return {Step{0, from.value_or(0)}, std::nullopt};
    }
    return guarded([&] {
        const QByteArray k = m_schema.key();
        const bool forward = distance > 0;
        QByteArray walk = "SELECT " + k + " AS k FROM " + m_schema.table();
        if (from) {
            walk += " WHERE " + k + (forward ? " > $2::bigint" : " < $2::bigint");
        }
        walk += " ORDER BY " + k + (forward ? "" : " DESC") + " LIMIT $1::bigint";
        QList<QVariant> values{forward ? qint64(distance) : -qint64(distance)};
        if (from) {
            values.append(*from);
        }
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
            if (reached.moved > 0 && !result.isNull(0, 2 + m_schema.keyColumn)) {
                record = readRecord(result, 0, 2);
            }
        }
        return std::pair<Step, std::optional<Record>>{reached, record};
    });
}

int PgStore::count()
{
    return guarded([&] {
        return int(run("SELECT (SELECT coalesce(sum(records), 0) FROM " + m_register.counts() +
                       " WHERE span = 1) + (SELECT coalesce(sum(delta), 0) FROM " + m_register.changes() + ")")
                       .int64(0, 0));
    });
}

// Records before the key: the coarse ranges before its own, the fine ranges before its own
// within that, the changes not yet folded in, and the rows of its own fine range, which are
// counted in the table (at most 256). For the check, its fine range as counted and as stored.
int PgStore::rankOnce(qint64 key, bool& agree)
{
    const QByteArray c = m_register.counts();
    const QByteArray d = m_register.changes();
    const QByteArray k = m_schema.key();
    const QByteArray t = m_schema.table();
    const pg::Result result = run(
        "SELECT (SELECT coalesce(sum(records), 0) FROM " + c + " WHERE span = 1 AND bucket < ($1::bigint >> 16))"
        " + (SELECT coalesce(sum(records), 0) FROM " + c + " WHERE span = 0 AND bucket >= (($1::bigint >> 16) << 8)"
        " AND bucket < ($1::bigint >> 8))"
        " + (SELECT coalesce(sum(delta), 0) FROM " + d + " WHERE bucket < ($1::bigint >> 8))"
        " + (SELECT count(*) FROM " + t + " WHERE " + k + " >= (($1::bigint >> 8) << 8) AND " + k + " < $1::bigint),"
        " (SELECT coalesce(sum(records), 0) FROM " + c + " WHERE span = 0 AND bucket = ($1::bigint >> 8))"
        " + (SELECT coalesce(sum(delta), 0) FROM " + d + " WHERE bucket = ($1::bigint >> 8)),"
        " (SELECT count(*) FROM " + t + " WHERE " + k + " >= (($1::bigint >> 8) << 8) AND " + k +
            " < ((($1::bigint >> 8) + 1) << 8))",
        {key});
    agree = result.int64(0, 1) == result.int64(0, 2);
    return int(result.int64(0, 0));
}

int PgStore::rank(qint64 key)
{
    return guarded([&] {
        bool agree = true;
        const int before = rankOnce(key, agree);
        if (agree) {
            return before;
        }
        // Counts that went wrong (a manual change on the server) are rebuilt once.
        ++m_countRepairs;
        m_register.rebuildCounts(m_connection);
        return rankOnce(key, agree);
    });
}

std::optional<qint64> PgStore::keyAt(int position)
{
    if (position < 1) {
        return std::nullopt;
    }
    return guarded([&]() -> std::optional<qint64> {
        const QByteArray c = m_register.counts();
        const QByteArray d = m_register.changes();
        const QByteArray k = m_schema.key();
        const QByteArray t = m_schema.table();
        // The coarse range that holds the position, then the fine range within it, then the row:
        // at most 16 coarse ranges of a million records, 256 fine ranges and 256 rows.
        const QByteArray sql =
            "WITH coarse AS (SELECT b, sum(n) AS n FROM (SELECT bucket AS b, records AS n FROM " + c +
            " WHERE span = 1 UNION ALL SELECT bucket >> 8, delta FROM " + d + ") x GROUP BY b),"
            " cr AS (SELECT b, upto - n AS before FROM (SELECT b, n, sum(n) OVER (ORDER BY b) AS upto FROM coarse) r"
            " WHERE upto >= $1::bigint AND n > 0 ORDER BY b LIMIT 1),"
            " fine AS (SELECT x.b, sum(x.n) AS n FROM cr, LATERAL (SELECT bucket AS b, records AS n FROM " + c +
            " WHERE span = 0 AND bucket >= cr.b << 8 AND bucket < (cr.b + 1) << 8 UNION ALL SELECT bucket, delta FROM " +
            d + " WHERE bucket >= cr.b << 8 AND bucket < (cr.b + 1) << 8) x GROUP BY x.b),"
            " fr AS (SELECT r.b, cr.before + r.upto - r.n AS before, r.n FROM cr, (SELECT b, n, sum(n) OVER (ORDER BY b)"
            " AS upto FROM fine) r WHERE cr.before + r.upto >= $1::bigint AND r.n > 0 ORDER BY r.b LIMIT 1)"
            " SELECT cr.b IS NOT NULL, fr.b IS NOT NULL,"
            " (SELECT " + k + " FROM " + t + " WHERE " + k + " >= fr.b << 8 AND " + k + " < (fr.b + 1) << 8 ORDER BY " +
            k + " OFFSET ($1::bigint - fr.before - 1)::bigint LIMIT 1),"
            " (SELECT count(*) FROM " + t + " WHERE " + k + " >= fr.b << 8 AND " + k + " < (fr.b + 1) << 8), fr.n"
            " FROM (SELECT 1) one LEFT JOIN cr ON true LEFT JOIN fr ON true";
        for (int attempt = 0;; ++attempt) {
            const pg::Result result = run(sql, {position});
            const bool inRange = result.text(0, 0) == QLatin1String("t");
            const bool foundFine = result.text(0, 1) == QLatin1String("t");
            if (!inRange) {
                return std::nullopt; // past the end
            }
            const bool agree = foundFine && result.int64(0, 3) == result.int64(0, 4) && !result.isNull(0, 2);
            if (agree) {
                return result.int64(0, 2);
            }
            if (attempt > 0) {
                return std::nullopt;
            }
            ++m_countRepairs;
            m_register.rebuildCounts(m_connection);
        }
    });
}

std::optional<qint64> PgStore::locate(int column, const QVariant& value, LocateOptions options)
{
    const std::optional<Record> record = locateRecord(column, value, options);
    return record ? std::optional<qint64>(record->key) : std::nullopt;
}

std::optional<Record> PgStore::locateRecord(int column, const QVariant& value, LocateOptions options)
{
    return guarded([&]() -> std::optional<Record> {
        const QByteArray c = TableSchema::quoted(m_schema.columns.value(column).name);
        // Case-insensitive as the file compares: ASCII letters only, whatever the server's locale.
        const auto folded = [&](const QByteArray& expression) {
            return options.testFlag(LocateOption::CaseInsensitive)
                       ? "translate(" + expression + ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"
                       : expression;
        };
        QByteArray condition;
        QList<QVariant> values;
        if (value.isNull()) {
            condition = c + " IS NULL";
        } else if (options.testFlag(LocateOption::PartialKey)) {
            condition = folded("left(" + c + "::text, $2::integer)") + " = " + folded("$1::text");
            values = {value.toString(), int(value.toString().size())};
        } else if (options.testFlag(LocateOption::CaseInsensitive)) {
            condition = folded(c + "::text") + " = " + folded("$1::text");
            values = {value};
        } else {
            // Plain equality, so the index on (column, key) gives the first match in key order.
            condition = c + " = $1" + cast(column);
            values = {value};
        }
        const QList<Record> rows =
            readRecords(run(m_select + " WHERE " + condition + " ORDER BY " + m_schema.key() + " LIMIT 1", values));
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

qint64 PgStore::insertOnce(const Record& record)
{
    QByteArray names;
    QByteArray params;
    int n = 0;
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        if (i == m_schema.keyColumn) {
            continue;
        }
        ++n;
        names += (names.isEmpty() ? "" : ", ") + TableSchema::quoted(m_schema.columns[i].name);
        params += (params.isEmpty() ? "$" : ", $") + QByteArray::number(n) + cast(i);
    }
    QList<QVariant> values = valuesOf(record);
    values.append(record.saveId.isEmpty() ? QVariant() : QVariant(uuidText(record.saveId)));
    const QByteArray id = "$" + QByteArray::number(n + 1) + "::uuid";
    // The row and its save id are stored by one statement, so both or neither are there.
    const pg::Result result =
        run("WITH p AS (INSERT INTO " + m_schema.table() + " (" + names + ") VALUES (" + params + ") RETURNING " +
                m_schema.key() + " AS k), s AS (INSERT INTO " + m_register.saves() +
                " (save_id, codigo) SELECT " + id + ", k FROM p WHERE " + id + " IS NOT NULL) SELECT k FROM p",
            values);
    return result.int64(0, 0);
}

std::optional<Record> PgStore::findInsert(const Record& record)
{
    const pg::Result found =
        run("SELECT codigo FROM " + m_register.saves() + " WHERE save_id = $1::uuid", {uuidText(record.saveId)});
    if (found.rows() == 0) {
        return std::nullopt;
    }
    const Record sent = m_uncertainInserts.take(record.saveId);
    Record stored = record;
    stored.key = found.int64(0, 0);
    if (m_schema.keyColumn >= 0 && m_schema.keyColumn < stored.values.size()) {
        stored.values[m_schema.keyColumn] = stored.key;
    }
    if (!sent.values.isEmpty() && !sameValues(sent, record)) {
        // The operator changed the passenger after the lost save: store the change on that record.
        Record original = sent;
        original.key = stored.key;
        original.values[m_schema.keyColumn] = stored.key;
        update(original, stored);
    }
    return stored;
}

qint64 PgStore::insert(const Record& record)
{
    return guarded([&]() -> qint64 {
        const bool identified = !record.saveId.isEmpty();
        if (identified && m_uncertainInserts.contains(record.saveId)) {
            if (const std::optional<Record> stored = findInsert(record)) {
                return stored->key;
            }
        }
        try {
            const qint64 key = insertOnce(record);
            m_uncertainInserts.remove(record.saveId);
            return key;
        } catch (const pg::ServerError& error) {
            // The earlier attempt was still under way on the server and has stored it meanwhile.
            if (identified && error.sqlState() == "23505" && m_uncertainInserts.contains(record.saveId)) {
                if (const std::optional<Record> stored = findInsert(record)) {
                    return stored->key;
                }
            }
            throw;
        } catch (const pg::ConnectionLost& lost) {
            ++m_version;
            if (!identified) {
                throw;
            }
            if (!m_uncertainInserts.contains(record.saveId)) {
                m_uncertainInserts.insert(record.saveId, record);
            }
            // A dropped connection to a server that is still there: look again at once, so the
            // operator learns now whether the passenger was stored. A server that did not answer
            // at all would most likely keep the window waiting a second time: not then.
            try {
                if (lost.timedOut()) {
                    throw lost;
                }
                m_connection.connect(2000);
                connect();
                if (const std::optional<Record> stored = findInsert(record)) {
                    return stored->key;
                }
                const qint64 key = insertOnce(record);
                m_uncertainInserts.remove(record.saveId);
                return key;
            } catch (const std::exception&) {
                m_connection.close();
            }
            throw Error(QStringLiteral("%1: The register's server %2 stopped answering while the passenger was being "
                                       "saved (%3), so it is not known whether it was stored. Save again once the "
                                       "server can be reached: the passenger is never stored twice")
                            .arg(m_schema.owner, where(), lost.reason()));
        }
    });
}

TableStore::UpdateResult PgStore::update(const Record& original, const Record& changed)
{
    return guarded([&] {
        QByteArray assignments;
        QByteArray checks;
        QList<QVariant> values{original.key};
        for (int i = 0; i < m_schema.columns.size(); ++i) {
            if (i == m_schema.keyColumn) {
                continue;
            }
            const QByteArray c = TableSchema::quoted(m_schema.columns[i].name);
            values.append(changed.values.value(i));
            assignments += (assignments.isEmpty() ? "" : ", ") + c + " = $" + QByteArray::number(values.size()) + cast(i);
            values.append(original.values.value(i));
            checks += " AND " + c + " IS NOT DISTINCT FROM $" + QByteArray::number(values.size()) + cast(i);
        }
        // One round trip: the checked change, and the row as it stood if the check refused it.
        const pg::Result result = run("WITH u AS (UPDATE " + m_schema.table() + " SET " + assignments + " WHERE " +
                                          m_schema.key() + " = $1::bigint" + checks +
                                          " RETURNING 1) SELECT (SELECT count(*) FROM u)" + m_joined +
                                          " FROM (SELECT 1) one LEFT JOIN " + m_schema.table() + " p ON p." +
                                          m_schema.key() + " = $1::bigint",
                                      values);
        if (result.int64(0, 0) > 0) {
            return UpdateResult::Stored;
        }
        if (result.isNull(0, 1 + m_schema.keyColumn)) {
            return UpdateResult::Deleted;
        }
        // A save whose answer was lost finds its own change already there: that is stored, not
        // another user's change.
        return sameValues(readRecord(result, 0, 1), changed) ? UpdateResult::Stored : UpdateResult::Changed;
    });
}

bool PgStore::remove(qint64 key)
{
    return guarded([&] {
        return run("DELETE FROM " + m_schema.table() + " WHERE " + m_schema.key() + " = $1::bigint", {key})
                   .affected() > 0;
    });
}

qint64 PgStore::dataVersion()
{
    return guarded([&] {
        try {
            m_version += m_connection.takeNotifications();
        } catch (const pg::ConnectionLost&) {
            connect(); // counts as a change: what happened meanwhile was not announced
        }
        return m_version;
    });
}

} // namespace qm
