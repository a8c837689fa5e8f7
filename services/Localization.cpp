/*
 * Chooses the program's language, loads its message catalogue and translates texts through it. At
 * start-up an installed language source decides, else the locale variables matched against the
 * available catalogues; the result goes to SetCurrentLanguage, which swaps the catalogue and then
 * tells the subscribers. The state sits behind one reader-writer lock, which is released before
 * sources, change handlers and catalogue lookups run, so that these may call back in. English is
 * the source language: it has no loaded catalogue, and texts without a usable translation fall
 * back to it.
 */
#include "services/Localization.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "services/detail/EmbeddedCatalogues.h"
#include "services/detail/MoCatalogue.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace norvane {

#ifndef NORVANE_EMBEDDED_CATALOGUES
// A build without the generated catalogue table knows English only.
std::span<const detail::TEmbeddedCatalogue> detail::EmbeddedCatalogues() noexcept {
  return {};
}
#endif

namespace {

// Already in the form NormalizeId gives, so normalized ids can be compared with it directly.
constexpr std::string_view kEnglish = "en";

// Id is in the catalogues' normalized form. Native is shown as it stands, while English serves as
// the message text that GetLocalizedName translates at each call, so that it follows the language
// in use.
struct TLanguageName {
  std::string_view Id;
  std::string_view Native;
  std::string_view English;
};

// The languages the program has catalogues for, with their names.
constexpr TLanguageName kLanguageNames[] = {
    {"en", "English", TranslateNoop("English")},
    {"cs", "Čeština", TranslateNoop("Czech")},
    {"da", "Dansk", TranslateNoop("Danish")},
    {"de", "Deutsch", TranslateNoop("German")},
    {"el", "Ελληνικά", TranslateNoop("Greek")},
    {"es", "Español", TranslateNoop("Spanish")},
    {"fr", "Français", TranslateNoop("French")},
    {"hu", "Magyar", TranslateNoop("Hungarian")},
    {"it", "Italiano", TranslateNoop("Italian")},
    {"ja", "日本語", TranslateNoop("Japanese")},
    {"ko", "한국어", TranslateNoop("Korean")},
    {"nl", "Nederlands", TranslateNoop("Dutch")},
    {"no", "Norsk", TranslateNoop("Norwegian")},
    {"pl", "Polski", TranslateNoop("Polish")},
    {"pt-br", "Português (Brasil)", TranslateNoop("Portuguese (Brazil)")},
    {"pt", "Português", TranslateNoop("Portuguese")},
    {"ru", "Русский", TranslateNoop("Russian")},
    {"sl", "Slovenščina", TranslateNoop("Slovenian")},
    {"tr", "Türkçe", TranslateNoop("Turkish")},
    {"vi", "Tiếng Việt", TranslateNoop("Vietnamese")},
    {"zh-hans", "中文(简体)", TranslateNoop("Chinese (Simplified)")},
};

// Ignores case, so "zh-Hans" finds "zh-hans", but does not turn "_" into "-": "pt_BR" finds
// nothing. Null for an unknown language; the callers then show the id itself.
const TLanguageName* FindLanguageName(std::string_view pLangID) {
  for (const TLanguageName& name : kLanguageNames)
    if (SameText(name.Id, pLangID))
      return &name;
  return nullptr;
}

/// A language id as the catalogues are keyed: lower case, "-" between parts.
std::string NormalizeId(std::string_view pLang) {
  return StringReplace(LowerCase(pLang), "_", "-", rfReplaceAll);
}

// Everything here is guarded by Lock. Current and the keys of Registered are normalized ids, so
// each id must pass NormalizeId before it is compared or looked up.
struct TState {
  TSlimReaderWriterLock Lock;
  std::string Current{kEnglish};
  std::shared_ptr<const detail::TMoCatalogue> Catalogue; // Of Current; null for English.
  // Of the language before the last change (null for English): what the
  // widgets still show while the change is told.
  std::shared_ptr<const detail::TMoCatalogue> Previous;
  std::map<std::string, std::vector<uint8_t>> Registered;
  std::map<size_t, TLocalization::TChangeHandler> Handlers;
  size_t NextCookie = 1;
  TLocalization::TLanguageSource Source;
};

// Made at the first call, so code that runs before main can already use it.
TState& State() {
  static TState state;
  return state;
}

std::once_flag gHookInstalled;

// Called from Initialize and after a language change, so that translation also works for callers
// that set a language without Initialize; the flag keeps it to one installation.
void InstallHook() {
  std::call_once(gHookInstalled, [] {
    SetTranslationHook([](std::string_view pText) { return TLocalization::TranslateText(pText); });
  });
}

/// The bytes of a language's catalogue: a registered one before the
/// embedded one. Empty when there is none. Caller holds the lock.
std::optional<std::span<const uint8_t>> CatalogueBytes(TState& pState, std::string_view pId) {
  // The span points into the registered vector, which a later registration may replace, so it must
  // not be used after the lock is released. pId must be normalized already; the embedded names are
  // normalized here for the comparison.
  auto registered = pState.Registered.find(std::string(pId));
  if (registered != pState.Registered.end())
    return std::span<const uint8_t>(registered->second);
  for (const detail::TEmbeddedCatalogue& embedded : detail::EmbeddedCatalogues())
    if (NormalizeId(embedded.Language) == pId)
      return std::span<const uint8_t>(embedded.Data, embedded.Size);
  return std::nullopt;
}

/// The language id of one locale name, or empty when it names none.
bool IsPosixLocale(std::string_view pLocale) {
  return pLocale == "C" || pLocale == "POSIX" || pLocale.starts_with("C.") ||
         pLocale.starts_with("C@");
}

/// Norwegian catalogue id for Bokmål and Nynorsk, which systems name "nb"/"nn".
std::string CatalogueLanguage(std::string pLanguage) {
  if (pLanguage == "nb" || pLanguage == "nn")
    return "no";
  return pLanguage;
}

// Cuts the codeset and modifier, then takes the part before "_" or "-": "de_DE.UTF-8" gives "de"
// and "nb_NO" gives "no". Other regions are dropped, so "pt_BR" gives "pt"; Chinese alone keeps a
// distinction, that of its script. Empty when no language part is left.
std::string LanguageOfLocale(std::string_view pLocale) {
  if (pLocale.empty())
    return {};
  if (IsPosixLocale(pLocale))
    return std::string(kEnglish);
  std::string_view name = pLocale.substr(0, pLocale.find_first_of(".@"));
  size_t separator = name.find_first_of("_-");
  std::string language = CatalogueLanguage(LowerCase(name.substr(0, separator)));
  if (language.empty())
    return {};
  if (language == "zh") {
    // "zh_TW" has the region "TW" and gives zh-Hant; "zh-Hant-SG" has "HANT-SG" and gives it by
    // script. Plain "zh" and other regions give zh-Hans. Upper case makes the tests independent of
    // spelling.
    std::string region =
        separator == std::string_view::npos ? std::string() : UpperCase(name.substr(separator + 1));
    std::string_view place = std::string_view(region).substr(0, 2);
    if (region.find("HANT") != std::string::npos || place == "TW" || place == "HK" || place == "MO")
      return "zh-Hant";
    return "zh-Hans";
  }
  return language;
}

/// A locale name as a language-region name: "de_DE.UTF-8" gives "de-DE";
/// "C" and "POSIX" (any codeset) give "en".
std::string PreferredNameOfLocale(std::string_view pLocale) {
  if (IsPosixLocale(pLocale))
    return std::string(kEnglish);
  std::string_view name = pLocale.substr(0, pLocale.find_first_of(".@"));
  return StringReplace(name, "_", "-", rfReplaceAll);
}

/// True when the ";"-separated list holds pItem as one whole item.
bool ListContains(std::string_view pList, std::string_view pItem) {
  if (pItem.empty())
    return false;
  // Whole items are compared without regard to case, so "pt" is not found in "pt-br;". A closing
  // ";" leaves an empty rest, which ends the loop.
  while (!pList.empty()) {
    size_t end = pList.find(';');
    if (SameText(pList.substr(0, end), pItem))
      return true;
    if (end == std::string_view::npos)
      break;
    pList.remove_prefix(end + 1);
  }
  return false;
}

/// What a text's filling needs: its "{n}" indexes (as a set), its printf
/// directives and "{}" in order (printf flags and widths dropped) and its
/// Qt "%n" markers (as a set). A translation is filled with the English
/// text's arguments, so the two must need the same.
std::string PlaceholderSignature(std::string_view pText) {
  // The three parts are joined as printf, "|", indexes, "|", Qt markers. "%s: %d" gives "sd||",
  // "{1} of {0}" gives "|0,1,|" and "%1 of %2" gives "||1,2,". A translation may therefore reorder
  // numbered placeholders, but not printf directives.
  std::vector<std::string> indexed;
  std::vector<std::string> qt;
  std::string printf;
  for (size_t i = 0; i < pText.size(); ++i) {
    char c = pText[i];
    if (c == '{') {
      size_t end = pText.find('}', i);
      if (end == std::string_view::npos)
        break;
      std::string_view inner = pText.substr(i + 1, end - i - 1);
      std::string_view index = inner.substr(0, inner.find(':'));
      if (index.empty())
        printf += "{" + std::string(inner) + "}"; // automatic numbering: order counts
      else if (std::all_of(index.begin(), index.end(), [](char d) { return d >= '0' && d <= '9'; }))
        indexed.emplace_back(inner);
      i = end;
    } else if (c == '%' && i + 1 < pText.size()) {
      // "%%" prints a percent sign and takes no argument, so both characters are skipped.
      if (pText[i + 1] == '%') {
        ++i;
        continue;
      }
      size_t j = i + 1;
      if (pText[j] >= '1' && pText[j] <= '9') {
        size_t digits = j;
        while (digits < pText.size() && pText[digits] >= '0' && pText[digits] <= '9')
          ++digits;
        // Digits without a "$" after them make a Qt marker, as in "%1". With one, as in "%1$s",
        // the text is a positional printf directive and falls through to the scan below.
        if (digits >= pText.size() || pText[digits] != '$') {
          qt.emplace_back(pText.substr(j, digits - j));
          i = digits - 1;
          continue;
        }
      }
      while (j < pText.size() &&
             std::string_view("0123456789.-+#$lhzjtL").find(pText[j]) != std::string_view::npos)
        ++j;
      // Only a conversion letter makes a directive. In "50% of" a space follows the sign, so
      // nothing is recorded and the scan goes on behind it.
      if (j < pText.size() &&
          std::string_view("diouxXeEfFgGaAcspn").find(pText[j]) != std::string_view::npos) {
        printf += pText[j];
        i = j;
      }
    }
  }
  // A numbered placeholder may stand more than once or elsewhere in a translation.
  for (auto* list : {&indexed, &qt}) {
    // Sorted first because std::unique drops adjacent duplicates only; sorting also removes the
    // influence of order.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  std::string signature = printf + "|";
  for (const std::string& item : indexed)
    signature += item + ",";
  signature += "|";
  for (const std::string& item : qt)
    signature += item + ",";
  return signature;
}

void RaiseChange(const std::string& pLanguage) {
  // The handlers are copied under the lock and called without it, so they may translate, subscribe
  // or unsubscribe. A handler removed meanwhile by another thread can therefore still get this one
  // call.
  std::vector<TLocalization::TChangeHandler> handlers;
  {
    TReadLock lock(State().Lock);
    for (const auto& [cookie, handler] : State().Handlers)
      handlers.push_back(handler);
  }
  for (const auto& handler : handlers) {
    // A handler that throws is reported, and the ones after it still hear of the change.
    try {
      handler(pLanguage);
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TLocalization.SetCurrentLanguage");
    }
  }
}

} // namespace

void TLocalization::Initialize() {
  static std::once_flag initialized;
  // The hook comes first, so it is in place even when English is chosen: SetCurrentLanguage then
  // returns early, as the state starts in English.
  std::call_once(initialized, [] {
    InstallHook();
    SetCurrentLanguage(
        ChooseStartupLanguage([](std::string_view pName) -> std::optional<std::string> {
          const char* value = std::getenv(std::string(pName).c_str());
          if (!value)
            return std::nullopt;
          return std::string(value);
        }));
  });
}

std::string TLocalization::GetCurrentLanguage() {
  TReadLock lock(State().Lock);
  return State().Current;
}

// Reads the environment only and does not ask whether a catalogue exists. Just the first entry of
// LANGUAGE counts here: "de:fr" gives "de". A variable that is set but names no language lets the
// next one decide.
std::string TLocalization::GetCurrentLanguage(const TEnvironmentReader& pEnvironment) {
  if (auto languages = pEnvironment("LANGUAGE")) {
    std::string_view list = *languages;
    std::string language = LanguageOfLocale(list.substr(0, list.find(':')));
    if (!language.empty())
      return language;
  }
  for (std::string_view variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = pEnvironment(variable)) {
      std::string language = LanguageOfLocale(*value);
      if (!language.empty())
        return language;
    }
  }
  return std::string(kEnglish);
}

// Collects the entries of every variable, most preferred first, and keeps the first of names that
// differ only in case. LANGUAGE "pt_BR:pt" with LANG "pt_BR.UTF-8" gives "pt-BR", "pt".
std::vector<std::string> TLocalization::PreferredLanguages(const TEnvironmentReader& pEnvironment) {
  std::vector<std::string> names;
  auto add = [&](std::string_view pLocale) {
    std::string name = PreferredNameOfLocale(pLocale);
    if (name.empty())
      return;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& pKnown) { return SameText(pKnown, name); }))
      names.push_back(std::move(name));
  };
  if (auto languages = pEnvironment("LANGUAGE")) {
    std::string_view list = *languages;
    while (!list.empty()) {
      size_t end = list.find(':');
      add(list.substr(0, end));
      if (end == std::string_view::npos)
        break;
      list.remove_prefix(end + 1);
    }
  }
  for (std::string_view variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto value = pEnvironment(variable))
      add(*value);
  return names;
}

// Returns the preferred name that matched and the catalogue id for it, or two empty texts. Each
// item of pAvailable must end with ";", the last one too, since the Chinese replacements look for
// "zh-Hans;" and "zh-Hant;".
std::pair<std::string, std::string>
TLocalization::MatchPreferredLanguage(std::string_view pAvailable,
                                      const std::vector<std::string>& pPreferred) {
  // Chinese regional names and plain "zh" find the script catalogues.
  std::string text =
      StringReplace(pAvailable, "zh-Hans;", "zh-CN;zh-SG;zh-Hans;zh;", rfReplaceAll | rfIgnoreCase);
  text =
      StringReplace(text, "zh-Hant;", "zh-TW;zh-HK;zh-MO;zh-Hant;zh;", rfReplaceAll | rfIgnoreCase);
  // With only "zh-hans" available, "zh-SG" is found through the added names and becomes "zh-Hans".
  // "zh-TW" is found through plain "zh" but becomes "zh-Hant", which the check against pAvailable
  // then turns down.
  auto idFor = [&](const std::string& pName, const std::string& pLanguage,
                   std::string pFallback) -> std::string {
    if (ListContains(pAvailable, pName))
      return pName;
    if (pLanguage == "zh")
      return LanguageOfLocale(pName); // zh-Hans or zh-Hant by region or script
    return pFallback;
  };
  for (const std::string& name : pPreferred) {
    std::string language = CatalogueLanguage(LowerCase(name.substr(0, name.find('-'))));
    std::string id;
    // The full name goes before the bare language: "pt-BR" takes "pt-br" when there is one and
    // else "pt", just as "de-AT" takes "de".
    if (ListContains(text, name))
      id = idFor(name, language, name);
    else if (ListContains(text, language))
      id = idFor(name, language, language);
    // A match without a catalogue (zh-TW finds zh-Hant) lets the next language try.
    if (!id.empty() && ListContains(pAvailable, id))
      return {name, id};
  }
  return {};
}

std::string TLocalization::ChooseStartupLanguage(const TEnvironmentReader& pEnvironment) {
  // Copied so that the source runs without the lock. If it throws, gives nothing or gives an empty
  // text, the environment decides. Its answer is not checked against the catalogues here;
  // SetCurrentLanguage ignores an id it has none for.
  TLanguageSource source;
  {
    TReadLock lock(State().Lock);
    source = State().Source;
  }
  if (source) {
    std::optional<std::string> chosen;
    try {
      chosen = source();
    } catch (...) {
      HandleApplicationException(std::current_exception(), "TLocalization.Initialize");
    }
    if (chosen && !chosen->empty())
      return *chosen;
  }
  std::string available;
  for (const std::string& id : GetAvailableLanguages())
    available += id + ";";
  DebugLog("Available languages: " + available);
  std::string id = MatchPreferredLanguage(available, PreferredLanguages(pEnvironment)).second;
  // English is always among the available ids, so a preferred "en-US" ends the search before later
  // languages are tried.
  return id.empty() ? std::string(kEnglish) : id;
}

void TLocalization::SetCurrentLanguage(std::string_view pLang) {
  std::string id = NormalizeId(pLang);
  DebugLog("SetCurrentLanguage(): " + std::string(pLang));
  std::string failure;
  {
    TWriteLock lock(State().Lock);
    TState& state = State();
    // Setting the language in use does nothing and tells nobody; reloading a catalogue therefore
    // needs a detour over another language.
    if (SameText(id, state.Current))
      return;
    std::shared_ptr<const detail::TMoCatalogue> previous = state.Catalogue;
    if (id == kEnglish) {
      state.Catalogue.reset();
      state.Current = id;
    } else {
      auto bytes = CatalogueBytes(state, id);
      // Without a catalogue the language in use stays, and no change is told.
      if (!bytes)
        return;
      try {
        state.Catalogue =
            std::make_shared<const detail::TMoCatalogue>(detail::TMoCatalogue::Parse(*bytes));
        state.Current = id;
      } catch (const ECatalogueFormatError& error) {
        failure = error.Message();
        // A catalogue that cannot be parsed leads to English. Coming from German, that is a change
        // and is told as "en"; coming from English, nothing changed, and the emptied id stops the
        // method after the message.
        bool wasEnglish = state.Current == kEnglish;
        state.Catalogue.reset();
        state.Current = std::string(kEnglish);
        if (wasEnglish)
          id.clear();
        else
          id = std::string(kEnglish);
      }
    }
    // Set on the failure path too, so that texts still shown in the old language can be traced
    // back by OriginalText.
    state.Previous = std::move(previous);
  }
  if (!failure.empty())
    WriteMessage("TLocalization.SetCurrentLanguage: " + std::string(pLang) + ": " + failure +
                     " (the program stays in English)",
                 TMessageLevel::mlError);
  if (id.empty())
    return;
  InstallHook();
  // Runs after the new state is in place and the lock is free, so handlers that translate get the
  // new language.
  RaiseChange(id);
}

bool TLocalization::IsTranslated() {
  std::string current = GetCurrentLanguage();
  return !LowerCase(current).starts_with("en");
}

std::vector<std::string> TLocalization::GetAvailableLanguages() {
  std::vector<std::string> ids{std::string(kEnglish)};
  {
    TReadLock lock(State().Lock);
    for (const auto& [id, bytes] : State().Registered)
      ids.push_back(id);
  }
  for (const detail::TEmbeddedCatalogue& embedded : detail::EmbeddedCatalogues())
    ids.push_back(NormalizeId(embedded.Language));
  // A language both registered and embedded appears twice; sorting brings the two together so that
  // std::unique can drop one.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::string TLocalization::GetNativeName(std::string_view pLangID) {
  const TLanguageName* name = FindLanguageName(pLangID);
  return name ? std::string(name->Native) : std::string(pLangID);
}

std::string TLocalization::GetLocalizedName(std::string_view pLangID) {
  const TLanguageName* name = FindLanguageName(pLangID);
  return name ? TranslateText(name->English) : std::string(pLangID);
}

// The reverse of GetNativeName over the available languages. A language missing from the name
// table is found by its id, since GetNativeName returns that for it.
std::string TLocalization::GetLangID(std::string_view pNativeName) {
  for (const std::string& id : GetAvailableLanguages())
    if (SameText(GetNativeName(id), pNativeName))
      return id;
  throw EInvalidArgumentValue("pNativeName", pNativeName, "No available language found!");
}

std::string TLocalization::TranslateText(std::string_view pText, std::string_view pContext) {
  // This reference keeps the catalogue alive during the lookup, even if another thread changes the
  // language. The translation is a view and is copied into a string before the reference goes.
  std::shared_ptr<const detail::TMoCatalogue> catalogue;
  {
    TReadLock lock(State().Lock);
    catalogue = State().Catalogue;
  }
  if (catalogue)
    if (auto translation = catalogue->Lookup(pText, pContext))
      // A translation that could not be filled with the English text's
      // arguments would raise or show garbage: English is the better text.
      if (PlaceholderSignature(*translation) == PlaceholderSignature(pText))
        return std::string(*translation);
  return std::string(pText);
}

// The data is only stored here; a format error shows when the language is selected. For the
// language in use that happens at once, and a broken catalogue then leaves the program in English.
void TLocalization::RegisterCatalogue(std::string_view pLangID, std::vector<uint8_t> pData) {
  std::string id = NormalizeId(pLangID);
  bool wasCurrent;
  {
    TWriteLock lock(State().Lock);
    State().Registered[id] = std::move(pData);
    wasCurrent = State().Current == id;
  }
  if (wasCurrent) {
    // The language in use reads its new catalogue.
    SetCurrentLanguage(kEnglish);
    SetCurrentLanguage(id);
  }
}

void TLocalization::UnregisterCatalogue(std::string_view pLangID) {
  std::string id = NormalizeId(pLangID);
  bool wasCurrent;
  {
    TWriteLock lock(State().Lock);
    State().Registered.erase(id);
    wasCurrent = State().Current == id;
  }
  if (wasCurrent) {
    SetCurrentLanguage(kEnglish);
    // Without an embedded catalogue this call finds no bytes and returns, which leaves English
    // set.
    SetCurrentLanguage(id); // Back to the embedded one when there is one.
  }
}

// Asked only while the start-up language is chosen, so it must be installed before Initialize to
// have an effect there.
void TLocalization::SetLanguageSource(TLanguageSource pSource) {
  TWriteLock lock(State().Lock);
  State().Source = std::move(pSource);
}

// Cookies start at 1 and count up, so 0 can stand for no subscription. The map is ordered by
// cookie, so handlers are called in the order they subscribed.
size_t TLocalization::SubscribeChange(TChangeHandler pHandler) {
  TWriteLock lock(State().Lock);
  size_t cookie = State().NextCookie++;
  State().Handlers.emplace(cookie, std::move(pHandler));
  return cookie;
}

void TLocalization::UnsubscribeChange(size_t pCookie) {
  TWriteLock lock(State().Lock);
  State().Handlers.erase(pCookie);
}

// Finds the English message behind a shown text. After a change from German to French, a widget
// may still show a German text; the French catalogue does not know it, so the previous one is
// asked. A text neither knows comes back unchanged.
std::string TLocalization::OriginalText(std::string_view pShown) {
  std::shared_ptr<const detail::TMoCatalogue> current, previous;
  {
    TReadLock lock(State().Lock);
    current = State().Catalogue;
    previous = State().Previous;
  }
  // An English original stays itself, also where another message happens
  // to be translated into the same words.
  for (const auto& catalogue : {current, previous})
    if (catalogue && catalogue->HasMessage(pShown))
      return std::string(pShown);
  for (const auto& catalogue : {current, previous})
    if (catalogue)
      if (std::optional<std::string_view> original = catalogue->Original(pShown))
        return std::string(*original);
  return std::string(pShown);
}

// ---------------------------------------------------------------------------

TLanguageChangeSubscription::TLanguageChangeSubscription(std::function<void()> pOnChange)
    : fOnChange(std::make_shared<std::function<void()>>(std::move(pOnChange))) {
  // The handler holds only a weak reference, so that neither a call copied by RaiseChange nor one
  // waiting in the queue runs the callback once the subscription is gone. The lock is taken when
  // the call runs, not when it is queued.
  std::weak_ptr<std::function<void()>> handler = fOnChange;
  fCookie = TLocalization::SubscribeChange([handler](std::string_view) {
    auto run = [handler] {
      if (std::shared_ptr<std::function<void()>> onChange = handler.lock())
        (*onChange)();
    };
    if (TDispatcher::IsMainThread())
      run();
    else
      TDispatcher::Queue(run);
  });
}

// Removes the handler first; fOnChange is released after this body, and calls still waiting then
// find nothing to run.
TLanguageChangeSubscription::~TLanguageChangeSubscription() {
  TLocalization::UnsubscribeChange(fCookie);
}

} // namespace norvane
