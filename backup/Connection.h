#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;

namespace qm::backup {

// One SQLite connection of the backup tool, closed with the object. Statements run here take
// no outside input as SQL text: values are bound, names come from the program's own schema.
class Connection
{
public:
    enum class Mode
    {
        ReadWrite, // an existing file only; never creates one
        ReadOnly,
        Create // a new, empty file that is to receive a copy
    };

    // Waits up to waitMs for another program's lock before a statement gives up.
    Connection(const QString& path, Mode mode, int waitMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }
    QString path() const { return m_path; }

    // Runs one statement to its end; returns the first column of its first row (null if none).
    // Throws SqliteError.
    QVariant run(const QByteArray& sql, const QVariantList& values = {});
    // Every first column of every row, for pragmas that report one line per problem.
    QStringList lines(const QByteArray& sql);

    void rollbackQuietly(); // ends any open transaction, ignoring failures

    // The operating system's own reason for the last failure, when it gave one ("No space left on
    // device"), else an empty text.
    QString systemReason() const;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
};

} // namespace qm::backup
