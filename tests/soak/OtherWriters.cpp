/*
 * Carries out the writer steps of a run, in which rows are inserted, edited or deleted beside the
 * program under test. One implementation sends each step as a line of text to a child process and
 * waits for its answer; the others run the SQL themselves, on the register file or on the
 * PostgreSQL server. A step's arguments are the writer's number, the verb, then a passenger number
 * for an insert, a key for a delete, or a key and a passenger number for an edit. Failures of the
 * write come back as text, and callers pick an implementation through the static factories at the
 * end.
 */
#include "OtherWriters.h"

#include "SamplePassenger.h"
#include "SqlFile.h"
#include "data/Error.h"

#include <algorithm>

#include <QElapsedTimer>
#include <stdexcept>

#ifdef QM_WITH_POSTGRESQL
#include "PgRegister.h"
#endif

namespace soak {

namespace {

// Orders of a writer step in the soak_writer protocol.
QString orderOf(const Step& s)
{
    // An order is one letter and its numbers: inserting passenger 7 gives "I 7", and rewriting key
    // 12 with passenger 7 gives "E 12 7". Any other verb is sent as a delete.
    if (s.arg(1) == QLatin1String("insert")) {
        return QStringLiteral("I ") + s.arg(2);
    }
    if (s.arg(1) == QLatin1String("edit")) {
        return QStringLiteral("E %1 %2").arg(s.arg(2), s.arg(3));
    }
    return QStringLiteral("D ") + s.arg(2);
}

// Owns the child processes and talks to each over its standard input and output, one order and one
// reply line at a time.
class Processes : public OtherWriters
{
public:
    Processes(const QString& folder, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            // Error output goes straight to the test's own, which keeps the channel read by
            // readLine free for protocol replies.
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QStringLiteral(QM_SOAK_WRITER), {folder});
            m_processes.push_back(std::move(process));
        }
        // All processes are started before the first wait, so they start up side by side. No order
        // is sent until each has answered "ready".
        for (auto& process : m_processes) {
            if (readLine(*process) != QLatin1String("ready")) {
                throw std::runtime_error("soak_writer did not start");
            }
        }
    }
    ~Processes() override
    {
        for (auto& process : m_processes) {
            // Closing the channel is the end of input for the writer, which then has 10 s to
            // finish by itself before it is killed.
            process->closeWriteChannel();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    int count() const override { return int(m_processes.size()); }

    QString perform(const Step& step, qint64& codigo) override
    {
        // A writer number beyond the last process goes to the last one, so a step for writer 1
        // still runs when only process 0 exists. At least one process is needed for the range to
        // be valid.
        QProcess& process = *m_processes.at(std::clamp(step.number(0), 0, count() - 1));
        process.write((orderOf(step) + QLatin1Char('\n')).toUtf8());
        const QString reply = readLine(process);
        // "OK 42" yields key 42. The reply has been trimmed, so an OK with nothing after it does
        // not match and is returned as trouble. An empty reply means that readLine gave up.
        if (!reply.startsWith(QLatin1String("OK "))) {
            return reply.isEmpty() ? QStringLiteral("the writer did not answer") : reply;
        }
        codigo = reply.mid(3).toLongLong();
        return QString();
    }

private:
    // Returns an empty text after 60 s, or when the process has ended with no full line left.
    // Buffered lines are checked first, so a last reply is still read after the process exits.
    static QString readLine(QProcess& process)
    {
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine()) {
            if (clock.elapsed() > 60000 || process.state() == QProcess::NotRunning) {
                return QString();
            }
            // Waiting in slices of 100 ms lets the loop look at the clock and the process state
            // again.
            process.waitForReadyRead(100);
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Answers for two writers through a single connection: the writer number in the step is not looked
// at, so steps of either one run in the order they are called.
class SecondConnection : public OtherWriters
{
public:
    explicit SecondConnection(const QString& filePath) : m_file(filePath) {}

    int count() const override { return 2; }

    QString perform(const Step& step, qint64& codigo) override
    {
        try {
            const QString what = step.arg(1);
            if (what == QLatin1String("delete")) {
                m_file.run(QStringLiteral("DELETE FROM pasajero WHERE Codigo = ?"),
                           {step.arg(2).toLongLong()});
                return QString();
            }
            // The passenger number is the third argument of an insert but the fourth of an edit,
            // whose third is the key of the row to rewrite.
            const reliability::SamplePassenger p =
                reliability::samplePassenger(step.arg(what == QLatin1String("insert") ? 2 : 3).toLongLong());
            // The order must match the column lists of both statements below, since the values are
            // bound by position.
            QVariantList values{p.nombre, p.origen, p.destino, p.fecha, p.medio, p.linea, p.empresa};
            if (what == QLatin1String("insert")) {
                codigo = m_file
                             .run(QStringLiteral(
                                      "INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, "
                                      "Ciudad_destino, Fecha_viaje, Medio_transporte, Linea_aerea, "
                                      "Empresa_transporte) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING Codigo"),
                                  values)
                             .toLongLong();
            } else {
                // The key goes last, as the eighth value, for the WHERE clause.
                values.append(step.arg(2).toLongLong());
                m_file.run(QStringLiteral("UPDATE pasajero SET Nombre_pasajero = ?, Ciudad_origen = ?, "
                                          "Ciudad_destino = ?, Fecha_viaje = ?, Medio_transporte = ?, "
                                          "Linea_aerea = ?, Empresa_transporte = ? WHERE Codigo = ?"),
                           values);
            }
        } catch (const std::exception& e) {
            // Exceptions end here, because the caller learns of a failure only through the
            // returned text.
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

private:
    SqlFile m_file;
};

#ifdef QM_WITH_POSTGRESQL
// The same writes on the server, through the owner's connection to the database.
class SecondSession : public OtherWriters
{
public:
    explicit SecondSession(PgRegister& server) : m_db(server.database()) {}

    int count() const override { return 2; }

    QString perform(const Step& step, qint64& codigo) override
    {
        try {
            const QString what = step.arg(1);
            if (what == QLatin1String("delete")) {
                // Column names are quoted because PostgreSQL folds unquoted names to lower case
                // and would not find "Codigo".
                m_db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" = $1"),
                             {step.arg(2).toLongLong()});
                return QString();
            }
            const reliability::SamplePassenger p =
                reliability::samplePassenger(step.arg(what == QLatin1String("insert") ? 2 : 3).toLongLong());
            QVariantList values = p.stored();
            const QString columns =
                QStringLiteral("\"Nombre_pasajero\", \"Ciudad_origen\", \"Ciudad_destino\", \"Fecha_viaje\", "
                               "\"Medio_transporte\", "
                               "\"Linea_aerea\", \"Empresa_transporte\"");
            if (what == QLatin1String("insert")) {
                codigo =
                    m_db.value(QStringLiteral("INSERT INTO pasajero (%1) VALUES ($1, $2, $3, $4, $5, $6, $7) "
                                              "RETURNING \"Codigo\"")
                                   .arg(columns),
                               values)
                        .toLongLong();
            } else {
                // The seven values fill $1 to $7 in the order of columns, so the appended key
                // becomes $8.
                values.append(step.arg(2).toLongLong());
                m_db.execute(QStringLiteral("UPDATE pasajero SET (%1) = ($1, $2, $3, $4, $5, $6, $7) "
                                            "WHERE \"Codigo\" = $8")
                                 .arg(columns),
                             values);
            }
        } catch (const qm::Error& e) {
            return e.message();
        }
        return QString();
    }

private:
    // Held by reference, so the register this was made from must outlive the writer.
    PgTestDatabase& m_db;
};
#endif

} // namespace

#ifdef QM_WITH_POSTGRESQL
std::unique_ptr<OtherWriters> OtherWriters::inProcess(PgRegister& server)
{
    return std::make_unique<SecondSession>(server);
}
#endif

std::unique_ptr<OtherWriters> OtherWriters::processes(const QString& folder, int count)
{
    return std::make_unique<Processes>(folder, count);
}

std::unique_ptr<OtherWriters> OtherWriters::inProcess(const QString& filePath)
{
    return std::make_unique<SecondConnection>(filePath);
}

} // namespace soak
