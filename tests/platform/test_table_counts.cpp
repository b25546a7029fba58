// Record numbers and the record count on a register with gaps in its keys, across the ranges the
// store counts by (256 and 65,536 keys), including files whose counts are missing or wrong.
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/Table.h"

#include <QTest>
#include <memory>

namespace {

constexpr int Generated = 70000;

// Gaps on both sides of range edges, as years of deletions leave them.
void punchHoles(const TempRegister& reg)
{
    reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo BETWEEN 250 AND 700"));
    reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo BETWEEN 65000 AND 65600"));
    reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo % 997 = 0"));
}

qint64 keyAtPosition(const TempRegister& reg, int position)
{
    return reg
        .value(QStringLiteral("SELECT Codigo FROM pasajero ORDER BY Codigo LIMIT 1 OFFSET ?"), {position - 1})
        .toLongLong();
}

QString nameOfKey(const TempRegister& reg, qint64 key)
{
    return reg.value(QStringLiteral("SELECT Nombre_pasajero FROM pasajero WHERE Codigo = ?"), {key})
        .toString();
}

} // namespace

class TestTableCounts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_reg = std::make_unique<TempRegister>(Generated);
        punchHoles(*m_reg);
        m_count = m_reg->rowCount();
    }
    void cleanupTestCase() { m_reg.reset(); }

    void positions_data()
    {
        QTest::addColumn<int>("position");
        for (int p : {1, 2, 249, 250, 255, 256, 257, 512, 32000, 64550, 64551, 64552, 65536}) {
            QTest::addRow("%d", p) << p;
        }
        QTest::addRow("next to last") << -1;
        QTest::addRow("last") << 0;
    }

    void positions()
    {
        QFETCH(int, position);
        if (position <= 0) {
            position += m_count;
        }
        const qint64 key = keyAtPosition(*m_reg, position);
        Tmd m;
        m_reg->openWith(m.tPasajero);
        qm::Table* t = m.tPasajero;
        QCOMPARE(t->recordCount(), m_count);

        t->setRecNo(position);
        QCOMPARE(t->currentRecord().key, key);
        QCOMPARE(t->recNo(), position);

        // From the other end, and as the number of a record found by name.
        t->last();
        t->setRecNo(position);
        QCOMPARE(t->currentRecord().key, key);
        t->first();
        QVERIFY(t->locate(QStringLiteral("Nombre_pasajero"), nameOfKey(*m_reg, key)));
        QCOMPARE(t->recNo(), position);
    }

    void otherProgramsKeepTheCountsRight()
    {
        TempRegister reg(Generated);
        Tmd m;
        reg.openWith(m.tPasajero);
        qm::Table* t = m.tPasajero;
        QCOMPARE(t->recordCount(), Generated);

        punchHoles(reg);
        reg.generate(300);
        reg.execute(QStringLiteral("UPDATE pasajero SET Codigo = 900000 WHERE Codigo = 5"));
        reg.execute(QStringLiteral("UPDATE pasajero SET Codigo = 300 WHERE Codigo = 66000"));
        // Replacing in place deletes without firing delete triggers.
        reg.execute(
            QStringLiteral("INSERT OR REPLACE INTO pasajero (Codigo, Nombre_pasajero) VALUES (10, 'Otro')"));
        reg.execute(QStringLiteral("UPDATE OR REPLACE pasajero SET Codigo = 20 WHERE Codigo = 30"));
        QVERIFY(t->resync());
        const int count = reg.rowCount();
        QCOMPARE(t->recordCount(), count);

        t->setRecNo(count);
        QCOMPARE(t->currentRecord().key, qint64(900000));
        t->first();
        QVERIFY(t->locate(QStringLiteral("Codigo"), QStringLiteral("300")));
        QCOMPARE(t->recNo(), 249 - 2 + 1); // 1..249 but 5 and 30, then 300
        t->setRecNo(count / 2);
        QCOMPARE(t->currentRecord().key, keyAtPosition(reg, count / 2));
    }

    // A register made by another program, or by an older version, has no counts yet: the first
    // open counts it once.
    void fileWithoutCountsIsCountedOnOpen()
    {
        TempRegister reg(1000);
        for (const char* drop : {"DROP TRIGGER pasajero_counts_insert", "DROP TRIGGER pasajero_counts_delete",
                                 "DROP TRIGGER pasajero_counts_rekey", "DROP TABLE pasajero_counts"}) {
            reg.execute(QString::fromLatin1(drop));
        }
        reg.generate(500);
        Tmd m;
        reg.openWith(m.tPasajero);
        QCOMPARE(m.tPasajero->recordCount(), 1500);
        m.tPasajero->setRecNo(1200);
        QCOMPARE(m.tPasajero->currentRecord().key, qint64(1200));
        reg.generate(10);
        QVERIFY(m.tPasajero->resync());
        QCOMPARE(m.tPasajero->recordCount(), 1510);
    }

    // Counts that went wrong behind the program's back are rebuilt as soon as a jump to a
    // record number notices, and the jump lands where it should.
    void wrongCountsAreRepaired()
    {
        TempRegister reg(3000);
        reg.execute(QStringLiteral("UPDATE pasajero_counts SET records = records + 40"));
        Tmd m;
        reg.openWith(m.tPasajero);
        qm::Table* t = m.tPasajero;
        t->setRecNo(2990);
        QCOMPARE(t->recordCount(), 3000);
        QCOMPARE(t->currentRecord().key, qint64(2990));
        QCOMPARE(t->recNo(), 2990);
    }

private:
    std::unique_ptr<TempRegister> m_reg;
    int m_count = 0;
};

QTEST_GUILESS_MAIN(TestTableCounts)
#include "test_table_counts.moc"
