#include "sources/SourcesServices.h"

#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"

namespace norvane {

void RegisterSourcesServices(TVellGlobalContainer& pContainer) {
  RegisterEnumeratorFactory(pContainer);
  RegisterFileSystemEnumerators();
}

} // namespace norvane
