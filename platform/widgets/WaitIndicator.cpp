#include "WaitIndicator.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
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
    if (!m_holding || QThread::currentThread() != thread()) {
        return;
    }
    m_holding = false;
    qApp->removeEventFilter(this);
    if (m_cursorShown) {
        m_cursorShown = false;
        QApplication::restoreOverrideCursor();
    }
    // Asked for during the wait, delivered now that the answer is in, in the order it came:
    // from the event loop, as the window system would have delivered it.
    for (const Held& held : std::exchange(m_held, {})) {
        if (!held.receiver) {
            continue;
        }
        if (held.event) {
            QCoreApplication::postEvent(held.receiver, held.event->clone());
        } else {
            QObject* receiver = held.receiver;
            QMetaObject::invokeMethod(
                receiver,
                [receiver] {
                    if (auto* widget = qobject_cast<QWidget*>(receiver)) {
                        widget->close();
                    } else if (auto* window = qobject_cast<QWindow*>(receiver)) {
                        window->close();
                    }
                },
                Qt::QueuedConnection);
        }
    }
}

bool WaitIndicator::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
        // Closing a window is not input to the window system, so its queue does not hold it: a
        // window closed now would take its table away while its statement is on its way.
        if (watched->isWidgetType() || watched->isWindowType()) {
            event->ignore();
            const bool asked = std::any_of(m_held.cbegin(), m_held.cend(), [&](const Held& held) {
                return !held.event && held.receiver == watched;
            });
            if (!asked) {
                m_held.append(Held{watched, nullptr});
            }
            return true;
        }
        break;
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
        m_held.append(Held{watched, std::shared_ptr<QEvent>(event->clone())});
        return true;
    default:
        if (event->isInputEvent()) {
            m_held.append(Held{watched, std::shared_ptr<QEvent>(event->clone())});
            return true;
        }
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qm
