#include "WaitIndicator.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QThread>
#include <utility>

namespace qm {

WaitIndicator::WaitIndicator()
{
    WaitObserver::install(this);
}

WaitIndicator::~WaitIndicator()
{
    if (WaitObserver::installed() == this) {
        WaitObserver::install(nullptr);
    }
    waitEnded();
}

void WaitIndicator::waiting(qint64 elapsedMs)
{
    if (QThread::currentThread() != thread()) {
        return;
    }
    if (!m_holding) {
        m_holding = true;
        qApp->installEventFilter(this);
    }
    if (!m_cursorShown && elapsedMs >= CursorDelayMs) {
        m_cursorShown = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WaitIndicator::waitEnded()
{
    if (!m_holding) {
        return;
    }
    m_holding = false;
    qApp->removeEventFilter(this);
    if (m_cursorShown) {
        m_cursorShown = false;
        QApplication::restoreOverrideCursor();
    }
    // Asked for during the wait, done now that the answer is in: from the event loop, as the
    // window system would have asked.
    for (const QPointer<QObject>& window : std::exchange(m_closesHeld, {})) {
        if (window) {
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
        }
    }
}

bool WaitIndicator::eventFilter(QObject* watched, QEvent* event)
{
    // Closing a window is not input to the window system, so its queue does not hold it: a
    // window closed now would take its table away while its statement is on its way.
    if (event->type() == QEvent::Close && (watched->isWidgetType() || watched->isWindowType())) {
        event->ignore();
        if (!m_closesHeld.contains(watched)) {
            m_closesHeld.append(watched);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qm
