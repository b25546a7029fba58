/*
 * Gives each fixture object a PostgreSQL database of its own on a server that is already running,
 * and removes it afterwards. The constructor reads the server's connection string from a file,
 * creates a uniquely named database and redirects the stored keywords to it. Queries then share
 * one connection, opened on first use, while creating and dropping go through short-lived
 * connections to the original database. Notifications that reach the shared connection tell the
 * fixture that a change was announced, and it can then wait until this process's other connections
 * have received something too. Failures are thrown as qm::Error, except in the destructor, which
 * logs them.
 */
#include "PgTestDatabase.h"

#include "LocalSockets.h"

#include "data/Error.h"

#include <QDate>
#include <QFile>
#include <QRandomGenerator>
#include <QtGlobal>
#include <cstring>
#include <libpq-fe.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// The variable holds the path of a file that contains the connection string, not the string
// itself.
const char* const serverVariable = "QM_TEST_PG";

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

[[noreturn]] void fail(const QString& what, const char* detail)
{
    throw qm::Error(QStringLiteral("PgTestDatabase: %1: %2").arg(what, QString::fromUtf8(detail).trimmed()));
}

// One value of a connection string, quoted where libpq needs it.
QByteArray quoted(const QByteArray& value)
{
    // An empty value has to be quoted as well, or libpq would not see where it ends.
    if (!value.isEmpty() && !value.contains(' ') && !value.contains('\'') && !value.contains('\\') &&
        !value.contains('=')) {
        return value;
    }
    // Backslashes are doubled first; in the other order the ones added before quotes would be
    // doubled too. The value it's comes out as 'it\'s'.
    QByteArray escaped = value;
    escaped.replace('\\', "\\\\").replace('\'', "\\'");
    return '\'' + escaped + '\'';
}

QByteArray joined(const QMap<QByteArray, QByteArray>& keywords)
{
    QByteArrayList parts;
    for (auto it = keywords.begin(); it != keywords.end(); ++it) {
        parts.append(it.key() + '=' + quoted(it.value()));
    }
    return parts.join(' ');
}

Connection open(QMap<QByteArray, QByteArray> keywords)
{
    // These replace whatever the caller's keywords say. UTF8 is required because texts are sent
    // and decoded as UTF-8 throughout.
    keywords.insert("connect_timeout", "10");
    keywords.insert("client_encoding", "UTF8");
    keywords.insert("application_name", "qm_test_fixture");
    // PQconnectdb returns an object for a failed attempt too, and the error text is read from it.
    // The smart pointer releases it when fail() throws.
    Connection connection(PQconnectdb(joined(keywords).constData()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        fail(QStringLiteral("cannot connect to %1").arg(QString::fromUtf8(keywords.value("dbname"))),
             PQerrorMessage(connection.get()));
    }
    return connection;
}

Result run(PGconn* connection, const QString& sql, const QVariantList& values)
{
    // texts owns the bytes that pointers refers to, so it must live until PQexecParams has
    // returned. A null variant becomes a null pointer, which libpq sends as NULL, whereas an empty
    // string that is not null goes as empty text.
    QByteArrayList texts;
    std::vector<const char*> pointers;
    texts.reserve(values.size());
    for (const QVariant& value : values) {
        if (value.isNull()) {
            texts.append(QByteArray());
        } else if (value.typeId() == QMetaType::QDate) {
            texts.append(value.toDate().toString(Qt::ISODate).toUtf8());
        } else if (value.typeId() == QMetaType::QByteArray) {
            texts.append(value.toByteArray());
        } else {
            texts.append(value.toString().toUtf8());
        }
        pointers.push_back(value.isNull() ? nullptr : texts.last().constData());
    }
    Result result(PQexecParams(connection, sql.toUtf8().constData(), int(values.size()), nullptr,
                               pointers.data(), nullptr, nullptr, 0),
                  &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // libpq returns no result object when it runs out of memory or cannot send the command;
        // the message is then on the connection.
        fail(sql, result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection));
    }
    return result;
}

QVariant valueAt(const PGresult* result, int row, int column)
{
    // NULL must be tested first, because PQgetvalue gives an empty string for it.
    if (PQgetisnull(result, row, column)) {
        return {};
    }
    const QByteArray text(PQgetvalue(result, row, column), PQgetlength(result, row, column));
    // Results arrive as text, so the column's type decides the conversion. count(*) is an int8 and
    // comes back as a number, while types not listed, such as numeric, stay strings.
    switch (PQftype(result, column)) {
    case 16: // bool
        return text == "t";
    case 20: // int8
    case 21: // int2
    case 23: // int4
    case 26: // oid
        return text.toLongLong();
    case 1082: // date
        return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    default:
        return QString::fromUtf8(text);
    }
}

QByteArray identifier(PGconn* connection, const QByteArray& name)
{
    // libpq adds the surrounding double quotes and doubles those inside, so the result goes into a
    // statement without further quoting. It is copied before libpq's buffer is freed.
    char* escaped = PQescapeIdentifier(connection, name.constData(), size_t(name.size()));
    if (!escaped) {
        fail(QStringLiteral("bad name"), PQerrorMessage(connection));
    }
    const QByteArray result(escaped);
    PQfreemem(escaped);
    return result;
}

} // namespace

QString PgTestDatabase::unavailableReason()
{
    // Only the variable is looked at. A server that is set but does not answer shows up later, as
    // an exception from the constructor.
    if (qEnvironmentVariableIsEmpty(serverVariable)) {
        return QStringLiteral("no PostgreSQL test server: %1 is not set (run the test through ctest, whose "
                              "fixture starts one)")
            .arg(QLatin1String(serverVariable));
    }
    return {};
}

PgTestDatabase::PgTestDatabase()
{
    const QString path = qEnvironmentVariable(serverVariable);
    if (path.isEmpty()) {
        // Also in the test's output, which CTest reads to count the test as skipped: the
        // exception may reach QTest as no more than "unhandled exception".
        qWarning("%s", qPrintable(unavailableReason()));
        throw qm::Error(unavailableReason());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw qm::Error(QStringLiteral("PgTestDatabase: cannot read %1 (%2=%1): %3")
                            .arg(path, QLatin1String(serverVariable), file.errorString()));
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(file.readAll().trimmed().constData(), &error);
    if (!options) {
        const QString detail = QString::fromUtf8(error ? error : "out of memory");
        PQfreemem(error);
        throw qm::Error(QStringLiteral("PgTestDatabase: %1: %2").arg(path, detail));
    }
    // PQconninfoParse lists every keyword it knows, and those the file does not set have a null
    // val. They are left out, so libpq applies its own defaults when connecting.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val) {
            m_keywords.insert(option->keyword, option->val);
        }
    }
    PQconninfoFree(options);

    static int made = 0;
    // The process id separates test programs running at once, the counter separates fixtures
    // within one, and the random part guards against databases left by an earlier process with the
    // same id. A name looks like qm_test_4711_2_9f3c01ab.
    m_name = QByteArray("qm_test_") + QByteArray::number(getpid()) + '_' + QByteArray::number(++made) + '_' +
             QByteArray::number(QRandomGenerator::global()->generate(), 16);
    Connection admin = open(m_keywords);
    run(admin.get(),
        QStringLiteral("CREATE DATABASE %1").arg(QString::fromUtf8(identifier(admin.get(), m_name))), {});
    // The original database is remembered before dbname is replaced, because PostgreSQL refuses to
    // drop the database a session is connected to; the destructor has to connect elsewhere.
    m_adminDatabase = m_keywords.value("dbname");
    m_keywords.insert("dbname", m_name);
}

PgTestDatabase::~PgTestDatabase()
{
    if (m_connection) {
        PQfinish(m_connection);
    }
    QMap<QByteArray, QByteArray> adminKeywords = m_keywords;
    adminKeywords.insert("dbname", m_adminDatabase);
    // An exception leaving a destructor would end the program, so a failed clean-up is only
    // logged.
    try {
        Connection admin = open(adminKeywords);
        // FORCE ends the sessions a test left on it (a program it started, a stalled proxy).
        run(admin.get(),
            QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                .arg(QString::fromUtf8(identifier(admin.get(), m_name))),
            {});
        // Roles belong to the whole server and do not vanish with the database. They go after it
        // because a role cannot be dropped while objects or grants in a database still depend on
        // it.
        for (const QByteArray& login : m_logins) {
            run(admin.get(),
                QStringLiteral("DROP ROLE IF EXISTS %1")
                    .arg(QString::fromUtf8(identifier(admin.get(), login))),
                {});
        }
    } catch (const qm::Error& error) {
        qWarning("%s", qPrintable(error.message()));
    }
}

QByteArray PgTestDatabase::conninfo(const QMap<QByteArray, QByteArray>& changes) const
{
    // The entries in changes win over the stored ones, so {{"user", login}} names this same
    // database under another login.
    QMap<QByteArray, QByteArray> keywords = m_keywords;
    keywords.insert(changes);
    return joined(keywords);
}

PGconn* PgTestDatabase::connection()
{
    // A connection known to be broken is replaced by a new one. Whatever belonged to the old
    // session, a LISTEN for example, ends with it.
    if (m_connection && PQstatus(m_connection) != CONNECTION_OK) {
        PQfinish(m_connection);
        m_connection = nullptr;
    }
    if (!m_connection) {
        m_connection = open(m_keywords).release();
    }
    return m_connection;
}

void PgTestDatabase::execute(const QString& sql, const QVariantList& values)
{
    run(connection(), sql, values);
}

QVariant PgTestDatabase::value(const QString& sql, const QVariantList& values)
{
    const Result result = run(connection(), sql, values);
    // No row, or a command without a result set, gives an invalid QVariant, which is also what a
    // NULL gives.
    if (PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) {
        return {};
    }
    return valueAt(result.get(), 0, 0);
}

QList<QVariantList> PgTestDatabase::rows(const QString& sql, const QVariantList& values)
{
    const Result result = run(connection(), sql, values);
    QList<QVariantList> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        QVariantList columns;
        for (int column = 0; column < PQnfields(result.get()); ++column) {
            columns.append(valueAt(result.get(), row, column));
        }
        rows.append(columns);
    }
    return rows;
}

int PgTestDatabase::takeNotifications()
{
    PGconn* own = connection();
    // This takes in what has already arrived and does not wait for more. The loop then empties the
    // queue, so the next call counts only later notifications.
    if (!PQconsumeInput(own)) {
        fail(QStringLiteral("cannot read notifications"), PQerrorMessage(own));
    }
    int count = 0;
    while (PGnotify* notification = PQnotifies(own)) {
        ++count;
        PQfreemem(notification);
    }
    return count;
}

void PgTestDatabase::waitUntilDesksHear(const QList<int>& ignored)
{
    // The server knows the client port of each other session on this database, and LocalSockets
    // keeps those that are sockets of this process. The condition client_port > 0 leaves out
    // sessions over Unix sockets, which report -1.
    QList<int> ports;
    for (const QVariantList& row : rows(QStringLiteral("SELECT client_port FROM pg_stat_activity WHERE datname = "
                                                        "current_database() AND pid <> pg_backend_pid() AND "
                                                        "client_port > 0"))) {
        ports.append(int(row.value(0).toLongLong()));
    }
    QList<int> desks = LocalSockets::withLocalPorts(ports);
    desks.removeIf([&](int socket) { return ignored.contains(socket); });
    // The limit is in milliseconds and has to agree with the "10 s" in the message below. With no
    // matching connection the wait returns at once and nothing is thrown.
    const QList<int> deaf = LocalSockets::waitReadable(desks, 10000);
    if (!deaf.isEmpty()) {
        throw qm::Error(QStringLiteral("PgTestDatabase: %1 of this process's %2 connections to %3 heard nothing "
                                       "within 10 s")
                            .arg(deaf.size())
                            .arg(desks.size())
                            .arg(QString::fromUtf8(m_name)));
    }
}

QByteArray PgTestDatabase::createLogin(const QByteArray& password)
{
    PGconn* admin = connection();
    const QByteArray login = m_name + "_login" + QByteArray::number(m_logins.size() + 1);
    const QByteArray name = identifier(admin, login);
    // Role statements take no parameters: the name is ours, and the password goes as its SCRAM
    // verifier, made here, so the server (and its log) never sees it in the clear.
    if (password.isEmpty()) {
        // Without a password the role becomes a member of qm_trusted, which must already exist on
        // the server. A role with a password gets no membership.
        run(admin, QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE qm_trusted").arg(QString::fromUtf8(name)),
            {});
    } else {
        char* verifier =
            PQencryptPasswordConn(admin, password.constData(), login.constData(), "scram-sha-256");
        if (!verifier) {
            fail(QStringLiteral("cannot make a password verifier"), PQerrorMessage(admin));
        }
        // The escaped literal brings its own quotes, so %2 stands bare in the statement. It is a
        // separate buffer, which is why the verifier can be freed straight away.
        char* literal = PQescapeLiteral(admin, verifier, strlen(verifier));
        PQfreemem(verifier);
        if (!literal) {
            fail(QStringLiteral("cannot quote a password verifier"), PQerrorMessage(admin));
        }
        const QString sql = QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2")
                                .arg(QString::fromUtf8(name), QString::fromUtf8(literal));
        PQfreemem(literal);
        run(admin, sql, {});
    }
    // The login is recorded only once the role exists, so the destructor drops just the roles that
    // were made. The name is returned unquoted, ready to be the user in conninfo().
    m_logins.append(login);
    return login;
}
