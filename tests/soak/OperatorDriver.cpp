/*
 * Runs a session as a chain of timer ticks: each lets pending events through, compares program and
 * model, takes one step, applies it to the model and then makes the gesture. The next tick is
 * queued before the gesture, because one that opens a modal window returns only when that window
 * closes, and the queued tick runs inside its loop. Gestures therefore nest, and m_gestures holds
 * one entry for each unfinished one. A session ends by winding down, or by closing windows by
 * force after a difference, and the main loop quits only when no gesture is left.
 */
#include "OperatorDriver.h"

#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "widgets/DataGrid.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace soak {

QStringList barParts(const QScrollBar* bar); // OperatorGestures.cpp

OperatorDriver::OperatorDriver(SoakWorld& world, OperatorModel& model, Source source, const QString& logPath)
    : m_world(world), m_model(model), m_source(std::move(source)),
      m_checker(*world.registerView, *world.module, *world.main)
{
    if (!logPath.isEmpty()) {
        m_log.setFileName(logPath);
        // Without a log the session still runs, since tick asks whether the file is open before
        // writing.
        if (!m_log.open(QIODevice::Append | QIODevice::Text)) {
            qWarning("soak: cannot write %s", qPrintable(logPath));
        }
    }
}

SessionResult OperatorDriver::run()
{
    // A step that never returns, and never lets the next one run, is a hang: say where, and end.
    std::atomic<bool> running{true};
    // This needs its own thread, because a gesture that hangs blocks the event loop and every
    // timer in it.
    std::thread watchdog([&] {
        int last = -1;
        int still = 0;
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const int now = m_ticks.load();
            still = now == last ? still + 1 : 0;
            last = now;
            // The counter is read every half second, so 240 equal readings in a row make up the
            // 120 seconds of HangSeconds.
            if (still >= 2 * HangSeconds) {
                std::fprintf(stderr, "soak: no step for %d s (a hang) after %d steps; the steps are in %s\n",
                             HangSeconds, now, qPrintable(m_log.fileName()));
                std::abort();
            }
        }
    });
    schedule();
    m_loop.exec();
    // The flag must be cleared before the join, or the thread would not end. The join must come
    // before the return, because the thread uses locals of this function.
    running = false;
    watchdog.join();
    m_result.tally = m_model.tally();
    return m_result;
}

void OperatorDriver::schedule(int ms)
{
    // The tick runs from whichever event loop is active when the timer fires, and is not called
    // from here directly.
    QTimer::singleShot(ms, this, &OperatorDriver::tick);
}

void OperatorDriver::finish(const QString& problem)
{
    // Only the first problem is kept, since later ones may follow from it. After three performed
    // steps failedAfter is 2; before any step it is -1.
    if (!problem.isEmpty() && m_result.problem.isEmpty()) {
        m_result.problem = problem;
        m_result.failedAfter = int(m_result.steps.size()) - 1;
    }
    m_ending = true;
}

void OperatorDriver::tick()
{
    // A tick still queued when the session ended must do nothing.
    if (m_done) {
        return;
    }
    // A gesture that lets events through without opening a window of its own (a wait inside
    // it) is not finished: the next step waits for it.
    if (!m_gestures.isEmpty() && QApplication::activeModalWidget() == m_gestures.last().data() &&
        !qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        schedule(5);
        return;
    }
    if (m_result.problem.isEmpty()) {
        // The program gets through what it has posted to itself (a list closing, the focus
        // coming back) before the operator's next gesture, as it would between two keys.
        // No step of ours is pending at this point, so none can run from here.
        QCoreApplication::processEvents();
        if (const QString problem = m_checker.check(m_model); !problem.isEmpty()) {
            finish(problem);
        }
    }
    if (!m_result.problem.isEmpty()) {
        forceClosed();
        return;
    }
    const Screen screen = look();
    std::optional<Step> step = m_ending ? ActionGenerator::windDown(m_model) : m_source(m_model, screen);
    // When the source runs dry, winding down starts within the same tick; from then on the source
    // is not asked again.
    if (!step && !m_ending) {
        m_ending = true;
        step = ActionGenerator::windDown(m_model);
    }
    if (!step) {
        if (m_gestures.isEmpty()) {
            m_done = true;
            m_loop.quit();
        } else {
            schedule(5); // the outer gestures are still unwinding
        }
        return;
    }
    // The screen is asked first, so a step it cannot offer leaves the model untouched. A skipped
    // step is neither recorded nor counted as progress for the watchdog.
    if (!possible(*step, screen) || !m_model.apply(*step, screen.sight)) {
        ++m_result.skipped;
        schedule();
        return;
    }
    m_result.steps.append(*step);
    ++m_ticks;
    // The step is written and flushed before it is made, so a crash or hang inside the gesture
    // still leaves it in the log.
    if (m_log.isOpen()) {
        m_log.write(step->toLine().toUtf8() + '\n');
        m_log.flush();
    }
    // This must come before perform: a modal loop opened by the gesture would otherwise have no
    // tick to go on with.
    schedule();
    m_gestures.append(QApplication::activeModalWidget());
    const QString trouble = perform(*step);
    // Inner gestures return before outer ones, so the last entry is the one added above.
    m_gestures.removeLast();
    if (!trouble.isEmpty()) {
        finish(QStringLiteral("the gesture could not be made: ") + trouble);
    }
}

// Whether the screen offers what a gesture needs (a replayed step may find it gone).
bool OperatorDriver::possible(const Step& step, const Screen& screen) const
{
    if (step.op == QLatin1String("vbar")) {
        return screen.barParts.contains(step.arg(0));
    }
    if (step.op == QLatin1String("thumb")) {
        return screen.scrollBar && step.number(0) >= 1 && step.number(0) <= screen.scrollMaximum;
    }
    if (step.op == QLatin1String("row")) {
        const int row = step.number(0);
        // Rows count from 0 and -1 is the title row. Anything lower means the space under the last
        // row.
        return row >= -1 ? row <= screen.sight.gridKeys.size() : screen.rowsBelow;
    }
    if (step.op == QLatin1String("writer")) {
        return step.number(0) < screen.writers;
    }
    return true;
}

Screen OperatorDriver::look() const
{
    Screen screen;
    screen.writers = m_world.writers ? m_world.writers->count() : 0;
    const auto* grid = m_world.main->findChild<qm::DataGrid*>(QStringLiteral("tabla"));
    // Columns can be moved during a session, so the one with the code is searched for and not
    // assumed.
    int codigoColumn = 0;
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (grid->columnField(c) && grid->columnField(c)->fieldName() == QLatin1String("Codigo")) {
            codigoColumn = c;
        }
    }
    for (int row = 0; row < grid->heldRowCount(); ++row) {
        screen.sight.gridKeys.append(grid->cellText(row, codigoColumn).toLongLong());
    }
    screen.sight.gridCurrentRow = grid->currentRow();
    screen.sight.visibleRows = grid->visibleRowCount();
    screen.sight.scrollValue = grid->verticalScrollBar()->value();
    QWidget* focused = QApplication::focusWidget();
    // Focus in any other window counts as none for the main window.
    screen.sight.mainFocus = focused && focused->window() == m_world.main ? focused->objectName() : QString();
    screen.scrollBar = grid->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    screen.scrollMaximum = grid->verticalScrollBar()->maximum();
    screen.columns = grid->columnCount();
    if (screen.scrollBar) {
        screen.barParts = barParts(grid->verticalScrollBar());
    }
    const int held = grid->heldRowCount();
    const QRect last = grid->cellRect(std::max(held - 1, 0), 0);
    // The gesture clicks 3 pixels under the last row, so that point must lie inside the viewport.
    // A row ending at 95 needs a height of at least 100 for a click at 98.
    screen.rowsBelow = held == 0 || last.bottom() + 4 < grid->viewport()->height();
    return screen;
}

void OperatorDriver::forceClosed()
{
    // After a difference the model can no longer say what is open: close what is there.
    ++m_ticks;
    // Each call counts as progress for the watchdog, so this loop has a limit of its own: the
    // 201st call ends the process.
    if (++m_forced > 200) {
        qFatal("soak: the windows would not close after: %s", qPrintable(m_result.problem));
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        if (m_gestures.isEmpty()) {
            m_done = true;
            m_loop.quit();
        } else {
            schedule(5);
        }
        return;
    }
    // Queued before closing, because close may itself open a modal box that needs a tick to be
    // closed.
    schedule(5);
    if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    } else if (qobject_cast<QMessageBox*>(modal)) {
        modal->close();
    } else {
        modal->close();
    }
}

QString OperatorDriver::answerBox(const QString& how)
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
        return QStringLiteral("no message box to answer");
    }
    if (how == QLatin1String("Enter")) {
        QTest::keyClick(box, Qt::Key_Return);
    } else if (how == QLatin1String("Esc")) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else if (how == QLatin1String("Close")) {
        box->close();
    } else if (how == QLatin1String("Space")) {
        // Space presses the button that has the focus, so it goes there and not to the box.
        QWidget* focused = box->focusWidget();
        QTest::keyClick(focused ? focused : box, Qt::Key_Space);
    } else {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == how) {
                QTest::mouseClick(button, Qt::LeftButton);
                return QString();
            }
        }
        return QStringLiteral("the box has no button ") + how;
    }
    return QString();
}

QString OperatorDriver::perform(const Step& step)
{
    if (step.op == QLatin1String("answer")) {
        return answerBox(step.arg(0));
    }
    if (OperatorModel::isWriterStep(step)) {
        qint64 codigo = 0;
        const QString trouble =
            m_world.registerView->otherWrite([&] { return m_world.writers->perform(step, codigo); });
        if (!trouble.isEmpty()) {
            return QStringLiteral("the other program failed: ") + trouble;
        }
        // The model has already applied the step, so its highest key is the one this insert must
        // have received.
        if (step.arg(1) == QLatin1String("insert") && codigo != m_model.highestKey()) {
            return QStringLiteral("the other program's passenger got Codigo %1; %2 expected")
                .arg(codigo)
                .arg(m_model.highestKey());
        }
        return QString();
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == m_world.main.data()) {
        return performMain(step);
    }
    return performDialog(step);
}

} // namespace soak
