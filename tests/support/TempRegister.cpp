/*
 * Builds a throwaway register for a test and lets the test change and inspect it from outside the
 * table under test. The constructor makes the folder and then either a SQLite file or a database
 * on the test server, and the methods that take SQL or rows branch the same way on m_server. File
 * access goes through a short-lived connection per call, while server access goes through the
 * fixture's lasting one after the SQL is rewritten. Changes on the server also wait until this
 * process's other connections have been notified, so a test can look at its table right
 * afterwards.
 */
#include "TempRegister.h"

#include "UnidadModuloDatos.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <stdexcept>

#ifdef QM_WITH_POSTGRESQL
#include "PgTestDatabase.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"
#endif

namespace {

// A SQLite connection that lasts for one call: the methods below create it as a temporary, so the
// file is closed again when their statement ends. SQLite errors leave it as std::runtime_error.
class Connection
{
public:
    explicit Connection(const QString& path)
    {
        // SQLITE_OPEN_CREATE is left out, so a missing file is an error and not a new empty
        // database.
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
            fail();
        }
        // An open table may hold a lock on the same file, so a blocked statement is retried for up
        // to 3000 ms before it fails as busy.
        sqlite3_busy_timeout(m_db, 3000);
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a single statement to its end. If first is given it receives column 0 of the first row,
    // converted by the type SQLite reports for that value; when there is no row, first keeps what
    // it held.
    void run(const QString& sql, const QVariantList& values, QVariant* first = nullptr)
    {
        const QByteArray text = sql.toUtf8();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
            fail();
        }
        bind(stmt, values);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW && first) {
            switch (sqlite3_column_type(stmt, 0)) {
            case SQLITE_INTEGER:
                *first = qint64(sqlite3_column_int64(stmt, 0));
                break;
            case SQLITE_FLOAT:
                *first = sqlite3_column_double(stmt, 0);
                break;
            case SQLITE_NULL:
                *first = QVariant();
                break;
            default:
                *first = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            }
        }
        // Later rows are stepped over and not read. The loop has to go on to the end because
        // success is recognised by SQLITE_DONE, which comes only after the last row.
        while (rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
        }
        // rc already holds the outcome, so the statement can be released before the check, on the
        // failing path as well.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            fail();
        }
    }

    // Inserts the rows with one prepared statement inside one transaction, which spares a commit
    // per row. If a row fails, the exception leaves before COMMIT and closing the connection rolls
    // the whole batch back.
    void insertRows(const QList<PassengerRow>& rows)
    {
        run(QStringLiteral("BEGIN"), {});
        sqlite3_stmt* stmt = nullptr;
        const char* sql =
            "INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, "
            "Medio_transporte, Linea_aerea, Empresa_transporte) VALUES (?, ?, ?, ?, ?, ?, ?)";
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            fail();
        }
        for (const PassengerRow& row : rows) {
            // A statement that has been stepped must be reset before it takes new bindings. On the
            // first pass this does nothing.
            sqlite3_reset(stmt);
            bind(stmt, {row.nombre, row.origen, row.destino, row.fecha, row.medio, row.linea, row.empresa});
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                sqlite3_finalize(stmt);
                fail();
            }
        }
        sqlite3_finalize(stmt);
        run(QStringLiteral("COMMIT"), {});
    }

private:
    // Binds the values in order; SQLite counts parameters from 1, hence i + 1. Empty texts become
    // NULL, integers, doubles and byte arrays keep their kind, and a date is written as ISO text,
    // so QDate(2024, 5, 1) is bound as 2024-05-01.
    static void bind(sqlite3_stmt* stmt, const QVariantList& values)
    {
        for (int i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            if (v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty())) {
                sqlite3_bind_null(stmt, i + 1);
            } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
                sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
            } else if (v.typeId() == QMetaType::Double) {
                sqlite3_bind_double(stmt, i + 1, v.toDouble());
            } else if (v.typeId() == QMetaType::QByteArray) {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because b is
                // destroyed at the end of this branch, before the statement is stepped.
                sqlite3_bind_blob(stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            } else {
                const QByteArray t = v.typeId() == QMetaType::QDate
                                         ? v.toDate().toString(Qt::ISODate).toUtf8()
                                         : v.toString().toUtf8();
                sqlite3_bind_text(stmt, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            }
        }
    }

    [[noreturn]] void fail()
    {
        throw std::runtime_error(std::string("TempRegister: ") + sqlite3_errmsg(m_db));
    }

    sqlite3* m_db = nullptr;
};

#ifdef QM_WITH_POSTGRESQL
// The tests' SQL, written for the file, as the server takes it: the register's mixed-case column
// names quoted, and '?' placeholders numbered.
QString forServer(const QString& sql)
{
    // PostgreSQL folds unquoted names to lower case, so these must be quoted. The lookarounds pass
    // over a name that is already in double quotes or is part of a longer word: max(Codigo)
    // becomes max("Codigo"), and "Codigo" stays as it is.
    static const QRegularExpression columns(QStringLiteral(
        "(?<![\"\\w])(Codigo|Nombre_pasajero|Ciudad_origen|Ciudad_destino|Fecha_viaje|Medio_transporte|"
        "Linea_aerea|Empresa_transporte)(?![\"\\w])"));
    QString text = sql;
    text.replace(columns, QStringLiteral("\"\\1\""));
    QString numbered;
    int n = 0;
    // A question mark inside a string literal is text and must stay. For example, a = ? AND b =
    // '?' AND c = ? becomes a = $1 AND b = '?' AND c = $2. A doubled quote within a literal flips
    // the flag twice and so leaves it right.
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        }
        if (c == QLatin1Char('?') && !quoted) {
            numbered += QLatin1Char('$') + QString::number(++n);
        } else {
            numbered += c;
        }
    }
    return numbered;
}

// Empty texts and dates are stored as NULL, as on the file.
QVariantList nullEmpty(QVariantList values)
{
    for (QVariant& value : values) {
        if ((value.typeId() == QMetaType::QString && value.toString().isEmpty()) ||
            (value.typeId() == QMetaType::QDate && !value.toDate().isValid())) {
            value = QVariant();
        }
    }
    return values;
}

// Another desk's change reaches an open cursor as a notification, a moment after the change is
// committed; the tests act as another desk that acted that moment earlier.
void letDesksHear(PgTestDatabase& server)
{
    // Callers drain older notifications before their change, so a count above zero means this
    // change was announced. With none there is nothing to wait for, and waiting on idle
    // connections would end in the time-out error.
    if (server.takeNotifications() > 0) {
        server.waitUntilDesksHear();
    }
}
#endif

} // namespace

bool TempRegister::onServer()
{
    return qgetenv("QM_TEST_STORE") == "server";
}

#ifdef QM_WITH_POSTGRESQL
namespace {

// A run meant for the server's register that has no server tests nothing: it says why and ends
// before the first test, so that CTest counts it as skipped (PgServer.cmake) rather than as a
// crash in whichever test first makes a register.
void skipWithoutServer()
{
    if (!TempRegister::onServer()) {
        return;
    }
    const QString reason = PgTestDatabase::unavailableReason();
    if (!reason.isEmpty()) {
        std::fprintf(stdout, "SKIP   : every test: %s\n", qPrintable(reason));
        std::fflush(stdout);
        std::exit(0);
    }
}

} // namespace

// Qt calls the function while the QCoreApplication object is being constructed, which is why it
// can end the program before tests that start after that.
Q_COREAPP_STARTUP_FUNCTION(skipWithoutServer)
#endif

TempRegister::TempRegister()
{
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("datos"))) {
        throw std::runtime_error("TempRegister: cannot create a temporary folder");
    }
    // This local data module only lends its table definition, so both stores are built from the
    // same schema. It is destroyed when the constructor returns.
    Tmd module;
    if (onServer()) {
#ifdef QM_WITH_POSTGRESQL
        m_server = std::make_shared<PgTestDatabase>();
        qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(m_server->conninfo()));
        connection.connect();
        qm::pg::ServerRegister(module.tPasajero->schema()).install(connection);
        // What the tests change is announced to the fixture too: then it knows the desks have
        // something to hear.
        m_server->execute(QStringLiteral("LISTEN ") +
                          QString::fromUtf8(qm::pg::ServerRegister::channel(module.tPasajero->schema())));
        // On a server the folder holds this one-line connection string where a file register has
        // pasajero.db.
        QFile file(folder() + QStringLiteral("/pasajero.servidor"));
        if (!file.open(QIODevice::WriteOnly) || file.write(m_server->conninfo() + '\n') < 0) {
            throw std::runtime_error("TempRegister: cannot write pasajero.servidor");
        }
        return;
#else
        throw std::runtime_error("TempRegister: this build has no server store");
#endif
    }
    module.tPasajero->setDatabaseName(folder());
    module.tPasajero->createTable();
}

void TempRegister::setServerConnection(const QByteArray& conninfo) const
{
    // Only the text file changes. m_server keeps its direct connection, so execute() and value()
    // still reach the database while a proxy named here is down. RegisterOutage calls this before
    // it opens the table.
    QFile file(folder() + QStringLiteral("/pasajero.servidor"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(conninfo + '\n') < 0) {
        throw std::runtime_error("TempRegister: cannot write pasajero.servidor");
    }
}

TempRegister::TempRegister(const QList<PassengerRow>& rows) : TempRegister()
{
    addRows(rows);
}

TempRegister::TempRegister(int generatedRows) : TempRegister()
{
    generate(generatedRows);
}

QString TempRegister::folder() const
{
    return m_dir.path() + QStringLiteral("/datos");
}

QString TempRegister::filePath() const
{
    return folder() + QStringLiteral("/pasajero.db");
}

void TempRegister::addRows(const QList<PassengerRow>& rows) const
{
#ifdef QM_WITH_POSTGRESQL
    if (m_server) {
        // In statements of a few hundred rows, in the order given, so the codes follow it.
        constexpr int PerStatement = 500;
        // Drops what was announced earlier, so that letDesksHear() below counts only the
        // notifications of these inserts.
        m_server->takeNotifications();
        for (qsizetype start = 0; start < rows.size(); start += PerStatement) {
            QString sql = QStringLiteral("INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, Ciudad_destino, "
                                         "Fecha_viaje, Medio_transporte, Linea_aerea, Empresa_transporte) VALUES ");
            QVariantList values;
            // The bound cuts the last batch short: 1200 rows go as 0 to 499, 500 to 999 and 1000
            // to 1199. With seven values a row, a full batch binds 3500 parameters, well under the
            // 65535 that one PostgreSQL statement can take.
            for (qsizetype i = start; i < std::min(rows.size(), start + PerStatement); ++i) {
                const PassengerRow& row = rows[i];
                sql += (i > start ? QStringLiteral(", ") : QString()) +
                       QStringLiteral("(?, ?, ?, ?::date, ?, ?, ?)");
                values << row.nombre << row.origen << row.destino << row.fecha << row.medio << row.linea
                       << row.empresa;
            }
            m_server->execute(forServer(sql), nullEmpty(values));
        }
        letDesksHear(*m_server);
        return;
    }
#endif
    Connection(filePath()).insertRows(rows);
}

PassengerRow TempRegister::generatedRow(int n)
{
    static const char* const cities[] = {"Lima",   "Cusco",  "Arequipa", "Quito",
                                         "Bogotá", "La Paz", "Santiago"};
    // n must not be negative, since n % 7 indexes the array. Row 10 is "Pasajero 000010" from
    // Quito (10 % 7 = 3) to Santiago (13 % 7 = 6) on 2024-01-11, by "T" with "Transportes 0". The
    // offset of 3 keeps origin and destination different.
    PassengerRow row;
    row.nombre = QStringLiteral("Pasajero %1").arg(n, 6, 10, QLatin1Char('0'));
    row.origen = QString::fromUtf8(cities[n % 7]);
    row.destino = QString::fromUtf8(cities[(n + 3) % 7]);
    row.fecha = QDate(2024, 1, 1).addDays(n % 700);
    if (n % 2) {
        row.medio = QStringLiteral("A");
        row.linea = QStringLiteral("Aerolínea %1").arg(n % 5);
    } else {
        row.medio = QStringLiteral("T");
        row.empresa = QStringLiteral("Transportes %1").arg(n % 5);
    }
    return row;
}

void TempRegister::generate(int count) const
{
    // Numbering goes on after the highest code: if that is 3, a count of 2 makes rows 4 and 5. On
    // an empty table max() is NULL, which coalesce turns into 0, so the first row is 1.
    const int start = value(QStringLiteral("SELECT coalesce(max(Codigo), 0) FROM pasajero")).toInt() + 1;
    QList<PassengerRow> rows;
    rows.reserve(count);
    for (int n = start; n < start + count; ++n) {
        rows.append(generatedRow(n));
    }
    addRows(rows);
}

void TempRegister::execute(const QString& sql, const QVariantList& values) const
{
#ifdef QM_WITH_POSTGRESQL
    if (m_server) {
        m_server->takeNotifications(); // the desks' own saves, told earlier
        m_server->execute(forServer(sql), nullEmpty(values));
        letDesksHear(*m_server);
        return;
    }
#endif
    Connection(filePath()).run(sql, values);
}

QVariant TempRegister::value(const QString& sql, const QVariantList& values) const
{
#ifdef QM_WITH_POSTGRESQL
    if (m_server) {
        // Unlike execute(), this does not wait for other connections to be notified, so it suits
        // reading and not changing.
        return m_server->value(forServer(sql), nullEmpty(values));
    }
#endif
    QVariant first;
    Connection(filePath()).run(sql, values, &first);
    return first;
}

int TempRegister::rowCount() const
{
    return value(QStringLiteral("SELECT count(*) FROM pasajero")).toInt();
}

QByteArray TempRegister::fileBytes() const
{
    // A file that cannot be opened gives an empty array and no error. That is also the result on a
    // server register, for which the constructor makes no pasajero.db.
    QFile file(filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TempRegister::openWith(qm::Table* table) const
{
    table->setDatabaseName(folder());
    table->open();
}
