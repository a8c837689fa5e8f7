// Partition tables, every field checked against the disk before it is used,
// read from the disk that an image's container holds.
#include "platform/DiskImage.h"

#include "platform/Diagnostics.h"
#include "platform/detail/DiskBytes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

// Turns the sectors of a disk into a TDiskLayout. The ReadDiskLayout overloads open an image and
// lead down to ReadPartitionTable, which reads sector 0 and decides between no table, GPT and MBR.
// ReadGpt and ReadLogicalPartitions append to the shared layout, and CheckPartitions then judges
// the collected list as a whole. Disk access goes through a TDiskReadFunction, so the parsers work
// with disk offsets and know nothing of the container. Failures travel back as a
// TDiskLayoutResult, with the partition list emptied before one leaves ReadPartitionTable.
constexpr int64_t kMbrSectorSize = 512;
// GPT limits: a real table has 128 entries of 128 bytes; this bound keeps a
// crafted header from making us read (and allocate) without end.
constexpr uint64_t kMaxGptEntryBytes = 4 * 1024 * 1024;
// Logical partitions beyond this are taken for a looping chain.
constexpr int kMaxLogicalPartitions = 256;

using detail::Crc32;
using detail::GuidAt;
using detail::LE16;
using detail::LE32;
using detail::LE64;

// Writes one code point as one to four UTF-8 bytes. Surrogates are not filtered here; Utf16LeText
// replaces them before it calls.
void AppendUtf8(std::string& pOut, uint32_t pCode) {
  if (pCode < 0x80) {
    pOut += static_cast<char>(pCode);
  } else if (pCode < 0x800) {
    // U+00E9 takes this branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
    pOut += static_cast<char>(0xC0 | (pCode >> 6));
    pOut += static_cast<char>(0x80 | (pCode & 0x3F));
  } else if (pCode < 0x10000) {
    pOut += static_cast<char>(0xE0 | (pCode >> 12));
    pOut += static_cast<char>(0x80 | ((pCode >> 6) & 0x3F));
    pOut += static_cast<char>(0x80 | (pCode & 0x3F));
  } else {
    pOut += static_cast<char>(0xF0 | (pCode >> 18));
    pOut += static_cast<char>(0x80 | ((pCode >> 12) & 0x3F));
    pOut += static_cast<char>(0x80 | ((pCode >> 6) & 0x3F));
    pOut += static_cast<char>(0x80 | (pCode & 0x3F));
  }
}

} // namespace

// Stops at a zero unit or after pUnits units, so a name that fills its whole field needs no
// terminator. p must hold 2 * pUnits bytes.
std::string detail::Utf16LeText(const uint8_t* p, size_t pUnits) {
  std::string name;
  for (size_t i = 0; i < pUnits; ++i) {
    uint32_t unit = LE16(p + 2 * i);
    if (unit == 0)
      break;
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < pUnits) {
      const uint32_t low = LE16(p + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i consumes the low
        // half, which would otherwise be met again as a lone surrogate.
        AppendUtf8(name, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate has no UTF-8 form, so U+FFFD takes its place.
    AppendUtf8(name, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
  return name;
}

namespace {

bool IsZero(const uint8_t* p, size_t pSize) {
  return std::all_of(p, p + pSize, [](uint8_t b) { return b == 0; });
}

TDiskLayoutResult Corrupt(std::string pMessage) {
  return {ERROR_FILE_CORRUPT, std::move(pMessage)};
}

// A structure past the end of the disk is a fault of the disk's contents, so ERROR_HANDLE_EOF
// becomes ERROR_FILE_CORRUPT. Other codes keep their value, which lets the caller tell an I/O
// failure from a bad table.
TDiskLayoutResult ReadFailed(uint32_t pCode, std::string_view pWhat, int64_t pOffset) {
  if (pCode == ERROR_HANDLE_EOF)
    return Corrupt(fmt::format("The {} at byte {} lies past the end of the disk.", pWhat, pOffset));
  return {pCode, fmt::format("The {} at byte {} cannot be read: {}", pWhat, pOffset,
                             GetSystemErrorMessage(pCode))};
}

// Entries outside the disk, of no sectors, or overlapping one another are
// refused: reading such a volume would read another volume's bytes.
TDiskLayoutResult CheckPartitions(std::vector<TDiskPartition>& pPartitions, int64_t pDiskLength) {
  for (const TDiskPartition& p : pPartitions) {
    if (p.Length <= 0)
      return Corrupt(fmt::format("Partition {} has no sectors.", p.Number));
    // Subtracting the offset once it is known to be within the disk avoids a sum that could
    // overflow. Offset 0 is refused because sector 0 holds the table.
    if (p.Offset <= 0 || p.Offset > pDiskLength || p.Length > pDiskLength - p.Offset)
      return Corrupt(fmt::format("Partition {} (bytes {} to {}) lies outside the disk of {} bytes.",
                                 p.Number, p.Offset, p.Offset + p.Length, pDiskLength));
  }
  // Pointers are sorted instead of the partitions, so the caller's vector keeps its table order.
  std::vector<const TDiskPartition*> sorted;
  for (const TDiskPartition& p : pPartitions)
    sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(),
            [](const TDiskPartition* a, const TDiskPartition* b) { return a->Offset < b->Offset; });
  // Once sorted by offset, comparing neighbours is enough. Touching is allowed: 1 MiB at offset 1
  // MiB may be followed by a partition at 2 MiB.
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i]->Offset < sorted[i - 1]->Offset + sorted[i - 1]->Length)
      return Corrupt(fmt::format("Partitions {} and {} overlap.",
                                 std::min(sorted[i - 1]->Number, sorted[i]->Number),
                                 std::max(sorted[i - 1]->Number, sorted[i]->Number)));
  return {};
}

// These types mark a container for logical partitions, which ReadPartitionTable follows and does
// not list as a volume.
bool IsExtendedType(uint8_t pType) {
  return pType == 0x05 || pType == 0x0F || pType == 0x85;
}

// A boot sector of a volume (NTFS, FAT, exFAT) also ends in 55 AA; its code
// area is not a table.
bool IsVolumeBootSector(const uint8_t* pSector) {
  return std::memcmp(pSector + 3, "NTFS    ", 8) == 0 ||
         std::memcmp(pSector + 3, "EXFAT   ", 8) == 0 ||
         std::memcmp(pSector + 0x36, "FAT", 3) == 0 || std::memcmp(pSector + 0x52, "FAT32", 5) == 0;
}

// Looks for the header in sector 1, taking sectors to be pSectorSize bytes. ERROR_NOT_FOUND means
// there is no signature and lets ReadPartitionTable try another size; after a match a failed check
// is final. pLayout is untouched until the header and the entry array have passed.
TDiskLayoutResult ReadGpt(const TDiskReadFunction& pRead, int64_t pDiskLength, uint32_t pSectorSize,
                          TDiskLayout& pLayout) {
  std::vector<uint8_t> header(pSectorSize);
  if (uint32_t c = pRead(pSectorSize, header.data(), header.size()); c != ERROR_SUCCESS)
    return ReadFailed(c, "GPT header", pSectorSize);
  if (std::memcmp(header.data(), "EFI PART", 8) != 0)
    return {ERROR_NOT_FOUND, {}};
  // 92 bytes cover the last field read here, at offset 88, and one sector is what the buffer
  // holds.
  const uint32_t headerSize = LE32(&header[12]);
  if (headerSize < 92 || headerSize > pSectorSize)
    return Corrupt(fmt::format("The GPT header claims {} bytes.", headerSize));
  const uint32_t storedCrc = LE32(&header[16]);
  // The checksum is defined with its own field as zeros, so a copy is blanked and header keeps its
  // bytes.
  std::vector<uint8_t> forCrc(header.begin(), header.begin() + headerSize);
  std::memset(&forCrc[16], 0, 4);
  if (Crc32(forCrc.data(), forCrc.size()) != storedCrc)
    return Corrupt("The GPT header fails its checksum.");
  const uint64_t sectors = static_cast<uint64_t>(pDiskLength) / pSectorSize;
  const uint64_t firstUsable = LE64(&header[40]);
  const uint64_t lastUsable = LE64(&header[48]);
  const uint64_t entriesLba = LE64(&header[72]);
  const uint32_t entryCount = LE32(&header[80]);
  const uint32_t entrySize = LE32(&header[84]);
  // The product is formed in 64 bits because two 32-bit values could wrap to a small one. The
  // minimum of 128 also keeps the name, bytes 56 to 127, inside its entry.
  if (entrySize < 128 || entrySize % 8 != 0 ||
      static_cast<uint64_t>(entryCount) * entrySize > kMaxGptEntryBytes)
    return Corrupt(
        fmt::format("The GPT header claims {} entries of {} bytes.", entryCount, entrySize));
  const uint64_t entryBytes = static_cast<uint64_t>(entryCount) * entrySize;
  // Sectors 0 and 1 belong to the MBR and the header. The range test must come before the
  // subtraction, which would wrap for a start beyond the disk.
  if (entriesLba < 2 || entriesLba >= sectors ||
      entryBytes > (sectors - entriesLba) * static_cast<uint64_t>(pSectorSize))
    return Corrupt(fmt::format("The GPT entries (sector {}) lie outside the disk.", entriesLba));
  if (firstUsable > lastUsable || lastUsable >= sectors)
    return Corrupt(
        fmt::format("The GPT's usable sectors {} to {} lie outside the disk of {} sectors.",
                    firstUsable, lastUsable, sectors));
  std::vector<uint8_t> entries(entryBytes);
  const int64_t entriesOffset = static_cast<int64_t>(entriesLba * pSectorSize);
  if (uint32_t c = pRead(entriesOffset, entries.data(), entries.size()); c != ERROR_SUCCESS)
    return ReadFailed(c, "GPT entry array", entriesOffset);
  if (Crc32(entries.data(), entries.size()) != LE32(&header[88]))
    return Corrupt("The GPT entry array fails its checksum.");

  pLayout.Table = TPartitionTableKind::ptkGpt;
  pLayout.SectorSize = pSectorSize;
  for (uint32_t i = 0; i < entryCount; ++i) {
    const uint8_t* e = &entries[static_cast<size_t>(i) * entrySize];
    // Free slots still use up an index: with slots 0 and 2 filled, the partitions are numbered 1
    // and 3.
    if (IsZero(e, 16))
      continue; // an unused entry
    TDiskPartition p;
    p.Number = i + 1;
    p.TypeGuid = GuidAt(e);
    const uint64_t first = LE64(e + 32);
    const uint64_t last = LE64(e + 40);
    if (last < first)
      return Corrupt(
          fmt::format("Partition {} has no sectors (it ends at sector {} before it starts at {}).",
                      p.Number, last, first));
    if (first < firstUsable || last > lastUsable)
      return Corrupt(
          fmt::format("Partition {} (sectors {} to {}) lies outside the usable sectors {} to {}.",
                      p.Number, first, last, firstUsable, lastUsable));
    p.Offset = static_cast<int64_t>(first * pSectorSize);
    // The last sector is inclusive, hence the + 1: sectors 2048 to 4095 of 512 bytes give offset
    // 1048576 and length 2048 * 512 = 1048576.
    p.Length = static_cast<int64_t>((last - first + 1) * pSectorSize);
    p.Name = detail::Utf16LeText(e + 56, 36);
    pLayout.Partitions.push_back(std::move(p));
  }
  return CheckPartitions(pLayout.Partitions, pDiskLength);
}

// The chain of extended boot records: each holds one logical partition
// (relative to itself) and the link to the next (relative to the extended
// partition). Every link must stay inside the extended partition and no
// record may be visited twice.
TDiskLayoutResult ReadLogicalPartitions(const TDiskReadFunction& pRead, int64_t pExtendedStart,
                                        int64_t pExtendedSectors, TDiskLayout& pLayout) {
  std::set<int64_t> visited;
  // ebr, start and next count sectors from the start of the disk; they become bytes for the read
  // and in the stored partition.
  int64_t ebr = pExtendedStart;
  uint32_t number = 5;
  for (int count = 0; count < kMaxLogicalPartitions; ++count) {
    if (!visited.insert(ebr).second)
      return Corrupt(fmt::format("The chain of logical partitions loops back to sector {}.", ebr));
    std::array<uint8_t, 512> sector{};
    if (uint32_t c = pRead(ebr * kMbrSectorSize, sector.data(), sector.size()); c != ERROR_SUCCESS)
      return ReadFailed(c, "extended boot record", ebr * kMbrSectorSize);
    if (sector[510] != 0x55 || sector[511] != 0xAA)
      return Corrupt(fmt::format("The extended boot record at sector {} has no signature.", ebr));
    const uint8_t* logical = &sector[446];
    const uint8_t* link = &sector[462];
    // A record without a logical partition uses up no number, and its link is still followed.
    if (logical[4] != 0) {
      TDiskPartition p;
      p.Number = number++;
      p.MbrType = logical[4];
      // With the extended partition at 2048 and this record at 10000, a start field of 63 means
      // sector 10063. The link below would count from 2048 instead.
      const int64_t start = ebr + LE32(logical + 8);
      const int64_t size = LE32(logical + 12);
      p.Offset = start * kMbrSectorSize;
      p.Length = size * kMbrSectorSize;
      if (size == 0)
        return Corrupt(fmt::format("Partition {} has no sectors.", p.Number));
      // A start field of 0 would lay the partition over its own boot record.
      if (LE32(logical + 8) == 0 || start + size > pExtendedStart + pExtendedSectors)
        return Corrupt(
            fmt::format("Partition {} (sectors {} to {}) lies outside its extended partition.",
                        p.Number, start, start + size));
      pLayout.Partitions.push_back(std::move(p));
    }
    if (link[4] == 0 || LE32(link + 12) == 0)
      return {};
    const int64_t next = pExtendedStart + LE32(link + 8);
    if (next <= pExtendedStart || next >= pExtendedStart + pExtendedSectors)
      return Corrupt(fmt::format(
          "The chain of logical partitions leaves its extended partition at sector {}.", next));
    ebr = next;
  }
  return Corrupt(fmt::format("The extended partition holds more than {} logical partitions.",
                             kMaxLogicalPartitions));
}

} // namespace

// With ptkNone the result is a success, and SectorSize and Format stay as the caller had them. On
// failure Table may already name the kind that was found.
TDiskLayoutResult ReadPartitionTable(const TDiskReadFunction& pRead, int64_t pDiskLength,
                                     TDiskLayout& pLayout) {
  pLayout.Table = TPartitionTableKind::ptkNone;
  pLayout.Partitions.clear();
  pLayout.DiskLength = pDiskLength;
  if (pDiskLength < kMbrSectorSize)
    return {};
  std::array<uint8_t, 512> mbr{};
  if (uint32_t c = pRead(0, mbr.data(), mbr.size()); c != ERROR_SUCCESS)
    return ReadFailed(c, "first sector", 0);
  if (mbr[510] != 0x55 || mbr[511] != 0xAA || IsVolumeBootSector(mbr.data()))
    return {};
  // Boot flags other than 0 and 0x80 mean this is boot code, not a table.
  for (int i = 0; i < 4; ++i)
    if (const uint8_t status = mbr[446 + 16 * i]; status != 0 && status != 0x80)
      return {};
  // One 0xEE entry in any slot makes this a protective MBR. Its entries are then not listed, even
  // when the GPT proves damaged.
  for (int i = 0; i < 4; ++i)
    if (mbr[446 + 16 * i + 4] == 0xEE) {
      // The MBR does not say how large a sector is, so the header is looked for at byte 512 and
      // then at byte 4096.
      for (uint32_t sectorSize : {512u, 4096u}) {
        if (pDiskLength < 2 * static_cast<int64_t>(sectorSize))
          break;
        TDiskLayoutResult gpt = ReadGpt(pRead, pDiskLength, sectorSize, pLayout);
        if (gpt.Code != ERROR_NOT_FOUND) {
          if (!gpt.Succeeded())
            pLayout.Partitions.clear();
          return gpt;
        }
      }
      return Corrupt("The protective MBR names a GPT, but no GPT header follows it.");
    }

  pLayout.Table = TPartitionTableKind::ptkMbr;
  pLayout.SectorSize = kMbrSectorSize;
  TDiskLayoutResult result;
  for (int i = 0; i < 4 && result.Succeeded(); ++i) {
    const uint8_t* e = &mbr[446 + 16 * i];
    if (e[4] == 0)
      continue;
    // 64-bit values keep start + size, and its product with 512, from overflowing for 32-bit
    // fields.
    const int64_t start = LE32(e + 8);
    const int64_t size = LE32(e + 12);
    if (size == 0) {
      result = Corrupt(fmt::format("Partition {} has no sectors.", i + 1));
    } else if (start == 0) {
      result = Corrupt(fmt::format("Partition {} lies over the partition table.", i + 1));
    } else if (IsExtendedType(e[4])) {
      // The extended partition is not listed, as it would overlap its own logical partitions.
      // CheckPartitions therefore does not see it, and its bounds are checked here.
      if ((start + size) * kMbrSectorSize > pDiskLength)
        result = Corrupt(
            fmt::format("Partition {} (bytes {} to {}) lies outside the disk of {} bytes.", i + 1,
                        start * kMbrSectorSize, (start + size) * kMbrSectorSize, pDiskLength));
      else
        result = ReadLogicalPartitions(pRead, start, size, pLayout);
    } else {
      TDiskPartition p;
      p.Number = static_cast<uint32_t>(i + 1);
      p.MbrType = e[4];
      p.Offset = start * kMbrSectorSize;
      p.Length = size * kMbrSectorSize;
      pLayout.Partitions.push_back(std::move(p));
    }
  }
  // Primary and logical partitions are judged together, so one running into the other is caught.
  if (result.Succeeded())
    result = CheckPartitions(pLayout.Partitions, pDiskLength);
  if (!result.Succeeded())
    pLayout.Partitions.clear();
  return result;
}

TDiskLayoutResult ReadDiskLayout(const TDiskImage& pImage, TDiskLayout& pLayout) {
  pLayout = {};
  const TDiskReadFunction disk = [&pImage](int64_t pOffset, void* pBuffer, size_t pSize) {
    return pImage.ReadAt(pOffset, pBuffer, pSize);
  };
  TDiskLayoutResult result = ReadPartitionTable(disk, pImage.Length(), pLayout);
  pLayout.Format = pImage.Format();
  // Without a table nothing in sector 0 gave a sector size, so the container's value is used.
  if (pLayout.Table == TPartitionTableKind::ptkNone)
    pLayout.SectorSize = pImage.SectorSize();
  return result;
}

TDiskLayoutResult ReadDiskLayout(const TDiskReadFunction& pRead, int64_t pFileLength,
                                 TDiskLayout& pLayout) {
  pLayout = {};
  pLayout.DiskLength = pFileLength;
  std::unique_ptr<TDiskImage> image;
  // No parent opener is passed, so a differencing image fails here; the overload that takes a path
  // can follow parents.
  if (TDiskLayoutResult opened = TDiskImage::Open(pRead, pFileLength, image); !opened.Succeeded())
    return opened;
  return ReadDiskLayout(*image, pLayout);
}

TDiskLayoutResult ReadDiskLayout(std::string_view pPath, TDiskLayout& pLayout) {
  pLayout = {};
  std::shared_ptr<const TDiskImage> image;
  if (TDiskLayoutResult opened = TDiskImage::Open(pPath, image); !opened.Succeeded())
    return opened;
  TDiskLayoutResult result = ReadDiskLayout(*image, pLayout);
  // Open already puts a path in its messages, so the prefix is added just to failures of the
  // partition table.
  if (!result.Succeeded())
    result.Message = fmt::format("{}: {}", pPath, result.Message);
  return result;
}

} // namespace norvane
