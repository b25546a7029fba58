// quelmora-bench-stores [--rounds=N] [--json=FILE] LABEL=FOLDER...
//
// The operator's operations on registers kept in different stores, side by side: each FOLDER
// holds datos/pasajero.db (the file) or datos/pasajero.servidor (a server). Every store gets the
// program's own data module and its passenger grid (offscreen), and each operation is driven the
// way the operator drives it (a key on the grid, the search's Locate, a save), so the figures
// hold the grid's own reads too. The stores take turns within a round, each round starting one
// store further on, so the figures of one round were taken a moment apart.
//
// For each operation it gives the wall time and the statements the store sent (each a round
// trip to a server; none on a file).
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/DataGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The grid as the main window shows it: some twenty rows.
constexpr int GridWidth = 716;
constexpr int GridHeight = 344;

struct Operation
{
    const char* name;
    const char* what;
};

constexpr Operation Operations[] = {
    {"Open", "open the register and show the grid's first rows"},
    {"CtrlEnd", "Ctrl+End: the last record, its rows and its number"},
    {"Down", "Down: one record on"},
    {"PageDown", "Page Down: a screenful on"},
    {"Locate", "Locate a name from the search dialog"},
    {"EditPost", "Edit, change a field, Post"},
    {"InsertPost", "Insert, fill seven fields, Post"},
    {"Delete", "Delete the new record"},
};

void press(QWidget* grid, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(grid, &event);
}

struct Figures
{
    QList<double> ms;
    QList<qint64> trips;
};

class Store
{
public:
    Store(QString label, QString folder) : m_label(std::move(label)), m_folder(std::move(folder))
    {
        m_grid.setDataSource(m_module.dbtPasajero);
        m_grid.resize(GridWidth, GridHeight);
        m_grid.show();
        m_table->setDatabaseName(m_folder + QLatin1String("/datos"));
    }

    const QString& label() const { return m_label; }
    Figures& figures(const char* operation) { return m_figures[QString::fromLatin1(operation)]; }
    const QHash<QString, Figures>& allFigures() const { return m_figures; }

    // One round of every operation, each timed alone with whatever it took to get there untimed.
    void round(int number)
    {
        m_table->close();
        time("Open", [&] { m_table->open(); });
        const int count = m_table->recordCount();
        m_table->first();
        time("CtrlEnd", [&] { press(&m_grid, Qt::Key_End, Qt::ControlModifier); });
        m_table->setRecNo(count / 3 + number * 101 % (count / 3 + 1));
        time("Down", [&] { press(&m_grid, Qt::Key_Down); });
        time("PageDown", [&] { press(&m_grid, Qt::Key_PageDown); });

        m_table->setRecNo(count / 2 + number);
        const QString name = m_module.tPasajeroNombre_pasajero->text();
        m_table->first();
        time("Locate", [&] {
            if (!m_table->locate(QStringLiteral("nombre_pasajero"), name)) {
                throw qm::Error(QStringLiteral("%1: Locate did not find '%2'").arg(m_label, name));
            }
        });

        const QString destino = m_module.tPasajeroCiudad_destino->text();
        m_table->edit();
        m_module.tPasajeroCiudad_destino->setText(destino == QLatin1String("Lima") ? QStringLiteral("Cusco")
                                                                                   : QStringLiteral("Lima"));
        time("EditPost", [&] { m_table->post(); });

        m_table->insert();
        m_module.tPasajeroNombre_pasajero->setText(QStringLiteral("Prueba de rendimiento %1").arg(number));
        m_module.tPasajeroCiudad_origen->setText(QStringLiteral("Madrid"));
        m_module.tPasajeroCiudad_destino->setText(QStringLiteral("Lima"));
        m_module.tPasajeroFecha_viaje->setText(qm::DateText::toText(QDate(2026, 5, 1)));
        m_module.tPasajeroMedio_transporte->setText(QStringLiteral("A"));
        m_module.tPasajeroLinea_aerea->setText(QStringLiteral("Iberia"));
        time("InsertPost", [&] { m_table->post(); });
        time("Delete", [&] { m_table->deleteRecord(); });
    }

private:
    void time(const char* operation, const std::function<void()>& step)
    {
        const qint64 tripsBefore = m_table->storeRoundTrips();
        QElapsedTimer clock;
        clock.start();
        step();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        Figures& f = figures(operation);
        f.ms.append(ms);
        // Open starts a new store, whose count starts at zero.
        f.trips.append(m_table->storeRoundTrips() - (qstrcmp(operation, "Open") == 0 ? 0 : tripsBefore));
    }

    QString m_label;
    QString m_folder;
    Tmd m_module;
    qm::Table* m_table = m_module.tPasajero;
    qm::DataGrid m_grid;
    QHash<QString, Figures> m_figures;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    int rounds = 15;
    QString json;
    std::vector<std::unique_ptr<Store>> stores;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (argument.startsWith(QLatin1String("--rounds="))) {
            rounds = argument.mid(9).toInt();
        } else if (argument.startsWith(QLatin1String("--json="))) {
            json = argument.mid(7);
        } else if (argument.contains(QLatin1Char('='))) {
            stores.push_back(std::make_unique<Store>(argument.section(QLatin1Char('='), 0, 0),
                                                     argument.section(QLatin1Char('='), 1)));
        } else {
            std::fprintf(stderr, "usage: quelmora-bench-stores [--rounds=N] [--json=FILE] LABEL=FOLDER...\n");
            return 2;
        }
    }
    if (stores.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: quelmora-bench-stores [--rounds=N] [--json=FILE] LABEL=FOLDER...\n");
        return 2;
    }
    try {
        // One round untimed first: connections made, pages and caches warm.
        for (auto& store : stores) {
            store->round(0);
        }
        for (auto& store : stores) {
            for (const Operation& operation : Operations) {
                store->figures(operation.name) = Figures();
            }
        }
        const qsizetype n = qsizetype(stores.size());
        for (int r = 1; r <= rounds; ++r) {
            for (qsizetype i = 0; i < n; ++i) {
                stores[std::size_t((r + i) % n)]->round(r);
            }
        }
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "quelmora-bench-stores: %s\n", qPrintable(error.message()));
        return 1;
    }

    QJsonObject all;
    std::printf("%-12s", "operation");
    for (const auto& store : stores) {
        std::printf(" | %22s", qPrintable(store->label()));
    }
    std::printf("\n");
    for (const Operation& operation : Operations) {
        std::printf("%-12s", operation.name);
        for (const auto& store : stores) {
            const Figures& f = store->figures(operation.name);
            std::printf(" | %9.2f ms %3lld trips", median(f.ms),
                        f.trips.isEmpty() ? 0LL : qint64(f.trips.last()));
        }
        std::printf("\n");
    }
    for (const auto& store : stores) {
        QJsonObject operations;
        for (const Operation& operation : Operations) {
            const Figures& f = store->figures(operation.name);
            QJsonArray ms;
            QJsonArray trips;
            for (const double value : f.ms) {
                ms.append(value);
            }
            for (const qint64 value : f.trips) {
                trips.append(value);
            }
            operations.insert(
                QLatin1String(operation.name),
                QJsonObject{{"what", QLatin1String(operation.what)}, {"ms", ms}, {"trips", trips}});
        }
        all.insert(store->label(), operations);
    }
    if (!json.isEmpty()) {
        QFile out(json);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            std::fprintf(stderr, "quelmora-bench-stores: cannot write %s\n", qPrintable(json));
            return 1;
        }
        out.write(QJsonDocument(all).toJson());
    }
    return 0;
}
