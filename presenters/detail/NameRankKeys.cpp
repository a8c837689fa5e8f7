#include "presenters/detail/NameRankKeys.h"

#include "concurrency/ThreadUtils.h"
#include "ntfs/IndexTables.h"
#include "ntfs/MftResultItems.h"
#include "ntfs/NtfsInterfaces.h"
#include "presenters/NodeMapper.h"
#include "platform/Threads.h"
#include "search/NameRank.h"

#include <algorithm>
#include <utility>

namespace norvane::detail {

namespace {

/// Rows of an index below which a missing ranking is not asked for by a
/// sort (the fill's end ranks every index; this is for one that changed
/// much since).
constexpr size_t cRankRowsMinimum = 50'000;

/// Rows below which ranking them on another thread does not pay.
constexpr size_t cRowsPerHelper = 100'000;
size_t gRowsPerHelper = cRowsPerHelper; // GUI thread

std::shared_ptr<IFileDictionary> FilesOf(const TMftResultBatch& pBatch) {
  if (auto root = std::dynamic_pointer_cast<IMftRoot>(pBatch.Root()))
    return root->GetFiles();
  return nullptr;
}

} // namespace

std::unique_ptr<TNameRankKeys> TNameRankKeys::ForSort(const TFolderDataTreeNodeMapper& pMapper,
                                                      TKeptRanks* pKept) {
  // The index storage that holds most rows (a list mostly shows one).
  struct TTally {
    const TEntryArena* Storage;
    const TMftResultBatch* Batch;
    size_t Rows;
  };
  std::vector<TTally> tallies;
  pMapper.ForEachBlock([&](const TResultBlock& pBlock, size_t pRows) {
    const auto* batch = dynamic_cast<const TMftResultBatch*>(&pBlock);
    const TEntryArena* storage = batch ? batch->SharedStorage() : nullptr;
    if (!storage)
      return;
    for (TTally& tally : tallies)
      if (tally.Storage == storage) {
        tally.Rows += pRows;
        return;
      }
    tallies.push_back({storage, batch, pRows});
  });
  const TTally* best = nullptr;
  for (const TTally& tally : tallies)
    if (!best || tally.Rows > best->Rows)
      best = &tally;
  if (!best)
    return nullptr;
  const size_t rows = pMapper.Count();
  std::shared_ptr<const TNameRanking> ranking = TNameRanks::Instance().Find(best->Storage);
  if (!ranking) {
    if (best->Rows >= cRankRowsMinimum)
      TNameRanks::Instance().RankSoon(FilesOf(*best->Batch));
    return nullptr;
  }
  if (best->Rows * 4 < rows * 3)
    return nullptr;
  auto ruler = std::make_unique<TNameRuler>(std::move(ranking));
  if (!ruler->IsValid())
    return nullptr;
  std::unique_ptr<TNameRankKeys> keys(
      new TNameRankKeys(std::move(ruler), FilesOf(*best->Batch), rows));
  keys->RankRows(pMapper, pKept);
  return keys;
}

void TNameRankKeys::SetRowsPerThread(size_t pRows) {
  gRowsPerHelper = pRows == 0 ? cRowsPerHelper : pRows;
}

void TNameRankKeys::RankBlocks(TNameRuler& pRuler, const TBlockRanks* pBegin,
                               const TBlockRanks* pEnd, std::vector<uint64_t>& pLater,
                               std::vector<uint64_t>& pScratch) {
  // Rows whose record lies after the block's last one ranked are ranked at
  // once; the others, (record, place) pairs, are sorted by record and
  // ranked afterwards, all blocks' in one sort: sorting each block on its
  // own cost a counting table per block.
  pLater.clear();
  size_t rows = 0;
  for (const TBlockRanks* block = pBegin; block != pEnd; ++block)
    rows += block->Count;
  pLater.reserve(rows);
  for (const TBlockRanks* block = pBegin; block != pEnd; ++block) {
    const auto& batch = static_cast<const TMftResultBatch&>(*block->Block);
    uint32_t* const ranks = fRanks.data() + block->First;
    TEntryRef last = 0;
    for (uint32_t row = 0; row < block->Count; ++row) {
      TEntryRef ref = 0;
      if (!batch.SharedRecord(row, ref))
        continue;
      if (ref >= last) {
        last = ref;
        ranks[row] = pRuler.RankOf(ref);
      } else {
        pLater.push_back(uint64_t{ref} << 32 | (block->First + row));
      }
    }
  }
  if (!pLater.empty()) {
    SortByRecord(pLater, pScratch);
    for (const uint64_t ref : pLater)
      fRanks[static_cast<uint32_t>(ref)] = pRuler.RankOf(static_cast<TEntryRef>(ref >> 32));
  }
}

void TNameRankKeys::RankRows(const TFolderDataTreeNodeMapper& pMapper, TKeptRanks* pKept) {
  const TEntryArena* const storage = fRuler->StorageKey();
  size_t total = 0;
  pMapper.ForEachBlock([&](const TResultBlock& pBlock, size_t) {
    if (const auto* batch = dynamic_cast<const TMftResultBatch*>(&pBlock);
        batch && batch->SharedStorage() == storage) {
      fBlocks.push_back({&pBlock, total, batch->Count()});
      total += batch->Count();
    }
  });
  fOrder = fBlocks;
  if (pKept && pKept->fRanking.lock() == fRuler->Ranking() && pKept->fOrder == fOrder &&
      pKept->fRanks.size() == total &&
      std::none_of(pKept->fAlive.begin(), pKept->fAlive.end(),
                   [](const std::weak_ptr<const TResultBlock>& pBlock) { return pBlock.expired(); })) {
    fRanks = std::move(pKept->fRanks);
    pKept->fOrder.clear();
  } else {
    RankAll(total);
  }
  // Looked up by block address on each change of block.
  std::sort(fBlocks.begin(), fBlocks.end(),
            [](const TBlockRanks& a, const TBlockRanks& b) { return a.Block < b.Block; });
}

void TNameRankKeys::Keep(TKeptRanks& pKept) {
  pKept.fRanking = fRuler->Ranking();
  pKept.fAlive.clear();
  for (const TBlockRanks& block : fOrder)
    pKept.fAlive.push_back(block.Block->weak_from_this());
  pKept.fOrder = std::move(fOrder);
  pKept.fRanks = std::move(fRanks);
  fBlocks.clear();
  fLastBlock = nullptr;
  fLastRanks = nullptr;
  fLastRankCount = 0;
}

void TNameRankKeys::RankAll(size_t pTotal) {
  const size_t total = pTotal;
  fRanks.assign(total, TNameRanking::cNoRank);
  // A million rows take tens of milliseconds on one processor while the
  // user waits for the list: consecutive runs of blocks are ranked on
  // several, each with its own ruler (a ruler keeps where it looked last).
  const size_t parts = std::clamp<size_t>(total / gRowsPerHelper, 1,
                                          static_cast<size_t>(std::max(1, ProcessorCount())));
  if (parts == 1) {
    RankBlocks(*fRuler, fBlocks.data(), fBlocks.data() + fBlocks.size(), fRefs, fSorted);
  } else {
    // Blocks up to each part's share of the rows.
    std::vector<const TBlockRanks*> bounds{fBlocks.data()};
    const TBlockRanks* const last = fBlocks.data() + fBlocks.size();
    size_t rowsBefore = 0;
    for (size_t part = 0; part < parts; ++part) {
      const size_t until = total * (part + 1) / parts;
      const TBlockRanks* end = bounds.back();
      while (end != last && (part + 1 == parts || rowsBefore < until))
        rowsBefore += (end++)->Count;
      bounds.push_back(end);
    }
    const std::shared_ptr<const TNameRanking>& ranking = fRuler->Ranking();
    RunOnThreads(static_cast<unsigned>(parts), [&](unsigned pPart) {
      TNameRuler ruler(ranking);
      std::vector<uint64_t> refs;
      std::vector<uint64_t> sorted;
      RankBlocks(ruler, bounds[pPart], bounds[pPart + 1], refs, sorted);
    });
  }
}

TNameRankKeys::TNameRankKeys(std::unique_ptr<TNameRuler> pRuler,
                             std::shared_ptr<IFileDictionary> pFiles, size_t pRows)
    : fRuler(std::move(pRuler)), fFiles(pFiles), fRows(pRows) {}

TNameRankKeys::~TNameRankKeys() {
  // Entries changed or added since the ranking are placed one by one; once
  // they are many, a new ranking pays.
  if (fRuler->PlacedCount() * 16 > fRows)
    if (std::shared_ptr<IFileDictionary> files = fFiles.lock())
      TNameRanks::Instance().RankSoon(files);
}

void TNameRankKeys::AppendKey(bool pFolder, uint64_t pRank, std::string& pKey) {
  // Folders first, as the names' own keys have it.
  char key[9];
  key[0] = pFolder ? '\0' : '\1';
  for (int i = 0; i < 8; ++i)
    key[1 + i] = static_cast<char>(pRank >> (56 - 8 * i));
  pKey.append(key, sizeof key);
}

void TNameRankKeys::AppendRowKey(TResultBlock& pBlock, uint32_t pRow, std::string& pKey) {
  if (&pBlock != fLastBlock) {
    fLastBlock = &pBlock;
    fLastBatch = dynamic_cast<const TMftResultBatch*>(&pBlock);
    fLastRanks = nullptr;
    fLastRankCount = 0;
    const auto at = std::lower_bound(
        fBlocks.begin(), fBlocks.end(), &pBlock,
        [](const TBlockRanks& pRanked, const TResultBlock* pKey) { return pRanked.Block < pKey; });
    if (at != fBlocks.end() && at->Block == &pBlock) {
      fLastRanks = fRanks.data() + at->First;
      fLastRankCount = at->Count;
    }
  }
  const std::string_view name = pBlock.Name(pRow);
  bool folder = pBlock.IsFolder(pRow);
  if (IHierarchicalObject* made = pBlock.MadeItem(pRow)) {
    // What was set on the item counts: its name ranks only while it is the
    // record's.
    if (made->GetObjectNameView(fScratch) != name) {
      AppendItemKey(*made, pKey);
      return;
    }
    folder = made->IsFolder();
  }
  if (pRow < fLastRankCount) {
    if (const uint32_t rank = fLastRanks[pRow]; rank != TNameRanking::cNoRank) {
      AppendKey(folder, 2 * uint64_t{rank} + 1, pKey);
      return;
    }
  }
  TEntryRef ref = 0;
  const TEntryArena* storage = fLastBatch ? fLastBatch->SharedRecord(pRow, ref) : nullptr;
  AppendKey(folder, storage ? fRuler->KeyOf(storage, ref, name) : fRuler->KeyOfName(name), pKey);
}

void TNameRankKeys::AppendItemKey(IHierarchicalObject& pItem, std::string& pKey) {
  const std::string_view name = pItem.GetObjectNameView(fScratch);
  AppendKey(pItem.IsFolder(), fRuler->KeyOfName(name), pKey);
}

} // namespace norvane::detail
