/*
 * Keeps a link and its source registered with each other: setDataSource() leaves the old source,
 * joins the new one, and calls activeChanged() last, so the hook already sees the new table.
 */
#include "DataLink.h"

#include "DataSource.h"

namespace qm {

DataLink::~DataLink()
{
    if (m_source) {
        m_source->removeLink(this);
    }
}

void DataLink::setDataSource(DataSource* source)
{
    if (source == m_source) {
        return;
    }
    if (m_source) {
        m_source->removeLink(this);
    }
    m_source = source;
    if (m_source) {
        m_source->addLink(this);
    }
    activeChanged();
}

Table* DataLink::table() const
{
    return m_source ? m_source->table() : nullptr;
}

} // namespace qm
