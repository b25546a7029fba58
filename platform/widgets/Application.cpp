#include "Application.h"

#include "Form.h"
#include "MessageBoxes.h"
#include "WaitIndicator.h"
#include "data/ComponentRegistry.h"
#include "data/DataModule.h"
#include "data/Error.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QWidget>

namespace qm {

namespace {

Application* s_instance = nullptr;

// The windows are laid out for a classic 11-pixel sans serif. Liberation Sans has the same
// metrics as the classic Windows sans faces, so the fixed geometry of the forms holds.
QFont applicationFont()
{
    QFont font;
    const QStringList families = QFontDatabase::families();
    const QStringList preferred{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Arial"), QStringLiteral("Helvetica")};
    bool found = false;
    for (const QString& family : preferred) {
        if (families.contains(family, Qt::CaseInsensitive)) {
            font.setFamily(family);
            found = true;
            break;
        }
    }
    if (!found) {
        font.setFamily(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPixelSize(11);
    return font;
}

bool haveWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

Application::Application()
{
    s_instance = this;
    if (haveWidgets()) {
        QApplication::setFont(applicationFont());
        m_waitIndicator = std::make_unique<WaitIndicator>();
    }
}

Application::~Application()
{
    // Closing the tables may wait on a server; nothing of the windows being torn down may run
    // meanwhile.
    m_waitIndicator.reset();
    destroyOwned();
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

Application* Application::instance()
{
    return s_instance;
}

void Application::setTitle(const QString& title)
{
    m_title = title;
    // The application name is what the window system groups the taskbar entries under. The
    // display name is left alone: Qt would append it to every window's own caption.
    QCoreApplication::setApplicationName(title);
}

QString Application::errorText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + QLatin1Char('.');
    }
    return message;
}

void Application::showError(const QString& message)
{
    if (!haveWidgets()) {
        qWarning("%s", qPrintable(errorText(message)));
        return;
    }
    const QString caption = s_instance ? s_instance->title() : QCoreApplication::applicationName();
    MessageBoxes::error(caption, errorText(message));
}

void Application::showCurrentException() noexcept
{
    QString message;
    try {
        throw;
    } catch (const Error& error) {
        message = error.message();
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("An unexpected error occurred");
    }
    try {
        if (s_instance) {
            showError(message);
        } else {
            qWarning("%s", qPrintable(errorText(message)));
        }
    } catch (...) {
        // Showing the box itself failed (out of memory); there is nobody left to tell.
    }
}

void Application::adopt(QObject* object)
{
    m_owned.removeAll(nullptr);
    m_owned.append(object);
}

void Application::attachToMainWindow(QWidget* form)
{
    // A window parented to the main window is transient for it: the window system keeps it
    // above the main window, gives it no minimise or maximise box and never leaves the blocked
    // main window alone on the screen. The form's own flags (a dialog frame) stay as they are.
    form->setParent(m_mainWindow, form->windowFlags());
}

void Application::registerModule(DataModule* module)
{
    ComponentRegistry::instance().registerModule(module);
}

void Application::runCreateHandler(Form* form)
{
    run([form] { form->onCreate(); });
}

void Application::runCreateHandler(DataModule* module)
{
    run([module] { module->onCreate(); });
}

QWidget* Application::mainWindow() const
{
    return m_mainWindow;
}

int Application::exec()
{
    QWidget* window = m_mainWindow;
    if (!window) {
        return 0;
    }
    // The run ends when the main window closes, by whatever road, and at no other time: a
    // message box closing before the main window is shown must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (auto* form = qobject_cast<Form*>(window)) {
        connect(form, &QDialog::finished, qApp, &QCoreApplication::quit);
    }
    connect(window, &QObject::destroyed, qApp, &QCoreApplication::quit);
    window->show();
    return QApplication::exec();
}

void Application::destroyOwned()
{
    // Last created first: the data module goes before the main window, so the table is closed
    // while the windows that show it still exist.
    while (!m_owned.isEmpty()) {
        QPointer<QObject> object = m_owned.takeLast();
        delete object.data();
    }
}

} // namespace qm
