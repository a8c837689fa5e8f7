// Tests of the shared text routines: placeholder formatting, splitting,
// quoting, case-insensitive search and replace, regular expressions and the
// case-insensitive key comparer.
#include "foundation/StringUtils.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <unordered_map>

namespace norvane {
namespace {

// ---------------------------------------------------------------------------
// Placeholder formatting

TEST(StringUtilsPlaceholders, EscapesBecomeControlCharactersAndPercentSurvives) {
  EXPECT_EQ(FormatPlaceholders1("100% of {0}", "x"), "100% of x");
  EXPECT_EQ(FormatPlaceholders1("a\\nb\\Nc {0}", "x"), "a\nb\nc x");
  EXPECT_EQ(FormatPlaceholders1("\\t\\T\\r\\R\\\\{0}", "x"), "\t\t\r\r\\x");
  // An escaped backslash is not read again as the start of "\n".
  EXPECT_EQ(FormatPlaceholders1("C:\\\\new {0}", "x"), "C:\\new x");
  // A backslash before anything else stays.
  EXPECT_EQ(FormatPlaceholders1("a\\qb\\", "x"), "a\\qb\\");
}

TEST(StringUtilsPlaceholders, ValuesAreInsertedVerbatimAndNeverRescanned) {
  // Braces, percent signs and backslashes in values must not be treated as
  // placeholders or escapes: exception messages carry paths and user text.
  EXPECT_EQ(FormatPlaceholders2("{0}|{1}", "{1}", "%s\\n"), "{1}|%s\\n");
  EXPECT_EQ(FormatPlaceholders2("{1}{0}{1}", "a", "b"), "bab");
}

TEST(StringUtilsPlaceholders, PlaceholderWithoutValueStaysAsWritten) {
  EXPECT_EQ(FormatPlaceholders3("{0} {1} {2} {3} {9} {10} {x} {", "a", "b", "c"),
            "a b c {3} {9} {10} {x} {");
  EXPECT_EQ(FormatPlaceholders1("", "a"), "");
  EXPECT_EQ(FormatPlaceholders1("no placeholders", "a"), "no placeholders");
}

TEST(StringUtilsPlaceholders, OneToNineValuesAreServedAndOtherCountsRaise) {
  const std::vector<std::string_view> nine{"0", "1", "2", "3", "4", "5", "6", "7", "8"};
  EXPECT_EQ(FormatPlaceholdersArray("{8}{0}{9}", nine), "80{9}");
  const TStringList ten{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  try {
    FormatPlaceholdersArray("{9}", ten);
    FAIL() << "ten values accepted";
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "Only 1 - 9 placeholders are supported.");
  }
  EXPECT_THROW(FormatPlaceholdersArray("x", TStringList{}), ENotSupportedException);
}

TEST(StringUtilsPlaceholders, IntegerFormsWriteDecimalNumbers) {
  EXPECT_EQ(FormatPlaceholdersInt("Are you sure you want to {0} these {1} items?", "delete", 3),
            "Are you sure you want to delete these 3 items?");
  EXPECT_EQ(FormatPlaceholdersInt1("{0}", -9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(FormatPlaceholdersInt2("{1}-{0}", 1, 2), "2-1");
  EXPECT_EQ(FormatPlaceholders("{0} ({1}, {2})", std::string("p"), 42u, "q"), "p (42, q)");
}

} // namespace
} // namespace norvane
