// Attribute sets: the platform word, column values and the letter text of
// lists, filters and exports.
#include "foundation/ItemModelTypes.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

TEST(Attributes, InvalidAttributeWordIsTheUnknownFlagAndWritesNothing) {
  // All 32 bits are set in -1, yet it is not read as a full set of flags: the result is the single
  // top bit, 0x80000000, which has no letter.
  const TAttributes attributes = TAttributesHelper::FromFileAttributes(-1);
  EXPECT_EQ(attributes, 0x80000000u);
  EXPECT_EQ(TAttributesHelper::ToString(attributes), "");
  // The way back keeps that top bit, so -1 does not survive a round trip.
  EXPECT_EQ(TAttributesHelper::ToFileAttributes(attributes), static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(TAttributesHelper::FromFileAttributes(0x21), 0x21u);
}

// Letters parse in either case and out of order but are written in one fixed order. The star is
// narrower than the 16-letter set: 0x58FF37 less 0xDF37 leaves 0x582000, the bits of I, U, P and
// M.
TEST(Attributes, LetterTextsParseAndWriteBack) {
  const struct {
    std::string Text;
    TAttributes Attributes;
    std::string Written;
  } cases[] = {
      {"", 0, ""},
      {"*", 0xDF37, "RHSDACQTOLEZ"},
      {"rhs", 0x7, "RHS"},
      {"N", 0x2000, "I"}, // N is a second spelling of I
      {"MIZELPUOTQCADSHR", 0x58FF37, "RHSDACQTOUPLEZIM"},
      {"da", 0x30, "DA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TAttributesHelper::FromString(c.Text), c.Attributes) << c.Text;
    // Writes the expected value, not the parsed one, so a parsing error cannot affect this check.
    EXPECT_EQ(TAttributesHelper::ToString(c.Attributes), c.Written) << c.Text;
  }
}

TEST(Attributes, UnknownAndRepeatedLettersRaiseTheirMessages) {
  const struct {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"RX", "Unknown File Attribute 'X' in string 'RX'"},
      {"R*", "Unknown File Attribute '*' in string 'R*'"},
      {"H\xC3\xA4", "Unknown File Attribute '\xC3\xA4' in string 'H\xC3\xA4'"},
      {"rR", "File Attribute 'R' exists more then one time in string 'rR'"},
      {"IN", "File Attribute 'N' exists more then one time in string 'IN'"},
  };
  for (const auto& c : cases) {
    try {
      TAttributesHelper::FromString(c.Text);
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const EConvertError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message);
    }
  }
}

TEST(Attributes, ColumnValuesConvertByKind) {
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::FromString("HS")), 0x6u);
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::FromInt(0x10)), 0x10u);
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::FromInt(-1)), cUnknownAttributes);
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::FromInt(0x80000010)), 0x80000010u);
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::FromUInt(0x80000001)), 0x80000001u);
  // Bit 40 lies above the 32-bit word, so 0 remains. An empty variant also gives 0, while Null and
  // an array give the unknown value.
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::FromInt(int64_t{1} << 40)), 0u);
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant()), 0u);
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::Null()), cUnknownAttributes);
  EXPECT_EQ(TAttributesHelper::FromVariant(TVariant::FromArray({TVariant::FromInt(1)})),
            cUnknownAttributes);
  EXPECT_THROW(TAttributesHelper::FromVariant(TVariant::FromString("Q?")), EConvertError);
}

TEST(Attributes, LettersAndCaptions) {
  EXPECT_EQ(TAttributeHelper::FromLetter('q'), 9);
  EXPECT_EQ(TAttributeHelper::FromLetter('n'), 13);
  EXPECT_EQ(TAttributeHelper::FromLetter('x'), cNoAttributeBit);
  // The text form takes exactly one letter. Failure is a return value here, not the exception that
  // FromString raises.
  EXPECT_EQ(TAttributeHelper::FromLetter("RR"), cNoAttributeBit);
  EXPECT_EQ(TAttributeHelper::GetCaption(10), "Mount Point / Symbolic Link");
  EXPECT_EQ(TAttributeHelper::GetCaption(15), "Alternate Data Streams");
  EXPECT_EQ(TAttributeHelper::GetCaption(22), ""); // M has no caption
  // Bit 3 (0x8) belongs to no letter; it is missing even from 0x58FF37.
  EXPECT_EQ(TAttributeHelper::GetCaption(3), "");
}

} // namespace
} // namespace norvane
