// The model's table: the cursor over the register, its states and the record in hand.
#include "OperatorModel.h"

#include "DateTexts.h"

#include <QLocale>
#include <algorithm>

namespace soak {

QList<qint64> OperatorModel::keys() const
{
    QList<qint64> list;
    for (const auto& [key, values] : m_rows) {
        list.append(key);
    }
    return list;
}

// With no row at m_current (0, or a key deleted since), the record in hand becomes seven null
// values, so callers need not test for a missing row first.
void OperatorModel::refreshInHand()
{
    const auto found = m_rows.find(m_current);
    m_inHand = found != m_rows.end() ? found->second : emptyValues();
}

// Moves the cursor without checking that key is stored. Callers pass a key they have just found or
// taken from aroundKey.
void OperatorModel::setCurrent(qint64 key)
{
    m_current = key;
    refreshInHand();
    m_fresh = true;
}

// The stored record at key, or the one that took its place: the next one, else the one before.
qint64 OperatorModel::aroundKey(qint64 key, bool had) const
{
    if (!had || m_rows.empty()) {
        return m_rows.empty() ? 0 : m_rows.begin()->first;
    }
    // lower_bound gives key itself while it is stored, otherwise the next higher one. With rows 3,
    // 5 and 9, key 5 stays at 5; once 5 is deleted it gives 9; key 12 falls back to 9.
    const auto next = m_rows.lower_bound(key);
    if (next != m_rows.end()) {
        return next->first;
    }
    return std::prev(m_rows.end())->first;
}

// Re-reads the current row while browsing; during an edit or insert the record in hand is left
// alone, since it holds unsaved values. The result is true only when there was a current record
// and it is gone, whether a neighbour took its place or the table is now empty.
bool OperatorModel::sync()
{
    m_deletedInHand = false; // every caller moves on (a search, a new passenger)
    if (m_state != State::Browse) {
        m_fresh = true;
        return false;
    }
    const qint64 before = m_current;
    setCurrent(aroundKey(m_current, m_current != 0));
    return before != 0 && m_current != before;
}

// The edit must be a bound one, because its column is used directly as an index into m_inHand.
QString OperatorModel::shownText(const QString& edit) const
{
    const int column = columnOf(edit);
    if (column == Fecha && !m_inHand[column].isEmpty()) {
        // The date in the system's short date format.
        return QLocale().toString(QDate::fromString(m_inHand[column], Qt::ISODate), QLocale::ShortFormat);
    }
    return m_inHand[column];
}

// Overwrites each bound edit from the record in hand, so typed text not yet passed through
// updateRecord is lost. The selection flag drops only if the focused edit's text really changes.
void OperatorModel::reloadEdits()
{
    for (const QString& name : boundEdits()) {
        Edit& e = m_edits[name];
        const QString value = shownText(name);
        if (e.text != value && name == m_focus) {
            m_selectAll = false;
        }
        e.text = value;
        e.changed = false;
    }
}

// Returns whether a key may change the text. An open edit or insert goes on as it is; otherwise
// the table first enters one of those states here.
bool OperatorModel::startEdit()
{
    if (m_state != State::Browse) {
        return true;
    }
    if (m_deletedInHand || (m_current != 0 && m_rows.find(m_current) == m_rows.end())) {
        // Operator: the passenger being looked at is gone; it stays shown, unchangeable, until
        // Cancel or a move, and no key reaches another passenger. Finding it gone reloads the
        // edits from it (what the medium rule emptied comes back); later attempts change nothing.
        if (!m_deletedInHand) {
            m_deletedInHand = true;
            reloadEdits();
        }
        error(QStringLiteral("tPasajero: Record deleted by another user"), true, false);
        return false;
    }
    // The row is read again before the edit opens, so m_original is what the table holds now and
    // not what was read when the cursor arrived. store() later compares against that copy.
    sync();
    // After sync the key is 0 only when the table is empty, so typing there begins a new
    // passenger.
    if (m_current == 0) {
        startInsert();
        return true;
    }
    m_original = m_inHand;
    m_state = State::Edit;
    m_modified = false;
    reloadEdits();
    return true;
}

void OperatorModel::startInsert()
{
    sync();
    // Taken after sync, so that cancel() returns to a record that existed when the insert began.
    // m_current itself does not move until store().
    m_beforeInsert = m_current;
    m_inHand = emptyValues();
    m_state = State::Insert;
    m_modified = false;
    reloadEdits();
}

// Stops at the first refused value: edits before it are already in the record and unmarked, while
// the refused one keeps its text and its mark for another try.
bool OperatorModel::updateRecord()
{
    for (const QString& name : boundEdits()) {
        Edit& e = m_edits[name];
        if (!e.changed) {
            continue;
        }
        if (!writeField(columnOf(name), e.text)) {
            return false;
        }
        e.text = shownText(name);
        e.changed = false;
    }
    return true;
}

// Pending edits are written first because only writeField sets m_modified. A record that was
// opened but never modified is cancelled instead of stored.
bool OperatorModel::settle()
{
    if (m_state == State::Browse) {
        return true;
    }
    if (!updateRecord()) {
        return false;
    }
    if (m_modified) {
        return store();
    }
    cancel();
    return true;
}

bool OperatorModel::store()
{
    if (m_state == State::Insert) {
        m_rows[++m_highestKey] = m_inHand;
        m_current = m_highestKey;
        ++m_tally.added;
    } else {
        const auto stored = m_rows.find(m_current);
        if (stored == m_rows.end()) {
            error(QStringLiteral("tPasajero: Record deleted by another user"), true);
            ++m_tally.refusedPosts;
            return false;
        }
        // The whole row is compared with the copy taken when the edit began, so another writer's
        // change to even one column refuses the save instead of being overwritten.
        if (stored->second != m_original) {
            error(QStringLiteral("tPasajero: Record changed by another user"), true);
            ++m_tally.refusedPosts;
            return false;
        }
        stored->second = m_inHand;
        ++m_tally.corrected;
    }
    m_state = State::Browse;
    m_modified = false;
    setCurrent(m_current);
    reloadEdits();
    return true;
}

void OperatorModel::cancel()
{
    if (m_state == State::Browse) {
        if (m_deletedInHand) {
            m_deletedInHand = false;
            setCurrent(aroundKey(m_current, true));
            reloadEdits();
        }
        return;
    }
    const bool wasInsert = m_state == State::Insert;
    const qint64 key = wasInsert ? m_beforeInsert : m_current;
    m_state = State::Browse;
    m_modified = false;
    // The row may have been deleted during the edit or insert, so the key is looked up again and a
    // neighbour taken if needed.
    m_current = aroundKey(key, key != 0);
    refreshInHand();
    reloadEdits();
}

// The value is normalised before it reaches the record: a date through expectedDate, other texts
// cut to 50 characters with empty turned into null. An invalid date returns early and leaves the
// record as it was.
bool OperatorModel::writeField(int column, const QString& text)
{
    if (m_state == State::Browse) {
        error(QStringLiteral("tPasajero: Dataset not in edit or insert mode."));
        return false;
    }
    QString value;
    if (column == Fecha) {
        const std::optional<QString> date = expectedDate(text);
        if (!date) {
            error(QStringLiteral("'%1' is not a valid date.").arg(text));
            return false;
        }
        value = *date;
    } else {
        value = stored(cutTo50(text));
    }
    m_inHand[column] = value;
    m_modified = true;
    return true;
}

} // namespace soak
