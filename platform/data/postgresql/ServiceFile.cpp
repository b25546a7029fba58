#include "ServiceFile.h"

#include <QDir>
#include <QFile>

namespace qm::pg {

namespace {

// Debian's libpq looks there when PGSYSCONFDIR is not set.
constexpr const char* SystemFolder = "/etc/postgresql-common";

QString ownFile()
{
    if (qEnvironmentVariableIsSet("PGSERVICEFILE")) {
        return qEnvironmentVariable("PGSERVICEFILE");
    }
#ifdef _WIN32
    // libpq's home on Windows is the user's application data, as for its password file.
    return qEnvironmentVariable("APPDATA") + QStringLiteral("/postgresql/.pg_service.conf");
#else
    return QDir::homePath() + QStringLiteral("/.pg_service.conf");
#endif
}

// Reads the service from one file as libpq does: a line "[name]" (anything may follow the
// bracket) opens it, the next one that starts with '[' ends it.
bool read(const QString& path, const QByteArray& service, ServiceFile::Found& found)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray opening = '[' + service + ']';
    bool inService = false;
    int number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++number;
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            if (inService) {
                break;
            }
            inService = line.startsWith(opening);
            continue;
        }
        if (!inService) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            found.faultyLine = number;
            break;
        }
        found.entries.append({line.left(equals), line.mid(equals + 1), number});
    }
    if (inService) {
        found.path = path;
    }
    return inService;
}

} // namespace

ServiceFile::Found ServiceFile::find(const QByteArray& service)
{
    Found found;
    if (service.isEmpty()) {
        return found;
    }
    const QString system = qEnvironmentVariableIsSet("PGSYSCONFDIR") ? qEnvironmentVariable("PGSYSCONFDIR")
                                                                     : QString::fromLatin1(SystemFolder);
    found.searched = {ownFile(), system + QStringLiteral("/pg_service.conf")};
    for (const QString& path : found.searched) {
        if (read(path, service, found)) {
            break;
        }
    }
    return found;
}

QList<std::pair<QByteArray, QByteArray>> ServiceFile::settings(const QByteArray& service)
{
    QList<std::pair<QByteArray, QByteArray>> settings;
    for (const Entry& entry : find(service).entries) {
        settings.append({entry.keyword, entry.value});
    }
    return settings;
}

} // namespace qm::pg
