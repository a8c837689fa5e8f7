// Feeds arbitrary bytes to the partition-table and image-format readers: once
// as a whole image file (VHD footer at its end, a VHDX's headers at its
// start; tests/fuzz/DiskImage reaches deeper into those), once as the start of a
// 64 MiB disk whose remaining bytes read as zeros. Any read outside the
// input, hang or partition reported outside the disk or overlapping another
// is a finding.
#include "platform/DiskImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace norvane;

namespace {

void CheckLayout(const TDiskLayoutResult& pResult, const TDiskLayout& pLayout,
                 int64_t pDiskLength) {
  if (!pResult.Succeeded()) {
    if (!pLayout.Partitions.empty() || pResult.Message.empty())
      std::abort();
    return;
  }
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const TDiskPartition& p : pLayout.Partitions) {
    if (p.Length <= 0 || p.Offset <= 0 || p.Offset > pDiskLength ||
        p.Length > pDiskLength - p.Offset)
      std::abort();
    ranges.emplace_back(p.Offset, p.Offset + p.Length);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second)
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  // An exact-size copy, so that AddressSanitizer sees every byte read past it.
  const std::vector<uint8_t> bytes(pData, pData + pSize);
  const TDiskReadFunction exact = [&bytes](int64_t pOffset, void* pBuffer,
                                           size_t pCount) -> uint32_t {
    if (pOffset < 0 || static_cast<uint64_t>(pOffset) > bytes.size() ||
        pCount > bytes.size() - pOffset)
      return ERROR_HANDLE_EOF;
    std::memcpy(pBuffer, bytes.data() + pOffset, pCount);
    return ERROR_SUCCESS;
  };
  TDiskLayout layout;
  TDiskLayoutResult result = ReadDiskLayout(exact, static_cast<int64_t>(bytes.size()), layout);
  CheckLayout(result, layout, layout.DiskLength);
  // A raw or fixed disk lies inside its file; the blocks of a dynamic one
  // may be left out of it.
  if ((layout.Format == TDiskImageFormat::difRaw || layout.Format == TDiskImageFormat::difFixedVhd) &&
      layout.DiskLength > static_cast<int64_t>(bytes.size()))
    std::abort();

  constexpr int64_t kDiskLength = 64 << 20;
  const TDiskReadFunction padded = [&bytes](int64_t pOffset, void* pBuffer,
                                            size_t pCount) -> uint32_t {
    if (pOffset < 0 || pOffset > kDiskLength ||
        static_cast<int64_t>(pCount) > kDiskLength - pOffset)
      return ERROR_HANDLE_EOF;
    auto* out = static_cast<uint8_t*>(pBuffer);
    std::memset(out, 0, pCount);
    if (static_cast<uint64_t>(pOffset) < bytes.size())
      std::memcpy(out, bytes.data() + pOffset, std::min<size_t>(pCount, bytes.size() - pOffset));
    return ERROR_SUCCESS;
  };
  result = ReadPartitionTable(padded, kDiskLength, layout);
  CheckLayout(result, layout, kDiskLength);
  return 0;
}
