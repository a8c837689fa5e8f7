// Feeds the container readers of VHD and VHDX images (and the partition
// tables of the disks they hold) with sparse image files: the input is a
// flag byte, the file's length and pieces of the file at offsets of their
// own, so that a few bytes reach the headers at 64 KiB, the region tables
// at 192 KiB, the tables behind them and the footer at the end of a file of
// megabytes; every other byte reads as zero. With the flag's low bit the
// harness sets the checksums of the footer, the dynamic header, the VHDX
// headers and region tables to what their bytes give, so that the fuzzer
// reaches the tables behind them. With its second bit a differencing image
// gets a parent: a raw disk of the length the image asks for, whose every
// byte says where it lies, so that reads through sector bitmaps mix the two.
//
// A finding: a read outside the file once the image is open, a block that
// reads from outside the file, a partition outside the disk, a hang.
#include "platform/DiskImage.h"
#include "platform/detail/DiskBytes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace norvane;

namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kMaxFileLength = 64 << 20;

/// A file of Length bytes held as the pages that are not zeros.
struct TSparseFile {
  int64_t Length = 0;
  std::map<int64_t, std::array<uint8_t, kPage>> Pages;

  // Both go page by page: a read of a region table or of a whole block is
  // then a few map lookups, not one per byte.
  void Write(int64_t pOffset, const uint8_t* pData, size_t pSize) {
    if (pOffset >= Length)
      return;
    pSize = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(pSize), Length - pOffset));
    for (size_t done = 0; done < pSize;) {
      const int64_t at = pOffset + static_cast<int64_t>(done);
      const auto within = static_cast<size_t>(at % kPage);
      const size_t count = std::min(pSize - done, static_cast<size_t>(kPage) - within);
      auto [page, inserted] = Pages.try_emplace(at / kPage);
      if (inserted)
        page->second.fill(0);
      std::memcpy(page->second.data() + within, pData + done, count);
      done += count;
    }
  }
  void Read(int64_t pOffset, uint8_t* pOut, size_t pSize) const {
    for (size_t done = 0; done < pSize;) {
      const int64_t at = pOffset + static_cast<int64_t>(done);
      const auto within = static_cast<size_t>(at % kPage);
      const size_t count = std::min(pSize - done, static_cast<size_t>(kPage) - within);
      const auto page = Pages.find(at / kPage);
      if (page == Pages.end())
        std::memset(pOut + done, 0, count);
      else
        std::memcpy(pOut + done, page->second.data() + within, count);
      done += count;
    }
  }
  std::vector<uint8_t> Bytes(int64_t pOffset, size_t pSize) const {
    std::vector<uint8_t> bytes(pSize);
    Read(pOffset, bytes.data(), pSize);
    return bytes;
  }
};

void PutBE32(TSparseFile& pFile, int64_t pOffset, uint32_t pValue) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(pValue >> 24), static_cast<uint8_t>(pValue >> 16),
                            static_cast<uint8_t>(pValue >> 8), static_cast<uint8_t>(pValue)};
  pFile.Write(pOffset, bytes, 4);
}

void FixVhdChecksum(TSparseFile& pFile, int64_t pOffset, size_t pSize, size_t pField) {
  if (pOffset < 0 || pOffset + static_cast<int64_t>(pSize) > pFile.Length)
    return;
  const std::vector<uint8_t> bytes = pFile.Bytes(pOffset, pSize);
  uint32_t sum = 0;
  for (size_t i = 0; i < pSize; ++i)
    if (i < pField || i >= pField + 4)
      sum += bytes[i];
  PutBE32(pFile, pOffset + static_cast<int64_t>(pField), ~sum);
}

void FixVhdxChecksum(TSparseFile& pFile, int64_t pOffset, size_t pSize) {
  if (pOffset + static_cast<int64_t>(pSize) > pFile.Length)
    return;
  std::vector<uint8_t> bytes = pFile.Bytes(pOffset, pSize);
  std::memset(&bytes[4], 0, 4);
  const uint32_t crc = detail::Crc32c(bytes.data(), bytes.size());
  const uint8_t le[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                         static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  pFile.Write(pOffset + 4, le, 4);
}

void FixChecksums(TSparseFile& pFile) {
  if (pFile.Length >= 512) {
    FixVhdChecksum(pFile, 0, 512, 64);
    FixVhdChecksum(pFile, pFile.Length - 512, 512, 64);
    for (const int64_t footer : {int64_t{0}, pFile.Length - 512}) {
      const std::vector<uint8_t> bytes = pFile.Bytes(footer, 512);
      const uint64_t header = detail::BE64(&bytes[16]);
      if (header < static_cast<uint64_t>(pFile.Length))
        FixVhdChecksum(pFile, static_cast<int64_t>(header), 1024, 36);
    }
  }
  for (const int64_t header : {64 << 10, 128 << 10})
    FixVhdxChecksum(pFile, header, 4096);
  for (const int64_t table : {192 << 10, 256 << 10})
    FixVhdxChecksum(pFile, table, 64 << 10);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize < 5)
    return 0;
  TSparseFile file;
  const uint8_t flags = pData[0];
  file.Length = static_cast<int64_t>(detail::LE32(pData + 1)) % (kMaxFileLength + 1);
  // Pieces: offset (4 bytes, little-endian), count (2 bytes), the bytes.
  for (size_t at = 5; at + 6 <= pSize;) {
    const int64_t offset = static_cast<int64_t>(detail::LE32(pData + at)) % (kMaxFileLength + 1);
    const size_t count = std::min<size_t>(detail::LE16(pData + at + 4), pSize - at - 6);
    file.Write(offset, pData + at + 6, count);
    at += 6 + count;
  }
  if (flags & 1)
    FixChecksums(file);

  bool opened = false;
  const TDiskReadFunction read = [&](int64_t pOffset, void* pBuffer, size_t pCount) -> uint32_t {
    if (pOffset < 0 || pOffset > file.Length || static_cast<int64_t>(pCount) > file.Length - pOffset) {
      // Probing the file's structures may ask past its end and hear so;
      // once the image is open, every block must lie inside it.
      if (opened)
        std::abort();
      return ERROR_HANDLE_EOF;
    }
    file.Read(pOffset, static_cast<uint8_t*>(pBuffer), pCount);
    return ERROR_SUCCESS;
  };
  TDiskParentOpener openParent;
  if (flags & 2)
    openParent = [](const TDiskParentLocator& pLocator, std::shared_ptr<const TDiskImage>& pParent,
                    std::string& pName) -> TDiskLayoutResult {
      pName = "parent";
      const int64_t length = pLocator.DiskLength;
      const TDiskReadFunction pattern = [length](int64_t pOffset, void* pBuffer, size_t pCount) {
        if (pOffset < 0 || pOffset > length || static_cast<int64_t>(pCount) > length - pOffset)
          std::abort(); // the child reads its parent only inside the disk
        auto* out = static_cast<uint8_t*>(pBuffer);
        for (size_t i = 0; i < pCount; ++i)
          out[i] = static_cast<uint8_t>((pOffset + static_cast<int64_t>(i)) >> 9);
        return ERROR_SUCCESS;
      };
      std::unique_ptr<TDiskImage> parent;
      TDiskLayoutResult opened = TDiskImage::Open(pattern, length, parent);
      pParent = std::move(parent);
      return opened;
    };
  std::unique_ptr<TDiskImage> image;
  const TDiskLayoutResult result = TDiskImage::Open(read, file.Length, image, openParent);
  if (!result.Succeeded()) {
    if (image || result.Message.empty())
      std::abort();
    return 0;
  }
  if (!image || image->Length() < 0)
    std::abort();
  opened = true;
  // The first and last sectors, a range across blocks, and the table.
  std::vector<uint8_t> buffer(256 << 10);
  size_t done = 0;
  const int64_t length = image->Length();
  for (const int64_t offset : {int64_t{0}, length - 512, length / 2 - 1000, length - 100}) {
    if (offset < 0)
      continue;
    if (image->Read(offset, buffer.data(), buffer.size(), done) != ERROR_SUCCESS ||
        done > buffer.size() || offset + static_cast<int64_t>(done) > length)
      std::abort();
  }
  TDiskLayout layout;
  if (ReadDiskLayout(*image, layout).Succeeded())
    for (const TDiskPartition& p : layout.Partitions)
      if (p.Offset <= 0 || p.Length <= 0 || p.Offset > length || p.Length > length - p.Offset)
        std::abort();
  return 0;
}
