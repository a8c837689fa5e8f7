/*
 * Carries out file operations on SMB shares for one server: checking, creating, uploading,
 * downloading, copying, renaming, deleting and watching. Each operation first turns its path into
 * a TSmbLocation through LocationOf, which refuses paths of other servers, and then hands
 * detail::RunOnShare a callback that makes one ISmbModule call and reports problems through a
 * TSmbFailure. Folder work is built from these single calls: Copy and RemoveTree list a folder and
 * recurse, and CreateFolder goes down level by level. Services are shared per server through
 * ForLocation, which is the only state kept between calls here.
 */
#include "sources/network/SmbStorage.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/NetUrl.h"
#include "sources/detail/RemoteTransfers.h"
#include "sources/detail/SmbAccess.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <unistd.h>

namespace norvane {
namespace {

using detail::ISmbModule;
using detail::TSmbEntry;
using detail::TSmbEntryType;
using detail::TSmbFailure;
using detail::TSmbTarget;

// Gives the item's path and turns a null item into an EOSError with ERROR_INVALID_PARAMETER, so
// Download, UploadFile and Delete need no null check of their own.
std::string FullPathOf(const std::shared_ptr<IHierarchicalBase>& pItem) {
  if (!pItem)
    throw EOSError(Translate("No item was given."), ERROR_INVALID_PARAMETER);
  return pItem->GetFullPath();
}

// Builds the server's URL for the base class from protocol, host, port and user name; share,
// folder and password are not set.
TURL ServerUrlOf(const TSmbLocation& pServer) {
  TURL url = TURL::Empty();
  url.Protocol = "smb";
  url.Host = pServer.Host;
  url.Port = pServer.Port;
  url.Username = pServer.User;
  return url;
}

/// The location with one more name below it.
TSmbLocation Child(const TSmbLocation& pFolder, const std::string& pName) {
  TSmbLocation child = pFolder;
  if (child.Share.empty())
    child.Share = pName;
  else
    child.Folder = child.Folder.empty() ? pName : child.Folder + "/" + pName;
  return child;
}

/// Nothing of a share may be a target of its own name: a name from the
/// server or a local file must be one segment.
void CheckName(const std::string& pName) {
  if (!detail::IsSafeNameSegment(pName))
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."), pName),
                   ERROR_INVALID_NAME);
}

} // namespace

// The given location may point deep into a share; share and folder are cleared so that fServer
// names the server alone. The lambda runs at once and lets the member be initialized with the
// finished value.
TSmbRemoteStorageService::TSmbRemoteStorageService(const TSmbLocation& pServer)
    : TBaseRemoteStorageService(ServerUrlOf(pServer)), fServer([&] {
        TSmbLocation server = pServer;
        server.Share.clear();
        server.Folder.clear();
        return server;
      }()) {}

// Returns the shared service for the server of pPath, or null when the path is not an SMB path.
// Paths to different shares of one server lead to the same service, because share and folder are
// cleared before the key is formed.
std::shared_ptr<TSmbRemoteStorageService>
TSmbRemoteStorageService::ForLocation(const std::string& pPath) {
  std::optional<TSmbLocation> location = ParseSmbPath(pPath);
  if (!location)
    return nullptr;
  location->Share.clear();
  location->Folder.clear();
  static std::mutex sLock;
  // Weak pointers let a service end with its last user; the map only finds those still in use.
  static std::map<std::string, std::weak_ptr<TSmbRemoteStorageService>> sServices; // Guarded by sLock.
  std::lock_guard lock(sLock);
  std::weak_ptr<TSmbRemoteStorageService>& slot = sServices[location->ServerPath()];
  // An expired or new slot locks to null and gets a new service. Lookup and creation stay under
  // one lock, so two threads cannot create two services for the same key.
  std::shared_ptr<TSmbRemoteStorageService> service = slot.lock();
  if (!service) {
    service = std::make_shared<TSmbRemoteStorageService>(*location);
    slot = service;
  }
  return service;
}

// There is no login helper for this storage; callers receive null.
std::shared_ptr<IUserLoginHelper> TSmbRemoteStorageService::GetUserLoginHelper() {
  return nullptr;
}

// Tests access by listing the shares at the server's root. The list itself is dropped, and the URL
// passed in is neither read nor changed.
void TSmbRemoteStorageService::PerformAuthentication(TURL&) {
  std::vector<TSmbEntry> shares;
  detail::RunOnShare(fServer, fServer.ServerPath(),
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       return pModule.List(pTarget, "", shares, pFailure);
                     });
}

// Parses a full path and checks that host and port are those of this service. The methods taking
// paths go through here before they touch the server, so a path of another server ends in
// ERROR_INVALID_PARAMETER.
TSmbLocation TSmbRemoteStorageService::LocationOf(const std::string& pFullPath) const {
  std::optional<TSmbLocation> location = ParseSmbPath(pFullPath);
  // StripCredentials keeps login data in a URL out of the error message.
  if (!location || !SameText(location->Host, fServer.Host) || location->Port != fServer.Port)
    throw EOSError(FormatPlaceholders1(Translate("\"{0}\" is not a path of this share server."),
                                       TURL::StripCredentials(pFullPath)),
                   ERROR_INVALID_PARAMETER);
  // The service's user replaces whatever user the path names, so operations of one service use the
  // same user.
  location->User = fServer.User;
  return *location;
}

// Reports whether a path exists, whether it is a folder and when it was modified. A missing path
// is a normal result with Exists false; other failures are left to RunOnShare.
TRemoteItemState TSmbRemoteStorageService::Stat(const std::string& pFullPath) {
  const TSmbLocation location = LocationOf(pFullPath);
  TRemoteItemState state;
  // The server itself has no entry to ask for, so it counts as an existing folder without a
  // request.
  if (location.Share.empty()) {
    state.Exists = state.Folder = true;
    return state;
  }
  TSmbEntry entry;
  bool missing = false;
  detail::RunOnShare(location, location.FullPath(),
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       if (pModule.Stat(pTarget, location.ModulePath(), entry, pFailure))
                         return true;
                       // Not there is an answer, not a failure.
                       missing = pFailure.Errno == ENOENT || pFailure.Errno == ENOTDIR;
                       return missing;
                     });
  if (missing)
    return state;
  state.Exists = true;
  state.Folder = entry.Type == TSmbEntryType::Folder;
  // Zero stands for no known time and leaves ModificationTime at its default, instead of reporting
  // 1970.
  if (entry.ModifiedSeconds != 0)
    state.ModificationTime = std::chrono::system_clock::from_time_t(entry.ModifiedSeconds);
  return state;
}

// Creates the folder and its missing parents; folders already there are accepted, so repeating the
// call does no harm. For a server or a bare share there is nothing to create.
void TSmbRemoteStorageService::CreateFolder(const std::string& pFullPath) {
  const TSmbLocation location = LocationOf(pFullPath);
  if (location.Share.empty())
    return;
  // Each missing folder from the share's top down.
  TSmbLocation step = location;
  // Starts at the share itself, and Child then adds one folder per round.
  step.Folder.clear();
  std::vector<std::string> parts;
  // Splits at "/": for "a/bc" the first round takes "a" and moves start to 2, the second finds no
  // slash, takes "bc" and sets start to the size, which ends the loop.
  for (size_t start = 0; start < location.Folder.size();) {
    const size_t slash = location.Folder.find('/', start);
    parts.push_back(location.Folder.substr(start, slash - start));
    start = slash == std::string::npos ? location.Folder.size() : slash + 1;
  }
  for (const std::string& part : parts) {
    step = Child(step, part);
    const TRemoteItemState state = Stat(step.FullPath());
    // A file in the way stops the walk with ERROR_ALREADY_EXISTS, since no folder can be made
    // below it.
    if (state.Exists) {
      if (!state.Folder)
        throw EOSError(FormatPlaceholders1(Translate("\"{0}\" is a file, not a folder."), step.FullPath()),
                       ERROR_ALREADY_EXISTS);
      continue;
    }
    detail::RunOnShare(step, step.FullPath(),
                       [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                         // Made meanwhile by another upload of the same run.
                         return pModule.MakeFolder(pTarget, step.ModulePath(), pFailure) ||
                                pFailure.Errno == EEXIST;
                       });
  }
}

// The plain upload does not replace: it passes false for pReplace to UploadFile.
void TSmbRemoteStorageService::Upload(const std::string& pLocalFilePath,
                                      const std::shared_ptr<IHierarchicalBase>& pTargetFolder) {
  UploadFile(pLocalFilePath, pTargetFolder, false);
}

// Puts a local file into the target folder under its own file name: "/tmp/a.txt" becomes "a.txt"
// there. The result is true whenever the call returns; problems arrive as exceptions.
bool TSmbRemoteStorageService::UploadFile(const std::string& pLocalFilePath,
                                          const std::shared_ptr<IHierarchicalBase>& pTargetFolder,
                                          bool pReplace) {
  const std::string name = std::filesystem::path(pLocalFilePath).filename().string();
  CheckName(name);
  const TSmbLocation folder = LocationOf(FullPathOf(pTargetFolder));
  // Directly below a server there are only shares, so a file needs at least a share to go into.
  if (folder.Share.empty())
    throw EOSError(FormatPlaceholders1(Translate("Files cannot be put beside the shares of \"{0}\"."),
                                       folder.ServerPath()),
                   ERROR_ACCESS_DENIED);
  const TSmbLocation target = Child(folder, name);
  detail::RunOnShare(target, target.FullPath(),
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       return pModule.Upload(pTarget, pLocalFilePath, target.ModulePath(), pReplace,
                                             pFailure);
                     });
  return true;
}

// The module writes to the path of a TPartFile, not to pLocalFilePath itself.
void TSmbRemoteStorageService::Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                                        const std::string& pLocalFilePath) {
  const TSmbLocation source = LocationOf(FullPathOf(pItem));
  detail::TPartFile part(pLocalFilePath);
  detail::RunOnShare(source, source.FullPath(),
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       return pModule.Download(pTarget, source.ModulePath(), part.Path(), pFailure);
                     });
  // Reached only when the transfer did not throw, so an interrupted download is not committed.
  part.Commit();
}

// Copies a file or a whole folder tree within this server, also from one share to another. The
// target must not exist yet. Each level of a tree runs through this method again, with the same
// checks for every entry.
void TSmbRemoteStorageService::Copy(const std::string& pSource, const std::string& pTargetFullPath) {
  const TSmbLocation from = LocationOf(pSource);
  const TSmbLocation to = LocationOf(pTargetFullPath);
  if (from.Share.empty() || to.Share.empty())
    throw EOSError(FormatPlaceholders1(Translate("A whole share cannot be copied: \"{0}\"."), pSource),
                   ERROR_ACCESS_DENIED);
  // The state is needed twice: to report a missing source before anything is created, and to
  // choose between the folder and the file branch.
  const TRemoteItemState state = Stat(pSource);
  if (!state.Exists)
    detail::RaiseSmbFailure(TSmbFailure{ENOENT, "No such file or directory"}, pSource);
  if (Stat(pTargetFullPath).Exists)
    detail::RaiseSmbFailure(TSmbFailure{EEXIST, "File exists"}, pTargetFullPath);
  if (state.Folder) {
    // The target folder has to exist before its entries are copied into it; an empty source folder
    // ends up as an empty target folder.
    CreateFolder(pTargetFullPath);
    std::vector<TSmbEntry> entries;
    detail::RunOnShare(from, pSource,
                       [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                         return pModule.List(pTarget, from.ModulePath(), entries, pFailure);
                       });
    for (const TSmbEntry& entry : entries) {
      // Names come from the server and become part of both paths, so each is checked before use.
      CheckName(entry.Name);
      Copy(Child(from, entry.Name).FullPath(), Child(to, entry.Name).FullPath());
    }
    return;
  }
  // The bytes pass through a private temporary file of the program.
  std::shared_ptr<TTemporaryFileRegistry> registry = TTemporaryFiles::Registry();
  const std::string temporary = registry->MakeUnregistered(".part");
  // Used on both the success and the failure path. It deletes the file first and then takes its
  // name out of the registry.
  auto removeTemporary = [&] {
    ::unlink(temporary.c_str());
    registry->Forget(temporary);
  };
  try {
    detail::RunOnShare(from, pSource,
                       [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                         return pModule.Download(pTarget, from.ModulePath(), temporary, pFailure);
                       });
    // Replacing is off, so a file that appeared at the target after the check above is not asked
    // to be overwritten.
    detail::RunOnShare(to, pTargetFullPath,
                       [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                         return pModule.Upload(pTarget, temporary, to.ModulePath(), false, pFailure);
                       });
  } catch (...) {
    removeTemporary();
    throw;
  }
  removeTemporary();
}

// Renames or moves an item with a single module call, without transferring its content. Both paths
// must lie in the same share, because the call runs on the source's share and the target is given
// as a path inside it.
void TSmbRemoteStorageService::Rename(const std::string& pSource, const std::string& pTargetFullPath) {
  const TSmbLocation from = LocationOf(pSource);
  const TSmbLocation to = LocationOf(pTargetFullPath);
  if (from.Share.empty() || to.Share.empty() || from.Share != to.Share)
    throw EOSError(FormatPlaceholders1(
                       Translate("\"{0}\" can only be renamed within its share."), pSource),
                   ERROR_NOT_SAME_DEVICE);
  detail::RunOnShare(from, pSource,
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       return pModule.Rename(pTarget, from.ModulePath(), to.ModulePath(), pFailure);
                     });
}

// Removes an item with everything below it, children before their folder, because a folder can be
// removed only once it is empty. pFolder comes from Stat or from the listing and decides whether
// there is anything to list first.
void TSmbRemoteStorageService::RemoveTree(const TSmbLocation& pLocation, bool pFolder) {
  if (pFolder) {
    std::vector<TSmbEntry> entries;
    // The listing is complete before the loop starts, so removing entries does not disturb it.
    detail::RunOnShare(pLocation, pLocation.FullPath(),
                       [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                         return pModule.List(pTarget, pLocation.ModulePath(), entries, pFailure);
                       });
    for (const TSmbEntry& entry : entries) {
      CheckName(entry.Name);
      // Only entries listed as folders are descended into; the rest go straight to Remove.
      RemoveTree(Child(pLocation, entry.Name), entry.Type == TSmbEntryType::Folder);
    }
  }
  detail::RunOnShare(pLocation, pLocation.FullPath(),
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       return pModule.Remove(pTarget, pLocation.ModulePath(), pFolder, pFailure);
                     });
}

// Deletes a file or a folder tree after making sure that it exists.
void TSmbRemoteStorageService::Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) {
  const std::string path = FullPathOf(pItem);
  const TSmbLocation location = LocationOf(path);
  // An empty Folder means the server or a whole share, and neither may be deleted through this
  // method.
  if (location.Folder.empty())
    throw EOSError(FormatPlaceholders1(Translate("\"{0}\" cannot be deleted."), path),
                   ERROR_ACCESS_DENIED);
  // Tells RemoveTree whether to treat the item as a folder, and reports a missing item before any
  // removal starts.
  const TRemoteItemState state = Stat(path);
  if (!state.Exists)
    detail::RaiseSmbFailure(TSmbFailure{ENOENT, "No such file or directory"}, path);
  RemoveTree(location, state.Folder);
}

// Watches a folder and passes changes to pHandler as full paths in the same style as the path
// given. The handler's result goes back to the module's Watch unchanged.
void TSmbRemoteStorageService::Watch(
    const std::string& pFullPath, int pTickMilliseconds,
    const std::function<bool(const std::vector<TSmbPathChange>& pChanges)>& pHandler) {
  const TSmbLocation folder = LocationOf(pFullPath);
  if (folder.Share.empty())
    throw EOSError(Translate("The shares of a server cannot be watched."), ERROR_NOT_SUPPORTED);
  // The trailing slash lets names be appended directly to a URL.
  const std::string base = TBaseHierarchicalEnumerator::IncludeTrailingSlash(pFullPath);
  const bool url = folder.IsUrl;
  detail::RunOnShare(folder, pFullPath,
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       return pModule.Watch(
                           pTarget, folder.ModulePath(), pTickMilliseconds,
                           [&](const std::vector<detail::TSmbChange>& pChanges) {
                             std::vector<TSmbPathChange> changes;
                             for (const detail::TSmbChange& change : pChanges) {
                               std::string name = change.Name;
                               // The module reports names with "/". For a URL "sub/a.txt" is
                               // appended as it is; for a share path it becomes "sub\a.txt" behind
                               // the folder's path and a backslash.
                               if (!url)
                                 std::replace(name.begin(), name.end(), '/', '\\');
                               // The cast carries the kind over by number, so the enumerators of
                               // detail::TSmbChange and TSmbPathChange must keep matching values.
                               changes.push_back({static_cast<TSmbPathChange::TKind>(change.Kind),
                                                  (url ? base : folder.FullPath() + "\\") + name});
                             }
                             return pHandler(changes);
                           },
                           pFailure);
                     });
}

} // namespace norvane
