/*
 * Builds the passenger table with its fields and data source, and works out where its file lives.
 * The constructor describes the table without opening it; DataModuleCreate then points it at the
 * data folder and opens it, and the destructor closes it. The folder is derived from the
 * executable's path, not from a setting.
 */
#include "UnidadModuloDatos.h"

#include "data/DataSource.h"
#include "data/Field.h"
#include "data/Table.h"

#include <QCoreApplication>
#include <algorithm>

Tmd* md = nullptr;

namespace {

const char* const pasajeroTable = "pasajero.db";

// The object name joins the table's and the field's names, as in tPasajeroCodigo, so the table
// must be named before its fields are made. A width of 0 leaves the field's own display width.
qm::Field* makeField(qm::Table* table, qm::FieldKind kind, const char* name, int size, const QString& label,
                     int width)
{
    auto* field = new qm::Field(table, kind, QString::fromLatin1(name), size);
    field->setObjectName(table->objectName() + QString::fromLatin1(name));
    field->setDisplayLabel(label);
    if (width > 0) {
        field->setDisplayWidth(width);
    }
    return field;
}

} // namespace

Tmd::Tmd(QObject* parent) : qm::DataModule(parent)
{
    setObjectName(QStringLiteral("md"));

    dbtPasajero = new qm::DataSource(this);
    dbtPasajero->setObjectName(QStringLiteral("dbtPasajero"));

    tPasajero = new qm::Table(this);
    tPasajero->setObjectName(QStringLiteral("tPasajero"));
    tPasajero->setTableName(QString::fromLatin1(pasajeroTable));

    using qm::FieldKind;
    tPasajeroCodigo = makeField(tPasajero, FieldKind::AutoInc, "Codigo", 0, QStringLiteral("Código"), 5);
    tPasajeroCodigo->setAlignment(Qt::AlignRight);
    tPasajeroNombre_pasajero =
        makeField(tPasajero, FieldKind::String, "Nombre_pasajero", 50, QStringLiteral("Pasajero"), 20);
    tPasajeroNombre_pasajero->setIndexed(true); // the search dialog looks passengers up by name
    tPasajeroCiudad_origen =
        makeField(tPasajero, FieldKind::String, "Ciudad_origen", 50, QStringLiteral("Ciudad origen"), 15);
    tPasajeroCiudad_destino =
        makeField(tPasajero, FieldKind::String, "Ciudad_destino", 50, QStringLiteral("Ciudad destino"), 15);
    tPasajeroFecha_viaje =
        makeField(tPasajero, FieldKind::Date, "Fecha_viaje", 0, QStringLiteral("Fecha viaje"), 0);
    tPasajeroMedio_transporte =
        makeField(tPasajero, FieldKind::String, "Medio_transporte", 1, QStringLiteral("Medio transporte"), 0);
    tPasajeroLinea_aerea =
        makeField(tPasajero, FieldKind::String, "Linea_aerea", 50, QStringLiteral("Línea aérea"), 15);
    tPasajeroEmpresa_transporte = makeField(tPasajero, FieldKind::String, "Empresa_transporte", 50,
                                            QStringLiteral("Empresa transporte"), 15);

    dbtPasajero->setTable(tPasajero);
    dbtPasajero->setAutoEdit(true);
}

Tmd::~Tmd()
{
    // The table is a child object, deleted by the QObject destructor after this body has run, so
    // the pointer still holds here.
    tPasajero->close();
}

QString Tmd::dataFolder()
{
    return dataFolderOf(QCoreApplication::applicationFilePath());
}

QString Tmd::pasajeroPath()
{
    return dataFolder() + QLatin1Char('/') + QString::fromLatin1(pasajeroTable);
}

QString Tmd::dataFolderOf(const QString& executable)
{
    qsizetype cut = executable.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    cut =
        std::max({cut, executable.lastIndexOf(QLatin1Char('\\')), executable.lastIndexOf(QLatin1Char(':'))});
#endif
    // For "/opt/q/app" cut is 6, so left(7) keeps "/opt/q/" and the result is "/opt/q/datos". With
    // no separator cut is -1, left(0) is empty and the result is the relative path "datos".
    return executable.left(cut + 1) + QStringLiteral("datos");
}

void Tmd::DataModuleCreate()
{
    // Closing first lets a repeated call change the folder and open the table afresh.
    tPasajero->close();
    tPasajero->setDatabaseName(dataFolder());
    tPasajero->open();
}
