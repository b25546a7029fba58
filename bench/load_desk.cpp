// One desk of quelmora-load-desks: the program's data module on the register, saving as an
// operator would (new passengers, corrections, deletions) as fast as it can, and logging what it
// was told about every save.
#include "LoadDesks.h"
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QDate>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace load {

namespace {

enum class Refusal
{
    Changed,
    Deleted,
    Busy,
    Unreachable,
    Other
};

Refusal classify(const QString& message)
{
    if (message.contains(QLatin1String("Record changed by another user"))) {
        return Refusal::Changed;
    }
    if (message.contains(QLatin1String("Record deleted by another user"))) {
        return Refusal::Deleted;
    }
    if (message.contains(QLatin1String("is busy with another desk's work"))) {
        return Refusal::Busy;
    }
    if (message.contains(QLatin1String("cannot be reached")) ||
        message.contains(QLatin1String("stopped answering"))) {
        return Refusal::Unreachable;
    }
    return Refusal::Other;
}

bool worthRetrying(Refusal refusal)
{
    return refusal == Refusal::Busy || refusal == Refusal::Unreachable;
}

constexpr int Attempts = 5; // an operator told the server is busy tries again, a few times
constexpr int RetryPauseMs = 200;

double msSince(qint64 startNs)
{
    return double(monotonicNs() - startNs) / 1e6;
}

// Stops the whole desk process (SIGSTOP to itself) while its main thread waits for the
// server's answer to a statement it has sent during a save: the moment a frozen desk could
// hold up the others, if anything it did kept a lock past its statement. The parent process
// sees the stop and sends SIGCONT when the freeze is over.
class Freezer
{
public:
    Freezer() : m_tid(pid_t(syscall(SYS_gettid))), m_thread([this] { watch(); }) {}
    ~Freezer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void arm()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_armed = true;
        }
        m_wake.notify_all();
    }
    void saving(bool on) { m_saving = on; }
    bool froze() { return m_froze.exchange(false); }

private:
    // Whether the main thread is blocked in poll(), which the connection only does while a
    // statement it sent has not been answered.
    bool waitingForServer() const
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(m_tid));
        FILE* file = std::fopen(path, "r");
        if (!file) {
            return false;
        }
        long number = -1;
        const bool read = std::fscanf(file, "%ld", &number) == 1;
        std::fclose(file);
        return read && (number == SYS_poll || number == SYS_ppoll);
    }

    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            m_wake.wait(lock, [this] { return m_done || m_armed; });
            while (m_armed && !m_done) {
                lock.unlock();
                const bool now = m_saving && waitingForServer();
                if (now) {
                    m_froze = true;
                    ::kill(::getpid(), SIGSTOP);
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
                lock.lock();
                if (now) {
                    m_armed = false;
                }
            }
        }
    }

    const pid_t m_tid;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_armed = false;
    std::atomic<bool> m_saving = false;
    std::atomic<bool> m_froze = false;
    std::thread m_thread;
};

class Desk
{
public:
    Desk(const Options& options, int index, qint64 startNs)
        : m_options(options), m_index(index), m_startNs(startNs), m_random(quint32(index * 7919 + 17)),
          m_table(m_module.tPasajero),
          m_log(QStringLiteral("%1/desk-%2.tsv").arg(options.logDir).arg(index, 2, 10, QLatin1Char('0')))
    {
        if (options.freezeEvery > 0 && options.freezeSeconds > 0 && index == 0) {
            m_freezer = std::make_unique<Freezer>();
        }
    }

    int run()
    {
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            std::fprintf(stderr, "desk %d: cannot write %s\n", m_index, qPrintable(m_log.fileName()));
            return 1;
        }
        m_table->setDatabaseName(m_options.folder + QLatin1String("/datos"));
        m_table->open();
        // The passengers there before the run: the hot set and the corrections are taken from
        // them, the same for every desk.
        m_initialLast = m_table->lastKey();
        if (m_initialLast < 1) {
            throw qm::Error(QStringLiteral("the register is empty"));
        }
        while (monotonicNs() < m_startNs) {
            QThread::usleep(500);
        }
        const qint64 endNs = m_startNs + qint64(m_options.seconds * 1e9);
        const qint64 freezeNs = qint64(m_options.freezeSeconds * 1e9);
        const qint64 everyNs = qint64(m_options.freezeEvery * 1e9);
        qint64 nextFreeze = m_startNs + everyNs;
        while (monotonicNs() < endNs) {
            const qint64 now = monotonicNs();
            if (m_freezer && now >= nextFreeze && now + freezeNs < endNs) {
                // Stopped at the next save, for freezeNs; the next stop comes everyNs after that.
                m_freezer->arm();
                nextFreeze = now + freezeNs + everyNs;
            }
            const int roll = int(m_random.bounded(100));
            if (roll < m_options.insertPercent) {
                insertOne();
            } else if (roll < m_options.insertPercent + m_options.deletePercent) {
                deleteOne(pick(m_options.hotDeletePercent));
            } else {
                editOne(pick(m_options.hotPercent));
            }
        }
        m_table->close();
        return 0;
    }

private:
    QString tag(char kind)
    {
        return QStringLiteral("Carga %1 d%2 %3%4")
            .arg(m_options.runId)
            .arg(m_index, 2, 10, QLatin1Char('0'))
            .arg(QLatin1Char(kind))
            .arg(++m_sequence);
    }

    // A passenger of the hot set (the same few for every desk at any moment), or any other.
    qint64 pick(int hotPercent)
    {
        if (int(m_random.bounded(100)) < hotPercent && m_options.hotKeys > 0) {
            const qint64 epoch = qint64(double(monotonicNs() - m_startNs) / 1e9 / m_options.hotSeconds);
            const qint64 slot = epoch * m_options.hotKeys + m_random.bounded(quint32(m_options.hotKeys));
            return 1 + (slot * 7919) % m_initialLast;
        }
        return 1 + qint64(m_random.bounded(quint64(m_initialLast)));
    }

    // A save begins: what it sends to the server is counted from here.
    Save begin(const QString& op)
    {
        Save save;
        save.op = op;
        save.startNs = monotonicNs();
        m_tripsAtStart = m_table->storeRoundTrips();
        return save;
    }

    void write(Save& save)
    {
        save.desk = m_index;
        save.trips = int(m_table->storeRoundTrips() - m_tripsAtStart);
        if (!save.endNs) {
            save.endNs = monotonicNs();
        }
        QTextStream(&m_log) << save.line() << '\n';
        m_log.flush();
    }

    QString destino() const { return m_module.tPasajeroCiudad_destino->text(); }

    // Makes the passenger current the way the search does; false (logged) when it is not there.
    bool find(Save& save)
    {
        try {
            if (m_table->locate(QStringLiteral("Codigo"), QString::number(save.key))) {
                return true;
            }
            save.outcome = QStringLiteral("gone");
        } catch (const qm::Error& error) {
            save.outcome = QStringLiteral("read-failed");
            save.message = error.message();
        }
        write(save);
        return false;
    }

    void cancelQuietly()
    {
        try {
            m_table->cancel();
        } catch (const qm::Error&) {
            // What is shown is read again by the next operation.
        }
    }

    // Post, tried again while the server is busy or out of reach, as an operator would.
    void post(Save& save)
    {
        for (save.attempts = 1;; ++save.attempts) {
            const qint64 start = monotonicNs();
            if (m_freezer) {
                m_freezer->saving(true);
            }
            try {
                m_table->post();
                save.outcome = QStringLiteral("stored");
            } catch (const qm::Error& error) {
                save.message = error.message();
            }
            if (m_freezer) {
                m_freezer->saving(false);
                save.frozen = m_freezer->froze() || save.frozen;
            }
            save.slowestMs = std::max(save.slowestMs, msSince(start));
            if (!save.outcome.isEmpty()) {
                return;
            }
            const Refusal refusal = classify(save.message);
            if (worthRetrying(refusal) && save.attempts < Attempts) {
                QThread::msleep(RetryPauseMs);
                continue;
            }
            switch (refusal) {
            case Refusal::Changed:
                save.outcome = QStringLiteral("changed");
                break;
            case Refusal::Deleted:
                save.outcome = QStringLiteral("deleted");
                break;
            case Refusal::Busy:
            case Refusal::Unreachable:
                save.outcome = QStringLiteral("given-up");
                break;
            case Refusal::Other:
                save.outcome = QStringLiteral("unexpected");
                break;
            }
            save.endNs = monotonicNs();
            // Cancel reads the passenger as stored now: what the refusal was about.
            cancelQuietly();
            if (save.op == QLatin1String("edit")) {
                const bool same = m_table->hasCurrentRecord() && m_table->currentRecord().key == save.key;
                save.seen = same ? destino() : QStringLiteral("(gone)");
            }
            return;
        }
    }

    void insertOne()
    {
        Save save = begin(QStringLiteral("insert"));
        save.after = tag('n');
        try {
            m_table->insert();
            m_module.tPasajeroNombre_pasajero->setText(save.after);
            m_module.tPasajeroCiudad_origen->setText(QStringLiteral("Madrid"));
            m_module.tPasajeroCiudad_destino->setText(QStringLiteral("Lima"));
            m_module.tPasajeroFecha_viaje->setText(qm::DateText::toText(QDate(2026, 3, 1 + m_sequence % 28)));
            m_module.tPasajeroMedio_transporte->setText(QStringLiteral("A"));
            m_module.tPasajeroLinea_aerea->setText(QStringLiteral("Iberia"));
        } catch (const qm::Error& error) {
            save.outcome = QStringLiteral("read-failed");
            save.message = error.message();
            cancelQuietly();
            write(save);
            return;
        }
        post(save);
        if (save.outcome == QLatin1String("stored")) {
            save.key = m_table->currentRecord().key;
        }
        write(save);
    }

    void editOne(qint64 key)
    {
        Save save = begin(QStringLiteral("edit"));
        save.key = key;
        if (!find(save)) {
            return;
        }
        try {
            m_table->edit();
        } catch (const qm::Error& error) {
            save.message = error.message();
            save.outcome = classify(save.message) == Refusal::Deleted ? QStringLiteral("deleted")
                                                                      : QStringLiteral("read-failed");
            save.seen = QStringLiteral("(gone)");
            write(save);
            return;
        }
        save.before = destino();
        save.after = tag('e');
        if (m_options.thinkMs > 0) {
            QThread::msleep(m_random.bounded(quint32(m_options.thinkMs + 1)));
        }
        m_module.tPasajeroCiudad_destino->setText(save.after);
        post(save);
        write(save);
    }

    void deleteOne(qint64 key)
    {
        Save save = begin(QStringLiteral("delete"));
        save.key = key;
        if (!find(save)) {
            return;
        }
        for (save.attempts = 1;; ++save.attempts) {
            const qint64 start = monotonicNs();
            try {
                m_table->deleteRecord();
                save.outcome = QStringLiteral("stored");
            } catch (const qm::Error& error) {
                save.message = error.message();
            }
            save.slowestMs = std::max(save.slowestMs, msSince(start));
            if (!save.outcome.isEmpty()) {
                break;
            }
            const Refusal refusal = classify(save.message);
            if (!worthRetrying(refusal) || save.attempts >= Attempts) {
                save.outcome =
                    worthRetrying(refusal) ? QStringLiteral("given-up") : QStringLiteral("unexpected");
                break;
            }
            QThread::msleep(RetryPauseMs);
            // The passenger may be gone by now, by this desk's lost answer or another's delete.
            try {
                if (!m_table->locate(QStringLiteral("Codigo"), QString::number(key))) {
                    save.outcome = QStringLiteral("stored");
                    break;
                }
            } catch (const qm::Error& error) {
                save.message = error.message();
            }
        }
        write(save);
    }

    const Options& m_options;
    const int m_index;
    const qint64 m_startNs;
    QRandomGenerator m_random;
    Tmd m_module;
    qm::Table* m_table;
    QFile m_log;
    std::unique_ptr<Freezer> m_freezer;
    qint64 m_initialLast = 0;
    int m_sequence = 0;
    qint64 m_tripsAtStart = 0;
};

} // namespace

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int runDesk(const Options& options, int index, qint64 startNs)
{
    try {
        return Desk(options, index, startNs).run();
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "desk %d: %s\n", index, qPrintable(error.message()));
        return 1;
    }
}

} // namespace load
