// The connection string's text: its lines, libpq's keywords, and the keyword=value form read as
// libpq reads it, so that what it refuses is named by line and keyword.
#include "ServerFileCheck.h"

#include "ServerFile.h"

#include <QHash>
#include <algorithm>
#include <libpq-fe.h>
#include <numeric>
#include <vector>

namespace qm::pg {

namespace {

// libpq's test is isspace() in the desk's locale, which takes no byte of a UTF-8 text for a space
// but these.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The keywords this libpq knows, each with whether it hides its value (passwords).
const QHash<QByteArray, bool>& keywords()
{
    static const QHash<QByteArray, bool> known = [] {
        QHash<QByteArray, bool> all;
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse("", &error);
        PQfreemem(error);
        for (PQconninfoOption* option = options; option && option->keyword; ++option) {
            all.insert(option->keyword, option->dispchar && option->dispchar[0] == '*');
        }
        PQconninfoFree(options);
        return all;
    }();
    return known;
}

int distance(const QByteArray& a, const QByteArray& b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    std::iota(row.begin(), row.end(), 0);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace

ServerFileCheck::ServerFileCheck(const QList<Line>& lines) : m_lines(lines)
{
    for (const Line& line : lines) {
        if (!m_conninfo.isEmpty()) {
            m_conninfo += ' ';
        }
        m_starts.append(m_conninfo.size());
        m_conninfo += line.text;
    }
    // libpq reads a URI when the string starts so, whatever follows.
    m_uri = m_conninfo.startsWith("postgresql://") || m_conninfo.startsWith("postgres://");
}

QList<ServerFileCheck::Line> ServerFileCheck::linesOf(const QByteArray& text)
{
    QList<Line> lines;
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith('#')) {
            lines.append({number, line});
        }
    }
    return lines;
}

int ServerFileCheck::numberAt(qsizetype offset) const
{
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    const qsizetype index = std::max<qsizetype>(0, (after - m_starts.begin()) - 1);
    return index < m_lines.size() ? m_lines[index].number : 0;
}

QString ServerFileCheck::at(qsizetype offset) const
{
    const int number = numberAt(offset);
    return number > 0 ? QStringLiteral(" (line %1)").arg(number) : QString();
}

QString ServerFileCheck::lineOf(qsizetype offset) const
{
    const int number = numberAt(offset);
    return number > 0 ? QStringLiteral("line %1 of the file").arg(number) : subject();
}

QString ServerFileCheck::subject() const
{
    const bool fromFile = !m_lines.isEmpty() && m_lines.first().number > 0;
    return fromFile ? QStringLiteral("the file") : QStringLiteral("the connection string");
}

bool ServerFileCheck::isKeyword(const QByteArray& word)
{
    return keywords().contains(word);
}

bool ServerFileCheck::isSecret(const QByteArray& keyword)
{
    return keywords().value(keyword, false);
}

bool ServerFileCheck::plain(const QByteArray& word)
{
    return !word.isEmpty() && word.size() <= 40 && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

QString ServerFileCheck::perhaps(const QByteArray& word)
{
    if (word.size() < 3) {
        return {};
    }
    QList<QByteArray> known = keywords().keys();
    std::sort(known.begin(), known.end());
    QByteArray best;
    int bestDistance = 3;
    for (const QByteArray& keyword : known) {
        const int d = distance(word.toLower(), keyword);
        if (d < bestDistance) {
            best = keyword;
            bestDistance = d;
        }
    }
    return best.isEmpty() ? QString()
                          : QStringLiteral("; perhaps '%1' was meant").arg(QString::fromUtf8(best));
}

void ServerFileCheck::refuse(const QString& message)
{
    throw ServerSettings::Fault(message, QStringLiteral("correct the file"));
}

QList<ServerFileCheck::Setting> ServerFileCheck::settings() const
{
    const QByteArray& text = m_conninfo;
    const qsizetype end = text.size();
    QList<Setting> found;
    // A word that follows a password's value may be the rest of the password, written unquoted.
    const auto afterSecret = [&] { return !found.isEmpty() && isSecret(found.last().keyword); };
    const auto afterSecretValue = [&](qsizetype at) {
        return QStringLiteral("a word after the value of '%1'%2")
            .arg(QString::fromUtf8(found.last().keyword), this->at(at));
    };
    qsizetype i = 0;
    while (i < end) {
        if (isSpace(text[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < end && text[i] != '=' && !isSpace(text[i])) {
            ++i;
        }
        const QByteArray word = text.mid(start, i - start);
        while (i < end && isSpace(text[i])) {
            ++i;
        }
        if (i >= end || text[i] != '=') {
            const QString keyValue =
                QStringLiteral("each setting is written keyword=value, and a value that holds spaces is "
                               "put between single quotes");
            if (afterSecret()) {
                refuse(afterSecretValue(start) + QStringLiteral(" is not followed by '=': ") + keyValue);
            }
            if (start == 0 && word.startsWith("postgres") && word.contains(':')) {
                refuse(QStringLiteral("%1 starts like a URI but is not one: a URI starts with postgresql://")
                           .arg(lineOf(start)));
            }
            // "password:secreto": the keyword is named, never what follows it.
            qsizetype letters = 0;
            while (letters < word.size() &&
                   ((word[letters] >= 'a' && word[letters] <= 'z') || word[letters] == '_')) {
                ++letters;
            }
            const QByteArray keyword = word.left(letters);
            if (isKeyword(keyword)) {
                refuse(QStringLiteral("'%1'%2 is not followed by '=': %3")
                           .arg(QString::fromUtf8(keyword), at(start), keyValue));
            }
            refuse(QStringLiteral("%1 holds a word that is not followed by '='%2: %3")
                       .arg(lineOf(start),
                            found.isEmpty() ? QString()
                                            : QStringLiteral(", after the value of '%1'")
                                                  .arg(QString::fromUtf8(found.last().keyword)),
                            keyValue));
        }
        ++i;
        while (i < end && isSpace(text[i])) {
            ++i;
        }
        QByteArray value;
        if (i < end && text[i] == '\'') {
            const qsizetype quote = i++;
            for (;;) {
                if (i >= end) {
                    const QString whose =
                        afterSecret() ? afterSecretValue(quote)
                        : plain(word)
                            ? QStringLiteral("the value of '%1'%2").arg(QString::fromUtf8(word), at(quote))
                            : QStringLiteral("a value%1").arg(at(quote));
                    refuse(whose +
                           QStringLiteral(" opens a quote that is never closed: a quoted value ends with "
                                          "', and a quote or a backslash within it is written \\' or \\\\"));
                }
                if (text[i] == '\\') {
                    if (++i < end) {
                        value += text[i++];
                    }
                    continue;
                }
                if (text[i] == '\'') {
                    ++i;
                    break;
                }
                value += text[i++];
            }
        } else {
            while (i < end && !isSpace(text[i])) {
                if (text[i] == '\\' && ++i >= end) {
                    break;
                }
                value += text[i++];
            }
        }
        if (!isKeyword(word)) {
            if (word.isEmpty()) {
                refuse(QStringLiteral("%1 holds an '=' with no keyword before it").arg(lineOf(start)));
            }
            if (afterSecret()) {
                refuse(afterSecretValue(start) +
                       QStringLiteral(" is not a setting libpq knows: a value that holds spaces is put "
                                      "between single quotes"));
            }
            if (plain(word)) {
                refuse(QStringLiteral("'%1'%2 is not a setting libpq knows%3")
                           .arg(QString::fromUtf8(word), at(start), perhaps(word)));
            }
            refuse(QStringLiteral("%1 holds a setting libpq does not know").arg(lineOf(start)));
        }
        found.append({word, value, start});
    }
    return found;
}

void ServerFileCheck::throwUnreadable() const
{
    if (m_uri) {
        throwUnreadableUri();
    }
    settings();
    // libpq refused what reads well here: named as a whole, since its own words may quote a secret.
    refuse(QStringLiteral("%1 cannot be read as settings: each is written keyword=value, separated by spaces")
               .arg(subject()));
}

} // namespace qm::pg
