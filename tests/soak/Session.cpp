/*
 * Both ways of running a session build a SoakWorld, take the model from it and give the driver a
 * callback that returns the next step, or std::nullopt to say that there are no more. runSeed lets
 * a generator choose each step from the current model and screen; replay ignores both and walks a
 * list. The driver refers to the world and the model, so they are declared before it and outlive
 * it.
 */
#include "Session.h"

#include <QFile>

namespace soak {

SessionResult runSeed(quint32 seed, int steps, const QString& logPath, SoakWorld::Store store)
{
    // Truncating drops the log of an earlier run of the same seed. replayFile in test_operator.cpp
    // reads the passenger count back from this header, so its wording must keep matching that
    // pattern.
    if (!logPath.isEmpty()) {
        QFile log(logPath);
        if (log.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            log.write(
                QStringLiteral("# seed %1, passengers %2\n").arg(seed).arg(passengersFor(seed)).toUtf8());
        }
    }
    // An odd seed gets two writers and an even one gets one: seed 7 starts with 7 passengers and
    // two writer processes.
    SoakWorld world(passengersFor(seed), SoakWorld::Writers::Processes, 1 + int(seed % 2), store);
    OperatorModel model = world.makeModel();
    ActionGenerator generator(seed);
    int left = steps;
    OperatorDriver driver(
        world, model,
        [&](const OperatorModel& m, const Screen& screen) -> std::optional<Step> {
            if (left-- <= 0) {
                return std::nullopt;
            }
            return generator.next(m, screen);
        },
        logPath);
    return driver.run();
}

SessionResult replay(int passengers, const Steps& steps, SoakWorld::Store store)
{
    SoakWorld world(passengers, SoakWorld::Writers::InProcess, 2, store);
    OperatorModel model = world.makeModel();
    qsizetype next = 0;
    OperatorDriver driver(world, model, [&](const OperatorModel&, const Screen&) -> std::optional<Step> {
        if (next >= steps.size()) {
            return std::nullopt;
        }
        return steps.at(next++);
    });
    return driver.run();
}

QString report(const QString& title, int passengers, const SessionResult& result, const Steps& steps)
{
    // failedAfter is an index from 0, so one is added for the reader: index 4 is printed as step
    // 5.
    QString text =
        QStringLiteral("%1\n  difference after step %2 of %3: %4\n  register of %5 passengers; steps:\n")
            .arg(title)
            .arg(result.failedAfter + 1)
            .arg(steps.size())
            .arg(result.problem)
            .arg(passengers);
    for (const QString& line : toLines(steps)) {
        text += QStringLiteral("    \"%1\",\n")
                    .arg(QString(line).replace(QLatin1Char('"'), QLatin1String("\\\"")));
    }
    return text;
}

} // namespace soak
