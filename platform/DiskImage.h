// Disk images and partitioned devices read as disks: the containers of the
// image formats (raw, fixed VHD with its footer at the end, dynamic VHD
// through its block allocation table, VHDX through its headers, region table,
// metadata and block allocation table), read by the program itself without
// root or the kernel's help, and the MBR and GPT partition tables, every
// field of both checked against the file before it is used.
// Nothing here writes to an image.
#pragma once

#include "platform/ErrorCodes.h"
#include "platform/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// How the bytes of a disk are held by its file.
enum class TDiskImageFormat : uint8_t {
  difRaw,        ///< the file (or block device) is the disk
  difFixedVhd,   ///< the disk followed by a 512-byte VHD footer
  difDynamicVhd, ///< a dynamic VHD: blocks found through its block allocation table
  difVhdx,       ///< a VHDX image: blocks found through its block allocation table
};

/// The partition table a disk holds.
enum class TPartitionTableKind : uint8_t {
  ptkNone, ///< no table: the disk is one volume (or unknown)
  ptkMbr,  ///< MBR, with logical partitions through the extended partition's chain
  ptkGpt,  ///< GUID partition table (found through the protective MBR)
};

/// One partition: where its volume lies inside the disk.
struct TDiskPartition {
  /// 1-based: MBR primary slots 1 to 4, logical partitions from 5 on in
  /// chain order; GPT entry index + 1.
  uint32_t Number = 0;
  /// Byte offset of the partition's first sector from the start of the disk.
  int64_t Offset = 0;
  /// Byte length (at least one sector).
  int64_t Length = 0;
  /// The MBR type byte (0 for GPT partitions).
  uint8_t MbrType = 0;
  /// The GPT partition type (empty for MBR partitions).
  TGuid TypeGuid;
  /// The GPT partition name in UTF-8 (empty for MBR partitions).
  std::string Name;
};

/// What a disk holds: the format, the disk's own length, its table and
/// partitions in table order.
struct TDiskLayout {
  TDiskImageFormat Format = TDiskImageFormat::difRaw;
  /// Bytes of the disk (a fixed VHD: the file without its footer).
  int64_t DiskLength = 0;
  uint32_t SectorSize = 512;
  TPartitionTableKind Table = TPartitionTableKind::ptkNone;
  std::vector<TDiskPartition> Partitions;
};

/// Reads pSize bytes at pOffset of the file into pBuffer; ERROR_SUCCESS,
/// ERROR_HANDLE_EOF when the file ends first, or the code of the failure.
using TDiskReadFunction = std::function<uint32_t(int64_t pOffset, void* pBuffer, size_t pSize)>;

/// The outcome of reading a layout: a code and, on failure, the text that
/// says what is wrong (for the user: "Partition 2 lies outside the disk ...").
struct TDiskLayoutResult {
  uint32_t Code = ERROR_SUCCESS;
  std::string Message;
  bool Succeeded() const noexcept { return Code == ERROR_SUCCESS; }
};

/// Reads the image's container (TDiskImage::Open) and the partition table
/// of the disk it holds, from a file of pFileLength bytes. A table whose
/// entries lie outside the disk, overlap, have no sectors, or whose headers
/// fail their checks gives ERROR_FILE_CORRUPT with a message naming the
/// entry; a container that fails its checks gives the codes of
/// TDiskImage::Open. A disk without a table has ptkNone. Never reads outside
/// the file, whatever its bytes say. Pure but for pRead; thread-safe when
/// pRead is.
TDiskLayoutResult ReadDiskLayout(const TDiskReadFunction& pRead, int64_t pFileLength,
                                 TDiskLayout& pLayout);

/// ReadDiskLayout of the partition table alone, on a disk of pDiskLength
/// bytes read through pRead from offset 0 (the format is not looked at).
TDiskLayoutResult ReadPartitionTable(const TDiskReadFunction& pRead, int64_t pDiskLength,
                                     TDiskLayout& pLayout);

class TDiskImage;

/// The layout of the disk that pImage holds: its format and the partition
/// table read through the image's tables (codes as ReadDiskLayout).
TDiskLayoutResult ReadDiskLayout(const TDiskImage& pImage, TDiskLayout& pLayout);

/// ReadDiskLayout of a file or block device, opened read-only. Open and
/// read errors give their code and the path in the message. Blocking.
TDiskLayoutResult ReadDiskLayout(std::string_view pPath, TDiskLayout& pLayout);

/// Where a differencing image says its parent image lies: paths relative to
/// the differencing image's folder, tried first, then absolute ones, each
/// with "/" separators and in the image's own order.
struct TDiskParentLocator {
  std::vector<std::string> RelativePaths;
  std::vector<std::string> AbsolutePaths;
  /// What the differencing image expects of its parent, checked once it is
  /// open: the disk's length and, where the image recorded it, the parent's
  /// Identity().
  int64_t DiskLength = 0;
  TGuid Identity;
};

/// Opens the parent image that pLocator names into pParent, and names the
/// file it opened in pName (for messages). ERROR_FILE_NOT_FOUND naming the
/// file looked for when none of the paths exists.
using TDiskParentOpener = std::function<TDiskLayoutResult(
    const TDiskParentLocator& pLocator, std::shared_ptr<const TDiskImage>& pParent,
    std::string& pName)>;

/// The disk that an image file holds, read through the image's own tables:
/// a raw image or device is the disk; a fixed VHD is the disk before its
/// footer; a dynamic VHD and a VHDX map each block of the disk to its place
/// in the file, and a block the image does not hold reads as zeros. A
/// differencing VHD or VHDX holds only the changes to a parent image: what
/// it does not hold is read from the parent, opened read-only through the
/// image's parent locator. A VHDX whose log still holds changes not yet
/// written into its blocks is read with the log's entries applied in memory;
/// the file itself is never written. Opening checks every structure the
/// reads rely on (signatures, checksums, sizes, every allocated block inside
/// the file, the log's entries, the parent's identity and size), so that a
/// read never leaves the file and never fails later for a reason the
/// container shows at once. Immutable after Open; reads are thread-safe when
/// the read function is (that of a file is).
class TDiskImage {
public:
  /// Reads the container of a file of pFileLength bytes through pRead.
  /// ERROR_FILE_CORRUPT with the reason for a structure that fails its
  /// checks ("The VHD's block table names block 3 at byte 2101248, past the
  /// end of the file of 1049088 bytes.", a VHDX log none of whose entries
  /// verify, a parent that no longer matches); ERROR_NOT_SUPPORTED for a
  /// VHDX region or metadata item marked required that is unknown here, and
  /// for a differencing image when pOpenParent is empty; the codes of
  /// pOpenParent; the read's code when the file cannot be read. pRead is
  /// kept for the reads.
  static TDiskLayoutResult Open(TDiskReadFunction pRead, int64_t pFileLength,
                                std::unique_ptr<TDiskImage>& pImage,
                                const TDiskParentOpener& pOpenParent = {});
  /// Opens the file or block device pPath read-only and reads its
  /// container; the codes of the other Open, and open and read errors with
  /// the path in the message. The parent of a differencing image is looked
  /// for beside pPath first, then at its absolute path; a missing parent, a
  /// chain of parents that comes back to an image already in it, or one
  /// deeper than kMaxParentDepth images is refused. Blocking.
  static TDiskLayoutResult Open(std::string_view pPath, std::shared_ptr<const TDiskImage>& pImage);

  TDiskImageFormat Format() const noexcept { return fFormat; }
  /// Bytes of the disk (a VHD's current size, a VHDX's virtual disk size).
  int64_t Length() const noexcept { return fLength; }
  /// The disk's logical sector size (512, or 4096 for some VHDX images).
  uint32_t SectorSize() const noexcept { return fSectorSize; }
  /// Bytes of one block of the image's allocation table (0 for raw and
  /// fixed images).
  int64_t BlockSize() const noexcept { return fBlockSize; }

  /// Reads up to pSize bytes at pOffset of the disk into pBuffer; pDone is
  /// the count read, fewer than pSize only where the disk ends. Returns
  /// ERROR_SUCCESS (also for a read cut short by the disk's end),
  /// ERROR_INVALID_PARAMETER for a negative offset, or the file's read code.
  /// Thread-safe.
  uint32_t Read(int64_t pOffset, void* pBuffer, size_t pSize, size_t& pDone) const noexcept;
  /// Reads exactly pSize bytes: ERROR_SUCCESS, ERROR_HANDLE_EOF when the
  /// disk ends first, or the codes of Read. Thread-safe.
  uint32_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize) const noexcept;

  /// What identifies this image to a differencing image made on it (a
  /// VHD's unique id, a VHDX's data write GUID); empty for raw images.
  const TGuid& Identity() const noexcept { return fIdentity; }
  /// The parent image a differencing image reads through, or null.
  const std::shared_ptr<const TDiskImage>& Parent() const noexcept { return fParent; }

  /// The file offset of each block of the disk, kZeroBlock for a block that
  /// reads as zeros, kParentBlock for one read from the parent (empty for
  /// raw and fixed images). For tests and tools.
  const std::vector<int64_t>& GetBlockOffsets() const noexcept { return fBlocks; }

  static constexpr int64_t kZeroBlock = -1;
  static constexpr int64_t kParentBlock = -2;
  /// The most images a chain of differencing images may hold above the one
  /// opened: deeper chains are damaged or made to exhaust the reader.
  static constexpr int kMaxParentDepth = 16;

private:
  friend class TDiskImageReaders; // the readers of each container format
  TDiskImage() = default;

  TDiskImageFormat fFormat = TDiskImageFormat::difRaw;
  int64_t fLength = 0;
  uint32_t fSectorSize = 512;
  int64_t fBlockSize = 0;
  std::vector<int64_t> fBlocks;
  TDiskReadFunction fRead;
  TGuid fIdentity;
  std::shared_ptr<const TDiskImage> fParent;
  // Per block of a differencing image, the file offset of the bit of its
  // first sector in the sector bitmap that says which sectors the image
  // holds (set) and which the parent (clear), or -1 where it holds all.
  std::vector<int64_t> fBitmaps;
  uint32_t fBitmapSectorSize = 512;
  bool fBitmapMsbFirst = false; // VHD numbers a byte's sectors from its high bit
};

} // namespace norvane
