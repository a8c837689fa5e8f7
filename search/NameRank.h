// The names of an index in the list's name order, kept beside the index's
// storage: for each entry record, the place of its name among the names of
// every entry of its table (CompareTextNatural's order: case folded, digit
// runs by value, identical names alike). A list sorted by name then orders
// its rows by these integers instead of comparing their names, a million
// rows in a few radix passes. A ranking is made once after a fill, in the
// background, and never changes: an entry changed or added later is a new
// record, which it does not cover; such a name is placed between the ranked
// ones by a search for it (TNameRuler::KeyOfName), so a sort stays exact
// under live changes, and a ranking that covers too little is made anew.
#pragma once

#include "ntfs/detail/IndexArena.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace norvane {

class IFileDictionary;

namespace detail {
class TSerialExecutor;
}

/// The ranks of the names of one table's records, as far as the table's
/// storage was written when it was made. Immutable once made; thread-safe.
class TNameRanking {
public:
  /// Ranks every entry of pFiles (a snapshot of its lists, taken under its
  /// lock). nullptr when the table keeps no shareable storage or the
  /// program ends meanwhile. Blocking: a million names take a few hundred ms.
  static std::shared_ptr<const TNameRanking> Make(IFileDictionary& pFiles);

  /// No rank: a record written after the ranking, or no record of its table.
  static constexpr uint32_t cNoRank = UINT32_MAX;

  /// The storage ranked (nullptr once it is gone).
  std::shared_ptr<const detail::TEntryArena> Storage() const noexcept { return fStorage.lock(); }
  const detail::TEntryArena* StorageKey() const noexcept { return fStorageKey; }
  /// The table's sequence number when it was ranked (IFileDictionary).
  uint64_t Sequence() const noexcept { return fSequence; }
  /// Entries ranked, and their distinct names.
  size_t RankedCount() const noexcept { return fRankedCount; }
  size_t DistinctCount() const noexcept { return fDistinct.size(); }
  /// Bytes held, for the measurements.
  size_t BytesHeld() const noexcept;

private:
  friend class TNameRuler;
  friend class TNameRanks;
  TNameRanking() = default;

  /// What the ranking saw of one chunk: its records and where its ranks begin.
  struct TChunk {
    detail::TChunkRecords Records;
    uint32_t FirstRank = 0;
  };

  std::weak_ptr<const detail::TEntryArena> fStorage;
  const detail::TEntryArena* fStorageKey = nullptr;
  std::vector<TChunk> fChunks;
  /// The rank of each record (cNoRank for one no list held), chunk by chunk.
  std::vector<uint32_t> fRanks;
  /// One record of each rank, in rank order: the ruler a name is placed by.
  std::vector<TEntryRef> fDistinct;
  size_t fRankedCount = 0;
  /// The table ranked (identity only: never dereferenced).
  const IFileDictionary* fTable = nullptr;
  uint64_t fSequence = 0;
};

/// The order keys of one sort by name, over one ranking: a ranked record's
/// key is 2 × rank + 1, and any other name's key is 2 × the number of ranked
/// names before it, or the ranked key of an identical name. Keys never
/// contradict the name order, but two names between the same ranked ones
/// get the same key: the sort orders equal keys by the names. Holds the
/// ranking's storage while it lives. One thread.
class TNameRuler {
public:
  explicit TNameRuler(std::shared_ptr<const TNameRanking> pRanking);

  /// Whether the ruler can measure anything (its storage lives).
  bool IsValid() const noexcept { return fStorage != nullptr; }
  const detail::TEntryArena* StorageKey() const noexcept {
    return fRanking ? fRanking->StorageKey() : nullptr;
  }
  /// The ranking measured by: another thread makes its own ruler of it.
  const std::shared_ptr<const TNameRanking>& Ranking() const noexcept { return fRanking; }

  /// The key of the record pRef of pStorage, whose name is pName: its rank's
  /// when the ranking covers it, else KeyOfName(pName). Fast for records
  /// asked in the order of the storage.
  uint64_t KeyOf(const detail::TEntryArena* pStorage, TEntryRef pRef, std::string_view pName);
  /// The key of any name (a search among the ranked names).
  uint64_t KeyOfName(std::string_view pName) const;
  /// The rank of pRef of the ranked storage, cNoRank when it has none.
  uint32_t RankOf(TEntryRef pRef);
  /// Names placed by a search since the ruler was made.
  size_t PlacedCount() const noexcept { return fPlaced; }

private:
  std::shared_ptr<const TNameRanking> fRanking;
  std::shared_ptr<const detail::TEntryArena> fStorage;
  // The last record found: the next one asked mostly lies a little after it.
  uint32_t fLastChunk = UINT32_MAX;
  uint32_t fLastOffset = 0;
  uint32_t fLastRecord = 0;
  size_t fPlaced = 0;
};

/// Sorts pRefs, each a record in its high 32 bits and anything in its low
/// ones, by record: the order of the storage, in which looking records up
/// reads it from one end to the other. Two counting passes; pScratch is
/// the caller's buffer. Any thread.
void SortByRecord(std::vector<uint64_t>& pRefs, std::vector<uint64_t>& pScratch);

/// The process's rankings, one per table storage. Thread-safe.
class TNameRanks {
public:
  static TNameRanks& Instance();

  /// The ranking of pStorage's records; nullptr when none was made (or its
  /// storage is gone).
  std::shared_ptr<const TNameRanking> Find(const detail::TEntryArena* pStorage);
  /// Ranks pFiles on the rankings' own thread, unless a ranking of its
  /// storage as it is now exists or is being made. Returns at once.
  void RankSoon(const std::shared_ptr<IFileDictionary>& pFiles);
  /// Ranks pFiles once the running search has ended (SearchEnded): a fill's
  /// end starts the search the user waits for, which must not share the
  /// processors with a ranking.
  void RankAfterSearch(const std::shared_ptr<IFileDictionary>& pFiles);
  /// The search has ended: the tables waiting for it are ranked
  /// (RankSoon).
  void SearchEnded();
  /// Ranks pFiles now (on the caller's thread) and keeps the ranking.
  std::shared_ptr<const TNameRanking> Rank(IFileDictionary& pFiles);
  /// Rankings made so far, and the bytes the kept ones hold (for tests and
  /// measurements).
  uint64_t MadeCount() const;
  size_t BytesHeld() const;
  /// Blocking: waits until no ranking is being made or queued (tests).
  void WaitIdle();

private:
  TNameRanks();
  ~TNameRanks();
  void Keep(const std::shared_ptr<const TNameRanking>& pRanking);
  /// Waits until no search has ended for cQuietPeriod: the rows of a
  /// search that has ended still reach its list, and the user reads them
  /// first. False when the rankings stop meanwhile. Rankings' thread.
  bool WaitForQuiet();

  static constexpr std::chrono::milliseconds cQuietPeriod{500};

  mutable std::mutex fLock;
  std::condition_variable fIdle;
  /// Guarded by fLock.
  std::vector<std::shared_ptr<const TNameRanking>> fRankings;
  size_t fQueued = 0;  // Guarded by fLock.
  std::vector<std::weak_ptr<IFileDictionary>> fWanted; // Guarded by fLock.
  std::chrono::steady_clock::time_point fLastSearchEnd; // Guarded by fLock.
  bool fStopping = false;                              // Guarded by fLock.
  std::condition_variable fQuietChanged;
  uint64_t fMade = 0;  // Guarded by fLock.
  std::unique_ptr<detail::TSerialExecutor> fThread;
};

} // namespace norvane
