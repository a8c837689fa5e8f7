// The $MFT reader: walks the whole $MFT of one NTFS volume in file order with
// 256 KB overlapped reads into a small ring of buffers (the disk works on the
// next buffers while the current one is parsed) and hands out every record in
// use as a parsed TMultiMftItemData. Every read is checked for its status and
// length (records past the end of a volume cut short, and those a device
// error leaves unreadable, are counted and the rest is read; any other read
// error ends the read with EOSError); records whose update sequence does not
// match (torn), whose bytes do not hold together, or that the $MFT's bitmap
// marks in use without a record header are skipped and counted. The full fill of an index root is its only user; the
// same base decides whether a path may be served from an index at all.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"
#include "ntfs/MftRecords.h"
#include "platform/NtfsVolume.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

class IMftVolumeInformation;

/// The size of one overlapped read and of one ring buffer.
inline constexpr uint32_t cMftReadBufferSize = 0x40000;
/// Bytes of memory one $MFT record in use costs an index while it fills: a
/// filled index holds about 61 bytes per entry, names included (norvane-find
/// --stats over 100,000 files), and a fill needs room beyond that for longer
/// names, hard links and the records it keeps until their extension records
/// come. The memory check of a fill uses it.
inline constexpr uint64_t cMftIndexBytesPerRecord = 128;

/// One ring buffer: a contiguous range of the $MFT's bytes, filled by one
/// overlapped read per extent piece it covers (one, unless the range crosses
/// an extent boundary), so a record never straddles two buffers. Belongs to
/// the reader's thread.
class TOverlappedBufferListItem {
public:
  explicit TOverlappedBufferListItem(uint32_t pSize = cMftReadBufferSize);
  TOverlappedBufferListItem(const TOverlappedBufferListItem&) = delete;
  TOverlappedBufferListItem& operator=(const TOverlappedBufferListItem&) = delete;

  uint8_t* GetBuffer() noexcept { return fFileRecordBuffer.get(); }
  uint32_t GetBufferSize() const noexcept { return fBufferSize; }
  /// Issues a read of pLength bytes at pVolumeOffset into the buffer from
  /// pBufferOffset. Raises EOSError with the system text when the read
  /// cannot be issued, EInvalidOperation when it does not fit the buffer.
  void Read(IOverlappedReader& pReader, int64_t pVolumeOffset, uint32_t pBufferOffset,
            uint32_t pLength);
  /// Bytes [Begin, End) of the buffer; a range that a device error left
  /// unread says where it lies on the volume, so that it can be read again
  /// in smaller pieces.
  struct TByteRange {
    uint32_t Begin = 0;
    uint32_t End = 0;
    int64_t FailedVolumeOffset = -1; // the volume offset of Begin after a device error
  };
  /// Waits for the buffer's reads and checks each. A read that the end of
  /// the volume cut short (ERROR_HANDLE_EOF: an image or partition that ends
  /// inside its $MFT) adds the bytes it did not bring to pUnread, and so
  /// does a read that failed with a device error (EIO: a bad sector, a
  /// medium that ends early), with FailedVolumeOffset set; any other failure
  /// raises EOSError with the read's code.
  void WaitAndCheck(IOverlappedReader& pReader, std::vector<TByteRange>& pUnread);
  /// Waits for the buffer's reads without checking them (teardown).
  void WaitQuietly(IOverlappedReader& pReader) noexcept;
  void SetInUse(bool pInUse) noexcept { fInUse = pInUse; }
  bool GetInUse() const noexcept { return fInUse; }
  /// In use false, start record number set, valid length 0, no reads.
  void Reset(int64_t pStartRecordNumber) noexcept;
  /// Every read of the buffer completed.
  bool IsCompleted() const noexcept;
  int64_t GetStartMftRecordNumber() const noexcept { return fStartMftRecordNumber; }
  int64_t GetValidDataLength() const noexcept { return fValidDataLength; }
  void SetValidDataLength(int64_t pLength) noexcept { fValidDataLength = pLength; }

private:
  struct TPageAlignedDelete {
    void operator()(uint8_t* pBuffer) const noexcept;
  };
  // Page-aligned: the kernel's copy out of the page cache into a buffer
  // that starts off a cache-line boundary was measured three times slower.
  std::unique_ptr<uint8_t[], TPageAlignedDelete> fFileRecordBuffer;
  uint32_t fBufferSize = 0;
  std::vector<std::unique_ptr<TOverlappedRead>> fOverlapped; // the reads issued
  size_t fReadCount = 0;                                     // of fOverlapped in use
  int64_t fStartMftRecordNumber = 0;
  int64_t fValidDataLength = 0;
  bool fInUse = false;
};

/// A fixed ring of buffers with one current position. Reader thread only.
class TOverlappedBufferList {
public:
  explicit TOverlappedBufferList(size_t pCount, uint32_t pBufferSize = cMftReadBufferSize);
  size_t Count() const noexcept { return fItems.size(); }
  TOverlappedBufferListItem& Current() noexcept { return *fItems[fCurrent]; }
  /// Advances the current position, wrapping around.
  void MoveNext() noexcept { fCurrent = (fCurrent + 1) % fItems.size(); }
  TOverlappedBufferListItem& operator[](size_t pIndex) noexcept { return *fItems[pIndex]; }

private:
  std::vector<std::unique_ptr<TOverlappedBufferListItem>> fItems;
  size_t fCurrent = 0;
};

/// Walks the records of a volume. One thread.
class IMftEnumerator {
public:
  virtual ~IMftEnumerator() = default;
  /// Advances to the next record in use; false at the end or after
  /// cancellation. Raises EOSError when the volume cannot be read.
  virtual bool Next() = 0;
  /// The current record's base record when it is an extension record, else
  /// its own number (its position in the $MFT).
  virtual int64_t GetCurrentMftRecordNumber() = 0;
  /// Names in the current record.
  virtual int GetNumberOfHardlinks() = 0;
  /// A copy of the current record's data.
  virtual void GetMultiItemEntry(TMultiMftItemData& pItem) = 0;
  /// TMultiMftItemData::GetItemEntry of the current record.
  virtual void GetItemEntry(int pPosition, TMftItemData& pItem) = 0;
  virtual TMftEntryAttributes GetMftEntryAttributes() = 0;
  /// The mount point (or volume path) read.
  virtual const std::string& GetDrive() const noexcept = 0;
};

/// What the readers share, and the class checks of the directory enumerators.
class TBaseMftEnumerator : public IMftEnumerator {
public:
  /// pMountpoint: a mount point, "vdisk:" path, image or device.
  explicit TBaseMftEnumerator(std::string pMountpoint);

  int64_t GetCurrentMftRecordNumber() override;
  int GetNumberOfHardlinks() override;
  void GetMultiItemEntry(TMultiMftItemData& pItem) override;
  void GetItemEntry(int pPosition, TMftItemData& pItem) override;
  TMftEntryAttributes GetMftEntryAttributes() override;
  const std::string& GetDrive() const noexcept override { return fMountpoint; }
  /// The current record's attributes.
  TAttributes GetAttributes() const noexcept;
  /// GetItemEntry that moves the name out of the current record (each name
  /// taken once; the record's name is then unspecified).
  void TakeItemEntry(int pPosition, TMftItemData& pItem) {
    fCurrentMftItemData.TakeItemEntry(pPosition, pItem);
  }

  /// The current record as parsed (valid after Next answered true).
  const TMultiMftItemData& GetCurrentItem() const noexcept { return fCurrentMftItemData; }

  /// Records in use skipped because their update sequence did not match.
  int64_t GetTornRecordCount() const noexcept { return fTornRecords; }
  /// Records in use left out because their header or attributes did not
  /// hold together. A damaged record that is still listed (a name of
  /// several unreadable, a size out of range) is not counted; an extension
  /// record is judged with its base (MergedRecordLeftOut).
  int64_t GetSkippedRecordCount() const noexcept { return fSkippedRecords; }
  /// Records in use (by the $MFT's bitmap) that could not be read because
  /// the volume ends before the $MFT does or the device failed to read them;
  /// the records before and after them are still read.
  int64_t GetUnreadRecordCount() const noexcept { return fUnreadRecords; }
  /// Records handed out by Next.
  int64_t GetRecordsHandedOut() const noexcept { return fRecordsHandedOut; }

  /// Whether the machine has the memory to index the volume of pDrive: the
  /// records in use times cMftIndexBytesPerRecord must not exceed the
  /// memory available (MemAvailable); no fixed cap. Writes a debugger line
  /// when it fails. Blocking (reads the volume's last record in use).
  static bool HasSufficientMemory(const std::string& pDrive);
  /// The pure rule of HasSufficientMemory.
  static bool HasSufficientMemory(int64_t pRecordsInUse, uint64_t pAvailableBytes) noexcept;
  /// Whether pPath may be served from an index: the flags say backup
  /// semantics without legacy or non-recursive reads, the path is a volume
  /// root (a mount point of an NTFS volume, or a "vdisk:" path) on a fixed
  /// or removable drive, its $MFT can be read and HasSufficientMemory.
  static bool IsAllowed(const std::string& pPath, THierarchicalEnumeratorFlags pOptions);

protected:
  /// Base part of the open: fresh volume information, the record range.
  void OpenBase();
  /// Parses the record at pRecord (one record size, in a read buffer; fixed
  /// up in place) as record pNumber. True when it is a record in use that
  /// holds a handled attribute; torn and malformed records are counted, and
  /// so is a slot without a record header (zeroed, overwritten) that
  /// IsInUseByBitmap says is in use.
  bool ProcessRecord(uint8_t* pRecord, uint32_t pSize, int64_t pNumber);
  /// Whether the $MFT's bitmap marks record pNumber in use; false where the
  /// bitmap cannot be read (a free slot then tells itself apart by its own
  /// header, and one without a header cannot be told from a free one).
  virtual bool IsInUseByBitmap(int64_t pNumber) { return (void)pNumber, false; }

  std::shared_ptr<IMftVolumeInformation> fVolumeInformation;
  const std::string fMountpoint;
  int64_t fStartMftRecordNumber = -1;
  int64_t fEndMftRecordNumber = -1;
  int64_t fCurrentRecordNumberInMft = -1; // position of the current record
  TMultiMftItemData fCurrentMftItemData;
  int64_t fTornRecords = 0;
  int64_t fSkippedRecords = 0;
  int64_t fUnreadRecords = 0;
  int64_t fRecordsHandedOut = 0;
  int64_t fCurrentBaseRecord = 0; // base record of the current record, 0 for a base record
};

/// The reader over overlapped reads of the raw volume. Created with nothing
/// open; the first Next opens the volume. Used once, by one thread. The
/// destructor waits for the reads still in flight.
class TReadFileMftEnumerator final : public TBaseMftEnumerator {
public:
  TReadFileMftEnumerator(std::string pMountpoint,
                         std::shared_ptr<ICancellationIndicator> pCancellationToken,
                         TOverlappedReaderKind pReaderKind = TOverlappedReaderKind::orkDefault);
  ~TReadFileMftEnumerator() override;

  bool Next() override;

  /// Opens the volume now (Next does it on its first call): the records
  /// it would walk, first and one past the last. Raises as Next.
  std::pair<int64_t, int64_t> OpenRecords();
  /// Before the first Next: a ring of pCount buffers instead of what
  /// RingSize says (a parser of a fill in ranges, one of several readers,
  /// needs one buffer parsed and one read ahead).
  void SetRingSize(size_t pCount) noexcept { fRingSize = pCount; }
  /// Before the first Next: takes pInformation (that of an open reader of
  /// the same volume: its record range, bitmap) instead of querying the
  /// volume anew.
  void ShareVolumeInformation(std::shared_ptr<IMftVolumeInformation> pInformation) noexcept {
    fVolumeInformation = std::move(pInformation);
  }
  /// The volume's information (after the volume was opened).
  const std::shared_ptr<IMftVolumeInformation>& GetVolumeInformation() const noexcept {
    return fVolumeInformation;
  }
  /// Walks the records [pFirst, pEnd) from the next Next on (opening the
  /// volume first when it is not open), reads of the range scheduled at
  /// once; only once everything before was handed out (Next answered
  /// false). The counts go on adding up. Raises as Next.
  void SetRange(int64_t pFirst, int64_t pEnd);

  /// Bytes of the $MFT requested and parsed so far.
  int64_t GetTotalMftBytesRead() const noexcept { return fTotalMftBytesRead; }
  int64_t GetTotalMftBytesProcessed() const noexcept { return fTotalMftBytesProcessed; }
  /// The number of ring buffers (after the first Next).
  size_t GetBufferCount() const noexcept {
    return fPendingOverlappedList ? fPendingOverlappedList->Count() : 0;
  }
  /// The kind of reads used ("io_uring", "pread threads"; after the first Next).
  std::string_view GetReaderKindName() const noexcept;

  /// The ring size for an $MFT of pTotalBytes on pProcessors processors:
  /// min(clamp(processors, 2, 4), T div 256 KB + 1).
  static size_t RingSize(int64_t pTotalBytes, unsigned pProcessors) noexcept;

private:
  void Open();
  // The ring of buffers, made on the first call.
  TOverlappedBufferList& Ring();
  // Issues the reads of every free buffer from the ring's current one on.
  void ScheduleReads();
  // The next record's bytes, or null when everything is handed out.
  uint8_t* NextRecordBytes() {
    // Within the current buffer the next record is its next slot.
    if (fCurrentOverlappedBufferProcessed > 0 &&
        fCurrentOverlappedBufferProcessed < fCurrentBufferLength) {
      uint8_t* record = fCurrentBuffer + fCurrentOverlappedBufferProcessed;
      ++fCurrentMftRecordNumber;
      fCurrentOverlappedBufferProcessed += fRecordSize;
      if (fPrefetchRecords && fCurrentOverlappedBufferProcessed + fRecordSize <= fCurrentBufferLength)
        PrefetchRecord(record + fRecordSize);
      return record;
    }
    return NextBufferRecordBytes();
  }
  // NextRecordBytes at the end of a buffer: frees it, reads ahead into it
  // and waits for the next one; its first record.
  uint8_t* NextBufferRecordBytes();
  bool IsInUseByBitmap(int64_t pNumber) override;
  // Reads the ranges of pUnread that a device error left unread again, one
  // record at a time, and keeps in pUnread only what still cannot be read,
  // so that one bad sector loses its records and not a whole buffer's.
  void RereadFailedRanges(TOverlappedBufferListItem& pItem,
                          std::vector<TOverlappedBufferListItem::TByteRange>& pUnread);
  // Clears the records of pItem that pUnread touches, so that none is parsed
  // from what an earlier read left in the buffer, and counts those in use.
  void DropUnreadRecords(TOverlappedBufferListItem& pItem,
                         const std::vector<TOverlappedBufferListItem::TByteRange>& pUnread);
  // Asks the processor for the bytes of the record after the one handed out.
  void PrefetchRecord(const uint8_t* pRecord) const noexcept;

  std::shared_ptr<ICancellationIndicator> fCancellationToken;
  const TOverlappedReaderKind fReaderKind;
  std::shared_ptr<TNtfsVolume> fDriveHandleOverlapped;
  std::unique_ptr<TOverlappedBufferList> fPendingOverlappedList;
  // Declared after the ring so that it is destroyed first: its destructor
  // waits for the reads that still write into the ring's buffers.
  std::unique_ptr<IOverlappedReader> fReader;
  std::vector<TNtfsExtent> fRuns; // the $MFT's extents (VCN, LCN, clusters)
  uint32_t fRecordSize = 0;
  uint32_t fClusterSize = 0;
  int64_t fTotalBytes = 0; // (last record in use + 1) x record size
  int64_t fTotalMftBytesRead = 0;
  int64_t fTotalMftBytesProcessed = 0;
  int64_t fCurrentMftRecordNumber = -1;
  int64_t fCurrentOverlappedBufferProcessed = 0;
  // The ring's current buffer and its valid bytes while its records are
  // handed out (length 0 otherwise), so that a record inside it is handed
  // out without a look at the ring.
  uint8_t* fCurrentBuffer = nullptr;
  int64_t fCurrentBufferLength = 0;
  size_t fScheduleIndex = 0; // the ring buffer that takes the next read
  size_t fRingSize = 0;      // 0: RingSize's
  size_t fRingCount = 0;     // the buffers of the ring, decided by the open
  std::vector<TOverlappedBufferListItem::TByteRange> fUnread; // of the current buffer
  bool fOpened = false;
  // Whether the records are prefetched as they are handed out: only where
  // another thread copies them into the ring (on the parsing thread's own
  // copies they are in its cache already, and the prefetches cost a
  // record about as much as the rest of the reader's work on it).
  bool fPrefetchRecords = true;
};

/// Whether a record merged from its base and extension records is left out
/// for damage: a part of it was malformed and no name could be read.
inline bool MergedRecordLeftOut(const TMultiMftItemData& pMerged) noexcept {
  return pMerged.MalformedRecord && pMerged.NumberOfHardlinks <= 0;
}

} // namespace norvane
