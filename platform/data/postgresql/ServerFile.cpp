#include "ServerFile.h"

#include "../Error.h"
#include "ServerFileCheck.h"

#include <QDir>
#include <QFile>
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
    QString hosts = QString::fromUtf8(value("host"));
    if (hosts.isEmpty()) {
        hosts = QString::fromUtf8(value("hostaddr"));
    }
    const QString service = QString::fromUtf8(value("service"));
    if (hosts.isEmpty() && !service.isEmpty()) {
        return QStringLiteral("service '%1'").arg(service);
    }
    // Several servers (a primary and its standby) are named one by one, each with its port:
    // "127.0.0.1:5432 or 127.0.0.1:5433".
    const QStringList names = hosts.split(QLatin1Char(','));
    const QStringList ports = QString::fromUtf8(value("port")).split(QLatin1Char(','));
    QStringList each;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = names[i].trimmed().isEmpty() ? QStringLiteral("localhost") : names[i].trimmed();
        QString port = (ports.size() > 1 ? ports.value(i) : ports.value(0)).trimmed();
        each << name + QLatin1Char(':') + (port.isEmpty() ? QStringLiteral("5432") : port);
    }
    if (each.size() == 1) {
        return each.first();
    }
    const QString last = each.takeLast();
    return each.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString ServerSettings::database() const
{
    const QByteArray name = value("dbname");
    return name.isEmpty() ? QString::fromUtf8(value("user")) : QString::fromUtf8(name);
}

namespace {

ServerSettings settingsOf(const ServerFileCheck& check)
{
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(check.conninfo().constData(), &error);
    if (!parsed) {
        const bool outOfMemory = !error;
        PQfreemem(error);
        if (outOfMemory) {
            throw Error(QStringLiteral("there was no memory left to read the connection string"));
        }
        check.throwUnreadable();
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
        throw ServerSettings::HoldsPassword(
            QStringLiteral("the connection string holds a password; put it in %1 instead")
                .arg(ServerSettings::passwordFile()));
    }
    check.checkValues(settings.options);
    return settings;
}

} // namespace

ServerSettings ServerSettings::fromConnectionString(const QByteArray& conninfo)
{
    return settingsOf(ServerFileCheck({{0, conninfo}}));
}

ServerSettings ServerSettings::fromText(const QByteArray& text)
{
    return settingsOf(ServerFileCheck(ServerFileCheck::linesOf(text)));
}

QByteArray ServerSettings::connectionString(const QByteArray& text)
{
    return ServerFileCheck(ServerFileCheck::linesOf(text)).conninfo();
}

ServerSettings ServerSettings::parse(const QByteArray& text, const QString& owner, const QString& filePath)
{
    const QString file = QDir::toNativeSeparators(filePath);
    const auto refuse = [&](const QString& reason) {
        return Error(
            QStringLiteral("%1: Cannot open the register named by '%2': %3").arg(owner, file, reason));
    };
    if (connectionString(text).isEmpty()) {
        throw refuse(QStringLiteral("the file names no server. Ask the administrator to write the server's "
                                    "connection string into it, then start the program again"));
    }
    ServerSettings settings;
    try {
        settings = fromText(text);
    } catch (const HoldsPassword&) {
        throw refuse(
            QStringLiteral(
                "it holds a password, and a password must never be kept in a file every user of the desk can "
                "read. Ask the administrator to remove it from the file and to put it in your own %1 "
                "(readable only by you), or to give you a client certificate or peer/GSS login instead, then "
                "start the program again")
                .arg(passwordFile()));
    } catch (const Fault& fault) {
        throw refuse(
            fault.message() +
            QStringLiteral(". Ask the administrator to %1, then start the program again").arg(fault.advice));
    } catch (const Error& error) {
        throw refuse(
            error.message() +
            QStringLiteral(". Ask the administrator to correct the file, then start the program again"));
    }
    return settings;
}

ServerSettings ServerSettings::read(const QString& filePath, const QString& owner)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason =
            file.error() == QFileDevice::PermissionsError
                ? QStringLiteral("access to it was denied. Ask the administrator to give you "
                                 "access to the register")
                : file.errorString() + QStringLiteral(". Ask the administrator to check the register");
        throw Error(
            QStringLiteral("%1: Cannot open the register named by '%2': %3, then start the program again")
                .arg(owner, QDir::toNativeSeparators(filePath), reason));
    }
    // A connection string is a line or two; anything larger is not one.
    return parse(file.read(64 * 1024), owner, filePath);
}

} // namespace qm::pg
