// The three index tables: reference lists over the entry arena, snapshots
// made under the shared lock, changes as new records, notifications after
// the lock is released.
#include "ntfs/IndexTables.h"

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/Threads.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utf8proc.h>

namespace norvane {

// ---------------------------------------------------------------------------
// Views and snapshots

void TMftEntryView::ToItemData(TMftItemData& pItem) const {
  pItem.MftFileSizeData.Size = Size;
  pItem.MftFileSizeData.SizeOnDisk = SizeOnDisk;
  pItem.MftFileSizeData.ADSSizeOnDisk = ADSSizeOnDisk;
  pItem.NumberOfHardlinks = NumberOfHardlinks;
  TMftCommonHardlinkData& common = pItem.MftHardlinkData.MftCommonHardlinkData;
  common.CreationDate = CreationDate;
  common.LastChangeDate = LastChangeDate;
  common.LastAccessDate = LastAccessDate;
  common.MftRecordNumber = MftRecordNumber;
  common.Attributes = Attributes;
  TMftUniqueHardlinkData& unique = pItem.MftHardlinkData.MftUniqueHardlinkData;
  unique.ParentFRN = ParentFRN;
  unique.DOSName = DOSName;
  unique.Name.assign(Name);
}

TMftItemData TMftEntryView::ToItemData() const {
  TMftItemData item;
  ToItemData(item);
  return item;
}

TMftHardlinkData TMftEntryView::ToHardlinkData() const {
  TMftHardlinkData folder;
  folder.MftCommonHardlinkData.CreationDate = CreationDate;
  folder.MftCommonHardlinkData.LastChangeDate = LastChangeDate;
  folder.MftCommonHardlinkData.LastAccessDate = LastAccessDate;
  folder.MftCommonHardlinkData.MftRecordNumber = MftRecordNumber;
  folder.MftCommonHardlinkData.Attributes = Attributes;
  folder.MftUniqueHardlinkData.ParentFRN = ParentFRN;
  folder.MftUniqueHardlinkData.DOSName = DOSName;
  folder.MftUniqueHardlinkData.Name.assign(Name);
  return folder;
}

int64_t TEntryList::ListKeyOf(size_t pIndex) const noexcept {
  if (fKeys.empty())
    return fKey;
  // fStarts[i] is where list i begins; the entry lies in the last list that
  // begins at or before it (an empty list begins where the next one does).
  const auto next = std::upper_bound(fStarts.begin(), fStarts.end(), pIndex);
  return fKeys[static_cast<size_t>(next - fStarts.begin()) - 1];
}

size_t TEntryList::ListIndexOf(size_t pIndex, size_t pHint) const noexcept {
  // fStarts[i] is where list i begins and fStarts[i + 1] where it ends.
  size_t list = pHint;
  for (int step = 0; step < 4 && list != SIZE_MAX && list > 0 && fStarts[list] > pIndex; ++step)
    --list; // the lists just before (empty ones end where they begin)
  if (list >= fKeys.size() || fStarts[list] > pIndex || fStarts[list + 1] <= pIndex) {
    const auto next = std::upper_bound(fStarts.begin(), fStarts.end(), pIndex);
    list = static_cast<size_t>(next - fStarts.begin()) - 1;
  }
  return list;
}

TEntryList TEntryList::ListAt(size_t pIndex, size_t& pBegin, size_t& pEnd, size_t& pList) const {
  if (fKeys.empty()) {
    pBegin = 0;
    pEnd = size();
    pList = 0;
    return TEntryList(nullptr, fArena, fRefs, fKey);
  }
  const size_t list = ListIndexOf(pIndex, pList);
  pList = list;
  pBegin = fStarts[list];
  pEnd = list + 1 < fStarts.size() ? fStarts[list + 1] : size();
  return TEntryList(nullptr, fArena, fRefs.subspan(pBegin, pEnd - pBegin), fKeys[list]);
}

TMftEntryView TEntryList::GetEntry(size_t pIndex) const noexcept {
  TMftEntryView view;
  fArena->Decode(
      fRefs[pIndex],
      fArena->GetParentKind() == detail::TEntryArena::TParent::FromList ? ListKeyOf(pIndex) : -1,
      view);
  return view;
}

TMftEntryView TEntryList::GetListedFields(size_t pIndex) const noexcept {
  TMftEntryView view;
  fArena->DecodeListed(
      fRefs[pIndex],
      fArena->GetParentKind() == detail::TEntryArena::TParent::FromList ? ListKeyOf(pIndex) : -1,
      view);
  return view;
}

TMftEntryView TEntryList::GetListedFields(size_t pIndex, size_t& pList) const noexcept {
  int64_t key = fKey;
  if (!fKeys.empty()) {
    pList = ListIndexOf(pIndex, pList);
    key = fKeys[pList];
  }
  TMftEntryView view;
  fArena->DecodeListed(fRefs[pIndex],
                       fArena->GetParentKind() == detail::TEntryArena::TParent::FromList ? key : -1,
                       view);
  return view;
}

std::shared_ptr<const detail::TEntryArena> TEntryList::ShareStorage() const noexcept {
  if (!fOwner || fOwner->GetStorage().get() != fArena)
    return nullptr;
  return fOwner->GetStorage();
}

TMftItemData TEntryList::GetItem(size_t pIndex) const {
  return GetEntry(pIndex).ToItemData();
}

std::vector<TMftItemData> TEntryList::ToItemData() const {
  std::vector<TMftItemData> items(fRefs.size());
  for (size_t i = 0; i < fRefs.size(); ++i)
    GetEntry(i).ToItemData(items[i]);
  return items;
}

std::vector<std::vector<TMftItemData>> TEntrySnapshot::ToItemDataLists() const {
  std::vector<std::vector<TMftItemData>> lists;
  lists.reserve(GetListCount());
  for (size_t i = 0; i < GetListCount(); ++i)
    lists.push_back(GetList(i).ToItemData());
  return lists;
}

// ---------------------------------------------------------------------------
// Names

namespace {

/// pText with full Unicode case folding, one code point per element; a byte
/// that is not valid UTF-8 becomes a value above the Unicode range, so it
/// only equals the same byte.
void FoldName(std::string_view pText, std::u32string& pOut) {
  pOut.clear();
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(pText.data());
  utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(pText.size());
  while (remaining > 0) {
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t length = utf8proc_iterate(p, remaining, &codePoint);
    if (length <= 0 || codePoint < 0) {
      pOut.push_back(static_cast<char32_t>(0x110000 + *p));
      ++p;
      --remaining;
      continue;
    }
    utf8proc_int32_t folded[8];
    int boundClass = 0;
    const utf8proc_ssize_t count =
        utf8proc_decompose_char(codePoint, folded, 8, UTF8PROC_CASEFOLD, &boundClass);
    if (count <= 0 || count > 8) {
      pOut.push_back(static_cast<char32_t>(codePoint));
    } else {
      for (utf8proc_ssize_t i = 0; i < count; ++i)
        pOut.push_back(static_cast<char32_t>(folded[i]));
    }
    p += length;
    remaining -= length;
  }
}

/// Index of the last entry of pRefs named pName exactly, else of the last
/// that matches with case folding; −1 when none.
ptrdiff_t FindByName(const detail::TEntryArena& pArena, std::span<const TEntryRef> pRefs,
                     std::string_view pName) {
  for (size_t i = pRefs.size(); i-- > 0;)
    if (pArena.NameAt(pRefs[i]) == pName)
      return static_cast<ptrdiff_t>(i);
  std::u32string wanted, candidate;
  FoldName(pName, wanted);
  for (size_t i = pRefs.size(); i-- > 0;) {
    FoldName(pArena.NameAt(pRefs[i]), candidate);
    if (candidate == wanted)
      return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

/// Index of the first entry of pRefs named pName exactly (and, when
/// pRecordNumber is not −2, with that record number); −1 when none.
ptrdiff_t FindExact(const detail::TEntryArena& pArena, std::span<const TEntryRef> pRefs,
                    int64_t pListKey, std::string_view pName, int64_t pRecordNumber = -2) {
  for (size_t i = 0; i < pRefs.size(); ++i) {
    if (pArena.NameAt(pRefs[i]) != pName)
      continue;
    if (pRecordNumber != -2) {
      TMftEntryView view;
      pArena.Decode(pRefs[i], pListKey, view);
      if (view.MftRecordNumber != pRecordNumber)
        continue;
    }
    return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

// Allocator estimate for the memory figures: a heap block carries about 16
// bytes of bookkeeping.
constexpr size_t cHeapBlockOverhead = 16;

/// Copies every reference's record into a new arena; pRefs receive the new
/// references only when all copies succeeded. The new arena, or nullptr when
/// memory ran out (reported; the old storage stays in use).
template <typename TForEachRef>
std::shared_ptr<detail::TEntryArena> CopyLiveRecords(const detail::TEntryArena& pOld, size_t pCount,
                                                     TForEachRef&& pForEachRef) {
  try {
    auto fresh = std::make_shared<detail::TEntryArena>(pOld.GetParentKind());
    fresh->TakeCodesOf(pOld);
    std::vector<TEntryRef> copies;
    copies.reserve(pCount);
    pForEachRef([&](TEntryRef& pRef) { copies.push_back(fresh->CopyFrom(pOld, pRef)); });
    size_t next = 0;
    pForEachRef([&](TEntryRef& pRef) { pRef = copies[next++]; });
    return fresh;
  } catch (const std::bad_alloc&) {
    WriteMessage("Index table: no memory to reclaim the storage of changed entries",
                 TMessageLevel::mlWarning);
    return nullptr;
  }
}

} // namespace

bool SameNameFolded(std::string_view pA, std::string_view pB) {
  if (pA == pB)
    return true;
  std::u32string a, b;
  FoldName(pA, a);
  FoldName(pB, b);
  return a == b;
}

// ---------------------------------------------------------------------------
// TFileDictionary

TFileDictionary::TFileDictionary(size_t pCapacity)
    : fExpectedLists(pCapacity),
      fArena(std::make_shared<detail::TEntryArena>(detail::TEntryArena::TParent::FromList)),
      fItemDataObservers(std::make_shared<TMftItemDataObservable>()) {}

void TFileDictionary::ReserveExpectedLists() {
  TWriteLock lock(fLock);
  LockedReserveExpectedLists();
}

void TFileDictionary::LockedReserveLists() noexcept {
  const size_t expected = std::exchange(fExpectedLists, 0);
  fLastList = nullptr;
  try {
    fLists.reserve(expected);
  } catch (const std::bad_alloc&) {
    // The table grows as lists come.
  }
}

TFileDictionary::~TFileDictionary() {
  TFileDictionary::Dispose();
  // Blocks of long lists are the heap's; the pool frees the others.
  for (auto&& [folder, list] : fLists)
    list.Release(fListPool);
}

void TFileDictionary::Dispose() {
  fItemDataObservers->Dispose();
}

ptrdiff_t TFileDictionary::LockedFind(const TRefList& pList, std::string_view pName) const {
  return FindByName(*fArena, pList, pName);
}

std::shared_ptr<detail::TEntryArena> TFileDictionary::LockedCompactIfWasteful() {
  // A fill's writers write records for this storage: it stays.
  if (!fArena->IsWasteful() || fArena->HasChunkWriters())
    return nullptr;
  std::shared_ptr<detail::TEntryArena> fresh =
      CopyLiveRecords(*fArena, static_cast<size_t>(fFileCount.load()), [this](auto&& pVisit) {
        for (auto&& [folder, list] : fLists)
          for (TEntryRef& ref : list)
            pVisit(ref);
      });
  if (fresh)
    fArena.swap(fresh);
  return fresh;
}

TFileDictionary::TRefList& TFileDictionary::LockedListOf(int64_t pParent) {
  if (!fLastList || fLastParent != pParent) {
    fLastList = nullptr;
    fLastList = &fLists.try_emplace(pParent).first->second;
    fLastParent = pParent;
  }
  return *fLastList;
}

uint64_t TFileDictionary::LockedCountAdded(bool pGrew) {
  fFileCount.fetch_add(1, std::memory_order_acq_rel);
  if (pGrew)
    LockedCompactListsIfWasteful();
  return ++fSequence;
}

uint64_t TFileDictionary::LockedAdd(const TMftItemData& pItem) {
  TRefList& list = LockedListOf(pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN);
  // Room first, so that the reference can be stored once the record is
  // written.
  const bool grows = list.size() == list.capacity();
  list.ReserveOneMore(fListPool);
  list.push_back_reserved(fArena->Append(pItem));
  return LockedCountAdded(grows);
}

std::unique_ptr<detail::TEntryChunkWriter> TFileDictionary::MakeChunkWriter() {
  TWriteLock lock(fLock);
  return std::make_unique<detail::TEntryChunkWriter>(fArena);
}

namespace {
void CheckWriterStorage(const detail::TEntryChunkWriter& pWriter,
                        const std::shared_ptr<detail::TEntryArena>& pArena) {
  if (pWriter.Arena() != pArena)
    throw EInvalidOperation("The index table's storage changed while a fill wrote for it");
}
} // namespace

void TFileDictionary::AddWrittenItems(detail::TEntryChunkWriter& pWriter,
                                      std::span<const TWrittenEntry> pEntries, uint32_t pMask,
                                      uint32_t pKind) {
  // As AddItems: the lists' slots and ends asked for ahead of their turn.
  constexpr size_t cSlotAhead = 16;
  constexpr size_t cListAhead = 8;
  // The list each of the next cListAhead entries goes to, as the look-up
  // that asked for its end found it (nullptr: none, or the folder of the
  // entry before): the entry's turn takes it from here rather than look it
  // up again. A new folder's list may move every list: a list found before
  // the table held fLists.size() lists now is looked up again.
  struct TFound {
    TRefList* List = nullptr;
    size_t Lists = 0;
  };
  constexpr size_t cFoundSlots = 16;
  static_assert(cFoundSlots > cListAhead && std::has_single_bit(cFoundSlots));
  std::array<TFound, cFoundSlots> found{};
  // A fill hands a folder's files over in runs: the slot and the list end
  // of an entry of the same folder as the one before are already on their
  // way.
  const auto sameParent = [&](size_t pIndex) {
    return pIndex > 0 && pEntries[pIndex].Parent == pEntries[pIndex - 1].Parent;
  };
  const auto prefetchListEnd = [&](size_t pIndex) {
    TFound& slot = found[pIndex & (cFoundSlots - 1)];
    slot.List = nullptr;
    if (sameParent(pIndex))
      return;
    if (TRefList* found = fLists.FindValue(pEntries[pIndex].Parent)) {
      TRefList& list = *found;
      slot = {&list, fLists.size()};
      constexpr size_t cPerLine = 64 / sizeof(TEntryRef);
      const size_t from = list.size() < list.capacity() ? list.size() : 0;
      for (size_t i = from; i <= list.size(); i += cPerLine)
        detail::PrefetchLine(list.data() + i);
    }
  };
  uint64_t first = 0;
  std::exception_ptr refused;
  std::vector<std::pair<size_t, TEntryRef>> told; // (entry, reference), for observers
  std::shared_ptr<const detail::TEntryArena> arena;
  {
    TWriteLock lock(fLock);
    CheckWriterStorage(pWriter, fArena);
    LockedReserveExpectedLists();
    arena = fArena;
    const bool observed = fItemDataObservers->GetCount() > 0;
    for (size_t i = 0; i < std::min(cSlotAhead, pEntries.size()); ++i)
      fLists.Prefetch(pEntries[i].Parent);
    for (size_t i = 0; i < std::min(cListAhead, pEntries.size()); ++i)
      prefetchListEnd(i);
    // Counted once for the whole batch (as many additions one by one would
    // count; readers of the count take no lock and see it at the end).
    first = fSequence + 1;
    uint64_t added = 0;
    try {
      for (size_t i = 0; i < pEntries.size(); ++i) {
        if (i + cSlotAhead < pEntries.size() && !sameParent(i + cSlotAhead))
          fLists.Prefetch(pEntries[i + cSlotAhead].Parent);
        // The entry's own look-up first: the one ahead may overwrite its
        // slot.
        const TFound here = found[i & (cFoundSlots - 1)];
        if (i + cListAhead < pEntries.size())
          prefetchListEnd(i + cListAhead);
        const TWrittenEntry& entry = pEntries[i];
        if ((entry.Kind & pMask) != pKind)
          continue;
        const TEntryRef ref = pWriter.GlobalRef(entry.Ref);
        TRefList* list = here.List;
        if (list == nullptr || here.Lists != fLists.size())
          list = &LockedListOf(entry.Parent);
        // Most appends find room; a list that grows may move the pool's
        // blocks, never the lists themselves. No compaction here: the
        // writer's chunks keep the table from it while a fill writes.
        if (list->size() < list->capacity())
          list->push_back_reserved(ref);
        else
          list->push_back(ref, fListPool);
        ++added;
        if (observed)
          told.emplace_back(i, ref);
      }
    } catch (...) {
      refused = std::current_exception();
    }
    fSequence += added;
    fFileCount.fetch_add(added, std::memory_order_acq_rel);
  }
  for (size_t k = 0; k < told.size(); ++k) {
    TMftEntryView view;
    arena->Decode(told[k].second, pEntries[told[k].first].Parent, view);
    fItemDataObservers->NotifyObservers(view.ToItemData(), TElementOperation::tvoAdd, first + k);
  }
  if (refused)
    std::rethrow_exception(refused);
}

void TFileDictionary::DropWritten(detail::TEntryChunkWriter& pWriter, TEntryRef pRef) {
  TWriteLock lock(fLock);
  CheckWriterStorage(pWriter, fArena);
  fArena->MarkDead(pWriter.GlobalRef(pRef));
}

void TFileDictionary::CompactLists() {
  TWriteLock lock(fLock);
  LockedCompactLists();
}

size_t TFileDictionary::BytesToCompactLists() const {
  TReadLock lock(fLock);
  // The blocks the lists hold: the pool's less what no list holds.
  return fListPool.IsWasteful() ? fListPool.AllocatedBytes() - fListPool.FreeBytes() : 0;
}

void TFileDictionary::LockedCompactListsIfWasteful() noexcept {
  // A fill in ranges compacts while its writer waits for a range instead.
  if (!fArena->HasChunkWriters())
    LockedCompactLists();
}

void TFileDictionary::LockedCompactLists() noexcept {
  if (!fListPool.IsWasteful())
    return;
  // The new blocks first, so that a failure leaves every list as it was;
  // then the copies, which cannot fail. The map does not change in between,
  // so both passes meet the lists in the same order.
  const auto pooled = [](const TRefList& pList) {
    return pList.OnHeap() && pList.capacity() <= detail::TListPool::cMaxPooled;
  };
  detail::TListPool fresh;
  std::vector<TEntryRef*> blocks;
  try {
    blocks.reserve(fLists.size());
    for (auto&& [folder, list] : fLists)
      if (pooled(list))
        blocks.push_back(static_cast<TEntryRef*>(fresh.Allocate(list.capacity())));
  } catch (const std::bad_alloc&) {
    return; // the lists keep the old pool
  }
  size_t next = 0;
  for (auto&& [folder, list] : fLists)
    if (pooled(list))
      list.MoveToBlock(blocks[next++]);
  fListPool.Swap(fresh);
}

void TFileDictionary::AddItem(const TMftItemData& pItem) {
  uint64_t sequence;
  {
    TWriteLock lock(fLock);
    LockedReserveExpectedLists();
    sequence = LockedAdd(pItem);
  }
  fItemDataObservers->NotifyObservers(pItem, TElementOperation::tvoAdd, sequence);
}

void TFileDictionary::AddItems(std::span<const TMftItemData> pItems) {
  // A fill's files come spread over many folders, so each addition meets
  // its list's slot, its list's end (all of a full list, which it copies
  // as it grows) and its name out of the cache. They are asked for in two
  // steps ahead of their turn: the slot and the name first, then (with the
  // slot at hand) the list.
  constexpr size_t cSlotAhead = 16;
  constexpr size_t cListAhead = 8;
  const auto parentOf = [&](size_t pIndex) {
    return pItems[pIndex].MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
  };
  const auto prefetchSlot = [&](size_t pIndex) {
    fLists.Prefetch(parentOf(pIndex));
    detail::PrefetchLine(pItems[pIndex].MftHardlinkData.MftUniqueHardlinkData.Name.data());
  };
  const auto prefetchListEnd = [&](size_t pIndex) {
    if (auto found = fLists.find(parentOf(pIndex)); found != fLists.end()) {
      const TRefList& list = (*found).second;
      constexpr size_t cPerLine = 64 / sizeof(TEntryRef);
      const size_t from = list.size() < list.capacity() ? list.size() : 0;
      for (size_t i = from; i <= list.size(); i += cPerLine)
        detail::PrefetchLine(list.data() + i);
    }
  };
  size_t added = 0;
  uint64_t first = 0;
  std::exception_ptr refused;
  {
    TWriteLock lock(fLock);
    LockedReserveExpectedLists();
    for (size_t i = 0; i < std::min(cSlotAhead, pItems.size()); ++i)
      prefetchSlot(i);
    for (size_t i = 0; i < std::min(cListAhead, pItems.size()); ++i)
      prefetchListEnd(i);
    try {
      for (; added < pItems.size(); ++added) {
        if (added + cSlotAhead < pItems.size())
          prefetchSlot(added + cSlotAhead);
        if (added + cListAhead < pItems.size())
          prefetchListEnd(added + cListAhead);
        fArena->PrefetchAhead();
        const uint64_t sequence = LockedAdd(pItems[added]);
        if (added == 0)
          first = sequence;
      }
    } catch (...) {
      refused = std::current_exception();
    }
  }
  if (fItemDataObservers->GetCount() > 0)
    for (size_t i = 0; i < added; ++i)
      fItemDataObservers->NotifyObservers(pItems[i], TElementOperation::tvoAdd, first + i);
  if (refused)
    std::rethrow_exception(refused);
}

bool TFileDictionary::RemoveItem(int64_t pParent, std::string_view pName, TMftItemData& pItem) {
  uint64_t sequence;
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  {
    TWriteLock lock(fLock);
    auto found = fLists.find(pParent);
    if (found == fLists.end())
      return false;
    TRefList& list = found->second;
    const ptrdiff_t index = LockedFind(list, pName);
    if (index < 0)
      return false;
    TMftEntryView view;
    fArena->Decode(list[static_cast<size_t>(index)], pParent, view);
    view.ToItemData(pItem);
    fArena->MarkDead(list[static_cast<size_t>(index)]);
    list.erase(list.begin() + index);
    fFileCount.fetch_sub(1, std::memory_order_acq_rel);
    sequence = ++fSequence;
    retired = LockedCompactIfWasteful();
  }
  fItemDataObservers->NotifyObservers(pItem, TElementOperation::tvoRemove, sequence);
  return true;
}

bool TFileDictionary::MoveItem(int64_t pOldParent, int64_t pNewParent, std::string_view pOldName,
                               std::string_view pNewName) {
  TMftItemData left;
  TMftItemData moved;
  uint64_t leftSequence;
  uint64_t sequence;
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  {
    TWriteLock lock(fLock);
    LockedReserveExpectedLists();
    auto found = fLists.find(pOldParent);
    if (found == fLists.end())
      return false;
    const ptrdiff_t index = LockedFind(found->second, pOldName);
    if (index < 0)
      return false;
    const TEntryRef oldRef = found->second[static_cast<size_t>(index)];
    TMftEntryView view;
    fArena->Decode(oldRef, pOldParent, view);
    view.ToItemData(moved);
    left = moved;
    moved.MftHardlinkData.MftUniqueHardlinkData.ParentFRN = pNewParent;
    moved.MftHardlinkData.MftUniqueHardlinkData.Name.assign(pNewName.empty() ? pOldName : pNewName);
    // Everything that can fail comes before the first change.
    TRefList& target = fLists.try_emplace(pNewParent).first->second;
    fLastList = nullptr;
    target.ReserveOneMore(fListPool);
    const TEntryRef newRef = fArena->Append(moved);
    TRefList& source = fLists.find(pOldParent)->second;
    source.erase(source.begin() + index);
    target.push_back_reserved(newRef);
    fArena->MarkDead(oldRef);
    // Two changes in one step: the entry leaves its old place, then arrives.
    leftSequence = ++fSequence;
    sequence = ++fSequence;
    retired = LockedCompactIfWasteful();
  }
  fItemDataObservers->NotifyObservers(left, TElementOperation::tvoRemove, leftSequence);
  fItemDataObservers->NotifyObservers(moved, TElementOperation::tvoAdd, sequence);
  return true;
}

bool TFileDictionary::RenameItem(int64_t pParent, std::string_view pOldName,
                                 std::string_view pNewName) {
  return MoveItem(pParent, pParent, pOldName, pNewName);
}

bool TFileDictionary::ReplaceItem(const TMftItemData& pItem, bool pKeepRecordNumber) {
  const int64_t parent = pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN;
  TMftItemData item = pItem;
  TMftItemData before;
  bool replaced = false;
  uint64_t leftSequence = 0;
  uint64_t sequence;
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  {
    TWriteLock lock(fLock);
    LockedReserveExpectedLists();
    auto found = fLists.find(parent);
    const ptrdiff_t index = found == fLists.end()
                                ? -1
                                : FindExact(*fArena, found->second, parent,
                                            item.MftHardlinkData.MftUniqueHardlinkData.Name);
    if (index < 0) {
      sequence = LockedAdd(item);
    } else {
      replaced = true;
      TEntryRef& slot = found->second[static_cast<size_t>(index)];
      TMftEntryView view;
      fArena->Decode(slot, parent, view);
      view.ToItemData(before);
      int64_t& record = item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
      const int64_t heldRecord = before.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
      if (pKeepRecordNumber)
        record = heldRecord;
      // A file reported again as it is (a creation replayed after a rescan)
      // must not churn the lists that show it.
      if (before == item)
        return true;
      const TEntryRef newRef = fArena->Append(item);
      fArena->MarkDead(slot);
      slot = newRef;
      if (record != heldRecord)
        leftSequence = ++fSequence;
      sequence = ++fSequence;
      retired = LockedCompactIfWasteful();
    }
  }
  if (!replaced) {
    fItemDataObservers->NotifyObservers(item, TElementOperation::tvoAdd, sequence);
    return false;
  }
  if (leftSequence == 0) {
    fItemDataObservers->NotifyObservers(item, TElementOperation::tvoChanged, sequence);
    return true;
  }
  // Another file took the name: the held one leaves, the new one arrives.
  fItemDataObservers->NotifyObservers(before, TElementOperation::tvoRemove, leftSequence);
  fItemDataObservers->NotifyObservers(item, TElementOperation::tvoAdd, sequence);
  return true;
}

bool TFileDictionary::UpdateFromEnumerator(IHierarchicalEnumerator& pEnumerator, int64_t pParent) {
  const std::string name = pEnumerator.GetFormattedString(MetaDataColumn(TViewType::vt_Name));
  int64_t recordNumber;
  {
    TReadLock lock(fLock);
    auto found = fLists.find(pParent);
    if (found == fLists.end())
      return false;
    const ptrdiff_t index = FindExact(*fArena, found->second, pParent, name);
    if (index < 0)
      return false;
    TMftEntryView view;
    fArena->Decode(found->second[static_cast<size_t>(index)], pParent, view);
    recordNumber = view.MftRecordNumber;
  }
  // The enumerator may touch the disk: it is read without the lock, and the
  // entry is looked up again afterwards.
  TMftItemData item;
  item.AssignFromObject(pEnumerator, recordNumber, pParent);
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  uint64_t sequence;
  {
    TWriteLock lock(fLock);
    auto found = fLists.find(pParent);
    if (found == fLists.end())
      return false;
    const ptrdiff_t index = FindExact(*fArena, found->second, pParent, name, recordNumber);
    if (index < 0)
      return false;
    TEntryRef& slot = found->second[static_cast<size_t>(index)];
    TMftEntryView view;
    fArena->Decode(slot, pParent, view);
    // A re-read that finds the entry as it was writes and tells nothing: a
    // file touched again and again must not churn the lists that show it.
    if (view.ToItemData() == item)
      return true;
    const TEntryRef newRef = fArena->Append(item);
    fArena->MarkDead(slot);
    slot = newRef;
    sequence = ++fSequence;
    retired = LockedCompactIfWasteful();
  }
  fItemDataObservers->NotifyObservers(item, TElementOperation::tvoChanged, sequence);
  return true;
}

bool TFileDictionary::SetAttributes(int64_t pParent, int64_t pRecordNumber, std::string_view pName,
                                    TAttributes pAttributes) {
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  TMftItemData item;
  uint64_t sequence;
  {
    TWriteLock lock(fLock);
    auto found = fLists.find(pParent);
    if (found == fLists.end())
      return false;
    const ptrdiff_t index = FindExact(*fArena, found->second, pParent, pName, pRecordNumber);
    if (index < 0)
      return false;
    TEntryRef& slot = found->second[static_cast<size_t>(index)];
    TMftEntryView view;
    fArena->Decode(slot, pParent, view);
    if (view.Attributes == pAttributes)
      return true;
    item = view.ToItemData();
    item.MftHardlinkData.MftCommonHardlinkData.Attributes = pAttributes;
    const TEntryRef newRef = fArena->Append(item);
    fArena->MarkDead(slot);
    slot = newRef;
    sequence = ++fSequence;
    retired = LockedCompactIfWasteful();
  }
  fItemDataObservers->NotifyObservers(item, TElementOperation::tvoChanged, sequence);
  return true;
}

TEntrySnapshotPtr TFileDictionary::GetFolderFiles(int64_t pParent) {
  {
    TReadLock lock(fLock);
    auto found = fLists.find(pParent);
    if (found != fLists.end()) {
      auto snapshot = std::make_shared<TEntrySnapshot>(fArena, fSequence);
      snapshot->BeginList(pParent);
      snapshot->AddRefs(found->second);
      return snapshot;
    }
  }
  TWriteLock lock(fLock);
  LockedReserveExpectedLists();
  const TRefList& list = fLists.try_emplace(pParent).first->second;
  fLastList = nullptr;
  auto snapshot = std::make_shared<TEntrySnapshot>(fArena, fSequence);
  snapshot->BeginList(pParent);
  snapshot->AddRefs(list);
  return snapshot;
}

namespace {

/// A snapshot of fewer entries is copied by the calling thread alone: the
/// threads would cost more than they spare.
constexpr size_t cParallelSnapshotEntries = size_t{1} << 18;
/// Entries per copying thread at least, and per part that a thread takes.
constexpr size_t cEntriesPerSnapshotCopier = size_t{1} << 17;
constexpr size_t cEntriesPerSnapshotPart = size_t{1} << 15;
constexpr size_t cMostSnapshotCopiers = 8;

/// The references of pLists, one after another, to pTo. The lists' blocks
/// lie all over the heap: those a few lists ahead are asked for while one
/// is copied.
template <typename TList>
void CopyLists(std::span<const TList* const> pLists, TEntryRef* pTo) noexcept {
  constexpr size_t cAhead = 8;
  for (size_t i = 0; i < pLists.size(); ++i) {
    if (i + cAhead < pLists.size())
      detail::PrefetchLine(pLists[i + cAhead]->data());
    const size_t size = pLists[i]->size();
    std::memcpy(pTo, pLists[i]->data(), size * sizeof(TEntryRef));
    pTo += size;
  }
}

/// Entries from which a snapshot for a walk takes the lists in the order of
/// their storage; below, a walk's reads stay in the processor's caches
/// whatever the order.
constexpr size_t cStorageOrderEntries = size_t{1} << 16;

/// Puts pLists (folder, list; none empty) in the order of their storage: by
/// the storage chunk of each list's first entry (a counting sort; lists
/// that begin in one chunk keep their order). The table's hash order would
/// make a walk of the snapshot read the storage, and whatever it keeps per
/// storage chunk, all over the place; in this order the walk reads it from
/// one end to the other as far as the lists lie together.
template <typename TList>
void OrderByStorage(std::vector<std::pair<int64_t, const TList*>>& pLists, size_t pChunks) {
  constexpr size_t cAhead = 8;
  std::vector<uint32_t> chunkOf(pLists.size());
  std::vector<uint32_t> firsts(pChunks + 1, 0);
  for (size_t i = 0; i < pLists.size(); ++i) {
    if (i + cAhead < pLists.size())
      detail::PrefetchLine(pLists[i + cAhead].second->data());
    const uint32_t chunk =
        std::min<uint32_t>((*pLists[i].second)[0] >> detail::TEntryArena::cOffsetBits,
                           static_cast<uint32_t>(pChunks - 1));
    chunkOf[i] = chunk;
    ++firsts[chunk + 1];
  }
  for (size_t c = 1; c < firsts.size(); ++c)
    firsts[c] += firsts[c - 1];
  std::vector<std::pair<int64_t, const TList*>> ordered(pLists.size());
  for (size_t i = 0; i < pLists.size(); ++i)
    ordered[firsts[chunkOf[i]]++] = pLists[i];
  pLists.swap(ordered);
}

/// The copy of a large snapshot's lists in parts, which the calling thread
/// and a few threads of its own take in turn. A thread copies only a part
/// it took, and the caller (who holds the table's lock) waits until every
/// part is copied, not for the threads: one that starts late finds nothing
/// left and ends without touching the table.
template <typename TList> struct TSnapshotCopy {
  std::vector<const TList*> Lists;
  std::vector<size_t> ListStarts; // the first list of part i, one more than parts
  std::vector<size_t> RefStarts;  // where part i's references go
  TEntryRef* Refs = nullptr;
  std::atomic<size_t> Next{0};
  std::atomic<size_t> Done{0};

  size_t Parts() const noexcept { return ListStarts.size() - 1; }
  /// Copies parts until none is left.
  void Run() noexcept {
    for (size_t part; (part = Next.fetch_add(1, std::memory_order_relaxed)) < Parts();) {
      CopyLists<TList>(std::span<const TList* const>(Lists).subspan(
                           ListStarts[part], ListStarts[part + 1] - ListStarts[part]),
                       Refs + RefStarts[part]);
      if (Done.fetch_add(1, std::memory_order_acq_rel) + 1 == Parts())
        Done.notify_all();
    }
  }
  /// Blocking: until every part is copied.
  void WaitAllDone() noexcept {
    for (size_t done; (done = Done.load(std::memory_order_acquire)) < Parts();)
      Done.wait(done, std::memory_order_acquire);
  }
};

} // namespace

TEntrySnapshotPtr
TFileDictionary::CollectLists(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                              const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  return Collect(pObserver, pCancellation, false);
}

TEntrySnapshotPtr
TFileDictionary::CollectListsForWalk(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                                     const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  return Collect(pObserver, pCancellation, true);
}

TEntrySnapshotPtr
TFileDictionary::Collect(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                         const std::shared_ptr<ICancellationIndicator>& pCancellation,
                         bool pStorageOrder) {
  TReadLock lock(fLock);
  if (pObserver)
    fItemDataObservers->Subscribe(pObserver);
  if (pStorageOrder) {
    // Nothing changed since the last walk's snapshot (every change draws a
    // sequence number, a compaction brings new storage): it is this one.
    std::lock_guard last(fLastWalkLock);
    if (TEntrySnapshotPtr kept = fLastWalk.lock();
        kept && kept->GetSequence() == fSequence && kept->GetStorage() == fArena)
      return kept;
  }
  auto snapshot = std::make_shared<TEntrySnapshot>(fArena, fSequence);
  // First the shape, from the table's slots alone (a list's size lives in
  // its slot; the order of the storage reads each list's first entry too):
  // the keys and where each list begins. Then the references.
  auto copy = std::make_shared<TSnapshotCopy<TRefList>>();
  std::vector<std::pair<int64_t, const TRefList*>> lists;
  lists.reserve(fLists.size());
  size_t listed = 0;
  for (const auto& [folder, list] : fLists) {
    if (pCancellation && pCancellation->IsCancellationRequested())
      break;
    if (list.empty())
      continue;
    lists.emplace_back(folder, &list);
    listed += list.size();
  }
  if (pStorageOrder && listed >= cStorageOrderEntries)
    OrderByStorage(lists, size_t{fArena->GetExtent().Chunks} + 1);
  std::vector<int64_t> keys;
  std::vector<size_t> starts;
  keys.reserve(lists.size());
  starts.reserve(lists.size() + 1);
  copy->Lists.reserve(lists.size());
  starts.push_back(0);
  copy->ListStarts.push_back(0);
  copy->RefStarts.push_back(0);
  for (const auto& [folder, list] : lists) {
    if (starts.back() - copy->RefStarts.back() >= cEntriesPerSnapshotPart) {
      copy->ListStarts.push_back(keys.size());
      copy->RefStarts.push_back(starts.back());
    }
    keys.push_back(folder);
    copy->Lists.push_back(list);
    starts.push_back(starts.back() + list->size());
  }
  copy->ListStarts.push_back(keys.size());
  const size_t entries = starts.back();
  copy->Refs = snapshot->SetLists(std::move(keys), std::move(starts)).data();
  // A large table's lists are copied on several threads: most of the time
  // goes into waiting for their blocks, which a few threads wait for at once.
  const size_t copiers =
      entries < cParallelSnapshotEntries
          ? 1
          : std::min({static_cast<size_t>(std::max(1, ProcessorCount())),
                      entries / cEntriesPerSnapshotCopier, cMostSnapshotCopiers});
  for (size_t i = 1; i < copiers; ++i) {
    try {
      std::thread([copy] { copy->Run(); }).detach();
    } catch (const std::system_error& error) {
      // The threads started so far and this one copy it all.
      DebugLog(fmt::format("File table: a snapshot copies on fewer threads: {}", error.what()));
      break;
    }
  }
  copy->Run();
  copy->WaitAllDone();
  if (pStorageOrder && !(pCancellation && pCancellation->IsCancellationRequested())) {
    std::lock_guard last(fLastWalkLock);
    fLastWalk = snapshot;
  }
  return snapshot;
}

TEntrySnapshotPtr
TFileDictionary::CollectFolderLists(std::span<const int64_t> pFolders,
                                    const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  std::unordered_set<int64_t> taken;
  taken.reserve(pFolders.size());
  TReadLock lock(fLock);
  auto snapshot = std::make_shared<TEntrySnapshot>(fArena, fSequence);
  snapshot->Reserve(pFolders.size(), 0);
  for (const int64_t folder : pFolders) {
    if (pCancellation && pCancellation->IsCancellationRequested())
      break;
    if (!taken.insert(folder).second)
      continue;
    const auto found = fLists.find(folder);
    if (found == fLists.end() || found->second.empty())
      continue;
    snapshot->BeginList(folder);
    snapshot->AddRefs(found->second);
  }
  return snapshot;
}

std::shared_ptr<IEnumerator<TPair<int64_t, std::vector<TMftItemData>>>>
TFileDictionary::GetSafeEnumerator() {
  const TEntrySnapshotPtr snapshot = CollectLists(nullptr, nullptr);
  std::vector<TPair<int64_t, std::vector<TMftItemData>>> lists;
  lists.reserve(snapshot->GetListCount());
  for (size_t i = 0; i < snapshot->GetListCount(); ++i) {
    const TEntryList list = snapshot->GetList(i);
    lists.emplace_back(list.GetKey(), list.ToItemData());
  }
  return TDeletionSafeEnumerator<TPair<int64_t, std::vector<TMftItemData>>>::Create(
      std::move(lists));
}

uint64_t TFileDictionary::GetSequence() const {
  TReadLock lock(fLock);
  return fSequence;
}

size_t TFileDictionary::GetFolderCount() const {
  TReadLock lock(fLock);
  return fLists.size();
}

std::vector<std::pair<int64_t, size_t>> TFileDictionary::GetListSizes() {
  TReadLock lock(fLock);
  std::vector<std::pair<int64_t, size_t>> sizes;
  sizes.reserve(fLists.size());
  for (const auto& [folder, list] : fLists)
    if (!list.empty())
      sizes.emplace_back(folder, list.size());
  return sizes;
}

size_t TFileDictionary::GetMemoryUsage() const {
  TReadLock lock(fLock);
  size_t bytes = sizeof(*this) + fArena->GetAllocatedBytes() + fArena->GetNameFilterBytes();
  bytes += fLists.AllocatedBytes() + fListPool.AllocatedBytes();
  for (const auto& [folder, list] : fLists)
    if (list.capacity() > detail::TListPool::cMaxPooled)
      bytes += list.capacity() * sizeof(TEntryRef) + cHeapBlockOverhead;
  return bytes;
}

namespace {
/// The storage part of a breakdown: pNames are the name bytes of the live
/// records.
void AddStorage(const detail::TEntryArena& pArena, size_t pNames,
                TIndexMemoryBreakdown& pBreakdown) {
  pBreakdown.NameBytes += pNames;
  pBreakdown.FieldBytes += pArena.GetUsedBytes() - pArena.GetDeadBytes() - pNames;
  pBreakdown.DeadBytes += pArena.GetDeadBytes();
  pBreakdown.StorageSlack += pArena.GetAllocatedBytes() - pArena.GetUsedBytes();
  pBreakdown.NameFilterBytes += pArena.GetNameFilterBytes();
}
} // namespace

void TFileDictionary::AddMemoryBreakdown(TIndexMemoryBreakdown& pBreakdown) const {
  TReadLock lock(fLock);
  size_t names = 0;
  size_t pooled = 0;
  for (const auto& [folder, list] : fLists) {
    for (const TEntryRef ref : list)
      names += fArena->NameAt(ref).size();
    pBreakdown.Entries += list.size();
    if (!list.OnHeap())
      continue;
    pBreakdown.ReferenceBytes += list.size() * sizeof(TEntryRef);
    pBreakdown.ListSlack += (list.capacity() - list.size()) * sizeof(TEntryRef);
    if (list.capacity() > detail::TListPool::cMaxPooled)
      pBreakdown.ListSlack += cHeapBlockOverhead;
    else
      pooled += list.capacity() * sizeof(TEntryRef);
  }
  // The pool's chunks hold the pooled lists' blocks (counted above) and room
  // no list holds.
  pBreakdown.ListSlack += fListPool.AllocatedBytes() - pooled;
  AddStorage(*fArena, names, pBreakdown);
  pBreakdown.HashBytes += fLists.AllocatedBytes();
  pBreakdown.OtherBytes += sizeof(*this);
}

// ---------------------------------------------------------------------------
// TFolderDictionary

TFolderDictionary::TFolderDictionary(size_t pCapacity)
    : fArena(std::make_shared<detail::TEntryArena>()), fFolders(pCapacity),
      fItemDataObservers(std::make_shared<TMftItemDataObservable>()) {}

TFolderDictionary::~TFolderDictionary() {
  TFolderDictionary::Dispose();
}

void TFolderDictionary::Dispose() {
  fItemDataObservers->Dispose();
}

void TFolderDictionary::LockedSet(int64_t pKey, TEntryRef pRef) {
  auto [position, inserted] = fFolders.try_emplace(pKey, pRef);
  int64_t oldParent = -1;
  if (!inserted) {
    if (fChildren)
      oldParent = LockedParentOf(position->second);
    fArena->MarkDead(position->second);
    position->second = pRef;
  }
  fCount.store(fFolders.size(), std::memory_order_release);
  if (fChildren) {
    const int64_t newParent = LockedParentOf(pRef);
    if (inserted || oldParent != newParent) {
      if (!inserted)
        LockedUnlinkChild(oldParent, pKey);
      LockedLinkChild(newParent, pKey);
    }
  }
}

int64_t TFolderDictionary::LockedParentOf(TEntryRef pRef) const {
  TMftEntryView view;
  fArena->Decode(pRef, -1, view);
  return view.ParentFRN;
}

void TFolderDictionary::LockedLinkChild(int64_t pParent, int64_t pChild) noexcept {
  // The root folder is its own parent, not its own child.
  if (!fChildren || pParent == pChild)
    return;
  try {
    fChildren->Append(pParent, pChild);
  } catch (const std::bad_alloc&) {
    WriteMessage("Index table: no memory for the folder tree; it is built again when needed",
                 TMessageLevel::mlWarning);
    fChildren.reset();
  }
}

void TFolderDictionary::LockedUnlinkChild(int64_t pParent, int64_t pChild) noexcept {
  if (fChildren)
    fChildren->Remove(pParent, pChild, true);
}

template <typename TQuery> auto TFolderDictionary::WithChildren(TQuery&& pQuery) {
  {
    TReadLock lock(fLock);
    if (fChildren)
      return pQuery();
  }
  TWriteLock lock(fLock);
  if (!fChildren) {
    auto children = std::make_unique<detail::TChildLists>(fFolders.size() / 2 + 1);
    for (const auto& [key, ref] : fFolders) {
      const int64_t parent = LockedParentOf(ref);
      if (parent != key)
        children->Append(parent, key);
    }
    fChildren = std::move(children);
  }
  return pQuery();
}

std::shared_ptr<detail::TEntryArena> TFolderDictionary::LockedCompactIfWasteful() {
  // A fill's writers write records for this storage: it stays.
  if (!fArena->IsWasteful() || fArena->HasChunkWriters())
    return nullptr;
  std::shared_ptr<detail::TEntryArena> fresh =
      CopyLiveRecords(*fArena, fFolders.size(), [this](auto&& pVisit) {
        for (auto&& [key, ref] : fFolders)
          pVisit(ref);
      });
  if (fresh)
    fArena.swap(fresh);
  return fresh;
}

std::vector<TPair<int64_t, TEntryRef>> TFolderDictionary::LockedPairs() const {
  std::vector<TPair<int64_t, TEntryRef>> pairs;
  pairs.reserve(fFolders.size());
  for (const auto& [key, ref] : fFolders)
    pairs.emplace_back(key, ref);
  return pairs;
}

namespace {
std::vector<TPair<int64_t, TMftHardlinkData>>
DecodePairs(const detail::TEntryArena& pArena,
            const std::vector<TPair<int64_t, TEntryRef>>& pPairs) {
  std::vector<TPair<int64_t, TMftHardlinkData>> result;
  result.reserve(pPairs.size());
  for (const auto& pair : pPairs) {
    TMftEntryView view;
    pArena.Decode(pair.Value, -1, view);
    result.emplace_back(pair.Key, view.ToHardlinkData());
  }
  return result;
}
} // namespace

std::shared_ptr<IEnumerator<TPair<int64_t, TMftHardlinkData>>> TFolderDictionary::GetEnumerator() {
  return GetSafeEnumerator(nullptr);
}

bool TFolderDictionary::TryGetValue(const int64_t& pKey, TMftHardlinkData& pValue) {
  pValue = TMftHardlinkData();
  if (GetCount() == 0)
    return false;
  TReadLock lock(fLock);
  auto found = fFolders.find(pKey);
  if (found == fFolders.end())
    return false;
  TMftEntryView view;
  fArena->Decode(found->second, -1, view);
  pValue = view.ToHardlinkData();
  return true;
}

bool TFolderDictionary::ContainsKey(const int64_t& pKey) {
  if (GetCount() == 0)
    return false;
  TReadLock lock(fLock);
  return fFolders.contains(pKey);
}

std::shared_ptr<IEnumerator<int64_t>> TFolderDictionary::GetKeys() {
  std::vector<int64_t> keys;
  {
    TReadLock lock(fLock);
    keys.reserve(fFolders.size());
    for (const auto& pair : fFolders)
      keys.push_back(pair.first);
  }
  return TDeletionSafeEnumerator<int64_t>::Create(std::move(keys));
}

void TFolderDictionary::Add(const int64_t& pKey, const TMftHardlinkData& pValue) {
  TWriteLock lock(fLock);
  if (fFolders.contains(pKey))
    throw EArgumentException("Duplicates not allowed");
  LockedSet(pKey, fArena->AppendFolder(pValue));
  ++fSequence;
}

void TFolderDictionary::AddOrSetValue(const int64_t& pKey, const TMftHardlinkData& pValue) {
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  TWriteLock lock(fLock);
  LockedSet(pKey, fArena->AppendFolder(pValue));
  ++fSequence;
  retired = LockedCompactIfWasteful();
}

bool TFolderDictionary::Remove(const int64_t& pKey) {
  TMftItemData removed;
  uint64_t sequence;
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  {
    TWriteLock lock(fLock);
    auto found = fFolders.find(pKey);
    if (found == fFolders.end())
      return false;
    TMftEntryView view;
    fArena->Decode(found->second, -1, view);
    view.ToItemData(removed);
    if (fChildren)
      LockedUnlinkChild(LockedParentOf(found->second), pKey);
    fArena->MarkDead(found->second);
    fFolders.erase(found);
    fCount.store(fFolders.size(), std::memory_order_release);
    sequence = ++fSequence;
    retired = LockedCompactIfWasteful();
  }
  fItemDataObservers->NotifyObservers(removed, TElementOperation::tvoRemove, sequence);
  return true;
}

void TFolderDictionary::Clear() {
  // Released after the lock; snapshots may keep the old storage alive.
  std::shared_ptr<detail::TEntryArena> oldArena = std::make_shared<detail::TEntryArena>();
  detail::TFlatRecordMap<TEntryRef> oldFolders;
  std::unique_ptr<detail::TChildLists> oldChildren;
  TWriteLock lock(fLock);
  oldArena.swap(fArena);
  oldFolders.swap(fFolders);
  oldChildren.swap(fChildren);
  fCount.store(0, std::memory_order_release);
  ++fSequence;
}

void TFolderDictionary::AddFolder(const TMftItemData& pItem) {
  const int64_t key = pItem.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber;
  // A folder that gets another name or parent (a rename, a move) leaves its
  // old place: observers hear that before the arrival.
  std::optional<TMftItemData> left;
  bool replaced = false;
  uint64_t leftSequence = 0;
  uint64_t sequence;
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  {
    TWriteLock lock(fLock);
    const TEntryRef ref = fArena->AppendFolder(pItem.MftHardlinkData);
    if (auto found = fFolders.find(key); found != fFolders.end()) {
      TMftEntryView view;
      fArena->Decode(found->second, -1, view);
      if (view.ParentFRN != pItem.MftHardlinkData.MftUniqueHardlinkData.ParentFRN ||
          view.Name != pItem.MftHardlinkData.MftUniqueHardlinkData.Name) {
        left.emplace();
        view.ToItemData(*left);
        leftSequence = ++fSequence;
      } else {
        replaced = true;
      }
    }
    LockedSet(key, ref);
    sequence = ++fSequence;
    retired = LockedCompactIfWasteful();
  }
  if (left)
    fItemDataObservers->NotifyObservers(*left, TElementOperation::tvoRemove, leftSequence);
  fItemDataObservers->NotifyObservers(
      pItem, replaced ? TElementOperation::tvoChanged : TElementOperation::tvoAdd, sequence);
}

std::unique_ptr<detail::TEntryChunkWriter> TFolderDictionary::MakeChunkWriter() {
  TWriteLock lock(fLock);
  return std::make_unique<detail::TEntryChunkWriter>(fArena);
}

void TFolderDictionary::AddWrittenFolders(detail::TEntryChunkWriter& pWriter,
                                          std::span<const TWrittenEntry> pEntries, uint32_t pMask,
                                          uint32_t pKind) {
  // What the observers are told, in order, after the lock (as AddFolder).
  struct TTold {
    TEntryRef Ref;
    std::optional<TMftItemData> Left;
    uint64_t LeftSequence;
    uint64_t Sequence;
    bool Replaced;
  };
  std::vector<TTold> told;
  std::exception_ptr refused;
  std::shared_ptr<const detail::TEntryArena> arena;
  {
    TWriteLock lock(fLock);
    CheckWriterStorage(pWriter, fArena);
    arena = fArena;
    const bool observed = fItemDataObservers->GetCount() > 0;
    try {
      for (const TWrittenEntry& entry : pEntries) {
        if ((entry.Kind & pMask) != pKind)
          continue;
        const TEntryRef ref = pWriter.GlobalRef(entry.Ref);
        TTold change{ref, {}, 0, 0, false};
        if (auto found = fFolders.find(entry.Record); found != fFolders.end()) {
          TMftEntryView view;
          fArena->Decode(found->second, -1, view);
          if (view.ParentFRN != entry.Parent || view.Name != fArena->NameAt(ref)) {
            if (observed) {
              TMftItemData left;
              view.ToItemData(left);
              change.Left = std::move(left);
            }
            change.LeftSequence = ++fSequence;
          } else {
            change.Replaced = true;
          }
        }
        LockedSet(entry.Record, ref);
        change.Sequence = ++fSequence;
        if (observed)
          told.push_back(std::move(change));
      }
    } catch (...) {
      refused = std::current_exception();
    }
  }
  for (const TTold& change : told) {
    if (change.LeftSequence != 0)
      fItemDataObservers->NotifyObservers(*change.Left, TElementOperation::tvoRemove,
                                          change.LeftSequence);
    TMftEntryView view;
    arena->Decode(change.Ref, -1, view);
    fItemDataObservers->NotifyObservers(
        view.ToItemData(), change.Replaced ? TElementOperation::tvoChanged : TElementOperation::tvoAdd,
        change.Sequence);
  }
  if (refused)
    std::rethrow_exception(refused);
}

void TFolderDictionary::DropWritten(detail::TEntryChunkWriter& pWriter, TEntryRef pRef) {
  TWriteLock lock(fLock);
  CheckWriterStorage(pWriter, fArena);
  fArena->MarkDead(pWriter.GlobalRef(pRef));
}

std::shared_ptr<IEnumerator<TPair<int64_t, TMftHardlinkData>>>
TFolderDictionary::GetSafeEnumerator(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                                     uint64_t* pSequence) {
  std::shared_ptr<const detail::TEntryArena> arena;
  std::vector<TPair<int64_t, TEntryRef>> pairs;
  {
    TReadLock lock(fLock);
    if (pObserver)
      fItemDataObservers->Subscribe(pObserver);
    arena = fArena;
    pairs = LockedPairs();
    if (pSequence)
      *pSequence = fSequence;
  }
  return TDeletionSafeEnumerator<TPair<int64_t, TMftHardlinkData>>::Create(
      DecodePairs(*arena, pairs));
}

TEntrySnapshotPtr
TFolderDictionary::CollectFolders(const std::shared_ptr<IMftItemDataObserver>& pObserver,
                                  const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  TReadLock lock(fLock);
  if (pObserver)
    fItemDataObservers->Subscribe(pObserver);
  auto snapshot = std::make_shared<TEntrySnapshot>(fArena, fSequence);
  snapshot->BeginList(-1);
  if (pCancellation && pCancellation->IsCancellationRequested())
    return snapshot;
  std::vector<TEntryRef> refs;
  refs.reserve(fFolders.size());
  for (const auto& [key, ref] : fFolders)
    refs.push_back(ref);
  snapshot->AddRefs(refs);
  return snapshot;
}

TEntrySnapshotPtr
TFolderDictionary::CollectSubFolders(std::span<const int64_t> pFolders, bool pDirectOnly,
                                     const std::shared_ptr<ICancellationIndicator>& pCancellation) {
  return WithChildren([&] {
    auto snapshot = std::make_shared<TEntrySnapshot>(fArena, fSequence);
    snapshot->BeginList(-1);
    std::vector<TEntryRef> refs;
    std::unordered_set<int64_t> taken;
    std::unordered_set<int64_t> expanded;
    std::vector<int64_t> pending(pFolders.begin(), pFolders.end());
    // Depth first; a folder's children are expanded once however often it
    // is reached, so a loop in the parent chains ends.
    size_t steps = 0;
    while (!pending.empty()) {
      if (++steps % 1024 == 0 && pCancellation && pCancellation->IsCancellationRequested())
        break;
      const int64_t folder = pending.back();
      pending.pop_back();
      if (!expanded.insert(folder).second)
        continue;
      fChildren->ForEach(folder, [&](int64_t pChild) {
        const auto entry = fFolders.find(pChild);
        if (entry == fFolders.end() || !taken.insert(pChild).second)
          return true;
        refs.push_back(entry->second);
        if (!pDirectOnly)
          pending.push_back(pChild);
        return true;
      });
    }
    snapshot->AddRefs(refs);
    return TEntrySnapshotPtr(snapshot);
  });
}

bool TFolderDictionary::TryGetSubFolder(int64_t pParent, std::string_view pName, int64_t& pRecord) {
  pRecord = -1;
  return WithChildren([&] {
    return !fChildren->ForEach(pParent, [&](int64_t pChild) {
      const auto entry = fFolders.find(pChild);
      if (entry == fFolders.end() || fArena->NameAt(entry->second) != pName)
        return true;
      pRecord = pChild;
      return false;
    });
  });
}

bool TFolderDictionary::TryGetParentAndName(int64_t pRecordNumber, int64_t& pParent,
                                            std::string& pName) {
  TReadLock lock(fLock);
  auto found = fFolders.find(pRecordNumber);
  if (found == fFolders.end())
    return false;
  TMftEntryView view;
  fArena->Decode(found->second, -1, view);
  pParent = view.ParentFRN;
  pName.assign(view.Name);
  return true;
}

std::vector<std::pair<int64_t, int64_t>> TFolderDictionary::GetFolderParents() {
  TReadLock lock(fLock);
  std::vector<std::pair<int64_t, int64_t>> parents;
  parents.reserve(fFolders.size());
  for (const auto& [key, ref] : fFolders) {
    // Only the parent is wanted: the dates and sizes are not decoded.
    TMftEntryView view;
    fArena->DecodeListed(ref, -1, view);
    parents.emplace_back(key, view.ParentFRN);
  }
  return parents;
}

bool TFolderDictionary::SetAttributes(int64_t pRecordNumber, TAttributes pAttributes) {
  std::shared_ptr<detail::TEntryArena> retired; // released after the lock
  TMftItemData changed;
  uint64_t sequence;
  {
    TWriteLock lock(fLock);
    auto found = fFolders.find(pRecordNumber);
    if (found == fFolders.end())
      return false;
    TMftEntryView view;
    fArena->Decode(found->second, -1, view);
    if (view.Attributes == pAttributes)
      return true;
    TMftHardlinkData folder = view.ToHardlinkData();
    folder.MftCommonHardlinkData.Attributes = pAttributes;
    const TEntryRef newRef = fArena->AppendFolder(folder);
    fArena->MarkDead(found->second);
    found->second = newRef;
    changed.MftHardlinkData = folder;
    sequence = ++fSequence;
    retired = LockedCompactIfWasteful();
  }
  fItemDataObservers->NotifyObservers(changed, TElementOperation::tvoChanged, sequence);
  return true;
}

uint64_t TFolderDictionary::GetSequence() const {
  TReadLock lock(fLock);
  return fSequence;
}

size_t TFolderDictionary::GetMemoryUsage() const {
  TReadLock lock(fLock);
  size_t bytes = sizeof(*this) + fArena->GetAllocatedBytes() + fArena->GetNameFilterBytes();
  bytes += fFolders.AllocatedBytes();
  if (fChildren)
    bytes += sizeof(detail::TChildLists) + fChildren->AllocatedBytes() + 3 * cHeapBlockOverhead;
  return bytes;
}

void TFolderDictionary::AddMemoryBreakdown(TIndexMemoryBreakdown& pBreakdown) const {
  TReadLock lock(fLock);
  size_t names = 0;
  for (const auto& [key, ref] : fFolders)
    names += fArena->NameAt(ref).size();
  pBreakdown.Entries += fFolders.size();
  AddStorage(*fArena, names, pBreakdown);
  pBreakdown.HashBytes += fFolders.AllocatedBytes();
  if (fChildren)
    pBreakdown.ChildListBytes +=
        sizeof(detail::TChildLists) + fChildren->AllocatedBytes() + 3 * cHeapBlockOverhead;
  pBreakdown.OtherBytes += sizeof(*this);
}

// ---------------------------------------------------------------------------
// TSubFolderDictionary

TSubFolderDictionary::TSubFolderDictionary(size_t pCapacity) : fChildren(pCapacity) {}

void TSubFolderDictionary::AddSubFolder(int64_t pParent, int64_t pChild) {
  TWriteLock lock(fLock);
  fChildren.Append(pParent, pChild);
  fCount.store(fChildren.ListCount(), std::memory_order_release);
}

void TSubFolderDictionary::AddSubFolders(
    std::span<const std::pair<int64_t, int64_t>> pFolderParents) {
  TWriteLock lock(fLock);
  for (const auto& [folder, parent] : pFolderParents)
    fChildren.Append(parent, folder);
  fCount.store(fChildren.ListCount(), std::memory_order_release);
}

std::shared_ptr<IEnumerator<int64_t>>
TSubFolderDictionary::GetSubFolderEnumerator(int64_t pParent) {
  std::vector<int64_t> children;
  {
    TWriteLock lock(fLock);
    fChildren.EnsureList(pParent);
    children = fChildren.Children(pParent);
    fCount.store(fChildren.ListCount(), std::memory_order_release);
  }
  return TDeletionSafeEnumerator<int64_t>::Create(std::move(children));
}

std::vector<int64_t> TSubFolderDictionary::GetSubFolders(int64_t pParent) {
  TReadLock lock(fLock);
  return fChildren.Children(pParent);
}

size_t TSubFolderDictionary::GetMemoryUsage() const {
  TReadLock lock(fLock);
  return sizeof(*this) + fChildren.AllocatedBytes() + 2 * cHeapBlockOverhead;
}

void TSubFolderDictionary::AddMemoryBreakdown(TIndexMemoryBreakdown& pBreakdown) const {
  TReadLock lock(fLock);
  pBreakdown.ChildListBytes += fChildren.AllocatedBytes() + 2 * cHeapBlockOverhead;
  pBreakdown.OtherBytes += sizeof(*this);
}

} // namespace norvane
