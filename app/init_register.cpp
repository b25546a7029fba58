// quelmora-init <path-to-pasajero.db>: makes sure a register exists at the given path. Creates
// the folder and an empty table only where no file is, and no server is named beside it
// (pasajero.servidor); an existing file is never touched.
//
// quelmora-init --server [--revoke-public-create] CONNINFO: makes a database on a PostgreSQL server
// into a register that desks share: the table, its counts, the role that owns them and the
// operators' group role, whatever of them is missing. It refuses a schema where others than its
// owner may create objects, unless told to take that right from them.
#include "CommandLine.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"
#include "data/TableSchema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef QM_WITH_POSTGRESQL
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"
#endif

namespace {

const char* const usage = "usage: quelmora-init PATH/pasajero.db\n"
                          "       quelmora-init --server [--revoke-public-create] CONNINFO\n"
                          "       quelmora-init --help | --version\n";

const char* const description =
    "Creates an empty register of passengers where there is none.\n"
    "\n"
    "In its first form, in the file PATH/pasajero.db and its folder. An existing file\n"
    "is never touched, and no file is made where PATH/pasajero.servidor names a server.\n"
    "\n"
    "With --server, in the PostgreSQL database that the libpq connection string\n"
    "CONNINFO names: the table, what keeps its counts, the role quelmora_propietario\n"
    "that owns them and the operators' group role quelmora_operadores, whatever of\n"
    "them is missing. It may be run again, after an upgrade for instance, and never\n"
    "removes a passenger. The login must be allowed to create tables and roles (the\n"
    "superuser postgres through the server's local socket, for example).\n"
    "\n"
    "Options:\n"
    "  --server                make the register on a PostgreSQL server\n"
    "  --revoke-public-create  take the right to create objects in the database's\n"
    "                          schema from others than its owner, instead of refusing\n"
    "                          such a schema\n"
    "  --help                  print this help and exit\n"
    "  --version               print the program's version and exit\n"
    "\n"
    "Exit status: 0 when the register is ready, 1 when it could not be made (the\n"
    "reason is on standard error), 2 on wrong arguments. See quelmora-init(8).\n";

#ifndef Q_OS_WIN
// A register made in a folder that a group shares (a desk's /var/lib/quelmora, root:quelmora
// 2770) belongs to that group's operators, whoever made it: under root's umask 022 it would be
// read-only to them. Others get no more than the folder lets them reach.
void shareWithFolderGroup(const QString& path)
{
    const QByteArray file = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat folderInfo
    {
    };
    struct stat fileInfo
    {
    };
    if (::stat(folder.constData(), &folderInfo) != 0 || ::stat(file.constData(), &fileInfo) != 0) {
        throw qm::Error(QStringLiteral("cannot read the rights of %1: %2").arg(path, qt_error_string(errno)));
    }
    if (!(folderInfo.st_mode & S_IWGRP)) {
        return;
    }
    mode_t mode = (fileInfo.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (!(folderInfo.st_mode & S_IXOTH)) {
        mode &= ~mode_t(S_IRWXO);
    }
    if ((fileInfo.st_gid != folderInfo.st_gid &&
         ::chown(file.constData(), uid_t(-1), folderInfo.st_gid) != 0) ||
        ::chmod(file.constData(), mode) != 0) {
        throw qm::Error(QStringLiteral("cannot give the register %1 to the group of its folder: %2")
                            .arg(path, qt_error_string(errno)));
    }
}
#endif

int initServer(const QString& conninfo, bool revokeCreate)
{
#ifdef QM_WITH_POSTGRESQL
    Tmd module;
    const qm::TableSchema schema = module.tPasajero->schema();
    const qm::pg::ServerSettings settings =
        qm::pg::ServerSettings::fromConnectionString(conninfo.toUtf8());
    // Counting a large table again takes longer than a desk's statements are allowed to.
    qm::pg::Connection::Limits limits;
    limits.roundTripMs = 600000;
    limits.statementTimeoutMs = 0;
    limits.lockTimeoutMs = 60000;
    qm::pg::Connection connection(settings, limits);
    try {
        connection.connect();
        const QStringList done = qm::pg::ServerRegister(schema).install(connection, revokeCreate);
        for (const QString& line : done) {
            std::printf("%s\n", qPrintable(line));
        }
    } catch (const qm::pg::ConnectFailed& failed) {
        throw qm::Error(
            QStringLiteral("cannot connect to %1: %2").arg(settings.where(), failed.failure().reason()));
    } catch (const qm::pg::ConnectionLost& lost) {
        throw qm::Error(QStringLiteral("the work on %1 stopped: %2. Nothing was changed")
                            .arg(settings.where(),
                                 qm::pg::ServerFailure::of(lost, settings, connection.user()).reason()));
    } catch (const qm::pg::ServerError& error) {
        throw qm::Error(QStringLiteral("the server refused: %1. Nothing was changed").arg(error.text()));
    }
    const QString role = qm::pg::ServerRegister::operatorsRole();
    std::printf("The register is ready in the database %s on %s.\n"
                "Each operator's login joins the group role %s, for example:\n"
                "    CREATE ROLE ana LOGIN IN ROLE %s;\n",
                qPrintable(settings.database()), qPrintable(settings.where()), qPrintable(role), qPrintable(role));
    return 0;
#else
    Q_UNUSED(conninfo);
    Q_UNUSED(revokeCreate);
    std::fprintf(stderr, "quelmora-init: this build keeps the register in a file only, not on a server\n");
    return 2;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qm::CommandLine commandLine(QStringLiteral("quelmora-init"), QString::fromUtf8(usage),
                                      QString::fromUtf8(description));
    if (const auto exitCode = commandLine.answer(
            args.mid(1), {QStringLiteral("--server"), QStringLiteral("--revoke-public-create")})) {
        return *exitCode;
    }
    const bool revokeCreate = args.size() == 4 && args.at(2) == QLatin1String("--revoke-public-create");
    const bool server = (args.size() == 3 || revokeCreate) && args.at(1) == QLatin1String("--server");
    if (!server && (args.size() != 2 || args.at(1).startsWith(QLatin1Char('-')))) {
        return commandLine.refuse();
    }
    try {
        if (server) {
            return initServer(args.last(), revokeCreate);
        }
        const QFileInfo target(args.at(1));
        // The schema comes from the data module, so the program and this tool never disagree.
        Tmd module;
        if (target.fileName() != module.tPasajero->tableName()) {
            std::fprintf(stderr, "quelmora-init: the register's file must be named %s\n",
                         qPrintable(module.tPasajero->tableName()));
            return 2;
        }
        if (!QDir().mkpath(target.absolutePath())) {
            std::fprintf(stderr, "quelmora-init: cannot create the folder %s\n",
                         qPrintable(target.absolutePath()));
            return 1;
        }
        module.tPasajero->setDatabaseName(target.absolutePath());
        // A desk pointed at a server keeps no file register beside the server's name: the
        // program would refuse to guess which one holds the passengers.
        const QString serverFile = target.absolutePath() + QStringLiteral("/") + target.completeBaseName() +
                                   QStringLiteral(".servidor");
        if (QFileInfo::exists(serverFile)) {
            std::printf("The folder names a register on a server (%s); no file register made\n",
                        qPrintable(serverFile));
            return 0;
        }
        if (module.tPasajero->createTable()) {
#ifndef Q_OS_WIN
            shareWithFolderGroup(target.absoluteFilePath());
#endif
            std::printf("Created an empty register: %s\n", qPrintable(target.absoluteFilePath()));
        }
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "quelmora-init: %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
