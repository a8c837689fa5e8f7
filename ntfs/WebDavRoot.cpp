/*
 * Binds a WebDAV location to the generic remote root: the path selects the storage service, which
 * is handed out for storage work and also set as the metadata supplier.
 */
#include "ntfs/WebDavRoot.h"

#include "services/GlobalContainer.h"
#include "sources/WebDavStorage.h"

namespace norvane {

TWebDavRoot::TWebDavRoot(const TResolveArgs& pArgs)
    : TRemoteStorageRoot(pArgs, TWebDavEnumerator::ProtocolPrefix()) {
  // Runs in the body because GetPath() needs the constructed base; a service that does not
  // implement IMetaDataSupplier casts to a null pointer, which is passed on unchecked.
  SetMetaDataSupplier(std::dynamic_pointer_cast<IMetaDataSupplier>(
      TWebDavRemoteStorageService::ForLocation(GetPath())));
}

std::string TWebDavRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_PathDelimiter))
    return "/";
  return TRemoteStorageRoot::GetFormattedString(pColumn);
}

std::shared_ptr<IRemoteStorageService> TWebDavRoot::GetRemoteStorageService() {
  return TWebDavRemoteStorageService::ForLocation(GetPath());
}

void RegisterWebDavRoot(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TWebDavRoot>("webdav:");
}

} // namespace norvane
