// Writes the starting corpus for fuzz_open_table: small registers (512-byte pages) made with the
// program's own schema, with plain, odd and foreign values, and a few near misses of the layout.
// Usage: make_seeds <folder>
#include "UnidadModuloDatos.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

namespace {

// Runs one or more statements separated by semicolons and stops at the first that fails. SQLite
// allocates the error text, so it is released here once printed.
bool run(sqlite3* db, const QString& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "make_seeds: %s\n", error);
        sqlite3_free(error);
        return false;
    }
    return true;
}

// A register made by the program, then changed by `sql` and compacted.
bool seed(const QString& folder, const QString& name, const QStringList& sql)
{
    // Declared before the module so that it is destroyed after it: the module's destructor closes
    // the table while the folder still exists.
    QTemporaryDir dir;
    Tmd m;
    m.tPasajero->setDatabaseName(dir.path());
    if (!m.tPasajero->createTable()) {
        return false;
    }
    sqlite3* db = nullptr;
    const QString path = dir.path() + QStringLiteral("/pasajero.db");
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // The order matters: SQLite cannot change the page size of a database in WAL mode, and on an
    // existing file the new size takes effect only when VACUUM rebuilds it.
    bool ok = run(db, QStringLiteral("PRAGMA journal_mode=DELETE; PRAGMA page_size=512; VACUUM;"));
    for (const QString& statement : sql) {
        ok = ok && run(db, statement);
    }
    ok = ok && run(db, QStringLiteral("VACUUM"));
    // Closed before the copy, so that the single file holds the whole register.
    sqlite3_close(db);
    const QString target = folder + QLatin1Char('/') + name;
    // QFile::copy refuses to overwrite, so a seed left by an earlier run has to go first.
    QFile::remove(target);
    return ok && QFile::copy(path, target);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 || !QDir().mkpath(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Codigo is left out, so the database numbers the rows itself.
    const QString insert = QStringLiteral("INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, "
                                          "Ciudad_destino, Fecha_viaje, Medio_transporte, "
                                          "Linea_aerea, Empresa_transporte) VALUES ");
    // Each later seed is made only if those before it succeeded; files already written stay in the
    // folder after a failure.
    bool ok = seed(folder, QStringLiteral("empty"), {});
    // Covers a leap day, a repeated name and a row with nothing but a name.
    ok = ok && seed(folder, QStringLiteral("plain"),
                    {insert + QStringLiteral("('Ana', 'Lima', 'Cusco', '2024-05-01', 'A', 'LATAM', NULL), "
                                             "('Bruno', 'Quito', 'Lima', '2024-02-29', 'T', NULL, 'Cruz del "
                                             "Sur'), ('Ana', NULL, NULL, NULL, NULL, NULL, NULL)")});
    // Puts numbers and a blob in text columns, and an impossible month and day in the date. The
    // doubled quotes keep the DROP TABLE text inside the value. The third row inserted has Codigo
    // 3 and is moved to the largest signed 64-bit key; the last statement adds a negative key.
    ok = ok &&
         seed(folder, QStringLiteral("odd-values"),
              {insert + QStringLiteral("(12, x'00ff', 3.5, '2024-13-45', 'AT', '', 'x'), "
                                       "('Ñandú 🚀 ''%'' ; DROP TABLE pasajero', NULL, NULL, 20240501, "
                                       "NULL, NULL, NULL), (NULL, NULL, NULL, '  2024-05-01 ', NULL, "
                                       "NULL, NULL)"),
               QStringLiteral("UPDATE pasajero SET Codigo = 9223372036854775807 WHERE Codigo = 3"),
               QStringLiteral("INSERT INTO pasajero (Codigo, Nombre_pasajero) VALUES (-5, 'negativo')")});
    // The default is what lets the insert succeed, since it does not name the NOT NULL column
    // Notas.
    ok = ok && seed(folder, QStringLiteral("extra-column"),
                    {QStringLiteral("ALTER TABLE pasajero ADD COLUMN Notas TEXT NOT NULL DEFAULT 'x'"),
                     insert + QStringLiteral("('Ana', 'Lima', 'Cusco', '2024-05-01', 'A', 'LATAM', NULL)")});
    // The register itself stays empty here, but the trigger aborts every later insert into it, so
    // adding a passenger fails although the table opens with its usual columns.
    ok = ok && seed(folder, QStringLiteral("strict-check"),
                    {QStringLiteral("CREATE TABLE otra (a CHECK (a > 0))"),
                     QStringLiteral("CREATE TRIGGER t AFTER INSERT ON pasajero BEGIN "
                                    "SELECT RAISE(ABORT, 'no'); END")});
    return ok ? 0 : 1;
}
