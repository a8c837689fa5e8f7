// NTFS layout helpers over hand-built bytes: run lists (good and hostile),
// the update-sequence fix-up, and the attribute walk on broken lengths.
#include "platform/NtfsLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace norvane {
namespace {

constexpr int64_t kAnyVolume = std::numeric_limits<int64_t>::max();

// ---- run lists -----------------------------------------------------------

TEST(NtfsLayoutRunList, DecodesFragmentedSparseAndBackwardRuns) {
  // 0x21: 1-byte length, 2-byte offset; 0x01: a hole; 0x31 with a negative
  // delta (0xFF00 -> -256).
  const std::vector<uint8_t> pairs = {0x21, 0x10, 0x00, 0x04,       // 16 clusters at 0x400
                                      0x01, 0x08,                   // 8-cluster hole
                                      0x21, 0x04, 0x00, 0xFF,       // 4 clusters at 0x400 - 256
                                      0x00};
  std::vector<TNtfsExtent> extents;
  ASSERT_EQ(DecodeNtfsRunList(pairs, 0, kAnyVolume, extents), TNtfsRunListStatus::Ok);
  ASSERT_EQ(extents.size(), 3u);
  EXPECT_EQ(extents[0].Vcn, 0);
  EXPECT_EQ(extents[0].Lcn, 0x400);
  EXPECT_EQ(extents[0].Length, 16);
  EXPECT_TRUE(extents[1].IsSparse());
  EXPECT_EQ(extents[1].Vcn, 16);
  EXPECT_EQ(extents[2].Vcn, 24);
  EXPECT_EQ(extents[2].Lcn, 0x300);
  EXPECT_EQ(extents[2].Length, 4);
}

TEST(NtfsLayoutRunList, EncodeDecodeRoundTrips) {
  const std::vector<TNtfsExtent> extents = {
      {0, 4, 0xFF}, {0xFF, 0x655, 4}, {0x103, -1, 12}, {0x10F, 0x10, 0x12345}, {0x12454, 0x7FFFFFFF, 1}, {0x12455, 0x100, 0x80}, {0x124D5, 0x180, 0xFF}};
  const std::vector<uint8_t> pairs = EncodeNtfsRunList(extents);
  std::vector<TNtfsExtent> decoded;
  ASSERT_EQ(DecodeNtfsRunList(pairs, 0, kAnyVolume, decoded), TNtfsRunListStatus::Ok);
  ASSERT_EQ(decoded.size(), extents.size());
  for (size_t i = 0; i < extents.size(); ++i) {
    EXPECT_EQ(decoded[i].Vcn, extents[i].Vcn) << i;
    EXPECT_EQ(decoded[i].Lcn, extents[i].Lcn) << i;
    EXPECT_EQ(decoded[i].Length, extents[i].Length) << i;
  }
}

struct TBadRunList {
  const char* Name;
  std::vector<uint8_t> Pairs;
  int64_t TotalClusters;
  TNtfsRunListStatus Expected;
};

class NtfsLayoutBadRunList : public ::testing::TestWithParam<TBadRunList> {};

TEST_P(NtfsLayoutBadRunList, IsRefusedWithItsReason) {
  std::vector<TNtfsExtent> extents;
  EXPECT_EQ(DecodeNtfsRunList(GetParam().Pairs, 0, GetParam().TotalClusters, extents),
            GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NtfsLayoutBadRunList,
    ::testing::Values(
        TBadRunList{"Empty", {}, kAnyVolume, TNtfsRunListStatus::Truncated},
        TBadRunList{"NoTerminator", {0x11, 0x04, 0x10}, kAnyVolume, TNtfsRunListStatus::Truncated},
        TBadRunList{"PairCutShort", {0x31, 0x04, 0x10}, kAnyVolume, TNtfsRunListStatus::Truncated},
        TBadRunList{"ZeroLengthField", {0x10, 0x04, 0x00}, kAnyVolume, TNtfsRunListStatus::BadHeader},
        TBadRunList{"LengthFieldOfNine", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, kAnyVolume,
                    TNtfsRunListStatus::BadHeader},
        TBadRunList{"ZeroClusters", {0x11, 0x00, 0x10, 0x00}, kAnyVolume, TNtfsRunListStatus::BadHeader},
        TBadRunList{"NegativeLength", {0x18, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}, kAnyVolume,
                    TNtfsRunListStatus::BadHeader},
        TBadRunList{"BeforeClusterZero", {0x11, 0x04, 0xF0, 0x00}, kAnyVolume,
                    TNtfsRunListStatus::OutOfVolume},
        TBadRunList{"PastTheVolume", {0x21, 0x10, 0x00, 0x04, 0x00}, 0x405, TNtfsRunListStatus::OutOfVolume},
        TBadRunList{"EndsExactlyAtTheVolumeEnd", {0x21, 0x10, 0x00, 0x04, 0x00}, 0x410,
                    TNtfsRunListStatus::Ok},
        TBadRunList{"LcnOverflow",
                    {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x81, 0x01, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
                    kAnyVolume, TNtfsRunListStatus::Overflow}),
    [](const auto& pInfo) { return std::string(pInfo.param.Name); });

// ---- records -------------------------------------------------------------

// A 1 KB FILE record: USA at 0x30 (3 entries), attributes from 0x38.
class TRecordBuilder {
public:
  explicit TRecordBuilder(uint32_t pSize = 1024) : fBytes(pSize, 0) {
    std::memcpy(fBytes.data(), "FILE", 4);
    Put16(0x04, 0x30);
    Put16(0x06, static_cast<uint16_t>(pSize / 512 + 1));
    Put16(0x14, 0x38);
    Put16(0x16, 0x0001);
    Put32(0x1C, pSize);
    fEnd = 0x38;
  }
  // Appends an attribute record of pLength bytes (pLength >= 0x18) with the
  // type and a resident value of pValueLength bytes at 0x18.
  TRecordBuilder& Attribute(uint32_t pType, uint32_t pLength, uint32_t pValueLength = 0) {
    Put32(fEnd, pType);
    Put32(fEnd + 4, pLength);
    Put32(fEnd + 0x10, pValueLength);
    Put16(fEnd + 0x14, 0x18);
    fEnd += pLength;
    return *this;
  }
  std::vector<uint8_t> Finish(bool pEndMarker = true) {
    if (pEndMarker) {
      Put32(fEnd, 0xFFFFFFFF);
      fEnd += 8;
    }
    Put32(0x18, fEnd);
    return fBytes;
  }
  void Put16(size_t p, uint16_t v) { std::memcpy(fBytes.data() + p, &v, 2); }
  void Put32(size_t p, uint32_t v) { std::memcpy(fBytes.data() + p, &v, 4); }

private:
  std::vector<uint8_t> fBytes;
  uint32_t fEnd;
};

TEST(NtfsLayoutFixup, RestoresSectorEndsAndDetectsTornAndMalformedRecords) {
  std::vector<uint8_t> record = TRecordBuilder().Attribute(0x10, 0x60, 0x48).Finish();
  record[510] = 0xAB;
  record[511] = 0xCD;
  record[1022] = 0x12;
  record[1023] = 0x34;
  const std::vector<uint8_t> original = record;
  ASSERT_TRUE(ProtectNtfsRecord(record, 0x0777));
  EXPECT_EQ(record[510], 0x77);
  EXPECT_EQ(record[511], 0x07);

  std::vector<uint8_t> torn = record;
  ASSERT_EQ(ApplyNtfsFixup(record), TNtfsRecordStatus::Valid);
  std::vector<uint8_t> expected = original;
  std::copy(record.begin() + 0x30, record.begin() + 0x36, expected.begin() + 0x30); // the array itself
  EXPECT_EQ(record, expected);

  torn[1023] ^= 0xFF; // the second sector was not written with the first
  EXPECT_EQ(ApplyNtfsFixup(torn), TNtfsRecordStatus::Torn);

  std::vector<uint8_t> zeros(1024, 0);
  EXPECT_EQ(ApplyNtfsFixup(zeros), TNtfsRecordStatus::NotFile);

  struct TCase {
    const char* Name;
    size_t Offset;
    uint16_t Value;
  };
  for (const TCase& c : {TCase{"UsaCountTooLarge", 0x06, 0x200}, TCase{"UsaCountTooSmall", 0x06, 2},
                         TCase{"UsaOffsetPastRecord", 0x04, 0xFFF0}, TCase{"UsaOffsetOdd", 0x04, 0x31},
                         TCase{"AttributesInsideHeader", 0x14, 0x08},
                         TCase{"AttributesPastBytesInUse", 0x14, 0x3F8}}) {
    std::vector<uint8_t> bad = original;
    std::memcpy(bad.data() + c.Offset, &c.Value, 2);
    EXPECT_EQ(ApplyNtfsFixup(bad), TNtfsRecordStatus::Malformed) << c.Name;
  }
  std::vector<uint8_t> inUseTooLarge = original;
  const uint32_t big = 0x10000;
  std::memcpy(inUseTooLarge.data() + 0x18, &big, 4);
  EXPECT_EQ(ApplyNtfsFixup(inUseTooLarge), TNtfsRecordStatus::Malformed);
  std::vector<uint8_t> shortBuffer(original.begin(), original.begin() + 0x20);
  EXPECT_EQ(ApplyNtfsFixup(shortBuffer), TNtfsRecordStatus::Malformed);
}

TEST(NtfsLayoutAttributeWalk, VisitsEveryAttributeUpToTheEndMarker) {
  const std::vector<uint8_t> record =
      TRecordBuilder().Attribute(0x10, 0x60, 0x48).Attribute(0x30, 0x68, 0x4A).Attribute(0x80, 0x18).Finish();
  std::vector<uint32_t> types;
  TNtfsAttributeWalk walk(record);
  for (TNtfsAttribute a; walk.Next(a);) {
    types.push_back(a.Type);
    std::span<const uint8_t> value;
    EXPECT_TRUE(a.ResidentValue(value));
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{0x10, 0x30, 0x80}));
  EXPECT_FALSE(walk.Malformed());
}

TEST(NtfsLayoutAttributeWalk, EndsOnLengthsThatCannotBeWalked) {
  struct TCase {
    const char* Name;
    uint32_t SecondLength; // the length written into the second attribute
    size_t Expected;       // attributes handed out before the walk ends
  };
  for (const TCase& c : {TCase{"ZeroLength", 0, 1}, TCase{"BelowHeaderSize", 0x10, 1},
                         TCase{"LowSixteenBitsZero", 0x10000, 1}, TCase{"PastBytesInUse", 0x300, 1},
                         TCase{"Huge", 0xFFFFFFF0, 1}}) {
    TRecordBuilder builder;
    builder.Attribute(0x10, 0x60, 0x48).Attribute(0x30, 0x68, 0x4A);
    std::vector<uint8_t> record = builder.Finish();
    std::memcpy(record.data() + 0x38 + 0x60 + 4, &c.SecondLength, 4);
    size_t count = 0;
    TNtfsAttributeWalk walk(record);
    for (TNtfsAttribute a; walk.Next(a) && count < 100;)
      ++count;
    EXPECT_EQ(count, c.Expected) << c.Name;
    EXPECT_TRUE(walk.Malformed()) << c.Name;
  }
  // No end marker: the walk stops at BytesInUse.
  std::vector<uint8_t> unterminated = TRecordBuilder().Attribute(0x10, 0x60).Finish(false);
  TNtfsAttributeWalk walk(unterminated);
  size_t count = 0;
  for (TNtfsAttribute a; walk.Next(a);)
    ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(walk.Malformed());
}

TEST(NtfsLayoutAttributeWalk, ValuesAndNamesOutsideTheAttributeAreRefused) {
  TRecordBuilder builder;
  builder.Attribute(0x80, 0x20, 0x100); // value longer than the attribute
  std::vector<uint8_t> record = builder.Finish();
  record[0x38 + 9] = 40;                // name of 40 units at 0x18: past the attribute
  record[0x38 + 0x0A] = 0x18;
  TNtfsAttributeWalk walk(record);
  TNtfsAttribute a;
  ASSERT_TRUE(walk.Next(a));
  std::span<const uint8_t> value;
  EXPECT_FALSE(a.ResidentValue(value));
  EXPECT_FALSE(a.NameFits());
  EXPECT_TRUE(a.NameBytes().empty());
  EXPECT_FALSE(a.NameEquals("WofCompressedData", true));
  int64_t vcn = 0;
  EXPECT_FALSE(a.LowestVcn(vcn)); // resident: no non-resident fields
}

TEST(NtfsLayoutAttributeList, DecodesEntriesAndStopsAtBrokenOnes) {
  std::vector<uint8_t> value(0x20 * 2, 0);
  auto put = [&](size_t p, uint64_t v, size_t n) { std::memcpy(value.data() + p, &v, n); };
  put(0x00, 0x80, 4);
  put(0x04, 0x20, 2);
  put(0x08, 0, 8);
  put(0x10, 0x0001000000000000ull | 15, 8);
  put(0x20, 0x80, 4);
  put(0x24, 0x20, 2);
  put(0x28, 0x100, 8);
  put(0x30, 16, 8);
  std::vector<TNtfsAttributeListEntry> entries;
  ASSERT_TRUE(DecodeNtfsAttributeList(value, entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(NtfsRecordNumberOf(entries[0].FileReference), 15);
  EXPECT_EQ(entries[1].LowestVcn, 0x100);

  put(0x24, 0x40, 2); // runs past the value
  entries.clear();
  EXPECT_FALSE(DecodeNtfsAttributeList(value, entries));
  EXPECT_EQ(entries.size(), 1u);
}

TEST(NtfsLayoutBootSector, ReadsGeometryAndRefusesImpossibleOnes) {
  std::vector<uint8_t> sector(512, 0);
  std::memcpy(sector.data() + 3, "NTFS    ", 8);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  auto put = [&](size_t p, uint64_t v, size_t n) { std::memcpy(sector.data() + p, &v, n); };
  put(0x0B, 512, 2);
  sector[0x0D] = 8;
  put(0x28, 16383, 8);
  put(0x30, 4, 8);
  put(0x38, 1023, 8);
  sector[0x40] = 0xF6; // -10: 1024-byte records
  sector[0x44] = 1;
  auto boot = ParseNtfsBootSector(sector);
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->BytesPerCluster, 4096u);
  EXPECT_EQ(boot->BytesPerFileRecordSegment, 1024u);
  EXPECT_EQ(boot->TotalClusters, 2047);

  for (auto edit : std::vector<std::pair<size_t, uint8_t>>{
           {0x0C, 0x00}, {0x0C, 0x03}, {0x0D, 0}, {0x0D, 3}, {0x40, 0}, {0x40, 0xE0}, {0x03, 'X'}, {510, 0}}) {
    std::vector<uint8_t> bad = sector;
    bad[edit.first] = edit.second;
    EXPECT_FALSE(ParseNtfsBootSector(bad)) << edit.first;
  }
  std::vector<uint8_t> mftPastEnd = sector;
  const uint64_t lcn = 5000;
  std::memcpy(mftPastEnd.data() + 0x30, &lcn, 8);
  EXPECT_FALSE(ParseNtfsBootSector(mftPastEnd));
}

} // namespace
} // namespace norvane
