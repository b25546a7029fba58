// The cursor's moves, Locate and the grid's window: every one is a keyset query on the key
// (O(log n + rows read)); the record count and number are kept as the cursor moves and, when
// unknown, taken from the counts the store keeps, never by counting the table.
#include "DataLink.h"
#include "DateText.h"
#include "Field.h"
#include "Table.h"
#include "TableStore.h"

#include <limits>
#include <tuple>

namespace qm {

void Table::first()
{
    checkActive();
    settle();
    leaveRecordInHand();
    syncWithStore();
    const std::optional<Record> record = m_store->first();
    setCurrent(record);
    m_recNo = record ? 1 : 0;
    if (!record) {
        m_recordCount = 0;
    }
    m_bof = true;
    m_eof = !record;
    notifyRecordMoved(DataLink::MoveToFirst);
}

void Table::last()
{
    checkActive();
    settle();
    leaveRecordInHand();
    syncWithStore();
    const std::optional<Record> record = m_store->last();
    setCurrent(record);
    m_recNo = record ? m_recordCount : 0;
    if (!record) {
        m_recordCount = 0;
    }
    m_bof = !record;
    m_eof = true;
    notifyRecordMoved(DataLink::MoveToLast);
}

int Table::moveBy(int distance)
{
    checkActive();
    settle();
    leaveRecordInHand();
    const qint64 oldKey = m_current.key;
    int already = 0;
    if (syncWithStore() && m_hasRecord) {
        // Another program deleted the current record and a neighbour took its place: its
        // successor, which already is the first step forward, or, when it was the last, its
        // predecessor, which already is the first step back.
        if (m_current.key > oldKey && distance > 0) {
            already = 1;
            --distance;
        } else if (m_current.key < oldKey && distance < 0) {
            already = -1;
            ++distance;
        }
    }
    if (!m_hasRecord) {
        m_bof = m_eof = true;
        return 0;
    }
    int moved = 0;
    if (distance != 0) {
        const auto [step, record] = m_store->stepTo(m_current.key, distance);
        moved = distance > 0 ? step.moved : -step.moved;
        m_bof = distance < 0 && step.moved < -qint64(distance);
        m_eof = distance > 0 && step.moved < distance;
        if (moved != 0) {
            if (!record) {
                // Another program removed it between the two reads: settle on what is there.
                forgetPosition();
                reloadAround(step.key, true);
                notifyDataSetChanged();
                return moved + already;
            }
            setCurrent(record);
            if (m_recNo > 0) {
                m_recNo += moved;
            }
        }
    }
    moved += already;
    if (moved != 0) {
        notifyRecordMoved(moved);
    }
    return moved;
}

void Table::moveToKey(qint64 key, int distance, int hint)
{
    checkActive();
    settle();
    leaveRecordInHand();
    const qint64 oldKey = m_current.key;
    syncWithStore();
    if (!m_hasRecord) {
        m_bof = m_eof = true;
        return;
    }
    m_bof = m_eof = false;
    if (distance != 0) {
        const qint64 wanted = std::abs(qint64(distance));
        TableStore::Step step = m_store->step(key, distance);
        m_bof = distance < 0 && step.moved < wanted;
        m_eof = distance > 0 && step.moved < wanted;
        if (step.moved == 0) {
            // Nothing lies beyond it: the last (first) record, which may be that one itself.
            step = m_store->step(std::nullopt, distance > 0 ? -1 : 1);
        }
        key = step.key;
    }
    reloadAround(key, true); // the record, or the one that took its place
    if (!m_hasRecord) {
        // Another program emptied the table between the reads.
        forgetPosition();
        m_bof = m_eof = true;
        notifyDataSetChanged();
        return;
    }
    if (m_current.key != oldKey) {
        m_recNo = -1;
        notifyRecordMoved(hint);
    }
}

void Table::setRecNo(int recNo)
{
    checkActive();
    settle();
    leaveRecordInHand();
    syncWithStore();
    if (!m_hasRecord) {
        return;
    }
    const int count = recordCount();
    recNo = std::clamp(recNo, 1, std::max(count, 1));
    if (m_recNo > 0 && recNo == m_recNo) {
        return;
    }
    // A short way from the current record is walked; anything further is looked up in the
    // counts the store keeps, which costs the same wherever the number lies.
    constexpr qint64 ShortWalk = 256;
    TableStore::Step step;
    std::optional<Record> record;
    if (m_recNo > 0 && std::abs(qint64(recNo) - m_recNo) <= ShortWalk) {
        std::tie(step, record) = m_store->stepTo(m_current.key, recNo - m_recNo);
    } else {
        const int repairs = m_store->countRepairs();
        const std::optional<qint64> key = m_store->keyAt(recNo);
        if (m_store->countRepairs() != repairs) {
            m_recordCount = -1;
        }
        if (!key) {
            // Fewer records than the count said: the last one, its number unknown.
            std::tie(step, record) = m_store->stepTo(std::nullopt, -1);
            recNo = -1;
        } else {
            step = TableStore::Step{1, *key};
            record = m_store->fetch(*key);
        }
    }
    if (step.moved == 0) {
        return;
    }
    if (!record) {
        forgetPosition();
        reloadAround(step.key, true);
        notifyDataSetChanged();
        return;
    }
    setCurrent(record);
    m_recNo = recNo;
    m_bof = m_eof = false;
    notifyRecordMoved(DataLink::MoveToCenter);
}

int Table::recordCount() const
{
    checkActive();
    if (m_recordCount < 0) {
        m_recordCount = m_store->count();
    }
    return m_recordCount;
}

qint64 Table::lastKey() const
{
    checkActive();
    if (m_lastKey < 0) {
        m_lastKey = m_store->lastKey();
    }
    return m_lastKey;
}

int Table::recNo() const
{
    checkActive();
    if (m_state == TableState::Insert || !m_hasRecord) {
        return 0;
    }
    if (m_recNo <= 0) {
        m_recNo = computeRecNo();
    }
    return m_recNo;
}

int Table::computeRecNo() const
{
    const int repairs = m_store->countRepairs();
    const int number = m_store->rank(m_current.key) + 1;
    if (m_store->countRepairs() != repairs) {
        m_recordCount = -1;
    }
    return number;
}

bool Table::locate(const QString& fieldName, const QString& value, LocateOptions options)
{
    checkActive();
    settle();
    leaveRecordInHand();
    syncWithStore();
    Field* field = fieldByName(fieldName);
    QVariant wanted;
    if (!value.isEmpty()) {
        switch (field->kind()) {
        case FieldKind::String:
            wanted = value;
            break;
        case FieldKind::Date: {
            const QDate date = DateText::fromText(value);
            if (!date.isValid()) {
                return false;
            }
            wanted = date;
            if (options.testFlag(LocateOption::PartialKey)) {
                options &= ~LocateOptions(LocateOption::PartialKey);
            }
            break;
        }
        case FieldKind::AutoInc: {
            bool ok = false;
            const qint64 number = value.trimmed().toLongLong(&ok);
            if (!ok) {
                return false;
            }
            wanted = number;
            options = {};
            break;
        }
        }
    }
    const std::optional<Record> record = m_store->locateRecord(field->storageIndex(), wanted, options);
    if (!record) {
        return false;
    }
    if (!m_hasRecord || m_current.key != record->key) {
        m_recNo = -1;
    }
    setCurrent(record);
    m_bof = m_eof = false;
    notifyRecordMoved(DataLink::MoveToCenter);
    return true;
}

RecordWindow Table::readWindow(int rowCount, int preferredIndex) const
{
    if (!isActive() || rowCount <= 0) {
        return {};
    }
    preferredIndex = std::clamp(preferredIndex, 0, rowCount - 1);
    if (m_state == TableState::Insert) {
        if (!m_hadRecordBeforeInsert) {
            return RecordWindow{{m_current}, 0};
        }
        // The new record stands where the record current before it was, which moves down.
        return windowAround(m_beforeInsert.key, true, m_current, rowCount, preferredIndex);
    }
    if (!m_hasRecord) {
        return {};
    }
    return windowAround(m_current.key, false, m_current, rowCount, preferredIndex);
}

RecordWindow Table::windowAround(qint64 key, bool inclusive, const Record& middle, int rowCount,
                                 int preferredIndex) const
{
    // One read of as many rows as could be needed on either side, then cut: the current record
    // lands at preferredIndex where enough rows lie on both sides, else as near as it can.
    const int others = rowCount - 1;
    auto [before, after] = m_store->around(key, others, others, inclusive);
    qsizetype shownBefore = std::min<qsizetype>(preferredIndex, before.size());
    const qsizetype shownAfter = std::min<qsizetype>(others - shownBefore, after.size());
    if (shownBefore + shownAfter < others && shownBefore == preferredIndex) {
        shownBefore = std::min<qsizetype>(others - shownAfter, before.size());
    }
    before = before.mid(before.size() - shownBefore);
    after = after.mid(0, shownAfter);
    RecordWindow window;
    window.rows.reserve(before.size() + 1 + after.size());
    window.rows.append(before);
    window.current = int(window.rows.size());
    window.rows.append(middle);
    window.rows.append(after);
    return window;
}

} // namespace qm
