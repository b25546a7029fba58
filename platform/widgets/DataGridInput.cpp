// DataGrid: what the operator's keys, mouse and scroll bars do.
#include "DataGrid.h"

#include "Application.h"
#include "GridDataLink.h"
#include "MessageBoxes.h"

#include "data/Field.h"
#include "data/Table.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <functional>

namespace qm {

namespace {

constexpr int MinimumColumnWidth = 2;
constexpr int WheelStep = 120; // one notch of an ordinary mouse wheel

} // namespace

void DataGrid::moveBy(int distance)
{
    if (distance == 0) {
        return;
    }
    if (Table* table = activeTable()) {
        table->moveBy(distance);
    }
}

// Makes current the record that lies distance records from the one shown in the given row. Rows
// outside the records held are ignored, and so is the current row with distance 0.
void DataGrid::moveToRow(int row, int distance)
{
    Table* table = activeTable();
    if (!table || row < 0 || row >= m_records.size() || (row == m_currentRow && distance == 0)) {
        return;
    }
    const qint64 key = m_records[row].key;
    if (key == 0) {
        // The new record in hand, which has no key yet: it is the current one.
        moveBy(row + distance - m_currentRow);
        return;
    }
    const int target = row + distance;
    // The wanted screen row is in force only while moveToKey() runs, and the rollback restores the
    // old value even if that throws. Row 0 with distance -1 gives target -1, clamped to row 0;
    // with the current row at 4, the last argument is -1 - 4 = -5. The inner max keeps the clamp's
    // upper bound from falling below 0.
    const QScopedValueRollback<int> place(m_placeRow, std::clamp(target, 0, std::max(m_heldCapacity, 1) - 1));
    table->moveToKey(key, distance, target - m_currentRow);
}

void DataGrid::keyPressEvent(QKeyEvent* event)
{
    // Shift changes nothing in this grid; keypad keys are the same keys.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    const bool ctrl = modifiers == Qt::ControlModifier;

    // This must come before the test below, which would pass Ctrl+Alt+Delete on to the window.
    if (event->key() == Qt::Key_Delete && (modifiers & Qt::ControlModifier)) {
        // Ctrl+Delete deletes whether Shift or Alt are held as well.
        event->accept();
        Application::run([&] { deleteCurrentRecord(); });
        return;
    }
    if (modifiers != Qt::NoModifier && !ctrl) {
        event->ignore(); // Alt+letter and the like belong to the window
        return;
    }

    Table* table = activeTable();
    // The actions capture locals by reference, which holds because they run before this method
    // returns. Those for Home and End use table unchecked and rely on the test in front of
    // Application::run().
    std::function<void()> action;
    switch (event->key()) {
    case Qt::Key_Up:
        action = [&] { ctrl ? moveToRow(0, 0) : moveBy(-1); };
        break;
    case Qt::Key_Down:
        action = [&] { ctrl ? moveToRow(int(m_records.size()) - 1, 0) : moveBy(1); };
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Ctrl+Left/Right would move between columns of an editing grid; here, nothing.
        if (!ctrl) {
            action = [&] { moveBy(event->key() == Qt::Key_Left ? -1 : 1); };
        }
        break;
    case Qt::Key_PageUp:
        action = [&] { ctrl ? moveToRow(0, 0) : moveBy(-visibleRowCount()); };
        break;
    case Qt::Key_PageDown:
        action = [&] { ctrl ? moveToRow(int(m_records.size()) - 1, 0) : moveBy(visibleRowCount()); };
        break;
    case Qt::Key_Home:
        action = [&] { table->first(); };
        break;
    case Qt::Key_End:
        action = [&] { table->last(); };
        break;
    default:
        // Enter, Esc, Tab, typed characters, Insert, Delete, F2: the window routes what it
        // needs; the grid edits nothing.
        event->ignore();
        return;
    }
    // The key counts as used even when nothing moves, as with Ctrl+Left or no current row, so it
    // does not travel on to the parent widget.
    event->accept();
    if (action && table && m_currentRow >= 0) {
        Application::run(action);
    }
}

void DataGrid::deleteCurrentRecord()
{
    Table* table = m_link->table();
    // The refusals come before the question, so the operator is not asked to confirm a deletion
    // that would not be attempted.
    if (m_readOnly || !table || table->isEmpty() || !table->canModify()) {
        return;
    }
    if (!MessageBoxes::confirm(QStringLiteral("Delete record?"))) {
        return;
    }
    // The table tells the grid, which keeps the following record on the deleted one's row.
    table->deleteRecord();
}

void DataGrid::pressRow(int row)
{
    if (m_currentRow >= 0) {
        moveToRow(row, 0);
    }
}

void DataGrid::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    Application::run([&] {
        if (focusPolicy() & Qt::ClickFocus) {
            setFocus(Qt::MouseFocusReason);
        }
        const QPoint pos = event->position().toPoint();
        const GridHit hit = m_layout.hitTest(pos, heldRowCount());
        // Any mouse button picks a row; the title actions further down need the left one.
        if (hit.area == GridHit::Data) {
            pressRow(hit.row);
            return;
        }
        if (hit.area != GridHit::Title || event->button() != Qt::LeftButton || !activeTable()) {
            return;
        }
        // The edge is tested before the column, so a press near a border resizes instead of
        // starting a move.
        if (hit.edgeOf >= 0 && columnField(hit.edgeOf)) {
            m_drag = Drag::Resize;
            m_dragColumn = hit.edgeOf;
            // Remembers how far from the border the press fell, so the column does not jump at the
            // first movement. With the column's left at 100, width 80 and a press at 183, the
            // offset is 3; dragging to 203 then gives 203 - 3 - 100 = 100.
            m_dragOffset = pos.x() - (m_layout.columnLeft(hit.edgeOf) + columnWidth(hit.edgeOf));
        } else if (hit.column >= 0 && columnField(hit.column)) {
            // Only a candidate for a move: mouseMoveEvent() promotes it once the pointer has gone
            // the platform's drag distance, so a plain click on a title reorders nothing.
            m_drag = Drag::PendingMove;
            m_dragColumn = hit.column;
            m_pressPos = pos;
        }
    });
}

void DataGrid::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint pos = event->position().toPoint();
    switch (m_drag) {
    case Drag::None: {
        const GridHit hit = m_layout.hitTest(pos, heldRowCount());
        const bool onEdge = hit.area == GridHit::Title && hit.edgeOf >= 0 && columnField(hit.edgeOf);
        if (onEdge) {
            viewport()->setCursor(Qt::SplitHCursor);
        } else {
            viewport()->unsetCursor();
        }
        break;
    }
    case Drag::Resize: {
        GridColumn& column = m_layout.columns()[m_dragColumn];
        column.width =
            std::max(MinimumColumnWidth, pos.x() - m_dragOffset - m_layout.columnLeft(m_dragColumn));
        // Recorded under the field, not the column's position, which changes when columns are
        // moved.
        m_resizedWidths.insert(column.field, column.width);
        updateHorizontalScrollBar();
        viewport()->update();
        break;
    }
    case Drag::PendingMove:
        if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance()) {
            break;
        }
        m_drag = Drag::Move;
        [[fallthrough]];
    case Drag::Move:
        m_dropColumn = m_layout.dropColumn(pos.x());
        viewport()->update();
        break;
    }
}

void DataGrid::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The drag is copied out and cleared before the table is asked to do anything, so it is over
    // whether or not the move succeeds. The drop column is worked out afresh from the release
    // point.
    const Drag drag = m_drag;
    const int from = m_dragColumn;
    const int to = m_layout.dropColumn(event->position().toPoint().x());
    m_drag = Drag::None;
    m_dragColumn = m_dropColumn = -1;
    viewport()->update();
    if (drag != Drag::Move || from < 0 || to < 0 || from == to) {
        return;
    }
    Application::run([&] {
        Table* table = activeTable();
        Field* field = columnField(from);
        Field* target = columnField(to);
        if (table && field && target) {
            // The column order is the table's field order: the table tells every grid.
            table->moveField(field, int(table->fields().indexOf(target)));
        }
    });
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        // Qt sends a double click in place of the second press, so for the other buttons it is
        // handled as that press.
        mousePressEvent(event);
        return;
    }
    event->accept();
    Application::run([&] { Q_EMIT doubleClicked(); });
}

void DataGrid::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y())) {
        QAbstractScrollArea::wheelEvent(event); // sideways: the horizontal bar
        return;
    }
    event->accept();
    // Fine-grained wheels send fractions of a notch, which add up here. Three deltas of 50 make
    // 150: one notch is used and 30 stays for later. Division rounds toward zero, so scrolling the
    // other way behaves alike.
    m_wheelRemainder += delta.y();
    const int notches = m_wheelRemainder / WheelStep;
    m_wheelRemainder -= notches * WheelStep;
    if (notches != 0) {
        // A positive delta means the wheel turned away from the operator, which goes to earlier
        // records, hence the minus sign.
        Application::run([&] { moveBy(-notches); });
    }
}

// Turns the bar's actions into moves of the current record. An arrow counts from the first or last
// record held, wherever the current one is; a page counts from the current record.
void DataGrid::verticalAction(int action)
{
    QScrollBar* vbar = verticalScrollBar();
    Application::run([&] {
        Table* table = activeTable();
        if (!table || m_currentRow < 0) {
            return;
        }
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            moveToRow(0, -1); // the record just above the top row
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            moveToRow(int(m_records.size()) - 1, 1); // just below the bottom row
            break;
        case QAbstractSlider::SliderPageStepSub:
            moveBy(-visibleRowCount());
            break;
        case QAbstractSlider::SliderPageStepAdd:
            moveBy(visibleRowCount());
            break;
        case QAbstractSlider::SliderToMinimum:
            table->first();
            break;
        case QAbstractSlider::SliderToMaximum:
            table->last();
            break;
        default:
            break; // the thumb counts only when released
        }
    });
    // The slider has already moved itself; put it back on the current record.
    if (!vbar->isSliderDown()) {
        // A thumb still held keeps its position, because verticalReleased() reads it as the
        // destination.
        vbar->setSliderPosition(vbar->value());
    }
}

void DataGrid::verticalReleased()
{
    QScrollBar* vbar = verticalScrollBar();
    Application::run([&] {
        Table* table = activeTable();
        if (!table) {
            return;
        }
        const int count = table->recordCount();
        // The thumb's position is taken as a record number counted from 1, so position 0 becomes
        // record 1. The inner max keeps the clamp's bounds in order for a count of 0 or less, and
        // the next test then prevents the jump.
        const int target = std::clamp(vbar->sliderPosition(), 1, std::max(1, count));
        if (count > 0 && target != table->recNo()) {
            table->setRecNo(target);
        }
    });
    // Puts the thumb back at the bar's value, also when no jump was needed.
    vbar->setSliderPosition(vbar->value());
}

} // namespace qm
