#pragma once

#include "data/DataLink.h"

#include <QHash>
#include <QString>
#include <QStringList>

// A data link that writes down what its data source tells it, as short words:
// "active", "state", "moved:first" / "moved:last" / "moved:center" / "moved:<n>", "dataset",
// "record:<field name>" (or "record:*" for several), "layout", "update".
// Texts put in `pending` (field name -> text) are written into their fields when the table asks
// links to write pending changes, the way a bound edit does, and then forgotten.
class RecordingLink : public qm::DataLink
{
public:
    QStringList events;
    QHash<QString, QString> pending;

    QStringList take()
    {
        QStringList taken = events;
        events.clear();
        return taken;
    }

protected:
    void activeChanged() override { events << QStringLiteral("active"); }
    void stateChanged() override { events << QStringLiteral("state"); }
    void recordMoved(int hint) override;
    void dataSetChanged() override { events << QStringLiteral("dataset"); }
    void recordChanged(qm::Field* field) override;
    void layoutChanged() override { events << QStringLiteral("layout"); }
    void updateData() override;
};
