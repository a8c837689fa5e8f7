// The containers of disk images, read as the published format descriptions
// of VHD (footer, dynamic header, block allocation table) and VHDX (file
// identifier, headers, region table, metadata, block allocation table) lay
// them out. Every structure is checked before a read relies on it, so that a
// cut, damaged or crafted image gives a message and never a read outside
// the file.
#include "platform/DiskImage.h"

#include "platform/FileSystem.h"
#include "platform/detail/DiskBytes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace detail {

namespace {

std::array<uint32_t, 256> CrcTable(uint32_t pPolynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? pPolynomial ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

uint32_t Crc(const std::array<uint32_t, 256>& pTable, const uint8_t* pData, size_t pSize) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < pSize; ++i)
    crc = pTable[(crc ^ pData[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

} // namespace

uint32_t Crc32(const uint8_t* pData, size_t pSize) noexcept {
  static const std::array<uint32_t, 256> table = CrcTable(0xEDB88320u);
  return Crc(table, pData, pSize);
}

uint32_t Crc32c(const uint8_t* pData, size_t pSize) noexcept {
  static const std::array<uint32_t, 256> table = CrcTable(0x82F63B78u);
  return Crc(table, pData, pSize);
}

} // namespace detail

namespace {

using detail::BE32;
using detail::BE64;
using detail::Crc32c;
using detail::GuidAt;
using detail::LE16;
using detail::LE32;
using detail::LE64;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
// No disk of either format is larger; a size beyond this is a damaged field,
// and keeping below it keeps every offset computed from it inside int64_t.
constexpr int64_t kMaxDiskLength = 64 * kMiB * kMiB;

constexpr size_t kVhdFooterSize = 512;
constexpr size_t kVhdHeaderSize = 1024;
constexpr uint32_t kVhdUnallocated = 0xFFFFFFFFu;
constexpr uint32_t kVhdFixed = 2;
constexpr uint32_t kVhdDynamic = 3;
constexpr uint32_t kVhdDifferencing = 4;

constexpr std::array<int64_t, 2> kVhdxHeaderOffsets = {64 * kKiB, 128 * kKiB};
constexpr std::array<int64_t, 2> kVhdxRegionTableOffsets = {192 * kKiB, 256 * kKiB};
constexpr size_t kVhdxHeaderSize = 4 * kKiB;
constexpr size_t kVhdxTableSize = 64 * kKiB; // the region table and the metadata table
constexpr uint32_t kVhdxMaxTableEntries = 2047;

constexpr TGuid kVhdxBatRegion{"{2DC27766-F623-4200-9D64-115E9BFD4A08}"};
constexpr TGuid kVhdxMetadataRegion{"{8B7CA206-4790-4B9A-B8FE-575F050F886E}"};
constexpr TGuid kVhdxFileParameters{"{CAA16737-FA36-4D43-B3B6-33F0AA44E76B}"};
constexpr TGuid kVhdxVirtualDiskSize{"{2FA54224-CD1B-4876-B211-5DBED83BF4B8}"};
constexpr TGuid kVhdxLogicalSectorSize{"{8141BF1D-A96F-4709-BA47-F233A8FAAB5F}"};
// Known, and needed by a reader that writes or follows a parent only.
constexpr TGuid kVhdxVirtualDiskId{"{BECA12AB-B2E6-4523-93EF-C309E000C746}"};
constexpr TGuid kVhdxPhysicalSectorSize{"{CDA348C7-445D-4471-9CC9-E9885251C556}"};
constexpr TGuid kVhdxParentLocator{"{A8D35F2D-B30B-454D-ABF7-D3D84834AB0C}"};

// The states of a payload block's entry.
constexpr uint64_t kVhdxNotPresent = 0;
constexpr uint64_t kVhdxUndefined = 1;
constexpr uint64_t kVhdxZero = 2;
constexpr uint64_t kVhdxUnmapped = 3;
constexpr uint64_t kVhdxFullyPresent = 6;
constexpr uint64_t kVhdxPartiallyPresent = 7;

TDiskLayoutResult Corrupt(std::string pMessage) {
  return {ERROR_FILE_CORRUPT, std::move(pMessage)};
}

TDiskLayoutResult NotSupported(std::string pMessage) {
  return {ERROR_NOT_SUPPORTED, std::move(pMessage)};
}

// Reads pSize bytes at pOffset, which the caller has checked to lie inside
// the file: an end of file there means the file shrank or lied about its size.
TDiskLayoutResult ReadPart(const TDiskReadFunction& pRead, int64_t pOffset, void* pBuffer,
                           size_t pSize, std::string_view pWhat) {
  const uint32_t code = pRead(pOffset, pBuffer, pSize);
  if (code == ERROR_SUCCESS)
    return {};
  if (code == ERROR_HANDLE_EOF)
    return Corrupt(fmt::format("The {} at byte {} lies past the end of the file.", pWhat, pOffset));
  return {code, fmt::format("The {} at byte {} cannot be read: {}", pWhat, pOffset,
                            GetSystemErrorMessage(code))};
}

bool Fits(int64_t pOffset, uint64_t pSize, int64_t pFileLength) {
  return pOffset >= 0 && pOffset <= pFileLength &&
         pSize <= static_cast<uint64_t>(pFileLength - pOffset);
}

bool IsPowerOfTwo(uint64_t pValue) {
  return pValue != 0 && (pValue & (pValue - 1)) == 0;
}

// The VHD checksum: the one's complement of the byte sum without the field.
bool VhdChecksumHolds(const uint8_t* pData, size_t pSize, size_t pField) {
  uint32_t sum = 0;
  for (size_t i = 0; i < pSize; ++i)
    if (i < pField || i >= pField + 4)
      sum += pData[i];
  return ~sum == BE32(pData + pField);
}

bool IsVhdFooter(const uint8_t* pFooter) {
  return std::memcmp(pFooter, "conectix", 8) == 0;
}

} // namespace

/// The readers of each container; friends of TDiskImage in all but name.
class TDiskImageReaders {
public:
  static TDiskLayoutResult OpenVhd(TDiskImage& pImage, const uint8_t* pFooter, int64_t pFileLength);
  static TDiskLayoutResult OpenDynamicVhd(TDiskImage& pImage, const uint8_t* pFooter,
                                          int64_t pFileLength);
  static TDiskLayoutResult OpenVhdx(TDiskImage& pImage, int64_t pFileLength);
};

TDiskLayoutResult TDiskImageReaders::OpenVhd(TDiskImage& pImage, const uint8_t* pFooter,
                                             int64_t pFileLength) {
  const uint32_t type = BE32(pFooter + 60);
  const uint64_t size = BE64(pFooter + 48);
  switch (type) {
  case kVhdFixed:
    if (size > static_cast<uint64_t>(pFileLength) - kVhdFooterSize)
      return Corrupt(fmt::format("The fixed VHD claims a disk of {} bytes in a file of {} bytes.",
                                 size, pFileLength));
    pImage.fFormat = TDiskImageFormat::difFixedVhd;
    pImage.fLength = static_cast<int64_t>(size);
    return {};
  case kVhdDynamic:
    return OpenDynamicVhd(pImage, pFooter, pFileLength);
  case kVhdDifferencing:
    return NotSupported("The VHD is a differencing image, which holds only the changes to a "
                        "parent image; such images are not read.");
  default:
    return Corrupt(fmt::format("The VHD footer names the unknown disk type {}.", type));
  }
}

TDiskLayoutResult TDiskImageReaders::OpenDynamicVhd(TDiskImage& pImage, const uint8_t* pFooter,
                                                    int64_t pFileLength) {
  const uint64_t size = BE64(pFooter + 48);
  if (size > static_cast<uint64_t>(kMaxDiskLength))
    return Corrupt(fmt::format("The VHD claims a disk of {} bytes, more than any VHD holds.", size));
  const uint64_t headerOffset = BE64(pFooter + 16);
  if (headerOffset > static_cast<uint64_t>(pFileLength) ||
      !Fits(static_cast<int64_t>(headerOffset), kVhdHeaderSize, pFileLength))
    return Corrupt(fmt::format("The VHD's dynamic header at byte {} lies past the end of the file "
                               "of {} bytes.",
                               headerOffset, pFileLength));
  std::array<uint8_t, kVhdHeaderSize> header{};
  if (TDiskLayoutResult read = ReadPart(pImage.fRead, static_cast<int64_t>(headerOffset),
                                        header.data(), header.size(), "VHD dynamic header");
      !read.Succeeded())
    return read;
  if (std::memcmp(header.data(), "cxsparse", 8) != 0)
    return Corrupt(fmt::format("There is no VHD dynamic header at byte {}.", headerOffset));
  if (!VhdChecksumHolds(header.data(), header.size(), 36))
    return Corrupt("The VHD dynamic header fails its checksum.");
  const uint64_t tableOffset = BE64(&header[16]);
  const uint32_t maxEntries = BE32(&header[28]);
  const uint32_t blockSize = BE32(&header[32]);
  if (!IsPowerOfTwo(blockSize) || blockSize < 512 || blockSize > 256 * kMiB)
    return Corrupt(fmt::format("The VHD dynamic header names blocks of {} bytes.", blockSize));
  const uint64_t blocks = (size + blockSize - 1) / blockSize;
  if (blocks > maxEntries)
    return Corrupt(fmt::format("The VHD's block table has {} entries; a disk of {} bytes needs {}.",
                               maxEntries, size, blocks));
  if (tableOffset > static_cast<uint64_t>(pFileLength) ||
      !Fits(static_cast<int64_t>(tableOffset), blocks * 4, pFileLength))
    return Corrupt(fmt::format("The VHD's block table at byte {} lies past the end of the file of "
                               "{} bytes.",
                               tableOffset, pFileLength));
  std::vector<uint8_t> table(static_cast<size_t>(blocks) * 4);
  if (TDiskLayoutResult read = ReadPart(pImage.fRead, static_cast<int64_t>(tableOffset),
                                        table.data(), table.size(), "VHD block table");
      !read.Succeeded())
    return read;
  // Each block starts with the bitmap of its sectors, padded to whole
  // sectors; the data follows it.
  const int64_t bitmapBytes = ((blockSize / 512 + 7) / 8 + 511) / 512 * 512;
  std::vector<int64_t> offsets(static_cast<size_t>(blocks), -1);
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint32_t sector = BE32(&table[i * 4]);
    if (sector == kVhdUnallocated)
      continue;
    const int64_t data = static_cast<int64_t>(sector) * 512 + bitmapBytes;
    const uint64_t needed = std::min<uint64_t>(blockSize, size - i * blockSize);
    if (!Fits(data, needed, pFileLength))
      return Corrupt(fmt::format("The VHD's block table names block {} at byte {}, past the end of "
                                 "the file of {} bytes.",
                                 i, data, pFileLength));
    offsets[i] = data;
  }
  pImage.fFormat = TDiskImageFormat::difDynamicVhd;
  pImage.fLength = static_cast<int64_t>(size);
  pImage.fBlockSize = blockSize;
  pImage.fBlocks = std::move(offsets);
  return {};
}

namespace {

struct TVhdxRegion {
  int64_t Offset = 0;
  uint32_t Length = 0;
};

// The current header: the one of the two that passes its checks with the
// higher sequence number. Its log GUID, or nullopt when neither passes.
std::optional<std::array<uint8_t, kVhdxHeaderSize>> ReadVhdxHeader(const TDiskReadFunction& pRead,
                                                                   int64_t pFileLength,
                                                                   TDiskLayoutResult& pError) {
  std::optional<std::array<uint8_t, kVhdxHeaderSize>> best;
  uint64_t bestSequence = 0;
  for (const int64_t offset : kVhdxHeaderOffsets) {
    if (!Fits(offset, kVhdxHeaderSize, pFileLength))
      continue;
    std::array<uint8_t, kVhdxHeaderSize> header{};
    if (pError = ReadPart(pRead, offset, header.data(), header.size(), "VHDX header");
        !pError.Succeeded())
      return std::nullopt;
    if (std::memcmp(header.data(), "head", 4) != 0)
      continue;
    const uint32_t stored = LE32(&header[4]);
    std::memset(&header[4], 0, 4);
    if (Crc32c(header.data(), header.size()) != stored || LE16(&header[66]) != 1)
      continue;
    const uint64_t sequence = LE64(&header[8]);
    if (!best || sequence > bestSequence) {
      best = header;
      bestSequence = sequence;
    }
  }
  if (!best)
    pError = Corrupt("Neither of the two VHDX headers passes its checks.");
  return best;
}

// The region table: the first of the two copies that passes its checks.
TDiskLayoutResult ReadVhdxRegions(const TDiskReadFunction& pRead, int64_t pFileLength,
                                  TVhdxRegion& pBat, TVhdxRegion& pMetadata) {
  std::vector<uint8_t> table(kVhdxTableSize);
  bool found = false;
  for (const int64_t offset : kVhdxRegionTableOffsets) {
    if (!Fits(offset, kVhdxTableSize, pFileLength))
      continue;
    if (TDiskLayoutResult read =
            ReadPart(pRead, offset, table.data(), table.size(), "VHDX region table");
        !read.Succeeded())
      return read;
    if (std::memcmp(table.data(), "regi", 4) != 0)
      continue;
    const uint32_t stored = LE32(&table[4]);
    std::memset(&table[4], 0, 4);
    if (Crc32c(table.data(), table.size()) == stored && LE32(&table[8]) <= kVhdxMaxTableEntries) {
      found = true;
      break;
    }
  }
  if (!found)
    return Corrupt("Neither of the two VHDX region tables passes its checks.");
  bool haveBat = false;
  bool haveMetadata = false;
  const uint32_t count = LE32(&table[8]);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = &table[16 + 32 * static_cast<size_t>(i)];
    const TGuid id = GuidAt(entry);
    const uint64_t offset = LE64(entry + 16);
    const uint32_t length = LE32(entry + 24);
    const bool required = (LE32(entry + 28) & 1) != 0;
    const bool bat = id == kVhdxBatRegion;
    if (!bat && id != kVhdxMetadataRegion) {
      if (required)
        return NotSupported(fmt::format("The VHDX image holds the region {}, which this program "
                                        "does not know and which the image marks as required.",
                                        id.ToString()));
      continue;
    }
    if ((bat && haveBat) || (!bat && haveMetadata))
      return Corrupt(fmt::format("The VHDX region table names the {} region twice.",
                                 bat ? "block table" : "metadata"));
    if (offset > static_cast<uint64_t>(pFileLength) ||
        !Fits(static_cast<int64_t>(offset), length, pFileLength) || length == 0)
      return Corrupt(fmt::format("The VHDX {} region (bytes {} to {}) lies past the end of the "
                                 "file of {} bytes.",
                                 bat ? "block table" : "metadata", offset, offset + length,
                                 pFileLength));
    (bat ? pBat : pMetadata) = {static_cast<int64_t>(offset), length};
    (bat ? haveBat : haveMetadata) = true;
  }
  if (!haveBat || !haveMetadata)
    return Corrupt(fmt::format("The VHDX region table names no {} region.",
                               haveBat ? "metadata" : "block table"));
  return {};
}

struct TVhdxParameters {
  uint32_t BlockSize = 0;
  bool HasParent = false;
  uint64_t DiskSize = 0;
  uint32_t LogicalSectorSize = 0;
};

TDiskLayoutResult ReadVhdxMetadata(const TDiskReadFunction& pRead, const TVhdxRegion& pRegion,
                                   TVhdxParameters& pParameters) {
  if (pRegion.Length < kVhdxTableSize)
    return Corrupt(fmt::format("The VHDX metadata region holds {} bytes, too few for its table.",
                               pRegion.Length));
  std::vector<uint8_t> table(kVhdxTableSize);
  if (TDiskLayoutResult read =
          ReadPart(pRead, pRegion.Offset, table.data(), table.size(), "VHDX metadata table");
      !read.Succeeded())
    return read;
  if (std::memcmp(table.data(), "metadata", 8) != 0)
    return Corrupt(fmt::format("There is no VHDX metadata table at byte {}.", pRegion.Offset));
  const uint32_t count = LE16(&table[10]);
  if (count > kVhdxMaxTableEntries)
    return Corrupt(fmt::format("The VHDX metadata table claims {} entries.", count));
  bool haveParameters = false;
  bool haveSize = false;
  bool haveSectorSize = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = &table[32 + 32 * static_cast<size_t>(i)];
    const TGuid id = GuidAt(entry);
    const uint32_t offset = LE32(entry + 16);
    const uint32_t length = LE32(entry + 20);
    const bool required = (LE32(entry + 24) & 4) != 0;
    size_t wanted = 0;
    if (id == kVhdxFileParameters || id == kVhdxVirtualDiskSize)
      wanted = 8;
    else if (id == kVhdxLogicalSectorSize)
      wanted = 4;
    else if (id != kVhdxVirtualDiskId && id != kVhdxPhysicalSectorSize &&
             id != kVhdxParentLocator && required)
      return NotSupported(fmt::format("The VHDX image holds the metadata item {}, which this "
                                      "program does not know and which the image marks as "
                                      "required.",
                                      id.ToString()));
    if (wanted == 0)
      continue;
    if (length < wanted || offset < kVhdxTableSize || offset > pRegion.Length ||
        length > pRegion.Length - offset)
      return Corrupt(fmt::format("The VHDX metadata item {} (bytes {} to {} of its region) does "
                                 "not lie inside the region of {} bytes.",
                                 id.ToString(), offset, uint64_t{offset} + length, pRegion.Length));
    std::array<uint8_t, 8> value{};
    if (TDiskLayoutResult read = ReadPart(pRead, pRegion.Offset + offset, value.data(), wanted,
                                          "VHDX metadata item");
        !read.Succeeded())
      return read;
    if (id == kVhdxFileParameters) {
      pParameters.BlockSize = LE32(&value[0]);
      pParameters.HasParent = (LE32(&value[4]) & 2) != 0;
      haveParameters = true;
    } else if (id == kVhdxVirtualDiskSize) {
      pParameters.DiskSize = LE64(&value[0]);
      haveSize = true;
    } else {
      pParameters.LogicalSectorSize = LE32(&value[0]);
      haveSectorSize = true;
    }
  }
  if (!haveParameters || !haveSize || !haveSectorSize)
    return Corrupt(fmt::format("The VHDX metadata lacks the {}.", !haveParameters ? "file parameters"
                                                                  : !haveSize ? "virtual disk size"
                                                                              : "logical sector size"));
  return {};
}

} // namespace

TDiskLayoutResult TDiskImageReaders::OpenVhdx(TDiskImage& pImage, int64_t pFileLength) {
  const TDiskReadFunction& read = pImage.fRead;
  TDiskLayoutResult result;
  const std::optional<std::array<uint8_t, kVhdxHeaderSize>> header =
      ReadVhdxHeader(read, pFileLength, result);
  if (!header)
    return result;
  // A log GUID names entries that a writer has not yet applied to the
  // blocks: reading past them would show the disk as it was before.
  if (GuidAt(header->data() + 48) != TGuid())
    return NotSupported("The VHDX image was not closed cleanly: its log holds changes that are "
                        "not yet written into its blocks. Let a program that writes VHDX images "
                        "open it once (such as \"qemu-img check -r all\" on it), then read it "
                        "again.");
  TVhdxRegion bat;
  TVhdxRegion metadata;
  if (result = ReadVhdxRegions(read, pFileLength, bat, metadata); !result.Succeeded())
    return result;
  TVhdxParameters parameters;
  if (result = ReadVhdxMetadata(read, metadata, parameters); !result.Succeeded())
    return result;
  if (parameters.HasParent)
    return NotSupported("The VHDX is a differencing image, which holds only the changes to a "
                        "parent image; such images are not read.");
  const uint64_t blockSize = parameters.BlockSize;
  const uint64_t sectorSize = parameters.LogicalSectorSize;
  const uint64_t size = parameters.DiskSize;
  if (!IsPowerOfTwo(blockSize) || blockSize < static_cast<uint64_t>(kMiB) ||
      blockSize > static_cast<uint64_t>(256 * kMiB))
    return Corrupt(fmt::format("The VHDX metadata names blocks of {} bytes.", blockSize));
  if (sectorSize != 512 && sectorSize != 4096)
    return Corrupt(fmt::format("The VHDX metadata names sectors of {} bytes.", sectorSize));
  if (size > static_cast<uint64_t>(kMaxDiskLength) || size % sectorSize != 0)
    return Corrupt(fmt::format("The VHDX metadata names a disk of {} bytes.", size));
  // After every chunk of payload block entries the table holds one entry
  // for the sector bitmap of that chunk (used by differencing images only).
  const uint64_t chunkRatio = (uint64_t{1} << 23) * sectorSize / blockSize;
  const uint64_t blocks = (size + blockSize - 1) / blockSize;
  const uint64_t entries = blocks == 0 ? 0 : blocks + (blocks - 1) / chunkRatio;
  if (entries * 8 > bat.Length)
    return Corrupt(fmt::format("The VHDX block table holds {} entries; a disk of {} bytes needs {}.",
                               bat.Length / 8, size, entries));
  std::vector<uint8_t> table(static_cast<size_t>(entries) * 8);
  if (result = ReadPart(read, bat.Offset, table.data(), table.size(), "VHDX block table");
      !result.Succeeded())
    return result;
  std::vector<int64_t> offsets(static_cast<size_t>(blocks), -1);
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint64_t entry = LE64(&table[(i + i / chunkRatio) * 8]);
    const uint64_t state = entry & 7;
    if (state == kVhdxNotPresent || state == kVhdxUndefined || state == kVhdxZero ||
        state == kVhdxUnmapped)
      continue;
    if (state == kVhdxPartiallyPresent)
      return Corrupt(fmt::format("The VHDX block table names block {} partly present, which only "
                                 "a differencing image may.",
                                 i));
    if (state != kVhdxFullyPresent)
      return Corrupt(fmt::format("The VHDX block table names block {} in the unknown state {}.", i,
                                 state));
    const uint64_t megabytes = entry >> 20;
    const uint64_t needed = std::min<uint64_t>(blockSize, size - i * blockSize);
    if (megabytes == 0 || megabytes > static_cast<uint64_t>(pFileLength / kMiB) ||
        !Fits(static_cast<int64_t>(megabytes) * kMiB, needed, pFileLength))
      return Corrupt(fmt::format("The VHDX block table names block {} at byte {}, past the end of "
                                 "the file of {} bytes.",
                                 i, megabytes * static_cast<uint64_t>(kMiB), pFileLength));
    offsets[i] = static_cast<int64_t>(megabytes) * kMiB;
  }
  pImage.fFormat = TDiskImageFormat::difVhdx;
  pImage.fLength = static_cast<int64_t>(size);
  pImage.fSectorSize = static_cast<uint32_t>(sectorSize);
  pImage.fBlockSize = static_cast<int64_t>(blockSize);
  pImage.fBlocks = std::move(offsets);
  return {};
}

TDiskLayoutResult TDiskImage::Open(TDiskReadFunction pRead, int64_t pFileLength,
                                   std::unique_ptr<TDiskImage>& pImage) {
  pImage.reset();
  std::unique_ptr<TDiskImage> image(new TDiskImage());
  image->fRead = std::move(pRead);
  image->fLength = std::max<int64_t>(pFileLength, 0);
  const TDiskReadFunction& read = image->fRead;
  TDiskLayoutResult result;
  std::array<uint8_t, kVhdFooterSize> start{};
  const size_t startSize = static_cast<size_t>(std::min<int64_t>(image->fLength, kVhdFooterSize));
  if (startSize > 0) {
    if (result = ReadPart(read, 0, start.data(), startSize, "first sector"); !result.Succeeded())
      return result;
  }
  if (startSize >= 8 && std::memcmp(start.data(), "vhdxfile", 8) == 0) {
    result = TDiskImageReaders::OpenVhdx(*image, image->fLength);
  } else if (image->fLength >= static_cast<int64_t>(kVhdFooterSize)) {
    std::array<uint8_t, kVhdFooterSize> footer{};
    const int64_t at = image->fLength - static_cast<int64_t>(kVhdFooterSize);
    if (result = ReadPart(read, at, footer.data(), footer.size(), "VHD footer"); !result.Succeeded())
      return result;
    const bool endValid = IsVhdFooter(footer.data()) && VhdChecksumHolds(footer.data(), 512, 64);
    // Dynamic images keep a copy of the footer at their start, which stands
    // in for a footer at the end that a cut copy lost.
    const bool startValid = IsVhdFooter(start.data()) && VhdChecksumHolds(start.data(), 512, 64) &&
                            BE32(&start[60]) != kVhdFixed;
    if (endValid)
      result = TDiskImageReaders::OpenVhd(*image, footer.data(), image->fLength);
    else if (startValid)
      result = TDiskImageReaders::OpenVhd(*image, start.data(), image->fLength);
    else if (IsVhdFooter(footer.data()) || IsVhdFooter(start.data()))
      result = Corrupt("The VHD footer fails its checksum.");
  }
  if (result.Succeeded())
    pImage = std::move(image);
  return result;
}

TDiskLayoutResult TDiskImage::Open(std::string_view pPath, std::shared_ptr<const TDiskImage>& pImage) {
  pImage.reset();
  const std::string path(pPath);
  const auto failed = [&path](int pErrno) -> TDiskLayoutResult {
    const TLastError error = TLastError::FromErrno(pErrno);
    return {error.Code, fmt::format("{}: {}", path, error.Message())};
  };
  auto file = std::make_shared<TFileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file->IsValid())
    return failed(errno);
  struct stat status {};
  int64_t length = 0;
  if (::fstat(file->Get(), &status) != 0)
    return failed(errno);
  if (S_ISBLK(status.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(file->Get(), BLKGETSIZE64, &bytes) != 0)
      return failed(errno);
    length = static_cast<int64_t>(bytes);
  } else if (S_ISREG(status.st_mode)) {
    length = status.st_size;
  } else {
    return {ERROR_INVALID_PARAMETER,
            fmt::format("{} is neither a disk image nor a block device.", path)};
  }
  TDiskReadFunction read = [file](int64_t pOffset, void* pBuffer, size_t pSize) -> uint32_t {
    size_t done = 0;
    if (const TLastError error =
            norvane::ReadAt(file->Get(), static_cast<uint64_t>(pOffset), pBuffer, pSize, done);
        error.Failed())
      return error.Code;
    return done < pSize ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
  };
  std::unique_ptr<TDiskImage> image;
  TDiskLayoutResult result = Open(std::move(read), length, image);
  if (!result.Succeeded()) {
    result.Message = fmt::format("{}: {}", path, result.Message);
    return result;
  }
  pImage = std::move(image);
  return {};
}

uint32_t TDiskImage::Read(int64_t pOffset, void* pBuffer, size_t pSize, size_t& pDone) const noexcept {
  pDone = 0;
  if (pOffset < 0)
    return ERROR_INVALID_PARAMETER;
  if (pOffset >= fLength || pSize == 0)
    return ERROR_SUCCESS;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(pSize, static_cast<uint64_t>(fLength - pOffset)));
  auto* out = static_cast<uint8_t*>(pBuffer);
  if (fBlocks.empty()) {
    const uint32_t code = fRead(pOffset, out, size);
    if (code == ERROR_SUCCESS)
      pDone = size;
    return code;
  }
  while (pDone < size) {
    const int64_t at = pOffset + static_cast<int64_t>(pDone);
    const auto block = static_cast<size_t>(at / fBlockSize);
    const int64_t within = at % fBlockSize;
    const size_t count = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(size - pDone), fBlockSize - within));
    if (fBlocks[block] < 0) {
      std::memset(out + pDone, 0, count);
    } else if (const uint32_t code = fRead(fBlocks[block] + within, out + pDone, count);
               code != ERROR_SUCCESS) {
      return code;
    }
    pDone += count;
  }
  return ERROR_SUCCESS;
}

uint32_t TDiskImage::ReadAt(int64_t pOffset, void* pBuffer, size_t pSize) const noexcept {
  size_t done = 0;
  if (const uint32_t code = Read(pOffset, pBuffer, pSize, done); code != ERROR_SUCCESS)
    return code;
  return done < pSize ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
}

} // namespace norvane
