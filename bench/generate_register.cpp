// quelmora-generate <path-to-pasajero.db> <count> [seed]: writes a new register holding `count`
// made-up passengers (Spanish names, cities of Spain and Latin America, travel dates, air trips
// with their airline and land trips with their bus company), for benchmarks and demonstrations.
//
// The file is made with the data module's own table definition, so its schema is exactly the
// program's; then every row goes in through one prepared statement in one transaction, with the
// indexes rebuilt once at the end. A million passengers take some ten seconds. An existing file is
// never touched. The same seed gives the same register.
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cstdio>
#include <random>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds a SQLite register of invented passengers from the name lists below. main checks the
// arguments, has the module create the table, and then runs three steps in a fixed order: fill
// inserts the rows with indexes and triggers taken off, the module's table is opened and closed
// once, and restore creates the triggers still absent. Generator holds one passenger at a time,
// which fill binds by pointer to its insert statement, so each row must be stepped before the next
// is drawn. Errors travel as exceptions to main, which deletes the unfinished file.
constexpr std::array FirstNames{
    "Ana",     "María",   "Carmen",    "Lucía",     "Laura",    "Isabel",    "Marta",     "Elena",
    "Paula",   "Sofía",   "Cristina",  "Rosa",      "Pilar",    "Teresa",    "Julia",     "Beatriz",
    "Raquel",  "Silvia",  "Patricia",  "Natalia",   "Irene",    "Alba",      "Claudia",   "Nuria",
    "Inés",    "Lorena",  "Mónica",    "Sara",      "Andrea",   "Valentina", "Camila",    "Ximena",
    "Antonio", "José",    "Manuel",    "Francisco", "David",    "Juan",      "Javier",    "Daniel",
    "Carlos",  "Jesús",   "Alejandro", "Miguel",    "Rafael",   "Pablo",     "Sergio",    "Fernando",
    "Jorge",   "Luis",    "Alberto",   "Álvaro",    "Diego",    "Adrián",    "Raúl",      "Enrique",
    "Ramón",   "Vicente", "Andrés",    "Joaquín",   "Santiago", "Matías",    "Sebastián", "Ángel"};

constexpr std::array CompoundFirstNames{"María José", "Juan Carlos", "José Luis",   "María Luisa",
                                        "Ana Belén",  "Juan Pablo",  "Luis Miguel", "María Teresa"};

constexpr std::array Surnames{
    "García",   "Rodríguez", "González",  "Fernández", "López",     "Martínez", "Sánchez",   "Pérez",
    "Gómez",    "Martín",    "Jiménez",   "Ruiz",      "Hernández", "Díaz",     "Moreno",    "Muñoz",
    "Álvarez",  "Romero",    "Alonso",    "Gutiérrez", "Navarro",   "Torres",   "Domínguez", "Vázquez",
    "Ramos",    "Gil",       "Ramírez",   "Serrano",   "Blanco",    "Molina",   "Morales",   "Suárez",
    "Ortega",   "Delgado",   "Castro",    "Ortiz",     "Rubio",     "Marín",    "Sanz",      "Núñez",
    "Iglesias", "Medina",    "Garrido",   "Cortés",    "Castillo",  "Santos",   "Lozano",    "Guerrero",
    "Cano",     "Prieto",    "Méndez",    "Cruz",      "Calvo",     "Gallego",  "Vidal",     "León",
    "Márquez",  "Herrera",   "Peña",      "Flores",    "Cabrera",   "Campos",   "Vega",      "Fuentes",
    "Carrasco", "Díez",      "Caballero", "Reyes",     "Nieto",     "Aguilar",  "Pascual",   "Santana",
    "Herrero",  "Montero",   "Lorenzo",   "Hidalgo",   "Giménez",   "Ibáñez",   "Ferrer",    "Durán"};

constexpr std::array Cities{
    "Madrid",           "Barcelona",   "Valencia",     "Sevilla",      "Zaragoza",
    "Málaga",           "Murcia",      "Palma",        "Las Palmas",   "Bilbao",
    "Alicante",         "Córdoba",     "Valladolid",   "Vigo",         "Gijón",
    "A Coruña",         "Granada",     "Oviedo",       "Santander",    "Pamplona",
    "San Sebastián",    "Salamanca",   "Cádiz",        "Toledo",       "León",
    "Burgos",           "Almería",     "Badajoz",      "Cáceres",      "Logroño",
    "Ciudad de México", "Guadalajara", "Monterrey",    "Cancún",       "Bogotá",
    "Medellín",         "Cartagena",   "Lima",         "Cusco",        "Arequipa",
    "Santiago",         "Valparaíso",  "Buenos Aires", "Córdoba (AR)", "Mendoza",
    "Montevideo",       "Asunción",    "La Paz",       "Quito",        "Guayaquil",
    "Caracas",          "Panamá",      "San José",     "La Habana",    "Santo Domingo",
    "San Juan",         "Tegucigalpa", "Managua",      "San Salvador", "Guatemala"};

constexpr std::array Airlines{
    "Iberia",        "Air Europa",  "Vueling",  "Iberia Express", "Binter Canarias",
    "Volotea",       "Avianca",     "LATAM",    "Aeroméxico",     "Aerolíneas Argentinas",
    "Copa Airlines", "Sky Airline", "JetSMART", "Viva Aerobus",   "Plus Ultra",
    "Air Nostrum"};

constexpr std::array BusCompanies{"Alsa",
                                  "Avanza",
                                  "Monbus",
                                  "Socibus",
                                  "Damas",
                                  "Autobuses Jiménez",
                                  "La Sepulvedana",
                                  "Arriva Galicia",
                                  "Cruz del Sur",
                                  "Turbus",
                                  "Flecha Bus",
                                  "Chevallier",
                                  "ETN",
                                  "ADO",
                                  "Expreso Brasilia",
                                  "Ormeño"};

// One prepared statement, finalized however the generator ends.
struct Statement
{
    sqlite3_stmt* handle = nullptr;
    Statement(sqlite3* db, const std::string& sql)
    {
        // When preparing fails, SQLite leaves the handle null, so throwing from the constructor,
        // which skips the destructor, leaks nothing.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &handle, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    // A copy would finalize the same handle a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

void execute(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied into a string and freed before the throw;
        // the exception carries the copy.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

std::string quoted(const QString& identifier)
{
    QString escaped = identifier;
    // Inside a quoted SQL identifier a double quote is written twice: a"b becomes "a""b".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return '"' + escaped.toStdString() + '"';
}

// Draws one entry with equal chances. The list must not be empty, or size() - 1 would wrap round
// to a huge index. The result points at a string literal, so it stays valid for the whole run and
// can be bound without a copy.
template <class List> const char* pick(std::mt19937_64& random, const List& list)
{
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
}

// Holds the current passenger and the random engine behind it. next() overwrites every field, so
// pointers from the accessors to the name or the date describe the new passenger, or dangle, after
// the following call. Adding, removing or reordering draws changes every register made from a
// given seed.
class Generator
{
public:
    explicit Generator(std::uint64_t seed) : m_random(seed) {}

    void next()
    {
        // One value in ten, the zero, gives a compound first name.
        const bool compound = std::uniform_int_distribution<int>(0, 9)(m_random) == 0;
        m_name = compound ? pick(m_random, CompoundFirstNames) : pick(m_random, FirstNames);
        m_name += ' ';
        // The two surnames are drawn independently, so both may be the same.
        m_name += pick(m_random, Surnames);
        m_name += ' ';
        m_name += pick(m_random, Surnames);

        m_origin = pick(m_random, Cities);
        do {
            // This compares pointers, not text, which is enough because both cities come from the
            // same array and its entries all differ. Having more than one city is what lets the
            // loop end.
            m_destination = pick(m_random, Cities);
        } while (m_destination == m_origin);

        // Trips from 2015 to the end of 2026, as days since 2015-01-01.
        const int day = std::uniform_int_distribution<int>(0, 4382)(m_random);
        // Twelve years with three leap days make 4383 days, so day 0 is 2015-01-01 and day 4382 is
        // 2026-12-31.
        const QDate date = QDate(2015, 1, 1).addDays(day);
        // The text takes ten characters and a terminator, which fit the buffer of 16; with year
        // first and padded numbers it sorts in date order.
        std::snprintf(m_date, sizeof m_date, "%04d-%02d-%02d", date.year(), date.month(), date.day());

        // The values 0 to 64 out of 0 to 99 make an air trip, so about 65 percent fly. The flag
        // also decides which list the carrier comes from.
        m_air = std::uniform_int_distribution<int>(0, 99)(m_random) < 65;
        m_carrier = m_air ? pick(m_random, Airlines) : pick(m_random, BusCompanies);
    }

    const std::string& name() const { return m_name; }
    const char* origin() const { return m_origin; }
    const char* destination() const { return m_destination; }
    const char* date() const { return m_date; }
    bool air() const { return m_air; }
    const char* carrier() const { return m_carrier; }

private:
    std::mt19937_64 m_random;
    std::string m_name;
    const char* m_origin = nullptr;
    const char* m_destination = nullptr;
    char m_date[16] = {};
    bool m_air = true;
    const char* m_carrier = nullptr;
};

// Binds a text, or SQL NULL for a null pointer. SQLITE_STATIC means SQLite keeps the pointer
// instead of copying, so the text must stay unchanged until the statement has been stepped.
void bindText(sqlite3_stmt* statement, int index, const char* text)
{
    if (text) {
        sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

using Triggers = std::vector<std::pair<QString, std::string>>; // name, SQL

// Fills the new register; returns the triggers it took off the table while doing so.
Triggers fill(const QString& filePath, const Tmd& module, long long count, std::uint64_t seed)
{
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error here, rather than a new empty database.
    const int rc =
        sqlite3_open_v2(QFile::encodeName(filePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Set up before the result is checked, because a failed open usually still yields a handle
    // that has to be closed. Being declared before the statements, it is also destroyed after
    // them.
    struct Closer
    {
        sqlite3* db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (rc != SQLITE_OK) {
        throw std::runtime_error(db ? sqlite3_errmsg(db) : "cannot open the file");
    }

    // The file is new and nobody else has it: no journal while it fills, the program's
    // write-ahead log again at the end.
    execute(db, "PRAGMA journal_mode=OFF");
    // With neither journal nor syncing there is no way to roll back a failed fill; main therefore
    // deletes the file on any exception.
    execute(db, "PRAGMA synchronous=OFF");
    // A negative cache size counts KiB, so this allows 256 MiB of pages.
    execute(db, "PRAGMA cache_size=-262144");
    // The drops, the inserts and the index builds share this one transaction, which spares a
    // commit per row.
    execute(db, "BEGIN");

    const qm::Table* table = module.tPasajero;
    // The SQL name is the part before the first dot: pasajero.db gives pasajero.
    const QString sqlTable = table->tableName().section(QLatin1Char('.'), 0, 0);
    // Indexes are built once at the end, from sorted keys, and the table's triggers (which keep
    // per-range record counts) stay off while it fills: opening the table with the program's own
    // cursor afterwards counts it once and puts them back.
    std::vector<std::string> indexes;
    Triggers triggers;
    {
        // Rows with null sql are the indexes SQLite makes itself for UNIQUE and PRIMARY KEY
        // constraints; those cannot be dropped, so they are left out.
        Statement list(db, "SELECT type, name, sql FROM sqlite_schema WHERE type IN ('index', 'trigger') "
                           "AND tbl_name = ?1 AND sql IS NOT NULL");
        const std::string name = sqlTable.toStdString();
        sqlite3_bind_text(list.handle, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        // The drops are only collected here and run after the loop, since SQLite refuses to drop
        // an index while a query is still reading.
        std::vector<std::string> drops;
        while (sqlite3_step(list.handle) == SQLITE_ROW) {
            const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(list.handle, 0));
            const QString itemName =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(list.handle, 1)));
            drops.push_back((type == "index" ? "DROP INDEX " : "DROP TRIGGER ") + quoted(itemName));
            if (type == "index") {
                // The original CREATE text is kept so that the same index can be built again after
                // the inserts.
                indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.handle, 2)));
            } else {
                triggers.emplace_back(itemName,
                                      reinterpret_cast<const char*>(sqlite3_column_text(list.handle, 2)));
            }
        }
        for (const std::string& drop : drops) {
            execute(db, drop);
        }
    }

    const auto column = [&](const qm::Field* field) { return quoted(field->fieldName()); };
    // The columns here and the parameter numbers 1 to 7 bound in the loop must stay in the same
    // order.
    const std::string sql =
        "INSERT INTO " + quoted(sqlTable) + " (" + column(module.tPasajeroNombre_pasajero) + ", " +
        column(module.tPasajeroCiudad_origen) + ", " + column(module.tPasajeroCiudad_destino) + ", " +
        column(module.tPasajeroFecha_viaje) + ", " + column(module.tPasajeroMedio_transporte) + ", " +
        column(module.tPasajeroLinea_aerea) + ", " + column(module.tPasajeroEmpresa_transporte) +
        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    Statement insert(db, sql);
    Generator generator(seed);
    // A count of zero skips the loop, yet the indexes are still rebuilt and the result is an empty
    // register.
    for (long long n = 0; n < count; ++n) {
        generator.next();
        // The length is in bytes of UTF-8, not in characters. The name stays in place until next()
        // runs again, which is after the step.
        sqlite3_bind_text(insert.handle, 1, generator.name().c_str(), int(generator.name().size()),
                          SQLITE_STATIC);
        bindText(insert.handle, 2, generator.origin());
        bindText(insert.handle, 3, generator.destination());
        bindText(insert.handle, 4, generator.date());
        bindText(insert.handle, 5, generator.air() ? "A" : "T");
        // Exactly one of the two carrier columns gets a value: an air trip stores A, its airline
        // and NULL, a land trip T, NULL and its bus company. The NULL must be bound explicitly,
        // because bindings survive a reset and the previous row's carrier would otherwise stay.
        bindText(insert.handle, 6, generator.air() ? generator.carrier() : nullptr);
        bindText(insert.handle, 7, generator.air() ? nullptr : generator.carrier());
        // An INSERT returns no rows, so only SQLITE_DONE means success.
        if (sqlite3_step(insert.handle) != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        // A stepped statement takes new bindings only after a reset.
        sqlite3_reset(insert.handle);
    }
    for (const std::string& index : indexes) {
        execute(db, index);
    }
    execute(db, "COMMIT");
    // The journal mode cannot be switched to WAL inside a transaction, hence the commit first. WAL
    // mode is recorded in the file, so later connections find it set.
    execute(db, "PRAGMA journal_mode=WAL");
    return triggers;
}

// Puts back whichever of the triggers opening the table did not put back itself.
void restore(const QString& filePath, const Triggers& triggers)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(filePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    struct Closer
    {
        sqlite3* db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    for (const auto& [name, sql] : triggers) {
        Statement exists(db, "SELECT 1 FROM sqlite_schema WHERE type = 'trigger' AND name = ?1");
        const QByteArray utf8 = name.toUtf8();
        sqlite3_bind_text(exists.handle, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        // A trigger found by name is left alone, as creating it again would fail.
        if (sqlite3_step(exists.handle) != SQLITE_ROW) {
            execute(db, sql);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool countOk = false;
    bool seedOk = true;
    // A missing argument reads as an empty string, which fails the conversion and leads to the
    // usage message. Without a seed a fixed one is used, so two such runs draw the same
    // passengers.
    const long long count = args.value(2).toLongLong(&countOk);
    const std::uint64_t seed = args.size() > 3 ? args.at(3).toULongLong(&seedOk) : 20240501;
    if (args.size() < 3 || args.size() > 4 || !countOk || count < 0 || !seedOk) {
        std::fprintf(stderr, "usage: quelmora-generate <path-to-pasajero.db> <count> [seed]\n");
        return 2;
    }
    const QFileInfo target(args.at(1));
    try {
        Tmd module;
        // Only the folder is handed to the module below, while fill opens the full path given. The
        // names must match exactly for both to mean the same file.
        if (target.fileName() != module.tPasajero->tableName()) {
            std::fprintf(stderr, "quelmora-generate: the register's file must be named %s\n",
                         qPrintable(module.tPasajero->tableName()));
            return 2;
        }
        if (!QDir().mkpath(target.absolutePath())) {
            std::fprintf(stderr, "quelmora-generate: cannot create the folder %s\n",
                         qPrintable(target.absolutePath()));
            return 1;
        }
        module.tPasajero->setDatabaseName(target.absolutePath());
        // This return comes before the inner try, so its clean-up cannot delete a register that
        // was already there.
        if (!module.tPasajero->createTable()) {
            std::fprintf(stderr, "quelmora-generate: %s exists already; it is left as it is\n",
                         qPrintable(target.absoluteFilePath()));
            return 1;
        }
        try {
            const Triggers triggers = fill(target.absoluteFilePath(), module, count, seed);
            // Runs between fill and restore, so that restore sees which triggers are back and
            // creates only the others.
            module.tPasajero->open();
            module.tPasajero->close();
            restore(target.absoluteFilePath(), triggers);
        } catch (...) {
            // A half-filled register is worse than none.
            QFile::remove(target.absoluteFilePath());
            // WAL mode keeps these two companion files beside the database; removing one that does
            // not exist merely returns false.
            QFile::remove(target.absoluteFilePath() + QLatin1String("-wal"));
            QFile::remove(target.absoluteFilePath() + QLatin1String("-shm"));
            // Passes the error on to the outer handlers, which print it and return 1.
            throw;
        }
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "quelmora-generate: %s\n", qPrintable(error.message()));
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelmora-generate: %s\n", error.what());
        return 1;
    }
    std::printf("%lld passengers written to %s\n", count, qPrintable(target.absoluteFilePath()));
    return 0;
}
