/*
 * Reads, writes and compares the layout number that a register carries, in user_version for a file
 * and in the table comment for a server. The check for files only reads, so a refused file stays
 * unchanged.
 */
#include "RegisterLayout.h"

#include "Error.h"
#include "SqlStatement.h"
#include "Version.h"

#include <sqlite3.h>

namespace qm::RegisterLayout {

namespace {

const QString CommentStart = QStringLiteral("Quelmora register, layout ");

} // namespace

QString newerMessage(int found, int known)
{
    // Begins in lower case because the caller puts its own prefix in front.
    return QStringLiteral("it was made or upgraded by a newer version of Quelmora (layout %1; this program, "
                          "version %2, knows layout %3 at most), so this program must be upgraded before it "
                          "opens it. Nothing was changed")
        .arg(found)
        .arg(QLatin1String(qm::version))
        .arg(known);
}

int ofFile(sqlite3* db)
{
    SqlStatement version(db, "PRAGMA user_version");
    return version.step() ? int(version.int64(0)) : 0;
}

void refuseNewerFile(sqlite3* db, const QString& prefix)
{
    const int found = ofFile(db);
    // With File at 1, layouts 0 and 1 pass and 2 is refused.
    if (found > File) {
        throw Error(prefix + newerMessage(found, File));
    }
}

void stampFile(sqlite3* db)
{
    SqlStatement stamp(db, "PRAGMA user_version = " + QByteArray::number(File));
    stamp.step();
}

QString serverComment()
{
    return CommentStart + QString::number(Server);
}

int ofServerComment(const QString& comment)
{
    if (!comment.startsWith(CommentStart)) {
        return 1;
    }
    bool ok = false;
    const int layout = comment.mid(CommentStart.size()).toInt(&ok);
    // A comment ending in "layout 2" gives 2; a number that is missing, malformed or below 1 gives
    // 1.
    return ok && layout > 0 ? layout : 1;
}

} // namespace qm::RegisterLayout
