// Random operator sessions on the real windows against a model of the program's rules, with other
// programs writing to the same register. The CI runs a fixed seed and a fresh one;
// scripts/soak.sh runs fresh seeds for as long as it is asked to.
//
//   QM_SOAK_SEEDS=7,8      seeds to run instead (each printed run names its seed)
//   QM_SOAK_STEPS=2000     steps per seed
//   QM_SOAK_MINUTES=30     timed(): fresh seeds until the time is up
//   QM_TEST_STORE=server   the register on the tests' PostgreSQL server (QM_TEST_PG), not a file
#include "GridFixture.h"
#include "Session.h"
#include "Shrinker.h"
#include "widgets/Application.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>

#ifdef QM_WITH_POSTGRESQL
#include "PgTestDatabase.h"
#endif

using namespace soak;

namespace {

int envNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

SoakWorld::Store chosenStore()
{
    return TempRegister::onServer() ? SoakWorld::Store::Server : SoakWorld::Store::File;
}

// Reports go to stderr whole, outside QTest's message handling.
void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

QString logPath(quint32 seed)
{
    const QString dir = qEnvironmentVariable("QM_SOAK_LOG_DIR", QDir::tempPath());
    return QStringLiteral("%1/soak-%2.steps").arg(dir).arg(seed);
}

// Runs one seed; on a difference, prints it, shrinks it and prints the short sequence.
QString runAndReport(quint32 seed, int steps)
{
    const SessionResult result = runSeed(seed, steps, logPath(seed), chosenStore());
    if (qEnvironmentVariableIsSet("QM_SOAK_VERBOSE")) {
        QMap<QString, int> ops;
        for (const Step& s : result.steps) {
            ++ops[s.op + (s.op == QLatin1String("answer") || s.op == QLatin1String("writer") ? QString()
                                                                                             : QString())];
        }
        QStringList counts;
        for (auto it = ops.cbegin(); it != ops.cend(); ++it) {
            counts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
        }
        const OperatorModel::Tally& t = result.tally;
        qInfo("soak: seed %u: %lld steps, %d skipped: %s", seed, qint64(result.steps.size()), result.skipped,
              qPrintable(counts.join(QLatin1String(", "))));
        qInfo("soak: seed %u: %d added, %d corrected, %d deleted, %d found, %d not found, %d warnings, %d "
              "errors, "
              "%d posts refused, %d writes of other programs",
              seed, t.added, t.corrected, t.deleted, t.found, t.notFound, t.warnings, t.errors,
              t.refusedPosts, t.writes);
    }
    if (result.problem.isEmpty()) {
        if (!qEnvironmentVariableIsSet("QM_SOAK_VERBOSE")) {
            QFile::remove(logPath(seed));
        }
        return QString();
    }
    const int passengers = passengersFor(seed);
    const Steps upTo = result.steps.mid(0, result.failedAfter + 1);
    say(QStringLiteral("soak: seed %1 failed after step %2: %3\n  all %4 steps are in %5")
            .arg(seed)
            .arg(result.failedAfter + 1)
            .arg(result.problem)
            .arg(result.steps.size())
            .arg(logPath(seed)));
    SessionResult shrunkResult;
    const Steps shrunk = Shrinker(passengers, envNumber("QM_SOAK_SHRINK_SECONDS", 180), chosenStore())
                             .shrink(upTo, &shrunkResult);
    if (shrunkResult.problem.isEmpty()) {
        say(report(QStringLiteral("soak: seed %1 (its replay did not fail)").arg(seed), passengers, result,
                   upTo.mid(std::max<qsizetype>(0, upTo.size() - 60))));
    } else {
        say(report(QStringLiteral("soak: seed %1, shrunk").arg(seed), passengers, shrunkResult, shrunk));
    }
    return QStringLiteral("seed %1, step %2: %3").arg(seed).arg(result.failedAfter + 1).arg(result.problem);
}

} // namespace

class TestOperator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
        qmtest::useProgramFont();
        m_application.setTitle(QStringLiteral("Quelmora"));
        if (chosenStore() == SoakWorld::Store::Server) {
#ifdef QM_WITH_POSTGRESQL
            QM_SKIP_WITHOUT_PG();
#else
            QSKIP("this build keeps the register in a file only");
#endif
        }
    }

    void session_data()
    {
        QTest::addColumn<quint32>("seed");
        const QString seeds = qEnvironmentVariable("QM_SOAK_SEEDS");
        if (!seeds.isEmpty()) {
            for (const QString& seed : seeds.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                QTest::addRow("seed %s", qPrintable(seed)) << seed.trimmed().toUInt();
            }
            return;
        }
        const quint32 fresh = QRandomGenerator::system()->bounded(1u, 0x7fffffffu);
        qInfo("soak: fresh seed %u (QM_SOAK_SEEDS=%u repeats it)", fresh, fresh);
        QTest::addRow("fixed seed 1") << 1u;
        QTest::addRow("fresh seed %u", fresh) << fresh;
    }

    void session()
    {
        QFETCH(quint32, seed);
        const int steps = envNumber("QM_SOAK_STEPS", 1200);
        QElapsedTimer clock;
        clock.start();
        const QString problem = runAndReport(seed, steps);
        qInfo("soak: seed %u, %d steps in %lld ms", seed, steps, qint64(clock.elapsed()));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Replays a recorded run (QM_SOAK_REPLAY=<steps file>) with the other programs' writes made
    // in this process, and shrinks it when it fails.
    void replayFile()
    {
        const QString path = qEnvironmentVariable("QM_SOAK_REPLAY");
        if (path.isEmpty()) {
            QSKIP("set QM_SOAK_REPLAY to a steps file to replay it");
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        const QRegularExpression header(QStringLiteral("passengers (\\d+)"));
        const int passengers = header.match(lines.value(0)).captured(1).toInt();
        const Steps steps = fromLines(lines);
        const SessionResult result = replay(passengers, steps, chosenStore());
        if (!result.problem.isEmpty()) {
            SessionResult shrunkResult;
            const Steps shrunk = Shrinker(passengers, envNumber("QM_SOAK_SHRINK_SECONDS", 180), chosenStore())
                                     .shrink(steps.mid(0, result.failedAfter + 1), &shrunkResult);
            say(report(QStringLiteral("soak: replay of %1, shrunk").arg(path), passengers,
                       shrunkResult.problem.isEmpty() ? result : shrunkResult, shrunk));
        }
        QVERIFY2(result.problem.isEmpty(), qPrintable(result.problem));
    }

    // Fresh seeds for QM_SOAK_MINUTES minutes (scripts/soak.sh).
    void timed()
    {
        const int minutes = envNumber("QM_SOAK_MINUTES", 0);
        if (minutes == 0) {
            QSKIP("set QM_SOAK_MINUTES to run fresh seeds for that long");
        }
        const int steps = envNumber("QM_SOAK_STEPS", 2000);
        QElapsedTimer clock;
        clock.start();
        int seeds = 0;
        QStringList problems;
        while (clock.elapsed() < qint64(minutes) * 60000) {
            const quint32 seed = QRandomGenerator::system()->bounded(1u, 0x7fffffffu);
            const QString problem = runAndReport(seed, steps);
            ++seeds;
            qInfo("soak: seed %u: %s", seed, problem.isEmpty() ? "no difference" : qPrintable(problem));
            if (!problem.isEmpty()) {
                problems.append(problem);
            }
        }
        qInfo("soak: %d seeds, %lld steps, %lld differences in %lld s", seeds, qint64(seeds) * steps,
              qint64(problems.size()), qint64(clock.elapsed() / 1000));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

private:
    qm::Application m_application;
};

// The offscreen platform warns on every dialog it shows; the run would hit QTest's cap.
int main(int argc, char** argv)
{
    // A seed that fails is shrunk inside its test function, which takes minutes.
    qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(4 * 3600 * 1000));
    QApplication app(argc, argv);
    TestOperator test;
    QStringList arguments = QCoreApplication::arguments();
    arguments << QStringLiteral("-maxwarnings") << QStringLiteral("0");
    return QTest::qExec(&test, arguments);
}
#include "test_operator.moc"
