#pragma once

#include "data/DataModule.h"

namespace qm {
class DataSource;
class Field;
class Table;
} // namespace qm

// The data module: the passenger table, its eight fields and the one data source through which
// every window sees it.
class Tmd : public qm::DataModule
{
    Q_OBJECT

public:
    explicit Tmd(QObject* parent = nullptr);
    ~Tmd() override; // closes the table

    qm::DataSource* dbtPasajero;
    qm::Table* tPasajero;
    qm::Field* tPasajeroCodigo;
    qm::Field* tPasajeroNombre_pasajero;
    qm::Field* tPasajeroCiudad_origen;
    qm::Field* tPasajeroCiudad_destino;
    qm::Field* tPasajeroFecha_viaje;
    qm::Field* tPasajeroMedio_transporte;
    qm::Field* tPasajeroLinea_aerea;
    qm::Field* tPasajeroEmpresa_transporte;

    // Opens the table in the folder "datos" beside the executable; a failure propagates.
    void DataModuleCreate();

    void onCreate() override { DataModuleCreate(); }

    // The folder the register lives in: the executable's path cut after its last separator,
    // followed by "datos".
    static QString dataFolder();
    // The same for a given executable's path. On Windows a backslash separates folders as well as '/',
    // and ':' ends a drive ("C:quelmora.exe"); elsewhere both are plain characters of a name.
    static QString dataFolderOf(const QString& executable);
    // The passengers' register as the table names it in the data folder: what start-up may begin
    // opening before the module exists.
    static QString pasajeroPath();
};

extern Tmd* md;
