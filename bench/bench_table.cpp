// quelmora-bench-table --register=<pasajero.db> [--register=...] [benchmark flags]
//
// Times the passenger table's cursor, as the program drives it, on registers made by
// quelmora-generate. Every benchmark is named "<operation>/<passengers in the register>", so the
// cost of an operation on a large register can be read beside its cost on a small one. Only the
// operation itself is timed; the moves that put the cursor where the operation starts from are
// not. The benchmarks that write (insert, edit, delete) leave the register as they found it.
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Registers one benchmark for each pair of operation and register file and reports hand-measured
// times in microseconds. main keeps the --register arguments for itself and passes the rest to the
// benchmark library. inspect reads each file with plain SQL into a Register, whose names and last
// key tell the benchmark bodies where to put the cursor and which rows they added. operations()
// supplies the bodies; those that drive the table open their own data module through Open and run
// their loop in timeEach. An exception in inspect ends the program, while one in a body only skips
// that benchmark.
constexpr int WindowRows = 30; // a grid of about 30 visible rows
// 29: a page move leaves one row of the previous page in view.
constexpr int PageRows = WindowRows - 1;

// Facts about one register, read once with plain SQL before any benchmark runs.
struct Register
{
    // The absolute folder, not the file: Open passes it to setDatabaseName, and the plain SQLite
    // benchmarks append file names to it.
    QString folder;
    int count = 0;
    // The highest Codigo before any benchmark ran; removeAbove treats every key above it as added
    // by a benchmark.
    qint64 lastKey = 0;
    QString firstName;  // the first record's name: Locate finds the first record
    QString lateName;   // a name held by one record only, among the last ones
    QString middleName; // likewise, about the middle
};

// Owns one plain SQLite connection, apart from the program's data module. The destructor closes
// it, so copying is deleted: two owners would close the same handle.
struct Db
{
    sqlite3* handle = nullptr;
    explicit Db(const QString& path, int flags = SQLITE_OPEN_READWRITE)
    {
        // The default flags lack SQLITE_OPEN_CREATE, so a mistyped path fails here instead of
        // leaving a new empty database behind.
        if (sqlite3_open_v2(path.toUtf8().constData(), &handle, flags, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path.toStdString());
        }
    }
    ~Db() { sqlite3_close_v2(handle); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql)
    {
        if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(handle));
        }
    }

    // Runs a query that must select an integer and then a text, and must use ?1, which receives
    // the parameter.
    std::vector<std::pair<qint64, QString>> rows(const char* sql, qint64 parameter)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(handle, sql, -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(handle));
        }
        sqlite3_bind_int64(s, 1, parameter);
        std::vector<std::pair<qint64, QString>> result;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // A NULL column comes back as a null pointer and becomes an empty string. The text is
            // copied because SQLite's pointer is good only until the next step.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            result.emplace_back(sqlite3_column_int64(s, 0), QString::fromUtf8(text ? text : ""));
        }
        sqlite3_finalize(s);
        return result;
    }

    int nameCount(const QString& name)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(handle, "SELECT count(*) FROM pasajero WHERE Nombre_pasajero = ?1", -1, &s,
                           nullptr);
        // SQLITE_STATIC tells SQLite not to copy the bytes, so this array has to live until the
        // statement has been stepped.
        const QByteArray utf8 = name.toUtf8();
        sqlite3_bind_text(s, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
        sqlite3_finalize(s);
        return n;
    }

    // The first name, from the given key on, that no other record holds.
    QString uniqueNameFrom(qint64 key)
    {
        // The limit bounds the work, since each candidate may cost a count over the table.
        const auto candidates = rows(
            "SELECT Codigo, Nombre_pasajero FROM pasajero WHERE Codigo >= ?1 ORDER BY Codigo LIMIT 500", key);
        for (const auto& [codigo, name] : candidates) {
            // The count covers the whole table, so a name also held below the starting key is
            // rejected too.
            if (nameCount(name) == 1) {
                return name;
            }
        }
        // If none of the candidates is unique, the last one's name is used; if no record has a key
        // this high, the result is empty.
        return candidates.empty() ? QString() : candidates.back().second;
    }
};

Register inspect(const QString& filePath)
{
    Register reg;
    reg.folder = QFileInfo(filePath).absolutePath();
    Db db(filePath);
    // rows() wants two columns and a parameter, hence the empty text and the WHERE ?1, which is
    // true for every record when bound to 1.
    reg.count = int(db.rows("SELECT count(*), '' FROM pasajero WHERE ?1", 1).at(0).first);
    const auto first = db.rows("SELECT Codigo, Nombre_pasajero FROM pasajero ORDER BY Codigo LIMIT ?1", 1);
    const auto last =
        db.rows("SELECT Codigo, Nombre_pasajero FROM pasajero ORDER BY Codigo DESC LIMIT ?1", 1);
    // Has to come before the front() calls below, which need at least one row.
    if (first.empty()) {
        throw std::runtime_error(filePath.toStdString() + " holds no passenger");
    }
    reg.firstName = first.front().second;
    reg.lastKey = last.front().first;
    // With a last key of 100000 the search starts at 99600; max() keeps the start at 1 when the
    // register has 400 keys or fewer.
    reg.lateName = db.uniqueNameFrom(std::max<qint64>(1, reg.lastKey - 400));
    // Half the highest key is the middle of the register only as far as the keys run without large
    // gaps.
    reg.middleName = db.uniqueNameFrom(reg.lastKey / 2);
    return reg;
}

// The data module with its table open on the register, as the program has it after start-up.
struct Open
{
    // Declared before table, because members are built in this order and table's initializer reads
    // a pointer out of the module.
    Tmd module;
    qm::Table* table;
    explicit Open(const Register& reg) : table(module.tPasajero)
    {
        table->setDatabaseName(reg.folder);
        table->open();
    }
};

using Clock = std::chrono::steady_clock;

// Times op() alone in each iteration; prepare() runs untimed before it.
template <class Prepare, class Op> void timeEach(benchmark::State& state, Prepare&& prepare, Op&& op)
{
    // The library's own clock would include prepare(), so the time is taken by hand and given to
    // SetIterationTime in seconds. This works together with UseManualTime() in main.
    for (auto _ : state) {
        prepare();
        const auto start = Clock::now();
        op();
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

template <class Op> void timeEach(benchmark::State& state, Op&& op)
{
    timeEach(
        state, [] {}, std::forward<Op>(op));
}

// Only sets field texts: the caller must have called insert() before and must call post() after.
// The number keeps the names within one run distinct.
void fillPassenger(Tmd& m, int n)
{
    m.tPasajeroNombre_pasajero->setText(QStringLiteral("Prueba Rendimiento %1").arg(n));
    m.tPasajeroCiudad_origen->setText(QStringLiteral("Sevilla"));
    m.tPasajeroCiudad_destino->setText(QStringLiteral("Lima"));
    m.tPasajeroFecha_viaje->setText(qm::DateText::toText(QDate(2025, 3, 14)));
    m.tPasajeroMedio_transporte->setText(QStringLiteral("A"));
    m.tPasajeroLinea_aerea->setText(QStringLiteral("Iberia"));
    m.tPasajeroEmpresa_transporte->setText(QString());
}

// Removes what a writing benchmark added, with the program's own cursor.
void removeAbove(qm::Table* table, qint64 lastKey)
{
    // Works back from the end and stops at the first key not above lastKey. With lastKey 1000 and
    // added records 1001 to 1003, it deletes three and leaves 1000 alone.
    table->last();
    while (table->hasCurrentRecord() && table->currentRecord().key > lastKey) {
        table->deleteRecord();
    }
}

using Body = std::function<void(benchmark::State&, const Register&)>;

// The order of the add calls is the order in which main registers the benchmarks.
std::vector<std::pair<std::string, Body>> operations()
{
    std::vector<std::pair<std::string, Body>> ops;
    const auto add = [&](std::string name, Body body) { ops.emplace_back(std::move(name), std::move(body)); };

    add("Open", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(
            state, [&] { o.table->close(); }, [&] { o.table->open(); });
    });
    add("First", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        // Nothing moves the cursor away between iterations, so from the second one on this times
        // first() on a table already at its start. Last works the same way at the other end.
        timeEach(state, [&] { o.table->first(); });
    });
    add("Last", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(state, [&] { o.table->last(); });
    });
    add("MoveBy1", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        // Placed once, before the loop, so the search is not part of the figure.
        o.table->locate(QStringLiteral("Nombre_pasajero"), reg.middleName);
        int sign = 1;
        timeEach(state, [&] {
            o.table->moveBy(sign);
            // Stepping forward and back in turn keeps the cursor between two neighbouring records,
            // however many iterations the library chooses.
            sign = -sign;
        });
    });
    add("MoveByPage", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        o.table->locate(QStringLiteral("Nombre_pasajero"), reg.middleName);
        int sign = 1;
        timeEach(state, [&] {
            // Moves 29 records forward, then 29 back, so the loop doesn't drift to an end of the
            // table.
            o.table->moveBy(sign * PageRows);
            sign = -sign;
        });
    });
    // Dragging the scroll bar's thumb: jumps to a record number from the other end of the table.
    add("SetRecNoStart", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        // Going to the last record first makes every timed jump cross nearly the whole register.
        timeEach(
            state, [&] { o.table->last(); }, [&] { o.table->setRecNo(2); });
    });
    add("SetRecNoMiddle", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(
            state, [&] { o.table->first(); }, [&] { o.table->setRecNo(reg.count / 2); });
    });
    add("SetRecNoEnd", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(
            state, [&] { o.table->first(); }, [&] { o.table->setRecNo(reg.count - 1); });
    });
    // What the grid asks for its scroll bar right after start-up.
    add("RecordCountAfterOpen", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(
            state,
            [&] {
                // Reopened each time so that the timed call is the first recordCount() after an
                // open, not a repeat of a question already answered.
                o.table->close();
                o.table->open();
            },
            [&] { benchmark::DoNotOptimize(o.table->recordCount()); });
    });
    // The position of a record found by name, which nothing had counted yet.
    add("RecNoAfterLocateMiddle", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(
            state,
            [&] {
                // Both moves are repeated untimed, so each recNo() is asked just after a fresh
                // locate().
                o.table->first();
                o.table->locate(QStringLiteral("Nombre_pasajero"), reg.middleName);
            },
            [&] { benchmark::DoNotOptimize(o.table->recNo()); });
    });
    add("RecNoAfterLocateLate", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(
            state,
            [&] {
                o.table->first();
                o.table->locate(QStringLiteral("Nombre_pasajero"), reg.lateName);
            },
            [&] { benchmark::DoNotOptimize(o.table->recNo()); });
    });
    add("LocateFirst", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(state, [&] {
            benchmark::DoNotOptimize(o.table->locate(QStringLiteral("Nombre_pasajero"), reg.firstName));
        });
    });
    add("LocateLate", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(state, [&] {
            benchmark::DoNotOptimize(o.table->locate(QStringLiteral("Nombre_pasajero"), reg.lateName));
        });
    });
    add("LocateMiss", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        timeEach(state, [&] {
            // The figure stands for a miss only on registers that hold no passenger of this name.
            benchmark::DoNotOptimize(
                o.table->locate(QStringLiteral("Nombre_pasajero"), QStringLiteral("Nadie Registrado Nunca")));
        });
    });
    add("InsertPost", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        o.table->locate(QStringLiteral("Nombre_pasajero"), reg.middleName);
        int n = 0;
        timeEach(state, [&] {
            // The insert, the filling of the fields and the post are timed together, and the
            // register grows by one record per iteration until removeAbove runs.
            o.table->insert();
            fillPassenger(o.module, ++n);
            o.table->post();
        });
        removeAbove(o.table, reg.lastKey);
    });
    add("EditPost", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        o.table->locate(QStringLiteral("Nombre_pasajero"), reg.middleName);
        // Read after locate(), so it is the value of the record that the loop edits.
        const QString original = o.module.tPasajeroCiudad_destino->text();
        bool flip = false;
        timeEach(state, [&] {
            o.table->edit();
            // flip is toggled inside the condition: the first iteration writes Cusco, the second
            // the original, the third Cusco again.
            o.module.tPasajeroCiudad_destino->setText((flip = !flip) ? QStringLiteral("Cusco") : original);
            o.table->post();
        });
        // True after an odd number of iterations, when Cusco is still stored; after an even number
        // the loop itself has put the original back.
        if (flip) {
            o.table->edit();
            o.module.tPasajeroCiudad_destino->setText(original);
            o.table->post();
        }
    });
    // Deletes a passenger added just before (untimed), so the register keeps its passengers.
    add("Delete", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        int n = 0;
        timeEach(
            state,
            [&] {
                o.table->insert();
                fillPassenger(o.module, ++n);
                o.table->post();
            },
            [&] { o.table->deleteRecord(); });
        // Clears up a record that was added but not deleted, and stops at once when the highest
        // key is no greater than lastKey.
        removeAbove(o.table, reg.lastKey);
    });
    // What the grid reads to paint: the rows around the current record and each cell's text.
    add("WindowRead", [](benchmark::State& state, const Register& reg) {
        Open o(reg);
        o.table->locate(QStringLiteral("Nombre_pasajero"), reg.middleName);
        // Fetched once outside the loop, so only the window read and the texts are timed.
        const QList<qm::Field*> fields = o.table->fields();
        timeEach(state, [&] {
            const qm::RecordWindow window = o.table->readWindow(WindowRows, WindowRows / 2);
            qsizetype chars = 0;
            for (const qm::Record& row : window.rows) {
                for (const qm::Field* field : fields) {
                    // Adding up the lengths makes use of every cell's text, and DoNotOptimize
                    // below keeps the compiler from dropping the sum.
                    chars += field->textOf(row).size();
                }
            }
            benchmark::DoNotOptimize(chars);
        });
    });
    // For scale, plain SQLite on the same disk and file: one durable commit, and counting rows.
    add("CommitFloor", [](benchmark::State& state, const Register& reg) {
        // A separate file beside the register: the same disk is measured without writing to the
        // register.
        const QString path = reg.folder + QStringLiteral("/commit-floor.db");
        {
            // The inner block closes the connection before the files are removed below.
            Db db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            // In WAL mode, synchronous=FULL syncs the log at each commit, and an INSERT outside a
            // transaction is a commit of its own.
            db.exec(
                "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS t (x TEXT)");
            timeEach(state, [&] { db.exec("INSERT INTO t VALUES ('Prueba Rendimiento')"); });
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            // The empty suffix removes the database itself, the other two its log and
            // shared-memory files. Removing a file that isn't there just returns false, which is
            // ignored.
            QFile::remove(path + QLatin1String(suffix));
        }
    });
    add("CountRows", [](benchmark::State& state, const Register& reg) {
        // Opens the register by this fixed name in its folder, whatever file name was given on the
        // command line.
        Db db(reg.folder + QStringLiteral("/pasajero.db"));
        timeEach(state,
                 [&] { benchmark::DoNotOptimize(db.rows("SELECT count(*), '' FROM pasajero WHERE ?1", 1)); });
    });
    return ops;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<QString> files;
    // Starts with the program name, because the library expects an ordinary argument list with it
    // in first place.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; 11 is the length of the prefix.
        if (arg.rfind("--register=", 0) == 0) {
            files.push_back(QString::fromLocal8Bit(arg.substr(11)));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: quelmora-bench-table --register=<pasajero.db> [--register=...] "
                             "[benchmark flags]\n");
        return 2;
    }
    std::vector<Register> registers;
    try {
        for (const QString& file : files) {
            // Every register is inspected before anything is registered, since the benchmark names
            // need the counts.
            registers.push_back(inspect(file));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelmora-bench-table: %s\n", error.what());
        return 1;
    }
    for (const auto& [name, body] : operations()) {
        for (const Register& reg : registers) {
            // The lambda runs later, inside RunSpecifiedBenchmarks, after the operations list is
            // gone, so it holds its own copies of body and reg. The name ends in the passenger
            // count, such as Open/100000.
            benchmark::RegisterBenchmark((name + "/" + std::to_string(reg.count)).c_str(),
                                         [body, reg](benchmark::State& state) {
                                             try {
                                                 body(state, reg);
                                             } catch (const qm::Error& error) {
                                                 // Reports the failure against this benchmark and
                                                 // register only, and the run goes on with the
                                                 // others.
                                                 state.SkipWithError(qPrintable(error.message()));
                                             } catch (const std::exception& error) {
                                                 state.SkipWithError(error.what());
                                             }
                                         })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    int restCount = int(rest.size());
    // Takes out the flags it recognises and lowers restCount, so whatever is left for the next
    // check is an unknown argument.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
