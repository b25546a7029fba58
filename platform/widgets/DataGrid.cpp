#include "DataGrid.h"

#include "Application.h"
#include "DataGridAccessible.h"
#include "GridDataLink.h"

#include "data/ComponentRegistry.h"
#include "data/DataSource.h"
#include "data/Field.h"
#include "data/ServerWait.h"
#include "data/Table.h"

#include <QApplication>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <algorithm>

namespace {

// What the grid says across its rows while the register cannot be read; the reason stays in the
// error box that came with the failure.
QString noticeWhenUnreadable()
{
    return QStringLiteral("Sin acceso al registro: se muestran las filas leídas antes, que pueden no estar "
                          "al día. Se leen de nuevo al volver a moverse por la tabla.");
}

} // namespace

namespace qm {

DataGrid::DataGrid(QWidget* parent)
    : QAbstractScrollArea(parent), m_link(std::make_unique<GridDataLink>(this))
{
    DataGridAccessible::installFactory();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setMouseTracking(true);

    // The vertical bar stands for the records of the table, not for the rows on screen: it
    // moves the cursor and is set back from it, and only the released thumb counts.
    QScrollBar* vbar = verticalScrollBar();
    vbar->setTracking(false);
    vbar->setFocusPolicy(Qt::NoFocus);
    vbar->setContextMenuPolicy(Qt::NoContextMenu);
    vbar->installEventFilter(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(vbar, &QScrollBar::actionTriggered, this, &DataGrid::verticalAction);
    connect(vbar, &QScrollBar::sliderReleased, this, &DataGrid::verticalReleased);

    QScrollBar* hbar = horizontalScrollBar();
    hbar->setFocusPolicy(Qt::NoFocus);
    hbar->setContextMenuPolicy(Qt::NoContextMenu);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_layout.setMetrics(GridMetrics(font()));
    rebuildColumns();
}

DataGrid::~DataGrid()
{
    ComponentRegistry::instance().cancel(this);
}

void DataGrid::setDataSourceName(const QString& reference)
{
    m_dataSourceName = reference;
    ComponentRegistry::instance().cancel(this);
    setDataSource(nullptr);
    if (!reference.isEmpty()) {
        ComponentRegistry::instance().resolve(this, reference, [this](QObject* component) {
            setDataSource(qobject_cast<DataSource*>(component));
        });
    }
}

DataSource* DataGrid::dataSource() const
{
    return m_link->dataSource();
}

void DataGrid::setDataSource(DataSource* source)
{
    if (source == m_link->dataSource()) {
        return;
    }
    m_link->setDataSource(source); // which tells the grid, as a change of the table's activity
}

Table* DataGrid::activeTable() const
{
    Table* table = m_link->table();
    return table && table->isActive() ? table : nullptr;
}

QString DataGrid::columnTitle(int column) const
{
    return m_layout.columns().value(column).title;
}

int DataGrid::columnWidth(int column) const
{
    return m_layout.columns().value(column).width;
}

Field* DataGrid::columnField(int column) const
{
    return m_layout.columns().value(column).field;
}

int DataGrid::visibleRowCount() const
{
    return m_layout.metrics().fullyVisibleRows(viewport()->height());
}

QString DataGrid::cellText(int row, int column) const
{
    return m_cells.value(row).value(column);
}

GridMark DataGrid::mark() const
{
    const Table* table = activeTable();
    if (!table) {
        return GridMark::None;
    }
    switch (table->state()) {
    case TableState::Edit:
        return GridMark::Edit;
    case TableState::Insert:
        return GridMark::Insert;
    default:
        return GridMark::Current;
    }
}

// --- notifications ------------------------------------------------------------------------

void DataGrid::tableActiveChanged()
{
    m_largestKeyStale = true;
    rebuildColumns();
    reload(0);
}

void DataGrid::tableStateChanged()
{
    // The rows stay: whatever adds or takes rows (an insert begun or dropped, a save, a move)
    // says so as a change of the data set, which reads them. Here the mark changes, and Edit may
    // have brought the record in hand fresh from the store.
    if (!m_unreadable.isEmpty()) {
        reload(m_currentRow); // perhaps readable again
        return;
    }
    tableRecordChanged();
    viewport()->update();
}

void DataGrid::tableRecordMoved(int hint)
{
    const int rows = visibleRowCount();
    qint64 row = 0;
    if (m_placeRow >= 0) {
        row = m_placeRow;
    } else if (hint == DataLink::MoveToCenter) {
        row = (rows - 1) / 2;
    } else if (hint == DataLink::MoveToFirst) {
        row = 0;
    } else if (hint == DataLink::MoveToLast) {
        row = rows - 1;
    } else {
        row = qint64(std::max(m_currentRow, 0)) + hint;
    }
    reload(int(std::clamp<qint64>(row, 0, rows - 1)));
}

void DataGrid::tableDataSetChanged()
{
    // A stored record, a deletion or another program's commit may have changed the largest key.
    m_largestKeyStale = true;
    reload(m_currentRow);
}

void DataGrid::tableRecordChanged()
{
    // Only the record in hand changed: take it from the cursor instead of re-reading rows.
    const Table* table = activeTable();
    if (!table || m_currentRow < 0 || m_currentRow >= m_records.size() || !table->hasCurrentRecord()) {
        return;
    }
    m_records[m_currentRow] = table->currentRecord();
    m_cells[m_currentRow] = rowTexts(m_records[m_currentRow]);
    viewport()->update();
    notifyAccessibility();
}

void DataGrid::tableLayoutChanged()
{
    rebuildColumns();
    for (int row = 0; row < m_records.size(); ++row) {
        m_cells[row] = rowTexts(m_records[row]);
    }
    viewport()->update();
    notifyAccessibility();
}

// --- rows and columns ---------------------------------------------------------------------

void DataGrid::rebuildColumns()
{
    m_drag = Drag::None;
    m_dragColumn = m_dropColumn = -1;

    QList<GridColumn> columns;
    if (const Table* table = activeTable()) {
        for (Field* field : table->fields()) {
            if (!field->isVisible()) {
                continue;
            }
            GridColumn column;
            column.field = field;
            column.title = field->displayLabel();
            column.width = m_resizedWidths.value(field, builtWidth(field, column.title));
            column.alignment = field->alignment();
            columns.append(column);
        }
    }
    if (columns.isEmpty()) {
        // Nothing to show: one blank column, so the grid still reads as a grid.
        GridColumn blank;
        blank.width = GridMetrics::DefaultColumnWidth;
        columns.append(blank);
    }
    m_layout.columns() = columns;
    updateHorizontalScrollBar();
}

int DataGrid::builtWidth(const Field* field, const QString& title) const
{
    const GridMetrics& metrics = m_layout.metrics();
    const int width = metrics.columnWidth(field->displayWidth(), title);
    if (field->kind() != FieldKind::AutoInc || m_largestKey <= 0) {
        return width;
    }
    return std::max(width, metrics.cellWidth(QString::number(m_largestKey)));
}

void DataGrid::fitKeyColumn(qint64 largestKey)
{
    if (largestKey == m_largestKey) {
        return;
    }
    m_largestKey = largestKey;
    bool changed = false;
    for (GridColumn& column : m_layout.columns()) {
        if (column.field && column.field->kind() == FieldKind::AutoInc &&
            !m_resizedWidths.contains(column.field)) {
            const int width = builtWidth(column.field, column.title);
            changed = changed || width != column.width;
            column.width = width;
        }
    }
    if (changed) {
        updateHorizontalScrollBar();
    }
}

void DataGrid::reload(int preferredRow, ReadCause cause)
{
    if (ServerWait::inProgress()) {
        // Run from inside a wait for the server (a resize, a queued call): the table's
        // connection is in the middle of a statement, so the rows are read once it has its answer.
        deferReload(cause);
        return;
    }
    Table* table = activeTable();
    int count = 0;
    int recNo = 0;
    // After a change of the table, whatever changed it (a move, a save, a discard) reports a
    // failure in its own error box, so the grid only says it in its notice; a read of the grid's
    // own (a new size or font) has nobody else to report it. The first read that fails stops the
    // others.
    bool ok = false;
    if (table) {
        try {
            // The counts and the largest code first (the table mostly knows them already): they
            // decide the scroll bars, and so how many rows fit, so the rows are read once, for
            // the size the grid ends up with.
            count = table->recordCount();
            recNo = table->recNo();
            if (m_largestKeyStale) {
                fitKeyColumn(table->lastKey());
                m_largestKeyStale = false;
            }
            {
                const QScopedValueRollback<bool> settling(m_settlingBars, true);
                applyVerticalPolicy(count);
            }
            m_heldCapacity = visibleRowCount();
            const RecordWindow window =
                table->readWindow(m_heldCapacity, std::clamp(preferredRow, 0, m_heldCapacity - 1));
            setHeldRows(window);
            ok = true;
        } catch (...) {
            if (cause == ReadCause::Own) {
                Application::run([] { throw; });
            }
        }
    }
    if (!table) {
        m_heldCapacity = visibleRowCount();
        setHeldRows(RecordWindow());
        m_unreadable.clear();
    } else if (!ok) {
        // A register that cannot be read is not an empty one: the rows read last stay, greyed
        // under a notice, until they can be read again.
        m_unreadable = noticeWhenUnreadable();
        viewport()->update();
        notifyAccessibility();
        return;
    } else {
        m_unreadable.clear();
    }
    updateVerticalScrollBar(count, recNo);
    viewport()->update();
    notifyAccessibility();
}

void DataGrid::deferReload(ReadCause cause)
{
    if (m_reloadDeferred) {
        return;
    }
    m_reloadDeferred = true;
    QMetaObject::invokeMethod(
        this,
        [this, cause] {
            m_reloadDeferred = false;
            reload(m_currentRow, cause);
        },
        Qt::QueuedConnection);
}

void DataGrid::setHeldRows(const RecordWindow& window)
{
    m_records = window.rows;
    m_cells.clear();
    m_cells.reserve(m_records.size());
    for (const Record& record : m_records) {
        m_cells.append(rowTexts(record));
    }
    m_currentRow = m_records.isEmpty() ? -1 : std::clamp(window.current, 0, int(m_records.size()) - 1);
}

QStringList DataGrid::rowTexts(const Record& record) const
{
    QStringList texts;
    texts.reserve(m_layout.columnCount());
    for (const GridColumn& column : m_layout.columns()) {
        texts.append(column.field ? column.field->textOf(record) : QString());
    }
    return texts;
}

void DataGrid::updateVerticalScrollBar(int count, int recNo)
{
    QScrollBar* vbar = verticalScrollBar();
    {
        const QSignalBlocker block(vbar);
        // The range is empty below two records, so that it agrees with the policy about whether
        // the bar shows: the policy applied again below then never shows the bar for a moment,
        // which would resize the viewport and come back here for ever.
        vbar->setRange(1, std::max(count, 1));
        if (count >= 2) {
            vbar->setPageStep(m_heldCapacity);
            vbar->setSingleStep(1);
            if (recNo > 0) {
                vbar->setValue(recNo);
            }
        }
    }
    applyVerticalPolicy(count);
}

// Showing or hiding the bar narrows or widens the viewport, which comes back through
// resizeEvent(); the policy depends on the record count alone, so that settles at once. Inside a
// resize, the scroll area's own layout pass would undo a change made now, so the change is
// applied again once that pass is over.
void DataGrid::applyVerticalPolicy(int count)
{
    const Qt::ScrollBarPolicy policy = count >= 2 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    setVerticalScrollBarPolicy(policy);
    // The policy applied then is the one in force at that moment, not this one: the record
    // count may have changed again before the queued call runs.
    if (m_inResize) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                const Qt::ScrollBarPolicy latest = verticalScrollBarPolicy();
                setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
                setVerticalScrollBarPolicy(latest);
            },
            Qt::QueuedConnection);
    }
}

void DataGrid::updateHorizontalScrollBar()
{
    const int available = std::max(0, viewport()->width() - m_layout.dataLeft());
    QScrollBar* hbar = horizontalScrollBar();
    hbar->setRange(0, std::max(0, m_layout.columnsWidth() - available));
    hbar->setPageStep(std::max(1, available));
    hbar->setSingleStep(std::max(1, m_layout.metrics().rowPitch()));
    m_layout.setHorizontalOffset(hbar->value());
}

void DataGrid::notifyAccessibility()
{
    DataGridAccessible::notifyChanged(this);
}

// --- events -------------------------------------------------------------------------------

void DataGrid::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(viewport());
    GridPaintState state;
    state.layout = &m_layout;
    state.cells = &m_cells;
    state.currentRow = m_currentRow;
    state.mark = mark();
    state.focused = hasFocus();
    state.unreadable = m_unreadable;
    if (m_drag == Drag::Move) {
        state.movingColumn = m_dragColumn;
        state.dropColumn = m_dropColumn;
    }
    GridPainter(palette()).paint(painter, viewport()->rect(), state);
}

void DataGrid::resizeEvent(QResizeEvent* /*event*/)
{
    const QScopedValueRollback<bool> inResize(m_inResize, true);
    updateHorizontalScrollBar();
    if (visibleRowCount() != m_heldCapacity && !m_settlingBars) {
        reload(m_currentRow, ReadCause::Own);
    } else {
        viewport()->update();
    }
}

void DataGrid::scrollContentsBy(int dx, int /*dy*/)
{
    // The vertical bar never scrolls pixels: it moves the cursor (verticalAction).
    if (dx != 0) {
        m_layout.setHorizontalOffset(horizontalScrollBar()->value());
        viewport()->update();
    }
}

void DataGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    notifyAccessibility();
}

void DataGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void DataGrid::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layout.setMetrics(GridMetrics(font()));
        rebuildColumns();
        reload(m_currentRow, ReadCause::Own);
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

bool DataGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel over the vertical bar moves the cursor like the wheel over the rows.
    if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace qm
