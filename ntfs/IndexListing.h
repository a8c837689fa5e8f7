// Every entry of a filled index root with its path inside the root: the
// driver's listing, the fill bench and the comparison tests walk an index
// through it. The paths are built from one snapshot of each table, so a
// damaged volume (parents missing or in a cycle) never makes it loop.
//
// The walk hands the entries out in the byte order of their paths without
// sorting the paths themselves: each folder's names are sorted alone and the
// tree is walked in that order, so a listing of millions of entries costs
// about what their names cost, and no path is kept beyond the current one.
#pragma once

#include "ntfs/IndexTables.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

class IMftRoot;

/// The counts of one listing.
struct TIndexListingCounts {
  /// Entries handed to the visitor (the root folder itself is not one).
  int64_t Entries = 0;
  int64_t Folders = 0;
  int64_t Files = 0;
  /// Entries left out because their parent chain does not reach the root
  /// folder (a parent missing from the folder table, or a cycle), as
  /// DecideReachability (IndexReachability.h) decides for the search too.
  int64_t Unreachable = 0;
};

/// Which lines TIndexPathWalk::WriteLines writes, and how.
struct TListingLines {
  /// Written before each path (empty: the paths inside the root).
  std::string Prefix;
  /// Only the paths below this folder ("Users/me/", with its "/"; empty:
  /// every path).
  std::string Below;
  bool FilesOnly = false;
  bool FoldersOnly = false;
  /// Only the entries right in Below, none of its sub-folders'.
  bool NoSubfolders = false;
  /// Only the lines counted, none written.
  bool CountOnly = false;
};

/// One walk over every folder and file entry of a root's current tables
/// except the root folder, in the byte order of the entries' paths (the
/// order of std::string's operator<): the path is "/"-separated with no
/// leading "/" ("Users/me/notes.txt"). Entries with the same path (a damaged
/// volume) come one after the other. Both tables are snapshotted under their
/// shared locks when the walk is made, so it may be made while a fill writes
/// (it then lists a consistent part); nothing before the first fill.
/// One thread at a time; the walk keeps the snapshots alive.
class TIndexPathWalk {
public:
  /// pThreads: how many threads may read the names and sort and write the
  /// folders' contents at once (1: only the calling thread).
  explicit TIndexPathWalk(IMftRoot& pRoot, unsigned pThreads = 1);
  ~TIndexPathWalk();
  TIndexPathWalk(const TIndexPathWalk&) = delete;
  TIndexPathWalk& operator=(const TIndexPathWalk&) = delete;

  /// What the whole walk lists; known from the start.
  const TIndexListingCounts& Counts() const noexcept;
  /// Advances to the next entry; false after the last. pPath gets its path,
  /// valid until the next call.
  bool Next(std::string_view& pPath);
  /// Every field of the current entry, decoded (its name is valid while the
  /// walk lives). Only after Next answered true.
  TMftEntryView Entry() const noexcept;
  /// Writes the lines pLines selects of what the walk has still to list
  /// (instead of Next), each "Prefix path\n", a path listed twice once, in
  /// the walk's order: handed to pWrite on the calling thread in blocks of
  /// many lines. The folders' contents are sorted and their lines made by up
  /// to pThreads threads at once. The number of lines. What pWrite raises
  /// reaches the caller.
  size_t WriteLines(const TListingLines& pLines, unsigned pThreads,
                    const std::function<void(std::string_view pBlock)>& pWrite);

private:
  struct TState;
  std::unique_ptr<TState> fState;
};

/// Calls pVisit(relative path, entry) for every entry of a TIndexPathWalk
/// over pRoot, in its order; the entry view (and its name) is valid during
/// the call only. What pVisit raises reaches the caller.
TIndexListingCounts
ListIndexEntries(IMftRoot& pRoot, const std::function<void(const std::string& pRelativePath,
                                                           const TMftEntryView& pEntry)>& pVisit);

} // namespace norvane
