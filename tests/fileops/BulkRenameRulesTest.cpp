// The renaming rules on their edge cases, the rule-set XML round trip and
// its outside input, the path-list text and the report's CSV form.
#include "fileops/BulkRenameRules.h"
#include "tests/fileops/BulkRenameTestSupport.h"
#include "tests/platform/EnvironmentTestSupport.h"
#include "platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

using S = TRenamingScope;
using C = TRenamingConfiguration;

/// The names pNames get under the rules, in one numbering run.
std::vector<std::string> Rename(const TRenamingConfigurations& pRules,
                                const std::vector<std::string>& pNames) {
  TRenamingRules rules;
  for (const auto& c : pRules)
    rules.push_back(CreateRule(c));
  // The run is opened once, ahead of the loop, for two reasons: a sequence rule raises
  // EInvalidOperation when it is applied outside a run, and its counter must go on from one name
  // to the next. With a start of 5, the names "a" and "b" get 5 and 6; a run opened inside the
  // loop would give both 5.
  TRuleRun run(rules);
  std::vector<std::string> result;
  for (const auto& name : pNames)
    result.push_back(ApplyRules(rules, name));
  return result;
}

// Each call has a run of its own holding one name, so a sequence rule would begin at its start
// number every time. Tests about counting pass the whole list to Rename instead.
std::string Rename1(const C& pRule, const std::string& pName) { return Rename({pRule}, {pName})[0]; }

struct TRuleCase {
  // Shown by PrintTo and added to the failure message, which makes it the quickest way to find the
  // row that failed. It has no influence on the rule.
  const char* Label;
  C Rule;
  // Plain pointers that the row does not own, so rows are to be built from string literals, which
  // live as long as the program.
  const char* Name;
  const char* Expected;
};

// GoogleTest finds this overload through the namespace of TRuleCase and uses it to show the
// parameter. Without it the row would be printed as a dump of its raw bytes.
void PrintTo(const TRuleCase& pCase, std::ostream* pOut) { *pOut << pCase.Label; }

class RenamingRuleTable : public testing::TestWithParam<TRuleCase> {};

// Several rows expect a name to come out unchanged. An expression that does not compile, such as
// "(", leaves the name as it is instead of raising, and a deletion that starts behind the last
// character removes nothing. Empty matches are skipped: "x*" on "axb" replaces the one real "x"
// and gives "a-b", with no dash before "a" or after "b".
TEST_P(RenamingRuleTable, GivesTheExpectedName) {
  const TRuleCase& c = GetParam();
  // Rename1 returns a std::string, so the two sides are compared by text although Expected is a
  // pointer.
  EXPECT_EQ(Rename1(c.Rule, c.Name), c.Expected) << c.Label;
}

// With this scope the extension is part of the text a rule sees. The two narrower scopes split at
// the last dot: "archive.tar.gz" has the name "archive.tar" and the extension "gz". ".gitignore"
// counts as an empty name with an extension, so a name-only rule leaves it alone. When 33
// characters follow the dot they are no extension, and the whole text belongs to the name.
const S kFull = S::FileNameAndExtension;

// Positions count from 1 on the chosen side. Inserting at 2 from the left of "abc" gives "aXbc",
// at 2 from the right "abXc", and a position past the end is held at that end. A deletion with an
// empty text removes a range: 2,3 from the left takes "bcd" out of "abcdef", and 1,2 from the
// right takes "ef". A start of 0 acts like 1. With a non-empty text, that text is removed instead.
// The INT32_MAX rows guard against start plus length overflowing. The last argument makes the rule
// active.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, RenamingRuleTable,
    testing::Values(
        // Insert "X" into "abc" from the left and the right.
        TRuleCase{"insert L1", C::CreateInsertRuleConfiguration("X", 1, true, kFull, true), "abc", "Xabc"},
        TRuleCase{"insert L2", C::CreateInsertRuleConfiguration("X", 2, true, kFull, true), "abc", "aXbc"},
        TRuleCase{"insert L9", C::CreateInsertRuleConfiguration("X", 9, true, kFull, true), "abc", "abcX"},
        TRuleCase{"insert R1", C::CreateInsertRuleConfiguration("X", 1, false, kFull, true), "abc", "abcX"},
        TRuleCase{"insert R2", C::CreateInsertRuleConfiguration("X", 2, false, kFull, true), "abc", "abXc"},
        TRuleCase{"insert R9", C::CreateInsertRuleConfiguration("X", 9, false, kFull, true), "abc", "Xabc"},
        TRuleCase{"insert counts characters", C::CreateInsertRuleConfiguration("-", 2, true, kFull, true), "äöü", "ä-öü"},
        // Delete ranges on "abcdef".
        TRuleCase{"delete L 2,3", C::CreateDeletionRuleConfiguration("", 2, 3, true, kFull, false, true), "abcdef", "aef"},
        TRuleCase{"delete R 1,2", C::CreateDeletionRuleConfiguration("", 1, 2, false, kFull, false, true), "abcdef", "abcd"},
        TRuleCase{"delete start 9", C::CreateDeletionRuleConfiguration("", 9, 2, true, kFull, false, true), "abcdef", "abcdef"},
        TRuleCase{"delete length past end", C::CreateDeletionRuleConfiguration("", 5, INT32_MAX, true, kFull, false, true), "abcdef", "abcd"},
        TRuleCase{"delete start at top", C::CreateDeletionRuleConfiguration("", INT32_MAX, INT32_MAX, true, kFull, false, true), "abcdef", "abcdef"},
        TRuleCase{"delete start 0", C::CreateDeletionRuleConfiguration("", 0, 1, true, kFull, false, true), "abcdef", "bcdef"},
        // Delete texts split at ";" with quotes, ignoring case.
        TRuleCase{"delete texts", C::CreateDeletionRuleConfiguration("a;\"b;c\"", 0, 0, true, kFull, false, true), "xaxb;cx", "xxx"},
        TRuleCase{"delete texts case", C::CreateDeletionRuleConfiguration("A", 0, 0, true, kFull, false, true), "xaXa", "xX"},
        TRuleCase{"delete regex", C::CreateDeletionRuleConfiguration("[0-9]+", 0, 0, true, kFull, true, true), "a12b3", "ab"},
        // Replace, plain (ignoring case) and regular expression.
        TRuleCase{"replace plain", C::CreateReplaceRuleConfiguration("A", "b", kFull, false, true), "aAa", "bbb"},
        TRuleCase{"replace regex", C::CreateReplaceRuleConfiguration("A", "b", kFull, true, true), "aAa", "aba"},
        TRuleCase{"replace $1", C::CreateReplaceRuleConfiguration("(a)(b)", "$2$1", kFull, true, true), "xaby", "xbay"},
        TRuleCase{"replace \\1", C::CreateReplaceRuleConfiguration("(a)(b)", "\\2\\1", kFull, true, true), "xaby", "xbay"},
        TRuleCase{"replace \\g<name>", C::CreateReplaceRuleConfiguration("(?<n>a)b", "\\g<n>\\g<n>", kFull, true, true), "xaby", "xaay"},
        TRuleCase{"replace $$", C::CreateReplaceRuleConfiguration("a", "$$", kFull, true, true), "xay", "x$y"},
        TRuleCase{"replace lone (", C::CreateReplaceRuleConfiguration("(", "x", kFull, true, true), "a(b", "a(b"},
        TRuleCase{"delete lone (", C::CreateDeletionRuleConfiguration("(", 0, 0, true, kFull, true, true), "a(b", "a(b"},
        TRuleCase{"replace no empty match", C::CreateReplaceRuleConfiguration("x*", "-", kFull, true, true), "axb", "a-b"},
        // Scopes.
        TRuleCase{"tar.gz name only", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToUpper, S::FileNameOnly, true), "archive.tar.gz", "ARCHIVE.TAR.gz"},
        TRuleCase{"long extension is none", C::CreateInsertRuleConfiguration("X", 1, false, S::FileNameOnly, true), "a.123456789012345678901234567890123", "a.123456789012345678901234567890123X"},
        TRuleCase{"long extension, ext only", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToUpper, S::ExtensionOnly, true), "a.abcdefghijabcdefghijabcdefghijabc", "a.abcdefghijabcdefghijabcdefghijabc"},
        TRuleCase{"readme gains extension", C::CreateInsertRuleConfiguration("txt", 1, true, S::ExtensionOnly, true), "readme", "readme.txt"},
        TRuleCase{"delete whole extension", C::CreateDeletionRuleConfiguration("", 1, 3, true, S::ExtensionOnly, false, true), "a.txt", "a"},
        TRuleCase{"ext search .txt", C::CreateReplaceRuleConfiguration(".txt", "md", S::ExtensionOnly, false, true), "a.TXT", "a.md"},
        TRuleCase{"dot file keeps dot", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToUpper, S::ExtensionOnly, true), ".gitignore", ".GITIGNORE"},
        TRuleCase{"dot file, name only", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToUpper, S::FileNameOnly, true), ".gitignore", ".gitignore"},
        TRuleCase{"trailing dot kept", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToUpper, S::ExtensionOnly, true), "a.", "a."},
        // Case.
        TRuleCase{"first letters", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::FirstLetterToUpper, kFull, true), "two  words ", "Two Words"},
        TRuleCase{"first letters leading", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::FirstLetterToUpper, kFull, true), "  aB", " AB"},
        TRuleCase{"first letters blanks", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::FirstLetterToUpper, kFull, true), "   ", ""},
        TRuleCase{"lower", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToLower, kFull, true), "ÄBC.TXT", "äbc.txt"},
        TRuleCase{"upper", C::CreateUpperLowercaseRuleConfiguration(TCaseMode::ToUpper, kFull, true), "äbc.txt", "ÄBC.TXT"}));

// The case rules follow the linguistic casing of the user's locale. The
// expected names are ICU's own: `uconv -x upper` / `uconv -x lower` for the
// language-neutral casing (C and German), `uconv -x tr-Upper` / `tr-Lower`
// for Turkish. The locale needs no installing: only its name is read.
struct TCaseRuleCase {
  const char* Label;
  // The value for LANG. It decides the casing because the test clears the two variables that take
  // precedence over it.
  const char* Lang;
  TCaseMode Mode;
  TRenamingScope Scope;
  // Need not be valid UTF-8: one row carries the byte \xff, which has to come out unchanged while
  // the letters around it are converted.
  std::string Name;
  std::string Expected;
};
void PrintTo(const TCaseRuleCase& pCase, std::ostream* pOut) { *pOut << pCase.Label; }

class CaseRuleTable : public testing::TestWithParam<TCaseRuleCase> {};

TEST_P(CaseRuleTable, FollowsTheLocaleOfTheEnvironment) {
  const TCaseRuleCase& c = GetParam();
  // The environment has to be in place before Rename1 is called, since a case rule takes its
  // locale when it is created and not when it is applied.
  envtest::TScopedEnvironment environment("LANG", c.Lang);
  // LC_ALL and LC_CTYPE both win over LANG. If the machine running the tests had either one set,
  // every row would be cased under that locale instead of its own.
  environment.Unset("LC_ALL");
  environment.Unset("LC_CTYPE");
  EXPECT_EQ(Rename1(C::CreateUpperLowercaseRuleConfiguration(c.Mode, c.Scope, true), c.Name),
            c.Expected);
}

using M = TCaseMode;
// Casing may change the length of a name: "ß" becomes "SS", and "İ" becomes "i" followed by the
// combining dot U+0307. A first letter gets the full uppercase form too, hence "SSa" and not
// "Ssa". Sigma takes its final form at the end of each word; in the name-only row it stands last
// because the extension is cut off before the conversion. Turkish pairs "i" with "İ" and "I" with
// "ı", and neither the codeset nor an "@latin" modifier hides the language.
INSTANTIATE_TEST_SUITE_P(
    Locales, CaseRuleTable,
    testing::Values(
        TCaseRuleCase{"C sharp s upper", "C.UTF-8", M::ToUpper, S::FileNameAndExtension, "straße.txt", "STRASSE.TXT"},
        TCaseRuleCase{"C dotted I lower", "C.UTF-8", M::ToLower, S::FileNameAndExtension, "İ", "i\u0307"},
        TCaseRuleCase{"C final sigma", "C.UTF-8", M::ToLower, S::FileNameAndExtension, "ΟΔΟΣ", "οδος"},
        TCaseRuleCase{"C final sigma per word", "C.UTF-8", M::ToLower, S::FileNameAndExtension, "ΟΔΟΣ ΣΟΦΟΣ", "οδος σοφος"},
        TCaseRuleCase{"C final sigma, name only", "C.UTF-8", M::ToLower, S::FileNameOnly, "ΟΔΟΣ.TXT", "οδος.TXT"},
        TCaseRuleCase{"C bytes that are no UTF-8 kept", "C.UTF-8", M::ToUpper, S::FileNameAndExtension, "stra\xff" "ße", "STRA\xff" "SSE"},
        TCaseRuleCase{"de sharp s upper", "de_DE.UTF-8", M::ToUpper, S::FileNameOnly, "Straße.txt", "STRASSE.txt"},
        TCaseRuleCase{"de sharp s first letter", "de_DE.UTF-8", M::FirstLetterToUpper, S::FileNameAndExtension, "ßa b", "SSa B"},
        TCaseRuleCase{"tr i upper", "tr_TR.UTF-8", M::ToUpper, S::FileNameAndExtension, "istanbul", "İSTANBUL"},
        TCaseRuleCase{"tr I lower", "tr_TR.UTF-8", M::ToLower, S::FileNameAndExtension, "IŞIK", "ışık"},
        TCaseRuleCase{"tr first letters", "tr_TR.UTF-8", M::FirstLetterToUpper, S::FileNameAndExtension, "istanbul  ili ", "İstanbul İli"},
        TCaseRuleCase{"tr with modifier", "tr_TR.UTF-8@latin", M::ToUpper, S::FileNameAndExtension, "i", "İ"}));

// One environment is changed step by step, and each expectation depends on the values left by the
// steps before it. Moving a Set call therefore changes what the later lines should expect.
TEST(CaseRules, TheLocaleIsLcAllThenLcCtypeThenLangWithoutCodeset) {
  envtest::TScopedEnvironment environment("LANG", "de_DE.UTF-8");
  environment.Unset("LC_ALL");
  environment.Unset("LC_CTYPE");
  EXPECT_EQ(CaseLocaleOfEnvironment(), "de_DE");
  environment.Set("LC_CTYPE", "tr_TR.UTF-8");
  EXPECT_EQ(CaseLocaleOfEnvironment(), "tr_TR");
  // LC_ALL wins although LC_CTYPE still names Turkish. "C" yields the empty string, which stands
  // for the language-neutral casing.
  environment.Set("LC_ALL", "C.UTF-8");
  EXPECT_EQ(CaseLocaleOfEnvironment(), "");
  // An empty LC_ALL counts as not set, so the lookup falls through to LC_CTYPE, which still holds
  // the Turkish locale.
  environment.Set("LC_ALL", "");
  EXPECT_EQ(CaseLocaleOfEnvironment(), "tr_TR");
  // The rule keeps the locale it was made under: the preview's worker reads
  // no environment.
  const auto rule =
      CreateRule(C::CreateUpperLowercaseRuleConfiguration(M::ToUpper, S::FileNameAndExtension, true));
  // LC_ALL is still empty, so LC_CTYPE decides and the environment now asks for neutral casing,
  // under which "i" would become "I". The "İ" below can therefore come only from the locale held
  // by the rule.
  environment.Set("LC_CTYPE", "POSIX");
  EXPECT_EQ(rule->Apply("i"), "İ");
  EXPECT_EQ(CaseLocaleOfEnvironment(), "");
}

TEST(CaseRules, ConvertsUnderTheLocaleNamedDirectly) {
  EXPECT_EQ(ConvertCase("istanbul", M::ToUpper, "tr_TR"), "İSTANBUL");
  // A bare language without a region is accepted. Azerbaijani shares the dotted and dotless i with
  // Turkish, so the result is the same.
  EXPECT_EQ(ConvertCase("istanbul", M::ToUpper, "az"), "İSTANBUL");
  EXPECT_EQ(ConvertCase("I", M::ToLower, "tr_TR"), "ı");
  // Outside the Turkic languages the dot is kept as a separate combining character, which makes
  // the result two code points long.
  EXPECT_EQ(ConvertCase("İ", M::ToLower, "de_DE"), "i\u0307");
  EXPECT_EQ(ConvertCase("two  words ", M::FirstLetterToUpper, "tr_TR"), "Two Words");
  EXPECT_EQ(ConvertCase("", M::ToUpper, ""), "");
  // None of these bytes forms a valid sequence: \xc3 opens a pair that "a" does not complete, \xff
  // and \xfe never occur in UTF-8, and \x80 is a continuation without a start. They are copied
  // through, while the valid text between them is still converted. The literal is split after \xc3
  // because "a" is a hex digit and would otherwise become part of the escape.
  EXPECT_EQ(ConvertCase("\xc3" "a\xff\xfe" "ß\x80", M::ToUpper, ""), "\xc3" "A\xff\xfe" "SS\x80");
}

TEST(RenamingRules, SerializeCountsInTheOrderOfTheNamesAndPads) {
  // The first argument is the start number, the third the pad length, and the fourth puts the
  // number in front of the name.
  EXPECT_THAT(Rename({C::CreateSequenceRuleConfiguration(1, 1, 3, true, kFull, true)}, {"a", "b", "c"}),
              testing::ElementsAre("001a", "002b", "003c"));
  // The pad length is a minimum width and not a limit: 998 and 999 fill three digits, and the next
  // number simply grows to 1000.
  EXPECT_THAT(Rename({C::CreateSequenceRuleConfiguration(998, 1, 3, true, kFull, true)}, {"a", "b", "c"}),
              testing::ElementsAre("998a", "999b", "1000c"));
  // Near the top of the 32-bit range the numbers go on instead of wrapping.
  EXPECT_THAT(Rename({C::CreateSequenceRuleConfiguration(INT32_MAX, 1, 0, false, kFull, true)}, {"a", "b"}),
              testing::ElementsAre("a2147483647", "b2147483648"));
}

TEST(RenamingRules, SerializeOutsideARunRaisesAndInactiveRulesDoNotCount) {
  auto rule = CreateRule(C::CreateSequenceRuleConfiguration(1, 1, 0, true, kFull, true));
  // No run is open, so there is no counter to take a number from. The rule raises instead of
  // returning the name without a number.
  EXPECT_THROW(rule->Apply("a"), EInvalidOperation);
  // The last argument switches the insert rule off. No "X" shows up in the results, and the
  // sequence behind it still begins at its start number 5.
  TRenamingConfigurations rules = {C::CreateInsertRuleConfiguration("X", 1, true, kFull, false),
                                   C::CreateSequenceRuleConfiguration(5, 1, 0, false, kFull, true)};
  EXPECT_THAT(Rename(rules, {"a", "b"}), testing::ElementsAre("a5", "b6"));
}

TEST(RenamingRules, CopiesAreIndependentOfTheOriginals) {
  TRenamingRules originals = {CreateRule(C::CreateSequenceRuleConfiguration(1, 1, 0, true, kFull, true))};
  // The copies have to be rule objects of their own. If the two lists shared them, the run opened
  // on the copies would give the originals a counter as well, and the EInvalidOperation expected
  // below would not be raised.
  TRenamingRules copies = CopyRules(originals);
  TRuleRun run(copies);
  EXPECT_EQ(ApplyRules(copies, "a"), "1a");
  // The original never entered a run: the copy's counter is its own.
  EXPECT_THROW(originals[0]->Apply("a"), EInvalidOperation);
  // The original gets a new start of 7 while the run on the copies is still open. The copies must
  // go on with 2; a 7 or an 8 would mean that settings or counter are shared.
  originals[0]->Assign(*CreateRule(C::CreateSequenceRuleConfiguration(7, 1, 0, true, kFull, true)));
  EXPECT_EQ(ApplyRules(copies, "b"), "2b");
}

TEST(RenamingRules, DescriptionsAndConfigurationsRoundTrip) {
  // One configuration for each form of description, including both forms of the deletion: an empty
  // text selects the range form, a non-empty one the text form. The second rule is inactive, which
  // its description does not show but its configuration must keep.
  const TRenamingConfigurations configurations = {
      C::CreateReplaceRuleConfiguration("a", "b", S::FileNameOnly, false, true),
      C::CreateReplaceRuleConfiguration("(x)", "$1", S::FileNameOnly, true, false),
      C::CreateInsertRuleConfiguration("X", 3, false, S::ExtensionOnly, true),
      C::CreateSequenceRuleConfiguration(5, 1, 3, true, kFull, true),
      C::CreateDeletionRuleConfiguration("", 2, 4, false, kFull, false, true),
      C::CreateDeletionRuleConfiguration("t;u", 0, 0, true, kFull, false, true),
      C::CreateUpperLowercaseRuleConfiguration(TCaseMode::FirstLetterToUpper, kFull, true)};
  std::vector<std::string> texts;
  for (const auto& c : configurations) {
    auto rule = CreateRule(c);
    // The rule has to hand back a configuration equal to the one it was made from, including
    // settings that do not apply to its kind.
    EXPECT_EQ(rule->GetConfiguration(), c);
    texts.push_back(rule->ToString());
  }
  EXPECT_THAT(texts,
              testing::ElementsAre("Replace \"a\" with \"b\" (Filename/Foldername only)",
                                   "Replace Regular Expression \"(x)\" with \"$1\" (Filename/Foldername only)",
                                   "Insert \"X\" at position 3 from the right (Extension only)",
                                   "Insert consecutive number as prefix, starting with 5. Pad to length 3 (Full name)",
                                   "Delete 4 characters, starting from position 2 from the right (Full name)",
                                   "Delete text \"t;u\" (Full name)",
                                   "Convert first letters to uppercase (Full name)"));
  C bad = C::CreateSequenceRuleConfiguration(1, 1, 0, true, kFull, true);
  // The sequence rule keeps its start number as text, in the same field that holds the insert
  // rule's text. A value that is no number is reported when the rule is created, before any name
  // is touched.
  bad.InsertString = "one";
  EXPECT_THROW(CreateRule(bad), EConvertError);
}

TEST(RenamingRules, NewNamesThatLeaveTheFolderAreNotValid) {
  // "\\" is refused as the renames refuse it: a folder separator elsewhere.
  for (const char* name : {"", ".", "..", "a/b", "/", "a\\b"})
    EXPECT_FALSE(IsValidNewName(name)) << name;
  // The explicit length keeps the embedded nul. Built from the literal alone, the string would end
  // at the nul and be "a", which is a valid name.
  EXPECT_FALSE(IsValidNewName(std::string("a\0b", 3)));
  // Only the exact names "." and ".." are refused for their dots. A leading dot and a name of
  // three dots are ordinary file names on Linux.
  for (const char* name : {"a", ".a", "...", "a b"})
    EXPECT_TRUE(IsValidNewName(name)) << name;
}

// --- Rule-set XML -----------------------------------------------------------------

using fileopstest::Output;

TEST(RenamingRuleSets, ThreeRulesRoundTripThroughXmlThatXmllintAccepts) {
  // The texts hold the characters that XML must escape, the second rule is inactive, and the third
  // has an empty text, so the round trip covers more than default values.
  const TRenamingConfigurations rules = {
      C::CreateReplaceRuleConfiguration("a&<b>", "\"c\"", S::FileNameOnly, false, true),
      C::CreateSequenceRuleConfiguration(998, 2, 3, false, S::ExtensionOnly, false),
      C::CreateDeletionRuleConfiguration("", 2, 3, true, kFull, false, true)};
  const std::string xml = WriteRenamingConfigurationsXml(rules);
  // Finding the root element at offset 0 proves that neither a declaration nor a blank comes
  // before it.
  EXPECT_EQ(xml.rfind("<RenamingConfigurations>", 0), 0u) << "no declaration";
  EXPECT_EQ(ReadRenamingConfigurationsXml(xml), rules);

  // The round trip has been checked by this point, so a machine without xmllint skips just the
  // comparison with an independent parser.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  // The process id keeps test processes that run at the same time from writing to the same file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("norvane-ruleset-" + std::to_string(::getpid()) + ".xml");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint opens it.
  std::ofstream(file) << xml;
  // With --noout a well-formed document prints nothing. The redirection brings parser errors into
  // the compared text, so that they make the check fail.
  EXPECT_EQ(Output("xmllint --noout " + file.string() + " 2>&1"), "");
  EXPECT_EQ(Output("xmllint --xpath 'count(/RenamingConfigurations/Item)' " + file.string()), "3");
  // XPath returns the decoded text. Getting "a&<b>" back shows that the special characters were
  // escaped exactly once.
  EXPECT_EQ(Output("xmllint --xpath 'string(/RenamingConfigurations/Item[1]/RemoveString)' " +
                file.string()),
            "a&<b>");
  // The fields of an Item in record order.
  EXPECT_EQ(Output("xmllint --xpath 'concat(name(/*/Item[2]/*[1]),\",\",name(/*/Item[2]/*[2]),\",\","
                "name(/*/Item[2]/*[3]),\",\",name(/*/Item[2]/*[6]),\",\",name(/*/Item[2]/*[10]))' " +
                file.string()),
            "RenamingType,Active,Scope,Position,Mode");
  std::filesystem::remove(file);
}

TEST(RenamingRuleSets, OutsideInputIsReadSafely) {
  // An entity of a DOCTYPE is never expanded: the document is refused.
  EXPECT_TRUE(ReadRenamingConfigurationsXml(
                  "<!DOCTYPE r [<!ENTITY e \"xxxxxxxx\">]><RenamingConfigurations><Item>"
                  "<RenamingType>0</RenamingType><RemoveString>&e;</RemoveString></Item>"
                  "</RenamingConfigurations>")
                  .empty());
  // Unreadable text, and below it a foreign root element, give an empty list and raise nothing, so
  // the caller needs no handler for bad files.
  EXPECT_TRUE(ReadRenamingConfigurationsXml("not xml").empty());
  EXPECT_TRUE(ReadRenamingConfigurationsXml("<Other><Item/></Other>").empty());
  // A valid set without items gives the same result as refused input; the returned list alone does
  // not tell the two apart.
  EXPECT_TRUE(ReadRenamingConfigurationsXml("<RenamingConfigurations/>").empty());
  // A "Type" attribute picks no class; out-of-range kinds are dropped;
  // numbers are clamped.
  const TRenamingConfigurations read = ReadRenamingConfigurationsXml(
      "<RenamingConfigurations>"
      "<Item Type=\"TSomethingElse\"><RenamingType>3</RenamingType><Active>True</Active>"
      "<Scope>2</Scope><Position>-5</Position><Length>99999999999999999999</Length>"
      "<UsePositionFromLeft>True</UsePositionFromLeft></Item>"
      "<Item><RenamingType>7</RenamingType></Item>"
      "<Item><RenamingType>4</RenamingType><Scope>1</Scope><Mode>9</Mode></Item>"
      "<Item><RenamingType>2</RenamingType><Scope>0</Scope><InsertString>x</InsertString>"
      "<Position>0</Position></Item>"
      "<Item><RenamingType>2</RenamingType><Scope>0</Scope><InsertString>99999999999</InsertString>"
      "</Item>"
      "</RenamingConfigurations>");
  // Five items go in. The one of kind 7 and the one with mode 9 are dropped, and the other three
  // keep their order. This is an ASSERT because the lines below index the list and would read past
  // its end if it were shorter.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].RenamingType, TRenamingType::DeleteRule);
  // Positions begin at 1, so -5 is raised to 1, as is the 0 of the next item.
  EXPECT_EQ(read[0].Position, 1);
  // The number in the text does not fit in a signed 64-bit integer either. It has to end at the
  // top of the 32-bit range and must not wrap or fall back to a default.
  EXPECT_EQ(read[0].Length, INT32_MAX);
  EXPECT_TRUE(read[0].Active);
  // A sequence item whose start is "x" gets "1". Left as it was, the text would make CreateRule
  // raise EConvertError in the loop below.
  EXPECT_EQ(read[1].InsertString, "1");
  EXPECT_EQ(read[1].Position, 1);
  // The start number is clamped like the other numbers, although it is kept as text: 99999999999
  // becomes the text of INT32_MAX.
  EXPECT_EQ(read[2].InsertString, "2147483647");
  // Every read configuration makes a rule.
  for (const auto& c : read)
    EXPECT_NO_THROW(CreateRule(c));
}

// --- Path lists and reports ---------------------------------------------------------

TEST(RenamePathLists, ReadsUtf8WithBomQuotesBlanksAndEmptyLines) {
  // All three line ends occur here: CR LF, LF and a lone CR. The byte order mark, the blanks
  // around a path and its quotes are removed, while the blank inside "/tmp/b ä.txt" stays. The
  // line holding just two quotes is empty once they are gone and gives no entry.
  EXPECT_THAT(ReadPathListText("\xEF\xBB\xBF\"/tmp/a.txt\"\r\n\r\n  /tmp/b \xC3\xA4.txt \t\n\n\"\"\r/c"),
              testing::ElementsAre("/tmp/a.txt", "/tmp/b \xC3\xA4.txt", "/c"));
  EXPECT_TRUE(ReadPathListText("").empty());
  const std::vector<std::string> paths = {"/x/ä", "/y"};
  EXPECT_EQ(ReadPathListText(WritePathListText(paths)), paths);
}

TEST(RenameReports, CsvFormQuotesWhatWouldShiftColumnsOrBeAFormula) {
  // The first path contains the CSV separator, the second line has equal old and new paths, and
  // the third contains quotes.
  const std::vector<TRenameReportLine> lines = {{"/a;b/x.txt", "/a;b/y.txt"},
                                                {"/d/=1+2", "/d/=1+2"},
                                                {"/d/say \"hi\"", "/d/-x"}};
  // The middle mark is "=" when both paths are equal and "->" otherwise. Lines are joined with CR
  // LF, and none follows the last one.
  EXPECT_EQ(FormatRenameReport(lines, "  ", false),
            "/a;b/x.txt  ->  /a;b/y.txt\r\n/d/=1+2  =  /d/=1+2\r\n/d/say \"hi\"  ->  /d/-x");
  // In the CSV form the mark between the paths is a quoted column of its own, so a line has three
  // fields.
  EXPECT_EQ(FormatRenameReport({{"=a", "-b"}}, ";", true), "\"=a\";\"->\";\"-b\"");
  const std::string csv = FormatRenameReport(lines, ";", true);
  if (std::system("command -v python3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("norvane-report-" + std::to_string(::getpid()) + ".csv");
  // Binary mode writes the report's own CR LF line ends as they are.
  std::ofstream(file, std::ios::binary) << csv;
  // Python's csv module acts as an independent reader. Joining its fields with "," shows where the
  // columns were cut: "/a;b/x.txt" must arrive as one field despite its semicolon, and the doubled
  // quotes around "hi" must be single again.
  EXPECT_EQ(Output("python3 -c \"import csv,sys; rows=list(csv.reader(open(sys.argv[1],newline=''),"
                "delimiter=';')); print('|'.join(','.join(r) for r in rows))\" " + file.string()),
            "/a;b/x.txt,->,/a;b/y.txt|/d/=1+2,=,/d/=1+2|/d/say \"hi\",->,/d/-x");
  std::filesystem::remove(file);
}

} // namespace
} // namespace norvane
