// Every entry of a filled index root with its path inside the root: the
// driver's listing, the fill bench and the comparison tests walk an index
// through it. The paths are built from one snapshot of the folder table, so a
// damaged volume (parents missing or in a cycle) never makes it loop.
#pragma once

#include "ntfs/IndexTables.h"

#include <cstdint>
#include <functional>
#include <string>

namespace norvane {

class IMftRoot;

/// The counts of one listing.
struct TIndexListingCounts {
  /// Entries handed to the visitor (the root folder itself is not one).
  int64_t Entries = 0;
  int64_t Folders = 0;
  int64_t Files = 0;
  /// Entries left out because their parent chain does not reach the root
  /// folder (a parent missing from the folder table, or a cycle).
  int64_t Unreachable = 0;
};

/// Calls pVisit(relative path, entry) for every folder and file entry of the
/// root's current tables except the root folder: the path is "/"-separated
/// with no leading "/" ("Users/me/notes.txt"); the entry view (and its name)
/// is valid during the call only. Folders come first, then files, each in
/// no fixed order. Reads one snapshot of each table under its shared lock, so it may
/// run while a fill writes (it then lists a consistent part). Nothing before
/// the first fill. What pVisit raises reaches the caller.
TIndexListingCounts
ListIndexEntries(IMftRoot& pRoot, const std::function<void(const std::string& pRelativePath,
                                                           const TMftEntryView& pEntry)>& pVisit);

} // namespace norvane
