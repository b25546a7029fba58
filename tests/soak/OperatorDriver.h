#pragma once

// Runs a session: takes one step at a time from a source (the random generator, or a recorded
// list), applies it to the model, performs it on the real windows, and compares the two before
// the next step. Steps are taken from the event loop that is running at that moment, so a
// gesture that opens a dialog or a message box is followed by the next step inside that
// dialog's modal loop, as an operator's next key would be.
#include "ActionGenerator.h"
#include "Checker.h"
#include "OperatorModel.h"
#include "SoakWorld.h"
#include "Step.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <optional>

namespace soak {

struct SessionResult
{
    QString problem;      // empty when model and program agreed throughout
    int failedAfter = -1; // index of the last step performed before the difference showed
    Steps steps;          // every step performed, in order
    int skipped = 0;      // steps of a replay that did not apply
    OperatorModel::Tally tally;
};

class OperatorDriver : public QObject
{
    Q_OBJECT

public:
    using Source = std::function<std::optional<Step>(const OperatorModel&, const Screen&)>;

    OperatorDriver(SoakWorld& world, OperatorModel& model, Source source, const QString& logPath = QString());

    SessionResult run();

private:
    void tick();
    void schedule(int ms = 0);
    Screen look() const;
    bool possible(const Step& step, const Screen& screen) const;
    QString perform(const Step& step);
    QString performMain(const Step& step);
    QString performDialog(const Step& step);
    QString answerBox(const QString& how);
    void forceClosed();
    void finish(const QString& problem);

    SoakWorld& m_world;
    OperatorModel& m_model;
    Source m_source;
    Checker m_checker;
    QEventLoop m_loop;
    QList<QPointer<QWidget>> m_gestures; // the modal window each unfinished gesture started in
    SessionResult m_result;
    bool m_ending = false;
    bool m_done = false;
    int m_forced = 0;
    QFile m_log;
    QElapsedTimer m_popupOpened;
    QElapsedTimer m_lastPick;
    std::atomic<int> m_ticks{0};
    static constexpr int HangSeconds = 120;
};

} // namespace soak
