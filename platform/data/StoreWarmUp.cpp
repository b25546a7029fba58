/*
 * Passes a connection attempt begun ahead of time from the StoreWarmUp that owns it to the open
 * that can use it. The constructor publishes it in s_pending, claim() takes it out under the
 * mutex, so it is handed over at most once, and the destructor withdraws it if it is still there.
 * Without PostgreSQL nothing is published.
 */
#include "StoreWarmUp.h"

#include "StoreChoice.h"

#include <mutex>
#include <utility>

#ifdef QM_WITH_POSTGRESQL
#include "postgresql/EarlyConnection.h"
#else
namespace qm::pg {
class EarlyConnection // a build without the server store never makes one
{
};
} // namespace qm::pg
#endif

namespace qm {

namespace {

std::mutex s_mutex;
// Not owned: m_attempt keeps the object alive, so a claimed pointer is valid only as long as its
// StoreWarmUp.
pg::EarlyConnection* s_pending = nullptr;

} // namespace

StoreWarmUp::StoreWarmUp(const QString& filePath)
{
#ifdef QM_WITH_POSTGRESQL
    // Only a folder that plainly names a server is worth connecting for.
    const QString serverFile = StoreChoice::serverFileOnly(filePath);
    if (serverFile.isEmpty()) {
        return;
    }
    m_attempt = std::make_unique<pg::EarlyConnection>(serverFile);
    const std::lock_guard<std::mutex> lock(s_mutex);
    s_pending = m_attempt.get();
#else
    Q_UNUSED(filePath);
#endif
}

StoreWarmUp::~StoreWarmUp()
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    if (s_pending && s_pending == m_attempt.get()) {
        s_pending = nullptr;
    }
}

pg::EarlyConnection* StoreWarmUp::claim(const QString& serverFile)
{
#ifdef QM_WITH_POSTGRESQL
    pg::EarlyConnection* attempt = nullptr;
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        attempt = std::exchange(s_pending, nullptr);
    }
    if (attempt && attempt->serverFile() != serverFile) {
        attempt->giveUp();
        return nullptr;
    }
    return attempt;
#else
    Q_UNUSED(serverFile);
    return nullptr;
#endif
}

} // namespace qm
