#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <functional>

// Calls `then` once, right after the next paint of the watched widget has finished: the moment
// a benchmark counts as "shown".
class AfterPaint : public QObject
{
public:
    AfterPaint(QWidget* widget, std::function<void()> then) : QObject(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [then = std::move(m_then)] { then(); });
            m_then = nullptr;
        }
        return false;
    }

private:
    std::function<void()> m_then;
};
