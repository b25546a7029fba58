#pragma once

#include "Application.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <initializer_list>

class QAbstractButton;
class QKeyEvent;
class QLabel;

namespace qm {

// Base of every window. Provides the keyboard behaviour the whole program shares:
// - an accelerator (Alt+letter from a caption's "&") presses its button without moving the
//   focus, and so does the letter alone while the focused control takes no typed characters
//   (a button, a grid), but only while that button can take the focus (visible and enabled);
// - Esc presses the first cancel button, in the order they were added, that can take the focus;
// - Enter and Space press the focused button; Enter does nothing elsewhere (no default button);
// - with a button focused, the arrow keys move the focus among the controls that share its
//   parent, in tab order, wrapping around;
// - no automatic default button, and QDialog's own Esc/Enter handling is replaced by the above;
// - a mouse press on a button or a drop-down list counts only when it actually got the focus, so
//   a control that refuses to let the focus go (a bound edit holding an invalid text) also stops
//   the click, and no list drops down behind the error it shows.
// Closing by any road (close(), close box, Alt+F4, done()) runs onClose(); a handler that throws
// shows the error box and keeps the window open. With closeFreesForm() the form deletes itself
// once closed (after its modal loop has ended). The form is centred on its screen when first
// shown.
class Form : public QDialog
{
    Q_OBJECT

public:
    enum class BorderStyle
    {
        Sizeable, // ordinary resizable frame with system menu, minimise and maximise boxes
        Dialog    // fixed size, system menu and close box only
    };

    explicit Form(QWidget* parent = nullptr);
    ~Form() override;

    // Creation handler (FormCreate); run by Application::createForm after the controls are built.
    virtual void onCreate() {}

    // Call once after setupUi(): turns off the automatic default button of every push button.
    // The key routing itself is active from construction on.
    void installKeyRouting();
    void addCancelButton(QAbstractButton* button);

    // Dialog fixes the current size; change it later with setFixedSize().
    void setBorderStyle(BorderStyle style);

    bool closeFreesForm() const { return m_freeOnClose; }
    void setCloseFreesForm(bool on) { m_freeOnClose = on; }

    // Shows the form modally; returns when it has closed.
    int showModal();

    // Moves the focus, failing with "Cannot focus a disabled or invisible window" when the
    // control or one of its parents is hidden or disabled.
    static void focusControl(QWidget* control);
    // Whether focusControl() would accept the control.
    static bool canFocus(const QWidget* control);

    void setVisible(bool visible) override;
    void done(int result) override;

protected:
    // Close handler (FormClose). Set freeOnClose to have the form delete itself once closed.
    virtual void onClose(bool& freeOnClose) { (void)freeOnClose; }

    // Connects a signal to an event handler of this window, entered through Application::run so
    // that an error shows the error box and the window stays open.
    template <class Sender, class Signal, class Window>
    void onEvent(Sender* sender, Signal signal, void (Window::*handler)())
    {
        auto* window = static_cast<Window*>(this);
        connect(sender, signal, this, [window, handler] { Application::run([&] { (window->*handler)(); }); });
    }

    // Captions size themselves to their text and end at the same column, right-aligned against
    // their inputs, whatever the font's widths.
    static void alignCaptionsAt(int right, std::initializer_list<QLabel*> labels);

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct KeyAction
    {
        QAbstractButton* press = nullptr;
        QWidget* focus = nullptr;
        Qt::FocusReason reason = Qt::OtherFocusReason;
        bool swallow = false; // taken, with nothing to do
        explicit operator bool() const { return press || focus || swallow; }
    };

    KeyAction routeKey(const QKeyEvent* event) const;
    void perform(const KeyAction& action);
    QAbstractButton* acceleratorButton(int key) const;
    QAbstractButton* firstCancelButton() const;
    KeyAction arrowMove(QAbstractButton* from, bool forward) const;

    QList<QPointer<QAbstractButton>> m_cancelButtons;
    bool m_freeOnClose = false;
    bool m_closing = false;
    int m_requestedResult = -1;
    bool m_positioned = false;
};

} // namespace qm
