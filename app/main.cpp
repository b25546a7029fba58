#include "CommandLine.h"
#include "UnidadMenuPrincipal.h"
#include "UnidadModuloDatos.h"
#include "data/StoreWarmUp.h"
#include "widgets/Application.h"
#ifdef QM_BENCH_EXIT
#include "BenchExit.h"
#endif

#include <QApplication>
#include <QIcon>

namespace {

const char* const usage = "usage: quelmora\n"
                          "       quelmora --help | --version\n";

const char* const description =
    "Opens the travel agency's register of passengers and their trips in a window.\n"
    "The register is found in the folder datos beside the program: the file\n"
    "pasajero.db, or the PostgreSQL server that the file pasajero.servidor names.\n"
    "The program takes no other arguments and reads no settings; see quelmora(1).\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the program's version and exit\n";

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the application object is made, so that they need no display.
    const qm::CommandLine commandLine(QStringLiteral("quelmora"), QString::fromUtf8(usage),
                                      QString::fromUtf8(description));
    const QStringList arguments = qm::CommandLine::arguments(argc, argv);
    if (const auto exitCode = commandLine.answer(arguments, {})) {
        return *exitCode;
    }
    if (!arguments.isEmpty()) {
        return commandLine.refuse(QStringLiteral("unexpected argument %1").arg(arguments.first()));
    }
    // Qt sees only the program's own name: none of its own options (-reverse, -style, ...) may
    // change the windows' fixed layout.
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
