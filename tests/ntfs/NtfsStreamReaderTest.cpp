// The layout of a data attribute and its reading over a volume held in
// memory: holes and the valid data length, compression units of the three
// kinds NTFS stores (packed, stored, holes), and attributes whose bytes do not
// hold together, each refused with its reason. The images of
// MftDataStreamTest check the same against ntfs-3g; these cases are the
// ones no writer makes.
#include "ntfs/detail/NtfsStreamReader.h"
#include "platform/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace norvane {
namespace {

using detail::BuildNtfsStreamLayout;
using detail::TNtfsLayoutFault;
using detail::TNtfsStreamLayout;
using detail::TNtfsStreamReader;

constexpr uint32_t kCluster = 512;

/// A non-resident $DATA attribute record (no name) with the given header
/// fields and run list.
struct TAttributeBytes {
  int64_t LowestVcn = 0;
  int64_t HighestVcn = 0;
  std::vector<TNtfsExtent> Runs; // Vcn fields are ignored; Lcn -1 is a hole
  int64_t DataSize = 0;
  int64_t InitializedSize = -1; // -1: the data size
  uint16_t Flags = 0;
  uint8_t CompressionUnit = 0;

  // Builds the record in one buffer: a 0x40-byte header, the encoded run list right after it, and
  // zero padding up to a multiple of 8. Nothing is validated here, so a test can state a
  // HighestVcn, size or flag that contradicts Runs and leave the refusal to BuildNtfsStreamLayout.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> pairs = EncodeNtfsRunList(Runs);
    std::vector<uint8_t> bytes(0x40 + pairs.size());
    // Rounds the record up to 8 bytes: with 5 bytes of run list, 0x45 (69) becomes 72. The length
    // field below is written after this step, so it covers the padding too.
    bytes.resize((bytes.size() + 7) / 8 * 8);
    // Copies the low pSize bytes of the value, which gives the little-endian fields of NTFS only
    // on a little-endian host.
    auto put = [&](size_t pAt, uint64_t pValue, size_t pSize) {
      std::memcpy(bytes.data() + pAt, &pValue, pSize);
    };
    put(0x00, NTFS_ATTR_DATA, 4);
    put(0x04, bytes.size(), 4);
    bytes[0x08] = 1;
    // The name offset points just past the header; the name length at 0x09 stays zero, so the
    // record has no name.
    put(0x0A, 0x40, 2);
    put(0x0C, Flags, 2);
    put(0x10, static_cast<uint64_t>(LowestVcn), 8);
    put(0x18, static_cast<uint64_t>(HighestVcn), 8);
    put(0x20, 0x40, 2);
    bytes[0x22] = CompressionUnit;
    // The allocated size counts holes as well as real clusters, and only the runs of this piece.
    int64_t clusters = 0;
    for (const TNtfsExtent& run : Runs)
      clusters += run.Length;
    put(0x28, static_cast<uint64_t>(clusters * kCluster), 8);
    put(0x30, static_cast<uint64_t>(DataSize), 8);
    put(0x38, static_cast<uint64_t>(InitializedSize < 0 ? DataSize : InitializedSize), 8);
    std::memcpy(bytes.data() + 0x40, pairs.data(), pairs.size());
    return bytes;
  }
};

// Fills in by hand the fields a record parser would supply. Type, residency and flags are read
// back from the bytes, so the attribute cannot disagree with its own record.
TNtfsAttribute AttributeOf(const std::vector<uint8_t>& pBytes) {
  TNtfsAttribute attribute;
  attribute.Type = NtfsLE32(pBytes.data());
  attribute.Length = static_cast<uint32_t>(pBytes.size());
  attribute.NonResident = pBytes[0x08] != 0;
  attribute.Flags = NtfsLE16(pBytes.data() + 0x0C);
  attribute.Bytes = pBytes;
  return attribute;
}

/// A volume of pClusters clusters in memory.
struct TMemoryVolume {
  std::vector<uint8_t> Bytes;
  explicit TMemoryVolume(size_t pClusters) : Bytes(pClusters * kCluster) {
    // The cluster number is added because 512 * 31 is a multiple of 256: without it each cluster
    // would hold the same bytes, and a read from the wrong cluster would go unnoticed. With it,
    // cluster 10 starts with byte 10 and cluster 20 with byte 20.
    for (size_t i = 0; i < Bytes.size(); ++i)
      Bytes[i] = static_cast<uint8_t>(i * 31 + i / kCluster);
  }
  // The returned function holds a pointer to this volume, not a copy of its bytes. The volume must
  // outlive the reader, and later changes to Bytes are seen by the next read.
  detail::TNtfsVolumeRead Reader() {
    return [this](int64_t pOffset, void* pBuffer, size_t pSize) -> uint32_t {
      // The sign is tested first, since a negative offset cast to unsigned would become huge and
      // the sum could wrap. A read is served whole or refused; one that ends exactly at the end of
      // the volume passes.
      if (pOffset < 0 || static_cast<uint64_t>(pOffset) + pSize > Bytes.size())
        return ERROR_HANDLE_EOF;
      std::memcpy(pBuffer, Bytes.data() + pOffset, pSize);
      return ERROR_SUCCESS;
    };
  }
  std::vector<uint8_t> Clusters(int64_t pLcn, int64_t pCount) const {
    return {Bytes.begin() + pLcn * kCluster, Bytes.begin() + (pLcn + pCount) * kCluster};
  }
};

TNtfsStreamLayout LayoutOf(const std::vector<std::vector<uint8_t>>& pPieces, int64_t pClusters) {
  std::vector<TNtfsAttribute> attributes;
  for (const auto& piece : pPieces)
    attributes.push_back(AttributeOf(piece));
  TNtfsStreamLayout layout;
  TNtfsLayoutFault fault;
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. After
  // a failure the caller still gets a layout and goes on.
  EXPECT_TRUE(BuildNtfsStreamLayout(attributes, kCluster, pClusters, layout, fault)) << fault.Reason;
  return layout;
}

// Reads from offset 0 to the end in requests of pPiece bytes. The next offset is the count of
// bytes collected so far, so short reads are fine. Success with zero bytes marks the end; on an
// error the bytes read before it are returned and pCode tells why.
std::vector<uint8_t> ReadAll(TNtfsStreamReader& pReader, size_t pPiece, uint32_t& pCode) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> buffer(pPiece);
  pCode = ERROR_SUCCESS;
  for (;;) {
    size_t read = 0;
    pCode = pReader.Read(static_cast<int64_t>(all.size()), buffer.data(), buffer.size(), read);
    if (pCode != ERROR_SUCCESS || read == 0)
      return all;
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(read));
  }
}

TEST(NtfsStreamReader, HolesAndBytesPastTheValidLengthReadAsZeros) {
  TMemoryVolume volume(64);
  // Two pieces (as in a base and an extension record): 2 clusters at 10, a
  // hole of 2; then 1 cluster at 20.
  TAttributeBytes first{0, 3, {{0, 10, 2}, {0, -1, 2}}, 5 * kCluster - 100, 4 * kCluster + 10};
  // Its data size is 0: the sizes that count are those of the piece starting at VCN 0.
  TAttributeBytes second{4, 4, {{0, 20, 1}}, 0};
  // The pieces are passed in reverse, so the layout has to order them by LowestVcn.
  TNtfsStreamReader reader(LayoutOf({second.Bytes(), first.Bytes()}, 64), volume.Reader());
  ASSERT_TRUE(reader.Layout().HasHoles());
  std::vector<uint8_t> expected = volume.Clusters(10, 2);
  expected.resize(4 * kCluster, 0);
  const std::vector<uint8_t> tail = volume.Clusters(20, 1);
  // The valid length is 4 * 512 + 10 = 2058, so just 10 bytes of cluster 20 count. The other 402,
  // up to the data size of 2460, must read as zeros although the volume holds other bytes there.
  expected.insert(expected.end(), tail.begin(), tail.begin() + 10);
  expected.resize(5 * kCluster - 100, 0);
  // One byte at a time, a size that straddles cluster and run borders, and one larger than the
  // whole stream.
  for (const size_t piece : {size_t{1}, size_t{333}, size_t{1} << 16}) {
    uint32_t code = 0;
    EXPECT_TRUE(ReadAll(reader, piece, code) == expected) << piece;
    EXPECT_EQ(code, ERROR_SUCCESS);
  }
  // Starts at 1 so that the zero expected at the end must have been written by Read.
  size_t read = 1;
  uint8_t byte = 0;
  EXPECT_EQ(reader.Read(-1, &byte, 1, read), ERROR_INVALID_PARAMETER);
  // An offset past the data is a success with no bytes, the same signal that ends ReadAll.
  EXPECT_EQ(reader.Read(1 << 20, &byte, 1, read), ERROR_SUCCESS);
  EXPECT_EQ(read, 0u);
}

TEST(NtfsStreamReader, CompressionUnitsReadPackedStoredAndEmpty) {
  TMemoryVolume volume(128);
  const size_t unitBytes = 16 * kCluster;
  // Unit 0 packed (its clusters, then a hole), unit 1 stored (16 real
  // clusters), unit 2 a hole, unit 3 packed and cut by the end of the data.
  std::vector<uint8_t> text(unitBytes);
  // The phrase is 38 characters long, so it repeats and packs well. Adding i / 4096 makes the
  // second 4096-byte half of the unit differ from the first, so swapped LZNT1 chunks would show.
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<uint8_t>("compression units of sixteen clusters "[i % 38] + i / 4096);
  const std::vector<uint8_t> packed = CompressNtfsLznt1(text, unitBytes);
  const int64_t packedClusters = static_cast<int64_t>((packed.size() + kCluster - 1) / kCluster);
  // A unit with all 16 clusters present counts as stored, so packed data must leave at least one
  // cluster for the hole that marks it as packed.
  ASSERT_LT(packedClusters, 16);
  std::memcpy(volume.Bytes.data() + 2 * kCluster, packed.data(), packed.size());
  std::memcpy(volume.Bytes.data() + 60 * kCluster, packed.data(), packed.size());
  // Four units of 16 clusters take VCNs 0 to 63. The data ends 5000 bytes into the last unit,
  // which still has to be unpacked from its own clusters.
  TAttributeBytes attribute{0,
                            63,
                            {{0, 2, packedClusters},
                             {0, -1, 16 - packedClusters},
                             {0, 30, 16},
                             {0, -1, 16},
                             {0, 60, packedClusters},
                             {0, -1, 16 - packedClusters}},
                            static_cast<int64_t>(3 * unitBytes + 5000)};
  attribute.Flags = 0x0001;
  // The unit is given as a power of two: 4 means 1 << 4 = 16 clusters.
  attribute.CompressionUnit = 4;
  TNtfsStreamReader reader(LayoutOf({attribute.Bytes()}, 128), volume.Reader());
  std::vector<uint8_t> expected = text;
  const std::vector<uint8_t> stored = volume.Clusters(30, 16);
  expected.insert(expected.end(), stored.begin(), stored.end());
  expected.resize(3 * unitBytes, 0);
  expected.insert(expected.end(), text.begin(), text.begin() + 5000);
  for (const size_t piece : {size_t{4095}, size_t{unitBytes}, size_t{1} << 20}) {
    uint32_t code = 0;
    EXPECT_TRUE(ReadAll(reader, piece, code) == expected) << piece;
    EXPECT_EQ(code, ERROR_SUCCESS);
  }
  // Garbage in a packed unit is a corrupt file, not garbage text.
  std::memset(volume.Bytes.data() + 2 * kCluster, 0xFF, 2);
  // A new reader, so the result cannot come from anything the first one still holds.
  TNtfsStreamReader broken(LayoutOf({attribute.Bytes()}, 128), volume.Reader());
  uint8_t buffer[100];
  size_t read = 0;
  EXPECT_EQ(broken.Read(0, buffer, sizeof buffer, read), ERROR_FILE_CORRUPT);
  EXPECT_EQ(broken.Read(unitBytes, buffer, sizeof buffer, read), ERROR_SUCCESS)
      << "the stored unit after it still reads";
}

TEST(NtfsStreamReader, ClustersPastTheEndOfTheVolumeAreACorruptFile) {
  TMemoryVolume volume(8);
  // The run list says the volume has 64 clusters; the image ends at 8.
  TAttributeBytes attribute{0, 1, {{0, 40, 2}}, 2 * kCluster};
  // The layout accepts clusters 40 and 41 because it is told of 64. The failure comes only at the
  // read, where the volume's ERROR_HANDLE_EOF has to reach the caller as ERROR_FILE_CORRUPT.
  TNtfsStreamReader reader(LayoutOf({attribute.Bytes()}, 64), volume.Reader());
  uint8_t buffer[16];
  size_t read = 0;
  EXPECT_EQ(reader.Read(0, buffer, sizeof buffer, read), ERROR_FILE_CORRUPT);
}

struct TBadLayout {
  const char* Name;
  std::vector<TAttributeBytes> Pieces;
  uint32_t Code;
  const char* Reason;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& pOut, const TBadLayout& pCase) {
  return pOut << pCase.Name;
}

// Works on its own copy, so the shared kTwoClusters stays unchanged between cases.
TAttributeBytes WithFlags(TAttributeBytes pAttribute, uint16_t pFlags, uint8_t pUnit) {
  pAttribute.Flags = pFlags;
  pAttribute.CompressionUnit = pUnit;
  return pAttribute;
}

class NtfsStreamLayoutFault : public ::testing::TestWithParam<TBadLayout> {};

TEST_P(NtfsStreamLayoutFault, IsRefusedWithItsReason) {
  const TBadLayout& c = GetParam();
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<TNtfsAttribute> attributes;
  for (const TAttributeBytes& piece : c.Pieces)
    bytes.push_back(piece.Bytes());
  for (const auto& piece : bytes)
    attributes.push_back(AttributeOf(piece));
  TNtfsStreamLayout layout;
  TNtfsLayoutFault fault;
  // The volume has 100 clusters, numbered 0 to 99, so the case with a run of 2 at 99 goes one
  // cluster too far.
  EXPECT_FALSE(BuildNtfsStreamLayout(attributes, kCluster, 100, layout, fault));
  EXPECT_EQ(fault.Code, c.Code);
  // Reason is just a fragment of the message. Checking it with the code matters because many cases
  // share ERROR_FILE_CORRUPT and could be refused for the wrong cause.
  EXPECT_NE(fault.Reason.find(c.Reason), std::string::npos) << fault.Reason;
}

// A valid attribute whose 1024 bytes exactly fill clusters 10 and 11. Cases derived from it differ
// in one respect, such as a flag or a second piece that starts at VCN 3 where 2 is due.
const TAttributeBytes kTwoClusters{0, 1, {{0, 10, 2}}, 2 * kCluster};

INSTANTIATE_TEST_SUITE_P(
    Cases, NtfsStreamLayoutFault,
    ::testing::Values(
        TBadLayout{"encrypted", {WithFlags(kTwoClusters, 0x4000, 0)}, ERROR_ACCESS_DENIED, "encrypted"},
        TBadLayout{"another compression method", {WithFlags(kTwoClusters, 0x0002, 4)},
                   ERROR_NOT_SUPPORTED, "does not read (2)"},
        TBadLayout{"compressed without a unit", {WithFlags(kTwoClusters, 0x0001, 0)},
                   ERROR_FILE_CORRUPT, "no usable compression unit"},
        TBadLayout{"a unit too large to read", {WithFlags(kTwoClusters, 0x0001, 14)},
                   ERROR_FILE_CORRUPT, "no usable compression unit"},
        TBadLayout{"size beyond the mapped clusters", {{0, 1, {{0, 10, 2}}, 2 * kCluster + 1}},
                   ERROR_FILE_CORRUPT, "exceeds the clusters"},
        TBadLayout{"a run outside the volume", {{0, 1, {{0, 99, 2}}, 2 * kCluster}},
                   ERROR_FILE_CORRUPT, "outside the volume"},
        TBadLayout{"pieces with a gap", {kTwoClusters, {3, 3, {{0, 20, 1}}, 0}}, ERROR_FILE_CORRUPT,
                   "do not join"},
        TBadLayout{"the first piece missing", {{2, 2, {{0, 20, 1}}, 0}}, ERROR_FILE_CORRUPT,
                   "first piece"},
        TBadLayout{"a piece that ends elsewhere", {{0, 5, {{0, 10, 2}}, 2 * kCluster}},
                   ERROR_FILE_CORRUPT, "ends elsewhere"},
        TBadLayout{"a negative size", {{0, 1, {{0, 10, 2}}, -5}}, ERROR_FILE_CORRUPT, "not valid"}));

TEST(NtfsStreamLayout, ResidentValueIsTheWholeStream) {
  // type, length 0x20, resident, no name, value of 5 bytes at 0x18.
  std::vector<uint8_t> bytes(0x20, 0);
  bytes[0] = 0x80;
  bytes[4] = 0x20;
  bytes[0x10] = 5;
  bytes[0x14] = 0x18;
  std::memcpy(bytes.data() + 0x18, "hello", 5);
  TNtfsAttribute resident = AttributeOf(bytes);
  TNtfsStreamLayout layout;
  TNtfsLayoutFault fault;
  ASSERT_TRUE(BuildNtfsStreamLayout(std::span(&resident, 1), kCluster, 100, layout, fault));
  EXPECT_TRUE(layout.Resident);
  EXPECT_EQ(layout.DataSize, 5);
  // No volume function is given: the bytes of a resident value must come from the layout alone.
  TNtfsStreamReader reader(layout, {});
  char text[8] = {};
  size_t read = 0;
  // Asks for 8 bytes at offset 1 of a 5-byte value, so the read is cut to the 4 that remain.
  EXPECT_EQ(reader.Read(1, reinterpret_cast<uint8_t*>(text), sizeof text, read), ERROR_SUCCESS);
  EXPECT_EQ(std::string(text, read), "ello");
  // A resident value with a further piece is no layout at all.
  const std::vector<uint8_t> other = kTwoClusters.Bytes();
  const TNtfsAttribute both[] = {resident, AttributeOf(other)};
  EXPECT_FALSE(BuildNtfsStreamLayout(both, kCluster, 100, layout, fault));
  EXPECT_EQ(fault.Code, ERROR_FILE_CORRUPT);
}

} // namespace
} // namespace norvane
