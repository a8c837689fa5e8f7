/*
 * Makes the scan root for an S3 location and finds its storage service through the root's own
 * path, once in the constructor for the metadata and again at each later request.
 */
#include "ntfs/S3Root.h"

#include "services/GlobalContainer.h"
#include "sources/S3Storage.h"

namespace norvane {

TS3Root::TS3Root(const TResolveArgs& pArgs)
    : TRemoteStorageRoot(pArgs, TS3Enumerator::ProtocolPrefix()) {
  SetMetaDataSupplier(
      std::dynamic_pointer_cast<IMetaDataSupplier>(TS3RemoteStorageService::ForLocation(GetPath())));
}

std::shared_ptr<IRemoteStorageService> TS3Root::GetRemoteStorageService() {
  return TS3RemoteStorageService::ForLocation(GetPath());
}

void RegisterS3Root(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TS3Root>("s3:");
}

} // namespace norvane
