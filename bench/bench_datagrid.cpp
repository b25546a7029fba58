// How long the grid takes to follow the cursor on a large register: every step is a
// keyset read of the rows on screen, so the times must not grow with the register.
//
//   bench_datagrid [passengers]   (default 1,000,000; QT_QPA_PLATFORM=offscreen works)
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "widgets/DataGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextStream>
#include <algorithm>
#include <functional>

namespace {

// Drives a grid bound to the passenger table with synthetic keys, scroll bar moves and resizes,
// and prints the mean and worst time of each kind of step. main attaches the grid before the table
// is opened, so the first measurement covers the opening and the fill together, then hands measure
// one lambda per operation. The steps share one cursor, so a measurement starts wherever the one
// before it left the grid.
QTextStream out(stdout);

void measure(const char* what, int repeats, const std::function<void(int)>& step)
{
    QElapsedTimer total;
    qint64 worst = 0;
    total.start();
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer one;
        one.start();
        step(i);
        worst = std::max(worst, one.nsecsElapsed());
    }
    // Nanoseconds to milliseconds: 500 steps in 1 s give a mean of 2 ms.
    const double mean = double(total.nsecsElapsed()) / repeats / 1e6;
    out << QString::asprintf("%-34s %6d x  mean %8.3f ms  worst %8.3f ms\n", what, repeats, mean,
                             worst / 1e6);
    out.flush();
}

void press(QWidget* grid, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    // sendEvent returns only after the grid has handled the key, so the step's clock covers the
    // work.
    QApplication::sendEvent(grid, &event);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int passengers = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;

    QElapsedTimer timer;
    timer.start();
    TempRegister reg(passengers);
    out << "register of " << passengers << " passengers made in " << timer.elapsed() << " ms\n";

    Tmd md;
    qm::DataGrid grid;
    grid.setDataSource(md.dbtPasajero);
    grid.resize(716, 344);
    grid.show();
    measure("open and fill", 1, [&](int) { reg.openWith(md.tPasajero); });
    grid.setFocus();
    qm::Table* table = md.tPasajero;
    out << "rows held " << grid.heldRowCount() << " of " << table->recordCount() << "\n";

    // Even steps press End and odd ones Home, so the last of the 100 is Home.
    measure("End / Home", 100, [&](int i) { press(&grid, i % 2 ? Qt::Key_Home : Qt::Key_End); });
    measure("Down", 2000, [&](int) { press(&grid, Qt::Key_Down); });
    measure("Page Down", 500, [&](int) { press(&grid, Qt::Key_PageDown); });
    measure("Page Up", 500, [&](int) { press(&grid, Qt::Key_PageUp); });
    QScrollBar* bar = grid.verticalScrollBar();
    measure("thumb released anywhere", 200, [&](int) {
        bar->setSliderDown(true);
        // bounded() gives 0 to passengers - 1; adding 1 makes it a record number.
        bar->setSliderPosition(1 + int(QRandomGenerator::global()->bounded(passengers)));
        bar->setSliderDown(false);
    });
    // Heights cycle from 200 to 470 by 30, so each call really changes the size.
    measure("resize (rows re-read)", 200, [&](int i) { grid.resize(716, 200 + (i % 10) * 30); });
    measure("paint (grab)", 200, [&](int) { (void)grid.grab(); });
    measure("Locate a name", 100, [&](int) {
        const int n = 1 + int(QRandomGenerator::global()->bounded(passengers));
        table->locate(QStringLiteral("nombre_pasajero"), TempRegister::generatedRow(n).nombre);
    });
    out << "rows held at the end " << grid.heldRowCount() << "\n";
    return 0;
}
