// Another program on the register, for the reliability tests. It works through the program's
// own table cursor and reports on stdout, one flushed line per step, so the test knows what
// was stored even when it kills this process at an arbitrary moment:
//
//   W I <seq>            about to post a new passenger made from samplePassenger(seq)
//   P I <codigo> <seq>   posted; the store gave it <codigo>
//   W E <codigo> <seq>   about to post a change of <codigo> to samplePassenger(seq)
//   P E <codigo> <seq>   posted
//   W D <codigo>         about to delete <codigo>
//   P D <codigo>         deleted
//   R <message>          a post refused (the file busy); it is tried again, as an operator would
//   F <message>          a failure; the worker ends with code 3
//
// Modes (folder = the "datos" folder holding pasajero.db):
//   churn <folder> <seed> <firstSeq>   inserts, edits and deletes until killed
//   insert <folder> <count> <firstSeq> prints "ready", waits for a line on stdin, then inserts
//   edit <folder> <codigo> <seq>       changes one passenger
//   delete <folder> <codigo>           deletes one passenger
//   list <folder>                      prints "L <codigo> <name>" for every passenger, in order
//   hand <folder> <codigo> <seq>       puts a change of <codigo> in hand, prints "ready", and posts
//                                      it when a line comes on stdin
//   hold <folder> immediate|exclusive  holds a write transaction (exclusive: locking out readers
//                                      too) from "held" until stdin closes
#include "FillPassenger.h"
#include "UnidadModuloDatos.h"
#include "data/DateText.h"
#include "data/Error.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>
#include <sqlite3.h>
#include <string>

namespace {

void say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void waitForStdinLine()
{
    char buffer[64];
    (void)std::fgets(buffer, sizeof buffer, stdin);
}

class Worker
{
public:
    explicit Worker(const QString& folder)
    {
        m.tPasajero->setDatabaseName(folder);
        m.tPasajero->open();
    }

    void fill(qint64 seq) { reliability::fillPassenger(m, seq); }

    // Posts, trying again while another program keeps the file busy.
    void post()
    {
        for (int attempt = 1;; ++attempt) {
            try {
                m.tPasajero->post();
                return;
            } catch (const qm::Error& error) {
                if (attempt >= 20 || !error.message().contains(QLatin1String("locked"))) {
                    throw;
                }
                say(QStringLiteral("R ") + error.message());
            }
        }
    }

    qint64 codigo() const { return m.tPasajeroCodigo->value().toLongLong(); }

    void insert(qint64 seq)
    {
        m.tPasajero->insert();
        fill(seq);
        say(QStringLiteral("W I %1").arg(seq));
        post();
        say(QStringLiteral("P I %1 %2").arg(codigo()).arg(seq));
    }

    void goTo(qint64 key)
    {
        if (!m.tPasajero->locate(QStringLiteral("Codigo"), QString::number(key))) {
            throw qm::Error(QStringLiteral("no passenger %1").arg(key));
        }
    }

    void edit(qint64 seq)
    {
        m.tPasajero->edit();
        fill(seq);
        say(QStringLiteral("W E %1 %2").arg(codigo()).arg(seq));
        post();
        say(QStringLiteral("P E %1 %2").arg(codigo()).arg(seq));
    }

    // The edit an operator has typed and not yet saved, posted when told.
    void editInHand(qint64 seq)
    {
        m.tPasajero->edit();
        fill(seq);
        say(QStringLiteral("ready"));
        waitForStdinLine();
        say(QStringLiteral("W E %1 %2").arg(codigo()).arg(seq));
        post();
        say(QStringLiteral("P E %1 %2").arg(codigo()).arg(seq));
    }

    void remove()
    {
        const qint64 key = codigo();
        say(QStringLiteral("W D %1").arg(key));
        m.tPasajero->deleteRecord();
        say(QStringLiteral("P D %1").arg(key));
    }

    void list()
    {
        for (m.tPasajero->first(); !m.tPasajero->eof(); m.tPasajero->moveBy(1)) {
            say(QStringLiteral("L %1 %2").arg(codigo()).arg(m.tPasajeroNombre_pasajero->text()));
        }
    }

    void churn(quint32 seed, qint64 seq)
    {
        QRandomGenerator random(seed);
        for (;; ++seq) {
            const int count = m.tPasajero->recordCount();
            const quint32 roll = random.bounded(100);
            if (count == 0 || roll < 50) {
                insert(seq);
                continue;
            }
            m.tPasajero->setRecNo(1 + int(random.bounded(quint32(count))));
            if (roll < 85) {
                edit(seq);
            } else {
                remove();
            }
        }
    }

private:
    Tmd m;
};

int hold(const QString& folder, bool exclusive)
{
    sqlite3* db = nullptr;
    const QByteArray path = (folder + QStringLiteral("/pasajero.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        say(QStringLiteral("F cannot open"));
        return 3;
    }
    sqlite3_busy_timeout(db, 10000);
    const char* sql = exclusive ? "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;" : "BEGIN IMMEDIATE;";
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        say(QStringLiteral("F ") + QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return 3;
    }
    say(QStringLiteral("held"));
    while (std::fgetc(stdin) != EOF) {
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The date texts the worker types are Spanish short dates, as at the front desk.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s <mode> <folder> ...\n", argv[0]);
        return 2;
    }
    const QString mode = args.at(1);
    const QString folder = args.at(2);
    const auto number = [&](int i) { return args.value(i).toLongLong(); };
    try {
        if (mode == QLatin1String("hold")) {
            return hold(folder, args.value(3) == QLatin1String("exclusive"));
        }
        Worker worker(folder);
        if (mode == QLatin1String("churn")) {
            worker.churn(quint32(number(3)), number(4));
        } else if (mode == QLatin1String("insert")) {
            say(QStringLiteral("ready"));
            waitForStdinLine();
            for (qint64 i = 0; i < number(3); ++i) {
                worker.insert(number(4) + i);
            }
        } else if (mode == QLatin1String("edit")) {
            worker.goTo(number(3));
            worker.edit(number(4));
        } else if (mode == QLatin1String("hand")) {
            worker.goTo(number(3));
            worker.editInHand(number(4));
        } else if (mode == QLatin1String("delete")) {
            worker.goTo(number(3));
            worker.remove();
        } else if (mode == QLatin1String("list")) {
            worker.list();
        } else {
            std::fprintf(stderr, "unknown mode %s\n", argv[1]);
            return 2;
        }
    } catch (const qm::Error& error) {
        say(QStringLiteral("F ") + error.message());
        return 3;
    }
    return 0;
}
