// TDSMCustomRoots: the registry of the program's scan roots. It gives every
// scanned location one root, made from a path through the enumerator factory
// and the root class of the enumerator's protocol prefix (both resolved from
// the global container), finds it again for later searches, drops the oldest
// when full, and starts initial fills. Searches walk the roots it holds.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsList.h"
#include "concurrency/ThreadUtils.h"
#include "model/HierarchicalInterfaces.h"

#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Something that can be refreshed by hand.
class IRefreshable {
public:
  static constexpr TGuid IID{"{35A46B5A-27FB-4E30-900B-681174C6BFF3}"};
  virtual ~IRefreshable() = default;
  virtual void Refresh(bool pFlag) = 0;
};

/// The drives of the Computer folder ("This PC"): on Linux the mount points
/// of real file systems. The sources register it; the registry scans them.
class IDriveRoots {
public:
  static constexpr TGuid IID{"{6C1E0B57-3D2A-4F5B-9E61-0A7C9B54D2E3}"};
  virtual ~IDriveRoots() = default;
  /// The drives' root paths in the order the Computer folder lists them;
  /// with pLocalOnly only removable and fixed drives.
  virtual std::vector<std::string> GetDriveRoots(bool pLocalOnly) = 0;
};

/// True for the names of the Computer folder: "This PC" (case ignored) and
/// "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}".
bool IsComputerFolderPath(std::string_view pPath);

/// An object placed below a parent object, such as a root grouped under the
/// virtual root.
template <typename T> class IHasParent {
public:
  virtual ~IHasParent() = default;
  /// The parent; nullptr when none.
  virtual std::shared_ptr<T> GetParent() = 0;
};

/// The document that remembers the scanned roots (registered by the user
/// interface); it hears every root that is added or removed.
class IHistoryDocument : public IRootObserver {
public:
  ~IHistoryDocument() override = default;
};

/// The registry of scan roots.
///
/// - Looking up comes first: a root is evicted (oldest first, removed and
///   canceled) only when a new root has to be made for a path.
/// - Find-or-create of one path is one step: threads asking for the same new
///   path at once get the same root (the others wait for the first).
/// - Removal changes the state bits atomically (rsDisposed in, rsMonitored
///   out) and cancels nothing by itself; eviction and DisposeRoots cancel.
/// - FindRoot skips hidden and disposed roots; a root whose initial fill
///   failed (Scan) is taken out and disposed, so a later search of the path
///   makes a new one.
///
/// Observers (IObservable of roots) hear tvoAdd and tvoRemove on the thread
/// that added or removed, with no lock of the registry held. Thread-safe.
class TDSMCustomRoots : public TDisposableObject,
                        public IScanRoots,
                        public IRefreshable,
                        public IObservable<std::shared_ptr<IHierarchicalRoot>> {
public:
  /// A registry that keeps at most pMaxCount roots (at least 1).
  explicit TDSMCustomRoots(int pMaxCount = INT_MAX);
  /// A registry holding pRoots (not grouped).
  explicit TDSMCustomRoots(const std::vector<std::shared_ptr<IHierarchicalRoot>>& pRoots);
  ~TDSMCustomRoots() override;

  /// A new registry as its interface.
  static std::shared_ptr<IScanRoots> Create(int pMaxCount = INT_MAX);

  // --- IScanRoots -------------------------------------------------------

  /// The roots in the order they were added (a snapshot).
  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> GetEnumerator() override;
  /// Takes a root out: rsDisposed included and rsMonitored excluded
  /// atomically; observers hear tvoRemove when it was listed. The root is
  /// not canceled or disposed here.
  void Remove(const std::shared_ptr<IHierarchicalRoot>& pRoot) override;
  /// The registered root of the path, or a new one (added when pAddToList).
  /// "rurovi:" before the path always makes a new root for the rest; a bare
  /// "\\" is looked up as "\\*", "s3://" gets a "*". EInvalidArgumentValue
  /// for an empty path; ENotSupportedException "This path type is not
  /// supported: <path>" when no enumerator accepts the path or no root class
  /// is registered for its prefix (chained to the container's exception).
  /// Blocking: waits while another thread makes the root of the same path.
  std::shared_ptr<IHierarchicalRoot> CreateRootIfNotExists(const std::string& pPath,
                                                           bool pAddToList) override;
  /// The first listed root, neither hidden nor disposed, whose full path or
  /// text equals pPath (without trailing separators, under the root's path
  /// comparer) or whose tree holds pPath as a root folder; nullptr for none
  /// and for an empty path.
  std::shared_ptr<IHierarchicalRoot> FindRoot(const std::string& pPath) override;
  int GetCount() override;
  std::shared_ptr<IHierarchicalRoot> GetFirst() override;

  // --- More -------------------------------------------------------------

  /// A new root for a path, not added: the enumerator factory of the global
  /// container makes the enumerator, its vt_ProtocolPrefix chooses the root
  /// class ("IHierarchicalRoot" + prefix), made with {pOwner, enumerator,
  /// path}. Raises as CreateRootIfNotExists.
  virtual std::shared_ptr<IHierarchicalRoot> CreateRoot(const std::string& pPath,
                                                        const std::shared_ptr<IScanRoots>& pOwner);
  /// Adds to the list (observers hear tvoAdd); with grouping on, a root that
  /// is not hidden also joins the virtual root.
  void AddRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot);
  /// Whether roots are grouped under the virtual root (the settings'
  /// GroupScans; false before the settings exist).
  virtual bool GetGroupScans();
  /// The grouping root, resolved unnamed from the global container with the
  /// registry as argument on first use and published once (the thread that
  /// published it lists it); nullptr when no IVirtualRoot is registered or
  /// it is no root.
  std::shared_ptr<IVirtualRoot> VirtualRoot();
  /// The first element that a listed root finds for the path; nullptr when
  /// none.
  std::shared_ptr<IHierarchicalElement> FindElementInRoots(const std::string& pPath);
  /// IRefreshable: every listed root that is not hidden and offers
  /// IRefreshable, in list order.
  void Refresh(bool pFlag) override;
  /// Refreshes the trash folders of the local drives that a root holds
  /// (the freedesktop trash of each removable and fixed drive: .Trash-<uid>
  /// and .Trash/<uid> at its mount point, and the home trash): each element
  /// found is refreshed through IRefreshable.
  void UpdateRecycleFolders();
  /// Groups the roots as the settings' GroupScans now says, when that
  /// differs from whether a virtual root exists: grouping on adds every root
  /// that offers IHasParent and has no parent (neither hidden nor disposed)
  /// to the virtual root; grouping off takes grouped roots out of it. Runs
  /// on every settings change once a root was added.
  void Regroup();
  /// Cancels every root, disposes the virtual root, then removes and
  /// disposes them all.
  void DisposeRoots();
  /// DisposeRoots; the registry stays usable.
  void Dispose() override;
  int GetMaxCount() const { return fMaxCount; }

  // --- IObservable of roots (forwarded to the list) ---------------------

  void Subscribe(const std::shared_ptr<IRootObserver>& pObserver) override;
  void Unsubscribe(const std::shared_ptr<IRootObserver>& pObserver) override;
  uint64_t ReserveSequence() override;
  void NotifyObservers(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                       TElementOperation pOperation) override;
  void NotifyObservers(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                       TElementOperation pOperation, uint64_t pSequence) override;

  // --- Class operations -------------------------------------------------

  /// The root of a path with its initial fill. EInvalidArgumentValue "The given path must not be
  /// empty" for an empty path. The path's variables are expanded. A path no source accepts is
  /// reported to the application's exception handler and gives nullptr.
  /// Synchronous (pRunInitializationAsync false): fills on the calling
  /// thread; a failed fill removes and disposes the root and gives nullptr.
  /// Asynchronous: answers the root at once and fills it on the global work
  /// pool (not at all when the root is canceled first); a failed fill
  /// removes and disposes it there.
  static std::shared_ptr<IHierarchicalRoot> Scan(const std::string& pPath,
                                                 const std::shared_ptr<IScanRoots>& pRoots,
                                                 bool pRunInitializationAsync);
  /// Scan of every drive of the Computer folder (IDriveRoots of the global
  /// container), in its order; nothing when no drive list is registered.
  static void ScanAllDrives(const std::shared_ptr<IScanRoots>& pRoots, bool pRunInitializationAsync);
  /// The roots of pPath and each of its parent folders, deepest first.
  static std::vector<std::shared_ptr<IHierarchicalRoot>>
  GetRootsWithPath(const std::shared_ptr<IScanRoots>& pRoots, const std::string& pPath);
  /// Roots that are uninitialised, scanning or updating and not disposed; 0
  /// for nullptr.
  static int ActiveScans(const std::shared_ptr<IScanRoots>& pRoots);
  /// Each root's path that is not hidden, quoted, each followed by
  /// pSeparator; empty for nullptr.
  static std::string
  GetScannedPaths(const std::shared_ptr<IEnumerable<std::shared_ptr<IHierarchicalRoot>>>& pRoots,
                  const std::string& pSeparator);

private:
  /// A creation of one path in progress; waiters block on fDone.
  struct TPendingRoot {
    bool fDone = false;                       // Guarded by the registry's fPendingLock.
    std::shared_ptr<IHierarchicalRoot> fRoot; // Guarded by the registry's fPendingLock.
    std::exception_ptr fError;                // Guarded by the registry's fPendingLock.
  };

  /// Removes the oldest roots until there is room for one more, canceling
  /// each. Creators running at the same moment may each find room, so the
  /// count can pass the maximum by their number until the next creation.
  void EvictForNewRoot();
  std::shared_ptr<IHierarchicalRoot> CreateAndAdd(const std::string& pKey, bool pAddToList);
  std::shared_ptr<IScanRoots> Self();
  /// Once, before the first root is added: the history document (when the
  /// container has one) subscribes, and the settings' change handler that
  /// regroups is registered (holding the registry weakly).
  void AttachServices();

  const int fMaxCount;
  const std::shared_ptr<TObservableConcurrentList<std::shared_ptr<IHierarchicalRoot>>> fList;
  std::mutex fPendingLock;
  std::condition_variable fPendingDone;                          // Waited on with fPendingLock.
  std::map<std::string, std::shared_ptr<TPendingRoot>> fPending; // Guarded by fPendingLock.
  std::mutex fVirtualRootLock;
  std::shared_ptr<IHierarchicalRoot> fVirtualRoot; // Guarded by fVirtualRootLock.
  std::once_flag fAttachOnce;
  std::mutex fServicesLock;
  size_t fSettingsHandler = 0; // Guarded by fServicesLock; 0: none.
  std::shared_ptr<IRootObserver> fHistoryDocument; // Guarded by fServicesLock.
};

} // namespace norvane
