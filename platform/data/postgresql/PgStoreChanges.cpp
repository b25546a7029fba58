// What the other desks changed: each announcement taken off the connection is a version more,
// and says what it touched, so that a table catching up reads again only that.
#include "Announcement.h"
#include "PgStore.h"

namespace qm {

qint64 PgStore::dataVersion()
{
    return guarded([&] {
        try {
            heard(m_connection.takeNotifications());
        } catch (const pg::ConnectionLost&) {
            connect(); // counts as a change: what happened meanwhile was not announced
        }
        return m_version;
    });
}

void PgStore::heard(const QList<QByteArray>& announcements)
{
    // Enough for what a desk hears between two of its operator's keystrokes; a table that looks
    // further back than this reads everything again.
    constexpr qsizetype kept = 1024;
    for (const QByteArray& text : announcements) {
        const std::optional<Change> change = pg::Announcement::read(text);
        if (!change) {
            changedUnannounced();
            continue;
        }
        m_announced.append({++m_version, *change});
        if (m_announced.size() > kept) {
            m_knownSince = m_announced.takeFirst().first;
        }
    }
}

void PgStore::changedUnannounced()
{
    m_knownSince = ++m_version;
    m_announced.clear();
}

std::optional<QList<TableStore::Change>> PgStore::changesBetween(qint64 from, qint64 to) const
{
    if (from < m_knownSince || to > m_version || from > to) {
        return std::nullopt;
    }
    QList<Change> changes;
    for (const auto& [version, change] : m_announced) {
        if (version > from && version <= to) {
            changes.append(change);
        }
    }
    return changes;
}

} // namespace qm
