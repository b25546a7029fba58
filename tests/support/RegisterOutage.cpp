/*
 * Cuts an open table off from its storage and restores it. The constructor opens the table itself,
 * since it must act while the connection is made: it puts a proxy before a server, or captures the
 * SQLite handle of a file. Afterwards down() and up() set a flag that the progress handler reads,
 * and switch the proxy if there is one.
 */
#include "RegisterOutage.h"

#include "TempRegister.h"
#include "data/Table.h"

#ifdef QM_WITH_POSTGRESQL
#include "PgTestDatabase.h"
#include "PgTestProxy.h"
#endif

#include <sqlite3.h>
#include <stdexcept>

namespace {

sqlite3* s_opened = nullptr;

int capture(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    s_opened = db;
    return SQLITE_OK;
}

} // namespace

RegisterOutage::RegisterOutage(const TempRegister& reg, qm::Table* table)
{
    if (reg.server()) {
#ifdef QM_WITH_POSTGRESQL
        m_proxy = std::make_unique<PgTestProxy>(reg.server()->port());
        reg.setServerConnection(m_proxy->conninfo(*reg.server()));
#endif
        reg.openWith(table);
        return;
    }
    // The connection opened while the table opens is the table's own.
    s_opened = nullptr;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&capture));
    reg.openWith(table);
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&capture));
    m_db = s_opened;
    if (!m_db) {
        throw std::runtime_error("RegisterOutage: the table opened no connection of its own");
    }
    // A nonzero return from the handler interrupts the running statement, and the interval of 1
    // lets even very short statements meet it.
    sqlite3_progress_handler(m_db, 1, &RegisterOutage::progress, this);
}

RegisterOutage::~RegisterOutage() = default;

int RegisterOutage::progress(void* self)
{
    return static_cast<RegisterOutage*>(self)->m_down ? 1 : 0;
}

void RegisterOutage::down()
{
    m_down = true;
#ifdef QM_WITH_POSTGRESQL
    if (m_proxy) {
        m_proxy->down();
    }
#endif
}

void RegisterOutage::up()
{
    m_down = false;
#ifdef QM_WITH_POSTGRESQL
    if (m_proxy) {
        m_proxy->pass();
    }
#endif
}
