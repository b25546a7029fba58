/*
 * Puts together what a session runs on: the data module, a register in a file or on a PostgreSQL
 * server, the main window and the other writers. The register's rows and the model's rows both
 * come from the first entries of one fixed list, so the two sides start out equal. The module must
 * exist before the register is made on the server, which takes its schema, and the register must
 * be filled before the window starts on it.
 */
#include "SoakWorld.h"
#include "SqlFile.h"
#include "StartMainWindow.h"

#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/ComponentRegistry.h"
#include "data/Error.h"
#include "data/Table.h"
#include "widgets/Application.h"

#include <QTest>

#ifdef QM_WITH_POSTGRESQL
#include "PgRegister.h"
#endif

namespace soak {

namespace {

// The order and the values are part of every recorded run: a register of 3 passengers holds the
// first three rows, so a change here changes what a seed or a saved replay meets. The odd rows
// hold a repeated name, outer blanks, empty fields, a missing date, an emoji, quotes, a percent
// sign and a leap day. There are 14 rows, the upper limit of the constructor's clamp.
const QList<PassengerRow>& startingRows()
{
    static const QList<PassengerRow> rows{
        {"Ana Quispe", "Lima", "Cusco", QDate(2024, 5, 1), "A", "LATAM", ""},
        {"Bruno Díaz", "Arequipa", "Puno", QDate(2024, 6, 12), "T", "", "Cruz del Sur"},
        {"Marta Ruiz", "Madrid", "Sevilla", QDate(2024, 7, 3), "A", "Iberia", ""},
        {"Marta Ruiz", "Bilbao", "León", QDate(2024, 8, 4), "T", "", "Alsa"},
        {"  Pepe  ", "Cali", "Pasto", QDate(2024, 9, 5), "X", "", ""},
        {"Sin Medio", "Tacna", "Arica", QDate(2024, 10, 6), "", "", ""},
        {"Sin Línea", "Oruro", "Sucre", QDate(2024, 11, 7), "A", "", ""},
        {"Zoë \U0001F680", "São Paulo", "Zürich", QDate(2025, 1, 2), "A", "Sky", ""},
        {"ana quispe", "Lima", "Ica", QDate(), "T", "", "Soyuz"},
        {"Ñandú", "O'Higgins", "50% Sur", QDate(2025, 2, 28), "T", "", "Turismo \"Sur\""},
        {"Carla Méndez", "Trujillo", "Lima", QDate(2024, 7, 20), "A", "Sky", ""},
        {"Luis", "Quito", "Loja", QDate(2030, 6, 2), "T", "", "Flota Imbabura"},
        {"Rosa", "Puno", "Juliaca", QDate(1999, 12, 31), "A", "Amaszonas", ""},
        {"Luis", "Loja", "Quito", QDate(2024, 2, 29), "T", "", "Loja Express"},
    };
    return rows;
}

} // namespace

// A count outside the list is brought into range, so 20 gives 14 rows and -1 gives none;
// passengers keeps the corrected number for makeModel.
SoakWorld::SoakWorld(int count, Writers kind, int writerCount, Store store)
    : passengers(std::clamp(count, 0, 14))
{
    module = std::make_unique<Tmd>();
    if (store == Store::Server) {
#ifdef QM_WITH_POSTGRESQL
        auto onServer = std::make_unique<PgRegister>(module->tPasajero->schema());
        onServer->addRows(startingRows().mid(0, passengers));
        // The plain pointer is taken before the move, since registerView becomes the owner and
        // onServer is empty afterwards.
        server = onServer.get();
        registerView = std::move(onServer);
        main = qmtest::startMainWindow(*module, server->folder());
        writers = kind == Writers::Processes ? OtherWriters::processes(server->folder(), writerCount)
                                             : OtherWriters::inProcess(*server);
        return;
#else
        throw qm::Error(QStringLiteral("soak: this build keeps the register in a file only"));
#endif
    }
    reg = std::make_unique<TempRegister>();
    reg->addRows(startingRows().mid(0, passengers));
    main = qmtest::startMainWindow(*module, *reg);
    registerView = std::make_unique<SqlFile>(reg->filePath());
    writers = kind == Writers::Processes ? OtherWriters::processes(reg->folder(), writerCount)
                                         : OtherWriters::inProcess(reg->filePath());
}

SoakWorld::~SoakWorld()
{
    // The writers go first, because they work on the register, and the window goes before the
    // module it was started on. main is a QPointer, so a window that is already gone reads as null
    // and the delete does nothing. registerView is released here, ahead of reg, which is the first
    // member declared and so the last destroyed: the test's connection closes before the temporary
    // register goes away.
    writers.reset();
    delete main.data();
    module.reset();
    md = nullptr;
    registerView.reset();
}

OperatorModel SoakWorld::makeModel() const
{
    // Keys count up from 1 as the rows were added, so they must agree with the Codigo each row
    // got. With 3 passengers the keys are 1, 2 and 3, and the model is also given 3 as the last
    // key used.
    std::map<qint64, Values> rows;
    qint64 key = 0;
    for (const PassengerRow& r : startingRows().mid(0, passengers)) {
        rows[++key] = Values{stored(r.nombre), stored(r.origen), stored(r.destino), storedDate(r.fecha),
                             stored(r.medio),  stored(r.linea),  stored(r.empresa)};
    }
    return OperatorModel(rows, key);
}

} // namespace soak
