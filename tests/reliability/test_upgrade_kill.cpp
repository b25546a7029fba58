// A register file from before registers said their layout, without its counts (as another tool
// or an early version left it), brought up to date by the program as it opens, killed with
// SIGKILL at random moments of that: the file is always as it was or as it is after, never in
// between, and opens afterwards.
#include "TempRegister.h"
#include "WorkerProcess.h"
#include "data/RegisterLayout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <sqlite3.h>

using reliability::WorkerProcess;

namespace {

// The defaults are what remains when the file cannot be opened: an empty integrity text, which the
// test's "ok" check refuses, and -1 for the numbers.
struct State
{
    QString integrity;
    int layout = -1;
    bool counted = false;
    qint64 rows = -1;
    qint64 counts = -1; // what the counts say, where there are any
};

// Looks through SQLite directly and read-only, since opening with the program would itself bring
// the file up to date and hide what the kill left.
State stateOf(const QString& path)
{
    State state;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails, and it has to be closed too.
        sqlite3_close(db);
        return state;
    }
    // Gives the first column of the first row as text, copied before the statement is finalized
    // because SQLite's pointer dies with it. A statement that fails or has no row gives an empty
    // text, which the callers' conversions turn into 0.
    const auto value = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        QString text;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
        return text;
    };
    state.integrity = value("PRAGMA integrity_check");
    state.layout = value("PRAGMA user_version").toInt();
    state.rows = value("SELECT count(*) FROM pasajero").toLongLong();
    // Four is the table and its three triggers, the same ones the test drops. A partial set, say
    // the table and two triggers, reads as not counted.
    state.counted =
        value("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'pasajero_counts%'").toInt() == 4;
    if (state.counted) {
        state.counts = value("SELECT sum(records) FROM pasajero_counts WHERE span = 0").toLongLong();
    }
    sqlite3_close(db);
    return state;
}

} // namespace

class TestUpgradeKill : public QObject
{
    Q_OBJECT

private slots:
    void killedWhileUpgrading()
    {
        const int rounds = qEnvironmentVariableIsSet("QM_FULL") ? 40 : 8;
        // Printed so that a failing run's delays can be drawn again; where a kill lands still
        // depends on the machine's speed.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);

        TempRegister reg(200000);
        // The checkpoint comes last so that the drops and the layout number are in the main file,
        // with nothing left in the -wal: each round starts from that file's bytes alone.
        for (const char* sql : {"DROP TRIGGER pasajero_counts_insert", "DROP TRIGGER pasajero_counts_delete",
                                "DROP TRIGGER pasajero_counts_rekey", "DROP TABLE pasajero_counts",
                                "PRAGMA user_version = 0", "PRAGMA wal_checkpoint(TRUNCATE)"}) {
            reg.execute(QString::fromLatin1(sql));
        }
        const State before = stateOf(reg.filePath());
        QCOMPARE(before.counted, false);
        QCOMPARE(before.layout, 0);
        const QByteArray original = reg.fileBytes();

        // How long the open takes, upgrade and all, to spread the kills over it.
        QElapsedTimer clock;
        qint64 openMs = 0;
        {
            clock.start();
            // A count of 0 makes the worker open the register, say "ready" and insert nothing, so
            // the number of rows must not change.
            WorkerProcess worker(
                {QStringLiteral("insert"), reg.folder(), QStringLiteral("0"), QStringLiteral("1")});
            QVERIFY(worker.waitForLine(QStringLiteral("ready")));
            openMs = clock.elapsed();
            QVERIFY(worker.finish());
        }
        // An undisturbed open must really upgrade the file, or the kills below would interrupt
        // nothing.
        QCOMPARE(stateOf(reg.filePath()).layout, qm::RegisterLayout::File);

        int upgraded = 0;
        for (int round = 0; round < rounds; ++round) {
            // A -wal left by the last round's kill belongs to other contents and must not be found
            // beside the restored file.
            for (const char* suffix : {"-wal", "-shm"}) {
                QFile::remove(reg.filePath() + QLatin1String(suffix));
            }
            QFile file(reg.filePath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(original);
            file.close();

            WorkerProcess worker(
                {QStringLiteral("insert"), reg.folder(), QStringLiteral("0"), QStringLiteral("1")});
            // The delay runs from 0 to about 1.3 times the measured open: for 1000 ms the bound is
            // 1301, so 0 to 1300 ms, and some kills can fall after the commit. The + 1 keeps the
            // bound above zero.
            QTest::qWait(int(random.bounded(quint32(openMs * 13 / 10 + 1))));
            worker.process().kill();
            // The process must be gone, and its file locks with it, before the file is looked at.
            QVERIFY(worker.process().waitForFinished(10000));

            const State after = stateOf(reg.filePath());
            const QString where = QStringLiteral("round %1, seed %2").arg(round).arg(seed);
            QVERIFY2(after.integrity == QLatin1String("ok"), qPrintable(where + ": " + after.integrity));
            QCOMPARE(after.rows, before.rows);
            // As it was, or as it is after: counted and of this layout together.
            QVERIFY2((after.layout == 0 && !after.counted) || (after.layout == qm::RegisterLayout::File &&
                                                               after.counted && after.counts == after.rows),
                     qPrintable(QStringLiteral("%1: layout %2, counted %3")
                                    .arg(where)
                                    .arg(after.layout)
                                    .arg(after.counted)));
            // Only reported at the end, not checked, as chance decides how many kills come after
            // the commit.
            upgraded += after.layout == qm::RegisterLayout::File ? 1 : 0;

            // The same file, with whatever the kill left beside it, must open again.
            WorkerProcess again(
                {QStringLiteral("insert"), reg.folder(), QStringLiteral("0"), QStringLiteral("1")});
            QVERIFY2(again.waitForLine(QStringLiteral("ready")),
                     qPrintable(where + ": the file does not open"));
            QVERIFY(again.finish());
        }
        qInfo("%d kills, %d after the upgrade had committed; an open took %lld ms", rounds, upgraded, openMs);
    }
};

QTEST_GUILESS_MAIN(TestUpgradeKill)
#include "test_upgrade_kill.moc"
