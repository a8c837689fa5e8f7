// Tests of the string builder: run-together and zero-separated lists, growth
// past one step, and input that would corrupt the zero-separated form.
#include "shell/WideStringBuilder.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

using namespace std::string_literals;

TEST(WideStringBuilder, ListWithTrailingZerosIsTheDoubleZeroTerminatedForm) {
  TWideStringBuilder builder;
  builder.SetIncludeTrailingZeroCharacter(true);
  builder.Append(std::vector<std::string>{"a", "b"});
  EXPECT_EQ(builder.View(), "a\0b\0\0"s);
  EXPECT_EQ(builder.Size(), 5);
  // The block is followed by one more zero, as a reader of the raw pointer
  // expects.
  EXPECT_EQ(std::string(builder.StringPointer(), 6), "a\0b\0\0\0"s);
}

TEST(WideStringBuilder, WithoutTrailingZerosStringsRunTogether) {
  TWideStringBuilder builder;
  EXPECT_EQ(builder.StringPointer(), nullptr);
  EXPECT_EQ(builder.Size(), 0);
  builder.Append("a");
  builder.Append("b");
  EXPECT_EQ(builder.Size(), 2);
  EXPECT_STREQ(builder.StringPointer(), "ab");
  builder.Append("");
  EXPECT_EQ(builder.Size(), 2);
  EXPECT_STREQ(builder.StringPointer(), "ab");
}

TEST(WideStringBuilder, EmptyStringAppendsOnlyTheTerminator) {
  TWideStringBuilder builder;
  builder.SetIncludeTrailingZeroCharacter(true);
  builder.Append("");
  EXPECT_EQ(builder.Size(), 1);
  EXPECT_EQ(builder.View(), "\0"s);
}

TEST(WideStringBuilder, StringsLongerThanOneGrowthStepAreAppendedWhole) {
  TWideStringBuilder builder;
  builder.SetIncludeTrailingZeroCharacter(true);
  const std::string big(2 * TWideStringBuilder::cAllocBy + 3, 'x');
  builder.Append("head");
  builder.Append(big);
  builder.Append("tail");
  EXPECT_EQ(builder.View(), "head\0"s + big + "\0tail\0"s);
  EXPECT_EQ(builder.Size(), static_cast<int32_t>(big.size()) + 11);
}

TEST(WideStringBuilder, ManySmallStringsKeepTheirBytesAcrossGrowth) {
  TWideStringBuilder builder;
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    // Names of any bytes but zero, multi-byte UTF-8 among them.
    const std::string name = "/d\xC3\xA4/" + std::to_string(i) + "\xE6\x97\xA5";
    builder.Append(name);
    expected += name;
  }
  ASSERT_GT(expected.size(), 2u * TWideStringBuilder::cAllocBy);
  EXPECT_EQ(builder.View(), expected);
  EXPECT_EQ(builder.StringPointer()[expected.size()], '\0');
}

TEST(WideStringBuilder, ZeroInsideAStringIsRejectedAndTheBlockStaysIntact) {
  TWideStringBuilder builder;
  builder.SetIncludeTrailingZeroCharacter(true);
  builder.Append("/a");
  // Taken in, "/b\0/etc" would read back as the two entries "/b" and "/etc".
  EXPECT_THROW(builder.Append("/b\0/etc"s), EArgumentException);
  EXPECT_THROW(builder.Append(std::vector<std::string>{"/c", "/d\0x"s}), EArgumentException);
  // A bad list adds none of its strings.
  EXPECT_EQ(builder.View(), "/a\0"s);
  builder.Append(std::vector<std::string>{"/c"});
  EXPECT_EQ(builder.View(), "/a\0/c\0\0"s);
}

TEST(WideStringBuilder, MovedBuilderTakesTheBlock) {
  TWideStringBuilder builder;
  builder.Append("abc");
  TWideStringBuilder other(std::move(builder));
  EXPECT_EQ(other.View(), "abc");
  EXPECT_EQ(builder.Size(), 0); // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(builder.StringPointer(), nullptr);
  builder.Append("x");
  EXPECT_EQ(builder.View(), "x");
}

} // namespace
} // namespace norvane
