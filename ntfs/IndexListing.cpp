// The walk over an index root's entries in the byte order of their paths
// (IndexListing.h).
#include "ntfs/IndexListing.h"

#include "concurrency/ThreadingWorkItems.h"
#include "ntfs/IndexReachability.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/detail/Prefetch.h"
#include "platform/MemoryPages.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace norvane {

namespace {

/// A listing is never canceled; the tables want an indicator.
class TNeverCanceled : public ICancellationIndicator {
public:
  bool IsCancellationRequested() const override { return false; }
};

/// What one sort key of a folder's contents stands for.
enum class TKeyKind : uint8_t {
  FolderLine, ///< a folder's own entry; A: its folder index
  Block,      ///< everything below a folder ("name/..."); A: its folder index
  FileLine,   ///< a file entry; A: its list, B: its place in the list
};

/// One name in a folder's sorted contents. A block orders as its name with
/// "/" appended, which is where every path below the folder lies among its
/// siblings' paths (as long as no name holds a "/").
struct TKey {
  const char* Name = nullptr;
  uint32_t Length = 0;
  uint32_t A = 0;
  uint32_t B = 0;
  TKeyKind Kind = TKeyKind::FileLine;

  std::string_view View() const noexcept { return {Name, Length}; }
};

bool KeyLess(const TKey& pA, const TKey& pB) noexcept {
  const uint32_t common = std::min(pA.Length, pB.Length);
  if (common > 0)
    if (const int order = std::memcmp(pA.Name, pB.Name, common); order != 0)
      return order < 0;
  const bool aBlock = pA.Kind == TKeyKind::Block;
  const bool bBlock = pB.Kind == TKeyKind::Block;
  if (pA.Length == pB.Length)
    return !aBlock && bBlock; // "x" before "x/"
  if (pA.Length < pB.Length)  // pA's name begins pB's
    return !aBlock || '/' < static_cast<unsigned char>(pB.Name[pA.Length]);
  return bBlock && static_cast<unsigned char>(pA.Name[pB.Length]) < '/';
}

/// Sorts pKeys by KeyLess. A folder's names often come in order already (a
/// volume's records are mostly made in name order): then they are only
/// checked, which costs a comparison each instead of a sort's many.
void SortKeys(std::vector<TKey>::iterator pBegin, std::vector<TKey>::iterator pEnd) {
  if (!std::is_sorted(pBegin, pEnd, KeyLess))
    std::sort(pBegin, pEnd, KeyLess);
}

/// A folder's keys come in a few runs (its sub-folders, then each list of
/// its files), each often in order already: the runs [pBegin, pRunEnds[0]),
/// [pRunEnds[0], pRunEnds[1]) ... are sorted alone and merged through
/// pScratch, which costs about a comparison a key where one sort of them all
/// costs several. Many runs are sorted as one.
void SortRuns(std::vector<TKey>& pKeys, size_t pBegin, const std::vector<size_t>& pRunEnds,
              std::vector<TKey>& pScratch) {
  const auto at = [&](size_t pIndex) { return pKeys.begin() + static_cast<ptrdiff_t>(pIndex); };
  constexpr size_t cMostRuns = 4;
  if (pRunEnds.size() > cMostRuns) {
    SortKeys(at(pBegin), pKeys.end());
    return;
  }
  size_t start = pBegin;
  for (size_t r = 0; r < pRunEnds.size(); ++r) {
    const size_t end = pRunEnds[r];
    SortKeys(at(start), at(end));
    if (start > pBegin && start < end && KeyLess(pKeys[start], pKeys[start - 1])) {
      pScratch.clear();
      std::merge(at(pBegin), at(start), at(start), at(end), std::back_inserter(pScratch), KeyLess);
      std::copy(pScratch.begin(), pScratch.end(), at(pBegin));
    }
    start = end;
  }
}

bool SameBlock(const TKey& pA, const TKey& pB) noexcept {
  return pB.Kind == TKeyKind::Block && pA.View() == pB.View();
}

/// The keys of one folder's contents being walked: keys [Begin, End) of the
/// walk's key stack, the next at Position; the paths of its entries begin
/// with the first PrefixLength bytes of the walk's path.
struct TFrame {
  size_t Begin = 0;
  size_t End = 0;
  size_t Position = 0;
  size_t PrefixLength = 0;
};

} // namespace

struct TIndexPathWalk::TState {
  TEntrySnapshotPtr FolderSnapshot;
  TEntrySnapshotPtr FileSnapshot;
  TEntryList Folders;
  std::vector<TEntryList> FileLists;
  TIndexListingCounts Counts;

  // The tree of the reachable folders: node i < Folders.size() is folder i,
  // node Folders.size() the root. The children of node n are
  // ChildFolders[ChildStart[n], ChildStart[n + 1]), its file lists
  // NodeLists[ListStart[n], ListStart[n + 1]).
  uint32_t RootNode = 0;
  std::vector<uint32_t> ChildStart;
  std::vector<uint32_t> ChildFolders;
  std::vector<uint32_t> ListStart;
  std::vector<uint32_t> NodeLists;
  // The keys of the files of list l: FileKeys[FileKeyStart[l], FileKeyStart[l + 1]).
  std::vector<TKey> FileKeys;
  std::vector<size_t> FileKeyStart;

  // The walk in tree order.
  std::vector<TKey> Keys;
  std::vector<size_t> RunEnds; // of the keys pushed last (PushContents)
  std::vector<TKey> Scratch;
  std::vector<std::string_view> FolderNames; // by folder index, read once
  std::vector<TFrame> Frames;
  std::string Path;
  TKey Current;
  bool Started = false;

  // The walk over paths made and sorted whole, for the names that the tree
  // order cannot take (a name with "/", a folder without a name).
  bool Sorted = false;
  std::vector<std::pair<std::string, TKey>> SortedEntries;
  size_t SortedPosition = 0;

  void Build(IMftRoot& pRoot);
  bool HasChildren(uint32_t pNode) const noexcept {
    return ChildStart[pNode] != ChildStart[pNode + 1] || ListStart[pNode] != ListStart[pNode + 1];
  }
  void PushContents(uint32_t pNode);
  void SortWhole();
  bool NextInTree(std::string_view& pPath);
};

void TIndexPathWalk::TState::Build(IMftRoot& pRoot) {
  std::shared_ptr<IFolderDictionary> folderTable = pRoot.GetFolders();
  std::shared_ptr<IFileDictionary> fileTable = pRoot.GetFiles();
  ChildStart.assign(2, 0);
  ListStart.assign(2, 0);
  if (!folderTable || !fileTable)
    return;
  const auto never = std::make_shared<TNeverCanceled>();
  FolderSnapshot = folderTable->CollectFolders(nullptr, never);
  FileSnapshot = fileTable->CollectLists(nullptr, never);
  Folders = FolderSnapshot->GetAll();
  const size_t folderCount = Folders.size();
  RootNode = static_cast<uint32_t>(folderCount);

  // The one decision the search and the fill's scan errors use as well.
  const TReachabilityDecision decision = DecideReachability(Folders, ListSizesOf(*FileSnapshot));
  const std::vector<int64_t>& parents = decision.FolderParents;
  const std::vector<bool>& isRoot = decision.RootFolders;
  auto nodeOf = [&](int64_t pRecord) -> int64_t {
    if (pRecord == kRootFolderRecordNumber)
      return RootNode;
    auto it = decision.FolderIndex.find(pRecord);
    return it != decision.FolderIndex.end() && decision.ReachableFolders[it->second]
               ? static_cast<int64_t>(it->second)
               : int64_t{-1};
  };

  // Children by parent, counted first so that each node's lie together.
  bool treeOrder = true;
  ChildStart.assign(folderCount + 2, 0);
  FolderNames.resize(folderCount);
  constexpr size_t cAhead = 16;
  for (size_t i = 0; i < folderCount; ++i) {
    Folders.Prefetch(i + cAhead);
    if (isRoot[i])
      continue;
    if (!decision.ReachableFolders[i]) {
      ++Counts.Unreachable;
      continue;
    }
    ++Counts.Entries;
    ++Counts.Folders;
    const std::string_view name = Folders.GetName(i);
    FolderNames[i] = name;
    if (name.empty() || name.find('/') != std::string_view::npos)
      treeOrder = false;
    ++ChildStart[static_cast<size_t>(nodeOf(parents[i])) + 1];
  }
  for (size_t n = 1; n < ChildStart.size(); ++n)
    ChildStart[n] += ChildStart[n - 1];
  ChildFolders.resize(ChildStart.back());
  {
    std::vector<uint32_t> fill(ChildStart.begin(), ChildStart.end() - 1);
    for (size_t i = 0; i < folderCount; ++i)
      if (!isRoot[i] && decision.ReachableFolders[i])
        ChildFolders[fill[static_cast<size_t>(nodeOf(parents[i]))]++] = static_cast<uint32_t>(i);
  }

  // File lists by the node of their folder.
  const size_t listCount = FileSnapshot->GetListCount();
  FileLists.reserve(listCount);
  size_t fileKeyCount = 0;
  std::vector<int64_t> listNodes(listCount);
  ListStart.assign(folderCount + 2, 0);
  for (size_t l = 0; l < listCount; ++l) {
    FileLists.push_back(FileSnapshot->GetList(l));
    const TEntryList& list = FileLists.back();
    listNodes[l] = nodeOf(list.GetKey());
    if (listNodes[l] < 0) {
      Counts.Unreachable += static_cast<int64_t>(list.size());
      continue;
    }
    Counts.Entries += static_cast<int64_t>(list.size());
    Counts.Files += static_cast<int64_t>(list.size());
    ++ListStart[static_cast<size_t>(listNodes[l]) + 1];
    fileKeyCount += list.size();
  }
  // The keys of every reachable file, list by list: each name is read from
  // the tables once (the names of one folder lie all over its storage when
  // the volume wrote them interleaved with other folders' files).
  FileKeyStart.assign(listCount + 1, 0);
  FileKeys.reserve(fileKeyCount);
  PrefaultMemory(FileKeys.data(), FileKeys.capacity() * sizeof(TKey));
  // The records are asked for some entries ahead, across lists: the misses
  // overlap instead of coming one after another.
  size_t aheadList = 0;
  size_t aheadEntry = 0;
  auto prefetchNext = [&] {
    while (aheadList < listCount &&
           (listNodes[aheadList] < 0 || aheadEntry >= FileLists[aheadList].size())) {
      ++aheadList;
      aheadEntry = 0;
    }
    if (aheadList < listCount)
      FileLists[aheadList].Prefetch(aheadEntry++);
  };
  for (size_t k = 0; k < cAhead; ++k)
    prefetchNext();
  for (size_t l = 0; l < listCount; ++l) {
    FileKeyStart[l] = FileKeys.size();
    if (listNodes[l] < 0)
      continue;
    const TEntryList& list = FileLists[l];
    for (size_t i = 0; i < list.size(); ++i) {
      prefetchNext();
      const std::string_view name = list.GetName(i);
      if (name.find('/') != std::string_view::npos)
        treeOrder = false;
      FileKeys.push_back({name.data(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(l),
                          static_cast<uint32_t>(i), TKeyKind::FileLine});
    }
  }
  FileKeyStart[listCount] = FileKeys.size();
  for (size_t n = 1; n < ListStart.size(); ++n)
    ListStart[n] += ListStart[n - 1];
  NodeLists.resize(ListStart.back());
  {
    std::vector<uint32_t> fill(ListStart.begin(), ListStart.end() - 1);
    for (size_t l = 0; l < listCount; ++l)
      if (listNodes[l] >= 0)
        NodeLists[fill[static_cast<size_t>(listNodes[l])]++] = static_cast<uint32_t>(l);
  }
  if (!treeOrder)
    SortWhole();
}

void TIndexPathWalk::TState::PushContents(uint32_t pNode) {
  for (uint32_t c = ChildStart[pNode]; c < ChildStart[pNode + 1]; ++c) {
    const uint32_t folder = ChildFolders[c];
    const std::string_view name = FolderNames[folder];
    TKey key{name.data(), static_cast<uint32_t>(name.size()), folder, 0, TKeyKind::FolderLine};
    Keys.push_back(key);
    if (HasChildren(folder)) {
      key.Kind = TKeyKind::Block;
      Keys.push_back(key);
    }
  }
  RunEnds.push_back(Keys.size());
  for (uint32_t l = ListStart[pNode]; l < ListStart[pNode + 1]; ++l) {
    const uint32_t listIndex = NodeLists[l];
    // The names are asked for at once: the sort reads each, and they lie
    // all over the storage.
    for (size_t k = FileKeyStart[listIndex]; k < FileKeyStart[listIndex + 1]; ++k)
      detail::PrefetchLine(FileKeys[k].Name);
    Keys.insert(Keys.end(), FileKeys.begin() + static_cast<ptrdiff_t>(FileKeyStart[listIndex]),
                FileKeys.begin() + static_cast<ptrdiff_t>(FileKeyStart[listIndex + 1]));
    RunEnds.push_back(Keys.size());
  }
}

void TIndexPathWalk::TState::SortWhole() {
  // Paths as the tree gives them: a name below the root's own, each folder's
  // path before its contents'.
  Sorted = true;
  std::vector<std::string> folderPaths(Folders.size());
  std::vector<uint32_t> stack{RootNode};
  static const std::string rootPath;
  while (!stack.empty()) {
    const uint32_t node = stack.back();
    stack.pop_back();
    const std::string& base = node == RootNode ? rootPath : folderPaths[node];
    for (uint32_t c = ChildStart[node]; c < ChildStart[node + 1]; ++c) {
      const uint32_t folder = ChildFolders[c];
      const std::string_view name = Folders.GetName(folder);
      folderPaths[folder] = base.empty() ? std::string(name) : base + "/" + std::string(name);
      SortedEntries.emplace_back(
          folderPaths[folder],
          TKey{name.data(), static_cast<uint32_t>(name.size()), folder, 0, TKeyKind::FolderLine});
      stack.push_back(folder);
    }
    for (uint32_t l = ListStart[node]; l < ListStart[node + 1]; ++l) {
      const uint32_t listIndex = NodeLists[l];
      const TEntryList& list = FileLists[listIndex];
      for (size_t i = 0; i < list.size(); ++i) {
        const std::string_view name = list.GetName(i);
        std::string path = base;
        if (!path.empty())
          path += '/';
        path += name;
        SortedEntries.emplace_back(std::move(path),
                                   TKey{name.data(), static_cast<uint32_t>(name.size()), listIndex,
                                        static_cast<uint32_t>(i), TKeyKind::FileLine});
      }
    }
  }
  std::sort(SortedEntries.begin(), SortedEntries.end(),
            [](const auto& pA, const auto& pB) { return pA.first < pB.first; });
}

bool TIndexPathWalk::TState::NextInTree(std::string_view& pPath) {
  if (!Started) {
    Started = true;
    RunEnds.clear();
    PushContents(RootNode);
    SortRuns(Keys, 0, RunEnds, Scratch);
    Frames.push_back({0, Keys.size(), 0, 0});
  }
  while (!Frames.empty()) {
    TFrame& frame = Frames.back();
    if (frame.Position == frame.End) {
      Keys.resize(frame.Begin);
      Frames.pop_back();
      continue;
    }
    const TKey key = Keys[frame.Position];
    Path.resize(frame.PrefixLength);
    Path.append(key.Name, key.Length);
    if (key.Kind != TKeyKind::Block) {
      ++frame.Position;
      Current = key;
      pPath = Path;
      return true;
    }
    // Folders of the same name in one folder (a damaged volume) are walked
    // as one, so that the paths below them stay in order.
    size_t last = frame.Position + 1;
    while (last < frame.End && SameBlock(key, Keys[last]))
      ++last;
    const size_t first = frame.Position;
    frame.Position = last;
    if (!Path.empty())
      Path += '/';
    const size_t begin = Keys.size();
    RunEnds.clear();
    for (size_t k = first; k < last; ++k)
      PushContents(Keys[k].A);
    SortRuns(Keys, begin, RunEnds, Scratch);
    Frames.push_back({begin, Keys.size(), begin, Path.size()});
  }
  return false;
}

TIndexPathWalk::TIndexPathWalk(IMftRoot& pRoot) : fState(std::make_unique<TState>()) {
  fState->Build(pRoot);
}

TIndexPathWalk::~TIndexPathWalk() = default;

const TIndexListingCounts& TIndexPathWalk::Counts() const noexcept {
  return fState->Counts;
}

bool TIndexPathWalk::Next(std::string_view& pPath) {
  TState& state = *fState;
  if (!state.FolderSnapshot)
    return false;
  if (!state.Sorted)
    return state.NextInTree(pPath);
  if (state.SortedPosition == state.SortedEntries.size())
    return false;
  const auto& [path, key] = state.SortedEntries[state.SortedPosition++];
  state.Current = key;
  pPath = path;
  return true;
}

TMftEntryView TIndexPathWalk::Entry() const noexcept {
  const TKey& key = fState->Current;
  return key.Kind == TKeyKind::FileLine ? fState->FileLists[key.A].GetEntry(key.B)
                                        : fState->Folders.GetEntry(key.A);
}

TIndexListingCounts
ListIndexEntries(IMftRoot& pRoot, const std::function<void(const std::string& pRelativePath,
                                                           const TMftEntryView& pEntry)>& pVisit) {
  TIndexPathWalk walk(pRoot);
  std::string path;
  for (std::string_view next; walk.Next(next);) {
    path.assign(next);
    pVisit(path, walk.Entry());
  }
  return walk.Counts();
}

} // namespace norvane
