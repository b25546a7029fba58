/*
 * Sends keys, wheel turns and picks to a DropDownList and checks two results: which index is
 * current afterwards, and how often choiceChangedByOperator fired. The tests that send input get a
 * shown, focused list from makeList and attach a QSignalSpy once any starting choice is set, so
 * the spy counts just what follows. Expected indexes refer to the sorted order, not to the order
 * in which the items were passed in.
 */
#include "widgets/DropDownList.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using qm::DropDownList;

// The operator's roads to a choice, and code that must stay silent.
class TestDropDownList : public QObject
{
    Q_OBJECT

private:
    // The items come out sorted: "Terrestre", "Aéreo" passed in gives Aéreo at 0 and Terrestre at
    // 1.
    std::unique_ptr<DropDownList> makeList(const QStringList& items)
    {
        auto list = std::make_unique<DropDownList>();
        list->addItems(items);
        list->setSorted(true);
        list->show();
        list->activateWindow();
        // On failure QVERIFY leaves with a bare return, which cannot compile in a function that
        // returns a pointer. Inside the void lambda it can; the failure is recorded and makeList
        // still hands back the list.
        [&] { QVERIFY(QTest::qWaitForWindowActive(list.get())); }();
        // Asked for after activation, because a widget holds the keyboard focus only within the
        // active window.
        list->setFocus();
        return list;
    }

private Q_SLOTS:
    void keepsItemsSortedAndStartsWithNoChoice()
    {
        DropDownList list;
        list.addItems({QStringLiteral("Terrestre"), QStringLiteral("Aéreo")});
        list.setSorted(true);
        // Added after sorting was switched on, yet it must land in its place. Lower case matters
        // here: by character code "Terrestre" would come before "bus".
        list.addItem(QStringLiteral("bus"));
        QCOMPARE(list.count(), 3);
        QCOMPARE(list.itemText(0), QStringLiteral("Aéreo"));
        QCOMPARE(list.itemText(1), QStringLiteral("bus"));
        QCOMPARE(list.itemText(2), QStringLiteral("Terrestre"));
        // Neither adding items nor sorting them makes a choice.
        QCOMPARE(list.currentIndex(), -1);
        QCOMPARE(list.currentText(), QString());
        QVERIFY(!list.isEditable());
        // The search ignores case but wants the whole text, so "Terr" finds nothing although an
        // item begins with it.
        QCOMPARE(list.findItem(QStringLiteral("TERRESTRE")), 2);
        QCOMPARE(list.findItem(QStringLiteral("Terr")), -1);
    }

    void keys_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("keys"); // letters typed; "v" = Down, "^" = Up
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("fired");

        QTest::newRow("down from nothing") << -1 << "v" << 0 << 1;
        // The selection stops at the last item instead of wrapping, and no change means no signal.
        QTest::newRow("down at the end") << 1 << "v" << 1 << 0;
        QTest::newRow("up") << 1 << "^" << 0 << 1;
        QTest::newRow("typed letter") << -1 << "t" << 1 << 1;
        QTest::newRow("typed letter, other case") << 0 << "T" << 1 << 1;
        // The search lands on the item already chosen, so nothing fires.
        QTest::newRow("typed letter of the chosen item") << 1 << "t" << 1 << 0;
        QTest::newRow("typed letter of no item") << 0 << "x" << 0 << 0;
        QTest::newRow("accented item by its first letter") << -1 << "a" << 0 << 1;
        // A blank is a typed character like any other: no item begins with it.
        QTest::newRow("blank, nothing chosen") << -1 << " " << -1 << 0;
        QTest::newRow("blank") << 1 << " " << 1 << 0;
    }
    void keys()
    {
        QFETCH(int, start);
        QFETCH(QString, keys);
        QFETCH(int, index);
        QFETCH(int, fired);

        auto list = makeList({QStringLiteral("Terrestre"), QStringLiteral("Aéreo")});
        // Set before the spy exists, so the starting choice cannot enter the count.
        list->setCurrentIndex(start);
        QSignalSpy spy(list.get(), &DropDownList::choiceChangedByOperator);
        for (QChar c : keys) {
            // "v" and "^" are taken as arrows here, so a row cannot type these two characters
            // themselves.
            if (c == QLatin1Char('v')) {
                QTest::keyClick(list.get(), Qt::Key_Down);
            } else if (c == QLatin1Char('^')) {
                QTest::keyClick(list.get(), Qt::Key_Up);
            } else {
                QTest::keyClicks(list.get(), QString(c));
            }
        }
        QCOMPARE(list->currentIndex(), index);
        QCOMPARE(spy.count(), fired);
        // With no signal recorded there is no last entry to read. The signal carries the new index
        // as its first argument.
        if (fired > 0) {
            QCOMPARE(spy.last().at(0).toInt(), index);
        }
        // Lets the event loop run for a moment, so that a list opened with a delay is noticed too.
        QTest::qWait(20);
        QVERIFY(!list->view()->isVisible()); // only the dropping keys open the list
    }

    // The blank must join the prefix. Were it to start a new one, the "b" after it could not lead
    // to "Tren bala" and the choice would stay at "Tren".
    void blankExtendsThePrefix()
    {
        auto list = makeList({QStringLiteral("Tren"), QStringLiteral("Tren bala"), QStringLiteral("Avión")});
        QSignalSpy spy(list.get(), &DropDownList::choiceChangedByOperator);
        QTest::keyClicks(list.get(), QStringLiteral("tren b"));
        QCOMPARE(list->currentText(), QStringLiteral("Tren bala"));
        QCOMPARE(spy.count(), 2); // "t" chose "Tren", "tren " the other one
        QTest::qWait(20);
        QVERIFY(!list->view()->isVisible());
    }

    void droppingKeysOpenTheList_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier);
        QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier);
    }
    // Opening the list and leaving it with Esc is not a choice: the index stays -1 and the spy
    // stays empty.
    void droppingKeysOpenTheList()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        auto list = makeList({QStringLiteral("Terrestre"), QStringLiteral("Aéreo")});
        QSignalSpy spy(list.get(), &DropDownList::choiceChangedByOperator);
        QTest::keyClick(list.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(list->view()->isVisible());
        QTest::keyClick(list->view(), Qt::Key_Escape);
        QTRY_VERIFY(!list->view()->isVisible());
        QCOMPARE(list->currentIndex(), -1);
        QCOMPARE(spy.count(), 0);
    }

    void typedPrefixRestartsAfterAPause()
    {
        auto list = makeList({QStringLiteral("Tren"), QStringLiteral("Terrestre"), QStringLiteral("Avión")});
        QSignalSpy spy(list.get(), &DropDownList::choiceChangedByOperator);

        // Sorted, the list is Avión, Terrestre, Tren. "t" chooses Terrestre, the first match, and
        // "tr" moves on to Tren, hence two signals.
        QTest::keyClicks(list.get(), QStringLiteral("tr")); // "t", then the prefix "tr"
        QCOMPARE(list->currentText(), QStringLiteral("Tren"));
        QCOMPARE(spy.count(), 2);

        QTest::qWait(DropDownList::NewPrefixAfterMs + 100);
        // Without the restart the prefix would be "trt", which no item matches, and Tren would
        // stay chosen.
        QTest::keyClicks(list.get(), QStringLiteral("t")); // a new prefix "t"
        QCOMPARE(list->currentText(), QStringLiteral("Terrestre"));
        QCOMPARE(spy.count(), 3);
    }

    void codeNeverFiresButTheOperatorAfterwardsDoes()
    {
        auto list = makeList({QStringLiteral("Terrestre"), QStringLiteral("Aéreo")});
        QSignalSpy spy(list.get(), &DropDownList::choiceChangedByOperator);
        // Index 1 is Terrestre and the next line goes back to Aéreo at 0, so both calls really
        // change the choice and still must not fire.
        list->setCurrentIndex(1);
        list->setCurrentText(QStringLiteral("Aéreo"));
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(spy.count(), 0);

        // Picking from the dropped-down list: the same item is no change, another one is.
        list->showPopup();
        QTRY_VERIFY(list->view()->isVisible());
        QTest::keyClick(list->view(), Qt::Key_Return);
        QTRY_VERIFY(!list->view()->isVisible());
        QCOMPARE(spy.count(), 0);

        list->showPopup();
        QTRY_VERIFY(list->view()->isVisible());
        // Only moves the highlight in the open list; Return then makes it the choice.
        list->view()->setCurrentIndex(list->model()->index(1, 0));
        QTest::keyClick(list->view(), Qt::Key_Return);
        QTRY_VERIFY(!list->view()->isVisible());
        QCOMPARE(list->currentText(), QStringLiteral("Terrestre"));
        QCOMPARE(spy.count(), 1);
    }

    void wheelCountsAsTheOperator()
    {
        auto list = makeList({QStringLiteral("Terrestre"), QStringLiteral("Aéreo")});
        list->setCurrentIndex(0);
        QSignalSpy spy(list.get(), &DropDownList::choiceChangedByOperator);
        const QPointF at(list->rect().center());
        // An angle of -120 is one notch of a common wheel, turned towards the user, and moves one
        // item down.
        QWheelEvent down(at, list->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.get(), &down);
        QCOMPARE(list->currentIndex(), 1);
        QCOMPARE(spy.count(), 1);
        // A second notch at the last item changes nothing, so the count stays at 1.
        QWheelEvent further(at, list->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.get(), &further);
        QCOMPARE(list->currentIndex(), 1);
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_MAIN(TestDropDownList)
#include "test_dropdownlist.moc"
