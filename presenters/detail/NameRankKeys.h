// The keys of a list's sort by name from the index's name ranks
// (search/NameRank.h): each row's key is its folder mark and the integer
// its name has in the ranking, nine bytes that a radix sort orders in a few
// passes, where comparing a million names byte by byte cost most of the
// sort. Rows whose names the ranking does not cover (changed entries,
// copies, other sources) are placed among the ranked names; names that land
// between the same two ranked names get equal keys, and their tie keys (the
// whole name key, then the path) order them, so the order is exactly the
// one the names' own keys give. Used by the list presenter for one sort.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

class IFileDictionary;
class IHierarchicalObject;
class TFolderDataTreeNodeMapper;
class TMftResultBatch;
class TNameRuler;
class TResultBlock;
class TNameRanking;

namespace detail {

/// A block of a sort's rows and where its ranks begin among the sort's.
struct TRankedBlock {
  const TResultBlock* Block;
  size_t First;
  uint32_t Count;
  bool operator==(const TRankedBlock&) const = default;
};

/// The rows' ranks of a list's last sort by name, kept by the list for its
/// next one: while the ranking and the blocks are the same, so are the
/// ranks, and a second sort need not look a million records up again.
/// GUI thread.
class TKeptRanks {
private:
  friend class TNameRankKeys;
  std::weak_ptr<const TNameRanking> fRanking;
  /// The blocks in the list's order, and whether each still lives (a block
  /// made later may have the address of one gone).
  std::vector<TRankedBlock> fOrder;
  std::vector<std::weak_ptr<const TResultBlock>> fAlive;
  std::vector<uint32_t> fRanks;
};

/// One sort's keys. GUI thread.
class TNameRankKeys {
public:
  /// The keys for a sort of pMapper's rows by name, when a ranking covers
  /// at least three quarters of them; nullptr otherwise (the names' own keys
  /// are then as fast), after asking for a ranking of the index that holds
  /// most of the rows where none exists.
  /// The ranks of pKept (when given) are taken over where they still hold.
  static std::unique_ptr<TNameRankKeys> ForSort(const TFolderDataTreeNodeMapper& pMapper,
                                                TKeptRanks* pKept = nullptr);
  /// Hands this sort's ranks to pKept for the next sort (the keys cannot
  /// be asked for afterwards).
  void Keep(TKeptRanks& pKept);
  /// The rows each thread ranks at least (0: the default, a hundred
  /// thousand), so that tests of a few thousand rows rank on several.
  /// GUI thread.
  static void SetRowsPerThread(size_t pRows);
  /// Asks for a new ranking when this sort had to place many names.
  ~TNameRankKeys();
  TNameRankKeys(const TNameRankKeys&) = delete;
  TNameRankKeys& operator=(const TNameRankKeys&) = delete;

  /// Appends the key of row pRow of pBlock (as its item would answer when
  /// the item was made).
  void AppendRowKey(TResultBlock& pBlock, uint32_t pRow, std::string& pKey);
  /// Appends the key of an item of no block.
  void AppendItemKey(IHierarchicalObject& pItem, std::string& pKey);

private:
  TNameRankKeys(std::unique_ptr<TNameRuler> pRuler, std::shared_ptr<IFileDictionary> pFiles,
                size_t pRows);
  static void AppendKey(bool pFolder, uint64_t pRank, std::string& pKey);

  /// The ranks of every row of the blocks whose records the ruler's
  /// storage holds (cNoRank for the others), looked up in the order of the
  /// storage: in the list's order each would be a trip to memory. The rows
  /// of an index search mostly come in that order already; only those that
  /// do not are sorted first.
  void RankRows(const TFolderDataTreeNodeMapper& pMapper, TKeptRanks* pKept);
  using TBlockRanks = TRankedBlock;
  /// Ranks every row of fBlocks (pTotal of them) into fRanks.
  void RankAll(size_t pTotal);
  /// Ranks the rows of [pBegin, pEnd) by pRuler into fRanks; pLater and
  /// pScratch are the caller's buffers. Any thread: the blocks' ranks are
  /// their own.
  void RankBlocks(TNameRuler& pRuler, const TBlockRanks* pBegin, const TBlockRanks* pEnd,
                  std::vector<uint64_t>& pLater, std::vector<uint64_t>& pScratch);

  std::unique_ptr<TNameRuler> fRuler;
  /// Each ranked block and where its rows' ranks begin in fRanks, by block
  /// address; and in the list's order.
  std::vector<TBlockRanks> fBlocks;
  std::vector<TBlockRanks> fOrder;
  /// The ranks of the rows of fBlocks, block after block.
  std::vector<uint32_t> fRanks;
  /// The ranks of the last block asked (nullptr: none), and their count.
  const uint32_t* fLastRanks = nullptr;
  uint32_t fLastRankCount = 0;
  // RankRows's buffers on the GUI thread: the rows met out of the
  // storage's order.
  std::vector<uint64_t> fRefs;
  std::vector<uint64_t> fSorted;
  /// The ranked table, asked for a new ranking at the end when needed.
  std::weak_ptr<IFileDictionary> fFiles;
  const size_t fRows;
  // The last block asked and its index rows (most rows of a block come one
  // after the other).
  const TResultBlock* fLastBlock = nullptr;
  const TMftResultBatch* fLastBatch = nullptr;
  std::string fScratch;
};

} // namespace detail
} // namespace norvane
