// Opening the register: every file that cannot serve is refused with a message naming it, the
// table stays closed and the file keeps every byte it had.
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "Version.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/RegisterLayout.h"
#include "data/Table.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The layout the program accepts. Test rows spoil one declaration at a time with
// QString::replace(), which changes nothing when its search text is not found, so a change of
// wording here must be repeated in those rows.
const char* const fullSchema =
    "CREATE TABLE pasajero (Codigo INTEGER PRIMARY KEY AUTOINCREMENT, Nombre_pasajero VARCHAR(50), "
    "Ciudad_origen VARCHAR(50), Ciudad_destino VARCHAR(50), Fecha_viaje DATE, Medio_transporte CHAR(1), "
    "Linea_aerea VARCHAR(50), Empresa_transporte VARCHAR(50))";

// Writes a database the way another tool would (rollback journal, not WAL).
void makeDatabase(const QString& path, const QStringList& statements)
{
    sqlite3* db = nullptr;
    QVERIFY(sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK);
    for (const QString& sql : statements) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
        QVERIFY2(rc == SQLITE_OK, error);
    }
    // With a rollback journal, committed data is in the main file itself, so bytesOf() sees the
    // whole database once this returns.
    sqlite3_close(db);
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates first, so the bytes replace the whole content; empty bytes still create a
// file, of length zero.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns the refusal's message, or an empty string when the table opened. The module lives only
// inside this call, so the callers look at the file after the table is gone.
QString openMessage(const QString& folder)
{
    Tmd module;
    module.tPasajero->setDatabaseName(folder);
    try {
        module.tPasajero->open();
    } catch (const qm::Error& error) {
        // A refused open must leave the table closed. The altered text matches no expected
        // message, so every test that compares messages checks this too.
        if (module.tPasajero->isActive()) {
            return "failed open left the table open: " + error.message();
        }
        return error.message();
    }
    return QString();
}

// Runs check() where file permissions hold: directly, or for root in a child process that
// has given up its rights.
bool withoutRootRights(const std::function<bool()>& check)
{
    // Permission bits do not stop root, so a read-only case run as root would open the file
    // without complaint.
    if (geteuid() != 0) {
        return check();
    }
    // Giving up root cannot be undone within a process, so a child does it and the test program
    // keeps its rights for cleaning up.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user id has changed, the process may no longer change its
        // group. If either step fails, check() does not run and the child reports failure.
        const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && check();
        // _exit() skips the exit handlers and the flushing of buffers copied from the parent,
        // which would otherwise run or print a second time.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Only the exit status comes back: whatever check() assigned to captured variables stays in
    // the child. A child ended by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Tests of refusals build a file in a temporary folder, keep its bytes, try to open it through
// openMessage() and compare both the message and the bytes afterwards. Tests of accepted files go
// on to read or store records, or look at what opening changed in the file. Some cases depend on
// file permissions and run their check through withoutRootRights().
class TestTableOpen : public QObject
{
    Q_OBJECT

private slots:
    void refusedFiles_data()
    {
        QTest::addColumn<QStringList>("schema"); // SQL run on a new file; empty: see `content`
        QTest::addColumn<QByteArray>("content"); // raw bytes when schema is empty
        QTest::addColumn<QString>("message");    // %1 = the file's path
        // Files that cannot be read as a register are named by path, between these two texts.
        // Messages about a single column name the field instead and have no %1.
        const QString cannot = "tPasajero: Cannot open the table file '%1': ";
        const QString restore =
            ". Ask the administrator to restore the register, then start the program again";
        // SQLite itself takes a file of length zero for a new, empty database, so the program has
        // to notice this case on its own.
        QTest::newRow("empty file") << QStringList() << QByteArray()
                                    << cannot + "the file is empty" + restore;
        QTest::newRow("not a database") << QStringList() << QByteArray("Codigo;Nombre\n1;Ana\n")
                                        << cannot + "the file is not a database" + restore;
        QTest::newRow("no pasajero table")
            << QStringList{"CREATE TABLE viajero (Codigo INTEGER PRIMARY KEY)"} << QByteArray()
            << cannot + "it holds no table 'pasajero'" + restore;
        // Ciudad_origen is left out. The message gives the field's label, "Ciudad origen", not the
        // column's name.
        QTest::newRow("missing column")
            << QStringList{"CREATE TABLE pasajero (Codigo INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "Nombre_pasajero VARCHAR(50), Ciudad_destino VARCHAR(50), Fecha_viaje DATE, "
                           "Medio_transporte CHAR(1), Linea_aerea VARCHAR(50), Empresa_transporte "
                           "VARCHAR(50))"}
            << QByteArray() << "tPasajero: Field 'Ciudad origen' not found";
        QTest::newRow("date as text")
            << QStringList{QString(fullSchema).replace("Fecha_viaje DATE", "Fecha_viaje VARCHAR(10)")}
            << QByteArray()
            << "tPasajero: Type mismatch for field 'Fecha viaje', expecting: Date actual: String";
        QTest::newRow("date as integer")
            << QStringList{QString(fullSchema).replace("Fecha_viaje DATE", "Fecha_viaje INTEGER")}
            << QByteArray()
            << "tPasajero: Type mismatch for field 'Fecha viaje', expecting: Date actual: Integer";
        QTest::newRow("name as integer")
            << QStringList{QString(fullSchema).replace("Nombre_pasajero VARCHAR(50)", "Nombre_pasajero INT")}
            << QByteArray()
            << "tPasajero: Type mismatch for field 'Pasajero', expecting: String actual: Integer";
        // The column still holds integers, but without being the primary key it no longer numbers
        // new records, which is what AutoInc asks for.
        QTest::newRow("code not the key")
            << QStringList{QString(fullSchema).replace("INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER")}
            << QByteArray()
            << "tPasajero: Type mismatch for field 'Código', expecting: AutoInc actual: Integer";
        QTest::newRow("code as text")
            << QStringList{QString(fullSchema)
                               .replace("INTEGER PRIMARY KEY AUTOINCREMENT", "TEXT PRIMARY KEY")}
            << QByteArray()
            << "tPasajero: Type mismatch for field 'Código', expecting: AutoInc actual: String";
    }
    void refusedFiles()
    {
        QFETCH(QStringList, schema);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.path() + "/pasajero.db";
        // An empty schema selects the raw bytes, which may be empty themselves, as in the "empty
        // file" row.
        if (schema.isEmpty()) {
            writeBytes(path, content);
        } else {
            makeDatabase(path, schema);
        }
        const QByteArray before = bytesOf(path);
        // QString::arg() warns when the text has no place marker, so the path is filled in only
        // where the message has one.
        QCOMPARE(openMessage(dir.path()), message.contains("%1") ? message.arg(path) : message);
        QCOMPARE(bytesOf(path), before);
    }

    // Offset 0 spoils the text by which SQLite recognises its files. Offset 100 comes right after
    // the file header, where the page holding the schema begins its own header. Offset 4096 starts
    // the second page at SQLite's default page size. The first is thus reported as no database at
    // all, the others as a damaged one.
    void damagedFile_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("reason");
        const QString restore =
            ". Ask the administrator to restore the register, then start the program again";
        QTest::newRow("header") << 0 << "the file is not a database" + restore;
        QTest::newRow("schema page") << 100
                                     << "the file is damaged (database disk image is malformed)" + restore;
        QTest::newRow("table page") << 4096
                                    << "the file is damaged (database disk image is malformed)" + restore;
    }
    void damagedFile()
    {
        QFETCH(int, offset);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.path() + "/pasajero.db";
        makeDatabase(path, {fullSchema});
        QByteArray bytes = bytesOf(path);
        // Sixteen bytes replace sixteen, so the file keeps its length and only the content is
        // wrong.
        bytes.replace(offset, 16, QByteArray(16, '\xA5'));
        writeBytes(path, bytes);
        // Both values go into one arg() call, so a percent sign in the path is not taken for the
        // second marker.
        QCOMPARE(openMessage(dir.path()),
                 QString("tPasajero: Cannot open the table file '%1': %2").arg(path, reason));
        // Compared with the damaged bytes: a refused open must not try to mend the file either.
        QCOMPARE(bytesOf(path), bytes);
    }

    void missingFolderOrFile()
    {
        QTemporaryDir dir;
        const QString missing = dir.path() + "/datos";
        // Here %1 is the folder, not the file. arg() replaces every %1, so the message about the
        // missing folder gets it in both places.
        const QString cannot = "tPasajero: Cannot open the table file '%1/pasajero.db': ";
        const QString restore =
            ". Ask the administrator to restore the register, then start the program again";
        QCOMPARE(openMessage(missing),
                 QString(cannot + "the folder '%1' does not exist" + restore).arg(missing));
        QVERIFY(!QFile::exists(missing));
        QCOMPARE(openMessage(dir.path()),
                 QString(cannot + "the file does not exist" + restore).arg(dir.path()));
        // sqlite3_open() creates a missing file by default; a refused open must not leave such a
        // file behind. The next step also needs the name to be free.
        QVERIFY(!QFile::exists(dir.path() + "/pasajero.db"));

        QVERIFY(QDir(dir.path()).mkdir("pasajero.db"));
        QCOMPARE(openMessage(dir.path()),
                 QString(cannot + "it is a folder, not a file" + restore).arg(dir.path()));
    }

    void extraColumnsAreIgnored()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/pasajero.db";
        // Notas refuses null but has a default. Storing a new record works only if the insert
        // leaves the column out, so that SQLite fills in 'x'; naming it with a null would fail.
        makeDatabase(path, {fullSchema, "ALTER TABLE pasajero ADD COLUMN Notas TEXT NOT NULL DEFAULT 'x'",
                            "INSERT INTO pasajero (Nombre_pasajero, Notas) VALUES ('Ana', 'vip')"});
        Tmd module;
        module.tPasajero->setDatabaseName(dir.path());
        module.tPasajero->open();
        QCOMPARE(module.tPasajeroNombre_pasajero->text(), QString("Ana"));
        module.tPasajero->edit();
        // This update must leave 'vip' alone, though the program has no field for that column.
        module.tPasajeroNombre_pasajero->setText("Ana María");
        module.tPasajero->post();
        module.tPasajero->insert();
        module.tPasajeroNombre_pasajero->setText("Bruno");
        module.tPasajero->post();
        QCOMPARE(module.tPasajero->recordCount(), 2);
        module.tPasajero->close();
        // Read directly through SQLite, because the table offers no way to see Notas.
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT group_concat(Nombre_pasajero || ':' || Notas, ',') FROM pasajero", -1,
                           &stmt, nullptr);
        QCOMPARE(sqlite3_step(stmt), SQLITE_ROW);
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))),
                 QString("Ana María:vip,Bruno:x"));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    // A read-only folder matters even when the file can be written, because SQLite creates its
    // journal or write-ahead log beside the file. When both are read-only, the message speaks of
    // the file.
    void readOnlyFileOrFolder_data()
    {
        QTest::addColumn<bool>("fileReadOnly");
        QTest::addColumn<bool>("folderReadOnly");
        QTest::addColumn<bool>("wal"); // the file already uses write-ahead logging
        QTest::addColumn<QString>("reason");
        const QString readOnlyFile = "the file is read-only, so nothing could be stored in it. Ask the "
                                     "administrator to give you write access to the file, then start the "
                                     "program again";
        QTest::newRow("file") << true << false << true << readOnlyFile;
        QTest::newRow("file, folder") << true << true << true << readOnlyFile;
        const QString readOnlyFolder =
            "the folder '%2' is read-only, so nothing could be stored in the file. "
            "Ask the administrator to give you write access to the folder, then "
            "start the program again";
        QTest::newRow("folder, WAL file") << false << true << true << readOnlyFolder;
        QTest::newRow("folder, journal file") << false << true << false << readOnlyFolder;
    }
    void readOnlyFileOrFolder()
    {
        QFETCH(bool, fileReadOnly);
        QFETCH(bool, folderReadOnly);
        QFETCH(bool, wal);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // The permissions under test go on a folder inside the temporary one, which itself stays
        // writable for its owner.
        const QString folder = dir.path() + "/datos";
        QVERIFY(QDir(dir.path()).mkdir("datos"));
        const QString path = folder + "/pasajero.db";
        // The program's own createTable() makes the write-ahead file, makeDatabase() the one with
        // a rollback journal. The module ends with this block, so the table is closed before the
        // bytes are read and the permissions set.
        if (wal) {
            Tmd module;
            module.tPasajero->setDatabaseName(folder);
            QVERIFY(module.tPasajero->createTable());
        } else {
            makeDatabase(path, {fullSchema});
        }
        const QByteArray before = bytesOf(path);
        // QTemporaryDir gives access to its owner only. Without this the child that gave up root
        // could not even reach the file, and would see a different error.
        QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // The child is not the owner, so what should stay writable is opened to everyone: 0666
        // here and 0777 for the folder. Only the permission under test then stands in the way.
        QVERIFY(chmod(QFile::encodeName(path).constData(), fileReadOnly ? 0444 : 0666) == 0);
        QVERIFY(chmod(QFile::encodeName(folder).constData(), folderReadOnly ? 0555 : 0777) == 0);
        const QString expected = QString("tPasajero: Cannot open the table file '%1': ").arg(path) +
                                 QString(reason).replace("%2", folder);
        QString got;
        // When the check runs in a child, the parent's copy of `got` stays empty. The warning is
        // therefore printed inside the check, where the actual text is known.
        const bool ok = withoutRootRights([&] {
            got = openMessage(folder);
            if (got != expected) {
                qWarning("got: %s", qPrintable(got));
            }
            return got == expected;
        });
        // Comes before the QVERIFY, which returns on failure: QTemporaryDir could not delete the
        // file from a folder still read-only.
        chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY(ok);
        QCOMPARE(bytesOf(path), before);
    }

    void fileLockedByAnotherProgram()
    {
        TempRegister reg(3);
        const QByteArray before = reg.fileBytes();
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(reg.filePath()).constData(), &other), SQLITE_OK);
        // In write-ahead mode BEGIN EXCLUSIVE alone still lets others read. The exclusive locking
        // mode shuts them out completely, so the program cannot even read the schema.
        QCOMPARE(
            sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
            SQLITE_OK);
        const QString message = openMessage(reg.folder());
        // The lock is released before anything is compared, so a failed comparison cannot return
        // with the other connection still open.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(message, QString("tPasajero: Cannot open the table file '%1': the file is locked by another "
                                  "program. Wait until the other program has finished with it, then start "
                                  "this one again")
                              .arg(reg.filePath()));
        QCOMPARE(reg.fileBytes(), before);
    }

    void journalFileIsSwitchedToWriteAheadLog()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/pasajero.db";
        // makeDatabase() leaves the rollback journal in use, so a change of mode found below is
        // the work of open().
        makeDatabase(path, {fullSchema, "INSERT INTO pasajero (Nombre_pasajero) VALUES ('Ana')"});
        Tmd module;
        module.tPasajero->setDatabaseName(dir.path());
        module.tPasajero->open();
        QCOMPARE(module.tPasajeroNombre_pasajero->text(), QString("Ana"));
        // Bytes 18 and 19 are the header's write and read versions: 1 stands for a rollback
        // journal, 2 for the write-ahead log.
        QCOMPARE(bytesOf(path).mid(18, 2), QByteArray("\x02\x02", 2)); // WAL in the header
    }

    // A register says which layout it has where no table shows it (SQLite's user_version):
    // one from before registers said it, with or without its counts, is brought up to this
    // program's layout; one from a newer version is refused and keeps every byte.
    void layouts_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("counted"); // made by 1.0.0, with its counts; or by another tool
        QTest::addColumn<QString>("refusal");
        // A database whose user_version was never set reports 0, so this row and the next differ
        // only in whether the counts exist.
        QTest::newRow("another tool's") << 0 << false << QString();
        QTest::newRow("1.0.0's") << 0 << true << QString();
        QTest::newRow("this version's") << qm::RegisterLayout::File << true << QString();
        // One above the highest layout known is the nearest number that has to be refused.
        QTest::newRow("a newer version's")
            << qm::RegisterLayout::File + 1 << true
            << QStringLiteral("it was made or upgraded by a newer version of "
                              "Quelmora (layout %1; this program, version %2, knows "
                              "layout %3 at most), so this program must be upgraded "
                              "before it opens it. Nothing was changed")
                   .arg(qm::RegisterLayout::File + 1)
                   .arg(QLatin1String(qm::version))
                   .arg(qm::RegisterLayout::File);
    }

    void layouts()
    {
        QFETCH(int, layout);
        QFETCH(bool, counted);
        QFETCH(QString, refusal);
        TempRegister reg(3);
        if (!counted) {
            reg.execute(QStringLiteral("DROP TABLE pasajero_counts"));
        }
        reg.execute(QStringLiteral("PRAGMA user_version = %1").arg(layout));
        const QByteArray before = reg.fileBytes();
        const QString message = openMessage(reg.folder());
        if (refusal.isEmpty()) {
            QCOMPARE(message, QString());
            // Rows that began at 0 must have been raised to the current layout, and the one
            // already there must not have moved. The three records have to survive either way.
            QCOMPARE(reg.value(QStringLiteral("PRAGMA user_version")).toInt(), qm::RegisterLayout::File);
            QCOMPARE(reg.rowCount(), 3);
        } else {
            // Only the reason is compared, since the row does not hold the part of the message
            // that names the file.
            QVERIFY2(message.endsWith(refusal), qPrintable(message));
            QCOMPARE(reg.fileBytes(), before);
        }
    }
};

QTEST_GUILESS_MAIN(TestTableOpen)
#include "test_table_open.moc"
