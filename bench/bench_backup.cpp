// quelmora-bench-backup <path-to-pasajero.db> [posts] [backups]: what a backup costs the front
// desk on a given register.
//
//   - the daily backup (copy, check, rotation) timed `backups` times;
//   - an operator's Post (alternately a new passenger and a correction of a random one) timed
//     `posts` times with no backup running, then as many times while backups run one after the
//     other in a second thread, each with its own connection, as quelmora-backup would;
//   - a restore of the copy taken before the posts, which takes back the benchmark's own posts, so the
//   register
//     ends as it was found (apart from its counter of codes, which never goes down).
//
// Prints a Markdown fragment: two tables and one line with the restore.
#include "DailyBackup.h"
#include "Restore.h"
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

double elapsedMs(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

struct Figures
{
    QList<double> ms;

    double at(double fraction) const
    {
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const qsizetype index =
            std::min<qsizetype>(sorted.size() - 1, qsizetype(fraction * double(sorted.size())));
        return sorted.value(index);
    }
    double max() const { return *std::max_element(ms.cbegin(), ms.cend()); }
};

class Desk
{
public:
    explicit Desk(const QString& folder)
    {
        m.tPasajero->setDatabaseName(folder);
        m.tPasajero->open();
    }

    // One operator's save, timed alone (not the typing before it).
    double post()
    {
        qm::Table* table = m.tPasajero;
        if (m_count++ % 2 == 0) {
            table->insert();
            m.tPasajeroNombre_pasajero->setText(QStringLiteral("Pasajera de prueba %1").arg(m_count));
            m.tPasajeroCiudad_origen->setText(QStringLiteral("Lima"));
            m.tPasajeroCiudad_destino->setText(QStringLiteral("Cusco"));
            m.tPasajeroFecha_viaje->setText(qm::DateText::toText(QDate(2026, 7, 1)));
            m.tPasajeroMedio_transporte->setText(QStringLiteral("A"));
            m.tPasajeroLinea_aerea->setText(QStringLiteral("LATAM"));
        } else {
            table->setRecNo(1 + int(m_random.bounded(quint32(table->recordCount()))));
            table->edit();
            m.tPasajeroCiudad_destino->setText(QStringLiteral("Arequipa %1").arg(m_count));
        }
        QElapsedTimer clock;
        clock.start();
        table->post();
        return elapsedMs(clock);
    }

private:
    Tmd m;
    QRandomGenerator m_random{42};
    int m_count = 0;
};

void row(const char* what, const Figures& f)
{
    std::printf("| %s | %lld | %.1f ms | %.1f ms | %.1f ms |\n", what, qint64(f.ms.size()), f.at(0.5),
                f.at(0.99), f.max());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: quelmora-bench-backup <path-to-pasajero.db> [posts] [backups]\n");
        return 2;
    }
    const QString registerPath = QFileInfo(args[1]).absoluteFilePath();
    const int posts = args.value(2, QStringLiteral("400")).toInt();
    const int backups = args.value(3, QStringLiteral("3")).toInt();
    try {
        Tmd module;
        const qm::TableSchema schema = module.tPasajero->schema();
        QTemporaryDir before;       // copies of the register as found
        QTemporaryDir whilePosting; // copies taken during the posts
        QDate day(2026, 1, 1);
        QString lastCopy;
        const auto backup = [&](const QTemporaryDir& folder) {
            const auto result = qm::backup::DailyBackup::run(registerPath, folder.path(), day, schema, {});
            day = day.addDays(1);
            lastCopy = result.copyPath;
            return result.passengers;
        };

        Figures copies;
        qint64 passengers = 0;
        for (int i = 0; i < backups; ++i) {
            QElapsedTimer clock;
            clock.start();
            passengers = backup(before);
            copies.ms.append(elapsedMs(clock));
        }

        const QString asFound = lastCopy;
        Desk desk(QFileInfo(registerPath).absolutePath());
        Figures quiet;
        for (int i = 0; i < posts; ++i) {
            quiet.ms.append(desk.post());
        }
        Figures during;
        int backupsDuring = 0;
        while (during.ms.size() < posts) {
            std::atomic<bool> done = false;
            std::exception_ptr failure;
            std::thread thread([&] {
                try {
                    backup(whilePosting);
                } catch (...) {
                    failure = std::current_exception();
                }
                done = true;
            });
            while (!done) {
                during.ms.append(desk.post());
            }
            thread.join();
            if (failure) {
                std::rethrow_exception(failure);
            }
            ++backupsDuring;
        }

        QElapsedTimer clock;
        clock.start();
        qm::backup::Restore::run(asFound, registerPath, QDateTime::currentDateTime(), schema, {});
        const double restoreMs = elapsedMs(clock);

        std::printf("| Daily backup of %lld passengers (copy, check, rotation) | runs | median | slowest |\n"
                    "|---|---:|---:|---:|\n"
                    "| `quelmora-backup` | %lld | %.2f s | %.2f s |\n\n",
                    passengers, qint64(copies.ms.size()), copies.at(0.5) / 1000, copies.max() / 1000);
        std::printf("| An operator's `Post` | posts | median | p99 | slowest |\n|---|---:|---:|---:|---:|\n");
        row("no backup running", quiet);
        row(qPrintable(QStringLiteral("while backups run (%1 one after another)").arg(backupsDuring)),
            during);
        std::printf(
            "\nLongest extra wait of a `Post` during a backup, against the slowest without one: %.1f ms "
            "(p99 against p99: %.1f ms).\n\n",
            during.max() - quiet.max(), during.at(0.99) - quiet.at(0.99));
        const double slowestCopy = copies.max() / 1000;
        const double extra = during.max() - quiet.max();
        std::printf("| Target | Figure | Verdict |\n|---|---:|---|\n");
        std::printf("| the backup in under 10 s | %.2f s (slowest) | %s |\n", slowestCopy,
                    slowestCopy < 10 ? "holds" : "missed");
        std::printf("| no `Post` waits more than 50 ms longer than without a backup | %.1f ms | %s |\n\n",
                    extra, extra <= 50 ? "holds" : "missed");
        std::printf("Restore of the copy taken before the posts into the register, taking back the %lld "
                    "posts above (safety copy "
                    "first, then one transaction): %.2f s.\n",
                    qint64(quiet.ms.size() + during.ms.size()), restoreMs / 1000);
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "quelmora-bench-backup: %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
