// The per-item value cache: lookups, the one query per missing column, the
// background queries on the program-wide pool and the bounded waits for them.
#include "model/metadata/MetaDataCache.h"

#include "concurrency/ThreadingPool.h"
#include "foundation/ItemModelTypes.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <typeinfo>
#include <utility>

namespace norvane {

namespace {

constexpr uint32_t Vt(TViewType pViewType) {
  return static_cast<uint32_t>(pViewType);
}

std::atomic<int> gNoAsyncLevel{0};
std::atomic<uint64_t> gSynchronousWaitLimit{30000};
std::atomic<uint64_t> gDisposeWaitLimit{10000};

std::mutex gIntermediateLock;
std::shared_ptr<IMetaDataSupplier> gIntermediateValueSupplier; // Guarded by gIntermediateLock.

bool IsNullSupplier(const std::shared_ptr<IMetaDataSupplier>& pSupplier) {
  return dynamic_cast<TNullSupplier*>(pSupplier.get()) != nullptr;
}

/// Same kind and same value; arrays element by element. A NaN is never
/// equal, so storing one always counts as a change.
bool SameVariant(const TVariant& pLeft, const TVariant& pRight) {
  if (pLeft.Kind() != pRight.Kind())
    return false;
  switch (pLeft.Kind()) {
  case TVariant::TKind::vkEmpty:
  case TVariant::TKind::vkNull:
    return true;
  case TVariant::TKind::vkBoolean:
    return pLeft.AsBool() == pRight.AsBool();
  case TVariant::TKind::vkInteger:
    return pLeft.AsInt() == pRight.AsInt();
  case TVariant::TKind::vkUInt64:
    return pLeft.AsUInt() == pRight.AsUInt();
  case TVariant::TKind::vkDouble:
    return pLeft.AsDouble() == pRight.AsDouble();
  case TVariant::TKind::vkDate:
    return pLeft.AsDate() == pRight.AsDate();
  case TVariant::TKind::vkString:
    return pLeft.AsString() == pRight.AsString();
  case TVariant::TKind::vkArray: {
    const auto& left = pLeft.AsArray();
    const auto& right = pRight.AsArray();
    if (left.size() != right.size())
      return false;
    for (size_t i = 0; i < left.size(); ++i)
      if (!SameVariant(left[i], right[i]))
        return false;
    return true;
  }
  }
  return false;
}

/// The store's lifetime for a cache lifetime: -1 and 0 never expire (the
/// store's default is "never"); other negative values are taken as "never"
/// too rather than as a lifetime that wrapped round.
uint64_t StoreLifetime(int64_t pTimeToLive) {
  if (pTimeToLive <= 0)
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(pTimeToLive);
}

std::string ColumnText(const TShellColumnId& pColumn) {
  return fmt::format("{} {}", pColumn.FormatId.ToString(), pColumn.PropertyId);
}

} // namespace

namespace detail {

/// The pending state of one column: one query is under way and the readers
/// that must not start another wait here. Whoever Claims it first decides
/// what lands in the store; the first Publish decides what the waiters get
/// (Dispose publishes Null without claiming). Thread-safe.
class TPendingMetaData {
public:
  enum class TOutcome { Running, Value, Abandoned };

  explicit TPendingMetaData(std::thread::id pOwner) : fOwner(pOwner) {}

  /// The thread that runs the query.
  std::thread::id Owner() const { return fOwner.load(std::memory_order_acquire); }
  /// A background query is run by the worker that took it up.
  void SetOwner(std::thread::id pOwner) { fOwner.store(pOwner, std::memory_order_release); }

  /// True for the first caller only.
  bool Claim() { return !fClaimed.exchange(true, std::memory_order_acq_rel); }

  /// Ends the wait of every reader with the outcome; later calls do nothing.
  void Publish(TOutcome pOutcome, const TVariant& pValue) {
    {
      std::lock_guard lock(fLock);
      if (fOutcome != TOutcome::Running)
        return;
      fOutcome = pOutcome;
      fValue = pValue;
    }
    fEnded.notify_all();
  }

  /// Waits at most pMilliseconds for the outcome. Running when the time
  /// passed first. Blocking.
  TOutcome WaitFor(uint64_t pMilliseconds, TVariant& pValue) {
    std::unique_lock lock(fLock);
    fEnded.wait_for(lock, std::chrono::milliseconds(pMilliseconds),
                    [this] { return fOutcome != TOutcome::Running; });
    if (fOutcome == TOutcome::Value)
      pValue = fValue;
    return fOutcome;
  }

private:
  std::atomic<std::thread::id> fOwner;
  std::atomic<bool> fClaimed{false};
  std::mutex fLock;
  std::condition_variable fEnded;        // Waited on with fLock.
  TOutcome fOutcome = TOutcome::Running; // Guarded by fLock.
  TVariant fValue;                       // Guarded by fLock.
};

} // namespace detail

using detail::TPendingMetaData;

// ---------------------------------------------------------------------------
// Suppliers that answer without asking anyone

TVariant TNoMetaDataSupplier::GetValue(const std::shared_ptr<IMetaDataFormatter>&,
                                       const TShellColumnId&, bool&) {
  throw ENotImplemented("This is a dummy used for a cache that can be filled externally only!");
}

TVariant TNullSupplier::GetValue(const std::shared_ptr<IMetaDataFormatter>&, const TShellColumnId&,
                                 bool& pIsFinal) {
  pIsFinal = false;
  return TVariant::Null();
}

// ---------------------------------------------------------------------------
// The cache

std::size_t TMetaDataCache::TColumnHash::operator()(const TShellColumnId& pColumn) const noexcept {
  return std::hash<TGuid>()(pColumn.FormatId) * 31u + pColumn.PropertyId;
}

TMetaDataCache::TMetaDataCache(std::shared_ptr<IMetaDataSupplier> pMetaDataSupplier,
                               TMetaDataUpdated pOnUpdateEvent, bool pWaitForWorkersOnDispose,
                               TTickSource pTicks)
    : fTicks(std::move(pTicks)), fWaitForWorkersOnDispose(pWaitForWorkersOnDispose),
      fMetaDataSupplier(std::move(pMetaDataSupplier)),
      fOnMetaDataUpdated(std::move(pOnUpdateEvent)) {}

TMetaDataCache::~TMetaDataCache() {
  Dispose();
}

std::shared_ptr<TMetaDataCache>
TMetaDataCache::Create(std::shared_ptr<IMetaDataSupplier> pMetaDataSupplier,
                       TMetaDataUpdated pOnUpdateEvent, bool pWaitForWorkersOnDispose,
                       TTickSource pTicks) {
  return std::make_shared<TMetaDataCache>(std::move(pMetaDataSupplier), std::move(pOnUpdateEvent),
                                          pWaitForWorkersOnDispose, std::move(pTicks));
}

std::shared_ptr<TMetaDataCache::TStore> TMetaDataCache::Store() {
  std::lock_guard lock(fLock);
  if (!fStore)
    fStore = std::make_shared<TStore>(TStore::kNeverExpire, 0, TColumnHash(),
                                      std::equal_to<TShellColumnId>(), fTicks);
  return fStore;
}

std::shared_ptr<TMetaDataCache::TStore> TMetaDataCache::ExistingStore() const {
  std::lock_guard lock(fLock);
  return fStore;
}

std::shared_ptr<IMetaDataSupplier> TMetaDataCache::Supplier() const {
  std::lock_guard lock(fLock);
  return fMetaDataSupplier;
}

bool TMetaDataCache::IsCancellationRequested() const {
  std::lock_guard lock(fLock);
  return fDisposed;
}

void TMetaDataCache::SetOnMetaDataUpdated(TMetaDataUpdated pEvent) {
  std::lock_guard lock(fLock);
  if (!fDisposed)
    fOnMetaDataUpdated = std::move(pEvent);
}

void TMetaDataCache::Clear() {
  std::shared_ptr<TStore> dropped;
  {
    std::lock_guard lock(fLock);
    dropped.swap(fStore);
  }
  // Released here, outside the lock. Queries under way keep their pending
  // state and store into the next store when they end.
}

void TMetaDataCache::Invalidate(const TShellColumnId& pColumn) {
  std::lock_guard lock(fLock);
  if (fStore)
    fStore->Remove(pColumn);
}

void TMetaDataCache::SetValue(const TShellColumnId& pColumn, const TVariant& pValue,
                              int64_t pTimeToLive) {
  StoreValue(pColumn, pValue, pTimeToLive, true);
}

void TMetaDataCache::StoreValue(const TShellColumnId& pColumn, const TVariant& pValue,
                                int64_t pTimeToLive, bool pFireEvent) {
  TMetaDataUpdated event;
  {
    // Compare and replace under the cache's lock, so that two threads storing
    // the same value fire the event once.
    std::lock_guard lock(fLock);
    if (fDisposed)
      return;
    if (!fStore)
      fStore = std::make_shared<TStore>(TStore::kNeverExpire, 0, TColumnHash(),
                                        std::equal_to<TShellColumnId>(), fTicks);
    TEntry current;
    const bool unchanged = fStore->TryGetValue(pColumn, current) && !current.Pending &&
                           SameVariant(current.Value, pValue);
    fStore->Add(pColumn, TEntry{pValue, nullptr}, StoreLifetime(pTimeToLive));
    if (unchanged || !pFireEvent)
      return;
    event = fOnMetaDataUpdated;
    if (!event)
      return;
    fWorkersInUserCallBack.push_back(std::this_thread::get_id());
  }
  try {
    event(pColumn);
  } catch (...) {
    LeaveCallBack();
    throw;
  }
  LeaveCallBack();
}

bool TMetaDataCache::EnterCallBack() {
  std::lock_guard lock(fLock);
  if (fDisposed)
    return false;
  fWorkersInUserCallBack.push_back(std::this_thread::get_id());
  return true;
}

void TMetaDataCache::LeaveCallBack() {
  {
    std::lock_guard lock(fLock);
    auto it = std::find(fWorkersInUserCallBack.begin(), fWorkersInUserCallBack.end(),
                        std::this_thread::get_id());
    if (it != fWorkersInUserCallBack.end())
      fWorkersInUserCallBack.erase(it);
  }
  fCallBacksLeft.notify_all();
}

std::shared_ptr<TPendingMetaData> TMetaDataCache::TryBeginPending(const TShellColumnId& pColumn,
                                                                  TEntry& pFound, bool& pHasFound) {
  std::lock_guard lock(fLock);
  pHasFound = false;
  if (fDisposed)
    return nullptr;
  if (!fStore)
    fStore = std::make_shared<TStore>(TStore::kNeverExpire, 0, TColumnHash(),
                                      std::equal_to<TShellColumnId>(), fTicks);
  if (fStore->TryGetValue(pColumn, pFound)) {
    pHasFound = true;
    return nullptr;
  }
  auto pending = std::make_shared<TPendingMetaData>(std::this_thread::get_id());
  fStore->Add(pColumn, TEntry{TVariant(), pending}, TStore::kNeverExpire);
  fPendingQueries.push_back(pending);
  return pending;
}

void TMetaDataCache::EndPending(const std::shared_ptr<TPendingMetaData>& pPending,
                                const TShellColumnId& pColumn, const TVariant& pValue,
                                int64_t pTimeToLive, bool pStore, bool pFireEvent,
                                bool pAbandoned) {
  if (!pPending->Claim())
    return;
  {
    std::lock_guard lock(fLock);
    auto it = std::find(fPendingQueries.begin(), fPendingQueries.end(), pPending);
    if (it != fPendingQueries.end())
      fPendingQueries.erase(it);
    if (pAbandoned && fStore) {
      // Drop the pending state only when it is still this one: the column may
      // have been invalidated and be under a newer query by now.
      TEntry current;
      if (fStore->TryGetValue(pColumn, current) && current.Pending == pPending)
        fStore->Remove(pColumn);
    }
  }
  try {
    if (pStore && !pAbandoned)
      StoreValue(pColumn, pValue, pTimeToLive, pFireEvent);
  } catch (...) {
    // The update event failed: the value is stored, the waiters still get it.
    pPending->Publish(TPendingMetaData::TOutcome::Value, pValue);
    throw;
  }
  pPending->Publish(pAbandoned ? TPendingMetaData::TOutcome::Abandoned
                               : TPendingMetaData::TOutcome::Value,
                    pValue);
}

TVariant TMetaDataCache::GetValue(const TShellColumnId& pColumn,
                                  const std::shared_ptr<IMetaDataFormatter>& pItem,
                                  bool pQueryIfMissing) {
  // At most a few rounds: a round ends in a value, or starts over once when
  // the column's state changed between the look-up and taking it over.
  for (int round = 0;; ++round) {
    std::shared_ptr<IMetaDataSupplier> supplier = Supplier();
    if (!supplier)
      return TVariant::Null();

    TEntry entry;
    bool found = false;
    if (auto store = ExistingStore())
      found = store->TryGetValue(pColumn, entry);

    if (found && entry.Pending) {
      if (ShouldQueryAsync(pColumn)) {
        bool isFinal = true;
        return IntermediateValueSupplier()->GetValue(pItem, pColumn, isFinal);
      }
      // A supplier that reads its own column again must not wait for itself.
      if (entry.Pending->Owner() != std::this_thread::get_id()) {
        TVariant value;
        const auto outcome = entry.Pending->WaitFor(SynchronousWaitLimit(), value);
        if (outcome == TPendingMetaData::TOutcome::Value)
          return value;
        if (!Supplier())
          return TVariant::Null();
        if (outcome == TPendingMetaData::TOutcome::Running)
          WriteMessage(fmt::format("Metadata query of column {} did not end within {} ms; "
                                   "the value is computed on the reading thread.",
                                   ColumnText(pColumn), SynchronousWaitLimit()),
                       TMessageLevel::mlDebug);
      }
      // The query under way did not deliver: compute here, without taking
      // the column over from it.
      bool isFinal = true;
      TVariant value = supplier->GetValue(pItem, pColumn, isFinal);
      const bool keep = !TShellColumnIdHelper::IsMetaDataColumn(pColumn) ||
                        IsAsyncMetaDataColumn(pColumn.PropertyId);
      if (keep)
        StoreValue(pColumn, value, -1, false);
      return value;
    }
    if (found)
      return entry.Value;
    if (!pQueryIfMissing)
      return TVariant::Null();

    if (ShouldQueryAsync(pColumn))
      return StartBackgroundQuery(pColumn, pItem, supplier);

    const bool keep = !TShellColumnIdHelper::IsMetaDataColumn(pColumn) ||
                      IsAsyncMetaDataColumn(pColumn.PropertyId);
    if (!keep || round > 0) {
      // Own columns outside the kept set are computed at every request.
      bool isFinal = true;
      TVariant value = supplier->GetValue(pItem, pColumn, isFinal);
      if (keep)
        StoreValue(pColumn, value, -1, false);
      return value;
    }
    bool hasFound = false;
    std::shared_ptr<TPendingMetaData> pending = TryBeginPending(pColumn, entry, hasFound);
    if (!pending) {
      if (!hasFound)
        return TVariant::Null(); // disposed meanwhile
      if (!entry.Pending)
        return entry.Value;
      continue; // another query began meanwhile: wait for it
    }
    return QuerySynchronous(pColumn, pItem, supplier, pending);
  }
}

TVariant TMetaDataCache::QuerySynchronous(const TShellColumnId& pColumn,
                                          const std::shared_ptr<IMetaDataFormatter>& pItem,
                                          const std::shared_ptr<IMetaDataSupplier>& pSupplier,
                                          const std::shared_ptr<TPendingMetaData>& pPending) {
  TVariant value;
  try {
    bool isFinal = true;
    value = pSupplier->GetValue(pItem, pColumn, isFinal);
  } catch (...) {
    // Nothing is stored; readers waiting for this query ask for themselves.
    EndPending(pPending, pColumn, TVariant(), 0, false, false, true);
    throw;
  }
  // The final flag is not used here: a synchronous value is kept for good.
  EndPending(pPending, pColumn, value, -1, true, false, false);
  return value;
}

TVariant TMetaDataCache::StartBackgroundQuery(const TShellColumnId& pColumn,
                                              const std::shared_ptr<IMetaDataFormatter>& pItem,
                                              const std::shared_ptr<IMetaDataSupplier>& pSupplier) {
  // Taken first: a cache that is not shared-owned raises here, before any
  // pending state exists that nobody would end.
  std::shared_ptr<TMetaDataCache> self = SharedSelf<TMetaDataCache>();
  TEntry found;
  bool hasFound = false;
  std::shared_ptr<TPendingMetaData> pending = TryBeginPending(pColumn, found, hasFound);
  bool isFinal = true;
  if (!pending) {
    if (!hasFound)
      return TVariant::Null(); // disposed meanwhile
    if (!found.Pending)
      return found.Value;
    return IntermediateValueSupplier()->GetValue(pItem, pColumn, isFinal);
  }
  TVariant value;
  try {
    value = IntermediateValueSupplier()->GetValue(pItem, pColumn, isFinal);
  } catch (...) {
    EndPending(pending, pColumn, TVariant(), 0, false, false, true);
    throw;
  }

  std::shared_ptr<TQueryMetaDataWorkItem> workItem;
  try {
    workItem = std::make_shared<TQueryMetaDataWorkItem>(pColumn, std::move(self), pSupplier, pItem,
                                                        pending);
  } catch (...) {
    EndPending(pending, pColumn, TVariant(), 0, false, false, true);
    throw;
  }
  bool queued = false;
  try {
    queued = TWorkerPool::GlobalInstance()->AddWorkItem(workItem, TPriority::Normal);
  } catch (...) {
    WriteMessage("Metadata query not queued: " + DescribeException(std::current_exception()),
                 TMessageLevel::mlDebug);
  }
  if (!queued) {
    // Refused (the pool is ending): no value came, so the next read asks again.
    EndPending(pending, pColumn, TVariant(), 0, false, false, true);
    return value;
  }
  workItem.reset(); // The pool holds it now.

  if (pColumn == VolumeFreeSpaceColumn || pColumn == VolumeCapacityColumn) {
    if (value.IsEmptyOrNull()) {
      TVariant arrived;
      if (pending->WaitFor(cWaitForValueLimit, arrived) == TPendingMetaData::TOutcome::Value)
        value = arrived;
    }
  }
  return value;
}

void TMetaDataCache::Dispose() {
  std::vector<std::shared_ptr<TPendingMetaData>> pending;
  std::shared_ptr<IMetaDataSupplier> supplier;
  TMetaDataUpdated event;
  {
    std::lock_guard lock(fLock);
    if (fDisposed)
      return;
    fDisposed = true;
    supplier.swap(fMetaDataSupplier);
    event.swap(fOnMetaDataUpdated);
    pending.swap(fPendingQueries);
  }
  // Every reader waiting for a value of this cache wakes now, with Null.
  for (const auto& query : pending)
    query->Publish(TPendingMetaData::TOutcome::Value, TVariant::Null());

  // The GUI thread never waits behind a slow supplier: it has cancelled, and
  // the queries still running drop their results.
  if (!fWaitForWorkersOnDispose || IsMainThread())
    return;
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(fLock);
  const bool ended =
      fCallBacksLeft.wait_for(lock, std::chrono::milliseconds(DisposeWaitLimit()), [&] {
        return std::all_of(fWorkersInUserCallBack.begin(), fWorkersInUserCallBack.end(),
                           [&](const std::thread::id& pId) { return pId == self; });
      });
  if (!ended)
    WriteMessage(fmt::format("Metadata cache disposed while {} background queries were still "
                             "inside their supplier; their results are dropped.",
                             fWorkersInUserCallBack.size()),
                 TMessageLevel::mlDebug);
}

// ---- Process-wide state ----

void TMetaDataCache::BeginNoAsync() {
  gNoAsyncLevel.fetch_add(1, std::memory_order_acq_rel);
}

void TMetaDataCache::EndNoAsync() {
  if (gNoAsyncLevel.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0)
    throw ERangeError("lAsyncLevel was <0, which indicates an asynchronous call count between "
                      "BeginNoAsnyc() and EndNoAsync().");
}

bool TMetaDataCache::AsyncAllowed() {
  return gNoAsyncLevel.load(std::memory_order_acquire) == 0;
}

void TMetaDataCache::SetIntermediateValueSupplier(std::shared_ptr<IMetaDataSupplier> pSupplier) {
  std::lock_guard lock(gIntermediateLock);
  if (!gIntermediateValueSupplier) {
    gIntermediateValueSupplier = std::move(pSupplier);
    return;
  }
  if (!pSupplier || IsNullSupplier(pSupplier))
    return;
  if (!IsNullSupplier(gIntermediateValueSupplier)) {
    const IMetaDataSupplier& current = *gIntermediateValueSupplier;
    throw EInvalidOperation("Duplicate registration for an IntermediateValueSupplier is not "
                            "possible! Please disambiguate. Old class: " +
                            ClassNameOf(typeid(current)));
  }
  gIntermediateValueSupplier = std::move(pSupplier);
}

std::shared_ptr<IMetaDataSupplier> TMetaDataCache::IntermediateValueSupplier() {
  std::lock_guard lock(gIntermediateLock);
  if (!gIntermediateValueSupplier)
    gIntermediateValueSupplier = std::make_shared<TNullSupplier>();
  return gIntermediateValueSupplier;
}

void TMetaDataCache::ResetIntermediateValueSupplier() {
  std::lock_guard lock(gIntermediateLock);
  gIntermediateValueSupplier = std::make_shared<TNullSupplier>();
}

uint64_t TMetaDataCache::SynchronousWaitLimit() {
  return gSynchronousWaitLimit.load(std::memory_order_acquire);
}
void TMetaDataCache::SetSynchronousWaitLimit(uint64_t pMilliseconds) {
  gSynchronousWaitLimit.store(pMilliseconds, std::memory_order_release);
}
uint64_t TMetaDataCache::DisposeWaitLimit() {
  return gDisposeWaitLimit.load(std::memory_order_acquire);
}
void TMetaDataCache::SetDisposeWaitLimit(uint64_t pMilliseconds) {
  gDisposeWaitLimit.store(pMilliseconds, std::memory_order_release);
}

bool TMetaDataCache::IsAsyncMetaDataColumn(uint32_t pViewType) {
  switch (pViewType) {
  case Vt(TViewType::vt_Owner):
  case Vt(TViewType::vt_Permissions):
  case Vt(TViewType::vt_Version):
  case Vt(TViewType::vt_Hardlinks):
  case Vt(TViewType::vt_ADS):
  case Vt(TViewType::vt_MD5):
  case Vt(TViewType::vt_UserFullName):
  case Vt(TViewType::vt_OfficeAuthor):
  case Vt(TViewType::vt_OfficeLastSaveDate):
  case Vt(TViewType::vt_SHA256):
  case Vt(TViewType::vt_InheritPermissions):
  case Vt(TViewType::vt_OwnPermissions):
  case Vt(TViewType::vt_LinkTarget):
  case Vt(TViewType::vt_Description):
  case Vt(TViewType::vt_VersionCount):
  case Vt(TViewType::vt_ImageIndex):
    return true;
  default:
    return false;
  }
}

bool TMetaDataCache::ShouldQueryAsync(const TShellColumnId& pColumn) {
  if (!AsyncAllowed() || !IsMainThread())
    return false;
  if (TShellColumnIdHelper::IsMetaDataColumn(pColumn))
    return IsAsyncMetaDataColumn(pColumn.PropertyId);
  return !(pColumn == ItemIdListColumn);
}

// ---------------------------------------------------------------------------
// The background query

TQueryMetaDataWorkItem::TQueryMetaDataWorkItem(TShellColumnId pViewType,
                                               std::shared_ptr<TMetaDataCache> pMetaDataCache,
                                               std::shared_ptr<IMetaDataSupplier> pMetaDataSupplier,
                                               std::shared_ptr<IMetaDataFormatter> pObject,
                                               std::shared_ptr<TPendingMetaData> pPending)
    : TBasicWorkItem(std::shared_ptr<ICancellationIndicator>(pMetaDataCache, pMetaDataCache.get())),
      fViewType(pViewType), fMetaDataCache(std::move(pMetaDataCache)),
      fMetaDataSupplier(std::move(pMetaDataSupplier)), fObject(std::move(pObject)),
      fPending(std::move(pPending)) {
  SetFireOnWorkDoneSynchronized(false);
  fMetaDataCache->fRunningWorkers.fetch_add(1, std::memory_order_acq_rel);
}

TQueryMetaDataWorkItem::~TQueryMetaDataWorkItem() {
  try {
    EndOnce(TVariant(), 0, false, true);
  } catch (...) {
    HandleApplicationException(std::current_exception(), "TQueryMetaDataWorkItem");
  }
  fMetaDataCache->fRunningWorkers.fetch_sub(1, std::memory_order_acq_rel);
}

void TQueryMetaDataWorkItem::EndOnce(const TVariant& pValue, int64_t pTimeToLive, bool pStore,
                                     bool pAbandoned) {
  if (fEnded.exchange(true, std::memory_order_acq_rel))
    return;
  fMetaDataCache->EndPending(fPending, fViewType, pValue, pTimeToLive, pStore, true, pAbandoned);
}

void TQueryMetaDataWorkItem::DoWork() {
  fPending->SetOwner(std::this_thread::get_id());
  if (CheckCanceled() || !fMetaDataCache->EnterCallBack()) {
    EndOnce(TVariant(), 0, false, true);
    return;
  }
  TVariant value;
  bool isFinal = true;
  std::exception_ptr failure;
  try {
    value = fMetaDataSupplier->GetValue(fObject, fViewType, isFinal);
  } catch (...) {
    failure = std::current_exception();
  }
  fMetaDataCache->LeaveCallBack();

  if (failure) {
    // No value, for a while: the list shows an empty cell instead of the
    // intermediate value for ever, waiting readers wake, and the column is
    // asked again once the Null has expired.
    WriteMessage(fmt::format("Metadata query of column {} failed: {}", ColumnText(fViewType),
                             DescribeException(failure)),
                 TMessageLevel::mlDebug);
    EndOnce(TVariant::Null(), TMetaDataCache::cFailedQueryTimeToLive, true, false);
    return;
  }
  if (CheckCanceled()) {
    EndOnce(TVariant(), 0, false, true);
    return;
  }
  EndOnce(value, isFinal ? -1 : TMetaDataCache::cNotFinalTimeToLive, true, false);
}

} // namespace norvane
