/*
 * Runs SQL on a SQLite connection through one prepared statement: values are bound, step() moves
 * from row to row, and the column readers convert the row it stands on. A statement that has been
 * stepped must be reset before it is bound again, since SQLite refuses to bind one in mid-run.
 * Failures in preparing, binding and stepping become a SqliteError, with the text fetched at once,
 * before another call on the connection can replace it.
 */
#include "SqlStatement.h"

#include <QDate>
#include <sqlite3.h>

namespace qm {

// The mask turns an extended result code into its primary one: SQLITE_BUSY_SNAPSHOT, 517 or 0x205,
// becomes 5, SQLITE_BUSY.
SqliteError::SqliteError(int code, const QString& text)
    : std::runtime_error(text.toStdString()), m_code(code & 0xff), m_text(text)
{}

SqliteError SqliteError::fromDb(sqlite3* db, int code)
{
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return SqliteError(code, QString::fromUtf8(message ? message : sqlite3_errstr(code)));
}

SqlStatement::SqlStatement(sqlite3* db, const QByteArray& sql) : m_db(db)
{
    // PERSISTENT tells SQLite that the statement will be kept and reused. When preparing fails,
    // m_stmt stays null, so nothing leaks although the destructor does not run after a throwing
    // constructor.
    const int rc =
        sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        throw SqliteError::fromDb(db, rc);
    }
}

SqlStatement::~SqlStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqlStatement::reset()
{
    // sqlite3_reset() only repeats the error of the last step, which step() has already thrown, so
    // its result is not looked at.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

void SqlStatement::bind(int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            // `bytes` dies with this case, so SQLITE_TRANSIENT makes SQLite take its own copy; the
            // text cases below need it for the same reason.
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDate: {
            const QByteArray iso = value.toDate().toString(Qt::ISODate).toUtf8();
            rc = sqlite3_bind_text64(m_stmt, index, iso.constData(), sqlite3_uint64(iso.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        // Any kind not listed goes in as the text QVariant makes of it: a bool is stored as
        // 'true', not as 1.
        default: {
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK) {
        throw SqliteError::fromDb(m_db, rc);
    }
}

void SqlStatement::bindInt(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    if (rc != SQLITE_OK) {
        throw SqliteError::fromDb(m_db, rc);
    }
}

bool SqlStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The message is read while the failed step is still the connection's latest call; the reset
    // then ends the run, so the statement can be used again.
    SqliteError error = SqliteError::fromDb(m_db, rc);
    sqlite3_reset(m_stmt);
    throw error;
}

QVariant SqlStatement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(m_stmt, column);
        const int size = sqlite3_column_bytes(m_stmt, column);
        return QVariant(QByteArray(static_cast<const char*>(data), size));
    }
    default:
        return QVariant();
    }
}

qint64 SqlStatement::int64(int column) const
{
    // SQL NULL reads as 0 here; isNull() tells the two apart.
    return sqlite3_column_int64(m_stmt, column);
}

QString SqlStatement::text(int column) const
{
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    // The length is asked for after the text: sqlite3_column_text() may convert the value, and
    // only then is this the size in UTF-8 bytes. NULL gives size 0 and so an empty string.
    const int size = sqlite3_column_bytes(m_stmt, column);
    return QString::fromUtf8(data, size);
}

bool SqlStatement::isNull(int column) const
{
    // Ask this before reading the column in another type, because SQLite leaves the reported type
    // undefined after a conversion.
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

} // namespace qm
