// A read of the store that fails right after Post, Cancel or Delete has done its work: the table
// is in browse state all the same, shows what is stored, and a record is never stored twice.
#include "ErrorMessage.h"
#include "RecordingLink.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/DataSource.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QDir>
#include <QTest>
#include <functional>
#include <sqlite3.h>

using qm::TableState;

namespace {

// Makes the table's own connection fail its statements on demand, as a disk or a damaged file
// would: every statement it starts is interrupted, either at once or from the first statement
// after its next committed write.
class ReadFaults
{
public:
    enum class Mode
    {
        Off,
        Now,
        AfterNextCommit
    };

    // The connection opened while `open` runs is taken to be the table's.
    explicit ReadFaults(const std::function<void()>& open)
    {
        s_opened = nullptr;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&capture));
        open();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&capture));
        m_db = s_opened;
        Q_ASSERT(m_db);
        sqlite3_progress_handler(m_db, 1, &progress, this);
        sqlite3_commit_hook(m_db, &committing, this);
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &starting, this);
    }

    void set(Mode mode)
    {
        m_mode = mode;
        m_committed = false;
        m_failing = mode == Mode::Now;
    }

private:
    static int capture(sqlite3* db, const char**, const sqlite3_api_routines*)
    {
        s_opened = db;
        return SQLITE_OK;
    }
    static int progress(void* self) { return static_cast<ReadFaults*>(self)->m_failing ? 1 : 0; }
    static int committing(void* self)
    {
        static_cast<ReadFaults*>(self)->m_committed = true;
        return 0;
    }
    // Armed only when the next statement starts: the committing one must finish unharmed.
    static int starting(unsigned, void* context, void*, void*)
    {
        auto* self = static_cast<ReadFaults*>(context);
        if (self->m_mode == Mode::AfterNextCommit && self->m_committed) {
            self->m_failing = true;
        }
        return 0;
    }

    static inline sqlite3* s_opened = nullptr;
    sqlite3* m_db = nullptr;
    Mode m_mode = Mode::Off;
    bool m_committed = false;
    bool m_failing = false;
};

struct Fixture
{
    Fixture()
        : reg({
              {"Ana Díaz", "Lima", "Cusco", QDate(2024, 5, 1), "A", "LATAM", ""},
              {"Bruno Paz", "Quito", "Lima", QDate(2024, 6, 2), "T", "", "Cruz del Sur"},
              {"Carla Ruiz", "Cusco", "Puno", QDate(2024, 7, 3), "T", "", "Civa"},
          }),
          faults([this] { reg.openWith(t); })
    {
        link.setDataSource(module.dbtPasajero);
    }
    QString name() const { return module.tPasajeroNombre_pasajero->text(); }
    QString stored(const QString& column, int codigo) const
    {
        return reg.value(QString("SELECT %1 FROM pasajero WHERE Codigo = ?").arg(column), {codigo})
            .toString();
    }

    TempRegister reg;
    Tmd module;
    qm::Table* t = module.tPasajero;
    ReadFaults faults;
    RecordingLink link;
};

const QString notEditingMessage = "tPasajero: Dataset not in edit or insert mode";

} // namespace

class TestTableFailedReads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain)); }

    void postStoresOnceWhenTheReadBackFails_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::newRow("new passenger") << true;
        QTest::newRow("correction") << false;
    }
    void postStoresOnceWhenTheReadBackFails()
    {
        QFETCH(bool, inserting);
        Fixture f;
        f.t->moveBy(1);
        inserting ? f.t->insert() : f.t->edit();
        f.module.tPasajeroNombre_pasajero->setText("Dora Vega");
        f.link.events.clear();

        f.faults.set(ReadFaults::Mode::AfterNextCommit);
        QCOMPARE(messageOf([&] { f.t->post(); }),
                 QString("tPasajero: Error in the table file '%1': interrupted. If this message comes back, "
                         "tell the administrator")
                     .arg(QDir::toNativeSeparators(f.reg.filePath())));
        QCOMPARE(f.t->state(), TableState::Browse);
        QVERIFY(!f.t->isModified());
        QVERIFY(f.link.events.contains("state"));
        QVERIFY(f.link.events.contains("dataset"));
        const int codigo = inserting ? 4 : 2;
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString::number(codigo));
        QCOMPARE(f.name(), QString("Dora Vega"));
        QCOMPARE(f.stored("Nombre_pasajero", codigo), QString("Dora Vega"));

        // "Guardar" pressed again stores nothing more and is not taken for another user's change.
        f.faults.set(ReadFaults::Mode::Off);
        QCOMPARE(messageOf([&] { f.t->post(); }), notEditingMessage);
        QCOMPARE(f.reg.rowCount(), inserting ? 4 : 3);
        f.t->edit();
        f.module.tPasajeroCiudad_origen->setText("Tumbes");
        f.t->post();
        QCOMPARE(f.stored("Ciudad_origen", codigo), QString("Tumbes"));
        QCOMPARE(f.t->recordCount(), inserting ? 4 : 3);
        QCOMPARE(f.t->recNo(), inserting ? 4 : 2);
    }

    // Insert that could not start leaves the bound controls unable to reach the record that is
    // current: a change they start asks for the new record again, and Cancel drops the wish
    // without reading anything.
    void failedInsertNeverEditsTheCurrentRecord()
    {
        Fixture f;
        f.t->moveBy(1);
        f.faults.set(ReadFaults::Mode::Now);
        QVERIFY(!messageOf([&] { f.t->insert(); }).isEmpty());
        QCOMPARE(f.t->state(), TableState::Browse);
        QVERIFY(f.t->isInsertPending());
        QVERIFY(f.link.events.contains("state"));
        QVERIFY(!messageOf([&] { f.module.dbtPasajero->edit(); }).isEmpty());
        QCOMPARE(f.t->state(), TableState::Browse);

        f.faults.set(ReadFaults::Mode::Off);
        QVERIFY(f.module.dbtPasajero->edit());
        QCOMPARE(f.t->state(), TableState::Insert);
        QVERIFY(!f.t->isInsertPending());
        QCOMPARE(f.name(), QString());
        f.module.tPasajeroNombre_pasajero->setText("Nuevo");
        f.t->post();
        QCOMPARE(f.reg.rowCount(), 4);
        QCOMPARE(f.stored("Nombre_pasajero", 2), QString("Bruno Paz"));
        QCOMPARE(f.stored("Nombre_pasajero", 4), QString("Nuevo"));
    }

    void cancelDropsAFailedInsertWithoutReading()
    {
        Fixture f;
        f.t->moveBy(1);
        f.faults.set(ReadFaults::Mode::Now);
        QVERIFY(!messageOf([&] { f.t->insert(); }).isEmpty());
        f.t->cancel(); // the store is still failing: nothing to read
        QVERIFY(!f.t->isInsertPending());
        QCOMPARE(f.t->state(), TableState::Browse);
        f.faults.set(ReadFaults::Mode::Off);
        QVERIFY(f.module.dbtPasajero->edit()); // auto-edit of the current record, as usual again
        QCOMPARE(f.t->state(), TableState::Edit);
        QCOMPARE(f.name(), QString("Bruno Paz"));
        f.t->cancel();
    }

    void cancelShowsTheStoredRecordWhenTheReloadFails_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::newRow("new passenger") << true;
        QTest::newRow("correction") << false;
    }
    void cancelShowsTheStoredRecordWhenTheReloadFails()
    {
        QFETCH(bool, inserting);
        Fixture f;
        f.t->moveBy(1);
        inserting ? f.t->insert() : f.t->edit();
        f.module.tPasajeroNombre_pasajero->setText("Sin guardar");
        f.link.events.clear();

        f.faults.set(ReadFaults::Mode::Now);
        QVERIFY(!messageOf([&] { f.t->cancel(); }).isEmpty());
        QCOMPARE(f.t->state(), TableState::Browse);
        QVERIFY(!f.t->isModified());
        QVERIFY(f.link.events.contains("state"));
        QCOMPARE(f.module.tPasajeroCodigo->text(), QString("2"));
        QCOMPARE(f.name(), QString("Bruno Paz"));

        f.faults.set(ReadFaults::Mode::Off);
        QCOMPARE(messageOf([&] { f.t->post(); }), notEditingMessage);
        QVERIFY(f.t->resync()); // what is shown is read again at the next chance
        QCOMPARE(f.name(), QString("Bruno Paz"));
        QCOMPARE(f.t->recNo(), 2);
        QCOMPARE(f.reg.rowCount(), 3);
        QCOMPARE(f.reg.value("SELECT count(*) FROM pasajero WHERE Nombre_pasajero = 'Sin guardar'").toInt(),
                 0);
    }

    void deletedRecordNeverStaysCurrent_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("shown");
        QTest::newRow("middle") << 2 << false << "Carla Ruiz";
        QTest::newRow("last") << 3 << false << "Bruno Paz";
        QTest::newRow("in edit state") << 2 << true << "Carla Ruiz";
    }
    void deletedRecordNeverStaysCurrent()
    {
        QFETCH(int, from);
        QFETCH(bool, editing);
        QFETCH(QString, shown);
        Fixture f;
        f.t->setRecNo(from);
        if (editing) {
            f.t->edit();
            f.module.tPasajeroCiudad_origen->setText("Tumbes");
        }
        f.faults.set(ReadFaults::Mode::AfterNextCommit);
        QCOMPARE(messageOf([&] { f.t->deleteRecord(); }), QString());
        QCOMPARE(f.t->state(), TableState::Browse);
        QCOMPARE(f.name(), shown);
        QVERIFY(f.link.events.contains("dataset"));
        QCOMPARE(f.reg.value("SELECT count(*) FROM pasajero WHERE Codigo = ?", {from}).toInt(), 0);
        QCOMPARE(f.reg.rowCount(), 2);

        f.faults.set(ReadFaults::Mode::Off);
        QCOMPARE(f.t->recordCount(), 2);
        QCOMPARE(f.t->recNo(), 2);
    }
};

QTEST_GUILESS_MAIN(TestTableFailedReads)
#include "test_table_failed_reads.moc"
