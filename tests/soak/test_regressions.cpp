// Short operator sessions that once showed a difference from the model in the soak run, kept
// so that the fault stays fixed. Each is replayed with the other program's writes made through
// a second connection at the same steps.
#include "GridFixture.h"
#include "Session.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/DataGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

using namespace soak;

class TestRegressions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        qmtest::useProgramFont();
        m_application.setTitle(QStringLiteral("Quelmora"));
    }

    void replayed_data()
    {
        QTest::addColumn<int>("passengers");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("an add saved with the keys, then corrected from the grid")
            << 3
            << QStringList{"mkey A",
                           "type replace Ana",
                           "dkey Tab",
                           "type replace Lima",
                           "dkey Tab",
                           "type replace Cusco",
                           "dkey Tab",
                           "type replace 1/5/2024",
                           "dkey Tab",
                           "dkey End",
                           "dkey Tab",
                           "type replace Soyuz",
                           "dkey Alt+G",
                           "row 1 2 dclick",
                           "focus txtCO",
                           "type append x",
                           "dkey Alt+G",
                           "answer Enter",
                           "focus txtMedioT",
                           "popup enter 1",
                           "focus txtEmpresaT",
                           "type replace Alsa",
                           "focus Button1"};
        // The list dropped down under the date error although the focus had stayed in the date.
        QTest::newRow("a click on the medium list while the date is refused")
            << 2
            << QStringList{"mkey A",       "focus txtFV",           "type replace Lima", "focus txtMedioT",
                           "answer Enter", "type replace 1/5/2024", "focus txtMedioT",   "popup click 1"};
        // Up skipped the passenger shown just above.
        QTest::newRow("Up from the last row after another program deleted its passenger")
            << 4 << QStringList{"row 0 1 click",     "gkey End",          "writer 0 delete 4", "gkey Up",
                                "gkey End",          "writer 1 delete 3", "gkey PgUp",         "gkey End",
                                "writer 0 delete 2", "gkey Down"};
        // The paste over a whole text of 50 characters was refused, keeping the old text, when
        // what did not fit was a letter with its accent.
        QTest::newRow("a paste over a full input whose last letter and accent do not fit")
            << 1
            << QStringList{"mclick bAgregar",
                           "focus txtCD",
                           "paste " + QString(50, QLatin1Char('x')),
                           "paste " + QString(49, QLatin1Char('x')) + "e%CC%81",
                           "focus txtCO",
                           "paste " + QString(50, QLatin1Char('y')),
                           "paste " + QString(49, QLatin1Char('y')) + "%F0%9F%91%8D%F0%9F%8F%BD"};
    }

    // Longer recorded runs, one file each in regressions/ (first line: "# passengers N").
    void recorded_data()
    {
        QTest::addColumn<QString>("path");
        const QDir folder(QStringLiteral(QM_SOAK_REGRESSIONS));
        for (const QString& name : folder.entryList({QStringLiteral("*.steps")}, QDir::Files, QDir::Name)) {
            QTest::newRow(qPrintable(name)) << folder.filePath(name);
        }
    }

    void recorded()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        const int passengers =
            QRegularExpression(QStringLiteral("passengers (\\d+)")).match(lines.value(0)).captured(1).toInt();
        const SessionResult result = replay(passengers, fromLines(lines));
        QVERIFY2(result.problem.isEmpty(),
                 qPrintable(report(QStringLiteral("regression"), passengers, result, result.steps)));
        QCOMPARE(result.skipped, 0);
    }

    void replayed()
    {
        QFETCH(int, passengers);
        QFETCH(QStringList, steps);
        const SessionResult result = replay(passengers, fromLines(steps));
        QVERIFY2(result.problem.isEmpty(),
                 qPrintable(report(QStringLiteral("regression"), passengers, result, result.steps)));
        QCOMPARE(result.skipped, 0);
    }

    // A resize re-read the rows and had the scroll bar's state applied again once its layout
    // pass was over; when the record count crossed two before that, the old state came back.
    void gridScrollBarFollowsTheCountAfterAResize()
    {
        qmtest::GridFixture f(2, 5);
        QCOMPARE(f.grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        f.grid->resize(f.grid->width(), f.grid->height() - 2 * f.grid->metrics().rowPitch());
        f.t->deleteRecord();
        QCOMPARE(f.grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCoreApplication::processEvents();
        QCOMPARE(f.grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!f.grid->verticalScrollBar()->isVisible());
    }

private:
    qm::Application m_application;
};

// The offscreen platform warns on every dialog it shows; the run would hit QTest's cap.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestRegressions test;
    QStringList arguments = QCoreApplication::arguments();
    arguments << QStringLiteral("-maxwarnings") << QStringLiteral("0");
    return QTest::qExec(&test, arguments);
}
#include "test_regressions.moc"
