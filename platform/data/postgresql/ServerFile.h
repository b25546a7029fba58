#pragma once

#include "../Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace qm::pg {

// The libpq connection string a desk's "pasajero.servidor" holds (keywords or a URI; lines that
// start with '#' are comments), split into libpq's keyword/value pairs. A password is refused:
// the file sits in a folder every desk user can read, so passwords belong in the operator's own
// ~/.pgpass, or are replaced by client certificates or peer/GSS authentication.
struct ServerSettings
{
    // What fromConnectionString throws for a connection string that holds a password.
    struct HoldsPassword : Error
    {
        using Error::Error;
    };
    // What fromConnectionString and fromText throw for a setting libpq would refuse before it
    // connects: the message says which (by keyword and line, never by its secret) and what it
    // takes instead; advice is what the administrator does about it ("correct the file").
    struct Fault : Error
    {
        Fault(const QString& message, const QString& todo) : Error(message), advice(todo) {}
        QString advice;
    };

    QList<std::pair<QByteArray, QByteArray>> options; // as written, in order

    QByteArray value(const char* keyword) const;
    // "host:port" (or the socket folder, or "the default server") for messages.
    QString where() const;
    QString database() const;

    // Throws HoldsPassword, Fault or qm::Error with the reason alone ("it holds a password", ...),
    // for a tool's own message. Nothing libpq says is passed on: it may quote a password.
    static ServerSettings fromConnectionString(const QByteArray& conninfo);
    // The same for a pasajero.servidor's text, whose faults are named by their line.
    static ServerSettings fromText(const QByteArray& text);
    // The connection string a pasajero.servidor's text holds: its lines but comments and blank
    // ones, joined; empty when it names no server.
    static QByteArray connectionString(const QByteArray& text);
    // Throws qm::Error "<owner>: ..." saying what is wrong with the text and what to do.
    static ServerSettings parse(const QByteArray& text, const QString& owner, const QString& filePath);
    static ServerSettings read(const QString& filePath, const QString& owner);
    // Where libpq looks for the user's passwords, as messages name it to the operator.
    static QString passwordFile();
};

} // namespace qm::pg
