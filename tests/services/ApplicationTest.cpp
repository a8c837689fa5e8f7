/*
 * Table tests for two pieces of text handling: taking command lines apart and joining them, and
 * choosing the interface language from environment variables. The inputs are passed in as values
 * or through a lookup function, so apart from the check of this process's own arguments the
 * results don't depend on how or where the tests run.
 */
#include "services/ApplicationHelper.h"
#include "services/Localization.h"

#include <gtest/gtest.h>

#include <map>

namespace norvane {
namespace {

// A leading quote makes the program path run to the closing quote, otherwise it ends at the first
// blank. An unclosed quote takes up the whole line and leaves nothing. Blanks around the rest are
// trimmed, so "  app.exe   /A  " gives "/A".
TEST(ApplicationHelperTest, CommandLineWithoutTheProgramPath) {
  struct Case {
    std::string CommandLine;
    std::string Rest;
  } cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\" /TRAY", "/TRAY"},
      {"app.exe /A /B", "/A /B"},
      {"app.exe", ""},
      {"  app.exe   /A  ", "/A"},
      {"\"/opt/my app/norvane\"", ""},
      {"\"unclosed quote", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.CommandLine);
    EXPECT_EQ(TApplicationHelper::CommandLineWithoutExe(c.CommandLine), c.Rest);
  }
}

// An argument with a blank is quoted, and so is an empty one, which would vanish otherwise. Quotes
// inside are doubled: say "hi" becomes "say ""hi""".
TEST(ApplicationHelperTest, ArgumentsJoinSoTheySplitBackTheSame) {
  EXPECT_EQ(TApplicationHelper::JoinArguments({}), "");
  EXPECT_EQ(TApplicationHelper::JoinArguments({"/A", "/B"}), "/A /B");
  EXPECT_EQ(TApplicationHelper::JoinArguments({"/path", "/home/me/My Files", ""}),
            "/path \"/home/me/My Files\" \"\"");
  EXPECT_EQ(TApplicationHelper::JoinArguments({"say \"hi\""}), "\"say \"\"hi\"\"\"");
}

TEST(ApplicationHelperTest, ReadsTheArgumentsOfThisProcess) {
  // The test runner is started without arguments by ctest, or with the
  // gtest switches when run by hand: never with the program path.
  for (const std::string& argument : TApplicationHelper::GetCommandLineArguments())
    EXPECT_EQ(argument.find("test_services"), std::string::npos) << argument;
  static_assert(TApplicationHelper::Is64Bit());
}

// LANGUAGE goes before LANG and supplies its first entry, "pt_BR:pt:en" giving "pt"; an empty one
// is passed over. LC_ALL also overrides LANG. Region, encoding and modifier are cut off, except
// that Chinese uses the region to choose the script, with zh-Hans when there is none.
TEST(LocalizationTest, LanguageFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> Environment;
    std::string Language;
  } cases[] = {
      {{}, "en"},
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "C"}}, "en"},
      {{{"LANG", "POSIX"}, {"LC_MESSAGES", "fr_FR"}}, "fr"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "es_ES.UTF-8"}}, "es"},
      {{{"LANGUAGE", "pt_BR:pt:en"}, {"LANG", "de_DE"}}, "pt"},
      {{{"LANGUAGE", ""}, {"LANG", "de_AT@euro"}}, "de"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-Hans"},
      {{{"LANG", "zh_TW.UTF-8"}}, "zh-Hant"},
      {{{"LANG", "zh"}}, "zh-Hans"},
      {{{"LANG", "DE_de"}}, "de"},
      {{{"LC_ALL", "C.UTF-8"}}, "en"},
  };
  for (const Case& c : cases) {
    std::string language = TLocalization::GetCurrentLanguage(
        [&](std::string_view pName) -> std::optional<std::string> {
          auto found = c.Environment.find(std::string(pName));
          // An unset variable is reported as nullopt, distinct from one that is set but empty.
          if (found == c.Environment.end())
            return std::nullopt;
          return found->second;
        });
    EXPECT_EQ(language, c.Language);
  }
}

} // namespace
} // namespace norvane
