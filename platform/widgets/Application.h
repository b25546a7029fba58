#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

class QWidget;

namespace qm {

class DataModule;
class Form;
class WaitIndicator;

// The application object: its title, the error box, and the windows and modules it owns.
// Every event handler of every window is entered through run(), so no exception ever unwinds
// through Qt's own frames. While a register's server is slow to answer, the windows keep
// painting under a busy cursor (WaitIndicator).
class Application : public QObject
{
    Q_OBJECT

    // The class createForm/createModule build: T when given, else the global's own class.
    template <class T, class G> using Created = std::conditional_t<std::is_void_v<T>, G, T>;

public:
    Application();
    ~Application() override; // destroys what it owns, last created first

    static Application* instance();

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    // Runs a handler. An exception it lets through is shown in the error box and swallowed;
    // returns false in that case. Safe to call without an Application (shows nothing then).
    template <class Handler> static bool run(Handler&& handler) noexcept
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
    // the main window; every later one is a dialog of it, kept on top of it by the window
    // system, and is destroyed with it at the latest. The object exists even when its creation
    // handler failed. `global` goes back to nullptr when the object is destroyed, by whatever
    // road, unless it has been pointed elsewhere meanwhile. T may name a class derived from
    // the global's (createForm<Derived>(global)).
    template <class T = void, class G> Created<T, G>* createForm(G*& global)
    {
        auto* form = new Created<T, G>();
        global = form;
        clearOnDestroy(form, global);
        adopt(form);
        if (!m_mainWindow) {
            m_mainWindow = form;
        } else {
            attachToMainWindow(form);
        }
        runCreateHandler(form);
        return form;
    }

    // The same for a data module; it is registered by name (binding references that wait
    // for it) before its creation handler runs.
    template <class T = void, class G> Created<T, G>* createModule(G*& global)
    {
        auto* module = new Created<T, G>();
        global = module;
        clearOnDestroy(module, global);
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
    // The global must outlive the object: a namespace-scope variable or a member that lives
    // longer than the application.
    template <class G> static void clearOnDestroy(QObject* object, G*& global)
    {
        G* const created = global; // taken now: the object is no longer a G once destroyed() comes
        QObject::connect(object, &QObject::destroyed, [&global, created] {
            if (global == created) {
                global = nullptr;
            }
        });
    }

    static void showCurrentException() noexcept;
    void attachToMainWindow(QWidget* form);
    void adopt(QObject* object);
    void registerModule(DataModule* module);
    static void runCreateHandler(Form* form);
    static void runCreateHandler(DataModule* module);

    QString m_title;
    QList<QPointer<QObject>> m_owned;
    QPointer<QWidget> m_mainWindow;
    std::unique_ptr<WaitIndicator> m_waitIndicator;
};

} // namespace qm
