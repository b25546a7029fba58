#include "MessageBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace qm::MessageBoxes {

namespace {

int execCentred(QMessageBox& box)
{
    box.setObjectName(QStringLiteral("qmMessageBox"));
    // Messages quote what the operator typed; never let that be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Parentless, so Qt would place it anywhere; the operator expects it in the screen's middle.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        box.move(frame.topLeft());
    }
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
