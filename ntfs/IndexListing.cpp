// The walk over an index root's entries in the byte order of their paths
// (IndexListing.h).
#include "ntfs/IndexListing.h"

#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "ntfs/IndexReachability.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/detail/Prefetch.h"
#include "platform/MemoryPages.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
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
/// siblings' paths (as long as no name holds a "/"). Left undefined when
/// made without values: the walk makes hundreds of thousands at once.
struct TKey {
  const char* Name;
  uint32_t Length;
  uint32_t A;
  uint32_t B;
  TKeyKind Kind;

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

/// The end of one run of keys pushed for a folder's contents, and whether
/// its keys are known to be in order already.
struct TRunEnd {
  size_t End;
  bool Sorted;
};

/// A folder's keys come in a few runs (its sub-folders, then each list of
/// its files), each often in order already: the runs [pBegin, pRunEnds[0]),
/// [pRunEnds[0], pRunEnds[1]) ... are sorted alone (those known to be in
/// order not even checked) and merged through pScratch, which costs about a
/// comparison a key where one sort of them all costs several. Many runs are
/// sorted as one.
void SortRuns(std::vector<TKey>& pKeys, size_t pBegin, const std::vector<TRunEnd>& pRunEnds,
              std::vector<TKey>& pScratch) {
  const auto at = [&](size_t pIndex) { return pKeys.begin() + static_cast<ptrdiff_t>(pIndex); };
  constexpr size_t cMostRuns = 4;
  if (pRunEnds.size() > cMostRuns) {
    SortKeys(at(pBegin), pKeys.end());
    return;
  }
  size_t start = pBegin;
  for (size_t r = 0; r < pRunEnds.size(); ++r) {
    const size_t end = pRunEnds[r].End;
    if (!pRunEnds[r].Sorted)
      SortKeys(at(start), at(end));
    if (start > pBegin && start < end && KeyLess(pKeys[start], pKeys[start - 1])) {
      pScratch.clear();
      std::merge(at(pBegin), at(start), at(start), at(end), std::back_inserter(pScratch), KeyLess);
      std::copy(pScratch.begin(), pScratch.end(), at(pBegin));
    }
    start = end;
  }
}

/// Whether two keys have the same name. Names of one folder often differ
/// only near their end ("File 0001.txt", "File 0002.txt"), or end alike
/// and differ before ("File 0010571.txt", "File 0020571.txt"): they are
/// compared a word at a time from the end, the first word overlapping the
/// one after it, without a call.
bool SameName(const TKey& pA, const TKey& pB) noexcept {
  if (pA.Length != pB.Length)
    return false;
  if (pA.Length < 8)
    return pA.Length == 0 || std::memcmp(pA.Name, pB.Name, pA.Length) == 0;
  for (size_t end = pA.Length;;) {
    uint64_t wordA;
    uint64_t wordB;
    std::memcpy(&wordA, pA.Name + end - 8, 8);
    std::memcpy(&wordB, pB.Name + end - 8, 8);
    if (wordA != wordB)
      return false;
    if (end == 8)
      return true;
    end = std::max<size_t>(end - 8, 8);
  }
}

/// The eight bytes at p with the first in the highest bits: words of names
/// compare as the names do.
inline uint64_t LoadInOrder(const char* p) noexcept {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  if constexpr (std::endian::native == std::endian::little)
    word = __builtin_bswap64(word);
  return word;
}

/// pA < pB in byte order, without a call: a folder's names are read in
/// turn with the one before, and mostly share a beginning of a word or
/// two.
inline bool NameBefore(std::string_view pA, std::string_view pB) noexcept {
  const size_t common = std::min(pA.size(), pB.size());
  size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    const uint64_t a = LoadInOrder(pA.data() + i);
    const uint64_t b = LoadInOrder(pB.data() + i);
    if (a != b)
      return a < b;
  }
  for (; i < common; ++i)
    if (pA[i] != pB[i])
      return static_cast<unsigned char>(pA[i]) < static_cast<unsigned char>(pB[i]);
  return pA.size() < pB.size();
}

/// Whether pName holds "/", a word at a time (the last word overlapping
/// the one before), without a call.
inline bool HoldsSlash(std::string_view pName) noexcept {
  constexpr uint64_t cOnes = 0x0101010101010101;
  constexpr uint64_t cHighBits = 0x8080808080808080;
  const auto holds = [](const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    const uint64_t x = word ^ (cOnes * '/');
    return ((x - cOnes) & ~x & cHighBits) != 0;
  };
  const size_t length = pName.size();
  if (length < 8)
    return pName.find('/') != std::string_view::npos;
  for (size_t i = 0; i + 8 < length; i += 8)
    if (holds(pName.data() + i))
      return true;
  return holds(pName.data() + length - 8);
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

/// One walk in tree order over keys on stacks of its own: the walk of Next
/// has one, each thread of WriteLines one.
struct TCursor {
  std::vector<TKey> Keys;
  std::vector<TRunEnd> RunEnds; // of the keys pushed last (PushContents)
  std::vector<TKey> Scratch;
  std::vector<TFrame> Frames;
  std::string Path;
  TKey Current{};
  /// Whether Current's path may be the one before it again: only an entry
  /// after one of the same name in the same folder can repeat a path, so
  /// the lines of other entries are not compared with the line before.
  bool MayRepeat = true;
};

/// A run of keys of one folder's contents that one thread of WriteLines
/// walks and writes whole, and what it wrote.
struct TPiece {
  std::vector<TKey> Keys;
  /// The path its keys' names follow ("" or ending with "/").
  std::string Path;
  std::string Text;
  size_t Lines = 0;
  /// About how many lines it writes (its entries and every entry below its
  /// folders).
  uint64_t Weight = 0;
  /// The bytes those lines take at most (a path listed twice, or one the
  /// selection leaves out, takes none).
  uint64_t Bytes = 0;
  /// Its first and last line's paths: a path written twice may end one
  /// piece and begin the next.
  std::string First;
  std::string Last;
  bool Done = false; // under the pieces' lock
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
  std::unique_ptr<TKey[]> FileKeys;
  std::vector<size_t> FileKeyStart;
  std::vector<char> ListHasSlash; // by list
  // By list: its names rise strictly in byte order (seen as they are read,
  // while each name and the one before are at hand): the list needs no
  // sort and holds no name twice.
  std::vector<char> ListIncreasing;
  std::vector<std::string_view> FolderNames; // by folder index, read once
  std::vector<uint64_t> ListNameBytes; // by list: the bytes of its names

  // The walk of Next in tree order.
  TCursor Cursor;
  bool Started = false;

  // The walk over paths made and sorted whole, for the names that the tree
  // order cannot take (a name with "/", a folder without a name).
  bool Sorted = false;
  std::vector<std::pair<std::string, TKey>> SortedEntries;
  size_t SortedPosition = 0;

  void Build(IMftRoot& pRoot, unsigned pThreads);
  /// The keys of the files of lists [pBegin, pEnd) read into FileKeys, and
  /// whether a name of each holds "/" into ListHasSlash.
  void ReadFileKeys(size_t pBegin, size_t pEnd);
  bool HasChildren(uint32_t pNode) const noexcept {
    return ChildStart[pNode] != ChildStart[pNode + 1] || ListStart[pNode] != ListStart[pNode + 1];
  }
  void PushContents(TCursor& pCursor, uint32_t pNode) const;
  /// The contents of the folders of the blocks pBlocks, sorted, pushed.
  void PushSortedContents(TCursor& pCursor, std::span<const TKey> pBlocks) const;
  void SortWhole();
  bool NextInTree(TCursor& pCursor, std::string_view& pPath) const;
  TMftEntryView EntryOf(const TKey& pKey) const noexcept {
    return pKey.Kind == TKeyKind::FileLine ? FileLists[pKey.A].GetEntry(pKey.B)
                                           : Folders.GetEntry(pKey.A);
  }
  bool Accepts(const TListingLines& pLines, std::string_view pPath, const TKey& pKey) const;
  /// By node: the number of entries below it, and the bytes of their lines
  /// after a prefix of PrefixLength bytes.
  struct TSubtrees {
    std::vector<uint64_t> Lines;
    std::vector<uint64_t> Bytes;
    size_t PrefixLength = 0;
  };
  TSubtrees SubtreeSizes(size_t pPrefixLength) const;
  /// Cuts the keys pKeys of a folder's contents (whose paths begin with
  /// pPath) into pieces of about pMost lines, the folders of more lines
  /// cut through their own contents; appended to pPieces in the walk's order.
  void Plan(std::vector<TKey> pKeys, const std::string& pPath, const TSubtrees& pSizes,
            uint64_t pMost, int pDepth, std::vector<std::unique_ptr<TPiece>>& pPieces) const;
  void WritePiece(TPiece& pPiece, const TListingLines& pLines, TCursor& pCursor) const;
  /// Whether no folder of the tree holds two entries of one name (then no
  /// path is listed twice), each folder's names looked at by one of up to
  /// pThreads threads.
  bool NoNameTwice(unsigned pThreads) const;
};

void TIndexPathWalk::TState::ReadFileKeys(size_t pBegin, size_t pEnd) {
  // The records are asked for some entries ahead, across lists: the misses
  // overlap instead of coming one after another.
  constexpr size_t cAhead = 16;
  size_t aheadList = pBegin;
  size_t aheadEntry = 0;
  auto prefetchNext = [&] {
    while (aheadList < pEnd && aheadEntry >= FileLists[aheadList].size()) {
      ++aheadList;
      aheadEntry = 0;
    }
    if (aheadList < pEnd)
      FileLists[aheadList].Prefetch(aheadEntry++);
  };
  for (size_t k = 0; k < cAhead; ++k)
    prefetchNext();
  // The keys are fresh memory written once: made present in one request.
  if (pEnd > pBegin)
    PrefaultMemory(FileKeys.get() + FileKeyStart[pBegin],
                   (FileKeyStart[pEnd] - FileKeyStart[pBegin]) * sizeof(TKey));
  for (size_t l = pBegin; l < pEnd; ++l) {
    uint64_t nameBytes = 0;
    const TEntryList& list = FileLists[l];
    TKey* key = FileKeys.get() + FileKeyStart[l];
    bool slash = false;
    bool increasing = true;
    std::string_view previous;
    for (size_t i = 0; i < list.size(); ++i) {
      prefetchNext();
      const std::string_view name = list.GetName(i);
      if (HoldsSlash(name))
        slash = true;
      if (i > 0 && increasing && !NameBefore(previous, name))
        increasing = false;
      previous = name;
      nameBytes += name.size();
      *key++ = {name.data(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(l),
                static_cast<uint32_t>(i), TKeyKind::FileLine};
    }
    ListHasSlash[l] = slash;
    ListIncreasing[l] = increasing;
    ListNameBytes[l] = nameBytes;
  }
}

void TIndexPathWalk::TState::Build(IMftRoot& pRoot, unsigned pThreads) {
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

  // Every list's views and where its keys go, reachable or not: the keys
  // are read while the reachability is decided.
  const size_t listCount = FileSnapshot->GetListCount();
  FileLists.reserve(listCount);
  FileKeyStart.assign(listCount + 1, 0);
  std::vector<std::pair<int64_t, size_t>> listSizes;
  listSizes.reserve(listCount);
  for (size_t l = 0; l < listCount; ++l) {
    // The walk holds the snapshot: its lists need no share of it.
    FileLists.push_back(FileSnapshot->GetListView(l));
    const TEntryList& list = FileLists.back();
    listSizes.emplace_back(list.GetKey(), list.size());
    FileKeyStart[l + 1] = FileKeyStart[l] + list.size();
  }
  const size_t fileKeyCount = FileKeyStart[listCount];
  FileKeys = std::make_unique_for_overwrite<TKey[]>(fileKeyCount);
  ListHasSlash.assign(listCount, 0);
  ListIncreasing.assign(listCount, 0);
  ListNameBytes.assign(listCount, 0);

  // The one decision the search and the fill's scan errors use as well, and
  // the tree of folders it gives: made on one thread while the others read
  // the keys of every file, list by list. Each name is read from the tables
  // once (the names of one folder lie all over its storage when the volume
  // wrote them interleaved with other folders' files); the misses dominate,
  // so many files are read by several threads, each its own lists.
  TReachabilityDecision decision;
  bool treeOrder = true;
  auto decide = [&] {
    decision = DecideReachability(Folders, listSizes);
    const std::vector<int64_t>& parents = decision.FolderParents;
    const std::vector<bool>& isRoot = decision.RootFolders;
    // Children by parent, counted first so that each node's lie together.
    ChildStart.assign(folderCount + 2, 0);
    FolderNames.resize(folderCount);
    std::vector<uint32_t> parentNodes(folderCount, 0);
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
      // A reachable folder's parent is the root or a reachable folder.
      parentNodes[i] = parents[i] == kRootFolderRecordNumber
                           ? RootNode
                           : decision.FolderIndex.find(parents[i])->second;
      ++ChildStart[parentNodes[i] + 1];
    }
    for (size_t n = 1; n < ChildStart.size(); ++n)
      ChildStart[n] += ChildStart[n - 1];
    ChildFolders.resize(ChildStart.back());
    std::vector<uint32_t> fill(ChildStart.begin(), ChildStart.end() - 1);
    for (size_t i = 0; i < folderCount; ++i)
      if (!isRoot[i] && decision.ReachableFolders[i])
        ChildFolders[fill[parentNodes[i]]++] = static_cast<uint32_t>(i);
  };
  constexpr size_t cKeysPerThread = 16384;
  const auto threads =
      static_cast<unsigned>(std::clamp<size_t>(fileKeyCount / cKeysPerThread, 1, pThreads));
  // The keys are read in shares that the threads take in turn, the one that
  // decides too once it has decided: a thread each for the decision and
  // for every share of the keys left one processor with two threads, and
  // the others waiting for it.
  const size_t shares = threads > 1 ? size_t{threads} * 4 : 1;
  // Lists from the first whose keys begin at or after a share.
  auto firstList = [&](size_t pShare) {
    const size_t key = fileKeyCount * pShare / shares;
    return static_cast<size_t>(std::lower_bound(FileKeyStart.begin(), FileKeyStart.end() - 1, key) -
                               FileKeyStart.begin());
  };
  std::atomic<size_t> nextShare{0};
  auto read = [&] {
    for (size_t share; (share = nextShare.fetch_add(1, std::memory_order_relaxed)) < shares;)
      ReadFileKeys(firstList(share), share + 1 == shares ? listCount : firstList(share + 1));
  };
  if (threads <= 1) {
    decide();
    read();
  } else {
    RunOnThreads(threads, [&](unsigned pIndex) {
      if (pIndex + 1 == threads)
        decide();
      read();
    });
  }

  // File lists by the node of their folder.
  auto nodeOf = [&](int64_t pRecord) -> int64_t {
    if (pRecord == kRootFolderRecordNumber)
      return RootNode;
    auto it = decision.FolderIndex.find(pRecord);
    return it != decision.FolderIndex.end() && decision.ReachableFolders[it->second]
               ? static_cast<int64_t>(it->second)
               : int64_t{-1};
  };
  std::vector<int64_t> listNodes(listCount);
  ListStart.assign(folderCount + 2, 0);
  for (size_t l = 0; l < listCount; ++l) {
    const TEntryList& list = FileLists[l];
    listNodes[l] = nodeOf(list.GetKey());
    if (listNodes[l] < 0) {
      Counts.Unreachable += static_cast<int64_t>(list.size());
      continue;
    }
    Counts.Entries += static_cast<int64_t>(list.size());
    Counts.Files += static_cast<int64_t>(list.size());
    ++ListStart[static_cast<size_t>(listNodes[l]) + 1];
    if (ListHasSlash[l])
      treeOrder = false;
  }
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

void TIndexPathWalk::TState::PushContents(TCursor& pCursor, uint32_t pNode) const {
  std::vector<TKey>& keys = pCursor.Keys;
  for (uint32_t c = ChildStart[pNode]; c < ChildStart[pNode + 1]; ++c) {
    const uint32_t folder = ChildFolders[c];
    const std::string_view name = FolderNames[folder];
    TKey key{name.data(), static_cast<uint32_t>(name.size()), folder, 0, TKeyKind::FolderLine};
    keys.push_back(key);
    if (HasChildren(folder)) {
      key.Kind = TKeyKind::Block;
      keys.push_back(key);
    }
  }
  pCursor.RunEnds.push_back({keys.size(), false});
  for (uint32_t l = ListStart[pNode]; l < ListStart[pNode + 1]; ++l) {
    const uint32_t listIndex = NodeLists[l];
    const TKey* const first = FileKeys.get() + FileKeyStart[listIndex];
    const TKey* const last = FileKeys.get() + FileKeyStart[listIndex + 1];
    // The names are asked for at once: the sort reads each, and they lie
    // all over the storage.
    for (const TKey* key = first; key != last; ++key)
      detail::PrefetchLine(key->Name);
    keys.insert(keys.end(), first, last);
    pCursor.RunEnds.push_back({keys.size(), ListIncreasing[listIndex] != 0});
  }
}

void TIndexPathWalk::TState::PushSortedContents(TCursor& pCursor,
                                                std::span<const TKey> pBlocks) const {
  const size_t begin = pCursor.Keys.size();
  pCursor.RunEnds.clear();
  for (const TKey& block : pBlocks)
    PushContents(pCursor, block.A);
  SortRuns(pCursor.Keys, begin, pCursor.RunEnds, pCursor.Scratch);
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

bool TIndexPathWalk::TState::NextInTree(TCursor& pCursor, std::string_view& pPath) const {
  std::vector<TKey>& keys = pCursor.Keys;
  std::string& path = pCursor.Path;
  while (!pCursor.Frames.empty()) {
    TFrame& frame = pCursor.Frames.back();
    if (frame.Position == frame.End) {
      keys.resize(frame.Begin);
      pCursor.Frames.pop_back();
      continue;
    }
    const TKey key = keys[frame.Position];
    path.resize(frame.PrefixLength);
    path.append(key.Name, key.Length);
    if (key.Kind != TKeyKind::Block) {
      pCursor.MayRepeat = frame.Position > frame.Begin &&
                          keys[frame.Position - 1].Kind != TKeyKind::Block &&
                          SameName(keys[frame.Position - 1], key);
      ++frame.Position;
      pCursor.Current = key;
      pPath = path;
      return true;
    }
    // Folders of the same name in one folder (a damaged volume) are walked
    // as one, so that the paths below them stay in order.
    size_t last = frame.Position + 1;
    while (last < frame.End && SameBlock(key, keys[last]))
      ++last;
    const size_t first = frame.Position;
    frame.Position = last;
    if (!path.empty())
      path += '/';
    const size_t begin = keys.size();
    // The blocks are copied: pushing may move the keys.
    const std::vector<TKey> blocks(keys.begin() + static_cast<ptrdiff_t>(first),
                                   keys.begin() + static_cast<ptrdiff_t>(last));
    PushSortedContents(pCursor, blocks);
    pCursor.Frames.push_back({begin, keys.size(), begin, path.size()});
  }
  return false;
}

namespace {
/// Whether pLines selects every line (nothing to ask Accepts).
bool SelectsEvery(const TListingLines& pLines) noexcept {
  return pLines.Below.empty() && !pLines.FilesOnly && !pLines.FoldersOnly && !pLines.NoSubfolders;
}
} // namespace

bool TIndexPathWalk::TState::Accepts(const TListingLines& pLines, std::string_view pPath,
                                     const TKey& pKey) const {
  if (!pLines.Below.empty() &&
      !(pPath.starts_with(pLines.Below) && pPath.size() > pLines.Below.size()))
    return false;
  if (pLines.FilesOnly || pLines.FoldersOnly) {
    const bool folder = EntryOf(pKey).IsFolder();
    if ((pLines.FilesOnly && folder) || (pLines.FoldersOnly && !folder))
      return false;
  }
  return !pLines.NoSubfolders ||
         pPath.substr(pLines.Below.size()).find('/') == std::string_view::npos;
}

TIndexPathWalk::TState::TSubtrees
TIndexPathWalk::TState::SubtreeSizes(size_t pPrefixLength) const {
  // The nodes in breadth-first order from the root (each folder's path
  // length from its parent's), then summed up from the last (every folder
  // below its parent).
  std::vector<uint32_t> order{RootNode};
  order.reserve(RootNode + 1);
  std::vector<uint64_t> pathLengths(RootNode + 1, 0); // without the prefix
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t node = order[i];
    const uint64_t base = node == RootNode ? 0 : pathLengths[node] + 1;
    for (uint32_t c = ChildStart[node]; c < ChildStart[node + 1]; ++c) {
      order.push_back(ChildFolders[c]);
      pathLengths[ChildFolders[c]] = base + FolderNames[ChildFolders[c]].size();
    }
  }
  TSubtrees sizes;
  sizes.Lines.assign(RootNode + 1, 0);
  sizes.Bytes.assign(RootNode + 1, 0);
  sizes.PrefixLength = pPrefixLength;
  for (size_t i = order.size(); i-- > 0;) {
    const uint32_t node = order[i];
    // A line below the node: the prefix, the node's path and "/", a name,
    // "\n".
    const uint64_t lineBase = pPrefixLength + (node == RootNode ? 0 : pathLengths[node] + 1) + 1;
    uint64_t lines = 0;
    uint64_t bytes = 0;
    for (uint32_t l = ListStart[node]; l < ListStart[node + 1]; ++l) {
      const uint32_t list = NodeLists[l];
      const uint64_t files = FileKeyStart[list + 1] - FileKeyStart[list];
      lines += files;
      bytes += files * lineBase + ListNameBytes[list];
    }
    for (uint32_t c = ChildStart[node]; c < ChildStart[node + 1]; ++c) {
      const uint32_t child = ChildFolders[c];
      lines += 1 + sizes.Lines[child];
      bytes += pPrefixLength + pathLengths[child] + 1 + sizes.Bytes[child];
    }
    sizes.Lines[node] = lines;
    sizes.Bytes[node] = bytes;
  }
  return sizes;
}

void TIndexPathWalk::TState::Plan(std::vector<TKey> pKeys, const std::string& pPath,
                                  const TSubtrees& pSizes, uint64_t pMost, int pDepth,
                                  std::vector<std::unique_ptr<TPiece>>& pPieces) const {
  // Deep chains of big folders are rare; below this depth they stay whole.
  constexpr int cDeepest = 64;
  TPiece* piece = nullptr;
  uint64_t pieceLines = 0;
  for (size_t k = 0; k < pKeys.size();) {
    const TKey& key = pKeys[k];
    size_t last = k + 1;
    uint64_t lines = 1;
    uint64_t bytes = pSizes.PrefixLength + pPath.size() + key.Length + 1;
    if (key.Kind == TKeyKind::Block) {
      lines = pSizes.Lines[key.A];
      bytes = pSizes.Bytes[key.A];
      for (; last < pKeys.size() && SameBlock(key, pKeys[last]); ++last) {
        lines += pSizes.Lines[pKeys[last].A];
        bytes += pSizes.Bytes[pKeys[last].A];
      }
    }
    if (key.Kind == TKeyKind::Block && lines > pMost && pDepth < cDeepest) {
      piece = nullptr;
      TCursor contents;
      PushSortedContents(contents, std::span(pKeys).subspan(k, last - k));
      Plan(std::move(contents.Keys), pPath + std::string(key.View()) + "/", pSizes, pMost,
           pDepth + 1, pPieces);
    } else {
      if (!piece || pieceLines + lines > pMost) {
        pPieces.push_back(std::make_unique<TPiece>());
        piece = pPieces.back().get();
        piece->Path = pPath;
        pieceLines = 0;
      }
      piece->Weight += lines;
      piece->Bytes += bytes;
      piece->Keys.insert(piece->Keys.end(), pKeys.begin() + static_cast<ptrdiff_t>(k),
                         pKeys.begin() + static_cast<ptrdiff_t>(last));
      pieceLines += lines;
    }
    k = last;
  }
}

void TIndexPathWalk::TState::WritePiece(TPiece& pPiece, const TListingLines& pLines,
                                        TCursor& pCursor) const {
  pCursor.Keys.swap(pPiece.Keys);
  pCursor.Frames.assign(1, {0, pCursor.Keys.size(), 0, pPiece.Path.size()});
  pCursor.Path = pPiece.Path;
  std::string& out = pPiece.Text;
  const std::string_view prefix = pLines.Prefix;
  const bool every = SelectsEvery(pLines);
  // Room for every line the piece may write: the text is written once,
  // not copied as it grows. Fresh text is made present in one request:
  // every page's first write would stop the thread for a fault.
  if (!pLines.CountOnly) {
    const size_t capacity = out.capacity();
    out.reserve(static_cast<size_t>(pPiece.Bytes));
    if (out.capacity() > capacity)
      PrefaultMemory(out.data(), static_cast<size_t>(pPiece.Bytes));
  }
  // The last line's path: in the text, or (counting) copied.
  size_t lastStart = 0;
  size_t lastLength = 0;
  std::string& last = pPiece.Last;
  for (std::string_view path; NextInTree(pCursor, path);) {
    if (!every && !Accepts(pLines, path, pCursor.Current))
      continue;
    if (pPiece.Lines == 0) {
      pPiece.First.assign(path);
    } else if (pCursor.MayRepeat) {
      const std::string_view previous =
          pLines.CountOnly ? std::string_view(last) : std::string_view(out).substr(lastStart, lastLength);
      if (previous == path)
        continue;
    }
    ++pPiece.Lines;
    if (pLines.CountOnly) {
      last.assign(path);
      continue;
    }
    if (!prefix.empty())
      out += prefix;
    lastStart = out.size();
    lastLength = path.size();
    out += path;
    out += '\n';
  }
  if (!pLines.CountOnly && pPiece.Lines > 0)
    last.assign(out, lastStart, lastLength);
  pCursor.Keys.clear();
}

bool TIndexPathWalk::TState::NoNameTwice(unsigned pThreads) const {
  const size_t nodes = static_cast<size_t>(RootNode) + 1;
  constexpr size_t cNodesPerThread = 1024;
  const auto threads =
      static_cast<unsigned>(std::clamp<size_t>(nodes / cNodesPerThread, 1, pThreads));
  std::atomic<bool> twice{false};
  RunOnThreads(threads, [&](unsigned pIndex) {
    std::vector<std::string_view> names;
    for (size_t node = nodes * pIndex / threads; node < nodes * (pIndex + 1) / threads; ++node) {
      if (twice.load(std::memory_order_relaxed))
        return;
      names.clear();
      for (uint32_t c = ChildStart[node]; c < ChildStart[node + 1]; ++c)
        names.push_back(FolderNames[ChildFolders[c]]);
      if (ListStart[node + 1] - ListStart[node] <= 1) {
        // At most one list, its names rising: only the folders' names are
        // looked at, and each looked for in the list, which leaves most of
        // the list's names unread.
        const uint32_t list = ListStart[node] < ListStart[node + 1] ? NodeLists[ListStart[node]] : 0;
        if (ListStart[node] == ListStart[node + 1] || ListIncreasing[list]) {
          std::sort(names.begin(), names.end());
          if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
            twice = true;
            continue;
          }
          if (ListStart[node] == ListStart[node + 1])
            continue;
          const TKey* const first = FileKeys.get() + FileKeyStart[list];
          const TKey* const last = FileKeys.get() + FileKeyStart[list + 1];
          for (const std::string_view name : names) {
            const TKey* const at = std::lower_bound(
                first, last, name, [](const TKey& pKey, std::string_view pName) {
                  return pKey.View() < pName;
                });
            if (at != last && at->View() == name)
              twice = true;
          }
          continue;
        }
      }
      for (uint32_t l = ListStart[node]; l < ListStart[node + 1]; ++l) {
        const uint32_t list = NodeLists[l];
        for (size_t k = FileKeyStart[list]; k < FileKeyStart[list + 1]; ++k)
          names.push_back(FileKeys[k].View());
      }
      // Mostly in order already: then one comparison a name tells.
      if (std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()) == names.end())
        continue;
      std::sort(names.begin(), names.end());
      if (std::adjacent_find(names.begin(), names.end()) != names.end())
        twice = true;
    }
  });
  return !twice.load();
}

TIndexPathWalk::TIndexPathWalk(IMftRoot& pRoot, unsigned pThreads)
    : fState(std::make_unique<TState>()) {
  fState->Build(pRoot, std::max(pThreads, 1u));
}

TIndexPathWalk::~TIndexPathWalk() = default;

const TIndexListingCounts& TIndexPathWalk::Counts() const noexcept {
  return fState->Counts;
}

bool TIndexPathWalk::Next(std::string_view& pPath) {
  TState& state = *fState;
  if (!state.FolderSnapshot)
    return false;
  if (!state.Sorted) {
    if (!state.Started) {
      state.Started = true;
      state.Cursor.RunEnds.clear();
      state.PushContents(state.Cursor, state.RootNode);
      SortRuns(state.Cursor.Keys, 0, state.Cursor.RunEnds, state.Cursor.Scratch);
      state.Cursor.Frames.assign(1, {0, state.Cursor.Keys.size(), 0, 0});
    }
    return state.NextInTree(state.Cursor, pPath);
  }
  if (state.SortedPosition == state.SortedEntries.size())
    return false;
  const auto& [path, key] = state.SortedEntries[state.SortedPosition++];
  state.Cursor.Current = key;
  state.Cursor.MayRepeat = true;
  pPath = path;
  return true;
}

TMftEntryView TIndexPathWalk::Entry() const noexcept {
  return fState->EntryOf(fState->Cursor.Current);
}

size_t TIndexPathWalk::WriteLines(const TListingLines& pLines, unsigned pThreads,
                                  const std::function<void(std::string_view pBlock)>& pWrite) {
  TState& state = *fState;
  size_t total = 0;
  if (!state.FolderSnapshot)
    return total;
  // Every entry counted, and no folder holds a name twice: every path is
  // listed once, and the count is known without walking the paths.
  if (!state.Sorted && !state.Started && pLines.CountOnly && pLines.Below.empty() &&
      !pLines.FilesOnly && !pLines.FoldersOnly && !pLines.NoSubfolders &&
      state.NoNameTwice(pThreads)) {
    state.Started = true; // the walk is used up
    return static_cast<size_t>(state.Counts.Entries);
  }
  if (state.Sorted || state.Started || pThreads <= 1) {
    // One thread: the lines of Next, written in blocks.
    constexpr size_t cBlockSize = size_t{1} << 20;
    std::string out;
    // The last line's path: in out, or copied when out was just written
    // (and always when counting).
    std::string last;
    size_t lastStart = 0;
    size_t lastLength = 0;
    const bool every = SelectsEvery(pLines);
    if (!pLines.CountOnly)
      out.reserve(cBlockSize + 4096);
    for (std::string_view path; Next(path);) {
      if (!every && !state.Accepts(pLines, path, state.Cursor.Current))
        continue;
      if (total > 0 && state.Cursor.MayRepeat &&
          path == (out.empty() ? std::string_view(last)
                               : std::string_view(out).substr(lastStart, lastLength)))
        continue;
      ++total;
      if (pLines.CountOnly) {
        last.assign(path);
        continue;
      }
      if (!pLines.Prefix.empty())
        out += pLines.Prefix;
      lastStart = out.size();
      lastLength = path.size();
      out += path;
      out += '\n';
      if (out.size() >= cBlockSize) {
        last.assign(out, lastStart, lastLength);
        pWrite(out);
        out.clear();
      }
    }
    if (!out.empty())
      pWrite(out);
    return total;
  }
  state.Started = true; // the walk is used up
  // The root's contents cut into pieces of about an even share of a thread,
  // each walked whole by one thread into its own text; the texts are handed
  // out in order as they are done.
  const TState::TSubtrees sizes = state.SubtreeSizes(pLines.Prefix.size());
  constexpr uint64_t cFewestLines = 4096;
  const uint64_t most =
      std::max<uint64_t>(sizes.Lines[state.RootNode] / (uint64_t{pThreads} * 8), cFewestLines);
  std::vector<std::unique_ptr<TPiece>> pieces;
  {
    TCursor root;
    state.PushContents(root, state.RootNode);
    SortRuns(root.Keys, 0, root.RunEnds, root.Scratch);
    state.Plan(std::move(root.Keys), std::string(), sizes, most, 0, pieces);
  }
  if (pieces.empty())
    return total;
  std::mutex lock;
  std::condition_variable done;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  // The pieces handed out so far (under the lock). The helpers stay at most
  // this many pieces ahead of them: a slow reader of the lines does not
  // make the walk hold every line at once.
  size_t written = 0;
  const size_t mostAhead = size_t{4} * pThreads;
  // The texts of pieces handed out, kept for the pieces still to be
  // written (under the lock): each new piece's text would otherwise be
  // memory of its own, mapped, faulted in and given back at every piece.
  std::vector<std::string> spareTexts;
  // Takes the next piece not taken and writes it; false when none is left.
  auto writeNext = [&](TCursor& pCursor, bool pHelper) {
    const size_t index = next.fetch_add(1);
    if (index >= pieces.size() || failed.load())
      return false;
    if (pHelper) {
      std::unique_lock<std::mutex> guard(lock);
      done.wait(guard, [&] { return index < written + mostAhead || failed.load(); });
      if (failed.load())
        return false;
    }
    TPiece& piece = *pieces[index];
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!spareTexts.empty()) {
        piece.Text = std::move(spareTexts.back());
        spareTexts.pop_back();
      }
    }
    struct TMarkDone {
      TPiece& Piece;
      std::mutex& Lock;
      std::condition_variable& Done;
      ~TMarkDone() {
        {
          std::lock_guard<std::mutex> guard(Lock);
          Piece.Done = true;
        }
        Done.notify_all();
      }
    } mark{piece, lock, done};
    try {
      state.WritePiece(piece, pLines, pCursor);
    } catch (...) {
      failed = true;
      throw;
    }
    return true;
  };
  const auto helpers = static_cast<unsigned>(std::min<size_t>(pThreads, pieces.size())) - 1;
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> errors(helpers);
  // However the calling thread leaves, the helpers take nothing more and
  // are waited for.
  auto stop = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      failed = true;
    }
    done.notify_all();
    for (std::thread& thread : threads)
      thread.join();
    threads.clear();
  };
  struct TStop {
    decltype(stop)& Stop;
    ~TStop() { Stop(); }
  } stopAtEnd{stop};
  try {
    for (unsigned t = 0; t < helpers; ++t)
      threads.emplace_back([&, t] {
        try {
          TCursor cursor;
          while (writeNext(cursor, true)) {
          }
        } catch (...) {
          errors[t] = std::current_exception();
        }
      });
  } catch (const std::system_error&) {
    // No more threads to be had: those made and the calling thread do it.
  }
  TCursor cursor;
  std::string last;
  for (std::unique_ptr<TPiece>& piece : pieces) {
    // The calling thread writes pieces too while the one due is not done.
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(lock);
        if (piece->Done)
          break;
        if (next.load() >= pieces.size() || failed.load()) {
          done.wait(guard, [&] { return piece->Done || failed.load(); });
          if (piece->Done)
            break;
        }
      }
      if (failed.load())
        break;
      writeNext(cursor, false);
    }
    if (failed.load())
      break;
    if (piece->Lines > 0) {
      const size_t skip = total > 0 && piece->First == last ? 1 : 0;
      total += piece->Lines - skip;
      if (!pLines.CountOnly) {
        const size_t from = skip ? pLines.Prefix.size() + piece->First.size() + 1 : 0;
        if (from < piece->Text.size())
          pWrite(std::string_view(piece->Text).substr(from));
      }
      if (piece->Lines > skip)
        last = std::move(piece->Last);
    }
    std::string text = std::move(piece->Text);
    piece.reset();
    text.clear();
    {
      std::lock_guard<std::mutex> guard(lock);
      ++written;
      if (text.capacity() > 0 && next.load() < pieces.size())
        spareTexts.push_back(std::move(text));
    }
    done.notify_all();
  }
  stop();
  for (const std::exception_ptr& error : errors)
    if (error)
      std::rethrow_exception(error);
  return total;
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
