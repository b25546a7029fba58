// Putting a copy back into the live register with the real tool: copies that are not a whole
// register are refused with the register untouched; programs that have the register open see the
// restore at their next move and have an edit in hand on a restored record refused at Post; no
// Codigo is ever given twice; and the restore gets through while another program posts.
#include "BackupFixture.h"
#include "DailyBackup.h"
#include "Restore.h"
#include "SamplePassenger.h"
#include "WorkerProcess.h"
#include "data/Error.h"
#include "data/Field.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace backuptest;
using qm::backup::DailyBackup;
using reliability::WorkerProcess;

namespace {

QString takeCopy(const TempRegister& reg, const QString& folder)
{
    Tmd module;
    return DailyBackup::run(reg.filePath(), folder, QDate(2026, 3, 1), module.tPasajero->schema(), {})
        .copyPath;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList safetyCopies(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("pasajero-antes-de-restaurar-*.db")}, QDir::Files);
}

qint64 counter(const TempRegister& reg)
{
    return reg.value(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'pasajero'")).toLongLong();
}

} // namespace

class TestRestore : public QObject
{
    Q_OBJECT

private slots:
    void refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // after "the copy '<path>' cannot be restored: "
        QTest::newRow("missing") << "missing"
                                 << "it does not exist";
        QTest::newRow("empty") << "empty"
                               << "it is empty";
        QTest::newRow("a folder") << "folder"
                                  << "it is not a file";
        QTest::newRow("not a database") << "text"
                                        << "it is not a database";
        QTest::newRow("damaged") << "damaged"
                                 << "it is damaged (";
        QTest::newRow("cut short") << "cut"
                                   << "it is damaged (";
        QTest::newRow("another program's database")
            << "foreign"
            << "it holds no table 'pasajero', so it is not a register";
        QTest::newRow("a column missing")
            << "column"
            << "it is not a register of this program (Field 'Línea aérea' not found)";
    }

    void refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TempRegister reg(400);
        QTemporaryDir folder;
        const QString good = takeCopy(reg, folder.path());
        const QString copy = folder.path() + QStringLiteral("/traida.db");
        const QByteArray goodBytes = [&] {
            QFile file(good);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        if (kind == QLatin1String("empty")) {
            writeFile(copy, QByteArray());
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(copy));
        } else if (kind == QLatin1String("text")) {
            writeFile(copy, "Codigo;Nombre\n1;Ana\n");
        } else if (kind == QLatin1String("damaged")) {
            QByteArray bytes = goodBytes;
            for (qsizetype i = 2 * 4096; i < bytes.size(); i += 11) {
                bytes[i] = char(0xa5);
            }
            writeFile(copy, bytes);
        } else if (kind == QLatin1String("cut")) {
            writeFile(copy, goodBytes.left(goodBytes.size() / 2));
        } else if (kind == QLatin1String("foreign")) {
            Db other(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            QVERIFY(other.exec("CREATE TABLE cliente (id INTEGER PRIMARY KEY, nombre TEXT)"));
        } else if (kind == QLatin1String("column")) {
            writeFile(copy, goodBytes);
            Db other(copy);
            QVERIFY(other.exec("ALTER TABLE pasajero DROP COLUMN Linea_aerea"));
        }
        const QByteArray registerBefore = reg.fileBytes();
        const QMap<QString, QByteArray> folderBefore = folderBytes(folder.path());

        const ToolRun run = runTool({QStringLiteral("--restore"), copy, reg.filePath()});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 1);
        const QString expected =
            QStringLiteral("quelmora-backup: the copy '%1' cannot be restored: %2")
                .arg(QDir::toNativeSeparators(copy), reason);
        QVERIFY2(run.errLines[0].startsWith(expected), qPrintable(run.errLines[0]));
        QVERIFY(run.errLines[0].endsWith(QLatin1String("; the register was not touched")));
        QCOMPARE(reg.fileBytes(), registerBefore);
        QCOMPARE(folderBytes(folder.path()), folderBefore); // no safety copy either
    }

    // Three programs have the register open while a copy from before a morning's work is put
    // back: one browsing, one with a correction in hand on a passenger the restore changes back,
    // another process with one on a passenger the restore removes, and one on a passenger the
    // restore leaves alone.
    void openProgramsSeeTheRestore()
    {
        TempRegister reg(100);
        QTemporaryDir folder;
        const QString copy = takeCopy(reg, folder.path());
        reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo BETWEEN 10 AND 19"));
        reg.execute(
            QStringLiteral("UPDATE pasajero SET Ciudad_origen = 'Cambiada' WHERE Codigo BETWEEN 20 AND 29"));
        reg.generate(5); // Codigo 101 to 105
        const std::optional<Content> copied = readContent(copy);

        Tmd browsing;
        reg.openWith(browsing.tPasajero);
        browsing.tPasajero->setRecNo(50);
        QCOMPARE(browsing.tPasajero->recordCount(), 95);

        Tmd changing;
        reg.openWith(changing.tPasajero);
        QVERIFY(changing.tPasajero->locate(QStringLiteral("Codigo"), QStringLiteral("25")));
        changing.tPasajero->edit();
        changing.tPasajeroNombre_pasajero->setText(QStringLiteral("Corregido"));

        Tmd untouched;
        reg.openWith(untouched.tPasajero);
        QVERIFY(untouched.tPasajero->locate(QStringLiteral("Codigo"), QStringLiteral("60")));
        untouched.tPasajero->edit();
        untouched.tPasajeroNombre_pasajero->setText(QStringLiteral("Sin cambios"));

        WorkerProcess removed(
            {QStringLiteral("hand"), reg.folder(), QStringLiteral("103"), QStringLiteral("7")});
        QVERIFY(removed.waitForLine(QStringLiteral("ready")));

        const ToolRun run = runTool({QStringLiteral("--restore"), copy, reg.filePath()});
        QCOMPARE(run.errLines, QStringList());
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Restored 100 passengers from ")), qPrintable(run.out));

        // The next move shows the restored register.
        browsing.tPasajero->moveBy(1);
        QCOMPARE(browsing.tPasajero->recordCount(), 100);
        QCOMPARE(browsing.tPasajero->recNo(), 61); // Codigo 61, with the ten before it back
        QVERIFY(browsing.tPasajero->locate(QStringLiteral("Codigo"), QStringLiteral("15")));
        QVERIFY(!browsing.tPasajero->locate(QStringLiteral("Codigo"), QStringLiteral("103")));

        try {
            changing.tPasajero->post();
            QFAIL("a correction of a passenger the restore changed was stored over it");
        } catch (const qm::Error& error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("tPasajero: Record changed by another user")),
                     qPrintable(error.message()));
        }
        removed.write("post");
        QVERIFY(!removed.finish());
        QVERIFY2(
            removed.lines().last().startsWith(QStringLiteral("F tPasajero: Record deleted by another user")),
            qPrintable(removed.lines().last()));
        untouched.tPasajero->post();

        const std::optional<Content> now = readContent(reg.filePath());
        QCOMPARE(now->integrity, QStringLiteral("ok"));
        QCOMPARE(now->rows.size(), 100);
        QCOMPARE(now->rows.value(25), copied->rows.value(25));
        QVERIFY(now->rows.value(60).startsWith(QStringLiteral("Sin cambios")));
        QCOMPARE(countsProblem(reg.filePath()), QString());

        // The way back: the safety copy holds the register as it was before.
        const QStringList safety = safetyCopies(folder.path());
        QCOMPARE(safety.size(), 1);
        const std::optional<Content> before = readContent(QDir(folder.path()).filePath(safety[0]));
        QCOMPARE(before->rows.size(), 95);
        QVERIFY(before->rows.contains(105));

        // Codes 101 to 105 were given before the restore: the next passenger gets 106.
        browsing.tPasajero->insert();
        browsing.tPasajeroNombre_pasajero->setText(QStringLiteral("Nuevo"));
        browsing.tPasajero->post();
        QCOMPARE(browsing.tPasajeroCodigo->value().toLongLong(), 106);
    }

    void codesNeverGivenTwice_data()
    {
        QTest::addColumn<bool>("startedAnew");
        QTest::newRow("passengers added after the copy") << false;
        QTest::newRow("register started anew after the copy") << true;
    }

    // The counter the next Codigo comes from never goes down, from whichever side the higher one
    // comes.
    void codesNeverGivenTwice()
    {
        QFETCH(bool, startedAnew);
        TempRegister reg(50);
        reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo > 40")); // given, then deleted
        QTemporaryDir folder;
        const QString copy = takeCopy(reg, folder.path());
        if (startedAnew) {
            reg.execute(QStringLiteral("DELETE FROM pasajero"));
            reg.execute(QStringLiteral("UPDATE sqlite_sequence SET seq = 0"));
            reg.generate(3);
        } else {
            reg.generate(30); // Codigo 51 to 80
        }
        const qint64 highest = std::max<qint64>(counter(reg), 50);
        QCOMPARE(runTool({QStringLiteral("--restore"), copy, reg.filePath()}).exitCode, 0);
        QCOMPARE(reg.rowCount(), 40);
        QCOMPARE(counter(reg), highest);
        Tmd program;
        reg.openWith(program.tPasajero);
        program.tPasajero->insert();
        program.tPasajeroNombre_pasajero->setText(QStringLiteral("Nuevo"));
        program.tPasajero->post();
        QCOMPARE(program.tPasajeroCodigo->value().toLongLong(), highest + 1);
    }

    // Another process inserts, changes and deletes without pause: the restore still gets through
    // (taking the write lock first when posts keep coming between its safety copy and its
    // writes), and the register and its counts come out whole.
    void whileAnotherProgramPosts()
    {
        TempRegister reg;
        fill(reg, 20000);
        QTemporaryDir folder;
        const QString copy = takeCopy(reg, folder.path());
        reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo % 3 = 0"));
        WorkerProcess worker(
            {QStringLiteral("churn"), reg.folder(), QStringLiteral("11"), QStringLiteral("2000000")});
        QVERIFY(worker.waitForLine(QStringLiteral("P ")));
        const ToolRun run = runTool({QStringLiteral("--restore"), copy, reg.filePath()});
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(run.exitCode, 0);
        worker.process().kill();
        worker.process().waitForFinished(10000);
        // Its one refusal can only be an edit the restore overtook, refused as it should be.
        for (const QString& line : worker.lines().filter(QRegularExpression(QStringLiteral("^F ")))) {
            QVERIFY2(
                line.contains(QRegularExpression(QStringLiteral("Record (changed|deleted) by another user"))),
                qPrintable(line));
        }
        QSet<qint64> given;
        for (const QString& line : worker.lines().filter(QRegularExpression(QStringLiteral("^P I ")))) {
            const qint64 codigo = line.split(QLatin1Char(' ')).value(2).toLongLong();
            QVERIFY2(codigo > 20000 && !given.contains(codigo), qPrintable(line));
            given.insert(codigo);
        }
        const std::optional<Content> now = readContent(reg.filePath());
        QCOMPARE(now->integrity, QStringLiteral("ok"));
        QVERIFY(now->rows.size() > 19000);
        QCOMPARE(countsProblem(reg.filePath()), QString());
    }
};

QTEST_GUILESS_MAIN(TestRestore)
#include "test_restore.moc"
