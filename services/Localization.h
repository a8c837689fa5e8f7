// The user-interface language of the running program, as the lower layers ask
// for it ("de", "en", "zh-Hans"). Catalogues and switching languages come with
// the localization subsystem.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

/// Static queries about the user's language. Thread-safe.
class TLocalization {
public:
  /// Reads one environment variable; nullopt when it is not set.
  using TEnvironmentReader = std::function<std::optional<std::string>(std::string_view)>;

  /// The language id from the environment: the first set and meaningful of
  /// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG. "C" and
  /// "POSIX" count as not set. "de_DE.UTF-8" gives "de"; Chinese gives
  /// "zh-Hans" (China, Singapore, no region) or "zh-Hant" (Taiwan, Hong
  /// Kong, Macao). "en" when nothing is set.
  static std::string GetCurrentLanguage();
  static std::string GetCurrentLanguage(const TEnvironmentReader& pEnvironment);
};

} // namespace norvane
