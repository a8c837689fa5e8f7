// Tests of the FILE record parser and the item records: hand-built records for
// each rule and each kind of damage, and every record of the kept test images
// compared with what ntfs-3g's ntfsls lists for the same image.
#include "ntfs/MftRecords.h"

#include "foundation/PathRules.h"
#include "foundation/Streams.h"
#include "platform/NtfsLayout.h"
#include "sources/filesystem/NTApiEnumerator.h"
#include "tests/support/MountTestSupport.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// ---------------------------------------------------------------------------
// A FILE record written attribute by attribute, as NTFS lays it out.

void Put16(std::vector<uint8_t>& pBytes, size_t pOffset, uint16_t pValue) {
  // Copies the value in the host's byte order, so the records come out as NTFS stores them only on
  // a little-endian host. memcpy also lets an offset be odd or unaligned. The caller must keep the
  // offset plus the width inside the vector, because nothing here grows it.
  std::memcpy(pBytes.data() + pOffset, &pValue, 2);
}
void Put32(std::vector<uint8_t>& pBytes, size_t pOffset, uint32_t pValue) {
  std::memcpy(pBytes.data() + pOffset, &pValue, 4);
}
void Put64(std::vector<uint8_t>& pBytes, size_t pOffset, uint64_t pValue) {
  std::memcpy(pBytes.data() + pOffset, &pValue, 8);
}
// Rounds up to the next multiple of 8 and leaves exact multiples alone: 0x36 becomes 0x38, and
// 0x38 stays 0x38.
size_t Align8(size_t pValue) {
  return (pValue + 7) & ~size_t{7};
}

// Builds a record in a buffer of fixed size. Each attribute method makes a complete attribute and
// hands it to Append, which places it at fOffset and moves fOffset on, so call order is the order
// on disk. Types are not sorted or checked, which lets tests write unusual orders. The caller must
// pick a size that holds all attributes plus the 8 bytes of the end marker.
class TRecordBuilder {
public:
  explicit TRecordBuilder(size_t pSize = 1024, uint16_t pFlags = cMftRecordInUse)
      : fBytes(pSize, 0) {
    std::memcpy(fBytes.data(), "FILE", 4);
    // The array holds the update sequence number plus one saved word per 512-byte sector: 3
    // entries for 1024 bytes, 9 for 4096. The first attribute follows it on an 8-byte boundary, so
    // it starts at 0x38 (0x30 + 6, rounded) or at 0x48 (0x30 + 18, rounded).
    const uint16_t usaCount = static_cast<uint16_t>(pSize / 512 + 1);
    Put16(fBytes, 0x04, 0x30);
    Put16(fBytes, 0x06, usaCount);
    Put16(fBytes, 0x10, 1);
    fOffset = Align8(0x30 + 2 * size_t{usaCount});
    Put16(fBytes, 0x14, static_cast<uint16_t>(fOffset));
    Put16(fBytes, 0x16, pFlags);
    Put32(fBytes, 0x1C, static_cast<uint32_t>(pSize));
    Put16(fBytes, 0x30, 0x0001); // update sequence number
  }

  // The value is 0x48 bytes long, so the whole attribute takes 0x60. The write time goes into both
  // 0x08 and 0x10, and the access time follows at 0x18.
  TRecordBuilder& StandardInformation(int64_t pCreation, int64_t pWrite, int64_t pAccess,
                                      uint32_t pAttributes) {
    std::vector<uint8_t> value(0x48, 0);
    Put64(value, 0x00, static_cast<uint64_t>(pCreation));
    Put64(value, 0x08, static_cast<uint64_t>(pWrite));
    Put64(value, 0x10, static_cast<uint64_t>(pWrite));
    Put64(value, 0x18, static_cast<uint64_t>(pAccess));
    Put32(value, 0x20, pAttributes);
    return Resident(cMftTypeStandardInformation, u"", value);
  }

  // The name starts at 0x42 of the value, after its length in UTF-16 units and its namespace. The
  // length is one byte, so 255 units is the longest name that can be written. For a one-unit name
  // the value is 0x44 bytes and the attribute 0x18 + 0x44 = 0x5C, rounded to 0x60.
  TRecordBuilder& FileName(uint64_t pParentReference, std::u16string_view pName, uint8_t pNamespace,
                           uint32_t pFlags = 0) {
    std::vector<uint8_t> value(0x42 + 2 * pName.size(), 0);
    Put64(value, 0x00, pParentReference);
    Put32(value, 0x38, pFlags);
    value[0x40] = static_cast<uint8_t>(pName.size());
    value[0x41] = pNamespace;
    for (size_t i = 0; i < pName.size(); ++i)
      Put16(value, 0x42 + 2 * i, static_cast<uint16_t>(pName[i]));
    return Resident(cMftTypeFileName, u"", value);
  }

  TRecordBuilder& ResidentData(std::u16string_view pName, size_t pLength) {
    return Resident(cMftTypeData, pName, std::vector<uint8_t>(pLength, 0x5A));
  }

  // Writes sizes without real clusters: the mapping pairs are a single zero byte, which is an
  // empty run list. A compression unit other than 0 lengthens the header from 0x40 to 0x48,
  // because the compressed size sits at 0x40. An uncompressed stream named "big" has its name at
  // 0x40, its pairs at 0x48 (0x46 rounded) and a length of 0x50.
  TRecordBuilder& NonResidentData(std::u16string_view pName, int64_t pLowestVcn, int64_t pAllocated,
                                  int64_t pDataSize, uint8_t pCompressionUnit = 0,
                                  int64_t pCompressed = 0) {
    const size_t header = pCompressionUnit != 0 ? 0x48 : 0x40;
    const size_t nameOffset = header;
    const size_t pairsOffset = Align8(nameOffset + 2 * pName.size());
    const size_t length = Align8(pairsOffset + 1);
    std::vector<uint8_t> attribute = Header(cMftTypeData, length, true, pName, nameOffset);
    Put64(attribute, 0x10, static_cast<uint64_t>(pLowestVcn));
    Put16(attribute, 0x20, static_cast<uint16_t>(pairsOffset));
    attribute[0x22] = pCompressionUnit;
    // The three sizes at 0x28, 0x30 and 0x38 are the allocated, the data and the initialized size;
    // the last two get the same value. Negative arguments are stored as their unsigned bit
    // pattern, which the tests of sizes from 2^63 on depend on.
    Put64(attribute, 0x28, static_cast<uint64_t>(pAllocated));
    Put64(attribute, 0x30, static_cast<uint64_t>(pDataSize));
    Put64(attribute, 0x38, static_cast<uint64_t>(pDataSize));
    if (pCompressionUnit != 0)
      Put64(attribute, 0x40, static_cast<uint64_t>(pCompressed));
    return Append(attribute);
  }

  TRecordBuilder& Reparse(uint32_t pTag) {
    std::vector<uint8_t> value(8, 0);
    Put32(value, 0, pTag);
    return Resident(cMftTypeReparsePoint, u"", value);
  }

  // The attribute length is rounded to 8 so that the next attribute starts aligned, while the
  // value length at 0x10 stays exact. With the name "$I30" the value begins at 0x18 + 8 = 0x20;
  // without a name it begins at 0x18.
  TRecordBuilder& Resident(uint32_t pType, std::u16string_view pName,
                           const std::vector<uint8_t>& pValue) {
    const size_t nameOffset = 0x18;
    const size_t valueOffset = Align8(nameOffset + 2 * pName.size());
    const size_t length = Align8(valueOffset + pValue.size());
    std::vector<uint8_t> attribute = Header(pType, length, false, pName, nameOffset);
    Put32(attribute, 0x10, static_cast<uint32_t>(pValue.size()));
    Put16(attribute, 0x14, static_cast<uint16_t>(valueOffset));
    std::copy(pValue.begin(), pValue.end(),
              attribute.begin() + static_cast<ptrdiff_t>(valueOffset));
    return Append(attribute);
  }

  /// Offset at which the next attribute will start (for tests that damage one).
  size_t NextOffset() const { return fOffset; }

  /// The record with its end marker and BytesInUse, not yet protected by the
  /// update sequence array (the form ProcessFileRecord reads).
  std::vector<uint8_t> Build() const {
    // Works on a copy, so the builder itself stays without an end marker and could take further
    // attributes after a Build.
    std::vector<uint8_t> bytes = fBytes;
    Put32(bytes, fOffset, cMftTypeEnd);
    // BytesInUse counts 8 bytes for the end: the 4-byte marker and 4 bytes of padding. A 1024-byte
    // record without attributes ends at 0x38 + 8 = 0x40.
    Put32(bytes, 0x18, static_cast<uint32_t>(fOffset + 8));
    return bytes;
  }

private:
  // Fills the part that resident and non-resident attributes share, in a zeroed buffer of the full
  // length. Fields a caller does not set therefore read as 0. An unnamed attribute gets name
  // offset 0 whatever pNameOffset says.
  static std::vector<uint8_t> Header(uint32_t pType, size_t pLength, bool pNonResident,
                                     std::u16string_view pName, size_t pNameOffset) {
    std::vector<uint8_t> attribute(pLength, 0);
    Put32(attribute, 0x00, pType);
    Put32(attribute, 0x04, static_cast<uint32_t>(pLength));
    attribute[0x08] = pNonResident ? 1 : 0;
    attribute[0x09] = static_cast<uint8_t>(pName.size());
    Put16(attribute, 0x0A, static_cast<uint16_t>(pName.empty() ? 0 : pNameOffset));
    for (size_t i = 0; i < pName.size(); ++i)
      Put16(attribute, pNameOffset + 2 * i, static_cast<uint16_t>(pName[i]));
    return attribute;
  }
  TRecordBuilder& Append(const std::vector<uint8_t>& pAttribute) {
    std::copy(pAttribute.begin(), pAttribute.end(),
              fBytes.begin() + static_cast<ptrdiff_t>(fOffset));
    fOffset += pAttribute.size();
    return *this;
  }

  // The whole record at its final size from the start. fOffset is the first free byte in it and
  // stays a multiple of 8, because each appended attribute has a length rounded to 8.
  std::vector<uint8_t> fBytes;
  size_t fOffset = 0;
};

/// Writes the update sequence number into every sector end and saves the real
/// words in the array, as NTFS does before a record goes to disk.
void Protect(std::vector<uint8_t>& pRecord, uint16_t pUsn) {
  const size_t usaCount = pRecord.size() / 512 + 1;
  Put16(pRecord, 0x30, pUsn);
  // Entry i of the array belongs to the last two bytes of sector i: the word at 510 is saved at
  // 0x32 and the word at 1022 at 0x34. The word has to be saved before the update sequence number
  // overwrites it, or the fix-up would have nothing to restore.
  for (size_t i = 1; i < usaCount; ++i) {
    std::memcpy(pRecord.data() + 0x30 + 2 * i, pRecord.data() + i * 512 - 2, 2);
    Put16(pRecord, i * 512 - 2, pUsn);
  }
}

// Parses one unprotected record as number 77 into a freshly reset item. No fix-up runs here, so
// records must come straight from Build and not through Protect. Names of the DOS namespace are
// skipped unless the caller passes false, and pResult receives what ProcessFileRecord returned.
TMultiMftItemData Parse(const std::vector<uint8_t>& pRecord, bool pSkipDosNames = true,
                        bool* pResult = nullptr) {
  TMultiMftItemData item;
  item.Reset();
  const bool result = item.ProcessFileRecord(pRecord, 77, pSkipDosNames);
  if (pResult)
    *pResult = result;
  return item;
}

constexpr uint64_t cParent = 0x0003000000000040ull; // sequence 3, record 0x40

// ---------------------------------------------------------------------------
// Header checks

TEST(MftRecordsHeader, ExistsByFlagsAsRecordsInUseAreMarked) {
  // The directory flag 0x0002 does not make a record exist by itself, while 0x0004 or 0x0008 does
  // even without the in-use flag 0x0001. Read and IsExistingFileRecord must agree on every row.
  const std::vector<std::pair<uint16_t, bool>> cases = {{0x0000, false}, {0x0002, false},
                                                        {0x0001, true},  {0x0003, true},
                                                        {0x0004, true},  {0x0008, true}};
  for (const auto& [flags, exists] : cases) {
    const auto record = TRecordBuilder(1024, flags).Build();
    FILE_RECORD_HEADER header;
    ASSERT_TRUE(FILE_RECORD_HEADER::Read(record, header));
    EXPECT_EQ(header.Exists(), exists) << "flags " << flags;
    EXPECT_EQ(FILE_RECORD_HEADER::IsExistingFileRecord(record), exists) << "flags " << flags;
  }
}

TEST(MftRecordsHeader, OnlyFileRecordsOfFullHeaderLengthExist) {
  auto bad = TRecordBuilder().Build();
  std::memcpy(bad.data(), "BAAD", 4);
  EXPECT_FALSE(FILE_RECORD_HEADER::IsExistingFileRecord(bad));
  const auto good = TRecordBuilder().Build();
  // 0x2F is one byte less than the 0x30 bytes of the header, the longest buffer that still has to
  // be refused.
  EXPECT_FALSE(FILE_RECORD_HEADER::IsExistingFileRecord(std::span(good).first(0x2F)));
  FILE_RECORD_HEADER header;
  // A marker value: if Read copied anything from the short buffer, the 7 would be replaced by the
  // record's own flags.
  header.Flags = 7;
  EXPECT_FALSE(FILE_RECORD_HEADER::Read(std::span(good).first(0x2F), header));
  EXPECT_EQ(header.Flags, 7) << "a short buffer leaves the header untouched";
}

TEST(MftRecordsHeader, StandardAttributeMustComeFirst) {
  EXPECT_TRUE(FILE_RECORD_HEADER::HasStandardAttribute(
      TRecordBuilder().StandardInformation(1, 2, 3, 0x20).FileName(cParent, u"a", 1).Build()));
  EXPECT_FALSE(FILE_RECORD_HEADER::HasStandardAttribute(
      TRecordBuilder().FileName(cParent, u"a", 1).Build()));
  auto outside = TRecordBuilder().StandardInformation(1, 2, 3, 0x20).Build();
  // Points the first attribute far behind the 1024 bytes of the record. The check has to answer
  // false from the offset alone instead of reading a type there.
  Put16(outside, 0x14, 0xFFFE);
  EXPECT_FALSE(FILE_RECORD_HEADER::HasStandardAttribute(outside));
}

// ---------------------------------------------------------------------------
// Fix-up

TEST(MftRecordsFixup, RestoresEverySectorEndOfAnIntactRecord) {
  for (const size_t size : {size_t{1024}, size_t{4096}}) {
    auto record =
        TRecordBuilder(size).StandardInformation(1, 2, 3, 0x20).FileName(cParent, u"x", 1).Build();
    // Without this BytesInUse would cover only the few attributes at the front, and the sectors
    // behind them would count as unused.
    Put32(record, 0x18, static_cast<uint32_t>(size)); // every sector in use
    // Each sector end gets a different word, 0xA001, 0xA002 and so on, so a fix-up that restored
    // the right words to the wrong sectors would be noticed. These places lie behind the
    // attributes, so no attribute is damaged.
    for (size_t i = 1; i <= size / 512; ++i)
      Put16(record, i * 512 - 2, static_cast<uint16_t>(0xA000 + i));
    const auto original = record;
    Protect(record, 0x0042);
    // Makes sure Protect really changed the record; otherwise a fix-up that does nothing would
    // pass.
    ASSERT_NE(record, original);
    EXPECT_TRUE(FILE_RECORD_HEADER::FixupMFT(record)) << size;
    // The array itself keeps the saved words; everything after it is back.
    const auto attributes = static_cast<ptrdiff_t>(NtfsLE16(record.data() + 0x14));
    EXPECT_TRUE(
        std::equal(record.begin() + attributes, record.end(), original.begin() + attributes))
        << size;
  }
}

TEST(MftRecordsFixup, ATornSectorFailsTheFixup) {
  auto record = TRecordBuilder().StandardInformation(1, 2, 3, 0x20).Build();
  // Puts the torn second sector inside the bytes in use. The next test leaves BytesInUse small and
  // covers a tear behind them.
  Put32(record, 0x18, 1024);
  Protect(record, 0x0042);
  Put16(record, 1022, 0x0041); // the second sector was not written with the first
  EXPECT_FALSE(FILE_RECORD_HEADER::FixupMFT(record));
}

TEST(MftRecordsFixup, ATornSectorBeyondTheBytesInUseStillFailsTheFixup) {
  // A write that did not reach every sector is torn wherever the tear lies.
  auto record = TRecordBuilder().StandardInformation(1, 2, 3, 0x20).Build();
  // The record uses 0x38 + 0x60 + 8 = 160 bytes, so the tear at 1022 lies in a sector that holds
  // nothing in use. The assertion keeps that true if the builder changes.
  ASSERT_LT(NtfsLE32(record.data() + 0x18), 510u);
  Protect(record, 0x0042);
  Put16(record, 1022, 0x0041);
  EXPECT_FALSE(FILE_RECORD_HEADER::FixupMFT(record));
}

TEST(MftRecordsFixup, AnArrayOutsideTheBufferChangesNothing) {
  // Three ways for the array to leave a 1024-byte buffer: an offset behind its end, a count far
  // too large, and an array that starts inside but does not fit. In the last one 3 words need 6
  // bytes and only 2 remain from 0x3FE on.
  const std::vector<std::pair<uint16_t, uint16_t>> cases = {
      {0xFFF0, 3}, {0x30, 0xFFFF}, {0x3FE, 3}};
  for (const auto& [offset, count] : cases) {
    auto record = TRecordBuilder().StandardInformation(1, 2, 3, 0x20).Build();
    Put32(record, 0x18, 1024);
    Protect(record, 0x0042);
    Put16(record, 0x04, offset);
    Put16(record, 0x06, count);
    const auto before = record;
    EXPECT_FALSE(FILE_RECORD_HEADER::FixupMFT(record)) << offset << "/" << count;
    // The array has to be checked as a whole before the first word is written back; a fix-up that
    // stopped halfway would leave a changed record.
    EXPECT_EQ(record, before);
  }
  auto record = TRecordBuilder().Build();
  EXPECT_FALSE(FILE_RECORD_HEADER::FixupMFT(std::span(record).first(0x20)));
}

// ---------------------------------------------------------------------------
// The attribute walk

TEST(MftRecordsWalk, StandardInformationGivesDatesAndAttributes) {
  const auto item = Parse(TRecordBuilder().StandardInformation(111, 222, 333, 0x21).Build());
  EXPECT_EQ(item.MftCommonHardlinkData.CreationDate.Date, 111);
  EXPECT_EQ(item.MftCommonHardlinkData.LastChangeDate.Date, 222);
  EXPECT_EQ(item.MftCommonHardlinkData.LastAccessDate.Date, 333);
  EXPECT_EQ(item.MftCommonHardlinkData.Attributes, 0x21u);
  EXPECT_EQ(item.MftCommonHardlinkData.MftRecordNumber, 77);
  EXPECT_TRUE(item.MftEntryAttributes.Contains(0x10));
  EXPECT_FALSE(item.MalformedRecord);
}

TEST(MftRecordsWalk, UnreadableAttributesBecomeUnknownAndAMergeClearsTheMark) {
  // Attributes of all ones are replaced by the single bit 0x80000000, which marks them as unknown.
  // The merge below must then neither overwrite the 0x20 already there nor leave the mark in the
  // result.
  const auto item = Parse(TRecordBuilder().StandardInformation(1, 2, 3, 0xFFFFFFFFu).Build());
  EXPECT_EQ(item.MftCommonHardlinkData.Attributes, 0x80000000u);
  TMultiMftItemData merged;
  merged.MftCommonHardlinkData.Attributes = 0x20;
  merged.AssignMftAttributeData(item, 0x10);
  EXPECT_EQ(merged.MftCommonHardlinkData.Attributes, 0x20u);
}

// One row of the namespace test. Names go into the record in the given order, since the outcome
// depends on it: with DOS names kept, a long name directly after a DOS name replaces it, while a
// DOS name after a long one is added and marked. FirstNonDos is 0 even where the only name is a
// DOS name.
struct TNameCase {
  const char* What;
  bool SkipDosNames;
  std::vector<std::pair<std::u16string, uint8_t>> Names; // in record order
  std::vector<std::pair<std::string, bool>> Expected;    // name, DOSName
  int FirstNonDos;
};

TEST(MftRecordsWalk, NamesByNamespaceAndMode) {
  const std::vector<TNameCase> cases = {
      {"full scan drops DOS names",
       true,
       {{u"LONGFI~1.TXT", 2}, {u"Long file name.txt", 1}},
       {{"Long file name.txt", false}},
       0},
      {"full scan keeps POSIX and Win32+DOS names",
       true,
       {{u"a", 0}, {u"B.TXT", 3}},
       {{"a", false}, {"B.TXT", false}},
       0},
      {"DOS name then long name: the long name takes its place",
       false,
       {{u"LONGFI~1.TXT", 2}, {u"Long file name.txt", 1}},
       {{"Long file name.txt", false}},
       0},
      {"long name then DOS name: both, the DOS one marked",
       false,
       {{u"Long file name.txt", 1}, {u"LONGFI~1.TXT", 2}},
       {{"Long file name.txt", false}, {"LONGFI~1.TXT", true}},
       0},
      {"only a DOS name", false, {{u"ONLY~1", 2}}, {{"ONLY~1", true}}, 0},
      {"a DOS name of a second link after its long name",
       false,
       {{u"x", 1}, {u"yyyyyyyyy", 1}, {u"YYYYYY~1", 2}},
       {{"x", false}, {"yyyyyyyyy", false}, {"YYYYYY~1", true}},
       0},
  };
  // Only the order and the namespaces differ between rows: all names share one parent and one set
  // of standard information, and ProcessFileRecord has to return true for each row.
  for (const auto& test : cases) {
    TRecordBuilder builder;
    builder.StandardInformation(1, 2, 3, 0x20);
    for (const auto& [name, space] : test.Names)
      builder.FileName(cParent, name, space);
    bool result = false;
    const auto item = Parse(builder.Build(), test.SkipDosNames, &result);
    EXPECT_TRUE(result) << test.What;
    std::vector<std::pair<std::string, bool>> names;
    for (const auto& name : item.Names())
      names.emplace_back(name.Name, name.DOSName);
    EXPECT_EQ(names, test.Expected) << test.What;
    EXPECT_EQ(item.GetFirstNonDOSNamePosition(), test.FirstNonDos) << test.What;
  }
}

// The result is true because a file name was seen, although it was dropped. 0x30 stays out of the
// set, so a merge that asks the set which parts to take finds no names here.
TEST(MftRecordsWalk, OnlySkippedDosNamesStillCountAsHandled) {
  bool result = false;
  const auto item = Parse(TRecordBuilder().FileName(cParent, u"DOS~1", 2).Build(), true, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(item.NumberOfHardlinks, 0);
  EXPECT_FALSE(item.MftEntryAttributes.Contains(0x30));
}

// The lower 48 bits of a reference are the record number and the upper 16 its sequence number,
// which has to be cut off: 0x0007000001234567 gives 0x1234567. A reference of all ones is the
// exception and becomes -1; cutting it like the others would yield a large number that looks
// valid.
TEST(MftRecordsWalk, HardLinksInTwoFoldersKeepTheirParentsAndFullRecordNumbers) {
  const uint64_t farParent = 0x0007000001234567ull; // record 19,088,743, above 2^24
  const auto item = Parse(TRecordBuilder()
                              .StandardInformation(1, 2, 3, 0x20)
                              .FileName(cParent, u"one", 1)
                              .FileName(farParent, u"two", 1)
                              .FileName(~uint64_t{0}, u"three", 0)
                              .Build());
  ASSERT_EQ(item.NumberOfHardlinks, 3);
  EXPECT_EQ(item.MftUniqueHardlinkData[0].ParentFRN, 0x40);
  EXPECT_EQ(item.MftUniqueHardlinkData[1].ParentFRN, 0x1234567);
  EXPECT_EQ(item.MftUniqueHardlinkData[2].ParentFRN, -1) << "an unset reference stays unset";
}

TEST(MftRecordsWalk, ManyNamesGrowTheArray) {
  // Needs the larger record: each of the 40 names takes 96 bytes, so the record uses 72 + 96 + 40
  // * 96 + 8 = 4016 of its 4096 bytes. One more name would not fit together with the end marker.
  TRecordBuilder builder(4096);
  builder.StandardInformation(1, 2, 3, 0x20);
  for (int i = 0; i < 40; ++i)
    builder.FileName(cParent + static_cast<uint64_t>(i), Utf8ToUtf16("n" + std::to_string(i)), 1);
  const auto item = Parse(builder.Build());
  ASSERT_EQ(item.NumberOfHardlinks, 40);
  EXPECT_EQ(item.MftUniqueHardlinkData[39].Name, "n39");
  EXPECT_EQ(item.MftUniqueHardlinkData[39].ParentFRN, 0x40 + 39);
}

TEST(MftRecordsWalk, NamesDecodeLikeTheProgramsUtf16Conversion) {
  const std::vector<std::u16string> names = {
      u"plain.txt", u"Ärger über Öl — 中文", u"emoji \U0001F600 end",
      std::u16string(u"lone \xD800 high"), std::u16string(u"lone \xDC00 low"),
      std::u16string(u"\xDBFF"), std::u16string(255, u'\x4E2D'),
      // ASCII runs of four and the units that end them at every place.
      u"abcd", u"abc\U0001F600defgh", u"abcdefg\u00E9", std::u16string(u"abcd\xD800"),
      std::u16string(u"abcdefg\xD83D\xDE00"), std::u16string(255, u'x'),
      // ASCII names of eight units and more go in blocks of eight, the last
      // one overlapping; a unit that is not ASCII in any block, at its
      // start or its end, sends the name the long way.
      u"abcdefgh", u"abcdefghi", u"File number 0000042.txt", std::u16string(16, u'q'),
      std::u16string(17, u'r'), u"\u00E9bcdefghijk", u"abcdefgh\u00E9jklmnop",
      u"abcdefghijklmno\u00E9", u"abcdefghijklmnopqrstuvw\u00E9", u"abcdefghij\U0001F600",
      std::u16string(u"abcdefghijklmno\xD800"), std::u16string(u"abcdefgh\x007F\x0080")};
  for (const auto& name : names) {
    const auto item = Parse(TRecordBuilder(4096).FileName(cParent, name, 0).Build());
    ASSERT_EQ(item.NumberOfHardlinks, 1);
    // The general conversion is the reference, so a faster path for ASCII may not differ from it
    // in a single byte. The way back must also give the same units, which requires that lone
    // surrogates survive in the UTF-8 form instead of turning into a replacement character.
    EXPECT_EQ(item.MftUniqueHardlinkData[0].Name, Utf16ToUtf8(name));
    EXPECT_EQ(Utf8ToUtf16(item.MftUniqueHardlinkData[0].Name), name) << "round trip";
  }
}

TEST(MftRecordsWalk, NamesNoNativeFolderCanHoldAreReadEscaped) {
  // Invalid in every NTFS namespace, but a crafted volume holds them; joined
  // into a path as they stand they lead out of their folder.
  const std::vector<std::pair<std::u16string, std::string>> names = {
      {u"../../../../../../../../tmp/victim",
       "..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2Ftmp%2Fvictim"},
      {std::u16string(u"A\0B.txt", 7), "A%00B.txt"},
      {u".", "%2E"},
      {u"..", "%2E%2E"},
      {u"", "%"},
      {u"a%2Fb", "a%252Fb"},
      {u"100% done", "100% done"}};
  // The escaped form has to be reversible, which explains the percent signs. "a%2Fb" would read as
  // an escaped slash, so its percent sign becomes %25, while the one in "100% done" starts no
  // escape and stays. The empty name needs a form of its own, a lone "%". The length 7 given with
  // the name holding a zero unit keeps the literal from ending there.
  for (const auto& [name, shown] : names) {
    const auto item = Parse(TRecordBuilder(4096).FileName(cParent, name, 1).Build());
    ASSERT_EQ(item.NumberOfHardlinks, 1) << shown;
    EXPECT_EQ(item.MftUniqueHardlinkData[0].Name, shown);
    EXPECT_EQ(UnescapeForeignName(item.MftUniqueHardlinkData[0].Name), Utf16ToUtf8(name));
  }
  // The root folder is named "." in its own folder: no path is built from
  // that name, and it stays.
  TMultiMftItemData root;
  // Parse would number the record 77, so this one is processed by hand as record 5. Record and
  // parent reference then both name 5, which makes it the root entry inside itself.
  root.Reset();
  root.ProcessFileRecord(TRecordBuilder().FileName(0x0005000000000005ull, u".", 3).Build(), 5,
                         true);
  ASSERT_EQ(root.NumberOfHardlinks, 1);
  EXPECT_EQ(root.MftUniqueHardlinkData[0].Name, ".");
}

TEST(MftRecordsWalk, LongNamesAreDecodedAndEscapedWhereverTheUnitLies) {
  // ASCII names are read sixteen and eight units at a time with an
  // overlapping tail: a unit that needs escaping or is not ASCII is found in
  // every block and at every place of it.
  for (size_t length = 8; length <= 41; ++length)
    for (size_t at = 0; at < length; ++at)
      for (const char16_t unit : {u'/', u'%', u'\0', u'\u00E9', u'\x7F', u'\x80', u'\u4E2D'}) {
        // One special unit in a run of plain letters, at each place of each length from 8 to 41.
        // As 41 is 16 + 16 + 8 + 1, the lengths reach beyond two blocks of sixteen and one of
        // eight. 0x7F and 0x80 are the last ASCII unit and the first that is not.
        std::u16string name(length, u'n');
        name[at] = unit;
        const auto item = Parse(TRecordBuilder(4096).FileName(cParent, name, 1).Build());
        ASSERT_EQ(item.NumberOfHardlinks, 1);
        ASSERT_EQ(item.MftUniqueHardlinkData[0].Name, EscapedForeignName(Utf16ToUtf8(name)))
            << "length " << length << ", unit " << int{unit} << " at " << at;
      }
}

TEST(MftRecordsWalk, DirectoryFlagOfTheFileNameMakesAFolderWhoseDataCountsNothing) {
  const auto item = Parse(TRecordBuilder()
                              .StandardInformation(1, 2, 3, 0x20)
                              .FileName(cParent, u"dir", 1, cMftFileNameDirectoryFlag)
                              .ResidentData(u"", 100)
                              .ResidentData(u"Folder.Stream", 10)
                              .Build());
  // 0x30 is the 0x20 from the standard information plus the directory bit 0x10, which comes from
  // the file name's flags. The named stream does not add 0x8000 here, as it would for a file.
  EXPECT_EQ(item.MftCommonHardlinkData.Attributes, 0x30u);
  EXPECT_EQ(item.MftFileSizeData, TMftFileSizeData{});
  EXPECT_TRUE(item.MftEntryAttributes.Contains(0x80));
  TMftItemData entry;
  item.GetItemEntry(0, entry);
  EXPECT_TRUE(entry.Isfolder());
}

// One row of the size test: Data appends the streams to a record that already has standard
// information and a name. Sizes lists the size, the size on disk and the size on disk of the named
// streams, in that order.
struct TSizeCase {
  const char* What;
  std::function<void(TRecordBuilder&)> Data;
  TMftFileSizeData Sizes;
  TAttributes Attributes; // beyond the 0x20 of $STANDARD_INFORMATION
};

TEST(MftRecordsWalk, SizesOfStreams) {
  const std::vector<TSizeCase> cases = {
      {"unnamed resident", [](TRecordBuilder& b) { b.ResidentData(u"", 300); }, {300, 0, 0}, 0},
      {"named resident sets the stream flag only",
       [](TRecordBuilder& b) { b.ResidentData(u"", 10).ResidentData(u"Zone.Identifier", 26); },
       {10, 0, 0},
       0x8000},
      {"unnamed non-resident",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, 24576, 20000); },
       {20000, 24576, 0},
       0},
      {"named non-resident adds its allocation",
       [](TRecordBuilder& b) {
         // Only the allocation of the named stream is counted, 106496; its data size of 102400
         // appears nowhere. The 13 and 4096 of the unnamed stream stay apart from it.
         b.NonResidentData(u"", 0, 4096, 13).NonResidentData(u"big", 0, 106496, 102400);
       },
       {13, 4096, 106496},
       0x8000},
      {"compressed named stream adds its compressed size",
       [](TRecordBuilder& b) { b.NonResidentData(u"big", 0, 65536, 65536, 4, 8192); },
       {0, 0, 8192},
       0x8000},
      {"sparse unnamed stream counts the compressed size",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, 67108864, 67108864, 4, 0); },
       {67108864, 0, 0},
       0},
      {"WofCompressedData becomes the allocation of an empty unnamed stream",
       [](TRecordBuilder& b) {
         // The unnamed stream has a size but no allocation, so the 8192 of WofCompressedData
         // become the file's size on disk. The record gets the compressed attribute 0x800 and not
         // the stream flag 0x8000, since this stream is part of the file's own storage.
         b.NonResidentData(u"", 0, 0, 50000).NonResidentData(u"WofCompressedData", 0, 8192, 9000);
       },
       {50000, 8192, 0},
       0x800},
      {"WofCompressedData after an allocated unnamed stream counts as a named stream",
       [](TRecordBuilder& b) {
         // Here the size on disk is already 4096 when WofCompressedData arrives, so its 8192 go to
         // the named streams. The attribute is still 0x800 and not 0x8000.
         b.NonResidentData(u"", 0, 4096, 50).NonResidentData(u"WofCompressedData", 0, 8192, 9000);
       },
       {50, 4096, 8192},
       0x800},
      {"unnamed allocation after WofCompressedData is not counted",
       [](TRecordBuilder& b) {
         // The same two streams in the other order: the size on disk is taken by the first
         // allocation, 8192, and the later 4096 are dropped. The size of 50 is still read from the
         // unnamed stream.
         b.NonResidentData(u"WofCompressedData", 0, 8192, 9000).NonResidentData(u"", 0, 4096, 50);
       },
       {50, 8192, 0},
       0x800},
      {"Win32App_1 streams count nothing",
       [](TRecordBuilder& b) {
         // The second name is longer than Win32App_1, so the match has to be on the prefix.
         // Neither stream may set 0x8000.
         b.NonResidentData(u"Win32App_1", 0, 4096, 10).ResidentData(u"Win32App_1x", 5);
       },
       {0, 0, 0},
       0},
      {"the sync-root identity stream counts nothing",
       [](TRecordBuilder& b) {
         b.NonResidentData(u"${3D0CE612-FDEE-43f7-8ACA-957BEC0CCBA0}.SyncRootIdentity", 0, 4096,
                           10);
       },
       {0, 0, 0},
       0},
      {"names shorter than a compared prefix are ordinary streams",
       [](TRecordBuilder& b) {
         // Both names are cut off inside a special prefix. They must count as ordinary streams,
         // 4096 + 4096 = 8192, and the comparison must not read beyond the end of the shorter
         // name.
         b.NonResidentData(u"Win32", 0, 4096, 10).NonResidentData(u"WofCompressed", 0, 4096, 10);
       },
       {0, 0, 8192},
       0x8000},
      {"prefixes are compared with their case",
       [](TRecordBuilder& b) { b.NonResidentData(u"win32app_1", 0, 4096, 10); },
       {0, 0, 4096},
       0x8000},
      {"pieces not starting at VCN 0 carry no sizes",
       [](TRecordBuilder& b) {
         // Only the piece that starts at VCN 0 holds valid sizes, so the large numbers must not
         // show up. The named piece still sets 0x8000, because its name alone proves that the
         // stream exists.
         b.NonResidentData(u"", 6, 999999, 999999).NonResidentData(u"s", 2, 88888, 88888);
       },
       {0, 0, 0},
       0x8000},
  };
  for (const auto& test : cases) {
    TRecordBuilder builder;
    builder.StandardInformation(1, 2, 3, 0x20).FileName(cParent, u"f", 1);
    test.Data(builder);
    const auto item = Parse(builder.Build());
    EXPECT_EQ(item.MftFileSizeData.Size, test.Sizes.Size) << test.What;
    EXPECT_EQ(item.MftFileSizeData.SizeOnDisk, test.Sizes.SizeOnDisk) << test.What;
    EXPECT_EQ(item.MftFileSizeData.ADSSizeOnDisk, test.Sizes.ADSSizeOnDisk) << test.What;
    EXPECT_EQ(item.MftCommonHardlinkData.Attributes, 0x20u | test.Attributes) << test.What;
    EXPECT_TRUE(item.MftEntryAttributes.Contains(0x80)) << test.What;
    EXPECT_FALSE(item.MalformedRecord) << test.What;
  }
}

TEST(MftRecordsWalk, CloudReparseTagsMarkRecallOnDataAccess) {
  // The cloud tags differ only in bits 12 to 15, from 0x9000001A to 0x9000F01A, so these bits must
  // be ignored in the comparison. The lowest byte still counts: 0x9000001B is no match. Neither
  // are the tags of a symbolic link, 0xA000000C, and of a mount point, 0xA0000003.
  const std::vector<std::pair<uint32_t, bool>> cases = {
      {0x9000001Au, true},  {0x9000101Au, true},  {0x9000F01Au, true}, {0x9000701Au, true},
      {0xA000000Cu, false}, {0xA0000003u, false}, {0x9000001Bu, false}};
  for (const auto& [tag, recall] : cases) {
    bool result = false;
    const auto item = Parse(
        TRecordBuilder().StandardInformation(1, 2, 3, 0x20).Reparse(tag).Build(), true, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ((item.MftCommonHardlinkData.Attributes & 0x400000u) != 0, recall) << std::hex << tag;
    EXPECT_FALSE(item.MftEntryAttributes.Contains(0xC0)) << "the reparse point is not a member";
  }
}

// NTFS sorts attributes by type, so nothing of interest can follow a type above 0xC0. The cloud
// tag placed behind 0xD0 must therefore go unseen, which the unknown attributes show. Ending early
// in this way is not damage.
TEST(MftRecordsWalk, TypeCodesAboveTheReparsePointEndTheWalk) {
  bool result = true;
  const auto item = Parse(
      TRecordBuilder().Resident(0xD0, u"", std::vector<uint8_t>(8, 1)).Reparse(0x9000001Au).Build(),
      true, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(item.MftCommonHardlinkData.Attributes, cUnknownAttributes);
  EXPECT_FALSE(item.MalformedRecord);
}

// The result is false when no attribute was of a type the parser handles. The caller can tell such
// a record from one whose names were merely skipped, which returns true.
TEST(MftRecordsWalk, OtherAttributeTypesAreIgnored) {
  bool result = true;
  const auto item = Parse(TRecordBuilder()
                              .Resident(0x40, u"", std::vector<uint8_t>(16, 1))
                              .Resident(0x90, u"$I30", std::vector<uint8_t>(32, 1))
                              .Build(),
                          true, &result);
  EXPECT_FALSE(result);
  EXPECT_TRUE(item.MftEntryAttributes.Empty());
}

// ---------------------------------------------------------------------------
// Damaged records: the walk ends, stays inside the record and says so.

struct TDamageCase {
  const char* What;
  std::function<void(std::vector<uint8_t>&, size_t)>
      Damage; // record, offset of the damaged attribute
  int NamesLeft;
};

TEST(MftRecordsDamage, DamagedRecordsEndTheWalkInsideTheRecord) {
  const std::vector<TDamageCase> cases = {
      {"length 0x10000 (low half zero)", [](auto& r, size_t a) { Put32(r, a + 4, 0x10000); }, 1},
      {"length 0", [](auto& r, size_t a) { Put32(r, a + 4, 0); }, 1},
      {"length below an attribute header", [](auto& r, size_t a) { Put32(r, a + 4, 0x10); }, 1},
      {"length past the bytes in use", [](auto& r, size_t a) { Put32(r, a + 4, 0x400); }, 1},
      {"length not a multiple of the stride",
       [](auto& r, size_t a) { Put32(r, a + 4, 0xFFFFFFF8u); }, 1},
      {"value offset outside the attribute", [](auto& r, size_t a) { Put16(r, a + 0x14, 0xFFF0); },
       1},
      {"value length outside the attribute",
       [](auto& r, size_t a) { Put32(r, a + 0x10, 0x7FFFFFFF); }, 1},
      {"name length beyond the value", [](auto& r, size_t a) { r[a + 0x18 + 0x40] = 0xFF; }, 1},
      {"value too short for a file name", [](auto& r, size_t a) { Put32(r, a + 0x10, 0x41); }, 1},
      {"bytes in use beyond the buffer", [](auto& r, size_t) { Put32(r, 0x18, 0xFFFFFFFFu); }, 0},
      {"attribute offset beyond the buffer", [](auto& r, size_t) { Put16(r, 0x14, 0xFFF8); }, 0},
      {"no end marker", [](auto& r, size_t a) { Put32(r, 0x18, static_cast<uint32_t>(a)); }, 1},
      {"bytes in use end inside an attribute header",
       [](auto& r, size_t a) { Put32(r, 0x18, static_cast<uint32_t>(a + 0x10)); }, 1},
      {"non-resident length below its header",
       [](auto& r, size_t a) {
         // Turns the resident file name into a non-resident attribute. Its length of 0x38 is a
         // multiple of 8 and lies inside the record, so the only rule it breaks is the minimum of
         // 0x40 for a non-resident header.
         r[a + 8] = 1;
         Put32(r, a + 4, 0x38);
       },
       1},
  };
  for (const auto& test : cases) {
    TRecordBuilder builder;
    builder.StandardInformation(1, 2, 3, 0x20).FileName(cParent, u"kept", 1);
    // The damaged attribute starts at 0x100, after standard information (0x38 to 0x98) and the
    // name "kept" (0x98 to 0x100). The undamaged record uses 0x1B0 bytes, so a length of 0x400
    // runs past that.
    const size_t damaged = builder.NextOffset();
    builder.FileName(cParent, u"second", 1).ResidentData(u"", 40);
    auto record = builder.Build();
    test.Damage(record, damaged);
    // Exactly the record's bytes, so AddressSanitizer sees any read past them.
    const auto item = Parse(record);
    EXPECT_TRUE(item.MalformedRecord) << test.What;
    EXPECT_EQ(item.NumberOfHardlinks, test.NamesLeft) << test.What;
    // Without a name the array may be empty, so element 0 is read only where one is expected.
    if (test.NamesLeft > 0) {
      EXPECT_EQ(item.MftUniqueHardlinkData[0].Name, "kept") << test.What;
    }
  }
}

TEST(MftRecordsDamage, ShortValuesAreSkippedNotRead) {
  TRecordBuilder builder;
  // A standard information of 0x20 bytes ends just before the attributes field, and the 2-byte
  // reparse value cannot hold a 4-byte tag. Both are marked as damage, but their attribute lengths
  // are sound, so the walk goes on and still finds the name after them.
  builder.Resident(cMftTypeStandardInformation, u"", std::vector<uint8_t>(0x20, 0xFF));
  builder.Resident(cMftTypeReparsePoint, u"", std::vector<uint8_t>(2, 0xFF));
  builder.FileName(cParent, u"f", 1);
  const auto item = Parse(builder.Build());
  EXPECT_TRUE(item.MalformedRecord);
  EXPECT_EQ(item.MftCommonHardlinkData.Attributes, cUnknownAttributes);
  EXPECT_EQ(item.NumberOfHardlinks, 1);
}

TEST(MftRecordsDamage, AStreamNameOutsideItsAttributeCountsNothing) {
  TRecordBuilder builder;
  builder.StandardInformation(1, 2, 3, 0x20).FileName(cParent, u"f", 1);
  const size_t data = builder.NextOffset();
  builder.NonResidentData(u"stream", 0, 4096, 10);
  auto record = builder.Build();
  // Moves only the name offset outside the attribute; its length and sizes stay intact. Without a
  // readable name the parser cannot tell which kind of stream it is, so the 4096 bytes are counted
  // nowhere.
  Put16(record, data + 0x0A, 0xFFF0);
  const auto item = Parse(record);
  EXPECT_TRUE(item.MalformedRecord);
  EXPECT_EQ(item.MftFileSizeData, TMftFileSizeData{});
}

// Size fields are unsigned on disk: one with its top bit set (2^64-1 read
// as -1) is damage, never a negative size; sums of huge streams stay at the
// largest size instead of wrapping.
TEST(MftRecordsDamage, SizesFromTwoTo63OnAreRefusedNeverNegative) {
  constexpr int64_t cTop = INT64_MIN;     // 2^63 as the bytes hold it
  constexpr int64_t cAllOnes = -1;        // 2^64-1
  constexpr int64_t cLargest = INT64_MAX; // 2^63-1, the largest size there is
  // One bad size discards all sizes of its attribute: a data size of 2^64-1 leaves the sound
  // allocation of 4096 uncounted too. Streams read before it keep their values. Sums that are
  // merely too large are not damage and leave Malformed false. Where a resident unnamed stream
  // follows a non-resident one, the size on disk goes back to 0 while the sizes are added.
  const struct {
    const char* What;
    std::function<void(TRecordBuilder&)> Data;
    TMftFileSizeData Sizes;
    bool Malformed;
  } cases[] = {
      {"data size 2^64-1",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, 4096, cAllOnes); },
       {0, 0, 0},
       true},
      {"data size 2^63",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, 4096, cTop); },
       {0, 0, 0},
       true},
      {"allocation 2^64-1",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, cAllOnes, 10); },
       {0, 0, 0},
       true},
      {"compressed size 2^64-1",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, 65536, 65536, 4, cAllOnes); },
       {0, 0, 0},
       true},
      {"named stream's allocation 2^64-4096",
       [](TRecordBuilder& b) {
         // -4096 is stored as 2^64 - 4096, a multiple of the cluster size, so it would pass a test
         // for alignment. The unnamed stream's 10 and 4096 must survive the refusal.
         b.NonResidentData(u"", 0, 4096, 10).NonResidentData(u"s", 0, -4096, 10);
       },
       {10, 4096, 0},
       true},
      {"WofCompressedData allocation 2^64-1",
       [](TRecordBuilder& b) {
         b.NonResidentData(u"", 0, 0, 10).NonResidentData(u"WofCompressedData", 0, cAllOnes, 9);
       },
       {10, 0, 0},
       true},
      {"the largest size is kept",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, 4096, cLargest); },
       {cLargest, 4096, 0},
       false},
      {"data sizes that add up past 2^63-1 stay at the largest",
       [](TRecordBuilder& b) { b.NonResidentData(u"", 0, 4096, cLargest).ResidentData(u"", 10); },
       {cLargest, 0, 0},
       false},
      {"streams whose allocations add up past 2^63-1 stay at the largest",
       [](TRecordBuilder& b) {
         // Each allocation of 2^62 is valid by itself. Their sum is 2^63, just one more than the
         // largest signed value, so it has to stop at 2^63-1.
         b.NonResidentData(u"a", 0, int64_t{1} << 62, 10)
             .NonResidentData(u"b", 0, int64_t{1} << 62, 10);
       },
       {0, 0, cLargest},
       false},
  };
  for (const auto& test : cases) {
    TRecordBuilder builder;
    builder.StandardInformation(1, 2, 3, 0x20).FileName(cParent, u"f", 1);
    test.Data(builder);
    const auto item = Parse(builder.Build());
    EXPECT_EQ(item.MftFileSizeData.Size, test.Sizes.Size) << test.What;
    EXPECT_EQ(item.MftFileSizeData.SizeOnDisk, test.Sizes.SizeOnDisk) << test.What;
    EXPECT_EQ(item.MftFileSizeData.ADSSizeOnDisk, test.Sizes.ADSSizeOnDisk) << test.What;
    EXPECT_EQ(item.MalformedRecord, test.Malformed) << test.What;
    EXPECT_EQ(item.NumberOfHardlinks, 1) << test.What << ": the name is kept";
  }
}

// ---------------------------------------------------------------------------
// Records, entries and merges

TEST(MftRecordsItems, ResetKeepsNoNameOfThePreviousRecord) {
  TMultiMftItemData item;
  item.Reset();
  item.ProcessFileRecord(TRecordBuilder()
                             .StandardInformation(1, 2, 3, 0x20)
                             .FileName(cParent, u"a", 1)
                             .FileName(cParent, u"b", 1)
                             .FileName(cParent, u"c", 1)
                             .ResidentData(u"", 5)
                             .Build(),
                         10, true);
  // Three names are in the item at this point. After the reset, NumberOfHardlinks decides how many
  // entries are valid, and Names shows only those, whatever the array still holds from before.
  item.Reset();
  EXPECT_EQ(item.NumberOfHardlinks, 0);
  EXPECT_TRUE(item.Names().empty());
  EXPECT_EQ(item.GetFirstNonDOSNamePosition(), 0);
  EXPECT_EQ(item.MftCommonHardlinkData, TMftCommonHardlinkData{});
  EXPECT_EQ(item.MftFileSizeData, TMftFileSizeData{});
  EXPECT_TRUE(item.MftEntryAttributes.Empty());
  item.ProcessFileRecord(TRecordBuilder().FileName(cParent, u"z", 1).Build(), 11, true);
  ASSERT_EQ(item.Names().size(), 1u);
  EXPECT_EQ(item.Names()[0].Name, "z");

  // A merge into a reset record appends after its valid names only.
  TMultiMftItemData merged;
  merged.Reset();
  // The merge appends the names but leaves NumberOfHardlinks to the caller, who adds the other
  // item's count afterwards. Raising the count first would move the place where the merge writes
  // its names.
  merged.AssignMftAttributeData(item, 0x30);
  merged.NumberOfHardlinks += item.NumberOfHardlinks;
  ASSERT_EQ(merged.MftUniqueHardlinkData.size(), 1u);
  EXPECT_EQ(merged.MftUniqueHardlinkData[0].Name, "z");
}

TEST(MftRecordsItems, GetItemEntryFillsOneNameAndIgnoresOtherIndexes) {
  const auto item = Parse(TRecordBuilder()
                              .StandardInformation(5, 6, 7, 0x21)
                              .FileName(cParent, u"one", 1)
                              .FileName(cParent + 1, u"two", 1)
                              .NonResidentData(u"", 0, 8192, 5000)
                              .Build());
  TMftItemData entry;
  item.GetItemEntry(1, entry);
  EXPECT_EQ(entry.MftHardlinkData.MftUniqueHardlinkData.Name, "two");
  EXPECT_EQ(entry.MftHardlinkData.MftUniqueHardlinkData.ParentFRN, 0x41);
  EXPECT_EQ(entry.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber, 77);
  EXPECT_EQ(entry.MftHardlinkData.MftCommonHardlinkData.Attributes, 0x21u);
  EXPECT_EQ(entry.MftFileSizeData.Size, 5000);
  EXPECT_EQ(entry.MftFileSizeData.SizeOnDisk, 8192);
  EXPECT_EQ(entry.NumberOfHardlinks, 2);
  EXPECT_FALSE(entry.Isfolder());
  const TMftItemData before = entry;
  // Tries the index just before the first name, the one just after the last and one far off. None
  // may change the entry, so a caller with a reused entry would still see its former content.
  for (const int index : {-1, 2, 100}) {
    item.GetItemEntry(index, entry);
    EXPECT_EQ(entry, before) << index;
  }
}

TEST(MftRecordsItems, TakeItemEntryFillsAsGetItemEntryAndSwapsTheName) {
  auto item = Parse(TRecordBuilder()
                        .StandardInformation(5, 6, 7, 0x21)
                        .FileName(cParent, u"one", 1)
                        .FileName(cParent + 1, u"a name longer than the short-string room", 1)
                        .NonResidentData(u"", 0, 8192, 5000)
                        .Build());
  // Copying has to come before taking, because taking removes the name from the record. The two
  // names cover a string short enough to be stored in place and one that needs memory of its own.
  for (const int index : {0, 1}) {
    TMftItemData copied;
    item.GetItemEntry(index, copied);
    TMftItemData taken;
    taken.MftHardlinkData.MftUniqueHardlinkData.Name = "the slot's former name";
    // The name is swapped instead of copied, so a string buffer already held by the target moves
    // into the record, where it can be used again. Calling this twice for one index would hand
    // back the target's own old name.
    item.TakeItemEntry(index, taken);
    EXPECT_EQ(taken, copied) << index;
    // The record keeps the slot's former name in its place.
    EXPECT_EQ(item.MftUniqueHardlinkData[static_cast<size_t>(index)].Name,
              "the slot's former name");
  }
  TMftItemData untouched;
  untouched.MftHardlinkData.MftUniqueHardlinkData.Name = "kept";
  const TMftItemData before = untouched;
  for (const int index : {-1, 2, 100}) {
    item.TakeItemEntry(index, untouched);
    EXPECT_EQ(untouched, before) << index;
  }
}

TEST(MftRecordsItems, ExtensionRecordsMergeIntoTheBaseRecord) {
  // Base record: standard information, an attribute list, one name, the
  // first piece of the data stream. Extension: a second name and a later
  // piece of the same stream whose stale sizes must not win.
  const auto base = Parse(TRecordBuilder()
                              .StandardInformation(10, 20, 30, 0x20)
                              .Resident(cMftTypeAttributeList, u"", std::vector<uint8_t>(0x20, 0))
                              .FileName(cParent, u"first", 1)
                              .NonResidentData(u"", 0, 1 << 20, 1000000)
                              .Build());
  // Processed under the base record's number 77 and not under its own, so that both parts carry
  // the same record number. Its data piece begins at VCN 200, which is why the sizes of 1 << 30
  // are ignored.
  TMultiMftItemData extension;
  extension.Reset();
  extension.ProcessFileRecord(TRecordBuilder()
                                  .FileName(cParent + 2, u"second", 1)
                                  .NonResidentData(u"", 200, 1 << 30, 1 << 30)
                                  .NonResidentData(u"ads", 0, 4096, 100)
                                  .Build(),
                              77, true);
  EXPECT_TRUE(base.MftEntryAttributes.Contains(0x20));

  TMultiMftItemData merged;
  merged.Reset();
  // The cast gives both list elements the same type: &base already points to const, &extension
  // does not, and the list could not be deduced from two types.
  for (const TMultiMftItemData* part : {&base, static_cast<const TMultiMftItemData*>(&extension)}) {
    for (const uint32_t code : {0x10u, 0x30u, 0x80u})
      if (part->MftEntryAttributes.Contains(code))
        merged.AssignMftAttributeData(*part, code);
    // Has to follow the merges of this part, since the names are appended behind the count as it
    // stood before.
    merged.NumberOfHardlinks += part->NumberOfHardlinks;
  }
  EXPECT_EQ(merged.MftCommonHardlinkData.CreationDate.Date, 10);
  EXPECT_EQ(merged.MftCommonHardlinkData.MftRecordNumber, 77);
  // 0x20 comes from the base record and 0x8000 from the named stream in the extension. The
  // extension has no standard information, so its attributes also carry the unknown mark, which
  // the merge must drop.
  EXPECT_EQ(merged.MftCommonHardlinkData.Attributes, 0x8020u);
  EXPECT_EQ(merged.MftFileSizeData.Size, 1000000);
  EXPECT_EQ(merged.MftFileSizeData.SizeOnDisk, 1 << 20);
  EXPECT_EQ(merged.MftFileSizeData.ADSSizeOnDisk, 4096);
  ASSERT_EQ(merged.NumberOfHardlinks, 2);
  EXPECT_EQ(merged.MftUniqueHardlinkData[0].Name, "first");
  EXPECT_EQ(merged.MftUniqueHardlinkData[1].Name, "second");
  EXPECT_EQ(merged.MftUniqueHardlinkData[1].ParentFRN, 0x42);
  EXPECT_TRUE(merged.MftEntryAttributes.Contains(0x10));
  EXPECT_TRUE(merged.MftEntryAttributes.Contains(0x30));
  EXPECT_TRUE(merged.MftEntryAttributes.Contains(0x80));
}

TEST(MftRecordsItems, MergedSizesReplaceWithTheLaterNonZeroValue) {
  TMultiMftItemData first;
  first.MftFileSizeData = {100, 4096, 512};
  TMultiMftItemData second;
  second.MftFileSizeData = {0, 0, 1024};
  TMultiMftItemData merged;
  // A size of 0 in a later part means it has nothing to say, so 100 and 4096 stay. A later value
  // other than 0 replaces the earlier one: the result is 1024, not 512 + 1024 = 1536.
  merged.AssignMftAttributeData(first, 0x80);
  merged.AssignMftAttributeData(second, 0x80);
  EXPECT_EQ(merged.MftFileSizeData, (TMftFileSizeData{100, 4096, 1024}));
}

TEST(MftRecordsItems, MergeCodesOutsideTheSetRangeAreNotMembers) {
  TMultiMftItemData other;
  TMultiMftItemData merged;
  // The set takes codes from 0x10 to 0xF7. The loop tries the neighbours of both ends, 0x0F and
  // 0xF8, and values further out, which must be ignored and not wrap round to some other member.
  for (const uint32_t code : {0x00u, 0x0Fu, 0xF8u, 0x100u, 0xFFFFFFFFu})
    merged.AssignMftAttributeData(other, code);
  EXPECT_TRUE(merged.MftEntryAttributes.Empty());
  merged.AssignMftAttributeData(other, 0xF7);
  merged.AssignMftAttributeData(other, 0x10);
  EXPECT_TRUE(merged.MftEntryAttributes.Contains(0xF7));
  EXPECT_TRUE(merged.MftEntryAttributes.Contains(0x10));
  EXPECT_FALSE(merged.MftEntryAttributes.Contains(0x11));
}

TEST(MftRecordsItems, ResetsGiveTheUnsetValues) {
  TMftItemData item;
  item.MftFileSizeData = {1, 2, 3};
  item.NumberOfHardlinks = 4;
  item.MftHardlinkData.MftCommonHardlinkData = {TVellFileTime(1), TVellFileTime(2),
                                                TVellFileTime(3), 9, 0x10};
  item.MftHardlinkData.MftUniqueHardlinkData = {8, true, "n"};
  // The copy is compared while the item still holds values different from the unset ones, so a
  // field that Assign forgot would show.
  TMftItemData copy;
  copy.Assign(item);
  EXPECT_EQ(copy, item);
  item.Reset();
  EXPECT_EQ(item.MftFileSizeData, (TMftFileSizeData{0, 0, 0}));
  EXPECT_EQ(item.NumberOfHardlinks, 0);
  EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.MftRecordNumber, -1);
  // The unset attributes are the unknown mark and not 0, which would read as a file known to have
  // no attributes. Record and parent numbers use -1 for the same reason, as 0 is a valid record
  // number.
  EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.Attributes, 0x80000000u);
  EXPECT_EQ(item.MftHardlinkData.MftCommonHardlinkData.CreationDate.Date, 0);
  EXPECT_EQ(item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN, -1);
  EXPECT_TRUE(item.MftHardlinkData.MftUniqueHardlinkData.Name.empty());
  EXPECT_FALSE(item.Isfolder());
}

TEST(MftRecordsItems, DataRunsSumTheirLengths) {
  // Each run is a pair whose second value is its length. Only the lengths are added, 8 + 24 + 1 =
  // 33, and the runs keep the order in which they were added, not that of their first values.
  TDataRuns runs;
  EXPECT_EQ(runs.GetTotalLength(), 0);
  runs.Add(100, 8);
  runs.Add(5000, 24);
  runs.Add(70, 1);
  EXPECT_EQ(runs.GetTotalLength(), 33);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1], (std::pair<int64_t, int64_t>{5000, 24}));
}

// ---------------------------------------------------------------------------
// An item from a directory enumerator's entry, checked against stat.

TEST(MftRecordsItems, AssignFromObjectTakesTheEnumeratorsEntry) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("norvane-records-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "file.txt") << std::string(5000, 'x'); }
  auto enumerator = TNTApiEnumerator::CreateForPath(folder.string(), {});
  ASSERT_NE(enumerator, nullptr);
  bool found = false;
  while (enumerator->Next()) {
    if (enumerator->GetObjectName() != "file.txt")
      continue;
    found = true;
    TMftItemData item;
    // Both numbers are above 2^31 - 1, so an identifier cut down to 32 signed bits on the way
    // would come out negative and fail the checks below.
    item.AssignFromObject(*enumerator, 0x80000001, 0x80000000);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "file.txt").c_str(), &info), 0);
    const auto& common = item.MftHardlinkData.MftCommonHardlinkData;
    EXPECT_EQ(item.MftHardlinkData.MftUniqueHardlinkData.Name, "file.txt");
    EXPECT_EQ(item.MftHardlinkData.MftUniqueHardlinkData.ParentFRN, 0x80000000);
    EXPECT_FALSE(item.MftHardlinkData.MftUniqueHardlinkData.DOSName);
    EXPECT_EQ(common.MftRecordNumber, 0x80000001);
    EXPECT_EQ(item.MftFileSizeData.Size, 5000);
    // stat counts blocks of 512 bytes whatever the block size of the file system is.
    EXPECT_EQ(item.MftFileSizeData.SizeOnDisk, static_cast<int64_t>(info.st_blocks) * 512);
    // The enumerator's entry tells nothing about named streams or the number of links. Both fields
    // say so with a special value, because 0 would claim that there are none.
    EXPECT_EQ(item.MftFileSizeData.ADSSizeOnDisk, cMftNotComputed);
    EXPECT_EQ(item.NumberOfHardlinks, -1);
    // Converts Unix time to 100-nanosecond ticks since 1601: 11644473600 seconds lie between 1601
    // and 1970, a second has 10000000 ticks, and the nanoseconds are divided by 100.
    const int64_t mtime = (static_cast<int64_t>(info.st_mtim.tv_sec) + 11644473600LL) * 10000000LL +
                          info.st_mtim.tv_nsec / 100;
    EXPECT_EQ(common.LastChangeDate.Date, mtime);
    EXPECT_NE(common.CreationDate.Date, 0);
    EXPECT_EQ(common.Attributes, enumerator->GetAttributes());
    EXPECT_FALSE(item.Isfolder());
  }
  // Without this check the test would pass if the enumerator never returned the file, since the
  // checks above run only inside the loop.
  EXPECT_TRUE(found);
  std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------------------
// Every record of the kept images against ntfs-3g's listing of them.

struct TParsedImage {
  // Keyed by the base record's number; what extension records contribute is joined into that entry
  // and has no key of its own. Torn counts records that failed the fix-up, which are left out of
  // the map, and Extents counts the pieces of the $MFT.
  std::map<int64_t, TMultiMftItemData> Records;
  int Torn = 0;
  int Malformed = 0;
  size_t Extents = 0;
};

// Reads the $MFT through its own run list (record 0) and parses every record
// in use, as the full scan does.
TParsedImage ParseImage(const std::vector<uint8_t>& pImage) {
  TParsedImage result;
  const auto boot = ParseNtfsBootSector(std::span(pImage).first(512));
  if (!boot)
    return result;
  const size_t recordSize = boot->BytesPerFileRecordSegment;
  const size_t cluster = boot->BytesPerCluster;
  // Record 0 describes the $MFT itself and lies at its start, so the boot sector's cluster number
  // is enough to find it. It has to go through the fix-up before the walk, because until then its
  // sector ends hold the update sequence number.
  std::vector<uint8_t> record0(
      pImage.begin() + static_cast<ptrdiff_t>(boot->MftStartLcn * cluster),
      pImage.begin() + static_cast<ptrdiff_t>(boot->MftStartLcn * cluster + recordSize));
  if (!FILE_RECORD_HEADER::FixupMFT(record0))
    return result;
  std::vector<TNtfsExtent> extents;
  TNtfsAttributeWalk walk(record0);
  for (TNtfsAttribute a; walk.Next(a);) {
    // The unnamed data stream of record 0 is the content of the $MFT. Only the run list in record
    // 0 is read, so the images must have the whole list there.
    std::span<const uint8_t> pairs;
    if (a.Type == cMftTypeData && a.NameLength == 0 && a.MappingPairs(pairs))
      DecodeNtfsRunList(pairs, 0, boot->TotalClusters, extents);
  }
  // The $MFT's bytes in file order (a record may straddle two extents when
  // clusters are smaller than records).
  result.Extents = extents.size();
  std::vector<uint8_t> mft;
  for (const auto& extent : extents) {
    const auto start =
        pImage.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(extent.Lcn) * cluster);
    mft.insert(mft.end(), start,
               start + static_cast<ptrdiff_t>(static_cast<size_t>(extent.Length) * cluster));
  }
  int64_t number = 0;
  // The number advances in the loop header, so skipped records still count and each number stays
  // the record's position in the $MFT. A remainder shorter than a record is dropped.
  for (size_t offset = 0; offset + recordSize <= mft.size(); offset += recordSize, ++number) {
    std::vector<uint8_t> record(mft.begin() + static_cast<ptrdiff_t>(offset),
                                mft.begin() + static_cast<ptrdiff_t>(offset + recordSize));
    if (!FILE_RECORD_HEADER::IsExistingFileRecord(record))
      continue;
    // The header is read before the fix-up, which is possible because its fields lie in the first
    // 0x30 bytes, far from the sector end at 510.
    FILE_RECORD_HEADER header;
    FILE_RECORD_HEADER::Read(record, header);
    if (!FILE_RECORD_HEADER::FixupMFT(record)) {
      ++result.Torn;
      continue;
    }
    TMultiMftItemData item;
    item.Reset();
    // A record that does not begin with standard information is treated as part of a larger one:
    // the attribute list code sends it down the joining path below. This must come after Reset,
    // which empties the set.
    if (!FILE_RECORD_HEADER::HasStandardAttribute(record))
      item.MftEntryAttributes.Include(cMftTypeAttributeList);
    // An extension record names its base record here; 0 means the record is a base record itself.
    const int64_t owner = header.BaseFileRecord != 0 ? header.BaseFileRecord : number;
    item.ProcessFileRecord(record, owner, true);
    result.Malformed += item.MalformedRecord ? 1 : 0;
    if (header.BaseFileRecord == 0 && !item.MftEntryAttributes.Contains(cMftTypeAttributeList)) {
      result.Records[number] = item;
      continue;
    }
    // A base record with extension records, or an extension record: join
    // the parts under the base record's number as the fill does.
    auto& merged = result.Records[owner];
    for (const uint32_t code : {0x10u, 0x30u, 0x80u})
      if (item.MftEntryAttributes.Contains(code))
        merged.AssignMftAttributeData(item, code);
    merged.NumberOfHardlinks += item.NumberOfHardlinks;
  }
  return result;
}

// (folder record, name) -> (record, size) of every entry ntfsls lists.
using TListing = std::map<std::pair<int64_t, std::string>, std::pair<int64_t, int64_t>>;

// Turns the text of a recursive listing into a map. ntfsls heads each folder with its path and not
// its record number, so entries wait in pending until the "." line gives that number; flush then
// files them under it.
TListing NtfslsRecordListing(const std::string& pImagePath) {
  TListing listing;
  std::istringstream lines(test::CommandOutput("ntfsls -R -i -l '" + pImagePath + "' 2>/dev/null"));
  std::string line;
  int64_t folder = cMftRootFolderRecord;
  std::vector<std::tuple<int64_t, int64_t, std::string>>
      pending; // entries until "." names the folder
  const auto flush = [&] {
    for (const auto& [record, size, name] : pending)
      listing[{folder, name}] = {record, size};
    pending.clear();
  };
  while (std::getline(lines, line)) {
    if (line.empty())
      continue;
    // The former folder is complete at this point and must be flushed before the folder number
    // changes. The root's number is known in advance; any other folder stays at -1 until its "."
    // line.
    if (line.back() == ':') { // "/path:" starts the next folder
      flush();
      folder = line == "/:" ? cMftRootFolderRecord : -1;
      continue;
    }
    std::istringstream fields(line);
    int64_t record = 0;
    int64_t size = 0;
    fields >> record >> size;
    // The name follows the date "Mon DD HH:MM YYYY".
    std::string month, day, time, year;
    fields >> month >> day >> time >> year;
    std::string name;
    // Takes the rest of the line as it is, because names may contain spaces. Only the one
    // separating space is removed, so a name that itself begins with a space keeps it.
    std::getline(fields, name);
    if (!name.empty() && name[0] == ' ')
      name.erase(0, 1);
    if (name == ".") {
      folder = record;
      continue;
    }
    if (name == "..")
      continue;
    pending.emplace_back(record, size, name);
  }
  // No heading follows the last folder, so its entries have to be stored here.
  flush();
  return listing;
}

class MftRecordsImageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MftRecordsImageTest, EveryNameParentAndSizeMatchesNtfsls) {
  if (test::CommandOutput("command -v ntfsls").empty())
    GTEST_SKIP() << "ntfsls (ntfs-3g) is not installed";
  const std::string packed = test::TestDataDir() + "/" + GetParam() + ".ntfs.img.gz";
  const std::string imagePath =
      (std::filesystem::temp_directory_path() /
       (std::string("norvane-records-") + GetParam() + "-" + std::to_string(::getpid()) + ".img"))
          .string();
  ASSERT_EQ(std::system(("gzip -dc '" + packed + "' > '" + imagePath + "'").c_str()), 0);
  // The parser works on the raw bytes in memory, while ntfsls reads the unpacked file. That file
  // can go as soon as the listing is done, and removing it before the next assertion keeps a
  // failure from leaving it behind.
  std::ifstream in(imagePath, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const TListing listing = NtfslsRecordListing(imagePath);
  std::filesystem::remove(imagePath);
  // ntfsls's error output is discarded, so a failed run would look like an empty listing; the
  // minimum keeps that from passing.
  ASSERT_GT(listing.size(), 1000u);

  const TParsedImage parsed = ParseImage(image);
  EXPECT_EQ(parsed.Torn, 0);
  EXPECT_EQ(parsed.Malformed, 0);
  EXPECT_GT(parsed.Extents, 1u) << "the kept images have a fragmented $MFT";
  ASSERT_TRUE(parsed.Records.count(cMftRootFolderRecord));

  // Our entries: every name of every user record (metafiles and $Extend's
  // contents are not listed by ntfsls either).
  TListing ours;
  int folders = 0;
  for (const auto& [number, item] : parsed.Records) {
    // The first 16 records are NTFS's own files, of which only the root folder, record 5, takes
    // part in the comparison.
    if (number < 16 && number != cMftRootFolderRecord)
      continue;
    for (const auto& name : item.Names()) {
      // Record 11 is $Extend. The second condition drops the root's own entry, whose parent is the
      // root itself.
      if (name.ParentFRN == 11 || (number == cMftRootFolderRecord && name.ParentFRN == number))
        continue;
      TMftItemData entry;
      // The index is the distance from the start of the name array, so name must stay a reference;
      // a copy would have an unrelated address.
      item.GetItemEntry(static_cast<int>(&name - item.Names().data()), entry);
      folders += entry.Isfolder() ? 1 : 0;
      // Uses the same key as the listing, so a file with several hard links gives one entry for
      // each, all with the same record number and size. Folders are entered with size 0 to match
      // the listing.
      ours[{name.ParentFRN, name.Name}] = {number,
                                           entry.Isfolder() ? 0 : entry.MftFileSizeData.Size};
    }
  }
  EXPECT_GT(folders, 100);
  for (const auto& [key, value] : listing) {
    const auto found = ours.find(key);
    if (found == ours.end()) {
      ADD_FAILURE() << "missing: " << key.second << " in " << key.first;
      continue;
    }
    EXPECT_EQ(found->second, value) << key.second << " in " << key.first;
  }
  // The loop finds entries that are missing or differ from the listing. Entries the parser has in
  // excess can only be noticed by this comparison of the totals.
  EXPECT_EQ(ours.size(), listing.size());
}

// Each value is both the base name of a packed image in the test data folder and part of the
// temporary file's name.
INSTANTIATE_TEST_SUITE_P(KeptImages, MftRecordsImageTest,
                         ::testing::Values("small-1k", "small-4k", "small-c512"));

} // namespace
} // namespace norvane
