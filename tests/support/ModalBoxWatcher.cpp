/*
 * Looks for an active modal window every 10 ms and deals with it, so that code blocking in a
 * dialog's exec() can be tested from the same thread. This works because exec() runs an event loop
 * of its own, in which the timers still fire. The watcher's poll records a message box, calls the
 * hook and then gives the next queued answer. Separately, whenModal runs one action on one
 * matching window and leaves message boxes alone.
 */
#include "ModalBoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace qmtest {

namespace {

const char* const SeenProperty = "qmtestSeen";

QString captionOf(QAbstractButton* button)
{
    return button ? button->text() : QString();
}

} // namespace

ModalBoxWatcher::ModalBoxWatcher(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalBoxWatcher::poll);
    m_timer.start();
}

ModalBoxWatcher::~ModalBoxWatcher() = default;

void ModalBoxWatcher::answer(Answer how)
{
    m_answers.append(Pending{how, {}});
}

void ModalBoxWatcher::answerButton(const QString& caption)
{
    m_answers.append(Pending{Answer::Enter, caption});
}

QStringList ModalBoxWatcher::texts() const
{
    QStringList result;
    for (const SeenBox& box : m_boxes) {
        result.append(box.text);
    }
    return result;
}

void ModalBoxWatcher::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box && modal && modal->isVisible() && m_closeOtherModals) {
        m_closedWindows.append(modal->windowTitle());
        modal->close();
        return;
    }
    if (!box || !box->isVisible() || box->property(SeenProperty).toBool()) {
        return;
    }
    // Set before the hook and the answer, since either may run the event loop and bring poll back
    // to the same box.
    box->setProperty(SeenProperty, true);

    SeenBox seen;
    seen.caption = box->windowTitle();
    seen.icon = box->icon();
    seen.text = box->text();
    const auto buttons = box->buttons();
    for (QAbstractButton* button : buttons) {
        seen.buttons.append(button->text());
    }
    seen.defaultButton = captionOf(box->defaultButton());
    seen.escapeButton = captionOf(box->escapeButton());
    seen.frameGeometry = box->frameGeometry();
    m_boxes.append(seen);
    if (m_onBox) {
        m_onBox(seen);
    }

    // Taken after the hook has run, so an answer the hook puts into an empty queue serves this
    // very box.
    const Pending pending = m_answers.isEmpty() ? Pending{} : m_answers.takeFirst();
    if (!pending.button.isEmpty()) {
        for (QAbstractButton* button : buttons) {
            // The caption must equal the button's text exactly, including any & in it.
            if (button->text() == pending.button) {
                button->click();
                return;
            }
        }
        qWarning("ModalBoxWatcher: no button \"%s\"; answering with Esc", qPrintable(pending.button));
        QTest::keyClick(box, Qt::Key_Escape);
        return;
    }
    switch (pending.how) {
    case Answer::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Answer::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Answer::CloseBox:
        box->close();
        break;
    }
}

void whenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action, int timeoutMs)
{
    auto* timer = new QTimer(qApp);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool ready = modal && modal->isVisible() && !qobject_cast<QMessageBox*>(modal) && match(modal);
        // A matching window is still accepted when the time is already up; the timeout counts only
        // while there is none.
        if (!ready && elapsed->elapsed() < timeoutMs) {
            return;
        }
        // Stopped before the action, which may run an event loop with the window still up and
        // would then be called again. The timer is deleted later because this code runs inside its
        // own signal.
        timer->stop();
        timer->deleteLater();
        if (ready) {
            action(modal);
        } else {
            qWarning("whenModal: no matching modal window within %d ms", timeoutMs);
        }
    });
    timer->start();
}

} // namespace qmtest
