#include "ntfs/RemoteStorageRoot.h"

namespace norvane {

TRemoteStorageRoot::TRemoteStorageRoot(const TResolveArgs& pArgs, std::string pProtocolPrefix)
    : TVirtualMftRoot(pArgs), fProtocolPrefix(std::move(pProtocolPrefix)) {}

std::string TRemoteStorageRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return fProtocolPrefix;
  return TVirtualMftRoot::GetFormattedString(pColumn);
}

void TRemoteStorageRoot::SetRootState(TRootStates pStates) {
  TVirtualMftRoot::SetRootState(pStates.Exclude(TRootState::rsMonitored));
}

} // namespace norvane
