#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "widgets/Application.h"
#include "widgets/BenchExit.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication qtApplication(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("quelmora"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quelmora")));

    qm::Application application;
    application.setTitle(QStringLiteral("Quelmora"));
    application.createForm(formMenuPrincipal);
    application.createModule(md);
    qm::installBenchExit();
    return application.exec();
}
