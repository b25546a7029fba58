#include "ServiceFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace qm::pg {

namespace {

// Debian's libpq looks there when PGSYSCONFDIR is not set.
constexpr const char* SystemFolder = "/etc/postgresql-common";

bool read(const QString& path, const QByteArray& service, QList<std::pair<QByteArray, QByteArray>>& found)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    bool inService = false;
    bool seen = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            if (seen) {
                break;
            }
            inService = line.endsWith(']') && line.mid(1, line.size() - 2) == service;
            seen = inService;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (inService && equals > 0) {
            found.append({line.left(equals), line.mid(equals + 1)});
        }
    }
    return seen;
}

} // namespace

QList<std::pair<QByteArray, QByteArray>> ServiceFile::settings(const QByteArray& service)
{
    QList<std::pair<QByteArray, QByteArray>> found;
    if (service.isEmpty()) {
        return found;
    }
    const QString own = qEnvironmentVariableIsSet("PGSERVICEFILE")
                            ? qEnvironmentVariable("PGSERVICEFILE")
                            : QDir::homePath() + QStringLiteral("/.pg_service.conf");
    if (read(own, service, found)) {
        return found;
    }
    const QString system = qEnvironmentVariableIsSet("PGSYSCONFDIR") ? qEnvironmentVariable("PGSYSCONFDIR")
                                                                     : QString::fromLatin1(SystemFolder);
    read(system + QStringLiteral("/pg_service.conf"), service, found);
    return found;
}

} // namespace qm::pg
