#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace qmtest {

// What a message box showed when it came up.
struct SeenBox
{
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QStringList buttons; // captions, in the order shown
    QString defaultButton;
    QString escapeButton;
    QRect frameGeometry; // on the screen
};

// Answers every modal message box that comes up while it lives, from a timer, and records
// what each one showed. Answers are taken from a queue in order; once it is empty a box is
// answered with Enter (its default button). With closeOtherModals set it also closes any other
// modal window (a dialog a button opens), noting its caption, so a test about something else
// never hangs on it.
class ModalBoxWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Answer
    {
        Enter,   // the default button
        Escape,  // the escape button
        CloseBox // the window's close box
    };

    explicit ModalBoxWatcher(QObject* parent = nullptr);
    ~ModalBoxWatcher() override;

    void answer(Answer how);
    void answerButton(const QString& caption); // presses the button with this caption

    // Called with each box as it is recorded, before it is answered (to look at the world
    // while the box is up).
    void setOnBox(std::function<void(const SeenBox&)> hook) { m_onBox = std::move(hook); }

    const QList<SeenBox>& boxes() const { return m_boxes; }
    qsizetype count() const { return m_boxes.size(); }
    SeenBox last() const { return m_boxes.isEmpty() ? SeenBox{} : m_boxes.last(); }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

    void setCloseOtherModals(bool on) { m_closeOtherModals = on; }
    const QStringList& closedWindows() const { return m_closedWindows; }

private:
    struct Pending
    {
        Answer how = Answer::Enter;
        QString button;
    };

    void poll();

    QTimer m_timer;
    QList<SeenBox> m_boxes;
    QList<Pending> m_answers;
    std::function<void(const SeenBox&)> m_onBox;
    bool m_closeOtherModals = false;
    QStringList m_closedWindows;
};

// Runs action on the first active modal widget (not a message box) that match accepts, as soon
// as it is up. Use it to drive a modal dialog whose exec() the test is about to call.
void whenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> action,
               int timeoutMs = 10000);

template <class T> void whenModal(std::function<void(T*)> action, int timeoutMs = 10000)
{
    whenModal([](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
              [action = std::move(action)](QWidget* w) { action(dynamic_cast<T*>(w)); }, timeoutMs);
}

} // namespace qmtest
