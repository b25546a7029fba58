/*
 * Turns the notices of a data source into words appended to events, in the order they arrive, and
 * writes the pending texts into their fields when updateData is called.
 */
#include "RecordingLink.h"

#include "data/Field.h"
#include "data/Table.h"

void RecordingLink::recordMoved(int hint)
{
    switch (hint) {
    case MoveToFirst:
        events << QStringLiteral("moved:first");
        break;
    case MoveToLast:
        events << QStringLiteral("moved:last");
        break;
    case MoveToCenter:
        events << QStringLiteral("moved:center");
        break;
    default:
        events << QStringLiteral("moved:%1").arg(hint);
    }
}

void RecordingLink::recordChanged(qm::Field* field)
{
    events << QStringLiteral("record:%1").arg(field ? field->fieldName() : QStringLiteral("*"));
}

void RecordingLink::updateData()
{
    events << QStringLiteral("update");
    if (pending.isEmpty() || !table()) {
        return;
    }
    // Loops over a copy, because removing entries from pending would invalidate a loop over it.
    // QHash gives the fields in no fixed order.
    const QHash<QString, QString> texts = pending;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        table()->fieldByName(it.key())->setText(it.value()); // a failure leaves the text pending
        pending.remove(it.key());
    }
}
