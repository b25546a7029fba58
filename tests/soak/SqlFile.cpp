/*
 * Works on the SQLite file through one connection that lives as long as the object. Each call
 * prepares its own Statement, steps it until SQLite reports the end and finalizes it on leaving,
 * also when an exception is thrown. Any other result code becomes a std::runtime_error with
 * SQLite's message, so a read that breaks off is not taken for a complete one.
 */
#include "SqlFile.h"

#include <QDate>
#include <QFile>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace soak {

namespace {

// Owns one prepared statement. When preparing fails the destructor does not run, but SQLite leaves
// stmt null then, so there is nothing to finalize.
struct Statement
{
    Statement(sqlite3* db, const QString& sql)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("soak: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    sqlite3_stmt* stmt = nullptr;
};

QString textAt(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
        return QString();
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
}

} // namespace

SqlFile::SqlFile(const QString& filePath)
{
    // Without SQLITE_OPEN_CREATE a wrong path is an error instead of a new, empty database.
    if (sqlite3_open_v2(QFile::encodeName(filePath).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        throw std::runtime_error(std::string("soak: cannot open ") + filePath.toStdString());
    }
    // Other connections write to the same file, so a locked database is retried for up to 10
    // seconds before the call fails.
    sqlite3_busy_timeout(m_db, 10000);
}

SqlFile::~SqlFile()
{
    sqlite3_close_v2(m_db);
}

QVariant SqlFile::run(const QString& sql, const QVariantList& values)
{
    Statement s(m_db, sql);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        // Null values and empty strings are both stored as NULL. SQLite numbers its parameters
        // from 1, hence i + 1.
        if (v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty())) {
            sqlite3_bind_null(s.stmt, i + 1);
        } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
            sqlite3_bind_int64(s.stmt, i + 1, v.toLongLong());
        } else {
            // Dates are bound as ISO text, such as 2024-05-01.
            const QByteArray t = v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate).toUtf8()
                                                                : v.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because t is gone
            // before the statement is stepped.
            sqlite3_bind_text(s.stmt, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        }
    }
    QVariant first;
    int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_ROW) {
        first = sqlite3_column_type(s.stmt, 0) == SQLITE_INTEGER
                    ? QVariant(qint64(sqlite3_column_int64(s.stmt, 0)))
                    : QVariant(textAt(s.stmt, 0));
    }
    // The remaining rows are read and dropped, so the statement runs to its end and an error after
    // the first row is still noticed.
    while (rc == SQLITE_ROW) {
        rc = sqlite3_step(s.stmt);
    }
    if (rc != SQLITE_DONE) {
        throw std::runtime_error(std::string("soak: ") + sqlite3_errmsg(m_db));
    }
    return first;
}

std::map<qint64, Values> SqlFile::passengers()
{
    Statement s(m_db,
                QStringLiteral("SELECT Codigo, Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, "
                               "Medio_transporte, Linea_aerea, Empresa_transporte FROM pasajero"));
    std::map<qint64, Values> rows;
    int rc = 0;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        Values v;
        // Column 0 is Codigo, so value c sits in column c + 1. The order of the names in the
        // SELECT must stay that of Values.
        for (int c = 0; c < ColumnCount; ++c) {
            v[c] = textAt(s.stmt, c + 1);
        }
        rows[sqlite3_column_int64(s.stmt, 0)] = v;
    }
    if (rc != SQLITE_DONE) {
        throw std::runtime_error(std::string("soak: ") + sqlite3_errmsg(m_db));
    }
    return rows;
}

QString SqlFile::integrity()
{
    // The check gives one row per problem, or a single "ok"; run returns just the first row, so
    // only the first problem is reported.
    return run(QStringLiteral("PRAGMA integrity_check")).toString();
}

} // namespace soak
