// A URI libpq could not read, taken apart as libpq takes it to name the part at fault. Nothing of
// the URI itself is quoted but the names of its parameters: its login and password are one piece
// with its servers until it is read.
#include "ServerFileCheck.h"

namespace qm::pg {

namespace {

enum class Decoding
{
    Fine,
    BadEscape, // a '%' not followed by two hexadecimal digits
    Nul        // %00, which libpq refuses in any value
};

Decoding decoding(const QByteArray& text, QByteArray* decoded = nullptr)
{
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) {
            return Decoding::BadEscape;
        }
        const char byte = char(text.mid(i + 1, 2).toInt(nullptr, 16));
        if (byte == 0) {
            return Decoding::Nul;
        }
        out += byte;
        i += 2;
    }
    if (decoded) {
        *decoded = out;
    }
    return Decoding::Fine;
}

bool endsHost(char c)
{
    return c == ':' || c == '/' || c == '?' || c == ',';
}

} // namespace

void ServerFileCheck::throwUnreadableUri() const
{
    const QByteArray& uri = m_conninfo;
    const qsizetype end = uri.size();
    const QString where = at(0);
    const auto checkDecoding = [&](const QByteArray& part, const QString& what,
                                   QByteArray* decoded = nullptr) {
        switch (decoding(part, decoded)) {
        case Decoding::Fine:
            return;
        case Decoding::BadEscape:
            refuse(
                QStringLiteral("%1 in the URI%2 holds a '%' that is not followed by two hexadecimal digits: "
                               "a '%' itself is written %25")
                    .arg(what, where));
        case Decoding::Nul:
            refuse(
                QStringLiteral("%1 in the URI%2 holds %00, which stands for no character a setting may hold")
                    .arg(what, where));
        }
    };
    qsizetype p = uri.indexOf("://") + 3;

    // "login:password@" when an '@' comes before any '/'.
    qsizetype q = p;
    while (q < end && uri[q] != '@' && uri[q] != '/') {
        ++q;
    }
    if (q < end && uri[q] == '@') {
        qsizetype colon = p;
        while (uri[colon] != ':' && uri[colon] != '@') {
            ++colon;
        }
        checkDecoding(uri.mid(p, colon - p), QStringLiteral("the login"));
        if (uri[colon] == ':') {
            checkDecoding(uri.mid(colon + 1, q - colon - 1), QStringLiteral("the password"));
        }
        p = q + 1;
    }

    QByteArray hosts, ports;
    char stop = 0;
    for (;;) {
        if (p < end && uri[p] == '[') {
            const qsizetype start = ++p;
            while (p < end && uri[p] != ']') {
                ++p;
            }
            if (p >= end) {
                refuse(
                    QStringLiteral("an IPv6 address in the URI%1 opens '[' with no ']' after it").arg(where));
            }
            if (p == start) {
                refuse(QStringLiteral("the URI%1 holds an empty IPv6 address, []").arg(where));
            }
            hosts += uri.mid(start, p - start);
            ++p;
            if (p < end && !endsHost(uri[p])) {
                refuse(
                    QStringLiteral("in the URI%1, an IPv6 address's ']' is followed by something other than "
                                   "':' and a port, '/' and a database, '?' and parameters, or ',' and "
                                   "another server")
                        .arg(where));
            }
        } else {
            const qsizetype start = p;
            while (p < end && !endsHost(uri[p])) {
                ++p;
            }
            hosts += uri.mid(start, p - start);
        }
        stop = p < end ? uri[p] : 0;
        if (stop == ':') {
            const qsizetype start = ++p;
            while (p < end && uri[p] != '/' && uri[p] != '?' && uri[p] != ',') {
                ++p;
            }
            ports += uri.mid(start, p - start);
            stop = p < end ? uri[p] : 0;
        }
        if (stop != ',') {
            break;
        }
        ++p;
        hosts += ',';
        ports += ',';
    }
    checkDecoding(hosts, QStringLiteral("the server's name"));
    checkDecoding(ports, QStringLiteral("the port"));

    if (stop && stop != '?') {
        const qsizetype start = ++p;
        while (p < end && uri[p] != '?') {
            ++p;
        }
        checkDecoding(uri.mid(start, p - start), QStringLiteral("the database's name"));
        stop = p < end ? uri[p] : 0;
    }

    if (stop) {
        ++p;
        bool afterSecret = false; // a password's value may hold what reads as the next parameter
        while (p < end) {
            const qsizetype start = p;
            qsizetype value = -1;
            for (;;) {
                if (p < end && uri[p] == '=') {
                    if (value >= 0) {
                        const QByteArray key = uri.mid(start, value - 1 - start);
                        refuse(QStringLiteral("%1 in the URI%2 holds a second '=': an '=' within a value is "
                                              "written %3D")
                                   .arg(!afterSecret && plain(key)
                                            ? QStringLiteral("the value of '%1'").arg(QString::fromUtf8(key))
                                            : QStringLiteral("a parameter"),
                                        where));
                    }
                    value = ++p;
                } else if (p >= end || uri[p] == '&') {
                    if (value < 0) {
                        const QByteArray key = uri.mid(start, p - start);
                        refuse(QStringLiteral("%1 in the URI%2 has no '=' and value: parameters are written "
                                              "?keyword=value&keyword=value")
                                   .arg(!afterSecret && plain(key)
                                            ? QStringLiteral("the parameter '%1'").arg(QString::fromUtf8(key))
                                            : QStringLiteral("a parameter"),
                                        where));
                    }
                    break;
                } else {
                    ++p;
                }
            }
            QByteArray key, text;
            checkDecoding(uri.mid(start, value - 1 - start), QStringLiteral("a parameter's name"), &key);
            checkDecoding(uri.mid(value, p - value),
                          plain(key) ? QStringLiteral("the value of '%1'").arg(QString::fromUtf8(key))
                                     : QStringLiteral("a parameter's value"),
                          &text);
            if (p < end) {
                ++p;
            }
            // "ssl=true" is taken for sslmode=require; any other "ssl" is refused.
            if (!(key == "ssl" && text == "true") && !isKeyword(key)) {
                refuse(!afterSecret && plain(key)
                           ? QStringLiteral("'%1' in the URI%2 is not a parameter libpq knows%3")
                                 .arg(QString::fromUtf8(key), where, perhaps(key))
                           : QStringLiteral("the URI%1 holds a parameter libpq does not know").arg(where));
            }
            afterSecret = isSecret(key);
        }
    }
    refuse(QStringLiteral("the URI%1 cannot be read: a URI is written "
                          "postgresql://[login@]server[:port][/database][?keyword=value&...]")
               .arg(where));
}

} // namespace qm::pg
