#pragma once

namespace qm {

class DataSource;
class Field;
class Table;

// What a data source tells the controls bound to it. A control implements the hooks it
// needs; all run synchronously on the GUI thread, right after the change.
class DataLink
{
public:
    DataLink() = default;
    virtual ~DataLink();
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    // Attaching to or leaving a source calls activeChanged(), so the control loads or empties.
    void setDataSource(DataSource* source);
    DataSource* dataSource() const { return m_source; }
    Table* table() const; // nullptr while unbound

    // Placement hints carried by recordMoved().
    static constexpr int MoveToCenter = 0x7fff0000; // show the record in the middle row (Locate, record number)
    static constexpr int MoveToFirst = -0x7fff0000; // the first record, top row
    static constexpr int MoveToLast = 0x7ffe0000;   // the last record, bottom row

protected:
    friend class DataSource;

    virtual void activeChanged() {}         // the table opened or closed
    virtual void stateChanged() {}          // browse / edit / insert changed (also after Post and Cancel)
    virtual void recordMoved(int /*hint*/) {} // another record became current; hint = records moved, or one of the above
    virtual void dataSetChanged() {}        // the rows around the current record may differ (insert, delete, post, refresh)
    virtual void recordChanged(Field* /*field*/) {} // a field of the current record was written (nullptr: several)
    virtual void layoutChanged() {}         // field order or visibility changed
    virtual void updateData() {}            // write any pending text into the field now; may throw

private:
    DataSource* m_source = nullptr;
};

} // namespace qm
