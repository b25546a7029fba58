// Taking the daily copy: a consistent snapshot while another program posts, the day's copy
// replaced by a second run, and every failure of the real tool ending non-zero with one line
// and the earlier copies left alone.
#include "AtomicFile.h"
#include "BackupFixture.h"
#include "DailyBackup.h"
#include "Rotation.h"
#include "SamplePassenger.h"
#include "WorkerProcess.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace backuptest;
using qm::backup::DailyBackup;
using qm::backup::Rotation;
using reliability::WorkerProcess;

namespace {

// Returned by value, so the schema outlives the module it was taken from.
qm::TableSchema passengerSchema()
{
    Tmd module;
    return module.tPasajero->schema();
}

// Builds a passenger's text just as readContent() builds it from a file: "<null>" for null and the
// character 0x1f between columns. Both must keep the same form and column order, or replayed posts
// would never equal the rows of a copy.
QString storedText(qint64 seq)
{
    QStringList columns;
    for (const QVariant& value : reliability::samplePassenger(seq).stored()) {
        columns.append(value.isNull() ? QStringLiteral("<null>") : value.toString());
    }
    return columns.join(QLatin1Char('\x1f'));
}

// Whether `copy` equals the register as it was after some number of the worker's posts, replayed
// from `initial`. Only a whole snapshot does: a copy that mixed pages from before and after a post
// matches no moment.
bool matchesAMoment(const Content& copy, QMap<qint64, QString> state, const QStringList& log)
{
    // The number of keys at which the replayed state and the copy disagree. It is kept up to date
    // post by post, so that each log line costs two lookups instead of a comparison of all the
    // rows.
    int differing = 0;
    const auto differs = [&](qint64 key) {
        return state.value(key, QStringLiteral("<none>")) != copy.rows.value(key, QStringLiteral("<none>"));
    };
    // Both key sets are needed: passengers deleted before the copy are only in the state, those
    // inserted before it only in the copy.
    QSet<qint64> keys(state.keyBegin(), state.keyEnd());
    keys.unite(QSet<qint64>(copy.rows.keyBegin(), copy.rows.keyEnd()));
    for (qint64 key : keys) {
        differing += differs(key) ? 1 : 0;
    }
    // The copy may show the register before the first post.
    if (differing == 0) {
        return true;
    }
    for (const QString& line : log) {
        const QStringList w = line.split(QLatin1Char(' '));
        if (w.value(0) != QLatin1String("P")) {
            continue;
        }
        // After "P" come the kind of post, the key and, unless the kind is "D", the number from
        // which storedText() makes the new row. The whole row is replaced, so an insert and a
        // change are replayed alike.
        const qint64 key = w.value(2).toLongLong();
        // The key's old share is taken off before the state changes and its new share added
        // afterwards. If the copy differs only by a new key 20001, the count starts at 1; the post
        // that inserts it takes off 1 and adds 0, and the count of 0 is the match.
        differing -= differs(key) ? 1 : 0;
        if (w.value(1) == QLatin1String("D")) {
            state.remove(key);
        } else {
            state.insert(key, storedText(w.value(3).toLongLong()));
        }
        differing += differs(key) ? 1 : 0;
        if (differing == 0) {
            return true;
        }
    }
    return false;
}

// Gives output on its way up to 50 ms to arrive. The count covers the log so far, so callers
// subtract an earlier count from a later one.
int postsIn(WorkerProcess& worker)
{
    worker.process().waitForReadyRead(50);
    return int(worker.lines().filter(QRegularExpression(QStringLiteral("^P "))).size());
}

// Every file whose name is not that of a day's copy. Hidden files are included because the
// temporary files' names begin with a dot.
QStringList leftovers(const QString& folder)
{
    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!Rotation::dayOf(name)) {
            names.append(name);
        }
    }
    return names;
}

} // namespace

// The snapshot test calls DailyBackup::run() directly to set its pace. The other two run the real
// tool, as they check its exit code, messages and file mode; failures() uses the direct call only
// to prepare the earlier copies.
class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    // Copies taken slowly, in small steps, while another process inserts, changes and deletes
    // passengers without pause: each copy passes the integrity check and is the register as it
    // was at one moment between two of the other program's posts.
    void consistentWhileAnotherProgramPosts()
    {
        TempRegister reg;
        fill(reg, 20000);
        // Read before the worker starts: this is the state from which matchesAMoment() replays the
        // log, so no post may come before it.
        const std::optional<Content> initial = readContent(reg.filePath());
        QVERIFY(initial);
        QTemporaryDir folder;
        WorkerProcess worker(
            {QStringLiteral("churn"), reg.folder(), QStringLiteral("7"), QStringLiteral("1000000")});
        // Waits for a first post, so that the worker is known to be writing when the first copy
        // begins.
        QVERIFY(worker.waitForLine(QStringLiteral("P ")));

        DailyBackup::Options slow;
        slow.pace = {16, 4}; // some 40 steps with a pause each: many posts land during a copy
        int postsDuringCopies = 0;
        QList<QDate> copies;
        // Four different days, so that no copy replaces another and all of them can be checked at
        // the end.
        for (int i = 0; i < 4; ++i) {
            const QDate day = QDate(2026, 3, 1).addDays(i);
            const int before = postsIn(worker);
            const DailyBackup::Result result =
                DailyBackup::run(reg.filePath(), folder.path(), day, passengerSchema(), slow);
            postsDuringCopies += postsIn(worker) - before;
            QCOMPARE(result.copyPath, QDir(folder.path()).filePath(Rotation::fileName(day)));
            copies.append(day);
        }
        QVERIFY2(worker.process().isRunning(), "the worker stopped");
        worker.process().kill();
        worker.process().waitForFinished(10000);
        // Read only once the worker has ended: a post can be in a copy before its line has been
        // read here, and a log cut short would make a good copy match no moment.
        const QStringList log = worker.lines();
        QVERIFY(log.filter(QRegularExpression(QStringLiteral("^F "))).isEmpty());
        qInfo("%d posts by the other program while the copies were taken", postsDuringCopies);
        // Without a post during the copies, the comparison below would prove nothing about
        // consistency.
        QVERIFY(postsDuringCopies > 0);

        for (const QDate& day : copies) {
            const std::optional<Content> copy =
                readContent(QDir(folder.path()).filePath(Rotation::fileName(day)));
            QVERIFY(copy);
            // Comparing rows does not reveal damage elsewhere in the file, so SQLite's own check
            // is asked for too.
            QCOMPARE(copy->integrity, QStringLiteral("ok"));
            QVERIFY2(matchesAMoment(*copy, initial->rows, log), qPrintable(day.toString()));
        }
        QCOMPARE(leftovers(folder.path()), QStringList());
    }

    // The day's copy is taken again by a second run, with what the register holds by then; the
    // copy is one plain file, with the mode the umask gives.
    void secondRunTheSameDayReplacesThatCopy()
    {
        TempRegister reg(5);
        QTemporaryDir folder;
        const QString today = QDir(folder.path()).filePath(Rotation::fileName(QDate::currentDate()));
        // The umask turns the usual 0666 of a new file into 0640, the mode checked below. "exec"
        // puts the tool in the shell's place.
        ToolRun first = runTool({reg.filePath(), folder.path()}, QStringLiteral("umask 027; exec \"$@\""));
        QCOMPARE(first.exitCode, 0);
        QVERIFY2(first.out.startsWith(QStringLiteral("Copied 5 passengers to ") + today),
                 qPrintable(first.out));
        // Three more passengers make 8, which tells the second copy from the first with its 5.
        reg.generate(3);
        ToolRun second = runTool({reg.filePath(), folder.path()}, QStringLiteral("umask 027; exec \"$@\""));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.errLines, QStringList());
        QCOMPARE(readContent(today)->rows.size(), 8);
        // Exactly one file: neither a temporary file nor a journal may stay beside the copy.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{Rotation::fileName(QDate::currentDate())});
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(today).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0640));
        QFile file(today);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Bytes 18 and 19 of an SQLite file give its write and read format, 1 for a rollback
        // journal and 2 for a write-ahead log.
        QCOMPARE(file.read(20).mid(18, 2), QByteArray("\x01\x01", 2)); // rollback journal, no -wal to carry
    }

    void failures_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("message"); // %R the register, %F the folder
        QTest::newRow("folder missing") << "no folder"
                                        << "the backup folder '%F' does not exist";
        QTest::newRow("folder is a file") << "folder is a file"
                                          << "'%F' is not a folder";
        QTest::newRow("folder read-only") << "read-only folder"
                                          << "cannot write in the backup folder '%F': Permission denied";
        QTest::newRow("disk full") << "file size limit"
                                   << "cannot write the copy in '%F'";
        QTest::newRow("register missing") << "no register"
                                          << "the register '%R' does not exist";
        QTest::newRow("register empty") << "empty register"
                                        << "the register '%R' is empty";
        // A message without a placeholder is looked for anywhere in the line; the others must
        // stand right behind the program's name.
        QTest::newRow("register damaged") << "damaged register"
                                          << "damaged";
        QTest::newRow("not a database") << "text register"
                                        << "the register '%R' is not a database";
        QTest::newRow("another program's database")
            << "foreign register"
            << "the register '%R' is not a register of this program (Field 'Fecha viaje' not found)";
        QTest::newRow("locked too long") << "locked register"
                                         << "the register '%R' stayed locked by another program too long";
    }

    // The folder already holds yesterday's and today's copies; the failing run leaves both, and
    // nothing else, byte for byte.
    void failures()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, message);
        TempRegister reg(2000);
        QTemporaryDir base;
        QString folder = base.path() + QStringLiteral("/copias");
        QVERIFY(QDir().mkpath(folder));
        const QDate today = QDate::currentDate();
        // Today's copy is the one the failing run would replace, yesterday's one it has no
        // business with.
        for (const QDate& day : {today.addDays(-1), today}) {
            DailyBackup::run(reg.filePath(), folder, day, passengerSchema(), {});
        }
        const QMap<QString, QByteArray> before = folderBytes(folder);
        QCOMPARE(before.size(), 2);
        // A folder made read-only below is opened again, so that the copies in it can be removed.
        const auto reopen = qScopeGuard(
            [copias = folder] { QFile::setPermissions(copias, QFileDevice::Permissions(0x7755)); });

        // Starts as the good register; a breakage either damages that file in place or points this
        // path elsewhere.
        QString registerPath = reg.filePath();
        QString wrapper;
        QStringList options;
        // Declared outside the branches so that the worker, and with it the lock, lasts until the
        // tool has run.
        std::unique_ptr<WorkerProcess> holder;
        const auto writeFile = [](const QString& path, const QByteArray& bytes) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        };
        if (breakage == QLatin1String("no folder")) {
            folder = base.path() + QStringLiteral("/nada");
        } else if (breakage == QLatin1String("folder is a file")) {
            folder = reg.filePath();
        } else if (breakage == QLatin1String("read-only folder")) {
            // 0x5555 is read and enter, without write, for owner, user, group and others.
            QFile::setPermissions(folder, QFileDevice::Permissions(0x5555));
            // The register's folder is opened for writing too, since SQLite may need to create
            // files beside the database. The backup folder is not in the list: it has to stay
            // closed for the expected refusal.
            if (geteuid() == 0) {
                // Root writes anywhere: the tool runs as nobody, on a register nobody may use.
                for (const QString& path : {base.path(), QFileInfo(reg.folder()).path(), reg.folder()}) {
                    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
                }
                QFile::setPermissions(reg.filePath(), QFileDevice::Permissions(0x6666));
                wrapper = QStringLiteral("exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$@\"");
            }
        } else if (breakage == QLatin1String("file size limit")) {
            // Ignoring XFSZ passes on to the tool, so that a write beyond the limit fails with an
            // error it can report instead of a signal that kills it. The limit is 64 blocks of
            // 1024 bytes, and the register has to be larger than that for the copy to hit it.
            wrapper = QStringLiteral("trap '' XFSZ; ulimit -f 64; exec \"$@\"");
        } else if (breakage == QLatin1String("no register")) {
            registerPath = reg.folder() + QStringLiteral("/otro.db");
        } else if (breakage == QLatin1String("empty register")) {
            // SQLite takes a file of zero bytes for a valid empty database, so this case differs
            // from a file that is no database.
            writeFile(reg.filePath(), QByteArray());
        } else if (breakage == QLatin1String("damaged register")) {
            QByteArray bytes = reg.fileBytes();
            // The first 12288 bytes stay whole, so that the file still passes for a database and
            // the damage shows only further in. From there every seventh byte is overwritten,
            // except in the last 4096.
            for (qsizetype i = 3 * 4096; i < bytes.size() - 4096; i += 7) {
                bytes[i] = char(0x5a);
            }
            writeFile(reg.filePath(), bytes);
        } else if (breakage == QLatin1String("text register")) {
            writeFile(reg.filePath(), QByteArray(5000, 'x'));
        } else if (breakage == QLatin1String("foreign register")) {
            // What remains is a sound SQLite database with a table of the right name; only the
            // comparison with the expected fields can tell it apart.
            reg.execute(QStringLiteral("ALTER TABLE pasajero DROP COLUMN Fecha_viaje"));
        } else if (breakage == QLatin1String("locked register")) {
            holder = std::make_unique<WorkerProcess>(
                QStringList{QStringLiteral("hold"), reg.folder(), QStringLiteral("exclusive")});
            // The lock must be held before the tool starts, or the tool could finish its copy
            // first.
            QVERIFY(holder->waitForLine(QStringLiteral("held")));
            // One second of patience keeps the test short.
            options = {QStringLiteral("--wait"), QStringLiteral("1")};
        }

        const ToolRun run = runTool(options + QStringList{registerPath, folder}, wrapper);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.errLines.size(), 1);
        // The paths are filled in after the breakage has changed them, so a missing folder is
        // expected under its new name "nada".
        const QString expected = QStringLiteral("quelmora-backup: ") +
                                 QString(message)
                                     .replace(QLatin1String("%R"), QFileInfo(registerPath).absoluteFilePath())
                                     .replace(QLatin1String("%F"), QFileInfo(folder).absoluteFilePath());
        QVERIFY2(run.errLines[0].startsWith(expected) ||
                     (!message.contains(QLatin1Char('%')) && run.errLines[0].contains(message)),
                 qPrintable(run.errLines[0]));
        // The path is spelled out because `folder` may point elsewhere by now. Names and bytes are
        // both compared, hidden files included, so a leftover temporary file fails as well as a
        // changed copy.
        QCOMPARE(folderBytes(base.path() + QStringLiteral("/copias")), before);
    }
};

QTEST_GUILESS_MAIN(TestBackup)
#include "test_backup.moc"
