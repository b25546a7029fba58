#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/StoreWarmUp.h"
#include "widgets/Application.h"
#ifdef QM_BENCH_EXIT
#include "BenchExit.h"
#endif

#include <QApplication>
#include <QIcon>

int main(int, char* argv[])
{
    // The program takes no switches: Qt sees only the program's own name, so none of its
    // command-line options (-reverse, -style, ...) can change the windows' fixed layout.
    int qtArgc = 1;
    QApplication qtApplication(qtArgc, argv);
    // A register on a server: the connection is made while the windows are built, not after.
    qm::StoreWarmUp warmUp(Tmd::pasajeroPath());
    QGuiApplication::setDesktopFileName(QStringLiteral("quelmora"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quelmora")));

    qm::Application application;
    application.setTitle(QStringLiteral("Quelmora"));
    application.createForm(formMenuPrincipal);
    application.createModule(md);
#ifdef QM_BENCH_EXIT
    qm::installBenchExit();
#endif
    return application.exec();
}
