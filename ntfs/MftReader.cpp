// The $MFT reader over overlapped reads, and the checks whether a path may be
// served from an index.
#include "ntfs/MftReader.h"

#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "ntfs/MftVolumeInformation.h"
#include "ntfs/detail/Prefetch.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/MemoryPages.h"
#include "platform/SystemInfo.h"
#include "platform/Threads.h"
#include "sources/filesystem/DriveInformation.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <sys/stat.h>

namespace norvane {

// ---------------------------------------------------------------------------
// TOverlappedBufferListItem

namespace {
constexpr std::align_val_t cReadBufferAlignment{4096};
} // namespace

void TOverlappedBufferListItem::TPageAlignedDelete::operator()(uint8_t* pBuffer) const noexcept {
  ::operator delete[](pBuffer, cReadBufferAlignment);
}

TOverlappedBufferListItem::TOverlappedBufferListItem(uint32_t pSize)
    : fFileRecordBuffer(static_cast<uint8_t*>(::operator new[](pSize, cReadBufferAlignment))),
      fBufferSize(pSize) {
  // Mapped in one request, not page by page as the first reads write it.
  PrefaultMemory(fFileRecordBuffer.get(), pSize);
  std::memset(fFileRecordBuffer.get(), 0, pSize); // no byte of a buffer is ever undefined
}

void TOverlappedBufferListItem::Read(IOverlappedReader& pReader, int64_t pVolumeOffset,
                                     uint32_t pBufferOffset, uint32_t pLength) {
  if (pBufferOffset > fBufferSize || pLength > fBufferSize - pBufferOffset)
    throw EInvalidOperation("TOverlappedBufferListItem.Read: the read does not fit the buffer.");
  if (fReadCount == fOverlapped.size())
    fOverlapped.push_back(std::make_unique<TOverlappedRead>());
  TOverlappedRead& read = *fOverlapped[fReadCount];
  read.Offset = pVolumeOffset;
  read.Buffer = fFileRecordBuffer.get() + pBufferOffset;
  read.Length = pLength;
  const uint32_t code = pReader.Read(read);
  if (code != ERROR_IO_PENDING)
    throw EOSErrorHelper::CreateFromLastError(
        TLastError{code, read.Errno},
        fmt::format("read of {} bytes at {}", pLength, pVolumeOffset));
  ++fReadCount;
}

void TOverlappedBufferListItem::WaitAndCheck(IOverlappedReader& pReader,
                                             std::vector<TByteRange>& pUnread) {
  for (size_t i = 0; i < fReadCount; ++i) {
    TOverlappedRead& read = *fOverlapped[i];
    const uint32_t code = pReader.Wait(read);
    if (code == ERROR_SUCCESS && read.BytesTransferred == read.Length)
      continue;
    const auto begin = static_cast<uint32_t>(read.Buffer - fFileRecordBuffer.get());
    if (code == ERROR_IO_DEVICE) {
      // A bad sector, or a device whose end comes before its size says:
      // what it holds is damage to count, not a reason to drop the volume.
      pUnread.push_back({begin, begin + read.Length, read.Offset});
      continue;
    }
    if (code != ERROR_SUCCESS && code != ERROR_HANDLE_EOF)
      throw EOSErrorHelper::CreateFromLastError(
          TLastError{code, read.Errno}, fmt::format("read of {} bytes at {} ({} read)", read.Length,
                                                    read.Offset, read.BytesTransferred));
    pUnread.push_back({begin + std::min(read.BytesTransferred, read.Length), begin + read.Length});
  }
}

void TOverlappedBufferListItem::WaitQuietly(IOverlappedReader& pReader) noexcept {
  for (size_t i = 0; i < fReadCount; ++i)
    pReader.Wait(*fOverlapped[i]);
}

void TOverlappedBufferListItem::Reset(int64_t pStartRecordNumber) noexcept {
  fInUse = false;
  fStartMftRecordNumber = pStartRecordNumber;
  fValidDataLength = 0;
  fReadCount = 0;
}

bool TOverlappedBufferListItem::IsCompleted() const noexcept {
  for (size_t i = 0; i < fReadCount; ++i)
    if (!fOverlapped[i]->IsCompleted())
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// TOverlappedBufferList

TOverlappedBufferList::TOverlappedBufferList(size_t pCount, uint32_t pBufferSize) {
  const size_t count = std::max<size_t>(pCount, 1);
  fItems.reserve(count);
  for (size_t i = 0; i < count; ++i)
    fItems.push_back(std::make_unique<TOverlappedBufferListItem>(pBufferSize));
}

// ---------------------------------------------------------------------------
// TBaseMftEnumerator

TBaseMftEnumerator::TBaseMftEnumerator(std::string pMountpoint)
    : fMountpoint(std::move(pMountpoint)) {
  fCurrentMftItemData.Reset();
}

int64_t TBaseMftEnumerator::GetCurrentMftRecordNumber() {
  return fCurrentBaseRecord != 0 ? fCurrentBaseRecord : fCurrentRecordNumberInMft;
}

int TBaseMftEnumerator::GetNumberOfHardlinks() {
  return fCurrentMftItemData.NumberOfHardlinks;
}

void TBaseMftEnumerator::GetMultiItemEntry(TMultiMftItemData& pItem) {
  pItem = fCurrentMftItemData;
}

void TBaseMftEnumerator::GetItemEntry(int pPosition, TMftItemData& pItem) {
  fCurrentMftItemData.GetItemEntry(pPosition, pItem);
}

TMftEntryAttributes TBaseMftEnumerator::GetMftEntryAttributes() {
  return fCurrentMftItemData.MftEntryAttributes;
}

TAttributes TBaseMftEnumerator::GetAttributes() const noexcept {
  return fCurrentMftItemData.MftCommonHardlinkData.Attributes;
}

void TBaseMftEnumerator::OpenBase() {
  fCurrentMftItemData.Reset();
  fCurrentMftItemData.MftUniqueHardlinkData.reserve(32);
  // Every scan queries the volume anew (the parsers of one fill share what
  // the first reader found).
  if (!fVolumeInformation) {
    TMftVolumeInformationCache::RemoveMftVolumeInformation(fMountpoint);
    fVolumeInformation = TMftVolumeInformationCache::GetMftVolumeInformation(fMountpoint);
  }
  const int64_t lastInUse = fVolumeInformation->GetLastMftRecordNumberInUse();
  if (fEndMftRecordNumber < 0 || fEndMftRecordNumber > lastInUse)
    fEndMftRecordNumber = lastInUse;
  if (fStartMftRecordNumber < 0 || fStartMftRecordNumber > fEndMftRecordNumber)
    fStartMftRecordNumber = 0;
}

bool TBaseMftEnumerator::ProcessRecord(uint8_t* pRecord, uint32_t pSize, int64_t pNumber) {
  fCurrentMftItemData.Reset();
  fCurrentRecordNumberInMft = pNumber;
  fCurrentBaseRecord = 0;
  // The few header fields needed here are read where they lie (a free slot
  // is the common case worth leaving early); the fix-up checks the rest.
  if (pSize < FILE_RECORD_HEADER::cSize || !std::equal(pRecord, pRecord + 4, "FILE")) {
    // Free slots carry a header too; one in use without it was overwritten.
    if (IsInUseByBitmap(pNumber))
      ++fSkippedRecords;
    return false;
  }
  // In use: flags neither 0 nor "directory" alone (the record layout's rule).
  const uint16_t flags = NtfsLE16(pRecord + 0x16);
  if (flags == 0 || flags == NTFS_RECORD_IS_DIRECTORY)
    return false;
  const std::span<uint8_t> record(pRecord, pSize);
  switch (ApplyNtfsFixup(record)) {
  case TNtfsRecordStatus::Valid:
    break;
  case TNtfsRecordStatus::Torn:
    ++fTornRecords; // a write that did not reach every sector: its contents are not to be trusted
    return false;
  default:
    ++fSkippedRecords;
    return false;
  }
  fCurrentBaseRecord = NtfsRecordNumberOf(NtfsLE64(pRecord + 0x20));
  // A valid header has its first attribute 8-byte aligned below the bytes in
  // use, so the type code lies inside the record.
  if (NtfsLE32(pRecord + NtfsLE16(pRecord + 0x14)) != cMftTypeStandardInformation)
    fCurrentMftItemData.MftEntryAttributes.Include(cMftTypeAttributeList); // an extension record
  const bool handled =
      fCurrentMftItemData.ProcessFileRecord(record, GetCurrentMftRecordNumber(), true);
  // Damage that leaves the record listed (one name of several, a size) costs
  // only what is damaged; the count tells of records left out. An extension
  // record's part is judged once merged with its base (MergedRecordLeftOut).
  if (fCurrentMftItemData.MalformedRecord &&
      !fCurrentMftItemData.MftEntryAttributes.Contains(cMftTypeAttributeList) &&
      (!handled || fCurrentMftItemData.NumberOfHardlinks <= 0))
    ++fSkippedRecords;
  return handled;
}

bool TBaseMftEnumerator::HasSufficientMemory(int64_t pRecordsInUse,
                                             uint64_t pAvailableBytes) noexcept {
  if (pRecordsInUse <= 0)
    return true;
  const uint64_t records = static_cast<uint64_t>(pRecordsInUse);
  if (records > UINT64_MAX / cMftIndexBytesPerRecord)
    return false;
  return records * cMftIndexBytesPerRecord <= pAvailableBytes;
}

bool TBaseMftEnumerator::HasSufficientMemory(const std::string& pDrive) {
  const int64_t entries =
      TMftVolumeInformationCache::GetMftVolumeInformation(pDrive)->GetLastMftRecordNumberInUse();
  const uint64_t available = TSystemInfo::AvailablePhysicalMemory();
  // Unknown free memory (no /proc/meminfo) does not stop an index.
  if (available == 0 || HasSufficientMemory(entries, available))
    return true;
  DebugLog(fmt::format("TBaseMftEnumerator.HasSufficientMemory : Not sufficient memory to fill the "
                       "MftRoot ({} MFT entries / {} Bytes memory available).",
                       entries, available));
  return false;
}

bool TBaseMftEnumerator::IsAllowed(const std::string& pPath,
                                   THierarchicalEnumeratorFlags pOptions) {
  // Backup semantics, neither legacy nor non-recursive reads.
  if ((pOptions.Bits() & 0x70) != 0x10)
    return false;
  const bool isVDisk = pPath.size() > cVDiskPrefix.size() &&
                       std::string_view(pPath).substr(0, cVDiskPrefix.size()) == cVDiskPrefix;
  if (!isVDisk) {
    // A volume root: a mount point of a whole file system.
    char resolved[PATH_MAX];
    struct stat status {};
    if (::realpath(pPath.c_str(), resolved) == nullptr || ::stat(resolved, &status) != 0)
      return false;
    const std::vector<TMountInfoEntry> mounts = ReadMountInfo();
    const TMountInfoEntry* mount = FindMountForPath(mounts, status.st_dev, resolved);
    if (mount == nullptr || mount->MountPoint != resolved || mount->Root != "/")
      return false;
    const TDriveType type = GetCachedDriveType(pPath);
    if (type != TDriveType::dtRemovable && type != TDriveType::dtFixed)
      return false;
    if (!IsNTFSDrive(pPath))
      return false;
  }
  TLastError error;
  std::shared_ptr<TNtfsVolume> volume = OpenVolumeHandle(pPath, error);
  TNtfsVolumeData data;
  if (!volume || volume->GetNtfsVolumeData(data) != ERROR_SUCCESS)
    return false;
  return HasSufficientMemory(pPath);
}

// ---------------------------------------------------------------------------
// TReadFileMftEnumerator

TReadFileMftEnumerator::TReadFileMftEnumerator(
    std::string pMountpoint, std::shared_ptr<ICancellationIndicator> pCancellationToken,
    TOverlappedReaderKind pReaderKind)
    : TBaseMftEnumerator(std::move(pMountpoint)), fCancellationToken(std::move(pCancellationToken)),
      fReaderKind(pReaderKind) {}

TReadFileMftEnumerator::~TReadFileMftEnumerator() {
  // The reads still in flight write into the ring: they end before it goes.
  if (fReader && fPendingOverlappedList)
    for (size_t i = 0; i < fPendingOverlappedList->Count(); ++i)
      (*fPendingOverlappedList)[i].WaitQuietly(*fReader);
  fReader.reset();
}

std::string_view TReadFileMftEnumerator::GetReaderKindName() const noexcept {
  return fReader ? fReader->KindName() : std::string_view();
}

size_t TReadFileMftEnumerator::RingSize(int64_t pTotalBytes, unsigned pProcessors) noexcept {
  const size_t byProcessors = std::clamp<size_t>(pProcessors, 2, 4);
  const size_t byBytes =
      static_cast<size_t>(std::max<int64_t>(pTotalBytes, 0) / cMftReadBufferSize) + 1;
  return std::min(byProcessors, byBytes);
}

void TReadFileMftEnumerator::Open() {
  fOpened = true;
  OpenBase();
  fCurrentMftRecordNumber = -1;
  fTotalMftBytesRead = 0;
  fTotalMftBytesProcessed = 0;
  fCurrentOverlappedBufferProcessed = 0;

  TLastError error;
  fDriveHandleOverlapped = OpenVolumeHandle(fMountpoint, error);
  if (!fDriveHandleOverlapped)
    throw EOSErrorHelper::CreateFromLastError(error, fMountpoint);
  // The geometry and extents come from this handle's own answers, so that
  // a failure is the volume's error and not the neutral defaults.
  TNtfsVolumeData data;
  if (const uint32_t code = fDriveHandleOverlapped->GetNtfsVolumeData(data);
      code != ERROR_SUCCESS) {
    if (const std::string fault = fDriveHandleOverlapped->GetStructureFault(); !fault.empty())
      throw EOSError(fmt::format("No readable NTFS volume in {}: {}.", fMountpoint, fault), code);
    throw EOSErrorHelper::CreateFromCodeAndText(code, fMountpoint);
  }
  fRecordSize = data.BytesPerFileRecordSegment;
  fClusterSize = data.BytesPerCluster;
  fRuns = fDriveHandleOverlapped->GetMftExtents();
  if (fEndMftRecordNumber < 0) {
    // The last record in use could not be found: the $MFT cannot be walked.
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_FILE_CORRUPT, fMountpoint);
  }
  fTotalBytes = (fEndMftRecordNumber + 1) * static_cast<int64_t>(fRecordSize);
  fTotalMftBytesProcessed = fStartMftRecordNumber * static_cast<int64_t>(fRecordSize);
  fTotalMftBytesRead = fTotalMftBytesProcessed;

  const auto processors = static_cast<unsigned>(ProcessorCount());
  const size_t ring = fRingSize > 0 ? fRingSize
                                    : RingSize(fTotalBytes - fTotalMftBytesRead, processors);
  fRingCount = ring;
  fReader =
      CreateOverlappedReader(*fDriveHandleOverlapped, fReaderKind, static_cast<unsigned>(ring) * 4);
  // A read on the caller's thread is copied there (an image of a virtual
  // disk is read by threads whatever the kind asked).
  fPrefetchRecords = !(fReaderKind == TOverlappedReaderKind::orkIoUringOnCaller &&
                       fReader->KindName() == "io_uring");
}

TOverlappedBufferList& TReadFileMftEnumerator::Ring() {
  // Made with the first read, on the thread that reads: a fill opens its
  // first parser's reader on the thread that then starts the parsers, and
  // faulting in its buffers there (a megabyte) delayed every parser.
  if (!fPendingOverlappedList)
    fPendingOverlappedList = std::make_unique<TOverlappedBufferList>(fRingCount);
  return *fPendingOverlappedList;
}

void TReadFileMftEnumerator::ScheduleReads() {
  // Reads go into the buffers after the last one scheduled, in ring order, so
  // the ring's current buffer is always the oldest read outstanding.
  TOverlappedBufferList& ring = Ring();
  while (!ring[fScheduleIndex].GetInUse() && fTotalMftBytesRead < fTotalBytes) {
    TOverlappedBufferListItem& item = ring[fScheduleIndex];
    item.Reset(fTotalMftBytesRead / fRecordSize);
    // Whole records only (the buffer size is a multiple of every record size).
    const int64_t chunk = std::min<int64_t>(item.GetBufferSize(), fTotalBytes - fTotalMftBytesRead);
    // One read per extent piece that the range covers.
    int64_t done = 0;
    while (done < chunk) {
      const int64_t position = fTotalMftBytesRead + done;
      const int64_t vcn = position / fClusterSize;
      auto extent = std::upper_bound(fRuns.begin(), fRuns.end(), vcn,
                                     [](int64_t v, const TNtfsExtent& e) { return v < e.Vcn; });
      if (extent == fRuns.begin())
        throw EOSErrorHelper::CreateFromCodeAndText(ERROR_FILE_CORRUPT, fMountpoint);
      --extent;
      const int64_t extentEnd = (extent->Vcn + extent->Length) * fClusterSize;
      if (position >= extentEnd || extent->IsSparse())
        throw EOSErrorHelper::CreateFromCodeAndText(ERROR_FILE_CORRUPT, fMountpoint);
      const int64_t piece = std::min(chunk - done, extentEnd - position);
      const int64_t volumeOffset =
          extent->Lcn * fClusterSize + (position - extent->Vcn * fClusterSize);
      item.Read(*fReader, volumeOffset, static_cast<uint32_t>(done), static_cast<uint32_t>(piece));
      done += piece;
    }
    item.SetValidDataLength(chunk);
    item.SetInUse(true);
    fTotalMftBytesRead += chunk;
    fScheduleIndex = (fScheduleIndex + 1) % ring.Count();
  }
}

void TReadFileMftEnumerator::PrefetchRecord(const uint8_t* pRecord) const noexcept {
  // The kernel wrote the buffer on another processor; the parse reads the
  // header and the attributes at the start of a record and the fix-up the
  // end of each sector. A record in use seldom fills more than its first
  // half.
  constexpr uint32_t cLine = 64;
  for (uint32_t offset = 0; offset < fRecordSize / 2; offset += cLine)
    detail::PrefetchLine(pRecord + offset);
  for (uint32_t end = cMftUpdateSequenceStride - 2; end < fRecordSize;
       end += cMftUpdateSequenceStride)
    detail::PrefetchLine(pRecord + end);
}

bool TReadFileMftEnumerator::IsInUseByBitmap(int64_t pNumber) {
  int64_t inUse = 0;
  return fDriveHandleOverlapped &&
         fDriveHandleOverlapped->CountRecordsInUse(pNumber, 1, inUse) == ERROR_SUCCESS && inUse == 1;
}

void TReadFileMftEnumerator::RereadFailedRanges(
    TOverlappedBufferListItem& pItem, std::vector<TOverlappedBufferListItem::TByteRange>& pUnread) {
  std::vector<TOverlappedBufferListItem::TByteRange> still;
  for (const auto& range : pUnread) {
    if (range.FailedVolumeOffset < 0) {
      still.push_back(range);
      continue;
    }
    // Whole records inside the range (a read piece starts and ends on a
    // record boundary, as the ring's buffers hold whole records).
    for (uint32_t at = range.Begin; at < range.End;) {
      const uint32_t length = std::min(fRecordSize - at % fRecordSize, range.End - at);
      const int64_t offset = range.FailedVolumeOffset + (at - range.Begin);
      if (fDriveHandleOverlapped->ReadAt(offset, pItem.GetBuffer() + at, length) != ERROR_SUCCESS)
        still.push_back({at, at + length, -1});
      at += length;
    }
  }
  pUnread.swap(still);
}

void TReadFileMftEnumerator::DropUnreadRecords(
    TOverlappedBufferListItem& pItem,
    const std::vector<TOverlappedBufferListItem::TByteRange>& pUnread) {
  // Whole records: one that the end of a piece cuts through is lost as well.
  const int64_t records = pItem.GetValidDataLength() / fRecordSize;
  std::vector<std::pair<int64_t, int64_t>> lost; // [first, end) record indexes in the buffer
  for (const auto& range : pUnread) {
    const int64_t first = range.Begin / fRecordSize;
    const int64_t end =
        std::min<int64_t>((int64_t{range.End} + fRecordSize - 1) / fRecordSize, records);
    if (first < end)
      lost.emplace_back(first, end);
  }
  std::sort(lost.begin(), lost.end());
  int64_t covered = 0; // records below this index are cleared already
  for (const auto& [first, end] : lost) {
    const int64_t from = std::max(first, covered);
    if (from >= end)
      continue;
    covered = end;
    // Cleared to free records (a header whose flags say not in use), so that
    // none is parsed nor counted a second time as a slot without a header.
    std::memset(pItem.GetBuffer() + from * fRecordSize, 0,
                static_cast<size_t>((end - from) * fRecordSize));
    for (int64_t r = from; r < end; ++r)
      std::memcpy(pItem.GetBuffer() + r * fRecordSize, "FILE", 4);
    const int64_t number = pItem.GetStartMftRecordNumber() + from;
    int64_t inUse = 0;
    // Without the bitmap every slot lost counts.
    if (const uint32_t code = fDriveHandleOverlapped->CountRecordsInUse(number, end - from, inUse);
        code != ERROR_SUCCESS)
      inUse = end - from;
    // The first loss is logged; the fill reports the total.
    if (fUnreadRecords == 0 && inUse > 0)
      DebugLog(
          fmt::format("TReadFileMftEnumerator({}): the volume ends inside its $MFT or cannot be "
                      "read there: records {} to {} cannot be read ({} of them in use)",
                      fMountpoint, number, number + (end - from) - 1, inUse));
    fUnreadRecords += inUse;
  }
}

uint8_t* TReadFileMftEnumerator::NextBufferRecordBytes() {
  TOverlappedBufferList& ring = Ring();
  TOverlappedBufferListItem* item = &ring.Current();
  fCurrentBufferLength = 0;
  // The current buffer is used up: free it and read ahead into it.
  if (fCurrentOverlappedBufferProcessed > 0) {
    item->SetInUse(false);
    ring.MoveNext();
  }
  ScheduleReads();
  item = &ring.Current();
  if (!item->GetInUse())
    return nullptr; // nothing more was requested
  fUnread.clear();
  item->WaitAndCheck(*fReader, fUnread);
  if (!fUnread.empty()) {
    RereadFailedRanges(*item, fUnread);
    DropUnreadRecords(*item, fUnread);
  }
  fCurrentMftRecordNumber = item->GetStartMftRecordNumber();
  fCurrentOverlappedBufferProcessed = fRecordSize;
  fCurrentBuffer = item->GetBuffer();
  fCurrentBufferLength = item->GetValidDataLength();
  return item->GetBuffer();
}

std::pair<int64_t, int64_t> TReadFileMftEnumerator::OpenRecords() {
  if (!fOpened)
    Open();
  return {fStartMftRecordNumber, fEndMftRecordNumber + 1};
}

void TReadFileMftEnumerator::SetRange(int64_t pFirst, int64_t pEnd) {
  if (!fOpened)
    Open();
  // Every buffer was handed out: the current one (the last, used up) is
  // freed, and the one after it takes the first read.
  TOverlappedBufferList& ring = Ring();
  if (ring.Current().GetInUse()) {
    ring.Current().SetInUse(false);
    ring.MoveNext();
  }
  fCurrentBufferLength = 0;
  fCurrentOverlappedBufferProcessed = 0;
  fTotalMftBytesProcessed = pFirst * static_cast<int64_t>(fRecordSize);
  fTotalMftBytesRead = fTotalMftBytesProcessed;
  fTotalBytes = pEnd * static_cast<int64_t>(fRecordSize);
  fCurrentMftRecordNumber = pFirst - 1;
  ScheduleReads();
}

bool TReadFileMftEnumerator::Next() {
  if (!fOpened) {
    Open();
    ScheduleReads();
  }
  while (fTotalMftBytesProcessed < fTotalBytes) {
    uint8_t* record = NextRecordBytes();
    if (record == nullptr)
      break;
    fTotalMftBytesProcessed += fRecordSize;
    if (ProcessRecord(record, fRecordSize, fCurrentMftRecordNumber)) {
      ++fRecordsHandedOut;
      return true;
    }
    if (fCancellationToken && fCancellationToken->IsCancellationRequested())
      break;
  }
  fCurrentMftItemData.Reset();
  return false;
}

} // namespace norvane
