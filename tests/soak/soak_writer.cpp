// Another copy of the program on the register for the soak test, on whatever register the datos
// folder holds (a file, or a server named in pasajero.servidor): it waits for one order per
// line on stdin, carries it out through the program's own table cursor, and answers with one
// flushed line:
//
//   I <seq>          insert samplePassenger(seq)      ->  OK <codigo>
//   E <codigo> <seq> change <codigo> to samplePassenger(seq)  ->  OK <codigo>
//   D <codigo>       delete <codigo>                  ->  OK <codigo>
//
// A failure answers "F <message>" and the writer goes on with the next order.
#include "FillPassenger.h"
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QLocale>
#include <cstdio>
#include <string>

namespace {

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Posts, trying again while the register is busy, as an operator would: a file locked by
// another program, or a server busy with another desk's save.
void post(Tmd& m)
{
    for (int attempt = 1;; ++attempt) {
        try {
            m.tPasajero->post();
            return;
        } catch (const qm::Error& error) {
            const QString message = error.message();
            if (attempt >= 20 ||
                !(message.contains(QLatin1String("locked")) || message.contains(QLatin1String("is busy")))) {
                m.tPasajero->cancel();
                throw;
            }
        }
    }
}

void goTo(Tmd& m, qint64 key)
{
    if (!m.tPasajero->locate(QStringLiteral("Codigo"), QString::number(key))) {
        throw qm::Error(QStringLiteral("no passenger %1").arg(key));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <datos folder>\n", argv[0]);
        return 2;
    }
    Tmd m;
    try {
        m.tPasajero->setDatabaseName(QString::fromLocal8Bit(argv[1]));
        m.tPasajero->open();
    } catch (const qm::Error& error) {
        say(QStringLiteral("F ") + error.message());
        return 3;
    }
    say(QStringLiteral("ready"));
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        const QStringList w = QString::fromUtf8(buffer).trimmed().split(QLatin1Char(' '));
        try {
            const QString order = w.value(0);
            if (order == QLatin1String("I")) {
                m.tPasajero->insert();
                reliability::fillPassenger(m, w.value(1).toLongLong());
                post(m);
            } else if (order == QLatin1String("E")) {
                goTo(m, w.value(1).toLongLong());
                m.tPasajero->edit();
                reliability::fillPassenger(m, w.value(2).toLongLong());
                post(m);
            } else if (order == QLatin1String("D")) {
                goTo(m, w.value(1).toLongLong());
                m.tPasajero->deleteRecord();
                say(QStringLiteral("OK %1").arg(w.value(1)));
                continue;
            } else {
                throw qm::Error(QStringLiteral("unknown order ") + order);
            }
            say(QStringLiteral("OK %1").arg(m.tPasajeroCodigo->value().toLongLong()));
        } catch (const qm::Error& error) {
            say(QStringLiteral("F ") + error.message());
        }
    }
    return 0;
}
