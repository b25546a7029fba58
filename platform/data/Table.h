#pragma once

#include "LocateOptions.h"
#include "Record.h"

#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class DataSource;
class Field;
class TableStore;
struct TableSchema;

enum class TableState
{
    Closed,
    Browse,
    Edit,
    Insert
};

// A cursor over one table of a register (a SQLite file or a PostgreSQL server): one current record, the
// states closed, browse, edit and insert, and the operations bound controls and grids drive. The object's
// name (e.g. "tPasajero") starts every table-level message. Every failure throws qm::Error.
//
// The file is databaseName()/tableName(); the SQL table inside it is tableName() without
// its extension. Records come in ascending key order (the auto-increment field).
class Table : public QObject
{
    Q_OBJECT

public:
    explicit Table(QObject* parent = nullptr);
    ~Table() override; // closes

    QString databaseName() const { return m_databaseName; }
    void setDatabaseName(const QString& folder) { m_databaseName = folder; }
    QString tableName() const { return m_tableName; }
    void setTableName(const QString& fileName) { m_tableName = fileName; }
    QString filePath() const;

    // Fields in their current (display) order.
    const QList<Field*>& fields() const { return m_fields; }
    Field* findField(const QString& name) const;   // case-insensitive; nullptr if none
    Field* fieldByName(const QString& name) const; // throws "<table>: Field '<name>' not found"
    void moveField(Field* field, int newIndex);    // column order only; storage is untouched

    // The columns this table expects in its file, as its fields define them; for tools that
    // work on the file without a cursor. Throws when no field is an auto-increment key.
    TableSchema schema() const;

    // Creates a new empty file with this table's fields. Never overwrites: an existing file
    // is left as it is and false is returned. Throws when the file cannot be written.
    bool createTable();

    TableState state() const { return m_state; }
    bool isActive() const { return m_state != TableState::Closed; }
    bool isModified() const { return m_modified; }
    // A new record was asked for (Insert) and could not be started. Until one is, bound controls
    // show no record and a change they start asks for the new record again, never edits the
    // record that happens to be current; Cancel or a move drops the wish.
    bool isInsertPending() const { return m_insertPending; }
    // The record in hand was deleted by another program when a change was about to start on it.
    // It stays in hand, unchangeable, so the operator still sees what was deleted, until Cancel or
    // a move leaves it; it is never swapped silently for another record.
    bool isCurrentDeleted() const { return m_currentDeleted; }

    void open();
    void close();
    void insert();
    void edit();
    void post();
    void cancel();
    void deleteRecord();
    bool locate(const QString& fieldName, const QString& value, LocateOptions options = {});

    void first();
    void last();
    int moveBy(int distance);
    // Makes current the stored record with the given key, or the one `distance` records after
    // (negative: before) it, stopping at the last (first) record. For a grid moving to a row it
    // shows: when another program has deleted that record since, its place still counts, so 0
    // lands on the record that followed it (the one before it, at the end). hint goes to the
    // data links as with moveBy().
    void moveToKey(qint64 key, int distance, int hint);
    void setRecNo(int recNo);
    int recordCount() const; // stored records; a new record in insert state is not counted yet
    int recNo() const;       // 1-based; 0 when there is no current record (or in insert state)
    qint64 lastKey() const;  // the largest stored key, 0 when empty; O(log n) in the store when not known
    bool isEmpty() const;
    bool canModify() const { return isActive(); }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    // Up to rowCount consecutive records containing the current one, which lands at
    // preferredIndex when enough records lie before and after it (else as near as possible).
    // Costs O(log n + rowCount) in the store. Empty when closed.
    RecordWindow readWindow(int rowCount, int preferredIndex) const;

    // The record in hand (current record, with unposted changes).
    const Record& currentRecord() const { return m_current; }
    bool hasCurrentRecord() const;

    QList<DataSource*> dataSources() const { return m_sources; }

    // Checks cheaply whether another program committed to the file since the cursor last
    // looked; if so re-reads the current record (or its neighbour, when it was deleted),
    // forgets the cached count and position and notifies dataSetChanged. Every move, Insert,
    // Edit, Delete and Locate does this first. Returns whether anything had changed.
    bool resync();

    // Round trips the store has made to its server since open() (0 on a file): lets a benchmark
    // count what one operation costs on a network.
    qint64 storeRoundTrips() const;

private:
    friend class Field;
    friend class DataSource;

    void addField(Field* field);
    void setFieldValue(Field* field, const QVariant& value); // used by Field::setText
    void settle();                                           // store or discard the record in hand
    void storeRecord();                                      // Post once the links have written
    [[noreturn]] void fail(const QString& message) const;    // throws "<name>: message"
    void checkActive() const;                                // closed-dataset error
    bool isEditing() const { return m_state == TableState::Edit || m_state == TableState::Insert; }

    // Catches up with other programs' commits; true when the current record vanished. With
    // keepDeleted a vanished record stays in hand, marked deleted, instead of its neighbour;
    // readCurrent, when given, is set when the record in hand was read again from the store.
    bool syncWithStore(bool keepDeleted = false, bool* readCurrent = nullptr);
    // The operator moves on: a pending insert is dropped, and a deleted record in hand gives way
    // to its neighbour at the next catching up.
    void leaveRecordInHand();
    void keepDeletedRecord();
    // Makes the stored record at key current again, or its nearest neighbour when it is gone.
    void reloadAround(qint64 key, bool hadRecord);
    void setCurrent(const std::optional<Record>& record);
    // Runs a read that only brings what is shown up to date, after the state has been settled.
    // Its failure is handed back, not thrown, so the controls can be told first.
    std::exception_ptr refreshShown(const std::function<void()>& read);
    const Field* keyField() const; // the auto-increment field
    Record emptyRecord() const;
    void forgetPosition() const;
    int computeRecNo() const;
    RecordWindow windowAround(qint64 key, bool inclusive, const Record& middle, int rowCount,
                              int preferredIndex) const;

    // Notifications to every attached data source.
    void notifyActiveChanged();
    void notifyStateChanged();
    void notifyRecordMoved(int hint);
    void notifyDataSetChanged();
    void notifyRecordChanged(Field* field);
    void notifyLayoutChanged();
    void updateRecord();

    QString m_databaseName;
    QString m_tableName;
    QList<Field*> m_fields;        // display order
    QList<Field*> m_storageFields; // storage order
    QList<DataSource*> m_sources;

    TableState m_state = TableState::Closed;
    bool m_modified = false;
    bool m_bof = true;
    bool m_eof = true;
    bool m_hasRecord = false; // a stored record is current (browse, edit)
    Record m_current;         // the record in hand
    Record m_original;        // the stored values Edit started from (optimistic check at Post)
    Record m_beforeInsert;    // the record current when Insert began
    bool m_hadRecordBeforeInsert = false;
    bool m_insertPending = false;
    bool m_currentDeleted = false;

    std::unique_ptr<TableStore> m_store; // the register (file or server); null while closed
    qint64 m_dataVersion = 0;            // the store's data_version last seen
    mutable int m_recordCount = -1;      // kept as the cursor moves; -1 = unknown
    mutable qint64 m_lastKey = -1;       // the largest stored key, kept as records are added; -1 = unknown
    mutable int m_recNo = -1;            // kept as the cursor moves; -1 = unknown
};

} // namespace qm
