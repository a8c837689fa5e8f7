// The interfaces of the index search: the options one search is started
// with (condition tree, selected paths, flags), the search service over the
// roots registry (IMftSearch), and the light item through which conditions
// read one index entry during a search (IMftItemDataWrapper).
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/search/SearchInterfaces.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "search/ExpressionInterfaces.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

class IPatterns;         // settings/PatternLists.h: the selected paths
class TWorkerThreadPool; // concurrency/ThreadingPool.h
class ICancellationToken;
class ICancellationIndicator; // concurrency/ThreadingWorkItems.h
class IWorkItem;              // concurrency/ThreadingWorkItems.h
class IDisposable;            // concurrency/Interfaces.h
struct TMftItemData;          // ntfs/MftRecords.h
struct TMftEntryView;         // ntfs/IndexTables.h
class IFileDictionary;        // ntfs/IndexTables.h
class IFolderDictionary;      // ntfs/IndexTables.h
class TEntrySnapshot;         // ntfs/IndexTables.h
class IMftRoot;               // ntfs/NtfsInterfaces.h

/// What a search looks at; bit n of TSearchFlags is the member of ordinal n.
enum class TSearchFlag : uint8_t {
  /// Files are searched (the file table of an index root is walked).
  Includefiles = 0,
  /// Folders are searched (the folder table is walked).
  IncludeFolders = 1,
  /// Only the direct content of each selected path is searched.
  ExcludeSubfolders = 2,
  /// The search waits until the index of a selected path is filled; also
  /// set by the search itself.
  WaitForMft = 3,
  /// Names are compared in accent-free form.
  MatchNormalizedText = 4,
  /// The file lists of a root are evaluated by parallel work items; set by
  /// the work item when the condition needs file content or shell columns.
  MultiThreading = 5,
};
std::string_view EnumTypeName(TSearchFlag);
std::string_view EnumIdentifier(TSearchFlag pValue);
using TSearchFlags = TEnumSet<TSearchFlag>;

/// The options of one search start: the whole condition, the selected
/// locations (include patterns whose texts are paths) and the flags. Shared
/// by the presenter, the search and its work items; only the flags change
/// after creation. Thread-safe: flags are one atomic byte, and IncludeFlags
/// adds bits without losing another thread's.
class IMftSearchOptions {
public:
  static constexpr TGuid IID{"{595DE1C4-C4DA-4730-B7CF-DE019F9EC57A}"};
  virtual ~IMftSearchOptions() = default;

  virtual std::shared_ptr<IExpression> GetSearchExpression() const = 0;
  virtual std::shared_ptr<IPatterns> GetSearchPaths() const = 0;
  /// Replaces the flags.
  virtual void SetFlags(TSearchFlags pValue) = 0;
  /// Adds flags in one atomic step.
  virtual void IncludeFlags(TSearchFlags pValue) = 0;
  virtual TSearchFlags GetFlags() const = 0;
  /// New options: a deep copy of the expression, the same path list (shared,
  /// not copied), equal flags.
  virtual std::shared_ptr<IMftSearchOptions> Clone() const = 0;
};

/// What a run's work item searches of an index root: its tables as they
/// were read, and whether the root was filling then (its fill adds to them
/// while the run follows them).
struct TRunTables {
  std::shared_ptr<IFileDictionary> Files;
  std::shared_ptr<IFolderDictionary> Folders;
  bool Filling = false;
};

/// The one search service of the program, over the index roots registry.
///
/// IMftSearch does not derive from ISearch: the search base (TBaseSearch)
/// already inherits ISearch, and a second copy would make casts ambiguous.
/// AsSearch hands out the ISearch side. Thread-safe.
class IMftSearch {
public:
  static constexpr TGuid IID{"{FFBE3EE4-CA51-4C8B-812E-C4CF5B4B8439}"};
  virtual ~IMftSearch() = default;

  /// This search as ISearch (never nullptr while it is alive).
  virtual std::shared_ptr<ISearch> AsSearch() = 0;

  /// Discards the running search and starts a new one with pOptions.
  virtual void Start(std::shared_ptr<IMftSearchOptions> pOptions) = 0;
  /// The registered root of pPath, created and filled first when there is none.
  virtual std::shared_ptr<IHierarchicalRoot> AddIndexRoot(const std::string& pPath) = 0;
  /// Removes and disposes the root of pPath when pForce is set or the root
  /// has not completed a fill.
  virtual void RemoveIndexRoot(const std::string& pPath, bool pForce) = 0;
  /// Refreshes the root of every selected path.
  virtual void RefreshIndexRoots() = 0;
  virtual void SetSearchOptions(std::shared_ptr<IMftSearchOptions> pOptions) = 0;
  virtual std::shared_ptr<IMftSearchOptions> GetSearchOptions() = 0;
  /// Cancels the run; state ssDiscarded.
  virtual void Discard() = 0;
  /// Atomic; answers the previous value.
  virtual int32_t IncrementSearchedItemsCount() = 0;
  /// Adds pCount examined items in one atomic step (a chunk of entries: one
  /// shared counter written per entry by every core would slow the search);
  /// answers the previous value.
  virtual int32_t AddSearchedItemsCount(int32_t pCount) = 0;
  virtual int32_t GetSearchedItemsCount() = 0;
  /// Counts pCount names of the current run that could not be checked: a
  /// regular expression of the condition gave up on them (the engine's
  /// match or depth limit), so they were not listed although they may
  /// match. Atomic; called only on that failure path.
  virtual void AddUncheckedNames(int64_t pCount) = 0;
  /// The names counted by AddUncheckedNames since the current run began.
  virtual int64_t GetUncheckedNamesCount() const = 0;
  /// The search's own worker pool (see ISearch::GetThreadPool).
  virtual std::shared_ptr<TWorkerThreadPool> GetThreadPool() = 0;
  virtual void SetEstimatedItemsCount(int32_t pValue) = 0;

  /// The cancellation token of the current run; the work items of a run take
  /// it as their cancellation indicator.
  virtual std::shared_ptr<ICancellationToken> GetCancellationToken() const = 0;
  /// The result list of the main result list's presenter id
  /// (TKnownPresenters::Results) in the container the search is registered
  /// with. Never nullptr.
  virtual std::shared_ptr<TResultList> GetMainResultList() = 0;

  /// Queues pItem, work of the run whose token is pRunToken, on the search's
  /// pool; false (nothing queued) when that run has ended: its token is
  /// cancelled or a later start's token replaced it. The test and the end
  /// of a run exclude each other, so nothing of an ended run is queued
  /// afterwards (a late batch cannot reach the next run's list).
  virtual bool QueueRunWork(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                            std::shared_ptr<IWorkItem> pItem) = 0;
  /// Keeps pFollower (weakly) until the run of pRunToken ends, then disposes
  /// it; disposes it at once when that run has ended already.
  virtual void AddRunFollower(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                              const std::shared_ptr<IDisposable>& pFollower) = 0;
  /// The tables of pRoot that the run of pRunToken searches, read once for
  /// the run's work item of that root. The search keeps which tables the
  /// run read until the run ends, so that the end of a fill of pRoot runs
  /// the search again when the run read other tables than those the fill
  /// left (a fill that began after the read, a refill that replaced them).
  /// Nothing is kept when that run has ended. Thread-safe.
  virtual TRunTables ReadRunTables(const std::shared_ptr<ICancellationIndicator>& pRunToken,
                                   IMftRoot& pRoot) = 0;
  /// Holds pSnapshot, the snapshot a walk took of pTable, in place of the
  /// one held for that table before, until the search is discarded or the
  /// table is gone: while the table does not change, the next run's walk
  /// is handed the same snapshot instead of copying the table again.
  /// Thread-safe.
  virtual void KeepWalkSnapshot(const std::shared_ptr<IFileDictionary>& pTable,
                                std::shared_ptr<const TEntrySnapshot> pSnapshot) = 0;
};

/// The light item over one index entry: conditions read its name, path,
/// sizes, dates and columns through it. It reads the entry directly and
/// builds the full path only on demand (cached until the next Assign). One
/// thread at a time.
class IMftItemDataWrapper : public virtual IHierarchicalBase, public virtual IMetaDataTextView {
public:
  static constexpr TGuid IID{"{CD41E930-8728-465C-9C99-655B5C64B32E}"};

  /// Copies the entry; forgets the cached path.
  virtual void Assign(const TMftItemData& pNewItem) = 0;
  /// Points the wrapper at an entry of a table snapshot without copying its
  /// name: the view (and the snapshot it came from) must outlive the use.
  virtual void Assign(const TMftEntryView& pEntry) = 0;
  /// A copy of the entry.
  virtual TMftItemData GetItem() = 0;
  virtual TVellFileTime GetCreationDate() = 0;
  virtual int32_t GetHardlinks() = 0;
  virtual int64_t GetADSSize() = 0;
};

} // namespace norvane
