// Byte-order sorting of many texts: the order std::sort gives, on the shapes
// that matter (shared prefixes, texts that are prefixes of others, bytes
// above 0x7F, empty texts, repeats, sorted and reversed input).
#include "foundation/ByteOrderSort.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {
namespace {

std::vector<std::string> Paths(size_t pCount, unsigned pSeed) {
  std::mt19937 random(pSeed);
  const std::vector<std::string> parts{"a", "a.b", "a b", "ab", "Windows", "windows", "\xc3\xa9t\xc3\xa9",
                                       "\xff", "", "x/y", "System32", "drivers"};
  std::vector<std::string> paths;
  for (size_t i = 0; i < pCount; ++i) {
    std::string path;
    const size_t depth = random() % 6;
    for (size_t d = 0; d < depth; ++d) {
      if (d > 0)
        path += '/';
      path += parts[random() % parts.size()];
    }
    if (random() % 3 == 0)
      path += std::to_string(random() % 100);
    paths.push_back(std::move(path));
  }
  return paths;
}

TEST(ByteOrderSort, GivesTheOrderOfStdSort) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Texts;
  };
  std::vector<TCase> cases{
      {"empty", {}},
      {"one", {"x"}},
      {"prefixes and the end of a text", {"abc", "ab", "", "abcd", "a", "ab", "", "b"}},
      {"bytes above 0x7f sort after ASCII", {"\x80", "z", "\xff\x01", "\xff", "\x7f", "\xc3\xa9"}},
      {"mixed paths", Paths(5000, 1)},
      {"many repeats", Paths(3000, 2)},
      {"enough for two threads", Paths(70000, 4)},
  };
  std::vector<std::string> sorted = Paths(4000, 3);
  std::sort(sorted.begin(), sorted.end());
  cases.push_back({"sorted already", sorted});
  std::reverse(sorted.begin(), sorted.end());
  cases.push_back({"reversed", sorted});
  // Long equal texts: the depth grows to their length, the calls do not.
  cases.push_back({"long equal texts", std::vector<std::string>(300, std::string(10000, 'q'))});
  cases.back().Texts.push_back(std::string(10000, 'q') + "r");
  cases.back().Texts.push_back(std::string(9999, 'q'));

  for (TCase& test : cases) {
    std::vector<std::string> expected = test.Texts;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> strings = test.Texts;
    SortByteOrder(std::span<std::string>(strings));
    EXPECT_EQ(strings, expected) << test.Name;
    std::vector<std::string_view> views(test.Texts.begin(), test.Texts.end());
    SortByteOrder(std::span<std::string_view>(views));
    EXPECT_TRUE(std::equal(views.begin(), views.end(), expected.begin(), expected.end()))
        << test.Name << " (views)";
  }
}

} // namespace
} // namespace norvane
