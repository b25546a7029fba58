#include "ServerFile.h"

#include "../Error.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <libpq-fe.h>

namespace qm::pg {

QByteArray ServerSettings::value(const char* keyword) const
{
    QByteArray found;
    for (const auto& [key, value] : options) {
        if (key == keyword) {
            found = value; // libpq lets a later keyword win
        }
    }
    return found;
}

QString ServerSettings::passwordFile()
{
#ifdef _WIN32
    return QStringLiteral("%APPDATA%\\postgresql\\pgpass.conf");
#else
    return QStringLiteral("~/.pgpass");
#endif
}

QString ServerSettings::where() const
{
    QString host = QString::fromUtf8(value("host"));
    if (host.isEmpty()) {
        host = QString::fromUtf8(value("hostaddr"));
    }
    const QString service = QString::fromUtf8(value("service"));
    if (host.isEmpty() && !service.isEmpty()) {
        return QStringLiteral("service '%1'").arg(service);
    }
    if (host.isEmpty()) {
        host = QStringLiteral("localhost");
    }
    const QString port = QString::fromUtf8(value("port"));
    return host + QLatin1Char(':') + (port.isEmpty() ? QStringLiteral("5432") : port);
}

QString ServerSettings::database() const
{
    const QByteArray name = value("dbname");
    return name.isEmpty() ? QString::fromUtf8(value("user")) : QString::fromUtf8(name);
}

namespace {

// The parts of a connection string that may hold a secret, as written: a URI's user-info
// ("ana:secreto") and its password, and the words after a password keyword.
QList<QByteArray> secretsOf(const QByteArray& conninfo)
{
    QList<QByteArray> secrets;
    const qsizetype scheme = conninfo.indexOf("://");
    if (scheme >= 0) {
        const qsizetype start = scheme + 3;
        qsizetype end = conninfo.indexOf('/', start);
        for (const char stop : {'?', ' '}) {
            const qsizetype at = conninfo.indexOf(stop, start);
            if (at >= 0 && (end < 0 || at < end)) {
                end = at;
            }
        }
        const QByteArray authority = conninfo.mid(start, end < 0 ? -1 : end - start);
        const qsizetype at = authority.lastIndexOf('@');
        if (at >= 0) {
            const QByteArray userInfo = authority.left(at);
            secrets.append(userInfo);
            const qsizetype colon = userInfo.indexOf(':');
            if (colon >= 0 && colon + 1 < userInfo.size()) {
                secrets.append(userInfo.mid(colon + 1));
            }
        }
    }
    for (const QByteArray& keyword : {QByteArray("password"), QByteArray("sslpassword")}) {
        for (qsizetype at = conninfo.indexOf(keyword); at >= 0; at = conninfo.indexOf(keyword, at + 1)) {
            const QByteArray rest = conninfo.mid(at + keyword.size()).trimmed();
            if (rest.startsWith('=')) {
                const QList<QByteArray> words = rest.mid(1).simplified().split(' ');
                for (qsizetype i = 0; i < words.size() && i < 3; ++i) {
                    if (words[i].size() > 1) {
                        secrets.append(words[i]);
                    }
                }
            }
        }
    }
    std::sort(secrets.begin(), secrets.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    return secrets;
}

} // namespace

ServerSettings ServerSettings::fromConnectionString(const QByteArray& conninfo)
{
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(conninfo.constData(), &error);
    if (!parsed) {
        QByteArray reason = error ? QByteArray(error).trimmed() : QByteArray("out of memory");
        PQfreemem(error);
        // libpq quotes the piece it could not read, which may be the whole URI, password and all.
        for (const QByteArray& secret : secretsOf(conninfo)) {
            reason.replace(secret, "…");
        }
        throw Error(QStringLiteral("the connection string is not valid (%1)").arg(QString::fromUtf8(reason)));
    }
    ServerSettings settings;
    for (PQconninfoOption* option = parsed; option->keyword; ++option) {
        if (option->val) {
            settings.options.append({QByteArray(option->keyword), QByteArray(option->val)});
        }
    }
    PQconninfoFree(parsed);
    // The password of a client certificate's key is as much a secret as the login's.
    if (!settings.value("password").isEmpty() || !settings.value("sslpassword").isEmpty()) {
        throw HoldsPassword(QStringLiteral("the connection string holds a password; put it in %1 instead")
                                .arg(passwordFile()));
    }
    return settings;
}

QByteArray ServerSettings::connectionString(const QByteArray& text)
{
    QByteArray conninfo;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        conninfo += (conninfo.isEmpty() ? "" : " ") + line;
    }
    return conninfo;
}

ServerSettings ServerSettings::parse(const QByteArray& text, const QString& owner, const QString& filePath)
{
    const QString file = QDir::toNativeSeparators(filePath);
    const auto refuse = [&](const QString& reason) {
        return Error(QStringLiteral("%1: Cannot open the register named by '%2': %3").arg(owner, file, reason));
    };
    const QByteArray conninfo = connectionString(text);
    if (conninfo.isEmpty()) {
        throw refuse(QStringLiteral("the file names no server. Ask the administrator to write the server's "
                                    "connection string into it, then start the program again"));
    }
    ServerSettings settings;
    try {
        settings = fromConnectionString(conninfo);
    } catch (const HoldsPassword&) {
        throw refuse(
            QStringLiteral(
                "it holds a password, and a password must never be kept in a file every user of the desk can "
                "read. Ask the administrator to remove it from the file and to put it in your own %1 "
                "(readable only by you), or to give you a client certificate or peer/GSS login instead, then "
                "start the program again")
                .arg(passwordFile()));
    } catch (const Error& error) {
        throw refuse(error.message() +
                     QStringLiteral(". Ask the administrator to correct the file, then start the program again"));
    }
    return settings;
}

ServerSettings ServerSettings::read(const QString& filePath, const QString& owner)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason = file.error() == QFileDevice::PermissionsError
                                   ? QStringLiteral("access to it was denied. Ask the administrator to give you "
                                                    "access to the register")
                                   : file.errorString() +
                                         QStringLiteral(". Ask the administrator to check the register");
        throw Error(QStringLiteral("%1: Cannot open the register named by '%2': %3, then start the program again")
                        .arg(owner, QDir::toNativeSeparators(filePath), reason));
    }
    // A connection string is a line or two; anything larger is not one.
    return parse(file.read(64 * 1024), owner, filePath);
}

} // namespace qm::pg
