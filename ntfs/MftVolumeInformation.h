// What the index needs to know of one NTFS volume before and while it reads
// the $MFT - geometry, valid data length, last record in use, the $MFT's
// extents - and the reading of one record by number, behind a process-wide
// cache per volume. Volumes are opened through OpenVolumeHandle: a mount
// point is read through its block device, a "vdisk:" path or an image or
// device path is the file itself.
#pragma once

#include "foundation/PathRules.h"
#include "ntfs/MftRecords.h"
#include "platform/ErrorCodes.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

class TNtfsVolume; // platform/NtfsVolume.h

/// The file that holds the volume of pPath: the text after cVDiskPrefix ("vdisk:"); pPath
/// itself when it is a block device or a regular file; else the mount
/// source (block device or image) of the mount that holds pPath. Empty with
/// pError when there is none. Blocking (stat, the mount table).
std::string GetVolumeFilePath(std::string_view pPath, TLastError& pError);

/// Opens the volume of pPath read-only (see GetVolumeFilePath); a "vdisk:"
/// path of a partition ("vdisk:/x.img/Partition2/...") opens that
/// partition's volume through its offset, and that of a VHD or VHDX reads
/// the disk through the image's tables (ntfs/VirtualDisk.h). Null with
/// pError when it cannot be opened (no device, no read permission, a broken
/// partition table: ERROR_FILE_CORRUPT).
/// Blocking.
std::shared_ptr<TNtfsVolume> OpenVolumeHandle(std::string_view pPath, TLastError& pError);

/// One NTFS volume as the index sees it. Values are read from the volume on
/// first need and kept; failures give the neutral answers documented per
/// operation. Thread-safe (one lock guards the lazily read values).
class IMftVolumeInformation {
public:
  static constexpr TGuid IID{"{7A4D1E0B-3C55-4B0E-9E6A-2F1B8C9D4E31}"};
  virtual ~IMftVolumeInformation() = default;

  /// Bytes of valid data in the $MFT; 0 when the volume cannot be queried.
  virtual int64_t GetMftValidDataLength() = 0;
  /// Record size; 1024 when the volume cannot be queried.
  virtual uint32_t GetBytesPerFileRecordSegment() = 0;
  /// Cluster size; 4096 when the volume cannot be queried.
  virtual uint32_t GetBytesPerCluster() = 0;
  /// Sector size; 512 when the volume cannot be queried.
  virtual uint32_t GetBytesPerSector() = 0;
  /// Queries the volume data anew, then: valid data length div record size
  /// (the number of record slots); 0 when the volume cannot be queried.
  virtual int64_t GetLastMftRecordNumber() = 0;
  /// The highest record number in use by the $MFT's bitmap (the record itself
  /// is not read, so its damage does not hide the volume; the last slot when
  /// the bitmap cannot be read), found once and kept; −1 when the volume
  /// cannot be queried (not kept, so the next call tries again).
  virtual int64_t GetLastMftRecordNumberInUse() = 0;
  /// The $MFT's extents (LCN, clusters) in file order, found once and kept.
  /// Raises EOSError with the system text, ": " and the drive when the volume
  /// cannot be opened or its $MFT cannot be mapped.
  virtual TDataRuns GetMftDataRuns() = 0;
  /// Reads record pRecordNumber through the volume and fills pItem with its
  /// first non-DOS name. pItem stays unchanged when the read fails, when the
  /// volume answers another record (the asked one is free), when the record
  /// is not a file record in use, or when it holds none of the handled
  /// attributes: the caller tests the name.
  virtual void ReadMftItemData(TMftItemData& pItem, int64_t pRecordNumber) = 0;
  /// The drive as given.
  virtual const std::string& GetDrive() const noexcept = 0;
  /// The opened volume (null when it cannot be opened); opened on first use.
  virtual std::shared_ptr<TNtfsVolume> GetVolume() = 0;
};

/// The volume information of one drive: a mount point, a "vdisk:" path, an
/// image file or a block device.
class TMftVolumeInformation final : public IMftVolumeInformation {
public:
  /// Keeps the drive; opens nothing. EInvalidArgumentValue "The parameter
  /// pDrive of TVolumeInformation.Create must not be empty." for "".
  explicit TMftVolumeInformation(std::string pDrive);
  ~TMftVolumeInformation() override;

  int64_t GetMftValidDataLength() override;
  uint32_t GetBytesPerFileRecordSegment() override;
  uint32_t GetBytesPerCluster() override;
  uint32_t GetBytesPerSector() override;
  int64_t GetLastMftRecordNumber() override;
  int64_t GetLastMftRecordNumberInUse() override;
  TDataRuns GetMftDataRuns() override;
  void ReadMftItemData(TMftItemData& pItem, int64_t pRecordNumber) override;
  const std::string& GetDrive() const noexcept override { return fDrive; }
  std::shared_ptr<TNtfsVolume> GetVolume() override;

private:
  // Queries the volume data into the fields; the defaults on failure.
  void QueryVolumeData(); // Called with fLock held.
  std::shared_ptr<TNtfsVolume> VolumeLocked(); // Called with fLock held.

  const std::string fDrive;
  std::mutex fLock;
  std::shared_ptr<TNtfsVolume> fDriveHandleSequential; // Guarded by fLock.
  bool fOpenTried = false;                             // Guarded by fLock.
  TLastError fOpenError;                               // Guarded by fLock.
  std::optional<int64_t> fMftValidDataLength;          // Guarded by fLock.
  std::optional<uint32_t> fBytesPerFileRecordSegment;  // Guarded by fLock.
  std::optional<uint32_t> fBytesPerCluster;            // Guarded by fLock.
  std::optional<uint32_t> fBytesPerSector;             // Guarded by fLock.
  std::optional<int64_t> fLastMftRecordNumber;         // Guarded by fLock.
  std::optional<int64_t> fLastMftRecordNumberInUse;    // Guarded by fLock.
  std::optional<TDataRuns> fMftDataRuns;               // Guarded by fLock.
};

/// The process-wide cache of volume information by drive text. Paths are
/// case-sensitive here (as every native path), so the key is the drive text
/// with trailing "/" removed. Thread-safe.
class TMftVolumeInformationCache {
public:
  /// The cached object of pDrive, created when absent (never null).
  static std::shared_ptr<IMftVolumeInformation> GetMftVolumeInformation(const std::string& pDrive);
  /// Drops the entry; a later get creates a fresh object.
  static void RemoveMftVolumeInformation(const std::string& pDrive);
};

} // namespace norvane
