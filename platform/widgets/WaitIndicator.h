#pragma once

#include "data/WaitObserver.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

namespace qm {

// Keeps the windows alive while the program waits for a server: they repaint, timers run and
// the accessibility bus is answered, and once the wait has lasted a moment the busy cursor shows.
// The operator's keys and clicks stay in the window system's queue until the answer has come;
// input that reaches the windows by another road (sent by a program, a shortcut, an input
// method) and a request to close a window are kept and delivered then. So nothing the operator
// asks for starts while a statement is on its way. Installed by the application object for the
// thread that runs the windows; waits of other threads go on without it.
class WaitIndicator : public QObject, public WaitObserver
{
public:
    static constexpr int CursorDelayMs = 200;

    WaitIndicator();
    ~WaitIndicator() override;

    void waiting(qint64 elapsedMs) override;
    void waitEnded() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held
    {
        QPointer<QObject> receiver;
        std::shared_ptr<QEvent> event; // null: a request to close the receiver
    };

    bool m_holding = false;
    bool m_cursorShown = false;
    QList<Held> m_held;
};

} // namespace qm
