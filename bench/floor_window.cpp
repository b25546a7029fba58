// quelmora-floor
//
// The least a Qt Widgets program can do to show a window like Quelmora's: a window of the main
// window's size holding a table of ten rows of short texts, no database, no font of its own. It
// ends right after the table's first paint, the moment quelmora-bench and quelmora-peer count as
// "shown", so scripts/bench.sh can tell how much of a start-up is Qt's and how much is ours.
// The time of the first paint goes to standard error.
#include "AfterPaint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Floor"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 35, 0, 0); // where the main window has its button strip
    auto* table = new QTableWidget(10, 8, &window);
    layout->addWidget(table);
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            table->setItem(row, column, new QTableWidgetItem(QStringLiteral("r%1c%2").arg(row + 1).arg(column + 1)));
        }
    }
    window.resize(716, 379);

    int status = 0;
    AfterPaint firstPaint(table->viewport(), [&] {
        std::fprintf(stderr, "first paint: %lld ms\n", clock.elapsed());
        QApplication::quit();
    });
    QTimer::singleShot(60000, [&] {
        std::fprintf(stderr, "quelmora-floor: nothing was painted within a minute\n");
        status = 1;
        QApplication::quit();
    });
    window.show();
    const int rc = QApplication::exec();
    return status ? status : rc;
}
