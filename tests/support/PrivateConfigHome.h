// A configuration of the test's own: XDG_CONFIG_HOME and the registry's
// stores point into a private temporary folder while the object lives, so
// that no test reads or writes the user's Settings.xml or hive, and the
// process's settings object does not carry over from an earlier test.
#pragma once

#include "foundation/LocalUNCPaths.h"
#include "platform/Registry.h"
#include "settings/DiskSpaceDictionaries.h"
#include "settings/GlobalOptions.h"
#include "settings/Options.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace norvane::test {

class TPrivateConfigHome {
public:
  /// pPrefix names the temporary folder (for a look after a failed run).
  /// Registers the settings classes and drops the process's settings object,
  /// so the next one made reads this configuration.
  explicit TPrivateConfigHome(const std::string& pPrefix = "norvane-config") {
    std::string pattern = (std::filesystem::temp_directory_path() / (pPrefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed for " + pattern);
    fRoot = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      fOldConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", (fRoot / "config").c_str(), 1);
    TRegistry::SetStoreFolders((fRoot / "config" / "Norvane").string(),
                               (fRoot / "machine").string());
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    RegisterSettingsClasses();
    RegisterDiskSpaceDictionaryClasses();
    TGlobalOptions::FreeInstance();
  }
  ~TPrivateConfigHome() {
    TGlobalOptions::FreeInstance();
    TRegistry::SetStoreFolders({}, {});
    if (fOldConfigHome)
      ::setenv("XDG_CONFIG_HOME", fOldConfigHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    std::error_code ignored;
    std::filesystem::remove_all(fRoot, ignored);
  }
  TPrivateConfigHome(const TPrivateConfigHome&) = delete;
  TPrivateConfigHome& operator=(const TPrivateConfigHome&) = delete;

  /// The temporary folder; the configuration lies in its "config" folder.
  const std::filesystem::path& Root() const { return fRoot; }
  /// Where the program keeps Settings.xml under this configuration.
  std::filesystem::path SettingsFolder() const {
    return fRoot / "config" / "VELL Software" / "Norvane";
  }
  /// Writes Settings.xml of this configuration as the program does, after
  /// pChange (when given) changed the settings object, and answers its text.
  /// The settings object is dropped then, so the next one reads the file.
  std::string WriteSettingsFile(const std::function<void(TGlobalOptions&)>& pChange = {}) const {
    const std::filesystem::path file = SettingsFolder() / "Settings.xml";
    {
      std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
      options->SetXMLFileName(file.string());
      if (pChange)
        pChange(*options);
      options->WriteOptions();
    }
    TGlobalOptions::FreeInstance();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  std::filesystem::path fRoot;
  std::optional<std::string> fOldConfigHome;
};

} // namespace norvane::test
