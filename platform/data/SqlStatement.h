#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace qm {

// A failure reported by SQLite, with its result code so callers can tell a busy file from a
// damaged one. SqliteStore turns it into a qm::Error naming the file.
class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, const QString& text);
    int code() const { return m_code; } // primary result code (SQLITE_BUSY, ...)
    QString text() const { return m_text; }

    static SqliteError fromDb(sqlite3* db, int code);

private:
    int m_code;
    QString m_text;
};

// One prepared statement. Values are always bound, never spliced into the SQL text.
class SqlStatement
{
public:
    SqlStatement(sqlite3* db, const QByteArray& sql); // throws SqliteError
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Resets the statement and clears earlier bindings.
    void reset();

    // 1-based. QVariant kinds: null, qint64/int, double, QString, QDate (as 'YYYY-MM-DD'), QByteArray.
    void bind(int index, const QVariant& value);
    void bindInt(int index, qint64 value);

    bool step(); // true while a row is available; throws SqliteError on failure

    // Column value as stored: null, qint64, double, QString or QByteArray.
    QVariant value(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Leaves the statement reset when a query is done with it, so no read transaction lingers
// and the next query sees what other programs committed meanwhile.
struct ResetAfter
{
    SqlStatement& statement;
    ~ResetAfter() { statement.reset(); }
};

} // namespace qm
