#pragma once

// A passenger as the register file holds it: the seven columns after Codigo as their stored
// texts, a null QString standing for NULL and the date as 'YYYY-MM-DD'.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <array>

namespace soak {

enum Column
{
    Nombre,
    Origen,
    Destino,
    Fecha,
    Medio,
    Linea,
    Empresa,
    ColumnCount
};

using Values = std::array<QString, ColumnCount>;

// Empty texts are stored as NULL.
inline QString stored(const QString& text)
{
    return text.isEmpty() ? QString() : text;
}

inline QString storedDate(const QDate& date)
{
    return date.isValid() ? date.toString(Qt::ISODate) : QString();
}

// What a 50-character field keeps of a text: at most 50 code points, ending where a character
// as the reader sees it ends.
inline QString cutTo50(const QString& text)
{
    constexpr int Size = 50;
    if (text.toUcs4().size() <= Size) {
        return text;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype keep = 0;
    while (graphemes.toNextBoundary() > 0) {
        const qsizetype end = graphemes.position();
        if (QStringView(text).left(end).toUcs4().size() > Size) {
            break;
        }
        keep = end;
    }
    return text.left(keep);
}

inline Values emptyValues()
{
    return Values{};
}

inline QString describe(const Values& v)
{
    QStringList parts;
    for (const QString& s : v) {
        parts.append(s.isNull() ? QStringLiteral("NULL") : QLatin1Char('"') + s + QLatin1Char('"'));
    }
    return parts.join(QLatin1String(", "));
}

} // namespace soak
