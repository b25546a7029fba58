#include "ModalBoxWatcher.h"
#include "Wine.h"
#include "data/ComponentRegistry.h"
#include "data/DataModule.h"
#include "data/Error.h"
#include "widgets/Application.h"
#include "widgets/Form.h"

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <stdexcept>

namespace {

QStringList g_events; // what happened, in order, across the objects below

class ProbeForm : public qm::Form
{
public:
    ProbeForm(std::function<QObject*()> global, const QString& name, bool fail)
        : m_global(std::move(global)), m_fail(fail)
    {
        setObjectName(name);
    }
    ~ProbeForm() override { g_events.append("destroy " + objectName()); }

    void onCreate() override
    {
        g_events.append(QString("create %1 global=%2").arg(objectName()).arg(m_global() == this));
        if (m_fail) {
            throw qm::Error("form failed");
        }
    }

private:
    std::function<QObject*()> m_global;
    bool m_fail;
};

class MainForm;
class FailingForm;
MainForm* g_main = nullptr;
FailingForm* g_other = nullptr;

class MainForm : public ProbeForm
{
public:
    MainForm() : ProbeForm([] { return static_cast<QObject*>(g_main); }, "formMain", false) {}
};

class FailingForm : public ProbeForm
{
public:
    FailingForm() : ProbeForm([] { return static_cast<QObject*>(g_other); }, "formOther", true) {}
};

class ProbeModule : public qm::DataModule
{
public:
    ProbeModule()
    {
        setObjectName("md");
        auto* component = new QObject(this);
        component->setObjectName("dbtProbe");
    }
    ~ProbeModule() override { g_events.append("destroy md"); }

    void onCreate() override;
};

ProbeModule* g_md = nullptr;
QObject* g_bound = nullptr;

class PlainDialog : public qm::Form
{
public:
    PlainDialog()
    {
        resize(200, 100);
        setBorderStyle(BorderStyle::Dialog);
    }
};

class DerivedDialog : public PlainDialog
{
};

PlainDialog* g_dialog = nullptr;

void ProbeModule::onCreate()
{
    g_events.append(QString("create md global=%1 bound=%2").arg(g_md == this).arg(g_bound != nullptr));
    throw std::runtime_error("table could not be opened");
}

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void init() { g_events.clear(); }

    void errorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "tPasajero: Dataset not in edit or insert mode"
                                << "tPasajero: Dataset not in edit or insert mode.";
        QTest::newRow("digit") << "BDE error $2108"
                               << "BDE error $2108.";
        QTest::newRow("period") << "Done."
                                << "Done.";
        QTest::newRow("closing parenthesis") << "a (b)"
                                             << "a (b)";
        QTest::newRow("quote") << "'32/13/2024' is not a valid date"
                               << "'32/13/2024' is not a valid date.";
        QTest::newRow("ends in quote") << "Field 'Código'"
                                       << "Field 'Código'";
        QTest::newRow("blank") << "trailing "
                               << "trailing ";
        QTest::newRow("comma and dash") << "a,b-"
                                        << "a,b-";
        QTest::newRow("slash is above the period") << "datos/"
                                                   << "datos/.";
        QTest::newRow("line break") << "two\nlines\n"
                                    << "two\nlines\n";
        QTest::newRow("accented letter") << "Línea aérea"
                                         << "Línea aérea.";
        QTest::newRow("empty") << ""
                               << "";
    }

    void errorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(qm::Application::errorText(message), shown);
    }

    void runShowsAndSwallows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("qm::Error") << 0 << "tPasajero: Cannot perform this operation on a closed dataset.";
        QTest::newRow("std::exception") << 1 << "bad thing.";
        QTest::newRow("anything else") << 2 << "An unexpected error occurred.";
    }

    void runShowsAndSwallows()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        qm::Application app;
        app.setTitle("Quelmora");
        qmtest::ModalBoxWatcher boxes;
        bool after = false;
        const bool ok = qm::Application::run([&] {
            if (kind == 0) {
                throw qm::Error("tPasajero: Cannot perform this operation on a closed dataset");
            } else if (kind == 1) {
                throw std::logic_error("bad thing");
            }
            throw 42;
            after = true;
        });
        QVERIFY(!ok);
        QVERIFY(!after);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().caption, QString("Quelmora"));
        QCOMPARE(boxes.last().icon, QMessageBox::Critical);
        QCOMPARE(boxes.last().text, text);
        QCOMPARE(boxes.last().buttons, QStringList{"OK"});
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY((boxes.last().frameGeometry.center() - centre).manhattanLength() <= 2);
    }

    void runWithoutFailureShowsNothing()
    {
        qm::Application app;
        qmtest::ModalBoxWatcher boxes;
        int calls = 0;
        QVERIFY(qm::Application::run([&] { ++calls; }));
        QCOMPARE(calls, 1);
        QTest::qWait(30);
        QCOMPARE(boxes.count(), 0);
    }

    void runWithoutApplicationShowsNothing()
    {
        qmtest::ModalBoxWatcher boxes;
        QVERIFY(!qm::Application::run([] { throw qm::Error("nobody to tell"); }));
        QCOMPARE(boxes.count(), 0);
    }

    // Globals are set before the creation handlers, a failing handler is shown and the object
    // kept, a module binds waiting references before its handler, and everything is destroyed
    // last created first.
    void creationAndOwnership()
    {
        QObject referrer;
        qm::ComponentRegistry::instance().resolve(&referrer, "MD.dbtprobe", [](QObject* c) { g_bound = c; });
        qmtest::ModalBoxWatcher boxes;
        {
            qm::Application app;
            app.setTitle("Quelmora");
            app.createForm(g_main);
            app.createModule(g_md);
            app.createForm(g_other);
            QCOMPARE(app.mainWindow(), static_cast<QWidget*>(g_main));
            QVERIFY(g_other);
            QCOMPARE(g_bound, g_md->findChild<QObject*>("dbtProbe"));
            QCOMPARE(boxes.texts(), QStringList({"table could not be opened.", "form failed."}));
            QCOMPARE(boxes.last().caption, QString("Quelmora"));
        }
        QCOMPARE(g_events, QStringList({"create formMain global=1", "create md global=1 bound=1",
                                        "create formOther global=1", "destroy formOther", "destroy md",
                                        "destroy formMain"}));
        QCOMPARE(g_main, nullptr);
        QCOMPARE(g_other, nullptr);
        QCOMPARE(g_md, nullptr);
        g_bound = nullptr;
    }

    // A global holds its live object or nothing, whichever road the object takes out; one that
    // a later instance has taken over is left alone.
    void globalsFollowTheirObjects()
    {
        qmtest::ModalBoxWatcher boxes; // the module's failing creation handler
        qm::Application app;
        app.createForm(g_main);
        app.createModule(g_md);

        delete app.createForm(g_dialog);
        QCOMPARE(g_dialog, nullptr);

        PlainDialog* dialog = app.createForm(g_dialog);
        dialog->setCloseFreesForm(true);
        dialog->show();
        dialog->close();
        QCOMPARE(g_dialog, dialog);
        QTRY_COMPARE(g_dialog, nullptr);

        PlainDialog* older = app.createForm(g_dialog);
        PlainDialog* newer = app.createForm(g_dialog);
        delete older;
        QCOMPARE(g_dialog, newer);

        DerivedDialog* derived = app.createForm<DerivedDialog>(g_dialog);
        QCOMPARE(g_dialog, derived);

        delete g_main; // takes its dialogs with it
        QCOMPARE(g_main, nullptr);
        QCOMPARE(g_dialog, nullptr);
        QVERIFY(g_md);
        app.destroyOwned();
        QCOMPARE(g_md, nullptr);
    }

    // Every window after the first is a dialog of the main window: the window system keeps it
    // above the main window, it keeps its own dialog frame, and it is still centred on the
    // screen, not on the main window.
    void laterWindowsAreDialogsOfTheMainWindow()
    {
        qm::Application app;
        app.createForm(g_main);
        g_main->setGeometry(10, 10, 300, 200);
        g_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(g_main));

        PlainDialog* dialog = app.createForm(g_dialog);
        QCOMPARE(dialog->parentWidget(), g_main);
        QVERIFY(dialog->isWindow());
        QCOMPARE(dialog->windowType(), Qt::Dialog);
        QVERIFY(!(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(dialog->windowFlags() & Qt::WindowCloseButtonHint);

        dialog->show(); // takes over from the main window at once
        QCOMPARE(QApplication::activeWindow(), dialog);

        QWindow* transientParent = nullptr;
        QPoint offCentre;
        QTimer::singleShot(0, dialog, [&] {
            transientParent = dialog->windowHandle()->transientParent();
            offCentre = dialog->frameGeometry().center() - dialog->screen()->availableGeometry().center();
            dialog->close();
        });
        dialog->exec();
        QCOMPARE(transientParent, g_main->windowHandle());
        QVERIFY(g_main->isEnabled());
        if (!underWine()) {
            QVERIFY(offCentre.manhattanLength() <= 8); // give or take the frame
        }
    }

    void execRunsUntilTheMainWindowCloses()
    {
        MainForm* main = nullptr; // outlives the application, which clears it
        MainForm* other = nullptr;
        qm::Application app;
        app.createForm(main);
        app.createForm(other);
        qmtest::ModalBoxWatcher boxes;
        bool shownWhenRunning = false;
        QTimer::singleShot(0, main, [&] {
            shownWhenRunning = main->isVisible();
            other->show();
            other->close(); // a window other than the main one closing ends nothing
            QTimer::singleShot(50, main, [&] { main->close(); });
        });
        QCOMPARE(app.exec(), 0);
        QVERIFY(shownWhenRunning);
        QVERIFY(!main->isVisible());
    }

    void fontIsTheClassicSansAtElevenPixels()
    {
        qm::Application app;
        const QFont font = QApplication::font();
        QCOMPARE(font.pixelSize(), 11);
        QCOMPARE(QFontInfo(font).family(), QString("Liberation Sans"));
    }
};

QTEST_MAIN(TestApplication)
#include "test_application.moc"
