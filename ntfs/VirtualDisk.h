// Disk images as search locations ("vdisk:"): a partitioned image lists its
// partitions as the top-level folders of the location, and an NTFS partition
// is read as an index through the partition's offset. A partitionless NTFS
// image stays one volume (the index enumerators read it). VHD and VHDX
// images are read through their own tables (platform/DiskImage.h), so no
// image is attached to the system and nothing needs root.
#pragma once

#include "platform/DiskImage.h"
#include "platform/ErrorCodes.h"
#include "foundation/DateUtils.h"
#include "platform/Guid.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IPositionalReader;

class TNtfsVolume; // platform/NtfsVolume.h

/// Storage types of an image by its extension (VIRTUAL_STORAGE_TYPE DeviceId).
inline constexpr uint32_t VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN = 0;
inline constexpr uint32_t VIRTUAL_STORAGE_TYPE_DEVICE_ISO = 1;
inline constexpr uint32_t VIRTUAL_STORAGE_TYPE_DEVICE_VHD = 2;
inline constexpr uint32_t VIRTUAL_STORAGE_TYPE_DEVICE_VHDX = 3;
/// Device types a disk presents.
inline constexpr uint16_t FILE_DEVICE_CD_ROM = 0x02;
inline constexpr uint16_t FILE_DEVICE_DISK = 0x07;
inline constexpr uint16_t FILE_DEVICE_UNKNOWN = 0x22;
/// The vendor of every storage type.
inline constexpr TGuid VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT{
    "{EC984AEC-A0F9-47E9-901F-71415A66345B}"};

/// VIRTUAL_STORAGE_TYPE.
struct TVirtualStorageType {
  uint32_t DeviceId = VIRTUAL_STORAGE_TYPE_DEVICE_UNKNOWN;
  TGuid VendorId = VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT;
};

/// The folder name of partition pNumber inside a "vdisk:" location
/// ("Partition1").
std::string VirtualDiskPartitionName(uint32_t pNumber);

/// A "vdisk:" path taken apart: the image (or device), the partition it
/// lies in (0: the image is one volume), the volume's root path and the
/// rest inside the volume.
struct TVirtualDiskPath {
  std::string ImagePath; ///< "/data/disk.img"
  uint32_t PartitionNumber = 0;
  std::string VolumeRoot;   ///< "vdisk:/data/disk.img" or "vdisk:/data/disk.img/Partition1"
  std::string InsideVolume; ///< "" or "dir/file" (no leading "/")
};

/// Splits pPath ("vdisk:" + an existing image or block device, then
/// optionally "/PartitionN" and a path inside). nullopt when pPath is no
/// "vdisk:" path or no prefix of it is an existing non-folder file. Reads
/// the file system (stat), never the image.
std::optional<TVirtualDiskPath> SplitVirtualDiskPath(std::string_view pPath);

/// The storage type and device type of an image by its extension (".vhd",
/// ".vhdx", ".iso", compared without regard to case; any other: unknown).
TVirtualStorageType GetVirtualStorageType(std::string_view pPath);
uint16_t GetVirtualDeviceType(std::string_view pPath);

/// The disk behind one image, as the enumerators of a location share it.
class IVirtualDisk {
public:
  static constexpr TGuid IID{"{8719267F-AC5C-47B0-80D3-8104A5429335}"};
  virtual ~IVirtualDisk() = default;
  /// The device type the disk presents (by the image's extension).
  virtual uint16_t GetDeviceType() = 0;
  /// The disk's number among the system's disks; 0xFFFFFFFF always, since
  /// images are read by the program itself and never attached.
  virtual uint32_t GetDeviceNumber() = 0;
};

/// One image opened as a disk: its container (raw, fixed or dynamic VHD,
/// VHDX) and its layout (partition table) read once at construction.
/// Nothing is ever written. Immutable after construction; thread-safe.
class TVirtualDisk final : public IVirtualDisk {
public:
  /// Opens pPath (an image file or a block device). Raises EOSError with
  /// "Unable to open virtual disk." and the reason (the system's text, or
  /// what is wrong with the container or the partition table: a checksum
  /// that fails, blocks past the end of a cut file, entries outside the
  /// image, overlapping, without sectors), and the code (ERROR_FILE_CORRUPT
  /// for a damaged container or table, a VHDX log that does not verify or a
  /// parent that no longer matches its differencing image,
  /// ERROR_FILE_NOT_FOUND for a missing parent). An ISO image is no disk of partitions: it gives
  /// ERROR_NOT_SUPPORTED (TIsoImage reads it). Blocking.
  explicit TVirtualDisk(std::string pPath);
  ~TVirtualDisk() override;

  uint16_t GetDeviceType() override { return fDeviceType; }
  uint32_t GetDeviceNumber() override { return fDeviceNumber; }

  const std::string& GetPath() const noexcept { return fPath; }
  const TVirtualStorageType& GetStorageType() const noexcept { return fStorageType; }
  /// The disk's layout: its format and the partitions of its table.
  const TDiskLayout& GetLayout() const noexcept { return fLayout; }
  /// The disk as its container holds it.
  const std::shared_ptr<const TDiskImage>& GetImage() const noexcept { return fImage; }
  /// Bytes of the disk (a fixed VHD: without its footer).
  int64_t GetDiskLength() const noexcept { return fLayout.DiskLength; }
  /// The partition of that number; nullptr when the table has none.
  const TDiskPartition* FindPartition(uint32_t pNumber) const noexcept;

  /// Opens the volume of partition pNumber (0: the whole disk) read-only
  /// through its offset: from the file itself for a raw image or a fixed
  /// VHD, through the image's tables for a dynamic VHD or a VHDX. The volume
  /// keeps this disk alive. Null with pError (ERROR_FILE_NOT_FOUND for a
  /// partition the table does not have).
  std::shared_ptr<TNtfsVolume> OpenVolume(uint32_t pNumber, TLastError& pError);

  /// The disk of pImagePath shared while anyone holds it: its tables are
  /// read once, however many enumerators and volumes read it. Raises as the
  /// constructor. Thread-safe.
  static std::shared_ptr<TVirtualDisk> Acquire(const std::string& pImagePath);

private:
  const std::string fPath;
  const TVirtualStorageType fStorageType;
  const uint16_t fDeviceType;
  uint32_t fDeviceNumber = 0xFFFFFFFFu;
  TDiskLayout fLayout;
  std::shared_ptr<const TDiskImage> fImage;
  std::weak_ptr<TVirtualDisk> fSelf; // Set by Acquire; for OpenVolume's keep-alive.
};

/// Opens the NTFS volume that a "vdisk:" path lies on: the whole image, or
/// partition N through its offset ("vdisk:/x.img/Partition2/..."). Null
/// with pError when the image or the partition cannot be opened (a bad
/// table: ERROR_FILE_CORRUPT). Blocking.
std::shared_ptr<TNtfsVolume> OpenVirtualDiskVolume(std::string_view pPath, TLastError& pError);

/// Whether pPath names an NTFS volume of an image exactly: a partitionless
/// NTFS image ("vdisk:/x.img") or an NTFS partition ("vdisk:/x.img/Partition1").
/// Never raises.
bool IsVirtualDiskNtfsVolume(std::string_view pPath);

/// What was looked for and not found when the image or partition that a
/// "vdisk:" path names (pPath: the image itself, a partition
/// "vdisk:/x.img/Partition2", or a path inside either) holds no NTFS volume,
/// as a sentence for the user: "No NTFS volume found in vdisk:/x.img: there
/// is no NTFS boot sector at its start and no partition table." (also a file
/// too short for a boot sector, a boot sector that says NTFS with a geometry
/// no volume has, a table none of whose partitions holds NTFS, a partition
/// the table does not have). Empty when there is an NTFS volume there (the
/// whole file or, for the image itself, one of its partitions), when pPath
/// names no existing file, when the file cannot be read or its table is
/// broken (the disk's own messages say that). Blocking (reads the image's
/// tables and the first sector of the disk and of each partition). Never
/// raises.
std::string DescribeMissingNtfsVolume(std::string_view pPath);

/// The directory enumerator of a partitioned image ("vdisk:" + its path):
/// one folder per partition, named VirtualDiskPartitionName, in table
/// order. An NTFS partition's children are read from an index over the
/// partition, filled when they are first asked for; other partitions have
/// none (no reader for their file systems here). One thread at a time.
class TVirtualDiskEnumerator final : public TBaseHierarchicalEnumeratorUnix, public IVirtualDisk {
public:
  /// "vdisk:".
  static std::string ProtocolPrefix() { return "vdisk:"; }
  /// The device type of pPath by its extension.
  static uint16_t GetDeviceType(std::string_view pPath) { return GetVirtualDeviceType(pPath); }

  /// nullptr unless pPath (one trailing "/" removed) is "vdisk:" followed
  /// by an image or block device itself that is no partitionless NTFS
  /// volume, and whose extension is known or whose first sectors hold a
  /// partition table or an image format; else a new enumerator. A folder
  /// is never taken. Reads at most the image's tables. An ISO image (".iso")
  /// and a folder inside one get a TIsoImageEnumerator, which reads the
  /// image on its first Next.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  /// The enumerator of pPath ("vdisk:" + image); the disk is shared with
  /// the options' root enumerator when that is a virtual-disk enumerator of
  /// the same image, else opened on the first Next.
  TVirtualDiskEnumerator(std::string pPath, THierarchicalEnumeratorOptions pOptions);

  /// The first call opens the disk (raises EOSError as TVirtualDisk);
  /// then one partition per call; false after the last.
  bool Next() override;
  /// Starts again from the first partition.
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  /// The index enumerator of an NTFS partition (its fill raises EOSError
  /// with the reason when the volume cannot be read); nullptr otherwise.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

  std::string GetEnumeratedPath() override { return fPath; }
  /// "Partition<N>".
  std::string GetObjectName() override;
  /// fPath + "/" + the name + "/".
  std::string GetFullPath() override;
  /// 16 (directory).
  TAttributes GetAttributes() override { return 0x10; }
  bool IsFolder() override { return true; }
  int64_t GetSize() override { return 0; }
  int64_t GetAllocated() override { return 0; }
  /// The times of the image file.
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetCreationDate() override;
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }

  uint16_t GetDeviceType() override;
  uint32_t GetDeviceNumber() override;

  /// The disk (nullptr before the first Next).
  const std::shared_ptr<TVirtualDisk>& GetVirtualDisk() const noexcept { return fVirtualDisk; }
  /// The current partition's number.
  int32_t GetPartitionNumber() const noexcept { return fPartitionNumber; }

private:
  const TDiskPartition* Current() const noexcept;

  const std::string fPath; // "vdisk:" + image, no trailing "/"
  std::shared_ptr<TVirtualDisk> fVirtualDisk;
  std::string fVolumeName;      // the current partition's folder path
  int32_t fPartitionNumber = 0; // 0: no current partition
  int32_t fIndex = -1;          // index into the layout's partitions
};

/// The files of an ISO 9660 image as a tree of folders (platform/IsoImage.h
/// reads them; folders that only the paths below them name are made up),
/// read once and shared while anyone holds it. Immutable after
/// construction; thread-safe.
class TIsoImage {
public:
  /// One file or folder; node 0 is the image's root folder.
  struct TNode {
    std::string Name;
    int32_t Parent = -1;
    bool Folder = false;
    bool SymbolicLink = false;
    int64_t Size = 0;
    TVellFileTime LastWriteTime;
    TVellFileTime LastAccessTime;
    TVellFileTime CreationTime;
    std::vector<int32_t> Children; ///< in the image's order
  };

  /// Reads pPath. Raises EOSError with "Unable to open virtual disk." and
  /// the reason (ReadIsoImageEntries), and its code. Blocking.
  explicit TIsoImage(std::string pPath);

  const std::string& GetPath() const noexcept { return fPath; }
  const TNode& Node(int32_t pIndex) const { return fNodes.at(static_cast<size_t>(pIndex)); }
  size_t NodeCount() const noexcept { return fNodes.size(); }
  /// The node of pInside ("docs/sub", "" for the root); -1 when there is none.
  int32_t Find(std::string_view pInside) const;

  /// The image of pPath shared while anyone holds it (read again once the
  /// file changed). Raises as the constructor. Thread-safe.
  static std::shared_ptr<const TIsoImage> Acquire(const std::string& pPath);

private:
  std::string fPath;
  std::vector<TNode> fNodes;
};

/// A reader of the bytes of the file pFullPath names inside an ISO 9660
/// image ("vdisk:/x.iso/docs/a.txt"): its size from the image's listing,
/// its bytes read out of the image only as far as they are asked for and
/// kept for reads anywhere before (in an unnamed file of the program's
/// private temporary folder, gone with the reader). Null when pFullPath
/// names no file inside an ISO image, or names a folder or a link. Raises
/// EOSError with the reason when the image cannot be read or has no such
/// file; a file that cannot be read fails its reads. Blocking; thread-safe.
std::unique_ptr<IPositionalReader> OpenIsoImageContent(std::string_view pFullPath);

/// Whether pRootPath ("vdisk:/x.iso", with or without a trailing "/") is the
/// root of an ISO image, by its extension alone (no file is read).
bool IsIsoImageRoot(std::string_view pRootPath);

/// The directory enumerator of one folder of an ISO 9660 image
/// ("vdisk:/x.iso" for its root, "vdisk:/x.iso/docs" for a folder in it):
/// its files and folders in the image's order, files read-only. The image
/// is read on the first Next and shared with the enumerators of its
/// folders. One thread at a time.
class TIsoImageEnumerator final : public TBaseHierarchicalEnumeratorUnix {
public:
  /// pImagePath: the image file; pInside: the folder inside it ("" for the
  /// root). pImage: the image when already read (else read on Next).
  TIsoImageEnumerator(std::string pImagePath, std::string pInside,
                      std::shared_ptr<const TIsoImage> pImage,
                      THierarchicalEnumeratorOptions pOptions);

  /// The first call reads the image (raises EOSError as TIsoImage, and with
  /// ERROR_PATH_NOT_FOUND when the image has no such folder).
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

  /// "vdisk:" + the image + "/" + the folder inside.
  std::string GetEnumeratedPath() override { return fFolderPath; }
  std::string GetObjectName() override;
  std::string GetFullPath() override;
  /// 0x10 for folders; read-only (0x1) for files, and 0x400 as well for
  /// symbolic links.
  TAttributes GetAttributes() override;
  bool IsFolder() override;
  int64_t GetSize() override;
  int64_t GetAllocated() override { return GetSize(); }
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetCreationDate() override;
  std::string GetProtocolPrefix() const override { return "vdisk:"; }

private:
  const TIsoImage::TNode* Current() const;

  const std::string fImagePath;
  const std::string fInside;
  const std::string fFolderPath;
  std::shared_ptr<const TIsoImage> fImage;
  int32_t fFolder = -1;
  int32_t fIndex = -1; // into the folder's children
};

/// Registers TVirtualDiskEnumerator with the enumerator factory, in front of
/// the classes registered before (so a partitioned image is not taken for a
/// plain file). Call after the index enumerators are registered.
void RegisterVirtualDiskEnumerator();

} // namespace norvane
