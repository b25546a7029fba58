// quelmora-load-desks: many desks saving at once on one register on a PostgreSQL server.
//
//   quelmora-load-desks prepare ADMIN-CONNINFO DATABASE PASSENGERS FOLDER
//       As the server's administrator: makes the database, the register in it (what
//       quelmora-init --server makes) with PASSENGERS made-up passengers, and an operator's login,
//       quelmora_carga; writes FOLDER/datos/pasajero.servidor naming that register and login, as
//       an administrator would for a desk.
//   quelmora-load-desks run FOLDER [--desks=20] [--seconds=30] [--hot-keys=32] [--insert=30]
//       [--delete=10] [--hot=50] [--hot-delete=5] [--hot-seconds=5] [--think-ms=5]
//       [--freeze-seconds=S --freeze-every=E] [--logs=DIR] [--json=FILE]
//       Starts the desks, each a process of its own with the program's data module on FOLDER's
//       register, all saving from the same moment for the given time: new passengers, corrections
//       and deletions, some on a small set of passengers every desk works on. With --freeze-*,
//       desk 0 stops itself (SIGSTOP) every E seconds while it waits for the server's answer to a
//       statement of a save, and is let go S seconds later. Then it checks the desks' logs against
//       the server and prints the figures; exits 1 when a check failed.
//   quelmora-load-desks check FOLDER --logs=DIR --run-id=ID --desks=N --seconds=S
//       The check of a run again, from its logs (the run's id names its logs' folder).
//   quelmora-load-desks drop ADMIN-CONNINFO DATABASE
//       Drops the database again.
#include "LoadDesks.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"
#include "data/TableSchema.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Parses the command line and runs one of the load tool's commands, which meet only through a
// folder and a server. prepare fills a register on the server and leaves in the folder the file
// that names it. run settles one set of options and one start moment, then starts this same
// program once per desk with both as arguments; each child comes back through main's desk command,
// parses the options again and enters runDesk. The parent meanwhile polls its children, resuming a
// stopped one and killing late ones, and hands what it measured to checkRun. Errors thrown by a
// command end in main, which turns them into a message and an exit code.
extern char** environ;

namespace load {

namespace {

// Put into SQL both as a string literal and as a bare role name, so it must stay in small letters,
// digits and underscores: PostgreSQL folds an unquoted name to small letters, and the two would no
// longer match.
const char* const OperatorLogin = "quelmora_carga";

// Limits for the administrator's connections of prepare and drop, where one statement may fill or
// vacuum a whole register. An answer may take 1800000 ms, which is 30 minutes, and a lock 60000
// ms, one minute; 0 is PostgreSQL's value for no statement timeout.
qm::pg::Connection::Limits patient()
{
    qm::pg::Connection::Limits limits;
    limits.roundTripMs = 1800000;
    limits.statementTimeoutMs = 0;
    limits.lockTimeoutMs = 60000;
    return limits;
}

// CREATE and DROP DATABASE take no bound parameter for the name, so it is checked here and
// returned quoted, ready to be joined into the statement. One first character and up to 62 more
// make 63, the longest identifier PostgreSQL keeps whole by default.
QByteArray databaseName(const QString& text)
{
    if (!QRegularExpression(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$")).match(text).hasMatch()) {
        throw qm::Error(
            QStringLiteral("'%1' is not a plain database name (small letters, digits, _)").arg(text));
    }
    return qm::TableSchema::quoted(text);
}

// Works on its own copy, so the caller's settings go on naming the administrator's database. The
// name goes in unquoted, since a connection setting is not SQL: prepare passes the plain text here
// and keeps the quoted form for CREATE DATABASE.
qm::pg::ServerSettings withDatabase(qm::pg::ServerSettings settings, const QByteArray& database)
{
    bool found = false;
    for (auto& [keyword, value] : settings.options) {
        if (keyword == "dbname") {
            value = database;
            found = true;
        }
    }
    if (!found) {
        settings.options.append({"dbname", database});
    }
    return settings;
}

// Writes a value as libpq reads it in a connection string: plain when it can be, otherwise between
// single quotes with quotes and backslashes escaped. An empty value needs the quotes too, or
// nothing would stand after the equals sign.
QByteArray conninfoValue(const QByteArray& value)
{
    if (!value.isEmpty() && !value.contains(' ') && !value.contains('\'') && !value.contains('\\')) {
        return value;
    }
    QByteArray escaped = value;
    // Backslashes go first; the other way round, those added before the quotes would be doubled as
    // well. So a'b\c becomes a'b\\c, then a\'b\\c, and is returned as 'a\'b\\c'.
    escaped.replace('\\', "\\\\").replace('\'', "\\'");
    return '\'' + escaped + '\'';
}

// Made-up passengers, as quelmora-generate makes them for the file: names, cities of Spain and
// Latin America, trips from 2015 to 2026, two in three by air. Each row's values come from a
// hash of its number, so the same count gives the same register.
QByteArray fillStatement(const Tmd& module, const qm::TableSchema& schema)
{
    // Column names come from the data module's fields, so the statement follows the module if a
    // field is renamed.
    const auto column = [](const qm::Field* field) { return qm::TableSchema::quoted(field->fieldName()); };
    // h is 15 hex digits of an md5, 60 bits, so it is never negative as a bigint, and each value
    // reads it from a different shift. The moduli are the array lengths (32, 48, 30, 12) and must
    // change with them, as PostgreSQL gives NULL past an array's end. The destination is 1 to 29
    // places after the origin, round the 30 cities, so never the same: from the last, (29 + 1 + 0)
    // % 30 = 0 is the first. Days 0 to 4382 end on 2026-12-31. Both company columns test the same
    // number as the transport, so exactly one is filled.
    return "INSERT INTO " + schema.table() + " (" + column(module.tPasajeroNombre_pasajero) + ", " +
           column(module.tPasajeroCiudad_origen) + ", " + column(module.tPasajeroCiudad_destino) + ", " +
           column(module.tPasajeroFecha_viaje) + ", " + column(module.tPasajeroMedio_transporte) + ", " +
           column(module.tPasajeroLinea_aerea) + ", " + column(module.tPasajeroEmpresa_transporte) +
           ")\n"
           "SELECT f[1 + h % 32] || ' ' || s[1 + (h >> 5) % 48] || ' ' || s[1 + (h >> 11) % 48],\n"
           "       c[1 + (h >> 17) % 30], c[1 + ((h >> 17) % 30 + 1 + (h >> 23) % 29) % 30],\n"
           "       date '2015-01-01' + ((h >> 29) % 4383)::int,\n"
           "       CASE WHEN (h >> 43) % 100 < 65 THEN 'A' ELSE 'T' END,\n"
           "       CASE WHEN (h >> 43) % 100 < 65 THEN a[1 + (h >> 50) % 12] END,\n"
           "       CASE WHEN (h >> 43) % 100 >= 65 THEN b[1 + (h >> 50) % 12] END\n"
           "FROM (SELECT ('x' || substr(md5(i::text), 1, 15))::bit(60)::bigint AS h\n"
           "      FROM generate_series(1, $1::bigint) AS i) AS g,\n"
           "     (SELECT ARRAY['Ana', 'María', 'Carmen', 'Lucía', 'Laura', 'Isabel', 'Marta', 'Elena', "
           "'Paula',\n"
           "                   'Sofía', 'Cristina', 'Rosa', 'Pilar', 'Teresa', 'Julia', 'Valentina', "
           "'Antonio',\n"
           "                   'José', 'Manuel', 'Francisco', 'David', 'Juan', 'Javier', 'Daniel', "
           "'Carlos',\n"
           "                   'Jesús', 'Alejandro', 'Miguel', 'María José', 'Juan Carlos', 'José Luis',\n"
           "                   'Santiago'] AS f,\n"
           "             ARRAY['García', 'Rodríguez', 'González', 'Fernández', 'López', 'Martínez', "
           "'Sánchez',\n"
           "                   'Pérez', 'Gómez', 'Martín', 'Jiménez', 'Ruiz', 'Hernández', 'Díaz', "
           "'Moreno',\n"
           "                   'Muñoz', 'Álvarez', 'Romero', 'Alonso', 'Gutiérrez', 'Navarro', 'Torres',\n"
           "                   'Domínguez', 'Vázquez', 'Ramos', 'Gil', 'Ramírez', 'Serrano', 'Blanco', "
           "'Molina',\n"
           "                   'Morales', 'Suárez', 'Ortega', 'Delgado', 'Castro', 'Ortiz', 'Rubio', "
           "'Marín',\n"
           "                   'Sanz', 'Núñez', 'Iglesias', 'Medina', 'Garrido', 'Cortés', 'Castillo', "
           "'Santos',\n"
           "                   'Lozano', 'Guerrero'] AS s,\n"
           "             ARRAY['Madrid', 'Barcelona', 'Valencia', 'Sevilla', 'Zaragoza', 'Málaga', "
           "'Bilbao',\n"
           "                   'Granada', 'Salamanca', 'Cádiz', 'Toledo', 'León', 'Ciudad de México',\n"
           "                   'Guadalajara', 'Monterrey', 'Cancún', 'Bogotá', 'Medellín', 'Lima', 'Cusco',\n"
           "                   'Arequipa', 'Santiago', 'Buenos Aires', 'Mendoza', 'Montevideo', 'Quito',\n"
           "                   'La Paz', 'Panamá', 'La Habana', 'Santo Domingo'] AS c,\n"
           "             ARRAY['Iberia', 'Air Europa', 'Vueling', 'Iberia Express', 'Volotea', 'Avianca',\n"
           "                   'LATAM', 'Aeroméxico', 'Aerolíneas Argentinas', 'Copa Airlines', 'JetSMART',\n"
           "                   'Air Nostrum'] AS a,\n"
           "             ARRAY['Alsa', 'Avanza', 'Monbus', 'Socibus', 'Damas', 'Autobuses Jiménez',\n"
           "                   'La Sepulvedana', 'Cruz del Sur', 'Turbus', 'Flecha Bus', 'ADO', 'Ormeño'] AS "
           "b) AS l";
}

// The CPU time the whole machine has been busy since it started, in seconds (all cores).
double machineBusySeconds()
{
    // The first line of /proc/stat sums all cores, in clock ticks since the machine started. Its
    // label is followed by two spaces; simplified() makes them one, without which split would add
    // an empty word and move idle and iowait away from places 4 and 5.
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> words = file.readLine().simplified().split(' ');
    double busy = 0;
    for (int i = 1; i < words.size(); ++i) {
        if (i != 4 && i != 5) { // idle, iowait
            busy += words[i].toDouble();
        }
    }
    // Ticks to seconds: at 100 ticks a second, 250000 ticks are 2500 s. The figure only means
    // something as the difference of two calls, as run uses it.
    return busy / double(sysconf(_SC_CLK_TCK));
}

// The arguments are checked before the server is touched. The steps after that are not undone
// together: when a later one fails the database stays, and CREATE DATABASE refuses the same name
// until drop has removed it.
int prepare(const QStringList& args)
{
    if (args.size() != 4) {
        throw qm::Error(QStringLiteral("usage: prepare ADMIN-CONNINFO DATABASE PASSENGERS FOLDER"));
    }
    const qm::pg::ServerSettings admin = qm::pg::ServerSettings::fromConnectionString(args[0].toUtf8());
    const QByteArray database = args[1].toUtf8();
    const QByteArray quotedDatabase = databaseName(args[1]);
    bool ok = false;
    const qint64 passengers = args[2].toLongLong(&ok);
    if (!ok || passengers < 1) {
        throw qm::Error(QStringLiteral("PASSENGERS must be a number above 0"));
    }
    const QString folder = QDir(args[3]).absolutePath();

    {
        // A PostgreSQL connection belongs to one database for its whole life, so this one, to the
        // administrator's own, serves only to create the new database and the login; the block
        // ends it before another is opened to the new database.
        qm::pg::Connection server(admin, patient());
        server.connect();
        // template0 allows UTF8 whatever encoding the server's usual template has. The role made
        // next belongs to the whole server, not to this database, so it outlives drop and may be
        // there from an earlier prepare; hence its test for existence.
        server.exec("CREATE DATABASE " + quotedDatabase + " ENCODING 'UTF8' TEMPLATE template0");
        // The desks' login: an operator as the administrator's guide makes one.
        server.execAll(
            QByteArray("DO $r$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '") + OperatorLogin +
            "') THEN CREATE ROLE " + OperatorLogin +
            " LOGIN; END IF; "
            // The tests' throwaway server lets this group in without a password.
            "IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'qm_trusted') THEN GRANT qm_trusted TO " +
            OperatorLogin + "; END IF; END $r$");
    }
    // Built only for its table's schema and its field names; prepare does not open the table.
    Tmd module;
    const qm::pg::ServerSettings target = withDatabase(admin, database);
    const qm::TableSchema schema = qm::pg::ServerRegister::located(module.tPasajero->schema(), target);
    qm::pg::Connection server(target, patient());
    server.connect();
    // The table must exist before it is filled, and the operators' role before it can be granted.
    qm::pg::ServerRegister(schema).install(server);
    server.execAll("GRANT " + qm::TableSchema::quoted(qm::pg::ServerRegister::operatorsRole()) + " TO " +
                   OperatorLogin);
    // The number of passengers travels as $1, the end of generate_series, so the server makes all
    // the rows from one short statement.
    server.exec(fillStatement(module, schema), {passengers});
    // Sent by itself because VACUUM cannot run inside a transaction. After so large an insert it
    // gives the planner statistics of the new rows before the desks start.
    server.exec("VACUUM ANALYZE " + schema.table());
    qm::pg::ServerRegister(schema).rebuildCounts(server);

    QByteArrayList words;
    // The desks reach the server by the administrator's own settings, with dbname already the new
    // database; only user is left out here and added below as the operator's login.
    for (const auto& [keyword, value] : target.options) {
        if (keyword != "user") {
            words.append(keyword + '=' + conninfoValue(value));
        }
    }
    words.append(QByteArray("user=") + OperatorLogin);
    if (!QDir().mkpath(folder + QLatin1String("/datos"))) {
        throw qm::Error(QStringLiteral("cannot create %1/datos").arg(folder));
    }
    QFile file(folder + QLatin1String("/datos/pasajero.servidor"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw qm::Error(QStringLiteral("cannot write %1").arg(file.fileName()));
    }
    file.write("# A register made by quelmora-load-desks\n" + words.join(' ') + '\n');
    std::printf("%lld passengers in the database %s on %s; %s names it\n", passengers, database.constData(),
                qPrintable(admin.where()), qPrintable(file.fileName()));
    return 0;
}

int drop(const QStringList& args)
{
    if (args.size() != 2) {
        throw qm::Error(QStringLiteral("usage: drop ADMIN-CONNINFO DATABASE"));
    }
    // The administrator's settings must name some other database than the one to drop, because
    // PostgreSQL does not drop the database a session is connected to.
    const qm::pg::ServerSettings admin = qm::pg::ServerSettings::fromConnectionString(args[0].toUtf8());
    qm::pg::Connection server(admin, patient());
    server.connect();
    // FORCE ends sessions still open on the database, which would otherwise make the server
    // refuse. With IF EXISTS, dropping it a second time succeeds too.
    server.exec("DROP DATABASE IF EXISTS " + databaseName(args[1]) + " WITH (FORCE)");
    return 0;
}

// Starts the desks and watches them: desk 0, when it stops itself, is let go after the freeze.
int run(const QStringList& args)
{
    // optionsFrom stops at the first argument it does not know, and from there on only --json= is
    // accepted, so it must come last: in "--json=a --desks=5" the second is refused as unknown.
    int next = 0;
    Options options = optionsFrom(args, next);
    QString json;
    for (; next < args.size(); ++next) {
        if (args[next].startsWith(QLatin1String("--json="))) {
            json = args[next].mid(7);
        } else {
            throw qm::Error(QStringLiteral("unknown argument %1").arg(args[next]));
        }
    }
    // 2176782336 is 36 to the sixth, so the id has at most six base-36 digits and comes round
    // again after about 25 days. It replaces any --run-id given to run, and reaches each desk in
    // its arguments, to mark the texts that desk saves.
    options.runId = QString::number(QDateTime::currentMSecsSinceEpoch() % 2176782336LL, 36);
    if (options.logDir.isEmpty()) {
        options.logDir = options.folder + QLatin1String("/load-") + options.runId;
    }
    if (!QDir().mkpath(options.logDir)) {
        throw qm::Error(QStringLiteral("cannot create %1").arg(options.logDir));
    }
    // Every desk opens the register before the common start.
    const qint64 startNs = monotonicNs() + qint64((2.0 + 0.2 * options.desks) * 1e9);
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    QHash<pid_t, int> running;
    for (int desk = 0; desk < options.desks; ++desk) {
        // The start moment can be passed as a plain number because CLOCK_MONOTONIC reads the same
        // in every process of the machine. With 20 desks it lies 2 + 0.2 * 20 = 6 s ahead, and
        // each desk that has opened the register waits for it. The order here is the one main's
        // desk command takes them in: index, start, options.
        QList<QByteArray> words{program, "desk", QByteArray::number(desk), QByteArray::number(startNs)};
        for (const QString& word : deskArguments(options)) {
            words.append(word.toUtf8());
        }
        // The pointers lead into the buffers of words, which must therefore stay alive and
        // unchanged until posix_spawn returns. The closing null marks the end of the list.
        std::vector<char*> argv;
        for (QByteArray& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn returns the error number itself and does not report it through errno.
        if (const int error =
                posix_spawn(&pid, program.constData(), nullptr, nullptr, argv.data(), environ)) {
            throw qm::Error(
                QStringLiteral("cannot start a desk: %1").arg(QString::fromLocal8Bit(strerror(error))));
        }
        running.insert(pid, desk);
    }
    // Desks get 120 s past the planned end to finish their last save, with its retries: a 30 s run
    // is given up 150 s after the common start.
    qint64 giveUpNs = startNs + qint64((options.seconds + 120) * 1e9);
    QList<Span> freezes;
    pid_t stopped = 0;
    qint64 stoppedAt = 0;
    int failedDesks = 0;
    // Below zero means not taken yet. The loop takes the reading once, at the common start, so
    // that the machine's work while the desks were opening is not counted.
    double busyAtStart = -1;
    while (!running.isEmpty()) {
        if (busyAtStart < 0 && monotonicNs() >= startNs) {
            busyAtStart = machineBusySeconds();
        }
        int status = 0;
        // WNOHANG keeps the loop turning for its timers when no desk has news; WUNTRACED reports
        // stopped children as well as ended ones, without which a desk's SIGSTOP would go unseen
        // and nobody would resume it.
        const pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED);
        // A stopped desk has not ended, so it stays in running. One variable is enough, since only
        // desk 0 is given a Freezer.
        if (pid > 0 && WIFSTOPPED(status)) {
            stopped = pid;
            stoppedAt = monotonicNs();
        } else if (pid > 0) {
            const int desk = running.take(pid);
            // A desk killed by a signal has not exited and counts as failed, like one that
            // returned anything but 0.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "desk %d ended badly (status %d)\n", desk, status);
                ++failedDesks;
            }
        } else if (pid < 0 && errno != EINTR) {
            break;
        }
        if (stopped && monotonicNs() - stoppedAt >= qint64(options.freezeSeconds * 1e9)) {
            ::kill(stopped, SIGCONT);
            // The span is the parent's view of the freeze: it begins when the stop was noticed,
            // which can be a pause of the loop after it happened, and ends just after SIGCONT was
            // sent.
            freezes.append({stoppedAt, monotonicNs()});
            stopped = 0;
        }
        if (monotonicNs() > giveUpNs) {
            for (auto it = running.cbegin(); it != running.cend(); ++it) {
                std::fprintf(stderr, "desk %d did not end in time; killed\n", it.value());
                ::kill(it.key(), SIGKILL);
                ::kill(it.key(), SIGCONT);
            }
            // Keeps the killing to one time. The loop itself goes on, because the killed desks
            // still have to be waited for; they then count as failed.
            giveUpNs = std::numeric_limits<qint64>::max();
        }
        // Sleeps only when no desk had news, so that many desks ending together are collected
        // without a pause between them.
        if (pid <= 0) {
            QThread::msleep(2);
        }
    }
    const double busy = machineBusySeconds() - std::max(busyAtStart, 0.0);
    rusage desksUsage{};
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so it is read
    // after the loop. It holds their whole lives, opening the register included, unlike the
    // machine's figure above.
    getrusage(RUSAGE_CHILDREN, &desksUsage);
    const double desksCpu = double(desksUsage.ru_utime.tv_sec + desksUsage.ru_stime.tv_sec) +
                            double(desksUsage.ru_utime.tv_usec + desksUsage.ru_stime.tv_usec) / 1e6;
    const int failures = checkRun(options, freezes, json, desksCpu, busy);
    return failures + failedDesks > 0 ? 1 : 0;
}

} // namespace

QStringList deskArguments(const Options& o)
{
    return {QStringLiteral("--folder=%1").arg(o.folder),
            QStringLiteral("--logs=%1").arg(o.logDir),
            QStringLiteral("--run-id=%1").arg(o.runId),
            QStringLiteral("--desks=%1").arg(o.desks),
            QStringLiteral("--seconds=%1").arg(o.seconds),
            QStringLiteral("--hot-keys=%1").arg(o.hotKeys),
            QStringLiteral("--insert=%1").arg(o.insertPercent),
            QStringLiteral("--delete=%1").arg(o.deletePercent),
            QStringLiteral("--hot=%1").arg(o.hotPercent),
            QStringLiteral("--hot-delete=%1").arg(o.hotDeletePercent),
            QStringLiteral("--hot-seconds=%1").arg(o.hotSeconds),
            QStringLiteral("--think-ms=%1").arg(o.thinkMs),
            QStringLiteral("--freeze-seconds=%1").arg(o.freezeSeconds),
            QStringLiteral("--freeze-every=%1").arg(o.freezeEvery)};
}

// FOLDER first unless given as --folder=; stops at the first argument it does not know.
Options optionsFrom(const QStringList& arguments, int& next)
{
    Options o;
    next = 0;
    if (!arguments.isEmpty() && !arguments.first().startsWith(QLatin1String("--"))) {
        o.folder = QDir(arguments.first()).absolutePath();
        next = 1;
    }
    const QHash<QString, std::function<void(const QString&)>> setters{
        {QStringLiteral("folder"), [&](const QString& v) { o.folder = v; }},
        {QStringLiteral("logs"), [&](const QString& v) { o.logDir = QDir(v).absolutePath(); }},
        {QStringLiteral("run-id"), [&](const QString& v) { o.runId = v; }},
        {QStringLiteral("desks"), [&](const QString& v) { o.desks = v.toInt(); }},
        {QStringLiteral("seconds"), [&](const QString& v) { o.seconds = v.toDouble(); }},
        {QStringLiteral("hot-keys"), [&](const QString& v) { o.hotKeys = v.toInt(); }},
        {QStringLiteral("insert"), [&](const QString& v) { o.insertPercent = v.toInt(); }},
        {QStringLiteral("delete"), [&](const QString& v) { o.deletePercent = v.toInt(); }},
        {QStringLiteral("hot"), [&](const QString& v) { o.hotPercent = v.toInt(); }},
        {QStringLiteral("hot-delete"), [&](const QString& v) { o.hotDeletePercent = v.toInt(); }},
        {QStringLiteral("hot-seconds"), [&](const QString& v) { o.hotSeconds = v.toDouble(); }},
        {QStringLiteral("think-ms"), [&](const QString& v) { o.thinkMs = v.toInt(); }},
        {QStringLiteral("freeze-seconds"), [&](const QString& v) { o.freezeSeconds = v.toDouble(); }},
        {QStringLiteral("freeze-every"), [&](const QString& v) { o.freezeEvery = v.toDouble(); }}};
    for (; next < arguments.size(); ++next) {
        const QString& argument = arguments[next];
        // In --desks=20 the equals sign is at 7, so the name is the 5 characters from 2, "desks",
        // and the value starts at 8. Without an equals sign the position is -1 and the condition
        // below ends the parsing, whatever the lookup found.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const auto setter = setters.constFind(argument.mid(2, equals - 2));
        if (!argument.startsWith(QLatin1String("--")) || equals < 0 || setter == setters.cend()) {
            // next stays on the argument not understood, for the caller to judge.
            break;
        }
        (*setter)(argument.mid(equals + 1));
    }
    // hotSeconds is a divisor when a desk picks from the hot set, so it must be above 0. What
    // inserts and deletions leave of 100 goes to corrections: 30 and 10 leave 60.
    if (o.folder.isEmpty() || o.desks < 1 || o.seconds <= 0 || o.hotSeconds <= 0 ||
        o.insertPercent + o.deletePercent > 100) {
        throw qm::Error(
            QStringLiteral("run needs a FOLDER, at least one desk, some seconds, and at most 100% of "
                           "inserts and deletions together"));
    }
    return o;
}

} // namespace load

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    QStringList args = QCoreApplication::arguments().mid(1);
    // takeFirst needs a list that is not empty; without arguments the empty command matches
    // nothing below and the usage is printed.
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    try {
        if (command == QLatin1String("prepare")) {
            return load::prepare(args);
        }
        if (command == QLatin1String("drop")) {
            return load::drop(args);
        }
        if (command == QLatin1String("run")) {
            return load::run(args);
        }
        if (command == QLatin1String("check")) {
            int next = 0;
            const load::Options options = load::optionsFrom(args, next);
            // The times of the freezes are known only to the run that watched them, so a repeated
            // check gets an empty list.
            return load::checkRun(options, {}, QString()) > 0 ? 1 : 0;
        }
        // Not for the user: run starts its children with this command. With fewer than two
        // arguments it falls through to the usage text and exit code 2.
        if (command == QLatin1String("desk") && args.size() >= 2) {
            const int index = args.takeFirst().toInt();
            const qint64 startNs = args.takeFirst().toLongLong();
            int next = 0;
            // The options are a temporary that lives until runDesk returns, which matters because
            // Desk keeps only a reference to them.
            return load::runDesk(load::optionsFrom(args, next), index, startNs);
        }
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "quelmora-load-desks: %s\n", qPrintable(error.message()));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelmora-load-desks: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: quelmora-load-desks prepare|run|drop ... (see the head of load_desks.cpp)\n");
    return 2;
}
