#pragma once

#include "Rotation.h"
#include "SnapshotCopy.h"
#include "data/TableSchema.h"

#include <QDate>
#include <QString>

namespace qm::backup {

// One day's backup: a verified copy of the register as FOLDER/pasajero-YYYY-MM-DD.db (of a
// server's register, FOLDER/pasajero-servidor-YYYY-MM-DD.db), then the rotation of the folder's
// daily copies of the same kind. Other programs go on working on the register meanwhile.
// Nothing in the folder changes unless the new copy passed its checks, and a failure leaves the
// earlier copies as they were.
class DailyBackup
{
public:
    struct Options
    {
        int waitMs = 60000; // how long another program's lock is waited for
        SnapshotCopy::Pace pace;
        // The copy's own file with the server's connection string, read in place of the desk's
        // pasajero.servidor (see RegisterArgument::withServerSettings); empty to read that one.
        QString serverSettings;
    };

    struct Result
    {
        QString copyPath;
        qint64 passengers = 0;
        Rotation::Result rotation;
    };

    // `today` names the copy and anchors the rotation. Throws qm::Error with one line that names
    // the register or the folder and what is wrong.
    static Result run(const QString& registerPath, const QString& folder, const QDate& today,
                      const TableSchema& schema, const Options& options);
};

} // namespace qm::backup
