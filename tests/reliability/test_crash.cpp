// Killed at any moment: another program inserts, changes and deletes passengers through the
// table cursor and is killed with SIGKILL at random moments, over and over, on one register.
// After every kill the file must pass SQLite's integrity check and open in the program, every
// post the worker reported must be there exactly once with its values, and no Codigo may ever
// be given twice. The one operation in flight at the kill may have been stored or not, but
// whole or not at all.
//
// QM_CRASH_SECONDS sets how long it goes on (default 5); QM_CRASH_SEED repeats a run.
#include "SamplePassenger.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "WorkerProcess.h"
#include "data/Table.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <optional>
#include <sqlite3.h>
#include <thread>

using reliability::samplePassenger;
using reliability::WorkerProcess;

namespace {

struct Stored
{
    QMap<qint64, QVariantList> rows; // Codigo -> the other seven columns
    QString integrity;
};

QVariant columnValue(sqlite3_stmt* stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, i)));
    default:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                 sqlite3_column_bytes(stmt, i));
    }
}

// Reads the file as any other SQLite program would.
std::optional<Stored> readFile(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    Stored stored;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        stored.integrity += columnValue(stmt, 0).toString();
    }
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(db,
                       "SELECT Codigo, Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, "
                       "Medio_transporte, Linea_aerea, Empresa_transporte FROM pasajero",
                       -1, &stmt, nullptr);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QVariantList values;
        for (int i = 1; i < 8; ++i) {
            values.append(columnValue(stmt, i));
        }
        const qint64 key = sqlite3_column_int64(stmt, 0);
        if (stored.rows.contains(key)) {
            stored.integrity += QStringLiteral(" Codigo %1 twice").arg(key);
        }
        stored.rows.insert(key, values);
    }
    if (rc != SQLITE_DONE) {
        stored.integrity += QStringLiteral(" read failed: ") + QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return stored;
}

// What the worker's report says the file must hold.
struct Expected
{
    QMap<qint64, qint64> seqOf; // Codigo -> the sample it holds
    qint64 highestCode = 0;     // every Codigo ever seen; a new one must be higher

    enum class Op
    {
        None,
        Insert,
        Edit,
        Delete
    };
    struct Pending
    {
        Op op = Op::None;
        qint64 codigo = 0;
        qint64 seq = 0;
    };
};

struct Tally
{
    int rounds = 0;
    int posts = 0;
    int inFlight = 0; // kills that fell between "about to post" and "posted"
    int inFlightStored = 0;
};

} // namespace

class TestCrash : public QObject
{
    Q_OBJECT

private:
    // Applies the worker's report to `expected`; returns the operation it had in flight.
    static Expected::Pending replay(const QStringList& lines, Expected& expected, Tally& tally)
    {
        Expected::Pending pending;
        for (const QString& line : lines) {
            const QStringList w = line.split(QLatin1Char(' '));
            const auto n = [&](int i) { return w.value(i).toLongLong(); };
            if (w.value(0) == QLatin1String("F")) {
                qWarning("worker failed: %s", qPrintable(line));
                QTest::qFail("the worker reported a failure", __FILE__, __LINE__);
                return {};
            }
            if (w.value(0) == QLatin1String("W")) {
                const QString op = w.value(1);
                pending = op == QLatin1String("I")   ? Expected::Pending{Expected::Op::Insert, 0, n(2)}
                          : op == QLatin1String("E") ? Expected::Pending{Expected::Op::Edit, n(2), n(3)}
                                                     : Expected::Pending{Expected::Op::Delete, n(2), 0};
                continue;
            }
            if (w.value(0) != QLatin1String("P")) {
                continue;
            }
            ++tally.posts;
            pending = {};
            const qint64 codigo = n(2);
            if (w.value(1) == QLatin1String("I")) {
                if (codigo <= expected.highestCode) {
                    qWarning("Codigo %lld given again (highest so far %lld)", codigo, expected.highestCode);
                    QTest::qFail("a Codigo was reused", __FILE__, __LINE__);
                }
                expected.highestCode = std::max(expected.highestCode, codigo);
                expected.seqOf.insert(codigo, n(3));
            } else if (w.value(1) == QLatin1String("E")) {
                if (!expected.seqOf.contains(codigo)) {
                    QTest::qFail("an edit of a passenger that is not there", __FILE__, __LINE__);
                }
                expected.seqOf.insert(codigo, n(3));
            } else {
                expected.seqOf.remove(codigo);
            }
        }
        return pending;
    }

    // Compares the file with what was reported; the operation in flight may be in or out.
    static bool reconcile(const Stored& stored, Expected& expected, const Expected::Pending& pending,
                          Tally& tally)
    {
        using Op = Expected::Op;
        bool ok = true;
        const auto complain = [&](const QString& what) {
            qWarning("%s", qPrintable(what));
            ok = false;
        };
        QMap<qint64, qint64> now;
        bool pendingStored = false;
        for (auto it = stored.rows.cbegin(); it != stored.rows.cend(); ++it) {
            const qint64 codigo = it.key();
            if (expected.seqOf.contains(codigo)) {
                const qint64 seq = expected.seqOf.value(codigo);
                if (it.value() == samplePassenger(seq).stored()) {
                    now.insert(codigo, seq);
                } else if (pending.op == Op::Edit && pending.codigo == codigo &&
                           it.value() == samplePassenger(pending.seq).stored()) {
                    now.insert(codigo, pending.seq);
                    pendingStored = true;
                } else {
                    complain(QStringLiteral("Codigo %1 holds other values than its last post").arg(codigo));
                }
            } else if (pending.op == Op::Insert && !pendingStored && codigo > expected.highestCode &&
                       it.value() == samplePassenger(pending.seq).stored()) {
                now.insert(codigo, pending.seq);
                pendingStored = true;
            } else {
                complain(QStringLiteral("Codigo %1 is there, but was never posted").arg(codigo));
            }
        }
        for (auto it = expected.seqOf.cbegin(); it != expected.seqOf.cend(); ++it) {
            if (!stored.rows.contains(it.key())) {
                if (pending.op == Op::Delete && pending.codigo == it.key()) {
                    pendingStored = true;
                } else {
                    complain(QStringLiteral("Codigo %1 was posted and is lost").arg(it.key()));
                }
            }
        }
        if (pending.op != Op::None) {
            ++tally.inFlight;
            tally.inFlightStored += pendingStored ? 1 : 0;
        }
        for (qint64 codigo : now.keys()) {
            expected.highestCode = std::max(expected.highestCode, codigo);
        }
        expected.seqOf = now;
        return ok;
    }

private slots:
    void killedAtAnyMoment()
    {
        const int seconds = qEnvironmentVariableIsSet("QM_CRASH_SECONDS")
                                ? qEnvironmentVariableIntValue("QM_CRASH_SECONDS")
                                : 5;
        const quint32 seed = qEnvironmentVariableIsSet("QM_CRASH_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("QM_CRASH_SEED"))
                                 : QRandomGenerator::global()->generate();
        qInfo("QM_CRASH_SEED=%u", seed);
        QRandomGenerator random(seed);

        TempRegister reg;
        Expected expected;
        Tally tally;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000 || tally.rounds < 5) {
            ++tally.rounds;
            WorkerProcess worker({QStringLiteral("churn"), reg.folder(), QString::number(random.generate()),
                                  QString::number(qint64(tally.rounds) * 1000000)});
            if (random.bounded(2) == 0) {
                // Right after the n-th "about to post", so the kill often lands inside a commit.
                const int n = 1 + int(random.bounded(40));
                const auto posts = [&] {
                    return worker.lines().filter(QRegularExpression(QStringLiteral("^W "))).size();
                };
                QElapsedTimer wait;
                wait.start();
                while (posts() < n && worker.process().isRunning() &&
                       wait.elapsed() < 30000) {
                    worker.process().waitForReadyRead(5);
                }
                if (random.bounded(2) == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(2000)));
                }
            } else {
                // Anywhere: while starting, opening, or at work.
                QTest::qWait(int(random.bounded(600)));
            }
            QVERIFY2(worker.process().isRunning(), "the worker ended by itself");
            worker.process().kill();
            QVERIFY(worker.process().waitForFinished(10000));
            const QStringList lines = worker.lines();
            const Expected::Pending pending = replay(lines, expected, tally);

            const std::optional<Stored> stored = readFile(reg.filePath());
            QVERIFY2(stored, "the file cannot be opened after the kill");
            QCOMPARE(stored->integrity, QStringLiteral("ok"));
            QVERIFY2(reconcile(*stored, expected, pending, tally),
                     qPrintable(QStringLiteral("round %1, seed %2").arg(tally.rounds).arg(seed)));

            // The program itself opens the file and sees the same passengers.
            Tmd module;
            reg.openWith(module.tPasajero);
            QCOMPARE(module.tPasajero->recordCount(), int(expected.seqOf.size()));
        }
        qInfo("%d kills, %d posts reported, %d kills during a post (%d of those stored), %lld passengers",
              tally.rounds, tally.posts, tally.inFlight, tally.inFlightStored, qint64(expected.seqOf.size()));
        QVERIFY(tally.posts > 0);
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "test_crash.moc"
