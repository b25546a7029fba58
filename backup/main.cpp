// quelmora-backup: daily verified copies of the register, and putting one back.
//
//   quelmora-backup [--wait SECONDS] [--server-settings FILE] REGISTER FOLDER
//   quelmora-backup [--wait SECONDS] --restore COPY REGISTER
//   quelmora-backup --help | --version
//
// Programs may keep the register open and go on working meanwhile. Success prints one line on
// standard output; any failure prints one line on standard error and ends with code 1 (2 for a
// wrong command line). The daily copy, run as root, names with --server-settings the file of its
// own that holds the server's connection string, since the desk's pasajero.servidor is in a
// folder every operator may write to.
#include "CommandLine.h"
#include "DailyBackup.h"
#include "Restore.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <csignal>
#include <cstdio>

namespace {

const char* const usage = "usage: quelmora-backup [--wait SECONDS] [--server-settings FILE] REGISTER FOLDER\n"
                          "       quelmora-backup [--wait SECONDS] --restore COPY REGISTER\n"
                          "       quelmora-backup --help | --version\n";

const char* const description =
    "In its first form, makes the day's copy of the register of passengers REGISTER\n"
    "in FOLDER, as FOLDER/pasajero-YYYY-MM-DD.db, and checks the copy before it keeps\n"
    "it. Older copies are thinned out: 7 daily, 5 weekly and 12 monthly ones are kept.\n"
    "\n"
    "With --restore, checks COPY, saves the current REGISTER into the copy's folder,\n"
    "then puts the copy's passengers in REGISTER in one transaction. Programs that\n"
    "have the register open may keep running meanwhile.\n"
    "\n"
    "REGISTER is a register file (pasajero.db), a pasajero.servidor file naming the\n"
    "PostgreSQL server that keeps the register, or a desk's datos folder holding one\n"
    "of the two. A copy of one kind of register may be restored into the other.\n"
    "\n"
    "Options:\n"
    "  --wait SECONDS  how long to wait for another program's lock on a register\n"
    "                  file before giving up (default 60, at most 86400)\n"
    "  --server-settings FILE\n"
    "                  for a copy of a register on a server, read the server's\n"
    "                  connection string from FILE rather than from REGISTER's\n"
    "                  pasajero.servidor (as the daily copy run as root does)\n"
    "  --restore       restore COPY into REGISTER instead of making a copy\n"
    "  --help          print this help and exit\n"
    "  --version       print the program's version and exit\n"
    "\n"
    "Success prints one line on standard output. A failure prints one line on\n"
    "standard error and ends with exit status 1, a wrong command line with 2.\n"
    "See quelmora-backup(1).\n";

// One line, whatever SQLite or the system put in the message.
void failure(const QString& message)
{
    QString line = message.simplified();
    std::fprintf(stderr, "quelmora-backup: %s\n", line.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // A file size limit then fails a write instead of killing the tool half-way.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const qm::CommandLine commandLine(QStringLiteral("quelmora-backup"), QString::fromUtf8(usage),
                                      QString::fromUtf8(description));
    if (const auto exitCode =
            commandLine.answer(args, {QStringLiteral("--wait"), QStringLiteral("--server-settings"),
                                      QStringLiteral("--restore")})) {
        return *exitCode;
    }
    qm::backup::DailyBackup::Options options;
    if (args.value(0) == QLatin1String("--wait")) {
        bool ok = false;
        const double seconds = args.value(1).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400) {
            return commandLine.refuse(QStringLiteral("--wait takes a number of seconds from 0 to 86400"));
        }
        options.waitMs = int(seconds * 1000);
        args = args.mid(2);
    }
    if (args.value(0) == QLatin1String("--server-settings")) {
        options.serverSettings = args.value(1);
        if (options.serverSettings.isEmpty()) {
            return commandLine.refuse(
                QStringLiteral("--server-settings takes the file that holds the server's "
                               "connection string"));
        }
        args = args.mid(2);
    }
    const bool restore = options.serverSettings.isEmpty() && args.value(0) == QLatin1String("--restore");
    if (restore) {
        args.removeFirst();
    }
    if (args.size() != 2 || args[0].startsWith(QLatin1String("--"))) {
        return commandLine.refuse();
    }
    try {
        // The schema comes from the data module, so the program and this tool never disagree.
        Tmd module;
        const qm::TableSchema schema = module.tPasajero->schema();
        if (restore) {
            const auto result =
                qm::backup::Restore::run(args[0], args[1], QDateTime::currentDateTime(), schema, options);
            std::printf("Restored %lld passengers from %s into %s; the register as it was is in %s\n",
                        result.passengers, qPrintable(QDir::toNativeSeparators(args[0])),
                        qPrintable(QDir::toNativeSeparators(args[1])),
                        qPrintable(QDir::toNativeSeparators(result.safetyCopyPath)));
        } else {
            const auto result =
                qm::backup::DailyBackup::run(args[0], args[1], QDate::currentDate(), schema, options);
            std::printf("Copied %lld passengers to %s; %lld copies kept, %lld old ones deleted\n",
                        result.passengers, qPrintable(QDir::toNativeSeparators(result.copyPath)),
                        qint64(result.rotation.kept.size()), qint64(result.rotation.removed.size()));
        }
    } catch (const qm::Error& error) {
        failure(error.message());
        return 1;
    }
    return 0;
}
