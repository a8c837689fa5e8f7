/*
 * Common behaviour of index roots whose items lie behind a remote storage service. The service is
 * asked for on each use and signs in before a download. Content is copied whole to a temporary
 * file, which is then read through an open descriptor.
 */
#include "ntfs/RemoteStorageRoot.h"

#include "foundation/IOFilesTemporary.h"
#include "model/HierarchicalObject.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/PositionalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace norvane {

TRemoteStorageRoot::TRemoteStorageRoot(const TResolveArgs& pArgs, std::string pProtocolPrefix)
    : TVirtualMftRoot(pArgs), fProtocolPrefix(std::move(pProtocolPrefix)) {}

std::string TRemoteStorageRoot::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
    return fProtocolPrefix;
  return TVirtualMftRoot::GetFormattedString(pColumn);
}

void TRemoteStorageRoot::SetRootState(TRootStates pStates) {
  // Removes the monitored state from whatever a caller sets, so the base class never receives it
  // through here.
  TVirtualMftRoot::SetRootState(pStates.Exclude(TRootState::rsMonitored));
}

std::unique_ptr<IPositionalReader>
TRemoteStorageRoot::OpenRootItemContent(const std::string& pFullPath) {
  std::shared_ptr<IRemoteStorageService> service =
      static_cast<IRemoteStorageServiceProvider*>(this)->GetRemoteStorageService();
  if (!service)
    throw EOSError("The location has no storage service.", ERROR_NOT_SUPPORTED);
  // A name of its own in the private temporary folder, removed as soon as
  // it is open: nothing is left behind however the reader ends.
  std::shared_ptr<TTemporaryFileRegistry> registry = TTemporaryFiles::Registry();
  // The registry knows this name until Forget, so each way out below must both unlink the file and
  // forget it.
  const std::string target = registry->MakeUnregistered(".content");
  try {
    service->Authenticate();
    service->Download(THierarchicalBaseDummy::Create(pFullPath, "", nullptr), target);
  } catch (...) {
    ::unlink(target.c_str());
    registry->Forget(target);
    throw;
  }
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  // Saved at once, because the unlink below may overwrite errno.
  const int error = errno;
  ::unlink(target.c_str());
  // On POSIX systems an unlinked file stays readable through its open descriptor, and its space is
  // freed when that closes.
  registry->Forget(target);
  if (fd < 0)
    throw EOSError(target + ": " + std::strerror(error), ERROR_ACCESS_DENIED);
  // Named by the item: messages and the format's extension are its own.
  return std::make_unique<TPositionalFile>(fd, pFullPath);
}

void TRemoteStorageRoot::AuthenticateRemoteStorage() {
  if (std::shared_ptr<IRemoteStorageService> service =
          static_cast<IRemoteStorageServiceProvider*>(this)->GetRemoteStorageService())
    service->Authenticate();
}

} // namespace norvane
