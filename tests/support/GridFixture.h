#pragma once

// A passenger grid on a temporary register, inside a window that records the keys the grid
// lets through, for the grid's tests.
#include "ModalBoxWatcher.h"
#include "TempRegister.h"
#include "UnidadModuloDatos.h"
#include "data/Field.h"
#include "data/Table.h"
#include "widgets/DataGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <initializer_list>
#include <utility>

namespace qmtest {

// The grid's tests run in the program's font, so row heights and widths are those it shows.
inline void useProgramFont()
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    QApplication::setFont(font);
}

// The window around the grid: it records the keys the grid lets through.
class Host : public QWidget
{
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_Alt) {
            keys.append(event->key());
        }
    }
};

// A register of `records` passengers ("Pasajero 000001" …, Codigo = position) shown in a grid
// of `rows` fully visible rows, the grid focused on the first record.
struct GridFixture
{
    explicit GridFixture(int records = 20, int rows = 5) : reg(records)
    {
        reg.openWith(t);
        other = new QLineEdit(&host);
        other->setGeometry(0, 0, 200, 24);
        grid = new qm::DataGrid(&host);
        grid->setGeometry(0, 30, 950, 200);
        grid->setDataSource(md.dbtPasajero);
        host.resize(1000, 800);
        host.show();
        host.activateWindow();
        if (!QTest::qWaitForWindowActive(&host)) {
            qFatal("window not active");
        }
        setRows(rows);
        grid->setFocus();
    }

    void setRows(int rows)
    {
        const qm::GridMetrics& m = grid->metrics();
        // A part of one more row shows too, as it would in a window of any height.
        const int wanted = m.titlePitch() + rows * m.rowPitch() + m.rowPitch() / 2;
        for (int i = 0; i < 3 && grid->viewport()->height() != wanted; ++i) {
            grid->resize(grid->width(), grid->height() + wanted - grid->viewport()->height());
        }
        QCOMPARE(grid->visibleRowCount(), rows);
    }

    qint64 currentCodigo() const { return md.tPasajeroCodigo->value().toLongLong(); }
    QPoint cellCenter(int row, int column) const { return grid->cellRect(row, column).center(); }

    TempRegister reg;
    Tmd md;
    qm::Table* t = md.tPasajero;
    Host host;
    qmtest::ModalBoxWatcher boxes; // answers any box, so a test fails instead of hanging
    QLineEdit* other = nullptr;
    qm::DataGrid* grid = nullptr;
};

inline QTestEventList keys(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list)
{
    QTestEventList events;
    for (const auto& [key, modifiers] : list) {
        events.addKeyClick(key, modifiers);
    }
    return events;
}

inline QTestEventList key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return keys({{k, modifiers}});
}

} // namespace qmtest
