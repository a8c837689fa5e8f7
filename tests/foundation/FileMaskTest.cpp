// The file-mask matcher: the rules of "*", "?", "*.*", trailing dots, ";"
// lists and case folding, checked against a table and, for masks without the
// special tails, against a plain recursive matcher on random masks and names.
#include "foundation/FileMask.h"

#include "foundation/AsciiText.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

struct TMaskCase {
  const char* Mask;
  std::string Name;
  bool Expected;
};

class FileMaskTable : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(FileMaskTable, MatchesAsTheRulesSay) {
  const TMaskCase& c = GetParam();
  EXPECT_EQ(TFileMask(c.Mask).Matches(c.Name), c.Expected)
      << "mask \"" << c.Mask << "\" name \"" << c.Name << "\"";
  EXPECT_EQ(MatchesFileMask(c.Name, c.Mask), c.Expected);
}

const std::string cLongUmlauts = [] {
  std::string name;
  for (int i = 0; i < 700; ++i)
    name += "\xC3\xA4"; // ä, 1400 bytes: longer than the stack buffer
  return name;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, FileMaskTable,
    ::testing::Values(
        // "*" and "*.*" match every name, with or without dots.
        TMaskCase{"*", "a.txt", true}, TMaskCase{"*", "README", true},
        TMaskCase{"*.*", "README", true}, TMaskCase{"*.*", "a.b.c", true},
        TMaskCase{"*.*", ".bashrc", true}, TMaskCase{"**", "x", true},
        // Extensions.
        TMaskCase{"*.txt", "a.txt", true}, TMaskCase{"*.txt", "A.TXT", true},
        TMaskCase{"*.txt", ".txt", true}, TMaskCase{"*.txt", "txt", false},
        TMaskCase{"*.txt", "a.txt.bak", false}, TMaskCase{"*.txt", "a_txt", false},
        TMaskCase{"**.txt", "a.txt", true}, TMaskCase{"*.tar.gz", "x.TAR.GZ", true},
        TMaskCase{"a*.*", "abc", true}, TMaskCase{"a*.*", "a.b.c", true},
        TMaskCase{"a*.*", "b.c", false}, TMaskCase{"*.*.*", "a.b", true},
        // "?" is one character, also one of several bytes.
        TMaskCase{"?", "a", true}, TMaskCase{"?", "ab", false}, TMaskCase{"?", "\xC3\xA4", true},
        TMaskCase{"??", "\xC3\xA4", false}, TMaskCase{"a?c", "abc", true},
        TMaskCase{"a?c", "ac", false}, TMaskCase{"?.txt", "\xE2\x82\xAC.txt", true},
        TMaskCase{"*?", "", false}, TMaskCase{"*?*", "x", true},
        // Exact names and prefixes.
        TMaskCase{"readme", "README", true}, TMaskCase{"readme", "readme.txt", false},
        TMaskCase{"read*", "README.md", true}, TMaskCase{"read*", "xread", false},
        // A trailing dot: no extension.
        TMaskCase{"*.", "README", true}, TMaskCase{"*.", "name.", true},
        TMaskCase{"*.", "a.txt", false}, TMaskCase{"readme.", "README", true},
        TMaskCase{"readme.", "readme.", true}, TMaskCase{"readme.", "readme.txt", false},
        TMaskCase{"a*.", "abc", true}, TMaskCase{"a*.", "a.b", false},
        // Several stars: leftmost places, prefix and suffix never overlap.
        TMaskCase{"*a*b*c", "xaybzc", true}, TMaskCase{"*a*b*c", "xaybz", false},
        TMaskCase{"*ab*ab", "abab", true}, TMaskCase{"*ab*ab", "aab", false},
        TMaskCase{"a*a*a", "aa", false}, TMaskCase{"a*a*a", "aaa", true},
        TMaskCase{"a*b?d*", "axxbcdyy", true}, TMaskCase{"a*b?d*", "axxbdyy", false},
        // Lists: any piece; blanks around pieces; empty pieces are no mask.
        TMaskCase{"*.txt;*.doc", "x.doc", true}, TMaskCase{"*.txt;*.doc", "x.pdf", false},
        TMaskCase{" *.txt ; *.doc ", "x.doc", true}, TMaskCase{"a;;b", "c", false},
        TMaskCase{"a;;b", "b", true}, TMaskCase{";", "x", false}, TMaskCase{"", "x", false},
        TMaskCase{"  ", "x", false}, TMaskCase{"*.txt;", "x.pdf", false},
        // Brackets are plain characters.
        TMaskCase{"[a]", "[a]", true}, TMaskCase{"[a]", "a", false},
        // Case folding of letters beyond ASCII (simple folding).
        TMaskCase{"\xC3\x84RGER*", "\xC3\xA4rgerlich.txt", true}, // Ä / ä
        TMaskCase{"*.\xC3\x96L", "x.\xC3\xB6l", true},            // Ö / ö
        TMaskCase{"stra\xC3\x9F"
                  "e",
                  "STRA\xC3\x9F"
                  "E",
                  true}, // ß kept
        TMaskCase{"stra\xC3\x9F"
                  "e",
                  "STRASSE", false},              // no full folding
        TMaskCase{"\xCE\xA3*", "\xCF\x82", true}, // Σ / final ς
        TMaskCase{"k*",
                  "\xE2\x84\xAA"
                  "elvin",
                  true},                          // Kelvin sign
        TMaskCase{"*\xD0\x96", "\xD0\xB6", true}, // Ж / ж
        TMaskCase{"\xC3\xA9*", "e", false},       // accents stay
        // Bytes that are no UTF-8 are characters of their own.
        TMaskCase{"a\xFF*",
                  "a\xFF"
                  "b",
                  true},
        TMaskCase{"a\xFF*", "ab", false}, TMaskCase{"?", "\xFF", true},
        TMaskCase{"?", "\xC3", true}, TMaskCase{"*\xC3\xA4", cLongUmlauts, true},
        TMaskCase{"*b", cLongUmlauts, false},
        // Read from the end, a name splits into the same characters as from
        // the front.
        TMaskCase{"*\xA4", "\xC3\xA4\xA4", true}, TMaskCase{"*\xC3\xA4", "\xC3\xA4\xA4", false},
        TMaskCase{"*\xC3\xA4", "\xA4\xC3\xA4", true}, TMaskCase{"??", "\xF0\xC3\xA4", true},
        TMaskCase{"*\xE2\x82\xAC", "x\xE2\x82\xAC", true},
        TMaskCase{"*\xE2\x82\xAC", "\xF0\x82\x82\xAC", false}, // overlong: four bytes
        TMaskCase{"????", "\xF0\x82\x82\xAC", true}, TMaskCase{"*???", "\xF0\x82\x82\xAC", true},
        TMaskCase{"*?????", "\xF0\x82\x82\xAC", false},
        TMaskCase{"*\x80", "\x80\x80\x80\x80\x80", true},
        TMaskCase{"*\xF0\x9F\x98\x80", "smile\xF0\x9F\x98\x80", true}, // four-byte character
        TMaskCase{"*?", "\xED\xA0\x80", true}, TMaskCase{"?", "\xED\xA0\x80", true}));

TEST(FileMask, ReportsMatchAllAndEmpty) {
  EXPECT_TRUE(TFileMask("*.txt;*").MatchesAll());
  EXPECT_TRUE(TFileMask("*.*").MatchesAll());
  EXPECT_FALSE(TFileMask("*.").MatchesAll());
  EXPECT_TRUE(TFileMask(";;").IsEmpty());
  EXPECT_FALSE(TFileMask(";;").Matches("anything"));
  EXPECT_TRUE(TFileMask().IsEmpty());
  EXPECT_EQ(TFileMask(" *.txt ").Text(), " *.txt ");
}

TEST(FileMask, RulesKeepSpacesOrReadOneMask) {
  const TFileMaskRules keepSpaces{true, true};
  EXPECT_TRUE(TFileMask(" a ", keepSpaces).Matches(" A "));
  EXPECT_FALSE(TFileMask(" a ", keepSpaces).Matches("a"));
  EXPECT_TRUE(TFileMask("*   *", keepSpaces).Matches("x   y"));
  EXPECT_FALSE(TFileMask("*   *", keepSpaces).Matches("x y"));
  EXPECT_TRUE(TFileMask("x; *.txt", keepSpaces).Matches(" a.txt"));
  EXPECT_FALSE(TFileMask("x; *.txt", keepSpaces).Matches("a.txt"));
  const TFileMaskRules oneMask{false, true};
  EXPECT_TRUE(TFileMask("a;b*", oneMask).Matches("A;Bc"));
  EXPECT_FALSE(TFileMask("a;b*", oneMask).Matches("a"));
  EXPECT_FALSE(TFileMask("a;b*", oneMask).Matches("b"));
  const TFileMaskRules plainTails{false, true, false};
  EXPECT_FALSE(TFileMask("*.*", plainTails).Matches("README"));
  EXPECT_TRUE(TFileMask("*.*", plainTails).Matches("a.b"));
  EXPECT_FALSE(TFileMask("*abc.", plainTails).Matches("xabc"));
  EXPECT_TRUE(TFileMask("*abc.", plainTails).Matches("xABC."));
  const TFileMaskRules literal{false, true, false, false};
  EXPECT_TRUE(TFileMask("a*?b", literal).Matches("A*?B"));
  EXPECT_FALSE(TFileMask("a*?b", literal).Matches("axyb"));
  EXPECT_TRUE(TFileMask("\xC3\x84rger", literal).Matches("\xC3\xA4RGER"));
  EXPECT_FALSE(TFileMask("*", literal).MatchesAll());
}

TEST(FileMask, AdjustWildcardMaskMakesATrailingStarDotStarAskForADot) {
  EXPECT_EQ(AdjustWildcardMask("name*.*"), "name*.*.*");
  EXPECT_EQ(AdjustWildcardMask("*.*"), "*.*.*");
  EXPECT_EQ(AdjustWildcardMask("*.txt"), "*.txt");
  EXPECT_EQ(AdjustWildcardMask("*."), "*.");
  EXPECT_EQ(AdjustWildcardMask(""), "");
  // Unadjusted, "name*.*" takes a name without a dot; adjusted it does not.
  EXPECT_TRUE(TFileMask("name*.*").Matches("names"));
  EXPECT_FALSE(TFileMask(AdjustWildcardMask("name*.*")).Matches("names"));
  EXPECT_TRUE(TFileMask(AdjustWildcardMask("name*.*")).Matches("names.txt"));
}

// A plain recursive matcher over folded characters: the reference for masks
// without a "*.*" or "." tail.
bool ReferenceMatch(const std::u32string& pMask, size_t pM, const std::u32string& pName,
                    size_t pN) {
  if (pM == pMask.size())
    return pN == pName.size();
  if (pMask[pM] == U'*')
    return ReferenceMatch(pMask, pM + 1, pName, pN) ||
           (pN < pName.size() && ReferenceMatch(pMask, pM, pName, pN + 1));
  if (pN == pName.size())
    return false;
  return (pMask[pM] == U'?' || pMask[pM] == pName[pN]) &&
         ReferenceMatch(pMask, pM + 1, pName, pN + 1);
}

TEST(FileMask, AgreesWithAPlainMatcherOnRandomMasks) {
  // Alphabet: a, A, ä, Ä, b, "." (and "*", "?" in masks). Upper and lower
  // case forms map to one folded character for the reference.
  // Also two bytes that are no UTF-8 of their own (each one character).
  const std::vector<std::string> nameChars = {"a", "A", "\xC3\xA4", "\xC3\x84",
                                              "b", ".", "\xFF",     "\x80"};
  const std::u32string folded = U"aa\u00E4\u00E4b.\U0010FFFE\U0010FFFD";
  std::mt19937 random(20261215);
  int checked = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string mask, name;
    std::u32string refMask, refName;
    const int maskLength = static_cast<int>(random() % 7);
    for (int i = 0; i < maskLength; ++i) {
      const unsigned pick = random() % 11;
      if (pick == 8) {
        mask += '*';
        refMask += U'*';
      } else if (pick >= 9) {
        mask += '?';
        refMask += U'?';
      } else {
        mask += nameChars[pick];
        refMask += folded[pick];
      }
    }
    const int nameLength = static_cast<int>(random() % 8);
    for (int i = 0; i < nameLength; ++i) {
      const unsigned pick = random() % 8;
      name += nameChars[pick];
      refName += folded[pick];
    }
    // The tails with rules of their own are covered by the table.
    if (mask.empty() || mask.back() == '.' ||
        (mask.size() >= 3 && mask.compare(mask.size() - 3, 3, "*.*") == 0))
      continue;
    ++checked;
    ASSERT_EQ(TFileMask(mask).Matches(name), ReferenceMatch(refMask, 0, refName, 0))
        << "mask \"" << mask << "\" name \"" << name << "\"";
  }
  EXPECT_GT(checked, 20000);
}

// Names of ASCII bytes are matched byte for byte, every other name by
// decoding and folding: both roads must give the one answer. The names mix
// ASCII with letters whose folding leads to or from ASCII (the Kelvin sign,
// the long s, the Turkish dotted and dotless i, the sharp s), combining
// marks and bytes that are no UTF-8; the masks with stars, "?", ";" lists
// and the tails, read by each set of rules.
TEST(FileMask, AsciiNamesByteForByteAgreeWithTheUnicodeRule) {
  const std::vector<std::string> pieces = {
      "a",
      "A",
      "b",
      "I",
      "i",
      "k",
      "K",
      "s",
      "S",
      "ss",
      ".",
      "-",
      " ",
      "_",
      "report",
      "REPORT",
      "\xE2\x84\xAA", // Kelvin sign (folds to k)
      "\xC5\xBF",     // long s (folds to s)
      "\xC4\xB0",     // I with dot above (folds to i)
      "\xC4\xB1",     // dotless i (folds to i)
      "\xC3\x9F",     // sharp s
      "\xE1\xBA\x9E", // capital sharp s
      "e\xCC\x81",    // e and a combining acute
      "\xC3\xA9",     // e acute
      "\xC3\x84",     // A diaeresis
      "\xFF",
      "\x80", // no UTF-8
  };
  const std::vector<std::string> maskPieces = {
      "*",  "?",        ";",        "*.*",          "a",        "B",      "i",
      "I",  "k",        "s",        "ss",           ".",        "report", "RE",
      "po", "\xC3\xA4", "\xC3\x9F", "\xE2\x84\xAA", "\xC4\xB0", "-",      " "};
  const std::vector<TFileMaskRules> rules = {
      {}, {true, true}, {false, true}, {false, true, false}, {false, true, false, false}};
  // The table: masks a search box makes of plain words and wildcards.
  const std::vector<std::string> tableMasks = {
      "*report*", "report*", "*report", "*.txt", "IMG_2019*_1*.jpg",
      "*i*",      "*k*",     "*s*",     "*ss*",  "a?c",
      "*.",       "r*t.*",   "*.*",     "*e*",   "*\xC3\xA9*",
      "??",       "*?*?*"};
  const std::vector<std::string> tableNames = {"report.txt",
                                               "Report (3).PDF",
                                               "my-REPORT",
                                               "reprt",
                                               "IMG_20190101_123456.jpg",
                                               "\xC4\xB0stanbul",
                                               "\xC4\xB1",
                                               "\xE2\x84\xAA"
                                               "elvin",
                                               "Stra\xC3\x9F"
                                               "e",
                                               "STRASSE",
                                               "caf\xC3\xA9",
                                               "cafe\xCC\x81",
                                               "abc",
                                               "README",
                                               "a.b",
                                               "\xC5\xBF"
                                               "s",
                                               "",
                                               "rexort",
                                               "repor-report",
                                               "IMG_2019_1.jpg.jpg"};
  auto check = [](const TFileMask& pMask, const std::string& pName) {
    const bool matches = pMask.MatchesByUnicodeRule(pName);
    ASSERT_EQ(pMask.Matches(pName), matches)
        << "mask \"" << pMask.Text() << "\" name \"" << pName << "\"";
    // The scan of stored names rules out the names without the required
    // text (and without a character folding to ASCII): none of them may
    // match.
    const std::string_view required = pMask.RequiredAsciiText();
    if (matches && !required.empty())
      ASSERT_TRUE(FindAsciiFolded(pName, required) != std::string_view::npos ||
                  HasCharFoldingToAscii(pName))
          << "mask \"" << pMask.Text() << "\" name \"" << pName << "\" required \"" << required
          << "\"";
    // Where the required text decides, a name holding it matches untested.
    if (pMask.RequiredTextDecides() && FindAsciiFolded(pName, required) != std::string_view::npos)
      ASSERT_TRUE(matches) << "mask \"" << pMask.Text() << "\" name \"" << pName << "\"";
  };
  for (const TFileMaskRules& rule : rules)
    for (const std::string& mask : tableMasks) {
      const TFileMask compiled(mask, rule);
      for (const std::string& name : tableNames)
        check(compiled, name);
    }
  // Folding leads to ASCII from beyond it, so these match only by the rule
  // of their own characters.
  EXPECT_TRUE(TFileMask("*istanbul*").Matches("\xC4\xB0stanbul"));
  EXPECT_TRUE(TFileMask("k*").Matches("\xE2\x84\xAA"
                                      "elvin"));
  EXPECT_TRUE(TFileMask("*ss*").Matches("\xC5\xBF"
                                        "s"));
  EXPECT_FALSE(TFileMask("*ss*").Matches("Stra\xC3\x9F"
                                         "e"));
  EXPECT_FALSE(TFileMask("*e").Matches("caf\xC3\xA9"));

  std::mt19937 random(20261218);
  int asciiNames = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string mask;
    for (unsigned i = 0, count = random() % 6; i < count; ++i)
      mask += maskPieces[random() % maskPieces.size()];
    std::string name;
    // Half of the names are ASCII, the road that changed.
    const bool ascii = random() % 2 == 0;
    for (unsigned i = 0, count = random() % 8; i < count; ++i) {
      const std::string& piece = pieces[random() % pieces.size()];
      if (!ascii || static_cast<unsigned char>(piece[0]) < 0x80)
        name += piece;
    }
    asciiNames += ascii;
    check(TFileMask(mask, rules[random() % rules.size()]), name);
  }
  EXPECT_GT(asciiNames, 20000);
}

TEST(FileMask, TheRequiredTextIsTheLongestRunOfOneMaskWithoutAnyCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"*report*", "report"},
      {"*REPORT*", "report"},
      {"IMG_2019*_1*.jpg", "img_2019"},
      {"*_1*.jpeg", ".jpeg"},
      {"rep?rt*.txt", ".txt"},
      {"re?", ""},         // a run with "?" is no text of its own
      {"*.txt;*.jpg", ""}, // one of two masks
      {"*", ""},
      {"*.*", ""},
      {"", ""},
      {"*caf\xC3\xA9*", ""},  // beyond ASCII
      {"\xE2\x84\xAA*", "k"}, // the Kelvin sign folds to k
  };
  for (const auto& [mask, required] : cases)
    EXPECT_EQ(TFileMask(mask).RequiredAsciiText(), required) << mask;
}

TEST(FileMask, TheRequiredTextDecidesOnlyForOneRunBetweenStars) {
  const std::pair<std::string, bool> cases[] = {
      {"*report*", true},
      {"**REPORT**", true},
      {"*\xE2\x84\xAA*", true}, // the Kelvin sign folds to k, and k is the text
      {"*rep?rt*", false},      // "?" is a character the text does not say
      {"report*", false},       // the text must also stand first
      {"*report", false},
      {"*rep*rt*", false}, // two runs
      {"*report*;*photo*", false},
      {"*report*.", false}, // the trailing dot also says something of dots
      {"*caf\xC3\xA9*", false},
      {"*", false},
      {"", false},
  };
  for (const auto& [mask, decides] : cases)
    EXPECT_EQ(TFileMask(mask).RequiredTextDecides(), decides) << mask;
  // Spaces kept: they are part of the text.
  TFileMaskRules keep;
  keep.KeepSpaces = true;
  EXPECT_TRUE(TFileMask("* a b *", keep).RequiredTextDecides());
  EXPECT_TRUE(TFileMask("* a b *", keep).Matches("x A B y"));
}

TEST(FileMask, OneMaskServesSeveralThreadsAtOnce) {
  const TFileMask mask("*.txt;\xC3\xA4*;*.");
  const std::vector<std::pair<std::string, bool>> names = {
      {"a.txt", true}, {"\xC3\x84pfel.doc", true}, {"README", true}, {"x.pdf", false}};
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i)
        for (const auto& [name, expected] : names)
          if (mask.Matches(name) != expected)
            ++failures[t];
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
} // namespace norvane
