// Column values: integer conversions with defaults (bad texts, overflow,
// rounding), 64-bit conversion of dates to file times, texts of arrays, and
// the floating-point mask.
#include "foundation/SysUtilsVariants.h"

#include "platform/Locale.h"

#include <cfenv>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace norvane {
namespace {

TEST(SysUtilsVariantsTest, IntegerConversionsFallBackToTheDefault) {
  struct TCase {
    TVariant Value;
    int32_t Expected;
  };
  // No case holds 7 itself, so a 7 in the result can only be the default. True counts as -1, not
  // 1. The text "99999999999" is a valid number but lies above 2147483647, so it falls back like
  // an unreadable one.
  const std::vector<TCase> cases = {
      {TVariant(), 7},
      {TVariant::Null(), 7},
      {TVariant::FromInt(42), 42},
      {TVariant::FromInt(-5), -5},
      {TVariant::FromInt(int64_t{1} << 40), 7}, // does not fit
      {TVariant::FromUInt(~uint64_t{0}), 7},
      {TVariant::FromDouble(2.5), 2}, // half to even
      {TVariant::FromDouble(3.5), 4},
      {TVariant::FromDouble(std::numeric_limits<double>::quiet_NaN()), 7},
      {TVariant::FromBool(true), -1},
      {TVariant::FromString(" 12 "), 12},
      {TVariant::FromString("+8"), 8},
      {TVariant::FromString("12.5"), 12},
      {TVariant::FromString("twelve"), 7},
      {TVariant::FromString(""), 7},
      {TVariant::FromString("99999999999"), 7},
      {TVariant::FromArray({TVariant::FromInt(1)}), 7},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(VarToIntDef(cases[i].Value, 7), cases[i].Expected) << "case " << i;
    EXPECT_EQ(VarToIntegerDef(cases[i].Value, 7), cases[i].Expected) << "case " << i;
  }
  EXPECT_EQ(VariantToIntDef(TVariant::FromInt(-1), 9u), 9u); // negative: no unsigned value
  // The unsigned default selects an unsigned result, whose range reaches 4294967295, so 4000000000
  // fits although it is too large for int32_t.
  EXPECT_EQ(VariantToIntDef(TVariant::FromInt(4000000000), 9u), 4000000000u);
}

TEST(SysUtilsVariantsTest, Int64ConversionReadsDatesAsFileTimes) {
  EXPECT_EQ(VarToInt64Def(TVariant(), -3), -3);
  EXPECT_EQ(VarToInt64Def(TVariant::FromUInt(uint64_t{1} << 62), 0), int64_t{1} << 62);
  // 2^62 above still fits a signed 64-bit value; 2^64 - 1 does not and gives the default.
  EXPECT_EQ(VarToInt64Def(TVariant::FromUInt(~uint64_t{0}), -3), -3);
  EXPECT_EQ(VarToInt64Def(TVariant::FromString("123456789012"), 0), 123456789012);
  EXPECT_EQ(VarToInt64Def(TVariant::FromString("1.5"), -3), -3); // texts must be integers
  TDateTime moment = 45000.25;
  EXPECT_EQ(VarToInt64Def(TVariant::FromDate(moment), 0), TVellFileTime::FromDateTime(moment).Date);
  // Rules out that the two sides above agree only because both are 0, which is also the default
  // passed here.
  EXPECT_NE(VarToInt64Def(TVariant::FromDate(moment), 0), 0);
}

TEST(SysUtilsVariantsTest, TextsOfValuesAndArrays) {
  EXPECT_EQ(VariantToText(TVariant()), "");
  EXPECT_EQ(VariantToText(TVariant::Null()), "");
  EXPECT_EQ(VariantToText(TVariant::FromBool(false)), "False");
  EXPECT_EQ(VariantToText(TVariant::FromUInt(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(VariantToText(TVariant::FromDouble(0.1)), "0.1");
  // The empty element vanishes together with its separator, so the text does not start with ", ".
  EXPECT_EQ(VariantToText(TVariant::FromArray({TVariant::FromString(""), TVariant::FromString("a"),
                                               TVariant::FromString("b"), TVariant::FromInt(3)})),
            "a, b, 3");
  EXPECT_EQ(VariantToText(TVariant::FromArray({})), "");
  TShellColumnId own{cMetaDataFormatId, 4};
  EXPECT_TRUE(TShellColumnIdHelper::IsMetaDataColumn(own));
  EXPECT_FALSE(TShellColumnIdHelper::IsMetaDataColumn(TShellColumnId{}));
  EXPECT_EQ(FormatVariantForColumn(TVariant::FromString("x"), own), "x");
}

TEST(SysUtilsVariantsTest, DateTextUsesTheUsersFormats) {
  TFormatSettings settings;
  settings.ShortDateFormat = "yyyy-MM-dd";
  settings.DateSeparator = "-";
  settings.LongTimeFormat = "hh:nn:ss";
  // The settings outlive this call, so they are reset at the end; the EXPECT checks in between do
  // not abort, so a failed one still reaches the reset.
  SetFormatSettings(settings);
  // 2023-03-15 06:00:00 and the same day at midnight.
  EXPECT_EQ(VariantToText(TVariant::FromDate(45000.25)), "2023-03-15 06:00:00");
  // No fraction means no time of day, so the time part is left out; the .25 above is a quarter of
  // a day, 06:00.
  EXPECT_EQ(VariantToText(TVariant::FromDate(45000.0)), "2023-03-15");
  ResetFormatSettings();
}

TEST(SysUtilsVariantsTest, FloatingPointExceptionsAreMasked) {
  // From here on a division by zero would raise SIGFPE, until the mask call turns the trap off
  // again.
  feenableexcept(FE_DIVBYZERO);
  int masked = MaskFloatingPointExceptions();
  EXPECT_EQ(masked & FE_DIVBYZERO, 0); // it was enabled before
  EXPECT_EQ(fegetexcept(), 0);
  // The result is the set of exceptions that were masked before the call; after the first call
  // that is all of them.
  EXPECT_EQ(MaskFloatingPointExceptions(), FE_ALL_EXCEPT);
}

} // namespace
} // namespace norvane
