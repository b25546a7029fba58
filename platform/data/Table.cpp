/*
 * Keeps a cursor on a store's records: it opens and closes the store, catches up with other
 * programs' commits and passes events on to the attached data sources. open() gets the store from
 * StoreChoice and fills the current record, count and position; syncWithStore() later compares
 * data versions and reads again only what the changes may have touched. The cached count, record
 * number and last key are forgotten together. Notifications go out last, so a source that looks at
 * the table finds its state already settled.
 */
#include "Table.h"

#include "DataSource.h"
#include "Error.h"
#include "Field.h"
#include "StoreChoice.h"
#include "TableSchema.h"
#include "TableStore.h"

namespace qm {

Table::Table(QObject* parent) : QObject(parent) {}

Table::~Table()
{
    // Closing comes first, while the sources are still attached and can be told. Each is then cut
    // off, so that one outliving the table holds no dangling pointer.
    close();
    const QList<DataSource*> sources = m_sources;
    m_sources.clear();
    for (DataSource* source : sources) {
        source->m_table = nullptr;
    }
    // Both lists hold the same fields, so one copy is enough to delete from; they are emptied
    // first and never hold a deleted field.
    const QList<Field*> fields = m_storageFields;
    m_fields.clear();
    m_storageFields.clear();
    qDeleteAll(fields);
}

QString Table::filePath() const
{
    // The folders "datos" and "datos/" both give "datos/pasajero.db"; without a folder the table
    // name is the whole path.
    if (m_databaseName.isEmpty()) {
        return m_tableName;
    }
    return m_databaseName.endsWith(QLatin1Char('/')) ? m_databaseName + m_tableName
                                                     : m_databaseName + QLatin1Char('/') + m_tableName;
}

void Table::addField(Field* field)
{
    // Fixed from here on: moveField() reorders m_fields alone, so this index keeps matching the
    // column order in schemaOf().
    field->m_storageIndex = int(m_storageFields.size());
    m_storageFields.append(field);
    m_fields.append(field);
}

Field* Table::findField(const QString& name) const
{
    for (Field* field : m_fields) {
        if (field->fieldName().compare(name, Qt::CaseInsensitive) == 0) {
            return field;
        }
    }
    return nullptr;
}

Field* Table::fieldByName(const QString& name) const
{
    Field* field = findField(name);
    if (!field) {
        fail(QStringLiteral("Field '%1' not found").arg(name));
    }
    return field;
}

void Table::moveField(Field* field, int newIndex)
{
    const qsizetype from = m_fields.indexOf(field);
    if (from < 0) {
        return;
    }
    // With five fields, 9 becomes 4 and -2 becomes 0. The field was found, so the list is not
    // empty and the upper bound cannot fall below 0.
    newIndex = std::clamp(newIndex, 0, int(m_fields.size()) - 1);
    if (from == newIndex) {
        return;
    }
    m_fields.move(from, newIndex);
    notifyLayoutChanged();
}

static TableSchema schemaOf(const QString& owner, const QString& tableName, const QList<Field*>& fields)
{
    TableSchema schema;
    schema.owner = owner;
    // "pasajero.db" gives "pasajero"; a name whose only dot comes first, such as ".db", is kept
    // whole.
    const qsizetype dot = tableName.lastIndexOf(QLatin1Char('.'));
    schema.sqlTable = dot > 0 ? tableName.left(dot) : tableName;
    for (const Field* field : fields) {
        // The first auto-increment field becomes the key. Its index is the column count before it
        // is appended.
        if (field->kind() == FieldKind::AutoInc && schema.keyColumn < 0) {
            schema.keyColumn = int(schema.columns.size());
        }
        schema.columns.append(
            {field->fieldName(), field->kind(), field->size(), field->isIndexed(), field->displayLabel()});
    }
    if (schema.keyColumn < 0) {
        throw Error(QStringLiteral("%1: The table needs an auto-increment field as its key").arg(owner));
    }
    return schema;
}

TableSchema Table::schema() const
{
    return schemaOf(objectName(), m_tableName, m_storageFields);
}

bool Table::createTable()
{
    return StoreChoice::createFile(filePath(), schema());
}

void Table::fail(const QString& message) const
{
    throw Error(objectName() + QLatin1String(": ") + message);
}

void Table::checkActive() const
{
    if (!isActive()) {
        fail(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

bool Table::hasCurrentRecord() const
{
    return m_state == TableState::Insert || (isActive() && m_hasRecord);
}

bool Table::isEmpty() const
{
    return !hasCurrentRecord();
}

Record Table::emptyRecord() const
{
    Record record;
    // One unset value per storage field, so a storage index stays in range even with no record in
    // hand.
    record.values.resize(m_storageFields.size());
    return record;
}

void Table::setCurrent(const std::optional<Record>& record)
{
    m_currentDeleted = false;
    m_hasRecord = record.has_value();
    m_current = record ? *record : emptyRecord();
}

void Table::forgetPosition() const
{
    m_recordCount = -1;
    m_recNo = -1;
    m_lastKey = -1;
}

void Table::open()
{
    if (isActive()) {
        return;
    }
    // The store is opened and read into locals, so a failure in these calls leaves the table
    // closed as it was. The version is taken before the records: a commit in between then shows up
    // as a change at the next catching up instead of being missed.
    std::unique_ptr<TableStore> store = StoreChoice::open(filePath(), schema());
    const qint64 version = store->dataVersion();
    const TableStore::Opening opened = store->opening();
    const std::optional<Record>& first = opened.first;

    m_store = std::move(store);
    m_dataVersion = version;
    m_state = TableState::Browse;
    m_modified = false;
    setCurrent(first);
    m_recordCount = first ? opened.count : 0;
    m_lastKey = opened.lastKey;
    m_recNo = first ? 1 : 0;
    m_bof = true;
    m_eof = !first;
    notifyActiveChanged();
    notifyStateChanged();
}

void Table::close()
{
    if (!isActive()) {
        return;
    }
    m_store.reset();
    m_state = TableState::Closed;
    m_modified = false;
    m_insertPending = false;
    setCurrent(std::nullopt);
    m_original = Record();
    m_beforeInsert = Record();
    forgetPosition();
    m_bof = m_eof = true;
    notifyActiveChanged();
    notifyStateChanged();
}

bool Table::resync()
{
    if (!isActive()) {
        return false;
    }
    // The versions are compared because syncWithStore() returns something narrower: whether the
    // current record vanished.
    const qint64 before = m_dataVersion;
    syncWithStore();
    return before != m_dataVersion;
}

qint64 Table::storeRoundTrips() const
{
    return m_store ? m_store->roundTrips() : 0;
}

// Needs an open store, as m_store is used unchecked; resync() tests for that first.
bool Table::syncWithStore(bool keepDeleted, bool* readCurrent)
{
    const qint64 version = m_store->dataVersion();
    if (version == m_dataVersion) {
        return false;
    }
    // With every change announced with what it touched, the record in hand is read again only
    // when one of them names it, and the count and numbers are kept when none added or removed
    // a record. Otherwise anything may have changed.
    const std::optional<QList<TableStore::Change>> changes = m_store->changesBetween(m_dataVersion, version);
    m_dataVersion = version;
    bool touchesCurrent = !changes.has_value();
    bool movesNumbers = !changes.has_value();
    // Without a list of changes both flags are already true and the loop runs over nothing. With
    // key 5 in hand, an update of 7 sets neither flag, an insert of 12 only movesNumbers, and a
    // delete of 5 both.
    for (const TableStore::Change& change : changes.value_or(QList<TableStore::Change>())) {
        if (change.kind != TableStore::Change::Kind::Updated) {
            movesNumbers = true;
        }
        if (change.kind != TableStore::Change::Kind::Inserted && change.key == m_current.key) {
            touchesCurrent = true;
        }
    }
    if (movesNumbers) {
        forgetPosition();
    }
    bool vanished = false;
    // In Edit and Insert the record in hand carries unposted work and is not replaced, nor is one
    // kept as deleted. With no record in hand any change may have brought the first one, so the
    // store is asked.
    if (m_state == TableState::Browse && !m_currentDeleted && (touchesCurrent || !m_hasRecord)) {
        const bool had = m_hasRecord;
        const qint64 key = m_current.key;
        if (keepDeleted && had) {
            if (std::optional<Record> same = m_store->fetch(key)) {
                setCurrent(same);
                if (readCurrent) {
                    *readCurrent = true;
                }
            } else {
                keepDeletedRecord();
                vanished = true;
            }
        } else {
            reloadAround(key, had);
            // A neighbour may have taken the place: if 5 is gone and 8 is now current, 5 counts as
            // vanished.
            vanished = had && (!m_hasRecord || m_current.key != key);
        }
    }
    // Sent even when the current record was not read again, since other rows on show may have
    // changed.
    notifyDataSetChanged();
    return vanished;
}

void Table::keepDeletedRecord()
{
    m_currentDeleted = true;
}

void Table::leaveRecordInHand()
{
    m_insertPending = false;
    if (m_currentDeleted) {
        // The next catching up reads around its key again, as after any other program's delete.
        m_currentDeleted = false;
        m_dataVersion = -1;
    }
}

void Table::reloadAround(qint64 key, bool hadRecord)
{
    if (!hadRecord) {
        setCurrent(m_store->first());
        return;
    }
    if (std::optional<Record> same = m_store->fetch(key)) {
        setCurrent(same);
        return;
    }
    // Of the keys 3, 5 and 8, losing 5 makes 8 current. Losing 8 finds nothing after it, so 5
    // becomes current with m_eof set; if nothing lies before it either, no record is current.
    QList<Record> next = m_store->after(key, 1);
    if (!next.isEmpty()) {
        setCurrent(next.first());
        return;
    }
    QList<Record> previous = m_store->before(key, 1);
    setCurrent(previous.isEmpty() ? std::nullopt : std::optional<Record>(previous.last()));
    m_eof = true;
}

void Table::notifyActiveChanged()
{
    // Loops over a copy of the list, here and in the functions below, so a source that attaches or
    // detaches while being told does not upset the iteration.
    for (DataSource* source : QList<DataSource*>(m_sources)) {
        source->notifyActiveChanged();
    }
}

void Table::notifyStateChanged()
{
    for (DataSource* source : QList<DataSource*>(m_sources)) {
        source->notifyStateChanged();
    }
}

void Table::notifyRecordMoved(int hint)
{
    for (DataSource* source : QList<DataSource*>(m_sources)) {
        source->notifyRecordMoved(hint);
    }
}

void Table::notifyDataSetChanged()
{
    for (DataSource* source : QList<DataSource*>(m_sources)) {
        source->notifyDataSetChanged();
    }
}

void Table::notifyRecordChanged(Field* field)
{
    for (DataSource* source : QList<DataSource*>(m_sources)) {
        source->notifyRecordChanged(field);
    }
}

void Table::notifyLayoutChanged()
{
    for (DataSource* source : QList<DataSource*>(m_sources)) {
        source->notifyLayoutChanged();
    }
}

void Table::updateRecord()
{
    for (DataSource* source : QList<DataSource*>(m_sources)) {
        source->updateRecord();
    }
}

} // namespace qm
