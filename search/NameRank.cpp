#include "search/NameRank.h"

#include "concurrency/ThreadUtils.h"
#include "foundation/NaturalOrder.h"
#include "ntfs/IndexTables.h"
#include "search/detail/SerialExecutor.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace norvane {

namespace {

/// One name's place in the ranking's sort: the first eight bytes of its
/// natural-order key as a number that orders like them, where the whole key
/// lies, and its record.
struct TRankEntry {
  uint64_t Head;
  uint32_t KeyAt;
  uint32_t KeyLength;
  TEntryRef Ref;
};

uint64_t KeyHead(const char* pKey, size_t pLength) noexcept {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, pKey, std::min<size_t>(pLength, 8));
  uint64_t head = 0;
  for (const unsigned char byte : bytes)
    head = head << 8 | byte;
  return head;
}

} // namespace

// --- TNameRanking -----------------------------------------------------------------------

std::shared_ptr<const TNameRanking> TNameRanking::Make(IFileDictionary& pFiles) {
  const TEntrySnapshotPtr snapshot = pFiles.CollectLists(nullptr, nullptr);
  const std::shared_ptr<const detail::TEntryArena>& storage = snapshot->GetStorage();
  if (!storage)
    return nullptr;
  const detail::TArenaExtent& extent = snapshot->GetExtent();
  const std::span<const TEntryRef> refs = snapshot->GetAll().GetRefs();

  // The natural-order keys of every name, one after another.
  std::string keys;
  keys.reserve(refs.size() * 24);
  std::vector<TRankEntry> entries(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    const size_t at = keys.size();
    AppendNaturalKey(storage->NameAt(refs[i]), keys);
    if (keys.size() > UINT32_MAX)
      return nullptr; // four gigabytes of keys: no index is that large
    entries[i] = {KeyHead(keys.data() + at, keys.size() - at), static_cast<uint32_t>(at),
                  static_cast<uint32_t>(keys.size() - at), refs[i]};
  }
  if (IsApplicationTerminated())
    return nullptr;
  const char* const text = keys.data();
  std::sort(entries.begin(), entries.end(), [text](const TRankEntry& a, const TRankEntry& b) {
    if (a.Head != b.Head)
      return a.Head < b.Head;
    // Equal heads: both keys go on past eight bytes or are equal (a key
    // that ends within them ends in its mark, which no longer key has there).
    const uint32_t shorter = std::min(a.KeyLength, b.KeyLength);
    if (shorter <= 8)
      return a.KeyLength < b.KeyLength;
    const int order = std::memcmp(text + a.KeyAt + 8, text + b.KeyAt + 8, shorter - 8);
    return order != 0 ? order < 0 : a.KeyLength < b.KeyLength;
  });
  if (IsApplicationTerminated())
    return nullptr;

  auto ranking = std::shared_ptr<TNameRanking>(new TNameRanking());
  ranking->fStorage = storage;
  ranking->fStorageKey = storage.get();
  ranking->fTable = &pFiles;
  ranking->fSequence = snapshot->GetSequence();
  ranking->fRankedCount = refs.size();
  ranking->fChunks.resize(extent.Chunks);
  uint32_t records = 0;
  for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk) {
    TChunk& seen = ranking->fChunks[chunk];
    seen.Records = storage->GetChunkRecords(chunk, extent);
    seen.FirstRank = records;
    records += seen.Records.Count;
  }
  ranking->fRanks.assign(records, cNoRank);
  uint32_t rank = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TRankEntry& entry = entries[i];
    if (i > 0) {
      const TRankEntry& before = entries[i - 1];
      // The key holds the name's own bytes: equal keys, identical names.
      const bool same = before.KeyLength == entry.KeyLength &&
                        std::memcmp(text + before.KeyAt, text + entry.KeyAt, entry.KeyLength) == 0;
      if (!same)
        ++rank;
    }
    if (ranking->fDistinct.size() == rank)
      ranking->fDistinct.push_back(entry.Ref);
    const uint32_t chunk = entry.Ref >> detail::TEntryArena::cOffsetBits;
    const auto offset = static_cast<uint32_t>(entry.Ref & (detail::TEntryArena::cMaxChunkSize - 1));
    const TChunk& seen = ranking->fChunks[chunk];
    ranking->fRanks[seen.FirstRank + seen.Records.RecordAt(offset)] = rank;
  }
  ranking->fDistinct.shrink_to_fit();
  return ranking;
}

size_t TNameRanking::BytesHeld() const noexcept {
  return sizeof(*this) + fChunks.capacity() * sizeof(TChunk) +
         fRanks.capacity() * sizeof(uint32_t) + fDistinct.capacity() * sizeof(TEntryRef);
}

// --- TNameRuler -------------------------------------------------------------------------

TNameRuler::TNameRuler(std::shared_ptr<const TNameRanking> pRanking)
    : fRanking(std::move(pRanking)), fStorage(fRanking ? fRanking->Storage() : nullptr) {}

uint32_t TNameRuler::RankOf(TEntryRef pRef) {
  const uint32_t chunk = pRef >> detail::TEntryArena::cOffsetBits;
  const auto offset = static_cast<uint32_t>(pRef & (detail::TEntryArena::cMaxChunkSize - 1));
  if (chunk >= fRanking->fChunks.size())
    return TNameRanking::cNoRank;
  const TNameRanking::TChunk& seen = fRanking->fChunks[chunk];
  const detail::TChunkRecords& records = seen.Records;
  if (records.Count == 0 || offset >= records.Used)
    return TNameRanking::cNoRank; // written after the ranking (Used counts the header)
  const uint32_t from = chunk == fLastChunk && offset >= fLastOffset ? fLastRecord : 0;
  const uint32_t record = records.RecordAt(offset, from);
  if (records.Start(record) != offset)
    return TNameRanking::cNoRank; // no record begins there
  fLastChunk = chunk;
  fLastOffset = offset;
  fLastRecord = record;
  return fRanking->fRanks[seen.FirstRank + record];
}

uint64_t TNameRuler::KeyOfName(std::string_view pName) const {
  const std::vector<TEntryRef>& distinct = fRanking->fDistinct;
  // The first ranked name not before pName.
  size_t low = 0;
  size_t high = distinct.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (CompareTextNatural(fStorage->NameAt(distinct[middle]), pName) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  if (low < distinct.size() && fStorage->NameAt(distinct[low]) == pName)
    return 2 * static_cast<uint64_t>(low) + 1;
  return 2 * static_cast<uint64_t>(low);
}

uint64_t TNameRuler::KeyOf(const detail::TEntryArena* pStorage, TEntryRef pRef,
                           std::string_view pName) {
  if (pStorage == fRanking->fStorageKey) {
    if (const uint32_t rank = RankOf(pRef); rank != TNameRanking::cNoRank)
      return 2 * static_cast<uint64_t>(rank) + 1;
  }
  ++fPlaced;
  return KeyOfName(pName);
}

// --- TNameRanks -------------------------------------------------------------------------

TNameRanks::TNameRanks() : fThread(std::make_unique<detail::TSerialExecutor>("NameRanks")) {}

TNameRanks& TNameRanks::Instance() {
  static TNameRanks ranks;
  return ranks;
}

std::shared_ptr<const TNameRanking> TNameRanks::Find(const detail::TEntryArena* pStorage) {
  std::lock_guard lock(fLock);
  for (const auto& ranking : fRankings)
    if (ranking->StorageKey() == pStorage && !ranking->fStorage.expired())
      return ranking;
  return nullptr;
}

void TNameRanks::Keep(const std::shared_ptr<const TNameRanking>& pRanking) {
  std::lock_guard lock(fLock);
  ++fMade;
  // One ranking per storage, the newest; none of a storage that is gone.
  std::erase_if(fRankings, [&](const std::shared_ptr<const TNameRanking>& pOld) {
    return pOld->fStorage.expired() || pOld->StorageKey() == pRanking->StorageKey() ||
           pOld->fTable == pRanking->fTable;
  });
  fRankings.push_back(pRanking);
}

std::shared_ptr<const TNameRanking> TNameRanks::Rank(IFileDictionary& pFiles) {
  std::shared_ptr<const TNameRanking> ranking = TNameRanking::Make(pFiles);
  if (ranking)
    Keep(ranking);
  return ranking;
}

void TNameRanks::RankSoon(const std::shared_ptr<IFileDictionary>& pFiles) {
  if (!pFiles)
    return;
  {
    std::lock_guard lock(fLock);
    ++fQueued;
  }
  std::weak_ptr<IFileDictionary> weakFiles = pFiles;
  const bool posted = fThread->Post([this, weakFiles] {
    // Counted out however the ranking ends (a failure goes on to the
    // executor's exception handler).
    struct TDone {
      TNameRanks& Ranks;
      ~TDone() {
        std::lock_guard lock(Ranks.fLock);
        --Ranks.fQueued;
        Ranks.fIdle.notify_all();
      }
    } done{*this};
    if (std::shared_ptr<IFileDictionary> files = weakFiles.lock()) {
      // Ranked as it is now already: a second request queued meanwhile.
      bool current = false;
      {
        std::lock_guard lock(fLock);
        for (const auto& ranking : fRankings)
          current = current || (ranking->fTable == files.get() && !ranking->fStorage.expired() &&
                                ranking->Sequence() == files->GetSequence());
      }
      if (!current && !IsApplicationTerminated())
        Rank(*files);
    }
  });
  if (!posted) {
    std::lock_guard lock(fLock);
    --fQueued;
    fIdle.notify_all();
  }
}

uint64_t TNameRanks::MadeCount() const {
  std::lock_guard lock(fLock);
  return fMade;
}

void TNameRanks::WaitIdle() {
  std::unique_lock lock(fLock);
  fIdle.wait(lock, [this] { return fQueued == 0; });
}

} // namespace norvane
