#pragma once

// A connection of the test's own to the register file, beside the program's: it reads what the
// file really holds, and writes as another program would. Statements take bound values only.
#include "StoredRegister.h"

#include <QString>
#include <QVariantList>

struct sqlite3;

namespace soak {

class SqlFile : public StoredRegister
{
public:
    explicit SqlFile(const QString& filePath);
    ~SqlFile() override;
    SqlFile(const SqlFile&) = delete;
    SqlFile& operator=(const SqlFile&) = delete;

    // Runs one statement; the first column of its first row, if any. Throws std::runtime_error.
    QVariant run(const QString& sql, const QVariantList& values = {});

    std::map<qint64, Values> passengers() override;
    QString integrity() override; // SQLite's integrity_check

private:
    sqlite3* m_db = nullptr;
};

} // namespace soak
