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
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace detail {

namespace {

// Opens the containers of disk images and serves the disk inside as one flat range of bytes.
// TDiskImage::Open recognises the format from the file's first and last 512 bytes, and
// TDiskImageReaders checks the container and fills the image's block and bitmap tables. A pending
// VHDX log is overlaid on the read function first, because the structures read next may have
// changed in it. TDiskImage::Read then maps disk offsets to the file, to zeros, to the parent or,
// in ReadMixed, to file and parent by sector. OpenFile supplies the opener that follows parents by
// recursion.
std::array<uint32_t, 256> CrcTable(uint32_t pPolynomial) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    // An entry is one byte value after eight shifts through the polynomial, low bit first, so that
    // Crc can handle a byte with one lookup.
    uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? pPolynomial ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

// pStart is a finished checksum, or 0 to begin. Inverting it undoes the final inversion and
// restores the running register, so the checksum of a first part, passed as pStart for the rest,
// gives the checksum of both together.
uint32_t Crc(const std::array<uint32_t, 256>& pTable, uint32_t pStart, const uint8_t* pData,
             size_t pSize) {
  uint32_t crc = pStart ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < pSize; ++i)
    crc = pTable[(crc ^ pData[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

} // namespace

uint32_t Crc32(const uint8_t* pData, size_t pSize) noexcept {
  // Built on the first call; the language guarantees a single initialisation even when several
  // threads arrive together.
  static const std::array<uint32_t, 256> table = CrcTable(0xEDB88320u);
  return Crc(table, 0, pData, pSize);
}

uint32_t Crc32c(const uint8_t* pData, size_t pSize) noexcept {
  return Crc32cExtend(0, pData, pSize);
}

// Continues a CRC-32C over data that comes in pieces. ReadVhdxLogEntry needs this for entries that
// wrap around the log and whose checksum field must count as zeros.
uint32_t Crc32cExtend(uint32_t pCrc, const uint8_t* pData, size_t pSize) noexcept {
  static const std::array<uint32_t, 256> table = CrcTable(0x82F63B78u);
  return Crc(table, pCrc, pData, pSize);
}

} // namespace detail

namespace {

namespace fs = std::filesystem;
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
// Marks a block that has no place in the file: it reads as zeros in a dynamic image and from the
// parent in a differencing one.
constexpr uint32_t kVhdUnallocated = 0xFFFFFFFFu;
constexpr uint32_t kVhdFixed = 2;
constexpr uint32_t kVhdDynamic = 3;
constexpr uint32_t kVhdDifferencing = 4;

// Headers and region tables are stored twice, so that one damaged copy does not lose the image.
// ReadVhdxHeader weighs both copies by sequence number, while ReadVhdxRegions takes the first that
// passes.
constexpr std::array<int64_t, 2> kVhdxHeaderOffsets = {64 * kKiB, 128 * kKiB};
constexpr std::array<int64_t, 2> kVhdxRegionTableOffsets = {192 * kKiB, 256 * kKiB};
constexpr size_t kVhdxHeaderSize = 4 * kKiB;
constexpr size_t kVhdxTableSize = 64 * kKiB; // the region table and the metadata table
// The most entries that fit a 64 KiB table: 16 + 32 * 2047 = 65520 bytes for regions and 32 + 32 *
// 2047 = 65536 for metadata. Checking a count against this keeps the entry loops inside their
// buffers.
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

// Subtracts only after the offset is known to be in range, so no sum can overflow. In a file of
// 1000 bytes, offset 900 fits 100 bytes but not 101. Callers holding an unsigned 64-bit offset
// must compare it with the file length before the cast, which could turn it negative.
bool Fits(int64_t pOffset, uint64_t pSize, int64_t pFileLength) {
  return pOffset >= 0 && pOffset <= pFileLength &&
         pSize <= static_cast<uint64_t>(pFileLength - pOffset);
}

// 8 & 7 is 0, while 12 & 11 leaves 8. Zero needs its own test because it would pass the second
// one, and a block size of zero would then reach a division.
bool IsPowerOfTwo(uint64_t pValue) {
  return pValue != 0 && (pValue & (pValue - 1)) == 0;
}

// The VHD checksum: the one's complement of the byte sum without the field.
bool VhdChecksumHolds(const uint8_t* pData, size_t pSize, size_t pField) {
  // The unsigned sum may wrap, which is part of the definition. pField is 64 for the footer and 36
  // for the dynamic header.
  uint32_t sum = 0;
  for (size_t i = 0; i < pSize; ++i)
    if (i < pField || i >= pField + 4)
      sum += pData[i];
  return ~sum == BE32(pData + pField);
}

// Looks at the signature alone. Open combines it with VhdChecksumHolds, and uses it by itself to
// tell a damaged VHD from a raw disk.
bool IsVhdFooter(const uint8_t* pFooter) {
  return std::memcmp(pFooter, "conectix", 8) == 0;
}

} // namespace

/// The readers of each container; friends of TDiskImage in all but name.
class TDiskImageReaders {
public:
  static TDiskLayoutResult OpenVhd(TDiskImage& pImage, const uint8_t* pFooter, int64_t pFileLength,
                                   const TDiskParentOpener& pOpenParent);
  // pOpenParent also selects the kind of image: null means a plain dynamic VHD, and a pointer
  // means a differencing one, even if the function it points to is empty.
  static TDiskLayoutResult OpenDynamicVhd(TDiskImage& pImage, const uint8_t* pFooter,
                                          int64_t pFileLength, const TDiskParentOpener* pOpenParent);
  static TDiskLayoutResult OpenVhdx(TDiskImage& pImage, int64_t pFileLength,
                                    const TDiskParentOpener& pOpenParent);
  static TDiskLayoutResult AttachParent(TDiskImage& pImage, const TDiskParentOpener& pOpenParent,
                                        TDiskParentLocator& pLocator, const TGuid& pIdentity,
                                        std::string_view pKind);
  static uint32_t ReadMixed(const TDiskImage& pImage, size_t pBlock, int64_t pWithin,
                            uint8_t* pOut, size_t pCount) noexcept;
  // pChain collects the device and inode of the images opened along one chain, and pDepth is 0 for
  // the image the caller asked for and one more for each parent.
  static TDiskLayoutResult OpenFile(const std::string& pPath, int pDepth,
                                    std::vector<std::pair<dev_t, ino_t>>& pChain,
                                    std::shared_ptr<const TDiskImage>& pImage);
};

// Last step of opening a differencing image. fLength and fSectorSize must already be set, since
// the parent is compared with them. fParent is assigned once identity, length and sector size
// agree; a failure of the opener is passed on as it is.
TDiskLayoutResult TDiskImageReaders::AttachParent(TDiskImage& pImage,
                                                  const TDiskParentOpener& pOpenParent,
                                                  TDiskParentLocator& pLocator,
                                                  const TGuid& pIdentity, std::string_view pKind) {
  pLocator.DiskLength = pImage.fLength;
  pLocator.Identity = pIdentity;
  if (pLocator.RelativePaths.empty() && pLocator.AbsolutePaths.empty())
    return Corrupt(fmt::format("The {} is a differencing image that names no parent image.", pKind));
  if (!pOpenParent)
    return NotSupported(fmt::format("The {} is a differencing image, and its parent image cannot "
                                    "be opened from here.",
                                    pKind));
  std::shared_ptr<const TDiskImage> parent;
  std::string name;
  if (TDiskLayoutResult opened = pOpenParent(pLocator, parent, name); !opened.Succeeded())
    return opened;
  // The identity ties the child to the state of the parent it was made on:
  // a parent written since would show a disk that never existed.
  if (!pIdentity.IsEmpty() && parent->Identity() != pIdentity)
    return Corrupt(fmt::format("The parent image {} no longer matches the differencing image: it "
                               "was changed or replaced after the differencing image was made.",
                               name));
  // Equal lengths let Read hand a disk offset straight to the parent. With a shorter parent, a
  // read well inside the child could hit the parent's end.
  if (parent->Length() != pImage.fLength)
    return Corrupt(fmt::format("The parent image {} holds a disk of {} bytes, the differencing "
                               "image one of {} bytes.",
                               name, parent->Length(), pImage.fLength));
  if (parent->SectorSize() != pImage.fSectorSize)
    return Corrupt(fmt::format("The parent image {} has sectors of {} bytes, the differencing "
                               "image sectors of {} bytes.",
                               name, parent->SectorSize(), pImage.fSectorSize));
  pImage.fParent = std::move(parent);
  return {};
}

// Chooses the reader by the disk type. Open has already verified the signature and checksum of
// pFooter, which may be the copy from the start of the file.
TDiskLayoutResult TDiskImageReaders::OpenVhd(TDiskImage& pImage, const uint8_t* pFooter,
                                             int64_t pFileLength,
                                             const TDiskParentOpener& pOpenParent) {
  // Read through GuidAt just like the parent id in the dynamic header, so the two compare equal
  // although VHD stores its numbers big-endian.
  pImage.fIdentity = GuidAt(pFooter + 68);
  const uint32_t type = BE32(pFooter + 60);
  const uint64_t size = BE64(pFooter + 48);
  switch (type) {
  case kVhdFixed:
    // Open calls this for files of at least 512 bytes, so the subtraction cannot wrap. A file of
    // 1049088 bytes may hold a disk of up to 1048576.
    if (size > static_cast<uint64_t>(pFileLength) - kVhdFooterSize)
      return Corrupt(fmt::format("The fixed VHD claims a disk of {} bytes in a file of {} bytes.",
                                 size, pFileLength));
    // fBlocks stays empty, which makes Read pass offsets through unchanged, and the shorter
    // fLength keeps the footer out of the disk.
    pImage.fFormat = TDiskImageFormat::difFixedVhd;
    pImage.fLength = static_cast<int64_t>(size);
    return {};
  case kVhdDynamic:
    return OpenDynamicVhd(pImage, pFooter, pFileLength, nullptr);
  case kVhdDifferencing:
    return OpenDynamicVhd(pImage, pFooter, pFileLength, &pOpenParent);
  default:
    return Corrupt(fmt::format("The VHD footer names the unknown disk type {}.", type));
  }
}

namespace {

constexpr uint32_t kVhdRelativeWindowsPath = 0x57327275; // "W2ru"
constexpr uint32_t kVhdAbsoluteWindowsPath = 0x57326B75; // "W2ku"
// Bounds the buffer for a locator, whose length comes from the file. VHD and VHDX locators share
// this limit.
constexpr uint32_t kMaxLocatorBytes = 64 * 1024;

// A path of a parent locator with "/" for the Windows separators.
std::string LocatorPath(std::string pPath) {
  std::replace(pPath.begin(), pPath.end(), '\\', '/');
  return pPath;
}

// The eight parent locator entries of a differencing VHD's dynamic header.
TDiskLayoutResult ReadVhdParentLocator(const TDiskReadFunction& pRead, const uint8_t* pHeader,
                                       int64_t pFileLength, TDiskParentLocator& pLocator) {
  for (int i = 0; i < 8; ++i) {
    // Entries start at byte 576 and are 24 bytes long, so the eighth ends at 768, inside the
    // 1024-byte header that has passed its checksum.
    const uint8_t* entry = pHeader + 576 + 24 * i;
    const uint32_t code = BE32(entry);
    const uint32_t length = BE32(entry + 8);
    const uint64_t offset = BE64(entry + 16);
    // Entries of other kinds are skipped, not refused, because one usable path is enough.
    // AttachParent reports the case where none is left.
    if ((code != kVhdRelativeWindowsPath && code != kVhdAbsoluteWindowsPath) || length == 0)
      continue;
    // The unsigned offset is compared before it is cast: a value beyond int64_t would become
    // negative.
    if (length > kMaxLocatorBytes || offset > static_cast<uint64_t>(pFileLength) ||
        !Fits(static_cast<int64_t>(offset), length, pFileLength))
      return Corrupt(fmt::format("The VHD's parent locator {} (bytes {} to {}) lies past the end "
                                 "of the file of {} bytes.",
                                 i + 1, offset, offset + length, pFileLength));
    std::vector<uint8_t> text(length);
    if (TDiskLayoutResult read = ReadPart(pRead, static_cast<int64_t>(offset), text.data(),
                                          text.size(), "VHD parent locator");
        !read.Succeeded())
      return read;
    // Two bytes make one unit, so the division drops an odd last byte.
    std::string path = LocatorPath(detail::Utf16LeText(text.data(), text.size() / 2));
    if (path.empty())
      continue;
    (code == kVhdRelativeWindowsPath ? pLocator.RelativePaths : pLocator.AbsolutePaths)
        .push_back(std::move(path));
  }
  return {};
}

} // namespace

// Opens a dynamic or differencing VHD in the order footer, dynamic header, block table, parent.
// The image's fields are set after the whole table has passed, and the parent comes last because
// AttachParent compares it with those fields.
TDiskLayoutResult TDiskImageReaders::OpenDynamicVhd(TDiskImage& pImage, const uint8_t* pFooter,
                                                    int64_t pFileLength,
                                                    const TDiskParentOpener* pOpenParent) {
  const uint64_t size = BE64(pFooter + 48);
  // The bound also keeps the rounding of the block count and the products with the block size
  // below from overflowing.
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
  // The limits matter for the arithmetic as well: a nonzero size can serve as a divisor, and 512
  // bytes give a block at least one sector for its bitmap.
  if (!IsPowerOfTwo(blockSize) || blockSize < 512 || blockSize > 256 * kMiB)
    return Corrupt(fmt::format("The VHD dynamic header names blocks of {} bytes.", blockSize));
  // Rounds up so that a partial last block counts: 5 MiB in blocks of 2 MiB needs 3. A disk of 0
  // bytes has no blocks and an empty table.
  const uint64_t blocks = (size + blockSize - 1) / blockSize;
  if (blocks > maxEntries)
    return Corrupt(fmt::format("The VHD's block table has {} entries; a disk of {} bytes needs {}.",
                               maxEntries, size, blocks));
  // The size tested and read is that of the entries the disk needs, not maxEntries, which could
  // ask for almost 16 GiB.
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
  const bool differencing = pOpenParent != nullptr;
  // Blocks without an entry keep this default, which decides whether their bytes are zeros or come
  // from the parent.
  std::vector<int64_t> offsets(static_cast<size_t>(blocks),
                               differencing ? TDiskImage::kParentBlock : TDiskImage::kZeroBlock);
  // Stays empty for a plain dynamic image; Read tests for that before it indexes the vector.
  std::vector<int64_t> bitmaps(differencing ? static_cast<size_t>(blocks) : 0, -1);
  for (uint64_t i = 0; i < blocks; ++i) {
    const uint32_t sector = BE32(&table[i * 4]);
    if (sector == kVhdUnallocated)
      continue;
    // An entry counts 512-byte sectors and points at the block's bitmap, not its data. Blocks of 2
    // MiB have 4096 sectors and so 512 bitmap bytes: entry 4 puts the data at 4 * 512 + 512 =
    // 2560.
    const int64_t data = static_cast<int64_t>(sector) * 512 + bitmapBytes;
    // The last block must hold just what the disk still covers. For 5 MiB in blocks of 2 MiB,
    // block 2 needs 1 MiB, so a file that ends there is accepted.
    const uint64_t needed = std::min<uint64_t>(blockSize, size - i * blockSize);
    if (!Fits(data, needed, pFileLength))
      return Corrupt(fmt::format("The VHD's block table names block {} at byte {}, past the end of "
                                 "the file of {} bytes.",
                                 i, data, pFileLength));
    offsets[i] = data;
    // Only a differencing image's bitmap matters: a dynamic image holds
    // every sector of its allocated blocks.
    if (differencing)
      bitmaps[i] = static_cast<int64_t>(sector) * 512;
  }
  pImage.fFormat = TDiskImageFormat::difDynamicVhd;
  pImage.fLength = static_cast<int64_t>(size);
  pImage.fBlockSize = blockSize;
  pImage.fBlocks = std::move(offsets);
  pImage.fBitmaps = std::move(bitmaps);
  pImage.fBitmapSectorSize = 512;
  pImage.fBitmapMsbFirst = true;
  if (!differencing)
    return {};
  TDiskParentLocator locator;
  if (TDiskLayoutResult read = ReadVhdParentLocator(pImage.fRead, header.data(), pFileLength, locator);
      !read.Succeeded())
    return read;
  // Bytes 40 to 55 of the dynamic header hold the id expected of the parent, to be matched with
  // the one OpenVhd took from the parent's footer.
  return AttachParent(pImage, *pOpenParent, locator, GuidAt(&header[40]), "VHD");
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
  // Holds the whole header, not just a GUID, with its checksum field zeroed. OpenVhdx takes the
  // image's identity from it, and ReplayVhdxLog the place of the log. When nothing is returned,
  // pError says why.
  std::optional<std::array<uint8_t, kVhdxHeaderSize>> best;
  uint64_t bestSequence = 0;
  for (const int64_t offset : kVhdxHeaderOffsets) {
    // A copy outside the file is passed over like a damaged one. A read error ends the search
    // instead, since the unread copy might have been the newer one.
    if (!Fits(offset, kVhdxHeaderSize, pFileLength))
      continue;
    std::array<uint8_t, kVhdxHeaderSize> header{};
    if (pError = ReadPart(pRead, offset, header.data(), header.size(), "VHDX header");
        !pError.Succeeded())
      return std::nullopt;
    if (std::memcmp(header.data(), "head", 4) != 0)
      continue;
    const uint32_t stored = LE32(&header[4]);
    // The checksum was taken with its own field as zeros, so the stored value must be saved before
    // this line clears it.
    std::memset(&header[4], 0, 4);
    if (Crc32c(header.data(), header.size()) != stored || LE16(&header[66]) != 1)
      continue;
    const uint64_t sequence = LE64(&header[8]);
    // Testing best first allows a header with sequence number 0 to be chosen; on equal numbers the
    // first copy stays.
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
    // The entry count is part of the test, so a copy with an impossible count gives way to the
    // second one. After the break, table still holds the copy that passed, and the loop below
    // reads it.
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
    // An unknown region may be ignored unless the image marks it as required; then the disk cannot
    // be read correctly without understanding it.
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
    // Both regions are proven to lie inside the file here. Later code therefore needs to check
    // offsets only against the length of the region.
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

// Values exactly as the metadata gives them. OpenVhdx checks their ranges before it divides by
// them or sizes a table from them.
struct TVhdxParameters {
  uint32_t BlockSize = 0;
  bool HasParent = false;
  uint64_t DiskSize = 0;
  uint32_t LogicalSectorSize = 0;
  // The parent locator item's file offset and length (0 when there is none).
  int64_t ParentLocatorOffset = 0;
  uint32_t ParentLocatorLength = 0;
};

TDiskLayoutResult ReadVhdxMetadata(const TDiskReadFunction& pRead, const TVhdxRegion& pRegion,
                                   TVhdxParameters& pParameters) {
  // The table fills the first 64 KiB of the region and the items follow it, with offsets counted
  // from the start of the region.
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
    // The bytes that an item of fixed size must have; 0 means that the item is not read here. The
    // parent locator also keeps 0, because its size varies, and is singled out in the tests below.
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
    if (wanted == 0 && id != kVhdxParentLocator)
      continue;
    // offset is compared with the region's length before the subtraction, which therefore cannot
    // wrap. An item longer than wanted is accepted and its surplus ignored.
    if (length < wanted || offset < kVhdxTableSize || offset > pRegion.Length ||
        length > pRegion.Length - offset)
      return Corrupt(fmt::format("The VHDX metadata item {} (bytes {} to {} of its region) does "
                                 "not lie inside the region of {} bytes.",
                                 id.ToString(), offset, uint64_t{offset} + length, pRegion.Length));
    if (id == kVhdxParentLocator) {
      // Just the place is noted. Whether the locator matters depends on HasParent, and the entry
      // that carries that flag may come later in the table.
      pParameters.ParentLocatorOffset = pRegion.Offset + offset;
      pParameters.ParentLocatorLength = length;
      continue;
    }
    std::array<uint8_t, 8> value{};
    if (TDiskLayoutResult read = ReadPart(pRead, pRegion.Offset + offset, value.data(), wanted,
                                          "VHDX metadata item");
        !read.Succeeded())
      return read;
    if (id == kVhdxFileParameters) {
      pParameters.BlockSize = LE32(&value[0]);
      // This flag changes the layout of the block table as well as the meaning of an absent block,
      // so OpenVhdx needs it before it reads any entry.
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
  // Presence is tracked by flags and not by nonzero values, so a disk size of 0 counts as given.
  if (!haveParameters || !haveSize || !haveSectorSize)
    return Corrupt(fmt::format("The VHDX metadata lacks the {}.", !haveParameters ? "file parameters"
                                                                  : !haveSize ? "virtual disk size"
                                                                              : "logical sector size"));
  return {};
}

constexpr TGuid kVhdxParentLocatorType{"{B04AEFB7-D19E-4A81-B789-25B8E9445913}"};

// The key/value pairs of a VHDX parent locator: where the parent lies and
// the data write GUID it had when the child was made.
TDiskLayoutResult ReadVhdxParentLocator(const TDiskReadFunction& pRead,
                                        const TVhdxParameters& pParameters,
                                        TDiskParentLocator& pLocator, TGuid& pLinkage) {
  if (pParameters.ParentLocatorLength == 0)
    return Corrupt("The VHDX is a differencing image, but its metadata lacks the parent locator.");
  // 20 bytes cover the type GUID and the entry count at byte 18, which are read without further
  // checks.
  if (pParameters.ParentLocatorLength < 20 || pParameters.ParentLocatorLength > kMaxLocatorBytes)
    return Corrupt(fmt::format("The VHDX parent locator holds {} bytes.",
                               pParameters.ParentLocatorLength));
  std::vector<uint8_t> item(pParameters.ParentLocatorLength);
  if (TDiskLayoutResult read = ReadPart(pRead, pParameters.ParentLocatorOffset, item.data(),
                                        item.size(), "VHDX parent locator");
      !read.Succeeded())
    return read;
  if (GuidAt(item.data()) != kVhdxParentLocatorType)
    return NotSupported(fmt::format("The VHDX names its parent with a locator of the type {}, "
                                    "which this program does not know.",
                                    GuidAt(item.data()).ToString()));
  const size_t count = LE16(&item[18]);
  // The entries take 12 bytes each after a head of 20, so 5 entries need 80 bytes. The count has
  // 16 bits, which keeps the sum small.
  if (20 + 12 * count > item.size())
    return Corrupt(fmt::format("The VHDX parent locator claims {} entries in {} bytes.", count,
                               item.size()));
  // Decodes one string of the locator. It returns false when the string leaves the item or ends in
  // half a UTF-16 unit.
  const auto text = [&item](uint32_t pOffset, uint16_t pLength, std::string& pText) {
    if (pOffset > item.size() || pLength > item.size() - pOffset || pLength % 2 != 0)
      return false;
    pText = detail::Utf16LeText(&item[pOffset], pLength / 2);
    return true;
  };
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = &item[20 + 12 * i];
    std::string key;
    std::string value;
    // An entry holds key offset, value offset, key length and value length, in that order. Offsets
    // count from the start of the item.
    if (!text(LE32(entry), LE16(entry + 8), key) || !text(LE32(entry + 4), LE16(entry + 10), value))
      return Corrupt(fmt::format("The VHDX parent locator's entry {} lies outside the locator.",
                                 i + 1));
    // Unknown keys are ignored. Without this key pLinkage stays empty, and AttachParent then skips
    // the comparison of identities.
    if (key == "parent_linkage") {
      const std::optional<TGuid> linkage = TGuid::TryParse(value);
      if (!linkage)
        return Corrupt(fmt::format("The VHDX parent locator names the parent \"{}\", which is "
                                   "not a GUID.",
                                   value));
      pLinkage = *linkage;
    } else if (key == "relative_path" && !value.empty()) {
      pLocator.RelativePaths.push_back(LocatorPath(value));
    } else if (key == "absolute_win32_path" && !value.empty()) {
      pLocator.AbsolutePaths.push_back(LocatorPath(value));
    }
  }
  return {};
}

constexpr int64_t kVhdxLogSector = 4096;
// Logs are 1 MiB as a rule; a larger one than this is damaged or made to
// exhaust the reader.
constexpr uint32_t kMaxVhdxLogLength = 64 * kMiB;

// One entry of a VHDX log that passes its checks.
struct TVhdxLogEntry {
  uint32_t Position = 0; // inside the log
  uint32_t Length = 0;
  // Position of the entry at which a replay ending with this one must begin.
  uint32_t Tail = 0;
  uint64_t Sequence = 0;
  // The file must be at least this long, or data written before the log entry has been lost.
  uint64_t FlushedFileOffset = 0;
  // The length that the file has at least once the entry is applied.
  uint64_t LastFileOffset = 0;
  uint32_t Descriptors = 0;
  // Sectors taken up by the entry's header and descriptors together; its data sectors follow them.
  uint32_t DescriptorSectors = 0;
};

// The log's bytes, read as the circular buffer it is.
class TVhdxLogBuffer {
public:
  // pBytes must not be empty, because positions are taken modulo its size. ReplayVhdxLog refuses a
  // log of length 0 before it gets here.
  explicit TVhdxLogBuffer(std::vector<uint8_t> pBytes) : fBytes(std::move(pBytes)) {}
  uint32_t Length() const noexcept { return static_cast<uint32_t>(fBytes.size()); }
  // Splits the copy where the buffer ends: in a log of 1048576 bytes, 10 bytes at 1048570 come as
  // 6 from the end and 4 from the start. pAt may lie past the end and is wrapped.
  void Copy(uint64_t pAt, uint8_t* pOut, size_t pSize) const noexcept {
    for (size_t done = 0; done < pSize;) {
      const size_t at = static_cast<size_t>((pAt + done) % fBytes.size());
      const size_t count = std::min(pSize - done, fBytes.size() - at);
      std::memcpy(pOut + done, &fBytes[at], count);
      done += count;
    }
  }
  // Continues pCrc over a range that wraps as in Copy, so an entry can be checked without being
  // assembled first.
  uint32_t Crc(uint64_t pAt, size_t pSize, uint32_t pCrc) const noexcept {
    for (size_t done = 0; done < pSize;) {
      const size_t at = static_cast<size_t>((pAt + done) % fBytes.size());
      const size_t count = std::min(pSize - done, fBytes.size() - at);
      pCrc = detail::Crc32cExtend(pCrc, &fBytes[at], count);
      done += count;
    }
    return pCrc;
  }

private:
  std::vector<uint8_t> fBytes;
};

// The entry at pPosition, when every check of the format holds: its
// signature, sizes, log GUID, descriptors, data sectors and checksum.
std::optional<TVhdxLogEntry> ReadVhdxLogEntry(const TVhdxLogBuffer& pLog, uint32_t pPosition,
                                              const TGuid& pLogGuid) {
  std::array<uint8_t, 64> header{};
  pLog.Copy(pPosition, header.data(), header.size());
  TVhdxLogEntry entry;
  entry.Position = pPosition;
  entry.Length = LE32(&header[8]);
  entry.Tail = LE32(&header[12]);
  entry.Sequence = LE64(&header[16]);
  entry.Descriptors = LE32(&header[24]);
  entry.FlushedFileOffset = LE64(&header[48]);
  entry.LastFileOffset = LE64(&header[56]);
  // The log GUID weeds out entries left from an earlier use of the log. The limit on descriptors
  // bounds the loop below by what the entry's length could hold.
  if (std::memcmp(header.data(), "loge", 4) != 0 || entry.Length == 0 ||
      entry.Length % kVhdxLogSector != 0 || entry.Length > pLog.Length() ||
      entry.Tail % kVhdxLogSector != 0 || entry.Tail >= pLog.Length() || entry.Sequence == 0 ||
      GuidAt(&header[32]) != pLogGuid || entry.Descriptors > entry.Length / 32)
    return std::nullopt;
  // Rounds the 64-byte header and the 32-byte descriptors up to whole sectors: 126 descriptors
  // fill exactly 4096 bytes and need 1 sector, 127 need 2.
  entry.DescriptorSectors =
      static_cast<uint32_t>((64 + 32 * uint64_t{entry.Descriptors} + kVhdxLogSector - 1) / kVhdxLogSector);
  uint64_t dataSectors = 0;
  for (uint32_t i = 0; i < entry.Descriptors; ++i) {
    std::array<uint8_t, 32> descriptor{};
    pLog.Copy(uint64_t{pPosition} + 64 + 32 * uint64_t{i}, descriptor.data(), descriptor.size());
    const bool data = std::memcmp(descriptor.data(), "desc", 4) == 0;
    // Descriptors repeat the sequence number of their entry, so a stale one from an earlier write
    // does not match. A zero descriptor must also cover a whole number of sectors.
    if ((!data && std::memcmp(descriptor.data(), "zero", 4) != 0) ||
        LE64(&descriptor[16]) % kVhdxLogSector != 0 || LE64(&descriptor[24]) != entry.Sequence ||
        (!data && LE64(&descriptor[8]) % kVhdxLogSector != 0))
      return std::nullopt;
    if (!data)
      continue;
    // Data sectors follow in the order of their descriptors, and a zero descriptor has none. The
    // position is taken before the counter moves on, and the length test after it then covers the
    // end of this sector.
    const uint64_t at = uint64_t{pPosition} + (entry.DescriptorSectors + dataSectors) * kVhdxLogSector;
    ++dataSectors;
    if ((entry.DescriptorSectors + dataSectors) * kVhdxLogSector > entry.Length)
      return std::nullopt;
    std::array<uint8_t, 8> start{};
    std::array<uint8_t, 4> end{};
    pLog.Copy(at, start.data(), start.size());
    pLog.Copy(at + kVhdxLogSector - 4, end.data(), end.size());
    // The sequence number is split over the sector, its high half after the signature and its low
    // half in the last four bytes. A sector that was written in part therefore fails to match.
    if (std::memcmp(start.data(), "data", 4) != 0 ||
        ((uint64_t{LE32(&start[4])} << 32) | LE32(end.data())) != entry.Sequence)
      return std::nullopt;
  }
  // The length must be accounted for exactly: one descriptor sector and two data sectors make 3 *
  // 4096 = 12288 bytes.
  if ((entry.DescriptorSectors + dataSectors) * kVhdxLogSector != entry.Length)
    return std::nullopt;
  // The checksum covers the whole entry with its own field as zeros.
  const std::array<uint8_t, 4> zeros{};
  // Three pieces are chained into one checksum: bytes 0 to 3, four zeros in place of bytes 4 to 7,
  // and the rest from byte 8.
  uint32_t crc = pLog.Crc(pPosition, 4, 0);
  crc = detail::Crc32cExtend(crc, zeros.data(), zeros.size());
  crc = pLog.Crc(uint64_t{pPosition} + 8, entry.Length - 8, crc);
  if (crc != LE32(&header[4]))
    return std::nullopt;
  return entry;
}

// The file as the log's changes leave it: the bytes of the file with the
// log's writes laid over them, in the order they were logged, and zeros
// where the log made the file longer.
struct TVhdxReplay {
  // One logged change to the file. Extents may overlap, and their order in the list decides which
  // one shows.
  struct TExtent {
    uint64_t Offset = 0;
    uint64_t Length = 0;
    int64_t Data = -1; // into Bytes, or -1 for zeros
  };
  TDiskReadFunction Base;
  int64_t BaseLength = 0;
  int64_t Length = 0;
  std::vector<TExtent> Extents;
  std::vector<uint8_t> Bytes;

  // Builds the range in layers: bytes of the base file, zeros past its end, then the extents in
  // list order. A later write thus covers an earlier one; another order would bring old data back.
  // The method changes no member, so copies of the read function can share one replay.
  uint32_t Read(int64_t pOffset, uint8_t* pOut, size_t pSize) const {
    // pSize is compared with Length first, which makes the cast valid and keeps the subtraction
    // from going below zero.
    if (pOffset < 0 || pSize > static_cast<uint64_t>(Length) ||
        pOffset > Length - static_cast<int64_t>(pSize))
      return ERROR_HANDLE_EOF;
    const int64_t end = pOffset + static_cast<int64_t>(pSize);
    // With a base of 8 MiB and a length of 10 MiB, reading 2 MiB at 7 MiB takes 1 MiB from the
    // file and fills 1 MiB with zeros.
    if (pOffset < BaseLength) {
      const size_t count = static_cast<size_t>(std::min(end, BaseLength) - pOffset);
      if (const uint32_t code = Base(pOffset, pOut, count); code != ERROR_SUCCESS)
        return code;
    }
    if (end > BaseLength) {
      const int64_t from = std::max(pOffset, BaseLength);
      std::memset(pOut + (from - pOffset), 0, static_cast<size_t>(end - from));
    }
    for (const TExtent& e : Extents) {
      // The overlap of the extent with the request. For a request of bytes 6144 to 10240 and an
      // extent of 4096 bytes at 8192, it runs from 8192 to 10240 and lands 2048 bytes into pOut.
      const uint64_t from = std::max<uint64_t>(static_cast<uint64_t>(pOffset), e.Offset);
      const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(end), e.Offset + e.Length);
      if (from >= to)
        continue;
      uint8_t* out = pOut + (from - static_cast<uint64_t>(pOffset));
      if (e.Data < 0)
        std::memset(out, 0, to - from);
      else
        std::memcpy(out, &Bytes[static_cast<size_t>(e.Data + static_cast<int64_t>(from - e.Offset))],
                    to - from);
    }
    return ERROR_SUCCESS;
  }
};

// Applies the active sequence of the log that pHeader names to the file in
// memory: pRead and pFileLength become those of the file as it was last
// written. The active sequence is the newest run of entries, each following
// the one before with the next sequence number, from the tail its newest
// entry names up to that entry.
TDiskLayoutResult ReplayVhdxLog(TDiskReadFunction& pRead, int64_t& pFileLength,
                                const uint8_t* pHeader) {
  const TGuid logGuid = GuidAt(pHeader + 48);
  const uint32_t logLength = LE32(pHeader + 68);
  const uint64_t logOffset = LE64(pHeader + 72);
  // The log must start and end on 1 MiB boundaries and lie wholly inside the file. Offset 0 is
  // refused because the file's identifier stands there.
  if (logLength == 0 || logLength % kMiB != 0 || logOffset % kMiB != 0 || logOffset == 0 ||
      logOffset > static_cast<uint64_t>(pFileLength) ||
      !Fits(static_cast<int64_t>(logOffset), logLength, pFileLength))
    return Corrupt(fmt::format("The VHDX header names a log of {} bytes at byte {}, which is not a "
                               "place for a log in the file of {} bytes.",
                               logLength, logOffset, pFileLength));
  if (logLength > kMaxVhdxLogLength)
    return NotSupported(fmt::format("The VHDX log holds {} bytes, more than this program replays.",
                                    logLength));
  std::vector<uint8_t> bytes(logLength);
  if (TDiskLayoutResult read = ReadPart(pRead, static_cast<int64_t>(logOffset), bytes.data(),
                                        bytes.size(), "VHDX log");
      !read.Succeeded())
    return read;
  const TVhdxLogBuffer log(std::move(bytes));
  // Entries are written one after another, so a valid entry is skipped
  // whole; this also keeps the scan linear in the log's length.
  std::vector<TVhdxLogEntry> entries;
  for (uint64_t at = 0; at < logLength;) {
    if (std::optional<TVhdxLogEntry> entry =
            ReadVhdxLogEntry(log, static_cast<uint32_t>(at), logGuid)) {
      entries.push_back(*entry);
      at += entry->Length;
    } else {
      // Where no entry passes, the scan moves by one sector, the smallest step between places
      // where an entry can start.
      at += kVhdxLogSector;
    }
  }
  // Finds an accepted entry by its exact position; null breaks the chain that is being followed.
  const auto entryAt = [&entries](uint32_t pPosition) -> const TVhdxLogEntry* {
    for (const TVhdxLogEntry& e : entries)
      if (e.Position == pPosition)
        return &e;
    return nullptr;
  };
  std::vector<const TVhdxLogEntry*> heads;
  for (const TVhdxLogEntry& e : entries)
    heads.push_back(&e);
  // Newest first, so the first head with an unbroken chain is the one to replay. A head whose
  // chain has a gap gives way to the next older one.
  std::sort(heads.begin(), heads.end(),
            [](const TVhdxLogEntry* a, const TVhdxLogEntry* b) { return a->Sequence > b->Sequence; });
  std::vector<const TVhdxLogEntry*> sequence;
  for (const TVhdxLogEntry* head : heads) {
    sequence.clear();
    // The walk runs forward from the tail to the head. An entry that names itself as its tail is a
    // complete sequence of one.
    const TVhdxLogEntry* e = entryAt(head->Tail);
    // A chain cannot have more members than there are accepted entries, so this bound ends the
    // walk in any case.
    while (e && sequence.size() < entries.size()) {
      sequence.push_back(e);
      if (e == head)
        break;
      // The next position wraps at the end of the log: after an entry of 8192 bytes at 1044480 in
      // a log of 1 MiB, the next is expected at 4096.
      const TVhdxLogEntry* next = entryAt(static_cast<uint32_t>((uint64_t{e->Position} + e->Length) % logLength));
      e = next && next->Sequence == e->Sequence + 1 ? next : nullptr;
    }
    // A walk that stopped before its head is dropped as a whole, since replaying part of it would
    // mix two states of the file.
    if (!sequence.empty() && sequence.back() == head)
      break;
    sequence.clear();
  }
  if (sequence.empty())
    return Corrupt("The VHDX header says that its log holds changes not yet written into the "
                   "image, but no sequence of entries in the log passes its checks, so the image "
                   "cannot be read as it was last written.");
  const TVhdxLogEntry& head = *sequence.back();
  if (head.FlushedFileOffset > static_cast<uint64_t>(pFileLength))
    return Corrupt(fmt::format("The VHDX file holds {} bytes, but its log says it held {} when it "
                               "was last written: the file was cut.",
                               pFileLength, head.FlushedFileOffset));
  // Shared because copying a std::function copies what it captured: copies of the read function
  // then refer to one replay instead of duplicating the logged bytes.
  auto replay = std::make_shared<TVhdxReplay>();
  // The original function must be saved before pRead is replaced below, or the replay would end up
  // calling itself.
  replay->Base = pRead;
  replay->BaseLength = pFileLength;
  uint64_t length = std::max<uint64_t>(static_cast<uint64_t>(pFileLength), head.LastFileOffset);
  for (const TVhdxLogEntry* e : sequence) {
    // Counts data descriptors alone, in the same order in which ReadVhdxLogEntry matched them with
    // their sectors.
    uint32_t dataSector = 0;
    for (uint32_t i = 0; i < e->Descriptors; ++i) {
      std::array<uint8_t, 32> descriptor{};
      log.Copy(uint64_t{e->Position} + 64 + 32 * uint64_t{i}, descriptor.data(), descriptor.size());
      TVhdxReplay::TExtent extent;
      extent.Offset = LE64(&descriptor[16]);
      if (std::memcmp(descriptor.data(), "desc", 4) == 0) {
        // A logged sector: its first 8 and last 4 bytes are kept in the
        // descriptor, the rest in the entry's data sector.
        extent.Length = kVhdxLogSector;
        extent.Data = static_cast<int64_t>(replay->Bytes.size());
        replay->Bytes.resize(replay->Bytes.size() + kVhdxLogSector);
        // Valid until the next resize, which may move the buffer. For the same reason the extent
        // stores an index and not a pointer.
        uint8_t* out = &replay->Bytes[static_cast<size_t>(extent.Data)];
        std::memcpy(out, &descriptor[8], 8);
        // Signature and sequence number occupy the first 8 and last 4 bytes of the data sector, so
        // 4096 - 12 = 4084 bytes are copied from between them.
        log.Copy(uint64_t{e->Position} + (uint64_t{e->DescriptorSectors} + dataSector) * kVhdxLogSector + 8,
                 out + 8, kVhdxLogSector - 12);
        std::memcpy(out + kVhdxLogSector - 4, &descriptor[4], 4);
        ++dataSector;
      } else {
        extent.Length = LE64(&descriptor[8]);
      }
      // Both values are 64 bits wide and come from the log. Bounding them here keeps Offset +
      // Length from wrapping, below and in TVhdxReplay::Read.
      if (extent.Offset > static_cast<uint64_t>(kMaxDiskLength) ||
          extent.Length > static_cast<uint64_t>(kMaxDiskLength) - extent.Offset)
        return Corrupt(fmt::format("The VHDX log writes {} bytes at byte {} of the file, past any "
                                   "size a VHDX file has.",
                                   extent.Length, extent.Offset));
      length = std::max(length, extent.Offset + extent.Length);
      replay->Extents.push_back(extent);
    }
  }
  if (length > static_cast<uint64_t>(kMaxDiskLength))
    return Corrupt(fmt::format("The VHDX log makes the file {} bytes long, more than any VHDX file.",
                               length));
  replay->Length = static_cast<int64_t>(length);
  // Length and read function change together. The caller's later bounds checks then accept
  // structures that lie in the part the log added.
  pFileLength = replay->Length;
  pRead = [replay](int64_t pOffset, void* pBuffer, size_t pSize) {
    return replay->Read(pOffset, static_cast<uint8_t*>(pBuffer), pSize);
  };
  return {};
}

} // namespace

// Opens a VHDX in the order header, log, regions, metadata, block table, parent. pFileLength is a
// local copy that the replay may enlarge, and the checks after it use the new value.
TDiskLayoutResult TDiskImageReaders::OpenVhdx(TDiskImage& pImage, int64_t pFileLength,
                                              const TDiskParentOpener& pOpenParent) {
  // A reference and not a copy: ReplayVhdxLog replaces pImage.fRead, and the reads after it must
  // go through the replacement.
  const TDiskReadFunction& read = pImage.fRead;
  TDiskLayoutResult result;
  const std::optional<std::array<uint8_t, kVhdxHeaderSize>> header =
      ReadVhdxHeader(read, pFileLength, result);
  if (!header)
    return result;
  // A log GUID names entries that a writer has not yet applied to the
  // file: reading past them would show the disk as it was before.
  if (GuidAt(header->data() + 48) != TGuid()) {
    if (result = ReplayVhdxLog(pImage.fRead, pFileLength, header->data()); !result.Succeeded())
      return result;
  }
  pImage.fIdentity = GuidAt(header->data() + 32);
  TVhdxRegion bat;
  TVhdxRegion metadata;
  // Read after the replay because the log may hold newer versions of these tables than the file
  // does.
  if (result = ReadVhdxRegions(read, pFileLength, bat, metadata); !result.Succeeded())
    return result;
  TVhdxParameters parameters;
  if (result = ReadVhdxMetadata(read, metadata, parameters); !result.Succeeded())
    return result;
  TDiskParentLocator locator;
  TGuid linkage;
  if (parameters.HasParent) {
    if (result = ReadVhdxParentLocator(read, parameters, locator, linkage); !result.Succeeded())
      return result;
  }
  const uint64_t blockSize = parameters.BlockSize;
  const uint64_t sectorSize = parameters.LogicalSectorSize;
  const uint64_t size = parameters.DiskSize;
  // Block and sector size are confined before the divisions below. Within these limits the chunk
  // ratio is at least 16, so it can serve as a divisor too.
  if (!IsPowerOfTwo(blockSize) || blockSize < static_cast<uint64_t>(kMiB) ||
      blockSize > static_cast<uint64_t>(256 * kMiB))
    return Corrupt(fmt::format("The VHDX metadata names blocks of {} bytes.", blockSize));
  if (sectorSize != 512 && sectorSize != 4096)
    return Corrupt(fmt::format("The VHDX metadata names sectors of {} bytes.", sectorSize));
  if (size > static_cast<uint64_t>(kMaxDiskLength) || size % sectorSize != 0)
    return Corrupt(fmt::format("The VHDX metadata names a disk of {} bytes.", size));
  // After every chunk of payload block entries the table holds one entry
  // for the sector bitmap of that chunk (used by differencing images only,
  // which have it after their last chunk too).
  const uint64_t chunkRatio = (uint64_t{1} << 23) * sectorSize / blockSize;
  // Blocks of 32 MiB with sectors of 512 bytes give a chunk ratio of 2^32 / 2^25 = 128. A disk of
  // 100 GiB then has 3200 blocks in 25 chunks.
  const uint64_t blocks = (size + blockSize - 1) / blockSize;
  const uint64_t chunks = (blocks + chunkRatio - 1) / chunkRatio;
  // For that disk the table needs 25 * 129 = 3225 entries with a parent, and 3200 + 3199 / 128 =
  // 3224 without. No blocks at all is a case of its own because blocks - 1 would wrap.
  const uint64_t entries = blocks == 0            ? 0
                           : parameters.HasParent ? chunks * (chunkRatio + 1)
                                                  : blocks + (blocks - 1) / chunkRatio;
  if (entries * 8 > bat.Length)
    return Corrupt(fmt::format("The VHDX block table holds {} entries; a disk of {} bytes needs {}.",
                               bat.Length / 8, size, entries));
  std::vector<uint8_t> table(static_cast<size_t>(entries) * 8);
  if (result = ReadPart(read, bat.Offset, table.data(), table.size(), "VHDX block table");
      !result.Succeeded())
    return result;
  // The sector bitmap of each chunk of a differencing image, -1 where none.
  std::vector<int64_t> chunkBitmaps(parameters.HasParent ? static_cast<size_t>(chunks) : 0, -1);
  // The bitmap entry closes its chunk: with a ratio of 128, that of chunk 1 is at index 1 * 129 +
  // 128 = 257. This loop must run before the one over the blocks, which looks its results up.
  for (uint64_t c = 0; c < chunkBitmaps.size(); ++c) {
    const uint64_t entry = LE64(&table[(c * (chunkRatio + 1) + chunkRatio) * 8]);
    const uint64_t state = entry & 7;
    // A missing bitmap is no fault by itself; the loop below refuses it when a partly present
    // block relies on it.
    if (state == kVhdxNotPresent)
      continue;
    // The low three bits are the state, and from bit 20 on the entry gives the offset in MiB:
    // 0x300006 is state 6 at 3 MiB.
    const uint64_t megabytes = entry >> 20;
    // megabytes is compared with the file's size before it is multiplied, which keeps the product
    // inside int64_t.
    if (state != kVhdxFullyPresent || megabytes == 0 ||
        megabytes > static_cast<uint64_t>(pFileLength / kMiB) ||
        !Fits(static_cast<int64_t>(megabytes) * kMiB, kMiB, pFileLength))
      return Corrupt(fmt::format("The VHDX block table names the sector bitmap of chunk {} in the "
                                 "state {} at byte {}, which is not one in the file of {} bytes.",
                                 c, state, megabytes * static_cast<uint64_t>(kMiB), pFileLength));
    chunkBitmaps[c] = static_cast<int64_t>(megabytes) * kMiB;
  }
  const int64_t absent = parameters.HasParent ? TDiskImage::kParentBlock : TDiskImage::kZeroBlock;
  std::vector<int64_t> offsets(static_cast<size_t>(blocks), absent);
  std::vector<int64_t> bitmaps(parameters.HasParent ? static_cast<size_t>(blocks) : 0, -1);
  for (uint64_t i = 0; i < blocks; ++i) {
    // One bitmap entry precedes block i for each full chunk before it: with a ratio of 128, block
    // 130 is at index 130 + 1 = 131.
    const uint64_t entry = LE64(&table[(i + i / chunkRatio) * 8]);
    const uint64_t state = entry & 7;
    if (state == kVhdxNotPresent || state == kVhdxUndefined)
      continue;
    // Unlike an absent block, a zero or unmapped one hides what the parent holds there, so it must
    // replace the default of a differencing image.
    if (state == kVhdxZero || state == kVhdxUnmapped) {
      offsets[i] = TDiskImage::kZeroBlock;
      continue;
    }
    if (state == kVhdxPartiallyPresent && !parameters.HasParent)
      return Corrupt(fmt::format("The VHDX block table names block {} partly present, which only "
                                 "a differencing image may.",
                                 i));
    if (state == kVhdxPartiallyPresent) {
      const int64_t bitmap = chunkBitmaps[static_cast<size_t>(i / chunkRatio)];
      if (bitmap < 0)
        return Corrupt(fmt::format("The VHDX block table names block {} partly present, but the "
                                   "sector bitmap of its chunk is not present.",
                                   i));
      // The blocks of a chunk share its 1 MiB bitmap. With 32 MiB blocks, 512-byte sectors and a
      // ratio of 128, block 130 is the third of its chunk, and its bits start 2 * 65536 / 8 =
      // 16384 bytes in.
      bitmaps[i] = bitmap + static_cast<int64_t>((i % chunkRatio) * (blockSize / sectorSize) / 8);
    }
    if (state != kVhdxFullyPresent && state != kVhdxPartiallyPresent)
      return Corrupt(fmt::format("The VHDX block table names block {} in the unknown state {}.", i,
                                 state));
    const uint64_t megabytes = entry >> 20;
    // As with VHD, the last block needs to reach no further than the disk does.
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
  pImage.fBitmaps = std::move(bitmaps);
  pImage.fBitmapSectorSize = static_cast<uint32_t>(sectorSize);
  pImage.fBitmapMsbFirst = false;
  if (!parameters.HasParent)
    return {};
  return AttachParent(pImage, pOpenParent, locator, linkage, "VHDX");
}

// Recognises the container and hands it to its reader. pImage is empty until everything has
// passed, so a caller never receives an image that is set up in part.
TDiskLayoutResult TDiskImage::Open(TDiskReadFunction pRead, int64_t pFileLength,
                                   std::unique_ptr<TDiskImage>& pImage,
                                   const TDiskParentOpener& pOpenParent) {
  pImage.reset();
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<TDiskImage> image(new TDiskImage());
  image->fRead = std::move(pRead);
  // The file's length is the final value for a raw image; the container readers replace it with
  // the size of the disk.
  image->fLength = std::max<int64_t>(pFileLength, 0);
  const TDiskReadFunction& read = image->fRead;
  TDiskLayoutResult result;
  std::array<uint8_t, kVhdFooterSize> start{};
  // A file shorter than a sector is read as far as it goes, and the rest of start stays zero. An
  // empty file is not read at all and becomes a raw disk of 0 bytes.
  const size_t startSize = static_cast<size_t>(std::min<int64_t>(image->fLength, kVhdFooterSize));
  if (startSize > 0) {
    if (result = ReadPart(read, 0, start.data(), startSize, "first sector"); !result.Succeeded())
      return result;
  }
  if (startSize >= 8 && std::memcmp(start.data(), "vhdxfile", 8) == 0) {
    result = TDiskImageReaders::OpenVhdx(*image, image->fLength, pOpenParent);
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
    // The footer at the end takes precedence. A fixed type in the first sector does not count, as
    // a fixed VHD begins with disk content. A bad checksum under a VHD signature is refused,
    // because reading the file as raw would present the container as the disk. With neither
    // signature, result is still a success and the image stays raw.
    if (endValid)
      result = TDiskImageReaders::OpenVhd(*image, footer.data(), image->fLength, pOpenParent);
    else if (startValid)
      result = TDiskImageReaders::OpenVhd(*image, start.data(), image->fLength, pOpenParent);
    else if (IsVhdFooter(footer.data()) || IsVhdFooter(start.data()))
      result = Corrupt("The VHD footer fails its checksum.");
  }
  if (result.Succeeded())
    pImage = std::move(image);
  return result;
}

TDiskLayoutResult TDiskImage::Open(std::string_view pPath, std::shared_ptr<const TDiskImage>& pImage) {
  std::vector<std::pair<dev_t, ino_t>> chain;
  return TDiskImageReaders::OpenFile(std::string(pPath), 0, chain, pImage);
}

// Opens one file and, through openParent, its parents: TDiskImage::Open calls the opener, which
// calls OpenFile again one level deeper. On failure pImage is null and the message starts with a
// path.
TDiskLayoutResult TDiskImageReaders::OpenFile(const std::string& pPath, int pDepth,
                                              std::vector<std::pair<dev_t, ino_t>>& pChain,
                                              std::shared_ptr<const TDiskImage>& pImage) {
  pImage.reset();
  const std::string& path = pPath;
  const auto failed = [&path](int pErrno) -> TDiskLayoutResult {
    const TLastError error = TLastError::FromErrno(pErrno);
    return {error.Code, fmt::format("{}: {}", path, error.Message())};
  };
  // Shared because the read function captures it, so the descriptor object lives as long as a copy
  // of that function, and with it the image, does.
  auto file = std::make_shared<TFileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file->IsValid())
    return failed(errno);
  struct stat status {};
  int64_t length = 0;
  if (::fstat(file->Get(), &status) != 0)
    return failed(errno);
  if (S_ISBLK(status.st_mode)) {
    uint64_t bytes = 0;
    // fstat gives no usable size for a block device, so the kernel is asked for its length in
    // bytes.
    if (::ioctl(file->Get(), BLKGETSIZE64, &bytes) != 0)
      return failed(errno);
    length = static_cast<int64_t>(bytes);
  } else if (S_ISREG(status.st_mode)) {
    length = status.st_size;
  } else {
    return {ERROR_INVALID_PARAMETER,
            fmt::format("{} is neither a disk image nor a block device.", path)};
  }
  // Recorded before a parent is looked for, so an image that names itself is caught as well.
  // Device and inode identify a file whatever path or link leads to it.
  pChain.emplace_back(status.st_dev, status.st_ino);
  TDiskReadFunction read = [file](int64_t pOffset, void* pBuffer, size_t pSize) -> uint32_t {
    size_t done = 0;
    if (const TLastError error =
            norvane::ReadAt(file->Get(), static_cast<uint64_t>(pOffset), pBuffer, pSize, done);
        error.Failed())
      return error.Code;
    // A short count without an error becomes ERROR_HANDLE_EOF, as TDiskReadFunction requires.
    return done < pSize ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
  };
  // The parent lies beside the child as a rule (the relative path), and the
  // absolute path is what the child remembers of where it was made.
  const TDiskParentOpener openParent = [&](const TDiskParentLocator& pLocator,
                                           std::shared_ptr<const TDiskImage>& pParent,
                                           std::string& pName) -> TDiskLayoutResult {
    const std::string folder = fs::path(path).parent_path().string();
    std::vector<std::string> candidates;
    // A bare file name has an empty folder, which becomes "." here; joining it as it is would give
    // a path from the root.
    for (const std::string& relative : pLocator.RelativePaths)
      candidates.push_back(relative.starts_with('/') ? relative
                                                     : (folder.empty() ? "." : folder) + "/" + relative);
    for (const std::string& absolute : pLocator.AbsolutePaths)
      candidates.push_back(absolute);
    for (const std::string& candidate : candidates) {
      struct stat parent {};
      // The first candidate that exists decides. If opening it fails, that failure is returned and
      // later candidates are not tried.
      if (::stat(candidate.c_str(), &parent) != 0)
        continue;
      pName = candidate;
      if (std::find(pChain.begin(), pChain.end(), std::pair(parent.st_dev, parent.st_ino)) !=
          pChain.end())
        return Corrupt(fmt::format("The differencing image names {} as its parent, which is "
                                   "already one of the images it is made of.",
                                   candidate));
      // The first image has depth 0, so 16 parents may stand above it and a seventeenth is
      // refused.
      if (pDepth + 1 > TDiskImage::kMaxParentDepth)
        return Corrupt(fmt::format("The chain of parent images goes deeper than {} images.",
                                   TDiskImage::kMaxParentDepth));
      return OpenFile(candidate, pDepth + 1, pChain, pParent);
    }
    return {ERROR_FILE_NOT_FOUND,
            fmt::format("The parent image {} of the differencing image is missing.",
                        fmt::join(candidates, " or "))};
  };
  std::unique_ptr<TDiskImage> image;
  TDiskLayoutResult result = TDiskImage::Open(std::move(read), length, image, openParent);
  if (!result.Succeeded()) {
    // Each level of the recursion adds its own path in front, so a fault in a distant parent shows
    // the chain that led to it.
    result.Message = fmt::format("{}: {}", path, result.Message);
    return result;
  }
  pImage = std::move(image);
  return {};
}

// Cuts the request to the disk's length and serves it block by block. If a block fails, pDone
// still counts the bytes of the blocks before it.
uint32_t TDiskImage::Read(int64_t pOffset, void* pBuffer, size_t pSize, size_t& pDone) const noexcept {
  pDone = 0;
  if (pOffset < 0)
    return ERROR_INVALID_PARAMETER;
  if (pOffset >= fLength || pSize == 0)
    return ERROR_SUCCESS;
  const size_t size = static_cast<size_t>(std::min<uint64_t>(pSize, static_cast<uint64_t>(fLength - pOffset)));
  auto* out = static_cast<uint8_t*>(pBuffer);
  // Raw and fixed images have no block table and map one to one. A disk of 0 bytes has returned
  // above, so an image with blocks does not end up here.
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
    // A piece ends where its block ends: with blocks of 2 MiB, 1000 bytes at 2097000 split into
    // 152 from block 0 and 848 from block 1.
    const size_t count = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(size - pDone), fBlockSize - within));
    const int64_t where = fBlocks[block];
    uint32_t code = ERROR_SUCCESS;
    // The two negative markers must be ruled out before where serves as a file offset. The parent
    // is asked for at, the offset on the disk, because its own blocks may lie elsewhere.
    if (where == kZeroBlock)
      std::memset(out + pDone, 0, count);
    else if (where == kParentBlock)
      code = fParent->ReadAt(at, out + pDone, count);
    else if (fBitmaps.empty() || fBitmaps[block] < 0)
      code = fRead(where + within, out + pDone, count);
    else
      code = TDiskImageReaders::ReadMixed(*this, block, within, out + pDone, count);
    if (code != ERROR_SUCCESS)
      return code;
    pDone += count;
  }
  return ERROR_SUCCESS;
}

// A block of a differencing image that holds some of its sectors: runs of
// sectors its bitmap marks are read from the image, the others from the
// parent.
uint32_t TDiskImageReaders::ReadMixed(const TDiskImage& pImage, size_t pBlock, int64_t pWithin,
                                      uint8_t* pOut, size_t pCount) noexcept {
  constexpr int64_t kSectorsAtOnce = 4096;
  const int64_t sectorSize = pImage.fBitmapSectorSize;
  const int64_t blockStart = static_cast<int64_t>(pBlock) * pImage.fBlockSize;
  const int64_t end = pWithin + static_cast<int64_t>(pCount);
  // 4096 bits fill 512 bytes, but touch 513 when the first sector does not begin a byte, hence the
  // + 1.
  std::array<uint8_t, kSectorsAtOnce / 8 + 1> bits{};
  int64_t at = pWithin;
  while (at < end) {
    const int64_t first = at / sectorSize;
    // Works on the sectors the request touches, at most 4096 per round: with 512-byte sectors,
    // 1000 bytes at 1000 touch sectors 1 to 3.
    const int64_t last = std::min((end - 1) / sectorSize, first + kSectorsAtOnce - 1);
    const int64_t firstByte = first / 8;
    const size_t bytes = static_cast<size_t>(last / 8 - firstByte + 1);
    if (const uint32_t code = pImage.fRead(pImage.fBitmaps[pBlock] + firstByte, bits.data(), bytes);
        code != ERROR_SUCCESS)
      return code;
    const auto held = [&](int64_t pSector) {
      const uint8_t byte = bits[static_cast<size_t>(pSector / 8 - firstByte)];
      const int bit = static_cast<int>(pSector % 8);
      // Sector 10 is bit 2 of byte 1: a shift by 5 where the high bit comes first (VHD), and by 2
      // otherwise (VHDX).
      return ((byte >> (pImage.fBitmapMsbFirst ? 7 - bit : bit)) & 1) != 0;
    };
    for (int64_t sector = first; sector <= last;) {
      const bool inImage = held(sector);
      // Neighbouring sectors from the same source are joined into one run, which saves a read per
      // sector.
      int64_t next = sector + 1;
      while (next <= last && held(next) == inImage)
        ++next;
      // Runs consist of whole sectors and are trimmed to the request. In the example above, if the
      // image holds just sector 1, bytes 1000 to 1023 come from it and 1024 to 1999 from the
      // parent.
      const int64_t from = std::max(at, sector * sectorSize);
      const int64_t to = std::min(end, next * sectorSize);
      uint8_t* out = pOut + (from - pWithin);
      const size_t count = static_cast<size_t>(to - from);
      // The image is addressed through the block's place in the file, the parent by offset on the
      // disk, which is why blockStart is added for the parent alone.
      const uint32_t code = inImage ? pImage.fRead(pImage.fBlocks[pBlock] + from, out, count)
                                    : pImage.fParent->ReadAt(blockStart + from, out, count);
      if (code != ERROR_SUCCESS)
        return code;
      // Moves the outer loop on as well: its next round loads the bitmap from the sector after
      // this run.
      at = to;
      sector = next;
    }
  }
  return ERROR_SUCCESS;
}

// Turns the short count that Read allows at the disk's end into an error, for callers that need
// the whole range, such as the partition readers and a child reading from its parent.
uint32_t TDiskImage::ReadAt(int64_t pOffset, void* pBuffer, size_t pSize) const noexcept {
  size_t done = 0;
  if (const uint32_t code = Read(pOffset, pBuffer, pSize, done); code != ERROR_SUCCESS)
    return code;
  return done < pSize ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
}

} // namespace norvane
