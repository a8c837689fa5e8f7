/*
 * Runs the metadata supplier registration, then registers the column info providers with the given
 * container.
 */
#include "model/ModelServices.h"

#include "model/metadata/ColumnInfoProvider.h"
#include "model/metadata/MetaDataSupplierBase.h"

namespace norvane {

void RegisterModelServices(TVellGlobalContainer& pContainer) {
  RegisterMetaDataSuppliers();
  RegisterColumnInfoProviders(pContainer);
}

} // namespace norvane
