// The tool killed with SIGKILL at random moments, during a copy and during a restore: no file is
// ever left under a copy's name that is not a whole copy, the register stays intact and is
// either wholly as before or wholly restored, and the next run clears what a killed one left.
//
// QM_KILL_SEED repeats a run. A few kills of each kind run with the suite; QM_FULL=1 (set by
// scripts/long-tests.sh) runs the whole dozen.
#include "AtomicFile.h"
#include "BackupFixture.h"
#include "DailyBackup.h"
#include "Rotation.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

using namespace backuptest;
using qm::backup::AtomicFile;
using qm::backup::DailyBackup;
using qm::backup::Rotation;

namespace {

// Only the value 1 gives the 12 rounds. Unset, or a text that is no number, reads as 0 and gives
// 3.
const int Rounds = qEnvironmentVariableIntValue("QM_FULL") == 1 ? 12 : 3;

// One generator serves both tests, made at the first call and then kept, so a draw depends on how
// many came before it. To repeat a run's draws, the same tests must run in the same order with the
// same seed.
QRandomGenerator& killTimes()
{
    static QRandomGenerator generator = [] {
        const quint32 seed = qEnvironmentVariableIsSet("QM_KILL_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("QM_KILL_SEED"))
                                 : QRandomGenerator::global()->generate();
        // Printed for a randomly chosen seed too, so that a failed run can be started again with
        // it.
        qInfo("QM_KILL_SEED=%u", seed);
        return QRandomGenerator(seed);
    }();
    return generator;
}

// Starts the tool and kills it after `ms`; returns whether it had already ended by itself.
bool runAndKill(const QStringList& arguments, int ms)
{
    ChildProgram process;
    process.start(QStringLiteral(QM_BACKUP_TOOL), arguments);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Asked before the kill, since afterwards the process has ended in either case.
    const bool ended = !process.isRunning();
    process.kill();
    // The callers read and rewrite the same files next, so the process must be gone first.
    process.waitForFinished(10000);
    return ended;
}

// Milliseconds one undisturbed run takes, from which the tests set the range of their kill times.
// A failed run is reported as a warning and its time is still returned.
int timedRun(const QStringList& arguments)
{
    QElapsedTimer clock;
    clock.start();
    const ToolRun run = runTool(arguments);
    if (run.exitCode != 0) {
        qWarning("%s", qPrintable(run.errLines.join(QLatin1Char('\n'))));
    }
    return int(clock.elapsed());
}

// The names looked for begin with a dot, so without QDir::Hidden the list would leave them out.
QStringList temporaryFiles(const QString& folder)
{
    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(QLatin1String(".quelmora-backup-"))) {
            names.append(name);
        }
    }
    return names;
}

// A killed process can leave SQLite's -wal and -shm files behind. They go first, because SQLite
// could otherwise apply an old log to the bytes written here.
void writeBack(const QString& path, const QByteArray& bytes)
{
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// Both tests time one undisturbed run, then in each round put the starting bytes back, kill the
// tool at a random moment and check what the files hold. A last run, left alone, must then
// succeed.
class TestKill : public QObject
{
    Q_OBJECT

private slots:
    void killedDuringACopy()
    {
        TempRegister reg;
        fill(reg, 50000);
        QTemporaryDir folder;
        const QDate today = QDate::currentDate();
        Tmd module;
        for (const QDate& day : {today.addDays(-1), today}) {
            DailyBackup::run(reg.filePath(), folder.path(), day, module.tPasajero->schema(), {});
        }
        const QString yesterday = QDir(folder.path()).filePath(Rotation::fileName(today.addDays(-1)));
        const QString todays = QDir(folder.path()).filePath(Rotation::fileName(today));
        const QByteArray yesterdayBytes =
            folderBytes(folder.path()).value(Rotation::fileName(today.addDays(-1)));
        const QByteArray todaysBytes = folderBytes(folder.path()).value(Rotation::fileName(today));
        reg.generate(10); // so the copy a run makes differs from the one it replaces

        // The timed run writes to a folder of its own, so the two copies under test stay as they
        // are.
        QTemporaryDir scratch;
        const int full = timedRun({reg.filePath(), scratch.path()});
        int leftTemporary = 0;
        int replaced = 0;
        for (int round = 0; round < Rounds; ++round) {
            // Without this, a round that got as far as replacing the copy would leave 50010 rows
            // for the next, which would then count as replaced too.
            writeBack(todays, todaysBytes);
            // Draws from 0 to full + 49 ms: with a run of 200 ms, 0 to 249, so a kill can also
            // come after the tool has finished.
            runAndKill({reg.filePath(), folder.path()}, int(killTimes().bounded(full + 50)));
            QCOMPARE(folderBytes(folder.path()).value(Rotation::fileName(today.addDays(-1))), yesterdayBytes);
            const std::optional<Content> copy = readContent(todays);
            QVERIFY(copy);
            QCOMPARE(copy->integrity, QStringLiteral("ok"));
            // 50000 rows are the earlier copy, 50010 the new one with the ten passengers added
            // since; any other number is a mixture or a loss.
            QVERIFY2(copy->rows.size() == 50000 || copy->rows.size() == 50010,
                     qPrintable(QString::number(copy->rows.size())));
            replaced += copy->rows.size() == 50010 ? 1 : 0;
            // Nothing is cleared between rounds, so the file found may come from this kill or an
            // earlier one.
            leftTemporary += temporaryFiles(folder.path()).isEmpty() ? 0 : 1;
            QCOMPARE(readContent(reg.filePath())->integrity, QStringLiteral("ok"));
        }
        qInfo("%d kills: %d left a temporary file, %d came after the new copy was in place (%d ms a run)",
              Rounds, leftTemporary, replaced, full);
        QCOMPARE(runTool({reg.filePath(), folder.path()}).exitCode, 0);
        QCOMPARE(temporaryFiles(folder.path()), QStringList());
        QCOMPARE(readContent(todays)->rows.size(), 50010);
        Tmd program;
        reg.openWith(program.tPasajero);
        QCOMPARE(program.tPasajero->recordCount(), 50010);
        QCOMPARE(countsProblem(reg.filePath()), QString());
    }

    void killedDuringARestore()
    {
        TempRegister reg;
        fill(reg, 30000);
        QTemporaryDir folder;
        Tmd module;
        const QString copy =
            DailyBackup::run(reg.filePath(), folder.path(), QDate(2026, 3, 1), module.tPasajero->schema(), {})
                .copyPath;
        // The register now differs from the copy in two ways: of Codigo 4 to 7, 4 is gone, 5 has
        // another city, and 6 and 7 are as copied.
        reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo % 4 = 0"));
        reg.execute(QStringLiteral("UPDATE pasajero SET Ciudad_origen = 'Cambiada' WHERE Codigo % 4 = 1"));
        fill(reg, 3000);
        const QByteArray oldBytes = reg.fileBytes();
        const std::optional<Content> old = readContent(reg.filePath());
        const std::optional<Content> restored = readContent(copy);
        QVERIFY(old && restored);
        // Were the two digests equal, the rounds could not tell an untouched register from a
        // restored one.
        QVERIFY(old->digest() != restored->digest());

        // This is a real restore; writeBack at the start of the first round undoes it.
        const int full = timedRun({QStringLiteral("--restore"), copy, reg.filePath()});
        QCOMPARE(readContent(reg.filePath())->digest(), restored->digest());
        int wholeOld = 0;
        int wholeNew = 0;
        for (int round = 0; round < Rounds; ++round) {
            writeBack(reg.filePath(), oldBytes);
            runAndKill({QStringLiteral("--restore"), copy, reg.filePath()},
                       int(killTimes().bounded(full + 50)));
            const std::optional<Content> now = readContent(reg.filePath());
            QVERIFY(now);
            QCOMPARE(now->integrity, QStringLiteral("ok"));
            const QByteArray digest = now->digest();
            QVERIFY2(digest == old->digest() || digest == restored->digest(),
                     "the register is partly restored");
            (digest == old->digest() ? wholeOld : wholeNew)++;
            // Holds for both outcomes: a restore must not bring back a lower counter, or a Codigo
            // already given could be given again.
            QVERIFY(now->counter >= old->counter);
            QCOMPARE(countsProblem(reg.filePath()), QString());
            // A kill may come before a safety copy exists, and then there is nothing to check. One
            // that does exist must hold the whole register from before the restore.
            for (const QString& name :
                 QDir(folder.path()).entryList({QStringLiteral("pasajero-antes-de-restaurar-*")})) {
                const std::optional<Content> safety = readContent(QDir(folder.path()).filePath(name));
                QVERIFY(safety);
                QCOMPARE(safety->integrity, QStringLiteral("ok"));
                QVERIFY2(safety->digest() == old->digest(), qPrintable(name));
                // Removed so that the next round meets only what its own run makes.
                QFile::remove(QDir(folder.path()).filePath(name));
            }
        }
        qInfo("%d kills: the register wholly as before %d times, wholly restored %d times (%d ms a restore)",
              Rounds, wholeOld, wholeNew, full);
        // Starts from whatever the last kill left, with no writeBack, so it must work from either
        // state.
        QCOMPARE(runTool({QStringLiteral("--restore"), copy, reg.filePath()}).exitCode, 0);
        QCOMPARE(temporaryFiles(folder.path()), QStringList());
        QCOMPARE(readContent(reg.filePath())->digest(), restored->digest());
    }
};

QTEST_GUILESS_MAIN(TestKill)
#include "test_kill.moc"
