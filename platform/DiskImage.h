// Disk images and partitioned devices read as disks: the image formats read
// directly (raw, fixed VHD with its footer at the end), the MBR and GPT
// partition tables with every entry checked against the disk, and dynamic
// VHD/VHDX images served read-only by qemu-nbd where the machine has it.
// Nothing here writes to an image or attaches one writable.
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
  difDynamicVhd, ///< a dynamic or differencing VHD: blocks found through its tables
  difVhdx,       ///< a VHDX image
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

/// Reads the format (VHD footer or VHDX signature) and, for disks read
/// directly, the partition table of a file of pFileLength bytes. A table
/// whose entries lie outside the disk, overlap, have no sectors, or whose
/// headers fail their checks gives ERROR_FILE_CORRUPT with a message naming
/// the entry; a dynamic VHD or a VHDX gives its format and no partitions
/// (read them through TAttachedDiskImage). A disk without a table has
/// ptkNone. Never reads outside the file, whatever its bytes say. Pure but
/// for pRead; thread-safe when pRead is.
TDiskLayoutResult ReadDiskLayout(const TDiskReadFunction& pRead, int64_t pFileLength,
                                 TDiskLayout& pLayout);

/// ReadDiskLayout of the partition table alone, on a disk of pDiskLength
/// bytes read through pRead from offset 0 (the format is not looked at).
TDiskLayoutResult ReadPartitionTable(const TDiskReadFunction& pRead, int64_t pDiskLength,
                                     TDiskLayout& pLayout);

/// ReadDiskLayout of a file or block device, opened read-only. Open and
/// read errors give their code and the path in the message. Blocking.
TDiskLayoutResult ReadDiskLayout(std::string_view pPath, TDiskLayout& pLayout);

/// The text of a format for messages ("raw", "fixed VHD", "dynamic VHD", "VHDX").
std::string_view DiskImageFormatName(TDiskImageFormat pFormat) noexcept;

/// A dynamic VHD or VHDX image served as a block device by qemu-nbd, always
/// read-only (--read-only), on the first free /dev/nbdN. The program is
/// started from an argument vector, so no character of the path is read by
/// a shell. The destructor disconnects the device (qemu-nbd --disconnect)
/// and logs when that fails. Not copyable; thread-safe to read.
class TAttachedDiskImage {
public:
  /// Attaches pImagePath (format difDynamicVhd or difVhdx) read-only.
  /// Raises EOSError: ERROR_NOT_SUPPORTED with "Reading the <format> image
  /// <path> needs qemu-nbd (package qemu-utils), which is not installed."
  /// when no qemu-nbd is found in pSearchPath (":"-separated; empty: the
  /// environment's PATH); ERROR_NOT_READY when no free NBD device exists (the
  /// nbd kernel module is not loaded); ERROR_GEN_FAILURE with qemu-nbd's
  /// error output when it fails. Blocking (waits up to 30 s for qemu-nbd).
  /// pBlockFolder: where the kernel shows its block devices (for tests).
  TAttachedDiskImage(const std::string& pImagePath, TDiskImageFormat pFormat,
                     std::string_view pSearchPath = {},
                     std::string_view pBlockFolder = "/sys/block");
  ~TAttachedDiskImage();
  TAttachedDiskImage(const TAttachedDiskImage&) = delete;
  TAttachedDiskImage& operator=(const TAttachedDiskImage&) = delete;

  /// The NBD device that shows the disk ("/dev/nbd0").
  const std::string& DevicePath() const noexcept { return fDevicePath; }

private:
  std::string fProgram;
  std::string fDevicePath;
};

} // namespace norvane
