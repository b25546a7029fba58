// quelmora-backup: daily verified copies of the register, and putting one back.
//
//   quelmora-backup [--wait SECONDS] [--server-settings FILE] REGISTER FOLDER
//   quelmora-backup [--wait SECONDS] --restore COPY REGISTER
//
// Programs may keep the register open and go on working meanwhile. Success prints one line on
// standard output; any failure prints one line on standard error and ends with code 1 (2 for a
// wrong command line). The daily copy, run as root, names with --server-settings the file of its
// own that holds the server's connection string, since the desk's pasajero.servidor is in a
// folder every operator may write to.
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

void usage()
{
    std::fprintf(stderr, "usage: quelmora-backup [--wait SECONDS] [--server-settings FILE] REGISTER FOLDER\n"
                         "       quelmora-backup [--wait SECONDS] --restore COPY REGISTER\n");
}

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
    qm::backup::DailyBackup::Options options;
    if (args.value(0) == QLatin1String("--wait")) {
        bool ok = false;
        const double seconds = args.value(1).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400) {
            usage();
            return 2;
        }
        options.waitMs = int(seconds * 1000);
        args = args.mid(2);
    }
    if (args.value(0) == QLatin1String("--server-settings")) {
        options.serverSettings = args.value(1);
        if (options.serverSettings.isEmpty()) {
            usage();
            return 2;
        }
        args = args.mid(2);
    }
    const bool restore = options.serverSettings.isEmpty() && args.value(0) == QLatin1String("--restore");
    if (restore) {
        args.removeFirst();
    }
    if (args.size() != 2 || args[0].startsWith(QLatin1String("--"))) {
        usage();
        return 2;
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
