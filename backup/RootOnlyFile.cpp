/*
 * Follows a path to its file entry by entry and words the first reason found why someone other
 * than root could change what lies there. whoElseMayChange() keeps the names still to visit in
 * pending and the link-free path reached so far in resolved, and has othersMayChange() judge what
 * lstat() reports of each new entry. An entry that cannot be examined ends the walk and counts as
 * a reason too. On Windows nothing is examined and the answer is empty.
 */
#include "RootOnlyFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#ifndef Q_OS_WIN
#include <cerrno>
#include <climits>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qm::backup {

#ifdef Q_OS_WIN

bool RootOnlyFile::appliesHere()
{
    return false;
}

QString RootOnlyFile::whoElseMayChange(const QString&)
{
    return QString();
}

#else

namespace {

QString userName(uid_t uid)
{
    // Null when the number has no account, as after a user was deleted; the message then shows the
    // number itself.
    const passwd* user = ::getpwuid(uid);
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid)
{
    const group* found = ::getgrgid(gid);
    return found ? QString::fromLocal8Bit(found->gr_name) : QString::number(gid);
}

// Why another user than root may replace, rename or rewrite the entry; empty when none can.
QString othersMayChange(const QString& path, const struct stat& entry)
{
    const QString name = S_ISDIR(entry.st_mode)   ? QStringLiteral("the folder '%1'").arg(path)
                         : S_ISLNK(entry.st_mode) ? QStringLiteral("the link '%1'").arg(path)
                                                  : QStringLiteral("'%1'").arg(path);
    if (entry.st_uid != 0) {
        return QStringLiteral("%1 belongs to the user '%2'").arg(name, userName(entry.st_uid));
    }
    // A link's own mode bits mean nothing; whoever may write its folder is checked there.
    if (S_ISLNK(entry.st_mode)) {
        return QString();
    }
    // The sticky bit counts on a folder only, as it keeps nobody from writing to a plain file. A
    // root folder of mode 1777 passes; one of mode 0775 is refused, and so is a file of mode 0664.
    const bool sticky = S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX) != 0;
    if ((entry.st_mode & S_IWOTH) != 0 && !sticky) {
        return QStringLiteral("%1 may be written by anyone").arg(name);
    }
    if ((entry.st_mode & S_IWGRP) != 0 && !sticky) {
        return QStringLiteral("%1 may be written by the group '%2'").arg(name, groupName(entry.st_gid));
    }
    return QString();
}

} // namespace

bool RootOnlyFile::appliesHere()
{
    // The effective user, since its rights are the ones files are opened with.
    return ::geteuid() == 0;
}

QString RootOnlyFile::whoElseMayChange(const QString& path)
{
    // Walked one name at a time as the system resolves it, so that a link is judged by the folder
    // it sits in and its target by the folders on the target's way. Not cleaned up first: "x/.."
    // leads where the link x leads, not back.
    QString given = path;
    if (!given.startsWith(QLatin1Char('/'))) {
        given = QDir::currentPath() + QLatin1Char('/') + given;
    }
    QStringList pending = given.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved; // empty for "/"
    struct stat entry = {};
    if (::lstat("/", &entry) != 0) {
        return QStringLiteral("the folder '/' cannot be examined: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    QString reason = othersMayChange(QStringLiteral("/"), entry);
    int links = 0;
    while (reason.isEmpty() && !pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String(".")) {
            continue;
        }
        if (name == QLatin1String("..")) {
            // "/a/b" becomes "/a", while "/a" and the empty string both become empty, so ".."
            // cannot climb above "/". The parent was judged on the way down; entry is only
            // refreshed for the file check after the loop.
            resolved.truncate(qMax<qsizetype>(resolved.lastIndexOf(QLatin1Char('/')), 0));
            if (::lstat(resolved.isEmpty() ? "/" : QFile::encodeName(resolved).constData(), &entry) != 0) {
                return QStringLiteral("the folder '%1' cannot be examined: %2")
                    .arg(resolved, QString::fromLocal8Bit(std::strerror(errno)));
            }
            continue;
        }
        const QString next = resolved + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(next);
        if (::lstat(encoded.constData(), &entry) != 0) {
            return QStringLiteral("'%1' cannot be examined: %2")
                .arg(next, QString::fromLocal8Bit(std::strerror(errno)));
        }
        reason = othersMayChange(next, entry);
        if (!reason.isEmpty()) {
            break;
        }
        if (S_ISLNK(entry.st_mode)) {
            // Links that lead to each other would refill pending forever.
            if (++links > 40) {
                return QStringLiteral("'%1' leads through too many links").arg(given);
            }
            QByteArray target(PATH_MAX, '\0');
            // readlink() adds no closing zero and cuts a long target without an error, so a full
            // buffer is refused as possibly cut.
            const ssize_t size = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
            if (size < 0 || size >= target.size()) {
                return QStringLiteral("the link '%1' cannot be read").arg(next);
            }
            const QString to = QFile::decodeName(target.left(size));
            if (to.startsWith(QLatin1Char('/'))) {
                resolved.clear();
            }
            // The target's names go before those still pending: for "/d/x/../f" with x a link to
            // "/e/g", pending becomes e, g, .., f and the walk ends at "/e/f". A relative target
            // goes on from resolved, the folder holding the link.
            pending = to.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!pending.isEmpty() && !S_ISDIR(entry.st_mode)) {
            return QStringLiteral("'%1' is not a folder").arg(next);
        }
        resolved = next;
    }
    // entry is the last one examined, so a path that ends at a folder, "/" included, is refused
    // here.
    if (reason.isEmpty() && !S_ISREG(entry.st_mode)) {
        return QStringLiteral("'%1' is not a file").arg(given);
    }
    return reason;
}

#endif

} // namespace qm::backup
