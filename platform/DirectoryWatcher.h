// Change notifications for a whole folder tree: what was added, removed,
// modified or renamed below a folder, with moves paired into one change, and
// an explicit overflow change whenever notifications were lost (the caller then
// rescans instead of trusting an index that went stale).
//
// Two kernel interfaces stand behind it: fanotify with a file-system mark
// (FAN_REPORT_DFID_NAME, renames as one FAN_RENAME event), which needs
// CAP_SYS_ADMIN and sees a whole volume without a watch per folder; and
// recursive inotify, one watch per folder, added for each new folder before
// that folder is listed so that nothing made in between goes unreported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TMountTableWatcher;

// The notify-filter flags of the program's change monitor (their values are
// stored in settings and saved searches, so they never change).
inline constexpr uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x1;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x2;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x4;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_SIZE = 0x8;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_LAST_WRITE = 0x10;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_LAST_ACCESS = 0x20;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_CREATION = 0x40;
inline constexpr uint32_t FILE_NOTIFY_CHANGE_SECURITY = 0x100;

/// What happened to one entry of a watched tree.
enum class TWatchChangeKind : uint8_t {
  wkAdded,     ///< Created, or moved in from outside the tree.
  wkRemoved,   ///< Deleted, or moved out of the tree.
  wkModified,  ///< Contents, size, times, attributes or permissions changed.
  wkRenamed,   ///< Renamed or moved inside the tree: OldPath names where it was.
  wkOverflow,  ///< Notifications were lost; Path is the watched folder. Rescan.
  wkWatchEnded ///< The watched folder went away (deleted, moved, unmounted); nothing follows.
};

std::string_view EnumTypeName(TWatchChangeKind);
std::string_view EnumIdentifier(TWatchChangeKind pValue);

/// Which kernel interface a watcher uses.
enum class TWatchBackend : uint8_t {
  wbAutomatic, ///< fanotify for the root of a mounted file system where permitted, else inotify.
  wbInotify,
  wbFanotify
};

std::string_view EnumTypeName(TWatchBackend);
std::string_view EnumIdentifier(TWatchBackend pValue);

/// One change. Paths are absolute native paths built from the watched path as
/// given (not resolved through links) and the kernel's names, byte for byte.
struct TWatchChange {
  TWatchChangeKind Kind = TWatchChangeKind::wkModified;
  std::string Path;
  /// For wkRenamed the former path; else empty.
  std::string OldPath;
  /// Whether the entry is a folder, as the kernel reported it.
  bool IsFolder = false;
};

/// At most pLimit watches per inotify watcher from now on, as if the kernel's
/// per-user limit were reached there; 0 (the start) leaves the kernel's own
/// limit. For tests of a refused watch. Thread-safe.
void SetInotifyWatchLimit(size_t pLimit) noexcept;

/// From now on pHook is called with the path of each folder an inotify
/// watcher has just watched, before it lists that folder (an empty hook:
/// none). For tests of a folder that moves at that moment. Thread-safe.
void SetInotifyWatchAddedHook(std::function<void(const std::string&)> pHook);

/// Whether this process may watch the file system holding pPath with
/// fanotify: it has CAP_SYS_ADMIN, the kernel reports renames as one event
/// with the moved entry's handle (Linux 5.17 or later) and the file system
/// has file handles and an id (FUSE, and so ntfs-3g, has none). Never raises.
bool FanotifyPermitted(std::string_view pPath) noexcept;

/// Asked by a watcher before each folder it watches while it walks a tree
/// (at its start, after an overflow, for a folder that appeared): true ends
/// the walk and the watch. Called on the watcher's thread.
using TWatchStopRequested = std::function<bool()>;

/// One inotify instance that several inotify watchers share, so that a
/// caller watching many folders holds one instance (the kernel allows a
/// user only a few, 128 by default) instead of one per folder. Its watchers
/// report what they would with an instance each. Not thread-safe: the one
/// thread of its watchers uses it (and TDirectoryWatchWaiter waits on it),
/// and it outlives them.
class TInotifyInstance {
public:
  /// Raises EOSError when the system has no inotify instance left.
  TInotifyInstance();
  ~TInotifyInstance();
  TInotifyInstance(const TInotifyInstance&) = delete;
  TInotifyInstance& operator=(const TInotifyInstance&) = delete;

  /// The descriptor and its watches; defined in the source only.
  struct TState;

private:
  friend class TDirectoryWatcher;
  std::unique_ptr<TState> fState;
};

/// A watch of one folder (with pRecursive: its whole tree). Not thread-safe:
/// one thread creates, reads and destroys it; TDirectoryWatchWaiter lets that
/// thread wait for several watchers at once and be woken from other threads.
///
/// Ordering: changes come in the order the kernel reported them, except that
/// an inotify move whose partner never arrives is reported as wkRemoved when
/// the read that held it ends. When a folder appears (created or moved in),
/// its entries are listed after its watch was added and reported as wkAdded,
/// so an entry made during that moment may be reported twice. A folder that
/// got its watch late (it had moved on when its creation was read) is
/// reported as wkAdded where it is then, before its listing: what changed in
/// it before is known from that listing only.
class TDirectoryWatcher {
public:
  /// Watches pPath for the changes that pNotifyFilter (FILE_NOTIFY_CHANGE_*)
  /// asks for. A folder below that cannot be watched at the start is left
  /// out (UnwatchedFolderCount, debug log); one that cannot be watched later
  /// is reported as wkOverflow, except when the kernel has no watch left for
  /// it (UnwatchedFolders, either way). Raises EOSError when pPath is not a folder
  /// that can be watched (ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY,
  /// ERROR_ACCESS_DENIED, ...); with wbFanotify also when fanotify is not
  /// permitted (ERROR_ACCESS_DENIED or ERROR_NOT_SUPPORTED).
  /// pStopRequested (may be empty) stops a walk of the tree at once, so an
  /// owner that stops never waits for the watches of a large tree: the
  /// watch then ends without a wkWatchEnded (Ended; a constructor stopped
  /// so returns an ended watch).
  TDirectoryWatcher(std::string_view pPath, uint32_t pNotifyFilter, bool pRecursive,
                    TWatchBackend pBackend = TWatchBackend::wbAutomatic,
                    TWatchStopRequested pStopRequested = {});
  /// The same with inotify on the shared instance pInstance (which must
  /// outlive the watcher).
  TDirectoryWatcher(std::string_view pPath, uint32_t pNotifyFilter, bool pRecursive,
                    TInotifyInstance& pInstance, TWatchStopRequested pStopRequested = {});
  ~TDirectoryWatcher();
  TDirectoryWatcher(const TDirectoryWatcher&) = delete;
  TDirectoryWatcher& operator=(const TDirectoryWatcher&) = delete;

  /// The watched folder as given (without trailing "/", "/" for the root).
  const std::string& Path() const noexcept;
  /// The interface in use (never wbAutomatic).
  TWatchBackend Backend() const noexcept;
  uint32_t NotifyFilter() const noexcept;
  bool Recursive() const noexcept;

  /// Reads what the kernel holds now, at most about pBufferSize bytes per
  /// read, without waiting for more, and appends the changes to pChanges.
  /// A move whose second half may still be on its way is waited for briefly.
  /// Returns false once the watch has ended (its wkWatchEnded was appended
  /// before); later calls append nothing. Never raises for a failed read:
  /// it becomes wkOverflow (a transient failure) or wkWatchEnded.
  bool ReadChanges(std::vector<TWatchChange>& pChanges, size_t pBufferSize = 65536);

  /// True once the watch has ended.
  bool Ended() const noexcept;
  /// Folders below the watched one that could not be watched when the watch
  /// started (inotify only; their changes are not reported).
  size_t UnwatchedFolderCount() const noexcept;
  /// The folders (each with everything below it) that are not watched now
  /// because the kernel refused more watches (inotify's per-user limit):
  /// their changes are not reported, so the caller rescans them from time
  /// to time. Empty with fanotify and once ended.
  std::vector<std::string> UnwatchedFolders() const;
  /// Tries to watch those folders again (watches may have been freed); one
  /// that is watched now is reported with what it holds (wkAdded) in
  /// pChanges.
  void RetryUnwatchedFolders(std::vector<TWatchChange>& pChanges);

  /// The kernel-specific part; defined in the source only.
  struct TImpl;

private:
  friend class TDirectoryWatchWaiter;
  /// The descriptor to wait on; -1 once ended.
  int WaitDescriptor() const noexcept;
  /// Changes of a shared instance that another watcher read for this one.
  bool HasQueuedChanges() const noexcept;

  std::unique_ptr<TImpl> fImpl;
};

/// Waits on one thread for several watchers and for a wake-up that any other
/// thread may send (to stop the waiting thread at once).
class TDirectoryWatchWaiter {
public:
  /// Raises EOSError when the system has no descriptor left for the wake-up.
  TDirectoryWatchWaiter();
  ~TDirectoryWatchWaiter();
  TDirectoryWatchWaiter(const TDirectoryWatchWaiter&) = delete;
  TDirectoryWatchWaiter& operator=(const TDirectoryWatchWaiter&) = delete;

  /// Ends the current or the next Wait at once. Thread-safe; never raises.
  void Wake() noexcept;

  /// Waits until a watcher has something to read, Wake was called or
  /// pTimeoutMs passed (-1: no time-out); returns the indexes into pWatchers
  /// of the watchers that have something to read (empty after a wake-up or
  /// the time-out; a watcher of a shared instance for which another one has
  /// read already counts at once). A pending wake-up is consumed. Null
  /// entries and ended watchers are skipped. Blocking; the thread that owns
  /// the watchers only.
  std::vector<size_t> Wait(const std::vector<TDirectoryWatcher*>& pWatchers, int pTimeoutMs);
  /// The same, waking also when the mount table of pMounts changes
  /// (pMountsChanged: true then, the change consumed). A null pMounts waits
  /// as above.
  std::vector<size_t> Wait(const std::vector<TDirectoryWatcher*>& pWatchers, int pTimeoutMs,
                           TMountTableWatcher* pMounts, bool& pMountsChanged);

private:
  int fWakeFd = -1;
};

} // namespace norvane
