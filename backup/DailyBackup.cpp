/*
 * Makes one day's copy of the register and then rotates the older ones. The argument is resolved
 * to a file or a server, the matching source writes a snapshot to the temporary path of an
 * AtomicFile and reports its passengers, and CopyCheck counts them again in the copy. Only when
 * both counts agree is the copy committed and the folder rotated; an exception before that
 * destroys the AtomicFile, which deletes the temporary file.
 */
#include "DailyBackup.h"

#include "AtomicFile.h"
#include "Connection.h"
#include "CopyCheck.h"
#include "RegisterArgument.h"
#include "RegisterConnection.h"
#include "data/Error.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

#ifdef QM_WITH_POSTGRESQL
#include "server/ServerCopy.h"
#include "server/ServerSession.h"
#endif

namespace qm::backup {

DailyBackup::Result DailyBackup::run(const QString& registerPath, const QString& folder, const QDate& today,
                                     const TableSchema& schema, const Options& options)
{
    const QFileInfo target(folder);
    const QString folderName = QDir::toNativeSeparators(target.absoluteFilePath());
    if (!target.exists()) {
        throw Error(QStringLiteral("the backup folder '%1' does not exist").arg(folderName));
    }
    if (!target.isDir()) {
        throw Error(QStringLiteral("'%1' is not a folder").arg(folderName));
    }

    RegisterArgument source = RegisterArgument::resolve(registerPath, schema);
    if (!options.serverSettings.isEmpty()) {
        source = source.withServerSettings(options.serverSettings);
    }
    // Stays empty until the source object has been constructed, so an error thrown there leaves
    // the folder untouched. It is declared outside the branches because the check and the commit
    // need it after the source has been closed.
    std::optional<AtomicFile> copy;
    qint64 passengers = 0;
    if (source.isServer()) {
#ifdef QM_WITH_POSTGRESQL
        ServerSession server(source.path, schema, ServerSession::Purpose::Copy);
        copy.emplace(folder, Rotation::fileName(today, Rotation::Source::Server));
        passengers = ServerCopy::snapshot(server, copy->tempPath());
#else
        throw Error(source.unsupported());
#endif
    } else {
        RegisterConnection file(source.path, schema, options.waitMs);
        copy.emplace(folder, Rotation::fileName(today));
        passengers = file.snapshotCopy(copy->tempPath(), options.pace);
    }

    qint64 copied = 0;
    try {
        // Checked under its temporary name, before it can replace an earlier copy of the same day.
        copied = CopyCheck::passengers(copy->tempPath(), schema, true);
    } catch (const Error& error) {
        // The check's message begins with "it" and is set into this sentence: "failed its check,
        // it is empty; ...".
        throw Error(
            QStringLiteral("the copy of '%1' failed its check, %2; the register itself may be damaged")
                .arg(QDir::toNativeSeparators(source.path), error.message()));
    }
    // A copy can be sound and still be short: 1199 passengers against 1200 in the register ends
    // the run here, uncommitted.
    if (copied != passengers) {
        throw Error(QStringLiteral("the copy of '%1' holds %2 passengers where the register held %3")
                        .arg(QDir::toNativeSeparators(source.path))
                        .arg(copied)
                        .arg(passengers));
    }
    // Has to come before the rotation, so that older copies are considered for removal only once
    // the new one is in place. If it throws, the rotation is skipped.
    copy->commit();

    Result result;
    result.copyPath = copy->finalPath();
    result.passengers = passengers;
    result.rotation =
        Rotation::apply(folder, today, source.isServer() ? Rotation::Source::Server : Rotation::Source::File);
    return result;
}

} // namespace qm::backup
