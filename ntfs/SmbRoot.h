// The root of a share location ("smb://[user@]host[:port]/share/folder", or
// "\\host\share\folder"): an index filled by walking the share's folders
// through libsmbclient, searched like any other index, whose storage service
// (the server's) serves the file operations, the previews and the opening
// of its files, and which follows the share's changes where the server
// reports them (SMB change notification): a burst of changes reads the
// share again once it has settled, so that new, renamed and deleted entries
// reach the index as a local folder's do.
#pragma once

#include "ntfs/RemoteStorageRoot.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace norvane {

class TVellGlobalContainer;

/// A share folder as a scan root ("smb:"). Thread-safe.
class TSmbRoot : public TRemoteStorageRoot {
public:
  /// {IScanRoots, enumerator, path}.
  explicit TSmbRoot(const TResolveArgs& pArgs);
  ~TSmbRoot() override;

  /// vt_PathDelimiter "/" for the URL form, else the remote root's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// The server's service (one per server, port and user in the process).
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override;
  /// The remote root's states; a finished fill starts following the
  /// share's changes (once), a dispose ends it.
  void SetRootState(TRootStates pStates) override;
  /// Ends the following of changes (waits for its thread), then the
  /// remote root's dispose.
  void Dispose() override;

  /// Whether the share's changes are followed now. Thread-safe.
  bool IsFollowingChanges() const { return fFollowing.load(std::memory_order_acquire); }

private:
  void FollowChanges();
  void StopFollowing();

  /// Quiet time after the last reported change before the share is read
  /// again, and the watch's tick.
  static constexpr int cSettleMs = 500;
  static constexpr int cTickMs = 250;

  std::mutex fWatchLock;
  std::thread fWatcher;            // Guarded by fWatchLock.
  std::atomic<bool> fStop{false};
  std::atomic<bool> fFollowing{false};
  std::atomic<bool> fWatchStarted{false};
};

/// Registers TSmbRoot under "IHierarchicalRoot" + "smb:".
void RegisterSmbRoot(TVellGlobalContainer& pContainer);

} // namespace norvane
