/*
 * Answers questions about a path beyond its name: where a link, mount point or shortcut leads, how
 * many names the file has, what its named streams and disk blocks add up to, and whether it is
 * compressed. ResolvePathTarget asks the entry itself first and then climbs through its parents;
 * the tag from GetReparseTag decides how a target is read. Raw reparse buffers go through
 * ParseReparseData, which works on the bytes alone. Size routines hand cNoSize on so that a caller
 * can try the next source. The shadow-copy provider and the cached executable time are kept
 * between calls, each behind its own mutex.
 */
#include "foundation/IOFilesMetadata.h"

#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/SecurityPrivileges.h"
#include "foundation/ShadowCopyProvider.h"
#include "foundation/Streams.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace norvane {

// ---------------------------------------------------------------------------
// Shadow-copy provider

namespace {

/// The answer before the shadow copy framework is installed.
class TNoShadowCopies : public IShadowCopyQuestion {
public:
  bool ContainsShadowCopy(std::string_view, std::string_view) const override { return false; }
};

// Protects the pointer only. Callers work on the shared_ptr copy they were given, without the
// lock, so a provider that is replaced meanwhile lives on until they let go of it.
std::mutex gShadowCopyMutex;
std::shared_ptr<const IShadowCopyQuestion> gShadowCopyProvider; // Guarded by gShadowCopyMutex.

} // namespace

// A null provider restores the default, because the next GetShadowCopyProvider fills the empty
// slot. If the slot held the last reference, the old provider is destroyed under the lock, so its
// destructor must not call either of these two functions.
void SetShadowCopyProvider(std::shared_ptr<const IShadowCopyQuestion> pProvider) {
  std::lock_guard lock(gShadowCopyMutex);
  gShadowCopyProvider = std::move(pProvider);
}

std::shared_ptr<const IShadowCopyQuestion> GetShadowCopyProvider() {
  std::lock_guard lock(gShadowCopyMutex);
  if (!gShadowCopyProvider)
    gShadowCopyProvider = std::make_shared<TNoShadowCopies>();
  return gShadowCopyProvider;
}

// ---------------------------------------------------------------------------
// Raw reparse data

namespace {

// Offsets in REPARSE_DATA_BUFFER.
constexpr size_t kHeaderSize = 8;          // tag, data length, reserved
constexpr size_t kMountPointBuffer = 16;   // four name fields, then the names
constexpr size_t kSymbolicLinkBuffer = 20; // the same plus 32-bit flags

// Built byte by byte, so the result depends neither on the alignment of pData nor on the byte
// order of the machine: the bytes 0C 00 give 12.
uint16_t Read16(const uint8_t* pData) noexcept {
  return static_cast<uint16_t>(pData[0] | (pData[1] << 8));
}
uint32_t Read32(const uint8_t* pData) noexcept {
  return static_cast<uint32_t>(pData[0]) | (static_cast<uint32_t>(pData[1]) << 8) |
         (static_cast<uint32_t>(pData[2]) << 16) | (static_cast<uint32_t>(pData[3]) << 24);
}

// The name at pOffset/pLength inside the path buffer [pBuffer, pEnd); false
// when it does not lie wholly inside or is no whole number of UTF-16 units.
bool ReadName(const uint8_t* pBuffer, const uint8_t* pEnd, uint16_t pOffset, uint16_t pLength,
              std::string& pName) {
  if (pLength % 2 != 0)
    return false;
  // The offset is tested first so that the subtraction below cannot wrap. With 10 bytes available,
  // offset 4 and length 6 just fit, while offset 4 and length 8 are refused.
  const size_t available = static_cast<size_t>(pEnd - pBuffer);
  if (pOffset > available || pLength > available - pOffset)
    return false;
  std::u16string units(pLength / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(Read16(pBuffer + pOffset + 2 * i));
  pName = Utf16ToUtf8(units);
  return true;
}

} // namespace

bool ParseReparseData(const uint8_t* pData, size_t pSize, TReparseData& pResult) {
  // Cleared before any check, so a caller that reuses its variable never sees the fields of an
  // earlier parse after a refusal.
  pResult = {};
  if (!pData || pSize < kHeaderSize)
    return false;
  const uint32_t tag = Read32(pData);
  const size_t dataLength = Read16(pData + 4);
  // The size test above guarantees that pSize - kHeaderSize does not wrap. Surplus bytes behind
  // the announced length are allowed, but end excludes them from the names.
  if (dataLength > pSize - kHeaderSize)
    return false; // truncated: the header announces more than was returned
  const uint8_t* end = pData + kHeaderSize + dataLength;
  size_t bufferStart = 0;
  // The symbolic link must be tested first: its tag has the top bit set too and would otherwise be
  // read with the shorter mount-point layout, taking the flags for the start of the names.
  if (tag == IO_REPARSE_TAG_SYMLINK)
    bufferStart = kSymbolicLinkBuffer;
  else if (IsMicrosoftReparseTag(tag) && tag != IO_REPARSE_TAG_DEDUP)
    bufferStart = kMountPointBuffer;
  if (bufferStart == 0) {
    pResult.Tag = tag; // no names of a layout we know
    return true;
  }
  // Ensures that the four name fields, and the flags of a symbolic link, are really there, and
  // that end is not before the path buffer; ReadName turns that distance into an unsigned size. A
  // mount point announcing 4 bytes ends at 12, before 16, and is refused.
  if (kHeaderSize + dataLength < bufferStart)
    return false;
  // Filled apart from pResult, so a bad print name does not leave a half-filled result with a
  // valid substitute name behind.
  TReparseData result;
  result.Tag = tag;
  if (tag == IO_REPARSE_TAG_SYMLINK)
    result.Flags = Read32(pData + 16);
  const uint8_t* buffer = pData + bufferStart;
  // Both name offsets count from the start of the path buffer, not from the start of the data.
  if (!ReadName(buffer, end, Read16(pData + 8), Read16(pData + 10), result.SubstituteName) ||
      !ReadName(buffer, end, Read16(pData + 12), Read16(pData + 14), result.PrintName))
    return false;
  pResult = std::move(result);
  return true;
}

namespace {

// "\??\Global\" once, then every "\??\" (both ignoring case).
std::string StripNtPrefixes(std::string pText) {
  if (StartsWithText(pText, "\\??\\Global\\"))
    pText.erase(0, 11);
  ReplaceTextInPlace(pText, "\\??\\", "");
  return pText;
}

} // namespace

std::string ReparseTargetFromData(const uint8_t* pData, size_t pSize) {
  TReparseData data;
  if (!ParseReparseData(pData, pSize, data) || data.SubstituteName.empty())
    return {};
  return StripNtPrefixes(std::move(data.SubstituteName));
}

// ---------------------------------------------------------------------------
// Link targets

namespace {

// "/a/b/" gives "/a", "/a" gives "/", and a bare name such as "a" gives an empty string, which
// callers read as the current folder or as the end of the climb.
std::string ParentOf(std::string_view pPath) {
  std::string path = TPath::ExcludeTrailingPathDelimiter(pPath);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ResolveOwnTarget(std::string_view pPath, bool pResolveShortcuts) {
  std::string path = TPath::ExcludeTrailingPathDelimiter(pPath);
  if (path.empty())
    path = "/";
  const uint32_t tag = GetReparseTag(path);
  // A placeholder of a cloud file would be fetched by opening it.
  if (IsCloudReparseTag(tag))
    return {};
  std::string result;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    std::string text;
    if (ReadSymbolicLink(path, text).Failed() || text.empty())
      return {};
    // A relative target counts from the folder of the link, not from the current folder: "../c" in
    // a link "/a/b/l" becomes "/a/c". An absolute target is taken as it stands.
    if (text[0] != '/') {
      const std::string parent = ParentOf(path);
      text = TPath::MakeCanonic(TPath::Combine(parent.empty() ? "." : parent, text));
    }
    result = std::move(text);
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    GetMountPointTarget(path, result);
  } else {
    // GetDfsTarget always answers empty, so the shortcut is what decides here; as a side effect
    // the thread's last error becomes ERROR_NOT_SUPPORTED. ResolveShortCut returning the path
    // unchanged counts as no shortcut.
    result = GetDfsTarget(path);
    if (result.empty() && pResolveShortcuts) {
      std::string target = TPath::ResolveShortCut(path);
      if (target != path)
        result = std::move(target);
    }
    // Leaves before the shadow-copy step, which therefore applies to symbolic links and mount
    // points but not to shortcut targets.
    return result;
  }
  // A link inside a shadow copy leads into the same shadow copy.
  if (!result.empty() && TPath::IsShadowCopy(pPath)) {
    const std::string drive = TPath::GetDrive(pPath);
    const std::string targetDrive = TPath::GetDrive(result);
    // Only the drive part is exchanged: with the drive "/s" and the target drive "/d", "/d/x"
    // becomes "/s/x". This relies on GetDrive returning the leading part of the result. The
    // provider is asked without holding the mutex.
    if (!drive.empty() && !targetDrive.empty() &&
        GetShadowCopyProvider()->ContainsShadowCopy(drive, result))
      result = drive + result.substr(targetDrive.size());
  }
  return result;
}

} // namespace

uint32_t GetReparseTag(std::string_view pPath) {
  // The trailing delimiter has to go: for "link/" the system would look at what the link points to
  // instead of the link itself.
  std::string path = TPath::ExcludeTrailingPathDelimiter(pPath);
  if (path.empty())
    return 0;
  TFileStatus status;
  if (GetFileStatus(path, false, status).Failed())
    return 0;
  if (status.IsSymbolicLink())
    return IO_REPARSE_TAG_SYMLINK;
  // The flag delivered with the status is tried first; IsMountPoint is asked only when it is not
  // set.
  if (status.IsDirectory() && path != "/" && (status.MountRoot || IsMountPoint(path)))
    return IO_REPARSE_TAG_MOUNT_POINT;
  return 0;
}

std::string ResolvePathTarget(std::string_view pPath, bool pResolveShortcuts,
                              bool pResolveParents) {
  if (pPath.empty())
    return {};
  std::string result = ResolveOwnTarget(pPath, pResolveShortcuts);
  if (result.empty() && pResolveParents) {
    const std::string parent = ParentOf(pPath);
    // Stops the climb at the top, where the parent is empty or equal to the path itself; without
    // the comparison the recursion could go on forever at the root.
    if (!parent.empty() && parent != TPath::ExcludeTrailingPathDelimiter(pPath)) {
      // The nearest ancestor that leads elsewhere wins, and the names below it are put back on the
      // way out. If "/m/l" links to "/data", "/m/l/a/b" first finds "/data" for "/m/l", then
      // "/data/a", then "/data/a/b".
      std::string parentTarget = ResolvePathTarget(parent, pResolveShortcuts, true);
      if (!parentTarget.empty())
        result = TPath::Combine(parentTarget,
                                TPath::ExtractFileName(TPath::ExcludeTrailingPathDelimiter(pPath)));
    }
  }
  return result;
}

std::string GetDfsTarget(std::string_view) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return {};
}

// ---------------------------------------------------------------------------
// Sizes, links, identifiers

int64_t GetSizeNT(std::string_view pPath, bool pRaiseErrors) {
  TFileStatus status;
  if (TLastError error = GetFileStatus(pPath, false, status); error.Failed()) {
    if (pRaiseErrors)
      throw EOSErrorHelper::CreateFromLastError(error, pPath);
    return cNoSize;
  }
  // A folder's own status size is hidden as 0, so sums over a tree count file contents only.
  return status.IsDirectory() ? 0 : static_cast<int64_t>(status.Size);
}

bool IsFileEmpty(std::string_view pPath, bool pDefault) {
  if (!FileExistsLongPath(pPath))
    return pDefault;
  TFileStatus status;
  if (GetFileStatus(pPath, true, status).Failed())
    return pDefault;
  // Fewer allocated bytes than the size hints at holes: 1 MiB with no blocks counts as empty, 1
  // MiB with one block does not. A file of 100 bytes in a 4096-byte block skips this branch.
  if (status.Size > 0 && status.AllocatedSize < status.Size)
    return GetAllocatedSizeOfPath(pPath, true) == 0; // sparse: empty when nothing is allocated
  return GetSizeNT(pPath, false) == 0;
}

int32_t GetHardLinkCount(std::string_view pPath, int32_t pDefault) {
  TFileStatus status;
  if (GetFileStatus(pPath, false, status).Failed())
    return pDefault;
  // Clamped before the cast, since a larger count would not fit the signed result.
  return static_cast<int32_t>(std::min<uint64_t>(status.LinkCount, INT32_MAX));
}

int32_t GetHardLinkCountByHandle(int pFd, int32_t pDefault) {
  TFileStatus status;
  if (GetFileStatusOfDescriptor(pFd, {}, status).Failed())
    return pDefault;
  return static_cast<int32_t>(std::min<uint64_t>(status.LinkCount, INT32_MAX));
}

bool TryEnableBackupPrivilegeThrottled() {
  return TPrivilege::GetBackupPrivilege();
}

uint64_t GetFileIndex(std::string_view pPath) {
  if (IsDriveRootPath(pPath))
    return cRootFileIndex;
  // Any failure of the first attempt is swallowed and followed by a second one; only access denied
  // asks for the privilege in between. The second call stands outside the try block, so its
  // exception is the one the caller sees, whether or not the privilege was granted.
  try {
    return GetFileInformationLongPath(pPath).Inode;
  } catch (const EOSError& error) {
    if (error.ErrorCode() == ERROR_ACCESS_DENIED)
      TryEnableBackupPrivilegeThrottled();
  }
  return GetFileInformationLongPath(pPath).Inode;
}

uint64_t GetFileDevice(std::string_view pPath) {
  return GetFileInformationLongPath(pPath).Device;
}

int64_t GetFileRecordNumber(std::string_view pPath) {
  // The drive root, cRootFileIndex, comes out as record 5, because the sequence number in the
  // upper 16 bits is masked away.
  return FileIndexToRecordNumber(static_cast<int64_t>(GetFileIndex(pPath)));
}

// ---------------------------------------------------------------------------
// Named streams

uint64_t GetAlternateStreamsSize(std::string_view pPath) {
  // HasAlternateStreams adds to the sum and leaves it alone on failure, so it must start at 0.
  uint64_t sum = 0;
  HasAlternateStreams(pPath, sum);
  return sum;
}

bool HasAlternateStreams(std::string_view pPath, uint64_t& pSizeSum) {
  std::vector<TNamedStream> streams;
  if (ListNamedStreams(pPath, streams).Failed())
    return false;
  for (const TNamedStream& stream : streams)
    pSizeSum += stream.Size;
  return !streams.empty();
}

bool QueryFileStreams(int pFd, uint64_t pThreshold, uint64_t& pSizeSum, uint64_t& pAllocationSum) {
  std::vector<TNamedStream> streams;
  if (ListNamedStreamsOfDescriptor(pFd, streams).Failed() || streams.empty())
    return false;
  // With a threshold of 1000, streams of 200 and 1500 bytes add 1700 to pSizeSum and 1500 to
  // pAllocationSum.
  for (const TNamedStream& stream : streams) {
    pSizeSum += stream.Size;
    // An extended attribute has no allocation of its own; its size stands in.
    if (stream.Size >= pThreshold)
      pAllocationSum += stream.Size;
  }
  return true;
}

int32_t GetHardLinkCountAndStreams(std::string_view pPath, uint64_t& pStreamSizeSum,
                                   bool& pHasStreams) {
  TFileDescriptor fd;
  if (OpenPath(pPath, fd).Failed()) {
    pHasStreams = false;
    return 1;
  }
  pHasStreams = HasAlternateStreams(pPath, pStreamSizeSum);
  return GetHardLinkCountByHandle(fd.Get(), 1);
}

// ---------------------------------------------------------------------------
// Allocation and compression

int64_t GetAllocatedSize(std::string_view pPath, uint32_t pAttributes) {
  if (pAttributes != INVALID_FILE_ATTRIBUTES && (pAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  // Bit 31 marks attributes that GetAllocatedSizeOfPath could not read. INVALID_FILE_ATTRIBUTES
  // has every bit set and would otherwise pass for a folder and for an offline file, hence the
  // separate tests.
  const bool offline = pAttributes != INVALID_FILE_ATTRIBUTES &&
                       (pAttributes & FILE_ATTRIBUTE_OFFLINE) && !(pAttributes & 0x80000000u);
  int64_t size = GetAllocationSizeByHandle(pPath);
  if (size == cNoSize)
    size = GetAllocationSizeFromShell(pPath);
  // The 1 is neither 0 nor cNoSize, so IsFileEmpty does not take the file for empty and
  // GetAllocatedSizeOfPath does not fall back to the size.
  if (size == cNoSize && offline)
    return 1;
  return size;
}

int64_t GetAllocatedSizeOfPath(std::string_view pPath, bool pFallBackToSize) {
  uint32_t attributes = GetFileAttributesLongPath(pPath);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    attributes = 0x80000000u;
  int64_t size = GetAllocatedSize(pPath, attributes);
  if (size == cNoSize && pFallBackToSize)
    size = GetSizeNT(pPath, false);
  return size;
}

int64_t GetAllocationSizeByHandle(std::string_view pPath) {
  TFileStatus status;
  // Follows a link and measures its target, whereas GetSizeNT measures the link itself.
  if (GetFileStatus(pPath, true, status).Failed())
    return cNoSize;
  return static_cast<int64_t>(status.AllocatedSize);
}

int64_t GetAllocationSizeFromShell(std::string_view) {
  return cNoSize;
}

int GetCompressionKind(std::string_view pPath) {
  uint32_t flags = 0;
  TLastError error = GetInodeFlags(pPath, flags);
  // Must come before the general failure test, or a file system without such flags would raise
  // instead of answering cCompressionNone.
  if (error.Code == ERROR_NOT_SUPPORTED)
    return cCompressionNone;
  if (error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, pPath);
  return (flags & cInodeFlagCompressed) ? cCompressionNtfs : cCompressionNone;
}

void SetFileCompression(std::string_view pPath, bool pDecompress, uint32_t& pAttributes) {
  // Judged by the attributes the caller passes, not by asking the file, so they should be current.
  const bool readOnly =
      pAttributes != INVALID_FILE_ATTRIBUTES && (pAttributes & FILE_ATTRIBUTE_READONLY);
  if (readOnly)
    RemoveFileAttributes(pPath, FILE_ATTRIBUTE_READONLY);
  TLastError error = ChangeInodeFlags(pPath, cInodeFlagCompressed, !pDecompress);
  // Restored before the error is raised, so a failed change also leaves the file read-only.
  // pAttributes is touched only after success.
  if (readOnly)
    AddFileAttributes(pPath, FILE_ATTRIBUTE_READONLY);
  if (error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, pPath);
  if (pDecompress)
    pAttributes &= ~FILE_ATTRIBUTE_COMPRESSED;
  else
    pAttributes |= FILE_ATTRIBUTE_COMPRESSED;
}

namespace {

std::mutex gExecutableTimeMutex;
std::optional<TVellFileTime> gExecutableTime; // Guarded by gExecutableTimeMutex.

} // namespace

std::optional<TVellFileTime> GetExecutableFileTime() {
  {
    // The lock is released before the file is read, so a slow disk does not hold up other threads.
    // Two first callers may both read the time; the later one simply stores it again.
    std::lock_guard lock(gExecutableTimeMutex);
    if (gExecutableTime)
      return gExecutableTime;
  }
  try {
    const int64_t value =
        GetFileInfoColumnValue(TSystemInfo::ExecutablePath(), cViewTypeLastChange);
    // Zero is treated as no time and is not cached, so the next call reads again.
    if (value == 0)
      return std::nullopt;
    std::lock_guard lock(gExecutableTimeMutex);
    gExecutableTime = TVellFileTime(value);
    return gExecutableTime;
  } catch (const EOSError& error) {
    DebugLog(std::string("Executable time not readable: ") + error.what());
    return std::nullopt; // not cached: asked again next time
  }
}

} // namespace norvane
