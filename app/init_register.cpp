// quelmora-init <path-to-pasajero.db>: makes sure a register exists at the given path. Creates
// the folder and an empty table only where no file is; an existing file is never touched.
#include "UnidadModuloDatos.h"
#include "data/Error.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: quelmora-init <path-to-pasajero.db>\n");
        return 2;
    }
    const QFileInfo target(args.at(1));
    try {
        // The schema comes from the data module, so the program and this tool never disagree.
        Tmd module;
        if (target.fileName() != module.tPasajero->tableName()) {
            std::fprintf(stderr, "quelmora-init: the register's file must be named %s\n",
                         qPrintable(module.tPasajero->tableName()));
            return 2;
        }
        if (!QDir().mkpath(target.absolutePath())) {
            std::fprintf(stderr, "quelmora-init: cannot create the folder %s\n",
                         qPrintable(target.absolutePath()));
            return 1;
        }
        module.tPasajero->setDatabaseName(target.absolutePath());
        if (module.tPasajero->createTable()) {
            std::printf("Created an empty register: %s\n", qPrintable(target.absoluteFilePath()));
        }
    } catch (const qm::Error& error) {
        std::fprintf(stderr, "quelmora-init: %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
