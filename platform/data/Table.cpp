#include "Table.h"

#include "DataSource.h"
#include "Error.h"
#include "Field.h"
#include "TableSchema.h"
#include "TableStore.h"

namespace qm {

Table::Table(QObject* parent) : QObject(parent) {}

Table::~Table()
{
    close();
    const QList<DataSource*> sources = m_sources;
    m_sources.clear();
    for (DataSource* source : sources) {
        source->m_table = nullptr;
    }
    const QList<Field*> fields = m_storageFields;
    m_fields.clear();
    m_storageFields.clear();
    qDeleteAll(fields);
}

QString Table::filePath() const
{
    if (m_databaseName.isEmpty()) {
        return m_tableName;
    }
    return m_databaseName.endsWith(QLatin1Char('/')) ? m_databaseName + m_tableName
                                                     : m_databaseName + QLatin1Char('/') + m_tableName;
}

void Table::addField(Field* field)
{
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
    const qsizetype dot = tableName.lastIndexOf(QLatin1Char('.'));
    schema.sqlTable = dot > 0 ? tableName.left(dot) : tableName;
    for (const Field* field : fields) {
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

bool Table::createTable()
{
    return TableStore::create(filePath(), schemaOf(objectName(), m_tableName, m_storageFields));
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
    record.values.resize(m_storageFields.size());
    return record;
}

void Table::setCurrent(const std::optional<Record>& record)
{
    m_hasRecord = record.has_value();
    m_current = record ? *record : emptyRecord();
}

void Table::forgetPosition() const
{
    m_recordCount = -1;
    m_recNo = -1;
}

void Table::open()
{
    if (isActive()) {
        return;
    }
    std::unique_ptr<TableStore> store =
        TableStore::open(filePath(), schemaOf(objectName(), m_tableName, m_storageFields));
    const qint64 version = store->dataVersion();
    const std::optional<Record> first = store->first();

    m_store = std::move(store);
    m_dataVersion = version;
    m_state = TableState::Browse;
    m_modified = false;
    setCurrent(first);
    m_recordCount = first ? -1 : 0;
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
    const qint64 before = m_dataVersion;
    syncWithStore();
    return before != m_dataVersion;
}

bool Table::syncWithStore()
{
    const qint64 version = m_store->dataVersion();
    if (version == m_dataVersion) {
        return false;
    }
    m_dataVersion = version;
    forgetPosition();
    bool vanished = false;
    if (m_state == TableState::Browse) {
        const bool had = m_hasRecord;
        const qint64 key = m_current.key;
        reloadAround(key, had);
        vanished = had && (!m_hasRecord || m_current.key != key);
    }
    notifyDataSetChanged();
    return vanished;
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
    QList<Record> next = m_store->after(key, 1);
    if (!next.isEmpty()) {
        setCurrent(next.first());
        return;
    }
    QList<Record> previous = m_store->before(key, 1);
    setCurrent(previous.isEmpty() ? std::nullopt : std::optional<Record>(previous.last()));
    m_eof = true;
}

void Table::settle()
{
    if (!isEditing()) {
        return;
    }
    updateRecord();
    if (m_modified) {
        post();
    } else {
        cancel();
    }
}

void Table::insert()
{
    checkActive();
    settle();
    syncWithStore();
    m_beforeInsert = m_current;
    m_hadRecordBeforeInsert = m_hasRecord;
    m_current = emptyRecord();
    m_state = TableState::Insert;
    m_modified = false;
    m_bof = m_eof = false;
    notifyStateChanged();
    notifyDataSetChanged();
}

void Table::edit()
{
    if (isEditing()) {
        return;
    }
    checkActive();
    if (syncWithStore()) {
        // The record the operator was looking at is gone: never start editing its neighbour.
        fail(QStringLiteral("Record deleted by another user"));
    }
    if (!m_hasRecord) {
        insert();
        return;
    }
    const std::optional<Record> stored = m_store->fetch(m_current.key);
    if (!stored) {
        reloadAround(m_current.key, true);
        forgetPosition();
        notifyDataSetChanged();
        fail(QStringLiteral("Record deleted by another user"));
    }
    m_current = *stored;
    m_original = *stored;
    m_state = TableState::Edit;
    m_modified = false;
    notifyStateChanged();
}

// No lock is held while a record is edited: an operator may leave the edit dialog open for an
// hour, and a lock would block every other program for that long, or be lost silently when the
// process dies. Instead Post stores the change only if the row still holds the values Edit read
// (one UPDATE whose WHERE compares every column), so a change made meanwhile elsewhere is never
// overwritten: the operator is told, keeps the record in hand, and can cancel to see the new
// values.
void Table::post()
{
    if (!isEditing()) {
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    }
    updateRecord();
    const qint64 version = m_store->dataVersion();
    if (version != m_dataVersion) {
        m_dataVersion = version;
        forgetPosition();
    }
    if (m_state == TableState::Insert) {
        const qint64 key = m_store->insert(m_current);
        std::optional<Record> stored = m_store->fetch(key);
        if (!stored) {
            stored = m_current;
            stored->key = key;
        }
        setCurrent(stored);
        // A new key is the largest, so the new record is the last one.
        if (m_recordCount >= 0) {
            ++m_recordCount;
            m_recNo = m_recordCount;
        } else {
            m_recNo = -1;
        }
        m_eof = false;
    } else {
        switch (m_store->update(m_original, m_current)) {
        case TableStore::UpdateResult::Stored:
            break;
        case TableStore::UpdateResult::Changed:
            fail(QStringLiteral("Record changed by another user"));
        case TableStore::UpdateResult::Deleted:
            fail(QStringLiteral("Record deleted by another user"));
        }
        if (std::optional<Record> stored = m_store->fetch(m_current.key)) {
            m_current = *stored;
        }
    }
    m_original = Record();
    m_state = TableState::Browse;
    m_modified = false;
    notifyStateChanged();
    notifyDataSetChanged();
}

void Table::cancel()
{
    if (!isEditing()) {
        return;
    }
    const bool wasInsert = m_state == TableState::Insert;
    const bool had = wasInsert ? m_hadRecordBeforeInsert : true;
    const qint64 key = wasInsert ? m_beforeInsert.key : m_current.key;
    m_state = TableState::Browse;
    m_modified = false;
    m_original = Record();
    m_beforeInsert = Record();
    reloadAround(key, had);
    if (m_hasRecord != had || (had && m_current.key != key)) {
        forgetPosition();
    }
    if (!wasInsert) {
        notifyRecordChanged(nullptr);
    }
    notifyStateChanged();
    if (wasInsert) {
        notifyDataSetChanged();
    }
}

void Table::deleteRecord()
{
    checkActive();
    if (m_state == TableState::Insert) {
        cancel();
        return;
    }
    if (syncWithStore()) {
        fail(QStringLiteral("Record deleted by another user"));
    }
    if (!m_hasRecord) {
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    const qint64 key = m_current.key;
    const bool removed = m_store->remove(key);
    const QList<Record> next = m_store->after(key, 1);
    if (!next.isEmpty()) {
        setCurrent(next.first());
        m_eof = false;
    } else {
        const QList<Record> previous = m_store->before(key, 1);
        setCurrent(previous.isEmpty() ? std::nullopt : std::optional<Record>(previous.last()));
        if (m_recNo > 0) {
            --m_recNo;
        }
        m_eof = true;
    }
    if (removed && m_recordCount > 0) {
        --m_recordCount;
    } else if (!removed) {
        forgetPosition();
    }
    if (!m_hasRecord) {
        m_recordCount = 0;
        m_recNo = 0;
        m_bof = m_eof = true;
    }
    const bool wasEdit = m_state == TableState::Edit;
    m_state = TableState::Browse;
    m_modified = false;
    m_original = Record();
    if (wasEdit) {
        notifyStateChanged();
    }
    notifyDataSetChanged();
}

void Table::setFieldValue(Field* field, const QVariant& value)
{
    m_current.values[field->storageIndex()] = value;
    m_modified = true;
    notifyRecordChanged(field);
}

void Table::notifyActiveChanged()
{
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
