// The interfaces of the volume index's roots: the index root over one NTFS
// volume (IMftRoot, with its sub-folder table IHierarchicalMftRoot), the
// change-tracking root, the root filled by enumeration, and the small
// interfaces the registry and the search reach roots through. The root
// classes live in ntfs/MftRoot.h and ntfs/CustomRoots.h.
#pragma once

#include "concurrency/GenericsObservable.h"
#include "concurrency/NotifyEvent.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "model/HierarchicalInterfaces.h"
#include "model/search/SearchInterfaces.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

struct TMftItemData;     // one entry of the index (ntfs/MftRecords.h)
struct TMftHardlinkData; // one name of a folder entry (ntfs/MftRecords.h)
class IFileDictionary;   // the tables (ntfs/IndexTables.h)
class IFolderDictionary;
class ISubFolderDictionary;
class TIndexReachability; // ntfs/IndexReachability.h

/// The record number of the root folder of every NTFS volume (its own parent).
inline constexpr int64_t kRootFolderRecordNumber = 5;
/// The first record number an enumeration-filled index hands out.
inline constexpr int64_t kFirstVirtualRecordNumber = 0x80000000LL;
/// Marks an estimated count or size that was not looked up yet.
inline constexpr int64_t kNotComputed = INT64_MIN;

/// The root states of the index roots as bits of the 32-bit state word.
namespace mft_state {
inline constexpr uint32_t NotFilled = 0x1;
inline constexpr uint32_t Filling = 0x2;
inline constexpr uint32_t Updating = 0x4;
inline constexpr uint32_t Disposed = 0x8;
inline constexpr uint32_t Canceled = 0x10;
inline constexpr uint32_t SingleItem = 0x20;
inline constexpr uint32_t QueryMetaData = 0x200;
inline constexpr uint32_t AutomaticUpdates = 0x400;
inline constexpr uint32_t Filled = 0x1000;
/// Creation and ResetState.
inline constexpr uint32_t Initial = NotFilled | QueryMetaData;
} // namespace mft_state

/// The observable of roots a root hands out: observers hear (root, tvoFinished)
/// once per completed, not canceled fill.
using IRootObservable = IObservable<std::shared_ptr<IHierarchicalRoot>>;

/// The figures of the last fill of an index root (the driver's --stats and
/// the fill bench read them). Counts are of the last fill only.
struct TMftFillStatistics {
  /// File records handed out by the reader (in use, fixed up).
  int64_t RecordsRead = 0;
  /// Records dropped because their update-sequence fix-up failed (torn).
  int64_t TornRecords = 0;
  /// Records dropped because they could not be parsed or were metafiles, and
  /// records in use that could not be read (the volume ends inside its $MFT,
  /// a device error) or that the $MFT's bitmap marks in use without a
  /// record header (zeroed, overwritten).
  int64_t SkippedRecords = 0;
  /// Entries (names) added to the tables.
  int64_t Entries = 0;
  int64_t Files = 0;
  int64_t Folders = 0;
  /// Entries whose parent chain does not reach the root folder (a loop, a
  /// parent folder torn or missing, a parent that is a file): they have no
  /// path and are neither listed nor found.
  int64_t Unreachable = 0;
  /// Milliseconds from the start of the fill to its end (0 while it runs).
  int64_t DurationMs = 0;
  /// Bytes the tables hold (entries, names, lists), as the tables report them.
  int64_t IndexMemoryBytes = 0;
};

/// The root of one index: its tables, fill, progress and the full paths of
/// record numbers. Thread-safe: the tables may be read while a fill writes.
///
/// Every index root is also an IHierarchicalRoot (reach it with
/// GetHierarchicalRoot or dynamic_pointer_cast). IMftRoot does not derive from
/// it because the root base (TBaseRoot) does not inherit it virtually: a
/// second copy would make casts to IHierarchicalRoot ambiguous.
class IMftRoot {
public:
  static constexpr TGuid IID{"{1E4B7A56-7C0B-4D43-9E59-3C6F0A9D2B11}"};
  virtual ~IMftRoot() = default;

  /// This root as scan root (never nullptr while the root is alive).
  virtual std::shared_ptr<IHierarchicalRoot> GetHierarchicalRoot() = 0;
  /// The root path (with its trailing delimiter for index roots).
  virtual std::string GetPath() = 0;
  virtual TRootStates GetRootState() = 0;

  /// Asks the root's remote storage service (when there is one) to sign in.
  virtual void AuthenticateRemoteStorage() = 0;
  /// Adds one entry: attribute normalisation (cloud placeholder and sized
  /// reparse bits), a folder to the folder table, anything else to the file
  /// table; the entry count grows by one. Nothing before the first fill.
  virtual void AddItem(const TMftItemData& pItem) = 0;
  /// The tables of the current (or last) fill; nullptr before the first.
  virtual std::shared_ptr<IFolderDictionary> GetFolders() = 0;
  virtual std::shared_ptr<IFileDictionary> GetFiles() = 0;
  /// Keeps an item whose reading failed (a scan error entry) unless the
  /// state holds 0x4 or 0x20.
  virtual void AddError(const std::shared_ptr<IHierarchicalObject>& pItem) = 0;
  /// A copy of the scan errors of the current (or last) fill.
  virtual std::vector<std::shared_ptr<IHierarchicalObject>> GetScanErrors() = 0;
  /// The counts of the last completed fill (from the settings), low 32 bits.
  virtual int32_t GetEstimatedFileCount() = 0;
  virtual int32_t GetEstimatedFolderCount() = 0;
  /// The cancellation token of the current fill (fresh after each start).
  virtual std::shared_ptr<ICancellationIndicator> GetCancellationToken() = 0;
  /// The full path of a record (a folder's path ends with the delimiter)
  /// followed by pSuffix. "calculating..." when the chain cannot be read;
  /// a parent chain that loops or is deeper than any volume can hold ends
  /// in "calculating..." too. Never loops for ever.
  virtual std::string GetFullPathOfRecord(int64_t pRecordNumber, const std::string& pSuffix) = 0;
  /// Which entries of the current tables have a path (IndexReachability.h):
  /// decided at the end of each fill (or on the first ask after it). An
  /// answer that leaves nothing out is kept until the next fill (the changes
  /// of a live volume keep its chains whole); one that leaves entries out is
  /// decided again on the first ask after the folder table changed or a file
  /// list for a new folder came, so a parent that arrives brings its entries
  /// back. nullptr before the first fill and while a fill runs (its parents
  /// are still arriving). Thread-safe.
  virtual std::shared_ptr<const TIndexReachability> GetReachability() = 0;
  /// The end of a fill (state bits, debugger line, counts, observers).
  virtual void ScanFinished() = 0;
  /// The root's fill pool, created on first use.
  virtual std::shared_ptr<IWorkerThreadPool> GetScanThreads() = 0;
  /// Starts a fill (asynchronous on the root's pool unless the root was made
  /// to fill on the calling thread). A second Scan while one runs does
  /// nothing. Never raises what the fill raises: a failed fill ends in the
  /// failed state (fill error set, 0x1000 clear, scan error entry kept).
  virtual void Scan() = 0;
  /// Blocking: waits until no fill runs (0x2 clear), at most pTimeoutMs.
  /// True when no fill runs at return.
  virtual bool WaitForScan(uint64_t pTimeoutMs = INFINITE_WAIT) = 0;
  /// The message of the last fill's failure; empty when it succeeded.
  virtual std::string GetLastFillError() = 0;
  /// The figures of the last fill.
  virtual TMftFillStatistics GetFillStatistics() = 0;
};

/// An index root with the sub-folder table the directory enumerators walk.
class IHierarchicalMftRoot : public virtual IMftRoot {
public:
  static constexpr TGuid IID{"{6A0C8E3F-52B4-4C5E-8A2D-1B9F7E6D4C30}"};
  /// Copies of the file entries in the folder (record number).
  virtual std::vector<TMftItemData> GetFolderFiles(int64_t pFolder) = 0;
  /// The folder entries of the folder's sub-folders that the folder table holds.
  virtual std::vector<TMftHardlinkData> GetSubFolders(int64_t pFolder) = 0;
  /// nullptr before the first fill.
  virtual std::shared_ptr<ISubFolderDictionary> GetSubFolderDictionary() = 0;
};

/// Marks an index filled by walking a source with its directory enumerator;
/// its entries get numbers from 0x80000000 upwards.
class IVirtualMftRoot : public virtual IMftRoot {
public:
  static constexpr TGuid IID{"{9811DBF0-F7C4-487D-857F-2556E25AADB9}"};
  /// The next invented record number (atomic). Thread-safe.
  virtual int64_t NextUID() = 0;
};

/// An index root that follows the changes of its volume after the fill.
class IFileChangeMftRoot {
public:
  static constexpr TGuid IID{"{8B836598-6554-450C-87EB-AF00FBF58FCB}"};
  virtual ~IFileChangeMftRoot() = default;
  /// Paths below which changes are ignored. Thread-safe.
  virtual void SetFileChangeExcludes(const std::vector<std::string>& pExcludes) = 0;
  /// A copy of the exclude list (never the live list). Thread-safe.
  virtual std::vector<std::string> GetFileChangeExcludes() = 0;
};

/// The event that a registry hands to the roots it makes as their work-done
/// event (the search restarts itself through it after a refresh).
class IRefreshEvent {
public:
  static constexpr TGuid IID{"{B4E2EE7C-C8D5-4430-83B1-6E59148708E4}"};
  virtual ~IRefreshEvent() = default;
  virtual void SetRefreshEvent(TNotifyEvent pEvent) = 0;
  virtual TNotifyEvent GetRefreshEvent() = 0;
};

/// A root that expands a folder into every item below it through a search of
/// its source (the SharePoint root).
class IHasSearchEnumerator {
public:
  static constexpr TGuid IID{"{F3D766B3-6E4A-4975-ADAF-345AC94875BD}"};
  virtual ~IHasSearchEnumerator() = default;
  /// nullptr when the source offers no search.
  virtual std::shared_ptr<IHierarchicalEnumerator>
  GetSearchEnumerator(const std::string& pPath) = 0;
  /// The hits below pPath of pRemoteQuery, the query's remote text (empty:
  /// every item); nullptr when the source offers no search.
  virtual std::shared_ptr<IHierarchicalEnumerator>
  GetSearchEnumerator(const std::string& pPath, const std::string& pRemoteQuery) = 0;
};

} // namespace norvane
