// The file toolbox's questions beyond name and size: where a link or mount
// point leads, whether a reparse tag marks a cloud placeholder, hard-link
// counts, file identifiers and record numbers, the named streams (extended
// attributes of the user namespace), allocated sizes and compression.
//
// On Linux a symbolic link is the reparse point (IO_REPARSE_TAG_SYMLINK) and a
// mount point other than "/" the mount-point kind; raw Windows reparse data
// (from NTFS images) is read by ParseReparseData, bound-checked throughout.
// Callers: the column values, the folder enumerators and the NTFS index. The
// queries answer their empty value rather than raise, except where a routine
// says it raises. No routine keeps state that needs a lock: all may run on
// any thread.
#pragma once

#include "foundation/DateUtils.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// Reparse tags the program tells apart.
inline constexpr uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
inline constexpr uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
inline constexpr uint32_t IO_REPARSE_TAG_DEDUP = 0x80000013u;
inline constexpr uint32_t IO_REPARSE_TAG_CLOUD = 0x9000001Au;

/// The value of a size routine that has no size to report.
inline constexpr int64_t cNoSize = INT64_MIN;
/// The file identifier of a drive root: NTFS record 5 with sequence number 5.
inline constexpr uint64_t cRootFileIndex = 0x0005000000000005ULL;

/// Compression kinds of GetCompressionKind.
inline constexpr int cCompressionXpress4K = 0;
inline constexpr int cCompressionLzx = 1;
inline constexpr int cCompressionXpress8K = 2;
inline constexpr int cCompressionXpress16K = 3;
inline constexpr int cCompressionNtfs = 5;
inline constexpr int cCompressionNone = 6;
inline constexpr int cCompressionOther = 7;

/// The reparse tag of pPath itself: IO_REPARSE_TAG_SYMLINK for a symbolic
/// link, IO_REPARSE_TAG_MOUNT_POINT for a mount point other than "/", 0 for
/// anything else and when the path cannot be read.
uint32_t GetReparseTag(std::string_view pPath);
/// All bits of IO_REPARSE_TAG_CLOUD set and none of 0x6FFF0FE5: the cloud
/// tag and its sixteen variants (bits 12-15). Pure.
constexpr bool IsCloudReparseTag(uint32_t pTag) noexcept {
  return (pTag & IO_REPARSE_TAG_CLOUD) == IO_REPARSE_TAG_CLOUD && (pTag & 0x6FFF0FE5u) == 0;
}
/// A tag of Microsoft's own (top bit set). Pure.
constexpr bool IsMicrosoftReparseTag(uint32_t pTag) noexcept {
  return (pTag & 0x80000000u) != 0;
}

/// The fields of raw reparse data (REPARSE_DATA_BUFFER) that the program
/// reads; the names decoded from UTF-16LE (WTF-8 for unpaired surrogates).
struct TReparseData {
  uint32_t Tag = 0;
  /// For a symbolic link: its flags (1: the target is relative).
  uint32_t Flags = 0;
  std::string SubstituteName;
  std::string PrintName;
};

/// Parses raw reparse data of pSize bytes. Every offset and length is
/// checked against the data the header announces and the bytes actually
/// there: false (and pResult empty) for data shorter than its header or
/// than its announced length, names that reach past the path buffer, and
/// names of an odd byte length. A tag without names (another vendor's, or
/// deduplication) gives true with empty names. Overlapping names are read
/// as they lie. Pure; never reads outside [pData, pData + pSize).
bool ParseReparseData(const uint8_t* pData, size_t pSize, TReparseData& pResult);

/// Where raw reparse data leads: the substitute name of a symbolic link or
/// of another Microsoft tag (mount point, junction) with a leading
/// "\??\Global\" removed once and then every "\??\" (both ignoring case);
/// empty for deduplicated files, other vendors' tags, an empty name and data
/// that ParseReparseData refuses. Pure.
std::string ReparseTargetFromData(const uint8_t* pData, size_t pSize);

/// Where pPath leads. A symbolic link gives its target (a relative one
/// joined to the link's folder and made canonic); a mount point (a bind mount
/// or the root of a file system) what is mounted there (the bound folder, or
/// the device). Anything else: with pResolveShortcuts the target of a
/// shortcut at the path (the shortcut resolver of the path utilities); with
/// pResolveParents, when still empty, the parent's target joined to the
/// file name. A path in a shadow copy whose provider reports that the copy
/// contains the target keeps the path's drive. Empty when nothing leads
/// elsewhere; a cloud placeholder is never opened.
std::string ResolvePathTarget(std::string_view pPath, bool pResolveShortcuts, bool pResolveParents);
/// DFS has no counterpart here: empty, with the thread's last error set to
/// ERROR_NOT_SUPPORTED.
std::string GetDfsTarget(std::string_view pPath);

/// The size of the entry itself (a link is not followed; a folder has 0).
/// cNoSize when it cannot be read, unless pRaiseErrors (then EOSError).
int64_t GetSizeNT(std::string_view pPath, bool pRaiseErrors);
/// pDefault for a missing file; a sparse file is empty when it allocates
/// nothing; otherwise whether its size is 0.
bool IsFileEmpty(std::string_view pPath, bool pDefault);

/// The number of names of the file (a link counts itself); pDefault when
/// it cannot be read.
int32_t GetHardLinkCount(std::string_view pPath, int32_t pDefault);
/// The same for an open descriptor.
int32_t GetHardLinkCountByHandle(int pFd, int32_t pDefault);

/// The 64-bit file identifier: the inode number of the entry itself (unique
/// within its file system; see GetFileDevice). cRootFileIndex for a drive
/// root. An access-denied failure enables the read-any-file capability
/// (at most once per 500 ms across the process) and tries once more; the
/// second failure raises EOSError.
uint64_t GetFileIndex(std::string_view pPath);
/// The file system (st_dev) the entry lives on; with GetFileIndex the
/// identity of a file. Raises EOSError.
uint64_t GetFileDevice(std::string_view pPath);
/// FileIndexToRecordNumber(GetFileIndex(pPath)).
int64_t GetFileRecordNumber(std::string_view pPath);
/// The NTFS record number of a file reference: its low 48 bits (the upper
/// 16 are the sequence number); -1 stays -1. Pure.
constexpr int64_t FileIndexToRecordNumber(int64_t pValue) noexcept {
  return pValue == -1 ? -1
                      : static_cast<int64_t>(static_cast<uint64_t>(pValue) & 0xFFFFFFFFFFFFULL);
}

/// The summed size of the named streams; 0 when there are none or they
/// cannot be read.
uint64_t GetAlternateStreamsSize(std::string_view pPath);
/// Whether the file has named streams; their sizes are added to pSizeSum.
bool HasAlternateStreams(std::string_view pPath, uint64_t& pSizeSum);
/// The same for an open descriptor; a stream's size is also added to
/// pAllocationSum when it is at least pThreshold. False (sums unchanged)
/// when the streams cannot be read.
bool QueryFileStreams(int pFd, uint64_t pThreshold, uint64_t& pSizeSum, uint64_t& pAllocationSum);
/// The link count, and whether named streams exist (their sizes added to
/// pStreamSizeSum); 1 and false when the path cannot be opened.
int32_t GetHardLinkCountAndStreams(std::string_view pPath, uint64_t& pStreamSizeSum,
                                   bool& pHasStreams);

/// The space pPath takes on disk (its blocks): 0 for a folder (attribute
/// 0x10); cNoSize when it cannot be read (1 for an offline file).
int64_t GetAllocatedSize(std::string_view pPath, uint32_t pAttributes);
/// GetAllocatedSize with the path's own attributes; with pFallBackToSize
/// the size when no allocation is known.
int64_t GetAllocatedSizeOfPath(std::string_view pPath, bool pFallBackToSize);
/// The allocation of the file open at pPath (its blocks); cNoSize on failure.
int64_t GetAllocationSizeByHandle(std::string_view pPath);
/// There is no shell property store here: always cNoSize.
int64_t GetAllocationSizeFromShell(std::string_view pPath);

/// cCompressionNtfs when the file system marks the file compressed,
/// else cCompressionNone (also where it keeps no such flag). A file that
/// cannot be opened raises EOSError.
int GetCompressionKind(std::string_view pPath);
/// Switches the file system's compression flag of pPath (pDecompress clears
/// it) and updates the compressed bit of pAttributes. A read-only file stays
/// read-only. A file system that cannot compress raises EOSError
/// ERROR_NOT_SUPPORTED; other failures raise EOSError with the path.
void SetFileCompression(std::string_view pPath, bool pDecompress, uint32_t& pAttributes);

/// The running program's last-write time, read once; an empty stamp when
/// it cannot be read (then asked again next time). Thread-safe.
std::optional<TVellFileTime> GetExecutableFileTime();

/// Enables the backup privilege (the read-any-file capability) when an
/// attempt is due: at most once per 500 ms across the process, the rule of
/// TPrivilege::GetBackupPrivilege shared by copies, file identifiers and
/// enumerators. True when it was enabled now. Thread-safe.
bool TryEnableBackupPrivilegeThrottled();

} // namespace norvane
