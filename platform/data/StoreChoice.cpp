#include "StoreChoice.h"

#include "Error.h"
#include "FolderAccess.h"
#include "StoreWarmUp.h"
#include "TableSchema.h"
#include "sqlite/SqliteStore.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#ifdef QM_WITH_POSTGRESQL
#include "postgresql/EarlyConnection.h"
#include "postgresql/PgStore.h"
#endif

namespace qm {

namespace {

// Where a desk is pointed at a server instead of a file: the register's name with this extension,
// in the same folder.
QString serverFileFor(const QString& filePath, const TableSchema& schema)
{
    return QFileInfo(filePath).absolutePath() + QLatin1Char('/') + schema.sqlTable +
           QLatin1String(".servidor");
}

} // namespace

std::unique_ptr<TableStore> StoreChoice::open(const QString& givenPath, const TableSchema& schema)
{
    // Messages name the folder the administrator finds (a desk's /var/lib/quelmora), not the
    // link beside the program that leads there.
    const QFileInfo given(givenPath);
    const QString folder = FolderAccess::resolved(given.absolutePath());
    const QString filePath = folder + QLatin1Char('/') + given.fileName();
    const QString serverFile = serverFileFor(filePath, schema);
#ifdef QM_WITH_POSTGRESQL
    // A connection started early for this very file, if any; not wanted on any other way out.
    pg::EarlyConnection* early = StoreWarmUp::claim(serverFile);
    const auto unused = qScopeGuard([early] {
        if (early) {
            early->giveUp();
        }
    });
#endif
    // A user who may not look into the folder cannot tell a register file from a server's file;
    // naming either would send the administrator after the wrong one.
    if (FolderAccess::lookupDenied(filePath)) {
        throw Error(
            QStringLiteral("%1: Cannot open the register in the folder '%2': access to it was denied. "
                           "Ask the administrator to give you access to the register")
                .arg(schema.owner, QDir::toNativeSeparators(folder)));
    }
    const QFileInfo server(serverFile);
    if (!server.exists() && !server.isSymLink()) {
        return SqliteStore::open(filePath, schema);
    }
    const QFileInfo file(filePath);
    if (file.exists() || file.isSymLink()) {
        // Two registers could hold different passengers; picking one would hide the other's.
        throw Error(
            QStringLiteral("%1: Cannot open the register: the folder '%2' holds both '%3' and '%4', so "
                           "it is not clear which one is the register. Ask the administrator to "
                           "remove the one not in use, then start the program again")
                .arg(schema.owner, QDir::toNativeSeparators(file.absolutePath()), file.fileName(),
                     server.fileName()));
    }
#ifdef QM_WITH_POSTGRESQL
    return PgStore::open(serverFile, schema, early);
#else
    throw Error(QStringLiteral("%1: Cannot open the register named by '%2': this build of the program keeps "
                               "the register in the file '%3' only, not on a server. Ask the administrator "
                               "to install the program for desks on a server, then start the program again")
                    .arg(schema.owner, QDir::toNativeSeparators(serverFile), file.fileName()));
#endif
}

bool StoreChoice::createFile(const QString& filePath, const TableSchema& schema)
{
    return SqliteStore::create(filePath, schema);
}

} // namespace qm
