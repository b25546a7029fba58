#pragma once

#include "PgTestDatabase.h"
#include "UnidadModuloDatos.h"
#include "data/Table.h"
#include "data/postgresql/Connection.h"
#include "data/postgresql/ServerRegister.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <stdexcept>

// The register made on a server as quelmora-init --server makes it; what it said it did.
inline QStringList installServerRegister(const QByteArray& conninfo, bool revokeCreate = false)
{
    Tmd module;
    qm::pg::Connection connection(qm::pg::ServerSettings::fromConnectionString(conninfo));
    connection.connect();
    return qm::pg::ServerRegister(module.tPasajero->schema()).install(connection, revokeCreate);
}

// A new login in the operators' group.
inline QByteArray operatorLogin(PgTestDatabase& db)
{
    const QByteArray login = db.createLogin();
    db.execute(QStringLiteral("GRANT quelmora_operadores TO \"%1\"").arg(QString::fromUtf8(login)));
    return login;
}

// A desk: a "datos" folder holding pasajero.servidor, and the data module ready to open it.
struct ServerDesk
{
    explicit ServerDesk(const QByteArray& conninfo)
    {
        QDir(dir.path()).mkpath(QStringLiteral("datos"));
        QFile file(folder() + QStringLiteral("/pasajero.servidor"));
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error("cannot write pasajero.servidor");
        }
        file.write("# the agency's register\n" + conninfo + "\n");
        module.tPasajero->setDatabaseName(folder());
    }
    QString folder() const { return dir.path() + QStringLiteral("/datos"); }

    QTemporaryDir dir;
    Tmd module;
    qm::Table* t = module.tPasajero;
};
