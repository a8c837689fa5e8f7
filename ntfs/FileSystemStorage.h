// The storage service of file-system roots (local paths, network mounts,
// WebDAV folders mounted as paths, attached disk images): deleting to the
// freedesktop trash or for good, copying, and the file-system column values.
#pragma once

#include "services/GlobalContainer.h"
#include "sources/RemoteStorage.h"

#include <memory>
#include <string>

namespace norvane {

/// The storage service of "file:", "webdav:" and "vdisk:" roots. Every
/// failure raises (nothing is reported as done that was not done).
/// Thread-safe: keeps no state besides the base's.
class TFileSystemRemoteStorageService : public TBaseRemoteStorageService {
public:
  /// The container's constructor: the first argument is the root path
  /// (std::string); none gives an empty path.
  explicit TFileSystemRemoteStorageService(const TResolveArgs& pArgs);
  explicit TFileSystemRemoteStorageService(const std::string& pBasePath);

  static constexpr const char* ClassName() { return "TFileSystemRemoteStorageService"; }

  /// With pPermanently the item (a folder with its content) is removed for
  /// good, else it goes to the trash (DeleteWithUndo). Raises EOSError with
  /// the system's code and the path when it could not be removed.
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) override;
  /// Copies the local file into the target folder under its own name (onto
  /// the target's path when the target is a file). See Transfer.
  void Upload(const std::string& pLocalFilePath,
              const std::shared_ptr<IHierarchicalBase>& pTargetFolder) override;
  /// Copies the item to the local path. See Transfer.
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                const std::string& pLocalFilePath) override;
  /// Transfer.
  void Copy(const std::string& pSource, const std::string& pTargetFullPath) override;

  /// Copies the file; an existing destination is never replaced. A source
  /// with a URL scheme raises ENotImplemented "TFileSystemRemoteStorageService
  /// does not support URLs: " + the source; a failed copy raises EInOutError
  /// with the system's message and the source path (and leaves no partial
  /// destination). Blocking.
  void Transfer(const std::string& pSourcePath, const std::string& pDestinationPath);

  /// Moves the item to the trash of its file system by the freedesktop
  /// rules, so that a file manager can restore it. Raises EOSError 50 for a
  /// drive ("C:", a mount point, "/"): a whole drive is never deleted; and
  /// EOSError with the system's code when the item cannot go to the trash
  /// (it then stays where it was). Blocking.
  static void DeleteWithUndo(const std::shared_ptr<IHierarchicalBase>& pObject);

protected:
  /// Own columns of roots with limited metadata are Null; vt_PathDelimiter
  /// is "/"; the root column is the item's drive; vt_DisplayPath and
  /// vt_DisplayPathWithoutName are the item's path texts; other columns come
  /// from the file system, where an operating-system error becomes the value
  /// (its message without the path). Never raises for those.
  TVariant GetColumnValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                          const TShellColumnId& pColumn, bool& pIsFinal) override;
  /// A file system needs no sign-in: the path is touched so that an
  /// automounted or sleeping drive comes up; its answer is not examined.
  void PerformAuthentication(TURL& pURL) override;
};

/// Registers TFileSystemRemoteStorageService as the IRemoteStorageService
/// under "file:", "webdav:" and "vdisk:" (made with the root path) and
/// installs the shadow copy framework as the link resolution's answer. Call
/// before pContainer.Build(). Not thread-safe against a concurrent Build.
void RegisterFileSystemStorage(TVellGlobalContainer& pContainer);

} // namespace norvane
