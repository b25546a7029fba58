#pragma once

#include <memory>

namespace qm {
class Table;
}
class TempRegister;
class PgTestProxy;
struct sqlite3;

// Takes a test register away from a table and gives it back, on either store: on a file every
// statement of the table's own connection fails, as a failing disk would; on a server the table
// reaches it through a proxy that goes down, as a stopped server does (connecting is refused).
//
//   TempRegister reg(rows);
//   RegisterOutage outage(reg, md->tPasajero);  // opens the table, instead of reg.openWith()
//   outage.down();  ...  outage.up();
class RegisterOutage
{
public:
    RegisterOutage(const TempRegister& reg, qm::Table* table);
    ~RegisterOutage();
    RegisterOutage(const RegisterOutage&) = delete;
    RegisterOutage& operator=(const RegisterOutage&) = delete;

    void down();
    void up();

private:
    static int progress(void* self);

    std::unique_ptr<PgTestProxy> m_proxy;
    sqlite3* m_db = nullptr;
    bool m_down = false;
};
