// Data streams of file records read through the volume (MftDataStream.h).
#include "ntfs/MftDataStream.h"

#include "foundation/Streams.h"
#include "ntfs/MftVolumeInformation.h"
#include "ntfs/detail/NtfsStreamReader.h"
#include "platform/Exceptions.h"
#include "platform/NtfsVolume.h"

#include <fmt/format.h>
#include <map>
#include <new>
#include <vector>

namespace norvane {

namespace {

/// An attribute list longer than NTFS writes (256 KiB) is read as corrupt
/// rather than allocated.
constexpr int64_t kMaxAttributeListSize = 256 * 1024;

// Never returns, which lets callers treat the code after it as the good path. The code travels
// beside the text so a handler can tell a missing stream from a corrupt one without parsing the
// message.
[[noreturn]] void Raise(const std::string& pPath, uint32_t pCode, std::string_view pReason) {
  throw EOSError(fmt::format("The file \"{}\" cannot be read from its volume: {}", pPath, pReason),
                 pCode);
}

/// The stream name as the little-endian UTF-16 bytes an attribute holds.
std::string NameBytes(std::string_view pName) {
  std::string bytes;
  // The low byte goes first: "A" (U+0041) becomes 41 00. A character beyond U+FFFF takes two
  // units, so four bytes. An empty name gives no bytes and so matches only an attribute without a
  // name.
  for (const char16_t unit : Utf8ToUtf16(pName)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The comparison is exact, so names differing only in case do not match. Sizes are compared first
// because std::equal walks pWanted for as long as pName lasts. The cast matters where char is
// signed: byte 0xE9 would otherwise compare as 233 against -23.
bool NameMatches(std::span<const uint8_t> pName, const std::string& pWanted) {
  return pName.size() == pWanted.size() &&
         std::equal(pName.begin(), pName.end(), pWanted.begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// NameFits() is tested before NameBytes() so that a name length taken from a damaged record is
// checked before its bytes are used.
bool IsWantedData(const TNtfsAttribute& pAttribute, const std::string& pWanted) {
  return pAttribute.Type == NTFS_ATTR_DATA && pAttribute.NameFits() &&
         NameMatches(pAttribute.NameBytes(), pWanted);
}

/// Reads record pNumber fixed up, in use, and (with pBase >= 0) an
/// extension record of pBase, else a base record; raises otherwise.
std::vector<uint8_t> ReadRecord(TNtfsVolume& pVolume, int64_t pNumber, int64_t pBase,
                                const std::string& pPath) {
  std::vector<uint8_t> record;
  if (const uint32_t code = pVolume.ReadRawFileRecord(pNumber, record); code != ERROR_SUCCESS) {
    // A number outside the $MFT is reported as a file that is not there; other codes from the
    // volume pass through unchanged.
    if (code == ERROR_INVALID_PARAMETER)
      Raise(pPath, ERROR_FILE_NOT_FOUND, fmt::format("record {} lies outside the $MFT", pNumber));
    Raise(pPath, code,
          fmt::format("record {} cannot be read: {}", pNumber, GetSystemErrorMessage(code)));
  }
  // The fixup has to come before any field is used: on disk NTFS replaces the last two bytes of
  // each sector with a check value, and the real bytes must be put back first. The failing cases
  // need no break, since Raise does not return.
  switch (ApplyNtfsFixup(record)) {
  case TNtfsRecordStatus::Valid:
    break;
  case TNtfsRecordStatus::Torn:
    Raise(pPath, ERROR_FILE_CORRUPT, fmt::format("record {} is torn", pNumber));
  case TNtfsRecordStatus::NotFile:
  case TNtfsRecordStatus::Malformed:
    Raise(pPath, ERROR_FILE_CORRUPT, fmt::format("record {} is not a valid file record", pNumber));
  }
  TNtfsRecordHeader header;
  ReadNtfsRecordHeader(record, header);
  // Tested before the base reference, because a freed record can still carry the header and
  // attributes of a deleted file.
  if (!header.IsInUse())
    Raise(pPath, ERROR_FILE_NOT_FOUND, fmt::format("record {} is not in use", pNumber));
  if (pBase < 0 && header.BaseFileRecord != 0)
    Raise(pPath, ERROR_FILE_NOT_FOUND,
          fmt::format("record {} is an extension record, not a file's own", pNumber));
  // Guards against a stale list entry whose record now serves another file; its clusters would
  // otherwise be mixed into this stream.
  if (pBase >= 0 && header.BaseRecordNumber() != pBase)
    Raise(pPath, ERROR_FILE_CORRUPT,
          fmt::format("record {} named by the attribute list belongs to another file", pNumber));
  return record;
}

} // namespace

TMftDataStream::TMftDataStream(std::shared_ptr<TNtfsVolume> pVolume, std::string pPath,
                               std::unique_ptr<detail::TNtfsStreamReader> pReader,
                               size_t pRecordCount)
    : fVolume(std::move(pVolume)), fPath(std::move(pPath)), fReader(std::move(pReader)),
      fRecordCount(pRecordCount) {}

// Defined here because the header only forward-declares TNtfsStreamReader, and unique_ptr needs
// the complete type to delete it.
TMftDataStream::~TMftDataStream() = default;

std::unique_ptr<TMftDataStream> TMftDataStream::Open(std::shared_ptr<TNtfsVolume> pVolume,
                                                     int64_t pRecordNumber,
                                                     std::string_view pStreamName,
                                                     std::string pPath) {
  if (!pVolume)
    Raise(pPath, ERROR_INVALID_PARAMETER, "no volume");
  TNtfsVolumeData volumeData;
  if (const uint32_t code = pVolume->GetNtfsVolumeData(volumeData); code != ERROR_SUCCESS)
    Raise(pPath, code, GetSystemErrorMessage(code));
  if (pRecordNumber < 0)
    Raise(pPath, ERROR_FILE_NOT_FOUND, "the file has no record");
  // The stream keeps the volume alive for the reads.
  TNtfsVolume* const volumePointer = pVolume.get();
  TNtfsVolume& volume = *volumePointer;
  // Captures the raw pointer because pVolume is moved into the stream at the end while the reader
  // keeps this callback. In the stream, fVolume is declared before fReader, so the reader is
  // destroyed first.
  const detail::TNtfsVolumeRead read = [volumePointer](int64_t pOffset, void* pBuffer,
                                                       size_t pSize) {
    return volumePointer->ReadAt(pOffset, pBuffer, pSize);
  };
  const std::string wanted = NameBytes(pStreamName);
  const std::string streamText = pStreamName.empty()
                                     ? std::string("unnamed data stream")
                                     : fmt::format("data stream named \"{}\"", pStreamName);

  const std::vector<uint8_t> base = ReadRecord(volume, pRecordNumber, -1, pPath);
  std::vector<TNtfsAttribute> pieces;
  TNtfsAttribute list;
  bool hasList = false;
  {
    TNtfsAttributeWalk walk(base);
    for (TNtfsAttribute attribute; walk.Next(attribute);) {
      if (attribute.Type == NTFS_ATTR_ATTRIBUTE_LIST && attribute.NameLength == 0) {
        list = attribute;
        hasList = true;
      } else if (IsWantedData(attribute, wanted)) {
        pieces.push_back(attribute);
      }
    }
    // The loop ends on damage as well as at the last attribute, so pieces and list count only
    // after this check.
    if (walk.Malformed())
      Raise(pPath, ERROR_FILE_CORRUPT,
            fmt::format("the attributes of record {} do not hold together", pRecordNumber));
  }

  // With an attribute list every piece is found through it: the list names
  // the record and the instance of each, the base record's own included.
  std::map<int64_t, std::vector<uint8_t>> extensions;
  // Holds for a record without an attribute list, where all pieces lie in the base record; the
  // list branch replaces it.
  size_t records = pieces.empty() ? 0 : 1;
  if (hasList) {
    std::vector<uint8_t> value;
    if (!list.NonResident) {
      std::span<const uint8_t> resident;
      if (!list.ResidentValue(resident))
        Raise(pPath, ERROR_FILE_CORRUPT, "its attribute list lies outside its attribute");
      value.assign(resident.begin(), resident.end());
    } else {
      // A non-resident list is itself stored in clusters, so the layout and reader that serve file
      // data read it too, given the list as a single piece.
      detail::TNtfsStreamLayout layout;
      detail::TNtfsLayoutFault fault;
      if (!detail::BuildNtfsStreamLayout(std::span<const TNtfsAttribute>(&list, 1),
                                         volumeData.BytesPerCluster, volumeData.TotalClusters,
                                         layout, fault))
        Raise(pPath, ERROR_FILE_CORRUPT, fmt::format("its attribute list: {}", fault.Reason));
      // Checked before the resize, as the size comes from disk: 262,144 bytes still pass, 262,145
      // do not.
      if (layout.DataSize > kMaxAttributeListSize || layout.CompressionUnitClusters != 0)
        Raise(pPath, ERROR_FILE_CORRUPT, "its attribute list is not one NTFS writes");
      value.resize(static_cast<size_t>(layout.DataSize));
      detail::TNtfsStreamReader reader(std::move(layout), read);
      size_t got = 0;
      // A short read without an error code counts as corruption, since decoding would otherwise
      // run over the zeros left by resize.
      if (const uint32_t code = reader.Read(0, value.data(), value.size(), got);
          code != ERROR_SUCCESS || got != value.size())
        Raise(
            pPath, code == ERROR_SUCCESS ? ERROR_FILE_CORRUPT : code,
            fmt::format("its attribute list cannot be read: {}",
                        GetSystemErrorMessage(code == ERROR_SUCCESS ? ERROR_FILE_CORRUPT : code)));
    }
    std::vector<TNtfsAttributeListEntry> entries;
    if (!DecodeNtfsAttributeList(value, entries))
      Raise(pPath, ERROR_FILE_CORRUPT, "its attribute list does not hold together");
    // The base record's pieces are named by the list again, so keeping the earlier ones would
    // enter them twice.
    pieces.clear();
    std::vector<int64_t> used;
    for (const TNtfsAttributeListEntry& entry : entries) {
      if (entry.Type != NTFS_ATTR_DATA || !NameMatches(entry.NameBytes, wanted))
        continue;
      // A file reference also carries a sequence number in its upper 16 bits; only the record
      // number is used here.
      const int64_t number = NtfsRecordNumberOf(entry.FileReference);
      const std::vector<uint8_t>* record = &base;
      if (number != pRecordNumber) {
        // Each extension record is read and checked once, even when several entries name it. The
        // map outlives the loop, so the records stay in memory until the layout is built.
        auto known = extensions.find(number);
        if (known == extensions.end())
          known =
              extensions.emplace(number, ReadRecord(volume, number, pRecordNumber, pPath)).first;
        record = &known->second;
      }
      // Counts distinct records: entries in records 40, 40 and 57 give 2.
      if (std::find(used.begin(), used.end(), number) == used.end())
        used.push_back(number);
      bool found = false;
      TNtfsAttributeWalk walk(*record);
      for (TNtfsAttribute attribute; walk.Next(attribute);) {
        if (!IsWantedData(attribute, wanted) || attribute.AttributeId != entry.AttributeId)
          continue;
        int64_t lowest = 0;
        // A non-resident piece must start at the cluster the list gives for it. On a mismatch the
        // break leaves found false, which raises below; a resident piece has no starting cluster
        // to compare.
        if (attribute.NonResident && (!attribute.LowestVcn(lowest) || lowest != entry.LowestVcn))
          break;
        pieces.push_back(attribute);
        found = true;
        break;
      }
      if (!found)
        Raise(
            pPath, ERROR_FILE_CORRUPT,
            fmt::format("its attribute list names a piece of its data that record {} does not hold",
                        number));
    }
    records = used.size();
  }
  // Reached with or without a list, so a missing stream gets the same error either way.
  if (pieces.empty())
    Raise(pPath, ERROR_FILE_NOT_FOUND, fmt::format("it has no {}", streamText));

  detail::TNtfsStreamLayout layout;
  detail::TNtfsLayoutFault fault;
  if (!detail::BuildNtfsStreamLayout(pieces, volumeData.BytesPerCluster, volumeData.TotalClusters,
                                     layout, fault))
    Raise(pPath, fault.Code, fault.Reason);
  auto reader = std::make_unique<detail::TNtfsStreamReader>(std::move(layout), read);
  // The constructor is private, so make_unique cannot call it. pPath is moved only here, after the
  // last Raise that needs it.
  return std::unique_ptr<TMftDataStream>(
      new TMftDataStream(std::move(pVolume), std::move(pPath), std::move(reader), records));
}

bool TMftDataStream::GetSize(int64_t& pSize, TLastError& pError) const noexcept {
  pSize = fReader->Size();
  pError = {};
  return true;
}

int64_t TMftDataStream::ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                               TLastError& pError) const noexcept {
  // Held for the whole read, including volume access, so one slow read delays the other threads
  // using this stream.
  std::lock_guard lock(fLock);
  size_t read = 0;
  uint32_t code;
  try {
    code = fReader->Read(pOffset, static_cast<uint8_t*>(pBuffer), pSize, read);
  } catch (const std::bad_alloc&) {
    // The function is noexcept, so an exception leaving it would end the process.
    code = ERROR_NOT_ENOUGH_MEMORY; // a compression unit's buffers
  }
  // On failure the count is dropped, though part of pBuffer may have been written. pError is set
  // only on this path.
  if (code != ERROR_SUCCESS) {
    pError = TLastError::FromCode(code);
    return -1;
  }
  return static_cast<int64_t>(read);
}

int64_t TMftDataStream::Size() const noexcept {
  return fReader->Size();
}

bool TMftDataStream::IsResident() const noexcept {
  return fReader->Layout().Resident;
}

bool TMftDataStream::IsCompressed() const noexcept {
  return fReader->Layout().CompressionUnitClusters != 0;
}

bool TMftDataStream::HasHoles() const noexcept {
  return fReader->Layout().HasHoles();
}

size_t TMftDataStream::RunCount() const noexcept {
  return fReader->Layout().Extents.size();
}

std::unique_ptr<TMftDataStream> OpenMftDataStream(const std::string& pDrive, int64_t pRecordNumber,
                                                  std::string_view pStreamName, std::string pPath) {
  // The root's path ends with its delimiter; the volume is named without it.
  std::string drive = pDrive;
  // "C:/" becomes "C:". The size test keeps a lone "/" from becoming an empty name.
  while (drive.size() > 1 && drive.back() == '/')
    drive.pop_back();
  std::shared_ptr<TNtfsVolume> volume =
      TMftVolumeInformationCache::GetMftVolumeInformation(drive)->GetVolume();
  // Without a volume held by the index, one is opened for this stream alone and is released with
  // it.
  if (!volume) {
    TLastError error;
    volume = OpenVolumeHandle(drive, error);
    if (!volume)
      Raise(pPath, error.Code, error.Message());
  }
  return TMftDataStream::Open(std::move(volume), pRecordNumber, pStreamName, std::move(pPath));
}

} // namespace norvane
