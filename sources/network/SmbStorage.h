// The storage service of a share server: the file operations of the items
// of a share location ("smb://[user@]host[:port]/share/...", or the UNC form)
// through libsmbclient (the share module, libnorvane-smb.so): downloads for
// opening, previews and copies out, uploads that never replace unless
// asked, renames and deletes on the server, copies within it, new folders,
// and the server's change notification of a folder tree. Credentials come
// from the credential store and are asked again on a refusal
// (sources/detail/SmbAccess.h); a password never reaches a log line.
#pragma once

#include "model/RemoteStorageInterfaces.h"
#include "sources/RemoteStorage.h"
#include "sources/network/NetworkEnumerators.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

/// One change a share's change notification reported below a watched
/// folder: the full path of the entry (in the watched location's form).
struct TSmbPathChange {
  enum class TKind : uint8_t { Added, Removed, Modified, RenamedFrom, RenamedTo };
  TKind Kind = TKind::Modified;
  std::string FullPath;
};

/// The storage service of one server and account. Items are named by
/// their full share paths. Thread-safe.
class TSmbRemoteStorageService : public TBaseRemoteStorageService, public IRemoteStorageItems {
public:
  explicit TSmbRemoteStorageService(const TSmbLocation& pServer);

  /// The process's service of the location's server, port and user;
  /// nullptr for a text that is no share path.
  static std::shared_ptr<TSmbRemoteStorageService> ForLocation(const std::string& pPath);

  /// A file, or a folder with everything in it; permanently in every case
  /// (a share has no trash). A share itself is never deleted.
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) override;
  /// Never replaces an existing entry (EOSError ERROR_ALREADY_EXISTS).
  void Upload(const std::string& pLocalFilePath,
              const std::shared_ptr<IHierarchicalBase>& pTargetFolder) override;
  /// Into a file beside pLocalFilePath that takes its place only when whole.
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                const std::string& pLocalFilePath) override;
  /// Within the server: a file through a private temporary file, a folder
  /// with everything in it; an existing target is refused.
  void Copy(const std::string& pSource, const std::string& pTargetFullPath) override;
  /// Moves an entry within its share in one step; an existing target is
  /// refused (EOSError ERROR_ALREADY_EXISTS), never replaced.
  void Rename(const std::string& pSource, const std::string& pTargetFullPath);

  TRemoteItemState Stat(const std::string& pFullPath) override;
  void CreateFolder(const std::string& pFullPath) override;
  bool UploadFile(const std::string& pLocalFilePath,
                  const std::shared_ptr<IHierarchicalBase>& pTargetFolder, bool pReplace) override;
  /// Rename within a share.
  bool MoveItem(const std::string& pFrom, const std::string& pTo) override {
    Rename(pFrom, pTo);
    return true;
  }

  /// Follows the changes below the folder pFullPath with the server's
  /// change notification: pHandler hears each batch (and, with none, at
  /// least every pTickMilliseconds) until it answers false. Raises EOSError
  /// when the watch cannot start or breaks (ERROR_NOT_SUPPORTED where the
  /// server has no change notification). Blocking: runs until then.
  void Watch(const std::string& pFullPath, int pTickMilliseconds,
             const std::function<bool(const std::vector<TSmbPathChange>& pChanges)>& pHandler);

protected:
  /// A look at the location's share: signs in, asking again on a refusal.
  void PerformAuthentication(TURL& pURL) override;
  /// None: every call signs in and asks itself (detail::RunOnShare).
  std::shared_ptr<IUserLoginHelper> GetUserLoginHelper() override;

private:
  /// The location of a full path of this server; raises EOSError
  /// ERROR_INVALID_PARAMETER for another server's or no share path.
  TSmbLocation LocationOf(const std::string& pFullPath) const;
  /// Removes the entry at pLocation (a folder after what it holds).
  void RemoveTree(const TSmbLocation& pLocation, bool pFolder);

  const TSmbLocation fServer;
};

} // namespace norvane
