// The natural order of names: digits by value (also past 64 bits), letters
// without case, every pair of different names ordered and the order total.
#include "foundation/NaturalOrder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(NaturalOrderTest, TableOfPairs) {
  struct TCase {
    const char* A;
    const char* B;
    int Primary; // the sign without the tie-break
    int Total;   // the sign of the total order
  };
  const TCase cases[] = {
      {"file2", "file10", -1, -1},
      {"file10", "file9", 1, 1},
      {"File10.txt", "file9.txt", 1, 1},
      {"ABC", "abc", 0, -1}, // the same for display, ordered by bytes
      {"abc", "ABC", 0, 1},
      {"a01", "a1", 0, -1}, // leading zeros do not count; the bytes decide
      {"a001", "a01", 0, -1},
      {"x99999999999999999999", "x100000000000000000000", -1, -1},
      {"x123456789012345678901234567890", "x123456789012345678901234567891", -1, -1},
      {"x000000000000000000000000000007", "x7", 0, -1},
      {"v1.9", "v1.10", -1, -1},
      {"a", "a1", -1, -1},
      {"a1", "ab", -1, -1},  // digits before letters
      {"a-1", "a1", -1, -1}, // '-' before digits
      {"a1", "a_1", -1, -1}, // '_' after digits
      {"a 2", "a 10", -1, -1},
      {"report 3 final", "report 12 draft", -1, -1},
      {"\xC3\x84rger", "\xC3\xA4rger", 0, -1}, // Ärger / ärger
      {"\xC3\xA4", "z", 1, 1},                 // ä after z: code point order
      {"z", "\xFF", -1, -1},                   // a byte that is no UTF-8 after every letter
      {"\xC3\xA4", "\xFF", -1, -1},
      {"", "", 0, 0},
      {"", "a", -1, -1},
      {"same", "same", 0, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CompareTextNaturalIgnoringTies(c.A, c.B), c.Primary) << c.A << " / " << c.B;
    EXPECT_EQ(CompareTextNaturalIgnoringTies(c.B, c.A), -c.Primary) << c.B << " / " << c.A;
    EXPECT_EQ(CompareTextNatural(c.A, c.B), c.Total) << c.A << " / " << c.B;
    EXPECT_EQ(CompareTextNatural(c.B, c.A), -c.Total) << c.B << " / " << c.A;
  }
}

// A sort relies on a strict order: antisymmetric, transitive, 0 only for the
// same text. Checked over every pair and triple of a mixed set of names.
TEST(NaturalOrderTest, IsATotalOrderOverMixedNames) {
  const std::vector<std::string> names = {"",
                                          "0",
                                          "00",
                                          "007",
                                          "7",
                                          "a",
                                          "A",
                                          "a0",
                                          "a00",
                                          "a1",
                                          "a01",
                                          "A1",
                                          "a2",
                                          "a10",
                                          "a-1",
                                          "a_1",
                                          "a 1",
                                          "ab",
                                          "aB",
                                          "b",
                                          "B10",
                                          "b9",
                                          "1a",
                                          "10a",
                                          "9a",
                                          "\xFF",
                                          "\xC3\xA4",
                                          "\xC3\x84",
                                          "x\xFFy",
                                          "z",
                                          "a1b2",
                                          "a1b10",
                                          "a01b2",
                                          "a1b02",
                                          "~",
                                          "!1",
                                          "99999999999999999999999",
                                          "100000000000000000000000",
                                          "0099999999999999999999999"};
  const size_t n = names.size();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const int ij = CompareTextNatural(names[i], names[j]);
      ASSERT_EQ(ij, -CompareTextNatural(names[j], names[i])) << names[i] << " / " << names[j];
      ASSERT_EQ(ij == 0, i == j) << names[i] << " / " << names[j];
      for (size_t k = 0; k < n; ++k) {
        if (ij < 0 && CompareTextNatural(names[j], names[k]) < 0) {
          ASSERT_LT(CompareTextNatural(names[i], names[k]), 0)
              << names[i] << " < " << names[j] << " < " << names[k];
        }
      }
    }
  }
}

TEST(NaturalOrderTest, SortIsTheSameWhateverTheInputOrder) {
  std::vector<std::string> names = {"img12.png", "IMG12.png", "img012.png", "img2.png",
                                    "img1.png",  "Img1.png",  "img10.png",  "img.png"};
  const auto less = [](const std::string& a, const std::string& b) {
    return CompareTextNatural(a, b) < 0;
  };
  std::vector<std::string> first = names;
  std::sort(first.begin(), first.end(), less);
  EXPECT_EQ(first, (std::vector<std::string>{"img.png", "Img1.png", "img1.png", "img2.png",
                                             "img10.png", "IMG12.png", "img012.png", "img12.png"}));
  std::mt19937 random(42);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(names.begin(), names.end(), random);
    std::sort(names.begin(), names.end(), less);
    EXPECT_EQ(names, first);
  }
}

} // namespace
} // namespace norvane
