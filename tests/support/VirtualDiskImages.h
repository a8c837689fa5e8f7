// Writers of the VHD and VHDX images that qemu-img cannot make: differencing
// images (which hold only some sectors and name a parent), and VHDX images
// whose log still holds changes not yet written into the file. Written from
// Microsoft's published descriptions of both formats, so that the readers
// are tested against images laid out as Windows lays them out rather than
// against their own assumptions. Tests only.
#pragma once

#include "platform/Guid.h"
#include "platform/detail/DiskBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace norvane::test {

using TImageBytes = std::vector<uint8_t>;

inline void PutLE(TImageBytes& pBytes, size_t pAt, uint64_t pValue, int pSize) {
  for (int i = 0; i < pSize; ++i)
    pBytes[pAt + i] = static_cast<uint8_t>(pValue >> (8 * i));
}

inline void PutBE(TImageBytes& pBytes, size_t pAt, uint64_t pValue, int pSize) {
  for (int i = 0; i < pSize; ++i)
    pBytes[pAt + i] = static_cast<uint8_t>(pValue >> (8 * (pSize - 1 - i)));
}

/// A GUID in its on-disk form (the first three fields little-endian).
inline void PutGuid(TImageBytes& pBytes, size_t pAt, const TGuid& pGuid) {
  PutLE(pBytes, pAt, pGuid.Data1, 4);
  PutLE(pBytes, pAt + 4, pGuid.Data2, 2);
  PutLE(pBytes, pAt + 6, pGuid.Data3, 2);
  std::memcpy(&pBytes[pAt + 8], pGuid.Data4.data(), 8);
}

inline TImageBytes Utf16Le(const std::string& pAscii) {
  TImageBytes text(pAscii.size() * 2);
  for (size_t i = 0; i < pAscii.size(); ++i)
    text[2 * i] = static_cast<uint8_t>(pAscii[i]);
  return text;
}

inline TImageBytes ReadWholeFile(const std::string& pPath) {
  std::ifstream file(pPath, std::ios::binary);
  return TImageBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline bool WriteWholeFile(const std::string& pPath, const TImageBytes& pBytes) {
  std::ofstream file(pPath, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(pBytes.data()), static_cast<std::streamsize>(pBytes.size()));
  return static_cast<bool>(file);
}

/// The 512-byte sectors of pChanged that differ from pBase: what a
/// differencing image of pChanged over pBase holds.
inline std::vector<bool> ChangedSectors(const TImageBytes& pBase, const TImageBytes& pChanged) {
  std::vector<bool> held(pChanged.size() / 512);
  for (size_t s = 0; s < held.size(); ++s)
    held[s] = std::memcmp(&pBase[s * 512], &pChanged[s * 512], 512) != 0;
  return held;
}

/// What a VHDX image holds and how it is written.
struct TVhdxImageSpec {
  TImageBytes Disk; ///< a multiple of 512 bytes
  /// Per 512-byte sector of a differencing image, whether it holds the
  /// sector; empty for an image without a parent.
  std::vector<bool> Held;
  TGuid DataWriteGuid{"{6B1F0A55-3C47-4E0B-9A1D-2F4C8E7D9B01}"};
  TGuid ParentLinkage;
  std::string RelativePath;      ///< "relative_path" of the parent locator
  std::string AbsolutePath;      ///< "absolute_win32_path"
  /// Disk offsets (4 KiB aligned) of pages whose bytes go into the log, the
  /// file holding stale bytes there; and one page the log zeroes.
  std::vector<uint64_t> LoggedPages;
  int64_t ZeroedPage = -1;
  bool LogBlockTable = false;    ///< the first page of the block table too
  bool StaleEntry = false;       ///< an older entry, outside the active sequence
};

/// The file layout the writer uses (all in MiB from the start).
constexpr uint64_t kTestVhdxLog = 1 << 20;
constexpr uint64_t kTestVhdxMetadata = 2 << 20;
constexpr uint64_t kTestVhdxBat = 3 << 20;
constexpr uint64_t kTestVhdxBitmap = 4 << 20;
constexpr uint64_t kTestVhdxPayload = 5 << 20;
constexpr TGuid kTestVhdxLogGuid{"{0D5E1B2A-7C31-4F62-8E9A-5B4D3C2A1F00}"};

/// A VHDX file of pSpec: block size 1 MiB, 512-byte sectors, a 1 MiB log.
inline TImageBytes WriteVhdx(const TVhdxImageSpec& pSpec) {
  constexpr uint64_t kBlock = 1 << 20;
  const bool differencing = !pSpec.Held.empty();
  const uint64_t blocks = (pSpec.Disk.size() + kBlock - 1) / kBlock;
  const uint64_t chunkRatio = (uint64_t{1} << 23) * 512 / kBlock;
  std::vector<uint64_t> blockAt(blocks, 0);
  std::vector<int> state(blocks, 0);
  uint64_t end = kTestVhdxPayload;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t first = b * kBlock / 512;
    const uint64_t last = std::min<uint64_t>((b + 1) * kBlock, pSpec.Disk.size()) / 512;
    size_t held = 0;
    for (uint64_t s = first; s < last; ++s)
      held += differencing ? pSpec.Held[s] : 1;
    const bool zeros = std::all_of(pSpec.Disk.begin() + static_cast<int64_t>(b * kBlock),
                                   pSpec.Disk.begin() + static_cast<int64_t>(last * 512),
                                   [](uint8_t c) { return c == 0; });
    if (held == 0 || (!differencing && zeros))
      continue;
    state[b] = held == last - first ? 6 : 7;
    blockAt[b] = end;
    end += kBlock;
  }
  TImageBytes file(end, 0);
  std::memcpy(file.data(), "vhdxfile", 8);
  // Region table, twice.
  for (const uint64_t at : {uint64_t{192} << 10, uint64_t{256} << 10}) {
    TImageBytes table(64 << 10, 0);
    std::memcpy(table.data(), "regi", 4);
    PutLE(table, 8, 2, 4);
    PutGuid(table, 16, TGuid("{2DC27766-F623-4200-9D64-115E9BFD4A08}"));
    PutLE(table, 32, kTestVhdxBat, 8);
    PutLE(table, 40, 1 << 20, 4);
    PutLE(table, 44, 1, 4);
    PutGuid(table, 48, TGuid("{8B7CA206-4790-4B9A-B8FE-575F050F886E}"));
    PutLE(table, 64, kTestVhdxMetadata, 8);
    PutLE(table, 72, 1 << 20, 4);
    PutLE(table, 76, 1, 4);
    PutLE(table, 4, detail::Crc32c(table.data(), table.size()), 4);
    std::copy(table.begin(), table.end(), file.begin() + static_cast<int64_t>(at));
  }
  // Metadata: the table, then its items from 64 KiB on.
  {
    const size_t m = kTestVhdxMetadata;
    std::memcpy(&file[m], "metadata", 8);
    struct TItem {
      TGuid Id;
      uint32_t Offset;
      uint32_t Length;
      uint32_t Flags;
    };
    std::vector<TItem> items = {
        {TGuid("{CAA16737-FA36-4D43-B3B6-33F0AA44E76B}"), 65536, 8, 4},
        {TGuid("{2FA54224-CD1B-4876-B211-5DBED83BF4B8}"), 65544, 8, 6},
        {TGuid("{BECA12AB-B2E6-4523-93EF-C309E000C746}"), 65552, 16, 6},
        {TGuid("{8141BF1D-A96F-4709-BA47-F233A8FAAB5F}"), 65568, 4, 6},
        {TGuid("{CDA348C7-445D-4471-9CC9-E9885251C556}"), 65572, 4, 6},
    };
    PutLE(file, m + 65536, kBlock, 4);
    PutLE(file, m + 65540, differencing ? 2 : 0, 4);
    PutLE(file, m + 65544, pSpec.Disk.size(), 8);
    PutGuid(file, m + 65552, TGuid("{11111111-2222-3333-4444-555555555555}"));
    PutLE(file, m + 65568, 512, 4);
    PutLE(file, m + 65572, 4096, 4);
    if (differencing) {
      std::vector<std::pair<std::string, std::string>> pairs = {
          {"parent_linkage", pSpec.ParentLinkage.ToString()}};
      if (!pSpec.RelativePath.empty())
        pairs.emplace_back("relative_path", pSpec.RelativePath);
      if (!pSpec.AbsolutePath.empty())
        pairs.emplace_back("absolute_win32_path", pSpec.AbsolutePath);
      TImageBytes locator(20 + 12 * pairs.size(), 0);
      PutGuid(locator, 0, TGuid("{B04AEFB7-D19E-4A81-B789-25B8E9445913}"));
      PutLE(locator, 18, pairs.size(), 2);
      for (size_t i = 0; i < pairs.size(); ++i) {
        const TImageBytes key = Utf16Le(pairs[i].first);
        const TImageBytes value = Utf16Le(pairs[i].second);
        PutLE(locator, 20 + 12 * i, locator.size(), 4);
        PutLE(locator, 20 + 12 * i + 8, key.size(), 2);
        locator.insert(locator.end(), key.begin(), key.end());
        PutLE(locator, 20 + 12 * i + 4, locator.size(), 4);
        PutLE(locator, 20 + 12 * i + 10, value.size(), 2);
        locator.insert(locator.end(), value.begin(), value.end());
      }
      items.push_back({TGuid("{A8D35F2D-B30B-454D-ABF7-D3D84834AB0C}"), 65600,
                       static_cast<uint32_t>(locator.size()), 4});
      std::copy(locator.begin(), locator.end(), file.begin() + static_cast<int64_t>(m + 65600));
    }
    PutLE(file, m + 10, items.size(), 2);
    for (size_t i = 0; i < items.size(); ++i) {
      PutGuid(file, m + 32 + 32 * i, items[i].Id);
      PutLE(file, m + 32 + 32 * i + 16, items[i].Offset, 4);
      PutLE(file, m + 32 + 32 * i + 20, items[i].Length, 4);
      PutLE(file, m + 32 + 32 * i + 24, items[i].Flags, 4);
    }
  }
  // Block table with a sector bitmap entry after each chunk, and the
  // payload (sectors a differencing image does not hold left as 0xCD, which
  // a reader that ignores the bitmap shows).
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint64_t entry = b + b / chunkRatio;
    PutLE(file, kTestVhdxBat + 8 * entry, state[b] | (blockAt[b] >> 20 << 20), 8);
    if (state[b] == 0)
      continue;
    for (uint64_t s = b * kBlock / 512; s < std::min<uint64_t>((b + 1) * kBlock, pSpec.Disk.size()) / 512; ++s) {
      const size_t at = blockAt[b] + s * 512 - b * kBlock;
      if (!differencing || pSpec.Held[s]) {
        std::memcpy(&file[at], &pSpec.Disk[s * 512], 512);
        if (differencing)
          file[kTestVhdxBitmap + s / 8] |= static_cast<uint8_t>(1u << (s % 8));
      } else {
        std::memset(&file[at], 0xCD, 512);
      }
    }
  }
  if (differencing)
    PutLE(file, kTestVhdxBat + 8 * chunkRatio, 6 | kTestVhdxBitmap, 8);

  // The log: the pages it holds are stale in the file.
  struct TLogged {
    uint64_t FileOffset;
    TImageBytes Page;
  };
  std::vector<TLogged> logged;
  const auto fileOffsetOf = [&](uint64_t pDiskOffset) {
    return blockAt[pDiskOffset / kBlock] + pDiskOffset % kBlock;
  };
  if (pSpec.LogBlockTable)
    logged.push_back({kTestVhdxBat, TImageBytes(file.begin() + kTestVhdxBat, file.begin() + kTestVhdxBat + 4096)});
  for (const uint64_t page : pSpec.LoggedPages) {
    if (blockAt[page / kBlock] == 0)
      continue;
    const uint64_t at = fileOffsetOf(page);
    logged.push_back({at, TImageBytes(file.begin() + static_cast<int64_t>(at),
                                      file.begin() + static_cast<int64_t>(at) + 4096)});
  }
  const bool log = !logged.empty() || pSpec.ZeroedPage >= 0;
  uint64_t zeroedAt = 0;
  if (pSpec.ZeroedPage >= 0)
    zeroedAt = fileOffsetOf(static_cast<uint64_t>(pSpec.ZeroedPage));
  for (const TLogged& l : logged)
    std::memset(&file[l.FileOffset], 0xEE, 4096);
  if (pSpec.ZeroedPage >= 0)
    std::memset(&file[zeroedAt], 0xEE, 4096);
  if (log) {
    // Two entries in sequence (the second holds the zeroed page), and on
    // request an older one after them that writes garbage.
    const uint64_t sequence = 1000;
    uint64_t at = 0;
    const auto entry = [&](uint64_t pSequence, uint32_t pTail, const std::vector<TLogged>& pPages,
                           int64_t pZero) {
      const uint32_t descriptors = static_cast<uint32_t>(pPages.size()) + (pZero >= 0 ? 1 : 0);
      const uint64_t descriptorSectors = (64 + 32 * uint64_t{descriptors} + 4095) / 4096;
      const uint64_t length = (descriptorSectors + pPages.size()) * 4096;
      TImageBytes e(length, 0);
      std::memcpy(e.data(), "loge", 4);
      PutLE(e, 8, length, 4);
      PutLE(e, 12, pTail, 4);
      PutLE(e, 16, pSequence, 8);
      PutLE(e, 24, descriptors, 4);
      PutGuid(e, 32, kTestVhdxLogGuid);
      PutLE(e, 48, file.size(), 8);
      PutLE(e, 56, file.size(), 8);
      size_t d = 64;
      for (size_t i = 0; i < pPages.size(); ++i, d += 32) {
        std::memcpy(&e[d], "desc", 4);
        std::memcpy(&e[d + 4], &pPages[i].Page[4092], 4);
        std::memcpy(&e[d + 8], &pPages[i].Page[0], 8);
        PutLE(e, d + 16, pPages[i].FileOffset, 8);
        PutLE(e, d + 24, pSequence, 8);
        const size_t s = (descriptorSectors + i) * 4096;
        std::memcpy(&e[s], "data", 4);
        PutLE(e, s + 4, pSequence >> 32, 4);
        std::memcpy(&e[s + 8], &pPages[i].Page[8], 4084);
        PutLE(e, s + 4092, pSequence & 0xFFFFFFFFu, 4);
      }
      if (pZero >= 0) {
        std::memcpy(&e[d], "zero", 4);
        PutLE(e, d + 8, 4096, 8);
        PutLE(e, d + 16, static_cast<uint64_t>(pZero), 8);
        PutLE(e, d + 24, pSequence, 8);
      }
      PutLE(e, 4, detail::Crc32c(e.data(), e.size()), 4);
      std::copy(e.begin(), e.end(), file.begin() + static_cast<int64_t>(kTestVhdxLog + at));
      at += length;
    };
    const size_t half = logged.size() / 2;
    entry(sequence, 0, std::vector<TLogged>(logged.begin(), logged.begin() + static_cast<int64_t>(half)), -1);
    entry(sequence + 1, 0, std::vector<TLogged>(logged.begin() + static_cast<int64_t>(half), logged.end()),
          pSpec.ZeroedPage >= 0 ? static_cast<int64_t>(zeroedAt) : -1);
    if (pSpec.StaleEntry && !logged.empty()) {
      TLogged garbage = logged.front();
      std::fill(garbage.Page.begin(), garbage.Page.end(), 0x5A);
      entry(sequence - 7, static_cast<uint32_t>(at), {garbage}, -1);
    }
  }
  // Headers, twice (the second current).
  for (int h = 0; h < 2; ++h) {
    const size_t at = (64 + 64 * h) << 10;
    std::memcpy(&file[at], "head", 4);
    PutLE(file, at + 8, 10 + h, 8);
    PutGuid(file, at + 16, TGuid("{9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}"));
    PutGuid(file, at + 32, pSpec.DataWriteGuid);
    if (log)
      PutGuid(file, at + 48, kTestVhdxLogGuid);
    PutLE(file, at + 66, 1, 2);
    PutLE(file, at + 68, 1 << 20, 4);
    PutLE(file, at + 72, kTestVhdxLog, 8);
    TImageBytes header(file.begin() + static_cast<int64_t>(at), file.begin() + static_cast<int64_t>(at) + 4096);
    PutLE(file, at + 4, detail::Crc32c(header.data(), header.size()), 4);
  }
  return file;
}

/// What a differencing VHD holds.
struct TVhdImageSpec {
  TImageBytes Disk;       ///< a multiple of 512 bytes
  std::vector<bool> Held; ///< per sector
  TImageBytes ParentId;   ///< the 16 bytes of the parent's unique id
  std::string RelativePath;
  std::string AbsolutePath;
  uint32_t BlockSize = 512 << 10;
};

inline uint32_t VhdChecksum(const TImageBytes& pBytes, size_t pAt, size_t pSize, size_t pField) {
  uint32_t sum = 0;
  for (size_t i = 0; i < pSize; ++i)
    if (i < pField || i >= pField + 4)
      sum += pBytes[pAt + i];
  return ~sum;
}

/// A differencing VHD file of pSpec.
inline TImageBytes WriteDifferencingVhd(const TVhdImageSpec& pSpec) {
  const uint64_t blocks = (pSpec.Disk.size() + pSpec.BlockSize - 1) / pSpec.BlockSize;
  const uint64_t sectorsPerBlock = pSpec.BlockSize / 512;
  const uint64_t bitmapBytes = (sectorsPerBlock / 8 + 511) / 512 * 512;
  const uint64_t table = 1536;
  const uint64_t locators = table + (blocks * 4 + 511) / 512 * 512;
  const TImageBytes relative = Utf16Le(pSpec.RelativePath);
  const TImageBytes absolute = Utf16Le(pSpec.AbsolutePath);
  uint64_t end = locators + 2 * 512 + (relative.size() + absolute.size() + 511) / 512 * 512;
  end = (end + 511) / 512 * 512;
  std::vector<uint64_t> blockAt(blocks, 0);
  for (uint64_t b = 0; b < blocks; ++b) {
    if (std::none_of(pSpec.Held.begin() + static_cast<int64_t>(b * sectorsPerBlock),
                     pSpec.Held.begin() + static_cast<int64_t>(std::min<uint64_t>((b + 1) * sectorsPerBlock, pSpec.Held.size())),
                     [](bool h) { return h; }))
      continue;
    blockAt[b] = end;
    end += bitmapBytes + pSpec.BlockSize;
  }
  TImageBytes file(end + 512, 0);
  // Footer (its copy at the start).
  TImageBytes footer(512, 0);
  std::memcpy(footer.data(), "conectix", 8);
  PutBE(footer, 8, 2, 4);
  PutBE(footer, 12, 0x00010000, 4);
  PutBE(footer, 16, 512, 8);
  std::memcpy(&footer[28], "nrvn", 4);
  std::memcpy(&footer[36], "Wi2k", 4);
  PutBE(footer, 40, pSpec.Disk.size(), 8);
  PutBE(footer, 48, pSpec.Disk.size(), 8);
  PutBE(footer, 56, 0x04000411, 4);
  PutBE(footer, 60, 4, 4);
  for (int i = 0; i < 16; ++i)
    footer[68 + i] = static_cast<uint8_t>(0x30 + i);
  PutBE(footer, 64, VhdChecksum(footer, 0, 512, 64), 4);
  std::copy(footer.begin(), footer.end(), file.begin());
  std::copy(footer.begin(), footer.end(), file.end() - 512);
  // Dynamic header with its parent locators.
  std::memcpy(&file[512], "cxsparse", 8);
  PutBE(file, 520, ~uint64_t{0}, 8);
  PutBE(file, 528, table, 8);
  PutBE(file, 536, 0x00010000, 4);
  PutBE(file, 540, blocks, 4);
  PutBE(file, 544, pSpec.BlockSize, 4);
  std::copy(pSpec.ParentId.begin(), pSpec.ParentId.end(), file.begin() + 512 + 40);
  uint64_t data = locators;
  int slot = 0;
  for (const auto& [code, text] : {std::pair<uint32_t, const TImageBytes*>{0x57327275, &relative},
                                   std::pair<uint32_t, const TImageBytes*>{0x57326B75, &absolute}}) {
    if (text->empty())
      continue;
    const size_t e = 512 + 576 + 24 * slot++;
    PutBE(file, e, code, 4);
    PutBE(file, e + 4, (text->size() + 511) / 512 * 512, 4);
    PutBE(file, e + 8, text->size(), 4);
    PutBE(file, e + 16, data, 8);
    std::copy(text->begin(), text->end(), file.begin() + static_cast<int64_t>(data));
    data += (text->size() + 511) / 512 * 512;
  }
  TImageBytes header(file.begin() + 512, file.begin() + 1536);
  PutBE(file, 512 + 36, VhdChecksum(header, 0, 1024, 36), 4);
  // Block table, bitmaps (most significant bit first) and data.
  for (uint64_t b = 0; b < blocks; ++b) {
    PutBE(file, table + 4 * b, blockAt[b] == 0 ? 0xFFFFFFFFu : blockAt[b] / 512, 4);
    if (blockAt[b] == 0)
      continue;
    for (uint64_t s = b * sectorsPerBlock; s < std::min<uint64_t>((b + 1) * sectorsPerBlock, pSpec.Held.size()); ++s) {
      const uint64_t within = s - b * sectorsPerBlock;
      const size_t at = blockAt[b] + bitmapBytes + within * 512;
      if (pSpec.Held[s]) {
        file[blockAt[b] + within / 8] |= static_cast<uint8_t>(0x80u >> (within % 8));
        std::memcpy(&file[at], &pSpec.Disk[s * 512], 512);
      } else {
        std::memset(&file[at], 0xCD, 512);
      }
    }
  }
  return file;
}

} // namespace norvane::test
