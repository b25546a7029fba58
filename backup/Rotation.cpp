/*
 * Turns the names of daily copies into days, picks the days to keep and deletes the files of the
 * others. apply() reads the folder through dayOf(), passes the days to keep(), which touches no
 * file, and builds each name again with fileName() before deleting it. This reaches the right file
 * because dayOf() accepts a name only when fileName() gives the same one back.
 */
#include "Rotation.h"

#include "data/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <functional>

namespace qm::backup {

namespace {

QString prefix(Rotation::Source source)
{
    return source == Rotation::Source::Server ? QStringLiteral("pasajero-servidor-")
                                              : QStringLiteral("pasajero-");
}

} // namespace

QString Rotation::fileName(const QDate& day, Source source)
{
    return prefix(source) + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".db");
}

std::optional<QDate> Rotation::dayOf(const QString& fileName, Source source)
{
    // The $ also matches before a closing line break; comparing with fileName() below rejects such
    // a name.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})\\.db$"));
    if (!fileName.startsWith(prefix(source))) {
        return std::nullopt;
    }
    // A server copy's name starts with the file prefix too, but what is left of it,
    // "servidor-2026-01-04.db", does not match, which keeps the two series apart.
    const QRegularExpressionMatch match = pattern.match(fileName.mid(prefix(source).size()));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // "pasajero-2026-02-30.db" is nobody's copy.
    if (!day.isValid() || fileName != Rotation::fileName(day, source)) {
        return std::nullopt;
    }
    return day;
}

QList<QDate> Rotation::keep(QList<QDate> copies, const QDate& today)
{
    std::sort(copies.begin(), copies.end(), std::greater<>());
    copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
    // Shared by the three rules below, so one copy can take a place in the daily, weekly and
    // monthly counts at once.
    QSet<QDate> kept;
    // Walking newest first, the first copy met in a period is that period's newest.
    const auto keepNewestPerPeriod = [&](int periods, const std::function<qint64(const QDate&)>& periodOf) {
        QSet<qint64> seen;
        for (const QDate& day : copies) {
            if (day > today) {
                continue;
            }
            const qint64 period = periodOf(day);
            if (seen.contains(period)) {
                continue;
            }
            // Tested only when a copy opens a further period, so older copies of periods already
            // seen are passed over before the walk ends.
            if (seen.size() == periods) {
                break;
            }
            seen.insert(period);
            kept.insert(day);
        }
    };
    for (const QDate& day : copies) {
        if (day > today) {
            kept.insert(day);
        }
    }
    keepNewestPerPeriod(Daily, [](const QDate& day) { return day.toJulianDay(); });
    // Thursday 2026-01-01 goes back 3 days and Sunday 2026-01-04 goes back 6, both to Monday
    // 2025-12-29.
    keepNewestPerPeriod(Weekly, [](const QDate& day) {
        // Monday of the week: weeks across a new year stay one week.
        return day.addDays(1 - day.dayOfWeek()).toJulianDay();
    });
    // Numbers months without a gap or clash across years: 2025-12 gives 24312 and 2026-01 gives
    // 24313.
    keepNewestPerPeriod(Monthly, [](const QDate& day) { return qint64(day.year()) * 12 + day.month(); });
    QList<QDate> result(kept.cbegin(), kept.cend());
    std::sort(result.begin(), result.end());
    return result;
}

Rotation::Result Rotation::apply(const QString& folder, const QDate& today, Source source)
{
    const QDir dir(folder);
    QList<QDate> copies;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        if (const std::optional<QDate> day = dayOf(entry.fileName(), source)) {
            copies.append(*day);
        }
    }
    const QList<QDate> keepDays = keep(copies, today);
    Result result;
    QString failure;
    std::sort(copies.begin(), copies.end());
    for (const QDate& day : copies) {
        const QString name = fileName(day, source);
        if (keepDays.contains(day)) {
            result.kept.append(name);
        } else if (QFile::remove(dir.filePath(name))) {
            result.removed.append(name);
        } else if (failure.isEmpty()) {
            // Only the first failure is kept, and it is thrown after the loop so that one stuck
            // file does not keep the others from being deleted.
            failure = QStringLiteral("cannot delete the old copy '%1'")
                          .arg(QDir::toNativeSeparators(dir.filePath(name)));
        }
    }
    if (!failure.isEmpty()) {
        throw Error(failure);
    }
    return result;
}

} // namespace qm::backup
