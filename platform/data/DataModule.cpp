/*
 * Takes a module out of the component registry when it is destroyed.
 */
#include "DataModule.h"

#include "ComponentRegistry.h"

namespace qm {

DataModule::DataModule(QObject* parent)
    : QObject(parent)
{
}

DataModule::~DataModule()
{
    ComponentRegistry::instance().unregisterModule(this);
}

} // namespace qm
