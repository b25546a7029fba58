// OperatorDriver: how each gesture is made on the real windows, with the keys and the mouse
// as QTest sends them.
#include "OperatorDriver.h"

#include "UnidadMenuPrincipal.h"
#include "data/Field.h"
#include "widgets/DataGrid.h"
#include "widgets/DropDownList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <thread>

namespace soak {

namespace {

// The text is in portable form, such as "Alt+Down", and only its first key combination is sent.
// False means that the text names no key or that there is no target; callers report it as trouble.
bool sendKey(QWidget* target, const QString& text)
{
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (sequence.isEmpty() || !target) {
        return false;
    }
    QTest::keyClick(target, sequence[0].key(), sequence[0].keyboardModifiers());
    return true;
}

// A key goes to the focused widget only if that lies in the window taking input, the modal one
// before the active one. Otherwise the window itself gets it. With no window at all the result is
// null, which sendKey refuses.
QWidget* keyTarget()
{
    QWidget* focused = QApplication::focusWidget();
    QWidget* window =
        QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
    return focused && focused->window() == window ? focused : window;
}

// QScrollBar fills this option itself only through a protected method, so it is built here from
// the public getters. The style needs range, position and page step to work out where the parts
// lie.
QStyleOptionSlider optionOf(const QScrollBar* bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = false;
    // The state flag is set apart from the orientation, since initFrom knows nothing of scroll
    // bars.
    if (bar->orientation() == Qt::Horizontal) {
        option.state |= QStyle::State_Horizontal;
    }
    return option;
}

// The rectangle is in the bar's own coordinates, so its centre can be handed to QTest with the bar
// as target.
QRect partOf(const QScrollBar* bar, QStyle::SubControl part)
{
    const QStyleOptionSlider option = optionOf(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

// The keys are the words that recorded steps carry, so renaming one breaks replays. The map keeps
// them sorted, which gives barParts a fixed order: addline, addpage, subline, subpage.
const QMap<QString, QStyle::SubControl>& barPartNames()
{
    static const QMap<QString, QStyle::SubControl> parts{
        {QStringLiteral("subline"), QStyle::SC_ScrollBarSubLine},
        {QStringLiteral("addline"), QStyle::SC_ScrollBarAddLine},
        {QStringLiteral("subpage"), QStyle::SC_ScrollBarSubPage},
        {QStringLiteral("addpage"), QStyle::SC_ScrollBarAddPage}};
    return parts;
}

} // namespace

QStringList barParts(const QScrollBar* bar)
{
    QStringList parts;
    for (auto it = barPartNames().cbegin(); it != barPartNames().cend(); ++it) {
        // The height is what counts, as the bar is taken to be vertical. With the thumb at the
        // very top the page part above it has no height and is left out. performMain applies the
        // same limit of 2 pixels.
        if (partOf(bar, it.value()).height() >= 2) {
            parts.append(it.key());
        }
    }
    return parts;
}

QString OperatorDriver::performMain(const Step& s)
{
    TformMenuPrincipal* main = m_world.main;
    auto* grid = main->findChild<qm::DataGrid*>(QStringLiteral("tabla"));
    QWidget* vp = grid->viewport();
    // This key goes to the grid wherever the focus is; "mkey" below follows the focus.
    if (s.op == QLatin1String("gkey")) {
        return sendKey(grid, s.arg(0)) ? QString() : QStringLiteral("no key ") + s.arg(0);
    }
    if (s.op == QLatin1String("mkey")) {
        return sendKey(keyTarget(), s.arg(0)) ? QString() : QStringLiteral("no key ") + s.arg(0);
    }
    if (s.op == QLatin1String("mclick")) {
        QTest::mouseClick(main->findChild<QPushButton*>(s.arg(0)), Qt::LeftButton);
        return QString();
    }
    if (s.op == QLatin1String("row")) {
        const int row = s.number(0);
        // A column past the last one is taken as the last, so a recorded step still finds a cell
        // after the grid has changed.
        const int column = std::clamp(s.number(1), -1, grid->columnCount() - 1);
        const int held = grid->heldRowCount();
        QPoint at;
        if (row >= 0 && row < held) {
            at = grid->cellRect(row, column).center();
        } else if (row == -1) {
            at = grid->cellRect(-1, column).center();
        } else {
            const QRect last = grid->cellRect(std::max(held - 1, 0), column);
            // The space below is hit 3 pixels under the last held row. With no rows held, the
            // point is 2 pixels into where row 0 would be.
            at = QPoint(last.center().x(), held == 0 ? last.top() + 2 : last.bottom() + 3);
        }
        // The centre of a wide or scrolled column can lie outside the viewport. In one 400 pixels
        // wide, x is kept between 1 and 398.
        at.setX(std::clamp(at.x(), 1, vp->width() - 2));
        QTest::mouseClick(vp, Qt::LeftButton, {}, at);
        // Qt delivers a double click after an ordinary click and ends it with a release, so the
        // three are sent in that order at one point.
        if (s.arg(2) == QLatin1String("dclick")) {
            QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
            QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        }
        return QString();
    }
    QScrollBar* bar = grid->verticalScrollBar();
    if (s.op == QLatin1String("vbar")) {
        const QRect rect = partOf(bar, barPartNames().value(s.arg(0)));
        if (rect.height() < 2) {
            // No room between the thumb and that end: the click lands on the arrow instead.
            return QStringLiteral("the scroll bar has no %1 part to click").arg(s.arg(0));
        }
        QTest::mouseClick(bar, Qt::LeftButton, {}, rect.center());
        return QString();
    }
    if (s.op == QLatin1String("thumb")) {
        const QRect slider = partOf(bar, QStyle::SC_ScrollBarSlider);
        const QRect groove = partOf(bar, QStyle::SC_ScrollBarGroove);
        const QPoint grip = slider.center();
        QTest::mousePress(bar, Qt::LeftButton, {}, grip);
        // The thumb's top edge can travel only this far, the groove less the thumb's own height.
        const int span = groove.height() - slider.height();
        // The mouse holds the thumb by its centre, so that offset is added to the wanted top edge.
        // With a groove from 16 and 100 high, a thumb of 20 and a range of 1 to 5, position 3 lies
        // 40 along the span of 80, and y is 16 + 40 + 9 = 65.
        const int y = groove.top() +
                      QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(), s.number(0), span) +
                      (grip.y() - slider.top());
        // Rounding to whole pixels can land on a neighbouring value, so points up to 3 pixels
        // either way are tried until the position is exact.
        for (int nudge : {0, 1, -1, 2, -2, 3, -3}) {
            QTest::mouseMove(bar, QPoint(grip.x(), y + nudge));
            if (bar->sliderPosition() == s.number(0)) {
                break;
            }
        }
        // Read before the release, because letting go may make the program set the bar anew.
        const int reached = bar->sliderPosition();
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grip.x(), y));
        return reached == s.number(0) ? QString()
                                      : QStringLiteral("the thumb would not go to %1").arg(s.number(0));
    }
    if (s.op == QLatin1String("colresize") || s.op == QLatin1String("colmove")) {
        const int column = std::clamp(s.number(0), 0, grid->columnCount() - 1);
        const QRect title = grid->cellRect(-1, column);
        // A resize grabs the border, one pixel past the title's right edge; a move grabs the
        // middle of the title.
        const QPoint from = s.op == QLatin1String("colresize") ? QPoint(title.right() + 1, title.center().y())
                                                               : title.center();
        // The second number means different things: for a resize it is a distance in pixels, for a
        // move it is the column to drop on.
        const QPoint to =
            s.op == QLatin1String("colresize")
                ? from + QPoint(s.number(1), 0)
                : grid->cellRect(-1, std::clamp(s.number(1), 0, grid->columnCount() - 1)).center();
        if (from.x() < 1 || from.x() >= vp->width() - 1) {
            return QString(); // scrolled out of sight: the operator cannot grab it
        }
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        // Stopping halfway makes the grid see a drag under way before the mouse arrives.
        QTest::mouseMove(vp, (from + to) / 2);
        QTest::mouseMove(vp, to);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
        return QString();
    }
    if (s.op == QLatin1String("resize")) {
        main->resize(s.number(0), s.number(1));
        return QString();
    }
    return QStringLiteral("unknown gesture ") + s.op;
}

QString OperatorDriver::performDialog(const Step& s)
{
    // perform comes here only when a modal widget other than the main window is up, so this is not
    // null.
    QWidget* dialog = QApplication::activeModalWidget();
    auto* medio = dialog->findChild<qm::DropDownList*>(QStringLiteral("txtMedioT"));
    if (s.op == QLatin1String("popup")) {
        QAbstractItemView* view = medio->view();
        if (s.arg(0) == QLatin1String("esc")) {
            QTest::keyClick(view, Qt::Key_Escape);
        } else if (s.arg(0) == QLatin1String("enter")) {
            const int wanted = s.number(1);
            // A list without a current row gets one Down first, so that there is a row to count
            // from.
            int row = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
            if (row < 0) {
                QTest::keyClick(view, Qt::Key_Down);
                row = view->currentIndex().row();
            }
            // One key moves one row: from row 1 to row 4 takes three Downs, and the second loop
            // then does nothing.
            for (; row < wanted; ++row) {
                QTest::keyClick(view, Qt::Key_Down);
            }
            for (; row > wanted; --row) {
                QTest::keyClick(view, Qt::Key_Up);
            }
            QTest::keyClick(view, Qt::Key_Return);
        } else {
            // The list ignores a release that comes too soon after it dropped down; its timer
            // for that runs out only when events are processed.
            QTest::qWait(std::max(1, int(450 - (m_popupOpened.isValid() ? m_popupOpened.elapsed() : 450))));
            // visualRect answers in viewport coordinates, so the clicks below go to the viewport
            // and not to the view.
            const QPoint at = view->visualRect(view->model()->index(s.number(1), 0)).center();
            // On a loaded machine the guard can still be running: a click it swallowed changed
            // nothing, and the operator clicks again.
            for (int attempt = 0; attempt < 4 && view->isVisible(); ++attempt) {
                // The loop ends as soon as the list has closed, after four clicks at most.
                if (attempt > 0) {
                    QTest::qWait(500);
                }
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            }
        }
        return QString();
    }
    if (s.op == QLatin1String("closebox")) {
        dialog->close();
        return QString();
    }
    if (s.op == QLatin1String("focus")) {
        auto* control = dialog->findChild<QWidget*>(s.arg(0));
        if (!control) {
            return QStringLiteral("no control ") + s.arg(0);
        }
        if (control == medio) {
            // Starts the time that a click in the list measures against. If that click comes 100
            // ms later, it waits the remaining 350 of 450 ms.
            m_popupOpened.start();
        }
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        return QString();
    }
    // The gestures above name their own target; most below go to whatever has the focus in the
    // dialog.
    QWidget* target = keyTarget();
    if (s.op == QLatin1String("type")) {
        // "append" goes to the end and adds to the text. Otherwise Ctrl+A selects everything, and
        // the first character typed replaces it.
        QTest::keyClick(target, s.arg(0) == QLatin1String("append") ? Qt::Key_End : Qt::Key_A,
                        s.arg(0) == QLatin1String("append") ? Qt::NoModifier : Qt::ControlModifier);
        QTest::keyClicks(target, s.arg(1));
        return QString();
    }
    if (s.op == QLatin1String("paste")) {
        QApplication::clipboard()->setText(s.arg(0));
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
        return QString();
    }
    if (s.op == QLatin1String("clear")) {
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
        return QString();
    }
    if (s.op == QLatin1String("backspace")) {
        // The cursor goes to the end first, so "Lima" becomes "Lim" wherever it stood.
        QTest::keyClick(target, Qt::Key_End);
        QTest::keyClick(target, Qt::Key_Backspace);
        return QString();
    }
    if (s.op == QLatin1String("pick")) {
        // Each pick starts a new prefix: the list joins keys less than half a second apart.
        if (m_lastPick.isValid() && m_lastPick.elapsed() < 600) {
            // A plain sleep processes no events, so no tick can run in the middle of this gesture.
            // A pick 250 ms after the last one sleeps 350 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(600 - m_lastPick.elapsed()));
        }
        QTest::keyClicks(medio, s.arg(0));
        // Timed from the last key sent, since that is the key a following pick could be joined to.
        m_lastPick.start();
        return QString();
    }
    if (s.op == QLatin1String("dkey")) {
        // Both keys drop the list down, so the time starts here as it does for a click on the
        // control.
        if (target == medio && (s.arg(0) == QLatin1String("Alt+Down") || s.arg(0) == QLatin1String("F4"))) {
            m_popupOpened.start();
        }
        return sendKey(target, s.arg(0)) ? QString() : QStringLiteral("no key ") + s.arg(0);
    }
    return QStringLiteral("unknown gesture ") + s.op;
}

} // namespace soak
