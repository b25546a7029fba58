#include "PgStore.h"

#include "../Error.h"
#include "Announcement.h"

#include <QUuid>
#include <utility>

namespace qm {

namespace {

QString uuidText(const QByteArray& saveId)
{
    return QUuid::fromRfc4122(saveId).toString(QUuid::WithoutBraces);
}

} // namespace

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
                       ? "translate(" + expression +
                             ", 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')"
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
        const QList<Record> rows = readRecords(
            run(m_select + " WHERE " + condition + " ORDER BY " + m_schema.key() + " LIMIT 1", values));
        return rows.isEmpty() ? std::nullopt : std::optional<Record>(rows.first());
    });
}

qint64 PgStore::insertOnce(const Record& record)
{
    QByteArray params = "$1::uuid";
    int n = 1;
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        if (i != m_schema.keyColumn) {
            params += ", $" + QByteArray::number(++n) + cast(i);
        }
    }
    QList<QVariant> values{record.saveId.isEmpty() ? QVariant() : QVariant(uuidText(record.saveId))};
    values.append(valuesOf(record));
    // The row and its save id are stored by one function, so both or neither are there.
    return save("SELECT " + m_register.saveFunction() + "(" + params + ")", values,
                pg::Announcement::of(Change::Kind::Inserted))
        .int64(0, 0);
}

std::optional<qint64> PgStore::findInsert(const Record& record)
{
    const pg::Result found =
        run("SELECT s.k" + m_joined + " FROM (SELECT " + m_register.savedFunction() +
                "($1::uuid) AS k) s LEFT JOIN " + m_schema.table() + " p ON p." + m_schema.key() + " = s.k",
            {uuidText(record.saveId)});
    if (found.rows() == 0 || found.isNull(0, 0)) {
        return std::nullopt;
    }
    const qint64 key = found.int64(0, 0);
    // Until the operator's values are known to be stored, a further save of the record looks
    // again and tells the same.
    if (found.isNull(0, 1 + m_schema.keyColumn)) {
        throw Error(m_schema.owner + QStringLiteral(": ") + deletedByAnotherUser());
    }
    const Record sent = m_uncertainInserts.value(record.saveId);
    if (!sent.values.isEmpty() && !sameValues(sent, record)) {
        // The operator changed the passenger after the lost save: store the change on that record,
        // unless another desk has changed it since.
        Record original = sent;
        original.key = key;
        original.values[m_schema.keyColumn] = key;
        Record changed = record;
        changed.key = key;
        changed.values[m_schema.keyColumn] = key;
        switch (update(original, changed)) {
        case UpdateResult::Stored:
            break;
        case UpdateResult::Changed:
            throw Error(m_schema.owner + QStringLiteral(": ") + changedByAnotherUser());
        case UpdateResult::Deleted:
            throw Error(m_schema.owner + QStringLiteral(": ") + deletedByAnotherUser());
        }
    }
    m_uncertainInserts.remove(record.saveId);
    return key;
}

std::optional<Record> PgStore::fetchSaved(qint64 key)
{
    std::optional<Record> saved = std::exchange(m_saved, std::nullopt);
    return saved && saved->key == key ? saved : fetch(key);
}

qint64 PgStore::insert(const Record& record)
{
    m_saved.reset();
    return guarded([&]() -> qint64 {
        const bool identified = !record.saveId.isEmpty();
        if (identified && m_uncertainInserts.contains(record.saveId)) {
            if (const std::optional<qint64> stored = findInsert(record)) {
                return *stored;
            }
        }
        try {
            const qint64 key = insertOnce(record);
            m_uncertainInserts.remove(record.saveId);
            return key;
        } catch (const pg::ServerError& error) {
            // The earlier attempt was still under way on the server and has stored it meanwhile.
            if (identified && error.sqlState() == "23505" && m_uncertainInserts.contains(record.saveId)) {
                if (const std::optional<qint64> stored = findInsert(record)) {
                    return *stored;
                }
            }
            throw;
        } catch (const pg::ConnectionLost& lost) {
            changedUnannounced();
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
                if (const std::optional<qint64> stored = findInsert(record)) {
                    return *stored;
                }
                const qint64 key = insertOnce(record);
                m_uncertainInserts.remove(record.saveId);
                return key;
            } catch (const Error&) {
                throw;
            } catch (const std::exception&) {
                m_connection.close();
            }
            throw Error(
                QStringLiteral("%1: The register's server %2 stopped answering while the passenger was being "
                               "saved (%3), so it is not known whether it was stored. Save again once the "
                               "server can be reached: the passenger is never stored twice")
                    .arg(m_schema.owner, where(), lost.reason()));
        }
    });
}

TableStore::UpdateResult PgStore::update(const Record& original, const Record& changed)
{
    m_saved.reset();
    return guarded([&] {
        // Through the register's function, which stores the change only where the passenger is
        // still as this desk read it, and answers with the row as stored.
        QByteArray params = "$1::bigint";
        QList<QVariant> values{original.key};
        for (const Record* record : {&changed, &original}) {
            for (int i = 0; i < m_schema.columns.size(); ++i) {
                if (i != m_schema.keyColumn) {
                    values.append(record->values.value(i));
                    params += ", $" + QByteArray::number(values.size()) + cast(i);
                }
            }
        }
        const pg::Result result = save("SELECT " + m_schema.selectList() + " FROM " +
                                           m_register.updateFunction() + "(" + params + ")",
                                       values, pg::Announcement::of(Change::Kind::Updated, original.key));
        if (result.rows() > 0) {
            m_saved = readRecord(result, 0);
            return UpdateResult::Stored;
        }
        const QList<Record> now =
            readRecords(run(m_select + " WHERE " + m_schema.key() + " = $1::bigint", {original.key}));
        if (now.isEmpty()) {
            return UpdateResult::Deleted;
        }
        // A save whose answer was lost finds its own change already there: that is stored, not
        // another user's change.
        return sameValues(now.first(), changed) ? UpdateResult::Stored : UpdateResult::Changed;
    });
}

bool PgStore::remove(qint64 key)
{
    return guarded([&] {
        try {
            return save("SELECT " + m_register.deleteFunction() + "($1::bigint)", {key},
                        pg::Announcement::of(Change::Kind::Deleted, key))
                       .text(0, 0) == QLatin1String("t");
        } catch (const pg::ConnectionLost& lost) {
            // The server may have carried the delete out before the connection went.
            changedUnannounced();
            throw Error(
                QStringLiteral("%1: The register's server %2 stopped answering while the passenger was being "
                               "deleted (%3), so it is not known whether it was deleted. Look at the "
                               "register again once the server can be reached")
                    .arg(m_schema.owner, where(), lost.reason()));
        }
    });
}

} // namespace qm
