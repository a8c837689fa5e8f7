#include "services/Localization.h"

#include "foundation/StringUtils.h"

#include <cstdlib>

namespace norvane {
namespace {

/// The language id of one locale name, or empty when it names none.
std::string LanguageOfLocale(std::string_view pLocale) {
  if (pLocale.empty() || pLocale == "C" || pLocale == "POSIX" || pLocale.starts_with("C."))
    return {};
  std::string_view name = pLocale.substr(0, pLocale.find_first_of(".@"));
  size_t separator = name.find_first_of("_-");
  std::string language = LowerCase(name.substr(0, separator));
  if (language.empty())
    return {};
  if (language == "zh") {
    std::string region =
        separator == std::string_view::npos ? std::string() : UpperCase(name.substr(separator + 1));
    std::string_view place = std::string_view(region).substr(0, 2);
    if (region.find("HANT") != std::string::npos || place == "TW" || place == "HK" ||
        place == "MO")
      return "zh-Hant";
    return "zh-Hans";
  }
  return language;
}

} // namespace

std::string TLocalization::GetCurrentLanguage() {
  return GetCurrentLanguage([](std::string_view pName) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(pName).c_str());
    if (!value)
      return std::nullopt;
    return std::string(value);
  });
}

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
  return "en";
}

} // namespace norvane
