// What the registry and image comparison tests share: images made by
// tools/make-ntfs-image (cached between test processes), ntfs-3g read-only
// mounts, ntfs-3g's view of a mounted image as an independent reader, and a
// small process runner for the norvane-find driver.
#pragma once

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

/// A temporary folder, removed with everything in it at destruction.
class TTempFolder {
public:
  explicit TTempFolder(const std::string& pPrefix = "norvane-registry");
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return fPath; }

private:
  std::string fPath;
};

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

/// Unpacks tests/data/<pName>.ntfs.img.gz into pFolder; the image path, or
/// empty with pError set.
std::string UnpackTestImage(const std::string& pName, const std::string& pFolder,
                            std::string& pError);

/// A read-only ntfs-3g mount of an image (named streams as user.* extended
/// attributes), undone at destruction.
class TNtfs3gMount {
public:
  /// nullptr with pError set when the mount fails (no FUSE here, bad image).
  static std::unique_ptr<TNtfs3gMount> Mount(const std::string& pImage, std::string& pError);
  ~TNtfs3gMount();
  TNtfs3gMount(const TNtfs3gMount&) = delete;
  TNtfs3gMount& operator=(const TNtfs3gMount&) = delete;
  /// The mount point (no trailing "/").
  const std::string& Point() const { return fPoint; }
  /// The ntfs-3g process that serves this mount (found by its mount point
  /// argument); 0 when it cannot be told.
  int ServerPid() const;

private:
  TNtfs3gMount() = default;
  std::string fPoint;
};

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

/// The result of a program run.
struct TRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

/// Runs pArgs[0] with the arguments and waits for it. pEnvironment entries
/// ("NAME=value") are added to the caller's environment.
TRun RunProgram(const std::vector<std::string>& pArgs,
                const std::vector<std::string>& pEnvironment = {});

/// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string& pText);

} // namespace norvane::registry_test
