#pragma once

// Helpers shared by the backup tests: reading a register file as any other SQLite program
// would, checking the range counts the cursor keeps in it, filling a large register fast, and
// running the real quelmora-backup.
#include "ChildProgram.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "data/sqlite/SqliteStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <optional>
#include <sqlite3.h>

namespace backuptest {

class Db
{
public:
    explicit Db(const QString& path, int flags = SQLITE_OPEN_READWRITE)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
        if (m_db) {
            sqlite3_busy_timeout(m_db, 10000);
        }
    }
    ~Db() { sqlite3_close(m_db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    bool isOpen() const { return m_db != nullptr; }
    sqlite3* handle() const { return m_db; }

    // Every row of the query, its columns as text (null as "<null>"); empty on failure.
    QList<QStringList> rows(const char* sql, bool* ok = nullptr) const
    {
        QList<QStringList> result;
        sqlite3_stmt* stmt = nullptr;
        int rc = m_db ? sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) : SQLITE_CANTOPEN;
        while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
            }
            result.append(row);
            rc = SQLITE_OK;
        }
        sqlite3_finalize(stmt);
        if (ok) {
            *ok = rc == SQLITE_DONE;
        }
        return result;
    }
    QString text(const char* sql) const { return rows(sql).value(0).value(0); }
    bool exec(const char* sql) const
    {
        return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
};

// What a register file holds, for comparing one state with another.
struct Content
{
    QString integrity;
    QMap<qint64, QString> rows; // Codigo -> the other columns joined
    qint64 counter = 0;         // sqlite_sequence

    QByteArray digest() const
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            hash.addData(QByteArray::number(it.key()) + '\t' + it.value().toUtf8() + '\n');
        }
        return hash.result();
    }
};

// Opened for writing, as the program would, so a log left by a killed writer is recovered.
inline std::optional<Content> readContent(const QString& path)
{
    Db db(path);
    if (!db.isOpen()) {
        return std::nullopt;
    }
    Content content;
    content.integrity = db.text("PRAGMA integrity_check");
    bool ok = false;
    const auto rows = db.rows("SELECT Codigo, Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, "
                              "Medio_transporte, Linea_aerea, Empresa_transporte FROM pasajero",
                              &ok);
    if (!ok) {
        return std::nullopt;
    }
    for (const QStringList& row : rows) {
        content.rows.insert(row.value(0).toLongLong(), row.mid(1).join(QLatin1Char('\x1f')));
    }
    content.counter =
        db.text("SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'pasajero'").toLongLong();
    return content;
}

// The counts the cursor keeps beside the table agree with the table, and the triggers that keep
// them are there. Empty when right, else what is wrong.
inline QString countsProblem(const QString& path)
{
    Db db(path, SQLITE_OPEN_READONLY);
    const QString triggers =
        db.text("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name IN "
                "('pasajero_counts_insert', 'pasajero_counts_delete', 'pasajero_counts_rekey')");
    if (triggers != QLatin1String("3")) {
        return QStringLiteral("%1 of 3 count triggers").arg(triggers);
    }
    const char* differ =
        "SELECT count(*) FROM ("
        " SELECT bucket, records FROM pasajero_counts WHERE span = 0 AND records > 0"
        " EXCEPT SELECT Codigo >> 8, count(*) FROM pasajero GROUP BY 1"
        " UNION ALL"
        " SELECT Codigo >> 8, count(*) FROM pasajero GROUP BY 1"
        " EXCEPT SELECT bucket, records FROM pasajero_counts WHERE span = 0 AND records > 0)";
    const QString wrongFine = db.text(differ);
    const QString total = db.text("SELECT (SELECT total(records) FROM pasajero_counts WHERE span = 1) = "
                                  "(SELECT count(*) FROM pasajero)");
    if (wrongFine != QLatin1String("0") || total != QLatin1String("1")) {
        return QStringLiteral("%1 ranges counted wrong, total right: %2").arg(wrongFine, total);
    }
    return QString();
}

// Adds `count` passengers fast: the counts are dropped while the rows go in and counted once.
inline void fill(const TempRegister& reg, int count)
{
    Tmd module;
    const qm::TableSchema schema = module.tPasajero->schema();
    Db db(reg.filePath());
    db.exec("BEGIN");
    qm::SqliteStore::dropCounts(db.handle(), schema);
    const QByteArray sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        QByteArray::number(count) +
        ") INSERT INTO pasajero (Nombre_pasajero, Ciudad_origen, Ciudad_destino, Fecha_viaje, "
        "Medio_transporte, Linea_aerea, Empresa_transporte) SELECT 'Pasajero ' || i, "
        "'Lima', 'Cusco', date('2024-01-01', '+' || (i % 700) || ' days'), "
        "CASE i % 2 WHEN 1 THEN 'A' ELSE 'T' END, CASE i % 2 WHEN 1 THEN 'Aerolínea ' || (i % 5) END, "
        "CASE i % 2 WHEN 0 THEN 'Transportes ' || (i % 5) END FROM n";
    db.exec(sql.constData());
    qm::SqliteStore::installCounts(db.handle(), schema);
    db.exec("COMMIT");
}

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QStringList errLines;
};

inline ToolRun runTool(const QStringList& arguments, const QString& wrapper = QString())
{
    ChildProgram process;
    if (wrapper.isEmpty()) {
        process.start(QStringLiteral(QM_BACKUP_TOOL), arguments);
    } else {
        // A shell line run in front of the tool (a limit, another user); "$@" is the tool's command.
        process.start(QStringLiteral("bash"),
                      QStringList{QStringLiteral("-c"), wrapper, QStringLiteral("tool"),
                                  QStringLiteral(QM_BACKUP_TOOL)} +
                          arguments);
    }
    process.waitForFinished(120000);
    ToolRun run;
    run.exitCode = process.exitCode();
    // Lines end in "\r\n" on Windows.
    const auto text = [](const QByteArray& bytes) {
        return QString::fromLocal8Bit(bytes).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    };
    run.out = text(process.readAllStandardOutput());
    run.errLines = text(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// File name -> bytes, for proving that a failure left a folder as it was.
inline QMap<QString, QByteArray> folderBytes(const QString& folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::ReadOnly);
        files.insert(name, file.readAll());
    }
    return files;
}

} // namespace backuptest
