#include "ntfs/S3Root.h"

#include "services/GlobalContainer.h"
#include "sources/S3Storage.h"

namespace norvane {

TS3Root::TS3Root(const TResolveArgs& pArgs) : TVirtualMftRoot(pArgs) {
  SetMetaDataSupplier(
      std::dynamic_pointer_cast<IMetaDataSupplier>(TS3RemoteStorageService::ForLocation(GetPath())));
}

std::string TS3Root::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return TS3Enumerator::ProtocolPrefix();
  return TVirtualMftRoot::GetFormattedString(pColumn);
}

std::shared_ptr<IRemoteStorageService> TS3Root::GetRemoteStorageService() {
  return TS3RemoteStorageService::ForLocation(GetPath());
}

void TS3Root::SetRootState(TRootStates pStates) {
  TVirtualMftRoot::SetRootState(pStates.Exclude(TRootState::rsMonitored));
}

void RegisterS3Root(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TS3Root>("s3:");
}

} // namespace norvane
