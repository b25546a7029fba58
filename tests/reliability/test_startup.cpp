// Damaged and foreign registers at start-up, through the program's own start-up steps in a
// process of its own (startup_probe.cpp, copied beside the prepared "datos" folder): each gets
// exactly one error box, before the main window, captioned "Quelmora", whose text says what is
// wrong; the program then runs on with the table closed and ends normally; and the folder keeps
// every byte it had, with no file added or removed.
#include "TempRegister.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const fullSchema =
    "CREATE TABLE pasajero (Codigo INTEGER PRIMARY KEY AUTOINCREMENT, Nombre_pasajero VARCHAR(50), "
    "Ciudad_origen VARCHAR(50), Ciudad_destino VARCHAR(50), Fecha_viaje DATE, Medio_transporte CHAR(1), "
    "Linea_aerea VARCHAR(50), Empresa_transporte VARCHAR(50))";

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A database as another tool would write it; `wal` leaves it in write-ahead-log mode.
void makeDatabase(const QString& path, const QStringList& statements, bool wal = false)
{
    sqlite3* db = nullptr;
    QVERIFY(sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK);
    QStringList all = statements;
    all.append(wal ? "PRAGMA journal_mode=WAL" : "SELECT 1");
    for (const QString& sql : all) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
        QVERIFY2(rc == SQLITE_OK, error);
    }
    sqlite3_close(db);
}

// Every entry of the folder with its bytes ("<folder>" for a sub-folder). Of SQLite's -shm file
// only its being there counts: it is an index of the log that every reader may rebuild.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    const QFileInfoList list =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : list) {
        QFile file(entry.filePath());
        QByteArray content = entry.isDir()                       ? QByteArray("<folder>")
                             : entry.fileName().endsWith("-shm") ? QByteArray("<index>")
                             : file.open(QIODevice::ReadOnly)    ? file.readAll()
                                                                 : QByteArray("<unreadable>");
        entries.insert(entry.fileName(), content);
    }
    return entries;
}

// A register made by the program itself, with rows, its log folded back into the file.
void makeRegister(const QString& folder, int rows)
{
    TempRegister reg(rows);
    QFile::remove(folder + "/pasajero.db");
    QVERIFY(QFile::copy(reg.filePath(), folder + "/pasajero.db"));
}

bool runAsNobody()
{
    return setgid(65534) == 0 && setuid(65534) == 0;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void damagedOrForeignRegister_data()
    {
        QTest::addColumn<std::function<void(const QString&)>>("prepare"); // gets the datos folder
        // after "...table file '<path>': "; %1 = the datos folder; <: the whole text; @: the closed
        // folder's message for this folder under the test's own
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("withoutRights"); // run as an ordinary user, so permissions hold
        using Prepare = std::function<void(const QString&)>;
        const QString db = "/pasajero.db";
        const QString restore =
            ". Ask the administrator to restore the register, then start the program again.";
        const QString writeAccess =
            ". Ask the administrator to give you write access to the %2, then start the program again.";

        QTest::newRow("empty file") << Prepare([=](const QString& d) { writeBytes(d + db, {}); })
                                    << "the file is empty" + restore << false;
        QTest::newRow("random bytes after a database header") << Prepare([=](const QString& d) {
            QByteArray bytes("SQLite format 3", 16);
            for (int i = 0; i < 4096; ++i) {
                bytes.append(char(QRandomGenerator::global()->bounded(256)));
            }
            writeBytes(d + db, bytes);
        }) << "the file is not a database" + restore << false;
        QTest::newRow("truncated database") << Prepare([=](const QString& d) {
            makeRegister(d, 2000);
            QFile file(d + db);
            QVERIFY(file.resize(file.size() / 2));
        }) << "the file is damaged (database disk image is malformed)" + restore
                                            << false;
        QTest::newRow("no pasajero table") << Prepare([=](const QString& d) {
            makeDatabase(d + db, {"CREATE TABLE viajero (Codigo INTEGER PRIMARY KEY, Nombre TEXT)",
                                  "INSERT INTO viajero VALUES (1, 'Ana')"});
        }) << "it holds no table 'pasajero'" + restore
                                           << false;
        QTest::newRow("no pasajero table, write-ahead log left by its program")
            << Prepare([=](const QString& d) {
                   makeDatabase(d + db, {"CREATE TABLE viajero (Codigo INTEGER PRIMARY KEY, Nombre TEXT)"},
                                true);
                   // Its program was killed with a change still only in its log.
                   sqlite3* other = nullptr;
                   sqlite3_open(QFile::encodeName(d + db).constData(), &other);
                   sqlite3_exec(other, "PRAGMA wal_autocheckpoint=0; INSERT INTO viajero VALUES (1, 'Ana')",
                                nullptr, nullptr, nullptr);
                   for (const QString suffix : {"", "-wal", "-shm"}) {
                       QVERIFY(QFile::copy(d + db + suffix, d + "/copy" + suffix));
                   }
                   sqlite3_close(other);
                   for (const QString suffix : {"", "-wal", "-shm"}) {
                       QFile::remove(d + db + suffix);
                       QVERIFY(QFile::rename(d + "/copy" + suffix, d + db + suffix));
                   }
               })
            << "it holds no table 'pasajero'" + restore << false;
        QTest::newRow("wrong column kind") << Prepare([=](const QString& d) {
            makeDatabase(d + db,
                         {QString(fullSchema).replace("Fecha_viaje DATE", "Fecha_viaje VARCHAR(10)")});
        }) << "<tPasajero: Type mismatch for field 'Fecha viaje', expecting: Date actual: String."
                                           << false;
        QTest::newRow("missing column") << Prepare([=](const QString& d) {
            makeDatabase(d + db, {QString(fullSchema).replace(", Linea_aerea VARCHAR(50)", "")});
        }) << "<tPasajero: Field 'Línea aérea' not found."
                                        << false;
        QTest::newRow("folder named pasajero.db")
            << Prepare([=](const QString& d) { QVERIFY(QDir(d).mkdir("pasajero.db")); })
            << "it is a folder, not a file" + restore << false;
        QTest::newRow("read-only file") << Prepare([=](const QString& d) {
            makeRegister(d, 3);
            QVERIFY(chmod(QFile::encodeName(d + db).constData(), 0444) == 0);
            QVERIFY(chmod(QFile::encodeName(d).constData(), 0777) == 0);
        }) << "the file is read-only, so nothing could be stored in it" + QString(writeAccess).arg("file")
                                        << true;
        QTest::newRow("read-only folder")
            << Prepare([=](const QString& d) {
                   makeRegister(d, 3);
                   QVERIFY(chmod(QFile::encodeName(d + db).constData(), 0666) == 0);
                   QVERIFY(chmod(QFile::encodeName(d).constData(), 0555) == 0);
               })
            << "the folder '%1' is read-only, so nothing could be stored in the file" +
                   QString(writeAccess).arg("folder")
            << true;
        // As on a desk whose register folder belongs to a group the operator is not in: "datos"
        // leads into a folder closed to the user ("registro", opened again after the case).
        const QString denied =
            "access to it was denied. Ask the administrator to give you access to the register.";
        const auto closedFolder = [](const QString& d, const QString& datosInside) {
            const QString registro = QFileInfo(d).path() + "/registro";
            QVERIFY(QDir().mkpath(registro + datosInside));
            makeRegister(registro + datosInside, 3);
            QVERIFY(QDir().rmdir(d));
            QVERIFY(QFile::link(registro + datosInside, d));
            QVERIFY(chmod(QFile::encodeName(registro).constData(), 0) == 0);
        };
        // The box names the folder the link leads to, which the administrator will find, and
        // neither file: the user cannot tell whether it holds a register file or a server's.
        QTest::newRow("register in a folder closed to the user")
            << Prepare([=](const QString& d) { closedFolder(d, ""); }) << "@/registro" << true;
        QTest::newRow("register folder inside a folder closed to the user")
            << Prepare([=](const QString& d) { closedFolder(d, "/datos"); }) << "@/registro/datos" << true;
        QTest::newRow("register file closed to the user") << Prepare([=](const QString& d) {
            makeRegister(d, 3);
            QVERIFY(chmod(QFile::encodeName(d + db).constData(), 0) == 0);
        }) << denied << true;
    }

    void damagedOrForeignRegister()
    {
        QFETCH(std::function<void(const QString&)>, prepare);
        QFETCH(QString, reason);
        QFETCH(bool, withoutRights);

        QTemporaryDir dir;
        const auto reopen =
            qScopeGuard([&] { chmod(QFile::encodeName(dir.path() + "/registro").constData(), 0755); });
        const QString datos = dir.path() + "/datos";
        QVERIFY(QDir(dir.path()).mkdir("datos"));
        prepare(datos);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QMap<QString, QByteArray> before = snapshot(datos);
        const QString text =
            reason.startsWith('<') ? reason.mid(1)
            : reason.startsWith('@')
                ? QString(
                      "tPasajero: Cannot open the register in the folder '%1': access to it was denied. Ask "
                      "the administrator to give you access to the register.")
                      .arg(QFileInfo(dir.path()).canonicalFilePath() + reason.mid(1))
                : QString("tPasajero: Cannot open the table file '%1': ").arg(datos + "/pasajero.db") +
                      QString(reason).replace("%1", datos);
        const QJsonObject report = start(dir.path(), withoutRights);
        // A read-only datos opened again; a closed folder behind a link stays closed until the
        // end, so that it reads the same as before to a user who cannot look into it.
        if (!QFileInfo(datos).isSymLink()) {
            chmod(QFile::encodeName(datos).constData(), 0755);
        }
        if (report.contains("cannotDropRights")) {
            QSKIP("running as root without the right to become another user; root writes to read-only "
                  "files and folders, so the case cannot arise");
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        checkOneBoxAndRunOn(report, text);
        QCOMPARE(snapshot(datos), before);
    }

    // Another program has locked the file for itself: the box comes after the wait for it, and
    // says so.
    void registerLockedByAnotherProgram()
    {
        QTemporaryDir dir;
        const QString datos = dir.path() + "/datos";
        QVERIFY(QDir(dir.path()).mkdir("datos"));
        makeRegister(datos, 3);
        // Taken first: reading the file here would drop this process's locks on it.
        const QMap<QString, QByteArray> before = snapshot(datos);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(datos + "/pasajero.db").constData(), &other), SQLITE_OK);
        QCOMPARE(
            sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
            SQLITE_OK);
        const QJsonObject report = start(dir.path(), false);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        const QMap<QString, QByteArray> after = snapshot(datos);
        checkOneBoxAndRunOn(report,
                            QString("tPasajero: Cannot open the table file '%1/pasajero.db': the file "
                                    "is locked by another program. Wait until the other program has "
                                    "finished with it, then start this one again.")
                                .arg(datos));
        QCOMPARE(after, before);
    }

    // The same program on a sound register: the grid filled and in use (only Ctrl+Delete's
    // question comes up, answered with Cancel), every passenger kept.
    void soundRegister()
    {
        QTemporaryDir dir;
        const QString datos = dir.path() + "/datos";
        QVERIFY(QDir(dir.path()).mkdir("datos"));
        makeRegister(datos, 3);
        const QJsonObject report = start(dir.path(), false);
        const QJsonArray boxes = report["boxes"].toArray();
        QVERIFY2(boxes.size() == 1, QJsonDocument(report).toJson().constData());
        QCOMPARE(boxes.first()["text"].toString(), QStringLiteral("Delete record?"));
        QCOMPARE(report["tableActive"].toBool(), true);
        QCOMPARE(report["gridRows"].toInt(), 3);
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(datos + "/pasajero.db").constData(), &db);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM pasajero", -1, &stmt, nullptr);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(stmt, 0), 3);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

private:
    // Copies the probe beside the folder and runs it; returns its report.
    QJsonObject start(const QString& folder, bool withoutRights)
    {
        const QString program = folder + "/quelmora";
        QFile::remove(program);
        if (!QFile::copy(QStringLiteral(QM_STARTUP_PROBE), program)) {
            QTest::qFail("cannot copy the program", __FILE__, __LINE__);
            return {};
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (withoutRights && geteuid() == 0) {
            // Root writes to read-only files; an ordinary user is what the case is about.
            chmod(QFile::encodeName(folder).constData(), 0755);
            process.setChildProcessModifier([] {
                if (!runAsNobody()) {
                    _exit(125);
                }
            });
        }
        process.start(program, {});
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            QTest::qFail("the program did not end", __FILE__, __LINE__);
            return {};
        }
        if (withoutRights && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 125) {
            return QJsonObject{{"cannotDropRights", true}};
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning("exit code %d", process.exitCode());
            QTest::qFail("the program did not end normally", __FILE__, __LINE__);
            return {};
        }
        const QByteArray out = process.readAllStandardOutput();
        return QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    }

    static void checkOneBoxAndRunOn(const QJsonObject& report, const QString& text)
    {
        const QJsonArray boxes = report["boxes"].toArray();
        QVERIFY2(boxes.size() == 1, QJsonDocument(report).toJson().constData());
        const QJsonObject box = boxes.first().toObject();
        QCOMPARE(box["text"].toString(), text);
        QCOMPARE(box["caption"].toString(), QStringLiteral("Quelmora"));
        QCOMPARE(box["icon"].toInt(), int(QMessageBox::Critical));
        QCOMPARE(box["mainVisible"].toBool(), false);
        QCOMPARE(report["mainShown"].toBool(), true);
        QCOMPARE(report["tableActive"].toBool(), false);
        QCOMPARE(report["gridRows"].toInt(), 0);
        QCOMPARE(report["boxesWhileUsed"].toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
