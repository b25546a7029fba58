#pragma once

#include <QByteArray>
#include <QList>
#include <QVariant>

namespace qm {

// One row as the cursor holds it. Values are indexed by Field::storageIndex(); a null
// QVariant is an empty (null) field. key is the stored Codigo, 0 for a record not yet stored.
struct Record
{
    qint64 key = 0;
    QList<QVariant> values;
    // Set by Insert for the new record in hand: every Post of it carries the same id, so a store
    // that lost the answer to an earlier Post can tell whether that one was stored.
    QByteArray saveId;
};

// The rows a grid shows: consecutive records in table order, with the current one at
// index `current` (-1 when there is no current record). In edit or insert state the
// current row holds the record in hand, not the stored one.
struct RecordWindow
{
    QList<Record> rows;
    int current = -1;
};

} // namespace qm
