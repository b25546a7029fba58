// The passenger grid: what keys, the mouse and Ctrl+Delete do to the cursor.
#include "GridFixture.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

using qm::GridMark;
using qm::TableState;
using qmtest::key;
using qmtest::keys;
using Fixture = qmtest::GridFixture;

class TestDataGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qmtest::useProgramFont(); }

    void keyMovesCursor_data()
    {
        QTest::addColumn<QTestEventList>("setup");
        QTest::addColumn<QTestEventList>("press");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<int>("row");

        const auto none = QTestEventList();
        const auto ctrl = Qt::ControlModifier;
        QTest::newRow("Down") << none << key(Qt::Key_Down) << 2 << 1;
        QTest::newRow("Shift+Down") << none << key(Qt::Key_Down, Qt::ShiftModifier) << 2 << 1;
        QTest::newRow("Right") << none << key(Qt::Key_Right) << 2 << 1;
        QTest::newRow("Up at the first") << none << key(Qt::Key_Up) << 1 << 0;
        QTest::newRow("Left") << keys({{Qt::Key_Down, {}}, {Qt::Key_Down, {}}}) << key(Qt::Key_Left) << 2
                              << 1;
        QTest::newRow("Up from the top row scrolls")
            << keys({{Qt::Key_PageDown, {}}, {Qt::Key_Up, ctrl}}) << key(Qt::Key_Up) << 1 << 0;
        QTest::newRow("Down from the bottom row scrolls")
            << key(Qt::Key_PageDown) << key(Qt::Key_Down) << 7 << 4;
        QTest::newRow("Down at the last appends nothing") << key(Qt::Key_End) << key(Qt::Key_Down) << 20 << 4;
        QTest::newRow("Right at the last") << key(Qt::Key_End) << key(Qt::Key_Right) << 20 << 4;
        QTest::newRow("PageDown") << none << key(Qt::Key_PageDown) << 6 << 4;
        QTest::newRow("PageDown stops at the last")
            << keys({{Qt::Key_End, {}}, {Qt::Key_Up, {}}}) << key(Qt::Key_PageDown) << 20 << 4;
        QTest::newRow("PageUp") << keys({{Qt::Key_PageDown, {}}, {Qt::Key_PageDown, {}}})
                                << key(Qt::Key_PageUp) << 6 << 0;
        QTest::newRow("PageUp stops at the first")
            << keys({{Qt::Key_Down, {}}, {Qt::Key_Down, {}}}) << key(Qt::Key_PageUp) << 1 << 0;
        QTest::newRow("Home") << keys({{Qt::Key_PageDown, {}}, {Qt::Key_PageDown, {}}}) << key(Qt::Key_Home)
                              << 1 << 0;
        QTest::newRow("End") << none << key(Qt::Key_End) << 20 << 4;
        QTest::newRow("Ctrl+Home") << key(Qt::Key_End) << key(Qt::Key_Home, ctrl) << 1 << 0;
        QTest::newRow("Ctrl+End") << none << key(Qt::Key_End, ctrl) << 20 << 4;
        QTest::newRow("Ctrl+Up: top visible row")
            << keys({{Qt::Key_PageDown, {}}, {Qt::Key_Up, {}}}) << key(Qt::Key_Up, ctrl) << 2 << 0;
        QTest::newRow("Ctrl+PageUp: top visible row")
            << keys({{Qt::Key_PageDown, {}}, {Qt::Key_Up, {}}}) << key(Qt::Key_PageUp, ctrl) << 2 << 0;
        QTest::newRow("Ctrl+Down: bottom visible row")
            << key(Qt::Key_Down) << key(Qt::Key_Down, ctrl) << 5 << 4;
        QTest::newRow("Ctrl+PageDown: bottom visible row")
            << key(Qt::Key_Down) << key(Qt::Key_PageDown, ctrl) << 5 << 4;
        QTest::newRow("Ctrl+Left") << key(Qt::Key_Down) << key(Qt::Key_Left, ctrl) << 2 << 1;
        QTest::newRow("Ctrl+Right") << key(Qt::Key_Down) << key(Qt::Key_Right, ctrl) << 2 << 1;
        QTest::newRow("Insert") << key(Qt::Key_Down) << key(Qt::Key_Insert) << 2 << 1;
        QTest::newRow("Delete") << key(Qt::Key_Down) << key(Qt::Key_Delete) << 2 << 1;
        QTest::newRow("Shift+Delete")
            << key(Qt::Key_Down) << key(Qt::Key_Delete, Qt::ShiftModifier) << 2 << 1;
        QTest::newRow("F2") << key(Qt::Key_Down) << key(Qt::Key_F2) << 2 << 1;
        QTest::newRow("Enter") << key(Qt::Key_Down) << key(Qt::Key_Return) << 2 << 1;
        QTest::newRow("Backspace") << key(Qt::Key_Down) << key(Qt::Key_Backspace) << 2 << 1;
        QTest::newRow("letter") << key(Qt::Key_Down) << key(Qt::Key_X) << 2 << 1;
    }

    void keyMovesCursor()
    {
        QFETCH(QTestEventList, setup);
        QFETCH(QTestEventList, press);
        QFETCH(int, recNo);
        QFETCH(int, row);

        Fixture f;
        setup.simulate(f.grid);
        press.simulate(f.grid);
        QCOMPARE(f.t->recNo(), recNo);
        QCOMPARE(f.grid->currentRow(), row);
        QCOMPARE(f.grid->cellText(row, 1), TempRegister::generatedRow(recNo).nombre);
        // No key of the grid inserts, appends, edits or deletes.
        QCOMPARE(f.t->state(), TableState::Browse);
        QCOMPARE(f.t->recordCount(), 20);
        QCOMPARE(f.boxes.count(), 0);
    }

    void windowKeysReachTheWindow()
    {
        Fixture f;
        for (Qt::Key k : {Qt::Key_A, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Down, Qt::Key_End}) {
            QTest::keyClick(f.grid, k);
        }
        QTest::keyClick(f.grid, Qt::Key_B, Qt::AltModifier);
        QCOMPARE(f.host.keys, (QList<int>{Qt::Key_A, Qt::Key_Return, Qt::Key_Escape, Qt::Key_B}));
    }

    void mousePress_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("row");    // -1: title row; 9: below the last row
        QTest::addColumn<int>("column"); // -1: indicator; 99: right of the last column
        QTest::addColumn<int>("recNo");  // expected; the grid starts on record 6, bottom row (2..6)

        QTest::newRow("data cell") << 20 << Qt::LeftButton << 1 << 1 << 3;
        QTest::newRow("indicator cell") << 20 << Qt::LeftButton << 0 << -1 << 2;
        QTest::newRow("right button") << 20 << Qt::RightButton << 2 << 3 << 4;
        QTest::newRow("current row") << 20 << Qt::LeftButton << 4 << 0 << 6;
        QTest::newRow("title") << 20 << Qt::LeftButton << -1 << 1 << 6;
        QTest::newRow("title over the indicator") << 20 << Qt::LeftButton << -1 << -1 << 6;
        QTest::newRow("below the last row") << 3 << Qt::LeftButton << 9 << 1 << 3;
        QTest::newRow("right of the last column") << 20 << Qt::LeftButton << 1 << 99 << 6;
    }

    void mousePress()
    {
        QFETCH(int, records);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, recNo);

        Fixture f(records);
        f.grid->setFixedWidth(f.grid->cellRect(0, 7).right() + 60);
        QTest::keyClick(f.grid, Qt::Key_PageDown);
        f.other->setFocus();
        QVERIFY(!f.grid->hasFocus());

        QPoint pos;
        if (row == 9) {
            pos = QPoint(f.cellCenter(0, column).x(), f.grid->viewport()->height() - 3);
        } else if (column == 99) {
            pos = QPoint(f.grid->viewport()->width() - 10, f.cellCenter(row, 0).y());
        } else {
            pos = f.cellCenter(row, column);
        }
        QTest::mousePress(f.grid->viewport(), button, {}, pos);
        QTest::mouseRelease(f.grid->viewport(), button, {}, pos);
        QVERIFY(f.grid->hasFocus());
        QCOMPARE(f.t->recNo(), recNo);
        QCOMPARE(f.grid->cellText(f.grid->currentRow(), 0), QString::number(recNo));
    }

    void doubleClick_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<int>("recNo");

        QTest::newRow("data row") << 20 << Qt::LeftButton << 2 << 2 << 1 << 3;
        QTest::newRow("indicator") << 20 << Qt::LeftButton << 3 << -1 << 1 << 4;
        QTest::newRow("title") << 20 << Qt::LeftButton << -1 << 2 << 1 << 1;
        QTest::newRow("below the rows") << 2 << Qt::LeftButton << 4 << 1 << 1 << 1;
        QTest::newRow("empty table") << 0 << Qt::LeftButton << 0 << 1 << 1 << 0;
        QTest::newRow("right button") << 20 << Qt::RightButton << 2 << 2 << 0 << 3;
    }

    void doubleClick()
    {
        QFETCH(int, records);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, emitted);
        QFETCH(int, recNo);

        Fixture f(records);
        QSignalSpy spy(f.grid, &qm::DataGrid::doubleClicked);
        // What Qt delivers for a double click: press, release, double click, release.
        const QPoint pos = f.cellCenter(row, column);
        QTest::mousePress(f.grid->viewport(), button, {}, pos);
        QTest::mouseRelease(f.grid->viewport(), button, {}, pos);
        QTest::mouseDClick(f.grid->viewport(), button, {}, pos);
        QTest::mouseRelease(f.grid->viewport(), button, {}, pos);
        QCOMPARE(spy.count(), emitted);
        QCOMPARE(f.t->recNo(), recNo);
    }

    // The rows on screen are what the operator picks from: a move to a shown row lands on that
    // row's passenger even when another program deleted records since the grid last read.
    void movesToTheShownRecord_data()
    {
        QTest::addColumn<QTestEventList>("setup");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QList<int>>("deleted"); // by another program, after the grid read its rows
        QTest::addColumn<int>("codigo");         // then current
        QTest::addColumn<int>("row");

        // Both show 7..11: the first with 7 current on the top row, the second with 11 on the
        // bottom row. End shows 16..20 with 20 current.
        const auto top =
            keys({{Qt::Key_PageDown, {}}, {Qt::Key_PageDown, {}}, {Qt::Key_Up, Qt::ControlModifier}});
        const auto bottom = keys({{Qt::Key_PageDown, {}}, {Qt::Key_PageDown, {}}});
        const auto end = key(Qt::Key_End);
        using L = QList<int>;
        QTest::newRow("click") << top << "click row 3" << L{8, 9} << 10 << 3;
        QTest::newRow("double click") << top << "double click row 3" << L{8, 9} << 10 << 3;
        QTest::newRow("Ctrl+Down") << top << "Ctrl+Down" << L{8, 9} << 11 << 4;
        QTest::newRow("Ctrl+PageDown") << top << "Ctrl+PageDown" << L{9} << 11 << 4;
        QTest::newRow("arrow down") << top << "arrow down" << L{8, 9} << 12 << 4;
        QTest::newRow("Ctrl+Up") << bottom << "Ctrl+Up" << L{9, 10} << 7 << 0;
        QTest::newRow("arrow up") << bottom << "arrow up" << L{9, 10} << 6 << 0;
        QTest::newRow("current record deleted too") << bottom << "click row 1" << L{10, 11} << 8 << 1;
        // A record gone from under the mouse: the one that followed it takes its place.
        QTest::newRow("clicked record deleted") << top << "click row 3" << L{9, 10} << 11 << 3;
        QTest::newRow("bottom record deleted") << top << "Ctrl+Down" << L{8, 11} << 12 << 4;
        QTest::newRow("record below deleted") << top << "arrow down" << L{8, 12, 13} << 14 << 4;
        QTest::newRow("record above deleted") << bottom << "arrow up" << L{6, 9} << 5 << 0;
        // Nothing follows it any more: the last record.
        QTest::newRow("clicked last records deleted") << end << "click row 3" << L{19, 20} << 18 << 4;
        QTest::newRow("nothing below any more") << end << "arrow down" << L{20} << 19 << 4;
    }

    void movesToTheShownRecord()
    {
        QFETCH(QTestEventList, setup);
        QFETCH(QString, gesture);
        QFETCH(QList<int>, deleted);
        QFETCH(int, codigo);
        QFETCH(int, row);

        Fixture f;
        setup.simulate(f.grid);
        for (int gone : deleted) {
            f.reg.execute(QStringLiteral("DELETE FROM pasajero WHERE Codigo = ?"), {gone});
        }
        QSignalSpy opened(f.grid, &qm::DataGrid::doubleClicked);
        QScrollBar* bar = f.grid->verticalScrollBar();
        QWidget* vp = f.grid->viewport();
        const QHash<QString, Qt::Key> ctrlKeys = {
            {"Ctrl+Up", Qt::Key_Up}, {"Ctrl+Down", Qt::Key_Down}, {"Ctrl+PageDown", Qt::Key_PageDown}};
        if (gesture.contains(QLatin1String("click"))) {
            const QPoint pos = f.cellCenter(gesture.section(QLatin1Char(' '), -1).toInt(), 1);
            QTest::mousePress(vp, Qt::LeftButton, {}, pos);
            QTest::mouseRelease(vp, Qt::LeftButton, {}, pos);
            if (gesture.startsWith(QLatin1String("double"))) {
                QTest::mouseDClick(vp, Qt::LeftButton, {}, pos);
                QTest::mouseRelease(vp, Qt::LeftButton, {}, pos);
                QCOMPARE(opened.count(), 1);
            }
        } else if (gesture == QLatin1String("arrow down")) {
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        } else if (gesture == QLatin1String("arrow up")) {
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        } else {
            QVERIFY(ctrlKeys.contains(gesture));
            QTest::keyClick(f.grid, ctrlKeys.value(gesture), Qt::ControlModifier);
        }

        QCOMPARE(f.currentCodigo(), qint64(codigo));
        QCOMPARE(f.grid->currentRow(), row);
        QCOMPARE(f.grid->cellText(row, 0), QString::number(codigo));
        // The grid shows the register as it is now, and the bar counts what is left.
        QCOMPARE(f.grid->heldRowCount(), 5);
        for (int r = 0; r < f.grid->heldRowCount(); ++r) {
            QVERIFY(!deleted.contains(f.grid->cellText(r, 0).toInt()));
        }
        const int before =
            f.reg.value(QStringLiteral("SELECT count(*) FROM pasajero WHERE Codigo < ?"), {codigo}).toInt();
        QCOMPARE(f.t->recNo(), before + 1);
        QCOMPARE(bar->maximum(), 20 - int(deleted.size()));
        QCOMPARE(bar->value(), before + 1);
        QCOMPARE(f.boxes.count(), 0);
    }

    void ctrlDeleteAsks_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");

        QTest::newRow("OK") << Qt::KeyboardModifiers(Qt::ControlModifier) << "OK" << true;
        QTest::newRow("Enter takes OK") << Qt::KeyboardModifiers(Qt::ControlModifier) << "Enter" << true;
        QTest::newRow("Ctrl+Shift, OK") << (Qt::ControlModifier | Qt::ShiftModifier) << "OK" << true;
        QTest::newRow("Ctrl+Alt, OK") << (Qt::ControlModifier | Qt::AltModifier) << "OK" << true;
        QTest::newRow("Cancel") << Qt::KeyboardModifiers(Qt::ControlModifier) << "Cancel" << false;
        QTest::newRow("Esc") << Qt::KeyboardModifiers(Qt::ControlModifier) << "Esc" << false;
        QTest::newRow("close box") << Qt::KeyboardModifiers(Qt::ControlModifier) << "close" << false;
    }

    void ctrlDeleteAsks()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, answer);
        QFETCH(bool, deleted);

        Fixture f;
        QTest::keyClick(f.grid, Qt::Key_Down);
        QTest::keyClick(f.grid, Qt::Key_Down);
        if (answer == QLatin1String("Enter")) {
            f.boxes.answer(qmtest::ModalBoxWatcher::Answer::Enter);
        } else if (answer == QLatin1String("Esc")) {
            f.boxes.answer(qmtest::ModalBoxWatcher::Answer::Escape);
        } else if (answer == QLatin1String("close")) {
            f.boxes.answer(qmtest::ModalBoxWatcher::Answer::CloseBox);
        } else {
            f.boxes.answerButton(answer);
        }
        QTest::keyClick(f.grid, Qt::Key_Delete, modifiers);

        QCOMPARE(f.boxes.count(), 1);
        const qmtest::SeenBox box = f.boxes.last();
        QCOMPARE(box.caption, QStringLiteral("Confirm"));
        QCOMPARE(box.text, QStringLiteral("Delete record?"));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, (QStringList{"OK", "Cancel"}));
        QCOMPARE(box.defaultButton, QStringLiteral("OK"));
        QCOMPARE(box.escapeButton, QStringLiteral("Cancel"));
        QCOMPARE(f.t->recordCount(), deleted ? 19 : 20);
        QCOMPARE(f.reg.rowCount(), deleted ? 19 : 20);
        // The following record takes the deleted one's screen row.
        QCOMPARE(f.currentCodigo(), deleted ? 4 : 3);
        QCOMPARE(f.grid->currentRow(), 2);
        QCOMPARE(f.grid->cellText(2, 0), deleted ? QStringLiteral("4") : QStringLiteral("3"));
        QCOMPARE(f.grid->cellText(1, 0), QStringLiteral("2"));
    }

    void deleteAtTheEnd_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("codigo"); // then current; 0: none
        QTest::addColumn<int>("row");

        QTest::newRow("last of many: the one before") << 20 << 19 << 4;
        QTest::newRow("last of three: the one before") << 3 << 2 << 1;
        QTest::newRow("the only one: an empty grid") << 1 << 0 << -1;
    }

    void deleteAtTheEnd()
    {
        QFETCH(int, records);
        QFETCH(int, codigo);
        QFETCH(int, row);

        Fixture f(records);
        QTest::keyClick(f.grid, Qt::Key_End);
        f.boxes.answerButton(QStringLiteral("OK"));
        QTest::keyClick(f.grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f.boxes.count(), 1);
        QCOMPARE(f.t->recordCount(), records - 1);
        QCOMPARE(f.currentCodigo(), qint64(codigo));
        QCOMPARE(f.grid->currentRow(), row);
        QCOMPARE(f.grid->heldRowCount(), std::min(records - 1, 5));
    }

    void ctrlDeleteWithoutAsking_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("closed");

        QTest::newRow("empty table") << 0 << false << false;
        QTest::newRow("read-only grid") << 5 << true << false;
        QTest::newRow("closed table") << 5 << false << true;
    }

    void ctrlDeleteWithoutAsking()
    {
        QFETCH(int, records);
        QFETCH(bool, readOnly);
        QFETCH(bool, closed);

        Fixture f(records);
        f.grid->setReadOnly(readOnly);
        if (closed) {
            f.t->close();
        }
        QTest::keyClick(f.grid, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f.boxes.count(), 0);
        QCOMPARE(f.reg.rowCount(), records);
    }

    void wheelMovesTheCurrentRecord()
    {
        Fixture f;
        const QPoint pos = f.cellCenter(1, 1);
        auto wheel = [&](int delta) {
            QWheelEvent event(pos, f.grid->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(f.grid->viewport(), &event);
        };
        wheel(-240);
        QCOMPARE(f.t->recNo(), 3);
        wheel(120);
        QCOMPARE(f.t->recNo(), 2);
        QCOMPARE(f.grid->currentRow(), 1);
    }
};

QTEST_MAIN(TestDataGrid)
#include "test_datagrid.moc"
