// Feeds arbitrary bytes to the readers of file data inside an NTFS image:
// data attributes (resident, run lists in one or more pieces, holes,
// compression units) are built into a layout and read over a volume made of
// the rest of the input; the same bytes go to the LZNT1 decompressor and the
// run-list decoder directly, with round trips through their encoders. Any read
// outside the input, hang, short or overlong read, or round trip that does
// not give back its input is a finding.
//
// Input: byte 0 selects the cluster size (512 << (b & 3)) and whether the
// volume claims more clusters than it has (b & 4); bytes 1-2 (little-endian)
// are the length of the attribute records that follow; the rest is the
// volume.
#include "ntfs/detail/NtfsStreamReader.h"
#include "platform/ErrorCodes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace norvane;

namespace {

/// The most bytes of a stream read per input, so that a stream that claims
/// terabytes of holes stays quick.
constexpr size_t kReadLimit = 256 << 10;

void ReadStream(const detail::TNtfsStreamLayout& pLayout, const std::vector<uint8_t>& pVolume,
                size_t pPiece) {
  detail::TNtfsStreamReader reader(pLayout, [&](int64_t pOffset, void* pBuffer, size_t pSize) {
    if (pOffset < 0 || static_cast<uint64_t>(pOffset) > pVolume.size() ||
        pSize > pVolume.size() - static_cast<size_t>(pOffset))
      return ERROR_HANDLE_EOF;
    std::memcpy(pBuffer, pVolume.data() + pOffset, pSize);
    return ERROR_SUCCESS;
  });
  const int64_t size = reader.Size();
  // From the start, then backwards from the end (another unit each time).
  std::vector<int64_t> starts;
  for (int64_t at = 0; at < size && at < static_cast<int64_t>(kReadLimit);
       at += static_cast<int64_t>(pPiece))
    starts.push_back(at);
  for (int64_t back = 1; back <= 4 && size > 0; ++back)
    starts.push_back(std::max<int64_t>(0, size - back * static_cast<int64_t>(pPiece) - 1));
  // An exact-size buffer: a write past it is a finding.
  std::vector<uint8_t> buffer(pPiece);
  for (const int64_t start : starts) {
    size_t read = 0;
    const uint32_t code = reader.Read(start, buffer.data(), buffer.size(), read);
    if (code != ERROR_SUCCESS)
      continue;
    const uint64_t left = static_cast<uint64_t>(size - start);
    if (read != std::min<uint64_t>(buffer.size(), left))
      std::abort();
  }
  size_t read = 1;
  if (reader.Read(size, buffer.data(), buffer.size(), read) != ERROR_SUCCESS || read != 0)
    std::abort();
}

void CheckDecompressor(const uint8_t* pData, size_t pSize) {
  const std::vector<uint8_t> input(pData, pData + pSize);
  std::vector<uint8_t> output(std::min<size_t>(65536, 4096 * (pSize / 512 + 1)), 0xEE);
  size_t written = 0;
  DecompressNtfsLznt1(input, output, written);
  if (written > output.size())
    std::abort();
  for (size_t i = written; i < output.size(); ++i)
    if (output[i] != 0)
      std::abort();
  // Whatever the encoder makes of these bytes decodes to them again.
  const std::vector<uint8_t> plain(pData, pData + std::min<size_t>(pSize, 2048));
  const std::vector<uint8_t> packed = CompressNtfsLznt1(plain, 2 * plain.size() + 64);
  std::vector<uint8_t> again(plain.size());
  if (!plain.empty() &&
      (packed.empty() || DecompressNtfsLznt1(packed, again, written) != TNtfsLznt1Status::Ok ||
       written != plain.size() || again != plain))
    std::abort();
}

void CheckRunList(const uint8_t* pData, size_t pSize) {
  const std::vector<uint8_t> pairs(pData, pData + std::min<size_t>(pSize, 512));
  std::vector<TNtfsExtent> extents;
  if (DecodeNtfsRunList(pairs, 0, INT64_MAX, extents) != TNtfsRunListStatus::Ok)
    return;
  int64_t vcn = 0;
  for (const TNtfsExtent& extent : extents) {
    if (extent.Vcn != vcn || extent.Length <= 0 || extent.Lcn < -1)
      std::abort();
    vcn += extent.Length;
  }
  std::vector<TNtfsExtent> again;
  if (DecodeNtfsRunList(EncodeNtfsRunList(extents), 0, INT64_MAX, again) !=
          TNtfsRunListStatus::Ok ||
      again.size() != extents.size())
    std::abort();
  for (size_t i = 0; i < extents.size(); ++i)
    if (again[i].Vcn != extents[i].Vcn || again[i].Lcn != extents[i].Lcn ||
        again[i].Length != extents[i].Length)
      std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  if (pSize < 3)
    return 0;
  const uint32_t cluster = 512u << (pData[0] & 3);
  const bool claimsMore = (pData[0] & 4) != 0;
  const size_t recordLength = std::min<size_t>(pData[1] | (pData[2] << 8), pSize - 3);
  const uint8_t* attributes = pData + 3;
  const uint8_t* volumeBytes = attributes + recordLength;
  const size_t volumeSize = pSize - 3 - recordLength;

  // The attributes inside a FILE record of their own, exactly as long as
  // they need, so that the walk's bounds are the record's.
  std::vector<uint8_t> record(0x38 + recordLength + 8, 0);
  std::memcpy(record.data(), "FILE", 4);
  const uint32_t inUse = static_cast<uint32_t>(record.size());
  record[0x14] = 0x38;
  record[0x16] = 1;
  std::memcpy(record.data() + 0x18, &inUse, 4);
  std::memcpy(record.data() + 0x1C, &inUse, 4);
  std::memcpy(record.data() + 0x38, attributes, recordLength);
  std::memset(record.data() + 0x38 + recordLength, 0xFF, 4);

  std::vector<TNtfsAttribute> pieces;
  TNtfsAttributeWalk walk(record);
  for (TNtfsAttribute attribute; walk.Next(attribute) && pieces.size() < 64;)
    if (attribute.Type == NTFS_ATTR_DATA)
      pieces.push_back(attribute);
  const std::vector<uint8_t> volume(volumeBytes, volumeBytes + volumeSize);
  if (!pieces.empty()) {
    detail::TNtfsStreamLayout layout;
    detail::TNtfsLayoutFault fault;
    const int64_t clusters =
        static_cast<int64_t>(volume.size() / cluster) + (claimsMore ? 1000 : 0);
    if (detail::BuildNtfsStreamLayout(pieces, cluster, clusters, layout, fault)) {
      if (layout.InitializedSize > layout.DataSize || layout.DataSize < 0)
        std::abort();
      ReadStream(layout, volume, 4093);
      ReadStream(layout, volume, 65536);
    } else if (fault.Code == 0 || fault.Reason.empty()) {
      std::abort();
    }
  }
  CheckDecompressor(volumeBytes, volumeSize);
  CheckRunList(volumeBytes, volumeSize);
  return 0;
}
