// Size texts: formatting in fixed format settings, the parser of typed sizes
// with its errors (a count that does not fit 64 bits among them), and the
// ratio and growth texts.
#include "model/metadata/SizeFormats.h"

#include "foundation/Exceptions.h"

#include "platform/Exceptions.h"
#include "platform/Locale.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

// Sets the process's separators for one test and restores them after it.
class SizeFormatsTest : public ::testing::Test {
protected:
  // Starts from the invariant settings so that nothing but the two separators differs between
  // tests. The settings belong to the whole process, and a test may call this again midway to
  // replace what SetUp chose.
  void UseSeparators(std::string pDecimal, std::string pThousand) {
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = std::move(pDecimal);
    settings.ThousandSeparator = std::move(pThousand);
    SetFormatSettings(settings);
  }
  void SetUp() override { UseSeparators(".", ","); }
  void TearDown() override { ResetFormatSettings(); }
};

// The units are powers of 1024 held in 64 bits, so products such as 8388607 * TB in the tables
// below are computed without overflow.
constexpr int64_t KB = 1024;
constexpr int64_t MB = 1024 * KB;
constexpr int64_t GB = 1024 * MB;
constexpr int64_t TB = 1024 * GB;

TEST_F(SizeFormatsTest, FormatSizeInEnglishSeparators) {
  const TSizeFormat auto1 = TSizeFormat::Create(TSizeUnit::suAuto, 1, TIncludeUnit::iuSizeValues);
  // The automatic unit changes at 1000, not at 1024: 999 stays in bytes, while 1000 becomes 0.98
  // KB and rounds to "1 KB". A fixed unit is kept however large the number gets, so 3000 GB does
  // not turn into TB. -1536 is -1.5 KB and rounds away from zero to "-2 KB". Bytes() gives bare
  // digits without grouping, whereas a created byte format groups them and ignores its three
  // decimals.
  const struct {
    TSizeFormat Format;
    int64_t Size;
    std::string Text;
  } cases[] = {
      {TSizeFormat::Default(), 999, "999 Bytes"},
      {TSizeFormat::Default(), 1000, "1 KB"}, // 0.98 KB, no decimals
      {auto1, 1536, "1.5 KB"},
      {auto1, 999, "999 Bytes"},                              // no decimals while in bytes
      {TSizeFormat::Default(), int64_t{1} << 50, "1,024 TB"}, // scaling stops at TB
      {TSizeFormat::Default(), -1536, "-2 KB"},
      {TSizeFormat::Bytes(), 1234567, "1234567"},
      {TSizeFormat::Create(TSizeUnit::suByte, 3, TIncludeUnit::iuSizeValues), 1234567,
       "1,234,567 Bytes"},
      {TSizeFormat::Create(TSizeUnit::suMega, 2, TIncludeUnit::iuNoUnit), 3 * MB / 2, "1.50"},
      {TSizeFormat::Create(TSizeUnit::suGiga, 0, TIncludeUnit::iuAlways), 3000 * GB, "3,000 GB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TSizeFormatHelper::FormatSize(c.Format, c.Size), c.Text) << c.Size;
}

TEST_F(SizeFormatsTest, FormatSizeFollowsTheLocaleSeparators) {
  UseSeparators(",", ".");
  const TSizeFormat auto1 = TSizeFormat::Create(TSizeUnit::suAuto, 1, TIncludeUnit::iuSizeValues);
  EXPECT_EQ(TSizeFormatHelper::FormatSize(auto1, 1536), "1,5 KB");
  EXPECT_EQ(TSizeFormatHelper::FormatSize(TSizeFormat::Default(), int64_t{1} << 50), "1.024 TB");
  // The plain byte format has no thousands marks under either pair of separators, so its text is
  // the same as with the English ones.
  EXPECT_EQ(TSizeFormatHelper::FormatSize(TSizeFormat::Bytes(), 1234567), "1234567");
  // Separators of several bytes (a narrow no-break space groups thousands).
  UseSeparators("\u066B", "\u202F");
  // In UTF-8 the narrow no-break space takes three bytes and the decimal mark two, so the
  // separators have to be inserted as strings, not as single characters. INT64_MAX ends in 807,
  // but the expected text ends in 808: that is 2^63, the value a double rounds it to.
  EXPECT_EQ(TSizeFormatHelper::FormatSize(
                TSizeFormat::Create(TSizeUnit::suByte, 0, TIncludeUnit::iuSizeValues), INT64_MAX),
            "9\u202F223\u202F372\u202F036\u202F854\u202F775\u202F808 Bytes");
  EXPECT_EQ(TSizeFormatHelper::FormatSize(auto1, 1536), "1\u066B5 KB");
}

TEST_F(SizeFormatsTest, NoValueFormatsEmptyInEveryFormat) {
  // suDefault is left out of the units because formatting with it is expected to raise. With
  // cNoValue even iuAlways adds no suffix.
  for (TSizeUnit unit : {TSizeUnit::suByte, TSizeUnit::suKilo, TSizeUnit::suMega, TSizeUnit::suGiga,
                         TSizeUnit::suTera, TSizeUnit::suAuto})
    for (TIncludeUnit include :
         {TIncludeUnit::iuNoUnit, TIncludeUnit::iuSizeValues, TIncludeUnit::iuAlways})
      EXPECT_EQ(TSizeFormatHelper::FormatSize(TSizeFormat::Create(unit, 2, include), cNoValue), "");
}

TEST_F(SizeFormatsTest, UnitsThatAreNotConcreteRaise) {
  EXPECT_THROW(TSizeUnitHelper::GetSuffix(TSizeUnit::suAuto), EInvalidOperation);
  EXPECT_THROW(TSizeUnitHelper::GetSuffix(TSizeUnit::suDefault), EInvalidOperation);
  // 7 stands for a value outside the named units, which is reported with a different exception
  // type than the named units that have no suffix.
  EXPECT_THROW(TSizeUnitHelper::GetSuffix(static_cast<TSizeUnit>(7)), EUnknownEnumException);
  EXPECT_THROW(TSizeFormatHelper::ConvertToUnit(TSizeFormat::Create(TSizeUnit::suDefault), 1),
               EInvalidArgumentValue);
  EXPECT_THROW(TSizeFormatHelper::FormatSize(TSizeFormat::Create(TSizeUnit::suDefault), 1),
               EInvalidArgumentValue);
  // suAuto has no suffix of its own, but it can convert: the unit is picked from the size, so 3 MB
  // gives 3.0.
  EXPECT_DOUBLE_EQ(TSizeFormatHelper::ConvertToUnit(TSizeFormat::Create(TSizeUnit::suAuto), 3 * MB),
                   3.0);
  EXPECT_DOUBLE_EQ(TSizeFormatHelper::ConvertToUnit(TSizeFormat::Create(TSizeUnit::suTera), 2 * TB),
                   2.0);
}

TEST_F(SizeFormatsTest, ParseSizeWithUnitAcceptsIntegersWithThousandsMarks) {
  // Dot, comma and blank are all taken as thousands marks, whatever the format settings say:
  // "1.000 KB" is 1000 KB although SetUp makes the dot the decimal separator. 8388607 is 2^23 - 1,
  // and a TB is 2^40 bytes, so that product stays 2^40 below 2^63.
  const struct {
    std::string Text;
    bool UnitRequired;
    int64_t Size;
  } cases[] = {
      {"10 GB", true, 10 * GB},
      {"1.000 KB", true, 1000 * KB},
      {"1,000 kb", true, 1000 * KB},
      {"1 000 KiB", true, 1000 * KB},
      {"5 bytes", true, 5},
      {"7 Terabyte", true, 7 * TB},
      {"1 000", false, 1000 * MB}, // a bare number is megabytes
      {" 20GB", true, 20 * GB},
      {"0 MB", true, 0},
      {"8388607 TB", true, 8388607 * TB}, // the largest count of TB that fits
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseSizeWithUnit(c.Text, c.UnitRequired), c.Size) << c.Text;
}

// The units a bad entry's message lists are the interface language's, and
// each of them is taken, besides the English words.
TEST_F(SizeFormatsTest, ParseSizeWithUnitTakesTheUnitsOfTheInterfaceLanguage) {
  // The hook is asked with the English suffix including its leading blank. Texts it does not know
  // come back unchanged, which is why GB and TB stay English in the message below.
  SetTranslationHook([](std::string_view pText) -> std::string {
    if (pText == " Bytes")
      return " octets";
    if (pText == " KB")
      return " Ko";
    if (pText == " MB")
      return " Мб"; // upper-cased beyond ASCII to compare
    return std::string(pText);
  });
  const struct {
    std::string Text;
    int64_t Size;
  } cases[] = {
      {"10 octets", 10},   {"10 OCTETS", 10},     {"3 Ko", 3 * 1024},
      {"2 мб", 2 << 20},   {"2 Мб", 2 << 20},     {"10 Bytes", 10},
      {"3 KB", 3 * 1024},  {"1 GB", int64_t(1) << 30},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseSizeWithUnit(c.Text, true), c.Size) << c.Text;
  try {
    ParseSizeWithUnit("10 XB", true);
    ADD_FAILURE() << "no error for an unknown unit";
  } catch (const EConvertError& error) {
    // The double blanks are expected: the list is joined with a comma and a blank, and the
    // suffixes bring their own leading blank.
    EXPECT_EQ(std::string(error.what()),
              "\" XB\" is no valid unit. Valid units are:  octets,  Ko,  Мб,  GB,  TB");
  }
  // TearDown resets the separators but not the hook, so without this line later tests would see
  // the translated units.
  SetTranslationHook(nullptr);
}

TEST_F(SizeFormatsTest, ParseSizeWithUnitRejectsBadTextWithTheUsersMessage) {
  const std::string units = " Bytes,  KB,  MB,  GB,  TB";
  // One mark followed by other than three digits ("1.0000"), or a second kind of mark
  // ("1,000.000"), reads as a decimal value. A mark that repeats cannot be a decimal one, so
  // "12.34.567" is reported for its two-digit block instead. "GB" leaves an empty number once the
  // unit is split off.
  const struct {
    std::string Text;
    bool UnitRequired;
    std::string Message;
  } cases[] = {
      {"1.5 GB", true,
       "\"1.5\" is a decimal value and not supported. Please use a smaller size unit and "
       "provide the number as an integer."},
      {"1.0000", false,
       "\"1.0000\" is a decimal value and not supported. Please use a smaller size unit and "
       "provide the number as an integer."},
      {"1,000.000", false,
       "\"1,000.000\" is a decimal value and not supported. Please use a smaller size unit and "
       "provide the number as an integer."},
      {"10", true,
       "\"10\" is expected to contain a unit, but none was found. Valid units are: " + units},
      {"10 XB", true, "\" XB\" is no valid unit. Valid units are: " + units},
      {"12.34.567", false,
       "The thousands marks for \"12.34.567\" are invalid. Please assure each separated block "
       "represents a multiple of thousands."},
      {"GB", true,
       "\"\" is no valid number. Valid numbers may only consist of digits (0-9) and a "
       "thousands separator (\".\" or \",\")"},
  };
  // The message is compared as well as the type, hence the try block with an explicit failure when
  // nothing is thrown.
  for (const auto& c : cases) {
    try {
      ParseSizeWithUnit(c.Text, c.UnitRequired);
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const EConvertError& error) {
      EXPECT_EQ(std::string(error.what()), c.Message) << c.Text;
    }
  }
}

TEST_F(SizeFormatsTest, ParseSizeWithUnitRaisesForSizesBeyond64BitsInsteadOfWrapping) {
  // 9999999999 TB wrapped into a negative size filter before.
  for (const char* text : {"9999999999 TB", "8388608 TB", "99999999999999999999 B",
                           "9,223,372,036,854,775,808 B", "9223372036854775807 KB"}) {
    try {
      // The texts overflow at different points: 99999999999999999999 does not fit as a number at
      // all, while 9223372036854775807 fits and overflows when multiplied by 1024. 8388608 TB is
      // exactly 2^63, one more than the maximum.
      const int64_t size = ParseSizeWithUnit(text, true);
      ADD_FAILURE() << text << " gave " << size;
    } catch (const EConvertError& error) {
      EXPECT_NE(std::string(error.what()).find("too large"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(ParseSizeWithUnit("9223372036854775807 B", true), INT64_MAX);
}

TEST_F(SizeFormatsTest, FormattedSizesParseBackInBothSeparatorStyles) {
  // The sizes are whole multiples of their unit, so formatting without decimals loses nothing and
  // the parser can return the exact size.
  const struct {
    TSizeUnit Unit;
    int64_t Size;
  } cases[] = {
      {TSizeUnit::suByte, 0},
      {TSizeUnit::suByte, 1234567},
      {TSizeUnit::suKilo, 1234567 * KB},
      {TSizeUnit::suMega, 999 * MB},
      {TSizeUnit::suGiga, 1000 * GB},
      {TSizeUnit::suTera, 8388607 * TB},
  };
  for (const auto& separators : {std::pair{".", ","}, std::pair{",", "."}}) {
    UseSeparators(separators.first, separators.second);
    for (const auto& c : cases) {
      const TSizeFormat format = TSizeFormat::Create(c.Unit, 0, TIncludeUnit::iuSizeValues);
      const std::string text = TSizeFormatHelper::FormatSize(format, c.Size);
      EXPECT_EQ(ParseSizeWithUnit(text, true), c.Size) << text;
    }
  }
}

TEST_F(SizeFormatsTest, UnitWordsAndTheirList) {
  int64_t factor = 0;
  EXPECT_TRUE(ParseSizeUnitWord(" mebibyte ", factor));
  EXPECT_EQ(factor, MB);
  // A word that is not a unit must leave the caller's factor untouched; 42 makes an overwrite
  // visible.
  factor = 42;
  EXPECT_FALSE(ParseSizeUnitWord("XB", factor));
  EXPECT_EQ(factor, 42);
  EXPECT_EQ(ValidSizeUnitsText(), " Bytes,  KB,  MB,  GB,  TB");
}

TEST_F(SizeFormatsTest, RatiosAndGrowth) {
  // Ratios are integers in which 10000 is one percent: 50 of 200 is 25 %, hence 250000.
  EXPECT_EQ(CalcPercentage(50, 200), 250000);
  EXPECT_EQ(CalcPercentage(1, 0), 100000000000000); // 1e6 / 1e-8: no division by zero
  EXPECT_EQ(CalcPercentage(1, 3), 333333);
  // The quotient would be about 9.2e32, far beyond 64 bits, so the result is capped at INT64_MAX.
  EXPECT_EQ(CalcPercentage(INT64_MAX, 0), INT64_MAX); // no undefined conversion
  EXPECT_EQ(CalcGrowthPercent(0, 0), 0);
  // The arguments are the current value and its growth, so the base is their difference. 5 grown
  // by 5 started from 0, which has no finite percentage; 150 grown by 50 started from 100, which
  // gives 50 % or 500000.
  EXPECT_EQ(CalcGrowthPercent(5, 5), cInfiniteGrowth);
  EXPECT_EQ(CalcGrowthPercent(150, 50), 500000);
  EXPECT_EQ(CalcGrowthPercent(50, -50), -500000);
  EXPECT_EQ(FormatGrowthPercent(cInfiniteGrowth, 2), "+\u221E");
  EXPECT_EQ(FormatGrowthPercent(125000, 2), "12.50 %");
  EXPECT_EQ(FormatGrowth(150, 50, 0), "+50 %");
  EXPECT_EQ(FormatGrowth(50, -50, 0), "-50 %");
  EXPECT_EQ(FormatGrowth(5, 5, 0), "+\u221E");
  // FormatPercent takes the percentage itself, not the scaled integer, and its last argument
  // decides whether the sign is appended.
  EXPECT_EQ(FormatPercent(1234.5, 1, true), "1,234.5 %");
  EXPECT_EQ(FormatPercent(12.346, 2, false), "12.35");
  EXPECT_EQ(FormatPercent(-0.004, 2, false), "0.00"); // no "-0"
  EXPECT_EQ(FormatPercent(-1234.5, 1, false), "-1,234.5");
  // A blank is put before a unit that has none, and " KB" below does not get a second one.
  EXPECT_EQ(FormatThousands(1234567.6, "Files"), "1,234,568 Files");
  EXPECT_EQ(FormatThousands(1234, " KB"), "1,234 KB");
  EXPECT_EQ(FormatScaledSize(1234.5, 1, true, "MB"), "1,234.5 MB");
  // Without the unit the thousands mark goes too, unlike in FormatPercent, which keeps grouping.
  EXPECT_EQ(FormatScaledSize(1234.5, 1, false, "MB"), "1234.5");
}

TEST_F(SizeFormatsTest, RoundUpToMultipleGivesWholeClusters) {
  // 5000 needs two blocks of 4096, while an exact multiple stays as it is. A multiple of 0 returns
  // the size unchanged instead of dividing by it.
  EXPECT_EQ(RoundUpToMultiple(5000, 4096), 8192);
  EXPECT_EQ(RoundUpToMultiple(8192, 4096), 8192);
  EXPECT_EQ(RoundUpToMultiple(5000, 0), 5000);
  EXPECT_EQ(RoundUpToMultiple(0, 4096), 0);
}

} // namespace
} // namespace norvane
