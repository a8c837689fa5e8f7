#include "ntfs/WebDavRoot.h"

#include "model/HierarchicalObject.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/PositionalFile.h"
#include "services/GlobalContainer.h"
#include "sources/WebDavStorage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace norvane {

TWebDavRoot::TWebDavRoot(const TResolveArgs& pArgs)
    : TRemoteStorageRoot(pArgs, TWebDavEnumerator::ProtocolPrefix()) {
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

std::unique_ptr<IPositionalReader> TWebDavRoot::OpenRootItemContent(const std::string& pFullPath) {
  // A name of its own in the temporary folder, removed as soon as it is
  // open: nothing is left behind however the reader ends.
  std::string folder = std::filesystem::temp_directory_path().string();
  std::string temporary = folder + "/norvane-webdav-XXXXXX";
  const int placeholder = ::mkstemp(temporary.data());
  if (placeholder < 0)
    throw EOSError(folder + ": " + std::strerror(errno), ERROR_ACCESS_DENIED);
  ::close(placeholder);
  std::string target = temporary + ".content";
  try {
    GetRemoteStorageService()->Download(THierarchicalBaseDummy::Create(pFullPath, "", nullptr),
                                        target);
  } catch (...) {
    ::unlink(temporary.c_str());
    ::unlink(target.c_str());
    throw;
  }
  ::unlink(temporary.c_str());
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  const int error = errno;
  ::unlink(target.c_str());
  if (fd < 0)
    throw EOSError(target + ": " + std::strerror(error), ERROR_ACCESS_DENIED);
  // Named by the item: messages and the format's extension are its own.
  return std::make_unique<TPositionalFile>(fd, pFullPath);
}

void RegisterWebDavRoot(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IHierarchicalRoot, TWebDavRoot>("webdav:");
}

} // namespace norvane
