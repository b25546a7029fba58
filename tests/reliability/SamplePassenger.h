#pragma once

// The passenger a worker writes for a given sequence number, so the test that reads the file
// back knows every value without being told. The texts carry accents, a character outside the
// basic plane, quotes and a percent sign, which the store must keep exactly.
#include <QDate>
#include <QString>
#include <QVariantList>

namespace reliability {

struct SamplePassenger
{
    QString nombre;
    QString origen;
    QString destino;
    QDate fecha;
    QString medio;
    QString linea;
    QString empresa;

    // Stored columns after Codigo, as the file holds them: an empty text is NULL, a date is
    // 'YYYY-MM-DD'.
    QVariantList stored() const
    {
        const auto orNull = [](const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); };
        return {orNull(nombre), orNull(origen), orNull(destino), QVariant(fecha.toString(Qt::ISODate)),
                orNull(medio),  orNull(linea),  orNull(empresa)};
    }
};

inline SamplePassenger samplePassenger(qint64 seq)
{
    static const char* const cities[] = {"Lima", "São Paulo", "Zürich", "O'Higgins", "50% Sur", "Ñuñoa"};
    SamplePassenger p;
    p.nombre = QStringLiteral("Pasajero %1 Ñandú \U0001F680").arg(seq);
    p.origen = QString::fromUtf8(cities[seq % 6]);
    p.destino = QString::fromUtf8(cities[(seq + 1) % 6]);
    p.fecha = QDate(2024, 1, 1).addDays(seq % 1000);
    if (seq % 2) {
        p.medio = QStringLiteral("A");
        p.linea = QStringLiteral("Aerolínea \"%1\"").arg(seq % 7);
    } else {
        p.medio = QStringLiteral("T");
        p.empresa = QStringLiteral("Transportes '%1'").arg(seq % 5);
    }
    return p;
}

} // namespace reliability
