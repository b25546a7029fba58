/*
 * Shortens a failing list by replaying candidates, each on a fresh world, and keeping one only
 * when it fails in the same way. shrink first learns the kind of failure from the full list, then
 * cuts after the failing step, tries short endings and at last removes chunks from the front to
 * the back. The clock is read between replays, so a replay under way still runs to its end after
 * the budget is spent.
 */
#include "Shrinker.h"

#include <QElapsedTimer>
#include <QRegularExpression>

namespace soak {

// Digits go, so that "row 12: a" and "row 7: b" count as one kind. Without a colon, indexOf gives
// -1 and left(-1) keeps the whole text.
QString Shrinker::kindOf(const QString& problem)
{
    QString kind = problem.left(problem.indexOf(QLatin1Char(':')));
    kind.remove(QRegularExpression(QStringLiteral("[0-9]")));
    return kind;
}

// While m_kind is still empty, as in shrink's first call, any problem counts. result is written
// only on a failure.
bool Shrinker::fails(const Steps& steps, SessionResult* result)
{
    const SessionResult run = replay(m_passengers, steps, m_store);
    // The same difference, not another one that a shorter sequence happens to show.
    if (run.problem.isEmpty() || (!m_kind.isEmpty() && kindOf(run.problem) != m_kind)) {
        return false;
    }
    if (result) {
        *result = run;
    }
    return true;
}

Steps Shrinker::shrink(const Steps& failing, SessionResult* last)
{
    QElapsedTimer clock;
    clock.start();
    SessionResult result;
    if (!fails(failing, &result)) {
        return failing;
    }
    m_kind = kindOf(result.problem);
    Steps best = failing.mid(0, result.failedAfter + 1);
    if (!fails(best, &result)) {
        best = failing;
    }
    // Most differences show within a few steps of their cause: short endings are tried first,
    // each cheap to replay.
    for (const qsizetype length : {8, 25, 80, 250, 800}) {
        if (length >= best.size() || clock.elapsed() >= m_seconds * 1000) {
            break;
        }
        SessionResult tried;
        const Steps ending = best.mid(best.size() - length);
        if (fails(ending, &tried)) {
            best = ending.mid(0, tried.failedAfter + 1);
            result = tried;
            break;
        }
    }
    for (qsizetype chunk = best.size() / 2; chunk >= 1 && clock.elapsed() < m_seconds * 1000; chunk /= 2) {
        for (qsizetype at = 0; at < best.size() && clock.elapsed() < m_seconds * 1000;) {
            Steps candidate = best;
            candidate.remove(at, std::min(chunk, best.size() - at));
            SessionResult tried;
            if (!candidate.isEmpty() && fails(candidate, &tried)) {
                best = candidate.mid(0, tried.failedAfter + 1);
                result = tried;
            } else {
                // The position moves only when the chunk is needed; after a removal the following
                // steps have already slid into its place.
                at += chunk;
            }
        }
    }
    if (last) {
        *last = result;
    }
    return best;
}

} // namespace soak
