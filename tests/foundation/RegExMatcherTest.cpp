// Compiled regular expressions: compile errors with the engine's text, case
// rules in UTF-8, subjects that are not UTF-8, the backtracking limit that
// stops a hostile expression, and one expression searched from many threads.
#include "foundation/RegExMatcher.h"

#include "foundation/AsciiText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

TEST(RegExMatcherTest, ACompileErrorGivesNoMatcherAndTheEnginesMessage) {
  std::string error;
  EXPECT_EQ(TRegExMatcher::Compile("(abc", true, error), nullptr);
  EXPECT_NE(error.find("missing closing parenthesis"), std::string::npos) << error;
  EXPECT_NE(TRegExMatcher::Compile("abc", true, error), nullptr);
  EXPECT_TRUE(error.empty());
}

TEST(RegExMatcherTest, SearchesAnywhereWithTheCaseRule) {
  struct TCase {
    const char* Pattern;
    bool IgnoreCase;
    std::string Subject;
    bool Expected;
  };
  const TCase cases[] = {
      {"b.d", true, "ABCDE", true},
      {"b.d", false, "ABCDE", false},
      {"^\\d{4}-", true, "2026-report", true},
      {"\xC3\xA4rger", true, "\xC3\x84RGER.txt", true}, // ä / Ä
      {"^.$", true, "\xE2\x82\xAC", true},              // one character of three bytes
      {"\\w+", true, "\xD0\x96\xD0\xB8", true},         // Cyrillic letters are word characters
      {"abc", true,
       "x\xFF"
       "abc",
       true}, // a byte that is no UTF-8 is skipped
      {"^.abc", true,
       "\xFF"
       "abc",
       false}, // and is no character
      {"", true, "", true},
  };
  for (const TCase& c : cases) {
    std::string error;
    auto matcher = TRegExMatcher::Compile(c.Pattern, c.IgnoreCase, error);
    ASSERT_NE(matcher, nullptr) << c.Pattern << ": " << error;
    EXPECT_EQ(matcher->Matches(c.Subject), c.Expected) << c.Pattern << " / " << c.Subject;
  }
}

TEST(RegExMatcherTest, LiteralsAreReadOnlyWhereThePatternSaysThemForSure) {
  struct TCase {
    const char* Pattern;
    const char* Text;
    const char* FirstBytes; // "" when none are told
  };
  const TCase cases[] = {
      {"report", "report", ""},
      {"REPORT\\.txt$", "report.txt", ""},
      {"^(report|photo)[-_ ].*\\.(jpg|pdf|txt)$", ".", "rRpP"},
      {"^(?:Report|x)2019", "2019", "rRxX"},
      {"^img_\\d+", "img_", "iI"},
      {"abc?d", "ab", ""}, // "c" may be missing
      {"ab*cd", "cd", ""}, // so may "b"
      {"ab+cd", "ab", ""}, // "b" repeats: "cd" need not follow "ab"
      {"ab{0,2}cdef", "cdef", ""},
      {"ab{2}cde", "cde", ""},
      {"x{y", "y", ""}, // a brace that may quantify: "x" may be missing
      {"ab{,3}cd", "cd", ""},
      {"{1||{{1}.g", "", ""}, // the braces hide no alternatives
      {"a|bcd", "", ""},      // alternatives at the top
      {"(?i)abc", "", ""},    // options inside
      {"(?x)a b c", "", ""},
      {"\\x41BC", "", ""}, // escapes with arguments
      {"\\Qa.b\\E", "", ""},
      {"(a)\\1bc", "", ""}, // a back reference
      {"[abc]def[^g]", "def", ""},
      {"[]x]yz", "yz", ""},
      {"[[:alpha:]]kl", "kl", ""},
      // "[:" is no POSIX class when a "]" comes before ":]": the class ends
      // at that "]", and the "|" after it splits the whole pattern.
      {"[[:\\]]|abcd:]]xyz", "", ""},
      {"[[:x]|abc:]]defg", "", ""},
      // The class is "[[:x]"; the "]" after "y" is a character of its own.
      {"[[:x]y]defg", "y]defg", ""},
      // "\c" takes the next character: "\c]" is a member, not the end.
      {"[z\\c]QQ]", "", ""},
      {"[]z\\c].*2rp**]", "", ""},
      {"(a\\c)b)cd", "cd", ""},
      {"^(\\c|x)y", "y", ""},
      {"[\\Q]\\E]ab", "", ""}, // quoted inside a class: not followed
      {"^a?bc", "bc", ""},     // an optional first character tells no first byte
      {"^(ab|)c", "c", ""},    // nor an empty alternative
      {"^(ab|[c]d)", "", ""},
      {"^.bc", "bc", ""},
      {"\\bword\\b", "word", ""},
      {"^\\.hidden", ".hidden", "."},
  };
  for (const TCase& c : cases) {
    const TRegExLiterals literals = TRegExLiterals::Of(c.Pattern);
    EXPECT_EQ(literals.Text, c.Text) << c.Pattern;
    std::string firstBytes;
    for (unsigned byte = 0; byte < 256; ++byte)
      if (literals.FirstBytes[byte])
        firstBytes += static_cast<char>(byte);
    std::string expected = c.FirstBytes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(firstBytes, expected) << c.Pattern;
    EXPECT_EQ(literals.HasFirstBytes, !expected.empty()) << c.Pattern;
  }
}

bool StartsWithFolding(const std::string& pName) {
  for (const auto& pair : cFoldsToAsciiPairs)
    if (pName.size() >= 2 && static_cast<unsigned char>(pName[0]) == pair[0] &&
        static_cast<unsigned char>(pName[1]) == pair[1])
      return true;
  return false;
}

// What the literals say must hold for every subject the engine matches,
// whatever the pattern: patterns and subjects made of pieces that meet the
// reading's rules and the engine's case rules.
TEST(RegExMatcherTest, EveryMatchedSubjectHoldsThePatternsLiterals) {
  const std::vector<std::string> patternPieces = {
      "a",     "B", "k", "s", "ss", "x",   ".",    "\\.",  "^",   "$",   "*",   "+", "?", "{2}",
      "{0,1}", "{", "|", "(", ")",  "(?:", "[ab]", "[^a]", "\\d", "\\w", "\\b", "-", " "};
  const std::vector<std::string> namePieces = {"a",
                                               "A",
                                               "b",
                                               "B",
                                               "k",
                                               "K",
                                               "s",
                                               "S",
                                               "x",
                                               ".",
                                               "-",
                                               " ",
                                               "1",
                                               "\xE2\x84\xAA" /* Kelvin sign */,
                                               "\xC5\xBF" /* long s */,
                                               "\xC3\xA9",
                                               "\xFF"};
  std::mt19937 random(20261220);
  int matched = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    for (unsigned i = 0, count = 1 + random() % 7; i < count; ++i)
      pattern += patternPieces[random() % patternPieces.size()];
    std::string error;
    const bool ignoreCase = random() % 4 != 0;
    const auto matcher = TRegExMatcher::Compile(pattern, ignoreCase, error);
    if (!matcher)
      continue;
    const TRegExLiterals& literals = matcher->Literals();
    for (int n = 0; n < 20; ++n) {
      std::string name;
      for (unsigned i = 0, count = random() % 7; i < count; ++i)
        name += namePieces[random() % namePieces.size()];
      if (!matcher->Matches(name))
        continue;
      ++matched;
      if (!literals.Text.empty())
        ASSERT_TRUE(FindAsciiFolded(name, literals.Text) != std::string_view::npos ||
                    HasCharFoldingToAscii(name))
            << "pattern \"" << pattern << "\" name \"" << name << "\"";
      if (literals.HasFirstBytes)
        ASSERT_TRUE(!name.empty() && (literals.FirstBytes[static_cast<unsigned char>(name[0])] ||
                                      StartsWithFolding(name)))
            << "pattern \"" << pattern << "\" name \"" << name << "\"";
    }
  }
  EXPECT_GT(matched, 10000);
}

TEST(RegExMatcherTest, AHostileExpressionStopsAtTheLimitWithAnError) {
  std::string error;
  // Exponential backtracking: without a limit this runs for ages.
  auto matcher = TRegExMatcher::Compile("^(a|aa)+$", false, error, {100000, 1000});
  ASSERT_NE(matcher, nullptr) << error;
  const std::string hostile = std::string(60, 'a') + "!";
  std::string message;
  const uint64_t failures = RegExFailuresOnThisThread();
  EXPECT_EQ(matcher->Search(hostile, &message), TRegExResult::rrError);
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(matcher->Matches(hostile));
  EXPECT_EQ(matcher->Search("aaa"), TRegExResult::rrMatch);
  EXPECT_EQ(matcher->Search("b"), TRegExResult::rrNoMatch);
  // Each failed search is counted on its thread, so that a caller can tell
  // "no match" from "could not tell"; answers are not.
  EXPECT_EQ(RegExFailuresOnThisThread(), failures + 2);
  uint64_t elsewhere = 0;
  std::thread([&] { elsewhere = RegExFailuresOnThisThread(); }).join();
  EXPECT_EQ(elsewhere, 0u);
}

TEST(RegExMatcherTest, OneMatcherServesManyThreads) {
  std::string error;
  auto matcher = TRegExMatcher::Compile("^report-\\d+\\.(txt|pdf)$", true, error);
  ASSERT_NE(matcher, nullptr);
  const std::vector<std::pair<std::string, bool>> subjects = {
      {"Report-12.TXT", true}, {"report-.pdf", false}, {"report-7.pdf", true}, {"x", false}};
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i)
        for (const auto& [subject, expected] : subjects)
          failures[t] += matcher->Matches(subject) != expected ? 1 : 0;
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

} // namespace
} // namespace norvane
