// The backup tool on a register kept by a PostgreSQL server, run as the administrator runs it:
// the daily copy is one snapshot while another desk writes, a restore is seen by the desks that
// have the register open and refuses their edits in hand on what it changed, no code is ever
// given twice, a register moves between a file and a server keeping every code and field, and
// what cannot be done is refused with the register untouched.
#include "BackupFixture.h"
#include "DailyBackup.h"
#include "ErrorMessage.h"
#include "HostileOperator.h"
#include "PgTestDatabase.h"
#include "PgTestProxy.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"
#include "server/ServerCopy.h"
#include "server/ServerSession.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace backuptest;
using qm::backup::DailyBackup;

namespace {

const char* const Columns =
    "\"Codigo\", \"Nombre_pasajero\", \"Ciudad_origen\", \"Ciudad_destino\", \"Fecha_viaje\", "
    "\"Medio_transporte\", \"Linea_aerea\", \"Empresa_transporte\"";

qm::TableSchema registerSchema()
{
    Tmd module;
    return module.tPasajero->schema();
}

// A register made by `quelmora-init --server`, filled like TempRegister::generate, and a few
// passengers whose names hold what a copy between the stores must carry unchanged.
void installRegister(PgTestDatabase& db, int passengers)
{
    qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
    connection.connect();
    qm::pg::ServerRegister(registerSchema()).install(connection);
    db.execute(
        QStringLiteral(
            "INSERT INTO pasajero (\"Nombre_pasajero\", \"Ciudad_origen\", \"Ciudad_destino\", "
            "\"Fecha_viaje\", "
            "\"Medio_transporte\", \"Linea_aerea\", \"Empresa_transporte\") SELECT 'Pasajero ' || "
            "lpad(g::text, "
            "6, '0'), (ARRAY['Lima','Cusco','Arequipa','Quito','Bogotá','La Paz','Santiago'])[g % 7 + 1], "
            "(ARRAY['Lima','Cusco','Arequipa','Quito','Bogotá','La Paz','Santiago'])[(g + 3) % 7 + 1], "
            "date '2024-01-01' + g % 700, CASE g % 2 WHEN 1 THEN 'A' ELSE 'T' END, CASE g % 2 WHEN 1 THEN "
            "'Aerolínea ' || g % 5 END, CASE g % 2 WHEN 0 THEN 'Transportes ' || g % 5 END "
            "FROM generate_series(1, $1::int) g"),
        {passengers});
}

const QStringList AwkwardNames = {
    QStringLiteral("Tab\there"),    QStringLiteral("Back\\slash \\N"),
    QStringLiteral("Two\nlines\r"), QStringLiteral("Ñandú Ñuñoa Peñalolén Güemes"),
    QString(50, QChar(0x00f1)),     QString()};

void addAwkward(PgTestDatabase& db)
{
    for (const QString& name : AwkwardNames) {
        db.execute(QStringLiteral(
                       "INSERT INTO pasajero (\"Nombre_pasajero\", \"Medio_transporte\") VALUES ($1, 'A')"),
                   {name});
    }
}

// What the server holds, in the shape readContent() gives a register file.
QMap<qint64, QString> serverRows(PgTestDatabase& db)
{
    QMap<qint64, QString> rows;
    for (const QVariantList& row :
         db.rows(QStringLiteral("SELECT %1 FROM pasajero").arg(QLatin1String(Columns)))) {
        QStringList fields;
        for (qsizetype i = 1; i < row.size(); ++i) {
            const QVariant& value = row[i];
            fields.append(value.isNull()                       ? QStringLiteral("<null>")
                          : value.typeId() == QMetaType::QDate ? value.toDate().toString(Qt::ISODate)
                                                               : value.toString());
        }
        rows.insert(row[0].toLongLong(), fields.join(QLatin1Char('\x1f')));
    }
    return rows;
}

qint64 lastCodeGiven(PgTestDatabase& db)
{
    return db
        .value(QStringLiteral(
            "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM \"pasajero_Codigo_seq\""))
        .toLongLong();
}

// The counts a desk takes record numbers from agree with the table.
bool countsAgree(PgTestDatabase& db)
{
    return db
        .value(QStringLiteral("SELECT NOT EXISTS (SELECT \"Codigo\" >> 8, count(*) FROM pasajero GROUP BY 1 "
                              "EXCEPT SELECT bucket, "
                              "records + coalesce((SELECT sum(delta) FROM pasajero_count_changes ch WHERE "
                              "ch.bucket = c.bucket), 0) "
                              "FROM pasajero_counts c WHERE span = 0 AND records > 0) AND (SELECT "
                              "sum(records) FROM pasajero_counts "
                              "WHERE span = 1) + (SELECT coalesce(sum(delta), 0) FROM "
                              "pasajero_count_changes) = (SELECT count(*) "
                              "FROM pasajero)"))
        .toBool();
}

// A desk's "datos" folder pointed at the server, and the data module on it.
struct Desk
{
    explicit Desk(const QString& folder)
    {
        module.tPasajero->setDatabaseName(folder);
        t->open();
    }
    void editName(qint64 codigo, const QString& name)
    {
        QVERIFY(t->locate(QStringLiteral("Codigo"), QString::number(codigo)));
        t->edit();
        module.tPasajeroNombre_pasajero->setText(name);
    }
    Tmd module;
    qm::Table* t = module.tPasajero;
};

// A folder holding a desk's pasajero.servidor for the connection string.
struct ServerFolder
{
    explicit ServerFolder(const QByteArray& conninfo)
    {
        QFile file(path());
        if (file.open(QIODevice::WriteOnly)) {
            file.write("# the agency's register\n" + conninfo + "\n");
        }
    }
    QString folder() const { return dir.path(); }
    QString path() const { return dir.path() + QStringLiteral("/pasajero.servidor"); }
    QTemporaryDir dir;
};

QString copyOf(const QString& registerPath, const QString& folder)
{
    return DailyBackup::run(registerPath, folder, QDate(2026, 3, 1), registerSchema(), {}).copyPath;
}

QStringList safetyCopies(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("pasajero-antes-de-restaurar-*.db")}, QDir::Files);
}

qint64 sqliteCounter(const QString& path)
{
    return Db(path, SQLITE_OPEN_READONLY)
        .text("SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'pasajero'")
        .toLongLong();
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QM_SKIP_WITHOUT_PG();
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    }

    // Another desk adds a passenger and changes fifty others in each of its transactions, without
    // pause, while the copy is taken: the copy holds exactly one of those moments.
    void dailyCopyIsOneSnapshot()
    {
        PgTestDatabase db;
        installRegister(db, 20000);
        addAwkward(db);
        db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" BETWEEN 15000 AND 15009"));
        ServerFolder datos(db.conninfo());
        QTemporaryDir copies;

        std::atomic<bool> stop = false;
        std::atomic<int> rounds = 0;
        std::thread writer([&] {
            qm::pg::Connection desk(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
            desk.connect();
            for (int k = 1; !stop; ++k) {
                desk.execAll("BEGIN");
                desk.exec("INSERT INTO public.pasajero (\"Nombre_pasajero\") VALUES ($1)",
                          {QStringLiteral("W%1").arg(k)});
                desk.exec("UPDATE public.pasajero SET \"Ciudad_destino\" = $1 WHERE \"Codigo\" <= 50",
                          {QStringLiteral("v%1").arg(k)});
                desk.execAll("COMMIT");
                rounds = k;
            }
        });
        QTRY_VERIFY(rounds > 5);
        const ToolRun run =
            runTool({datos.folder(), copies.path()}); // the desk's folder, as the timer gives it
        const int roundsDuring = rounds;
        stop = true;
        writer.join();
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(roundsDuring > 10, "the writer should have kept writing while the copy was taken");

        const QString copy = QDir(copies.path())
                                 .filePath(QStringLiteral("pasajero-servidor-%1.db")
                                               .arg(QDate::currentDate().toString(Qt::ISODate)));
        const std::optional<Content> copied = readContent(copy);
        QVERIFY(copied);
        QCOMPARE(copied->integrity, QStringLiteral("ok"));
        QVERIFY2(run.out.startsWith(QStringLiteral("Copied %1 passengers to ").arg(copied->rows.size())),
                 qPrintable(run.out));
        QCOMPARE(countsProblem(copy), QString());

        // One moment: the fifty passengers show one round's change, and the copy holds that
        // round's new passengers and no later one's.
        const QString destination = copied->rows.value(1).split(QLatin1Char('\x1f')).value(2);
        const int round = destination.mid(1).toInt();
        QVERIFY2(destination.startsWith(QLatin1Char('v')) && round > 0, qPrintable(destination));
        for (qint64 codigo = 1; codigo <= 50; ++codigo) {
            QCOMPARE(copied->rows.value(codigo).split(QLatin1Char('\x1f')).value(2), destination);
        }
        const QMap<qint64, QString> now = serverRows(db);
        int written = 0;
        for (auto it = copied->rows.cbegin(); it != copied->rows.cend(); ++it) {
            if (it.key() > 50) {
                QCOMPARE(it.value(), now.value(it.key())); // every field, the awkward names too
            }
            written += it.value().startsWith(QLatin1Char('W')) ? 1 : 0;
        }
        QCOMPARE(written, round);
        QCOMPARE(copied->rows.size(), qsizetype(20000 - 10 + AwkwardNames.size() + round));
        QVERIFY(copied->counter >= copied->rows.lastKey());
    }

    // Desks have the register open while a copy from before a morning's work is put back: one
    // browsing, one with a correction in hand on a passenger the restore changes back, one on a
    // passenger the restore removes, and one on a passenger the restore leaves alone.
    void desksSeeTheRestore()
    {
        PgTestDatabase db;
        installRegister(db, 100);
        ServerFolder datos(db.conninfo());
        QTemporaryDir copies;
        const QString copy = copyOf(datos.path(), copies.path());
        const QMap<qint64, QString> copied = serverRows(db);
        db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" BETWEEN 10 AND 19"));
        db.execute(QStringLiteral(
            "UPDATE pasajero SET \"Ciudad_origen\" = 'Cambiada' WHERE \"Codigo\" BETWEEN 20 AND 29"));
        db.execute(QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'Nuevo ' || g FROM "
                                  "generate_series(101, 105) g"));

        Desk browsing(datos.folder());
        browsing.t->setRecNo(50);
        QCOMPARE(browsing.t->recordCount(), 95);
        Desk changing(datos.folder());
        changing.editName(25, QStringLiteral("Corregido"));
        Desk removed(datos.folder());
        removed.editName(103, QStringLiteral("Corregido"));
        Desk untouched(datos.folder());
        untouched.editName(60, QStringLiteral("Sin cambios"));

        const ToolRun run = runTool({QStringLiteral("--restore"), copy, datos.path()});
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Restored 100 passengers from ")), qPrintable(run.out));

        // The next move shows the restored register.
        QTRY_COMPARE_WITH_TIMEOUT((browsing.t->moveBy(0), browsing.t->recordCount()), 100, 3000);
        browsing.t->moveBy(1);
        QCOMPARE(browsing.module.tPasajeroCodigo->value().toLongLong(), qint64(61));
        QCOMPARE(browsing.t->recNo(), 61); // with the ten before it back
        QVERIFY(browsing.t->locate(QStringLiteral("Codigo"), QStringLiteral("15")));
        QVERIFY(!browsing.t->locate(QStringLiteral("Codigo"), QStringLiteral("103")));

        QVERIFY2(messageOf([&] {
                     changing.t->post();
                 }).startsWith(QStringLiteral("tPasajero: Record changed by another user")),
                 "a correction of a passenger the restore changed was stored over it");
        QVERIFY(messageOf([&] {
                    removed.t->post();
                }).startsWith(QStringLiteral("tPasajero: Record deleted by another user")));
        untouched.t->post();

        QMap<qint64, QString> expected = copied;
        expected[60] = serverRows(db).value(60);
        QVERIFY(expected[60].startsWith(QStringLiteral("Sin cambios")));
        QCOMPARE(serverRows(db), expected);
        QVERIFY(countsAgree(db));

        // The way back: the undo copy holds the register as it was before.
        const QStringList safety = safetyCopies(copies.path());
        QCOMPARE(safety.size(), 1);
        const std::optional<Content> before = readContent(QDir(copies.path()).filePath(safety[0]));
        QCOMPARE(before->integrity, QStringLiteral("ok"));
        QCOMPARE(before->rows.size(), 95);
        QVERIFY(before->rows.value(25).contains(QStringLiteral("Cambiada")));
        QCOMPARE(before->counter, qint64(105));

        // Codes 101 to 105 were given before the restore: the next passenger gets 106.
        browsing.t->insert();
        browsing.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Después"));
        browsing.t->post();
        QCOMPARE(browsing.module.tPasajeroCodigo->value().toLongLong(), qint64(106));
    }

    // The daily copy with settings of its own copies the server they name, whatever the desk's
    // pasajero.servidor says: an operator pointed it at a database nobody serves.
    void dailyCopyTakesItsOwnSettings()
    {
        PgTestDatabase db;
        installRegister(db, 30);
        ServerFolder datos("host=127.0.0.1 port=1 dbname=otra");
        QTemporaryDir etc;
        const QString settings = etc.path() + QStringLiteral("/copia-diaria.servidor");
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(db.conninfo() + '\n');
        file.close();
        QTemporaryDir copies;
        const ToolRun run =
            runTool({QStringLiteral("--server-settings"), settings, datos.folder(), copies.path()});
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(run.exitCode, 0);
        const QString copy = QDir(copies.path())
                                 .filePath(QStringLiteral("pasajero-servidor-%1.db")
                                               .arg(QDate::currentDate().toString(Qt::ISODate)));
        const std::optional<Content> copied = readContent(copy);
        QVERIFY(copied);
        QCOMPARE(copied->rows.size(), qsizetype(30));
        QCOMPARE(copied->rows, serverRows(db));
    }

    void codesNeverGivenTwice_data()
    {
        QTest::addColumn<bool>("startedAnew");
        QTest::newRow("passengers added after the copy") << false;
        QTest::newRow("register emptied and its numbering restarted") << true;
    }

    // The numbering never goes down, from whichever side the higher code comes.
    void codesNeverGivenTwice()
    {
        QFETCH(bool, startedAnew);
        PgTestDatabase db;
        installRegister(db, 50);
        db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" > 40")); // given, then deleted
        ServerFolder datos(db.conninfo());
        QTemporaryDir copies;
        const QString copy = copyOf(datos.path(), copies.path());
        QCOMPARE(sqliteCounter(copy), qint64(50));
        if (startedAnew) {
            db.execute(QStringLiteral("TRUNCATE pasajero RESTART IDENTITY"));
            db.execute(
                QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('a'), ('b'), ('c')"));
        } else {
            db.execute(QStringLiteral(
                "INSERT INTO pasajero (\"Nombre_pasajero\") SELECT 'n' FROM generate_series(1, 30)"));
        }
        const qint64 highest = std::max<qint64>(lastCodeGiven(db), 50);
        QCOMPARE(runTool({QStringLiteral("--restore"), copy, datos.path()}).exitCode, 0);
        QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM pasajero")).toLongLong(), qint64(40));
        QCOMPARE(lastCodeGiven(db), highest);
        QVERIFY(countsAgree(db));
        QCOMPARE(
            db.value(QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('Nuevo') RETURNING "
                                    "\"Codigo\""))
                .toLongLong(),
            highest + 1);
    }

    void moves_data()
    {
        QTest::addColumn<bool>("toServer");
        QTest::newRow("file register to server register") << true;
        QTest::newRow("server register to file register") << false;
    }

    // The register moves between the stores with the same two commands, every Codigo and field
    // kept, and the numbering continues above the highest code ever given.
    void moves()
    {
        QFETCH(bool, toServer);
        PgTestDatabase db;
        QTemporaryDir copies;
        TempRegister file;
        if (toServer) {
            installRegister(db, 0);
            file.generate(3000);
            for (int i = 0; i < 5; ++i) {
                file.addRows({{AwkwardNames[i], {}, {}, QDate(2025, 1, 1 + i), QStringLiteral("A"), {}, {}}});
            }
            // An empty text where a date goes (another program's doing) is no date on the server.
            file.execute(QStringLiteral("UPDATE pasajero SET Fecha_viaje = '' WHERE Codigo = 7"));
            file.generate(3);
            file.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo % 97 = 0 OR Codigo > 3005"));
        } else {
            installRegister(db, 3000);
            addAwkward(db);
            db.execute(
                QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ('x'), ('y'), ('z')"));
            db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" % 97 = 0 OR \"Codigo\" > 3006"));
        }
        ServerFolder datos(db.conninfo());
        const QString from = toServer ? file.filePath() : datos.path();
        const QString into = toServer ? datos.path() : file.folder(); // a desk's datos folder also names it
        const QString copy = copyOf(from, copies.path());
        QMap<qint64, QString> source = toServer ? readContent(file.filePath())->rows : serverRows(db);
        if (toServer) {
            QStringList seventh = source.value(7).split(QLatin1Char('\x1f'));
            QCOMPARE(seventh.value(3), QString());
            seventh[3] = QStringLiteral("<null>");
            source[7] = seventh.join(QLatin1Char('\x1f'));
        }
        const qint64 highest = toServer ? sqliteCounter(file.filePath()) : lastCodeGiven(db);
        QCOMPARE(highest, qint64(toServer ? 3008 : 3009));

        const ToolRun run = runTool({QStringLiteral("--restore"), copy, into});
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(run.exitCode, 0);
        if (toServer) {
            QCOMPARE(serverRows(db), source);
            QCOMPARE(lastCodeGiven(db), highest);
            QVERIFY(countsAgree(db));
        } else {
            const std::optional<Content> moved = readContent(file.filePath());
            QCOMPARE(moved->integrity, QStringLiteral("ok"));
            QCOMPARE(moved->rows, source);
            QCOMPARE(moved->counter, highest);
            QCOMPARE(countsProblem(file.filePath()), QString());
        }
        // The same day's copy of the register it moved to, in the same folder, keeps the move's
        // copy: the last copy of the old register is never replaced by the first of the new.
        QFile moveCopy(copy);
        QVERIFY(moveCopy.open(QIODevice::ReadOnly));
        const QByteArray moveBytes = moveCopy.readAll();
        moveCopy.close();
        const QString sameDay = copyOf(into, copies.path());
        QVERIFY2(sameDay != copy, qPrintable(sameDay));
        QVERIFY(moveCopy.open(QIODevice::ReadOnly));
        QCOMPARE(moveCopy.readAll(), moveBytes);
        moveCopy.close();
        QCOMPARE(readContent(sameDay)->rows.size(), source.size());

        // A desk on the register it moved to gives the next passenger the next code.
        Desk desk(toServer ? datos.folder() : file.folder());
        QCOMPARE(desk.t->recordCount(), int(source.size()));
        desk.t->insert();
        desk.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Primero después"));
        desk.t->post();
        QCOMPARE(desk.module.tPasajeroCodigo->value().toLongLong(), highest + 1);
    }

    // A server that stops answering in the middle of the daily copy (a frozen machine, a cut
    // network) stops the copy within a short deadline, not the quarter of an hour the server
    // lets one statement work; the copy's folder keeps no half-written copy.
    void silentServerStopsTheCopySoon()
    {
        PgTestDatabase db;
        installRegister(db, 20000);
        PgTestProxy proxy(db.port());
        ServerFolder datos(proxy.conninfo(db));
        QTemporaryDir copies;
        qm::backup::ServerSession session(datos.path(), registerSchema(),
                                          qm::backup::ServerSession::Purpose::Copy);
        proxy.blackhole();
        QElapsedTimer clock;
        clock.start();
        const QString message = messageOf([&] {
            try {
                qm::backup::ServerCopy::snapshot(session, copies.filePath(QStringLiteral("copia.db")));
            } catch (const qm::Error&) {
                throw;
            } catch (const std::exception& error) {
                session.fail(error, QStringLiteral("copying the passengers"));
            }
        });
        QVERIFY2(clock.elapsed() < 25000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(message.contains(QLatin1String("did not answer within 15 seconds")), qPrintable(message));
        QVERIFY(!QFileInfo::exists(copies.filePath(QStringLiteral("copia.db"))));
    }

    void connectionLost_data()
    {
        QTest::addColumn<QByteArray>("statement"); // whose answer is lost
        QTest::addColumn<bool>("restored");
        QTest::newRow("while replacing the passengers") << QByteArray("OVERRIDING SYSTEM VALUE") << false;
        QTest::newRow("while committing") << QByteArray("COMMIT") << true;
    }

    // The connection breaks in the middle of a restore: the server undoes what was not committed,
    // and a restore whose commit went unanswered says it is not known whether it was made, keeps
    // the undo copy, and can simply be run again.
    void connectionLost()
    {
        QFETCH(QByteArray, statement);
        QFETCH(bool, restored);
        PgTestDatabase db;
        installRegister(db, 300);
        PgTestProxy proxy(db.port());
        ServerFolder datos(proxy.conninfo(db));
        QTemporaryDir copies;
        const QString copy = copyOf(datos.path(), copies.path());
        const QMap<qint64, QString> copied = serverRows(db);
        db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" > 250"));
        const QMap<qint64, QString> before = serverRows(db);

        proxy.cutReply(statement);
        const ToolRun run = runTool({QStringLiteral("--restore"), copy, datos.path()});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 1);
        QVERIFY2(run.errLines[0].contains(restored
                                              ? QLatin1String("so it is not known whether it was; run the "
                                                              "restore again")
                                              : QLatin1String("so the register was left as it was")),
                 qPrintable(run.errLines[0]));
        QTRY_COMPARE(serverRows(db), restored ? copied : before);
        QCOMPARE(safetyCopies(copies.path()).size(), restored ? 1 : 0);

        proxy.pass();
        const ToolRun again = runTool({QStringLiteral("--restore"), copy, datos.path()});
        QVERIFY2(again.errLines.isEmpty(), qPrintable(again.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(serverRows(db), copied);
        QVERIFY(countsAgree(db));
        QCOMPARE(lastCodeGiven(db), qint64(300));
    }

    // An operator's objects where everyone may create (public on older servers) are never run by
    // the restore, which the administrator runs, often as a superuser.
    // Objects an operator planted in the schema while it was open: the administrator's copy runs
    // none of them, and the restore refuses to write where they are, naming them, until they are
    // gone.
    void nothingPlantedRunsInCopyOrRestore()
    {
        PgTestDatabase db;
        installRegister(db, 200);
        ServerFolder datos(db.conninfo());
        QTemporaryDir copies;
        const QString copy = copyOf(datos.path(), copies.path());
        const QMap<qint64, QString> copied = serverRows(db);
        db.execute(
            QStringLiteral("UPDATE pasajero SET \"Nombre_pasajero\" = 'Cambiado' WHERE \"Codigo\" < 20"));
        db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" > 190"));
        const QByteArray login = db.createLogin();
        db.execute(QStringLiteral("GRANT quelmora_operadores TO \"%1\"").arg(QString::fromUtf8(login)));
        plantHostileOperators(db, login);
        plantCatalogOperators(db, login);
        db.execute(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
        const QMap<qint64, QString> changed = serverRows(db);

        QTemporaryDir daily;
        const ToolRun copied2 = runTool({datos.path(), daily.path()});
        QVERIFY2(copied2.exitCode == 0, qPrintable(copied2.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(hostileOperatorsWon(db, login), QString());

        const ToolRun refused = runTool({QStringLiteral("--restore"), copy, datos.path()});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.errLines.join(QLatin1Char('\n'))
                         .contains(QLatin1String("operator public.=(oid,regclass)")) &&
                     refused.errLines.join(QLatin1Char('\n'))
                         .contains(QLatin1String("The register was not touched")),
                 qPrintable(refused.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(serverRows(db), changed);
        QCOMPARE(hostileOperatorsWon(db, login), QString());

        db.execute(QStringLiteral("DROP OWNED BY \"%1\"").arg(QString::fromUtf8(login)));
        const ToolRun run = runTool({QStringLiteral("--restore"), copy, datos.path()});
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(serverRows(db), copied);
    }

    // A date an older register let in cannot go into a copy, which could not be restored: the
    // copy fails and says which passenger, and leaves no file.
    void copyRefusesADateItCouldNotRestore()
    {
        PgTestDatabase db;
        installRegister(db, 20);
        db.execute(QStringLiteral("ALTER TABLE pasajero DROP CONSTRAINT \"pasajero_Fecha_viaje_range\""));
        db.execute(QStringLiteral("UPDATE pasajero SET \"Fecha_viaje\" = 'infinity' WHERE \"Codigo\" = 7"));
        ServerFolder datos(db.conninfo());
        QTemporaryDir copies;
        const ToolRun run = runTool({datos.path(), copies.path()});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 1);
        QVERIFY2(run.errLines[0].contains(QLatin1String("passenger 7 on the server")) &&
                     run.errLines[0].contains(QLatin1String("'infinity'")),
                 qPrintable(run.errLines[0]));
        QCOMPARE(folderBytes(copies.path()), (QMap<QString, QByteArray>()));
    }

    void restoreAndLostSaves_data()
    {
        QTest::addColumn<bool>("copyHoldsTheSave");
        QTest::newRow("copy from before the save") << false;
        QTest::newRow("copy from after the save") << true;
    }

    // A desk lost the answer to a save, and a copy is restored before it saves again: the
    // passenger ends up stored once, whether the restore took it away or put it back.
    void restoreAndLostSaves()
    {
        QFETCH(bool, copyHoldsTheSave);
        PgTestDatabase db;
        installRegister(db, 10);
        ServerFolder datos(db.conninfo());
        QTemporaryDir copies;
        QString copy = copyOf(datos.path(), copies.path());
        PgTestProxy proxy(db.port());
        ServerFolder deskFolder(proxy.conninfo(db));
        Desk desk(deskFolder.folder());
        desk.t->insert();
        desk.module.tPasajeroNombre_pasajero->setText(QStringLiteral("Zoe"));
        proxy.cutReply("pasajero_save", true);
        QVERIFY(
            messageOf([&] { desk.t->post(); }).contains(QStringLiteral("not known whether it was stored")));
        if (copyHoldsTheSave) {
            QFile::remove(copy);
            copy = copyOf(datos.path(), copies.path());
        }
        const ToolRun run = runTool({QStringLiteral("--restore"), copy, datos.path()});
        QVERIFY2(run.errLines.isEmpty(), qPrintable(run.errLines.join(QLatin1Char('\n'))));
        QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM pasajero WHERE \"Codigo\" > 10")).toLongLong(),
                 copyHoldsTheSave ? 1 : 0);

        proxy.pass();
        QCOMPARE(messageOf([&] { desk.t->post(); }), QString());
        QCOMPARE(db.value(QStringLiteral("SELECT count(*) FROM pasajero WHERE \"Codigo\" > 10")).toLongLong(),
                 1);
        QCOMPARE(desk.module.tPasajeroCodigo->value().toLongLong(),
                 db.value(QStringLiteral("SELECT max(\"Codigo\") FROM pasajero")).toLongLong());
        QCOMPARE(desk.module.tPasajeroNombre_pasajero->text(), QStringLiteral("Zoe"));
    }

    // A copy taken by a login that may read the passengers but not the numbering of the codes
    // would not know the codes given and deleted since its highest one: refused, and no file.
    void copyNeedsTheNumbering()
    {
        PgTestDatabase db;
        installRegister(db, 30);
        db.execute(QStringLiteral("DELETE FROM pasajero WHERE \"Codigo\" > 25"));
        const QByteArray login = db.createLogin();
        db.execute(QStringLiteral("GRANT SELECT ON pasajero TO \"%1\"").arg(QString::fromUtf8(login)));
        ServerFolder datos(db.conninfo({{"user", login}}));
        QTemporaryDir copies;
        const ToolRun run = runTool({datos.folder(), copies.path()});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 1);
        QVERIFY2(run.errLines[0].contains(QLatin1String("may not read the numbering of the codes")) &&
                     run.errLines[0].contains(QLatin1String("quelmora_operadores")),
                 qPrintable(run.errLines[0]));
        QCOMPARE(QDir(copies.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void refused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // what the one line on standard error holds
        QTest::newRow("an operator's login") << "operator"
                                             << "may not restore the register on the server 127.0.0.1:";
        QTest::newRow("damaged copy") << "damaged"
                                      << "cannot be restored: it is damaged (";
        QTest::newRow("empty copy") << "empty"
                                    << "cannot be restored: it is empty; the register was not touched";
        QTest::newRow("another program's database")
            << "foreign"
            << "cannot be restored: it holds no table 'pasajero', so it is not a register";
        QTest::newRow("a name too long for the register")
            << "long"
            << "cannot be restored: the server does not take its passengers (";
        QTest::newRow("a travel date that is not a date")
            << "date"
            << "cannot be restored: passenger 150 has '31/12/2024' as its ";
        QTest::newRow("no register on the server")
            << "no table"
            << "holds no register: its database has no table 'pasajero'";
        QTest::newRow("both registers in the folder") << "both"
                                                      << "holds both 'pasajero.db' and 'pasajero.servidor'";
        QTest::newRow("nobody listens") << "closed port"
                                        << "cannot connect to the register's server 127.0.0.1:1 ";
    }

    // Each refusal is one line; the register on the server and the copies' folder stay as they were.
    void refused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        PgTestDatabase db;
        TempRegister file(200);
        QTemporaryDir copies;
        QString copy = copyOf(file.filePath(), copies.path());
        if (kind != QLatin1String("no table")) {
            installRegister(db, 120);
        }
        QByteArray conninfo = db.conninfo();
        if (kind == QLatin1String("operator")) {
            const QByteArray login = db.createLogin();
            db.execute(QStringLiteral("GRANT quelmora_operadores TO \"%1\"").arg(QString::fromUtf8(login)));
            conninfo = db.conninfo({{"user", login}});
        } else if (kind == QLatin1String("closed port")) {
            conninfo = db.conninfo({{"port", "1"}});
        } else if (kind == QLatin1String("long")) {
            file.execute(QStringLiteral(
                "UPDATE pasajero SET Nombre_pasajero = printf('%.51c', 'x') WHERE Codigo = 150"));
            copy = copyOf(file.filePath(), copies.path());
        } else if (kind == QLatin1String("date")) {
            file.execute(QStringLiteral("UPDATE pasajero SET Fecha_viaje = '31/12/2024' WHERE Codigo = 150"));
            copy = copyOf(file.filePath(), copies.path());
        } else if (kind != QLatin1String("no table") && kind != QLatin1String("both")) {
            QFile original(copy);
            QVERIFY(original.open(QIODevice::ReadOnly));
            QByteArray bytes = original.readAll();
            original.close();
            copy = copies.path() + QStringLiteral("/traida.db");
            QFile damaged(copy);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            if (kind == QLatin1String("damaged")) {
                for (qsizetype i = 2 * 4096; i < bytes.size(); i += 11) {
                    bytes[i] = char(0xa5);
                }
                damaged.write(bytes);
            }
            damaged.close();
            if (kind == QLatin1String("foreign")) {
                Db other(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
                QVERIFY(other.exec("CREATE TABLE cliente (id INTEGER PRIMARY KEY, nombre TEXT)"));
            }
        }
        ServerFolder datos(conninfo);
        QString target = datos.path();
        if (kind == QLatin1String("both")) {
            QFile::copy(file.filePath(), datos.folder() + QStringLiteral("/pasajero.db"));
            target = datos.folder();
        }
        const QMap<qint64, QString> before =
            kind == QLatin1String("no table") ? QMap<qint64, QString>() : serverRows(db);
        const qint64 lastBefore = kind == QLatin1String("no table") ? 0 : lastCodeGiven(db);
        const QMap<QString, QByteArray> copiesBefore = folderBytes(copies.path());

        const ToolRun run = runTool({QStringLiteral("--restore"), copy, target});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines.size(), 1);
        QVERIFY2(run.errLines[0].startsWith(QLatin1String("quelmora-backup: ")) &&
                     run.errLines[0].contains(message),
                 qPrintable(run.errLines[0]));
        if (kind == QLatin1String("operator")) {
            QVERIFY2(run.errLines[0].contains(QLatin1String("Run it as the administrator's login")),
                     qPrintable(run.errLines[0]));
        }
        if (kind != QLatin1String("no table")) {
            QCOMPARE(serverRows(db), before);
            QCOMPARE(lastCodeGiven(db), lastBefore);
        }
        QCOMPARE(folderBytes(copies.path()), copiesBefore); // no undo copy either

        // The daily copy refuses the same server, folder or login it cannot use, and leaves no file.
        if (kind == QLatin1String("no table") || kind == QLatin1String("both") ||
            kind == QLatin1String("closed port")) {
            const ToolRun daily = runTool({target, copies.path()});
            QCOMPARE(daily.exitCode, 1);
            QCOMPARE(daily.errLines.size(), 1);
            QVERIFY2(daily.errLines[0].contains(message), qPrintable(daily.errLines[0]));
            QCOMPARE(folderBytes(copies.path()), copiesBefore);
        }
    }
};

QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
