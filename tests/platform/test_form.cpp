/*
 * Checks how a Form routes keys to its buttons, moves the focus and closes. KeyForm is the window
 * under test: its buttons append their names to a list when clicked, and its close handler counts
 * its runs and can be told to throw or to ask for the form to be freed. The tests send events and
 * then read those records. init and cleanup build a new application and form around each test
 * function and data row, so a control hidden or disabled in one does not affect the next.
 */
#include "ModalBoxWatcher.h"
#include "Wine.h"
#include "data/Error.h"
#include "widgets/Application.h"
#include "widgets/Form.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using qm::Form;

namespace {

// An edit that, while armed, refuses to let the focus go: it takes it straight back, as a bound
// edit does when the text it holds cannot be written into its field.
class StubbornEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    // Off at first, so the edit gives up the focus normally until a test arms it.
    bool refuse = false;

protected:
    // The base class handles the loss first, then the focus is taken back. Losses caused by
    // another window becoming active or by a popup opening are let through, since there the focus
    // is not moving to another control of the form.
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        if (refuse && event->reason() != Qt::ActiveWindowFocusReason &&
            event->reason() != Qt::PopupFocusReason) {
            setFocus(Qt::OtherFocusReason);
        }
    }
};

// A window with an edit, a strip of three buttons and two cancel buttons.
class KeyForm : public Form
{
public:
    KeyForm()
    {
        auto* layout = new QVBoxLayout(this);
        edit = new StubbornEdit(this);
        edit->setObjectName("edit");
        layout->addWidget(edit);
        auto* strip = new QWidget(this);
        // The names of the two containers let a test hide or disable a whole group at once.
        strip->setObjectName("strip");
        auto* stripLayout = new QHBoxLayout(strip);
        for (const char* name : {"bUno", "bDos", "bTres"}) {
            auto* b = new QPushButton(strip);
            b->setObjectName(name);
            stripLayout->addWidget(b);
        }
        button("bUno")->setText("&Uno");
        button("bDos")->setText("&Dos");
        // "&&" shows a literal ampersand and marks nothing; the mark is the single "&" before "e".
        // The button therefore answers to E, not to T.
        button("bTres")->setText("S&&T Tr&es");
        auto* cancels = new QWidget(this);
        cancels->setObjectName("cancels");
        auto* cancelLayout = new QHBoxLayout(cancels);
        for (const char* name : {"bCancelar", "bVolver"}) {
            auto* b = new QPushButton(cancels);
            b->setObjectName(name);
            cancelLayout->addWidget(b);
        }
        button("bCancelar")->setText("&Cancelar");
        button("bVolver")->setText("&Volver");
        layout->addWidget(strip);
        layout->addWidget(cancels);
        installKeyRouting();
        // The order of these two calls counts: Esc tries bCancelar first and goes on to bVolver
        // when bCancelar cannot take the focus.
        addCancelButton(button("bCancelar"));
        addCancelButton(button("bVolver"));
        // The search goes through all levels, so it finds the buttons in both containers. The
        // lambda copies the pointer b, because the loop variable is gone by the time a click
        // arrives.
        for (QPushButton* b : findChildren<QPushButton*>()) {
            connect(b, &QPushButton::clicked, this, [this, b] { pressed.append(b->objectName()); });
        }
    }

    // Gives nullptr when no button has that name.
    QPushButton* button(const QString& name) const { return findChild<QPushButton*>(name); }

    StubbornEdit* edit = nullptr;
    // Names of the clicked buttons in the order of the clicks; a button clicked twice appears
    // twice.
    QStringList pressed;
    int closeHandlerRuns = 0;
    bool failClose = false;
    bool freeOnClose = false;

protected:
    // Counts before it may throw, so a refused close is counted as well. When it throws, free
    // keeps the value the caller gave it.
    void onClose(bool& free) override
    {
        ++closeHandlerRuns;
        if (failClose) {
            throw qm::Error("cannot close now");
        }
        free = freeOnClose;
    }
};

// An empty name means no control and gives nullptr.
QWidget* child(QWidget* form, const QString& name)
{
    return name.isEmpty() ? nullptr : form->findChild<QWidget*>(name);
}

} // namespace

class TestForm : public QObject
{
    Q_OBJECT

private slots:
    // The title set here is the caption that the error boxes must carry in
    // failingCloseHandlerKeepsWindowOpen.
    void init()
    {
        m_app = std::make_unique<qm::Application>();
        m_app->setTitle("Quelmora");
        m_form = std::make_unique<KeyForm>();
        m_form->show();
        // The focus checks need an active window, as QApplication::focusWidget() reports nothing
        // useful before that.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }

    void cleanup()
    {
        // The form goes before the application it was built under. After closeCanFreeTheForm the
        // pointer is already empty and this does nothing.
        m_form.reset();
        m_app.reset();
    }

    // An empty "pressed" means that no button may be clicked, an empty "hidden" that nothing is
    // hidden first.
    void keys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("hidden"); // a control hidden first, if any
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("focusAfter");

        // Plain int copies of the modifiers, because the column holds int; this also lets two of
        // them be joined with "|".
        const int none = Qt::NoModifier;
        const int alt = Qt::AltModifier;
        const int shift = Qt::ShiftModifier;
        const int ctrl = Qt::ControlModifier;
        // Accelerators press without moving the focus.
        QTest::newRow("alt+letter from edit") << "edit" << int(Qt::Key_D) << alt << ""
                                              << "bDos"
                                              << "edit";
        QTest::newRow("alt+shift+letter") << "edit" << int(Qt::Key_D) << (alt | shift) << ""
                                          << "bDos"
                                          << "edit";
        // From a button the bare letter is enough. In the edit the same key is text, as the row
        // "letter in edit types" shows.
        QTest::newRow("letter from button") << "bUno" << int(Qt::Key_D) << none << ""
                                            << "bDos"
                                            << "bUno";
        QTest::newRow("capital from button") << "bUno" << int(Qt::Key_D) << shift << ""
                                             << "bDos"
                                             << "bUno";
        QTest::newRow("mark after first char") << "bUno" << int(Qt::Key_E) << none << ""
                                               << "bTres"
                                               << "bUno";
        // A scan that did not skip "&&" as a pair would take T for the mark of bTres and press it.
        QTest::newRow("literal ampersand is no mark") << "bUno" << int(Qt::Key_T) << alt << ""
                                                      << ""
                                                      << "bUno";
        QTest::newRow("letter in edit types") << "edit" << int(Qt::Key_D) << none << ""
                                              << ""
                                              << "edit";
        QTest::newRow("ctrl+letter") << "bUno" << int(Qt::Key_D) << ctrl << ""
                                     << ""
                                     << "bUno";
        QTest::newRow("hidden button's letter") << "bUno" << int(Qt::Key_D) << alt << "bDos"
                                                << ""
                                                << "bUno";
        // bVolver was not hidden itself, only its parent was, so the button's own hidden flag
        // would not be enough to rule it out.
        QTest::newRow("button in hidden parent") << "bUno" << int(Qt::Key_V) << none << "cancels"
                                                 << ""
                                                 << "bUno";
        // Esc: the first cancel button that can take the focus.
        QTest::newRow("esc from edit") << "edit" << int(Qt::Key_Escape) << none << ""
                                       << "bCancelar"
                                       << "edit";
        QTest::newRow("esc, first hidden") << "bUno" << int(Qt::Key_Escape) << none << "bCancelar"
                                           << "bVolver"
                                           << "bUno";
        QTest::newRow("esc, none left") << "edit" << int(Qt::Key_Escape) << none << "cancels"
                                        << ""
                                        << "edit";
        QTest::newRow("shift+esc") << "edit" << int(Qt::Key_Escape) << shift << ""
                                   << ""
                                   << "edit";
        QTest::newRow("alt+esc") << "bDos" << int(Qt::Key_Escape) << alt << ""
                                 << ""
                                 << "bDos";
        // Enter presses the focused button, nothing elsewhere.
        QTest::newRow("enter on button") << "bDos" << int(Qt::Key_Return) << none << ""
                                         << "bDos"
                                         << "bDos";
        // The keypad key has its own code and arrives with KeypadModifier set, which must not
        // count as a modifier that blocks the press.
        QTest::newRow("keypad enter on button")
            << "bTres" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << ""
            << "bTres"
            << "bTres";
        QTest::newRow("enter in edit") << "edit" << int(Qt::Key_Return) << none << ""
                                       << ""
                                       << "edit";
        // Arrows move among the buttons that share a parent, wrapping.
        QTest::newRow("right") << "bUno" << int(Qt::Key_Right) << none << ""
                               << ""
                               << "bDos";
        QTest::newRow("down") << "bDos" << int(Qt::Key_Down) << none << ""
                              << ""
                              << "bTres";
        QTest::newRow("right wraps") << "bTres" << int(Qt::Key_Right) << none << ""
                                     << ""
                                     << "bUno";
        QTest::newRow("left wraps") << "bUno" << int(Qt::Key_Left) << none << ""
                                    << ""
                                    << "bTres";
        QTest::newRow("up") << "bTres" << int(Qt::Key_Up) << none << ""
                            << ""
                            << "bDos";
        QTest::newRow("skips hidden") << "bUno" << int(Qt::Key_Right) << none << "bDos"
                                      << ""
                                      << "bTres";
        // The group has two buttons, so Left from the first wraps to the last of the same group
        // and does not cross into the other strip.
        QTest::newRow("other strip") << "bCancelar" << int(Qt::Key_Left) << none << ""
                                     << ""
                                     << "bVolver";
    }

    void keys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, hidden);
        QFETCH(QString, pressed);
        QFETCH(QString, focusAfter);

        // Hiding comes before focusing, because hiding a control that has the focus would send the
        // focus elsewhere.
        if (!hidden.isEmpty()) {
            child(m_form.get(), hidden)->hide();
        }
        QWidget* start = child(m_form.get(), focus);
        start->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), start);

        QTest::keyClick(start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // The whole list is compared, so a double press fails too: it would read "bDos,bDos".
        QCOMPARE(m_form->pressed.join(','), pressed);
        QCOMPARE(QApplication::focusWidget(), child(m_form.get(), focusAfter));
        QVERIFY(m_form->isVisible()); // Esc and Enter never end the dialog by themselves
        // Nothing ever became a default button on the way.
        for (QPushButton* b : m_form->findChildren<QPushButton*>()) {
            // A QDialog clicks its default button on Enter, which would break the rule that Enter
            // in the edit presses nothing.
            QVERIFY2(!b->isDefault(), qPrintable(b->objectName()));
        }
    }

    // D, U and C are the marked letters of bDos, bUno and bCancelar, so each of them would press a
    // button if the edit did not keep it.
    void letterInEditIsTyped()
    {
        m_form->edit->setFocus();
        QTest::keyClicks(m_form->edit, "dUc");
        QCOMPARE(m_form->edit->text(), QString("dUc"));
        QVERIFY(m_form->pressed.isEmpty());
    }

    // Covers both ways to be disabled: bDos by itself against Alt+D, then the cancel buttons
    // through their parent against Esc.
    void disabledButtonIsNotPressed()
    {
        m_form->button("bDos")->setEnabled(false);
        m_form->edit->setFocus();
        QTest::keyClick(m_form->edit, Qt::Key_D, Qt::AltModifier);
        m_form->button("bDos")->setEnabled(true);
        m_form->findChild<QWidget*>("cancels")->setEnabled(false);
        QTest::keyClick(m_form->edit, Qt::Key_Escape);
        QVERIFY(m_form->pressed.isEmpty());
    }

    void mouseClickTakesFocusFirst()
    {
        m_form->edit->setFocus();
        QTest::mouseClick(m_form->button("bDos"), Qt::LeftButton);
        QCOMPARE(m_form->pressed, QStringList{"bDos"});
        QCOMPARE(QApplication::focusWidget(), m_form->button("bDos"));
    }

    void mouseClickDroppedWhenFocusIsRefused()
    {
        m_form->edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), m_form->edit);
        // Armed only once the edit surely has the focus.
        m_form->edit->refuse = true;
        QTest::mouseClick(m_form->button("bDos"), Qt::LeftButton);
        // The second press of a double click arrives as an event type of its own, so it has to be
        // dropped as well.
        QTest::mouseDClick(m_form->button("bDos"), Qt::LeftButton);
        QVERIFY(m_form->pressed.isEmpty());
        QCOMPARE(QApplication::focusWidget(), m_form->edit);
        // The keyboard still reaches the buttons: no focus move is needed for that.
        QTest::keyClick(m_form->edit, Qt::Key_D, Qt::AltModifier);
        QCOMPARE(m_form->pressed, QStringList{"bDos"});
    }

    void focusControl()
    {
        Form::focusControl(m_form->button("bTres"));
        QCOMPARE(QApplication::focusWidget(), m_form->button("bTres"));

        m_form->button("bDos")->setEnabled(false);
        m_form->findChild<QWidget*>("cancels")->hide();
        // One control is disabled itself, the other is invisible only through its hidden parent.
        // Both must be refused and leave the focus on bTres.
        for (QWidget* refused : {static_cast<QWidget*>(m_form->button("bDos")),
                                 static_cast<QWidget*>(m_form->button("bVolver"))}) {
            try {
                Form::focusControl(refused);
                // Reached only if nothing was thrown.
                QFAIL("focusControl accepted a control that cannot take the focus");
            } catch (const qm::Error& error) {
                QCOMPARE(error.message(), QString("Cannot focus a disabled or invisible window"));
            }
            QCOMPARE(QApplication::focusWidget(), m_form->button("bTres"));
        }
    }

    // close(), reject() and Esc in a modal run must each run the handler exactly once more, so the
    // count goes 1, 2, 3.
    void closeRunsHandlerOnEveryRoad()
    {
        m_form->close();
        QCOMPARE(m_form->closeHandlerRuns, 1);
        QVERIFY(!m_form->isVisible());

        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        m_form->reject();
        QCOMPARE(m_form->closeHandlerRuns, 2);
        QVERIFY(!m_form->isVisible());

        // Prepared before showModal(), which does not return until the dialog has closed. Esc
        // presses bCancelar, whose click is connected to close(), and the result is Rejected.
        qmtest::whenModal<KeyForm>([](KeyForm* form) { QTest::keyClick(form, Qt::Key_Escape); });
        connect(m_form->button("bCancelar"), &QPushButton::clicked, m_form.get(), &QWidget::close);
        QCOMPARE(m_form->showModal(), int(QDialog::Rejected));
        QCOMPARE(m_form->closeHandlerRuns, 3);
    }

    void failingCloseHandlerKeepsWindowOpen()
    {
        // Set up before the first failing close, so that it records the boxes of both attempts.
        qmtest::ModalBoxWatcher boxes;
        m_form->failClose = true;
        m_form->close();
        QVERIFY(m_form->isVisible());
        m_form->done(QDialog::Accepted);
        QVERIFY(m_form->isVisible());
        // One box for close() and one for done(). The error was thrown without the full stop,
        // which is added for display.
        QCOMPARE(boxes.texts(), QStringList({"cannot close now.", "cannot close now."}));
        QCOMPARE(boxes.last().caption, QString("Quelmora"));

        m_form->failClose = false;
        // Attached after the two refused attempts, so it counts only the close that succeeds.
        QSignalSpy finished(m_form.get(), &QDialog::finished);
        m_form->done(QDialog::Accepted);
        QVERIFY(!m_form->isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_form->result(), int(QDialog::Accepted));
    }

    void closeCanFreeTheForm()
    {
        // The form will delete itself, so the unique_ptr must give it up or it would be deleted
        // twice. QPointer becomes null at the deletion, which is how the test sees it.
        QPointer<KeyForm> form = m_form.release();
        form->freeOnClose = true;
        form->close();
        QVERIFY(form); // deleted once control is back in an event loop, not inside close()
        QTRY_VERIFY(!form);
    }

    void centredOnScreenWhenFirstShown()
    {
        KeyForm form;
        form.resize(300, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint centre = form.screen()->availableGeometry().center();
        // The frame is not known before the first show; allow for it.
        if (!underWine()) {
            // Horizontal and vertical offsets are added: 5 and 3 pixels off still passes, 5 and 4
            // does not.
            QVERIFY((form.frameGeometry().center() - centre).manhattanLength() <= 8);
        }
    }

private:
    // Declared before the form, so that the form is also destroyed first if cleanup has not run.
    std::unique_ptr<qm::Application> m_app;
    std::unique_ptr<KeyForm> m_form;
};

QTEST_MAIN(TestForm)
#include "test_form.moc"
