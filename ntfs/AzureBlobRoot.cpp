#include "ntfs/AzureBlobRoot.h"

#include "services/GlobalContainer.h"
#include "sources/AzureBlobStorage.h"

namespace norvane {

std::shared_ptr<IRemoteStorageService> TAzureBlobRoot::GetRemoteStorageService() {
  return TAzureRemoteStorageService::ForLocation(GetPath());
}

void TAzureBlobRoot::SetRootState(TRootStates pStates) {
  TVirtualMftRoot::SetRootState(pStates.Exclude(TRootState::rsMonitored));
}

void RegisterAzureBlobRoot(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TAzureBlobRoot>("azureblob:");
}

} // namespace norvane
