// Tests of the shared text routines: placeholder formatting, splitting,
// quoting, case-insensitive search and replace, regular expressions and the
// case-insensitive key comparer.
#include "foundation/StringUtils.h"

#include "foundation/DateUtils.h"
#include "foundation/detail/LegacyScrambler.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unordered_map>

namespace norvane {
namespace {

// ---------------------------------------------------------------------------
// Placeholder formatting

TEST(StringUtilsPlaceholders, EscapesBecomeControlCharactersAndPercentSurvives) {
  EXPECT_EQ(FormatPlaceholders1("100% of {0}", "x"), "100% of x");
  // The letter after the backslash counts in either case, so \n and \N both become a line feed.
  // Escapes are decoded in the template; the values are put in as they are.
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
  // The number picks the value, so placeholders may come in any order and repeat: {1} gives "b",
  // {0} gives "a" and {1} gives "b" again.
  EXPECT_EQ(FormatPlaceholders2("{1}{0}{1}", "a", "b"), "bab");
}

TEST(StringUtilsPlaceholders, PlaceholderWithoutValueStaysAsWritten) {
  // Three values serve the indexes 0 to 2. {10} must not be read as {1} with a zero behind it, and
  // the brace left open at the end must not make the scan run past the text.
  EXPECT_EQ(FormatPlaceholders3("{0} {1} {2} {3} {9} {10} {x} {", "a", "b", "c"),
            "a b c {3} {9} {10} {x} {");
  EXPECT_EQ(FormatPlaceholders1("", "a"), "");
  EXPECT_EQ(FormatPlaceholders1("no placeholders", "a"), "no placeholders");
}

TEST(StringUtilsPlaceholders, OneToNineValuesAreServedAndOtherCountsRaise) {
  const std::vector<std::string_view> nine{"0", "1", "2", "3", "4", "5", "6", "7", "8"};
  // With nine values the last index is 8. {9} has no value and stays, which also shows that a
  // count of nine is still accepted.
  EXPECT_EQ(FormatPlaceholdersArray("{8}{0}{9}", nine), "80{9}");
  const TStringList ten{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  try {
    FormatPlaceholdersArray("{9}", ten);
    FAIL() << "ten values accepted";
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "Only 1 - 9 placeholders are supported.");
  }
  // The number of values is checked whether or not the template has placeholders: "x" needs no
  // value at all, and an empty list still raises.
  EXPECT_THROW(FormatPlaceholdersArray("x", TStringList{}), ENotSupportedException);
}

TEST(StringUtilsPlaceholders, IntegerFormsWriteDecimalNumbers) {
  EXPECT_EQ(FormatPlaceholdersInt("Are you sure you want to {0} these {1} items?", "delete", 3),
            "Are you sure you want to delete these 3 items?");
  // The smallest 64-bit number has to be computed, because the minus sign is no part of a literal
  // and 9223372036854775808 alone does not fit in a long long.
  EXPECT_EQ(FormatPlaceholdersInt1("{0}", -9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(FormatPlaceholdersInt2("{1}-{0}", 1, 2), "2-1");
  EXPECT_EQ(FormatPlaceholders("{0} ({1}, {2})", std::string("p"), 42u, "q"), "p (42, q)");
}


// ---------------------------------------------------------------------------
// Text that is not valid UTF-8 or is cut in the middle of a character: every
// routine keeps its bytes and stays inside the text (AddressSanitizer checks).

TEST(StringUtilsBadInput, BrokenSequencesAreKeptByteForByteEverywhere) {
  // Each text is joined below with valid characters. A cut sequence must not take the first byte
  // of its neighbour with it: C3 followed by an umlaut C3 84 is one loose byte and one whole
  // character. The last entry is long enough to show a routine that recurses or slows down badly
  // on loose bytes.
  const std::string inputs[] = {
      std::string(),  std::string("\xc3"),         std::string("\xe2\x82"),
      "\xf0\x9f\x98", "\xc0\xaf",                  "\xed\xa0\x80" /* surrogate (WTF-8) */,
      "\xf8\x88\x80\x80\x80", "\xff\xfe\xfd",      std::string("a\0b", 3),
      "\xf4\x90\x80\x80" /* above U+10FFFF */,     std::string(100000, '\x80'),
  };
  for (const std::string& text : inputs) {
    SCOPED_TRACE(::testing::PrintToString(text.substr(0, 8)));
    EXPECT_LE(CharCount(text), text.size());
    EXPECT_TRUE(SameText(text, text));
    EXPECT_TRUE(SameText(text, UpperCase(text)));
    EXPECT_EQ(HashTextIgnoreCase(text), HashTextIgnoreCase(LowerCase(text)));
    EXPECT_EQ(ExcludeTrailingText(text + "ÄB", "äb"), text);
    EXPECT_EQ(ExcludeLeadingText("ÄB" + text, "äb"), text);
    // The search ignores case, so the "K" added at the end is found and the broken bytes in front
    // of it are copied unchanged.
    EXPECT_EQ(StringReplace(text + "K", "k", "x", rfReplaceAll | rfIgnoreCase), text + "x");
    EXPECT_EQ(CharCount(TruncateWithEllipsis(text + "abcdef", 3, false, U'…')), 3u);
    EXPECT_EQ(CharCount(TruncateWithEllipsis(text + "abcdef", 3, true, U'…')), 3u);
    if (!text.empty()) {
      EXPECT_EQ(UnquoteString(QuoteString(text, U'"'), U'"'), text);
    }
    // None of the inputs contains a comma or a quote, so splitting gives at most one item and
    // joining gives the text back. The empty text gives no item, which joins to an empty text
    // again.
    EXPECT_EQ(JoinStrings(SplitQuoted(text, U',', U'"', 0), ","), text);
    EXPECT_EQ(RemoveCharsOf(text, "x"), text);
    EXPECT_NO_THROW(MatchesRegEx("^.*$", text));
    int64_t length = 0;
    // The position is a one-based byte offset, so the "z" after the text is at its size plus one,
    // even where those bytes form no characters.
    EXPECT_EQ(RegExFirstMatch("z", text + "z", length), static_cast<int64_t>(text.size()) + 1);
    EXPECT_EQ(RegExReplace(text + "z", "Z", "y", false, false), text + "y");
    double value = 0;
    std::string unit;
    EXPECT_FALSE(ParseNumberWithUnit(text, value, unit, TFormatSettings::Invariant()));
    EXPECT_FALSE(TryParseDateText(text, value, TFormatSettings::Invariant()));
    // None of the inputs starts with two hex digits, so the decoding stops before it has its first
    // byte.
    EXPECT_EQ(UnscrambleFromHex(text, 1), "");
  }
}

// ---------------------------------------------------------------------------
// Splitting and joining

TEST(StringUtilsSplit, QuotedItemsKeepDelimitersAndFlagsDecideQuotesAndEmptyItems) {
  const std::string text = "a,\"b,c\",,d";
  EXPECT_EQ(SplitQuoted(text, U',', U'"', 0), (TStringList{"a", "b,c", "", "d"}));
  EXPECT_EQ(SplitQuoted(text, U',', U'"', cSplitSkipEmpty), (TStringList{"a", "b,c", "d"}));
  EXPECT_EQ(SplitQuoted(text, U',', U'"', cSplitKeepQuotes | cSplitTrim),
            (TStringList{"a", "\"b,c\"", "", "d"}));
}

TEST(StringUtilsSplit, EdgeCasesOfQuotesAndDelimiters) {
  struct Case {
    std::string text;
    unsigned flags;
    TStringList expected;
  };
  // An empty text gives no item, but a single comma gives two, because a delimiter always has an
  // item on both sides. A quote behind a blank still shields the comma inside it; the quote itself
  // is removed only when cSplitTrim has taken the blank away first.
  const Case cases[] = {
      {"", 0, {}},
      {"a,", 0, {"a", ""}},
      {"a,", cSplitSkipEmpty, {"a"}},
      {",", 0, {"", ""}},
      {"\"x\"\"y\",z", 0, {"x\"y", "z"}},             // doubled quote stands for one
      {"\"open,never closed", 0, {"open,never closed"}}, // unclosed quote runs to the end
      {"\"ab\"cd,e", 0, {"abcd", "e"}},                // text after the closing quote is kept
      {" \"b,c\" ,d", cSplitTrim, {"b,c", "d"}},       // quote after blanks: unquoted once trimmed
      {" \"b,c\" ,d", 0, {" \"b,c\" ", "d"}},
      {"x\"1,2\"y,z", 0, {"x\"1,2\"y", "z"}},          // quoted part inside an item
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitQuoted(c.text, U',', U'"', c.flags), c.expected) << c.text;
  }
}

TEST(StringUtilsSplit, NonAsciiDelimiterAndQuote) {
  EXPECT_EQ(SplitQuoted("ä§«b§c»§d", U'§', U'«', 0), (TStringList{"ä", "b§c»§d"}))
      << "» does not close «: the quoted item runs to the end";
  EXPECT_EQ(SplitQuoted("ä§«b§c«§d", U'§', U'«', 0), (TStringList{"ä", "b§c", "d"}));
  TStringList list{"old"};
  // The old entry is gone afterwards: this call replaces the content of the list, while
  // AddSplitToList appends to it.
  SplitQuotedToList("1;2", list, U';', U'"', 0);
  EXPECT_EQ(list, (TStringList{"1", "2"}));
}

TEST(StringUtilsSplit, AddSplitToListTrimsAndSkipsEmptyItemsByFlag) {
  EXPECT_EQ(SplitToList(" a ; ; b ;", ";", true), (TStringList{"a", "b"}));
  // The items are trimmed with either value of the flag. Even when empty items are kept, the
  // delimiter at the end adds none, unlike SplitQuoted, where "a," gives a second, empty item.
  EXPECT_EQ(SplitToList(" a ; ; b ;", ";", false), (TStringList{"a", "", "b"}));
  EXPECT_EQ(SplitToList("a--b", "--", false), (TStringList{"a", "b"}));
  EXPECT_EQ(SplitToList(" a;b ", "", false), (TStringList{"a;b"}));
  TStringList list{"keep"};
  AddSplitToList("x", list, ";", false);
  EXPECT_EQ(list, (TStringList{"keep", "x"}));
}

TEST(StringUtilsSplit, JoiningDropsLeadingEmptyItemsAndQuotesEveryItem) {
  // A separator is written only once there is something before it. The empty first item therefore
  // leaves no trace, while the one in the middle gives two separators in a row. JoinListQuoted
  // keeps the place of empty items.
  EXPECT_EQ(JoinStrings({"", "a", "", "b"}, ","), "a,,b");
  EXPECT_EQ(JoinStrings({}, ","), "");
  EXPECT_EQ(JoinListQuoted({"a", "", "b"}, ";", "'"), "'a';'';'b'");
  EXPECT_EQ(JoinListQuoted({}, ";", "'"), "");
  TStringList list;
  AddStringsToList(list, std::vector<std::string_view>{"x", "y"});
  EXPECT_EQ(list, (TStringList{"x", "y"}));
}

TEST(StringUtilsSplit, ConcatWithSeparatorAddsTheSeparatorOnlyWhenMissing) {
  EXPECT_EQ(ConcatWithSeparator("C:\\", "x", "\\"), "C:\\x");
  EXPECT_EQ(ConcatWithSeparator("C:", "x", "\\"), "C:\\x");
  // The separator may already be at the end of the first text or at the start of the second; in
  // both cases none is added. If one of the texts is empty, the other comes back alone.
  EXPECT_EQ(ConcatWithSeparator("C:", "\\x", "\\"), "C:\\x");
  EXPECT_EQ(ConcatWithSeparator("", "x", "\\"), "x");
  EXPECT_EQ(ConcatWithSeparator("a", "", "\\"), "a");
  EXPECT_EQ(ConcatWithSeparator("a", "AND b", "and "), "aAND b"); // second's start ignores case
}

// ---------------------------------------------------------------------------
// Quoting, prefixes and suffixes

TEST(StringUtilsQuoting, QuoteAndUnquoteRespectTheThreeCharacterRule) {
  EXPECT_EQ(QuoteString("", U'"'), "");
  EXPECT_EQ(QuoteString("a", U'"'), "\"a\"");
  EXPECT_EQ(QuoteString("\"a\"", U'"'), "\"a\"");
  // A text counts as quoted from three characters on. Two quote characters are therefore ordinary
  // content and get quotes of their own, and UnquoteString below leaves them as they are.
  EXPECT_EQ(QuoteString("\"\"", U'"'), "\"\"\"\""); // two characters never count as enclosed
  EXPECT_EQ(UnquoteString("\"a\"", U'"'), "a");
  EXPECT_EQ(UnquoteString("\"\"", U'"'), "\"\"");
  EXPECT_EQ(UnquoteString("«ä»", U'«'), "«ä»");
  EXPECT_EQ(UnquoteString("«ä«", U'«'), "ä");
  EXPECT_TRUE(IsEnclosedIn("%%x%%", "%%"));
  EXPECT_TRUE(IsEnclosedIn("ABxab", "ab"));
  EXPECT_FALSE(IsEnclosedIn("ab", "a"));
}

TEST(StringUtilsQuoting, StartsAndEndsWithTextCompareWholeCharactersIgnoringCase) {
  struct Case {
    std::string Text;
    std::string Part;
    bool Starts;
    bool Ends;
  } cases[] = {
      {"Report.TXT", ".txt", false, true},
      {"report.txt", "REPORT", true, false},
      {"abc", "", true, true},
      {"", "a", false, false},
      {"ab", "abc", false, false},
      {"Fußball", "BALL", false, true},
      {"\u00C9t\u00E9", "\u00C9T\u00C9", true, true}, // two-byte characters
      {"x\u212A", "k", false, true},                     // Kelvin sign folds to k
      {"\u212Ax", "K", true, false},
      {"a\xC3\xA9", "\xA9", false, false}, // a byte inside a character is no suffix
      {"a\xFF", "\xFF", false, true},       // an undecodable byte matches itself
      {"\xC3", "\xC3", true, true},         // a cut character matches itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text + " / " + c.Part);
    // The matching part can have another byte length than Part: the Kelvin sign takes three bytes
    // and "k" one. Comparing the last Part.size() bytes would miss it, and it would also accept A9
    // out of the middle of a character.
    EXPECT_EQ(StartsWithText(c.Text, c.Part), c.Starts);
    EXPECT_EQ(EndsWithText(c.Text, c.Part), c.Ends);
  }
}

TEST(StringUtilsQuoting, IncludeAndExcludeOfCharactersAndTexts) {
  EXPECT_EQ(IncludeLeadingChar("", U'/'), "");
  EXPECT_EQ(IncludeLeadingChar("a", U'/'), "/a");
  EXPECT_EQ(IncludeLeadingChar("/a", U'/'), "/a");
  EXPECT_EQ(IncludeTrailingChar("a", U'ä'), "aä");
  EXPECT_EQ(IncludeTrailingChar("aä", U'ä'), "aä");
  // One call removes one character, so "//a" keeps a slash. An empty text gets no leading
  // character, which keeps an empty path from turning into "/".
  EXPECT_EQ(ExcludeLeadingChar("//a", U'/'), "/a");
  EXPECT_EQ(ExcludeTrailingChar("aää", U'ä'), "aä");
  EXPECT_EQ(IncludeLeadingText("x", "PRE-"), "PRE-x");
  EXPECT_EQ(IncludeLeadingText("pre-x", "PRE-"), "pre-x");
  EXPECT_EQ(IncludeLeadingText("", "PRE-"), "");
  EXPECT_EQ(IncludeTrailingText("file.TXT", ".txt"), "file.TXT");
  EXPECT_EQ(IncludeTrailingText("file", ".txt"), "file.txt");
  EXPECT_EQ(ExcludeLeadingText("ÄBc", "äb"), "c");
  EXPECT_EQ(ExcludeTrailingText("abÖL", "öl"), "ab");
  EXPECT_EQ(ExcludeTrailingText("ab", "abc"), "ab");
  // The Kelvin sign folds to "k" but takes three bytes: the cut must follow the text.
  EXPECT_EQ(ExcludeLeadingText("\u212Ax", "k"), "x");
  EXPECT_EQ(ExcludeTrailingText("x\u212A", "k"), "x");
  EXPECT_EQ(ExcludeLeadingTextAll("abABabc", "ab"), "c");
  EXPECT_EQ(ExcludeLeadingTextAll("abc", ""), "abc");
  // The All forms repeat the cut until nothing matches. The leading one ignores case and takes
  // both "ab" and "AB", while the trailing one compares exactly and stops at "A".
  EXPECT_EQ(ExcludeTrailingTextAll("x//", "/"), "x");
  EXPECT_EQ(ExcludeTrailingTextAll("xAa", "a"), "xA"); // case-sensitive
  EXPECT_EQ(ExcludeTrailingTextAll("abc", ""), "abc"); // would never stop
}

TEST(StringUtilsQuoting, CaptionPaddingAndTruncationCountCharacters) {
  // The ampersand is dropped, the underscore becomes a blank, and the whole run of dots at the end
  // goes, not just three of them.
  EXPECT_EQ(CaptionToPlainText("&Save_as......"), "Save as");
  EXPECT_EQ(PadText("ä", 3, true, U'0'), "00ä");
  EXPECT_EQ(PadText("ä", 3, false, U'·'), "ä··");
  EXPECT_EQ(PadText("abc", 2, true, U' '), "abc");
  EXPECT_EQ(TruncateWithEllipsis("äbcdef", 0, false, U'…'), "");
  // The limit includes the ellipsis: 4 leaves room for three characters of the text. Counting
  // bytes would cut earlier here, as the umlaut takes two. A text of exactly the limit is left
  // whole, as the last check shows.
  EXPECT_EQ(TruncateWithEllipsis("äbcdef", 4, false, U'…'), "äbc…");
  EXPECT_EQ(TruncateWithEllipsis("abcdeé", 4, true, U'…'), "…deé");
  EXPECT_EQ(TruncateWithEllipsis("äbc", 3, true, U'…'), "äbc");
}

// ---------------------------------------------------------------------------
// Case-insensitive basics

TEST(StringUtilsCase, FoldingCoversNonAsciiAndKeepsInvalidBytes) {
  EXPECT_TRUE(SameText("ÄÖÜ Éé", "äöü éÉ"));
  EXPECT_TRUE(SameText("ΣΊΣΥΦΟΣ", "σίσυφοσ"));
  EXPECT_TRUE(SameText("\u212A", "k"));
  EXPECT_FALSE(SameText("a", "ab"));
  // Bytes that decode to nothing are compared by value. If they were all mapped to one replacement
  // character, two different broken texts would count as equal and could share one key.
  EXPECT_FALSE(SameText("\xff", "\xfe"));
  EXPECT_TRUE(SameText("\xff" "A", "\xff" "a"));
  EXPECT_FALSE(SameText("\xc3", "\xc3\xa4")); // a cut sequence is not the whole character
  EXPECT_LT(CompareText("apple", "BANANA"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_EQ(UpperCase("grün ä \xff"), "GRÜN Ä \xff");
  EXPECT_EQ(LowerCase("ÀÉÎ Q"), "àéî q");
  // The text has 11 bytes: 1, 2, 3 and 4 for the characters and 1 for FF, which counts as a
  // character of its own.
  EXPECT_EQ(CharCount("aä€😀\xff"), 5u);
}

TEST(StringUtilsCase, FindTextReturnsByteOffsetsOfTheOriginalText) {
  EXPECT_EQ(FindText("xxÄbC", "äB"), 2u);
  // The search starts at offset 2, so the "X" at 1 is passed over. The result still counts from
  // the start of the text, not from the start of the search.
  EXPECT_EQ(FindText("aXbx", "x", 2), 3u);
  EXPECT_EQ(FindText("abc", ""), std::string::npos);
  EXPECT_EQ(FindText("abc", "abcd"), std::string::npos);
  EXPECT_EQ(FindText("é\u212A", "k"), 2u);
}

TEST(StringUtilsCase, HashAgreesWithEqualityIgnoringCase) {
  const std::pair<std::string, std::string> equal[] = {
      {"Setting", "SETTING"}, {"Größe", "GRÖSSE"}, {"", ""}, {"\xff" "A", "\xff" "a"}};
  for (const auto& [a, b] : equal) {
    // Equal texts must have equal hashes, but nothing is demanded of texts that differ. The guard
    // leaves open whether the sharp s equals "SS", and requires the hashes to follow whatever
    // SameText decides.
    if (SameText(a, b)) {
      EXPECT_EQ(HashTextIgnoreCase(a), HashTextIgnoreCase(b)) << a;
    }
  }
  EXPECT_NE(HashTextIgnoreCase("ab"), HashTextIgnoreCase("ba"));
  std::unordered_map<std::string, int, TIStringHash, TIStringEqual> map;
  map["Name"] = 1;
  // The second key equals the first when case is ignored, so this overwrites the value and adds no
  // entry. That needs the hash and the equality to fold in the same way.
  map["NAME"] = 2;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map["name"], 2);
}

// ---------------------------------------------------------------------------
// Searching and tests

TEST(StringUtilsSearch, PositionsAreOneBasedByteOffsets) {
  EXPECT_EQ(LastPos("abab", "ab"), 3u);
  EXPECT_EQ(LastPos("aaa", "aa"), 2u); // overlapping
  EXPECT_EQ(LastPos("abc", "x"), 0u);
  EXPECT_EQ(LastPos("abc", ""), 0u);
  EXPECT_EQ(PosIgnoreCase("xAbAB", "ab"), 2u);
  // The start is one-based too: from 3 the search sees "bAB" and finds position 4. A start of 0 or
  // one behind the text gives 0, the value for not found.
  EXPECT_EQ(PosIgnoreCase("xAbAB", "ab", 3), 4u);
  EXPECT_EQ(PosIgnoreCase("xAb", "ab", 0), 0u);
  EXPECT_EQ(PosIgnoreCase("xAb", "ab", 4), 0u);
  EXPECT_EQ(PosIgnoreCase("Äb", "äb"), 0u) << "only ASCII letters are upper-cased";
}

TEST(StringUtilsSearch, ExtractAfterAndLeftOfNthOccurrence) {
  EXPECT_EQ(ExtractAfter("a\\b\\c", "\\"), "c");
  EXPECT_EQ(ExtractAfter("abc", "\\"), "abc") << "a missing part gives the whole text";
  EXPECT_EQ(ExtractAfter("abc", "xyz"), "abc");
  EXPECT_EQ(ExtractAfter("abc", ""), "abc");
  EXPECT_EQ(ExtractAfter("abc\\", "\\"), "");
  EXPECT_EQ(LeftOfNthOccurrence("a.b.c", ".", 1), "a");
  EXPECT_EQ(LeftOfNthOccurrence("a.b.c", ".", 2), "a.b");
  EXPECT_EQ(LeftOfNthOccurrence("a.b.c", ".", 3), "a.b.c");
  // The first "aa" is at position 1 and the next search begins at 2, where it matches again, so
  // the text left of it is "a". CountSubstring below goes on behind each hit instead and finds
  // two, not three, in the same text.
  EXPECT_EQ(LeftOfNthOccurrence("aaaa", "aa", 2), "a"); // each search one character on
  EXPECT_EQ(LeftOfNthOccurrence("ä.ä.", ".", 2), "ä.ä");
}

TEST(StringUtilsSearch, CharacterSetsWildcardsAndCounts) {
  EXPECT_TRUE(ContainsSubstring("Hello", "ELL", true));
  EXPECT_FALSE(ContainsSubstring("Hello", "ELL", false));
  EXPECT_FALSE(ContainsSubstring("Hello", "", false));
  EXPECT_TRUE(ContainsChar("aäb", U'ä'));
  EXPECT_FALSE(ContainsChar("a\xc3", U'ä'));
  EXPECT_TRUE(ContainsAnyChar("xyä", "bä"));
  EXPECT_FALSE(ContainsAnyChar("", "abc"));
  EXPECT_TRUE(ContainsOnlyChars("0110", "01"));
  EXPECT_FALSE(ContainsOnlyChars("012", "01"));
  // An empty text has no character outside the set, yet the answer is false. Callers can take true
  // to mean that there is at least one character and all of them belong to the set.
  EXPECT_FALSE(ContainsOnlyChars("", "01"));
  EXPECT_FALSE(ContainsOnlyChars("0", ""));
  EXPECT_TRUE(ContainsWildcards("a?b"));
  EXPECT_FALSE(ContainsWildcards("ab"));
  EXPECT_TRUE(StartsWithWildcard("*x"));
  EXPECT_FALSE(StartsWithWildcard(""));
  EXPECT_EQ(CutAtFirstWildcard("ab?c*d"), "ab");
  EXPECT_EQ(CutAtFirstWildcard("abc"), "abc");
  // The backslash has to stand directly before a slash or another backslash. In "a\\b/" a letter
  // comes between them, so nothing is escaped.
  EXPECT_TRUE(HasEscapedSeparator("a\\/b"));
  EXPECT_TRUE(HasEscapedSeparator("a\\\\b"));
  EXPECT_FALSE(HasEscapedSeparator("a\\b/"));
  EXPECT_EQ(CountChar("ääa", U'ä'), 2u);
  EXPECT_EQ(CountSubstring("aaaa", "aa"), 2u);
  EXPECT_EQ(CountSubstring("aaaa", ""), 0u);
}

TEST(StringUtilsSearch, FormatTemplatesNeedABlankOrQuotesAfterTheSpecifier) {
  const std::pair<const char*, bool> cases[] = {
      {"editor %s +1", true}, {"tool \"%d\"", true}, {"x %S y", true}, {"editor %s", false},
      {"100%", false},        {"%sx", false},        {"\"%s", false},  {"", false},
  };
  // The character after the specifier decides. In "editor %s" there is none, and in the case with
  // only an opening quote there is none either, so both are ordinary texts.
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsFormatTemplate(text), expected) << text;
}

TEST(StringUtilsSearch, SameStringFlagsAndWideTexts) {
  EXPECT_TRUE(SameString("Ab", "aB", true));
  EXPECT_FALSE(SameString("Ab", "aB", false));
  EXPECT_TRUE(SameStringWithFlags("\"Ab\"", "aB", cSameIgnoreCase | cSameUnquote));
  // Without cSameUnquote the quotes are part of the text. With it they are taken off before the
  // comparison, and case is ignored only if its own flag is set as well.
  EXPECT_FALSE(SameStringWithFlags("\"Ab\"", "Ab", cSameIgnoreCase));
  EXPECT_TRUE(SameStringWithFlags("\"Ab\"", "Ab", cSameUnquote));
  EXPECT_TRUE(SameWideString(L"äb€", "äb€"));
  EXPECT_FALSE(SameWideString(L"äb", "äB"));
  EXPECT_TRUE(StartsWithWide(L"äb€", "äb"));
  EXPECT_FALSE(StartsWithWide(L"ä", "äb"));
}

TEST(StringUtilsSearch, WordDelimitersOfTheNarrowAndWideSets) {
  for (const char32_t c : {U'\0', U'\t', U'\n', U'\r', U' '}) {
    EXPECT_TRUE(IsWordDelimiter(c, false)) << static_cast<int>(c);
    EXPECT_TRUE(IsWordDelimiter(c, true)) << static_cast<int>(c);
  }
  for (const char c : std::string_view("!\"#$%&'()*,-./:;<>?@[\\]^_`{|}~")) {
    EXPECT_TRUE(IsWordDelimiter(static_cast<char32_t>(c), true)) << c;
    EXPECT_FALSE(IsWordDelimiter(static_cast<char32_t>(c), false)) << c;
  }
  // Plus and equals are the ASCII signs left out of the list above. The no-break space, the dash
  // and the wide blank separate words for a reader, but the wide set holds ASCII characters only.
  for (const char32_t c : {U'+', U'=', U'a', U'0', U'\u00A0', U'\u00BF', U'\u2014', U'\u3000'}) {
    EXPECT_FALSE(IsWordDelimiter(c, true)) << static_cast<uint32_t>(c);
  }
}

// ---------------------------------------------------------------------------
// Replacing

TEST(StringUtilsReplace, ReplacePairsReplacesExactlyCountPairsAndRefusesMore) {
  const TStringList oldTexts{"a", "b"};
  const TStringList newTexts{"1", "2"};
  std::string text = "AaBbc";
  ReplacePairsInPlace(text, oldTexts, 2, newTexts);
  EXPECT_EQ(text, "1122c");
  text = "ab";
  ReplacePairsInPlace(text, oldTexts, 1, newTexts);
  EXPECT_EQ(text, "1b");
  text = "ab";
  EXPECT_THROW(ReplacePairsInPlace(text, oldTexts, 3, newTexts), EArgumentOutOfRangeException);
  EXPECT_THROW(ReplacePairsInPlace(text, oldTexts, 2, TStringList{"1"}),
               EArgumentOutOfRangeException);
  // The counts must be checked before the first replacement. Otherwise "ab" could already have
  // become "1b" when the call fails on the missing second text.
  EXPECT_EQ(text, "ab") << "a refused call changes nothing";
}

TEST(StringUtilsReplace, ReplacingIgnoresCaseFollowsTheTextsBytesAndNeverRescans) {
  std::string text = "ÄRGER ärger";
  ReplaceTextInPlace(text, "äRg", "x");
  EXPECT_EQ(text, "xER xer");
  text = "\u212Ailo";
  ReplaceTextInPlace(text, "k", "K");
  EXPECT_EQ(text, "Kilo");
  text = "aa";
  // Each replacement contains the text searched for. The search has to go on behind the inserted
  // text, or it would find its own result again and never end.
  ReplaceTextInPlace(text, "a", "aa");
  EXPECT_EQ(text, "aaaa");
  text = "abc";
  ReplaceTextInPlace(text, "", "x");
  EXPECT_EQ(text, "abc");
  text = "one two three";
  ReplaceAllInPlace(text, {"ONE", "three"}, "#");
  EXPECT_EQ(text, "# two #");
  // Flag 0 means the first occurrence with exact case. rfReplaceAll alone keeps the exact
  // comparison, so the capital "A" in the next line stays.
  EXPECT_EQ(StringReplace("aXa", "a", "b", 0), "bXa");
  EXPECT_EQ(StringReplace("aXA", "a", "b", rfReplaceAll), "bXA");
  EXPECT_EQ(DeleteAllOccurrences("aXAx", "x", rfReplaceAll | rfIgnoreCase), "aA");
  EXPECT_EQ(ReplaceCharsOf("a-b_C", "-_c", "."), "a.b..");
  EXPECT_EQ(RemoveCharsOf("ä-b_c", "-_ä"), "bc");
  EXPECT_EQ(DoubleChar("a'b'ä", U'\''), "a''b''ä");
  EXPECT_EQ(DoubleChar("äöä", U'ä'), "ääöää");
}

TEST(StringUtilsReplace, InvisibleCharactersAreAllReplaced) {
  // FDD0 and FDEF are the two ends of a range that is replaced; FDCF is the character just below
  // it and has to survive. The control character 05 belongs to the replaced ones as well.
  std::string text = "a\u200Eb\u200Fc\uFDD0d\uFDEFe\uFFFEf\uFFFFg\x05h\uFDCFi";
  EXPECT_EQ(ReplaceInvisibleChars(text, "_"), "a_b_c_d_e_f_g_h\uFDCFi");
  EXPECT_EQ(ReplaceInvisibleChars("plain", "_"), "plain");
}

TEST(StringUtilsReplace, NormalizeLineBreaksCollapsesOneEmptyLine) {
  // CR LF counts as one break. Two breaks in a row then shrink to one mark, in a single pass:
  // three breaks give three marks, the first two become one, the third stays, and "a||b" is left.
  const std::pair<const char*, const char*> cases[] = {
      {"a\r\nb", "a|b"}, {"a\rb\nc", "a|b|c"}, {"a\n\nb", "a|b"}, {"a\r\n\r\nb", "a|b"},
      {"a\n\n\nb", "a||b"}, {"", ""}, {"none", "none"}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(NormalizeLineBreaks(text, U'|'), expected) << text;
  }
  EXPECT_EQ(NormalizeLineBreaks("a\r\nb\nc", U'\0'), "abc");
}

TEST(StringUtilsReplace, WildcardMaskMatchesTheSameTextsAsARegularExpression) {
  // WildcardToRegEx adds no anchors, so a caller who wants the whole name to match puts them on.
  // The parentheses are escaped; as a group they would let "a1.txt" match.
  const std::string pattern = "^" + WildcardToRegEx("a*(1).t?t") + "$";
  EXPECT_EQ(WildcardToRegEx("a*b?.c/d"), "a.*b.\\.c\\/d");
  EXPECT_EQ(WildcardToRegEx("x\r\ny"), "x\\r\\ny");
  EXPECT_TRUE(MatchesRegEx(pattern, "a-long-name(1).txt"));
  EXPECT_TRUE(MatchesRegEx(pattern, "A(1).TXT"));
  EXPECT_FALSE(MatchesRegEx(pattern, "a(1)xtxt"));
  EXPECT_FALSE(MatchesRegEx(pattern, "a1.txt"));
}

TEST(StringUtilsReplace, EscapedCharacterClassMatchesExactlyItsMembers) {
  std::bitset<256> set;
  for (const unsigned char c : std::string_view("\r\n\t/[\\]^-+a")) set.set(c);
  set.set(0xE9);
  const std::string cls = EscapeControlChars(set);
  // The members come in ascending order of their codes, and E9 is written as the UTF-8 character
  // with that number. The hyphen needs its backslash: left bare between plus and slash it would
  // form a range that also takes in the comma and the dot.
  EXPECT_EQ(cls, "[\\t\\n\\r+\\-\\/\\[\\\\\\]\\^aé]");
  for (unsigned c = 1; c < 128; ++c) {
    const std::string one(1, static_cast<char>(c));
    // Replacing a one-character text with nothing leaves it empty exactly when the class matches
    // that character. This checks each ASCII character except null against the set, members and
    // others alike.
    EXPECT_EQ(RegExReplace(one, cls, "", false, true).empty(), set.test(c)) << c;
  }
  EXPECT_EQ(RegExReplace("xéy", cls, "", false, true), "xy");
  EXPECT_EQ(EscapeControlChars({}), "[]");
}

// ---------------------------------------------------------------------------
// Regular expressions

TEST(StringUtilsRegEx, FirstMatchReportsTheOffsetOfThisMatch) {
  int64_t length = 0;
  // The first "b" at position 2 is not at the end, so the result has to be that of the real match,
  // 4. Searching for the matched text "b" afterwards would report 2.
  EXPECT_EQ(RegExFirstMatch("b$", "abab", length), 4);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(RegExFirstMatch("B+", "abbbc", length), 2);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(RegExFirstMatch("b", "äb", length), 3) << "positions are byte offsets";
  EXPECT_EQ(RegExFirstMatch("x", "abab", length), -1);
  EXPECT_EQ(length, -1);
  // The pattern matches nothing at all, yet it matches: position 1 with length 0. A failed search
  // gives -1 for both, so the position tells the two apart, not a length of 0.
  EXPECT_EQ(RegExFirstMatch("x*", "ab", length), 1);
  EXPECT_EQ(length, 0);
}

TEST(StringUtilsRegEx, MatchingIgnoresCaseUsesUnicodeAndAcceptsInvalidSubjects) {
  EXPECT_TRUE(MatchesRegEx("ÄRGER", "das ärger"));
  EXPECT_TRUE(MatchesRegEx("^\\w+$", "Größe"));
  EXPECT_TRUE(MatchesRegEx("b", "a\xff" "b"));
  EXPECT_FALSE(MatchesRegEx("^a.b$", "a\xff" "b")) << "an invalid byte is no character";
  EXPECT_TRUE(MatchesRegEx("", ""));
  EXPECT_EQ(RegExGroupValue("(\\d+)-(\\d+)", "x 12-345 y", 2), "345");
  EXPECT_EQ(RegExGroupValue("(\\d+)-(\\d+)", "x 12-345 y", 0), "12-345");
  EXPECT_EQ(RegExGroupValue("(\\d+)-(\\d+)", "x 12-345 y", 3), "");
  // Three cases give an empty text: a group number the pattern does not have, a group that took no
  // part in the match, and no match at all. The caller cannot tell them from a group that matched
  // nothing.
  EXPECT_EQ(RegExGroupValue("(a)|(b)", "b", 1), "");
  EXPECT_EQ(RegExGroupValue("(\\d+)", "none", 1), "");
}

TEST(StringUtilsRegEx, InvalidPatternRaisesWithTheEnginesMessage) {
  int64_t length = 0;
  // The list has an open group, an open class, a repeat count with its bounds reversed and a byte
  // that is not UTF-8. Broken bytes are accepted in the subject, but not in the pattern.
  for (const char* pattern : {"(", "[a-", "a{2,1}", "\xff"}) {
    EXPECT_THROW(MatchesRegEx(pattern, "x"), EArgumentException) << pattern;
    EXPECT_THROW(RegExFirstMatch(pattern, "x", length), EArgumentException) << pattern;
  }
  try {
    RegExGroupValue("(ab", "ab", 0);
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_NE(std::string(e.what()).find("(ab"), std::string::npos) << e.what();
  }
}

TEST(StringUtilsRegEx, ReplaceHonoursLineAndCaseOptions) {
  EXPECT_EQ(RegExReplace("a1\nb2", "^(\\w)\\d$", "$1!", false, true), "a!\nb!")
      << "multi-line always";
  EXPECT_EQ(RegExReplace("Ab ab", "ab", "x", false, true), "Ab x");
  EXPECT_EQ(RegExReplace("Ab ab", "ab", "x", false, false), "x x");
  EXPECT_EQ(RegExReplace("a\nb", "a.b", "x", false, false), "a\nb");
  EXPECT_EQ(RegExReplace("a\nb", "a.b", "x", true, false), "x");
  // The optional group takes no part in the match and is inserted as an empty text. This differs
  // from $9 below, which names a group the pattern does not have and raises.
  EXPECT_EQ(RegExReplace("ab", "(x)?b", "[$1]", false, false), "a[]");
  const std::string large(5000, 'a');
  // The result is twice as long as the subject, so the output must be able to grow beyond a size
  // guessed from the input.
  EXPECT_EQ(RegExReplace(large, "a", "bb", false, false), std::string(10000, 'b'));
  EXPECT_THROW(RegExReplace("ab", "a", "$9", false, false), EArgumentException);
}

// ---------------------------------------------------------------------------
// Comparer

class TTrailingSlashComparer : public TConcurrentIStringComparer {
public:
  // Adds the slash when it is missing, so "A" and "A/" become one key. Case is left alone here,
  // since the base class compares and hashes the normalized keys without regard to it.
  std::string NormalizeKey(std::string_view pKey) const override {
    std::string key(pKey);
    if (!key.ends_with('/')) key += '/';
    return key;
  }
  // Hides the Instance of the base class. Without it, TTrailingSlashComparer::Instance() would
  // return the base comparer, which does not normalize, and the two classes would share one
  // object.
  static std::shared_ptr<IStringEqualityComparer> Instance() {
    return InstanceOf<TTrailingSlashComparer>();
  }
};

TEST(StringUtilsComparer, EachClassHasOneComparerAndNormalizesKeys) {
  const auto subclass = TTrailingSlashComparer::Instance();
  const auto base = TConcurrentIStringComparer::Instance();
  EXPECT_NE(subclass, base);
  EXPECT_EQ(base, TConcurrentIStringComparer::Instance());
  EXPECT_EQ(subclass, TTrailingSlashComparer::Instance());
  EXPECT_TRUE(base->Equals("Key", "KEY"));
  EXPECT_FALSE(base->Equals("a", "a/"));
  EXPECT_TRUE(subclass->Equals("A", "a/"));
  EXPECT_EQ(subclass->GetHashCode("A"), subclass->GetHashCode("a/"));
  EXPECT_EQ(base->GetHashCode("Ärger"), base->GetHashCode("äRGER"));

  // Hash and equality have to come from the same comparer. With the base comparer's hash, "Folder"
  // and "FOLDER/" could land in different buckets and never be compared. The 0 leaves the number
  // of buckets to the library.
  std::unordered_map<std::string, int, TComparerHash, TComparerEqual> byComparer(
      0, TComparerHash{subclass}, TComparerEqual{subclass});
  byComparer["Folder"] = 1;
  byComparer["FOLDER/"] = 2;
  EXPECT_EQ(byComparer.size(), 1u);
  EXPECT_EQ(byComparer.at("folder"), 2);
}

TEST(StringUtilsComparer, ConcurrentFirstRequestsGetTheSameComparer) {
  constexpr int cThreads = 8;
  std::vector<std::thread> threads;
  std::vector<IStringEqualityComparer*> seen(cThreads);
  // Holds the threads back until all of them are started, so that their calls of Instance overlap
  // as far as possible.
  std::atomic<bool> go{false};
  for (int i = 0; i < cThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      const auto comparer = TConcurrentIStringComparer::Instance();
      for (int n = 0; n < 1000; ++n) {
        // Leaving early keeps the slot null, which fails the check after the join. Each thread
        // writes a slot of its own, so the vector needs no lock.
        if (!comparer->Equals("Name", "nAME")) return;
      }
      seen[static_cast<size_t>(i)] = comparer.get();
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  for (IStringEqualityComparer* comparer : seen) {
    EXPECT_EQ(comparer, TConcurrentIStringComparer::Instance().get());
  }
}


// ---------------------------------------------------------------------------
// Numbers typed by the user

TFormatSettings GermanNumbers() {
  TFormatSettings settings;
  settings.DecimalSeparator = ",";
  settings.ThousandSeparator = ".";
  return settings;
}

TEST(StringUtilsNumbers, NumbersWithUnitsFollowTheGivenSeparators) {
  struct Case {
    std::string text;
    bool ok;
    double value;
    std::string unit;
  };
  const std::string tooManyDigits(400, '9');
  // The value is 0 whenever the result is false, but the unit may still be filled: for "12.34"
  // with a euro sign the unit has been split off before the group of two digits is refused. A dot
  // must be followed by groups of three digits, so "1.234.567" is a number and "1.5" is not.
  const Case cases[] = {
      {"1.234,5 kg", true, 1234.5, "kg"},
      {"12.34 \u20AC", false, 0, "\u20AC"}, // a group of two digits
      {"50%", true, 50, "%"},
      {"5,-", true, 5, ""},
      {"1.234.567", true, 1234567, ""},
      {"1.23.567", false, 0, ""},
      {"1.2345", false, 0, ""},
      {"1.5", false, 0, ""}, // "." groups thousands here
      {"1.234,56 $", true, 1234.56, "$"},
      {"  -3,5  ", true, -3.5, ""},
      {"+3", true, 3, ""},
      {",5", true, 0.5, ""},
      {"1e3", true, 1000, ""},
      {"12 kB", true, 12, "kB"},
      {"100 %", true, 100, "%"},
      {"12 3", false, 0, ""},
      {"", false, 0, ""},
      {"   ", false, 0, ""},
      {"abc", false, 0, ""},
      {"-", false, 0, ""},
      {"1,5,5", false, 0, ""},
      {"1e", false, 0, ""},
      {"1e99999", false, 0, ""}, // beyond a double
      {tooManyDigits, false, 0, ""},
      {"inf", false, 0, ""},
      {"nan", false, 0, ""},
      {"0x10", false, 0, ""},
      {"\u0661\u0662", false, 0, ""}, // Arabic-Indic digits are no number to convert
      {"\xff", false, 0, ""},
      {"1\xff", false, 0, ""},
      {"\"1\".234", false, 0, ""},
  };
  const TFormatSettings german = GermanNumbers();
  for (const Case& c : cases) {
    // Both variables start with values no case expects, so a call that returns false without
    // setting them would fail the checks below.
    double value = -1;
    std::string unit = "stale";
    EXPECT_EQ(ParseNumberWithUnit(c.text, value, unit, german), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    EXPECT_EQ(unit, c.unit) << c.text;
  }
}

TEST(StringUtilsNumbers, InvariantAndMultiByteSeparators) {
  const TFormatSettings invariant = TFormatSettings::Invariant();
  double value = 0;
  std::string unit;
  EXPECT_TRUE(ParseNumberWithUnit("1,234.5 kg", value, unit, invariant));
  EXPECT_DOUBLE_EQ(value, 1234.5);
  EXPECT_TRUE(ParseNumberWithUnit("0.5\u20AC", value, unit, invariant));
  EXPECT_DOUBLE_EQ(value, 0.5);
  EXPECT_EQ(unit, "\u20AC");
  EXPECT_FALSE(ParseNumberWithUnit("1,5", value, unit, invariant));
  TFormatSettings french;
  french.DecimalSeparator = ",";
  // The separator takes two bytes in UTF-8, so it has to be compared as a text and not as a single
  // char. Clearing it further down turns grouping off, and "1234,5" is still read.
  french.ThousandSeparator = "\u00A0";
  EXPECT_TRUE(ParseNumberWithUnit("1\u00A0234\u00A0567,25 m", value, unit, french));
  EXPECT_DOUBLE_EQ(value, 1234567.25);
  EXPECT_EQ(unit, "m");
  EXPECT_FALSE(ParseNumberWithUnit("1\u00A023,5", value, unit, french));
  french.ThousandSeparator.clear();
  EXPECT_TRUE(ParseNumberWithUnit("1234,5", value, unit, french));
  EXPECT_DOUBLE_EQ(value, 1234.5);
}

TEST(StringUtilsNumbers, NumberTextAcceptsUnicodeDigitsAndSeparatorsByFlag) {
  const TFormatSettings german = GermanNumbers();
  // The flag allows the separators, not a sign: "-1" fails even with it. Digits of other scripts
  // pass here although ParseNumberWithUnit refuses them, so true does not promise that the text
  // can be converted.
  const std::tuple<const char*, bool, bool> cases[] = {
      {"", true, false},          {"0123", false, true},   {"\u0661\u0662", false, true},
      {"1.234,5", true, true},    {"1.234,5", false, false}, {"12a", true, false},
      {"-1", true, false},        {"\xff", true, false},   {"1\xc3", true, false},
  };
  for (const auto& [text, allow, expected] : cases) {
    EXPECT_EQ(IsNumberText(text, allow, german), expected) << text << " " << allow;
  }
}

TEST(StringUtilsNumbers, DateTextNeedsTheSeparatorAndAPlausibleLength) {
  TFormatSettings german = GermanNumbers();
  german.DateSeparator = ".";
  german.ShortDateFormat = "dd.MM.yyyy";
  german.LongTimeFormat = "hh:nn:ss";
  german.TimeSeparator = ":";
  struct Case {
    const char* text;
    bool ok;
    TDateTime expected;
  };
  // A failed conversion has to give 0, which is the expected value in the refused rows. Two-digit
  // years are completed, so "1.2.23" is in 2023, and a time of 00:00 gives the same value as the
  // date alone.
  const Case cases[] = {
      {"24.12.2023", true, EncodeDateTime(2023, 12, 24)},
      {"1.2.23", true, EncodeDateTime(2023, 2, 1)},
      {"24.12.2023 13:45:10", true, EncodeDateTime(2023, 12, 24, 13, 45, 10)},
      {"24.12.2023 00:00", true, EncodeDateTime(2023, 12, 24)},
      {"1.2.", false, 0},              // five characters or fewer
      {"1.2 3:4", false, 0},           // with a time: more than ten needed
      {"2023/12/24", false, 0},        // not the date separator
      {"24.12.2023\\x", false, 0},     // a backslash
      {"version 1.2.3", false, 0},
      {"32.13.2023", false, 0},
      {"\xff.12.2023", false, 0},
      {"", false, 0},
      {"24.12.2023 13:45:10.123456789", false, 0}, // longer than date and time formats
  };
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(TryParseDateText(c.text, value, german), c.ok) << c.text;
    EXPECT_NEAR(value, c.expected, 1e-9) << c.text;
  }

  // Finnish times share the date separator ("14.30"): a date alone is a date.
  TFormatSettings finnish = german;
  // "24.12.2023" has exactly ten characters. If its dots were taken for time separators, the rule
  // that a text with a time needs more than ten would refuse it. "1.2.23 0.00" has eleven and
  // passes, "1.2 3.4" has seven and does not.
  finnish.TimeSeparator = ".";
  finnish.LongTimeFormat = "hh.nn.ss";
  const Case finnishCases[] = {
      {"24.12.2023", true, EncodeDateTime(2023, 12, 24)},
      {"24.12.2023 13.45", true, EncodeDateTime(2023, 12, 24, 13, 45)},
      {"24.12.2023 00.00", true, EncodeDateTime(2023, 12, 24)},
      {"1.2.23 0.00", true, EncodeDateTime(2023, 2, 1)},
      {"1.2 3.4", false, 0},
  };
  for (const Case& c : finnishCases) {
    double value = -1;
    EXPECT_EQ(TryParseDateText(c.text, value, finnish), c.ok) << c.text;
    EXPECT_NEAR(value, c.expected, 1e-9) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Secret settings values

class StringUtilsSecrets : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/norvane-secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    fFolder = folder;
    // The folders in this path are not created here. The first ProtectSettingValue of a test has
    // to make them together with the key.
    fKeyFile = fFolder + "/config/Norvane/settings.key";
  }
  void TearDown() override { std::filesystem::remove_all(fFolder); }

  static unsigned Mode(const std::string& pPath) {
    struct stat info {};
    EXPECT_EQ(::stat(pPath.c_str(), &info), 0) << pPath;
    return info.st_mode & 0777;
  }

  std::string fFolder;
  std::string fKeyFile;
};

TEST_F(StringUtilsSecrets, ProtectedValuesRoundTripUnderAPrivateKeyFile) {
  // The length is given so that the null byte becomes part of the value. A routine that treated
  // the secret as a C string would lose everything behind it.
  const std::string secret = std::string("pässwörd\0tail", 14) + std::string(1000, 'x');
  const std::string stored = ProtectSettingValue(secret, fKeyFile);
  // The prefix tells the new form from the old one, which is plain hex digits and so cannot begin
  // with "n".
  EXPECT_TRUE(stored.starts_with("nv1:")) << stored;
  EXPECT_EQ(stored.find("pässwörd"), std::string::npos);
  // Equal secrets give different stored texts, so a caller cannot find out whether a value has
  // changed by comparing them. It has to unprotect and compare the values.
  EXPECT_NE(ProtectSettingValue(secret, fKeyFile), stored) << "every value gets its own nonce";
  const TSettingSecret read = UnprotectSettingValue(stored, 0x1234, fKeyFile);
  EXPECT_EQ(read.Value, secret);
  EXPECT_FALSE(read.StoredInOldForm);
  EXPECT_EQ(Mode(fKeyFile), 0600u);
  EXPECT_EQ(Mode(fFolder + "/config/Norvane"), 0700u);
  EXPECT_EQ(std::filesystem::file_size(fKeyFile), 32u);
  // An empty value stays empty on the way in and out, without prefix or nonce, so a setting that
  // was never filled looks the same as one saved empty.
  EXPECT_EQ(ProtectSettingValue("", fKeyFile), "");
  EXPECT_EQ(UnprotectSettingValue("", 1, fKeyFile).Value, "");
}

TEST_F(StringUtilsSecrets, OldScrambledValuesStillReadAndAskToBeSavedAgain) {
  // Written by the old form with key 0x1234: "AB" followed by "ä".
  TSettingSecret read = UnprotectSettingValue("539CAEE7", 0x1234, fKeyFile);
  EXPECT_EQ(read.Value, "ABä");
  EXPECT_TRUE(read.StoredInOldForm);
  EXPECT_FALSE(std::filesystem::exists(fKeyFile)) << "reading the old form needs no key";

  std::string allBytes;
  // Runs through all 256 byte values and then the first 44 again. Each byte takes two hex digits,
  // which gives the 600 checked below.
  for (int i = 0; i < 300; ++i) allBytes += static_cast<char>(i % 256);
  const std::string old = detail::ScrambleToHex(allBytes, 0xBEEF);
  EXPECT_EQ(old.size(), 600u);
  EXPECT_EQ(UnscrambleFromHex(old, 0xBEEF), allBytes);
  read = UnprotectSettingValue(old, 0xBEEF, fKeyFile);
  ASSERT_TRUE(read.StoredInOldForm);
  // This is the route a caller takes when StoredInOldForm is set: protect the value just read and
  // store the result. The number key has no part in reading the new form.
  const std::string resaved = ProtectSettingValue(read.Value, fKeyFile);
  const TSettingSecret again = UnprotectSettingValue(resaved, 0xBEEF, fKeyFile);
  EXPECT_EQ(again.Value, allBytes);
  EXPECT_FALSE(again.StoredInOldForm);

  EXPECT_EQ(UnscrambleFromHex("539cZZAE", 0x1234), "AB") << "stops at the first non-digit";
  EXPECT_EQ(UnscrambleFromHex("539", 0x1234), "A") << "an odd last digit is ignored";
}

TEST_F(StringUtilsSecrets, AlteredValueRaisesAndTheGoodValueStillReads) {
  const std::string stored = ProtectSettingValue("mail password", fKeyFile);
  const size_t hexStart = 4;
  // After the prefix come 48 hex digits of nonce, then the tag, then the text. One digit is
  // altered in each of these parts, since a change in any of them has to be noticed.
  const size_t positions[] = {hexStart, hexStart + 48 + 1, stored.size() - 1}; // nonce, tag, text
  for (const size_t position : positions) {
    std::string altered = stored;
    // The digit is sure to change and stays a valid hex digit. The error must therefore come from
    // checking the content, not from reading the digits.
    altered[position] = altered[position] == '0' ? '1' : '0';
    EXPECT_THROW(UnprotectSettingValue(altered, 0, fKeyFile), EConvertError) << position;
  }
  // The four are a prefix with nothing behind it, characters that are not hex, an odd number of
  // digits, and a text that ends after 36 of the 48 nonce digits.
  for (const std::string& broken :
       {std::string("nv1:"), std::string("nv1:zz"), stored.substr(0, stored.size() - 1),
        stored.substr(0, 40)}) {
    EXPECT_THROW(UnprotectSettingValue(broken, 0, fKeyFile), EConvertError) << broken;
  }
  EXPECT_THROW(UnprotectSettingValue(stored, 0, fFolder + "/other/settings.key"), EOSError)
      << "a missing key file is no reason to make a new key";
  EXPECT_FALSE(std::filesystem::exists(fFolder + "/other"));
  // Writing may create a key where reading may not. This one differs from the first key, so the
  // next read fails with EConvertError for the content and no longer with EOSError for the file.
  ProtectSettingValue("x", fFolder + "/other/settings.key");
  EXPECT_THROW(UnprotectSettingValue(stored, 0, fFolder + "/other/settings.key"), EConvertError)
      << "another key";
  EXPECT_EQ(UnprotectSettingValue(stored, 0, fKeyFile).Value, "mail password");
}

TEST_F(StringUtilsSecrets, KeyFileIsNarrowedToTheOwnerAndRefusedWhenDamaged) {
  const std::string stored = ProtectSettingValue("v", fKeyFile);
  ASSERT_EQ(::chmod(fKeyFile.c_str(), 0644), 0);
  // Reading succeeds and sets the mode back to 0600 as a side effect, so reading a setting can
  // change the metadata of the key file.
  EXPECT_EQ(UnprotectSettingValue(stored, 0, fKeyFile).Value, "v");
  EXPECT_EQ(Mode(fKeyFile), 0600u);

  std::filesystem::resize_file(fKeyFile, 10);
  EXPECT_THROW(UnprotectSettingValue(stored, 0, fKeyFile), EOSError);
  EXPECT_THROW(ProtectSettingValue("v", fKeyFile), EOSError) << "a damaged key is not replaced";
  // The size is still 10, so neither of the two failed calls wrote to the file. A key file
  // restored from a backup would open the stored values again.
  EXPECT_EQ(std::filesystem::file_size(fKeyFile), 10u);
}

TEST_F(StringUtilsSecrets, ConcurrentFirstUsesAgreeOnOneKey) {
  constexpr int cThreads = 8;
  std::vector<std::string> stored(cThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < cThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // An exception that leaves a thread function ends the whole program. It is kept as text
      // instead, and the comparison after the join then fails for this thread alone.
      try {
        stored[static_cast<size_t>(i)] = ProtectSettingValue("value " + std::to_string(i), fKeyFile);
      } catch (const std::exception& e) {
        stored[static_cast<size_t>(i)] = std::string("failed: ") + e.what();
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < cThreads; ++i) {
    // Each value is read with the key that is in the file now. A thread that had used a key of its
    // own, later overwritten by another, would have stored a value that no longer opens.
    EXPECT_EQ(UnprotectSettingValue(stored[static_cast<size_t>(i)], 0, fKeyFile).Value,
              "value " + std::to_string(i));
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(fFolder + "/config/Norvane")) {
    ++files;
  }
  EXPECT_EQ(files, 1u) << "no temporary key files are left";
}

TEST_F(StringUtilsSecrets, DefaultKeyFileFollowsXdgConfigHome) {
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because the pointer from getenv may become invalid with the next setenv.
  // Afterwards the pointer serves only to tell whether the variable was set at all.
  const std::string saved = oldConfig ? oldConfig : "";
  ::setenv("XDG_CONFIG_HOME", (fFolder + "/xdg").c_str(), 1);
  EXPECT_EQ(DefaultSettingsKeyFile(), fFolder + "/xdg/Norvane/settings.key");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
  // A relative path in the variable is ignored and the folder under the home directory is used, so
  // the key file does not depend on the current directory.
  const std::string fallback = DefaultSettingsKeyFile();
  EXPECT_TRUE(fallback.ends_with("/.config/Norvane/settings.key")) << fallback;
  EXPECT_EQ(fallback.front(), '/');
  // An unset variable is removed again and not set to an empty text, so that later tests find the
  // environment as it was.
  if (oldConfig) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(StringUtilsPercentDecode, EscapesBecomeBytesAndEverythingElseStays) {
  // A percent sign without two hex digits behind it stays, and decoding goes on with the very next
  // character: in "%%41" the first sign is kept and "%41" becomes "A". A plus sign is not turned
  // into a blank.
  const struct {
    const char* Text;
    // A std::string because a decoded text may contain a null byte, as "%00x" does. The length of
    // 2 keeps the "x" behind it in the comparison.
    std::string Decoded;
  } cases[] = {
      {"a%2Fb", "a/b"},         {"%41%62", "Ab"},     {"%e4%C3%A4", "\xe4\xc3\xa4"},
      {"100%", "100%"},         {"%4", "%4"},         {"%zz1", "%zz1"},
      {"%%41", "%A"},           {"%00x", std::string("\0x", 2)},
      {"plain+text", "plain+text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PercentDecode(c.Text), c.Decoded) << c.Text;
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(StringUtilsThousands, GroupsThreeDigitsWithTheSignInFront) {
  // INT64_MIN has no positive counterpart in 64 bits, so the sign cannot be removed by negating
  // the number. The sign is not counted as a digit either, or the groups of negative numbers would
  // shift.
  const struct {
    int64_t Value;
    const char* Text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1.000"},
               {-1234567, "-1.234.567"},
               {INT64_MIN, "-9.223.372.036.854.775.808"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatWithThousands(c.Value, "."), c.Text) << c.Value;
  // The separator may have more than one byte. The literal is split because a hex escape takes in
  // all hex digits that follow, so "\xA0234" would be read as one number.
  EXPECT_EQ(FormatWithThousands(1234567, "\xC2\xA0"), "1\xC2\xA0" "234\xC2\xA0" "567");
}

} // namespace
} // namespace norvane
