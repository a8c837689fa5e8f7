#include "ntfs/AzureBlobRoot.h"

#include "services/GlobalContainer.h"
#include "sources/AzureBlobStorage.h"

namespace norvane {

TAzureBlobRoot::TAzureBlobRoot(const TResolveArgs& pArgs) : TVirtualMftRoot(pArgs) {
  SetMetaDataSupplier(std::dynamic_pointer_cast<IMetaDataSupplier>(
      TAzureRemoteStorageService::ForLocation(GetPath())));
}

std::string TAzureBlobRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return std::string(TAzureBlobEnumerator::ProtocolPrefix());
  return TVirtualMftRoot::GetFormattedString(pColumn);
}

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
