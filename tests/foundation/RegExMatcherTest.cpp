// Compiled regular expressions: compile errors with the engine's text, case
// rules in UTF-8, subjects that are not UTF-8, the backtracking limit that
// stops a hostile expression, and one expression searched from many threads.
#include "foundation/RegExMatcher.h"

#include <gtest/gtest.h>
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
