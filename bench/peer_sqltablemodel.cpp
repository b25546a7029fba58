// quelmora-peer <path-to-pasajero.db> [paint|last]
//
// The way a register is usually shown with Qt alone, to compare against: a QSqlTableModel on the
// passenger table in a QTableView. It opens the file, shows the view and, after the first paint,
// either ends ("paint") or goes to the last row ("last", the default) and ends once that row has
// been painted. QSqlTableModel only knows the rows it has fetched, and its view's scroll bar
// only spans those, so reaching the last row means fetching every row first, as such a program
// must. Times go to standard error; scripts/bench.sh measures the whole run from outside.
#include "AfterPaint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <functional>

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const QString mode = args.value(2, QStringLiteral("last"));
    if (args.size() < 2 || args.size() > 3 ||
        (mode != QLatin1String("paint") && mode != QLatin1String("last"))) {
        std::fprintf(stderr, "usage: quelmora-peer <path-to-pasajero.db> [paint|last]\n");
        return 2;
    }
    if (!QFileInfo(args.at(1)).isFile()) {
        std::fprintf(stderr, "quelmora-peer: no file %s\n", qPrintable(args.at(1)));
        return 1;
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(args.at(1));
    if (!db.open()) {
        std::fprintf(stderr, "quelmora-peer: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    QSqlTableModel model;
    model.setTable(QStringLiteral("pasajero"));
    model.setEditStrategy(QSqlTableModel::OnManualSubmit);
    if (!model.select()) {
        std::fprintf(stderr, "quelmora-peer: %s\n", qPrintable(model.lastError().text()));
        return 1;
    }

    QTableView view;
    view.setWindowTitle(QStringLiteral("QSqlTableModel"));
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setModel(&model);
    view.resize(716, 379);

    int status = 0;
    AfterPaint firstPaint(view.viewport(), [&] {
        std::fprintf(stderr, "first paint: %lld ms, %d rows loaded\n", clock.elapsed(), model.rowCount());
        if (mode == QLatin1String("paint")) {
            QApplication::quit();
            return;
        }
        while (model.canFetchMore()) {
            model.fetchMore();
        }
        const QModelIndex last = model.index(model.rowCount() - 1, 0);
        view.setCurrentIndex(last);
        view.scrollTo(last);
        new AfterPaint(view.viewport(), [&] {
            std::fprintf(stderr, "last row painted: %lld ms, %d rows loaded\n", clock.elapsed(),
                         model.rowCount());
            QApplication::quit();
        });
        view.viewport()->update();
    });
    QTimer::singleShot(60000, [&] {
        std::fprintf(stderr, "quelmora-peer: nothing was painted within a minute\n");
        status = 1;
        QApplication::quit();
    });
    view.show();
    const int rc = QApplication::exec();
    return status ? status : rc;
}
