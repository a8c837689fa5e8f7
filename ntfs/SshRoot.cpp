#include "ntfs/SshRoot.h"

#include "services/GlobalContainer.h"
#include "sources/network/SshEnumerator.h"

namespace norvane {

TSshRoot::TSshRoot(const TResolveArgs& pArgs) : TVirtualMftRoot(pArgs) {}

std::string TSshRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return TSshEnumerator::ProtocolPrefix();
  return TVirtualMftRoot::GetFormattedString(pColumn);
}

std::shared_ptr<IRemoteStorageService> TSshRoot::GetRemoteStorageService() {
  return TSshRemoteStorageService::ForLocation(GetPath());
}

void TSshRoot::SetRootState(TRootStates pStates) {
  TVirtualMftRoot::SetRootState(pStates.Exclude(TRootState::rsMonitored));
}

void RegisterSshRoot(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TSshRoot>("ssh:");
}

} // namespace norvane
