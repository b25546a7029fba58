// A desk whose server is slow to answer: while a statement waits, the window keeps painting and
// running its timers under a busy cursor, keys wait for the answer, and nothing run meanwhile
// starts another statement on the connection that waits.
#include "PgTestDatabase.h"
#include "PgTestProxy.h"
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"
#include "widgets/Application.h"
#include "widgets/DataGrid.h"
#include "widgets/WaitIndicator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

// Qt's door for the window system's own events. Unlike QTest's key functions, which deliver at
// once, it queues the key as the platform does for a real key press: the queue a wait must leave
// alone. Its header is among Qt's platform headers, which nothing else here needs.
class QWindowSystemInterface
{
public:
    class AsynchronousDelivery;
    template <typename Delivery>
    static bool handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                               const QString& text = QString(), bool autorepeat = false, ushort count = 1);
};

namespace {

// Counts the events of some types an object receives.
class EventCounter : public QObject
{
public:
    EventCounter(QObject* watched, std::initializer_list<QEvent::Type> types) : m_types(types)
    {
        watched->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_types.contains(event->type())) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QEvent::Type> m_types;
};

// What the window went through while the statement waited, as seen from inside the wait.
struct DuringWait
{
    bool timerRan = false;
    bool postedRan = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    int paintsBeforeUpdate = -1;
    int paintsAfterUpdate = -1;
    int keysDelivered = -1;
    int heldRowsAfterResize = -1;
    bool otherWindowOpen = false;
};

} // namespace

class TestPgWait : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QM_SKIP_WITHOUT_PG(); }

    void slowAnswerKeepsTheWindowAliveAndHoldsInput()
    {
        qm::Application app; // installs what runs during a wait
        PgTestDatabase db;
        {
            qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(db.conninfo()));
            connection.connect();
            Tmd schemaModule;
            qm::pg::ServerRegister(schemaModule.tPasajero->schema()).install(connection);
        }
        for (int i = 1; i <= 20; ++i) {
            db.execute(QStringLiteral("INSERT INTO pasajero (\"Nombre_pasajero\") VALUES ($1)"),
                       {QStringLiteral("Pasajero %1").arg(i, 2, 10, QLatin1Char('0'))});
        }
        PgTestProxy proxy(db.port());
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("datos")));
        QFile file(dir.path() + QStringLiteral("/datos/pasajero.servidor"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(proxy.conninfo(db) + '\n');
        file.close();

        Tmd module;
        module.tPasajero->setDatabaseName(dir.path() + QStringLiteral("/datos"));
        module.tPasajero->open();
        QWidget host;
        auto* grid = new qm::DataGrid(&host);
        grid->setGeometry(0, 0, 600, 120);
        grid->setDataSource(module.dbtPasajero);
        host.resize(640, 400);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        grid->setFocus();
        QCOMPARE(module.tPasajeroCodigo->value().toLongLong(), 1);
        const int rowsBefore = grid->heldRowCount();

        // Another window, closed during the wait: it closes once the answer is in.
        QWidget other;
        other.resize(200, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));

        EventCounter paints(grid->viewport(), {QEvent::Paint});
        EventCounter keys(grid, {QEvent::KeyPress});
        DuringWait seen;
        // The second step starts from inside the wait, the third from the second, so each runs
        // that long into the wait however late the wait itself begins.
        const auto check = [&] {
            seen.paintsAfterUpdate = paints.count;
            seen.keysDelivered = keys.count;
            other.close();
            seen.otherWindowOpen = other.isVisible();
        };
        const auto act = [&] {
            seen.timerRan = true;
            const QCursor* cursor = QGuiApplication::overrideCursor();
            seen.cursor = cursor ? cursor->shape() : Qt::ArrowCursor;
            seen.paintsBeforeUpdate = paints.count;
            grid->viewport()->update();
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                host.windowHandle(), QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                host.windowHandle(), QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
            // A key sent straight to the grid, as a program (or a test) would: kept too.
            QTest::keyClick(grid, Qt::Key_Up);
            // A taller grid holds more rows; reading them now would send a statement on the
            // connection that waits.
            grid->resize(grid->width(), grid->height() + 4 * grid->metrics().rowPitch());
            seen.heldRowsAfterResize = grid->heldRowCount();
            QTimer::singleShot(300, this, check);
        };
        QMetaObject::invokeMethod(
            this,
            [&] {
                seen.postedRan = true;
                QTimer::singleShot(qm::WaitIndicator::CursorDelayMs + 200, this, act);
            },
            Qt::QueuedConnection);

        proxy.delay(1500);
        QElapsedTimer clock;
        clock.start();
        try {
            module.tPasajero->last();
        } catch (const qm::Error& error) {
            QFAIL(qPrintable(QStringLiteral("the slow statement failed: ") + error.message()));
        }
        const qint64 waited = clock.elapsed();
        proxy.delay(0);
        QVERIFY2(waited >= 1200, qPrintable(QStringLiteral("waited only %1 ms").arg(waited)));
        QCOMPARE(module.tPasajeroCodigo->value().toLongLong(), 20);

        QVERIFY2(seen.postedRan, "a posted call did not run during the wait");
        QVERIFY2(seen.timerRan, "a timer did not run during the wait");
        QCOMPARE(seen.cursor, Qt::WaitCursor);
        QVERIFY2(seen.paintsAfterUpdate > seen.paintsBeforeUpdate,
                 "the grid did not repaint during the wait");
        QCOMPARE(seen.keysDelivered, 0);
        QCOMPARE(seen.heldRowsAfterResize, rowsBefore);
        QVERIFY2(seen.otherWindowOpen, "a window closed while its program waited for the server");
        QCOMPARE(keys.count, 0); // nothing the operator typed ran before the answer came
        QVERIFY(!QGuiApplication::overrideCursor());

        // Once the answer is in, the held keys move the cursor up from the last record, and the
        // taller grid reads its rows.
        QTRY_COMPARE(keys.count, 2);
        QTRY_COMPARE(module.tPasajeroCodigo->value().toLongLong(), 18);
        QTRY_VERIFY(grid->heldRowCount() > rowsBefore);
        QTRY_VERIFY(!other.isVisible());
        QCOMPARE(module.tPasajero->state(), qm::TableState::Browse);
    }
};

QTEST_MAIN(TestPgWait)
#include "test_pg_wait.moc"
