#include "Restore.h"

#include "AtomicFile.h"
#include "CopyCheck.h"
#include "RegisterArgument.h"
#include "RegisterConnection.h"
#include "RowReplacement.h"
#include "data/Error.h"
#include "data/SqlStatement.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <sqlite3.h>

#ifdef QM_WITH_POSTGRESQL
#include "server/ServerRestore.h"
#endif

namespace qm::backup {

namespace {

const QByteArray CopySchema = "copia";

// Read-only, so attaching the copy can never change it.
QString readOnlyUri(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro");
}

} // namespace

QString Restore::safetyCopyName(const QDateTime& when)
{
    return QStringLiteral("pasajero-antes-de-restaurar-%1.db")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

QString Restore::freeSafetyName(const QString& folder, const QDateTime& now)
{
    QString name = safetyCopyName(now);
    for (int n = 2; QFileInfo::exists(QDir(folder).filePath(name)); ++n) {
        name = safetyCopyName(now).replace(QLatin1String(".db"), QStringLiteral("-%1.db").arg(n));
    }
    return name;
}

Restore::Result Restore::run(const QString& copyPath, const QString& registerPath, const QDateTime& now,
                             const TableSchema& schema, const DailyBackup::Options& options)
{
    const RegisterArgument target = RegisterArgument::resolve(registerPath, schema);
    if (target.isServer()) {
#ifdef QM_WITH_POSTGRESQL
        return ServerRestore::run(copyPath, target.path, now, schema);
#else
        throw Error(target.unsupported());
#endif
    }
    return intoFile(copyPath, target.path, now, schema, options);
}

Restore::Result Restore::intoFile(const QString& copyPath, const QString& registerPath, const QDateTime& now,
                                  const TableSchema& schema, const DailyBackup::Options& options)
{
    const QFileInfo copyFile(copyPath);
    const QString copyName = QDir::toNativeSeparators(copyFile.absoluteFilePath());
    if (copyFile.exists() && copyFile.canonicalFilePath() == QFileInfo(registerPath).canonicalFilePath()) {
        throw Error(QStringLiteral("the copy '%1' is the register itself").arg(copyName));
    }
    qint64 passengers = 0;
    try {
        passengers = CopyCheck::passengers(copyFile.absoluteFilePath(), schema, false);
    } catch (const Error& error) {
        throw Error(QStringLiteral("the copy '%1' cannot be restored: %2; the register was not touched")
                        .arg(copyName, error.message()));
    }

    RegisterConnection live(registerPath, schema, options.waitMs);
    // SQLite copies nothing from a connection in a write transaction, so the safety copy is
    // read through a second one.
    RegisterConnection reader(registerPath, schema, options.waitMs);
    Connection& db = live.connection();
    try {
        db.run("ATTACH DATABASE ?1 AS " + CopySchema, {readOnlyUri(copyFile.absoluteFilePath())});
    } catch (const SqliteError& error) {
        throw Error(QStringLiteral("cannot read the copy '%1': %2").arg(copyName, error.text()));
    }

    // The safety copy and the restore must see the same register. The first tries pin the
    // restore's snapshot, then take the safety copy (which sees that snapshot or a later one),
    // locking nobody out; when another program has posted meanwhile, the restore's first write
    // fails and the try is repeated. The last try takes the write lock first, so steady posting
    // cannot starve it.
    constexpr int Attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const bool lockFirst = attempt == Attempts;
        try {
            db.run(lockFirst ? "BEGIN IMMEDIATE" : "BEGIN");
            live.passengers();
            AtomicFile safety(copyFile.absolutePath(), freeSafetyName(copyFile.absolutePath(), now));
            const qint64 before = reader.snapshotCopy(safety.tempPath(), options.pace);
            if (CopyCheck::passengers(safety.tempPath(), schema, true) != before) {
                throw Error(QStringLiteral("the safety copy of '%1' came out incomplete")
                                .arg(QDir::toNativeSeparators(live.path())));
            }
            const qint64 counter = RowReplacement::codeCounter(db, schema, "main");
            RowReplacement::apply(db, schema, CopySchema);
            if (live.passengers() != passengers ||
                RowReplacement::codeCounter(db, schema, "main") < counter) {
                throw Error(
                    QStringLiteral("the restore into '%1' did not come out as the copy; nothing was changed")
                        .arg(QDir::toNativeSeparators(live.path())));
            }
            safety.commit();
            db.run("COMMIT");
            // Done: the connection closes with the tool, and the copy with it.
            return {passengers, safety.finalPath()};
        } catch (const SqliteError& error) {
            db.rollbackQuietly();
            // A read transaction that turns into a write does not wait for another writer: it
            // fails at once, whether that one is still writing or has posted since our snapshot.
            if (error.code() == SQLITE_BUSY && !lockFirst) {
                continue;
            }
            if (error.code() == SQLITE_BUSY || error.code() == SQLITE_LOCKED ||
                error.code() == SQLITE_CORRUPT) {
                live.fail(error);
            }
            throw Error(QStringLiteral("the restore into '%1' failed (%2); the register was left as it was")
                            .arg(QDir::toNativeSeparators(live.path()), error.text()));
        } catch (...) {
            db.rollbackQuietly();
            throw;
        }
    }
}

} // namespace qm::backup
