#pragma once

#include "DailyBackup.h"
#include "data/TableSchema.h"

#include <QDateTime>
#include <QString>

namespace qm::backup {

// Puts a copy's passengers back into the live register while programs keep it open.
//
// The copy is checked first and refused, the register untouched, when it is not a whole
// register. The register as it is goes to a safety copy beside the copy
// (pasajero-antes-de-restaurar-YYYY-MM-DD-HHMMSS.db, never rotated away), so a wrong restore
// can be undone by restoring that. Then one transaction makes the register's rows those of the
// copy: rows missing from the copy are deleted, rows that differ take the copy's values, rows
// only in the copy are added, and every row the copy has alike is left alone. For open programs
// this is another program's change like any other: they show it at their next move, and an
// edit in hand on a row it changed or deleted is refused at Post.
//
// No Codigo is given twice: the register's counter of codes never goes down, so a passenger
// added after the restore never gets the code of one stored after the copy was taken.
class Restore
{
public:
    struct Result
    {
        qint64 passengers = 0;
        QString safetyCopyPath;
    };

    static QString safetyCopyName(const QDateTime& when);
    // safetyCopyName(), with "-2", "-3"... added while a file of that name is in the folder.
    static QString freeSafetyName(const QString& folder, const QDateTime& now);

    // Throws qm::Error with one line naming the copy or the register and what is wrong.
    // registerPath is a register file, a pasajero.servidor naming a server (ServerRestore), or a
    // datos folder holding one of the two (RegisterArgument).
    static Result run(const QString& copyPath, const QString& registerPath, const QDateTime& now,
                      const TableSchema& schema, const DailyBackup::Options& options);

private:
    static Result intoFile(const QString& copyPath, const QString& registerPath, const QDateTime& now,
                           const TableSchema& schema, const DailyBackup::Options& options);
};

} // namespace qm::backup
