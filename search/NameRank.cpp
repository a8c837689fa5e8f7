#include "search/NameRank.h"

#include "concurrency/ThreadUtils.h"
#include "foundation/NaturalOrder.h"
#include "ntfs/IndexTables.h"
#include "search/detail/SerialExecutor.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace norvane {

namespace {

/// One name's place in the ranking's sort: eight bytes of its
/// natural-order key, from the depth the sort has reached, as a number that
/// orders like them (zeros past the key's end), where the whole key lies,
/// and its record.
struct TRankEntry {
  uint64_t Head;
  uint32_t KeyAt;
  uint32_t KeyLength;
  TEntryRef Ref;
  /// The record's place in the ranks.
  uint32_t Slot;
};

uint64_t KeyWord(const char* pKey, size_t pLength, size_t pDepth) noexcept {
  unsigned char bytes[8] = {};
  if (pDepth < pLength)
    std::memcpy(bytes, pKey + pDepth, std::min<size_t>(pLength - pDepth, 8));
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return __builtin_bswap64(word);
}

/// Sorts [pBegin, pEnd), which agree on their keys' first pDepth bytes, by
/// their keys: by eight bytes at a time, then each run that agrees on them
/// by the next eight. Names share long beginnings ("File number 00…"), over
/// which comparing whole keys would read them again at every comparison.
/// Keys are prefix-free and hold a zero only as their last byte, so two
/// keys whose padded words agree where one of them ends are the same key.
void SortByKeyWords(TRankEntry* pBegin, TRankEntry* pEnd, size_t pDepth, const char* pText) {
  for (;;) {
    for (TRankEntry* entry = pBegin; entry != pEnd; ++entry)
      entry->Head = KeyWord(pText + entry->KeyAt, entry->KeyLength, pDepth);
    std::sort(pBegin, pEnd,
              [](const TRankEntry& a, const TRankEntry& b) { return a.Head < b.Head; });
    // The runs that agree on these bytes and go on past them; the last one
    // in this loop rather than a call (a name in many folders is one long run).
    TRankEntry* lastBegin = nullptr;
    TRankEntry* lastEnd = nullptr;
    for (TRankEntry* run = pBegin; run != pEnd;) {
      TRankEntry* runEnd = run + 1;
      while (runEnd != pEnd && runEnd->Head == run->Head)
        ++runEnd;
      if (runEnd - run > 1 && run->KeyLength > pDepth + 8) {
        if (lastBegin)
          SortByKeyWords(lastBegin, lastEnd, pDepth + 8, pText);
        lastBegin = run;
        lastEnd = runEnd;
      }
      run = runEnd;
    }
    if (!lastBegin)
      return;
    pBegin = lastBegin;
    pEnd = lastEnd;
    pDepth += 8;
  }
}

} // namespace

// --- TNameRanking -----------------------------------------------------------------------

std::shared_ptr<const TNameRanking> TNameRanking::Make(IFileDictionary& pFiles) {
  const TEntrySnapshotPtr snapshot = pFiles.CollectLists(nullptr, nullptr);
  const std::shared_ptr<const detail::TEntryArena>& storage = snapshot->GetStorage();
  if (!storage)
    return nullptr;
  const detail::TArenaExtent& extent = snapshot->GetExtent();
  const std::span<const TEntryRef> listed = snapshot->GetAll().GetRefs();

  auto ranking = std::shared_ptr<TNameRanking>(new TNameRanking());
  ranking->fStorage = storage;
  ranking->fStorageKey = storage.get();
  ranking->fTable = &pFiles;
  ranking->fSequence = snapshot->GetSequence();
  ranking->fRankedCount = listed.size();
  ranking->fChunks.resize(extent.Chunks);
  uint32_t records = 0;
  for (uint32_t chunk = 0; chunk < extent.Chunks; ++chunk) {
    TChunk& seen = ranking->fChunks[chunk];
    seen.Records = storage->GetChunkRecords(chunk, extent);
    seen.FirstRank = records;
    records += seen.Records.Count;
  }

  // The records in the order of the storage: their names and places are
  // then read from one end to the other.
  std::vector<uint64_t> refs(listed.size());
  for (size_t i = 0; i < listed.size(); ++i)
    refs[i] = uint64_t{listed[i]} << 32;
  {
    std::vector<uint64_t> scratch;
    SortByRecord(refs, scratch);
  }

  // The natural-order keys of every name, one after another.
  std::string keys;
  keys.reserve(refs.size() * 24);
  std::vector<TRankEntry> entries(refs.size());
  uint32_t lastChunk = UINT32_MAX;
  uint32_t lastRecord = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    const size_t at = keys.size();
    const auto ref = static_cast<TEntryRef>(refs[i] >> 32);
    AppendNaturalKey(storage->NameAt(ref), keys);
    if (keys.size() > UINT32_MAX)
      return nullptr; // four gigabytes of keys: no index is that large
    const uint32_t chunk = ref >> detail::TEntryArena::cOffsetBits;
    const auto offset = static_cast<uint32_t>(ref & (detail::TEntryArena::cMaxChunkSize - 1));
    const TChunk& seen = ranking->fChunks[chunk];
    lastRecord = seen.Records.RecordAt(offset, chunk == lastChunk ? lastRecord : 0);
    lastChunk = chunk;
    entries[i] = {0, static_cast<uint32_t>(at), static_cast<uint32_t>(keys.size() - at), ref,
                  seen.FirstRank + lastRecord};
  }
  if (IsApplicationTerminated())
    return nullptr;
  const char* const text = keys.data();
  SortByKeyWords(entries.data(), entries.data() + entries.size(), 0, text);
  if (IsApplicationTerminated())
    return nullptr;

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
    ranking->fRanks[entry.Slot] = rank;
  }
  ranking->fDistinct.shrink_to_fit();
  return ranking;
}

size_t TNameRanking::BytesHeld() const noexcept {
  return sizeof(*this) + fChunks.capacity() * sizeof(TChunk) +
         fRanks.capacity() * sizeof(uint32_t) + fDistinct.capacity() * sizeof(TEntryRef);
}

void SortByRecord(std::vector<uint64_t>& pRefs, std::vector<uint64_t>& pScratch) {
  pScratch.resize(pRefs.size());
  std::vector<uint32_t> counts(size_t{1} << 16);
  for (const unsigned shift : {32u, 48u}) {
    std::fill(counts.begin(), counts.end(), 0);
    for (const uint64_t ref : pRefs)
      ++counts[(ref >> shift) & 0xFFFF];
    uint32_t at = 0;
    for (uint32_t& slot : counts)
      at += std::exchange(slot, at);
    for (const uint64_t ref : pRefs)
      pScratch[counts[(ref >> shift) & 0xFFFF]++] = ref;
    pRefs.swap(pScratch);
  }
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
    if (!WaitForQuiet())
      return;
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

TNameRanks::~TNameRanks() {
  {
    std::lock_guard lock(fLock);
    fStopping = true;
  }
  fQuietChanged.notify_all();
  fThread.reset(); // waits for the running ranking
}

bool TNameRanks::WaitForQuiet() {
  std::unique_lock lock(fLock);
  for (;;) {
    if (fStopping || IsApplicationTerminated())
      return false;
    const auto quietFrom = fLastSearchEnd + cQuietPeriod;
    if (std::chrono::steady_clock::now() >= quietFrom)
      return true;
    fQuietChanged.wait_until(lock, quietFrom);
  }
}

void TNameRanks::RankAfterSearch(const std::shared_ptr<IFileDictionary>& pFiles) {
  if (!pFiles)
    return;
  std::lock_guard lock(fLock);
  for (const auto& wanted : fWanted)
    if (wanted.lock() == pFiles)
      return;
  fWanted.push_back(pFiles);
}

void TNameRanks::SearchEnded() {
  std::vector<std::weak_ptr<IFileDictionary>> wanted;
  {
    std::lock_guard lock(fLock);
    wanted.swap(fWanted);
    fLastSearchEnd = std::chrono::steady_clock::now();
  }
  fQuietChanged.notify_all();
  for (const auto& files : wanted)
    RankSoon(files.lock());
}

uint64_t TNameRanks::MadeCount() const {
  std::lock_guard lock(fLock);
  return fMade;
}

size_t TNameRanks::BytesHeld() const {
  std::lock_guard lock(fLock);
  size_t bytes = 0;
  for (const auto& ranking : fRankings)
    bytes += ranking->BytesHeld();
  return bytes;
}

void TNameRanks::WaitIdle() {
  std::unique_lock lock(fLock);
  fIdle.wait(lock, [this] { return fQueued == 0; });
}

} // namespace norvane
