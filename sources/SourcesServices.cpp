#include "sources/SourcesServices.h"

#include "services/GlobalContainer.h"
#include "sources/filesystem/FileSystemEnumeratorDrives.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NTApiEnumerator.h"

namespace norvane {

void RegisterSourcesServices(TVellGlobalContainer& pContainer) {
  RegisterEnumeratorFactory(pContainer);
  RegisterFileSystemEnumerators();
  pContainer.RegisterType<IDriveRoots, TComputerDriveRoots>().AsSingleton();
}

} // namespace norvane
