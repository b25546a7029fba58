// quelmora-bench-prepared CONNINFO [--rounds=N] [--statements=N]
//
// What preparing the server store's statements saves: the same statements sent with their text
// every time (as the store did) and prepared once on the connection (as it does now), taking
// turns round after round on one connection. The table is a temporary copy shaped like the
// register's, so nothing on the server outlives the run. Prints, per statement, the median
// time of one run of it across the rounds, in microseconds.
#include "data/postgresql/Connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using qm::pg::Connection;

struct Statement
{
    const char* name;
    QByteArray sql;
    int parameters; // $1 a key; $2, $3 limits when there are more
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QByteArray conninfo;
    int rounds = 15;
    int perRound = 400;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg.startsWith("--rounds=")) {
            rounds = arg.mid(9).toInt();
        } else if (arg.startsWith("--statements=")) {
            perRound = arg.mid(13).toInt();
        } else {
            conninfo = arg;
        }
    }
    if (conninfo.isEmpty() || rounds < 1 || perRound < 1) {
        std::fprintf(stderr, "usage: quelmora-bench-prepared CONNINFO [--rounds=N] [--statements=N]\n");
        return 2;
    }
    constexpr int Rows = 100000;
    try {
        Connection connection(qm::pg::ServerSettings::fromConnectionString(conninfo));
        connection.connect();
        connection.execAll(
            "CREATE TEMP TABLE pasajero (codigo bigint PRIMARY KEY, nombre varchar(40), apellido varchar(40),"
            " ciudad varchar(30), fecha date, aerolinea varchar(30));"
            "INSERT INTO pasajero SELECT n, 'Nombre ' || n, 'Apellido ' || n, 'Ciudad ' || (n % 97),"
            " DATE '2024-01-01' + (n % 700), 'Aerolinea ' || (n % 13) FROM generate_series(1, " +
            QByteArray::number(Rows) + ") n; ANALYZE pasajero;");
        const QByteArray columns = "SELECT codigo, nombre, apellido, ciudad, fecha, aerolinea FROM pasajero";
        const std::vector<Statement> statements = {
            {"fetch by key", columns + " WHERE codigo = $1::bigint", 1},
            {"a page around a key",
             "(" + columns + " WHERE codigo < $1::bigint ORDER BY codigo DESC LIMIT $2::bigint) UNION ALL (" +
                 columns + " WHERE codigo >= $1::bigint ORDER BY codigo LIMIT $3::bigint)",
             3},
        };
        std::printf("statement | text every time (us) | prepared (us) | prepared/text\n");
        for (const Statement& statement : statements) {
            std::vector<double> plain;
            std::vector<double> prepared;
            for (int round = 0; round < rounds; ++round) {
                for (const bool prepare : {round % 2 == 0, round % 2 != 0}) {
                    QElapsedTimer timer;
                    timer.start();
                    for (int n = 0; n < perRound; ++n) {
                        QList<QVariant> values{qint64(QRandomGenerator::global()->bounded(Rows) + 1)};
                        if (statement.parameters == 3) {
                            values << 10 << 11;
                        }
                        if (prepare) {
                            connection.execPrepared(statement.sql, values);
                        } else {
                            connection.exec(statement.sql, values);
                        }
                    }
                    (prepare ? prepared : plain).push_back(double(timer.nsecsElapsed()) / 1000.0 / perRound);
                }
            }
            const double a = median(plain);
            const double b = median(prepared);
            std::printf("%s | %.1f | %.1f | %.2f\n", statement.name, a, b, a > 0 ? b / a : 0.0);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quelmora-bench-prepared: %s\n", error.what());
        return 1;
    }
    return 0;
}
