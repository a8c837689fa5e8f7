// Which entries of an index have a path: those whose parent chain leads
// through the folder table to the root folder. An entry whose chain does not
// (a loop, a parent folder the fill never got - torn, unreadable, outside the
// volume - or a parent that is a file) has no path; the listing
// (IndexListing.h) and the search (search/SearchWorkItems) both leave it out,
// and the fill counts it among its scan errors. The decision is one pass over
// the folders and the sizes of the file lists (about 7 ms for a million
// entries in 32,000 folders), made at the end of a fill; the root keeps its
// compact answer (IMftRoot::GetReachability), so a search asks it once per
// run and no entry pays. Only an index that leaves entries out decides again
// after its folders change.
#pragma once

#include "ntfs/IndexTables.h"
#include "ntfs/NtfsInterfaces.h"
#include "ntfs/detail/FlatRecordMap.h"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace norvane {

/// The whole decision over one snapshot of each table: what the listing
/// builds its tree from. Plain value.
struct TReachabilityDecision {
  /// Per folder of the folder list (by its index there): whether its chain
  /// reaches the root folder. The root folder itself counts as reachable.
  std::vector<bool> ReachableFolders;
  /// The parent of each folder of the list.
  std::vector<int64_t> FolderParents;
  /// Per folder of the list: it is the root folder.
  std::vector<bool> RootFolders;
  /// Record number -> index in the folder list (a flat table: a volume's
  /// folders are tens of thousands).
  detail::TFlatRecordMap<uint32_t> FolderIndex;
  /// The parents below which an entry is unreachable: every folder or file
  /// whose ParentFRN is one of these, and only those, has no path.
  std::unordered_set<int64_t> UnreachableParents;
  /// Entries left out: folders (the root folder never) and file entries.
  int64_t UnreachableFolders = 0;
  int64_t UnreachableFiles = 0;
};

/// Decides over pFolders (the folder table's entries, as CollectFolders
/// gives them as one list) and pFileLists (folder, entries) of the file
/// table's lists (IFileDictionary::GetListSizes, or a snapshot's lists). A
/// chain that meets itself again or a parent that is no folder of pFolders
/// makes every folder on it unreachable. Never loops for ever. Pure.
TReachabilityDecision DecideReachability(const TEntryList& pFolders,
                                         std::span<const std::pair<int64_t, size_t>> pFileLists);
/// The (folder, entries) of each list of a file table snapshot.
std::vector<std::pair<int64_t, size_t>> ListSizesOf(const TEntrySnapshot& pFiles);

/// The compact answer a root keeps: the parents below which entries are
/// unreachable, and how many entries that leaves out. Immutable; any thread.
class TIndexReachability {
public:
  TIndexReachability() = default;
  explicit TIndexReachability(const TReachabilityDecision& pDecision);

  /// No entry is left out (a sound volume): callers skip every check.
  bool AllReachable() const noexcept { return fUnreachableParents.empty(); }
  /// Whether an entry whose parent is pParent has a path.
  bool IsReachableParent(int64_t pParent) const noexcept {
    return fUnreachableParents.empty() || !fUnreachableParents.contains(pParent);
  }
  /// The parents below which entries are unreachable.
  const std::unordered_set<int64_t>& UnreachableParents() const noexcept {
    return fUnreachableParents;
  }
  int64_t UnreachableFolders() const noexcept { return fUnreachableFolders; }
  int64_t UnreachableFiles() const noexcept { return fUnreachableFiles; }
  int64_t UnreachableEntries() const noexcept { return fUnreachableFolders + fUnreachableFiles; }

  /// pSnapshot without the entries whose parent is unreachable: a file
  /// list keyed by such a parent goes whole, the entries of a list without a
  /// folder key (the folder table's, key -1) one by one. pSnapshot itself
  /// when nothing is left out. The result has pSnapshot's storage and
  /// sequence.
  TEntrySnapshotPtr Reachable(const TEntrySnapshotPtr& pSnapshot) const;

private:
  std::unordered_set<int64_t> fUnreachableParents;
  int64_t fUnreachableFolders = 0;
  int64_t fUnreachableFiles = 0;
};

} // namespace norvane
