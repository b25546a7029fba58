/*
 * Holds one SQLite connection from constructor to destructor and runs single statements on it.
 * run() and lines() each prepare a statement, step it to its end and hand back values of the first
 * column, so no statement stays open between calls.
 */
#include "Connection.h"

#include "SystemFile.h"
#include "data/SqlStatement.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace qm::backup {

Connection::Connection(const QString& path, Mode mode, int waitMs) : m_path(path)
{
    int flags = SQLITE_OPEN_URI;
    switch (mode) {
    case Mode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case Mode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case Mode::Create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    // URIs let ATTACH open a copy read-only; the path itself is absolute, so never read as one.
    // SQLite takes UTF-8 names everywhere; the local 8-bit encoding is not that on Windows.
    const QByteArray name = QFileInfo(path).absoluteFilePath().toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The error is read from the handle before it is closed. The close has to happen here,
        // because a constructor that throws gets no destructor call.
        const SqliteError error = SqliteError::fromDb(m_db, rc);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, waitMs);
}

Connection::~Connection()
{
    sqlite3_close_v2(m_db);
}

QVariant Connection::run(const QByteArray& sql, const QVariantList& values)
{
    SqlStatement statement(m_db, sql);
    for (int i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] is bound to ?1.
        statement.bind(i + 1, values[i]);
    }
    QVariant first;
    if (statement.step()) {
        first = statement.value(0);
        // Later rows are dropped but still stepped through, since a statement left halfway may not
        // have done all its work.
        while (statement.step()) {
        }
    }
    return first;
}

QStringList Connection::lines(const QByteArray& sql)
{
    SqlStatement statement(m_db, sql);
    QStringList result;
    while (statement.step()) {
        result.append(statement.text(0));
    }
    return result;
}

void Connection::rollbackQuietly()
{
    // Autocommit is off only inside a transaction; a ROLLBACK outside one would be an error.
    if (!sqlite3_get_autocommit(m_db)) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

QString Connection::systemReason() const
{
    const int error = sqlite3_system_errno(m_db);
    return error ? sys::errorText(error) : QString();
}

} // namespace qm::backup
