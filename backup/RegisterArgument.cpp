#include "RegisterArgument.h"

#include "data/Error.h"

#include <QDir>
#include <QFileInfo>

namespace qm::backup {

namespace {

bool present(const QFileInfo& file)
{
    return file.exists() || file.isSymLink();
}

} // namespace

QString RegisterArgument::unsupported() const
{
    return QStringLiteral("'%1' names a register on a server, and this build of the tool works on register files "
                          "only")
        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

RegisterArgument RegisterArgument::resolve(const QString& argument, const TableSchema& schema)
{
    const QString serverSuffix = QStringLiteral(".servidor");
    const QFileInfo given(argument);
    if (!given.isDir()) {
        const bool server = given.fileName().endsWith(serverSuffix, Qt::CaseSensitive);
        return {server ? Kind::Server : Kind::File, argument};
    }
    const QDir folder(given.absoluteFilePath());
    const QFileInfo file(folder.filePath(schema.sqlTable + QStringLiteral(".db")));
    const QFileInfo server(folder.filePath(schema.sqlTable + serverSuffix));
    const QString folderName = QDir::toNativeSeparators(folder.absolutePath());
    if (present(file) && present(server)) {
        throw Error(QStringLiteral("the folder '%1' holds both '%2' and '%3', so it is not clear which one is the "
                                   "register; remove the one not in use")
                        .arg(folderName, file.fileName(), server.fileName()));
    }
    if (present(server)) {
        return {Kind::Server, server.filePath()};
    }
    if (present(file)) {
        return {Kind::File, file.filePath()};
    }
    throw Error(QStringLiteral("the folder '%1' holds no register ('%2' or '%3')")
                    .arg(folderName, file.fileName(), server.fileName()));
}

} // namespace qm::backup
