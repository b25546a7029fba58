// Any byte string as the register file: opening it either fails with the program's own error
// (qm::Error, which the error box shows) or gives a table that every operation of the cursor can
// work on, each again failing at most with qm::Error. Anything else (a crash, a sanitizer report,
// another exception) is a fault.
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>

namespace {

void attempt(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const qm::Error&) {
    }
}

const QString& folder()
{
    static QTemporaryDir* dir = new QTemporaryDir(); // lives as long as the fuzzing process
    static const QString path = dir->path();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = folder() + QStringLiteral("/pasajero.db");
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        QFile::remove(path + QLatin1String(suffix));
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    Tmd m;
    qm::Table* t = m.tPasajero;
    t->setDatabaseName(folder());
    try {
        t->open();
    } catch (const qm::Error&) {
        return 0;
    }
    const auto readAll = [&] {
        for (qm::Field* field : t->fields()) {
            (void)field->text();
        }
    };
    attempt([&] { (void)t->recordCount(); });
    attempt(readAll);
    attempt([&] { (void)t->readWindow(12, 6); });
    attempt([&] { t->moveBy(3); });
    attempt([&] { (void)t->recNo(); });
    attempt([&] { t->last(); });
    attempt([&] { t->moveBy(-2); });
    attempt([&] { (void)t->readWindow(5, 4); });
    attempt([&] { t->setRecNo(2); });
    attempt([&] { t->locate(QStringLiteral("nombre_pasajero"), QStringLiteral("Ana")); });
    attempt([&] { t->locate(QStringLiteral("Fecha_viaje"), QStringLiteral("1/5/24")); });
    attempt([&] {
        t->edit();
        m.tPasajeroCiudad_origen->setText(QStringLiteral("Tumbes"));
        t->post();
    });
    attempt([&] { t->cancel(); });
    attempt([&] {
        t->insert();
        m.tPasajeroNombre_pasajero->setText(QStringLiteral("Nuevo"));
        m.tPasajeroFecha_viaje->setText(qm::DateText::toText(QDate(2024, 5, 1)));
        t->post();
    });
    attempt([&] { t->cancel(); });
    attempt([&] { t->first(); });
    attempt([&] { t->deleteRecord(); });
    attempt(readAll);
    t->close();
    return 0;
}
