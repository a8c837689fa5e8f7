// Language switching and translation: German through the program's own
// catalogue and the translation hook, English when a catalogue is missing or
// damaged, the start-up choice from the settings or the environment, and
// language names.
#include "services/Localization.h"

#include "foundation/Exceptions.h"
#include "services/detail/EmbeddedCatalogues.h"
#include "tests/services/CatalogueTestSupport.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace norvane {
namespace {

/// Starts in English with the German catalogue registered and leaves the
/// process in English with no registered catalogues and no language source.
class LanguageSwitchTest : public ::testing::Test {
protected:
  // English is set before subscribing, so fChanges records only what the test itself does.
  void SetUp() override {
    TLocalization::SetCurrentLanguage("en");
    TLocalization::RegisterCatalogue("de", l10ntest::GermanCatalogue());
    fCookie = TLocalization::SubscribeChange(
        [this](std::string_view pLanguage) { fChanges.emplace_back(pLanguage); });
  }
  void TearDown() override {
    // Goes first, because the callback holds the fixture's address and the switch back to English
    // is not meant to be recorded.
    TLocalization::UnsubscribeChange(fCookie);
    TLocalization::SetCurrentLanguage("en");
    // Covers the ids that tests of this fixture register. "pt-br" is the form under which "pt_BR"
    // is kept.
    for (const char* id : {"de", "xx", "pt-br"})
      TLocalization::UnregisterCatalogue(id);
    TLocalization::SetLanguageSource({});
  }

  size_t fCookie = 0;
  std::vector<std::string> fChanges;
};

TEST_F(LanguageSwitchTest, SwitchingToGermanTranslatesThroughTheHookAndBack) {
  EXPECT_EQ(Translate("Path"), "Path");
  // The id is accepted in capitals and reported in lower case.
  TLocalization::SetCurrentLanguage("DE");
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "de");
  EXPECT_TRUE(TLocalization::IsTranslated());
  EXPECT_EQ(Translate("Path"), "Pfad");
  EXPECT_EQ(Translate("Access denied"), "Zugriff verweigert");
  // A text without a translation comes back unchanged.
  EXPECT_EQ(Translate("A text nobody translated"), "A text nobody translated");

  TLocalization::SetCurrentLanguage("de"); // Again: no change.
  TLocalization::SetCurrentLanguage("en");
  EXPECT_FALSE(TLocalization::IsTranslated());
  EXPECT_EQ(Translate("Path"), "Path");
  // Three switches but two entries, since choosing the current language again tells nobody.
  EXPECT_EQ(fChanges, (std::vector<std::string>{"de", "en"}));
}

// What a widget shows leads back to the English original, in the language in
// use and, while a change is told, in the one just left; an English text
// stays itself.
TEST_F(LanguageSwitchTest, AShownTextLeadsBackToItsEnglishOriginal) {
  TLocalization::SetCurrentLanguage("de");
  const struct {
    const char* Shown;
    const char* Original;
  } cases[] = {
      {"Pfad", "Path"}, {"Zugriff verweigert", "Access denied"},
      {"Path", "Path"}, {"A text nobody translated", "A text nobody translated"},
      {"", ""},
  };
  for (const auto& test : cases)
    EXPECT_EQ(TLocalization::OriginalText(test.Shown), test.Original) << test.Shown;
  TLocalization::SetCurrentLanguage("en");
  // The language just left still counts, so a widget that shows its old text during a change can
  // be translated anew.
  EXPECT_EQ(TLocalization::OriginalText("Pfad"), "Path") << "the language just left";
  // Two changes later German is neither the language nor the one just left.
  TLocalization::RegisterCatalogue("xx",
                                   l10ntest::CompileCatalogue("msgid \"Path\"\nmsgstr \"Tie\"\n"));
  TLocalization::SetCurrentLanguage("xx");
  EXPECT_EQ(TLocalization::OriginalText("Tie"), "Path");
  EXPECT_EQ(TLocalization::OriginalText("Pfad"), "Pfad");
}

// Swedish is none of the program's languages; an id that looks like a path
// names no file either.
TEST_F(LanguageSwitchTest, ALanguageWithoutCatalogueLeavesEverythingAsItIs) {
  for (const char* id : {"sv", "../x", "../de", "/tmp/de", "de/../de", ""}) {
    TLocalization::SetCurrentLanguage(id);
    EXPECT_EQ(TLocalization::GetCurrentLanguage(), "en") << id;
  }
  EXPECT_EQ(Translate("Path"), "Path");
  // A rejected id must not call the subscribers either.
  EXPECT_TRUE(fChanges.empty());

  TLocalization::SetCurrentLanguage("de");
  TLocalization::SetCurrentLanguage("sv"); // Stays German, raises nothing.
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "de");
  EXPECT_EQ(fChanges, (std::vector<std::string>{"de"}));
}

TEST_F(LanguageSwitchTest, ADamagedCatalogueIsReportedAndFallsBackToEnglish) {
  std::vector<uint8_t> damaged = l10ntest::GermanCatalogue();
  // Cuts the catalogue in half, so that its beginning looks right but the data it refers to is
  // missing.
  damaged.resize(damaged.size() / 2);
  TLocalization::RegisterCatalogue("xx", damaged);
  // Installed after the registration, so the error found below is raised by the switch and not by
  // RegisterCatalogue.
  l10ntest::TScopedSink sink;

  // Starting from German makes the fallback visible: a damaged catalogue leads to English, whereas
  // an id without a catalogue keeps the language in use.
  TLocalization::SetCurrentLanguage("de");
  TLocalization::SetCurrentLanguage("xx");
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "en");
  EXPECT_EQ(Translate("Path"), "Path");
  EXPECT_EQ(fChanges, (std::vector<std::string>{"de", "en"}));

  bool reported = false;
  // One message has to be an error, name the problem and contain the language id.
  for (const auto& [message, level] : sink->Messages())
    reported |= level == TMessageLevel::mlError &&
                message.find("Damaged translation catalogue") != std::string::npos &&
                message.find("xx") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(LanguageSwitchTest, ARegisteredCatalogueReplacesTheOneInUse) {
  TLocalization::SetCurrentLanguage("de");
  // Takes effect at once, with no new call of SetCurrentLanguage.
  TLocalization::RegisterCatalogue("de",
                                   l10ntest::CompileCatalogue("msgid \"Path\"\nmsgstr \"Weg\"\n"));
  EXPECT_EQ(Translate("Path"), "Weg");
}

TEST_F(LanguageSwitchTest, AvailableLanguagesAndTheirNames) {
  // Registered with underscore and capitals, but listed below as "pt-br".
  TLocalization::RegisterCatalogue(
      "pt_BR", l10ntest::CompileCatalogue("msgid \"Path\"\nmsgstr \"Caminho\"\n"));
  std::vector<std::string> available = TLocalization::GetAvailableLanguages();
  EXPECT_TRUE(std::is_sorted(available.begin(), available.end()));
  for (const char* id : {"de", "en", "pt-br"})
    EXPECT_NE(std::find(available.begin(), available.end(), id), available.end()) << id;

  EXPECT_EQ(TLocalization::GetNativeName("de"), "Deutsch");
  // An unknown id serves as its own name.
  EXPECT_EQ(TLocalization::GetNativeName("xy"), "xy");
  // Native names are found regardless of case. A name that is unknown or has no catalogue throws
  // instead of giving a default.
  EXPECT_EQ(TLocalization::GetLangID("deutsch"), "de");
  EXPECT_EQ(TLocalization::GetLangID("Português (Brasil)"), "pt-br");
  EXPECT_THROW(TLocalization::GetLangID("Klingon"), EInvalidArgumentValue);
  EXPECT_THROW(TLocalization::GetLangID("Svenska"), EInvalidArgumentValue) << "no catalogue";

  // GetLocalizedName answers in the language in use: "German" while it is English, "Deutsch" after
  // the switch.
  EXPECT_EQ(TLocalization::GetLocalizedName("de"), "German");
  TLocalization::SetCurrentLanguage("pt_BR");
  EXPECT_EQ(TLocalization::GetCurrentLanguage(), "pt-br");
  TLocalization::SetCurrentLanguage("de");
  EXPECT_EQ(TLocalization::GetLocalizedName("de"), "Deutsch");
  EXPECT_EQ(TLocalization::GetLocalizedName("fr"), "Französisch");
}

TEST(LocalizationMatchTest, PreferredLanguagesMatchTheAvailableOnes) {
  // Each id is closed by a semicolon, the last one too.
  const std::string available = "cs;de;en;fr;pt;pt-br;zh-hans;";
  struct Case {
    std::vector<std::string> Preferred;
    // The preferred entry that matched, exactly as the user wrote it, or empty when none did.
    std::string Name;
    std::string Id;
  };
  // An exact match is tried before the bare language: "pt-BR" finds "pt-br", while "pt-PT" and
  // "fr-CA" fall back to "pt" and "fr". The id need not be spelled as in the list, as "pt-BR" and
  // "zh-Hans" show, so comparing it takes a conversion to lower case.
  const Case cases[] = {
      {{"fr-CA", "en-GB"}, "fr-CA", "fr"},
      {{"pt-BR"}, "pt-BR", "pt-BR"},
      {{"pt-PT"}, "pt-PT", "pt"},
      {{"zh-CN"}, "zh-CN", "zh-Hans"},
      {{"zh-SG"}, "zh-SG", "zh-Hans"},
      {{"zh"}, "zh", "zh-Hans"},
      // No Traditional Chinese catalogue: zh-TW alone stays English, and a
      // later language with a catalogue is taken.
      {{"zh-TW"}, "", ""},
      {{"zh-TW", "de-DE"}, "de-DE", "de"},
      {{"sv-SE"}, "", ""},
      {{"sv-SE", "de-AT"}, "de-AT", "de"},
      // Whole items only: "br" is not the "br" of "pt-br".
      {{"br"}, "", ""},
      {{"br-FR", "fr-FR"}, "fr-FR", "fr"},
      {{"BR-fr", "pt-br"}, "pt-br", "pt-br"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    auto [name, id] = TLocalization::MatchPreferredLanguage(available, c.Preferred);
    EXPECT_EQ(name, c.Name) << (c.Preferred.empty() ? "none" : c.Preferred[0]);
    EXPECT_EQ(id, c.Id) << (c.Preferred.empty() ? "none" : c.Preferred[0]);
  }
}

TEST(LocalizationMatchTest, NorwegianBokmalAndNynorskFindTheNorwegianCatalogue) {
  const std::string available = "de;en;no;";
  // Bokmål (nb) and Nynorsk (nn) both lead to "no", in any case and with or without a region.
  const std::vector<std::string> names[] = {{"nb"}, {"nb-NO"}, {"nn-NO"}, {"NB-no"}, {"no-NO"}};
  for (const auto& preferred : names) {
    auto [name, id] = TLocalization::MatchPreferredLanguage(available, preferred);
    EXPECT_EQ(name, preferred[0]);
    EXPECT_EQ(id, "no") << preferred[0];
  }
  // Without a Norwegian catalogue the entry is passed over and the next preference is taken.
  EXPECT_EQ(TLocalization::MatchPreferredLanguage("de;en;", {{"nb-NO"}, {"de-DE"}}).second, "de");
}

// Changes only the case. An underscore stays, so "pt_BR" would become "pt_br".
std::string NormalizedLanguage(std::string pId) {
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : pId)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return pId;
}

// Builds a reader over its own copy of the values, so a test can play through an environment
// without changing that of the process. A name that is not listed gives nullopt, which differs
// from one set to an empty text.
TLocalization::TEnvironmentReader Environment(std::map<std::string, std::string> pValues) {
  return [values = std::move(pValues)](std::string_view pName) -> std::optional<std::string> {
    // The map is searched by std::string, as its default ordering cannot look up a string_view.
    auto found = values.find(std::string(pName));
    if (found == values.end())
      return std::nullopt;
    return found->second;
  };
}

TEST(LocalizationMatchTest, PreferredLanguagesComeFromTheEnvironmentInOrder) {
  // The entries of LANGUAGE come first, in their own order, followed by the locale. LANG adds no
  // second "de-AT".
  EXPECT_EQ(
      TLocalization::PreferredLanguages(Environment(
          {{"LANGUAGE", "sv_SE:de_AT"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_AT.UTF-8"}})),
      (std::vector<std::string>{"sv-SE", "de-AT", "fr-FR"}));
  // "C" and "POSIX" are English; codesets and modifiers are dropped.
  EXPECT_EQ(
      TLocalization::PreferredLanguages(Environment({{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}})),
      (std::vector<std::string>{"en"}));
  // "sr_RS@latin" loses its modifier and "pt_BR.UTF-8" its codeset, the empty item between the two
  // colons is skipped, and "C" adds "en" at the end.
  EXPECT_EQ(TLocalization::PreferredLanguages(
                Environment({{"LANGUAGE", "sr_RS@latin:pt_BR.UTF-8::de"}, {"LANG", "C"}})),
            (std::vector<std::string>{"sr-RS", "pt-BR", "de", "en"}));
}

// Only languages with a catalogue can be chosen: the others are registered
// for the table, with one text each.
class StartupLanguageTableTest : public ::testing::Test {
protected:
  // SetUp and TearDown both walk this list, so an id added here is also removed again.
  static constexpr const char* kIds[] = {"fr", "pt-br", "pt", "zh-hans", "no"};
  void SetUp() override {
    TLocalization::SetCurrentLanguage("en");
    TLocalization::RegisterCatalogue("de", l10ntest::GermanCatalogue());
    // The single text of each catalogue is its own id.
    for (const char* id : kIds)
      TLocalization::RegisterCatalogue(
          id, l10ntest::CompileCatalogue("msgid \"Path\"\nmsgstr \"" + std::string(id) + "\"\n"));
  }
  void TearDown() override {
    TLocalization::SetCurrentLanguage("en");
    TLocalization::UnregisterCatalogue("de");
    for (const char* id : kIds)
      TLocalization::UnregisterCatalogue(id);
  }
};

TEST_F(StartupLanguageTableTest, TheEnvironmentsLocaleNamesChooseTheLanguage) {
  struct Case {
    std::map<std::string, std::string> Environment;
    // In lower case, as the chosen id is converted before the comparison.
    std::string Language;
  };
  // LC_ALL outranks LANG, so POSIX with a German LANG gives English, and LC_MESSAGES outranks LANG
  // as well. In a LANGUAGE list entries without a catalogue are passed over: "zh_TW:de_DE" gives
  // "de". English is left when nothing matches.
  const Case cases[] = {
      {{{"LANGUAGE", "fr_CA.UTF-8:en_GB"}}, "fr"},
      {{{"LANG", "pt_BR.UTF-8"}}, "pt-br"},
      {{{"LANG", "pt_PT"}}, "pt"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-hans"},
      {{{"LC_ALL", "zh_SG"}}, "zh-hans"},
      {{{"LANG", "zh_TW.UTF-8"}}, "en"},
      {{{"LANGUAGE", "zh_TW:de_DE"}}, "de"},
      {{{"LANG", "sv_SE.UTF-8"}}, "en"},
      {{{"LANG", "nb_NO.UTF-8"}}, "no"},
      {{{"LANGUAGE", "nn_NO"}}, "no"},
      {{{"LANGUAGE", "br_FR:fr_FR"}}, "fr"},
      {{{"LANG", "C"}}, "en"},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, "en"},
      {{{"LANG", "de_DE@euro"}}, "de"},
      {{{"LC_MESSAGES", "fr_FR.ISO-8859-1"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
      {{}, "en"},
  };
  for (const Case& c : cases) {
    std::string chosen = TLocalization::ChooseStartupLanguage(Environment(c.Environment));
    // Spells out the row's variables for the failure message.
    std::string described;
    for (const auto& [name, value] : c.Environment)
      described += name + "=" + value + " ";
    EXPECT_EQ(NormalizedLanguage(chosen), c.Language) << described;
  }
}

TEST_F(StartupLanguageTableTest, ATranslationWhosePlaceholdersDifferGivesTheEnglishText) {
  struct Case {
    std::string English;
    std::string Translation;
    // Whether the translation is accepted. If not, the English text must come back.
    bool Used;
  };
  // Numbered placeholders such as {0} or %1 may change places or be repeated, but the same numbers
  // must occur on both sides. %s and %d take their values by position, so their order has to stay.
  // A percent sign before a space and a doubled one are plain text.
  const Case cases[] = {
      {"{0} of {1} files", "{1} von {0} Dateien", true},
      {"{0} of {1} files", "{0} Dateien", false},
      {"{0} files", "{0} Dateien, {1}", false},
      {"{0} files", "{0} Dateien ({0})", true},
      {"%s in %d folders", "%s in %d Ordnern", true},
      {"%s in %d folders", "%d Ordner: %s", false},
      {"%s found", "gefunden", false},
      {"%1 of %2", "%2 von %1", true},
      {"%1 of %2", "%1 von %3", false},
      {"{} items", "{} Einträge", true},
      {"{} items", "Einträge", false},
      {"50% done, {0} left", "50 % fertig, {0} übrig", true},
      {"100%% of %s", "100 %% von %s", true},
  };
  // One context per case, as the same English text stands in several.
  std::string entries;
  // The index serves as context. Rows 0 and 1 share the text "{0} of {1} files" and would
  // otherwise collide in the catalogue.
  for (size_t i = 0; i < std::size(cases); ++i)
    entries += "msgctxt \"" + std::to_string(i) + "\"\nmsgid \"" + cases[i].English +
               "\"\nmsgstr \"" + cases[i].Translation + "\"\n\n";
  TLocalization::RegisterCatalogue("xx", l10ntest::CompileCatalogue(entries));
  TLocalization::SetCurrentLanguage("xx");
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(TLocalization::TranslateText(cases[i].English, std::to_string(i)),
              cases[i].Used ? cases[i].Translation : cases[i].English)
        << cases[i].English << " / " << cases[i].Translation;
  // Cleaned up here, because this fixture's TearDown knows nothing of "xx". English comes first,
  // so the catalogue is not in use when it is removed.
  TLocalization::SetCurrentLanguage("en");
  TLocalization::UnregisterCatalogue("xx");
}

TEST_F(LanguageSwitchTest, StartUpTakesTheSettingsLanguageElseTheEnvironment) {
  // Swedish has no catalogue, so the next entry of LANGUAGE wins, and LANG is not reached.
  auto german = Environment({{"LANGUAGE", "sv_SE:de_DE"}, {"LANG", "en_US.UTF-8"}});
  EXPECT_EQ(TLocalization::ChooseStartupLanguage(german), "de");
  EXPECT_EQ(TLocalization::ChooseStartupLanguage(Environment({{"LANG", "sv_SE.UTF-8"}})), "en");
  EXPECT_EQ(TLocalization::ChooseStartupLanguage(Environment({})), "en");

  // The language from the settings wins over the environment and is returned as written, not as
  // "pt-br".
  TLocalization::SetLanguageSource([] { return std::optional<std::string>("pt_BR"); });
  EXPECT_EQ(TLocalization::ChooseStartupLanguage(german), "pt_BR");
  // A source that has no value counts as no setting, so the environment decides again.
  TLocalization::SetLanguageSource([] { return std::optional<std::string>(); });
  EXPECT_EQ(TLocalization::ChooseStartupLanguage(german), "de");
}

TEST_F(LanguageSwitchTest, TranslatingWhileAnotherThreadSwitchesGivesOneOfTheTwoTexts) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      // The readers translate without pause until they are stopped. A text that is neither of the
      // two would show a half-finished switch.
      while (!stop) {
        std::string text = Translate("Path");
        if (text != "Path" && text != "Pfad")
          ++wrong;
      }
    });
  // Even rounds switch to German and odd ones to English, so each call is a real change and round
  // 199 ends in English.
  for (int i = 0; i < 200; ++i)
    TLocalization::SetCurrentLanguage(i % 2 ? "en" : "de");
  // Must come before the joins, as the readers would otherwise never end.
  stop = true;
  for (auto& reader : readers)
    reader.join();
  EXPECT_EQ(wrong, 0);
}

TEST(LocalizationEmbeddedTest, TheBuildEmbedsTheGermanCatalogue) {
  if (detail::EmbeddedCatalogues().empty())
    GTEST_SKIP() << "this build has no embedded catalogues";
  // No fixture has registered anything here, so the text has to come from the catalogue built into
  // the program.
  TLocalization::SetCurrentLanguage("de");
  std::string translated = Translate("Path");
  // Done by hand, as there is no TearDown to restore English for later tests.
  TLocalization::SetCurrentLanguage("en");
  EXPECT_EQ(translated, "Pfad");
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

// Initialize runs once per process, so it runs in a child of its own.
TEST(LocalizationStartupDeathTest, InitializeFollowsTheEnvironmentAndInstallsTheHook) {
  if (detail::EmbeddedCatalogues().empty())
    GTEST_SKIP() << "this build has no embedded catalogues";
  // This style starts the test program afresh for each child instead of only forking it, so
  // Initialize meets a process in which it has not run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs only inside the child, so the changed environment does not reach the other tests.
  auto startIn = [](const char* pLanguage) {
    ::setenv("LANGUAGE", pLanguage, 1);
    TLocalization::Initialize();
    // Written to stderr, because that is the output EXPECT_EXIT compares with its pattern.
    std::fprintf(stderr, "%s %s", TLocalization::GetCurrentLanguage().c_str(),
                 Translate("Path").c_str());
    // Needed for the expected exit code: a statement that simply returned would count as a
    // failure.
    std::exit(0);
  };
  // The anchors demand that this is all the child prints, so a stray warning would fail the test.
  EXPECT_EXIT(startIn("de_AT:en"), ::testing::ExitedWithCode(0), "^de Pfad$");
  EXPECT_EXIT(startIn("sv_SE"), ::testing::ExitedWithCode(0), "^en Path$");
}

// The process's own environment as a desktop sets it, with the embedded
// catalogues: each row starts a child of its own.
TEST(LocalizationStartupDeathTest, TheProcessEnvironmentsLocaleNamesChooseTheLanguage) {
  if (detail::EmbeddedCatalogues().empty())
    GTEST_SKIP() << "this build has no embedded catalogues";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One start of the program. A null pointer leaves that variable unset.
  struct Row {
    const char* Language;
    const char* All;
    const char* Lang;
    const char* Expected;
  };
  // For example, "sv_SE:ja_JP" passes over Swedish and gives Japanese, while "nb_NO.UTF-8:de_DE"
  // stops at Norwegian although German would also be available.
  const Row rows[] = {
      {"zh_TW:de_DE", nullptr, nullptr, "^de Pfad$"},
      {nullptr, nullptr, "de_DE.UTF-8", "^de Pfad$"},
      {nullptr, nullptr, "de_CH@euro", "^de Pfad$"},
      {"br_FR:de_DE", nullptr, nullptr, "^de Pfad$"},
      {"nb_NO.UTF-8:de_DE", nullptr, nullptr, "^no Bane$"},
      {"sv_SE:ja_JP", nullptr, nullptr, "^ja パス$"},
      {nullptr, nullptr, "ru_RU.UTF-8", "^ru Путь$"},
      {nullptr, nullptr, "C", "^en Path$"},
      {nullptr, "POSIX", "de_DE.UTF-8", "^en Path$"},
      {"zh_TW", nullptr, nullptr, "^en Path$"},
  };
  auto startWith = [](const Row& pRow) {
    // Clears the locale variables first, so that the settings of the machine running the test
    // cannot decide a row.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
      ::unsetenv(name);
    if (pRow.Language)
      ::setenv("LANGUAGE", pRow.Language, 1);
    if (pRow.All)
      ::setenv("LC_ALL", pRow.All, 1);
    if (pRow.Lang)
      ::setenv("LANG", pRow.Lang, 1);
    TLocalization::Initialize();
    std::fprintf(stderr, "%s %s", TLocalization::GetCurrentLanguage().c_str(),
                 Translate("Path").c_str());
    std::exit(0);
  };
  // The restarted child runs this test again up to its own row, so the rows must come in the same
  // order each time.
  for (const Row& row : rows)
    EXPECT_EXIT(startWith(row), ::testing::ExitedWithCode(0), row.Expected)
        << (row.Language ? row.Language : "") << " " << (row.All ? row.All : "") << " "
        << (row.Lang ? row.Lang : "");
}

} // namespace
} // namespace norvane
