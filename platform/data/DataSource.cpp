/*
 * Passes a table's notifications on to the linked controls, and a control's request to edit back
 * to the table. setTable() keeps the table's list of sources in step with m_table. Notifications
 * walk a copy of m_links, because a hook may attach or detach links while it runs.
 */
#include "DataSource.h"

#include "DataLink.h"
#include "Table.h"

namespace qm {

DataSource::DataSource(QObject* parent) : QObject(parent) {}

DataSource::~DataSource()
{
    // Done while the links are still attached: if a table was set, they hear activeChanged() with
    // table() already null.
    setTable(nullptr);
    const QList<DataLink*> links = m_links;
    m_links.clear();
    for (DataLink* link : links) {
        // Cleared before the hook runs, so the link sees itself unbound and its destructor will
        // not call back into this source.
        link->m_source = nullptr;
        link->activeChanged();
    }
}

void DataSource::setTable(Table* table)
{
    if (table == m_table) {
        return;
    }
    if (m_table) {
        m_table->m_sources.removeAll(this);
    }
    m_table = table;
    if (m_table) {
        m_table->m_sources.append(this);
    }
    notifyActiveChanged();
}

bool DataSource::edit()
{
    if (!m_table || !m_table->isActive()) {
        return false;
    }
    // A pending insert goes through Table::edit() too. With auto-edit off nothing is started, and
    // the result only tells whether the table was already being edited.
    if (m_autoEdit && (m_table->state() == TableState::Browse || m_table->isInsertPending())) {
        m_table->edit();
    }
    return m_table->isEditing();
}

void DataSource::addLink(DataLink* link)
{
    if (!m_links.contains(link)) {
        m_links.append(link);
    }
}

void DataSource::removeLink(DataLink* link)
{
    m_links.removeAll(link);
}

// Links may attach or detach while being told, so each notification walks a copy and skips
// links that left meanwhile.
template <class Fn>
static void forEachLink(const QList<DataLink*>& links, const QList<DataLink*>& current, Fn&& fn)
{
    for (DataLink* link : links) {
        // current is the live m_links, so a link removed by an earlier hook is skipped without
        // being dereferenced. One added meanwhile is not in the copy and waits for the next
        // notification.
        if (current.contains(link)) {
            fn(link);
        }
    }
}

void DataSource::notifyActiveChanged()
{
    const QList<DataLink*> links = m_links;
    forEachLink(links, m_links, [](DataLink* l) { l->activeChanged(); });
}

void DataSource::notifyStateChanged()
{
    const QList<DataLink*> links = m_links;
    forEachLink(links, m_links, [](DataLink* l) { l->stateChanged(); });
}

void DataSource::notifyRecordMoved(int hint)
{
    const QList<DataLink*> links = m_links;
    forEachLink(links, m_links, [hint](DataLink* l) { l->recordMoved(hint); });
}

void DataSource::notifyDataSetChanged()
{
    const QList<DataLink*> links = m_links;
    forEachLink(links, m_links, [](DataLink* l) { l->dataSetChanged(); });
}

void DataSource::notifyRecordChanged(Field* field)
{
    const QList<DataLink*> links = m_links;
    forEachLink(links, m_links, [field](DataLink* l) { l->recordChanged(field); });
}

void DataSource::notifyLayoutChanged()
{
    const QList<DataLink*> links = m_links;
    forEachLink(links, m_links, [](DataLink* l) { l->layoutChanged(); });
}

void DataSource::updateRecord()
{
    // An exception from updateData() ends the walk, so the links after it have not written their
    // text.
    const QList<DataLink*> links = m_links;
    forEachLink(links, m_links, [](DataLink* l) { l->updateData(); });
}

} // namespace qm
