// What the registry and image comparison tests share: images made by
// tools/make-ntfs-image (cached between test processes), ntfs-3g's view of a
// mounted image as an independent reader, and the index's view to compare it
// with. Mounts, temporary folders and the process runner are those of
// NtfsTestSupport.h.
#pragma once

#include "tests/ntfs/NtfsTestSupport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norvane {
class IMftRoot;
}

namespace norvane::registry_test {

/// Registers the model, the sources and the NTFS index services in the global
/// container and builds it; once per process (later calls do nothing).
void RegisterRegistryServices();

// Shared with the root tests; one definition of each.
using ntfs_test::RunProgram;
using ntfs_test::TNtfs3gMount;
using ntfs_test::TRun;
using ntfs_test::TTempFolder;
using ntfs_test::UnpackTestImage;

/// The outcome of making or finding an image.
struct TImage {
  /// The image file; empty when none could be made.
  std::string Path;
  /// Why there is none: FUSE missing (the caller skips) or the tool's error.
  std::string Error;
  /// True when the tool said FUSE or ntfs-3g cannot be used here (exit 77).
  bool NoFuse = false;
};

/// The image that pDescription makes with the tool's pOptions, made once per
/// machine into a cache folder under the temporary folder (named by a hash of
/// the description, the options and the tool's own text) and reused after.
TImage MakeImage(const std::string& pDescription, const std::vector<std::string>& pOptions = {});

/// One entry as a reader sees it. Times are FILETIME ticks (UTC).
struct TViewEntry {
  bool Folder = false;
  /// Bytes of the unnamed data stream (files only; 0 for folders).
  int64_t Size = 0;
  int64_t CreationTime = 0;
  int64_t LastWriteTime = 0;
  int64_t LastAccessTime = 0;
  /// Windows attribute bits (the comparison masks those both sides keep).
  uint32_t Attributes = 0;
  /// A file has at least one named data stream (folders: always false; the
  /// index counts the streams of files only).
  bool HasNamedStreams = false;
  bool operator==(const TViewEntry&) const = default;
};

/// Entries by path inside the volume ("/"-separated, no leading "/").
using TView = std::map<std::string, TViewEntry>;

/// ntfs-3g's view of a mounted volume: every entry below pMountPoint, walked
/// with descriptors relative to their folders (paths longer than PATH_MAX
/// work), sizes from stat, the four times and the attributes from ntfs-3g's
/// extended attributes, named streams from its user.* attributes. Raises
/// std::runtime_error when the walk fails.
TView Ntfs3gView(const std::string& pMountPoint);

/// The attribute bits both readers report the same way (read-only, hidden,
/// system, directory, archive, sparse, reparse point, compressed, not indexed,
/// encrypted).
inline constexpr uint32_t cComparedAttributes =
    0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x200 | 0x400 | 0x800 | 0x2000 | 0x4000;

/// The index's view of a filled root (through ListIndexEntries): sizes of
/// files, the three dates, the compared attributes, named streams from the
/// index's own stream flag (0x8000).
TView IndexView(IMftRoot& pRoot);

/// Starts the root's fill and waits for its end (at most 120 s). The fill
/// error, "" when it filled; a fill that did not end or did not set the
/// filled state says so.
std::string FillAndWait(IMftRoot& pRoot);

/// "a/b\tkind size=... " lines of the differences between two views (at most
/// pMax), empty when equal.
std::vector<std::string> CompareViews(const TView& pExpected, const TView& pActual,
                                      size_t pMax = 20);

/// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string& pText);

} // namespace norvane::registry_test
