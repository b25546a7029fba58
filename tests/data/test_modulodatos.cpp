// The data module: its components as the windows name them, and where it opens the register.
#include "ChildProgram.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/DataSource.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

// Checks Tmd without a window: the names and wiring of its components, the rule that turns the
// executable's path into the data folder, and opening, writing and failing against real registers
// on disk. Tests that need a module build their own, so no table state passes from one to the
// next. Those that need a new register run quelmora-init as a child process first, then point
// tPasajero at the folder with setDatabaseName before open. Declaring FieldKind as a metatype lets
// the fields test carry it in a data column.
Q_DECLARE_METATYPE(qm::FieldKind)

class TestModuloDatos : public QObject
{
    Q_OBJECT

private slots:
    // Inspects a module that was only constructed, so everything compared here must be in place
    // before any folder or register is known.
    void components()
    {
        Tmd module;
        QCOMPARE(module.objectName(), QString("md"));
        QCOMPARE(module.dbtPasajero->objectName(), QString("dbtPasajero"));
        QCOMPARE(module.tPasajero->objectName(), QString("tPasajero"));
        // Compares pointers, not names: the data source must be wired to this module's own table.
        QCOMPARE(module.dbtPasajero->table(), module.tPasajero);
        QVERIFY(module.dbtPasajero->autoEdit());
        QCOMPARE(module.tPasajero->state(), qm::TableState::Closed);
        QCOMPARE(module.tPasajero->tableName(), QString("pasajero.db"));
        // findChild searches the QObject tree by object name, so this holds only if the field is a
        // descendant of the module and carries the same name as its member.
        QCOMPARE(module.findChild<QObject*>("tPasajeroFecha_viaje"), module.tPasajeroFecha_viaje);
    }

    // Each row gives a field's position in the table together with its expected properties.
    // Reordering the module's fields breaks these rows even when nothing else about them changes.
    void fields_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qm::FieldKind>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("right");
        using K = qm::FieldKind;
        // The one field that is both read-only and right-aligned; the other rows expect false for
        // both.
        QTest::newRow("Codigo") << 0 << "Codigo" << K::AutoInc << 0 << "Código" << 5 << true << true;
        QTest::newRow("Nombre") << 1 << "Nombre_pasajero" << K::String << 50 << "Pasajero" << 20 << false
                                << false;
        QTest::newRow("Origen") << 2 << "Ciudad_origen" << K::String << 50 << "Ciudad origen" << 15 << false
                                << false;
        QTest::newRow("Destino") << 3 << "Ciudad_destino" << K::String << 50 << "Ciudad destino" << 15
                                 << false << false;
        QTest::newRow("Fecha") << 4 << "Fecha_viaje" << K::Date << 0 << "Fecha viaje" << 10 << false << false;
        // A one-character field: size and display width are both 1, while the other String fields
        // hold 50 characters and show fewer.
        QTest::newRow("Medio") << 5 << "Medio_transporte" << K::String << 1 << "Medio transporte" << 1
                               << false << false;
        QTest::newRow("Linea") << 6 << "Linea_aerea" << K::String << 50 << "Línea aérea" << 15 << false
                               << false;
        QTest::newRow("Empresa") << 7 << "Empresa_transporte" << K::String << 50 << "Empresa transporte" << 15
                                 << false << false;
    }
    // Runs once per row against a fresh, unopened module, so these properties cannot come from a
    // register.
    void fields()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(qm::FieldKind, kind);
        QFETCH(int, size);
        QFETCH(QString, label);
        QFETCH(int, width);
        QFETCH(bool, readOnly);
        QFETCH(bool, right);
        Tmd module;
        qm::Field* field = module.tPasajero->fields().at(index);
        // The object name is the table's name followed directly by the field's, for example
        // tPasajeroFecha_viaje for Fecha_viaje.
        QCOMPARE(field->objectName(), "tPasajero" + name);
        QCOMPARE(field->fieldName(), name);
        QCOMPARE(field->kind(), kind);
        QCOMPARE(field->size(), size);
        QCOMPARE(field->displayLabel(), label);
        QCOMPARE(field->displayWidth(), width);
        QCOMPARE(field->isReadOnly(), readOnly);
        // Masks out the horizontal right bit, so a vertical alignment flag set beside it does not
        // affect the result.
        QCOMPARE(bool(field->alignment() & Qt::AlignRight), right);
        QVERIFY(field->isVisible());
        // Lookup ignores case: "fecha_viaje" must return the very field named Fecha_viaje.
        QCOMPARE(module.tPasajero->findField(name.toLower()), field);
    }

    // The rule under test replaces the last part of the path with "datos" and leaves all before it
    // untouched, separators included.
    void dataFolderIsBesideTheExecutable_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/opt/quelmora/quelmora" << "/opt/quelmora/datos";
        QTest::newRow("non-ASCII") << "/home/José/Agencia Ñandú/quelmora" << "/home/José/Agencia Ñandú/datos";
#ifdef Q_OS_WIN
        QTest::newRow("drive") << "C:/Program Files/Quelmora/quelmora.exe" << "C:/Program Files/Quelmora/datos";
        QTest::newRow("backslashes") << "C:\\Users\\José\\Quelmora\\quelmora.exe"
                                     << "C:\\Users\\José\\Quelmora\\datos";
        // The last separator is a backslash here, so the cut falls after "D:/Agencia\" and the
        // mixed separators survive as they are.
        QTest::newRow("mixed") << "D:/Agencia\\quelmora.exe" << "D:/Agencia\\datos";
        // With no slash at all the drive's colon ends the kept part. The result stays relative to
        // the current folder of drive E; "E:/datos" would be another place.
        QTest::newRow("drive only") << "E:quelmora.exe" << "E:datos";
        QTest::newRow("network share") << "\\\\servidor\\agencia\\quelmora.exe"
                                       << "\\\\servidor\\agencia\\datos";
#else
        // Outside Windows only the slash separates folders, so "a\b:c" is one folder name. Turning
        // its backslash into a slash would point at a different folder.
        QTest::newRow("backslash and colon are plain characters")
            << "/srv/a\\b:c/quelmora" << "/srv/a\\b:c/datos";
#endif
    }

    void dataFolderIsBesideTheExecutable()
    {
        QFETCH(QString, executable);
        QFETCH(QString, folder);
        QCOMPARE(Tmd::dataFolderOf(executable), folder);
    }

    void dataModuleCreateOpensDatosBesideTheExecutable()
    {
        // Depends on the application object that the test's main creates; applicationDirPath needs
        // one.
        const QString expected = QCoreApplication::applicationDirPath() + "/datos";
        QCOMPARE(Tmd::dataFolder(), expected);
        Tmd module;
        // The test relies on the open failing, which a real register at that place would prevent.
        if (QFile::exists(expected + "/pasajero.db")) {
            QSKIP("a register already lies beside the test executable");
        }
        try {
            module.DataModuleCreate();
            QFAIL("open should fail without a register");
        } catch (const qm::Error& error) {
            // Named as the system names paths: with backslashes on Windows.
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(expected + "/pasajero.db")),
                     qPrintable(error.message()));
        }
        // The folder is assigned before the open is tried and stays set after the failure, while
        // the table remains Closed.
        QCOMPARE(module.tPasajero->databaseName(), expected);
        QCOMPARE(module.tPasajero->state(), qm::TableState::Closed);
    }

    // An edit still pending when the module is destroyed must be dropped, not posted. If it were
    // posted, the query would return "Sin guardar" in place of the generated name.
    void destroyingTheModuleClosesTheTable()
    {
        TempRegister reg(2);
        // Allocated by hand so that the destructor runs before the register is queried; reg
        // outlives the module and can still read it.
        auto* module = new Tmd;
        reg.openWith(module->tPasajero);
        module->tPasajero->edit();
        module->tPasajeroNombre_pasajero->setText("Sin guardar");
        delete module;
        QCOMPARE(reg.value("SELECT Nombre_pasajero FROM pasajero WHERE Codigo = 1").toString(),
                 TempRegister::generatedRow(1).nombre);
    }

    static QString initTool()
    {
        // Given a list of folders, findExecutable looks only there and not in PATH, so an
        // installed copy is never picked up. It returns an empty string when nothing is found,
        // which callers turn into a skip.
        return QStandardPaths::findExecutable("quelmora-init", {QCoreApplication::applicationDirPath()});
    }

    // A desk's folders: a user called José, spaces, and on Windows the path as the system writes
    // it, with backslashes.
    void registerInAnyFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("native");
        QTest::newRow("non-ASCII") << "Usuarios/José Ñandú/Quelmora" << false;
        QTest::newRow("spaces") << "Program Files (x86)/Quelmora" << false;
        // Only on Windows does this differ from a plain path; elsewhere toNativeSeparators returns
        // its input unchanged.
        QTest::newRow("system's separators") << "Usuarios/José/Agencia" << true;
    }

    // Creates a register in the folder, writes through one module, reads back through a second,
    // then moves the folder away and expects a third module to fail with the full path in its
    // message.
    void registerInAnyFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, native);
        const QString tool = initTool();
        if (tool.isEmpty()) {
            QSKIP("quelmora-init is not built");
        }
        QTemporaryDir dir;
        QString datos = dir.path() + "/" + folder + "/datos";
        if (native) {
            datos = QDir::toNativeSeparators(datos);
        }
        // Nothing below the temporary folder exists yet, so the tool has to create the whole chain
        // of folders as well as the file.
        QCOMPARE(ChildProgram::execute(tool, {datos + QDir::separator() + "pasajero.db"}), 0);
        {
            // The inner scope destroys the writing module before the next one opens, so the name
            // read back comes from the register and not from memory.
            Tmd module;
            module.tPasajero->setDatabaseName(datos);
            module.tPasajero->open();
            module.tPasajero->insert();
            module.tPasajeroNombre_pasajero->setText("José Ñandú");
            module.tPasajero->post();
        }
        Tmd module;
        module.tPasajero->setDatabaseName(datos);
        module.tPasajero->open();
        QCOMPARE(module.tPasajeroNombre_pasajero->text(), QString("José Ñandú"));

        // A missing register is named as the system writes paths.
        QVERIFY(QDir(dir.path() + "/" + folder).rename("datos", "otros"));
        Tmd other;
        other.tPasajero->setDatabaseName(datos);
        try {
            other.tPasajero->open();
            QFAIL("open should fail without the folder");
        } catch (const qm::Error& error) {
            // Built again from its parts and then converted, so the expected text is the same
            // whether or not the row passed native separators.
            const QString named = QDir::toNativeSeparators(dir.path() + "/" + folder + "/datos");
            // The quotes are part of the match: they prove that the message holds the complete
            // path with nothing before or after it.
            QVERIFY2(error.message().contains("'" + named + QDir::separator() + "pasajero.db'"),
                     qPrintable(error.message()));
        }
    }

#ifndef QM_WITH_POSTGRESQL
    // A build without the server store (the Windows one, for now) pointed at a server: one clear
    // message naming the server file, and nothing created in its place.
    void serverFileInABuildWithoutServers()
    {
        QTemporaryDir dir;
        const QString datos = dir.path() + "/José/datos";
        QVERIFY(QDir().mkpath(datos));
        QFile server(datos + "/pasajero.servidor");
        QVERIFY(server.open(QIODevice::WriteOnly));
        server.write("host=agencia dbname=quelmora\n");
        // Closing flushes the text to disk before the module looks at the folder.
        server.close();
        Tmd module;
        module.tPasajero->setDatabaseName(datos);
        try {
            module.tPasajero->open();
            QFAIL("open should refuse a server in this build");
        } catch (const qm::Error& error) {
            // Compares the whole message, table name prefix included, so any rewording in the
            // program must be repeated here.
            QCOMPARE(error.message(),
                     QString("tPasajero: Cannot open the register named by '%1': this build of the program "
                             "keeps the register in the file 'pasajero.db' only, not on a server. Ask the "
                             "administrator to install the program for desks on a server, then start the "
                             "program again")
                         .arg(QDir::toNativeSeparators(datos + "/pasajero.servidor")));
        }
        QCOMPARE(module.tPasajero->state(), qm::TableState::Closed);
        QVERIFY(!QFile::exists(datos + "/pasajero.db"));
    }
#endif

    // Running the tool on an existing path must succeed and leave the file byte for byte as it
    // was. Exit code 0 therefore does not tell a caller whether a register was created.
    void initToolCreatesOnlyWhereNoFileIs()
    {
        const QString tool = initTool();
        if (tool.isEmpty()) {
            QSKIP("quelmora-init is not built");
        }
        QTemporaryDir dir;
        const QString path = dir.path() + "/nuevo/datos/pasajero.db";
        QCOMPARE(ChildProgram::execute(tool, {path}), 0);
        Tmd module;
        module.tPasajero->setDatabaseName(dir.path() + "/nuevo/datos");
        module.tPasajero->open();
        QVERIFY(module.tPasajero->isEmpty());
        // A saved record makes the file differ from a newly created one, so replacing it would
        // show in the byte comparison.
        module.tPasajero->insert();
        module.tPasajeroNombre_pasajero->setText("Ana");
        module.tPasajero->post();
        // Closed before the raw bytes are read, so that the table no longer holds the file while
        // it is compared.
        module.tPasajero->close();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QCOMPARE(ChildProgram::execute(tool, {path}), 0);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);

        // Not even a foreign file is replaced.
        const QString other = dir.path() + "/otro/pasajero.db";
        QDir().mkpath(dir.path() + "/otro");
        QFile foreign(other);
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("not a register");
        foreign.close();
        QCOMPARE(ChildProgram::execute(tool, {other}), 0);
        QVERIFY(foreign.open(QIODevice::ReadOnly));
        QCOMPARE(foreign.readAll(), QByteArray("not a register"));
    }

#ifndef Q_OS_WIN
    // Made by root (umask 022) in a desk's shared folder, the register must still take the
    // operators' saves; a folder nobody shares keeps the maker's umask.
    void initToolSharesTheRegisterWithTheFolderGroup_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("folderGroup");
        // The leading 2 is the set-group-ID bit, which gives new files the folder's group. Umask
        // 022 alone would turn 0666 into 0644; the group's write bit must be added and the others'
        // read bit removed to reach 0660.
        QTest::newRow("desk folder, root's umask") << 02770 << 022 << 0660 << true;
        QTest::newRow("group folder open to others") << 0775 << 022 << 0664 << true;
        QTest::newRow("group folder, strict umask") << 0770 << 077 << 0660 << true;
        // The group cannot write to this folder, so the plain result stands: 0666 without 022 is
        // 0644. The file's group is not checked for this row.
        QTest::newRow("private folder") << 0755 << 022 << 0644 << false;
    }

    void initToolSharesTheRegisterWithTheFolderGroup()
    {
        QFETCH(int, folderMode);
        // This local hides the system function of the same name, hence the :: on the calls below.
        QFETCH(int, umask);
        QFETCH(int, fileMode);
        QFETCH(bool, folderGroup);
        const QString tool = initTool();
        if (tool.isEmpty()) {
            QSKIP("quelmora-init is not built");
        }
        QTemporaryDir dir;
        const QString datos = dir.path() + "/datos";
        QVERIFY(QDir().mkpath(datos));
        const QByteArray folder = QFile::encodeName(datos);
        // Root can hand the folder to a group of which the maker is not a member, as on a desk.
        const gid_t group = geteuid() == 0 ? gid_t(65534) : getegid();
        // An owner of -1 leaves the owner unchanged and sets only the group. Without root a
        // process may hand a folder only to a group it belongs to, so its own group is used then.
        QCOMPARE(::chown(folder.constData(), uid_t(-1), group), 0);
        // Set after the group, because changing the group may clear the set-group-ID bit on some
        // systems. Unlike mkpath, chmod is not reduced by the umask.
        QCOMPARE(::chmod(folder.constData(), mode_t(folderMode)), 0);
        // The umask belongs to the whole process and is inherited by the child. The old value is
        // put back before the exit code is checked, since a failing QCOMPARE returns at once and
        // would leave later tests with the wrong mask.
        const mode_t before = ::umask(mode_t(umask));
        const int rc = ChildProgram::execute(tool, {datos + "/pasajero.db"});
        ::umask(before);
        QCOMPARE(rc, 0);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(datos + "/pasajero.db").constData(), &info), 0);
        // The mask drops the file type but keeps the set-ID and sticky bits, so the register must
        // not carry any of those either.
        QCOMPARE(int(info.st_mode & 07777), fileMode);
        if (folderGroup) {
            QCOMPARE(info.st_gid, group);
        }
    }
#endif
};

// Supplies a main with a QCoreApplication and no GUI, so the tests run without a display. The moc
// include below is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestModuloDatos)
#include "test_modulodatos.moc"
