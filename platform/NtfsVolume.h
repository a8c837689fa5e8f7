// Raw read-only access to one NTFS volume (a block device or an image file):
// the three questions the index asks of a volume - its geometry, the extents
// of its $MFT, one file record by number - answered from the boot sector, the
// $MFT's own record and its $BITMAP, with the fields and error codes of the
// Windows volume queries; and asynchronous positional reads (io_uring, or a
// few pread threads) with every completion checked for status and length.
#pragma once

#include "platform/ErrorCodes.h"
#include "platform/NtfsLayout.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class TDiskImage; // platform/DiskImage.h

/// The answer of the volume-data query (the fields of NTFS_VOLUME_DATA_BUFFER).
/// FreeClusters, TotalReserved and the MFT zone are not read (0).
struct TNtfsVolumeData {
  int64_t VolumeSerialNumber = 0;
  int64_t NumberSectors = 0;
  int64_t TotalClusters = 0;
  int64_t FreeClusters = 0;
  int64_t TotalReserved = 0;
  uint32_t BytesPerSector = 0;
  uint32_t BytesPerCluster = 0;
  uint32_t BytesPerFileRecordSegment = 0;
  uint32_t ClustersPerFileRecordSegment = 0;
  int64_t MftValidDataLength = 0;
  int64_t MftStartLcn = 0;
  int64_t Mft2StartLcn = 0;
  int64_t MftZoneStart = 0;
  int64_t MftZoneEnd = 0;
};

/// One extent of a retrieval-pointers answer: clusters up to NextVcn lie
/// from Lcn on (-1: a hole).
struct TRetrievalPointerExtent {
  int64_t NextVcn = 0;
  int64_t Lcn = 0;
};

/// Byte layouts of the answers written into caller buffers (as the Windows
/// queries write them, little-endian).
inline constexpr size_t cRetrievalPointersHeaderSize = 16; ///< ExtentCount(4), pad(4), StartingVcn(8)
inline constexpr size_t cRetrievalPointersExtentSize = 16; ///< NextVcn(8), Lcn(8)
inline constexpr size_t cFileRecordOutputHeaderSize = 12;  ///< FileReferenceNumber(8), FileRecordLength(4)

/// The byte range of a file that holds one volume: a partition of a disk
/// image or device. Length -1: up to the end of the file.
struct TVolumeWindow {
  int64_t Offset = 0;
  int64_t Length = -1;
};

/// An NTFS volume opened read-only. The structure ($MFT extents, valid data
/// length, the $MFT's $BITMAP extents) is read on the first query and kept
/// (read again when a record past the known slots is asked for); record and
/// bitmap bytes are read from the volume on every query, so the answers
/// follow a mounted volume as far as its device shows the changes.
/// Thread-safe: every query may be called from any thread.
class TNtfsVolume {
public:
  /// Opens pPath (a block device or an image file) read-only. Nothing is
  /// read yet. Null with pError when it cannot be opened.
  static std::unique_ptr<TNtfsVolume> Open(std::string_view pPath, TLastError& pError);
  /// Opens the volume that lies in pWindow of pPath (a partition): every
  /// offset of the queries and of its readers counts from the window's start,
  /// and nothing past its end is read (ERROR_HANDLE_EOF). Null with pError
  /// (ERROR_INVALID_PARAMETER for a negative offset or a length below -1).
  static std::unique_ptr<TNtfsVolume> Open(std::string_view pPath, const TVolumeWindow& pWindow,
                                           TLastError& pError);

  /// The volume that lies in pWindow of the disk inside an image whose
  /// blocks are found through its tables (a dynamic VHD, a VHDX): every read
  /// goes through pDisk, which the volume keeps. pPath names it in messages.
  /// Null with ERROR_INVALID_PARAMETER for a negative offset or a length
  /// below -1.
  static std::unique_ptr<TNtfsVolume> Open(std::shared_ptr<const TDiskImage> pDisk,
                                           std::string pPath, const TVolumeWindow& pWindow,
                                           TLastError& pError);

  /// Wraps an open descriptor; with pOwnsDescriptor the destructor closes it.
  TNtfsVolume(int pDescriptor, std::string pPath, bool pOwnsDescriptor = true,
              TVolumeWindow pWindow = {}) noexcept;
  /// Reads through pDisk (see Open); Descriptor() is -1.
  TNtfsVolume(std::shared_ptr<const TDiskImage> pDisk, std::string pPath,
              TVolumeWindow pWindow) noexcept;
  ~TNtfsVolume();
  TNtfsVolume(const TNtfsVolume&) = delete;
  TNtfsVolume& operator=(const TNtfsVolume&) = delete;

  /// The descriptor the volume is read from; -1 for a volume read through
  /// an image's tables (Disk()).
  int Descriptor() const noexcept { return fDescriptor; }
  /// The disk image the volume is read through; nullptr when it is read
  /// from its descriptor.
  const std::shared_ptr<const TDiskImage>& Disk() const noexcept { return fDisk; }
  const std::string& Path() const noexcept { return fPath; }
  /// Where the volume lies in its file (offset 0, to the end: the whole file).
  const TVolumeWindow& Window() const noexcept { return fWindow; }
  /// Keeps pOwner alive as long as the volume (what the descriptor depends
  /// on, such as the attachment of a disk image). Call before sharing the
  /// volume.
  void SetKeepAlive(std::shared_ptr<const void> pOwner) noexcept { fKeepAlive = std::move(pOwner); }

  /// FSCTL_GET_NTFS_VOLUME_DATA: geometry from the boot sector, the valid
  /// data length from the $MFT's unnamed $DATA. Returns ERROR_SUCCESS, or
  /// ERROR_INVALID_FUNCTION (not an NTFS volume), ERROR_FILE_CORRUPT (the
  /// $MFT's own record cannot be used), an I/O error code.
  uint32_t GetNtfsVolumeData(TNtfsVolumeData& pData);

  /// The clusters no file uses: the bits of the volume's cluster bitmap
  /// (the unnamed $DATA of $Bitmap, record 6) that are clear, counted up to
  /// the volume's last cluster. Reads the whole bitmap (one bit per
  /// cluster, 32 MiB for a 1 TiB volume of 4 KiB clusters), so callers ask
  /// it on a worker and not with every volume-data query. Returns
  /// ERROR_SUCCESS, ERROR_FILE_CORRUPT when $Bitmap's record or its data
  /// cannot be used (also a bitmap shorter than the volume), else the codes
  /// of GetNtfsVolumeData. Blocking.
  uint32_t GetFreeClusters(int64_t& pFreeClusters);

  /// FSCTL_GET_RETRIEVAL_POINTERS of the $MFT from pStartingVcn: every extent
  /// of its unnamed $DATA (also the pieces in extension records named by its
  /// $ATTRIBUTE_LIST), each run checked to lie inside the volume. pExtents
  /// gets at most pMaxExtents extents; ERROR_MORE_DATA when more follow (the
  /// first pMaxExtents are given, as the Windows query does), ERROR_HANDLE_EOF
  /// when pStartingVcn lies beyond the $MFT, ERROR_INVALID_PARAMETER for a
  /// negative one, else the codes of GetNtfsVolumeData.
  uint32_t GetMftRetrievalPointers(int64_t pStartingVcn, size_t pMaxExtents,
                                   int64_t& pFirstVcn,
                                   std::vector<TRetrievalPointerExtent>& pExtents);
  /// The same answer written as RETRIEVAL_POINTERS_BUFFER into pOutput
  /// (ExtentCount, StartingVcn, then NextVcn/Lcn pairs); pBytesReturned is
  /// what was written. ERROR_INSUFFICIENT_BUFFER when not even the header and
  /// one extent fit (32 bytes).
  uint32_t GetMftRetrievalPointers(int64_t pStartingVcn, std::span<uint8_t> pOutput,
                                   size_t& pBytesReturned);

  /// FSCTL_GET_NTFS_FILE_RECORD: the highest record in use (by the $MFT's
  /// $BITMAP) at or below pRecordNumber, read through the $MFT's extents
  /// and fixed up. pOutput gets NTFS_FILE_RECORD_OUTPUT_BUFFER:
  /// FileReferenceNumber (the record number in the low 48 bits, its sequence
  /// number in the high 16), FileRecordLength, the record. ERROR_MORE_DATA
  /// (nothing useful written) when the record does not fit pOutput;
  /// ERROR_INVALID_PARAMETER for a negative number; ERROR_FILE_CORRUPT when
  /// the record found is torn or malformed (never a lower record in its
  /// place); else the codes of GetNtfsVolumeData. A number past the last
  /// record slot is answered for the last slot.
  uint32_t GetNtfsFileRecord(int64_t pRecordNumber, std::span<uint8_t> pOutput,
                             size_t& pBytesReturned);

  /// The highest record in use by the $MFT's $BITMAP at or below
  /// pRecordNumber (past the last slot: the last slot), from the bitmap
  /// alone: the record itself is not read, so a damaged or unreadable record
  /// is still found. ERROR_SUCCESS with pFound; ERROR_NOT_FOUND when no bit
  /// is set there; ERROR_FILE_CORRUPT when the bitmap lies past the end of
  /// the volume; ERROR_INVALID_PARAMETER for a negative number; else the
  /// codes of GetNtfsVolumeData. pFound is -1 on every failure.
  uint32_t FindRecordInUse(int64_t pRecordNumber, int64_t& pFound);

  /// How many of the pCount records from pFirst on the $MFT's $BITMAP marks
  /// in use (slots past the $MFT or its bitmap count as free). The codes of
  /// FindRecordInUse; pInUse is 0 on a failure.
  uint32_t CountRecordsInUse(int64_t pFirst, int64_t pCount, int64_t& pInUse);

  /// Reads record pRecordNumber as it is on disk (no fix-up, no bitmap test)
  /// into pRecord (one record size). ERROR_INVALID_PARAMETER outside the
  /// $MFT's slots; I/O codes. For tools and tests.
  uint32_t ReadRawFileRecord(int64_t pRecordNumber, std::vector<uint8_t>& pRecord);

  /// The $MFT's extents in file order (Vcn, Lcn, Length in clusters), after a
  /// successful structure read; empty otherwise.
  std::vector<TNtfsExtent> GetMftExtents();

  /// What is wrong with the volume when its structure could not be read
  /// (the queries answer ERROR_INVALID_FUNCTION or ERROR_FILE_CORRUPT), as a
  /// phrase for messages: "there is no NTFS boot sector at its start", "its
  /// $MFT starts at byte 16384, past the end of the volume (4096 bytes)";
  /// empty when the structure was read (or not tried yet) and after an I/O
  /// error (its code says it).
  std::string GetStructureFault();

  /// Reads pSize bytes at pOffset of the volume (from the window's start):
  /// ERROR_SUCCESS, ERROR_HANDLE_EOF when the volume or its window ends
  /// first, ERROR_INVALID_PARAMETER for a negative offset, or the read's
  /// code. What readers of file data map their clusters onto.
  uint32_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize) const noexcept;

private:
  struct TStructure;
  /// The structure (boot sector, $MFT extents, bitmap extents), read on the
  /// first call and kept; a failure is kept too (the volume does not change
  /// its kind). With pReload it is read again (the $MFT of a mounted volume
  /// grows); a reload that fails keeps the structure read before.
  uint32_t LoadStructure(std::shared_ptr<const TStructure>& pStructure, bool pReload = false);
  /// Reads the structure; on a failure pFault may say what is wrong.
  uint32_t ReadStructure(TStructure& pStructure, std::string& pFault) const;
  /// Bytes of the volume (its window, or the file from the window's start);
  /// -1 when a device does not say.
  int64_t VolumeLength() const noexcept;
  uint32_t ReadMftBytes(const TStructure& pStructure, int64_t pOffset, uint8_t* pBuffer,
                        size_t pSize) const;
  uint32_t ReadBitmapBytes(const TStructure& pStructure, int64_t pOffset, uint8_t* pBuffer,
                           size_t pSize) const;
  /// The highest bit set at or below pRecordNumber in the $MFT's bitmap of
  /// pStructure: ERROR_SUCCESS, ERROR_NOT_FOUND or the bitmap's read code.
  uint32_t FindInBitmap(const TStructure& pStructure, int64_t pRecordNumber, int64_t& pFound) const;

  const int fDescriptor;
  const std::shared_ptr<const TDiskImage> fDisk;
  const std::string fPath;
  const bool fOwnsDescriptor;
  const TVolumeWindow fWindow;
  std::shared_ptr<const void> fKeepAlive;
  std::mutex fLoadLock;
  std::shared_ptr<const TStructure> fStructure; // Guarded by fLoadLock; the object itself is immutable.
  uint32_t fLoadError = ERROR_SUCCESS;          // Guarded by fLoadLock.
  std::string fLoadFault;                       // Guarded by fLoadLock.
  bool fLoaded = false;                         // Guarded by fLoadLock.
};

/// The figures of the NTFS volume in the image file or block device pPath
/// (a whole volume, not a partitioned disk) as a mount of it would show
/// them: the size of its clusters and the part of them that is free
/// (TNtfsVolume::GetFreeClusters). The codes of Open, GetNtfsVolumeData and
/// GetFreeClusters. Blocking: reads the volume's cluster bitmap.
uint32_t GetNtfsVolumeSpace(std::string_view pPath, uint64_t& pTotalBytes, uint64_t& pFreeBytes);

// ---------------------------------------------------------------------------
// Overlapped reads

/// One asynchronous positional read, the counterpart of an OVERLAPPED
/// record: set Offset, Buffer and Length, issue it through an
/// IOverlappedReader, then wait for it. The buffer must stay valid until the
/// read completed.
struct TOverlappedRead {
  int64_t Offset = 0;
  uint8_t* Buffer = nullptr;
  uint32_t Length = 0;
  /// ERROR_IO_PENDING while in flight; then ERROR_SUCCESS, ERROR_HANDLE_EOF
  /// (the file ended before Length bytes: BytesTransferred tells how many
  /// came) or the code of the read error. Written by the completing side.
  std::atomic<uint32_t> Status{ERROR_SUCCESS};
  /// Bytes read; valid once Status is not ERROR_IO_PENDING.
  uint32_t BytesTransferred = 0;
  /// The errno of a failed read (0 otherwise), for the message.
  int Errno = 0;

  bool IsCompleted() const noexcept { return Status.load(std::memory_order_acquire) != ERROR_IO_PENDING; }
};

/// The kinds of overlapped readers.
enum class TOverlappedReaderKind : uint8_t {
  orkDefault,     ///< the faster kind on this machine (io_uring where it works)
  orkIoUring,     ///< io_uring (liburing)
  orkReadThreads, ///< a small pool of threads that pread
  /// io_uring, a read that the page cache can serve copied on the thread
  /// that issues it: for readers that run one per processor (a fill's
  /// parsers), where the kernel's workers would only take turns with them
  /// on the same processors and move the bytes to another cache.
  orkIoUringOnCaller,
};

/// Issues positional reads on one descriptor and completes them. Short
/// reads are continued until Length bytes or the end of the file. One thread
/// issues and waits (a reader belongs to the worker that reads); the
/// destructor waits for every read still in flight, so buffers are never
/// written after it returned.
class IOverlappedReader {
public:
  virtual ~IOverlappedReader() = default;
  /// Queues pRead (Status becomes ERROR_IO_PENDING). Returns ERROR_IO_PENDING,
  /// or the code of a failure to issue (then nothing is queued and Status
  /// holds that code). ERROR_INVALID_PARAMETER when pRead is in flight or has
  /// no buffer.
  virtual uint32_t Read(TOverlappedRead& pRead) = 0;
  /// Blocks until pRead completed (without limit: a device read ends with
  /// data or an error). Returns its Status. Reads not issued return at once.
  virtual uint32_t Wait(TOverlappedRead& pRead) = 0;
  /// Waits for every read in flight (the cancel of a reader that stops early).
  virtual void WaitAll() = 0;
  /// "io_uring" or "pread threads".
  virtual std::string_view KindName() const noexcept = 0;
};

/// A reader of pKind on pDescriptor (not owned; it must outlive the reader)
/// for up to pQueueDepth reads in flight. The io_uring kinds fall back
/// to read threads when io_uring cannot be set up here (kernel, seccomp);
/// the fallback is written to the debug log once. Offsets count from
/// pWindow's start and reads end (ERROR_HANDLE_EOF) at its end.
std::unique_ptr<IOverlappedReader> CreateOverlappedReader(int pDescriptor,
                                                          TOverlappedReaderKind pKind,
                                                          unsigned pQueueDepth,
                                                          TVolumeWindow pWindow = {});
/// A reader of pVolume's descriptor inside its window (of its disk image's
/// reads, on read threads, for a volume read through an image's tables).
std::unique_ptr<IOverlappedReader> CreateOverlappedReader(const TNtfsVolume& pVolume,
                                                          TOverlappedReaderKind pKind,
                                                          unsigned pQueueDepth);

} // namespace norvane
