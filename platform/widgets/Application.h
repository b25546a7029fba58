#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <utility>

class QWidget;

namespace qm {

class DataModule;
class Form;

// The application object: its title, the error box, and the windows and modules it owns.
// Every event handler of every window is entered through run(), so no exception ever unwinds
// through Qt's own frames.
class Application : public QObject
{
    Q_OBJECT

public:
    Application();
    ~Application() override; // destroys what it owns, last created first

    static Application* instance();

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    // Runs a handler. An exception it lets through is shown in the error box and swallowed;
    // returns false in that case. Safe to call without an Application (shows nothing then).
    template <class Handler>
    static bool run(Handler&& handler) noexcept
    {
        try {
            std::forward<Handler>(handler)();
            return true;
        } catch (...) {
            showCurrentException();
            return false;
        }
    }

    // The error box: modal, captioned with the title, stop icon, one OK button.
    static void showError(const QString& message);
    // The message as the error box shows it: "." appended when the last character's code
    // is higher than that of ".".
    static QString errorText(const QString& message);

    // Creates a window owned by the application, stores it in `global` before its creation
    // handler runs, then runs the handler through run(). The first window created becomes
    // the main window. The object exists even when its creation handler failed.
    template <class T>
    T* createForm(T*& global)
    {
        T* form = new T();
        global = form;
        adopt(form);
        if (!m_mainWindow) {
            m_mainWindow = form;
        }
        runCreateHandler(form);
        return form;
    }

    // The same for a data module; it is registered by name (binding references that wait
    // for it) before its creation handler runs.
    template <class T>
    T* createModule(T*& global)
    {
        T* module = new T();
        global = module;
        adopt(module);
        registerModule(module);
        runCreateHandler(module);
        return module;
    }

    QWidget* mainWindow() const;

    // Shows the main window and runs the event loop until it closes. Returns the exit code.
    int exec();

    // Destroys every owned object, last created first (also done by the destructor).
    void destroyOwned();

private:
    static void showCurrentException() noexcept;
    void adopt(QObject* object);
    void registerModule(DataModule* module);
    static void runCreateHandler(Form* form);
    static void runCreateHandler(DataModule* module);

    QString m_title;
    QList<QPointer<QObject>> m_owned;
    QPointer<QWidget> m_mainWindow;
};

} // namespace qm
