#include "FolderAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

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
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty()) {
        return canonical;
    }
    // Inside a folder closed to the user the full resolution fails; the links the user can read
    // still lead to the right name. A bounded walk, since links may form a loop.
    QString path = QFileInfo(folder).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink()) {
            break;
        }
        path = QDir::cleanPath(info.symLinkTarget());
    }
    return path;
}

} // namespace qm
