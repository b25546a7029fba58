#pragma once
// quelmora-load-desks: many desk processes saving at once on one register on a PostgreSQL
// server, each through the program's own data module and table cursor, and a check afterwards
// that the server holds exactly what the desks were told. See load_desks.cpp for the commands.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace load {

// How the desks of one run behave. Percentages are of all saves.
struct Options
{
    QString folder; // holds datos/pasajero.servidor
    QString logDir; // one log per desk, desk-NN.tsv
    QString runId;  // marks this run's names and tags, so a register can take several runs
    int desks = 20;
    double seconds = 30;
    int hotKeys = 32;         // passengers every desk keeps correcting: the shared hot set
    int insertPercent = 30;   // new passengers
    int deletePercent = 10;   // deletions, of any passenger
    int hotPercent = 50;      // of the corrections, those on the hot set
    int hotDeletePercent = 5; // of the deletions, those on the hot set
    double hotSeconds = 5;    // the hot set moves on to other passengers this often
    int thinkMs = 5;          // the most an operator types between Edit and Post
    double freezeSeconds = 0; // desk 0 is stopped for this long in the middle of a save...
    double freezeEvery = 0;   // ...this often (seconds); 0: never
};

QStringList deskArguments(const Options& options);
Options optionsFrom(const QStringList& arguments, int& firstUnused); // throws qm::Error

// What happened to one save, as a desk logs it. A save is one passenger stored, changed or
// deleted, with every attempt the operator made at it (a busy or unreachable server is tried
// again); a Locate that found nothing, or a failed read, is logged but is no save.
struct Save
{
    int desk = 0;
    QString op;      // insert, edit, delete
    qint64 key = 0;  // the passenger (for an insert: the code the store gave it)
    QString before;  // edit: the tag the desk read at Edit (Ciudad_destino as stored)
    QString after;   // edit: the tag it wrote; insert: the name it gave
    QString outcome; // stored, changed, deleted, given-up, gone, read-failed, unexpected
    int attempts = 0;
    double slowestMs = 0; // its slowest single Post (or Delete), as the operator waited for it
    qint64 startNs = 0;   // CLOCK_MONOTONIC, shared by every process on the machine
    qint64 endNs = 0;
    QString seen;        // after a refusal: the tag the server held right after (or "(gone)")
    bool frozen = false; // this desk was stopped in the middle of it
    QString message;     // the last refusal or error, as the operator read it
    int trips = 0;       // round trips to the server, from finding the passenger to the answer

    bool isSave() const
    {
        return outcome != QLatin1String("gone") && outcome != QLatin1String("read-failed");
    }
    QString line() const;
    static Save parse(const QString& line); // throws qm::Error
};

qint64 monotonicNs();

// One desk: opens the register, waits for startNs, saves until the run's time is up.
int runDesk(const Options& options, int index, qint64 startNs);

// A span of CLOCK_MONOTONIC time, in nanoseconds: [first, second).
using Span = QPair<qint64, qint64>;

// Reads every desk's log and the server, prints the check and the figures, and writes them as
// JSON to jsonPath when given. freezes: when desk 0 was stopped. Returns the failed checks.
// desksCpuSeconds, when known (>= 0): the CPU time the desk processes used, and machineBusySeconds
// the CPU time the whole machine was busy meanwhile (the server's work, and anyone else's).
int checkRun(const Options& options, const QList<Span>& freezes, const QString& jsonPath,
             double desksCpuSeconds = -1, double machineBusySeconds = -1);

} // namespace load
