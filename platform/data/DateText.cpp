#include "DateText.h"

#include <QList>

namespace qm::DateText {

namespace {

struct Token
{
    QChar letter; // 'd', 'M', 'y', or null for a literal
    int width = 0;
    QString literal;
};

QList<Token> tokenize(const QString& format)
{
    QList<Token> tokens;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted text in a format: a literal ('' is a quote).
            qsizetype j = i + 1;
            QString text;
            while (j < format.size()) {
                if (format.at(j) == QLatin1Char('\'')) {
                    if (j + 1 < format.size() && format.at(j + 1) == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += format.at(j++);
            }
            tokens.append({QChar(), 0, text});
            i = j + 1;
            continue;
        }
        if (c.isLetter()) {
            qsizetype j = i;
            while (j < format.size() && format.at(j) == c) {
                ++j;
            }
            tokens.append({c, int(j - i), QString()});
            i = j;
            continue;
        }
        if (!tokens.isEmpty() && tokens.last().letter.isNull()) {
            tokens.last().literal += c;
        } else {
            tokens.append({QChar(), 0, QString(c)});
        }
        ++i;
    }
    return tokens;
}

// The year in the century that puts it nearest to today's; halfway goes to the past.
int nearestCentury(int twoDigits)
{
    const int thisYear = QDate::currentDate().year();
    const int base = thisYear - thisYear % 100;
    int best = base + twoDigits;
    for (int candidate : {base - 100 + twoDigits, base + 100 + twoDigits}) {
        const int distance = std::abs(candidate - thisYear);
        const int bestDistance = std::abs(best - thisYear);
        if (distance < bestDistance || (distance == bestDistance && candidate < best)) {
            best = candidate;
        }
    }
    return best;
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// The text as the parser reads it: the locale's own digits (Arabic-Indic, Devanagari, ...),
// which its dates are shown in, become ASCII digits, and invisible direction marks, which some
// formats put around their separators, are dropped. Only the locale's digits are taken.
QString plain(const QString& text, const QLocale& locale)
{
    const QList<uint> zero = locale.zeroDigit().toUcs4();
    const uint zeroDigit = zero.isEmpty() ? uint('0') : zero.first();
    QString result;
    result.reserve(text.size());
    for (const uint c : text.toUcs4()) {
        if (c > zeroDigit - 1 && c < zeroDigit + 10) {
            result += QLatin1Char(char('0' + (c - zeroDigit)));
        } else if (QChar::category(char32_t(c)) != QChar::Other_Format) {
            result += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        }
    }
    return result;
}

// Reads a text in a numeric format such as d/M/yy or yyyy-MM-dd. Separators among / - . are
// taken as one another; blanks next to separators are ignored.
QDate parseNumeric(const QString& text, const QList<Token>& tokens, bool& understood)
{
    understood = true;
    int day = -1;
    int month = -1;
    int year = -1;
    qsizetype pos = 0;
    const auto skipBlanks = [&] {
        while (pos < text.size() && text.at(pos).isSpace()) {
            ++pos;
        }
    };
    for (qsizetype t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        if (token.letter.isNull()) {
            const QString literal = plain(token.literal, QLocale::c()).trimmed();
            skipBlanks();
            if (pos == text.size() && t == tokens.size() - 1) {
                break; // a closing literal ("2024. 05. 01.") may be left out
            }
            for (QChar expected : literal) {
                if (pos >= text.size()) {
                    return {};
                }
                const QChar got = text.at(pos);
                if (got != expected && !(isSeparator(got) && isSeparator(expected))) {
                    return {};
                }
                ++pos;
            }
            skipBlanks();
            continue;
        }
        if (token.letter != QLatin1Char('d') && token.letter != QLatin1Char('M') &&
            token.letter != QLatin1Char('y')) {
            understood = false;
            return {};
        }
        if (token.width > 2 && token.letter != QLatin1Char('y')) {
            understood = false; // day or month names
            return {};
        }
        const qsizetype start = pos;
        while (pos < text.size() && text.at(pos).isDigit() && text.at(pos).unicode() < 128) {
            ++pos;
        }
        const qsizetype digits = pos - start;
        if (digits == 0) {
            return {};
        }
        const int number = text.mid(start, digits).toInt();
        if (token.letter == QLatin1Char('y')) {
            if (digits == 4) {
                year = number;
            } else if (digits <= 2) {
                year = nearestCentury(number);
            } else {
                return {};
            }
        } else if (digits > 2) {
            return {};
        } else if (token.letter == QLatin1Char('d')) {
            day = number;
        } else {
            month = number;
        }
    }
    skipBlanks();
    if (pos != text.size() || day < 1 || month < 1 || year < 1) {
        return {};
    }
    return QDate(year, month, day); // invalid for 31/04, 29/02 of a common year, ...
}

} // namespace

QString toText(const QDate& date, const QLocale& locale)
{
    return date.isValid() ? locale.toString(date, QLocale::ShortFormat) : QString();
}

QDate fromText(const QString& text, const QLocale& locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    bool understood = true;
    const QDate date = parseNumeric(plain(trimmed, locale).trimmed(), tokenize(format), understood);
    if (understood) {
        return date;
    }
    // A short format with month or day names: let the locale read it.
    const QDate named = locale.toDate(trimmed, format);
    return named.isValid() ? named : QDate();
}

} // namespace qm::DateText
