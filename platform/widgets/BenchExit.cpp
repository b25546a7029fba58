/*
 * Quits the application once the first DataGrid found has painted, if QUELMORA_BENCH_EXIT is
 * "paint" or "last". With "last" and an active table, the first paint instead triggers a move to
 * the last record, and the quit waits for another paint. With another value, or no grid at the
 * time of the call, nothing is installed.
 */
#include "BenchExit.h"

#include "Application.h"
#include "DataGrid.h"
#include "data/DataSource.h"
#include "data/Table.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <functional>

namespace qm {

namespace {

// Runs `then` once, right after the next paint of the watched widget has finished.
class AfterPaint : public QObject
{
public:
    AfterPaint(QWidget* widget, std::function<void()> then) : QObject(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            // The filter sees the event before the widget does, so the zero timer defers the
            // callback until the painting is done.
            QTimer::singleShot(0, this, [this, then = std::move(m_then)] {
                then();
                deleteLater();
            });
            m_then = nullptr;
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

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
        if (!last || !table || !table->isActive()) {
            QApplication::quit();
            return;
        }
        // Installed before the move, so that a paint during it counts too; the update() below
        // requests one even if the move changes nothing.
        new AfterPaint(grid->viewport(), [] { QApplication::quit(); });
        Application::run([table] { table->last(); });
        grid->viewport()->update();
    });
}

} // namespace qm
