#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace qm::pg {

// What libpq would refuse in a connection string before it tries the server, found here and
// named by its keyword and line. libpq's own account cannot be shown: it speaks the desk's
// language, so nothing can be told from its words, and it quotes the piece it could not read,
// which may hold a password. Each check throws ServerSettings::Fault.
class ServerFileCheck
{
public:
    // A line of the connection string; number 0 for a string given whole, not read from a file.
    struct Line
    {
        int number = 0;
        QByteArray text;
    };

    explicit ServerFileCheck(const QList<Line>& lines);
    // The lines of a pasajero.servidor that hold its connection string: not blank, not comments.
    static QList<Line> linesOf(const QByteArray& text);

    // What libpq is given: the lines joined by spaces.
    QByteArray conninfo() const { return m_conninfo; }
    // For a string libpq could not parse: where and why.
    [[noreturn]] void throwUnreadable() const;
    // For the settings libpq parsed out of it: a value libpq does not take, ports or addresses
    // that do not match the hosts, a service that no service file defines or whose lines libpq
    // refuses.
    void checkValues(const QList<std::pair<QByteArray, QByteArray>>& options) const;

private:
    struct Setting
    {
        QByteArray keyword;
        QByteArray value;
        qsizetype at = 0;
    };
    // The keyword=value settings as libpq reads them; throws at the first it cannot read.
    QList<Setting> settings() const;
    [[noreturn]] void throwUnreadableUri() const;
    // where: " (line N)" of the service keyword.
    void checkService(const QByteArray& service, const QString& where) const;

    static bool isKeyword(const QByteArray& word);
    // A keyword whose value is a secret: a password, a key's password.
    static bool isSecret(const QByteArray& keyword);
    // A word that is safe and useful to quote: shaped as a keyword is, never a piece of a URI.
    static bool plain(const QByteArray& word);
    // "; perhaps 'host' was meant" for a word a letter or two away from a keyword, or nothing.
    static QString perhaps(const QByteArray& word);
    // Throws the fault, whose advice is to correct the file.
    [[noreturn]] static void refuse(const QString& message);
    int numberAt(qsizetype offset) const;
    // " (line N)" for the line the offset in conninfo() is on, or nothing for a string given whole.
    QString at(qsizetype offset) const;
    // "line N of the file", or "the connection string" for a string given whole.
    QString lineOf(qsizetype offset) const;
    QString subject() const;

    QList<Line> m_lines;
    QList<qsizetype> m_starts; // where each line starts in m_conninfo
    QByteArray m_conninfo;
    bool m_uri = false;
};

} // namespace qm::pg
