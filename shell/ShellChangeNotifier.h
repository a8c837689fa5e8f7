// The shell change notifier: watches folders (and "This PC", the mount table)
// and tells its owner what changed there as the shell layer's notification
// events: items created, deleted, renamed or changed, folders updated, drives
// added or removed. Folders are watched with platform/DirectoryWatcher
// (inotify, all on one instance) on one thread of the notifier's own; while
// "This PC" is watched the same thread wakes on every change of the mount
// table and compares the drives' mount points. Events reach the handler on
// the main thread through the dispatcher, or, with NotifyAsynchronously, on
// pool threads one at a time and in order.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/Enums.h"
#include "shell/ShellLink.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norvane {

/// What a notification reports.
enum class TNotificationEvent : uint8_t {
  neAssociationChange,
  neAttributesChange,
  neFileChange,
  neFileCreate,
  neFileDelete,
  neFileRename,
  neDriveAdd,
  neDriveRemove,
  neShellDriveAdd,
  neDriveSpaceChange,
  neMediaInsert,
  neMediaRemove,
  neFolderCreate,
  neFolderDelete,
  neFolderRename,
  neFolderUpdate,
  neNetShare,
  neServerDisconnect,
  neImageListChange,
  neUnknown,
  neAsyncResult,
  nePopulated
};
std::string_view EnumTypeName(TNotificationEvent);
std::string_view EnumIdentifier(TNotificationEvent pValue);
using TNotificationEvents = TEnumSet<TNotificationEvent>;

/// Every event except neUnknown, neAsyncResult and nePopulated (bits 0-18).
inline constexpr TNotificationEvents cDefaultNotificationFilter =
    TNotificationEvents::FromBits(0x7FFFF);

/// One watched item of the registration table.
struct TNotificationDetails {
  /// Non-zero while the item is watched; 0 while it is not registered.
  uint64_t NotificationHandle = 0;
  bool Recursive = true;
  TNotificationEvents EventFilter = cDefaultNotificationFilter;
};

class TVellShellChangeNotifier;
class IItemIdList;
class IItemIdListCollection;

/// The handler with paths: for renames path1 is the old and path2 the new
/// path; path2 is empty otherwise.
using TVellShellNotifierEvent =
    std::function<void(TVellShellChangeNotifier& pSender, TNotificationEvent pEvent,
                       const std::string& pPath1, const std::string& pPath2)>;

/// The handler with item id lists: pPidl1 the item (for renames the old
/// one), pPidl2 the new item of a rename and the empty item otherwise. The
/// sender is the notifier, or the work item that enumerates a folder for a
/// control (shell/WorkItems.h).
using TVellShellNotifierEventPIDL = std::function<void(TObject& pSender, TNotificationEvent pEvent,
                                                       const std::shared_ptr<IItemIdList>& pPidl1,
                                                       const std::shared_ptr<IItemIdList>& pPidl2)>;

/// Watches items and reports their changes. Create, configure and destroy
/// it on the main thread; AddPath and RemovePath may be called from any
/// thread. Do not destroy it from inside its own handler.
class TVellShellChangeNotifier : public TVellBaseComponent, public ICancellationIndicator {
public:
  explicit TVellShellChangeNotifier(bool pCheckForDuplicates = true);
  /// Cancels queued notifications, ends every watch and the watch thread,
  /// and waits for a handler running on a pool thread. Blocking.
  ~TVellShellChangeNotifier() override;
  TVellShellChangeNotifier(const TVellShellChangeNotifier&) = delete;
  TVellShellChangeNotifier& operator=(const TVellShellChangeNotifier&) = delete;

  /// The computer folder ("This PC": the mount points) as a path.
  static constexpr std::string_view cComputerFolder = "";

  /// Watches the folder at pPath (empty: the computer folder) with the
  /// component's Recursive and EventFilter. See AddPath below.
  void AddPath(std::string_view pPath);
  /// Watches one item: an absolute path of a folder, or the computer folder
  /// (pRecursive is then always true). An empty filter stands for
  /// EventFilter. With CheckForDuplicates an item that is already watched is
  /// left as it is. While Enabled the watch starts before the call returns
  /// (a folder that cannot be watched stays in the table with handle 0 and
  /// is tried again by StartNotifications). Adding a first real item removes
  /// the default item that Loaded added. Blocking (waits for the watch
  /// thread to set the watch up).
  void AddPath(std::string_view pPath, bool pRecursive, TNotificationEvents pEventFilter = {});
  /// Watches the location of an item id list (its path; "This PC" is the
  /// computer folder) as AddPath does; an invalid item or one without a
  /// path is ignored. EInvalidArgumentValue "TVellShellChangeNotifier.
  /// AddItemIdList(): Parameter pItemIdList must not be nil." for none.
  void AddItemIdList(const std::shared_ptr<IItemIdList>& pItemIdList,
                     TNotificationEvents pEventFilter = {});
  void AddItemIdList(const std::shared_ptr<IItemIdList>& pItemIdList, bool pRecursive,
                     TNotificationEvents pEventFilter);
  /// AddItemIdList for every item of the collection, in its order.
  void Add(IItemIdListCollection& pItemIdLists);
  /// Ends the watch of the item and removes it from the table.
  void RemovePath(std::string_view pPath);
  /// Ends every watch and empties the table.
  void Clear();

  /// The watched paths, sorted. Thread-safe.
  std::vector<std::string> Directories() const;
  /// Table entries (watching or not). Thread-safe.
  int Count() const;
  /// The entry of a path; false when it is not in the table. Thread-safe.
  bool GetDetails(std::string_view pPath, TNotificationDetails& pDetails) const;

  /// When the table is empty and Recursive is set, watches the computer
  /// folder as the default item; then StartNotifications.
  void Loaded();
  /// Registers every entry whose handle is 0 (when Enabled).
  void StartNotifications();
  /// Ends every watch; the entries stay with handle 0.
  void StopNotifications();

  bool Enabled() const;
  bool GetEnabled() const override { return Enabled(); }
  /// Stops or starts every watch; nothing when the value is unchanged and
  /// the table is not empty.
  void SetEnabled(bool pValue) override;
  bool Recursive() const;
  void SetRecursive(bool pValue);
  TNotificationEvents EventFilter() const;
  /// Stops the watches, stores the filter and starts them again.
  void SetEventFilter(TNotificationEvents pValue);
  bool NotifyAsynchronously() const;
  void SetNotifyAsynchronously(bool pValue);
  bool CheckForDuplicates() const { return fCheckForDuplicates; }

  /// The handler with paths. Set it before items are added.
  TVellShellNotifierEvent OnChange;
  /// The handler with item id lists (made from the paths without looking at
  /// the file system, so a deleted item is still a valid item). Set it
  /// before items are added.
  TVellShellNotifierEventPIDL OnChangePIDL;

  /// The notifier's cancellation flag, set when it is destroyed; work that
  /// reports to the notifier's handlers holds it.
  std::shared_ptr<ICancellationIndicator> CancellationIndicator();

  /// The millisecond clock of the duplicate filter (tests use a fake one).
  void SetTickSource(std::function<uint64_t()> pTicks);

  /// True once the notifier is being destroyed.
  bool IsCancellationRequested() const override;

  /// Filters one notification and raises it; called on the main thread (or
  /// a pool thread with NotifyAsynchronously). Overridable for tests.
  virtual void HandleNotification(TNotificationEvent pEvent, const std::string& pPath1,
                                  const std::string& pPath2);

protected:
  virtual void DoChange(TNotificationEvent pEvent, const std::string& pPath1,
                        const std::string& pPath2);
  /// Calls OnChangePIDL when it is set and pPidl1 is valid.
  virtual void DoChangePIDL(TNotificationEvent pEvent, const std::shared_ptr<IItemIdList>& pPidl1,
                            const std::shared_ptr<IItemIdList>& pPidl2);

private:
  struct TShared;
  struct TEntry {
    TNotificationDetails Details;
  };

  /// A raw change from the watch thread: filtered and delivered.
  void Deliver(TNotificationEvent pEvent, std::string pPath1, std::string pPath2);
  void RegisterEntry(const std::string& pPath, TNotificationDetails& pDetails);
  void UnregisterHandle(uint64_t pHandle);
  /// A handle was given and its watch has not ended by itself.
  bool IsWatching(const TNotificationDetails& pDetails) const;

  const bool fCheckForDuplicates;
  const std::shared_ptr<TShared> fShared;
  CancellationToken fCancellationToken;

  mutable std::recursive_mutex fListLock;
  std::map<std::string, TEntry, std::less<>> fTable;             // Guarded by fListLock.
  bool fStarted = false;                                         // Guarded by fListLock.
  bool fEnabled = true;                                          // Guarded by fListLock.
  bool fRecursive = true;                                        // Guarded by fListLock.
  TNotificationEvents fEventFilter = cDefaultNotificationFilter; // Guarded by fListLock.
  bool fNotifyAsynchronously = false;                            // Guarded by fListLock.
  bool fHasDefaultItem = false;                                  // Guarded by fListLock.
  // Copies of fEnabled, fEventFilter and fNotifyAsynchronously for the
  // watch thread, which takes no lock of the notifier.
  std::atomic<bool> fDelivering{true};
  std::atomic<uint64_t> fFilterBits{cDefaultNotificationFilter.Bits()};
  std::atomic<bool> fAsynchronous{false};

  std::recursive_mutex fDuplicationLock;
  uint64_t fPrevTicks = 0;    // Guarded by fDuplicationLock.
  std::string fLastDrivePath; // Guarded by fDuplicationLock.
  TNotificationEvent fLastDriveEvent =
      TNotificationEvent::neUnknown; // Guarded by fDuplicationLock.
  bool fHasLastDrivePath = false;    // Guarded by fDuplicationLock.
  std::function<uint64_t()> fTicks;  // Guarded by fDuplicationLock.
};

} // namespace norvane
