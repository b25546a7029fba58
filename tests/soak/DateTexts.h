#pragma once

// Texts the operator types into the date input, with the date each must give in a Spanish
// short date format ("d/M/yy"): a null QString for "no date", nullopt for a text that is no
// date. A two-digit year goes to the century nearest to this year.
#include <QDate>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace soak {

struct DateText
{
    QString text;
    std::optional<QString> stored; // 'YYYY-MM-DD', a null QString for none, nullopt if refused
};

inline QString nearestCentury(int day, int month, int twoDigits)
{
    const int thisYear = QDate::currentDate().year();
    int year = thisYear - thisYear % 100 + twoDigits;
    if (year - thisYear > 50) {
        year -= 100;
    } else if (thisYear - year > 50) {
        year += 100;
    }
    return QDate(year, month, day).toString(Qt::ISODate);
}

inline const QList<DateText>& dateTexts()
{
    static const QList<DateText> texts{
        {QStringLiteral("1/5/2024"), QStringLiteral("2024-05-01")},
        {QStringLiteral("01/05/2024"), QStringLiteral("2024-05-01")},
        {QStringLiteral("29/2/2024"), QStringLiteral("2024-02-29")},
        {QStringLiteral("12/12/2012"), QStringLiteral("2012-12-12")},
        {QStringLiteral(" 2/3/2025 "), QStringLiteral("2025-03-02")},
        {QStringLiteral("15/8/25"), nearestCentury(15, 8, 25)},
        {QStringLiteral("3/1/99"), nearestCentury(3, 1, 99)},
        {QStringLiteral("7/7/30"), nearestCentury(7, 7, 30)},
        {QString(), QString()},
        {QStringLiteral("29/02/2023"), std::nullopt},
        {QStringLiteral("31/04/2024"), std::nullopt},
        {QStringLiteral("0/1/2024"), std::nullopt},
        {QStringLiteral("1/13/2024"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("hoy"), std::nullopt},
        {QStringLiteral("Lima"), std::nullopt},
    };
    return texts;
}

// The date a text must give in the short date format "d/M/yy" (a four-digit year too), with
// blanks around it ignored: a null QString for an empty text, nullopt when it is no date.
inline std::optional<QString> expectedDate(const QString& text)
{
    if (text.isEmpty()) {
        return QString();
    }
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{2}|\\d{4})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const int day = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const QString year = m.captured(3);
    if (!QDate::isValid(year.size() == 4 ? year.toInt() : 2000, month, day)) {
        return std::nullopt;
    }
    if (year.size() == 2) {
        const QString date = nearestCentury(day, month, year.toInt());
        return QDate::fromString(date, Qt::ISODate).isValid() ? std::optional<QString>(date) : std::nullopt;
    }
    return QDate(year.toInt(), month, day).toString(Qt::ISODate);
}

} // namespace soak
