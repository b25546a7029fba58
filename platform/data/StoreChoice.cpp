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

// Where the register a table names is, as the administrator finds it: messages name the folder
// (a desk's /var/lib/quelmora), not the link beside the program that leads there. A desk is pointed
// at a server instead of a file by the register's name with ".servidor", in the same folder.
struct Place
{
    explicit Place(const QString& givenPath)
    {
        const QFileInfo given(givenPath);
        const QString name = given.fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        folder = FolderAccess::resolved(given.absolutePath());
        filePath = folder + QLatin1Char('/') + name;
        serverFile =
            folder + QLatin1Char('/') + (dot > 0 ? name.left(dot) : name) + QLatin1String(".servidor");
    }
    static bool present(const QFileInfo& file) { return file.exists() || file.isSymLink(); }

    QString folder;
    QString filePath;
    QString serverFile;
};

} // namespace

std::unique_ptr<TableStore> StoreChoice::open(const QString& givenPath, const TableSchema& schema)
{
    const Place place(givenPath);
    const QString& folder = place.folder;
    const QString& filePath = place.filePath;
    const QString& serverFile = place.serverFile;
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
    if (!Place::present(server)) {
        return SqliteStore::open(filePath, schema);
    }
    const QFileInfo file(filePath);
    if (Place::present(file)) {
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

QString StoreChoice::serverFileOnly(const QString& filePath)
{
    const Place place(filePath);
    if (FolderAccess::lookupDenied(place.filePath) || !Place::present(QFileInfo(place.serverFile)) ||
        Place::present(QFileInfo(place.filePath))) {
        return QString();
    }
    return place.serverFile;
}

bool StoreChoice::createFile(const QString& filePath, const TableSchema& schema)
{
    return SqliteStore::create(filePath, schema);
}

} // namespace qm
