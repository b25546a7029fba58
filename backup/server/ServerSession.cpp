/*
 * Turns the small file that names a server into an open, checked connection for copying or
 * restoring a register. The constructor does the work in order: the settings are read, the
 * connection is opened, the table's columns are compared with the schema, and the login's rights
 * are asked of the server itself. A failure at one of these steps leaves the constructor as an
 * exception, so a finished object has passed them. The sequence name found on the way is kept for
 * lastCodeGiven, and fail turns later exceptions into the same one-line errors.
 */
#include "ServerSession.h"

#include "RootOnlyFile.h"
#include "data/Error.h"
#include "data/postgresql/RegisterIntruders.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qm::backup {

namespace {

// Each refusal here puts the file's absolute path in the message, since the text that the settings
// parser throws is about the content alone.
pg::ServerSettings readSettings(const QString& path)
{
    const QString name = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QFile file(path);
    if (!file.exists()) {
        throw Error(QStringLiteral("the register '%1' does not exist").arg(name));
    }
    // This comes before the file is opened, so when root runs the tool, a file that someone else
    // may change is refused without its content being used.
    if (RootOnlyFile::appliesHere()) {
        const QString others = RootOnlyFile::whoElseMayChange(path);
        if (!others.isEmpty()) {
            throw Error(
                QStringLiteral("refusing to read '%1' as root: %2, so someone else could send root's "
                               "passwords and certificates to a server of their choosing. As root, this "
                               "tool reads a server's connection string only from a file that root alone "
                               "may change, in folders that root alone may change (the daily copy's is "
                               "/etc/quelmora/copia-diaria.servidor)")
                    .arg(name, others));
        }
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("cannot read '%1': %2").arg(name, file.errorString()));
    }
    // At most 65536 bytes are taken; whatever follows them in a longer file is ignored.
    const QByteArray text = file.read(64 * 1024);
    // Asked before the full parse, so an empty file gets a message of its own instead of a parsing
    // fault.
    if (pg::ServerSettings::connectionString(text).isEmpty()) {
        throw Error(QStringLiteral("'%1' names no server: it holds no connection string").arg(name));
    }
    try {
        return pg::ServerSettings::fromText(text);
    } catch (const pg::ServerSettings::HoldsPassword&) {
        throw Error(
            QStringLiteral("'%1' holds a password, which must never be kept in a file every user of the "
                           "desk can read; put it in the %2 of the user that runs this tool, or use "
                           "a client certificate")
                .arg(name, pg::ServerSettings::passwordFile()));
    } catch (const pg::ServerSettings::Fault& fault) {
        throw Error(QStringLiteral("'%1': %2; %3").arg(name, fault.message(), fault.advice));
    } catch (const Error& error) {
        throw Error(QStringLiteral("'%1': %2").arg(name, error.message()));
    }
}

// The messages of ServerRegister start with the cursor's name, which means nothing here.
QString withoutOwner(const QString& text, const TableSchema& schema)
{
    // The 2 counts the colon and the space: with an owner name of nine letters, the first 11
    // characters go. Text without that prefix comes back unchanged.
    return text.startsWith(schema.owner + QStringLiteral(": ")) ? text.mid(schema.owner.size() + 2) : text;
}

} // namespace

// Static because the constructor's initialiser list calls it while the session is still being
// built.
pg::Connection::Limits ServerSession::limits()
{
    pg::Connection::Limits limits;
    limits.connectMs = 10000;
    // An ordinary round trip (a check, a batch of rows) is answered in moments: a server silent
    // for this long is taken as gone, so a hung server does not stall the daily copy for long.
    limits.roundTripMs = 15000;
    // A million passengers are stored, compared or counted in one statement each; the server
    // gives up on a statement before the tool stops waiting, so it answers with an error, never
    // silence. Meanwhile the TCP keepalives still notice a server that has gone away.
    limits.longWorkMs = 15 * 60 * 1000;
    // 900000 ms less 30000 leaves 870000, so the server gives up after 14.5 minutes and the tool
    // after 15. Keep this below longWorkMs, or the tool would stop waiting before the server's
    // error arrives.
    limits.statementTimeoutMs = limits.longWorkMs - 30000;
    // The restore waits this long for the desks' saves in progress to end.
    limits.lockTimeoutMs = 30000;
    return limits;
}

// Members are built in the order the class declares them, not the order of this list. m_register
// reads m_connection's settings, so m_connection must stay declared before it.
ServerSession::ServerSession(const QString& serverFile, const TableSchema& schema, Purpose purpose)
    : m_file(QFileInfo(serverFile).absoluteFilePath()), m_schema(schema),
      m_connection(readSettings(serverFile), limits()),
      m_register(pg::ServerRegister::located(schema, m_connection.settings()))
{
    const QString file = QDir::toNativeSeparators(m_file);
    try {
        m_connection.connect();
    } catch (const pg::ConnectFailed& failed) {
        throw Error(QStringLiteral("cannot connect to the register's server %1 (named by '%2') as '%3': %4")
                        .arg(where(), file, failed.user(), failed.failure().reason()));
    }
    // The session's search_path holds only pg_catalog from its start (pg::Connection), and every
    // name below is the catalog's or the register's, qualified.
    try {
        m_register.checkColumns(m_connection, where());
        // One round trip brings three answers: the sequence behind the key column, whether the
        // login may read, and whether it may delete, update, insert with a chosen key and create
        // temporary tables. The last is true only if all of those rights are held.
        const pg::Result rights = m_connection.exec(
            "SELECT pg_catalog.pg_get_serial_sequence($1::text, $2::text), "
            "pg_catalog.has_table_privilege($1::text, "
            "'SELECT'::text), pg_catalog.has_table_privilege($1::text, 'DELETE'::text) AND "
            "pg_catalog.has_table_privilege($1::text, 'UPDATE'::text) AND "
            "pg_catalog.has_column_privilege($1::text, "
            "$2::text, 'INSERT'::text) AND pg_catalog.has_database_privilege(pg_catalog.current_database(), "
            "'TEMP'::text)",
            {QString::fromUtf8(m_register.table()), schema.columns.value(schema.keyColumn).name});
        m_sequence = rights.text(0, 0);
        bool replace = rights.text(0, 2) == QLatin1String("t");
        // The sequence's name is known only after the first query, hence a second one, skipped
        // when the answer is already no or there is no sequence to ask about.
        if (replace && !m_sequence.isEmpty()) {
            replace =
                m_connection
                    .exec("SELECT pg_catalog.has_sequence_privilege($1::text, 'UPDATE'::text)", {m_sequence})
                    .text(0, 0) == QLatin1String("t");
        }
        // Reading is needed for both purposes, so it is tested first; a login that lacks it gets
        // this message even when it asked for a restore.
        if (rights.text(0, 1) != QLatin1String("t")) {
            throw Error(
                QStringLiteral("the login '%1' may not read the passengers on the server %2; give it a "
                               "login in the group %3")
                    .arg(m_connection.user(), where(), pg::ServerRegister::operatorsRole()));
        }
        // A missing sequence also stops a restore, as the numbering could not be set. A copy goes
        // ahead without one.
        if (purpose == Purpose::Restore && (!replace || m_sequence.isEmpty())) {
            throw Error(
                QStringLiteral("the login '%1' may not restore the register on the server %2: a restore "
                               "replaces every passenger and keeps their codes, which only the "
                               "register's owner may do. Run it as the administrator's login (the one "
                               "that ran quelmora-init --server); the register was not touched")
                    .arg(m_connection.user(), where()));
        }
        if (purpose == Purpose::Restore) {
            // The restore deletes, changes and adds rows as the administrator: whatever fires on
            // them must be the register's own.
            pg::RegisterIntruders(m_register)
                .refuse(m_connection, QStringLiteral("The register was not touched."));
        }
    } catch (const TableSchema::MissingTable&) {
        throw Error(
            QStringLiteral("the server %1 (named by '%2') holds no register: its database has no table "
                           "'%3'; create it with quelmora-init --server")
                .arg(where(), file, schema.sqlTable));
    } catch (const Error& error) {
        // The two refusals thrown above also land here. They start with "the login", so they match
        // neither prefix below and go out with their text unchanged.
        const QString text = withoutOwner(error.message(), schema);
        if (text.startsWith(QLatin1String("Field ")) || text.startsWith(QLatin1String("Type mismatch"))) {
            throw Error(
                QStringLiteral("the table '%1' on the server %2 is not a register of this program (%3)")
                    .arg(schema.sqlTable, where(), text));
        }
        throw Error(text);
    } catch (const std::exception& error) {
        fail(error, QStringLiteral("checking the register"));
    }
}

qint64 ServerSession::lastCodeGiven()
{
    if (m_sequence.isEmpty()) {
        return -1;
    }
    // The CASE keeps pg_sequence_last_value from running when the login has neither right, so the
    // answer is a plain "f" in the first column, turned into -1 below, and not an error from the
    // server.
    const pg::Result last =
        m_connection.exec("SELECT pg_catalog.has_sequence_privilege($1::text, 'SELECT'::text) OR "
                          "pg_catalog.has_sequence_privilege($1::text, 'USAGE'::text), CASE WHEN "
                          "pg_catalog.has_sequence_privilege($1::text, 'SELECT'::text) OR "
                          "pg_catalog.has_sequence_privilege($1::text, "
                          "'USAGE'::text) THEN pg_catalog.pg_sequence_last_value($1::regclass) END",
                          {m_sequence});
    if (last.text(0, 0) != QLatin1String("t")) {
        return -1;
    }
    return last.int64(0, 1); // null until the first code is given
}

// A failing ROLLBACK is swallowed, so that a caller already handling an error does not have it
// replaced by this one.
void ServerSession::rollbackQuietly()
{
    if (m_connection.isOpen()) {
        try {
            m_connection.execAll("ROLLBACK");
        } catch (...) {
        }
    }
}

void ServerSession::fail(const std::exception& error, const QString& doing) const
{
    // An Error already carries a finished message, so it goes on without `doing`. The throw copies
    // it as a plain Error, so a derived type is not kept.
    if (const auto* known = dynamic_cast<const Error*>(&error)) {
        throw *known;
    }
    if (dynamic_cast<const pg::ConnectionLost*>(&error) || dynamic_cast<const pg::ServerError*>(&error)) {
        throw Error(
            QStringLiteral("the register's server %1 failed while %2: %3")
                .arg(where(), doing,
                     pg::ServerFailure::of(error, m_connection.settings(), m_connection.user()).reason()));
    }
    throw Error(QStringLiteral("the work on the register's server %1 failed while %2: %3")
                    .arg(where(), doing, QString::fromLocal8Bit(error.what())));
}

} // namespace qm::backup
