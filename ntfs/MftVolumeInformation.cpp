// Volume information of the index: lazily read geometry, last record in use,
// $MFT extents and single-record reads, through platform/NtfsVolume.
#include "ntfs/MftVolumeInformation.h"

#include "foundation/Exceptions.h"
#include "ntfs/VirtualDisk.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/NtfsVolume.h"
#include "sources/filesystem/DriveInformation.h"

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unordered_map>

namespace norvane {

namespace {

// The answers when the volume cannot be queried.
constexpr int64_t kDefaultValidDataLength = 0;
// Must not be zero: GetLastMftRecordNumberInUse divides by the stored record size even after a
// failed query.
constexpr uint32_t kDefaultRecordSize = 1024;
constexpr uint32_t kDefaultClusterSize = 4096;
constexpr uint32_t kDefaultSectorSize = 512;
// A record query never needs more than a record of 64 KiB and its header;
// the doubling loop stops there.
constexpr size_t kMaxRecordBuffer = 65536 + 4096;

// Matches the prefix without regard to case in the path, so "VDISK:/x.img" gives "/x.img". The
// result is a view into the caller's text. Callers compare its size with the original's: a shorter
// result means the prefix was there.
std::string_view StripVDisk(std::string_view pPath) {
  if (pPath.size() >= cVDiskPrefix.size() &&
      std::equal(cVDiskPrefix.begin(), cVDiskPrefix.end(), pPath.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return pPath.substr(cVDiskPrefix.size());
  return pPath;
}

std::string CacheKey(const std::string& pDrive) {
  std::string key = pDrive;
  // "/mnt/data//" becomes "/mnt/data", while the length test keeps "/" from becoming an empty key.
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

} // namespace

std::string GetVolumeFilePath(std::string_view pPath, TLastError& pError) {
  pError = {};
  const std::string_view stripped = StripVDisk(pPath);
  const bool isVDisk = stripped.size() != pPath.size();
  std::string path(stripped);
  if (path.empty()) {
    pError = TLastError::FromCode(ERROR_INVALID_PARAMETER);
    return {};
  }
  // stat follows symbolic links, so a link to an image or a device counts as its target.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    pError = TLastError::FromErrno(errno);
    return {};
  }
  if (S_ISBLK(status.st_mode) || S_ISREG(status.st_mode))
    return path;
  // After "vdisk:" the path must name the image or device itself, so a folder is refused there
  // rather than looked up in the mount table.
  if (isVDisk || !S_ISDIR(status.st_mode)) {
    pError = TLastError::FromCode(ERROR_INVALID_PARAMETER);
    return {};
  }
  // A folder: the source of the mount that holds it.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    pError = TLastError::FromErrno(errno);
    return {};
  }
  const std::vector<TMountInfoEntry> mounts = ReadMountInfo();
  const TMountInfoEntry* mount = FindMountForPath(mounts, status.st_dev, resolved);
  // Sources such as "tmpfs" or "server:/share" do not begin with "/" and name no local file that
  // could be opened as a volume.
  if (mount == nullptr || mount->Source.empty() || mount->Source.front() != '/') {
    pError = TLastError::FromCode(ERROR_INVALID_DRIVE);
    return {};
  }
  return mount->Source;
}

std::shared_ptr<TNtfsVolume> OpenVolumeHandle(std::string_view pPath, TLastError& pError) {
  // An image may hold partitions, whose volumes are read through their
  // offsets, and a VHD or VHDX holds its disk in blocks of its own.
  if (StripVDisk(pPath).size() != pPath.size())
    if (std::optional<TVirtualDiskPath> split = SplitVirtualDiskPath(
            std::string(cVDiskPrefix) + std::string(StripVDisk(pPath))))
      return OpenVirtualDiskVolume(split->VolumeRoot, pError);
  // Reached without the prefix, and also with it when the path does not split into an image and a
  // partition; the file is then opened as one volume.
  const std::string file = GetVolumeFilePath(pPath, pError);
  if (file.empty())
    return nullptr;
  std::unique_ptr<TNtfsVolume> volume = TNtfsVolume::Open(file, pError);
  return std::shared_ptr<TNtfsVolume>(std::move(volume));
}

// ---------------------------------------------------------------------------
// TMftVolumeInformation

TMftVolumeInformation::TMftVolumeInformation(std::string pDrive) : fDrive(std::move(pDrive)) {
  // Tests the member, because pDrive has already been moved from.
  if (fDrive.empty())
    throw EInvalidArgumentValue("The parameter pDrive of TVolumeInformation.Create must not be empty.");
}

TMftVolumeInformation::~TMftVolumeInformation() = default;

// The caller must hold fLock, and the mutex is not recursive, so code that already holds it has to
// come here and not through GetVolume. The returned pointer shares ownership: a volume in use
// stays open even when this object goes away.
std::shared_ptr<TNtfsVolume> TMftVolumeInformation::VolumeLocked() {
  // An open that failed is not retried: the queries then answer as failed.
  if (!fOpenTried) {
    // Set before the open, so that even an exception from it does not lead to a second try.
    fOpenTried = true;
    // fOpenError is kept beyond the log line: GetMftDataRuns raises it on later calls.
    fDriveHandleSequential = OpenVolumeHandle(fDrive, fOpenError);
    if (!fDriveHandleSequential)
      DebugLog(fmt::format("TMftVolumeInformation({}): the volume cannot be opened: {}", fDrive,
                           fOpenError.Message()));
  }
  return fDriveHandleSequential;
}

std::shared_ptr<TNtfsVolume> TMftVolumeInformation::GetVolume() {
  std::lock_guard lock(fLock);
  return VolumeLocked();
}

// Sets all five values together in either branch. Callers rely on this when they test one of them
// and then dereference another.
void TMftVolumeInformation::QueryVolumeData() {
  TNtfsVolumeData data;
  std::shared_ptr<TNtfsVolume> volume = VolumeLocked();
  if (volume && volume->GetNtfsVolumeData(data) == ERROR_SUCCESS) {
    fMftValidDataLength = data.MftValidDataLength;
    fBytesPerFileRecordSegment = data.BytesPerFileRecordSegment;
    fBytesPerCluster = data.BytesPerCluster;
    fBytesPerSector = data.BytesPerSector;
    // A count of slots, not the highest number: 262144 bytes in records of 1024 give 256, for
    // records 0 to 255.
    fLastMftRecordNumber = data.MftValidDataLength / data.BytesPerFileRecordSegment;
  } else {
    // The defaults are stored like real values, so the getters that test their field first do not
    // query again. They also replace values from an earlier successful query.
    fMftValidDataLength = kDefaultValidDataLength;
    fBytesPerFileRecordSegment = kDefaultRecordSize;
    fBytesPerCluster = kDefaultClusterSize;
    fBytesPerSector = kDefaultSectorSize;
    fLastMftRecordNumber = 0;
  }
}

int64_t TMftVolumeInformation::GetMftValidDataLength() {
  std::lock_guard lock(fLock);
  if (!fMftValidDataLength)
    QueryVolumeData();
  return *fMftValidDataLength;
}

uint32_t TMftVolumeInformation::GetBytesPerFileRecordSegment() {
  std::lock_guard lock(fLock);
  if (!fBytesPerFileRecordSegment)
    QueryVolumeData();
  return *fBytesPerFileRecordSegment;
}

uint32_t TMftVolumeInformation::GetBytesPerCluster() {
  std::lock_guard lock(fLock);
  if (!fBytesPerCluster)
    QueryVolumeData();
  return *fBytesPerCluster;
}

uint32_t TMftVolumeInformation::GetBytesPerSector() {
  std::lock_guard lock(fLock);
  if (!fBytesPerSector)
    QueryVolumeData();
  return *fBytesPerSector;
}

int64_t TMftVolumeInformation::GetLastMftRecordNumber() {
  std::lock_guard lock(fLock);
  // Queries on each call, so growth of the $MFT shows. The sizes the other getters return are
  // refreshed with it, but the kept last record in use is not.
  QueryVolumeData();
  return *fLastMftRecordNumber;
}

int64_t TMftVolumeInformation::GetLastMftRecordNumberInUse() {
  std::lock_guard lock(fLock);
  if (fLastMftRecordNumberInUse)
    return *fLastMftRecordNumberInUse;
  if (!fMftValidDataLength)
    QueryVolumeData();
  // Slots are numbered from 0: 262144 / 1024 - 1 = 255. A length of 0, the default after a failed
  // query, gives -1 and ends in the return below.
  const int64_t highest = *fMftValidDataLength / *fBytesPerFileRecordSegment - 1;
  std::shared_ptr<TNtfsVolume> volume = VolumeLocked();
  if (!volume || highest < 0)
    return -1;
  // From the $MFT's bitmap, not from the record: a damaged last record is
  // the reader's to count, like any other, and must not hide the volume.
  int64_t found = -1;
  if (const uint32_t code = volume->FindRecordInUse(highest, found); code != ERROR_SUCCESS) {
    // Without a usable bitmap every slot is walked; free ones tell
    // themselves apart by their own header.
    DebugLog(
        fmt::format("TMftVolumeInformation({}): the $MFT's bitmap cannot be used ({}); the last "
                    "record in use is taken as the last slot, {}",
                    fDrive, GetSystemErrorMessage(code), highest));
    // Too high a number costs extra reads, whereas too low a one would lose records.
    found = highest;
  }
  // Kept in both cases, so a bitmap that failed once is not asked again.
  fLastMftRecordNumberInUse = found;
  return found;
}

TDataRuns TMftVolumeInformation::GetMftDataRuns() {
  std::lock_guard lock(fLock);
  if (fMftDataRuns)
    return *fMftDataRuns;
  std::shared_ptr<TNtfsVolume> volume = VolumeLocked();
  if (!volume)
    throw EOSErrorHelper::CreateFromLastError(fOpenError, fDrive + "$mft");
  // A small first guess, doubled to 64, 128 and so on until the whole extent list fits. Each try
  // starts again at cluster 0, so the last answer is complete and nothing has to be joined.
  std::vector<uint8_t> buffer(32);
  size_t returned = 0;
  uint32_t code;
  while ((code = volume->GetMftRetrievalPointers(0, buffer, returned)) == ERROR_MORE_DATA)
    buffer.resize(buffer.size() * 2);
  if (code != ERROR_SUCCESS)
    throw EOSErrorHelper::CreateFromCodeAndText(code, fDrive);
  const uint32_t count = NtfsLE32(buffer.data());
  TDataRuns runs;
  // An extent holds its first cluster on the volume and the file cluster that follows it, not its
  // length. The length is the difference to the previous end: from start 0, next values of 64 and
  // 96 give runs of 64 and 32 clusters.
  int64_t previous = static_cast<int64_t>(NtfsLE64(buffer.data() + 8));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* extent = buffer.data() + cRetrievalPointersHeaderSize + i * cRetrievalPointersExtentSize;
    const int64_t nextVcn = static_cast<int64_t>(NtfsLE64(extent));
    const int64_t lcn = static_cast<int64_t>(NtfsLE64(extent + 8));
    runs.Add(lcn, nextVcn - previous);
    previous = nextVcn;
  }
  // Stored only once the list is complete; after an exception the next call maps the $MFT again.
  fMftDataRuns = runs;
  return runs;
}

void TMftVolumeInformation::ReadMftItemData(TMftItemData& pItem, int64_t pRecordNumber) {
  std::shared_ptr<TNtfsVolume> volume;
  uint32_t recordSize;
  {
    // The lock covers only the record size and the volume pointer. The read below runs without it,
    // so a slow disk does not hold up the other getters.
    std::lock_guard lock(fLock);
    if (!fBytesPerFileRecordSegment)
      QueryVolumeData();
    recordSize = *fBytesPerFileRecordSegment;
    volume = VolumeLocked();
  }
  if (!volume || pRecordNumber < 0)
    return;
  // The 16 extra bytes leave room for the output header before the record. The size limit is
  // tested before each doubling, so the last buffer may exceed it: 1040 grows to 66560, still
  // below 69632, and then to 133120.
  std::vector<uint8_t> buffer(recordSize + 16);
  size_t returned = 0;
  uint32_t code;
  while ((code = volume->GetNtfsFileRecord(pRecordNumber, buffer, returned)) == ERROR_MORE_DATA &&
         buffer.size() < kMaxRecordBuffer)
    buffer.resize(buffer.size() * 2);
  // The header must be complete before its fields are read; this also keeps the subtraction in the
  // length test from wrapping below zero.
  if (code != ERROR_SUCCESS || returned < cFileRecordOutputHeaderSize)
    return;
  // The volume answers the highest record in use at or below the number: a
  // free record is answered by a lower one, which must not stand in for it.
  if (NtfsRecordNumberOf(NtfsLE64(buffer.data())) != pRecordNumber)
    return;
  const uint32_t length = NtfsLE32(buffer.data() + 8);
  if (length > returned - cFileRecordOutputHeaderSize)
    return;
  const std::span<const uint8_t> record(buffer.data() + cFileRecordOutputHeaderSize, length);
  if (!FILE_RECORD_HEADER::IsExistingFileRecord(record))
    return;
  // Parsed into a local item, so that a record that fails to parse leaves pItem as it was.
  TMultiMftItemData item;
  item.Reset();
  if (!item.ProcessFileRecord(record, pRecordNumber, false))
    return;
  item.GetItemEntry(item.GetFirstNonDOSNamePosition(), pItem);
}

// ---------------------------------------------------------------------------
// TMftVolumeInformationCache

namespace {

struct TVolumeCache {
  std::mutex Lock;
  std::unordered_map<std::string, std::shared_ptr<IMftVolumeInformation>> Entries; // Guarded by Lock.
};

TVolumeCache& Cache() {
  static TVolumeCache* cache = new TVolumeCache(); // lives to the end of the program
  return *cache;
}

} // namespace

std::shared_ptr<IMftVolumeInformation>
TMftVolumeInformationCache::GetMftVolumeInformation(const std::string& pDrive) {
  const std::string key = CacheKey(pDrive);
  TVolumeCache& cache = Cache();
  // Held over both lookup and insertion, so that two threads asking for one drive get the same
  // object. Creating it opens nothing, which keeps the wait short.
  std::lock_guard lock(cache.Lock);
  auto found = cache.Entries.find(key);
  if (found != cache.Entries.end())
    return found->second;
  // Gets the drive as written, not the trimmed key, so the first caller's spelling is what
  // GetDrive answers to later ones. An empty drive throws here, before anything is cached.
  auto created = std::make_shared<TMftVolumeInformation>(pDrive);
  cache.Entries.emplace(key, created);
  return created;
}

void TMftVolumeInformationCache::RemoveMftVolumeInformation(const std::string& pDrive) {
  // Must be declared before the lock guard: locals are destroyed in reverse order, so the mutex is
  // free again when the object goes. Callers that still hold the object keep it alive.
  std::shared_ptr<IMftVolumeInformation> removed; // released outside the lock
  TVolumeCache& cache = Cache();
  std::lock_guard lock(cache.Lock);
  auto found = cache.Entries.find(CacheKey(pDrive));
  if (found != cache.Entries.end()) {
    removed = std::move(found->second);
    cache.Entries.erase(found);
  }
}

} // namespace norvane
