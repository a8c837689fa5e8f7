// The user-interface language of the running program: its choice at start-up
// (settings, else the environment), switching at run time with a change event,
// language names, and the translation of the program's texts from the gettext
// catalogues embedded in the program (installed as the translation hook).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

/// Static operations over the program's language. English ("en") is the
/// language of every text in the code and always available; every other
/// language is one catalogue (embedded, or registered at run time).
/// Thread-safe: the state is guarded, change handlers run on the thread that
/// switched the language (the GUI thread in the program) outside the lock.
class TLocalization {
public:
  /// Reads one environment variable; nullopt when it is not set.
  using TEnvironmentReader = std::function<std::optional<std::string>(std::string_view)>;
  /// The language the user asked for (the settings' language, the switch
  /// "Language"); nullopt or empty when none.
  using TLanguageSource = std::function<std::optional<std::string>()>;
  /// Called with the new language id after a switch.
  using TChangeHandler = std::function<void(std::string_view pLanguage)>;

  /// Once per process: installs the translation hook (foundation/Exceptions.h
  /// Translate) and switches to the start-up language (ChooseStartupLanguage
  /// over the process environment). Later calls do nothing.
  static void Initialize();

  /// The current language id: "en" until a switch to another language.
  static std::string GetCurrentLanguage();

  /// The language the environment asks for: the first set and meaningful
  /// of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG. "C" and
  /// "POSIX" give "en"; "nb" and "nn" give "no". "de_DE.UTF-8" gives "de"; Chinese gives
  /// "zh-Hans" (China, Singapore, no region) or "zh-Hant" (Taiwan, Hong
  /// Kong, Macao). "en" when nothing is set.
  static std::string GetCurrentLanguage(const TEnvironmentReader& pEnvironment);

  /// The user's preferred languages as language-region names ("de-DE",
  /// "pt-BR", "fr"), in order: the entries of LANGUAGE, then LC_ALL,
  /// LC_MESSAGES and LANG (".codeset" and "@modifier" dropped); "C" and
  /// "POSIX" give "en"; repeats left out.
  static std::vector<std::string> PreferredLanguages(const TEnvironmentReader& pEnvironment);

  /// The language to start with: the installed language source's answer
  /// when it gives one, else the preferred-language match of the
  /// environment's languages over the available ones, else "en". Writes
  /// "Available languages: " and the ids to the debug log.
  static std::string ChooseStartupLanguage(const TEnvironmentReader& pEnvironment);

  /// The preferred-language match. pAvailable holds ids each followed by
  /// ";" ("en;de;pt-br;zh-hans;"). Returns the matched preferred name and
  /// the id to use ("pt-BR"/"pt-BR", "fr-CA"/"fr", "zh-CN"/"zh-Hans"), or
  /// two empty texts when none matches. Case is ignored; ids are compared
  /// as whole ";"-separated items; "nb" and "nn" (any region) match "no";
  /// a preferred name whose id is not available gives way to the next.
  static std::pair<std::string, std::string>
  MatchPreferredLanguage(std::string_view pAvailable, const std::vector<std::string>& pPreferred);

  /// Switches to pLang (lower-cased, "_" read as "-"). Nothing happens for
  /// the current language or one without catalogue. A catalogue that cannot
  /// be read is reported as an error message and the language becomes
  /// English. Change handlers run after a switch.
  static void SetCurrentLanguage(std::string_view pLang);

  /// True when the current language does not begin with "en".
  static bool IsTranslated();

  /// "en" and the id of every catalogue, sorted.
  static std::vector<std::string> GetAvailableLanguages();

  /// The language's name in itself ("Deutsch" for "de"); the id itself for
  /// an unknown one.
  static std::string GetNativeName(std::string_view pLangID);
  /// The language's name in the current language ("German" translated);
  /// the id itself for an unknown one.
  static std::string GetLocalizedName(std::string_view pLangID);
  /// The available language whose native name is pNativeName (case
  /// ignored). Raises EInvalidArgumentValue for "pNativeName" with "No
  /// available language found!" when none has it.
  static std::string GetLangID(std::string_view pNativeName);

  /// pText in the current language (with pContext, msgctxt, when given);
  /// pText itself without a translation, or when the translation's "{n}",
  /// "%s"-style or "%1"-style placeholders differ from pText's (it could
  /// not be filled with pText's arguments). This is the translation hook.
  static std::string TranslateText(std::string_view pText, std::string_view pContext = {});

  /// Adds or replaces the catalogue (.mo bytes) of a language, checked when
  /// the language is chosen. For language packs and tests; the embedded
  /// catalogues are known without it. Switching to it again rereads it.
  static void RegisterCatalogue(std::string_view pLangID, std::vector<uint8_t> pData);
  /// Removes a registered catalogue; the embedded ones stay. The current
  /// language becomes English when it was that one.
  static void UnregisterCatalogue(std::string_view pLangID);

  /// Install point of the settings: where the user's chosen language comes
  /// from (empty function: none).
  static void SetLanguageSource(TLanguageSource pSource);

  /// The English original of a text shown in the current interface
  /// language or in the one before the last change (a widget still shows
  /// that one while the change is told); pShown itself when it is an
  /// original of those catalogues or no original is known. Thread-safe.
  static std::string OriginalText(std::string_view pShown);

  /// The change event: subscribes a handler, returns its cookie.
  static size_t SubscribeChange(TChangeHandler pHandler);
  static void UnsubscribeChange(size_t pCookie);
};

/// Runs a handler on the GUI thread after every change of the interface
/// language, for as long as the subscription lives (a change told while it
/// ends runs nothing). Made and ended on the GUI thread.
class TLanguageChangeSubscription {
public:
  explicit TLanguageChangeSubscription(std::function<void()> pOnChange);
  ~TLanguageChangeSubscription();
  TLanguageChangeSubscription(const TLanguageChangeSubscription&) = delete;
  TLanguageChangeSubscription& operator=(const TLanguageChangeSubscription&) = delete;

private:
  std::shared_ptr<std::function<void()>> fOnChange;
  size_t fCookie = 0;
};

} // namespace norvane
