#pragma once

// Chooses the next random gesture of the operator, or the next write of another program, from
// what the screen shows and what the model says is open. Every choice is one the operator
// could make at that moment, so a recorded run replays step for step.
#include "OperatorModel.h"
#include "Step.h"

#include <QRandomGenerator>

namespace soak {

struct Screen
{
    Sight sight;
    bool scrollBar = false; // the grid's vertical scroll bar is shown
    int scrollMaximum = 0;
    int columns = 0;        // columns of the grid
    bool rowsBelow = false; // the grid has room below its last row
    int writers = 0;        // other programs that can write
    QStringList barParts;   // parts of the scroll bar there is room to click
};

class ActionGenerator
{
public:
    explicit ActionGenerator(quint32 seed) : m_random(seed) {}

    Step next(const OperatorModel& model, const Screen& screen);
    // A gesture that brings the program back to its main window (a box answered, a dialog
    // closed); none once it is there.
    static std::optional<Step> windDown(const OperatorModel& model);

private:
    Step writer(const OperatorModel& model, const Screen& screen);
    Step mainWindow(const OperatorModel& model, const Screen& screen);
    Step dialog(const OperatorModel& model);
    Step text(const OperatorModel& model);
    QString pick(const QStringList& list);
    bool chance(int percent) { return int(m_random.bounded(100)) < percent; }

    QRandomGenerator m_random;
    qint64 m_seq = 1000; // sample passengers the other programs write
};

} // namespace soak
