#include "FolderAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace qm {

bool FolderAccess::lookupDenied(const QString& path)
{
    std::error_code error;
#ifdef Q_OS_WIN
    // Narrow names are in the ANSI code page there, which cannot spell every user's folder.
    const std::filesystem::path name(path.toStdWString());
#else
    const std::filesystem::path name(QFile::encodeName(path).toStdString());
#endif
    (void)std::filesystem::status(name, error);
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

QString FolderAccess::resolved(const QString& folder)
{
    QString path = QFileInfo(folder).absoluteFilePath();
#ifndef Q_OS_WIN
    // The link itself is read first: inside a folder closed to the user the full resolution
    // fails, while the links the user can read still lead to the right name. A bounded walk,
    // since links may form a loop.
    for (int hops = 0; hops < 40; ++hops) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target) {
            break;
        }
        const QString next = QFile::decodeName(QByteArray(target, length));
        path =
            QDir::cleanPath(QDir::isAbsolutePath(next) ? next : QFileInfo(path).absolutePath() + '/' + next);
    }
#endif
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

} // namespace qm
