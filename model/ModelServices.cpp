#include "model/ModelServices.h"

#include "model/metadata/MetaDataSupplierBase.h"

namespace norvane {

void RegisterModelServices(TVellGlobalContainer& pContainer) {
  (void)pContainer; // nothing of the model is resolved through it yet
  RegisterMetaDataSuppliers();
}

} // namespace norvane
