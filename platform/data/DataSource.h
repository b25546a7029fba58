#pragma once

#include <QList>
#include <QObject>

namespace qm {

class DataLink;
class Field;
class Table;

// The one way bound controls reach a table: it fans the table's notifications out to every
// linked control and puts the table into edit state when a control starts a change (auto-edit).
class DataSource : public QObject
{
    Q_OBJECT

public:
    explicit DataSource(QObject* parent = nullptr);
    ~DataSource() override;

    Table* table() const { return m_table; }
    void setTable(Table* table);

    bool autoEdit() const { return m_autoEdit; }
    void setAutoEdit(bool on) { m_autoEdit = on; }

    // Called by a control about to change its text. With auto-edit on and the table in
    // browse state this calls Table::edit() (which may throw). Returns whether the table
    // is now in edit or insert state.
    bool edit();

    const QList<DataLink*>& links() const { return m_links; }

private:
    friend class DataLink;
    friend class Table;

    void addLink(DataLink* link);
    void removeLink(DataLink* link);

    // Notifications from the table; each is forwarded to every link.
    void notifyActiveChanged();
    void notifyStateChanged();
    void notifyRecordMoved(int hint);
    void notifyDataSetChanged();
    void notifyRecordChanged(Field* field);
    void notifyLayoutChanged();
    void updateRecord(); // every link writes its pending text; the first failure propagates

    Table* m_table = nullptr;
    bool m_autoEdit = true;
    QList<DataLink*> m_links;
};

} // namespace qm
