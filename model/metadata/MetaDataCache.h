// The per-item cache of column values and the supplier interface it asks: an
// item's expensive values (owner, permissions, hashes, link targets ...) are
// computed once on first use, in the background when the user interface asks,
// and kept by column until the item goes or the value is invalidated.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsCache.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Guid.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {

class IMetaDataFormatter; // shell/ShellTypes.h: an item's columns as text and as number

/// Computes the column values that an item does not hold itself. Suppliers
/// keep no state between calls: the same column of the same item may be
/// asked for on two threads at once. Implementations are thread-safe.
class IMetaDataSupplier {
public:
  static constexpr TGuid IID{"{F56098DB-C17C-4BD2-80D3-AE8BB608093D}"};
  virtual ~IMetaDataSupplier() = default;
  /// The value of pColumn for pItem; Null when the supplier has none.
  /// pIsFinal comes in true; the supplier sets it false when the value
  /// depends on other values of the item that may still change, so that
  /// caches keep it only for a while. May raise; callers say what happens then.
  virtual TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                            const TShellColumnId& pColumn, bool& pIsFinal) = 0;
};

/// Called with the column whose value arrived or changed.
using TMetaDataUpdated = std::function<void(const TShellColumnId& pColumn)>;

/// The value cache of one item. Thread-safe.
class IMetaDataCache : public virtual IDisposable {
public:
  static constexpr TGuid IID{"{1CAB114A-8571-4085-8703-96E42A3001A5}"};
  /// Stops the cache: later reads answer Null, later stores are dropped,
  /// queued background queries do not run and running ones drop their
  /// results; every reader waiting for a background value wakes with Null.
  /// See TMetaDataCache for when it waits for running queries.
  void Dispose() override = 0;
  /// Stores pValue for pColumn with a lifetime in ms (-1: never expires, 0:
  /// the store's default, which is never) and fires the update event unless
  /// the stored value is equal (same kind and value).
  virtual void SetValue(const TShellColumnId& pColumn, const TVariant& pValue,
                        int64_t pTimeToLive) = 0;
  /// Drops every stored value; the next access starts an empty store.
  virtual void Clear() = 0;
  /// Drops one column's value, so that the next read asks again.
  virtual void Invalidate(const TShellColumnId& pColumn) = 0;
  /// The value of pColumn for pItem, asking the supplier when it is missing
  /// and pQueryIfMissing is set (see TMetaDataCache for background queries).
  /// Null when there is no value, the cache was disposed, or a background
  /// query for the column failed. Raises what a supplier raises when it is
  /// asked on the calling thread. Blocking: may run the supplier, or wait a
  /// bounded time for a query of the same column that is under way.
  virtual TVariant GetValue(const TShellColumnId& pColumn,
                            const std::shared_ptr<IMetaDataFormatter>& pItem,
                            bool pQueryIfMissing) = 0;
  virtual void SetOnMetaDataUpdated(TMetaDataUpdated pEvent) = 0;
};

/// A supplier for caches that are filled from outside only (with SetValue):
/// asking it raises ENotImplemented.
class TNoMetaDataSupplier : public TInterfacedObject, public IMetaDataSupplier {
public:
  /// Raises ENotImplemented "This is a dummy used for a cache that can be
  /// filled externally only!".
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                    bool& pIsFinal) override;
};

/// The intermediate-value supplier until a real one is installed: Null, not final.
class TNullSupplier : public TInterfacedObject, public IMetaDataSupplier {
public:
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                    bool& pIsFinal) override;
};

namespace detail {
class TPendingMetaData;
}

/// The value cache of one item.
///
/// A missing value is asked from the supplier once: while one query for a
/// column is under way (in the background, or on another thread), the column
/// is in a pending state of its own - never a value in the store - and other
/// readers do not ask again. Readers on the main thread then get the
/// intermediate value (IntermediateValueSupplier) and later the update event;
/// synchronous readers (worker threads, or while BeginNoAsync is in force)
/// wait for the running query, at most SynchronousWaitLimit ms, and ask the
/// supplier themselves when it has not ended by then.
///
/// A background query that fails stores Null for FailedQueryTimeToLive ms
/// (so the column is asked again later), fires the update event and wakes
/// every waiting reader with Null; the error goes to the debug log. A query
/// that never ran (the pool refused or dropped it) leaves no value: waiting
/// readers ask the supplier themselves, the next main-thread read queues a
/// new query.
///
/// A query on the calling thread that fails raises to its caller and stores
/// nothing; readers that waited for it ask the supplier themselves.
///
/// Make instances with Create: a background query holds the cache through a
/// shared reference (a cache not owned by a shared pointer raises
/// EInvalidOperation when it would start one). Thread-safe. The update
/// event runs on the thread that stored the value (a pool worker for
/// background queries), without a lock held.
class TMetaDataCache : public TInterfacedObject,
                       public IMetaDataCache,
                       public ICancellationIndicator {
public:
  /// Lifetime of a value the supplier gave as not final, in ms.
  static constexpr int64_t cNotFinalTimeToLive = 5000;
  /// Lifetime of the Null that a failed background query leaves, in ms.
  static constexpr int64_t cFailedQueryTimeToLive = 5000;
  /// Ms that a read of a WaitForValueColumns column on the main thread waits
  /// for its background value.
  static constexpr uint64_t cWaitForValueLimit = 300;

  /// pTicks: the clock values expire by (empty: a monotonic ms clock); for tests.
  TMetaDataCache(std::shared_ptr<IMetaDataSupplier> pMetaDataSupplier,
                 TMetaDataUpdated pOnUpdateEvent, bool pWaitForWorkersOnDispose,
                 TTickSource pTicks = {});
  ~TMetaDataCache() override;

  /// A new cache; the store is made on first use.
  static std::shared_ptr<TMetaDataCache>
  Create(std::shared_ptr<IMetaDataSupplier> pMetaDataSupplier, TMetaDataUpdated pOnUpdateEvent,
         bool pWaitForWorkersOnDispose, TTickSource pTicks = {});

  /// With WaitForWorkersOnDispose, a Dispose off the main thread waits until
  /// the background queries of this cache that are inside the supplier or
  /// the update event have left them (not counting the calling thread, so a
  /// Dispose from inside such a call does not wait for itself), at most
  /// DisposeWaitLimit ms; queries still running then are logged and drop
  /// their results. On the main thread Dispose never waits: it cancels. An
  /// update event already under way when Dispose begins may still end after
  /// it returned. Blocking (bounded) off the main thread; a second call does
  /// nothing.
  void Dispose() override;
  void SetValue(const TShellColumnId& pColumn, const TVariant& pValue,
                int64_t pTimeToLive) override;
  void Clear() override;
  void Invalidate(const TShellColumnId& pColumn) override;
  TVariant GetValue(const TShellColumnId& pColumn, const std::shared_ptr<IMetaDataFormatter>& pItem,
                    bool pQueryIfMissing) override;
  void SetOnMetaDataUpdated(TMetaDataUpdated pEvent) override;

  /// True once the cache was disposed; the background queries' token.
  bool IsCancellationRequested() const override;

  /// Background queries queued and not yet ended (run, dropped or refused).
  int RunningWorkers() const { return fRunningWorkers.load(std::memory_order_acquire); }

  // ---- Process-wide state (thread-safe) ----

  /// Switches background queries off for every cache (exports, bulk readers).
  static void BeginNoAsync();
  /// Ends one BeginNoAsync. Raises ERangeError "lAsyncLevel was <0, which
  /// indicates an asynchronous call count between BeginNoAsnyc() and
  /// EndNoAsync()." when the level falls below 0 (the level stays there).
  static void EndNoAsync();
  /// The no-async level is 0.
  static bool AsyncAllowed();
  /// Installs the supplier of intermediate values. A nil or TNullSupplier
  /// argument leaves an installed supplier in place; a real supplier replaces
  /// a TNullSupplier; a second real supplier raises EInvalidOperation
  /// "Duplicate registration for an IntermediateValueSupplier is not
  /// possible! Please disambiguate. Old class: <class>".
  static void SetIntermediateValueSupplier(std::shared_ptr<IMetaDataSupplier> pSupplier);
  static std::shared_ptr<IMetaDataSupplier> IntermediateValueSupplier();
  /// Puts back the TNullSupplier (for tests and the end of the program).
  static void ResetIntermediateValueSupplier();
  /// Ms a synchronous reader waits for a query of the same column under way
  /// before it asks the supplier itself; 30000 by default.
  static uint64_t SynchronousWaitLimit();
  static void SetSynchronousWaitLimit(uint64_t pMilliseconds);
  /// Ms a waiting Dispose waits for running queries; 10000 by default.
  static uint64_t DisposeWaitLimit();
  static void SetDisposeWaitLimit(uint64_t pMilliseconds);
  /// Whether pColumn's missing value would be queried in the background when
  /// asked on this thread now: no BeginNoAsync in force, the main thread, and
  /// an own column of AsyncMetaDataColumns or a foreign column outside
  /// SynchronousOnlyColumns.
  static bool ShouldQueryAsync(const TShellColumnId& pColumn);
  /// Own columns that are queried in the background and kept (vt_Owner,
  /// vt_Permissions, vt_Version, vt_Hardlinks, vt_ADS, vt_MD5,
  /// vt_UserFullName, vt_OfficeAuthor, vt_OfficeLastSaveDate, vt_SHA256,
  /// vt_InheritPermissions, vt_OwnPermissions, vt_LinkTarget, vt_Description,
  /// vt_VersionCount, vt_ImageIndex), by column number.
  static bool IsAsyncMetaDataColumn(uint32_t pViewType);

private:
  friend class TQueryMetaDataWorkItem;

  struct TEntry {
    TVariant Value;
    /// Set while a query for the column is under way; Value is then unused.
    std::shared_ptr<detail::TPendingMetaData> Pending;
  };
  struct TColumnHash {
    std::size_t operator()(const TShellColumnId& pColumn) const noexcept;
  };
  using TStore = TConcurrentCache<TShellColumnId, TEntry, TColumnHash>;

  /// The store, made first when there is none.
  std::shared_ptr<TStore> Store();
  /// The store or nullptr; never makes one.
  std::shared_ptr<TStore> ExistingStore() const;
  std::shared_ptr<IMetaDataSupplier> Supplier() const;
  /// Asks the supplier on the calling thread for a column it has taken over
  /// (pPending) and ends the pending state with the value.
  TVariant QuerySynchronous(const TShellColumnId& pColumn,
                            const std::shared_ptr<IMetaDataFormatter>& pItem,
                            const std::shared_ptr<IMetaDataSupplier>& pSupplier,
                            const std::shared_ptr<detail::TPendingMetaData>& pPending);
  TVariant StartBackgroundQuery(const TShellColumnId& pColumn,
                                const std::shared_ptr<IMetaDataFormatter>& pItem,
                                const std::shared_ptr<IMetaDataSupplier>& pSupplier);
  /// Puts a pending entry for pColumn unless the store holds a live entry;
  /// the new pending object, or nullptr and the live entry in pFound.
  std::shared_ptr<detail::TPendingMetaData> TryBeginPending(const TShellColumnId& pColumn,
                                                            TEntry& pFound, bool& pHasFound);
  /// Ends a pending state: stores pValue unless pStore is false, then wakes
  /// the waiters. pAbandoned: no value came (waiters ask themselves).
  void EndPending(const std::shared_ptr<detail::TPendingMetaData>& pPending,
                  const TShellColumnId& pColumn, const TVariant& pValue, int64_t pTimeToLive,
                  bool pStore, bool pFireEvent, bool pAbandoned);
  void StoreValue(const TShellColumnId& pColumn, const TVariant& pValue, int64_t pTimeToLive,
                  bool pFireEvent);
  /// Enters a supplier or event call for a background query; false when disposed.
  bool EnterCallBack();
  void LeaveCallBack();

  const TTickSource fTicks;
  const bool fWaitForWorkersOnDispose;
  std::atomic<int> fRunningWorkers{0};

  mutable std::mutex fLock;
  std::condition_variable fCallBacksLeft;               // Waited on with fLock by Dispose.
  std::shared_ptr<TStore> fStore;                       // Guarded by fLock.
  std::shared_ptr<IMetaDataSupplier> fMetaDataSupplier; // Guarded by fLock; nil once disposed.
  TMetaDataUpdated fOnMetaDataUpdated;                  // Guarded by fLock.
  bool fDisposed = false;                               // Guarded by fLock.
  /// Threads now inside the supplier or the update event for this cache
  /// (one element per call under way). Guarded by fLock.
  std::vector<std::thread::id> fWorkersInUserCallBack;
  /// Every pending state not yet ended, so Dispose can wake its waiters.
  /// Guarded by fLock.
  std::vector<std::shared_ptr<detail::TPendingMetaData>> fPendingQueries;
};

/// The background query of one column of one item, on the program-wide
/// pool. It does not hand its completion to the main thread; its
/// cancellation token is the cache, so a disposed cache cancels it. However
/// it ends - run, failed, cancelled, refused or dropped unrun - its pending
/// state ends with it.
class TQueryMetaDataWorkItem : public TBasicWorkItem {
public:
  TQueryMetaDataWorkItem(TShellColumnId pViewType, std::shared_ptr<TMetaDataCache> pMetaDataCache,
                         std::shared_ptr<IMetaDataSupplier> pMetaDataSupplier,
                         std::shared_ptr<IMetaDataFormatter> pObject,
                         std::shared_ptr<detail::TPendingMetaData> pPending);
  /// Ends a pending state the item never reached (dropped unrun) and counts
  /// the cache's running workers down.
  ~TQueryMetaDataWorkItem() override;

  void DoWork() override;

private:
  void EndOnce(const TVariant& pValue, int64_t pTimeToLive, bool pStore, bool pAbandoned);

  const TShellColumnId fViewType;
  const std::shared_ptr<TMetaDataCache> fMetaDataCache;
  const std::shared_ptr<IMetaDataSupplier> fMetaDataSupplier;
  const std::shared_ptr<IMetaDataFormatter> fObject;
  const std::shared_ptr<detail::TPendingMetaData> fPending;
  std::atomic<bool> fEnded{false};
};

} // namespace norvane
