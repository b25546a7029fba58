// Changing the table: Insert, Edit, Post, Cancel, Delete, settling the record in hand and
// field writes.
#include "DataSource.h"
#include "Error.h"
#include "Field.h"
#include "Table.h"
#include "TableStore.h"

#include <QUuid>
#include <algorithm>

namespace qm {

namespace {

QString recordDeletedElsewhere()
{
    return TableStore::deletedByAnotherUser();
}

} // namespace

void Table::settle()
{
    if (!isEditing()) {
        return;
    }
    updateRecord();
    if (m_modified) {
        storeRecord();
    } else {
        cancel();
    }
}

void Table::insert()
{
    checkActive();
    try {
        settle();
        leaveRecordInHand();
        syncWithStore();
    } catch (...) {
        // No new record: the controls that asked for one show none and, at their next change,
        // ask again, so what is typed for a new passenger never reaches the one current now.
        if (!m_insertPending) {
            m_insertPending = true;
            notifyStateChanged();
        }
        throw;
    }
    m_insertPending = false;
    m_beforeInsert = m_current;
    m_hadRecordBeforeInsert = m_hasRecord;
    m_current = emptyRecord();
    m_current.saveId = QUuid::createUuid().toRfc4122();
    m_state = TableState::Insert;
    m_modified = false;
    m_bof = m_eof = false;
    notifyStateChanged();
    notifyDataSetChanged();
}

void Table::edit()
{
    if (m_insertPending) {
        insert();
        return;
    }
    if (isEditing()) {
        return;
    }
    checkActive();
    // When another program changed the record in hand, catching up reads it again: that read
    // is the stored record, and is not made a second time below.
    bool readOnSync = false;
    if (m_currentDeleted || syncWithStore(true, &readOnSync)) {
        // The record the operator was looking at is gone. It stays in hand, so the operator sees
        // what was deleted; its neighbour is never edited in its place.
        fail(recordDeletedElsewhere());
    }
    if (!m_hasRecord) {
        insert();
        return;
    }
    const std::optional<Record> stored =
        readOnSync ? std::optional<Record>(m_current) : m_store->fetch(m_current.key);
    if (!stored) {
        keepDeletedRecord();
        forgetPosition();
        notifyDataSetChanged();
        fail(recordDeletedElsewhere());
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
    storeRecord();
}

void Table::storeRecord()
{
    const qint64 version = m_store->dataVersion();
    if (version != m_dataVersion) {
        m_dataVersion = version;
        forgetPosition();
    }
    if (m_state == TableState::Insert) {
        const qint64 key = m_store->insert(m_current);
        m_current.key = key;
        if (const Field* field = keyField()) {
            m_current.values[field->storageIndex()] = key;
        }
        m_hasRecord = true;
        if (m_lastKey >= 0) {
            m_lastKey = std::max(m_lastKey, key);
        }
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
            fail(TableStore::changedByAnotherUser());
        case TableStore::UpdateResult::Deleted:
            fail(recordDeletedElsewhere());
        }
    }
    // The write is committed: the record must leave the operator's hands now, whatever the
    // read below does, or a second Post would store a new passenger twice (or find its own
    // update and call it another user's change).
    m_original = Record();
    m_beforeInsert = Record();
    m_state = TableState::Browse;
    m_modified = false;
    const std::exception_ptr failure = refreshShown([this] {
        if (std::optional<Record> stored = m_store->fetchSaved(m_current.key)) {
            m_current = *stored;
        }
    });
    notifyStateChanged();
    notifyDataSetChanged();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Table::cancel()
{
    if (m_insertPending) {
        // Nothing was started, so nothing is read: dropping the wish needs no store.
        m_insertPending = false;
        if (!isEditing()) {
            notifyStateChanged();
            return;
        }
    }
    if (!isEditing()) {
        if (m_currentDeleted) {
            const qint64 key = m_current.key;
            const std::exception_ptr failure = refreshShown([&] { reloadAround(key, true); });
            forgetPosition();
            notifyDataSetChanged();
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        return;
    }
    const bool wasInsert = m_state == TableState::Insert;
    const bool had = wasInsert ? m_hadRecordBeforeInsert : true;
    const qint64 key = wasInsert ? m_beforeInsert.key : m_current.key;
    // The changes in hand go first, so that if the store cannot be read below, what is shown
    // is the record as it was stored, never the unsaved edits.
    if (wasInsert) {
        setCurrent(had ? std::optional<Record>(m_beforeInsert) : std::nullopt);
    } else {
        m_current = m_original;
    }
    m_state = TableState::Browse;
    m_modified = false;
    m_original = Record();
    m_beforeInsert = Record();
    bool moved = false;
    const std::exception_ptr failure = refreshShown([&] {
        reloadAround(key, had);
        moved = m_hasRecord != had || (had && m_current.key != key);
        if (moved) {
            forgetPosition();
        }
    });
    if (!wasInsert) {
        notifyRecordChanged(nullptr);
    }
    notifyStateChanged();
    if (wasInsert || moved || failure) {
        notifyDataSetChanged();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Table::deleteRecord()
{
    checkActive();
    m_insertPending = false;
    if (m_state == TableState::Insert) {
        cancel();
        return;
    }
    const bool had = m_hasRecord;
    const qint64 key = m_current.key;
    // Catching up may find the record already deleted by another program; that counts as
    // deleted, and the cursor ends where deleting it here would have left it.
    syncWithStore();
    if (!had) {
        fail(QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    // Where the cursor lands is read before the record goes, so that nothing has to be read
    // once the delete is committed and a failed read can never leave it current.
    const auto [previous, next] = m_store->around(key, 1, 1, false);
    const bool removed = m_store->remove(key);
    if (!next.isEmpty()) {
        setCurrent(next.first());
        m_eof = false;
    } else {
        setCurrent(previous.isEmpty() ? std::nullopt : std::optional<Record>(previous.last()));
        if (m_recNo > 0) {
            --m_recNo;
        }
        m_eof = true;
    }
    if (removed && key >= m_lastKey) {
        m_lastKey = -1;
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

std::exception_ptr Table::refreshShown(const std::function<void()>& read)
{
    try {
        read();
        return nullptr;
    } catch (...) {
        // What is shown may be out of date: the next operation reads the store afresh.
        m_dataVersion = -1;
        forgetPosition();
        return std::current_exception();
    }
}

const Field* Table::keyField() const
{
    for (const Field* field : m_storageFields) {
        if (field->kind() == FieldKind::AutoInc) {
            return field;
        }
    }
    return nullptr;
}

void Table::setFieldValue(Field* field, const QVariant& value)
{
    m_current.values[field->storageIndex()] = value;
    m_modified = true;
    notifyRecordChanged(field);
}

} // namespace qm
