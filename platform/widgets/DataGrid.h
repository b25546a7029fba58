#pragma once

#include "GridLayout.h"
#include "GridPainter.h"

#include "data/Record.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

namespace qm {

class DataSource;
class Field;
class GridDataLink;
class Table;

// A read-only grid bound to a data source: it shows the table's one cursor, holding only the
// rows it can show, and moves the cursor as the operator moves in it.
//
// The grid has no cursor of its own. Its current row is always the table's current record; it
// re-reads the few rows around that record whenever the table reports a change or the grid
// is resized, and paints from those rows alone.
class DataGrid : public QAbstractScrollArea
{
    Q_OBJECT
    // "module.component", e.g. "md.dbtPasajero"; bound as soon as that module exists.
    Q_PROPERTY(QString dataSourceName READ dataSourceName WRITE setDataSourceName)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    QString dataSourceName() const { return m_dataSourceName; }
    void setDataSourceName(const QString& reference);
    DataSource* dataSource() const;
    void setDataSource(DataSource* source);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // What the grid shows, for tests and for assistive technology.
    int columnCount() const { return m_layout.columnCount(); }
    QString columnTitle(int column) const;
    int columnWidth(int column) const;
    Field* columnField(int column) const;
    int heldRowCount() const { return int(m_cells.size()); } // rows read from the table
    int visibleRowCount() const;                             // fully visible rows: one page
    int currentRow() const { return m_currentRow; }          // screen row of the current record
    // The notice shown while the rows held could not be read again; empty while they are current.
    QString unreadableNotice() const { return m_unreadable; }
    QString cellText(int row, int column) const;
    GridMark mark() const;
    // row -1 is the title row, column -1 the indicator column; viewport coordinates.
    QRect cellRect(int row, int column) const { return m_layout.cellRect(row, column); }
    const GridMetrics& metrics() const { return m_layout.metrics(); }

Q_SIGNALS:
    // A left-button double click anywhere in the grid.
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class GridDataLink;
    friend class DataGridAccessible;

    // Notifications from the data source.
    void tableActiveChanged();
    void tableStateChanged();
    void tableRecordMoved(int hint);
    void tableDataSetChanged();
    void tableRecordChanged();
    void tableLayoutChanged();

    Table* activeTable() const; // the bound table while it is open, else nullptr
    void rebuildColumns();
    // A column's width as built: the field's display width, and for the key column never less
    // than the largest key needs, so that no code is shown with digits missing.
    int builtWidth(const Field* field, const QString& title) const;
    // Widens or narrows the key column to the largest key, unless the operator sized it.
    void fitKeyColumn(qint64 largestKey);
    // Re-reads the rows around the current record, putting it on preferredRow if the records
    // before and after it allow.
    enum class ReadCause
    {
        TableChanged, // told by the table
        Own           // the grid's own need: a new size, a new font
    };
    void reload(int preferredRow, ReadCause cause = ReadCause::TableChanged);
    void deferReload(ReadCause cause);
    void setHeldRows(const RecordWindow& window);
    QStringList rowTexts(const Record& record) const;
    void updateVerticalScrollBar(int count, int recNo);
    void applyVerticalPolicy(int count);
    void updateHorizontalScrollBar();
    void notifyAccessibility();

    void moveBy(int distance);
    // Moves to the record shown on row, or `distance` records beyond it, by its key: the rows
    // on screen are what the operator picked from, whatever other programs changed meanwhile.
    void moveToRow(int row, int distance);
    void deleteCurrentRecord();
    void verticalAction(int action);
    void verticalReleased();
    void pressRow(int row);
    void finishColumnDrag(const QPoint& pos);

    QString m_dataSourceName;
    DataSource* m_source = nullptr;
    std::unique_ptr<GridDataLink> m_link;
    bool m_readOnly = false;

    GridLayout m_layout;
    QHash<Field*, int> m_resizedWidths; // widths the operator dragged, kept until the program ends
    qint64 m_largestKey = 0;            // the largest key stored, as last read
    bool m_largestKeyStale = true;      // records came or went: read it again with the next rows
    QList<Record> m_records;            // the held rows, and their texts per column
    QList<QStringList> m_cells;
    int m_currentRow = -1;
    QString m_unreadable;
    int m_placeRow = -1; // while moving to a shown row: the screen row the record lands on
    int m_heldCapacity = 0;
    int m_wheelRemainder = 0;
    bool m_inResize = false;
    bool m_settlingBars = false; // the scroll bars follow new counts before the rows are read
    bool m_reloadDeferred = false;

    enum class Drag
    {
        None,
        Resize,
        PendingMove,
        Move
    };
    Drag m_drag = Drag::None;
    int m_dragColumn = -1;
    int m_dropColumn = -1;
    int m_dragOffset = 0; // resize: pointer x minus the column's right edge
    QPoint m_pressPos;
};

} // namespace qm
