#include "Form.h"

#include "Application.h"
#include "DataGrid.h"
#include "data/Error.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace qm {

namespace {

// The key of the letter a caption marks with "&" ("&&" is a literal ampersand); 0 if none.
int mnemonicKey(const QString& caption)
{
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&')) {
            continue;
        }
        if (caption.at(i + 1) == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption.at(i + 1).toUpper().unicode();
    }
    return 0;
}

// Controls that make no use of typed characters, so a letter alone may press a button.
bool takesNoCharacters(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const DataGrid*>(widget);
}

bool isArrowButton(const QWidget* widget)
{
    // Radio buttons keep Qt's own arrow handling, which moves the check within their group.
    return qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QRadioButton*>(widget);
}

} // namespace

Form::Form(QWidget* parent) : QDialog(parent)
{
    setSizeGripEnabled(false);
    // Routing keys from the application's filter lets the form see a key before Qt's shortcut
    // map, which would otherwise turn a caption's "&" into a delayed click that steals the focus.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

Form::~Form()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

void Form::installKeyRouting()
{
    const auto buttons = findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void Form::addCancelButton(QAbstractButton* button)
{
    if (button && !m_cancelButtons.contains(button)) {
        m_cancelButtons.append(button);
    }
}

void Form::alignCaptionsAt(int right, std::initializer_list<QLabel*> labels)
{
    for (QLabel* label : labels) {
        const QSize hint = label->sizeHint();
        const int height = std::max(label->height(), hint.height());
        label->setGeometry(right - hint.width(), label->y(), hint.width(), height);
    }
}

void Form::setBorderStyle(BorderStyle style)
{
    switch (style) {
    case BorderStyle::Sizeable:
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        break;
    case BorderStyle::Dialog:
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
        setFixedSize(size());
        break;
    }
}

int Form::showModal()
{
    // Once the modal loop ends, the window that opened it is the active one again at once, with
    // its focused control, rather than whenever the window system gets round to it.
    const QPointer<QWidget> previous = QApplication::activeWindow();
    const int result = exec();
    if (previous && previous->isVisible() && QApplication::activeWindow() != previous) {
        QApplication::setActiveWindow(previous);
    }
    return result;
}

bool Form::canFocus(const QWidget* control)
{
    if (!control) {
        return false;
    }
    const QWidget* window = control->window();
    return control->isVisibleTo(window) && control->isEnabledTo(window) && !control->isHidden() &&
           window->isEnabled();
}

void Form::focusControl(QWidget* control)
{
    if (!canFocus(control)) {
        throw Error(QStringLiteral("Cannot focus a disabled or invisible window"));
    }
    control->setFocus(Qt::OtherFocusReason);
}

void Form::setVisible(bool visible)
{
    if (visible && !m_positioned && isWindow()) {
        m_positioned = true;
        if (!testAttribute(Qt::WA_Moved)) {
            if (QScreen* screen = this->screen()) {
                QRect frame = frameGeometry(); // before the first show, without the frame on most systems
                frame.moveCenter(screen->availableGeometry().center());
                move(frame.topLeft());
            }
        }
    }
    QDialog::setVisible(visible);
    // A dialog of the window in use takes over at once, with its first control focused, rather
    // than whenever the window system gets round to it: keys typed right after the dialog came
    // up belong to it, not to the window underneath.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (visible && isWindow() && owner && QApplication::activeWindow() == owner) {
        QApplication::setActiveWindow(this);
    }
}

void Form::done(int result)
{
    if (m_closing || !isVisible()) {
        QDialog::done(m_requestedResult >= 0 ? m_requestedResult : result);
        return;
    }
    // Ending the dialog is one more road to closing it, so it goes through the close handler.
    m_requestedResult = result;
    close();
    m_requestedResult = -1;
}

void Form::closeEvent(QCloseEvent* event)
{
    bool freeOnClose = m_freeOnClose;
    if (!Application::run([&] { onClose(freeOnClose); })) {
        event->ignore();
        return;
    }
    m_closing = true;
    QDialog::closeEvent(event);
    m_closing = false;
    if (event->isAccepted() && freeOnClose) {
        deleteLater();
    }
}

void Form::keyPressEvent(QKeyEvent* event)
{
    if (const KeyAction action = routeKey(event)) {
        event->accept();
        perform(action);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // QDialog would reject or press a default button here; this program has neither.
        event->ignore();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool Form::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != this) {
            break;
        }
        QWidget* focused = focusWidget();
        if (widget != this && widget != focused) {
            break; // propagating to a parent; the focused control's turn decided already
        }
        const KeyAction action = routeKey(static_cast<QKeyEvent*>(event));
        if (!action) {
            break;
        }
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            perform(action);
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A button, or a list that drops down on a press.
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control || (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control)) ||
            control->window() != this || !(control->focusPolicy() & Qt::ClickFocus)) {
            break;
        }
        // Qt has tried to give the control the focus by now. When the control that had it
        // refused to let it go, the press is dropped.
        if (focusWidget() != control) {
            return true;
        }
        break;
    }
    case QEvent::FocusIn: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget == this || widget->window() != this) {
            break;
        }
        // Enter and Space act on the focused button, so the focus is always drawn, not only
        // after a Tab as Qt does by default (it clears this on every other focus change).
        setAttribute(Qt::WA_KeyboardFocusChange);
        auto* button = qobject_cast<QPushButton*>(widget);
        if (button && button->autoDefault()) {
            button->setAutoDefault(false);
        }
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

Form::KeyAction Form::routeKey(const QKeyEvent* event) const
{
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    QWidget* focused = focusWidget();
    auto* focusedButton = qobject_cast<QAbstractButton*>(focused);

    switch (event->key()) {
    case Qt::Key_Escape:
        if (modifiers == Qt::NoModifier) {
            return KeyAction{firstCancelButton()};
        }
        return {};
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focusedButton && focusedButton->isEnabled() &&
            !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            return KeyAction{focusedButton};
        }
        return {};
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (modifiers == Qt::NoModifier && isArrowButton(focused)) {
            return arrowMove(focusedButton, event->key() == Qt::Key_Right || event->key() == Qt::Key_Down);
        }
        return {};
    default:
        break;
    }

    if (event->key() <= 0 || event->key() > 0xffff ||
        (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        return {};
    }
    if ((modifiers & Qt::AltModifier) || takesNoCharacters(focused)) {
        if (QAbstractButton* button = acceleratorButton(event->key())) {
            return KeyAction{button};
        }
    }
    // Alt with a character that presses no button is no typing: an edit must not take it.
    if ((modifiers & Qt::AltModifier) && !event->text().isEmpty() && event->text().at(0).isPrint()) {
        KeyAction taken;
        taken.swallow = true;
        return taken;
    }
    return {};
}

void Form::perform(const KeyAction& action)
{
    if (action.focus) {
        action.focus->setFocus(action.reason);
    }
    if (action.press) {
        action.press->click();
    }
}

QAbstractButton* Form::acceleratorButton(int key) const
{
    const auto buttons = findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        // A dialog of this window is a child of it too; its buttons are not this window's.
        if (button->window() == this && mnemonicKey(button->text()) == key && canFocus(button)) {
            return button;
        }
    }
    return nullptr;
}

QAbstractButton* Form::firstCancelButton() const
{
    for (const QPointer<QAbstractButton>& button : m_cancelButtons) {
        if (button && canFocus(button)) {
            return button;
        }
    }
    return nullptr;
}

Form::KeyAction Form::arrowMove(QAbstractButton* from, bool forward) const
{
    // The ring: the controls sharing the button's parent that can take the focus, in tab order.
    QWidget* parent = from->parentWidget();
    QList<QWidget*> ring{from};
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain()) {
        if (w->parentWidget() == parent && w->focusPolicy() != Qt::NoFocus && canFocus(w)) {
            ring.append(w);
        }
    }
    KeyAction action;
    if (ring.size() > 1) {
        action.focus = forward ? ring.at(1) : ring.last();
        action.reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    } else {
        action.focus = from; // nothing to move to; the key is still taken
    }
    return action;
}

} // namespace qm
