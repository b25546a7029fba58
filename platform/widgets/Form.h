#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

class QAbstractButton;

namespace qm {

// Base of every window. Provides the keyboard behaviour the whole program shares:
// - an accelerator (Alt+letter from a caption's "&") presses its button without moving the
//   focus, and so does the letter alone while the focused control takes no typed characters
//   (a button, a grid), but only while that button can take the focus (visible and enabled);
// - Esc presses the first cancel button, in the order they were added, that can take the focus;
// - Enter and Space press the focused button; Enter does nothing elsewhere (no default button);
// - no automatic default button, and QDialog's own Esc/Enter handling is replaced by the above.
// Closing by any road (close(), close box, Alt+F4) runs onClose(); a handler that throws shows
// the error box and keeps the window open. With closeFreesForm() the form deletes itself once
// closed (after its modal loop has ended).
class Form : public QDialog
{
    Q_OBJECT

public:
    explicit Form(QWidget* parent = nullptr);
    ~Form() override;

    // Creation handler (FormCreate); run by Application::createForm after the controls are built.
    virtual void onCreate() {}

    // Call once after setupUi(): scans the buttons' captions and installs the key routing.
    void installKeyRouting();
    void addCancelButton(QAbstractButton* button);

    // Shows the form modally; returns when it has closed.
    int showModal();

    // Moves the focus, failing with "Cannot focus a disabled or invisible window" when the
    // control or one of its parents is hidden or disabled.
    static void focusControl(QWidget* control);

protected:
    // Close handler (FormClose). Set freeOnClose to have the form delete itself once closed.
    virtual void onClose(bool& freeOnClose) { (void)freeOnClose; }

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<QAbstractButton>> m_cancelButtons;
    bool m_freeOnClose = false;
};

} // namespace qm
