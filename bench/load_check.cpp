// The check after a run of quelmora-load-desks: what every desk was told against what the
// server holds, and the figures.
//
// Every correction writes a tag of its own into Ciudad_destino and logs the tag it read at Edit,
// so the corrections of one passenger form a chain from the value it had before the run to the
// value it holds now. A save the store took must be in that chain (none lost), two saves taken
// from the same value would be an overwritten change, and a save refused as "changed by another
// user" must have read a value that another desk's correction really replaced.
#include "LoadDesks.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"
#include "data/TableSchema.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <cstdio>

namespace load {

namespace {

// Checks a finished load run by comparing the desks' logs with the rows on the server. readLogs
// turns each log line into a Save; checkRun then fetches the rows concerned and judges inserts by
// name, corrections and deletions passenger by passenger, and refusals by what other desks did.
// Findings collect in one Checker, and a later pass over the same saves gives the figures, printed
// and optionally written as JSON. Save::line and Save::parse are the two ends of the log format,
// whose fields are separated by tabs, so tabs and newlines inside texts become spaces here.
QString clean(QString text)
{
    return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The strict test, used where a save must be on the server; mayBeStored is the lenient one, used
// where a save could explain what is found there.
bool isStored(const Save& save)
{
    return save.outcome == QLatin1String("stored");
}

// A save whose last attempt found the server busy or out of reach may have been stored.
bool mayBeStored(const Save& save)
{
    return isStored(save) || save.outcome == QLatin1String("given-up");
}

// Takes the list by value because it sorts its own copy; an empty list gives 0.
double quantile(QList<double> values, double fraction)
{
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // The index is the fraction of the count, rounded down: 0.5 of 4 values picks index 2, the
    // third smallest, and 0.99 of 50 picks index 49, the largest. The minimum keeps a fraction of
    // 1 inside the list.
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(fraction * double(values.size()))));
}

struct Checker
{
    QStringList failures;

    void fail(const QString& what)
    {
        // The first few are printed; all are counted.
        if (failures.size() < 40) {
            std::printf("FAILED: %s\n", qPrintable(what));
        }
        failures.append(what);
    }
};

QString describe(const Save& save)
{
    // The four free texts go in through one call, which replaces their markers in a single pass,
    // so a text that itself contains something like %7 is not filled in by mistake.
    return QStringLiteral("desk %1 %2 of %3 (read '%4', wrote '%5', told %6: %7)")
        .arg(save.desk)
        .arg(save.op)
        .arg(save.key)
        .arg(save.before, save.after, save.outcome, save.message);
}

// Gives the saves desk by desk, each in the order of its log, not in the order of time across
// desks. A missing log is a failure but the other logs are still read; a broken line throws and
// ends the check.
QList<Save> readLogs(const Options& options, Checker& checker)
{
    QList<Save> saves;
    for (int desk = 0; desk < options.desks; ++desk) {
        // The desk number is padded to two digits, so desk 3 is read from desk-03.tsv.
        QFile file(QStringLiteral("%1/desk-%2.tsv").arg(options.logDir).arg(desk, 2, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            checker.fail(QStringLiteral("desk %1 left no log (%2)").arg(desk).arg(file.fileName()));
            continue;
        }
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (!line.isEmpty()) {
                saves.append(Save::parse(line));
            }
        }
    }
    return saves;
}

} // namespace

QString Save::line() const
{
    // The order of these fields is the file format: parse reads them by position, so a change here
    // needs the same change there, including its count of fields.
    return QStringList{QString::number(desk),
                       op,
                       QString::number(key),
                       clean(before),
                       clean(after),
                       outcome,
                       QString::number(attempts),
                       QString::number(slowestMs, 'f', 3),
                       QString::number(startNs),
                       QString::number(endNs),
                       clean(seen),
                       frozen ? QStringLiteral("1") : QStringLiteral("0"),
                       clean(message),
                       QString::number(trips)}
        .join(QLatin1Char('\t'));
}

Save Save::parse(const QString& line)
{
    const QStringList f = line.split(QLatin1Char('\t'));
    // Splitting keeps empty parts, so an empty message or value still counts as a field and a
    // whole line has exactly 14.
    if (f.size() != 14) {
        throw qm::Error(QStringLiteral("a desk's log has a broken line: %1").arg(line));
    }
    Save save;
    save.desk = f[0].toInt();
    save.op = f[1];
    save.key = f[2].toLongLong();
    save.before = f[3];
    save.after = f[4];
    save.outcome = f[5];
    save.attempts = f[6].toInt();
    save.slowestMs = f[7].toDouble();
    save.startNs = f[8].toLongLong();
    save.endNs = f[9].toLongLong();
    save.seen = f[10];
    save.frozen = f[11] == QLatin1String("1");
    save.message = f[12];
    save.trips = f[13].toInt();
    return save;
}

// Returns the number of failures, 0 when everything agrees. The freezes must be on the same clock
// as the start and end times of the saves, and a negative desksCpuSeconds means that no CPU
// figures are given. Throws when a log line is broken or the JSON file cannot be opened.
int checkRun(const Options& options, const QList<Span>& freezes, const QString& jsonPath,
             double desksCpuSeconds, double machineBusySeconds)
{
    Checker checker;
    const QList<Save> saves = readLogs(options, checker);

    Tmd module;
    const qm::TableSchema unplaced = module.tPasajero->schema();
    const QByteArray key = unplaced.key();
    const QByteArray name = qm::TableSchema::quoted(module.tPasajeroNombre_pasajero->fieldName());
    const QByteArray destino = qm::TableSchema::quoted(module.tPasajeroCiudad_destino->fieldName());
    // Read as a desk would, with the desks' own login.
    qm::pg::Connection::Limits limits;
    // A round trip may take up to five minutes here.
    limits.roundTripMs = 300000;
    limits.statementTimeoutMs = 0;
    qm::pg::Connection server(
        qm::pg::ServerSettings::read(options.folder + QLatin1String("/datos/pasajero.servidor"),
                                     QStringLiteral("quelmora-load-desks")),
        limits);
    server.connect();
    // The key and column names come from the module's own schema, but the table's name has to come
    // from the located one, which needs the server's settings.
    const qm::TableSchema schema = qm::pg::ServerRegister::located(unplaced, server.settings());
    const QByteArray table = schema.table();

    // New passengers: each name this run gave is stored once, under the code its desk was told.
    const QString prefix = QStringLiteral("Carga %1 ").arg(options.runId);
    // Each name maps to a list of codes, so that a name stored twice shows up instead of hiding
    // behind the last row.
    QHash<QString, QList<qint64>> storedNames;
    {
        const qm::pg::Result rows = server.exec(
            "SELECT " + key + ", " + name + " FROM " + table + " WHERE " + name + " LIKE $1", {prefix + '%'});
        for (int row = 0; row < rows.rows(); ++row) {
            storedNames[rows.text(row, 1)].append(rows.int64(row, 0));
        }
    }
    QSet<QString> loggedNames;
    for (const Save& save : saves) {
        if (save.op != QLatin1String("insert") || !save.isSave()) {
            continue;
        }
        // Noted whatever the outcome, so that a row left by a save that was given up is not
        // reported below as one no desk saved.
        loggedNames.insert(save.after);
        const QList<qint64> keys = storedNames.value(save.after);
        // The list must hold the told code and nothing else: for code 17, {17} passes, while an
        // empty list, {18} and {17, 18} all fail.
        if (isStored(save) && keys != QList<qint64>{save.key}) {
            QStringList codes;
            for (const qint64 code : keys) {
                codes.append(QString::number(code));
            }
            checker.fail(
                QStringLiteral("new passenger stored %1 times (codes %2), the desk was told code %3: %4")
                    .arg(keys.size())
                    .arg(codes.join(QLatin1Char(',')))
                    .arg(save.key)
                    .arg(describe(save)));
        } else if (!isStored(save) && keys.size() > 1) {
            // A save not reported as stored may be there once or not at all, since giving up
            // leaves that open; more than once is wrong in either case.
            checker.fail(
                QStringLiteral("new passenger stored %1 times: %2").arg(keys.size()).arg(describe(save)));
        }
    }
    // The opposite direction: each name on the server must appear in some desk's log.
    for (auto it = storedNames.cbegin(); it != storedNames.cend(); ++it) {
        if (!loggedNames.contains(it.key())) {
            checker.fail(QStringLiteral("the server holds '%1', which no desk saved").arg(it.key()));
        }
    }

    // Corrections and deletions, passenger by passenger, against what the server holds now.
    QHash<qint64, QList<const Save*>> byKey;
    // The map holds pointers into saves, so that list must not grow or move from here on.
    for (const Save& save : saves) {
        if (save.op != QLatin1String("insert") && save.isSave()) {
            byKey[save.key].append(&save);
        }
    }
    QHash<qint64, QString> now; // the passengers still there, with their Ciudad_destino
    {
        QStringList keys;
        for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
            keys.append(QString::number(it.key()));
        }
        // One query fetches all the passengers touched. Codes 12 and 15 are sent as the array text
        // {12,15}; with no codes it is {}, which matches no row.
        const qm::pg::Result rows = server.exec("SELECT " + key + ", " + destino + " FROM " + table +
                                                    " WHERE " + key + " = ANY($1::bigint[])",
                                                {QStringLiteral("{%1}").arg(keys.join(QLatin1Char(',')))});
        for (int row = 0; row < rows.rows(); ++row) {
            now.insert(rows.int64(row, 0), rows.text(row, 1));
        }
    }
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        const qint64 passenger = it.key();
        QHash<QString, const Save*> byTag;       // corrections that may be stored, by the tag written
        QHash<QString, const Save*> storedAfter; // stored corrections, by the tag they replaced
        QList<const Save*> deletions;
        for (const Save* save : it.value()) {
            if (save->op == QLatin1String("delete") && mayBeStored(*save)) {
                deletions.append(save);
            }
            if (save->op != QLatin1String("edit")) {
                continue;
            }
            if (mayBeStored(*save)) {
                // Saves given up are included, because the server may hold their tag and the walk
                // below must be able to pass through them.
                byTag.insert(save->after, save);
            }
            if (isStored(*save)) {
                // Only saves surely stored count here. If one desk read X and wrote Y and another
                // read X and wrote Z, and both were told stored, the later one replaced a value it
                // had never seen.
                if (const Save* other = storedAfter.value(save->before)) {
                    checker.fail(
                        QStringLiteral("two corrections both stored over the same value, one overwrote "
                                       "the other: %1; %2")
                            .arg(describe(*other), describe(*save)));
                }
                storedAfter.insert(save->before, save);
            }
        }
        const bool present = now.contains(passenger);
        for (const Save* deletion : deletions) {
            // A deletion given up proves nothing either way, so only a stored one must have
            // removed the passenger.
            if (isStored(*deletion) && present) {
                checker.fail(QStringLiteral("deleted, yet still on the server: %1").arg(describe(*deletion)));
            }
        }
        // For a passenger no longer there the last tag is gone too, so the chain has no starting
        // point and is not checked.
        if (present) {
            // Walk back from what the server holds to the value from before the run.
            QSet<const Save*> chain;
            QString tag = now.value(passenger);
            // A tag with this run's prefix was written during the run; the first one without it is
            // the value from before. If the server holds C, C replaced B and B replaced Lima, the
            // chain is C and B, and the walk ends at Lima.
            while (tag.startsWith(prefix)) {
                const Save* save = byTag.value(tag);
                if (!save) {
                    // The walk stops at an unknown tag, so stored corrections further back are not
                    // reached and are reported as lost as well.
                    checker.fail(QStringLiteral("passenger %1 holds '%2', which no desk was told was stored")
                                     .arg(passenger)
                                     .arg(tag));
                    break;
                }
                // Tags that led back to one another would otherwise keep the loop running for
                // ever.
                if (chain.contains(save)) {
                    break;
                }
                chain.insert(save);
                tag = save->before;
            }
            for (const Save* save : it.value()) {
                // Corrections given up may be absent from the chain; only those the desk was told
                // were stored have to be in it.
                if (save->op == QLatin1String("edit") && isStored(*save) && !chain.contains(save)) {
                    checker.fail(QStringLiteral("a stored correction is lost: %1 (the server holds '%2')")
                                     .arg(describe(*save), now.value(passenger)));
                }
            }
        }
        // Each refusal against what really happened to that passenger.
        for (const Save* save : it.value()) {
            if (save->op != QLatin1String("edit")) {
                continue;
            }
            const auto byAnother = [&](const Save* other) {
                // A change begun after the refusal had ended cannot have caused it. There is no
                // lower limit, because the other change may have come before this save started,
                // after the desk had read its value.
                return other->desk != save->desk && other->startNs < save->endNs;
            };
            if (save->outcome == QLatin1String("changed")) {
                bool explained = false;
                for (const Save* other : it.value()) {
                    // A correction explains the refusal only if it replaced the very value this
                    // desk had read. Saves given up count too, as they may have reached the
                    // server.
                    explained = explained ||
                                (other->op == QLatin1String("edit") && other != save &&
                                 other->before == save->before && mayBeStored(*other) && byAnother(other));
                }
                // A deletion by another desk is accepted as an explanation as well.
                for (const Save* deletion : deletions) {
                    explained = explained || byAnother(deletion);
                }
                // Even with a candidate found, the refusal is wrong if the server still held the
                // value the desk had read.
                if (!explained || save->seen == save->before) {
                    checker.fail(
                        QStringLiteral("refused as changed by another user, but no other desk changed it "
                                       "(the server held '%1' right after): %2")
                            .arg(save->seen, describe(*save)));
                }
            } else if (save->outcome == QLatin1String("deleted")) {
                // The list of deletions includes those given up, so one that may have gone through
                // is enough.
                if (std::none_of(deletions.cbegin(), deletions.cend(), byAnother)) {
                    checker.fail(
                        QStringLiteral("refused as deleted by another user, but no other desk deleted it: %1")
                            .arg(describe(*save)));
                }
            }
        }
    }
    for (const Save& save : saves) {
        if (save.outcome == QLatin1String("unexpected")) {
            checker.fail(QStringLiteral("a message no operator should get: %1").arg(describe(save)));
        }
    }

    // Figures. The desks other than desk 0 (the one stopped, when any is) are the ones whose
    // waits tell whether a stopped desk holds the others up.
    QHash<QString, int> outcomes;
    QHash<QString, int> operations;
    // Round trips of the saves stored at the first attempt, by kind.
    QHash<QString, QPair<qint64, int>> trips;
    QList<double> others;
    double slowestWhileFrozen = 0;
    int caught = 0;
    int saveCount = 0;
    for (const Save& save : saves) {
        if (!save.isSave()) {
            // Records that are not saves count by outcome only and stay out of the rates, waits
            // and round trips.
            ++outcomes[save.outcome];
            continue;
        }
        ++saveCount;
        ++outcomes[save.outcome];
        ++operations[save.op];
        caught += save.frozen ? 1 : 0;
        // Retries would add their own round trips and blur the cost of a plain save.
        if (save.outcome == QLatin1String("stored") && save.attempts == 1) {
            trips[save.op].first += save.trips;
            ++trips[save.op].second;
        }
        // Desk 0 is left out even when nothing was stopped, so runs with and without stops compare
        // the same desks. A record with no attempts has no wait to measure.
        if (save.desk == 0 || save.attempts == 0) {
            continue;
        }
        others.append(save.slowestMs);
        for (const Span& freeze : freezes) {
            // Two spans overlap when each starts before the other ends. With a stop from 10 to 15
            // s, a save from 9 to 11 s counts and one that starts at 15 s does not.
            if (save.startNs < freeze.second && save.endNs > freeze.first) {
                slowestWhileFrozen = std::max(slowestWhileFrozen, save.slowestMs);
            }
        }
    }
    const int stored = outcomes.value(QStringLiteral("stored"));
    // With no other desks' saves the slowest is given as 0, since the maximum of an empty list
    // cannot be read.
    QJsonObject figures{
        {"desks", options.desks},
        {"seconds", options.seconds},
        {"saves", saveCount},
        {"stored", stored},
        {"refusedChanged", outcomes.value(QStringLiteral("changed"))},
        {"refusedDeleted", outcomes.value(QStringLiteral("deleted"))},
        {"givenUp", outcomes.value(QStringLiteral("given-up"))},
        {"unexpected", outcomes.value(QStringLiteral("unexpected"))},
        {"notFound", outcomes.value(QStringLiteral("gone"))},
        {"readFailed", outcomes.value(QStringLiteral("read-failed"))},
        {"inserts", operations.value(QStringLiteral("insert"))},
        {"edits", operations.value(QStringLiteral("edit"))},
        {"deletes", operations.value(QStringLiteral("delete"))},
        {"savesPerSecond", saveCount / options.seconds},
        {"storedPerSecond", stored / options.seconds},
        {"othersMedianMs", quantile(others, 0.5)},
        {"othersP99Ms", quantile(others, 0.99)},
        {"othersSlowestMs", others.isEmpty() ? 0 : *std::max_element(others.cbegin(), others.cend())},
        {"freezes", int(freezes.size())},
        {"freezeSeconds", options.freezeSeconds},
        {"frozenMidSave", caught},
        {"othersSlowestWhileFrozenMs", slowestWhileFrozen},
        {"failures", QJsonArray::fromStringList(checker.failures)}};
    // An entry exists only once a save of that kind has been counted, so the divisor is at least
    // 1. Twelve trips over four edits give trips_edit as 3.
    for (auto it = trips.cbegin(); it != trips.cend(); ++it) {
        figures.insert(QStringLiteral("trips_%1").arg(it.key()), double(it->first) / it->second);
    }
    // Figures that were not measured are left out of the JSON altogether, so they cannot be
    // mistaken for zero.
    if (desksCpuSeconds >= 0) {
        figures.insert(QStringLiteral("desksCpuSeconds"), desksCpuSeconds);
        figures.insert(QStringLiteral("machineBusySeconds"), machineBusySeconds);
        std::printf("CPU: the desks %.1f s, the whole machine %.1f s busy\n", desksCpuSeconds,
                    machineBusySeconds);
    }
    std::printf(
        "%d desks, %.0f s: %d saves (%d stored; refused: %d changed, %d deleted by another user; %d given up "
        "while the server was busy or out of reach), %.1f saves/s\n",
        options.desks, options.seconds, saveCount, stored, outcomes.value(QStringLiteral("changed")),
        outcomes.value(QStringLiteral("deleted")), outcomes.value(QStringLiteral("given-up")),
        saveCount / options.seconds);
    std::printf("the other desks' saves: median %.1f ms, p99 %.1f ms, slowest %.1f ms\n",
                quantile(others, 0.5), quantile(others, 0.99), figures.value("othersSlowestMs").toDouble());
    if (!freezes.isEmpty()) {
        std::printf(
            "desk 0 stopped %lld times for %.1f s (%d of them in the middle of a save); the others' slowest "
            "save meanwhile %.1f ms\n",
            qint64(freezes.size()), options.freezeSeconds, caught, slowestWhileFrozen);
    }
    // The temporary text behind qPrintable lives until the whole printf call is over, so it must
    // be built inside the call.
    std::printf("%s\n", checker.failures.isEmpty()
                            ? "check: every save stored once or refused rightly"
                            : qPrintable(QStringLiteral("check: %1 failures").arg(checker.failures.size())));
    // An empty path means no JSON is wanted. Writing comes last, so the printed results are
    // already out if the file cannot be opened.
    if (!jsonPath.isEmpty()) {
        QFile out(jsonPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            throw qm::Error(QStringLiteral("cannot write %1").arg(jsonPath));
        }
        out.write(QJsonDocument(figures).toJson());
    }
    return int(checker.failures.size());
}

} // namespace load
