// The passenger grid: what it shows and holds, its scroll bars, columns, marks and accessibility.
#include "GridFixture.h"
#include "widgets/Application.h"

#include <QAccessible>
#include <QScrollBar>

using qm::GridMark;
using qm::TableState;
using qmtest::key;
using qmtest::keys;
using Fixture = qmtest::GridFixture;

// Checks the passenger grid against the table behind it: keys, scroll bar actions and mouse drags
// go into the grid, and the tests read back the record number, current row, cell texts, widths and
// marks. Each test builds its own Fixture, which by default gives 20 records and five visible
// rows, so no table state passes between tests. Changes made through f.reg bypass the open table,
// so a test follows them with a move, a reopening or a change of height. The private helpers at
// the end set the next passenger code and compute a column's expected width.
class TestDataGridView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other tests, so that all the widths and heights below are measured in
    // the same font.
    void initTestCase() { qmtest::useProgramFont(); }

    // An open table without records keeps its eight columns and the current mark, although the
    // grid holds no row. Closing it leaves one untitled column and no mark, so the two states can
    // be told apart.
    void emptyAndClosedShowOneBlankRow()
    {
        Fixture f(0);
        QCOMPARE(f.grid->heldRowCount(), 0);
        QCOMPARE(f.grid->columnCount(), 8);
        QCOMPARE(f.grid->mark(), GridMark::Current);
        QVERIFY(!f.grid->verticalScrollBar()->isVisible());

        f.t->close();
        QCOMPARE(f.grid->heldRowCount(), 0);
        QCOMPARE(f.grid->columnCount(), 1);
        QCOMPARE(f.grid->columnTitle(0), QString());
        QCOMPARE(f.grid->mark(), GridMark::None);
        QTest::keyClick(f.grid, Qt::Key_Down); // nothing to move, nothing to fail
    }

    // Qt Test runs the method of the same name without _data once for each row added here, and the
    // other pairs below work the same way. One record is the boundary: there is no second record
    // to scroll to.
    void verticalScrollBarShownFromTwoRecords_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("one") << 1 << false;
        QTest::newRow("two") << 2 << true;
    }

    void verticalScrollBarShownFromTwoRecords()
    {
        QFETCH(int, records);
        QFETCH(bool, shown);
        Fixture f(records);
        QCOMPARE(f.grid->verticalScrollBar()->isVisible(), shown);
    }

    // The bar counts records, not pixels: its range runs from 1 to the record count, its value is
    // the current record's number and its page is the five visible rows. PageDown therefore goes
    // from 1 to 1 + 5 = 6.
    void verticalScrollBarFollowsTheRecord()
    {
        Fixture f;
        QScrollBar* bar = f.grid->verticalScrollBar();
        QCOMPARE(bar->minimum(), 1);
        QCOMPARE(bar->maximum(), 20);
        QCOMPARE(bar->pageStep(), 5);
        QCOMPARE(bar->value(), 1);
        QTest::keyClick(f.grid, Qt::Key_PageDown);
        QCOMPARE(bar->value(), 6);

        f.reg.generate(5); // another program adds records; the grid learns it on the next move
        QTest::keyClick(f.grid, Qt::Key_Down);
        // The move from 6 to 7 also refreshed the range: 20 + 5 = 25.
        QCOMPARE(bar->maximum(), 25);
        QCOMPARE(bar->value(), 7);
    }

    // The up arrow counts from the edge of the visible rows, not from the current record: with
    // 2..6 shown it goes to 2 - 1 = 1, although record 6 is current. The page actions count from
    // the current record: 6 + 5 = 11 and 6 - 5 = 1.
    void verticalScrollBarActions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<int>("row");
        // The grid starts on record 6 in its bottom row, showing 2..6.
        QTest::newRow("arrow up: the record above the top row")
            << int(QAbstractSlider::SliderSingleStepSub) << 1 << 0;
        QTest::newRow("arrow down: the record below the bottom row")
            << int(QAbstractSlider::SliderSingleStepAdd) << 7 << 4;
        QTest::newRow("track below the thumb: a page") << int(QAbstractSlider::SliderPageStepAdd) << 11 << 4;
        QTest::newRow("track above the thumb: a page") << int(QAbstractSlider::SliderPageStepSub) << 1 << 0;
    }

    void verticalScrollBarActions()
    {
        QFETCH(int, action);
        QFETCH(int, recNo);
        QFETCH(int, row);

        Fixture f;
        QTest::keyClick(f.grid, Qt::Key_PageDown);
        QScrollBar* bar = f.grid->verticalScrollBar();
        // Triggering the action directly avoids clicking on arrows and track whose places depend
        // on the style.
        bar->triggerAction(QAbstractSlider::SliderAction(action));
        QCOMPARE(f.t->recNo(), recNo);
        QCOMPARE(f.grid->currentRow(), row);
        // The bar moves its slider by its own step before it signals the action, so value and
        // slider position are both checked: afterwards they have to stand on the record the grid
        // chose.
        QCOMPARE(bar->value(), recNo);
        QCOMPARE(bar->sliderPosition(), recNo);
    }

    // A released thumb puts its record in the middle row, 5 / 2 = 2, so position 15 shows records
    // 13 to 17. At the ends one side has no records to fill it: record 1 lands in row 0 and record
    // 20 in row 4.
    void verticalThumbRelease_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("recNo");
        QTest::addColumn<int>("row");
        QTest::newRow("middle: shown in the middle row") << 15 << 15 << 2;
        QTest::newRow("first") << 1 << 1 << 0;
        QTest::newRow("last") << 20 << 20 << 4;
    }

    void verticalThumbRelease()
    {
        QFETCH(int, position);
        QFETCH(int, recNo);
        QFETCH(int, row);

        Fixture f;
        QTest::keyClick(f.grid, Qt::Key_PageDown);
        QScrollBar* bar = f.grid->verticalScrollBar();
        // Plays a drag without the mouse: the slider is held, moved, and then let go by
        // setSliderDown(false), which is the step that makes the grid go to the record.
        bar->setSliderDown(true);
        bar->setSliderPosition(position);
        QCOMPARE(f.t->recNo(), 6); // dragging alone moves nothing
        bar->setSliderDown(false);
        QCOMPARE(f.t->recNo(), recNo);
        QCOMPARE(f.grid->currentRow(), row);
        QCOMPARE(bar->value(), recNo);
    }

    // A located record is placed like a released thumb: record 12 goes to row 2, so row 0 shows 12
    // - 2 = 10. The codes here run from 1 without gaps, which is why a code can stand for a record
    // number.
    void locateShowsTheRecordInTheMiddle()
    {
        Fixture f;
        QVERIFY(f.t->locate(QStringLiteral("nombre_pasajero"), TempRegister::generatedRow(12).nombre));
        QCOMPARE(f.grid->currentRow(), 2);
        QCOMPARE(f.grid->cellText(0, 0), QStringLiteral("10"));
        QVERIFY(f.t->locate(QStringLiteral("nombre_pasajero"), TempRegister::generatedRow(2).nombre));
        QCOMPARE(f.grid->currentRow(), 1); // only one record before it
    }

    void horizontalScrollBarWhenColumnsAreWider()
    {
        Fixture f;
        QVERIFY(!f.grid->horizontalScrollBar()->isVisible());
        // Too narrow for the eight columns together, so the bar has to appear.
        f.grid->setFixedWidth(300);
        QScrollBar* bar = f.grid->horizontalScrollBar();
        QVERIFY(bar->isVisible());
        // This bar counts pixels, not columns: a value of 40 shifts the third column left by
        // exactly 40.
        const int left = f.grid->cellRect(0, 2).left();
        bar->setValue(40);
        QCOMPARE(f.grid->cellRect(0, 2).left(), left - 40);
        QCOMPARE(f.t->recNo(), 1); // sideways only
    }

    void columnsFromTheFields()
    {
        Fixture f;
        const QFontMetrics fm(f.grid->font());
        const int zero = fm.horizontalAdvance(QLatin1Char('0'));
        const QStringList titles = {"Código",      "Pasajero",         "Ciudad origen", "Ciudad destino",
                                    "Fecha viaje", "Medio transporte", "Línea aérea",   "Empresa transporte"};
        // Display widths in characters, in the order of the fields. The 1 of "Medio transporte"
        // leaves the width to the title, because the wider of the two wins.
        const QList<int> chars = {5, 20, 15, 15, 10, 1, 15, 15};
        QCOMPARE(f.grid->columnCount(), 8);
        for (int c = 0; c < 8; ++c) {
            QCOMPARE(f.grid->columnTitle(c), titles[c]);
            QCOMPARE(f.grid->columnWidth(c),
                     std::max(chars[c] * zero + 4, fm.horizontalAdvance(titles[c]) + 4));
        }
        // Row -1 addresses the titles and column -1 the indicator. A data cell's rectangle is one
        // pixel shorter than a title's: fm.height() + 3 against fm.height() + 4.
        QCOMPARE(f.grid->cellRect(-1, 0).height(), fm.height() + 4);
        QCOMPARE(f.grid->cellRect(0, 0).height() + 1, fm.height() + 3 + 1);
        QCOMPARE(f.grid->cellRect(0, -1).width(), 11);

        // Field positions count hidden fields too: 7 is the last of eight fields, but with one
        // hidden it shows as column 6. Column 1 is then "Ciudad destino", hence the destination
        // expected in the last check.
        f.md.tPasajeroCiudad_origen->setVisible(false);
        f.t->moveField(f.md.tPasajeroCodigo, 7); // the table tells the grid
        QCOMPARE(f.grid->columnCount(), 7);
        QCOMPARE(f.grid->columnTitle(0), QStringLiteral("Pasajero"));
        QCOMPARE(f.grid->columnTitle(6), QStringLiteral("Código"));
        QCOMPARE(f.grid->cellText(0, 1), TempRegister::generatedRow(1).destino);
    }

    void columnDragResizesAndMoves()
    {
        Fixture f;
        QWidget* vp = f.grid->viewport();
        const int y = f.cellCenter(-1, 1).y();

        // Resize: grab the right line of "Pasajero" and drag it 30 pixels to the right.
        const int edge = f.grid->cellRect(-1, 1).right() + 1;
        const int before = f.grid->columnWidth(1);
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(edge, y));
        // The drag arrives in two steps, 15 and then 30 pixels from the press. The width has to
        // follow the distance from the press, 30, and not the sum of the distances seen, 45.
        QTest::mouseMove(vp, QPoint(edge + 15, y));
        QTest::mouseMove(vp, QPoint(edge + 30, y));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(edge + 30, y));
        QCOMPARE(f.grid->columnWidth(1), before + 30);
        // A press in the title row must not move the table to another record.
        QCOMPARE(f.t->recNo(), 1);

        // Move: drag the title "Pasajero" onto "Ciudad destino".
        QTest::mousePress(vp, Qt::LeftButton, {}, f.cellCenter(-1, 1));
        QTest::mouseMove(vp, f.cellCenter(-1, 2));
        QTest::mouseMove(vp, f.cellCenter(-1, 3));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, f.cellCenter(-1, 3));
        // The field takes the place of the title it was dropped on, in the table as well as in the
        // grid. The columns it passed close up to the left, so "Ciudad origen" goes from 2 to 1.
        QCOMPARE(f.t->fields().at(3), f.md.tPasajeroNombre_pasajero);
        QCOMPARE(f.grid->columnTitle(3), QStringLiteral("Pasajero"));
        QCOMPARE(f.grid->columnTitle(1), QStringLiteral("Ciudad origen"));
        QCOMPARE(f.grid->columnWidth(3), before + 30); // the width went with the column
        QCOMPARE(f.grid->cellText(0, 3), TempRegister::generatedRow(1).nombre);

        // Both last while the program runs, through closing and opening the table.
        f.t->close();
        f.t->open();
        QCOMPARE(f.grid->columnTitle(3), QStringLiteral("Pasajero"));
        QCOMPARE(f.grid->columnWidth(3), before + 30);
    }

    // Codes run on from `sequence`: another program's file may number its passengers from
    // anywhere, and a long-lived register reaches a million.
    void codesShowWhole_data()
    {
        QTest::addColumn<qint64>("sequence");
        QTest::newRow("5 digits") << qint64(99'996);  // 99997 … 99999
        QTest::newRow("6 digits") << qint64(999'996); // 999997 … 999999
        // The codes gain a digit on the way, so a width taken from the first record would be too
        // small for the last.
        QTest::newRow("7 digits") << qint64(999'997); // 999998 … 1000000
    }

    void codesShowWhole()
    {
        QFETCH(qint64, sequence);
        Fixture f(0);
        // The table stays closed while the numbering is set and the records are stored, so that
        // open() is what reads them and fits the column.
        f.t->close();
        startCodesAfter(f, sequence);
        f.reg.generate(3);
        f.t->open();
        // Makes the last record current, so that currentRow() below is the row of the largest
        // code.
        QTest::keyClick(f.grid, Qt::Key_End, Qt::ControlModifier);

        const QString largest = QString::number(sequence + 3);
        QCOMPARE(f.grid->cellText(f.grid->currentRow(), 0), largest);
        // The code column grows past its designed width when the largest code needs more, and
        // never shrinks below it. For sequence 999'997 the largest code is 1000000, seven digits
        // against a display width of five.
        const int designed = designedWidth(f, 5, QStringLiteral("Código"));
        const int needed = f.grid->metrics().textWidth(largest) + 4; // 1 pixel left, 3 right
        QCOMPARE(f.grid->columnWidth(0), std::max(designed, needed));
        // Text columns keep the width of their display width and cut at their right end as before.
        QCOMPARE(f.grid->columnWidth(1), designedWidth(f, 20, QStringLiteral("Pasajero")));
    }

    // The steps build on each other: each needs the records and the numbering left by the one
    // before, so they cannot be reordered.
    void codeColumnFollowsTheLargestCode()
    {
        Fixture f(0);
        f.t->close();
        startCodesAfter(f, 99'997);
        f.reg.generate(2); // 99998, 99999: five digits fit the display width
        f.t->open();
        const int designed = designedWidth(f, 5, QStringLiteral("Código"));
        QCOMPARE(f.grid->columnWidth(0), designed);
        // Expected width when `code` is the largest: its text plus 4 pixels, but at least the
        // designed width.
        const auto fits = [&](qint64 code) {
            return std::max(designed, f.grid->metrics().textWidth(QString::number(code)) + 4);
        };

        // A record the operator stores brings the first six-digit code.
        f.t->insert();
        f.md.tPasajeroNombre_pasajero->setText(QStringLiteral("Zoe"));
        f.t->post();
        // 99999 was the last code given, so the posted record gets 99999 + 1.
        QCOMPARE(f.currentCodigo(), 100'000);
        QCOMPARE(f.grid->columnWidth(0), fits(100'000));

        // Another program stores a seven-digit code far below the rows on screen; the grid
        // learns it on the next move, as it learns the new record count.
        startCodesAfter(f, 9'999'998);
        f.reg.generate(1);
        QTest::keyClick(f.grid, Qt::Key_Home);
        QCOMPARE(f.grid->columnWidth(0), fits(9'999'999));

        // Deleting it leaves the widest code at six digits again.
        QTest::keyClick(f.grid, Qt::Key_End);
        f.t->deleteRecord();
        QCOMPARE(f.grid->columnWidth(0), fits(100'000));

        // A width the operator dragged stays whatever codes come.
        QWidget* vp = f.grid->viewport();
        const int edge = f.grid->cellRect(-1, 0).right() + 1;
        const int y = f.cellCenter(-1, 0).y();
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(edge, y));
        // Dragging to the left leaves the column 10 pixels narrower than the fitted width, so a
        // later automatic fit to the eight-digit code would be noticed.
        QTest::mouseMove(vp, QPoint(edge - 5, y));
        QTest::mouseMove(vp, QPoint(edge - 10, y));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(edge - 10, y));
        const int dragged = f.grid->columnWidth(0);
        QCOMPARE(dragged, fits(100'000) - 10);
        startCodesAfter(f, 99'999'998);
        f.reg.generate(1);
        QTest::keyClick(f.grid, Qt::Key_End);
        // Makes sure the eight-digit code is the current record, and so has been read, before the
        // width is compared.
        QCOMPARE(f.currentCodigo(), 99'999'999);
        QCOMPARE(f.grid->columnWidth(0), dragged);
    }

    // The row being edited shows the field values as they are set, before post(). cancel() brings
    // the stored row back, and post() leaves the record in the same row with its new text.
    void marksFollowTheTableState()
    {
        Fixture f;
        QTest::keyClick(f.grid, Qt::Key_Down);
        QCOMPARE(f.grid->mark(), GridMark::Current);

        // A new record stands on the current row; the records from there move down one row.
        f.t->insert();
        QCOMPARE(f.grid->mark(), GridMark::Insert);
        QCOMPARE(f.grid->currentRow(), 1);
        QCOMPARE(f.grid->cellText(1, 1), QString());
        QCOMPARE(f.grid->cellText(2, 1), TempRegister::generatedRow(2).nombre);
        f.md.tPasajeroNombre_pasajero->setText(QStringLiteral("Zoe"));
        QCOMPARE(f.grid->cellText(1, 1), QStringLiteral("Zoe"));
        f.t->cancel();
        QCOMPARE(f.grid->mark(), GridMark::Current);
        QCOMPARE(f.grid->cellText(1, 1), TempRegister::generatedRow(2).nombre);

        f.t->edit();
        QCOMPARE(f.grid->mark(), GridMark::Edit);
        f.md.tPasajeroCiudad_destino->setText(QStringLiteral("Puno"));
        QCOMPARE(f.grid->cellText(1, 3), QStringLiteral("Puno"));
        f.t->post();
        QCOMPARE(f.grid->mark(), GridMark::Current);
        QCOMPARE(f.grid->currentRow(), 1);
        QCOMPARE(f.grid->cellText(1, 3), QStringLiteral("Puno"));
    }

    void currentRowHighlightedOnlyWithTheFocus_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("grid focused") << "grid" << true;
        QTest::newRow("another control focused") << "other" << false;
        QTest::newRow("focus back on the grid") << "back" << true;
        QTest::newRow("window disabled, as under a dialog") << "disabled" << false;
    }

    void currentRowHighlightedOnlyWithTheFocus()
    {
        QFETCH(QString, focus);
        QFETCH(bool, highlighted);

        Fixture f;
        QTest::keyClick(f.grid, Qt::Key_Down);
        if (focus != QLatin1String("grid")) {
            f.other->setFocus();
        }
        if (focus == QLatin1String("back")) {
            f.grid->setFocus();
        } else if (focus == QLatin1String("disabled")) {
            // The grid takes the focus back first, so that its loss comes from the disabled window
            // and not from the other control.
            f.grid->setFocus();
            f.host.setEnabled(false);
        }
        // Waits, since a focus change may need the event loop. The grid has the focus in exactly
        // the cases that expect a highlight, so one flag serves both checks.
        QTRY_COMPARE(f.grid->hasFocus(), highlighted);

        // Sample each row right of its text, where only the background shows.
        const QImage image = f.grid->viewport()->grab().toImage();
        const QColor highlight = f.grid->palette().color(QPalette::Highlight);
        // Ten pixels are compared, five rows by two columns. With the focus only the two in row 1,
        // the current row, may have the highlight colour, and without it none may. The sample
        // point needs a text that ends short of the cell's right edge.
        for (int row = 0; row < 5; ++row) {
            for (int column : {1, 2}) {
                const QRect cell = f.grid->cellRect(row, column);
                const QColor seen = image.pixelColor(cell.right() - 3, cell.center().y());
                QCOMPARE(seen == highlight, highlighted && row == 1);
            }
        }
        QCOMPARE(f.grid->mark(), GridMark::Current); // the indicator marks it either way
    }

    // The current record stays visible when the height changes. Row 3 does not exist among three
    // rows, so record 5 moves to the last one, row 2, below records 3 and 4. Growing to ten rows
    // fills in below, records 3 to 12, and leaves it there.
    void resizingKeepsTheCurrentRow()
    {
        Fixture f;
        QTest::keyClick(f.grid, Qt::Key_PageDown);
        QTest::keyClick(f.grid, Qt::Key_Up); // record 5 on row 3
        f.setRows(3);
        QCOMPARE(f.grid->heldRowCount(), 3);
        QCOMPARE(f.grid->currentRow(), 2);
        f.setRows(10);
        QCOMPARE(f.grid->heldRowCount(), 10);
        QCOMPARE(f.grid->currentRow(), 2);
        QCOMPARE(f.t->recNo(), 5);
    }

    // A register that cannot be read is not shown as an empty one: the rows read last stay,
    // under a notice, and the failure is told once.
    void storeFailureShowsOneErrorAndKeepsTheRows()
    {
        Fixture f;
        // The title is set before the failure because the error box is expected to carry it as its
        // caption.
        qm::Application app;
        app.setTitle(QStringLiteral("Quelmora"));
        QTest::keyClick(f.grid, Qt::Key_Down);
        const int held = f.grid->heldRowCount();
        const QString second = f.grid->cellText(1, 1);
        QVERIFY(f.grid->unreadableNotice().isEmpty());
        f.reg.execute(QStringLiteral("DROP TABLE pasajero")); // another program breaks the file
        f.setRows(8);                                         // the grid re-reads its rows for the new height
        QCOMPARE(f.boxes.count(), 1);
        QCOMPARE(f.boxes.last().caption, QStringLiteral("Quelmora"));
        // There is room for eight rows now, but the count stays at the five read before: a failed
        // read must not replace them.
        QCOMPARE(f.grid->heldRowCount(), held);
        QCOMPARE(f.grid->cellText(1, 1), second);
        QVERIFY(!f.grid->unreadableNotice().isEmpty());
        (void)f.grid->grab(); // still paints
    }

    // What the grid holds depends on its height, not on the table: seven rows out of 100000
    // records. End shows 99994 to 100000 with the last in row 6, and a thumb released on 50000
    // puts that record in the middle row, 7 / 2 = 3.
    void holdsOnlyTheVisibleRows()
    {
        Fixture f(100000, 7);
        QCOMPARE(f.grid->heldRowCount(), 7);
        QTest::keyClick(f.grid, Qt::Key_End);
        QCOMPARE(f.t->recNo(), 100000);
        QCOMPARE(f.grid->heldRowCount(), 7);
        QCOMPARE(f.grid->cellText(6, 0), QStringLiteral("100000"));
        QScrollBar* bar = f.grid->verticalScrollBar();
        bar->setSliderDown(true);
        bar->setSliderPosition(50000);
        bar->setSliderDown(false);
        QCOMPARE(f.t->recNo(), 50000);
        QCOMPARE(f.grid->currentRow(), 3);
        QCOMPARE(f.grid->heldRowCount(), 7);
    }

    // Assistive technology sees the visible rows as the table, five and not 20, and the current
    // row as its selected row.
    void tellsAssistiveTechnology()
    {
        Fixture f;
        QTest::keyClick(f.grid, Qt::Key_Down);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.grid);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Table);
        QAccessibleTableInterface* table = iface->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 8);
        QCOMPARE(table->rowCount(), 5);
        QCOMPARE(table->selectedRows(), QList<int>{1});
        // The focused child is the current record's cell in the first column, so its name is the
        // code 2.
        QCOMPARE(iface->focusChild()->text(QAccessible::Name), QStringLiteral("2"));

        QAccessibleInterface* cell = table->cellAt(3, 1);
        QVERIFY(cell);
        QCOMPARE(cell->role(), QAccessible::Cell);
        QCOMPARE(cell->text(QAccessible::Name), TempRegister::generatedRow(4).nombre);
        const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->columnHeaderCells();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers.first()->text(QAccessible::Name), QStringLiteral("Pasajero"));
        // Children are counted with the titles as the first line of eight, so row 3, column 1 is
        // child (3 + 1) * 8 + 1 = 33.
        QCOMPARE(iface->indexOfChild(cell), 4 * 8 + 1);

        // The cells follow what the grid shows now.
        QTest::keyClick(f.grid, Qt::Key_End);
        // The interface obtained before the move is read again on purpose: it stands for a place
        // in the grid, not for a record. End shows 16 to 20, so row 3 is now 16 + 3 = 19.
        QCOMPARE(cell->text(QAccessible::Name), TempRegister::generatedRow(19).nombre);
        QCOMPARE(table->selectedRows(), QList<int>{4});
        // Selecting a row moves the table to its record, here the 16 in the top row.
        QVERIFY(table->selectRow(0));
        QCOMPARE(f.t->recNo(), 16);
    }

private:
    // The next passenger stored gets code sequence + 1.
    static void startCodesAfter(Fixture& f, qint64 sequence)
    {
        // SQLite keeps the last number given per table here and adds the row at that table's first
        // insert, so an UPDATE could find nothing to change. Deleting and inserting works in both
        // cases and leaves a single row. SQLite also numbers above the largest key stored, so
        // `sequence` must not be below an existing code.
        f.reg.execute(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = 'pasajero'"));
        f.reg.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('pasajero', ?)"),
                      {sequence});
    }

    // Expected width of a column before any fitting or dragging: `chars` zeros or the title,
    // whichever is wider, plus 4 pixels. With zeros 7 pixels wide, 5 characters give 5 * 7 + 4 =
    // 39, and a title of 42 pixels raises that to 46.
    static int designedWidth(const Fixture& f, int chars, const QString& title)
    {
        const QFontMetrics fm(f.grid->font());
        return std::max(chars * fm.horizontalAdvance(QLatin1Char('0')) + 4, fm.horizontalAdvance(title) + 4);
    }
};

// Creates the QApplication that the widgets under test need.
QTEST_MAIN(TestDataGridView)
#include "test_datagrid_view.moc"
