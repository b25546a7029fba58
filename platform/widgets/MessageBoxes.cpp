#include "MessageBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace qm::MessageBoxes {

namespace {

// A message box settles its size only as it is shown; it is centred on the screen each time it
// takes a size, before the window system maps it, so it never shows up anywhere else first.
class ScreenCentring : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* box = static_cast<QWidget*>(watched);
            if (QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen()) {
                QRect frame = box->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                box->move(frame.topLeft());
            }
        }
        return false;
    }
};

int execCentred(QMessageBox& box)
{
    box.setObjectName(QStringLiteral("qmMessageBox"));
    // Messages quote what the operator typed; never let that be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Title and close box only, as a message box has.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    ScreenCentring centring;
    box.installEventFilter(&centring);
    // The window that was in use gets the activation (and so its focused control) back at once,
    // as the operator expects, instead of whenever the window system gets round to it; the
    // handler that showed the box may go on moving the focus right away.
    const QPointer<QWidget> previous = QApplication::activeWindow();
    const int result = box.exec();
    if (previous && previous->isVisible() && QApplication::activeWindow() != previous) {
        QApplication::setActiveWindow(previous);
    }
    return result;
}

} // namespace

void warning(const QString& message)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), message);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    execCentred(box);
}

void error(const QString& caption, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, caption, message);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    execCentred(box);
}

bool confirm(const QString& message)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), message);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    execCentred(box);
    return box.clickedButton() == ok;
}

} // namespace qm::MessageBoxes
