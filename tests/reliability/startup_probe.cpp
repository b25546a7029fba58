// The program's own start-up (the same steps as app/main.cpp), with a recorder that answers
// every message box and notes whether the main window was already shown. Copied beside a
// prepared "datos" folder by the start-up test, which reads the report it prints at the end.
//
// Once the main window is up it works the grid a little (moves, Ctrl+Delete answered with
// Cancel), as an operator would who carried on after the error, and then presses bCerrar.
// Report, one JSON line:
//   {"boxes":[{"caption","icon","text","mainVisible"}], "tableActive", "mainShown",
//    "gridRows", "boxesWhileUsed"}
#include "ModalBoxWatcher.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "widgets/Application.h"
#include "widgets/DataGrid.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication qtApplication(argc, argv);
    qmtest::ModalBoxWatcher watcher;
    QJsonArray boxes;
    watcher.setOnBox([&](const qmtest::SeenBox& box) {
        const QWidget* main = formMenuPrincipal;
        boxes.append(QJsonObject{{"caption", box.caption},
                                 {"icon", int(box.icon)},
                                 {"text", box.text},
                                 {"mainVisible", main && main->isVisible()}});
    });

    QJsonObject report;
    qm::Application application;
    application.setTitle(QStringLiteral("Quelmora"));
    application.createForm(formMenuPrincipal);
    application.createModule(md);

    QTimer::singleShot(300, [&] {
        report["mainShown"] = formMenuPrincipal->isVisible();
        report["tableActive"] = md->tPasajero->isActive();
        auto* grid = formMenuPrincipal->findChild<qm::DataGrid*>(QStringLiteral("tabla"));
        report["gridRows"] = grid ? grid->heldRowCount() : -1;
        const qsizetype before = watcher.count();
        if (grid) {
            grid->setFocus();
            for (Qt::Key key : {Qt::Key_Down, Qt::Key_End, Qt::Key_Up}) {
                QTest::keyClick(grid, key);
            }
            watcher.answer(qmtest::ModalBoxWatcher::Answer::Escape); // a confirmation keeps the record
            QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        }
        report["boxesWhileUsed"] = int(watcher.count() - before);
        formMenuPrincipal->findChild<QPushButton*>(QStringLiteral("bCerrar"))->click();
    });
    const int code = application.exec();
    report["boxes"] = boxes;
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return code;
}
