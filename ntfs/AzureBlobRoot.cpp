/*
 * Connects Azure blob containers to the scan roots: the root finds its storage service by its own
 * path, and registration lets the container resolve it under the azureblob: prefix.
 */
#include "ntfs/AzureBlobRoot.h"

#include "services/GlobalContainer.h"
#include "sources/AzureBlobStorage.h"

namespace norvane {

TAzureBlobRoot::TAzureBlobRoot(const TResolveArgs& pArgs)
    : TRemoteStorageRoot(pArgs, TAzureBlobEnumerator::ProtocolPrefix()) {
  // The cast gives a null supplier if the service does not implement IMetaDataSupplier.
  SetMetaDataSupplier(std::dynamic_pointer_cast<IMetaDataSupplier>(
      TAzureRemoteStorageService::ForLocation(GetPath())));
}

std::shared_ptr<IRemoteStorageService> TAzureBlobRoot::GetRemoteStorageService() {
  return TAzureRemoteStorageService::ForLocation(GetPath());
}

void RegisterAzureBlobRoot(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TAzureBlobRoot>("azureblob:");
}

} // namespace norvane
