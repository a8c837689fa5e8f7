/*
 * Checks GUID text, ordering, hashing and generation, partly while compiling and partly at run
 * time. The static assertions stop the build if parsing in constant expressions breaks; the tests
 * then cover accepted and rejected text, comparison, and freshly made values. Parse and TryParse
 * are held to the same rejections, one by throwing and the other by an empty result. The tests
 * share no state, so they can run in any order.
 */
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace norvane {
namespace {

// Interfaces carry their identifier as a compile-time constant.
struct ISampleInterface {
  static constexpr TGuid IID{"{10A44FA0-1A3E-4CDB-A1C2-07725C8D6919}"};
};
static_assert(ISampleInterface::IID.Data1 == 0x10A44FA0u);
static_assert(ISampleInterface::IID.Data2 == 0x1A3Eu);
static_assert(ISampleInterface::IID.Data3 == 0x4CDBu);
// Data4 keeps the last two groups in text order: A1C2-07725C8D6919 gives 0xA1 at index 0 and 0x19
// at index 7.
static_assert(ISampleInterface::IID.Data4[0] == 0xA1 && ISampleInterface::IID.Data4[7] == 0x19);
static_assert(TGuid().IsEmpty());
static_assert(!ISampleInterface::IID.IsEmpty());
// An empty result would compare unequal to the GUID, so this proves both that lower case parses
// and that the value matches.
static_assert(TGuid::TryParse("{10a44fa0-1a3e-4cdb-a1c2-07725c8d6919}") == ISampleInterface::IID);

TEST(GuidTest, ParsesTheRegistryFormInEitherCaseAndFormatsUpperCase) {
  const std::string upper = "{0D152F90-A31E-4091-AD70-7D027A7CBB81}";
  const std::string lower = "{0d152f90-a31e-4091-ad70-7d027a7cbb81}";
  TGuid fromUpper = TGuid::Parse(upper);
  TGuid fromLower = TGuid::Parse(lower);
  EXPECT_EQ(fromUpper, fromLower);
  EXPECT_EQ(fromLower.ToString(), upper);
  EXPECT_EQ(fromUpper.Data1, 0x0D152F90u);
  EXPECT_EQ(fromUpper.Data2, 0xA31Eu);
  EXPECT_EQ(fromUpper.Data3, 0x4091u);
  const std::array<uint8_t, 8> data4{0xAD, 0x70, 0x7D, 0x02, 0x7A, 0x7C, 0xBB, 0x81};
  EXPECT_EQ(fromUpper.Data4, data4);
  EXPECT_EQ(TGuid().ToString(), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(TGuid(0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}).ToString(),
            "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
}

TEST(GuidTest, RejectsMalformedTextWithTheConversionError) {
  // The last two entries are 38 bytes long, like a valid GUID, so a length check alone cannot
  // reject them. The explicit 38 keeps the bytes from the NUL onwards, which a plain literal
  // conversion would drop.
  const std::string bad[] = {
      "",
      "{",
      "}",
      "{}",
      "0D152F90-A31E-4091-AD70-7D027A7CBB81",     // no braces
      "{0D152F90-A31E-4091-AD70-7D027A7CBB81",    // no closing brace
      "0D152F90-A31E-4091-AD70-7D027A7CBB81}",    // no opening brace
      "{0D152F90-A31E-4091-AD70-7D027A7CBB8}",    // one digit short
      "{0D152F90-A31E-4091-AD70-7D027A7CBB811}",  // one digit too many
      " {0D152F90-A31E-4091-AD70-7D027A7CBB81}",  // leading blank
      "{0D152F90-A31E-4091-AD70-7D027A7CBB81} ",  // trailing blank
      "{0D152F90A31E-4091-AD70-7D027A7CBB81-}",   // dash moved
      "{0D152F90-A31E-4091-AD707-D027A7CBB81}",   // dash moved
      "{0D152F90_A31E_4091_AD70_7D027A7CBB81}",   // wrong separators
      "{0D152F9G-A31E-4091-AD70-7D027A7CBB81}",   // not a hex digit
      "{0D152F90-A31E-4091-AD70-7D027A7CBB8Z}",   // not a hex digit, last place
      "{+D152F90-A31E-4091-AD70-7D027A7CBB81}",   // sign
      "{0x152F90-A31E-4091-AD70-7D027A7CBB81}",   // hex prefix
      "(0D152F90-A31E-4091-AD70-7D027A7CBB81)",   // wrong brackets
      std::string("{0D152F90-A31E-4091-AD70-7D027A7CBB8\0}", 38), // embedded NUL
      "{0D152F90-A31E-4091-AD70-7D027A7CBB\xC3\xA9}",              // non-ASCII
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(TGuid::TryParse(text).has_value());
    try {
      TGuid::Parse(text);
      ADD_FAILURE() << "parsed";
    } catch (const EConvertError& e) {
      // The message must repeat the input in full, including bytes after an embedded NUL.
      EXPECT_EQ(e.Message(), "'" + text + "' is not a valid GUID value");
    }
  }
}

TEST(GuidTest, ParseReadsOnlyInsideTheGivenText) {
  // The view ends before the closing brace of the buffer: it must not be read.
  const std::string buffer = "{0D152F90-A31E-4091-AD70-7D027A7CBB81}";
  EXPECT_FALSE(TGuid::TryParse(std::string_view(buffer).substr(0, 37)).has_value());
  // Here the opening brace lies just before the view, so looking backwards would wrongly find it.
  EXPECT_FALSE(TGuid::TryParse(std::string_view(buffer).substr(1)).has_value());
}

TEST(GuidTest, OrdersByFieldsAndHashesInUnorderedSets) {
  TGuid a = TGuid::Parse("{00000001-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
  TGuid b = TGuid::Parse("{00000002-0000-0000-0000-000000000000}");
  TGuid c = TGuid::Parse("{00000002-0000-0000-0000-000000000001}");
  // Data1 decides (1 < 2) although every later field of a is larger; b and c differ only in the
  // last byte of Data4.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(b, c);
  EXPECT_EQ(b <=> TGuid::Parse(b.ToString()), std::strong_ordering::equal);

  std::unordered_set<TGuid> set{a, b, c, TGuid::Parse(c.ToString())};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains(TGuid::Parse("{00000002-0000-0000-0000-000000000001}")));
  // Unequal values may legally share a hash, so this holds for the current hash function and can
  // fail if that is changed.
  EXPECT_NE(std::hash<TGuid>{}(b), std::hash<TGuid>{}(c));
}

TEST(GuidTest, NewGuidIsRandomVersionFourAndRoundTrips) {
  std::set<TGuid> seen;
  for (int i = 0; i < 1000; ++i) {
    TGuid guid = TGuid::NewGuid();
    EXPECT_EQ(guid.Data3 >> 12, 4);
    // The top two bits must be 10, so the byte lies in 0x80 to 0xBF: 0xAD & 0xC0 gives 0x80.
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    EXPECT_EQ(TGuid::Parse(guid.ToString()), guid);
    seen.insert(guid);
  }
  // A repeated GUID would not be inserted again and would leave the set smaller.
  EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
} // namespace norvane
