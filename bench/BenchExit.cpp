/*
 * Ends the program at a measured moment, chosen by an environment variable. One watcher on the
 * grid's viewport waits for the first paint; for "last", its callback sets a second watcher and
 * then moves the table.
 */
#include "BenchExit.h"

#include "AfterPaint.h"
#include "data/DataSource.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/DataGrid.h"

#include <QApplication>

namespace qm {

namespace {

// The window may itself be the grid, which findChild would miss because it searches descendants
// only.
DataGrid* findGrid()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* grid = qobject_cast<DataGrid*>(window)) {
            return grid;
        }
        if (auto* grid = window->findChild<DataGrid*>()) {
            return grid;
        }
    }
    return nullptr;
}

} // namespace

void installBenchExit()
{
    const QByteArray mode = qgetenv("QUELMORA_BENCH_EXIT");
    if (mode != "paint" && mode != "last") {
        return;
    }
    DataGrid* grid = findGrid();
    if (!grid) {
        return;
    }
    new AfterPaint(grid->viewport(), [grid, last = mode == "last"] {
        Table* table = grid->dataSource() ? grid->dataSource()->table() : nullptr;
        // Without an active table there is no record to move to, so the program ends here instead
        // of waiting.
        if (!last || !table || !table->isActive()) {
            QApplication::quit();
            return;
        }
        // Set before the move, so a paint the move causes is noticed. The update() below asks for
        // one even if the move changes nothing on screen.
        new AfterPaint(grid->viewport(), [] { QApplication::quit(); });
        Application::run([table] { table->last(); });
        grid->viewport()->update();
    });
}

} // namespace qm
