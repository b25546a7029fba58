/*
 * Works out which register an argument means and returns its kind, file or server, with its path.
 * resolve() goes by names and by what is present, without opening the register, and accepts a
 * folder only if it holds exactly one of the two candidates. withServerSettings() then puts
 * another connection file in place of a server's own, and throws when the presence of that file
 * contradicts the resolved kind.
 */
#include "RegisterArgument.h"

#include "data/Error.h"

#include <QDir>
#include <QFileInfo>

namespace qm::backup {

namespace {

bool present(const QFileInfo& file)
{
    // exists() follows links and is false for one whose target is gone. Counting such a link as
    // present keeps a register that is out of reach for now from passing as absent.
    return file.exists() || file.isSymLink();
}

} // namespace

QString RegisterArgument::unsupported() const
{
    return QStringLiteral(
               "'%1' names a register on a server, and this build of the tool works on register files "
               "only")
        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

RegisterArgument RegisterArgument::resolve(const QString& argument, const TableSchema& schema)
{
    const QString serverSuffix = QStringLiteral(".servidor");
    const QFileInfo given(argument);
    // Whatever is not a folder, a missing path included, is judged by its name alone, and its
    // existence is left to whoever opens it. Case counts: "x.servidor" is a server, "x.SERVIDOR" a
    // file.
    if (!given.isDir()) {
        const bool server = given.fileName().endsWith(serverSuffix, Qt::CaseSensitive);
        return {server ? Kind::Server : Kind::File, argument};
    }
    const QDir folder(given.absoluteFilePath());
    const QFileInfo file(folder.filePath(schema.sqlTable + QStringLiteral(".db")));
    const QFileInfo server(folder.filePath(schema.sqlTable + serverSuffix));
    const QString folderName = QDir::toNativeSeparators(folder.absolutePath());
    if (present(file) && present(server)) {
        throw Error(
            QStringLiteral("the folder '%1' holds both '%2' and '%3', so it is not clear which one is the "
                           "register; remove the one not in use")
                .arg(folderName, file.fileName(), server.fileName()));
    }
    // At most one of the two is present from here on, so the order of these tests does not matter.
    if (present(server)) {
        return {Kind::Server, server.filePath()};
    }
    if (present(file)) {
        return {Kind::File, file.filePath()};
    }
    throw Error(QStringLiteral("the folder '%1' holds no register ('%2' or '%3')")
                    .arg(folderName, file.fileName(), server.fileName()));
}

RegisterArgument RegisterArgument::withServerSettings(const QString& settings) const
{
    const QString registerName = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString settingsName = QDir::toNativeSeparators(QFileInfo(settings).absoluteFilePath());
    const bool written = present(QFileInfo(settings));
    // Kind and settings file have to agree. A server needs the file and a register file must not
    // have one beside it in the options; each mismatch throws, because going on could copy a
    // register that is no longer in use.
    if (isServer() && !written) {
        throw Error(
            QStringLiteral("the register '%1' is on a server, and the copy reads the server's connection "
                           "string from '%2' alone, which does not exist; write it there as '%1' holds "
                           "it, in a file that only root may change")
                .arg(registerName, settingsName));
    }
    if (!isServer() && written) {
        throw Error(
            QStringLiteral("'%1' names a server to copy the register from, but the register here is the "
                           "file '%2'; delete '%1' if the register has moved from the server to this "
                           "file, or move the file aside if the register is still on the server")
                .arg(settingsName, registerName));
    }
    // For a server only the path changes, so the connection string is then read from the settings
    // file; a register file is returned as it was.
    return isServer() ? RegisterArgument{Kind::Server, settings} : *this;
}

} // namespace qm::backup
