// The run of a file operation: preparation and the end step on a worker of
// the program-wide pool, the item threads of the run, and the copy and move
// of local items with their collision rules.
#include "fileops/FileOperations.h"

#include "concurrency/ThreadingPool.h"
#include "fileops/FileOperationOptions.h"
#include "fileops/FileOperationQuestions.h"
#include "fileops/RootOperations.h"
#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/IOFilesCopy.h"
#include "foundation/IOFilesMetadata.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/Trash.h"
#include "model/HierarchicalObject.h"
#include "model/roots/Root.h"
#include "ntfs/MftRoot.h"
#include "ntfs/Roots.h"
#include "ntfs/VirtualDisk.h"
#include "model/metadata/SizeFormats.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileCopy.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "platform/IsoImage.h"
#include "platform/PositionalFile.h"
#include "platform/MountTable.h"
#include "platform/Process.h"
#include "services/Debug.h"
#include "services/Progress.h"
#include "services/NetUrl.h"
#include "settings/DiskSpaceOptions.h"
#include "shell/ShellTypes.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "concurrency/Dispatcher.h"
#include "ui/Clipboard.h"
#include "zip/ZipArchive.h"
#include "zip/ZipFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <any>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_set>

namespace norvane {
namespace {

/// The program's settings; null where none are loaded (the tests, a tool
/// that runs the engine alone): the defaults then hold.
const TVELLDiskSpaceGlobalOptions* Settings() {
  return dynamic_cast<const TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
}

constexpr std::string_view kLocalSchemes[] = {"file:", "webdav:", "vdisk:"};

bool IsLocalRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  if (!pRoot)
    return true;
  const std::string prefix =
      pRoot->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix));
  if (prefix.empty())
    return pRoot->GetPath().starts_with('/');
  // A WebDAV location here is a server's URL, not a mounted folder.
  if (SameText(prefix, "webdav:"))
    return pRoot->GetPath().starts_with('/');
  return std::any_of(std::begin(kLocalSchemes), std::end(kLocalSchemes),
                     [&](std::string_view pScheme) { return SameText(prefix, pScheme); });
}

/// Whether pEntry (without a trailing "/") is a folder of pZip, stored or
/// implied by the names below it. (IsFolder of a name takes every name no
/// item has for an implied folder, a missing file too.)
bool IsZipFolder(IVellZipFile& pZip, const std::string& pEntry) {
  const std::vector<std::string> names = pZip.GetFileNames();
  return std::find(names.begin(), names.end(), pEntry + "/") != names.end();
}

std::string WithoutTrailingSlash(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}

/// A step of pDelta of the progress, with the item's name and its way as
/// the dialog's two text lines.
void StepWithTexts(const std::shared_ptr<IVellProgressControl>& pProgress,
                   const std::string& pSource, const std::string& pTarget, int64_t pDelta = 1) {
  if (!pProgress)
    return;
  pProgress->StepIt(pDelta);
  auto* texts = dynamic_cast<IVellProgressTexts*>(pProgress.get());
  if (!texts)
    return;
  const auto parentName = [](const std::string& pPath) {
    try {
      return TPath::GetParentFolderName(TURL::StripCredentials(pPath));
    } catch (const std::exception&) {
      return std::string();
    }
  };
  texts->SetLine(1, TPath::ExtractFileName(pSource));
  texts->SetLine(2, FormatPlaceholders(Translate("From \"{0}\" to \"{1}\""), parentName(pSource),
                                       parentName(pTarget)));
}

/// One item on the progress while it runs: its texts when it starts, the
/// bytes of its content as they are written, and its step when it ends
/// (written, failed or skipped alike), so that it counts as left until its
/// last byte is written. While it lives it is its thread's current one,
/// for the copy loops to report to (the one before comes back after it):
/// the items of a run go on several threads at once.
class TItemStep {
public:
  explicit TItemStep(std::shared_ptr<IVellProgressControl> pProgress)
      : fProgress(std::move(pProgress)), fPrevious(tCurrent) {
    tCurrent = this;
    if (fProgress)
      fProgress->StepIt(0);
  }
  TItemStep(std::shared_ptr<IVellProgressControl> pProgress, const std::string& pSource,
            const std::string& pTarget)
      : fProgress(std::move(pProgress)), fPrevious(tCurrent), fTexts(true), fSource(pSource),
        fTarget(pTarget) {
    tCurrent = this;
    StepWithTexts(fProgress, fSource, fTarget, 0);
  }
  TItemStep(const TItemStep&) = delete;
  TItemStep& operator=(const TItemStep&) = delete;
  ~TItemStep() {
    tCurrent = fPrevious;
    if (!fProgress)
      return;
    // The step first, then the content's share back: the bar never falls
    // back between the two. The item's texts stay until the next one's.
    if (fTexts)
      StepWithTexts(fProgress, fSource, fTarget, 1);
    else
      fProgress->StepIt(1);
    if (fContent)
      fContent->AddContentProgress(-fDone, -fSize, -fShare);
  }

  /// The item's content, pSize bytes, is written from now on.
  void StartContent(int64_t pSize) {
    if (fContent || pSize <= 0 || !fProgress)
      return;
    fContent = dynamic_cast<IVellContentProgress*>(fProgress.get());
    fSize = pSize;
    if (fContent)
      fContent->AddContentProgress(0, fSize, 0);
  }
  /// pBytes more of the content are written.
  void Written(int64_t pBytes) {
    if (!fContent)
      return;
    // A write done again (a name taken meanwhile) counts no further than
    // the whole item.
    const int64_t done = std::min(fDone + pBytes, fSize);
    const int64_t share = static_cast<int64_t>(static_cast<long double>(done) *
                                               IVellContentProgress::cWholeItem / fSize);
    fContent->AddContentProgress(done - fDone, 0, share - fShare);
    fDone = done;
    fShare = share;
  }

  /// The calling thread's item under way (nullptr: none).
  static TItemStep* Current() { return tCurrent; }

private:
  static thread_local TItemStep* tCurrent;
  std::shared_ptr<IVellProgressControl> fProgress;
  TItemStep* const fPrevious;
  const bool fTexts = false;
  const std::string fSource;
  const std::string fTarget;
  IVellContentProgress* fContent = nullptr;
  int64_t fSize = 0;
  int64_t fDone = 0;
  int64_t fShare = 0;
};

thread_local TItemStep* TItemStep::tCurrent = nullptr;

std::string ParentOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? std::string("/") : pPath.substr(0, slash);
}

std::string NameOf(const std::string& pPath) {
  const size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

std::string Join(const std::string& pFolder, const std::string& pRelative) {
  if (pRelative.empty())
    return pFolder;
  return pFolder.ends_with('/') ? pFolder + pRelative : pFolder + "/" + pRelative;
}

/// Whether pPath lies strictly below pFolder (byte-wise, POSIX).
bool IsBelow(const std::string& pFolder, const std::string& pPath) {
  const std::string prefix = pFolder.ends_with('/') ? pFolder : pFolder + "/";
  return pPath.size() > prefix.size() && pPath.starts_with(prefix);
}

/// Whether pTarget lies below pDestination without "." or ".." in the part
/// below it (a name from a remote source may hold "../").
bool StaysBelow(const std::string& pDestination, const std::string& pTarget) {
  if (!IsBelow(pDestination, pTarget))
    return false;
  const std::string prefix = pDestination.ends_with('/') ? pDestination : pDestination + "/";
  std::string_view rest(pTarget);
  rest.remove_prefix(prefix.size());
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::mutex& TargetLock(const std::string& pTarget) {
  // Items of one run and of parallel runs may aim at one name: the
  // collision decision and the write for one target happen under its lock.
  static std::array<std::mutex, 256> locks;
  return locks[std::hash<std::string>{}(pTarget) % locks.size()];
}

TLastError ErrnoError(int pErrno) { return TLastError::FromErrno(pErrno); }

/// Raises EOSError ERROR_CANCELLED once pCancelled (when given) is true.
void ThrowIfCancelled(const std::function<bool()>& pCancelled) {
  if (pCancelled && pCancelled())
    throw EOSError("Operation cancelled.", ERROR_CANCELLED);
}

/// Writes the pieces pRead gives into the file pTarget (which exists), until
/// it gives none, looking at pCancelled before each piece. pRead fills the
/// buffer it is given and says how much it filled (raising EOSError when it
/// cannot read).
void WritePiecesTo(const std::string& pTarget, const std::function<bool()>& pCancelled,
                   const std::function<size_t(char* pBuffer, size_t pSize)>& pRead,
                   TItemStep* pStep = nullptr) {
  TFileDescriptor file(::open(pTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!file.IsValid()) {
    const TLastError error = ErrnoError(errno);
    throw EOSError(pTarget + ": " + error.Message(), error.Code);
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ThrowIfCancelled(pCancelled);
    const size_t read = pRead(buffer.data(), buffer.size());
    if (read == 0)
      return;
    if (const TLastError error = WriteAll(file.Get(), std::string_view(buffer.data(), read)); error.Failed())
      throw EOSError(pTarget + ": " + error.Message(), error.Code);
    if (pStep)
      pStep->Written(static_cast<int64_t>(read));
  }
}

/// Writes every byte of pContent into the file pTarget (which exists),
/// looking at pCancelled before each piece. Raises EOSError from the read
/// or the write.
void WriteContentTo(const IPositionalReader& pContent, const std::string& pTarget,
                    const std::function<bool()>& pCancelled = {}, TItemStep* pStep = nullptr) {
  int64_t at = 0;
  WritePiecesTo(
      pTarget, pCancelled,
      [&](char* pBuffer, size_t pSize) {
        TLastError error;
        const int64_t read = pContent.ReadAt(at, pBuffer, pSize, error);
        if (read < 0)
          throw EOSError(pContent.Path() + ": " + error.Message(), error.Code);
        at += read;
        return static_cast<size_t>(read);
      },
      pStep);
}

/// The one ZIP file object of each archive while anyone holds it: the
/// items of a run go on several threads, and the object's lock orders their
/// changes, which objects of their own would write over one another.
std::shared_ptr<IVellZipFile> SharedZipFile(const std::string& pArchive) {
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<IVellZipFile>> files; // Guarded by lock.
  std::lock_guard guard(lock);
  std::weak_ptr<IVellZipFile>& slot = files[pArchive];
  if (std::shared_ptr<IVellZipFile> file = slot.lock())
    return file;
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  std::shared_ptr<IVellZipFile> file =
      container.IsRegistered<IVellZipFile>()
          ? container.Resolve<IVellZipFile>({}, {std::any(pArchive)})
          : std::make_shared<TVellZipFile>(pArchive);
  slot = file;
  for (auto it = files.begin(); it != files.end();)
    it = it->second.expired() && it->first != pArchive ? files.erase(it) : std::next(it);
  return file;
}

/// The archive a native path leads into and the path inside it ("" for the
/// archive itself), when the path's container is an existing ZIP file.
bool SplitZipPath(const std::string& pPath, std::string& pArchive, std::string& pInner) {
  if (!pPath.starts_with('/'))
    return false;
  try {
    if (!IsZipFilePath(pPath))
      return false;
  } catch (const EOSError& e) {
    TDebug::Log(std::string("SplitZipPath: ") + e.what());
    return false;
  }
  pArchive = GetZipContainerPath(pPath);
  pInner = pPath.substr(pArchive.size());
  while (pInner.starts_with('/'))
    pInner.erase(0, 1);
  while (pInner.ends_with('/'))
    pInner.pop_back();
  return true;
}

/// The image file and the path inside it of pPath when it names something
/// inside an ISO image ("vdisk:/x.iso/docs": "/x.iso", "docs").
bool SplitIsoImagePath(const std::string& pPath, std::string& pImage, std::string& pInside) {
  const std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(pPath);
  if (!split || GetVirtualStorageType(split->ImagePath).DeviceId != VIRTUAL_STORAGE_TYPE_DEVICE_ISO)
    return false;
  // An ISO image holds no partitions: a folder named like one is a folder.
  pImage = split->ImagePath;
  pInside = split->InsideVolume;
  if (split->PartitionNumber != 0)
    pInside = VirtualDiskPartitionName(split->PartitionNumber) + (pInside.empty() ? "" : "/" + pInside);
  return !pInside.empty();
}

bool IsInsideIsoImage(const std::string& pPath) {
  std::string image;
  std::string inside;
  return SplitIsoImagePath(pPath, image, inside);
}

/// Writes the file pInside of the ISO image pImage into the file pTarget
/// (which exists) straight out of the image, looking at pCancelled before
/// each piece: a cancel stops the reading too.
void WriteIsoImageFileTo(const std::string& pImage, const std::string& pInside,
                         const std::string& pTarget, const std::function<bool()>& pCancelled,
                         TItemStep* pStep = nullptr) {
  TIsoImageFileReader reader(pImage, pInside);
  WritePiecesTo(
      pTarget, pCancelled, [&](char* pBuffer, size_t pSize) { return reader.Read(pBuffer, pSize); },
      pStep);
}

/// Writes every byte of pStream into the file pTarget (which exists),
/// looking at pCancelled before each piece.
void WriteStreamTo(IStream& pStream, const std::string& pTarget,
                   const std::function<bool()>& pCancelled = {}, TItemStep* pStep = nullptr) {
  WritePiecesTo(
      pTarget, pCancelled,
      [&](char* pBuffer, size_t pSize) {
        uint32_t read = 0;
        if (pStream.Read(pBuffer, static_cast<uint32_t>(pSize), read) < 0)
          throw EOSError(pTarget + ": the entry cannot be read.", ERROR_INVALID_DATA);
        return static_cast<size_t>(read);
      },
      pStep);
}

bool IsExistsError(uint32_t pCode) {
  return pCode == ERROR_ALREADY_EXISTS || pCode == ERROR_FILE_EXISTS;
}

/// The bytes of the regular files below the folder pFolder (links not
/// followed), what adding it to an archive writes; what cannot be read
/// counts nothing.
int64_t BytesOfFilesBelow(const std::string& pFolder) {
  int64_t bytes = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           pFolder, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    if (it->is_symlink(unreadable) || !it->is_regular_file(unreadable))
      continue;
    const uintmax_t size = it->file_size(unreadable);
    if (!unreadable)
      bytes += static_cast<int64_t>(size);
  }
  return bytes;
}

/// Raises the error of pErrno on pPath as every item step reports it.
[[noreturn]] void RaisePathError(int pErrno, const std::string& pPath) {
  const TLastError error = ErrnoError(pErrno);
  throw EOSError(TFileOperation::FormatOSError(error.Code, error.Message() + ": " + pPath),
                 error.Code);
}

/// One file or folder below a folder of an archive (a ZIP file, an ISO
/// image) that is taken out of it: its path below that folder as the
/// archive names it, and what writes its bytes into a local file.
struct TArchiveEntry {
  std::string Inside;
  bool Folder = false;
  int64_t Size = 0;
  TVellFileTime Modified;
  std::function<void(const std::string&)> WriteTo;
};

/// Whether pInside, a path below a folder as an archive names it, is made
/// only of plain names: no empty part (a leading or doubled "/"), no "."
/// or "..", no NUL, so that it cannot lead out of the folder it lands in.
bool IsPlainArchivePath(std::string_view pInside) {
  if (pInside.empty() || pInside.find('\0') != std::string_view::npos)
    return false;
  for (;;) {
    const size_t slash = pInside.find('/');
    const std::string_view part = pInside.substr(0, slash);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (slash == std::string_view::npos)
      return true;
    pInside.remove_prefix(slash + 1);
  }
}

/// Sets the modification time of pPath to pModified (no date: left as is).
void SetModified(const std::string& pPath, const TVellFileTime& pModified) {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  if (pModified.Date == 0 || !pModified.TryToUnixTime(seconds, nanoseconds))
    return;
  const struct timespec stamps[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ::utimensat(AT_FDCWD, pPath.c_str(), stamps, AT_SYMLINK_NOFOLLOW);
}

/// One entry of an expanded selection, with what lstat told of it when it
/// was listed.
struct TEntry {
  std::string Path;
  bool Folder = false;
  int64_t Size = 0;
  dev_t Device = 0;
  ino_t Inode = 0;
  mode_t Mode = 0;

  static TEntry Of(std::string pPath, const struct stat& pState) {
    return {std::move(pPath), false, static_cast<int64_t>(pState.st_size), pState.st_dev,
            pState.st_ino, pState.st_mode};
  }
};

/// Whether writing pEntry to the existing entry pTarget (its lstat in
/// pTargetState) would act on the source itself, whatever path names it:
/// both are one file (one entry reached another way, a bind mount, or a
/// hard link, which mv refuses as well), or the entry is a link to the file
/// it would replace. Nothing is written then.
bool IsSameFile(const TEntry& pEntry, const struct stat& pTargetState) {
  if (pEntry.Device == pTargetState.st_dev && pEntry.Inode == pTargetState.st_ino)
    return true;
  struct stat pointed {};
  return S_ISLNK(pEntry.Mode) && ::stat(pEntry.Path.c_str(), &pointed) == 0 &&
         pointed.st_dev == pTargetState.st_dev && pointed.st_ino == pTargetState.st_ino;
}

/// pPath with every link and "."/".." of its existing part resolved; the
/// part that does not exist yet is appended as it is. Empty when not even
/// "/" resolves.
std::string ResolvedPath(const std::string& pPath) {
  std::string existing = pPath;
  std::string rest;
  for (;;) {
    if (char* resolved = ::realpath(existing.c_str(), nullptr)) {
      std::string result(resolved);
      std::free(resolved);
      if (!rest.empty())
        result += (result.ends_with('/') ? "" : "/") + rest;
      return result;
    }
    if (errno != ENOENT && errno != ENOTDIR)
      return {};
    const size_t slash = existing.rfind('/');
    if (slash == std::string::npos || existing == "/")
      return {};
    rest = existing.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
}

/// The files below pFolder, every depth; an empty folder stands for itself.
void ExpandFolder(const std::string& pFolder, std::vector<TEntry>& pEntries) {
  DIR* folder = ::opendir(pFolder.c_str());
  if (!folder) {
    RaisePathError(errno, pFolder);
  }
  std::vector<std::string> subFolders;
  bool any = false;
  while (dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    any = true;
    struct stat info {};
    std::string path = Join(pFolder, std::string(name));
    if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int code = errno;
      ::closedir(folder);
      RaisePathError(code, path);
    }
    if (S_ISDIR(info.st_mode))
      subFolders.push_back(std::move(path));
    else
      pEntries.push_back(TEntry::Of(std::move(path), info));
  }
  struct stat self {};
  const bool selfKnown = ::fstat(::dirfd(folder), &self) == 0;
  ::closedir(folder);
  std::sort(subFolders.begin(), subFolders.end());
  for (const std::string& sub : subFolders)
    ExpandFolder(sub, pEntries);
  if (!any) {
    TEntry empty = selfKnown ? TEntry::Of(pFolder, self) : TEntry{pFolder};
    empty.Folder = true;
    empty.Size = 0;
    pEntries.push_back(std::move(empty));
  }
}

/// The folders below and including pFolder, deepest first.
void CollectFoldersBottomUp(const std::string& pFolder, std::vector<std::string>& pFolders) {
  if (DIR* folder = ::opendir(pFolder.c_str())) {
    while (dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..")
        continue;
      struct stat info {};
      if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(info.st_mode))
        CollectFoldersBottomUp(Join(pFolder, std::string(name)), pFolders);
    }
    ::closedir(folder);
  }
  pFolders.push_back(pFolder);
}

/// A string set whose equality is a root's path comparer.
/// Whether pPath is "/" or a mount point (its own device, or listed in the
/// mount table as a bind mount): such a folder is never deleted.
bool IsMountRoot(const std::string& pPath) {
  if (pPath == "/")
    return true;
  struct stat self {}, parent {};
  if (::lstat(pPath.c_str(), &self) != 0 || !S_ISDIR(self.st_mode))
    return false;
  if (::lstat(ParentOf(pPath).c_str(), &parent) == 0 && parent.st_dev != self.st_dev)
    return true;
  std::vector<TMountEntry> mounts;
  if (ReadMountTable(mounts).Failed())
    return false;
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const TMountEntry& pEntry) { return pEntry.MountPoint == pPath; });
}

/// Removes the entry pName of the open folder pFolder for good: a file or
/// link by unlink, a folder with its content, never following a link and
/// never entering another file system. 0 or the errno of the first failure
/// (the rest is still tried).
int RemoveTreeAt(int pFolder, const char* pName, dev_t pDevice) {
  if (::unlinkat(pFolder, pName, 0) == 0)
    return 0;
  if (errno != EISDIR && errno != EPERM)
    return errno;
  const int fd = ::openat(pFolder, pName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_dev != pDevice) {
    ::close(fd);
    return EXDEV;
  }
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int first = 0;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  for (const std::string& name : names)
    if (const int error = RemoveTreeAt(::dirfd(folder), name.c_str(), pDevice); error && !first)
      first = error;
  ::closedir(folder);
  if (::unlinkat(pFolder, pName, AT_REMOVEDIR) != 0 && !first)
    first = errno;
  return first;
}

/// Removes pPath for good (see RemoveTreeAt). 0 or an errno.
int RemoveTree(const std::string& pPath) {
  const std::string parent = ParentOf(pPath);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  struct stat info {};
  int result = ::fstatat(fd, NameOf(pPath).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
                   ? errno
                   : RemoveTreeAt(fd, NameOf(pPath).c_str(), info.st_dev);
  ::close(fd);
  return result;
}

struct TRootPathHash {
  std::shared_ptr<IStringEqualityComparer> Comparer;
  size_t operator()(const std::string& p) const {
    return Comparer ? Comparer->GetHashCode(p) : std::hash<std::string>{}(p);
  }
};
struct TRootPathEqual {
  std::shared_ptr<IStringEqualityComparer> Comparer;
  bool operator()(const std::string& a, const std::string& b) const {
    return Comparer ? Comparer->Equals(a, b) : a == b;
  }
};

} // namespace

// ---------------------------------------------------------------------------
// Lists and the run handle

void TConcurrentItemList::Add(std::shared_ptr<IHierarchicalObject> pItem) {
  std::lock_guard lock(fLock);
  fItems.push_back(std::move(pItem));
}

THierarchicalObjects TConcurrentItemList::Snapshot() const {
  std::lock_guard lock(fLock);
  return fItems;
}

int TConcurrentItemList::Count() const {
  std::lock_guard lock(fLock);
  return static_cast<int>(fItems.size());
}

bool TFileOperationRun::WaitFor(uint64_t pTimeoutMs) {
  std::unique_lock lock(fLock);
  return fFinishedChanged.wait_for(lock, std::chrono::milliseconds(pTimeoutMs),
                                   [this] { return fFinished; });
}

bool TFileOperationRun::IsFinished() const {
  std::lock_guard lock(fLock);
  return fFinished;
}

bool TFileOperationRun::Cancelled() const {
  std::lock_guard lock(fLock);
  return fCancelled;
}

THierarchicalObjects TFileOperationRun::Affected() const {
  std::lock_guard lock(fLock);
  return fAffected;
}

THierarchicalObjects TFileOperationRun::Failed() const {
  std::lock_guard lock(fLock);
  return fFailed;
}

THierarchicalObjects TFileOperationRun::Skipped() const {
  std::lock_guard lock(fLock);
  return fSkipped;
}

std::string TFileOperationRun::LogFileName() const {
  std::lock_guard lock(fLock);
  return fLogFileName;
}

std::string TFileOperationRun::UndoScriptName() const {
  std::lock_guard lock(fLock);
  return fUndoScriptName;
}

void TFileOperationRun::Finish(bool pCancelled, const TFileOperationLogging& pLogging,
                               std::string pLogFileName, std::string pUndoScriptName) {
  {
    std::lock_guard lock(fLock);
    fCancelled = pCancelled;
    if (pLogging.AffectedElements)
      fAffected = pLogging.AffectedElements->Snapshot();
    if (pLogging.Errors)
      fFailed = pLogging.Errors->Snapshot();
    if (pLogging.Skipped)
      fSkipped = pLogging.Skipped->Snapshot();
    fLogFileName = std::move(pLogFileName);
    fUndoScriptName = std::move(pUndoScriptName);
    fFinished = true;
  }
  fFinishedChanged.notify_all();
}

// ---------------------------------------------------------------------------
// The work of one selected item

namespace {

/// What one upload asks the destination's storage through: its service,
/// its item queries (null without them) and the existence check in use.
struct TRemoteTarget {
  IRemoteStorageService* Service = nullptr;
  IRemoteStorageItems* Items = nullptr;
  std::shared_ptr<IRootOperations> Existence;
};

class TItemOperation {
public:
  TItemOperation(const TFileOperationOptions& pOptions, const TFileOperationLogging& pLogging,
                 std::shared_ptr<TFileOperationsUndoStreamWriter> pUndo,
                 std::shared_ptr<IFileOperationQuestions> pQuestions)
      : fOptions(pOptions), fLogging(pLogging), fUndo(std::move(pUndo)),
        fQuestions(std::move(pQuestions)),
        fTypeName(TFileOperationTypeHelper::ToString(pOptions.OperationType)),
        fMove(pOptions.OperationType == TFileOperationType::MoveOperation) {}

  void Run(const std::shared_ptr<IHierarchicalObject>& pItem);
  /// After a move: the folders that held the moved items, deepest first,
  /// each removed with rmdir alone; a folder that still holds anything
  /// (hidden entries included) stays and is logged so.
  void DeleteEmptyFolders(const THierarchicalObjects& pMoved);
  /// The whole ZIP run over the checked items, on the calling thread.
  void RunZip(const THierarchicalObjects& pItems);
  /// A copy without destination: the local items go onto the clipboard
  /// together (as the desktop's file managers read a copied file list), on
  /// the GUI thread, which owns the clipboard; each is logged "Clipboard".
  void RunCopyToClipboard(const THierarchicalObjects& pItems);
  /// The user cancelled the run at a conflict question: no further item
  /// starts.
  bool Stopped() const { return fStopped.load(); }
  /// The roots without a trash whose items a delete to the trash removes
  /// for good (the user said so). Set before any item runs.
  void SetPermanentDeleteRoots(std::vector<std::shared_ptr<IHierarchicalRoot>> pRoots) {
    fPermanentDeleteRoots = std::move(pRoots);
  }

  void LogError(const std::string& pSource, const std::string& pDestination,
                const std::string& pText, const std::shared_ptr<IHierarchicalRoot>& pRoot) {
    HandleError(fTypeName, pSource, pDestination, pText, pRoot);
  }

  void HandleError(std::string_view pOperation, const std::string& pSource,
                   const std::string& pDestination, const std::string& pText,
                   const std::shared_ptr<IHierarchicalRoot>& pRoot) {
    const std::string source = TURL::StripCredentials(pSource);
    TDebug::Log("TFileOperation.HandleError. Message: \"" + std::string(pOperation) +
                "\" File: \"" + source + "\" Error: \"" + pText + "\"");
    if (fLogging.Errors)
      fLogging.Errors->Add(THierarchicalBaseDummy::Create(pSource, pText, pRoot));
    std::string information = "Error: " + pText;
    information = StringReplace(information, "\r\n", " ", rfReplaceAll);
    WriteLog(pOperation, source, pDestination, information);
  }

private:
  void WriteLog(std::string_view pOperation, const std::string& pSource,
                const std::string& pDestination, const std::string& pInformation) {
    if (fLogging.Logfile)
      fLogging.Logfile->WriteEntry(true, pOperation, TURL::StripCredentials(pSource),
                                   TURL::StripCredentials(pDestination), pInformation);
  }

  void LogSuccess(const TEntry& pEntry, const std::shared_ptr<IHierarchicalObject>& pSelected,
                  const std::string& pTarget) {
    if (fLogging.AffectedElements) {
      if (pEntry.Path == WithoutTrailingSlash(pSelected->GetFullPath())) {
        fLogging.AffectedElements->Add(pSelected);
      } else {
        auto object = THierarchicalBaseDummy::Create(pEntry.Path, "", pSelected->GetRoot());
        object->SetValue(MetaDataColumn(TViewType::vt_Size), TVariant::FromInt(pEntry.Size));
        fLogging.AffectedElements->Add(object);
      }
    }
    WriteLog(fTypeName, pEntry.Path, pTarget, "Success. ");
  }

  void LogSkipped(const TEntry& pEntry, const std::shared_ptr<IHierarchicalObject>& pSelected,
                  const std::string& pTarget, std::string_view pReason) {
    if (fLogging.Skipped)
      fLogging.Skipped->Add(THierarchicalBaseDummy::Create(pEntry.Path, "", pSelected->GetRoot()));
    WriteLog(fTypeName, pEntry.Path, pTarget, "Skipped. " + std::string(pReason));
  }

  /// A selected item done as a whole (delete, exec).
  void LogItemSuccess(const std::shared_ptr<IHierarchicalObject>& pItem,
                      const std::string& pDestination) {
    if (fLogging.AffectedElements)
      fLogging.AffectedElements->Add(pItem);
    WriteLog(fTypeName, WithoutTrailingSlash(pItem->GetFullPath()), pDestination, "Success. ");
  }

  enum class TDecision { Write, Replace, Skip, Fail };
  /// Whether the write goes on after pDecision (not for Skip and Fail, which
  /// are logged already); Replace makes it replace.
  static bool WriteGoesOn(TDecision pDecision, bool& pReplace) {
    if (pDecision == TDecision::Skip || pDecision == TDecision::Fail)
      return false;
    pReplace = pReplace || pDecision == TDecision::Replace;
    return true;
  }

  /// The answer to a taken name under AskIfExisting: the answer given "for
  /// all" earlier, else the user's. One question at a time, whichever
  /// thread finds the conflict; a cancel stops the run.
  TFileConflictChoice AskConflict(TFileConflict pConflict);
  /// AskIfExisting for a local target that exists (pTargetState): the
  /// user's choice carried out (Keep both: pTarget becomes the free
  /// " - Copy" name).
  TDecision AskLocalCollision(const TEntry& pEntry, const std::shared_ptr<IHierarchicalObject>& pItem,
                              std::string& pTarget, const struct stat& pTargetState);

  /// The collision rule for the existing target pTarget (its lstat in
  /// pTargetState): Skip and Fail are logged; Write after a backup or with
  /// a new name in pTarget; Replace.
  TDecision HandleCollision(const TEntry& pEntry, const std::shared_ptr<IHierarchicalObject>& pItem,
                            std::string& pTarget, const struct stat& pTargetState,
                            std::vector<std::pair<std::string, std::string>>& pBackups);
  /// Moves pTarget aside as backup 0 (the older backups up by one); the
  /// renames made, in order, go to pRenames (from, to).
  void Backup(const std::string& pTarget, std::vector<std::pair<std::string, std::string>>& pRenames);
  /// A write after a backup failed: the renames are undone, newest first,
  /// so the existing file is at its name again.
  void RestoreBackups(const std::vector<std::pair<std::string, std::string>>& pRenames);
  /// 0, or a failure already logged.
  uint32_t EnsureFolder(const std::string& pFolder);
  /// Makes pFolder on the remote storage once per run; raises EOSError.
  void EnsureRemoteFolder(IRemoteStorageItems& pItems, const std::string& pFolder) {
    std::lock_guard lock(fRemoteFoldersLock);
    if (!fRemoteFolders.contains(pFolder)) {
      pItems.CreateFolder(pFolder);
      fRemoteFolders.insert(pFolder);
    }
  }
  uint32_t CreateDestinationFolder(const std::string& pTarget, const std::string& pSource,
                                   const std::shared_ptr<IHierarchicalObject>& pItem);
  TLastError Write(const TEntry& pEntry, const std::string& pTarget, bool pReplace,
                   TLinkType& pLeftLink, std::string& pErrorText);
  /// pEnsuredFolder: the destination folder this item's last entry made
  /// sure of, so that files of one folder ask for it once.
  void InvokeLocalOperation(const TEntry& pEntry, const std::shared_ptr<IHierarchicalObject>& pItem,
                            const std::string& pTarget, bool& pRemoveSourceFolder,
                            std::string& pEnsuredFolder);
  void RemoveSourceFolder(const std::string& pFolder,
                          const std::shared_ptr<IHierarchicalObject>& pItem);
  void InvokeUploadOperation(const TEntry& pEntry, const std::shared_ptr<IHierarchicalObject>& pItem,
                             const std::string& pTarget, bool& pRemoveSourceFolder);
  /// The collision rule for an upload target, asked of the storage; may
  /// change pTarget (a free name) or back up the existing item.
  TDecision HandleRemoteCollision(const TRemoteTarget& pRemote, const TEntry& pEntry,
                                  const std::shared_ptr<IHierarchicalObject>& pItem,
                                  std::string& pTarget);
  bool RemoteExists(const TRemoteTarget& pRemote, const std::string& pPath);
  /// Copy, then delete; never onto an existing item (EOSError).
  void RemoteRename(const TRemoteTarget& pRemote, const std::string& pFrom, const std::string& pTo);
  void RemoteBackup(const TRemoteTarget& pRemote, const std::string& pTarget);
  void InvokeDeleteOperation(const std::shared_ptr<IHierarchicalObject>& pItem);
  /// A file of a remote root fetched into the local destination through
  /// its storage service; for a move the remote file goes only after the
  /// local one is in place.
  void InvokeDownloadOperation(const std::shared_ptr<IHierarchicalObject>& pItem);
  /// Copies or moves pItem (from disk or from inside a ZIP file) into the
  /// ZIP file pArchive, below the destination's path inside it.
  void InvokeIntoZipOperation(const std::shared_ptr<IHierarchicalObject>& pItem,
                              const std::string& pArchive);
  /// Copies or moves the file pItem names inside the ZIP file pArchive
  /// (entry pEntry) into the destination folder.
  void InvokeOutOfZipOperation(const std::shared_ptr<IHierarchicalObject>& pItem,
                               const std::string& pArchive, const std::string& pEntry);
  /// Copies the archive's folder pItem (the path pSource) with pEntries,
  /// everything below it, into the destination folder: the folder made
  /// (an existing one is filled), each file through the collision rule,
  /// the entries' times kept. An entry whose path would lead out of the
  /// folder is logged and not written; a cancel stops between entries and
  /// inside a file, leaving no part of it.
  void CopyArchiveFolder(const std::shared_ptr<IHierarchicalObject>& pItem, const std::string& pSource,
                         const TVellFileTime& pModified, std::vector<TArchiveEntry> pEntries);
  /// Copies the folder pItem names inside an ISO image, with everything
  /// below it, into the destination folder (CopyArchiveFolder).
  void InvokeOutOfIsoImageFolder(const std::shared_ptr<IHierarchicalObject>& pItem);
  bool CancelRequested() const {
    return Stopped() || (fLogging.Progress && fLogging.Progress->IsCancellationRequested());
  }
  /// The transfer of the calling thread's current item, pSize bytes, by a
  /// storage service or the ZIP layer: its bytes move the progress, and the
  /// run's cancel stops it between pieces.
  TContentTransfer FollowTransfer(int64_t pSize) {
    TItemStep* const step = TItemStep::Current();
    if (step)
      step->StartContent(pSize);
    return TContentTransfer([this, step](uint64_t pBytes) {
      if (step)
        step->Written(static_cast<int64_t>(pBytes));
      return !CancelRequested();
    });
  }
  /// A selected item of a remote root copied or moved where one download
  /// does not do it: a folder with everything below it, a file with the
  /// source's folder levels kept, or anything to a remote destination
  /// (within one storage by the storage's own copy or move, between two
  /// storages through a private temporary file). A moved source goes only
  /// once its copy is there.
  void InvokeRemoteSourceOperation(const std::shared_ptr<IHierarchicalObject>& pItem);
  /// Puts the file of pEntry, which pWriteTo writes into the local path it
  /// is given (raising on failure), at the local pTarget (a taken name
  /// decided by the collision rule, pTarget then the name used). False when
  /// it was not done (logged, or skipped as asked).
  bool DownloadToTarget(const std::function<void(const std::string&)>& pWriteTo,
                        const TEntry& pEntry, const std::shared_ptr<IHierarchicalObject>& pItem,
                        std::string& pTarget);
  /// One entry of a remote source (a file, or an empty folder) to the
  /// local pTarget. False when it was not done (logged).
  bool FetchRemoteEntry(IRemoteStorageService& pSource, const TEntry& pEntry,
                        const std::shared_ptr<IHierarchicalObject>& pItem, const std::string& pTarget);
  /// One entry of a remote source to the remote pTarget of the destination
  /// root. False when it was not done (logged).
  bool SendRemoteEntry(const std::shared_ptr<IRemoteStorageService>& pSource, const TEntry& pEntry,
                       const std::shared_ptr<IHierarchicalObject>& pItem, const std::string& pTarget);
  void InvokeExecOperation(const std::shared_ptr<IHierarchicalObject>& pItem);
  /// Switches the file system's compression flag of the item, and of a
  /// folder's files and folders below it first (the folder itself last).
  void InvokeCompressOperation(const std::shared_ptr<IHierarchicalObject>& pItem);

  TFileOperationOptions fOptions;
  TFileOperationLogging fLogging;
  std::shared_ptr<TFileOperationsUndoStreamWriter> fUndo;
  std::shared_ptr<IFileOperationQuestions> fQuestions;
  std::string fTypeName;
  bool fMove;
  // The remote folders made so far: items of one run upload on several
  // threads.
  std::mutex fRemoteFoldersLock;
  std::unordered_set<std::string> fRemoteFolders; // Guarded by fRemoteFoldersLock.
  std::mutex fConflictLock; // One conflict question at a time.
  std::optional<TFileConflictChoice> fConflictForAll; // guarded by fConflictLock
  std::atomic<bool> fStopped{false};
  // Written before the item threads start, read only afterwards.
  std::vector<std::shared_ptr<IHierarchicalRoot>> fPermanentDeleteRoots;
};

TFileConflictChoice TItemOperation::AskConflict(TFileConflict pConflict) {
  std::lock_guard lock(fConflictLock);
  if (fStopped)
    return TFileConflictChoice::fcCancel;
  if (fConflictForAll)
    return *fConflictForAll;
  pConflict.Operation = fMove ? TVellOperationType::otMove : TVellOperationType::otCopy;
  pConflict.Source = TURL::StripCredentials(pConflict.Source);
  pConflict.Target = TURL::StripCredentials(pConflict.Target);
  const TFileConflictAnswer answer = fQuestions->ResolveConflict(pConflict);
  switch (answer.Choice) {
  case TFileConflictChoice::fcReplace:
  case TFileConflictChoice::fcSkip:
  case TFileConflictChoice::fcKeepBoth:
    if (answer.ForAll)
      fConflictForAll = answer.Choice;
    return answer.Choice;
  default:
    fStopped = true;
    if (fLogging.Progress)
      fLogging.Progress->Cancel();
    return TFileConflictChoice::fcCancel;
  }
}

TItemOperation::TDecision
TItemOperation::AskLocalCollision(const TEntry& pEntry,
                                  const std::shared_ptr<IHierarchicalObject>& pItem,
                                  std::string& pTarget, const struct stat& pTargetState) {
  const auto ticks = [](const timespec& t) {
    return FileTimeFromUnix(t.tv_sec, static_cast<uint32_t>(t.tv_nsec));
  };
  TFileConflict conflict;
  conflict.Source = pEntry.Path;
  conflict.Target = pTarget;
  struct stat source {};
  if (::lstat(pEntry.Path.c_str(), &source) == 0) {
    conflict.SourceSize = static_cast<uint64_t>(source.st_size);
    conflict.SourceLastWrite = ticks(source.st_mtim);
  }
  conflict.TargetSize = static_cast<uint64_t>(pTargetState.st_size);
  conflict.TargetLastWrite = ticks(pTargetState.st_mtim);
  std::string keepBoth;
  try {
    keepBoth = TBaseRootOperations::GetUniquePath(pTarget, TLocalPathOperations::Instance());
  } catch (const EOSError& e) {
    LogError(pEntry.Path, pTarget, e.what(), pItem->GetRoot());
    return TDecision::Fail;
  }
  conflict.KeepBothName = NameOf(keepBoth);
  switch (AskConflict(std::move(conflict))) {
  case TFileConflictChoice::fcReplace:
    return TDecision::Replace;
  case TFileConflictChoice::fcSkip:
    LogSkipped(pEntry, pItem, pTarget, "The destination already exists.");
    return TDecision::Skip;
  case TFileConflictChoice::fcKeepBoth:
    // The free name is written without replacing: one taken meanwhile is a
    // conflict of its own.
    pTarget = keepBoth;
    return TDecision::Write;
  default:
    LogSkipped(pEntry, pItem, pTarget, "The operation was cancelled.");
    return TDecision::Skip;
  }
}

uint32_t TItemOperation::EnsureFolder(const std::string& pFolder) {
  struct stat info {};
  if (::stat(pFolder.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? 0 : ERROR_DIRECTORY;
  if (errno != ENOENT)
    return ErrnoError(errno).Code;
  const std::string parent = ParentOf(pFolder);
  if (!parent.empty() && parent != pFolder)
    if (const uint32_t code = EnsureFolder(parent); code != 0)
      return code;
  if (::mkdir(pFolder.c_str(), 0777) == 0) {
    if (fUndo)
      fUndo->AddCreatedFolder(pFolder);
    return 0;
  }
  if (errno == EEXIST && ::stat(pFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return 0; // another item made it meanwhile
  return ErrnoError(errno).Code;
}

uint32_t TItemOperation::CreateDestinationFolder(const std::string& pTarget,
                                                 const std::string& pSource,
                                                 const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (const uint32_t code = EnsureFolder(pTarget); code != 0) {
    HandleError("Create destination folder", pTarget, "",
                "Error while creating destination folder. " + GetSystemErrorMessage(code),
                pItem->GetRoot());
    return code;
  }
  const uint8_t flags = fOptions.Flags.Contains(TFileOperationFlag::PreservePermissions) ? 1 : 0;
  const bool times = fOptions.Flags.Contains(TFileOperationFlag::PreserveTimestamps);
  struct stat info {};
  if ((flags || times) && ::lstat(pSource.c_str(), &info) == 0) {
    bool failed = false;
    if (flags && (::chmod(pTarget.c_str(), info.st_mode & 07777) != 0 ||
                  ::lchown(pTarget.c_str(), info.st_uid, info.st_gid) != 0))
      failed = true;
    const timespec stamps[2] = {info.st_atim, info.st_mtim};
    if (times && ::utimensat(AT_FDCWD, pTarget.c_str(), stamps, AT_SYMLINK_NOFOLLOW) != 0)
      failed = true;
    if (failed)
      WriteLog("Create destination folder", pTarget, "",
               "Error preserving the permissions " + ErrnoError(errno).Message());
  }
  return 0;
}

void TItemOperation::Backup(const std::string& pTarget,
                            std::vector<std::pair<std::string, std::string>>& pRenames) {
  // Backup 0 is the newest; the ones before the first gap move up by one.
  int free = 0;
  while (TLocalPathOperations::PathExists(GetBackupCopyPath(pTarget, "bak", free))) {
    if (free == INT32_MAX - 1)
      throw EOSError("No free backup name for \"" + pTarget + "\".", ERROR_FILE_EXISTS);
    ++free;
  }
  const auto rename = [&](const std::string& pFrom, const std::string& pTo) {
    // Never over an entry, also where the file system refuses renameat2's
    // flag (ntfs-3g).
    if (const TLastError error = RenameNoReplace(pFrom, pTo); error.Failed())
      throw EOSError(error.Message(), error.Code);
    pRenames.emplace_back(pFrom, pTo);
  };
  for (int j = free; j >= 1; --j) {
    const std::string from = GetBackupCopyPath(pTarget, "bak", j - 1);
    const std::string to = GetBackupCopyPath(pTarget, "bak", j);
    rename(from, to);
    WriteLog("Rename old backup", from, to, "Success.");
  }
  const std::string first = GetBackupCopyPath(pTarget, "bak", 0);
  rename(pTarget, first);
  WriteLog("Back up existing", pTarget, first, "Success.");
}

TItemOperation::TDecision
TItemOperation::HandleCollision(const TEntry& pEntry,
                                const std::shared_ptr<IHierarchicalObject>& pItem,
                                std::string& pTarget, const struct stat& pTargetState,
                                std::vector<std::pair<std::string, std::string>>& pBackups) {
  const struct stat& target = pTargetState;
  switch (fOptions.CollisionBehavior) {
  case TFileCollisionBehavior::KeepExisting:
    LogSkipped(pEntry, pItem, pTarget, "The destination already exists.");
    return TDecision::Skip;
  case TFileCollisionBehavior::RenameExisting:
    try {
      Backup(pTarget, pBackups);
    } catch (const EOSError& e) {
      // Without its backup the existing file is not replaced.
      LogError(pEntry.Path, pTarget, GetSystemErrorMessage(e.ErrorCode()), pItem->GetRoot());
      return TDecision::Fail;
    }
    return TDecision::Write;
  case TFileCollisionBehavior::ReplaceOlderExisting: {
    struct stat source {};
    if (::lstat(pEntry.Path.c_str(), &source) != 0) {
      LogError(pEntry.Path, pTarget, "The file time could not be retrieved.", pItem->GetRoot());
      return TDecision::Fail;
    }
    const auto ticks = [](const timespec& t) {
      return static_cast<int64_t>(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
    };
    if (ticks(target.st_mtim) - ticks(source.st_mtim) >= 20'000'000) {
      LogSkipped(pEntry, pItem, pTarget, "The destination already exists with a newer timestamp.");
      return TDecision::Skip;
    }
    return TDecision::Replace;
  }
  case TFileCollisionBehavior::RenameNewIfExisting:
    try {
      pTarget = TBaseRootOperations::GetUniquePath(pTarget, TLocalPathOperations::Instance());
    } catch (const EOSError& e) {
      LogError(pEntry.Path, pTarget, e.what(), pItem->GetRoot());
      return TDecision::Fail;
    }
    return TDecision::Write;
  case TFileCollisionBehavior::ReplaceExisting:
    return TDecision::Replace;
  case TFileCollisionBehavior::AskIfExisting:
    return AskLocalCollision(pEntry, pItem, pTarget, target);
  }
  return TDecision::Fail;
}

TLastError TItemOperation::Write(const TEntry& pEntry, const std::string& pTarget, bool pReplace,
                                 TLinkType& pLeftLink, std::string& pErrorText) {
  pLeftLink = TLinkType::ltNone;
  const bool permissions = fOptions.Flags.Contains(TFileOperationFlag::PreservePermissions);
  const bool times = fOptions.Flags.Contains(TFileOperationFlag::PreserveTimestamps);
  if (fMove) {
    TFileCopyOptions options = TFileCopyOptions::Create(
        permissions, times, fOptions.GetLinkType(), false, false, false,
        MOVEFILE_COPY_ALLOWED | (pReplace ? MOVEFILE_REPLACE_EXISTING : 0));
    // A link at the destination is replaced itself, as a copy replaces it:
    // what it points to is never touched. A mount point is never replaced.
    options.ConfirmReparseTargetDeletion = [](std::string_view pPath) {
      struct stat state {};
      return ::lstat(std::string(pPath).c_str(), &state) == 0 && S_ISLNK(state.st_mode);
    };
    try {
      MoveFileWithOptions(pEntry.Path, pTarget, options);
    } catch (const EOSError& e) {
      pErrorText = e.what();
      return TLastError::FromCode(e.ErrorCode() ? e.ErrorCode() : ERROR_GEN_FAILURE);
    }
    pLeftLink = options.LinkType;
    return {};
  }
  if (S_ISLNK(pEntry.Mode)) {
    std::string text(static_cast<size_t>(std::max<int64_t>(pEntry.Size, 0)) + 1, '\0');
    const ssize_t length = ::readlink(pEntry.Path.c_str(), text.data(), text.size());
    if (length < 0)
      return ErrnoError(errno);
    text.resize(static_cast<size_t>(length));
    if (!pReplace)
      return ::symlink(text.c_str(), pTarget.c_str()) == 0 ? TLastError{} : ErrnoError(errno);
    // Replacing: the new link is made under a short free name beside the
    // target (every target name then has one) and renamed over it.
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::string folder = ParentOf(pTarget);
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string temporary =
          folder + "/.norvane-link-" + std::to_string(random() % 1000000000u);
      if (::symlink(text.c_str(), temporary.c_str()) != 0) {
        if (errno == EEXIST)
          continue;
        return ErrnoError(errno);
      }
      if (::rename(temporary.c_str(), pTarget.c_str()) != 0) {
        const TLastError error = ErrnoError(errno);
        ::unlink(temporary.c_str());
        return error;
      }
      return {};
    }
    return ErrnoError(EEXIST);
  }
  if (!S_ISREG(pEntry.Mode))
    return TLastError::FromCode(ERROR_NOT_SUPPORTED);
  // Only what the options keep is carried over, as cp does without -p.
  TCopyContentOptions options;
  options.FailIfExists = !pReplace;
  options.KeepOwnerAndAcl = permissions;
  options.KeepMode = permissions;
  options.KeepNamedStreams = permissions;
  options.KeepTimes = times;
  // Between the pieces of a large file too: Cancel must not wait for its end.
  options.Cancelled = [this] { return CancelRequested(); };
  if (TItemStep* const step = TItemStep::Current()) {
    step->StartContent(pEntry.Size);
    options.OnWritten = [step](uint64_t pBytes) { step->Written(static_cast<int64_t>(pBytes)); };
  }
  return CopyFileContent(pEntry.Path, pTarget, options);
}

void TItemOperation::InvokeLocalOperation(const TEntry& pEntry,
                                          const std::shared_ptr<IHierarchicalObject>& pItem,
                                          const std::string& pInitialTarget,
                                          bool& pRemoveSourceFolder, std::string& pEnsuredFolder) {
  const auto refuseSameFile = [&](const std::string& pTarget) {
    pRemoveSourceFolder = false;
    LogError(pEntry.Path, pTarget, "Source and destination file are equal.", pItem->GetRoot());
  };
  if (pEntry.Folder) {
    // Only empty folders arrive as folder entries.
    struct stat existing {};
    if (::lstat(pInitialTarget.c_str(), &existing) == 0 && IsSameFile(pEntry, existing)) {
      refuseSameFile(pInitialTarget);
      return;
    }
    if (CreateDestinationFolder(pInitialTarget, pEntry.Path, pItem) != 0) {
      pRemoveSourceFolder = false;
      return;
    }
    if (fMove) {
      if (fUndo)
        fUndo->WriteRestoreFolder(pEntry.Path);
      if (::rmdir(pEntry.Path.c_str()) != 0) {
        const TLastError error = ErrnoError(errno);
        pRemoveSourceFolder = false;
        HandleError("Remove files from source", pEntry.Path, pInitialTarget,
                    TFileOperation::FormatOSError(error.Code, error.Message()), pItem->GetRoot());
        return;
      }
    }
    LogSuccess(pEntry, pItem, pInitialTarget);
    return;
  }
  std::string target = pInitialTarget;
  if (const std::string folder = ParentOf(target); folder != pEnsuredFolder) {
    if (const uint32_t code = EnsureFolder(folder); code != 0) {
      pRemoveSourceFolder = false;
      HandleError("Create destination folder", folder, "",
                  "Error while creating destination folder. " + GetSystemErrorMessage(code),
                  pItem->GetRoot());
      return;
    }
    pEnsuredFolder = folder;
  }
  bool replace = fOptions.CollisionBehavior == TFileCollisionBehavior::ReplaceExisting;
  // For the undo script: whether a file was replaced, and the backups made.
  bool replacedExisting = false;
  std::vector<std::pair<std::string, std::string>> backups;
  // A few rounds: a name that another writer takes between the collision
  // check and the write is a collision of its own.
  for (int round = 0; round < 8; ++round) {
    std::unique_lock lock(TargetLock(target));
    if (replace) {
      // Replacing asks first what is there: never the source itself.
      struct stat existing {};
      if (::lstat(target.c_str(), &existing) == 0) {
        if (IsSameFile(pEntry, existing)) {
          refuseSameFile(target);
          return;
        }
        replacedExisting = true;
      }
    }
    // Without replacing, the write itself never takes a name that exists:
    // only when it finds one is the collision rule asked.
    TLinkType leftLink = TLinkType::ltNone;
    std::string errorText;
    const TLastError result = Write(pEntry, target, replace, leftLink, errorText);
    if (result.Failed() && !replace && IsExistsError(result.Code)) {
      struct stat existing {};
      if (::lstat(target.c_str(), &existing) != 0) {
        if (errno == ENOENT)
          continue; // gone again meanwhile
        const TLastError error = ErrnoError(errno);
        // Without the target's state nothing is decided: the file is left alone.
        pRemoveSourceFolder = false;
        LogError(pEntry.Path, target,
                 fOptions.CollisionBehavior == TFileCollisionBehavior::ReplaceOlderExisting
                     ? std::string("The file time could not be retrieved.")
                     : TFileOperation::FormatOSError(error.Code, error.Message()),
                 pItem->GetRoot());
        return;
      }
      // The source itself under another path: no rule applies, except a
      // new name beside it.
      if (IsSameFile(pEntry, existing) &&
          fOptions.CollisionBehavior != TFileCollisionBehavior::RenameNewIfExisting) {
        refuseSameFile(target);
        return;
      }
      if (!WriteGoesOn(HandleCollision(pEntry, pItem, target, existing, backups), replace)) {
        pRemoveSourceFolder = false;
        return;
      }
      continue;
    }
    if (result.Code == ERROR_CANCELLED) {
      // The user's cancel, no failure of the file: the part written is
      // gone, and the file counts as not copied.
      pRemoveSourceFolder = false;
      RestoreBackups(backups);
      return;
    }
    if (result.Failed()) {
      pRemoveSourceFolder = false;
      LogError(pEntry.Path, target,
               errorText.empty() ? TFileOperation::FormatOSError(result.Code, result.Message())
                                 : errorText,
               pItem->GetRoot());
      RestoreBackups(backups);
      return;
    }
    if (fUndo) {
      if (replacedExisting)
        fUndo->WriteReplacedNote(target);
      if (fMove)
        fUndo->WriteMoveOperation(pEntry.Path, target, leftLink);
      else
        fUndo->WriteDeleteOperation(target);
      // The backups go back newest first: the file moved aside, then the
      // older backups down by one.
      for (auto backup = backups.rbegin(); backup != backups.rend(); ++backup)
        fUndo->WriteRestoreBackup(backup->second, backup->first);
    }
    LogSuccess(pEntry, pItem, target);
    return;
  }
  pRemoveSourceFolder = false;
  LogError(pEntry.Path, target, "The destination already exists.", pItem->GetRoot());
  RestoreBackups(backups);
}

void TItemOperation::RestoreBackups(const std::vector<std::pair<std::string, std::string>>& pRenames) {
  for (auto rename = pRenames.rbegin(); rename != pRenames.rend(); ++rename) {
    if (const TLastError error = RenameNoReplace(rename->second, rename->first); error.Failed()) {
      // Whatever stays where it is now is logged, and nothing is replaced.
      HandleError("Restore backup", rename->second, rename->first,
                  TFileOperation::FormatOSError(error.Code, error.Message()), nullptr);
      return;
    }
    WriteLog("Restore backup", rename->second, rename->first, "Success.");
  }
}

namespace {

/// Uploads the local file under the last part of pTarget: the storage keeps
/// a file's own name, so a copy under the new name in a private temporary
/// folder goes up, and the folder goes afterwards.
void UploadUnderName(IRemoteStorageService& pService, const std::string& pLocal,
                     const std::shared_ptr<IHierarchicalBase>& pFolder, const std::string& pTarget) {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvane-upload-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    const TLastError error = ErrnoError(errno);
    throw EOSError(error.Message(), error.Code);
  }
  // A URL's name is written with its escapes; the file holds the name itself.
  const std::string name =
      TPathUtils::IsURL(pTarget) ? PercentDecode(NameOf(pTarget)) : NameOf(pTarget);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    std::filesystem::remove(pattern);
    throw EOSError("The name \"" + name + "\" cannot be uploaded.", ERROR_INVALID_NAME);
  }
  const std::filesystem::path copy = std::filesystem::path(pattern) / name;
  std::error_code ignored;
  try {
    std::error_code code;
    if (!std::filesystem::copy_file(pLocal, copy, code))
      throw EOSError(code.message(), static_cast<uint32_t>(code.value()));
    pService.Upload(copy.string(), pFolder);
  } catch (...) {
    std::filesystem::remove_all(pattern, ignored);
    throw;
  }
  std::filesystem::remove_all(pattern, ignored);
}

/// The root's own existence check; null when it has none that tells: a
/// root without operations answers "absent" for everything and the
/// remote base without item queries "present".
std::shared_ptr<IRootOperations> RootExistenceCheck(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  if (auto* base = dynamic_cast<TBaseRoot*>(pRoot.get())) {
    const std::shared_ptr<IRootOperations> operations = base->GetRootOperations();
    if (!operations || std::dynamic_pointer_cast<TBaseRemoteStorageRootOperations>(operations))
      return nullptr;
  }
  return std::dynamic_pointer_cast<IRootOperations>(pRoot);
}

/// The existence check of a remote root that a storage's item queries
/// answer, for the free-name search.
class TRemoteItemsExistence : public IRootOperations {
public:
  explicit TRemoteItemsExistence(IRemoteStorageItems& pItems) : fItems(pItems) {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    return fItems.Stat(pItem->GetFullPath()).Exists;
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }

private:
  IRemoteStorageItems& fItems;
};

} // namespace

bool TItemOperation::RemoteExists(const TRemoteTarget& pRemote, const std::string& pPath) {
  return pRemote.Existence->CheckIfValid(
      THierarchicalBaseDummy::Create(pPath, "", fOptions.DestinationRoot));
}

void TItemOperation::RemoteRename(const TRemoteTarget& pRemote, const std::string& pFrom,
                                  const std::string& pTo) {
  // The storage renames by copy and delete: the new name must be free, and
  // the old item goes only once its copy is there.
  if (RemoteExists(pRemote, pTo))
    throw EOSError("The destination already exists: \"" + TURL::StripCredentials(pTo) + "\".",
                   ERROR_ALREADY_EXISTS);
  pRemote.Service->Copy(pFrom, pTo);
  if (!RemoteExists(pRemote, pTo))
    throw EOSError("The copy of \"" + TURL::StripCredentials(pFrom) + "\" did not arrive.",
                   ERROR_FILE_NOT_FOUND);
  pRemote.Service->Delete(THierarchicalBaseDummy::Create(pFrom, "", fOptions.DestinationRoot), true);
}

void TItemOperation::RemoteBackup(const TRemoteTarget& pRemote, const std::string& pTarget) {
  // The local rule: backup 0 is the newest, the ones before the first gap
  // move up by one, and nothing is ever replaced.
  int free = 0;
  while (RemoteExists(pRemote, GetBackupCopyPath(pTarget, "bak", free))) {
    if (free == TBaseRootOperations::kMaxUniqueNames)
      throw EOSError("No free backup name for \"" + TURL::StripCredentials(pTarget) + "\".",
                     ERROR_FILE_EXISTS);
    ++free;
  }
  for (int j = free; j >= 1; --j) {
    const std::string from = GetBackupCopyPath(pTarget, "bak", j - 1);
    const std::string to = GetBackupCopyPath(pTarget, "bak", j);
    RemoteRename(pRemote, from, to);
    WriteLog("Rename old backup", TURL::StripCredentials(from), TURL::StripCredentials(to),
             "Success.");
  }
  const std::string first = GetBackupCopyPath(pTarget, "bak", 0);
  RemoteRename(pRemote, pTarget, first);
  if (RemoteExists(pRemote, pTarget))
    throw EOSError("The existing item could not be moved out of the way.", ERROR_ALREADY_EXISTS);
  WriteLog("Back up existing", TURL::StripCredentials(pTarget), TURL::StripCredentials(first),
           "Success.");
}

TItemOperation::TDecision
TItemOperation::HandleRemoteCollision(const TRemoteTarget& pRemote, const TEntry& pEntry,
                                      const std::shared_ptr<IHierarchicalObject>& pItem,
                                      std::string& pTarget) {
  if (fOptions.CollisionBehavior == TFileCollisionBehavior::ReplaceExisting)
    return TDecision::Replace;
  try {
    TRemoteItemState state;
    if (pRemote.Items)
      state = pRemote.Items->Stat(pTarget);
    else
      state.Exists = RemoteExists(pRemote, pTarget);
    if (!state.Exists)
      return TDecision::Write;
    switch (fOptions.CollisionBehavior) {
    case TFileCollisionBehavior::KeepExisting:
      LogSkipped(pEntry, pItem, pTarget, "The destination already exists.");
      return TDecision::Skip;
    case TFileCollisionBehavior::RenameNewIfExisting:
      pTarget = TBaseRootOperations::GetUniquePath(pTarget, pRemote.Existence);
      return TDecision::Write;
    case TFileCollisionBehavior::AskIfExisting: {
      TFileConflict conflict;
      conflict.Source = pEntry.Path;
      conflict.Target = pTarget;
      struct stat source {};
      if (::lstat(pEntry.Path.c_str(), &source) == 0) {
        conflict.SourceSize = static_cast<uint64_t>(source.st_size);
        conflict.SourceLastWrite =
            FileTimeFromUnix(source.st_mtim.tv_sec, static_cast<uint32_t>(source.st_mtim.tv_nsec));
      }
      // The storage tells no size; its time where it gives one.
      if (state.ModificationTime)
        conflict.TargetLastWrite = FileTimeFromUnix(
            std::chrono::duration_cast<std::chrono::seconds>(
                state.ModificationTime->time_since_epoch())
                .count(),
            0);
      const std::string keepBoth = TBaseRootOperations::GetUniquePath(pTarget, pRemote.Existence);
      conflict.KeepBothName = NameOf(keepBoth);
      switch (AskConflict(std::move(conflict))) {
      case TFileConflictChoice::fcReplace:
        return TDecision::Replace;
      case TFileConflictChoice::fcKeepBoth:
        pTarget = keepBoth;
        return TDecision::Write;
      case TFileConflictChoice::fcSkip:
        LogSkipped(pEntry, pItem, pTarget, "The destination already exists.");
        return TDecision::Skip;
      default:
        LogSkipped(pEntry, pItem, pTarget, "The operation was cancelled.");
        return TDecision::Skip;
      }
    }
    case TFileCollisionBehavior::RenameExisting:
      RemoteBackup(pRemote, pTarget);
      return TDecision::Write;
    case TFileCollisionBehavior::ReplaceOlderExisting: {
      struct stat source {};
      if (!state.ModificationTime || ::lstat(pEntry.Path.c_str(), &source) != 0) {
        // Without both times nothing is replaced.
        LogSkipped(pEntry, pItem, pTarget, "The file time could not be retrieved.");
        return TDecision::Skip;
      }
      const auto sourceTime =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<
                                                std::chrono::system_clock::duration>(
              std::chrono::seconds(source.st_mtim.tv_sec) +
              std::chrono::nanoseconds(source.st_mtim.tv_nsec)));
      if (*state.ModificationTime - sourceTime >= std::chrono::seconds(2)) {
        LogSkipped(pEntry, pItem, pTarget,
                   "The destination already exists with a newer timestamp.");
        return TDecision::Skip;
      }
      return TDecision::Replace;
    }
    case TFileCollisionBehavior::ReplaceExisting:
      return TDecision::Replace;
    }
  } catch (const EOSError& e) {
    // A failed query or backup leaves the remote item alone.
    LogError(pEntry.Path, pTarget, e.what(), pItem->GetRoot());
  }
  return TDecision::Fail;
}

void TItemOperation::InvokeUploadOperation(const TEntry& pEntry,
                                           const std::shared_ptr<IHierarchicalObject>& pItem,
                                           const std::string& pInitialTarget,
                                           bool& pRemoveSourceFolder) {
  const std::shared_ptr<IHierarchicalRoot>& root = fOptions.DestinationRoot;
  auto* provider = dynamic_cast<IRemoteStorageServiceProvider*>(root.get());
  const std::shared_ptr<IRemoteStorageService> service =
      provider ? provider->GetRemoteStorageService() : nullptr;
  // Per upload, never in the run's members: the run's items upload on
  // several threads at once.
  TRemoteTarget remote;
  remote.Service = service.get();
  remote.Items = dynamic_cast<IRemoteStorageItems*>(service.get());
  if (remote.Items)
    remote.Existence = std::make_shared<TRemoteItemsExistence>(*remote.Items);
  else
    remote.Existence = RootExistenceCheck(root);
  // An empty folder exists remotely only where the storage makes folders.
  if (!service || (pEntry.Folder && !remote.Items)) {
    pRemoveSourceFolder = false;
    LogError(pEntry.Path, pInitialTarget, "Operation is not supported.", pItem->GetRoot());
    return;
  }
  if (!remote.Existence && fOptions.CollisionBehavior != TFileCollisionBehavior::ReplaceExisting) {
    // Without an existence check no rule but replacing can be kept:
    // nothing is written then.
    pRemoveSourceFolder = false;
    LogError(pEntry.Path, pInitialTarget,
             "Operation \"" +
                 TFileOperationOptionsText::GetCollisionBehaviorName(fOptions.CollisionBehavior) +
                 "\" is not supported.",
             pItem->GetRoot());
    return;
  }
  std::string target = pInitialTarget;
  try {
    // The folders of the tree first, so that each file has its place.
    const std::string folderPath = pEntry.Folder ? target : ParentOf(target);
    if (remote.Items)
      EnsureRemoteFolder(*remote.Items, folderPath);
  } catch (const EOSError& e) {
    pRemoveSourceFolder = false;
    HandleError("Create destination folder", pEntry.Path, target,
                TFileOperation::FormatOSError(e.ErrorCode(), e.what()), pItem->GetRoot());
    return;
  }
  if (pEntry.Folder) {
    LogSuccess(pEntry, pItem, target);
    return;
  }
  const TDecision decision = HandleRemoteCollision(remote, pEntry, pItem, target);
  switch (decision) {
  case TDecision::Skip:
  case TDecision::Fail:
    pRemoveSourceFolder = false;
    return;
  case TDecision::Write:
  case TDecision::Replace:
    break;
  }
  try {
    auto folder = THierarchicalBaseDummy::Create(ParentOf(target), "", root);
    folder->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
    const TContentTransfer transfer = FollowTransfer(pEntry.Size);
    if (target == pInitialTarget) {
      // A storage that can refuse a taken name does so unless replacing was
      // decided: a name taken since the check is never overwritten.
      if (!remote.Items ||
          !remote.Items->UploadFile(pEntry.Path, folder, decision == TDecision::Replace))
        service->Upload(pEntry.Path, folder);
    } else {
      // The storage keeps the uploaded file's name: a new name is uploaded
      // from a link of that name beside the run.
      UploadUnderName(*service, pEntry.Path, folder, target);
    }
  } catch (const EOSError& e) {
    // A failed upload keeps its source and counts as failed, never as done;
    // a cancelled one only as not done.
    pRemoveSourceFolder = false;
    if (e.ErrorCode() == ERROR_CANCELLED && CancelRequested())
      return;
    HandleError("Upload file", pEntry.Path, target,
                TFileOperation::FormatOSError(e.ErrorCode(), e.what()), pItem->GetRoot());
    return;
  }
  if (fMove && ::unlink(pEntry.Path.c_str()) != 0) {
    const TLastError error = ErrnoError(errno);
    pRemoveSourceFolder = false;
    HandleError("Remove files from source", pEntry.Path, target,
                TFileOperation::FormatOSError(error.Code, error.Message()), pItem->GetRoot());
    return;
  }
  LogSuccess(pEntry, pItem, target);
}

void TItemOperation::RemoveSourceFolder(const std::string& pFolder,
                                        const std::shared_ptr<IHierarchicalObject>& pItem) {
  // Folder by folder from the bottom, with rmdir alone: whatever the
  // expansion did not list (or was created meanwhile) keeps its folder.
  std::vector<std::string> folders;
  CollectFoldersBottomUp(pFolder, folders);
  for (const std::string& folder : folders) {
    if (::rmdir(folder.c_str()) == 0) {
      if (fUndo)
        fUndo->WriteRestoreFolder(folder);
      continue;
    }
    if (errno == ENOENT)
      continue;
    const TLastError error = ErrnoError(errno);
    HandleError("Remove files from source", folder, "",
                TFileOperation::FormatOSError(error.Code, error.Message()), pItem->GetRoot());
  }
}

void TItemOperation::InvokeDeleteOperation(const std::shared_ptr<IHierarchicalObject>& pItem) {
  // A root without a trash deletes for good only after the user said so
  // for it (the run asked before it started).
  const bool permanent =
      fOptions.OperationType == TFileOperationType::DeleteNoUndoOperation ||
      std::find(fPermanentDeleteRoots.begin(), fPermanentDeleteRoots.end(), pItem->GetRoot()) !=
          fPermanentDeleteRoots.end();
  const std::string destination = permanent ? "Deleted" : "Recycle Bin";
  const std::string path = WithoutTrailingSlash(pItem->GetFullPath());
  if (!IsLocalRoot(pItem->GetRoot())) {
    // Through the root's own operations; a trash delete they do not offer
    // is refused, never made permanent unasked.
    const TShellCommand command = TShellCommand::Create(
        permanent ? TShellAction::saDeleteNoUndo : TShellAction::saDelete, "");
    const auto operations = TMetaRootOperations::CommandOperationsOf(pItem->GetRoot());
    if (!operations || !operations->CanInvokeOperation(command, pItem)) {
      LogError(path, destination, "Operation is not supported.", pItem->GetRoot());
      return;
    }
    if (fLogging.Progress)
      fLogging.Progress->StepIt(1);
    try {
      operations->InvokeOperation({pItem}, command);
    } catch (const EOSError& e) {
      if (e.ErrorCode() == ERROR_FILE_NOT_FOUND) {
        WriteLog(fTypeName, path, destination, "Success. Skipped. File not found.");
        return;
      }
      LogError(path, destination, TFileOperation::FormatOSError(e.ErrorCode(), e.what()),
               pItem->GetRoot());
      return;
    }
    LogItemSuccess(pItem, destination);
    return;
  }
  if (!path.starts_with('/')) {
    LogError(path, destination, "Operation is not supported.", pItem->GetRoot());
    return;
  }
  if (fLogging.Progress)
    fLogging.Progress->StepIt(1);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Gone already (another process deleted it): neither done nor failed.
    WriteLog(fTypeName, path, destination, "Success. Skipped. File not found.");
    return;
  }
  if (IsMountRoot(path)) {
    LogError(path, destination, "A mount point or the root folder is never deleted.",
             pItem->GetRoot());
    return;
  }
  if (!permanent) {
    // A file system without a usable trash refuses: a trash delete never
    // turns into a permanent one without the user's question.
    try {
      MoveToTrash(path, HomeTrashFolder());
    } catch (const EOSError& e) {
      LogError(path, destination, TFileOperation::FormatOSError(e.ErrorCode(), e.what()),
               pItem->GetRoot());
      return;
    }
    LogItemSuccess(pItem, destination);
    return;
  }
  if (const int error = RemoveTree(path); error != 0) {
    const TLastError failure = ErrnoError(error);
    LogError(path, destination, TFileOperation::FormatOSError(failure.Code, failure.Message()),
             pItem->GetRoot());
    return;
  }
  LogItemSuccess(pItem, destination);
}

namespace {

/// pName with pInFix before its extension (the extension of the last part).
std::string EntryNameWithInFix(const std::string& pName, std::string_view pInFix) {
  const size_t slash = pName.rfind('/');
  const size_t dot = pName.rfind('.');
  const size_t at =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1
          ? pName.size()
          : dot;
  return pName.substr(0, at) + std::string(pInFix) + pName.substr(at);
}

/// The first of "<name> - Copy<ext>", "<name> - Copy 2<ext>", ... that
/// pTaken does not hold.
template <typename TTaken>
std::string FirstFreeCopyName(const std::string& pName, TTaken&& pTaken) {
  std::string candidate = EntryNameWithInFix(pName, " - Copy");
  for (int n = 2; pTaken(candidate); ++n) {
    if (n > TBaseRootOperations::kMaxUniqueNames)
      throw EOSError("No free name was found for \"" + pName + "\".", ERROR_FILE_EXISTS);
    candidate = EntryNameWithInFix(pName, " - Copy " + std::to_string(n));
  }
  return candidate;
}

std::string TimeInFix() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, " (%Y-%m-%d_%H-%M-%S)", &local);
  return text;
}

} // namespace

void TItemOperation::RunZip(const THierarchicalObjects& pItems) {
  const auto& progress = fLogging.Progress;
  std::string archive = WithoutTrailingSlash(fOptions.Destination);
  if (NameOf(archive).find('.') == std::string::npos)
    archive += ".zip";
  // A remote destination: the archive is built in a local folder of the
  // run (an existing one fetched first) and uploaded when it is final.
  const std::shared_ptr<IHierarchicalRoot>& remoteRoot = fOptions.DestinationRoot;
  std::shared_ptr<IRemoteStorageService> service;
  if (!IsLocalRoot(remoteRoot))
    if (auto* provider = dynamic_cast<IRemoteStorageServiceProvider*>(remoteRoot.get()))
      service = provider->GetRemoteStorageService();
  if ((!IsLocalRoot(remoteRoot) && !service) || (!service && !archive.starts_with('/'))) {
    for (const auto& item : pItems)
      LogError(item->GetFullPath(), archive, "Operation is not supported.", item->GetRoot());
    return;
  }
  struct TLocalFolder {
    std::string Path;
    ~TLocalFolder() {
      if (!Path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
      }
    }
  } localFolder;
  std::string localArchive = archive;
  std::unique_ptr<TZipArchiveWriter> writer;
  try {
    if (service) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "norvane-zip-XXXXXX").string();
      if (!::mkdtemp(pattern.data()))
        throw EOSError("The temporary folder cannot be created.", ErrnoError(errno).Code);
      localFolder.Path = pattern;
      localArchive = pattern + "/" + PercentDecode(NameOf(archive));
      const auto operations = std::dynamic_pointer_cast<IRootOperations>(remoteRoot);
      auto remote = THierarchicalBaseDummy::Create(archive, "", remoteRoot);
      if (operations && operations->CheckIfValid(remote))
        service->Download(remote, localArchive);
    } else if (const uint32_t code = EnsureFolder(ParentOf(archive)); code != 0) {
      return;
    }
    writer = std::make_unique<TZipArchiveWriter>(localArchive);
  } catch (const EOSError& e) {
    // An archive that cannot be opened ends the run: nothing is added and
    // every source stays.
    for (const auto& item : pItems)
      HandleError("Initialize Zip file", item->GetFullPath(), archive,
                  TFileOperation::FormatOSError(e.ErrorCode(), e.what()), item->GetRoot());
    return;
  }
  // What this run wrote, in order: the entry, its source and the selected
  // item it came from. Only these sources are ever deleted.
  struct TWritten {
    std::string Name;
    TEntry Source;
    std::shared_ptr<IHierarchicalObject> Item;
    bool Dropped = false;
  };
  std::vector<TWritten> written;
  std::unordered_map<std::string, size_t> writtenByName;
  std::vector<std::pair<std::string, std::shared_ptr<IHierarchicalObject>>> folders;
  // The first free "<name> - Copy<ext>", "<name> - Copy 2<ext>", ... entry.
  const auto freeEntryName = [&writer](const std::string& pName) {
    return FirstFreeCopyName(pName, [&](const std::string& pEntry) { return writer->Contains(pEntry); });
  };
  const auto cancelled = [&] {
    return Stopped() || (progress && progress->IsCancellationRequested());
  };
  for (const auto& item : pItems) {
    if (cancelled())
      break;
    const std::string source = WithoutTrailingSlash(item->GetFullPath());
    struct stat info {};
    if (!IsLocalRoot(item->GetRoot()) || ::lstat(source.c_str(), &info) != 0) {
      LogError(source, archive,
               IsLocalRoot(item->GetRoot()) ? "File not found." : "Operation is not supported.",
               item->GetRoot());
      continue;
    }
    std::vector<TEntry> entries;
    try {
      if (S_ISDIR(info.st_mode)) {
        ExpandFolder(source, entries);
        folders.emplace_back(source, item);
      } else {
        entries.push_back(TEntry::Of(source, info));
      }
    } catch (const EOSError& e) {
      HandleError("Collect files", source, archive, e.what(), item->GetRoot());
      continue;
    }
    const std::string base = ParentOf(source);
    // An archive inside a folder it packs never holds itself (nor the
    // temporary file it is being written to).
    for (const TEntry& entry : entries) {
      if (cancelled())
        break;
      if (entry.Path == localArchive || entry.Path == writer->TemporaryName())
        continue;
      if (progress)
        progress->StepIt(0);
      std::string name =
          fOptions.PreserveDirLevel == -1
              ? (base == "/" ? entry.Path.substr(1) : entry.Path.substr(base.size() + 1))
              : TFileOperation::CombinePath(entry.Path, archive, fOptions.PreserveDirLevel, "/");
      while (name.starts_with('/'))
        name.erase(0, 1);
      if (name.empty() || name == ".." || name.starts_with("../") ||
          name.find("/../") != std::string::npos) {
        LogError(entry.Path, archive, "The entry name leaves the archive.", item->GetRoot());
        continue;
      }
      if (entry.Folder)
        name += '/';
      bool replace = false;
      try {
        if (writer->Contains(name)) {
          // Also the entries of this very run: two items of one name never
          // share an entry silently.
          switch (fOptions.CollisionBehavior) {
          case TFileCollisionBehavior::KeepExisting:
            LogSkipped(entry, item, archive + "[" + name + "]", "The destination already exists.");
            continue;
          case TFileCollisionBehavior::ReplaceOlderExisting: {
            struct stat mine {};
            const int64_t entryTime = writer->EntryTime(name);
            if (::lstat(entry.Path.c_str(), &mine) == 0 && entryTime != 0 &&
                mine.st_mtime + 2 <= entryTime) {
              LogSkipped(entry, item, archive + "[" + name + "]",
                         "The destination already exists with a newer timestamp.");
              continue;
            }
            replace = true;
            break;
          }
          case TFileCollisionBehavior::ReplaceExisting:
            replace = true;
            break;
          case TFileCollisionBehavior::RenameExisting: {
            const std::string backup = EntryNameWithInFix(name, TimeInFix());
            writer->RenameEntry(name, backup);
            if (auto found = writtenByName.find(name); found != writtenByName.end()) {
              written[found->second].Name = backup;
              writtenByName.emplace(backup, found->second);
              writtenByName.erase(found);
            }
            WriteLog("Rename old backup", archive + "[" + name + "]", archive + "[" + backup + "]",
                     "Success.");
            break;
          }
          case TFileCollisionBehavior::RenameNewIfExisting:
            name = freeEntryName(name);
            break;
          case TFileCollisionBehavior::AskIfExisting: {
            const std::string candidate = freeEntryName(name);
            TFileConflict conflict;
            conflict.Source = entry.Path;
            conflict.Target = archive + "/" + name;
            struct stat mine {};
            if (::lstat(entry.Path.c_str(), &mine) == 0) {
              conflict.SourceSize = static_cast<uint64_t>(mine.st_size);
              conflict.SourceLastWrite =
                  FileTimeFromUnix(mine.st_mtim.tv_sec, static_cast<uint32_t>(mine.st_mtim.tv_nsec));
            }
            if (const int64_t entryTime = writer->EntryTime(name); entryTime > 0)
              conflict.TargetLastWrite = FileTimeFromUnix(entryTime, 0);
            conflict.KeepBothName = NameOf(candidate);
            const TFileConflictChoice choice = AskConflict(std::move(conflict));
            if (choice == TFileConflictChoice::fcReplace) {
              replace = true;
              break;
            }
            if (choice == TFileConflictChoice::fcKeepBoth) {
              name = candidate;
              break;
            }
            LogSkipped(entry, item, archive + "[" + name + "]",
                       choice == TFileConflictChoice::fcSkip ? "The destination already exists."
                                                             : "The operation was cancelled.");
            continue;
          }
          }
        }
        if (entry.Folder) {
          writer->AddFolder(name);
        } else if (S_ISLNK(entry.Mode)) {
          // A link is stored as a link, as the ZIP object stores it: what it
          // points to (a key file, a whole folder) never goes in.
          struct stat link {};
          std::string text;
          if (::lstat(entry.Path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            RaisePathError(errno ? errno : EINVAL, entry.Path);
          if (const TLastError error = ReadSymbolicLink(entry.Path, text); error.Failed())
            throw EOSError(error.Message() + ": " + entry.Path, error.Code);
          writer->AddLink(name, text, link.st_mtime, replace);
        } else {
          writer->AddFile(entry.Path, name, replace);
        }
      } catch (const EOSError& e) {
        LogError(entry.Path, archive, TFileOperation::FormatOSError(e.ErrorCode(), e.what()),
                 item->GetRoot());
        continue;
      }
      if (auto found = writtenByName.find(name); found != writtenByName.end()) {
        // Replaced within this run: the earlier source is no longer in the
        // archive and stays where it is.
        written[found->second].Dropped = true;
        writtenByName.erase(found);
      }
      writtenByName.emplace(name, written.size());
      written.push_back({name, entry, item});
    }
  }
  bool final = false;
  try {
    final = !cancelled() && writer->Commit(cancelled);
  } catch (const EOSError& e) {
    for (const TWritten& entry : written)
      if (!entry.Dropped)
        LogError(entry.Source.Path, archive,
                 TFileOperation::FormatOSError(e.ErrorCode(), e.what()), entry.Item->GetRoot());
    return;
  }
  if (!final) {
    writer->Discard();
    return;
  }
  if (service) {
    // The upload replaces a remote archive of that name (it was fetched
    // and extended); the sources stay unless it returned.
    try {
      auto folder = THierarchicalBaseDummy::Create(ParentOf(archive), "", remoteRoot);
      folder->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
      service->Upload(localArchive, folder);
    } catch (const std::exception& e) {
      for (const TWritten& entry : written)
        if (!entry.Dropped)
          HandleError("Upload file", entry.Source.Path, archive, e.what(), entry.Item->GetRoot());
      return;
    }
  }
  for (const TWritten& entry : written)
    if (!entry.Dropped)
      LogSuccess(entry.Source, entry.Item, archive);
  if (fOptions.Flags.Contains(TFileOperationFlag::KeepAfterZip) || cancelled())
    return;
  // The archive is final: only now do the sources of its entries go.
  for (const TWritten& entry : written) {
    if (entry.Dropped || cancelled())
      continue;
    const int result = entry.Source.Folder ? ::rmdir(entry.Source.Path.c_str())
                                           : ::unlink(entry.Source.Path.c_str());
    if (result != 0 && errno != ENOENT) {
      const TLastError error = ErrnoError(errno);
      HandleError("Deleting zipped objects from disk", entry.Source.Path, "Deleting",
                  TFileOperation::FormatOSError(error.Code, error.Message()), entry.Item->GetRoot());
    }
  }
  for (const auto& [folder, item] : folders)
    if (!cancelled())
      RemoveSourceFolder(folder, item);
}

void TItemOperation::DeleteEmptyFolders(const THierarchicalObjects& pMoved) {
  std::vector<std::pair<std::string, std::shared_ptr<IHierarchicalRoot>>> candidates;
  for (const auto& item : pMoved) {
    const std::string parent = ParentOf(WithoutTrailingSlash(item->GetFullPath()));
    if (parent.starts_with('/') && parent != "/")
      candidates.emplace_back(parent, item->GetRoot());
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // From the last: a sub-folder sorts after its parent, so it goes first.
  std::string previous;
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (fLogging.Progress && fLogging.Progress->IsCancellationRequested())
      return;
    const std::string& folder = candidate->first;
    if (folder == previous)
      continue;
    previous = folder;
    if (IsMountRoot(folder))
      continue;
    if (::rmdir(folder.c_str()) == 0) {
      WriteLog("Deleting empty folder", folder, "Deleted", "Success.");
      continue;
    }
    if (errno == ENOENT)
      continue;
    if (errno == ENOTEMPTY || errno == EEXIST) {
      WriteLog("Deleting empty folder", folder, "", "Skipped. The folder is not empty.");
      continue;
    }
    const TLastError error = ErrnoError(errno);
    HandleError("Deleting empty folder", folder, "Deleted",
                TFileOperation::FormatOSError(error.Code, error.Message()), candidate->second);
  }
}

void TItemOperation::InvokeIntoZipOperation(const std::shared_ptr<IHierarchicalObject>& pItem,
                                            const std::string& pArchive) {
  const std::string source = WithoutTrailingSlash(pItem->GetFullPath());
  std::string archive;
  std::string inner;
  SplitZipPath(WithoutTrailingSlash(fOptions.Destination), archive, inner);
  const std::string name = NameOf(source);
  if (name.empty() || name == "." || name == "..") {
    LogError(source, pArchive, "The name is not a valid file name.", pItem->GetRoot());
    return;
  }
  // A source inside a ZIP file (this one or another) is added from it.
  std::string sourceArchive;
  std::string sourceInner;
  const bool fromZip = SplitZipPath(source, sourceArchive, sourceInner) && !sourceInner.empty();
  struct stat info {};
  if (!fromZip && (!IsLocalRoot(pItem->GetRoot()) || ::lstat(source.c_str(), &info) != 0)) {
    LogError(source, pArchive, "File not found.", pItem->GetRoot());
    return;
  }
  // The item counts as left until the archive holds it.
  TItemStep step(fLogging.Progress);
  try {
    const std::shared_ptr<IVellZipFile> zip = SharedZipFile(pArchive);
    const bool folder = fromZip ? IsZipFolder(*SharedZipFile(sourceArchive), sourceInner)
                                : S_ISDIR(info.st_mode);
    std::string entry = inner.empty() ? name : inner + "/" + name;
    const auto taken = [&](const std::string& pEntry) {
      const std::vector<std::string> names = zip->GetFileNames();
      return std::find(names.begin(), names.end(), pEntry) != names.end() ||
             std::find(names.begin(), names.end(), pEntry + "/") != names.end();
    };
    if (taken(entry)) {
      switch (fOptions.CollisionBehavior) {
      case TFileCollisionBehavior::ReplaceExisting:
        // The folder as it is at the source: nothing of the old one stays.
        if (folder)
          zip->Delete(entry + "/");
        break;
      case TFileCollisionBehavior::RenameNewIfExisting:
        entry = FirstFreeCopyName(entry, taken);
        break;
      default:
        LogSkipped(TEntry{source, folder, pItem->GetSize()}, pItem, pArchive + "/" + entry,
                   "The destination already exists.");
        return;
      }
    }
    {
      const TContentTransfer transfer =
          FollowTransfer(fromZip ? 0 : folder ? BytesOfFilesBelow(source) : info.st_size);
      zip->Add(source, entry);
    }
    if (fMove) {
      if (fromZip) {
        SharedZipFile(sourceArchive)->Delete(folder ? sourceInner + "/" : sourceInner);
      } else if (const int error = RemoveTree(source); error != 0) {
        const TLastError failure = ErrnoError(error);
        HandleError("Remove files from source", source, pArchive,
                    TFileOperation::FormatOSError(failure.Code, failure.Message()), pItem->GetRoot());
        return;
      }
    }
    LogItemSuccess(pItem, pArchive + "/" + entry);
  } catch (const EOSError& e) {
    // A cancel is the user's, no failure: the archive stays as it was.
    if (e.ErrorCode() == ERROR_CANCELLED && CancelRequested())
      return;
    LogError(source, pArchive, TFileOperation::FormatOSError(e.ErrorCode(), e.what()),
             pItem->GetRoot());
  }
}

void TItemOperation::InvokeOutOfZipOperation(const std::shared_ptr<IHierarchicalObject>& pItem,
                                             const std::string& pArchive,
                                             const std::string& pEntry) {
  const std::string source = WithoutTrailingSlash(pItem->GetFullPath());
  const std::string destination = WithoutTrailingSlash(fOptions.Destination);
  const std::string name = NameOf(pEntry);
  if (name.empty() || name == "." || name == "..") {
    LogError(source, destination, "The name is not a valid file name.", pItem->GetRoot());
    return;
  }
  TItemStep step(fLogging.Progress);
  try {
    const std::shared_ptr<IVellZipFile> zip = SharedZipFile(pArchive);
    if (IsZipFolder(*zip, pEntry)) {
      // The archive is never changed by taking a folder out: no move.
      if (fMove) {
        LogError(source, destination, "Operation is not supported.", pItem->GetRoot());
        return;
      }
      const std::string prefix = pEntry + "/";
      const std::vector<std::string> names = zip->GetFileNames();
      std::vector<TArchiveEntry> entries;
      for (size_t index = 0; index < names.size(); ++index) {
        const std::string& entryName = names[index];
        if (entryName.size() <= prefix.size() || !entryName.starts_with(prefix))
          continue;
        TArchiveEntry entry;
        entry.Folder = entryName.ends_with('/');
        entry.Inside = entryName.substr(prefix.size(), entryName.size() - prefix.size() - entry.Folder);
        entry.Size = entry.Folder ? 0 : zip->GetSize(static_cast<int>(index));
        entry.Modified = zip->GetLastModified(static_cast<int>(index));
        if (!entry.Folder)
          entry.WriteTo = [this, zip, entryName](const std::string& pPath) {
            WriteStreamTo(*zip->GetStream(entryName), pPath, [this] { return CancelRequested(); },
                          TItemStep::Current());
          };
        entries.push_back(std::move(entry));
      }
      const auto folderIndex = std::find(names.begin(), names.end(), prefix) - names.begin();
      CopyArchiveFolder(pItem, source, zip->GetLastModified(static_cast<int>(folderIndex)),
                        std::move(entries));
      return;
    }
    const std::shared_ptr<IStream> stream = zip->GetStream(pEntry);
    if (const uint32_t code = EnsureFolder(destination); code != 0) {
      HandleError("Create destination folder", destination, "",
                  "Error while creating destination folder. " + GetSystemErrorMessage(code),
                  pItem->GetRoot());
      return;
    }
    std::string target = Join(destination, name);
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) {
      if (fOptions.CollisionBehavior == TFileCollisionBehavior::RenameNewIfExisting) {
        target = FirstFreeCopyName(target, [&](const std::string& pTarget) {
          return ::lstat(pTarget.c_str(), &existing) == 0;
        });
      } else if (fOptions.CollisionBehavior != TFileCollisionBehavior::ReplaceExisting) {
        LogSkipped(TEntry{source, false, pItem->GetSize()}, pItem, target,
                   "The destination already exists.");
        return;
      }
    }
    // Into a temporary file beside the target, put in place only when the
    // whole entry is written.
    std::string temporary = ParentOf(target) + "/.norvane-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
      const TLastError error = ErrnoError(errno);
      throw EOSError(error.Message(), error.Code);
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    try {
      step.StartContent(pItem->GetSize());
      WriteStreamTo(*stream, temporary, {}, &step);
      if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const TLastError error = ErrnoError(errno);
        throw EOSError(target + ": " + error.Message(), error.Code);
      }
    } catch (...) {
      ::unlink(temporary.c_str());
      throw;
    }
    // A move takes the entry out of the archive; by its exact name only,
    // since a prefix would take "r.txt.bak" with "r.txt".
    if (fMove) {
      const std::vector<std::string> names = zip->GetFileNames();
      const bool alone = std::none_of(names.begin(), names.end(), [&](const std::string& pName) {
        return pName != pEntry && pName.starts_with(pEntry);
      });
      if (!alone) {
        HandleError("Remove files from source", source, target,
                    "Operation is not supported.", pItem->GetRoot());
        return;
      }
      zip->Delete(pEntry);
    }
    LogItemSuccess(pItem, target);
  } catch (const EOSError& e) {
    LogError(source, destination, TFileOperation::FormatOSError(e.ErrorCode(), e.what()),
             pItem->GetRoot());
  }
}

void TItemOperation::CopyArchiveFolder(const std::shared_ptr<IHierarchicalObject>& pItem,
                                       const std::string& pSource, const TVellFileTime& pModified,
                                       std::vector<TArchiveEntry> pEntries) {
  const std::string destination = WithoutTrailingSlash(fOptions.Destination);
  const std::string name = NameOf(pSource);
  if (!IsPlainArchivePath(name) || name.find('/') != std::string::npos) {
    LogError(pSource, destination, "The name is not a valid file name.", pItem->GetRoot());
    return;
  }
  if (CreateDestinationFolder(destination, pSource, pItem) != 0)
    return;
  // An existing folder of the name is filled, file by file through the
  // collision rule; a file of the name is never replaced by a folder.
  std::string folder = Join(destination, name);
  struct stat existing {};
  if (::lstat(folder.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
    if (fOptions.CollisionBehavior != TFileCollisionBehavior::RenameNewIfExisting) {
      LogSkipped(TEntry{pSource, true, 0}, pItem, folder, "The destination already exists.");
      return;
    }
    folder = FirstFreeCopyName(folder, [&](const std::string& pTarget) {
      return ::lstat(pTarget.c_str(), &existing) == 0;
    });
  }
  if (CreateDestinationFolder(folder, pSource, pItem) != 0)
    return;
  const auto& progress = fLogging.Progress;
  if (progress && !pEntries.empty())
    progress->SetMax(progress->GetMax() + static_cast<int64_t>(pEntries.size()));
  // Folder times are set last: each file written into a folder changes it.
  std::vector<std::pair<std::string, TVellFileTime>> folderTimes{{folder, pModified}};
  bool complete = true;
  for (TArchiveEntry& entry : pEntries) {
    if (CancelRequested()) {
      complete = false;
      break;
    }
    const std::string entrySource = pSource + "/" + entry.Inside;
    if (!IsPlainArchivePath(entry.Inside)) {
      complete = false;
      TItemStep step(progress, entrySource, folder);
      LogError(entrySource, folder, "The destination lies outside the destination folder.",
               pItem->GetRoot());
      continue;
    }
    const std::string target = Join(folder, entry.Inside);
    TItemStep step(progress, entrySource, target);
    if (CreateDestinationFolder(entry.Folder ? target : ParentOf(target), entrySource, pItem) != 0) {
      complete = false;
      continue;
    }
    if (entry.Folder) {
      folderTimes.emplace_back(target, entry.Modified);
      continue;
    }
    const TEntry logged{entrySource, false, entry.Size};
    std::string placed = target;
    step.StartContent(entry.Size);
    if (!DownloadToTarget(entry.WriteTo, logged, pItem, placed)) {
      complete = false;
      continue;
    }
    SetModified(placed, entry.Modified);
    LogSuccess(logged, pItem, placed);
  }
  for (const auto& [path, modified] : folderTimes)
    SetModified(path, modified);
  if (complete && pEntries.empty())
    LogSuccess(TEntry{pSource, true, 0}, pItem, folder);
}

void TItemOperation::InvokeOutOfIsoImageFolder(const std::shared_ptr<IHierarchicalObject>& pItem) {
  const std::string source = WithoutTrailingSlash(pItem->GetFullPath());
  const std::string destination = WithoutTrailingSlash(fOptions.Destination);
  // The folder counts as left until everything below it is written.
  TItemStep step(fLogging.Progress);
  std::string image;
  std::string inside;
  SplitIsoImagePath(source, image, inside);
  std::vector<TArchiveEntry> entries;
  TVellFileTime modified;
  try {
    const std::shared_ptr<const TIsoImage> iso = TIsoImage::Acquire(image);
    const int32_t top = iso->Find(inside);
    if (top < 0 || !iso->Node(top).Folder)
      throw EOSError("The ISO image " + image + " has no folder \"" + inside + "\".",
                     ERROR_PATH_NOT_FOUND);
    modified = iso->Node(top).LastWriteTime;
    std::function<void(int32_t, const std::string&)> walk = [&](int32_t pNode, const std::string& pPrefix) {
      for (const int32_t child : iso->Node(pNode).Children) {
        const TIsoImage::TNode& node = iso->Node(child);
        TArchiveEntry entry;
        entry.Inside = pPrefix.empty() ? node.Name : pPrefix + "/" + node.Name;
        entry.Folder = node.Folder;
        entry.Size = node.Size;
        entry.Modified = node.LastWriteTime;
        if (!node.Folder)
          entry.WriteTo = [this, image, link = node.SymbolicLink,
                           full = source + "/" + entry.Inside,
                           within = inside + "/" + entry.Inside](const std::string& pPath) {
            if (link)
              throw EOSError(full + ": a link inside an image is not copied out.", ERROR_NOT_SUPPORTED);
            WriteIsoImageFileTo(image, within, pPath, [this] { return CancelRequested(); },
                                TItemStep::Current());
          };
        const bool descend = node.Folder && IsPlainArchivePath(entry.Inside);
        entries.push_back(entry);
        if (descend)
          walk(child, entry.Inside);
      }
    };
    walk(top, "");
  } catch (const EOSError& e) {
    HandleError("Collect files", source, destination,
                TFileOperation::FormatOSError(e.ErrorCode(), e.what()), pItem->GetRoot());
    return;
  }
  CopyArchiveFolder(pItem, source, modified, std::move(entries));
}

void TItemOperation::InvokeDownloadOperation(const std::shared_ptr<IHierarchicalObject>& pItem) {
  const std::string source = WithoutTrailingSlash(pItem->GetFullPath());
  auto* provider = dynamic_cast<IRemoteStorageServiceProvider*>(pItem->GetRoot().get());
  const std::shared_ptr<IRemoteStorageService> service =
      provider ? provider->GetRemoteStorageService() : nullptr;
  const std::string destination = WithoutTrailingSlash(fOptions.Destination);
  // Without a storage service the item's own content (a file inside an
  // image) is what is copied.
  // A file of an ISO image is read straight out of the image as it is
  // written (its content's reader would keep a copy of every byte).
  std::string image;
  std::string inside;
  const bool fromIsoImage = !service && SplitIsoImagePath(source, image, inside);
  std::unique_ptr<IPositionalReader> content;
  if (!service && !fromIsoImage && pItem->GetObjectType() == THierarchicalObjectType::htFile) {
    try {
      content = OpenItemContent(*pItem);
    } catch (const EOSError& e) {
      HandleError("Download file", source, destination,
                  TFileOperation::FormatOSError(e.ErrorCode(), e.what()), pItem->GetRoot());
      return;
    }
  }
  if ((!service && !content && !fromIsoImage) ||
      pItem->GetObjectType() != THierarchicalObjectType::htFile) {
    LogError(source, destination, "Operation is not supported.", pItem->GetRoot());
    return;
  }
  TItemStep step(fLogging.Progress);
  // The item's path holds its name as the storage listed it, decoded once
  // already: decoding it again would turn "x%41.txt" into "xA.txt". A name
  // never makes a path part: "/" and ".." in it stay out.
  const std::string name = NameOf(source);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    LogError(source, destination, "The name is not a valid file name.", pItem->GetRoot());
    return;
  }
  std::string target = Join(destination, name);
  if (const uint32_t code = EnsureFolder(destination); code != 0) {
    HandleError("Create destination folder", destination, "",
                "Error while creating destination folder. " + GetSystemErrorMessage(code),
                pItem->GetRoot());
    return;
  }
  const TEntry entry{source, false, pItem->GetSize()};
  const auto writeTo = [&](const std::string& pPath) {
    const auto cancelled = [this] { return CancelRequested(); };
    if (service) {
      const TContentTransfer transfer = FollowTransfer(pItem->GetSize());
      service->Download(pItem, pPath);
    } else if (fromIsoImage)
      WriteIsoImageFileTo(image, inside, pPath, cancelled, &step);
    else
      WriteContentTo(*content, pPath, cancelled, &step);
  };
  step.StartContent(pItem->GetSize());
  if (!DownloadToTarget(writeTo, entry, pItem, target))
    return;
  if (fMove) {
    try {
      service->Delete(pItem, false);
    } catch (const std::exception& e) {
      HandleError("Remove files from source", source, target, e.what(), pItem->GetRoot());
      return;
    }
  }
  LogSuccess(entry, pItem, target);
}

bool TItemOperation::DownloadToTarget(const std::function<void(const std::string&)>& pWriteTo,
                                      const TEntry& pEntry,
                                      const std::shared_ptr<IHierarchicalObject>& pItem,
                                      std::string& pTarget) {
  std::string& target = pTarget;
  bool replace = fOptions.CollisionBehavior == TFileCollisionBehavior::ReplaceExisting;
  std::vector<std::pair<std::string, std::string>> backups;
  for (int round = 0; round < 8; ++round) {
    std::unique_lock lock(TargetLock(target));
    if (!replace) {
      struct stat existing {};
      if (::lstat(target.c_str(), &existing) == 0 &&
          !WriteGoesOn(HandleCollision(pEntry, pItem, target, existing, backups), replace))
        return false;
    }
    // Into a temporary file beside the target, put in place only when the
    // download returned: a failed one leaves nothing behind. Its name is
    // short whatever the target's, so every name the file system takes can
    // be downloaded.
    std::string temporary = ParentOf(target) + "/.norvane-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
      const TLastError error = ErrnoError(errno);
      LogError(pEntry.Path, target, TFileOperation::FormatOSError(error.Code, error.Message()),
               pItem->GetRoot());
      RestoreBackups(backups);
      return false;
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    try {
      pWriteTo(temporary);
    } catch (const std::exception& e) {
      ::unlink(temporary.c_str());
      const auto* os = dynamic_cast<const EOSError*>(&e);
      // A cancel is the user's, no failure of the entry.
      if (os && os->ErrorCode() == ERROR_CANCELLED) {
        RestoreBackups(backups);
        return false;
      }
      HandleError("Download file", pEntry.Path, target,
                  TFileOperation::FormatOSError(os ? os->ErrorCode() : ERROR_GEN_FAILURE, e.what()),
                  pItem->GetRoot());
      RestoreBackups(backups);
      return false;
    }
    // Never over a name taken meanwhile unless replacing was decided, also
    // where renameat2's flag is refused (ntfs-3g).
    const TLastError placed = replace ? (::rename(temporary.c_str(), target.c_str()) == 0
                                             ? TLastError{}
                                             : ErrnoError(errno))
                                      : RenameNoReplace(temporary, target);
    if (placed.Failed()) {
      ::unlink(temporary.c_str());
      if (IsExistsError(placed.Code))
        continue; // taken meanwhile: decided again
      LogError(pEntry.Path, target, TFileOperation::FormatOSError(placed.Code, placed.Message()),
               pItem->GetRoot());
      RestoreBackups(backups);
      return false;
    }
    return true;
  }
  LogError(pEntry.Path, target, "The destination already exists.", pItem->GetRoot());
  RestoreBackups(backups);
  return false;
}

namespace {

std::shared_ptr<IRemoteStorageService> ServiceOfRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  auto* provider = dynamic_cast<IRemoteStorageServiceProvider*>(pRoot.get());
  return provider ? provider->GetRemoteStorageService() : nullptr;
}

/// The files below the remote folder pFolder at every depth, through the
/// source's own enumerator; an empty folder stands for itself. Raises
/// EOSError when a folder cannot be listed.
void ExpandRemoteFolder(const std::string& pFolder, std::vector<TEntry>& pEntries) {
  std::shared_ptr<IHierarchicalEnumerator> enumerator = THierarchicalEnumeratorFactory::CreateForPath(
      pFolder, THierarchicalEnumeratorOptions::Create({}, nullptr), true);
  if (!enumerator)
    throw EOSError("The folder cannot be listed: \"" + TURL::StripCredentials(pFolder) + "\"",
                   ERROR_PATH_NOT_FOUND);
  std::function<void(IHierarchicalEnumerator&, const std::string&)> walk =
      [&](IHierarchicalEnumerator& pLevel, const std::string& pPath) {
        bool any = false;
        while (pLevel.Next()) {
          any = true;
          const std::string path = WithoutTrailingSlash(pLevel.GetFullPath());
          if (!pLevel.IsFolder()) {
            pEntries.push_back({path, false, std::max<int64_t>(pLevel.GetSize(), 0)});
            continue;
          }
          if (std::shared_ptr<IHierarchicalEnumerator> child = pLevel.GetChildHierarchicalEnumerator())
            walk(*child, path);
          else
            pEntries.push_back({path, true, 0});
        }
        if (!any)
          pEntries.push_back({pPath, true, 0});
      };
  walk(*enumerator, pFolder);
}

/// A private folder of the program's for the bytes of one entry on their
/// way between two storages; removed with this object.
class TPassingFolder {
public:
  TPassingFolder() : fRegistry(TTemporaryFiles::Registry()) {
    fPath = fRegistry->MakeUnregistered("");
    ::unlink(fPath.c_str());
    if (::mkdir(fPath.c_str(), 0700) != 0) {
      const TLastError error = ErrnoError(errno);
      fRegistry->Forget(fPath);
      throw EOSError(error.Message() + ": " + fPath, error.Code);
    }
  }
  ~TPassingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
    fRegistry->Forget(fPath);
  }
  const std::string& Path() const { return fPath; }

private:
  std::shared_ptr<TTemporaryFileRegistry> fRegistry;
  std::string fPath;
};

} // namespace

bool TItemOperation::FetchRemoteEntry(IRemoteStorageService& pSource, const TEntry& pEntry,
                                      const std::shared_ptr<IHierarchicalObject>& pItem,
                                      const std::string& pTarget) {
  if (pEntry.Folder) {
    if (EnsureFolder(pTarget) != 0)
      return false;
    LogSuccess(pEntry, pItem, pTarget);
    return true;
  }
  if (EnsureFolder(ParentOf(pTarget)) != 0)
    return false;
  std::string target = pTarget;
  const std::shared_ptr<IHierarchicalObject> remote =
      THierarchicalBaseDummy::Create(pEntry.Path, "", pItem->GetRoot());
  const auto download = [&](const std::string& pPath) {
    const TContentTransfer transfer = FollowTransfer(pEntry.Size);
    pSource.Download(remote, pPath);
  };
  if (!DownloadToTarget(download, pEntry, pItem, target))
    return false;
  LogSuccess(pEntry, pItem, target);
  return true;
}

bool TItemOperation::SendRemoteEntry(const std::shared_ptr<IRemoteStorageService>& pSource,
                                     const TEntry& pEntry,
                                     const std::shared_ptr<IHierarchicalObject>& pItem,
                                     const std::string& pTarget) {
  const std::shared_ptr<IHierarchicalRoot>& root = fOptions.DestinationRoot;
  const std::shared_ptr<IRemoteStorageService> destination = ServiceOfRoot(root);
  TRemoteTarget remote;
  remote.Service = destination.get();
  remote.Items = dynamic_cast<IRemoteStorageItems*>(destination.get());
  remote.Existence = remote.Items ? std::make_shared<TRemoteItemsExistence>(*remote.Items)
                                  : RootExistenceCheck(root);
  if (!destination || (pEntry.Folder && !remote.Items) ||
      (!remote.Existence && fOptions.CollisionBehavior != TFileCollisionBehavior::ReplaceExisting)) {
    LogError(pEntry.Path, pTarget, "Operation is not supported.", pItem->GetRoot());
    return false;
  }
  std::string target = pTarget;
  try {
    const std::string folderPath = pEntry.Folder ? target : ParentOf(target);
    if (remote.Items)
      EnsureRemoteFolder(*remote.Items, folderPath);
  } catch (const EOSError& e) {
    HandleError("Create destination folder", pEntry.Path, target,
                TFileOperation::FormatOSError(e.ErrorCode(), e.what()), pItem->GetRoot());
    return false;
  }
  if (pEntry.Folder) {
    LogSuccess(pEntry, pItem, target);
    return true;
  }
  const TDecision decision = HandleRemoteCollision(remote, pEntry, pItem, target);
  if (decision == TDecision::Skip || decision == TDecision::Fail)
    return false;
  auto source = THierarchicalBaseDummy::Create(pEntry.Path, "", pItem->GetRoot());
  try {
    if (decision == TDecision::Replace && remote.Items && remote.Items->Stat(target).Exists)
      destination->Delete(THierarchicalBaseDummy::Create(target, "", root), true);
    if (pSource == destination) {
      // One storage: the server copies or moves the item itself.
      if (!(fMove && remote.Items && remote.Items->MoveItem(pEntry.Path, target))) {
        destination->Copy(pEntry.Path, target);
        if (fMove)
          pSource->Delete(source, true);
      }
    } else {
      // Two storages: down into a private file named like the target, up
      // from there.
      TPassingFolder passing;
      const std::string local = passing.Path() + "/" + NameOf(target);
      {
        // The download's bytes show; the upload after it is only stopped
        // by a cancel.
        const TContentTransfer transfer = FollowTransfer(pEntry.Size);
        pSource->Download(source, local);
      }
      const TContentTransfer transfer([this](uint64_t) { return !CancelRequested(); });
      auto folder = THierarchicalBaseDummy::Create(ParentOf(target), "", root);
      folder->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
      if (!remote.Items || !remote.Items->UploadFile(local, folder, decision == TDecision::Replace))
        destination->Upload(local, folder);
      if (fMove)
        pSource->Delete(source, true);
    }
  } catch (const std::exception& e) {
    const auto* os = dynamic_cast<const EOSError*>(&e);
    if (os && os->ErrorCode() == ERROR_CANCELLED && CancelRequested())
      return false;
    HandleError(pSource == destination ? "Copy file" : "Upload file", pEntry.Path, target,
                TFileOperation::FormatOSError(os ? os->ErrorCode() : ERROR_GEN_FAILURE, e.what()),
                pItem->GetRoot());
    return false;
  }
  LogSuccess(pEntry, pItem, target);
  return true;
}

void TItemOperation::InvokeRemoteSourceOperation(const std::shared_ptr<IHierarchicalObject>& pItem) {
  const std::string source = WithoutTrailingSlash(pItem->GetFullPath());
  const std::string destination = WithoutTrailingSlash(fOptions.Destination);
  const std::shared_ptr<IRemoteStorageService> service = ServiceOfRoot(pItem->GetRoot());
  const bool upload = !IsLocalRoot(fOptions.DestinationRoot);
  if (!service || destination.empty() || (!upload && !destination.starts_with('/'))) {
    LogError(source, destination, "Operation is not supported.", pItem->GetRoot());
    return;
  }
  std::vector<TEntry> entries;
  try {
    service->Authenticate();
    if (upload)
      if (const std::shared_ptr<IRemoteStorageService> target = ServiceOfRoot(fOptions.DestinationRoot))
        target->Authenticate();
    if (pItem->IsFolder())
      ExpandRemoteFolder(source, entries);
    else
      entries.push_back({source, false, pItem->GetSize()});
  } catch (const EOSError& e) {
    HandleError("Collect files", source, destination,
                TFileOperation::FormatOSError(e.ErrorCode(), e.what()), pItem->GetRoot());
    return;
  }
  const auto& progress = fLogging.Progress;
  if (progress && entries.size() > 1)
    progress->SetMax(progress->GetMax() + static_cast<int64_t>(entries.size()) - 1);
  const std::string base = ParentOf(source);
  bool complete = true;
  for (const TEntry& entry : entries) {
    if ((progress && progress->IsCancellationRequested()) || Stopped()) {
      complete = false;
      break;
    }
    std::string target;
    if (fOptions.PreserveDirLevel == -1) {
      // The selected item lands in the destination with what lies below it.
      if (!entry.Path.starts_with(base + "/")) {
        complete = false;
        LogError(entry.Path, destination, "The item lies outside its folder.", pItem->GetRoot());
        continue;
      }
      target = Join(destination, entry.Path.substr(base.size() + 1));
    } else {
      try {
        target = TFileOperation::CombinePath(entry.Path, destination, fOptions.PreserveDirLevel, "/");
      } catch (const Exception& e) {
        complete = false;
        LogError(entry.Path, destination, e.what(), pItem->GetRoot());
        continue;
      }
    }
    // The entry counts as left until its last byte has arrived.
    TItemStep step(progress, entry.Path, target);
    // A name from a server may hold "../": it never leaves the destination.
    if (!StaysBelow(destination, target)) {
      complete = false;
      LogError(entry.Path, target, "The destination lies outside the destination folder.",
               pItem->GetRoot());
      continue;
    }
    const bool done = upload ? SendRemoteEntry(service, entry, pItem, target)
                             : FetchRemoteEntry(*service, entry, pItem, target);
    complete = complete && done;
  }
  // A moved folder goes once everything in it has arrived; its files went
  // one by one, so only the folder tree is left.
  if (fMove && complete && pItem->IsFolder()) {
    try {
      service->Delete(pItem, true);
    } catch (const std::exception& e) {
      HandleError("Remove files from source", source, destination, e.what(), pItem->GetRoot());
    }
  } else if (!upload && fMove && complete && !pItem->IsFolder()) {
    try {
      service->Delete(pItem, true);
    } catch (const std::exception& e) {
      HandleError("Remove files from source", source, destination, e.what(), pItem->GetRoot());
    }
  }
}

void TItemOperation::InvokeExecOperation(const std::shared_ptr<IHierarchicalObject>& pItem) {
  const std::string path = WithoutTrailingSlash(pItem->GetFullPath());
  if (fLogging.Progress)
    fLogging.Progress->StepIt(1);
  // The program gets the path as its one argument, with no shell between:
  // no character of a name can add arguments or run commands. Judged by
  // its exit status, not by whether it could be started.
  std::string failure;
  try {
    TSpawnRequest request;
    request.Arguments = {fOptions.Destination, path};
    request.StandardOutput = TStdioMode::Null;
    request.StandardError = TStdioMode::Null;
    TSpawnedProcess child = SpawnProcess(request);
    if (child.Handle->Wait(PROCESS_INFINITE) != TProcessWaitStatus::Ended)
      failure = "Execution failed.";
    else if (const auto code = child.Handle->ExitCode(); !code || *code != 0)
      failure = "Execution failed. Exit code: " +
                (code ? std::to_string(*code) : std::string("unknown")) + ".";
  } catch (const EOSError& e) {
    failure = "Execution failed." + TFileOperation::FormatOSError(e.ErrorCode(), e.what());
  } catch (const std::exception& e) {
    failure = std::string("Execution failed. ") + e.what();
  }
  if (!failure.empty()) {
    LogError(path, fOptions.Destination, failure, pItem->GetRoot());
    return;
  }
  LogItemSuccess(pItem, fOptions.Destination);
}

namespace {

/// What a compression run acts on below and including pPath: every file
/// and folder, each folder after what it holds, in name order. Symbolic
/// links and special files go to pOthers: the flag is set through an open
/// descriptor, which would follow a link out of the tree or open a device.
void CollectForCompression(const std::string& pPath, std::vector<std::string>& pItems,
                           std::vector<std::string>& pOthers) {
  struct stat info {};
  if (::lstat(pPath.c_str(), &info) != 0) {
    RaisePathError(errno, pPath);
  }
  if (S_ISREG(info.st_mode)) {
    pItems.push_back(pPath);
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    pOthers.push_back(pPath);
    return;
  }
  DIR* folder = ::opendir(pPath.c_str());
  if (!folder) {
    RaisePathError(errno, pPath);
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(folder))
    if (std::string_view name = entry->d_name; name != "." && name != "..")
      names.emplace_back(name);
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    CollectForCompression(Join(pPath, name), pItems, pOthers);
  pItems.push_back(pPath);
}

} // namespace

void TItemOperation::InvokeCompressOperation(const std::shared_ptr<IHierarchicalObject>& pItem) {
  const bool decompress = fOptions.OperationType == TFileOperationType::DeCompressOperation;
  const std::string path = WithoutTrailingSlash(pItem->GetFullPath());
  if (!IsLocalRoot(pItem->GetRoot()) || !path.starts_with('/')) {
    LogError(path, "", "Operation is not supported.", pItem->GetRoot());
    return;
  }
  std::vector<std::string> items, others;
  try {
    CollectForCompression(path, items, others);
  } catch (const EOSError& e) {
    LogError(path, "", e.what(), pItem->GetRoot());
    return;
  }
  const auto& progress = fLogging.Progress;
  if (progress && items.size() > 1)
    progress->SetMax(progress->GetMax() + static_cast<int64_t>(items.size()) - 1);
  for (const std::string& other : others)
    WriteLog(fTypeName, other, "", "Success. Skipped. Not a file or folder.");
  for (const std::string& target : items) {
    if (progress && progress->IsCancellationRequested())
      return;
    if (progress) {
      progress->SetCaption((decompress ? "Decompressing " : "Compressing ") + target);
      progress->StepIt(1);
    }
    try {
      uint32_t attributes = GetFileAttributesLongPath(target);
      SetFileCompression(target, decompress, attributes);
    } catch (const EOSError& e) {
      LogError(target, "", TFileOperation::FormatOSError(e.ErrorCode(), e.what()),
               pItem->GetRoot());
      continue;
    }
    if (target == path) {
      LogItemSuccess(pItem, "");
      continue;
    }
    if (fLogging.AffectedElements)
      fLogging.AffectedElements->Add(THierarchicalBaseDummy::Create(target, "", pItem->GetRoot()));
    WriteLog(fTypeName, target, "", "Success. ");
  }
}

void TItemOperation::RunCopyToClipboard(const THierarchicalObjects& pItems) {
  const std::string destination = "Clipboard";
  THierarchicalObjects local;
  std::vector<std::string> paths;
  for (const auto& item : pItems) {
    const std::string path = WithoutTrailingSlash(item->GetFullPath());
    if (!IsLocalRoot(item->GetRoot()) || !path.starts_with('/')) {
      LogError(path, destination, "Operation is not supported.", item->GetRoot());
      continue;
    }
    local.push_back(item);
    paths.push_back(path);
  }
  if (local.empty())
    return;
  std::string failure;
  TDispatcher::Synchronize([&paths, &failure] {
    try {
      GetClipboard()->SetContent(FileListClipboardItems(paths, false));
    } catch (const EClipboardException& e) {
      failure = e.what();
    }
  });
  for (const auto& item : local) {
    if (fLogging.Progress)
      fLogging.Progress->StepIt(1);
    if (failure.empty())
      LogItemSuccess(item, destination);
    else
      LogError(WithoutTrailingSlash(item->GetFullPath()), destination,
               TFileOperation::FormatOSError(ERROR_ACCESS_DENIED, failure), item->GetRoot());
  }
}

void TItemOperation::Run(const std::shared_ptr<IHierarchicalObject>& pItem) {
  const auto& progress = fLogging.Progress;
  if (progress && progress->IsCancellationRequested())
    return;
  if (fOptions.OperationType == TFileOperationType::DeleteOperation ||
      fOptions.OperationType == TFileOperationType::DeleteNoUndoOperation) {
    InvokeDeleteOperation(pItem);
    return;
  }
  if (fOptions.OperationType == TFileOperationType::ExecOperation) {
    InvokeExecOperation(pItem);
    return;
  }
  if (fOptions.OperationType == TFileOperationType::CompressOperation ||
      fOptions.OperationType == TFileOperationType::DeCompressOperation) {
    InvokeCompressOperation(pItem);
    return;
  }
  const std::string source = WithoutTrailingSlash(pItem->GetFullPath());
  if (fOptions.OperationType != TFileOperationType::MoveOperation &&
      fOptions.OperationType != TFileOperationType::CopyOperation) {
    LogError(source, fOptions.Destination, "Operation is not supported.", pItem->GetRoot());
    return;
  }
  const bool upload = !IsLocalRoot(fOptions.DestinationRoot);
  // Into a ZIP file or out of one: through the archive's ZIP object.
  if (std::string archive, inner; !upload && SplitZipPath(fOptions.Destination, archive, inner)) {
    InvokeIntoZipOperation(pItem, archive);
    return;
  }
  if (std::string archive, inner; !upload && fOptions.Destination.starts_with('/') &&
                                  SplitZipPath(source, archive, inner) && !inner.empty()) {
    InvokeOutOfZipOperation(pItem, archive, inner);
    return;
  }
  // A file inside an image that no file system serves (an ISO image's, an
  // NTFS image's that is not mounted) is copied out of the image as a
  // download is; the image itself is never written, so it is not moved.
  const bool insideImage = fOptions.OperationType == TFileOperationType::CopyOperation &&
                           source.starts_with("vdisk:");
  if (insideImage && pItem->IsFolder() && !upload && fOptions.Destination.starts_with('/') &&
      fOptions.PreserveDirLevel == -1 && IsInsideIsoImage(source)) {
    InvokeOutOfIsoImageFolder(pItem);
    return;
  }
  if ((!IsLocalRoot(pItem->GetRoot()) || insideImage) && !upload &&
      fOptions.Destination.starts_with('/') && fOptions.PreserveDirLevel == -1 &&
      !pItem->IsFolder()) {
    InvokeDownloadOperation(pItem);
    return;
  }
  if (!IsLocalRoot(pItem->GetRoot())) {
    InvokeRemoteSourceOperation(pItem);
    return;
  }
  if (fOptions.Destination.empty() || !IsLocalRoot(pItem->GetRoot()) ||
      !source.starts_with('/') || (!upload && !fOptions.Destination.starts_with('/'))) {
    // Remote sources go through their roots' operations, which this engine
    // does not drive yet; a URL without its remote root is no local folder.
    LogError(source, fOptions.Destination, "Operation is not supported.", pItem->GetRoot());
    return;
  }
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) {
    LogError(source, fOptions.Destination, "File not found.", pItem->GetRoot());
    return;
  }
  const bool isFolder = S_ISDIR(info.st_mode);
  bool removeSourceFolder = fMove && isFolder &&
                            !fOptions.Flags.Contains(TFileOperationFlag::CreateShortCuts) &&
                            !fOptions.Flags.Contains(TFileOperationFlag::CreateLinks);
  const std::string destination = WithoutTrailingSlash(fOptions.Destination);
  // Where the selected item itself lands, and the part of each entry's path
  // that is rebuilt below it.
  std::string itemTarget;
  std::string base = ParentOf(source);
  if (fOptions.CollisionBehavior == TFileCollisionBehavior::RenameNewIfExisting && isFolder &&
      (ParentOf(source) == destination ||
       ResolvedPath(ParentOf(source)) == ResolvedPath(destination))) {
    // A folder duplicated into its own parent: its content goes into a new
    // sibling ("B - Copy").
    try {
      // Named below the destination as given, which is the parent however
      // it is spelled.
      itemTarget = TBaseRootOperations::GetUniquePath(Join(destination, NameOf(source)),
                                                      TLocalPathOperations::Instance());
    } catch (const EOSError& e) {
      LogError(source, destination, e.what(), pItem->GetRoot());
      return;
    }
    base.clear();
  }
  std::vector<TEntry> entries;
  try {
    if (isFolder)
      ExpandFolder(source, entries);
    else
      entries.push_back(TEntry::Of(source, info));
  } catch (const EOSError& e) {
    HandleError("Collect files", source, "", e.what(), pItem->GetRoot());
    return;
  }
  if (progress && entries.size() > 1)
    progress->SetMax(progress->GetMax() + static_cast<int64_t>(entries.size()) - 1);
  std::string ensuredFolder;
  for (const TEntry& entry : entries) {
    if (progress && progress->IsCancellationRequested()) {
      removeSourceFolder = false;
      break;
    }
    std::string target;
    if (!itemTarget.empty())
      target = entry.Path == source ? itemTarget
                                    : Join(itemTarget, entry.Path.substr(source.size() + 1));
    else if (fOptions.PreserveDirLevel == -1)
      target = Join(destination, base == "/" ? entry.Path.substr(1)
                                             : entry.Path.substr(base.size() + 1));
    else
      target = TFileOperation::CombinePath(entry.Path, destination, fOptions.PreserveDirLevel, "/");
    TItemStep step(progress, entry.Path, target);
    if (!StaysBelow(destination, target)) {
      removeSourceFolder = false;
      LogError(entry.Path, target, "The destination lies outside the destination folder.",
               pItem->GetRoot());
      continue;
    }
    if (upload)
      InvokeUploadOperation(entry, pItem, target, removeSourceFolder);
    else
      InvokeLocalOperation(entry, pItem, target, removeSourceFolder, ensuredFolder);
  }
  if (removeSourceFolder)
    RemoveSourceFolder(source, pItem);
}

} // namespace

// ---------------------------------------------------------------------------
// The run's work item

class TFileOperationWorkItem : public TBasicWorkItem {
public:
  TFileOperationWorkItem(THierarchicalObjects pItems, const TFileOperationOptions& pOptions,
                         TOnOperationFinishedEvent pOnFinished,
                         std::shared_ptr<IVellProgressControl> pProgress,
                         std::shared_ptr<TFileOperationRun> pRun)
      : fItems(std::move(pItems)), fOptions(pOptions), fOnFinished(std::move(pOnFinished)),
        fProgress(std::move(pProgress)), fRun(std::move(pRun)) {}

  void DoWork() override;

private:
  /// A remote destination named by its address (the dialog's field, a
  /// paste) gets its root: the registered one that holds it, else a new one
  /// of its source (not scanned), whose storage service takes the uploads.
  void ResolveDestinationRoot();
  /// The selected items grouped by root; items without root (the no-GUI
  /// use's plain paths) form a group of their own.
  TRootDictionary GroupItems() const;
  void RemoveNestedItems(TRootDictionary& pGroups) const;
  /// False when the item must not run (reported); the user may then stop
  /// the whole run (fStopped).
  bool CheckItem(const std::shared_ptr<IHierarchicalObject>& pItem, TItemOperation& pOperation);
  /// The user's answer for an item that cannot run; false: stop the run.
  bool AskIgnoreItem(std::string_view pReason, const std::string& pTarget);
  /// Takes out of fItems (and logs as failed) every item whose path is the
  /// text a list shows rather than the file's path: what such a path names
  /// is another file. Callers hand those items on at their real paths
  /// (TFileOperation::ItemsAtRealPaths).
  void RefuseShownPaths(TItemOperation& pOperation);
  /// A delete to the trash of items whose root has no trash (its operations
  /// do not offer saDelete) asks, once per such root, whether they are
  /// deleted for good; false (the user declined): nothing runs.
  bool ConfirmPermanentDeletes(const TRootDictionary& pGroups, TItemOperation& pOperation);
  /// False when the user stopped the run at a question about the files.
  bool OpenFiles();
  bool OpenUndoScript(std::string pName);
  /// Tells the roots of the items that a run removed (moved away, deleted,
  /// packed) that they are gone, so the indexes and open lists drop them;
  /// an item whose file still exists is not told.
  void NotifyRoots();
  void Finish();

  THierarchicalObjects fItems;
  TFileOperationOptions fOptions;
  TOnOperationFinishedEvent fOnFinished;  // called once, by Finish
  std::shared_ptr<IVellProgressControl> fProgress;
  std::shared_ptr<TFileOperationRun> fRun;
  TFileOperationLogging fLogging;
  std::shared_ptr<TFileOperationsUndoStreamWriter> fUndo;
  std::string fLogFileName, fUndoScriptName;
  std::shared_ptr<IFileOperationQuestions> fQuestions = GetFileOperationQuestions();
  /// The answer "Yes to all" of an item that cannot run: later ones are
  /// skipped without a question.
  bool fSkipSilently = false;
  /// The user stopped the run at a question; it ends as cancelled.
  bool fStopped = false;
  bool fFinished = false;
};

TRootDictionary TFileOperationWorkItem::GroupItems() const {
  TRootDictionary groups = TMetaRootOperations::SplitByRoot(fItems, true);
  THierarchicalObjects free;
  for (const auto& item : fItems)
    if (item && !item->GetRoot())
      free.push_back(item);
  if (!free.empty())
    groups.emplace_back(nullptr, std::move(free));
  return groups;
}

void TFileOperationWorkItem::RemoveNestedItems(TRootDictionary& pGroups) const {
  for (auto& [root, items] : pGroups) {
    // Paths compare as the root compares them: byte for byte on POSIX roots.
    std::shared_ptr<IStringEqualityComparer> comparer = root ? root->GetPathComparer() : nullptr;
    std::unordered_set<std::string, TRootPathHash, TRootPathEqual> kept(
        16, TRootPathHash{comparer}, TRootPathEqual{comparer});
    std::vector<std::pair<std::string, std::shared_ptr<IHierarchicalObject>>> sorted;
    for (const auto& item : items)
      sorted.emplace_back(WithoutTrailingSlash(item->GetFullPath()), item);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return std::count(a.first.begin(), a.first.end(), '/') <
             std::count(b.first.begin(), b.first.end(), '/');
    });
    std::unordered_set<const IHierarchicalObject*> dropped;
    for (const auto& [path, item] : sorted) {
      bool nested = kept.contains(path);
      for (std::string parent = ParentOf(path); !nested && !parent.empty() && parent != path;
           parent = ParentOf(parent)) {
        nested = kept.contains(parent);
        if (parent == "/")
          break;
      }
      if (nested)
        dropped.insert(item.get());
      else
        kept.insert(path);
    }
    std::erase_if(items, [&](const auto& item) { return dropped.contains(item.get()); });
  }
}

bool TFileOperationWorkItem::CheckItem(const std::shared_ptr<IHierarchicalObject>& pItem,
                                       TItemOperation& pOperation) {
  if (fOptions.Destination.empty() ||
      (fOptions.OperationType != TFileOperationType::MoveOperation &&
       fOptions.OperationType != TFileOperationType::CopyOperation))
    return true;
  const std::string source = WithoutTrailingSlash(pItem->GetFullPath());
  const std::string destination = WithoutTrailingSlash(fOptions.Destination);
  struct stat info {};
  const bool known = ::lstat(source.c_str(), &info) == 0;
  const bool isFolder = known && S_ISDIR(info.st_mode);
  const std::string target =
      fOptions.PreserveDirLevel == -1
          ? Join(destination, NameOf(source))
          : TFileOperation::CombinePath(source, destination, fOptions.PreserveDirLevel, "/");
  const bool duplicate = fOptions.CollisionBehavior == TFileCollisionBehavior::RenameNewIfExisting;
  // Paths compare as the file system resolves them: a link, "//", "." or
  // ".." in either must not let a folder go below itself nor a file onto
  // itself.
  const char* reason = nullptr;
  if (isFolder && destination.starts_with('/')) {
    const std::string resolvedSource = ResolvedPath(source);
    const std::string resolvedDestination = ResolvedPath(destination);
    const std::string resolvedTarget = ResolvedPath(target);
    if (!resolvedSource.empty()) {
      if (resolvedDestination == resolvedSource || IsBelow(resolvedSource, resolvedDestination) ||
          IsBelow(resolvedSource, resolvedTarget))
        reason = "The destination directory is a sub directory of the source directory.";
      else if (resolvedTarget == resolvedSource && !duplicate)
        reason = "Source and destination file are equal.";
    }
  }
  struct stat existing {};
  if (!reason && !isFolder && known && !duplicate && ::lstat(target.c_str(), &existing) == 0 &&
      IsSameFile(TEntry::Of(source, info), existing))
    reason = "Source and destination file are equal.";
  if (!reason)
    return true;
  pOperation.LogError(source, target, reason, pItem->GetRoot());
  if (!AskIgnoreItem(reason, target))
    fStopped = true;
  return false;
}

void TFileOperationWorkItem::RefuseShownPaths(TItemOperation& pOperation) {
  std::erase_if(fItems, [&](const std::shared_ptr<IHierarchicalObject>& pItem) {
    if (!pItem)
      return false;
    const std::string shown = WithoutTrailingSlash(pItem->GetFullPath());
    std::string real;
    const bool native = TFileOperation::RealPathOf(pItem, real);
    if (native && real == shown)
      return false;
    pOperation.LogError(
        shown, fOptions.Destination,
        native ? "The path is the name as the list shows it, not the file's own; nothing was "
                 "done with it."
               : "The name on its volume cannot be a file name on this system; nothing was "
                 "done with it.",
        pItem->GetRoot());
    return true;
  });
}

bool TFileOperationWorkItem::ConfirmPermanentDeletes(const TRootDictionary& pGroups,
                                                     TItemOperation& pOperation) {
  if (fOptions.OperationType != TFileOperationType::DeleteOperation)
    return true;
  // Local roots move to the freedesktop trash, or refuse: the question is
  // for the roots whose own operations carry the delete.
  const TShellCommand trash = TShellCommand::Create(TShellAction::saDelete, "");
  std::vector<std::shared_ptr<IHierarchicalRoot>> permanent;
  for (const auto& [root, items] : pGroups) {
    if (!root || items.empty() || IsLocalRoot(root))
      continue;
    const auto operations = TMetaRootOperations::CommandOperationsOf(root);
    if (!operations || operations->CanInvokeOperation(trash, nullptr))
      continue;
    if (!fQuestions->DeletePermanently(root, items))
      return false;
    permanent.push_back(root);
  }
  pOperation.SetPermanentDeleteRoots(std::move(permanent));
  return true;
}

bool TFileOperationWorkItem::AskIgnoreItem(std::string_view pReason, const std::string& pTarget) {
  if (fSkipSilently)
    return true;
  switch (fQuestions->IgnoreItem(pReason, TURL::StripCredentials(pTarget))) {
  case IFileOperationQuestions::TIgnoreAnswer::iaIgnore:
    return true;
  case IFileOperationQuestions::TIgnoreAnswer::iaIgnoreAll:
    fSkipSilently = true;
    return true;
  default:
    return false;
  }
}

bool TFileOperationWorkItem::OpenFiles() {
  if (fOptions.CreateLogFile && !fOptions.LogFileName.empty()) {
    std::string name = ExpandPathVariables(fOptions.LogFileName);
    const std::string initial = name;
    try {
      if (const std::string folder = ParentOf(name); !folder.empty())
        ForceDirectoriesLongPath(folder);
      fLogging.Logfile = CreateFileOperationLog(name, true);
      fLogFileName = name;
      TDebug::Log("TFileOperationWorkItem.InitializeLogFile: " + name);
      if (name != initial)
        fQuestions->FileInUse(true, initial, name);
    } catch (const std::exception& e) {
      TDebug::Log("Error while creating log file \"" + name + "\": " + e.what());
      if (!fQuestions->ContinueWithoutFile("Error while creating log file \"" + name + "\":\r\n" +
                                           e.what()))
        return false;
    }
  }
  const bool transfer = fOptions.OperationType == TFileOperationType::MoveOperation ||
                        fOptions.OperationType == TFileOperationType::CopyOperation;
  if (fOptions.CreateUndoScript && transfer && !fOptions.UndoScriptName.empty())
    return OpenUndoScript(ExpandPathVariables(fOptions.UndoScriptName));
  return true;
}

bool TFileOperationWorkItem::OpenUndoScript(std::string pName) {
  const std::string name = TTextLog::GetUnusedFileName(pName, false);
  if (name != pName)
    fQuestions->FileInUse(false, pName, name);
  bool append = false;
  struct stat info {};
  if (::lstat(name.c_str(), &info) == 0) {
    switch (fQuestions->UndoScriptExists(name)) {
    case IFileOperationQuestions::TUndoScriptAnswer::uaAppend:
      append = true;
      break;
    case IFileOperationQuestions::TUndoScriptAnswer::uaReplace:
      if (::unlink(name.c_str()) != 0) {
        const int error = errno;
        TDebug::Log("Error while replacing undo script file \"" + name +
                    "\": " + std::strerror(error));
        // Without the old script gone, the run goes on without one or stops.
        return fQuestions->ContinueWithoutFile("Error while replacing undo script file \"" + name +
                                               "\":");
      }
      break;
    default:
      return false;
    }
  }
  try {
    if (const std::string folder = ParentOf(name); !folder.empty())
      ForceDirectoriesLongPath(folder);
    fUndo = std::make_shared<TFileOperationsUndoStreamWriter>(name, append);
    fUndoScriptName = name;
    TDebug::Log("TFileOperationWorkItem.InitializeUndoStreamWriter: " + name);
  } catch (const std::exception& e) {
    TDebug::Log("Error while creating undo script file \"" + name + "\": " + e.what());
    return fQuestions->ContinueWithoutFile("Error while creating undo script file \"" + name +
                                           "\":\r\n" + e.what());
  }
  return true;
}

void TFileOperationWorkItem::NotifyRoots() {
  switch (fOptions.OperationType) {
  case TFileOperationType::MoveOperation:
  case TFileOperationType::DeleteOperation:
  case TFileOperationType::DeleteNoUndoOperation:
    break;
  case TFileOperationType::ZipOperation:
    if (fOptions.Flags.Contains(TFileOperationFlag::KeepAfterZip))
      return;
    break;
  default:
    return;
  }
  THierarchicalObjects removed = fLogging.AffectedElements->Snapshot();
  // The selected folders themselves, removed after their content.
  for (const auto& item : fItems)
    if (item && std::find(removed.begin(), removed.end(), item) == removed.end())
      removed.push_back(item);
  TBaseRootOperations::NotifyViaRoot(removed, TElementOperation::tvoRemove);
}

void TFileOperationWorkItem::Finish() {
  if (fFinished)
    return;
  fFinished = true;
  const bool cancelled =
      fStopped || (fLogging.Progress && fLogging.Progress->IsCancellationRequested());
  try {
    if (fLogging.Logfile) {
      if (cancelled)
        fLogging.Logfile->WriteAborted();
      else
        fLogging.Logfile->WriteFinished();
      const THierarchicalObjects affected = fLogging.AffectedElements->Snapshot();
      fLogging.Logfile->WriteSummary(TFileOperation::GetAffectedElementsSize(affected),
                                     static_cast<int>(affected.size()),
                                     fLogging.Errors->Count());
    }
    if (fUndo)
      fUndo->AddFooter();
  } catch (const std::exception& e) {
    TDebug::Log(std::string("TFileOperationThreadPool.AllWorkItemsDone: ") + e.what());
  }
  try {
    NotifyRoots();
  } catch (const std::exception& e) {
    TDebug::Log(std::string("TFileOperationWorkItem.NotifyRoots: ") + e.what());
  }
  if (fLogging.Progress)
    fLogging.Progress->Close();
  if (fLogging.Logfile)
    fLogging.Logfile->Dispose();
  if (fUndo)
    fUndo->Dispose();
  if (fOnFinished) {
    try {
      fOnFinished(fOptions, fLogging.AffectedElements->Snapshot(), fLogging.Errors->Snapshot(),
                  cancelled);
    } catch (const std::exception& e) {
      TDebug::Log(std::string("TFileOperation finished callback: ") + e.what());
    }
  }
  fRun->Finish(cancelled, fLogging, fLogFileName, fUndoScriptName);
}

void TFileOperationWorkItem::ResolveDestinationRoot() {
  const std::string& destination = fOptions.Destination;
  if (fOptions.DestinationRoot || destination.empty() || destination.starts_with('/') ||
      !TPathUtils::IsURL(destination))
    return;
  std::shared_ptr<TMftRoots> roots = TMftRoots::Instance();
  try {
    fOptions.DestinationRoot = roots->FindRoot(destination);
    if (!fOptions.DestinationRoot)
      fOptions.DestinationRoot = roots->CreateRoot(destination, roots);
  } catch (const Exception& e) {
    // A destination no source takes stays without root: every item then
    // reports it as not supported.
    TDebug::Log("TFileOperation: no root for \"" + TURL::StripCredentials(destination) +
                "\": " + e.what());
  }
}

void TFileOperationWorkItem::DoWork() {
  fLogging.AffectedElements = std::make_shared<TConcurrentItemList>();
  fLogging.Errors = std::make_shared<TConcurrentItemList>();
  fLogging.Skipped = std::make_shared<TConcurrentItemList>();
  if (!fProgress) {
    const std::string caption = TFileOperationTypeHelper::ToString(fOptions.OperationType);
    // "Preparing to copy": the name in lower case within the sentence.
    fProgress = CreateProgressControl(
        2058, TProgressDialogStrings::Create(
                  caption, FormatPlaceholders1(Translate("Preparing to {0}"), LowerCase(caption)),
                  Translate("Collecting Items"), "", ""));
    fProgress->Show();
  }
  fLogging.Progress = fProgress;
  // The end step runs once whatever happens below: the callback, the
  // log's last lines and the closing of both files never go missing.
  struct TEndGuard {
    TFileOperationWorkItem& Self;
    ~TEndGuard() { Self.Finish(); }
  } guard{*this};
  try {
    if (!OpenFiles()) {
      fStopped = true;
      return;
    }
    ResolveDestinationRoot();
    TItemOperation operation(fOptions, fLogging, fUndo, fQuestions);
    RefuseShownPaths(operation);
    TRootDictionary groups = GroupItems();
    RemoveNestedItems(groups);
    if (!ConfirmPermanentDeletes(groups, operation)) {
      fStopped = true;
      return;
    }
    int64_t count = 0;
    for (const auto& group : groups)
      count += static_cast<int64_t>(group.second.size());
    fProgress->SetMax(count);
    if (fLogging.Logfile) {
      fLogging.Logfile->Start(fOptions);
      fLogging.Logfile->WriteHeader();
    }
    THierarchicalObjects queue;
    for (const auto& group : groups)
      for (const auto& item : group.second)
        if (!fStopped && CheckItem(item, operation))
          queue.push_back(item);
    if (fStopped || queue.empty() || fProgress->IsCancellationRequested())
      return;
    if (fOptions.OperationType == TFileOperationType::ZipOperation) {
      // One archive for the run, written once and from one thread.
      operation.RunZip(queue);
      return;
    }
    if (fOptions.OperationType == TFileOperationType::CopyOperation &&
        fOptions.Destination.empty()) {
      operation.RunCopyToClipboard(queue);
      return;
    }
    // The run's own threads, the last queued item first.
    std::atomic<size_t> next{queue.size()};
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const size_t threadCount =
        Settings() && Settings()->GetSingleThreadedFileOperations()
            ? 1
            : std::min<size_t>(queue.size(), cores);
    auto worker = [&] {
      for (;;) {
        if (operation.Stopped())
          return;
        size_t index = next.load();
        do {
          if (index == 0)
            return;
        } while (!next.compare_exchange_weak(index, index - 1));
        try {
          operation.Run(queue[index - 1]);
        } catch (const std::exception& e) {
          operation.LogError(queue[index - 1]->GetFullPath(), fOptions.Destination, e.what(),
                             queue[index - 1]->GetRoot());
        }
      }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < threadCount; ++i)
      threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads)
      thread.join();
    if (operation.Stopped()) {
      fStopped = true;
      return;
    }
    if (fOptions.OperationType == TFileOperationType::MoveOperation &&
        fOptions.Flags.Contains(TFileOperationFlag::DeleteEmptyFolders))
      operation.DeleteEmptyFolders(queue);
  } catch (const std::exception& e) {
    TDebug::Log(std::string("TFileOperationWorkItem.DoWork: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// TFileOperation

std::string TFileOperation::FormatOSError(uint32_t pCode, std::string_view pMessage) {
  return " (" + std::to_string(pCode) + ") " + std::string(pMessage);
}

std::string TFileOperation::GetAffectedElementsSize(const THierarchicalObjects& pAffectedElements) {
  int64_t total = 0;
  for (const auto& item : pAffectedElements) {
    const int64_t size = item->GetSize();
    if (size != cNoPlainValue)
      total += size;
  }
  return TSizeFormatHelper::FormatSize(Settings() ? Settings()->GetSizeFormat()
                                                  : TSizeFormat::Default(),
                                       total);
}

bool TFileOperation::RealPathOf(const std::shared_ptr<IHierarchicalObject>& pItem,
                                std::string& pPath) {
  pPath = pItem ? WithoutTrailingSlash(pItem->GetFullPath()) : std::string();
  if (pPath.empty() || dynamic_cast<const TRealPathItem*>(pItem.get()))
    return !pPath.empty();
  std::string real;
  if (!NativePathOfIndexEntry(pItem->GetRoot(), pPath, real))
    return false;
  pPath = std::move(real);
  return true;
}

THierarchicalObjects TFileOperation::ItemsAtRealPaths(const THierarchicalObjects& pItems,
                                                      std::vector<std::string>& pRefused) {
  THierarchicalObjects items;
  items.reserve(pItems.size());
  for (const auto& item : pItems) {
    if (!item)
      continue;
    std::string path;
    if (!RealPathOf(item, path)) {
      pRefused.push_back(path);
      continue;
    }
    if (path == WithoutTrailingSlash(item->GetFullPath()))
      items.push_back(item);
    else
      items.push_back(std::make_shared<TRealPathItem>(path, item));
  }
  return items;
}

std::string TFileOperation::RefusedNamesMessage(const std::vector<std::string>& pRefused) {
  std::string list;
  for (const std::string& path : pRefused)
    list += "\n" + path;
  return FormatPlaceholders1(
      Translate("The name of the following items on their volume cannot be a file name "
                "on this system (it holds \"/\" or a NUL character, or is empty, \".\" "
                "or \"..\"); they are shown escaped, and nothing was done with them:{0}"),
      list);
}

TRealPathItem::TRealPathItem(const std::string& pRealPath,
                             std::shared_ptr<IHierarchicalObject> pShown)
    : THierarchicalBaseDummy(pRealPath, "", pShown ? pShown->GetRoot() : nullptr),
      fShown(std::move(pShown)) {
  if (fShown) {
    SetValue(MetaDataColumn(TViewType::vt_Size), TVariant::FromInt(fShown->GetSize()));
    SetValue(MetaDataColumn(TViewType::vt_Attributes),
             TVariant::FromInt(static_cast<int64_t>(fShown->GetAttributes())));
  }
}

std::shared_ptr<TFileOperationRun>
TFileOperation::Execute(const THierarchicalObjects& pHierarchicalObjects,
                        const TFileOperationOptions& pOptions,
                        TOnOperationFinishedEvent pOnOperationFinished,
                        std::shared_ptr<IVellProgressControl> pProgress) {
  TDebug::Log("TFileOperation.Execute. Operation + \"" +
              TFileOperationTypeHelper::ToString(pOptions.OperationType) + "\". Destination: \"" +
              TURL::StripCredentials(pOptions.Destination) + "\"");
  if (pOptions.OperationType == TFileOperationType::NoOperation)
    return nullptr;
  if (pOptions.OperationType == TFileOperationType::PasteOperation && !pHierarchicalObjects.empty()) {
    // The clipboard's files into the one target folder, as a copy or move.
    const std::shared_ptr<IVellClipboard> clipboard = GetClipboard();
    if (!clipboard)
      return nullptr;
    TFileOperationPaste paste = PreparePaste(pHierarchicalObjects, pOptions, *clipboard);
    if (paste.Sources.empty())
      return nullptr;
    return Execute(paste.Sources, paste.Options, std::move(pOnOperationFinished),
                   std::move(pProgress));
  }
  if (pHierarchicalObjects.empty()) {
    if (pOptions.OperationType != TFileOperationType::PasteOperation)
      TDebug::Log("No items are selected. Please select at least one file or folder to execute "
                  "this operation.");
    return nullptr;
  }
  auto run = std::make_shared<TFileOperationRun>();
  auto item = std::make_shared<TFileOperationWorkItem>(pHierarchicalObjects, pOptions,
                                                       std::move(pOnOperationFinished),
                                                       std::move(pProgress), run);
  if (!TWorkerThreadPool::Instance()->AddWorkItem(item, TPriority::Normal))
    throw EInvalidOperation("The file operation could not be started.");
  return run;
}

} // namespace norvane
