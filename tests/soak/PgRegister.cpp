/*
 * Sets up a register on a PostgreSQL test database and lets a test fill it, read it back and check
 * it. Construction installs the schema, creates an operator login and writes the connection file
 * into the data folder, then opens a separate libpq connection that listens on the register's
 * channel. That connection is what otherWrite relies on: it empties the queue of announcements,
 * runs the write and waits until the server announces it. Reads, inserts and checks go through the
 * test database's own connection instead.
 */
#include "PgRegister.h"

#include "data/Error.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <libpq-fe.h>
#include <poll.h>

namespace soak {

namespace {

// An invalid QVariant is bound as NULL, which keeps the register's rule that empty texts are
// stored as NULL.
QVariant nullIfEmpty(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

// The inner braces end the installing connection before the login is made. Anything that fails
// after that is thrown, so a constructed register has its connection file and is listening.
PgRegister::PgRegister(const qm::TableSchema& schema) : m_schema(schema)
{
    {
        qm::pg::Connection owner(qm::pg::ServerSettings::fromConnectionString(m_db.conninfo()));
        owner.connect();
        qm::pg::ServerRegister(m_schema).install(owner);
    }
    const QByteArray login = m_db.createLogin();
    m_db.execute(QStringLiteral("GRANT %1 TO \"%2\"")
                     .arg(qm::pg::ServerRegister::operatorsRole(), QString::fromUtf8(login)));
    // The folder has to exist first, because QFile does not create missing directories.
    QDir(m_dir.path()).mkpath(QStringLiteral("datos"));
    QFile file(folder() + QStringLiteral("/pasajero.servidor"));
    if (!file.open(QIODevice::WriteOnly)) {
        throw qm::Error(QStringLiteral("soak: cannot write ") + file.fileName());
    }
    // The file names the new login as user, so a program that connects with it works under the
    // operators' role granted above.
    file.write(m_db.conninfo({{"user", login}}) + '\n');
    file.close();

    m_listener = PQconnectdb(m_db.conninfo({{"connect_timeout", "10"}}).constData());
    PGresult* listening = PQexec(m_listener, "LISTEN " + qm::pg::ServerRegister::channel(m_schema));
    // This also covers a failed connection: PQexec then gives a null result, whose status counts
    // as a fatal error, and the message is read from the connection.
    const bool ok = PQresultStatus(listening) == PGRES_COMMAND_OK;
    PQclear(listening);
    if (!ok) {
        throw qm::Error(QStringLiteral("soak: cannot listen to the server: ") +
                        QString::fromUtf8(PQerrorMessage(m_listener)));
    }
}

PgRegister::~PgRegister()
{
    PQfinish(m_listener);
}

QString PgRegister::folder() const
{
    return m_dir.path() + QStringLiteral("/datos");
}

void PgRegister::addRows(const QList<PassengerRow>& rows)
{
    QStringList names;
    QStringList parameters;
    for (int i = 0; i < m_schema.columns.size(); ++i) {
        if (i != m_schema.keyColumn) {
            names.append(QString::fromUtf8(qm::TableSchema::quoted(m_schema.columns[i].name)));
            // Numbered by the parameters gathered so far and not by i, so leaving out the key
            // makes no gap: with the key in column 0, column 1 becomes $1.
            parameters.append(QStringLiteral("$%1").arg(parameters.size() + 1));
        }
    }
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(QString::fromUtf8(m_schema.table()), names.join(QLatin1String(", ")),
                                    parameters.join(QLatin1String(", ")));
    for (const PassengerRow& r : rows) {
        // The values must follow the schema's column order without the key, which the server
        // assigns.
        m_db.execute(insert, {nullIfEmpty(r.nombre), nullIfEmpty(r.origen), nullIfEmpty(r.destino),
                              r.fecha.isValid() ? QVariant(r.fecha) : QVariant(), nullIfEmpty(r.medio),
                              nullIfEmpty(r.linea), nullIfEmpty(r.empresa)});
    }
}

std::map<qint64, Values> PgRegister::passengers()
{
    std::map<qint64, Values> result;
    for (const QVariantList& row :
         m_db.rows(QStringLiteral("SELECT \"Codigo\", \"Nombre_pasajero\", \"Ciudad_origen\", "
                                  "\"Ciudad_destino\", \"Fecha_viaje\", \"Medio_transporte\", "
                                  "\"Linea_aerea\", \"Empresa_transporte\" FROM pasajero"))) {
        Values v;
        for (int c = 0; c < ColumnCount; ++c) {
            const QVariant& value = row.value(c + 1);
            // Dates are turned back into 'YYYY-MM-DD' text and NULL into a null QString, so the
            // rows compare directly with the values a model holds.
            v[c] = value.typeId() == QMetaType::QDate ? storedDate(value.toDate()) : value.toString();
        }
        result[row.value(0).toLongLong()] = v;
    }
    return result;
}

// Compares the server's own record counts with a fresh count of the table and returns "ok" or the
// first difference. Key 70000 belongs to range 273 of span 0 (70000 >> 8) and range 1 of span 1
// (70000 >> 16). Logged changes carry only the small range, and 273 >> 8 gives the same 1. The
// full join keeps ranges known to just one side, with the other taken as 0.
QString PgRegister::integrity()
{
    const qm::pg::ServerRegister server(m_schema);
    const QString counts = QString::fromUtf8(server.counts());
    const QString changes = QString::fromUtf8(server.changes());
    // Each range of keys as counted (the folded counts and the changes still in the log) and as
    // stored: 256-key ranges (span 0) and 65,536-key ranges (span 1).
    const QList<QVariantList> wrong = m_db.rows(
        QStringLiteral(
            "WITH stored AS (SELECT 0 AS span, \"Codigo\" >> 8 AS bucket, count(*) AS n FROM pasajero GROUP "
            "BY 2"
            " UNION ALL SELECT 1, \"Codigo\" >> 16, count(*) FROM pasajero GROUP BY 2),"
            " logged AS (SELECT 0 AS span, bucket, delta FROM %2 UNION ALL SELECT 1, bucket >> 8, delta FROM "
            "%2),"
            " counted AS (SELECT span, bucket, sum(n) AS n FROM (SELECT span, bucket, records AS n FROM %1"
            " UNION ALL SELECT span, bucket, delta FROM logged) x GROUP BY 1, 2)"
            " SELECT span, bucket, coalesce(c.n, 0), coalesce(s.n, 0) FROM counted c FULL JOIN stored s"
            " USING (span, bucket) WHERE coalesce(c.n, 0) <> coalesce(s.n, 0) ORDER BY 1, 2")
            .arg(counts, changes));
    if (wrong.isEmpty()) {
        return QStringLiteral("ok");
    }
    // A row holds span, range, counted and stored in that order, while the message names the
    // counted number first, hence the shuffled indexes.
    const QVariantList& first = wrong.first();
    return QStringLiteral("the server counts %1 records in the range %2 of span %3, the table holds %4")
        .arg(first.value(2).toLongLong())
        .arg(first.value(1).toLongLong())
        .arg(first.value(0).toLongLong())
        .arg(first.value(3).toLongLong());
}

// Takes what has already arrived and returns how many announcements there were, without waiting
// for more; 0 is a normal answer. Each notification belongs to the caller of PQnotifies and must
// be freed.
int PgRegister::takeAnnouncements()
{
    if (!PQconsumeInput(m_listener)) {
        throw qm::Error(QStringLiteral("soak: the listening connection broke: ") +
                        QString::fromUtf8(PQerrorMessage(m_listener)));
    }
    int count = 0;
    while (PGnotify* notification = PQnotifies(m_listener)) {
        PQfreemem(notification);
        ++count;
    }
    return count;
}

QString PgRegister::otherWrite(const std::function<QString()>& write)
{
    // Without emptying the queue, an announcement left from an earlier save would end the wait
    // below before this write had been heard of.
    takeAnnouncements(); // the program's own saves, announced earlier
    const QString trouble = write();
    // A failed write may never be announced, so its text is returned at once instead of waiting
    // out the 10 s.
    if (!trouble.isEmpty()) {
        return trouble;
    }
    QElapsedTimer clock;
    clock.start();
    while (takeAnnouncements() == 0) {
        if (clock.elapsed() > 10000) {
            return QStringLiteral("the server did not announce the write within 10 s");
        }
        // Sleeps until the socket has data, but at most 100 ms, so that the time limit is still
        // checked when nothing arrives.
        pollfd socket{PQsocket(m_listener), POLLIN, 0};
        poll(&socket, 1, 100);
    }
    // The program's connection hears it about the same moment as this one, give or take its
    // server process being scheduled: an operator's next key comes far later than this.
    m_db.waitUntilDesksHear({PQsocket(m_listener)});
    return QString();
}

} // namespace soak
