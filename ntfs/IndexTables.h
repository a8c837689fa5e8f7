// The three in-memory tables of one index: files by parent folder
// (TFileDictionary), folders by their own record number (TFolderDictionary)
// and child folder numbers by parent (TSubFolderDictionary). The fill writes
// them, the change-tracking root updates them, searches and directory
// enumerators read them, all at the same time.
//
// Storage is compact: entries are variable-length records in an append-only
// arena per table (UTF-8 name first, numbers packed), tables hold 32-bit
// references to them in per-folder lists that keep their first two in
// place, no heap object per entry. Readers never see a live
// list: they get snapshots (copies of reference lists made under the shared
// lock) whose records never change, so a changed entry is written as a new
// record and its reference swapped. Every change draws a sequence number;
// snapshots carry the number of the last change they contain and observers
// get the number of each addition, so a reader that snapshots and observes at
// once drops what its snapshot already holds.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/ThreadUtils.h"
#include "ntfs/MftRecords.h"
#include "ntfs/detail/ChildLists.h"
#include "ntfs/detail/CompactList.h"
#include "ntfs/detail/FlatRecordMap.h"
#include "ntfs/detail/IndexArena.h"
#include "ntfs/detail/Prefetch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

class ICancellationIndicator;  // concurrency/ThreadingWorkItems.h
class IHierarchicalEnumerator; // sources/filesystem/HierarchicalEnumerator.h

// ---------------------------------------------------------------------------
// Observers

/// Told of every entry a file or folder table adds (tvoAdd), removes
/// (tvoRemove) or changes in place (tvoChanged: the same name in the same
/// folder with other sizes, dates or attributes; the entry as it is now),
/// with the table's sequence number of that change
/// (UpdateElementInSequence); a move or rename is the removal of the entry
/// as it was, then the addition of the entry as it is, with consecutive
/// sequence numbers (so a folder's move can be told from a removal and an
/// unrelated addition: what lies below it has a new path). The entry is valid
/// only during the call. An observer subscribed to both
/// tables of a root tells them apart by TMftItemData::Isfolder (the root
/// sends folders to the folder table, everything else to the file table).
using IMftItemDataObserver = IObserver<TMftItemData>;
/// The subscription side of the file and folder tables.
using IMftItemDataObservable = IObservable<TMftItemData>;
/// The observer set each table holds.
using TMftItemDataObservable = TObservable<TMftItemData>;

// ---------------------------------------------------------------------------
// Reading entries

/// Every field of one entry, decoded; Name points into the table's storage
/// and stays valid while the snapshot it came from lives. Plain value.
struct TMftEntryView {
  std::string_view Name;
  int64_t MftRecordNumber = -1;
  int64_t ParentFRN = -1;
  TVellFileTime CreationDate;
  TVellFileTime LastChangeDate;
  TVellFileTime LastAccessDate;
  TAttributes Attributes = cUnknownAttributes;
  int64_t Size = 0;
  int64_t SizeOnDisk = 0;
  int64_t ADSSizeOnDisk = 0;
  int32_t NumberOfHardlinks = 0;
  bool DOSName = false;

  bool IsFolder() const noexcept { return (Attributes & cMftAttributeDirectory) != 0; }
  /// A record that owns its name. Allocates.
  void ToItemData(TMftItemData& pItem) const;
  TMftItemData ToItemData() const;
  TMftHardlinkData ToHardlinkData() const;
};

class TEntrySnapshot;

namespace detail {
/// An allocator that leaves the values of a vector's new elements unset
/// (default-initialised), so a buffer that is filled right after costs no
/// pass that zeroes it first (a snapshot's references, copied on several
/// threads).
template <typename T> struct TDefaultInitAllocator : std::allocator<T> {
  template <typename U> struct rebind { using other = TDefaultInitAllocator<U>; };
  TDefaultInitAllocator() noexcept = default;
  template <typename U> TDefaultInitAllocator(const TDefaultInitAllocator<U>&) noexcept {}
  template <typename U> void construct(U* pPlace) noexcept { ::new (static_cast<void*>(pPlace)) U; }
  template <typename U, typename... TArgs> void construct(U* pPlace, TArgs&&... pArgs) {
    ::new (static_cast<void*>(pPlace)) U(std::forward<TArgs>(pArgs)...);
  }
};
} // namespace detail

/// One list of a snapshot: the file entries of one folder (file table), or
/// the folder entries (folder table). A range over the snapshot's storage
/// that keeps the snapshot alive; views taken from it are valid while the
/// list or its snapshot lives. Any thread; no lock.
class TEntryList {
public:
  TEntryList() = default;
  TEntryList(std::shared_ptr<const TEntrySnapshot> pOwner, const detail::TEntryArena* pArena,
             std::span<const TEntryRef> pRefs, int64_t pKey)
      : fOwner(std::move(pOwner)), fArena(pArena), fRefs(pRefs), fKey(pKey) {}
  /// The lists of a snapshot as one (key −1): pStarts and pKeys say which
  /// list, and so which folder, each entry came from.
  TEntryList(std::shared_ptr<const TEntrySnapshot> pOwner, const detail::TEntryArena* pArena,
             std::span<const TEntryRef> pRefs, std::span<const size_t> pStarts,
             std::span<const int64_t> pKeys)
      : fOwner(std::move(pOwner)), fArena(pArena), fRefs(pRefs), fStarts(pStarts), fKeys(pKeys) {}

  /// The folder whose files these are (file table); −1 for the folder list.
  int64_t GetKey() const noexcept { return fKey; }
  size_t size() const noexcept { return fRefs.size(); }
  bool empty() const noexcept { return fRefs.empty(); }
  /// The name of entry pIndex without decoding the rest (hot loops).
  std::string_view GetName(size_t pIndex) const noexcept { return fArena->NameAt(fRefs[pIndex]); }
  /// Asks the processor to load entry pIndex ahead of its use (a scan that
  /// prefetches a few entries ahead overlaps the memory latency); does
  /// nothing for an index past the end. The first 64 bytes of the record:
  /// its numbers mostly end in the line after its name's.
  void Prefetch(size_t pIndex) const noexcept {
    if (pIndex < fRefs.size()) {
      const uint8_t* record = fArena->At(fRefs[pIndex]);
      detail::PrefetchLine(record);
      detail::PrefetchLine(record + 63);
    }
  }
  /// Every field of entry pIndex.
  TMftEntryView GetEntry(size_t pIndex) const noexcept;
  /// The fields of entry pIndex that a result row keeps (name, DOS name
  /// mark, attributes, record number, parent, size); the dates and the
  /// other sizes stay as in a new view. Cheaper than GetEntry.
  TMftEntryView GetListedFields(size_t pIndex) const noexcept;
  /// The same, the folder of a snapshot's lists as one found from list
  /// pList as ListAt finds it (the number of the list asked for before,
  /// SIZE_MAX for none; in return the one of pIndex): a walk that lists
  /// one match after another makes no list for each.
  TMftEntryView GetListedFields(size_t pIndex, size_t& pList) const noexcept;
  /// The one list that holds entry pIndex when this one is a snapshot's
  /// lists as one, as a list of its own, and where it lies in this one
  /// ([pBegin, pEnd)); any other list is itself ([0, size)). A walk that
  /// decodes many entries of one folder asks which folder once. pList: the
  /// number of the list asked for before (SIZE_MAX for none), in return the
  /// one of pIndex; a walk from the last entry down mostly asks for the list
  /// before it, found without a search. The list returned is a view that
  /// does not keep the snapshot alive (the walk's threads would contend for
  /// its shared count at every folder): valid while this list lives; its
  /// ShareStorage is nullptr.
  TEntryList ListAt(size_t pIndex, size_t& pBegin, size_t& pEnd, size_t& pList) const;
  /// A copy of entry pIndex.
  TMftItemData GetItem(size_t pIndex) const;
  /// Copies of all entries, in list order.
  std::vector<TMftItemData> ToItemData() const;
  /// The references (for callers that keep positions).
  std::span<const TEntryRef> GetRefs() const noexcept { return fRefs; }
  /// The storage the references point into.
  const detail::TEntryArena* GetStorage() const noexcept { return fArena; }
  /// A share of that storage, for a caller that keeps references past the
  /// list: its records never change, and it outlives the table's later
  /// changes and compactions. nullptr for a list made without a snapshot.
  std::shared_ptr<const detail::TEntryArena> ShareStorage() const noexcept;

private:
  std::shared_ptr<const TEntrySnapshot> fOwner; // keeps fArena and fRefs alive
  const detail::TEntryArena* fArena = nullptr;
  /// The folder of entry pIndex: the key of the list it lies in.
  int64_t ListKeyOf(size_t pIndex) const noexcept;
  /// The list that holds entry pIndex of a snapshot's lists as one, looked
  /// for from list pHint back (as ListAt).
  size_t ListIndexOf(size_t pIndex, size_t pHint) const noexcept;

  std::span<const TEntryRef> fRefs;
  std::span<const size_t> fStarts; // only for a snapshot's lists as one
  std::span<const int64_t> fKeys;
  int64_t fKey = -1;
};

/// A consistent copy of (part of) a table as it was at one moment: reference
/// lists copied under the table's shared lock, over records that never
/// change; it keeps the table's storage alive. GetSequence is the sequence
/// number of the last change it contains: a notification with a number at
/// or below it is already in here (or was undone before it). Immutable;
/// any thread.
class TEntrySnapshot : public std::enable_shared_from_this<TEntrySnapshot> {
public:
  /// A snapshot of pArena as it is now: made under the owning table's lock.
  TEntrySnapshot(std::shared_ptr<const detail::TEntryArena> pArena, uint64_t pSequence)
      : fArena(std::move(pArena)), fSequence(pSequence),
        fExtent(fArena ? fArena->GetExtent() : detail::TArenaExtent{}) {}
  /// A snapshot of pArena as far as pExtent saw it (a part of another
  /// snapshot); any thread.
  TEntrySnapshot(std::shared_ptr<const detail::TEntryArena> pArena, uint64_t pSequence,
                 detail::TArenaExtent pExtent)
      : fArena(std::move(pArena)), fSequence(pSequence), fExtent(pExtent) {}

  uint64_t GetSequence() const noexcept { return fSequence; }
  /// How far the storage was written when the snapshot was made: every
  /// reference of the snapshot lies within it, so a reader may scan the
  /// storage's chunks up to it.
  const detail::TArenaExtent& GetExtent() const noexcept { return fExtent; }
  /// The storage the lists' references point into.
  const std::shared_ptr<const detail::TEntryArena>& GetStorage() const noexcept { return fArena; }
  size_t GetListCount() const noexcept { return fKeys.size(); }
  TEntryList GetList(size_t pIndex) const noexcept {
    return TEntryList(weak_from_this().lock(), fArena.get(),
                      std::span<const TEntryRef>(fRefs).subspan(
                          fStarts[pIndex], fStarts[pIndex + 1] - fStarts[pIndex]),
                      fKeys[pIndex]);
  }
  /// GetList without a share of the snapshot: valid while the snapshot
  /// lives. For a walk that holds the snapshot and takes thousands of its
  /// lists (each GetList is two steps of the shared count).
  TEntryList GetListView(size_t pIndex) const noexcept {
    return TEntryList(nullptr, fArena.get(),
                      std::span<const TEntryRef>(fRefs).subspan(
                          fStarts[pIndex], fStarts[pIndex + 1] - fStarts[pIndex]),
                      fKeys[pIndex]);
  }
  /// The entries of all lists together.
  size_t GetEntryCount() const noexcept { return fRefs.size(); }
  /// All entries as one list (key −1).
  TEntryList GetAll() const noexcept {
    return TEntryList(weak_from_this().lock(), fArena.get(), fRefs, fStarts, fKeys);
  }
  /// Copies of every list's entries (the lists in snapshot order).
  std::vector<std::vector<TMftItemData>> ToItemDataLists() const;

  // Building (the tables only, under their lock).
  void BeginList(int64_t pKey) {
    if (fStarts.empty())
      fStarts.push_back(0);
    fKeys.push_back(pKey);
    fStarts.push_back(fRefs.size());
  }
  void AddRefs(std::span<const TEntryRef> pRefs) {
    fRefs.insert(fRefs.end(), pRefs.begin(), pRefs.end());
    fStarts.back() = fRefs.size();
  }
  void Reserve(size_t pLists, size_t pEntries) {
    fKeys.reserve(pLists);
    fStarts.reserve(pLists + 1);
    fRefs.reserve(pEntries);
  }
  /// Every list at once, in place of BeginList and AddRefs, for a copy on
  /// several threads: list i has key pKeys[i] and the references
  /// [pStarts[i], pStarts[i + 1]) (pStarts: one more than pKeys, from 0, in
  /// order). Returns the room of the references, unset; the caller fills
  /// all of it before the snapshot is shared. On an empty snapshot only.
  std::span<TEntryRef> SetLists(std::vector<int64_t> pKeys, std::vector<size_t> pStarts) {
    fKeys = std::move(pKeys);
    fStarts = std::move(pStarts);
    fRefs.resize(fStarts.empty() ? 0 : fStarts.back());
    return fRefs;
  }

private:
  std::shared_ptr<const detail::TEntryArena> fArena;
  std::vector<int64_t> fKeys;
  std::vector<size_t> fStarts; // list i is fRefs[fStarts[i], fStarts[i + 1])
  std::vector<TEntryRef, detail::TDefaultInitAllocator<TEntryRef>> fRefs;
  uint64_t fSequence = 0;
  detail::TArenaExtent fExtent;
};
using TEntrySnapshotPtr = std::shared_ptr<const TEntrySnapshot>;

/// Where the bytes of the index tables go, summed over the tables asked
/// (AddMemoryBreakdown): the parts add up to their GetMemoryUsage. For the
/// benchmarks.
struct TIndexMemoryBreakdown {
  size_t Entries = 0;        // live entries (file names, folders)
  size_t NameBytes = 0;      // their names' UTF-8 bytes
  size_t FieldBytes = 0;     // the rest of their records: lengths, flags, numbers
  size_t DeadBytes = 0;      // records of changed or removed entries not yet reclaimed
  size_t StorageSlack = 0;   // storage chunks not yet written, their directory
  size_t NameFilterBytes = 0; // the storage chunks' trigram filters of their names
  size_t ReferenceBytes = 0; // the 4-byte references of the per-folder lists
  size_t ListSlack = 0;      // room reserved in those lists, their heap blocks
  size_t HashBytes = 0;      // the tables' hash slots, free ones included
  size_t ChildListBytes = 0; // child folder lists (the sub-folder table, the tree index)
  size_t OtherBytes = 0;     // the table objects themselves

  size_t Total() const noexcept {
    return NameBytes + FieldBytes + DeadBytes + StorageSlack + NameFilterBytes + ReferenceBytes +
           ListSlack + HashBytes + ChildListBytes + OtherBytes;
  }
};

// ---------------------------------------------------------------------------
// Entries written by a parallel fill

/// An entry that a parser of a parallel fill wrote with a chunk writer over
/// a table's storage (detail::TEntryChunkWriter, made by the table's
/// MakeChunkWriter): its parent folder, its own record number and its
/// record, by the writer's reference. Plain value.
struct TWrittenEntry {
  int64_t Parent = -1;
  int64_t Record = -1;
  TEntryRef Ref = 0;
  /// The fill's own mark; the tables ignore it.
  uint32_t Kind = 0;
};

// ---------------------------------------------------------------------------
// The file table

/// Files by parent folder: one entry per name (a file with three hard links
/// is three entries, each under its own parent). Thread-safe: one slim
/// reader/writer lock; changes take it exclusively, snapshots shared;
/// observers are called after it is released, on the changing thread.
class IFileDictionary : public virtual IDisposable {
public:
  static constexpr TGuid IID{"{0B7E4F52-8C1D-4E0A-9B6F-3D2A71C5E8F4}"};

  /// Appends the entry to the list of its ParentFRN (creating the list);
  /// count + 1; observers get (entry, tvoAdd, sequence). EArgumentException
  /// for a name longer than 32768 bytes (nothing changes then).
  virtual void AddItem(const TMftItemData& pItem) = 0;
  /// AddItem for each of pItems, in order (a fill's batch). An entry that
  /// AddItem refuses raises, with the entries before it added and those
  /// after it not.
  virtual void AddItems(std::span<const TMftItemData> pItems) {
    for (const TMftItemData& item : pItems)
      AddItem(item);
  }
  /// Removes one entry named pName from the folder pParent: the last entry
  /// whose name matches exactly, else the last one that matches with full
  /// Unicode case folding. The removed entry lands in pItem; observers then
  /// get it (tvoRemove). False (pItem untouched) when none matches.
  virtual bool RemoveItem(int64_t pParent, std::string_view pName, TMftItemData& pItem) = 0;
  /// Removes the entry as RemoveItem does, gives it parent pNewParent and
  /// the name pNewName (pOldName when pNewName is empty: the name as the
  /// caller saw it, whatever case the stored one had) and
  /// appends it to pNewParent's list, in one exclusive step; observers then
  /// get the entry as it was (tvoRemove) and the moved entry (tvoAdd), with
  /// two sequence numbers. False, with nothing changed or sent, when no
  /// entry matches.
  virtual bool MoveItem(int64_t pOldParent, int64_t pNewParent, std::string_view pOldName,
                        std::string_view pNewName) = 0;
  /// MoveItem(pParent, pParent, pOldName, pNewName).
  virtual bool RenameItem(int64_t pParent, std::string_view pOldName,
                          std::string_view pNewName) = 0;
  /// Puts pItem in place of the first entry of its parent (list order)
  /// named exactly like it, in one exclusive step, so no reader meets the
  /// name missing in between; adds pItem when there is none. With
  /// pKeepRecordNumber the entry keeps the record number it had. Observers
  /// get the entry (tvoChanged) when its record number stays, else the entry
  /// as it was (tvoRemove) and pItem (tvoAdd); nothing is written or told
  /// when the entry already equals pItem. False when pItem was added.
  virtual bool ReplaceItem(const TMftItemData& pItem, bool pKeepRecordNumber) = 0;
  /// Refreshes the first entry of pParent (list order) whose name equals the
  /// enumerator's current Name column exactly, from the enumerator's current
  /// item (TMftItemData::AssignFromObject, keeping the entry's record
  /// number). The enumerator is read without the table's lock. False when
  /// no entry has that name (or it went while the enumerator was read). What
  /// the enumerator raises reaches the caller; the table is then unchanged.
  /// Observers get the refreshed entry (tvoChanged), unless the re-read
  /// found it as it was (then nothing is written).
  virtual bool UpdateFromEnumerator(IHierarchicalEnumerator& pEnumerator, int64_t pParent) = 0;
  /// Sets the attributes of the entry of record pRecordNumber named pName
  /// (exact) in pParent's list; observers get the entry (tvoChanged) when
  /// the attributes were others. False when there is none.
  virtual bool SetAttributes(int64_t pParent, int64_t pRecordNumber, std::string_view pName,
                             TAttributes pAttributes) = 0;
  /// A snapshot with exactly one list: pParent's entries. An empty list is
  /// added to the table for a folder that has none.
  virtual TEntrySnapshotPtr GetFolderFiles(int64_t pParent) = 0;
  /// Entries added minus entries removed. No lock (may be stale).
  virtual uint64_t FileCount() const = 0;
  /// Subscribes pObserver (when given) and snapshots every non-empty folder
  /// list, under one shared hold of the lock. With pCancellation set during
  /// the copy the snapshot holds the lists copied so far. The observer then
  /// drops notifications whose sequence is at or below the snapshot's.
  virtual TEntrySnapshotPtr
  CollectLists(const std::shared_ptr<IMftItemDataObserver>& pObserver,
               const std::shared_ptr<ICancellationIndicator>& pCancellation) = 0;
  /// CollectLists for a walk of every entry: the lists of a large table
  /// come in the order of their storage (by where each list's first entry
  /// lies) instead of the table's, so that the walk reads the storage from
  /// one end to the other as far as the lists lie together. While the table
  /// has not changed since the last such snapshot and someone still holds
  /// it (a search keeps its last run's), that snapshot is handed out again
  /// instead of a copy. By default CollectLists.
  virtual TEntrySnapshotPtr
  CollectListsForWalk(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                      const std::shared_ptr<ICancellationIndicator>& pCancellation) {
    return CollectLists(pObserver, pCancellation);
  }
  /// Snapshots the lists of the folders pFolders that have entries, in the
  /// given order and each folder once, under one shared hold of the lock
  /// (the walk of a part of the tree). With pCancellation set during the
  /// copy the snapshot holds the lists copied so far. Adds no list.
  virtual TEntrySnapshotPtr
  CollectFolderLists(std::span<const int64_t> pFolders,
                     const std::shared_ptr<ICancellationIndicator>& pCancellation) = 0;
  /// An enumerator over copies of every folder's list, (folder, entries).
  virtual std::shared_ptr<IEnumerator<TPair<int64_t, std::vector<TMftItemData>>>>
  GetSafeEnumerator() = 0;
  /// The table's observers (subscribe and unsubscribe here).
  virtual std::shared_ptr<IMftItemDataObservable> GetItemDataObservable() = 0;
  /// The sequence number of the last change.
  virtual uint64_t GetSequence() const = 0;
  /// Folders that have a list (possibly empty).
  virtual size_t GetFolderCount() const = 0;
  /// (folder, number of entries) of every non-empty list, under one shared
  /// hold of the lock: the shape of the table without copying its entries.
  virtual std::vector<std::pair<int64_t, size_t>> GetListSizes() {
    std::vector<std::pair<int64_t, size_t>> sizes;
    const TEntrySnapshotPtr snapshot = CollectLists(nullptr, nullptr);
    for (size_t i = 0; i < snapshot->GetListCount(); ++i)
      sizes.emplace_back(snapshot->GetList(i).GetKey(), snapshot->GetList(i).size());
    return sizes;
  }
  /// Bytes held by the table (storage, lists, hash table), an estimate of
  /// what the allocator holds for it.
  virtual size_t GetMemoryUsage() const = 0;
};

/// The file table. Create with std::make_shared. Dispose (and destruction)
/// ends every subscription; the table stays readable and writable.
/// The records of changed and removed entries are reclaimed: when they fill
/// more than half of the storage (and over 4 MB), a change copies the live
/// records to new storage under the exclusive lock; snapshots keep the old
/// storage until they go. Thread-safe.
class TFileDictionary : public TDisposableObject,
                        public IFileDictionary,
                        public IMftItemDataObservable {
public:
  /// pCapacity: the number of folders expected. The room for their lists is
  /// made by the first change or by ReserveExpectedLists, not here: a fill
  /// makes its tables before it reads, and the room for a hundred thousand
  /// lists is milliseconds of fresh pages.
  explicit TFileDictionary(size_t pCapacity = 0);
  /// Makes the room for the lists of the folders expected now, unless it
  /// was made: the fill in ranges has its table writer make it while the
  /// parsers read their first ranges. Without the memory, the lists' table
  /// grows as it fills instead.
  void ReserveExpectedLists();
  ~TFileDictionary() override;

  void AddItem(const TMftItemData& pItem) override;
  /// Under one hold of the lock, the lists of the entries ahead asked for
  /// early (a fill's files lie in many folders, and their lists' slots are
  /// the cost of an addition); observers then get each entry, in order.
  void AddItems(std::span<const TMftItemData> pItems) override;
  /// A writer of records for this table's storage on another thread (a
  /// parser of a parallel fill); while it lives the storage stays (no
  /// compaction), and additions leave the lists' pool as it is too: the
  /// fill compacts it when it has time (CompactLists).
  std::unique_ptr<detail::TEntryChunkWriter> MakeChunkWriter();
  /// Moves the lists to a fresh pool when blocks no list holds waste the
  /// pool (nothing changes when memory runs out). A parallel fill's lists
  /// grow in step over the whole volume, so that the pool turns wasteful
  /// several times: its table writer compacts while it waits for the next
  /// range rather than in the middle of a range, and once at the end.
  void CompactLists();
  /// The bytes of the blocks that CompactLists would take from a fresh pool
  /// now, 0 when it would leave the pool as it is: what a fill has made
  /// ahead for it (TStorageChunkPrefetch), so that its copies do not wait
  /// for the pages of the new pool.
  size_t BytesToCompactLists() const;
  /// AddItems for the entries of pEntries whose Kind & pMask is pKind,
  /// which pWriter wrote (made by MakeChunkWriter): each appended to the
  /// list of its Parent, in order, with its record taken from the writer's
  /// chunks (which must be complete), under one hold of the lock; counts,
  /// sequence numbers and observers as AddItems (observers get each entry
  /// as stored). EInvalidOperation when the table's storage is no longer
  /// the writer's (nothing is added then) or full (the entries before are
  /// added).
  void AddWrittenItems(detail::TEntryChunkWriter& pWriter, std::span<const TWrittenEntry> pEntries,
                       uint32_t pMask, uint32_t pKind);
  /// Takes in the record of a written entry that the fill leaves out (its
  /// bytes are counted as dead).
  void DropWritten(detail::TEntryChunkWriter& pWriter, TEntryRef pRef);
  bool RemoveItem(int64_t pParent, std::string_view pName, TMftItemData& pItem) override;
  bool MoveItem(int64_t pOldParent, int64_t pNewParent, std::string_view pOldName,
                std::string_view pNewName) override;
  bool RenameItem(int64_t pParent, std::string_view pOldName, std::string_view pNewName) override;
  bool ReplaceItem(const TMftItemData& pItem, bool pKeepRecordNumber) override;
  bool UpdateFromEnumerator(IHierarchicalEnumerator& pEnumerator, int64_t pParent) override;
  bool SetAttributes(int64_t pParent, int64_t pRecordNumber, std::string_view pName,
                     TAttributes pAttributes) override;
  TEntrySnapshotPtr GetFolderFiles(int64_t pParent) override;
  uint64_t FileCount() const override { return fFileCount.load(std::memory_order_acquire); }
  TEntrySnapshotPtr
  CollectLists(const std::shared_ptr<IMftItemDataObserver>& pObserver,
               const std::shared_ptr<ICancellationIndicator>& pCancellation) override;
  TEntrySnapshotPtr
  CollectListsForWalk(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                      const std::shared_ptr<ICancellationIndicator>& pCancellation) override;
  TEntrySnapshotPtr
  CollectFolderLists(std::span<const int64_t> pFolders,
                     const std::shared_ptr<ICancellationIndicator>& pCancellation) override;
  std::shared_ptr<IEnumerator<TPair<int64_t, std::vector<TMftItemData>>>>
  GetSafeEnumerator() override;
  std::shared_ptr<IMftItemDataObservable> GetItemDataObservable() override {
    return fItemDataObservers;
  }
  uint64_t GetSequence() const override;
  size_t GetFolderCount() const override;
  std::vector<std::pair<int64_t, size_t>> GetListSizes() override;
  size_t GetMemoryUsage() const override;
  /// Adds this table's bytes to pBreakdown, part by part.
  void AddMemoryBreakdown(TIndexMemoryBreakdown& pBreakdown) const;

  // IMftItemDataObservable, handed on to the observer set.
  void Subscribe(const std::shared_ptr<IMftItemDataObserver>& pObserver) override {
    fItemDataObservers->Subscribe(pObserver);
  }
  void Unsubscribe(const std::shared_ptr<IMftItemDataObserver>& pObserver) override {
    fItemDataObservers->Unsubscribe(pObserver);
  }
  uint64_t ReserveSequence() override { return fItemDataObservers->ReserveSequence(); }
  void NotifyObservers(const TMftItemData& pValue, TElementOperation pOperation) override {
    fItemDataObservers->NotifyObservers(pValue, pOperation);
  }
  void NotifyObservers(const TMftItemData& pValue, TElementOperation pOperation,
                       uint64_t pSequence) override {
    fItemDataObservers->NotifyObservers(pValue, pOperation, pSequence);
  }

  /// Ends every subscription. Tolerates a second call.
  void Dispose() override;

private:
  using TRefList = detail::TCompactList<TEntryRef>;

  /// CollectLists, with pStorageOrder the lists of a large table in the
  /// order of their storage (CollectListsForWalk).
  TEntrySnapshotPtr Collect(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                            const std::shared_ptr<ICancellationIndicator>& pCancellation,
                            bool pStorageOrder);

  /// Index in pList of the entry named pName (exact, else folded), searched
  /// from the end; −1 when none. Under the lock.
  ptrdiff_t LockedFind(const TRefList& pList, std::string_view pName) const;
  /// When dead records waste the arena, copies the live ones to a new one
  /// and returns the old arena (for the caller to release after the lock;
  /// snapshots may still hold it). Nothing changes when copying fails.
  std::shared_ptr<detail::TEntryArena> LockedCompactIfWasteful();
  /// Appends pItem to its parent's list; the sequence number it drew. May
  /// raise as AddItem (then nothing changed). Under the exclusive lock.
  uint64_t LockedAdd(const TMftItemData& pItem);
  /// pParent's list, made when it is new (the last one is kept, since a
  /// fill adds a folder's files one after another). Under the exclusive lock.
  TRefList& LockedListOf(int64_t pParent);
  /// Counts a reference just stored in a list that had to grow (pGrew) or
  /// not; the sequence number it drew. Under the exclusive lock.
  uint64_t LockedCountAdded(bool pGrew);
  /// When blocks that no list holds waste the list pool, moves the lists'
  /// values to a fresh pool (the lists stay where they are; readers never
  /// see them). Nothing changes when memory runs out. Under the exclusive
  /// lock.
  void LockedCompactListsIfWasteful() noexcept;
  /// LockedCompactListsIfWasteful, also while chunk writers live.
  void LockedCompactLists() noexcept;
  /// ReserveExpectedLists under the exclusive lock, before any change (a
  /// list found before it may move).
  void LockedReserveExpectedLists() noexcept {
    if (fExpectedLists != 0)
      LockedReserveLists();
  }
  void LockedReserveLists() noexcept;

  mutable TSlimReaderWriterLock fLock;
  size_t fExpectedLists = 0; // lists not reserved yet; Guarded by fLock.
  std::shared_ptr<detail::TEntryArena> fArena; // Guarded by fLock (writes).
  detail::TListPool fListPool;                 // Guarded by fLock.
  detail::TFlatRecordMap<TRefList> fLists;     // Guarded by fLock.
  // The list the last addition went to: a fill adds the files of one folder
  // in runs. Adding a list may move the others, so every addition of a list
  // resets it.
  int64_t fLastParent = 0;       // Guarded by fLock.
  TRefList* fLastList = nullptr; // Guarded by fLock.
  uint64_t fSequence = 0;        // Guarded by fLock.
  std::atomic<uint64_t> fFileCount{0};
  const std::shared_ptr<TMftItemDataObservable> fItemDataObservers;
  /// The last complete snapshot for a walk, handed out again while the
  /// table is as it was then; not kept alive by the table.
  std::mutex fLastWalkLock;
  std::weak_ptr<const TEntrySnapshot> fLastWalk; // Guarded by fLastWalkLock.
};

// ---------------------------------------------------------------------------
// The folder table

/// Folders by their own record number; one entry per folder (the last one
/// added). The simple-dictionary operations (record number → folder) do not
/// notify, except Remove; AddFolder and SetAttributes do. Thread-safe, as the
/// file table.
class IFolderDictionary : public ISimpleDictionary<int64_t, TMftHardlinkData>,
                          public virtual IDisposable {
public:
  static constexpr TGuid IID{"{5C2D9A61-3E7B-4F08-A4D1-8B6E0F93C27A}"};

  /// Sets pItem's record number → its folder part (replacing an older
  /// entry); observers get (pItem, tvoAdd, sequence), preceded by the older
  /// entry (tvoRemove, the sequence before) when that had another name or
  /// parent (a rename or move); an older entry of the same name and parent
  /// gives (pItem, tvoChanged, sequence) instead.
  /// EArgumentException for a name longer than 32768 bytes.
  virtual void AddFolder(const TMftItemData& pItem) = 0;
  /// Subscribes pObserver (when given), then an enumerator over copies of
  /// the pairs; pSequence (when given) receives the sequence number of the
  /// last change the copy holds.
  virtual std::shared_ptr<IEnumerator<TPair<int64_t, TMftHardlinkData>>>
  GetSafeEnumerator(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                    uint64_t* pSequence = nullptr) = 0;
  /// Subscribes pObserver (when given) and snapshots all folder entries as
  /// one list, under one shared hold of the lock (the hot-loop form of
  /// GetSafeEnumerator). pCancellation is looked at before the copy.
  virtual TEntrySnapshotPtr
  CollectFolders(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                 const std::shared_ptr<ICancellationIndicator>& pCancellation) = 0;
  /// Snapshots the folder entries below the folders pFolders: their
  /// sub-folders and, unless pDirectOnly, the sub-folders of those at any
  /// depth, as one list (key −1), under one shared hold of the lock. Each
  /// folder once: a parent chain that loops ends where it meets a folder
  /// already taken, and a given folder is listed only as the sub-folder of
  /// another. The first tree query builds the table's index of children
  /// (one pass over the folders); every change keeps it from then on. With
  /// pCancellation set during the walk the snapshot holds what was found so
  /// far.
  virtual TEntrySnapshotPtr
  CollectSubFolders(std::span<const int64_t> pFolders, bool pDirectOnly,
                    const std::shared_ptr<ICancellationIndicator>& pCancellation) = 0;
  /// The record number of the sub-folder of pParent named pName, compared
  /// byte for byte (two native folders may differ only in letter case);
  /// false when the table holds none. A tree query (see CollectSubFolders).
  virtual bool TryGetSubFolder(int64_t pParent, std::string_view pName, int64_t& pRecord) = 0;
  /// The parent and name of a folder (for building paths); false when the
  /// table does not hold it.
  virtual bool TryGetParentAndName(int64_t pRecordNumber, int64_t& pParent, std::string& pName) = 0;
  /// (record number, parent) of every folder.
  virtual std::vector<std::pair<int64_t, int64_t>> GetFolderParents() = 0;
  /// Sets a folder's attributes; observers get the folder (tvoChanged) when
  /// they were others. False when the table does not hold it.
  virtual bool SetAttributes(int64_t pRecordNumber, TAttributes pAttributes) = 0;
  virtual std::shared_ptr<IMftItemDataObservable> GetItemDataObservable() = 0;
  virtual uint64_t GetSequence() const = 0;
  /// Bytes held by the table, an estimate (see IFileDictionary).
  virtual size_t GetMemoryUsage() const = 0;
};

/// The folder table. Create with std::make_shared. Storage of replaced and
/// removed folders is reclaimed as in the file table. Thread-safe.
class TFolderDictionary : public TDisposableObject,
                          public IFolderDictionary,
                          public IMftItemDataObservable {
public:
  explicit TFolderDictionary(size_t pCapacity = 0);
  ~TFolderDictionary() override;

  // ISimpleDictionary
  /// Copies of the pairs, in hash order.
  std::shared_ptr<IEnumerator<TPair<int64_t, TMftHardlinkData>>> GetEnumerator() override;
  bool TryGetValue(const int64_t& pKey, TMftHardlinkData& pValue) override;
  bool ContainsKey(const int64_t& pKey) override;
  std::shared_ptr<IEnumerator<int64_t>> GetKeys() override;
  size_t GetCount() const override { return fCount.load(std::memory_order_acquire); }
  /// EArgumentException "Duplicates not allowed" for a present key.
  void Add(const int64_t& pKey, const TMftHardlinkData& pValue) override;
  void AddOrSetValue(const int64_t& pKey, const TMftHardlinkData& pValue) override;
  /// Observers get the removed folder's entry (tvoRemove).
  bool Remove(const int64_t& pKey) override;
  /// Empties the table; snapshots taken before keep their entries.
  void Clear() override;

  void AddFolder(const TMftItemData& pItem) override;
  /// As TFileDictionary's.
  std::unique_ptr<detail::TEntryChunkWriter> MakeChunkWriter();
  /// AddFolder for each entry of pEntries whose Kind & pMask is pKind, which
  /// pWriter wrote (keyed by its Record), in order, under one hold of the
  /// lock; observers get the folders as stored. Failures as
  /// TFileDictionary::AddWrittenItems.
  void AddWrittenFolders(detail::TEntryChunkWriter& pWriter,
                         std::span<const TWrittenEntry> pEntries, uint32_t pMask, uint32_t pKind);
  /// As TFileDictionary's.
  void DropWritten(detail::TEntryChunkWriter& pWriter, TEntryRef pRef);
  std::shared_ptr<IEnumerator<TPair<int64_t, TMftHardlinkData>>>
  GetSafeEnumerator(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                    uint64_t* pSequence = nullptr) override;
  TEntrySnapshotPtr
  CollectFolders(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                 const std::shared_ptr<ICancellationIndicator>& pCancellation) override;
  TEntrySnapshotPtr
  CollectSubFolders(std::span<const int64_t> pFolders, bool pDirectOnly,
                    const std::shared_ptr<ICancellationIndicator>& pCancellation) override;
  bool TryGetSubFolder(int64_t pParent, std::string_view pName, int64_t& pRecord) override;
  bool TryGetParentAndName(int64_t pRecordNumber, int64_t& pParent, std::string& pName) override;
  std::vector<std::pair<int64_t, int64_t>> GetFolderParents() override;
  bool SetAttributes(int64_t pRecordNumber, TAttributes pAttributes) override;
  std::shared_ptr<IMftItemDataObservable> GetItemDataObservable() override {
    return fItemDataObservers;
  }
  uint64_t GetSequence() const override;
  size_t GetMemoryUsage() const override;
  /// Adds this table's bytes to pBreakdown, part by part.
  void AddMemoryBreakdown(TIndexMemoryBreakdown& pBreakdown) const;

  // IMftItemDataObservable, handed on to the observer set.
  void Subscribe(const std::shared_ptr<IMftItemDataObserver>& pObserver) override {
    fItemDataObservers->Subscribe(pObserver);
  }
  void Unsubscribe(const std::shared_ptr<IMftItemDataObserver>& pObserver) override {
    fItemDataObservers->Unsubscribe(pObserver);
  }
  uint64_t ReserveSequence() override { return fItemDataObservers->ReserveSequence(); }
  void NotifyObservers(const TMftItemData& pValue, TElementOperation pOperation) override {
    fItemDataObservers->NotifyObservers(pValue, pOperation);
  }
  void NotifyObservers(const TMftItemData& pValue, TElementOperation pOperation,
                       uint64_t pSequence) override {
    fItemDataObservers->NotifyObservers(pValue, pOperation, pSequence);
  }

  /// Ends every subscription. Tolerates a second call.
  void Dispose() override;

private:
  /// Stores pRef under pKey (replacing) and keeps the index of children;
  /// under the exclusive lock.
  void LockedSet(int64_t pKey, TEntryRef pRef);
  std::vector<TPair<int64_t, TEntryRef>> LockedPairs() const;
  /// As TFileDictionary's.
  std::shared_ptr<detail::TEntryArena> LockedCompactIfWasteful();
  /// Appends pItem to its parent's list; the sequence number it drew. May
  /// raise as AddItem (then nothing changed). Under the exclusive lock.
  uint64_t LockedAdd(const TMftItemData& pItem);
  /// The parent of the record at pRef.
  int64_t LockedParentOf(TEntryRef pRef) const;
  /// Adds or removes one child of the index; a failure (memory) drops the
  /// index, which the next tree query builds again. Under the exclusive lock.
  void LockedLinkChild(int64_t pParent, int64_t pChild) noexcept;
  void LockedUnlinkChild(int64_t pParent, int64_t pChild) noexcept;
  /// Runs pQuery under the shared lock once the index of children exists
  /// (building it under the exclusive lock first when it does not).
  template <typename TQuery> auto WithChildren(TQuery&& pQuery);

  mutable TSlimReaderWriterLock fLock;
  std::shared_ptr<detail::TEntryArena> fArena; // Guarded by fLock (writes, replacement).
  detail::TFlatRecordMap<TEntryRef> fFolders;  // Guarded by fLock.
  /// Child folder numbers by parent, made by the first tree query (an index
  /// that is never searched by folder never pays for it); null before.
  /// Guarded by fLock.
  std::unique_ptr<detail::TChildLists> fChildren;
  uint64_t fSequence = 0; // Guarded by fLock.
  std::atomic<size_t> fCount{0};
  const std::shared_ptr<TMftItemDataObservable> fItemDataObservers;
};

// ---------------------------------------------------------------------------
// The sub-folder table

/// Child folder numbers by parent (a child may appear twice; the root
/// folder is its own child). Thread-safe: one slim reader/writer lock.
class ISubFolderDictionary {
public:
  static constexpr TGuid IID{"{E4A1C7B3-6D25-4F9E-8C0B-2F7D5A93E16C}"};
  virtual ~ISubFolderDictionary() = default;
  /// Appends pChild to pParent's list (creating it).
  virtual void AddSubFolder(int64_t pParent, int64_t pChild) = 0;
  /// AddSubFolder(parent, folder) for each (folder, parent) of
  /// pFolderParents (GetFolderParents' form), in order.
  virtual void AddSubFolders(std::span<const std::pair<int64_t, int64_t>> pFolderParents) {
    for (const auto& [folder, parent] : pFolderParents)
      AddSubFolder(parent, folder);
  }
  /// An enumerator over a copy of pParent's children; an empty list is
  /// added to the table for a folder that has none.
  virtual std::shared_ptr<IEnumerator<int64_t>> GetSubFolderEnumerator(int64_t pParent) = 0;
  /// A copy of pParent's children (empty when none); changes nothing.
  virtual std::vector<int64_t> GetSubFolders(int64_t pParent) = 0;
  /// Folders that have a list (possibly empty).
  virtual size_t GetCount() const = 0;
  /// Bytes held by the table, an estimate.
  virtual size_t GetMemoryUsage() const = 0;
};

/// The sub-folder table. Create with std::make_shared. Thread-safe.
class TSubFolderDictionary : public TInterfacedObject, public ISubFolderDictionary {
public:
  explicit TSubFolderDictionary(size_t pCapacity = 0);

  void AddSubFolder(int64_t pParent, int64_t pChild) override;
  /// Under one hold of the lock.
  void AddSubFolders(std::span<const std::pair<int64_t, int64_t>> pFolderParents) override;
  std::shared_ptr<IEnumerator<int64_t>> GetSubFolderEnumerator(int64_t pParent) override;
  std::vector<int64_t> GetSubFolders(int64_t pParent) override;
  size_t GetCount() const override { return fCount.load(std::memory_order_acquire); }
  size_t GetMemoryUsage() const override;
  /// Adds this table's bytes to pBreakdown (all of them child lists).
  void AddMemoryBreakdown(TIndexMemoryBreakdown& pBreakdown) const;

private:
  mutable TSlimReaderWriterLock fLock;
  detail::TChildLists fChildren; // Guarded by fLock.
  std::atomic<size_t> fCount{0};
};

// ---------------------------------------------------------------------------
// Name comparison

/// Equality of two names under full Unicode case folding (utf8proc; "ß"
/// equals "SS"); a byte that is not valid UTF-8 only equals itself. Pure.
bool SameNameFolded(std::string_view pA, std::string_view pB);

} // namespace norvane
