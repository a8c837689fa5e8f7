// The decision which index entries have a path (IndexReachability.h).
#include "ntfs/IndexReachability.h"

#include <algorithm>

namespace norvane {

namespace {
enum class TChainState : uint8_t { Unknown, Walking, Reachable, Unreachable };
} // namespace

TReachabilityDecision DecideReachability(const TEntryList& pFolders,
                                         std::span<const std::pair<int64_t, size_t>> pFileLists) {
  TReachabilityDecision decision;
  const size_t folderCount = pFolders.size();
  decision.FolderParents.resize(folderCount);
  decision.RootFolders.resize(folderCount);
  decision.FolderIndex.reserve(folderCount);
  // The folders' records lie all over the storage: each is asked for some
  // folders ahead, so that the misses overlap instead of coming one after
  // another.
  constexpr size_t cAhead = 16;
  for (size_t i = 0; i < std::min(cAhead, folderCount); ++i)
    pFolders.Prefetch(i);
  for (size_t i = 0; i < folderCount; ++i) {
    pFolders.Prefetch(i + cAhead);
    // Only the numbers are read: the dates and sizes are not decoded.
    const TMftEntryView entry = pFolders.GetListedFields(i);
    decision.FolderParents[i] = entry.ParentFRN;
    decision.RootFolders[i] = entry.MftRecordNumber == kRootFolderRecordNumber;
    decision.FolderIndex[entry.MftRecordNumber] = static_cast<uint32_t>(i);
  }

  // Each chain is walked once: its folders take the state its end gives.
  std::vector<TChainState> states(folderCount, TChainState::Unknown);
  std::vector<uint32_t> chain;
  for (size_t start = 0; start < folderCount; ++start) {
    if (states[start] != TChainState::Unknown)
      continue;
    chain.clear();
    uint32_t current = static_cast<uint32_t>(start);
    TChainState ending = TChainState::Reachable;
    for (;;) {
      if (states[current] == TChainState::Reachable)
        break;
      if (states[current] != TChainState::Unknown) { // met itself, or a known dead end
        ending = TChainState::Unreachable;
        break;
      }
      states[current] = TChainState::Walking;
      chain.push_back(current);
      if (decision.RootFolders[current] ||
          decision.FolderParents[current] == kRootFolderRecordNumber)
        break;
      auto parent = decision.FolderIndex.find(decision.FolderParents[current]);
      if (parent == decision.FolderIndex.end()) {
        ending = TChainState::Unreachable;
        break;
      }
      current = parent->second;
    }
    for (uint32_t walked : chain)
      states[walked] = ending;
  }

  decision.ReachableFolders.resize(folderCount);
  for (size_t i = 0; i < folderCount; ++i) {
    decision.ReachableFolders[i] = states[i] == TChainState::Reachable;
    if (!decision.ReachableFolders[i]) {
      ++decision.UnreachableFolders;
      decision.UnreachableParents.insert(decision.FolderParents[i]);
    }
  }
  for (const auto& [parent, entries] : pFileLists) {
    if (parent == kRootFolderRecordNumber || entries == 0)
      continue;
    auto folder = decision.FolderIndex.find(parent);
    if (folder != decision.FolderIndex.end() && decision.ReachableFolders[folder->second])
      continue;
    decision.UnreachableFiles += static_cast<int64_t>(entries);
    decision.UnreachableParents.insert(parent);
  }
  return decision;
}

std::vector<std::pair<int64_t, size_t>> ListSizesOf(const TEntrySnapshot& pFiles) {
  std::vector<std::pair<int64_t, size_t>> sizes;
  sizes.reserve(pFiles.GetListCount());
  for (size_t l = 0; l < pFiles.GetListCount(); ++l) {
    const TEntryList list = pFiles.GetListView(l);
    sizes.emplace_back(list.GetKey(), list.size());
  }
  return sizes;
}

TIndexReachability::TIndexReachability(const TReachabilityDecision& pDecision)
    : fUnreachableParents(pDecision.UnreachableParents),
      fUnreachableFolders(pDecision.UnreachableFolders),
      fUnreachableFiles(pDecision.UnreachableFiles) {}

TEntrySnapshotPtr TIndexReachability::Reachable(const TEntrySnapshotPtr& pSnapshot) const {
  if (AllReachable() || !pSnapshot)
    return pSnapshot;
  auto reachable = std::make_shared<TEntrySnapshot>(
      pSnapshot->GetStorage(), pSnapshot->GetSequence(), pSnapshot->GetExtent());
  reachable->Reserve(pSnapshot->GetListCount(), pSnapshot->GetEntryCount());
  for (size_t l = 0; l < pSnapshot->GetListCount(); ++l) {
    const TEntryList list = pSnapshot->GetList(l);
    const std::span<const TEntryRef> refs = list.GetRefs();
    if (list.GetKey() >= 0) {
      if (IsReachableParent(list.GetKey())) {
        reachable->BeginList(list.GetKey());
        reachable->AddRefs(refs);
      }
      continue;
    }
    // Entries of several folders in one list: each by its own parent, in
    // runs, so a sound stretch is copied at once.
    reachable->BeginList(list.GetKey());
    size_t runStart = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (IsReachableParent(list.GetEntry(i).ParentFRN))
        continue;
      reachable->AddRefs(refs.subspan(runStart, i - runStart));
      runStart = i + 1;
    }
    reachable->AddRefs(refs.subspan(runStart));
  }
  return reachable;
}

} // namespace norvane
