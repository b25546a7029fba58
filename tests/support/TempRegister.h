#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace qm {
class Table;
}
class PgTestDatabase;

// One passenger as a test writes it; empty texts and a null date are stored as NULL.
struct PassengerRow
{
    QString nombre;
    QString origen;
    QString destino;
    QDate fecha;
    QString medio; // "A" or "T"
    QString linea;
    QString empresa;
};

// A temporary folder ".../datos" holding a "pasajero.db" made with the program's own schema
// (the data module's table definition); removed with the fixture.
//
//   TempRegister reg({{"Ana", "Lima", "Cusco", QDate(2024, 5, 1), "A", "LATAM", ""}});
//   reg.openWith(md->tPasajero);   // or md->tPasajero->setDatabaseName(reg.folder())
//
// Rows get Codigo 1, 2, 3, ... in the order given. execute()/value() run SQL on a connection of
// their own, opened and closed per call, so they act as another program would.
//
// With QM_TEST_STORE=server in the environment the register is kept by the throwaway PostgreSQL
// server instead (a database of its own, named by "datos/pasajero.servidor"), so the same tests
// run against both stores. execute()/value() then take the same SQL: the register's column names
// are quoted and '?' placeholders numbered for the server. Tests of what only a file has (its
// bytes, SQLite's own SQL) skip there: see onServer().
class TempRegister
{
public:
    TempRegister();                                         // an empty register
    explicit TempRegister(const QList<PassengerRow>& rows); // filled with rows
    explicit TempRegister(int generatedRows);               // filled with generatedRow(1..n)

    QString folder() const;   // the "datos" folder
    QString filePath() const; // folder() + "/pasajero.db"

    void addRows(const QList<PassengerRow>& rows) const; // in one transaction
    void generate(int count) const;                      // appends generatedRow(max Codigo + 1, ...), fast
    // Deterministic sample passenger n: name "Pasajero <n>" with n zero-padded to 6 digits.
    static PassengerRow generatedRow(int n);

    void execute(const QString& sql, const QVariantList& values = {}) const;
    QVariant value(const QString& sql, const QVariantList& values = {}) const; // first column of first row
    int rowCount() const;
    QByteArray fileBytes() const;

    // Sets the table's folder to folder() and opens it.
    void openWith(qm::Table* table) const;

    static bool onServer(); // QM_TEST_STORE=server
    // The server's database behind a server register; nullptr for a file.
    PgTestDatabase* server() const { return m_server.get(); }
    // Points "pasajero.servidor" at another connection string (a proxy in front of the server).
    void setServerConnection(const QByteArray& conninfo) const;

private:
    QTemporaryDir m_dir;
    std::shared_ptr<PgTestDatabase> m_server;
};

// Skips the calling test function on a server register, saying why.
#define QM_FILE_STORE_ONLY(why)                                                                              \
    do {                                                                                                     \
        if (TempRegister::onServer()) {                                                                      \
            QSKIP("only the file store: " why);                                                             \
        }                                                                                                    \
    } while (false)
