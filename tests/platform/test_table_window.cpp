// Moving through a large register and reading the grid's window of rows around the current
// record: results only (no timings), on 100,000 generated passengers.
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QTest>
#include <memory>

namespace {

// The generated rows have keys 1 to Rows in order, so a record number equals its Codigo. The
// expected values below rely on that.
constexpr int Rows = 100000;

// Generates row n again instead of reading it, so the expected name does not depend on the table
// being tested.
QString nameOf(int n)
{
    return TempRegister::generatedRow(n).nombre;
}

// Reduces a window to its keys for comparison; a record not yet stored shows up as 0.
QList<int> codesOf(const qm::RecordWindow& window)
{
    QList<int> codes;
    for (const qm::Record& record : window.rows) {
        codes.append(int(record.key));
    }
    return codes;
}

// Both ends are included, so range(1, 20) has twenty codes; from greater than to gives an empty
// list.
QList<int> range(int from, int to)
{
    QList<int> codes;
    for (int c = from; c <= to; ++c) {
        codes.append(c);
    }
    return codes;
}

} // namespace

// Builds the large register once and shares it between all tests, while each test or data row gets
// a new data module opened on it. A test must therefore leave the stored rows as they were, which
// is why edits here end in cancel().
class TestTableWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        m_reg = std::make_unique<TempRegister>(Rows);
    }
    // Qt Test runs this before every test function and data row, so the cursor starts at record 1
    // each time. t is set again because it points into the new module.
    void init()
    {
        m_module = std::make_unique<Tmd>();
        m_reg->openWith(m_module->tPasajero);
        t = m_module->tPasajero;
    }
    void cleanup() { m_module.reset(); }
    void cleanupTestCase() { m_reg.reset(); }

    void moves()
    {
        QCOMPARE(t->recNo(), 1);
        QCOMPARE(t->recordCount(), Rows);
        QVERIFY(t->bof());
        t->last();
        QCOMPARE(name(), nameOf(Rows));
        QCOMPARE(t->recNo(), Rows);
        QVERIFY(t->eof());
        QCOMPARE(t->moveBy(1), 0);
        QVERIFY(t->eof());
        // The result is signed and counts the records really passed. From Rows - 25, asking for 30
        // forward gives only 25.
        QCOMPARE(t->moveBy(-25), -25);
        QCOMPARE(t->recNo(), Rows - 25);
        QVERIFY(!t->eof());
        QCOMPARE(t->moveBy(30), 25);
        QVERIFY(t->eof());
        t->first();
        QCOMPARE(t->moveBy(-3), 0);
        QVERIFY(t->bof());
        QCOMPARE(t->moveBy(99), 99);
        QCOMPARE(name(), nameOf(100));
    }

    void setRecNo_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("middle from start") << 1 << 50000;
        QTest::newRow("near end from start") << 1 << Rows - 3;
        QTest::newRow("close by") << 40000 << 40010;
        QTest::newRow("back") << 40000 << 39000;
        QTest::newRow("past the end") << 1 << Rows + 10;
        QTest::newRow("before the start") << 10 << -5;
    }
    void setRecNo()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        t->setRecNo(from);
        t->setRecNo(to);
        // Numbers outside the register stop at its ends: Rows + 10 gives Rows, and -5 gives 1.
        const int expected = std::clamp(to, 1, Rows);
        QCOMPARE(name(), nameOf(expected));
        QCOMPARE(t->recNo(), expected);
    }

    void recNoAfterLocateIsCounted_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("first") << 1;
        QTest::newRow("early") << 300;
        QTest::newRow("middle") << 54321;
        QTest::newRow("late") << Rows - 200;
        QTest::newRow("last") << Rows;
    }
    void recNoAfterLocateIsCounted()
    {
        QFETCH(int, n);
        // Starts from a known number that is none of the expected ones, so a record number kept
        // from before the locate would fail the check.
        t->setRecNo(777);
        QVERIFY(t->locate("Nombre_pasajero", nameOf(n)));
        QCOMPARE(t->recNo(), n);
        QCOMPARE(t->recordCount(), Rows);
    }

    // preferred is the index wanted for the current record: record 50000 at index 10 makes the
    // window start at 49990.
    void window_data()
    {
        QTest::addColumn<int>("recNo");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<int>("preferred");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<int>("current");
        QTest::newRow("middle") << 50000 << 20 << 10 << range(49990, 50009) << 10;
        QTest::newRow("top row") << 50000 << 20 << 0 << range(50000, 50019) << 0;
        QTest::newRow("bottom row") << 50000 << 20 << 19 << range(49981, 50000) << 19;
        // Record 3 cannot have ten rows above it, so the window starts at 1 and the current index
        // drops to 2. Near the end the window is shifted the other way and stays full.
        QTest::newRow("near start") << 3 << 20 << 10 << range(1, 20) << 2;
        QTest::newRow("near end") << Rows - 2 << 20 << 10 << range(Rows - 19, Rows) << 17;
        QTest::newRow("one row") << 42 << 1 << 0 << QList<int>{42} << 0;
        // Index 9 does not exist in five rows, so the last one, 4, is used.
        QTest::newRow("preferred out of range") << 42 << 5 << 9 << range(38, 42) << 4;
    }
    void window()
    {
        QFETCH(int, recNo);
        QFETCH(int, rowCount);
        QFETCH(int, preferred);
        QFETCH(QList<int>, codes);
        QFETCH(int, current);
        t->setRecNo(recNo);
        const qm::RecordWindow w = t->readWindow(rowCount, preferred);
        QCOMPARE(codesOf(w), codes);
        QCOMPARE(w.current, current);
        QCOMPARE(m_module->tPasajeroNombre_pasajero->textOf(w.rows.at(w.current)), nameOf(recNo));
    }

    void windowHoldsTheRecordInHand()
    {
        t->setRecNo(500);
        t->edit();
        m_module->tPasajeroNombre_pasajero->setText("Sin guardar");
        qm::RecordWindow w = t->readWindow(5, 2);
        QCOMPARE(codesOf(w), range(498, 502));
        QCOMPARE(m_module->tPasajeroNombre_pasajero->textOf(w.rows.at(2)), QString("Sin guardar"));
        t->cancel();

        t->insert();
        w = t->readWindow(5, 2);
        // The new record has key 0 and stands before 500, the record that was current when the
        // insert began.
        QCOMPARE(codesOf(w), (QList<int>{498, 499, 0, 500, 501}));
        QCOMPARE(w.current, 2);
        t->cancel();
        QCOMPARE(t->recNo(), 500);
    }

private:
    QString name() const { return m_module->tPasajeroNombre_pasajero->text(); }

    std::unique_ptr<TempRegister> m_reg;
    std::unique_ptr<Tmd> m_module;
    qm::Table* t = nullptr;
};

QTEST_GUILESS_MAIN(TestTableWindow)
#include "test_table_window.moc"
