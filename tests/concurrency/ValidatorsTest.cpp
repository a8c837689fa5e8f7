/*
 * Tests the string value validators: how a value is split, trimmed and checked element by element,
 * which error message a failure gives, and when validation runs. Small subclasses override the
 * protected hooks to record calls, change the value, leave no result or throw. SetValue stores a
 * value and drops the previous result; the first IsValid or ErrorMessage after it runs Validate,
 * so the tests look at recorded elements only after such a call. The regular expression validator
 * is held to the same contract through a table of patterns.
 */
#include "concurrency/Validators.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

/// Accepts elements of exactly one letter and records every element it is
/// asked about, so tests see which elements were checked and in what form.
class TOneLetterValidator : public TStringValueValidatorBase {
public:
  using TStringValueValidatorBase::TStringValueValidatorBase;
  std::vector<std::string> checked;
  int validations = 0;

protected:
  void Validate() override {
    ++validations;
    // The base call does the splitting and stores the result. Without it IsValid would have no
    // result to return and would raise, as TLeavesNoResult shows.
    TStringValueValidatorBase::Validate();
  }
  bool ValidateSingleElement(const std::string& pElement) override {
    checked.push_back(pElement);
    // The size test comes first, so a blank element is rejected without looking at a character.
    // The cast is needed because std::isalpha is undefined for negative char values.
    return pElement.size() == 1 && std::isalpha(static_cast<unsigned char>(pElement[0]));
  }
};

// The two messages differ so that a test can tell a failed element check from a broken NotEmpty
// rule.
TValidatorOptions ListOptions(bool pNotEmpty) {
  TValidatorOptions options;
  options.MultipleValues = true;
  options.MultipleValuesSeparator = ";";
  options.NotEmpty = pNotEmpty;
  options.DefaultErrorMessage = "bad element";
  options.NotEmptyErrorMessage = "empty element";
  return options;
}

struct ListCase {
  const char* value;
  bool notEmpty;
  bool valid;
  const char* message;
  std::vector<std::string> checked;
};

class ListValidation : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListValidation, ChecksEachTrimmedElementAndStopsAtTheFirstBadOne) {
  const ListCase& c = GetParam();
  TOneLetterValidator validator(ListOptions(c.notEmpty));
  validator.SetValue(c.value);
  EXPECT_EQ(validator.IsValid(), c.valid);
  // Read after IsValid, which has already run the validation; the recorded elements below are
  // compared in order, duplicates included.
  EXPECT_EQ(validator.ErrorMessage(), c.message);
  EXPECT_EQ(validator.checked, c.checked);
}

// With NotEmpty, "a;;b" and ";a" fail at different points: the inner blank still reaches the
// element check and is recorded as "", while a separator at either edge fails the value before any
// element is checked.
INSTANTIATE_TEST_SUITE_P(
    Validators, ListValidation,
    ::testing::Values(
        ListCase{"a;b", false, true, "", {"a", "b"}},
        ListCase{" a ;\tb", false, true, "", {"a", "b"}},
        ListCase{"a;;b", false, true, "", {"a", "b"}},  // blank element skipped
        ListCase{"a; ;b", false, true, "", {"a", "b"}}, // blank after trimming too
        ListCase{"a;;b", true, false, "empty element", {"a", ""}},
        ListCase{";a", true, false, "empty element", {}}, // edge separator: nothing checked
        ListCase{"a;", true, false, "empty element", {}}, ListCase{";a", false, true, "", {"a"}},
        ListCase{"a;xy;b", false, false, "bad element", {"a", "xy"}}, // stops at xy
        ListCase{"", false, true, "", {}}, ListCase{"", true, false, "empty element", {""}}));

TEST(Validators, NotEmptyFailureFallsBackToDefaultMessage) {
  TValidatorOptions options = ListOptions(true);
  // Both ways of breaking NotEmpty, the edge separator and the inner blank, must fall back to the
  // default message.
  options.NotEmptyErrorMessage.clear();
  TOneLetterValidator edge(options);
  edge.SetValue(";a");
  EXPECT_EQ(edge.ErrorMessage(), "bad element");
  TOneLetterValidator blank(options);
  blank.SetValue("a;;b");
  EXPECT_EQ(blank.ErrorMessage(), "bad element");
}

TEST(Validators, SingleValueIsOneElementEvenWithSeparatorInside) {
  TValidatorOptions options = ListOptions(false);
  options.MultipleValues = false;
  TOneLetterValidator validator(options);
  // Only the outer blanks go: the one element is "a;b", three characters long, so the one-letter
  // rule rejects it.
  validator.SetValue(" a;b ");
  EXPECT_FALSE(validator.IsValid());
  EXPECT_EQ(validator.checked, std::vector<std::string>{"a;b"});
}

TEST(Validators, EmptySeparatorKeepsTheValueWhole) {
  TValidatorOptions options = ListOptions(true);
  // Every string starts and ends with the empty string, so an edge test that did not exclude an
  // empty separator would reject "a" under NotEmpty.
  options.MultipleValuesSeparator.clear();
  TOneLetterValidator validator(options);
  validator.SetValue("a");
  EXPECT_TRUE(validator.IsValid());
  EXPECT_EQ(validator.checked, std::vector<std::string>{"a"});
}

TEST(Validators, ValidatesLazilyOncePerSetValue) {
  TOneLetterValidator validator(ListOptions(false));
  EXPECT_EQ(validator.validations, 0);
  validator.SetValue("xy");
  EXPECT_EQ(validator.validations, 0);
  EXPECT_EQ(validator.ErrorMessage(), "bad element"); // asked first, validates
  EXPECT_FALSE(validator.IsValid());                  // no second validation
  EXPECT_EQ(validator.validations, 1);
  validator.SetValue("xy"); // same value still forgets the result
  EXPECT_FALSE(validator.IsValid());
  EXPECT_EQ(validator.validations, 2);
  // Follows a failed value on purpose: the earlier "bad element" must not outlive the new result.
  validator.SetValue("a");
  EXPECT_TRUE(validator.IsValid());
  EXPECT_EQ(validator.ErrorMessage(), "");
  EXPECT_EQ(validator.GetValue(), "a");
}

class TSanitizingValidator : public TOneLetterValidator, public ISanitize {
public:
  using TOneLetterValidator::TOneLetterValidator;
  void Sanitize() override {
    // Edits the stored value in place, so GetValue returns the cleaned text too: "a#;#b" becomes
    // "a;b".
    fValue.erase(std::remove(fValue.begin(), fValue.end(), '#'), fValue.end());
  }
};

TEST(Validators, SanitizesBeforeValidationOnlyWhenAsked) {
  TValidatorOptions options = ListOptions(false);
  options.SanitizeBeforeValidation = true;
  TSanitizingValidator sanitizing(options);
  sanitizing.SetValue("a#;#b");
  EXPECT_TRUE(sanitizing.IsValid());
  EXPECT_EQ(sanitizing.GetValue(), "a;b");

  // Implementing ISanitize is not enough. With the option left off, "a#" reaches the element check
  // with two characters and fails.
  TSanitizingValidator untouched(ListOptions(false));
  untouched.SetValue("a#;b");
  EXPECT_FALSE(untouched.IsValid());
  EXPECT_EQ(untouched.GetValue(), "a#;b");
}

class TLeavesNoResult : public TStringValueValidatorBase {
public:
  TLeavesNoResult() : TStringValueValidatorBase(TValidatorOptions{}) {}

protected:
  // Does nothing on purpose, so no result is stored and IsValid has nothing to return.
  void Validate() override {}
  bool ValidateSingleElement(const std::string&) override { return true; }
};

TEST(Validators, ValidationThatLeavesNoResultRaises) {
  TLeavesNoResult validator;
  // Caught by hand because the message is compared as well as the type; an exception of another
  // type escapes and fails the test.
  try {
    validator.IsValid();
    FAIL() << "expected EInvalidOperation";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message(), "Nullable must have a value.");
  }
}

class TRaisingElement : public TStringValueValidatorBase {
public:
  // Setting the value here relies on SetValue not validating; otherwise the exception would leave
  // the constructor, outside the EXPECT_THROW below.
  TRaisingElement() : TStringValueValidatorBase(TValidatorOptions{}) { SetValue("x"); }

protected:
  bool ValidateSingleElement(const std::string&) override { throw EConvertError("broken"); }
};

TEST(Validators, ExceptionOfAnElementCheckReachesTheCaller) {
  TRaisingElement validator;
  EXPECT_THROW(validator.IsValid(), EConvertError);
}

struct RegExCase {
  const char* pattern;
  bool valid;
  const char* messageStart;
};

class RegExValidation : public ::testing::TestWithParam<RegExCase> {};

TEST_P(RegExValidation, AcceptsWhatCompilesAndReportsTheEngineMessage) {
  const RegExCase& c = GetParam();
  TRegExSyntaxValidator validator(c.pattern);
  EXPECT_EQ(validator.IsValid(), c.valid) << c.pattern;
  std::string message = validator.ErrorMessage();
  // rfind from position 0 matches only at the start, so this is a prefix test. Valid cases have an
  // empty prefix, which matches anything; for them the check for an empty message below decides.
  EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
  if (!c.valid)
    EXPECT_GT(message.size(), std::string(c.messageStart).size()) << "engine reason missing";
  else
    EXPECT_TRUE(message.empty());
}

// An unclosed group is reported at the end of the pattern: "(ab" has three characters, so offset
// 3. Prefixes that end in "offset " leave the position open. The byte \xff is not valid UTF-8 and
// must give an error.
INSTANTIATE_TEST_SUITE_P(
    Validators, RegExValidation,
    ::testing::Values(RegExCase{"(ab", false, "Error in regular expression at offset 3: "},
                      RegExCase{"(ab)", true, ""}, RegExCase{"", true, ""},
                      RegExCase{"  ", true, ""}, // untrimmed, compiles
                      RegExCase{"[a-", false, "Error in regular expression at offset "},
                      RegExCase{"\\p{L}+é", true, ""},
                      // Offset in characters: "é" is one character of two bytes.
                      RegExCase{"é(", false, "Error in regular expression at offset 2: "},
                      RegExCase{"a\xff", false, "Error in regular expression at offset "}));

TEST(Validators, RegExValidatorRevalidatesAfterSetValue) {
  TRegExSyntaxValidator validator("(a");
  EXPECT_FALSE(validator.IsValid());
  validator.SetValue("(a)");
  EXPECT_TRUE(validator.IsValid());
  EXPECT_EQ(validator.ErrorMessage(), "");
}

} // namespace
} // namespace norvane
