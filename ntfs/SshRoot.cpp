/*
 * Fits the remote storage root to SSH: the base gets the protocol prefix, and the storage service
 * is looked up by the root's path.
 */
#include "ntfs/SshRoot.h"

#include "services/GlobalContainer.h"
#include "sources/network/SshEnumerator.h"

namespace norvane {

TSshRoot::TSshRoot(const TResolveArgs& pArgs)
    : TRemoteStorageRoot(pArgs, TSshEnumerator::ProtocolPrefix()) {}

std::shared_ptr<IRemoteStorageService> TSshRoot::GetRemoteStorageService() {
  return TSshRemoteStorageService::ForLocation(GetPath());
}

void RegisterSshRoot(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TSshRoot>("ssh:");
}

} // namespace norvane
