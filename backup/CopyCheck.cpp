/*
 * Decides whether a file is a usable register and counts its passengers. The checks go from the
 * file itself to SQLite's integrity check, the layout, the table and its columns, and last the
 * count; the first that fails throws. The messages written here begin with "it", so that the
 * caller can set them after the file's name, and an SQLite error that reaches the outer handler is
 * put in the same form by readFailure().
 */
#include "CopyCheck.h"

#include "Connection.h"
#include "data/Error.h"
#include "data/RegisterLayout.h"
#include "data/SqlStatement.h"

#include <QFileInfo>
#include <memory>
#include <sqlite3.h>

namespace qm::backup {

namespace {

QString readFailure(const SqliteError& error)
{
    switch (error.code()) {
    case SQLITE_NOTADB:
        return QStringLiteral("it is not a database");
    case SQLITE_CORRUPT:
        return QStringLiteral("it is damaged (%1)").arg(error.text());
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("it is locked by another program");
    default:
        return QStringLiteral("it cannot be read (%1)").arg(error.text());
    }
}

} // namespace

qint64 CopyCheck::passengers(const QString& path, const TableSchema& schema, bool ownFile)
{
    const QFileInfo file(path);
    if (!file.exists()) {
        throw Error(QStringLiteral("it does not exist"));
    }
    if (!file.isFile()) {
        throw Error(QStringLiteral("it is not a file"));
    }
    // SQLite opens a file of no bytes as a valid database without tables, so without this test the
    // complaint would be about a missing table.
    if (file.size() == 0) {
        throw Error(QStringLiteral("it is empty"));
    }
    try {
        // With a wait of 0, a lock held by another program is reported at once.
        Connection db(path, Connection::Mode::ReadOnly, 0);
        // The check looks every index entry up in its table: a large cache saves re-reading.
        db.run(ownFile ? "PRAGMA mmap_size=4294967296" : "PRAGMA cache_size=-131072");
        const QStringList problems = db.lines("PRAGMA integrity_check");
        // A sound database gives exactly one row, "ok". Otherwise the rows describe problems, and
        // the first goes into the message.
        if (problems != QStringList{QStringLiteral("ok")}) {
            throw Error(QStringLiteral("it is damaged (%1)").arg(problems.value(0)));
        }
        RegisterLayout::refuseNewerFile(db.handle(), QString());
        // SQLite's table names ignore case, so the lookup has to as well.
        const QVariant table = db.run("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                                      "COLLATE NOCASE",
                                      {schema.sqlTable});
        if (table.isNull()) {
            throw Error(
                QStringLiteral("it holds no table '%1', so it is not a register").arg(schema.sqlTable));
        }
        try {
            schema.validate(db.handle(), path);
        } catch (const Error& error) {
            QString text = error.message();
            if (text.startsWith(schema.owner + QStringLiteral(": "))) {
                // The 2 covers the colon and the space after the owner's name.
                text.remove(0, schema.owner.size() + 2); // the cursor's name means nothing here
            }
            throw Error(QStringLiteral("it is not a register of this program (%1)").arg(text));
        }
        return db.run("SELECT count(*) FROM " + schema.table()).toLongLong();
    } catch (const SqliteError& error) {
        throw Error(readFailure(error));
    }
}

} // namespace qm::backup
