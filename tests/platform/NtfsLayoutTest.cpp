// NTFS layout helpers over hand-built bytes: run lists (good and hostile),
// the update-sequence fix-up, the attribute walk on broken lengths, and LZNT1
// decompression (hand-assembled chunks where the width of a copy token
// changes, and hostile ones).
#include "platform/NtfsLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace norvane {
namespace {

// Feeds byte arrays built in memory to the decoders and checks the answer or the status they give,
// so no image, device or outside program is needed. Run lists and LZNT1 input come mostly as
// literal bytes in parameter tables; FILE records come from a small builder, and the tests then
// edit the finished bytes, often to break a single field. The encoders for run lists, protected
// records and LZNT1 are checked by passing their output back through the matching decoder. This
// constant is the volume size for run lists whose test is not about the volume's end: no int64
// cluster number can exceed it.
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
  // A hole advances the VCN but leaves the LCN base alone: the third delta counts from 0x400, the
  // start of the first run, which gives 0x400 - 0x100 = 0x300. The VCNs are the running sum of the
  // lengths: 0, then 16, then 16 + 8 = 24.
  EXPECT_TRUE(extents[1].IsSparse());
  EXPECT_EQ(extents[1].Vcn, 16);
  EXPECT_EQ(extents[2].Vcn, 24);
  EXPECT_EQ(extents[2].Lcn, 0x300);
  EXPECT_EQ(extents[2].Length, 4);
}

// Each extent must begin where the one before it ends (0 + 0xFF = 0xFF, 0xFF + 4 = 0x103), because
// a run list stores lengths and no VCNs, so a gap could not come back. The last LCN step, 0x180 -
// 0x100 = 0x80, needs two bytes: a single byte 0x80 would be read as -128. LCN -1 stands for a
// hole.
TEST(NtfsLayoutRunList, EncodeDecodeRoundTrips) {
  const std::vector<TNtfsExtent> extents = {
      {0, 4, 0xFF}, {0xFF, 0x655, 4}, {0x103, -1, 12}, {0x10F, 0x10, 0x12345}, {0x12454, 0x7FFFFFFF, 1}, {0x12455, 0x100, 0x80}, {0x124D5, 0x180, 0xFF}};
  const std::vector<uint8_t> pairs = EncodeNtfsRunList(extents);
  std::vector<TNtfsExtent> decoded;
  ASSERT_EQ(DecodeNtfsRunList(pairs, 0, kAnyVolume, decoded), TNtfsRunListStatus::Ok);
  // Ends the test on a wrong count, since the loop indexes decoded by the size of extents.
  ASSERT_EQ(decoded.size(), extents.size());
  for (size_t i = 0; i < extents.size(); ++i) {
    EXPECT_EQ(decoded[i].Vcn, extents[i].Vcn) << i;
    EXPECT_EQ(decoded[i].Lcn, extents[i].Lcn) << i;
    EXPECT_EQ(decoded[i].Length, extents[i].Length) << i;
  }
}

// One row of the table below. Name becomes part of the gtest name, so it may hold only letters,
// digits and underscores and must be unique.
struct TBadRunList {
  const char* Name;
  std::vector<uint8_t> Pairs;
  // The end of a run is held against this count: a run may end exactly at it, but not beyond.
  int64_t TotalClusters;
  TNtfsRunListStatus Expected;
};

class NtfsLayoutBadRunList : public ::testing::TestWithParam<TBadRunList> {};

// Judges the status alone; what extents holds after a refusal is left open.
TEST_P(NtfsLayoutBadRunList, IsRefusedWithItsReason) {
  std::vector<TNtfsExtent> extents;
  EXPECT_EQ(DecodeNtfsRunList(GetParam().Pairs, 0, GetParam().TotalClusters, extents),
            GetParam().Expected);
}

// The low half of a header byte is the size of the length field, the high half that of the offset.
// 0x31 therefore asks for 1 + 3 bytes, and PairCutShort has two. In BeforeClusterZero the delta
// 0xF0 is -16, below cluster 0. The run 0x21 0x10 0x00 0x04 ends at 0x400 + 0x10 = 0x410: past a
// volume of 0x405 clusters, just inside one of 0x410. In LcnOverflow the first run starts at 2^63
// - 1, so neither its end nor the second delta added to it fits in 64 bits.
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
  // Writes just the header fields set below; the rest stays zero. The array needs one entry for
  // the sequence number and one per 512-byte sector, so 1024 bytes give 3 entries that end at
  // 0x36, before the attributes. The gap from 0x30 to 0x38 has room for four entries at most.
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
    // The byte at offset 8 stays zero, which makes the attribute resident. Nothing here checks the
    // room left: the lengths, plus 8 bytes for the end marker, must fit in the record size.
    Put32(fEnd, pType);
    Put32(fEnd + 4, pLength);
    Put32(fEnd + 0x10, pValueLength);
    Put16(fEnd + 0x14, 0x18);
    fEnd += pLength;
    return *this;
  }
  // Writes the bytes in use last, once the marker's 8 bytes are counted. Call it once per builder,
  // as a second call would append another marker. The result is a copy, so a test can damage it
  // freely; its sector ends are not yet protected.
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
  // Offset of the next attribute, and in the end the record's count of bytes in use.
  uint32_t fEnd;
};

TEST(NtfsLayoutFixup, RestoresSectorEndsAndDetectsTornAndMalformedRecords) {
  std::vector<uint8_t> record = TRecordBuilder().Attribute(0x10, 0x60, 0x48).Finish();
  // Gives the last two bytes of both sectors recognisable values. Protecting moves them into the
  // array and puts the sequence number 0x0777 in their place, low byte first: 0x77, then 0x07.
  record[510] = 0xAB;
  record[511] = 0xCD;
  record[1022] = 0x12;
  record[1023] = 0x34;
  const std::vector<uint8_t> original = record;
  ASSERT_TRUE(ProtectNtfsRecord(record, 0x0777));
  EXPECT_EQ(record[510], 0x77);
  EXPECT_EQ(record[511], 0x07);

  // Copied while still protected; the fix-up on the next line changes record in place.
  std::vector<uint8_t> torn = record;
  ASSERT_EQ(ApplyNtfsFixup(record), TNtfsRecordStatus::Valid);
  // The fix-up restores the sector ends but leaves the array filled, whereas in original it was
  // still zero. Those six bytes are therefore taken from record before the two are compared.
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
  // The cases start from original, which was never protected: its array is zero while its sector
  // ends are not. A check that got as far as the sector ends would answer Torn, so Malformed shows
  // that the header is judged first. Bytes in use are 0x38 + 0x60 + 8 = 0xA0, so 0x3F8 lies inside
  // the record and still past them.
  for (const TCase& c : {TCase{"UsaCountTooLarge", 0x06, 0x200}, TCase{"UsaCountTooSmall", 0x06, 2},
                         TCase{"UsaOffsetPastRecord", 0x04, 0xFFF0}, TCase{"UsaOffsetOdd", 0x04, 0x31},
                         TCase{"AttributesInsideHeader", 0x14, 0x08},
                         TCase{"AttributesPastBytesInUse", 0x14, 0x3F8}}) {
    std::vector<uint8_t> bad = original;
    std::memcpy(bad.data() + c.Offset, &c.Value, 2);
    EXPECT_EQ(ApplyNtfsFixup(bad), TNtfsRecordStatus::Malformed) << c.Name;
  }
  // A separate case because this field has four bytes and TCase patches two. The low half of
  // 0x10000 is zero, so a 16-bit reading would miss the excess.
  std::vector<uint8_t> inUseTooLarge = original;
  const uint32_t big = 0x10000;
  std::memcpy(inUseTooLarge.data() + 0x18, &big, 4);
  EXPECT_EQ(ApplyNtfsFixup(inUseTooLarge), TNtfsRecordStatus::Malformed);
  // The signature is there but the header is cut at 0x20 bytes, so the answer is Malformed and not
  // NotFile.
  std::vector<uint8_t> shortBuffer(original.begin(), original.begin() + 0x20);
  EXPECT_EQ(ApplyNtfsFixup(shortBuffer), TNtfsRecordStatus::Malformed);
}

// The last attribute is only 0x18 bytes long with an empty value at 0x18: a value that starts and
// ends exactly at the attribute's end must still be accepted.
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
  // The second attribute starts at 0x98 and bytes in use are 0x108. 0x300 leads to 0x398, inside
  // the 1024-byte buffer but past the bytes in use, so those are the bound that counts. 0xFFFFFFF0
  // added to 0x98 in 32 bits would wrap to 0x88, back inside the record.
  for (const TCase& c : {TCase{"ZeroLength", 0, 1}, TCase{"BelowHeaderSize", 0x10, 1},
                         TCase{"LowSixteenBitsZero", 0x10000, 1}, TCase{"PastBytesInUse", 0x300, 1},
                         TCase{"Huge", 0xFFFFFFF0, 1}}) {
    TRecordBuilder builder;
    builder.Attribute(0x10, 0x60, 0x48).Attribute(0x30, 0x68, 0x4A);
    std::vector<uint8_t> record = builder.Finish();
    std::memcpy(record.data() + 0x38 + 0x60 + 4, &c.SecondLength, 4);
    size_t count = 0;
    TNtfsAttributeWalk walk(record);
    // The limit of 100 ends the test with a failure if a walk stops advancing, where it would
    // otherwise hang.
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
  // The value would run to 0x18 + 0x100 and the name set below to 0x18 + 80, both past the
  // attribute's 0x20 bytes. Its own length is sound, so the walk still hands it out, and it is
  // left to the accessors to refuse.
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
  // A file reference keeps the sequence number in its top 16 bits and the record number in the low
  // 48: here sequence 1, record 15.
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
  // The first entry was decoded before the broken one and is kept, although the call answers
  // false.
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
  // 16383 sectors at 8 per cluster are 2047.875 clusters; the incomplete last one is dropped,
  // hence 2047 below.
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

  // Each edit breaks one field. With 0x0C as the high byte of the sector size, 0x00 makes it 0 and
  // 0x03 makes it 768, not a power of two, as 3 sectors per cluster is not. 0xE0 at 0x40 is -32, a
  // record of 2^32 bytes.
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

// ---- LZNT1 ---------------------------------------------------------------

/// A chunk: its 16-bit header (compressed or stored) and its data.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& pData, bool pCompressed = true) {
  // The low 12 bits hold the size less one, so pData must have 1 to 4096 bytes. Seven compressed
  // bytes give 0xB006, stored as 0x06 0xB0.
  const uint16_t header =
      static_cast<uint16_t>((pCompressed ? 0xB000 : 0x3000) | (pData.size() - 1));
  std::vector<uint8_t> chunk = {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
  chunk.insert(chunk.end(), pData.begin(), pData.end());
  return chunk;
}

std::vector<uint8_t> Bytes(std::string_view pText) {
  return std::vector<uint8_t>(pText.begin(), pText.end());
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> pParts) {
  std::vector<uint8_t> all;
  for (const auto& part : pParts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One row for the LZNT1 test. OutputSize is the room given to the decoder, and Expected may be
// shorter than that.
struct TLznt1Case {
  const char* Name;
  std::vector<uint8_t> Input;
  size_t OutputSize;
  TNtfsLznt1Status Status;
  /// What the output begins with (the rest must be zeros); Written its length.
  std::vector<uint8_t> Expected;
  size_t Written;
};

// gtest prints a parameter through this operator, so a failure shows the case's name and not its
// bytes.
std::ostream& operator<<(std::ostream& pOut, const TLznt1Case& pCase) {
  return pOut << pCase.Name;
}

std::vector<TLznt1Case> Lznt1Cases() {
  const std::vector<uint8_t> sixteen = Bytes("ABCDEFGHIJKLMNOP");
  const std::vector<uint8_t> seventeen = Bytes("ABCDEFGHIJKLMNOPQ");
  std::vector<uint8_t> stored(4096);
  for (size_t i = 0; i < stored.size(); ++i)
    stored[i] = static_cast<uint8_t>(i * 7);
  // 16 literals in two groups of eight, then a group with one copy token.
  const auto sixteenThen = [&](std::vector<uint8_t> pGroup) {
    // A flag byte precedes each group of up to eight tokens, lowest bit first, and a zero bit
    // means a literal. Two zero flag bytes thus carry the 16 letters, and pGroup must start with
    // its own flag byte.
    std::vector<uint8_t> data = {0x00};
    data.insert(data.end(), sixteen.begin(), sixteen.begin() + 8);
    data.push_back(0x00);
    data.insert(data.end(), sixteen.begin() + 8, sixteen.end());
    data.insert(data.end(), pGroup.begin(), pGroup.end());
    return data;
  };
  // A copy token holds the distance less one in its high bits and the length less three in the low
  // ones. In the first case flag 0x08 marks the fourth token: 0x2006 is 2 + 1 = 3 back and 6 + 3 =
  // 9 long, so 3 + 9 + 1 = 13 bytes are written. After one byte of output, 0x0FFF asks for 4098
  // bytes, past the chunk even though the output has 8192, and 0x0005 asks for 8, past an output
  // of 4.
  return {
      // "abc", then a copy of 9 bytes from 3 back (overlapping itself), "X".
      {"literals and an overlapping copy",
       Join({Chunk({0x08, 'a', 'b', 'c', 0x06, 0x20, 'X'}), {0, 0}}), 4096, TNtfsLznt1Status::Ok,
       Bytes("abcabcabcabcX"), 13},
      // At 16 bytes of output the distance still has 4 bits: 0xF001 is 16
      // back, 4 long.
      {"copy token at 16 bytes of output", Chunk(sixteenThen({0x01, 0x01, 0xF0})), 4096,
       TNtfsLznt1Status::Ok, Bytes("ABCDEFGHIJKLMNOPABCD"), 20},
      // At 17 bytes the distance has 5 bits: 0x8000 is 17 back, 3 long
      // (with 4 bits it would be 9 back: "IJK").
      {"copy token at 17 bytes of output", Chunk(sixteenThen({0x02, 'Q', 0x00, 0x80})), 4096,
       TNtfsLznt1Status::Ok, Bytes("ABCDEFGHIJKLMNOPQABC"), 20},
      // A stored chunk, then a compressed one in the next 4096 bytes.
      {"stored chunk then a compressed one",
       Join({Chunk(stored, false), Chunk({0x00, 'x', 'y', 'z'})}), 8192, TNtfsLznt1Status::Ok,
       Join({stored, Bytes("xyz")}), 4099},
      // A chunk that ends early leaves zeros up to the next 4096 bytes.
      {"short chunk is padded to its 4096 bytes",
       Join({Chunk({0x00, 'a', 'b'}), Chunk({0x00, 'c', 'd'})}), 8192, TNtfsLznt1Status::Ok,
       Join({Bytes("ab"), std::vector<uint8_t>(4094, 0), Bytes("cd")}), 4098},
      // The zero header ends the data; what follows is not read.
      {"end marker stops the data", Join({Chunk({0x00, 'a'}), {0, 0}, Chunk({0x00, 'z'})}), 8192,
       TNtfsLznt1Status::Ok, Bytes("a"), 1},
      {"input that ends without a marker", Chunk({0x00, 'a', 'b', 'c'}), 4096, TNtfsLznt1Status::Ok,
       Bytes("abc"), 3},
      {"empty input", {}, 4096, TNtfsLznt1Status::Ok, {}, 0},
      // Faults: what was decoded before them stays.
      {"copy before any output",
       Chunk({0x01, 0x00, 0x00}),
       4096,
       TNtfsLznt1Status::BadToken,
       {},
       0},
      {"copy reaching before the chunk", Chunk({0x02, 'a', 0x00, 0x10}), 4096,
       TNtfsLznt1Status::BadToken, Bytes("a"), 1},
      {"copy running past the chunk's 4096 bytes", Chunk({0x02, 'a', 0xFF, 0x0F}), 8192,
       TNtfsLznt1Status::BadToken, Bytes("a"), 1},
      {"copy running past the output", Chunk({0x02, 'a', 0x05, 0x00}), 4,
       TNtfsLznt1Status::BadToken, Bytes("a"), 1},
      {"chunk longer than the input",
       {0x10, 0xB0, 0x00, 'a'},
       4096,
       TNtfsLznt1Status::Truncated,
       {},
       0},
      {"copy token cut short", Join({Chunk({0x02, 'a', 0x05})}), 4096, TNtfsLznt1Status::Truncated,
       Bytes("a"), 1},
      {"stored chunk longer than the output",
       Chunk(stored, false),
       100,
       TNtfsLznt1Status::BadChunk,
       {},
       0},
  };
}

class NtfsLayoutLznt1 : public ::testing::TestWithParam<TLznt1Case> {};

TEST_P(NtfsLayoutLznt1, DecompressesOrNamesTheFault) {
  const TLznt1Case& c = GetParam();
  // Exact-size copies, so that AddressSanitizer sees a byte read or written
  // past either end.
  const std::vector<uint8_t> input = c.Input;
  // Filled with 0xEE so that a byte the decoder leaves alone is told apart from the zeros it must
  // write, on a fault too.
  std::vector<uint8_t> output(c.OutputSize, 0xEE);
  size_t written = 12345;
  EXPECT_EQ(DecompressNtfsLznt1(input, output, written), c.Status);
  EXPECT_EQ(written, c.Written);
  // Has to hold before the next lines, which advance into output by Expected's size.
  ASSERT_LE(c.Expected.size(), output.size());
  EXPECT_TRUE(std::equal(c.Expected.begin(), c.Expected.end(), output.begin()));
  EXPECT_TRUE(std::all_of(output.begin() + static_cast<ptrdiff_t>(c.Expected.size()), output.end(),
                          [](uint8_t b) { return b == 0; }))
      << "the rest of the unit is zeros";
}

// No name function here: the case names contain spaces, which gtest does not accept in test names,
// so the cases are numbered.
INSTANTIATE_TEST_SUITE_P(Cases, NtfsLayoutLznt1, ::testing::ValuesIn(Lznt1Cases()));

TEST(NtfsLayoutLznt1RoundTrip, CompressedUnitsDecompressToTheirData) {
  // Repeats at every distance the token widths allow, runs, and noise that
  // does not compress, in a unit of 16 chunks.
  std::vector<uint8_t> unit(65536);
  uint32_t state = 12345;
  for (size_t i = 0; i < unit.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const size_t chunk = i / 4096;
    // Every fourth chunk is noise, 4 of 16. In the others a repeat reaches back 1 + (i / 97) % (i
    // % 4096) bytes, at most i % 4096, so it never leaves its own chunk, and starting at 64 keeps
    // the divisor from being zero.
    if (chunk % 4 == 3)
      unit[i] = static_cast<uint8_t>(state >> 24); // noise
    else if (i % 4096 >= 64 && (i / 97) % 3 == 0)
      unit[i] = unit[i - 1 - (i / 97) % (i % 4096)]; // a repeat from up to 4 KiB back
    else
      unit[i] = static_cast<uint8_t>("the quick brown fox "[i % 20]);
  }
  const std::vector<uint8_t> packed = CompressNtfsLznt1(unit, unit.size());
  ASSERT_FALSE(packed.empty());
  // The noise alone takes 16384 of the 49152 bytes allowed, so the 49152 bytes of text must shrink
  // by about a third.
  EXPECT_LT(packed.size(), unit.size() * 3 / 4) << "the text chunks compress";
  std::vector<uint8_t> output(unit.size());
  size_t written = 0;
  ASSERT_EQ(DecompressNtfsLznt1(packed, output, written), TNtfsLznt1Status::Ok);
  EXPECT_EQ(written, unit.size());
  // Compared as a bool, so that a failure does not print two vectors of 65536 bytes.
  EXPECT_TRUE(output == unit);
  EXPECT_TRUE(CompressNtfsLznt1(unit, 100).empty()) << "no room: no data";
}

} // namespace
} // namespace norvane
