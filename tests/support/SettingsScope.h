// A settings singleton (TVELLDiskSpaceGlobalOptions) for one test: made over
// a temporary folder, the process's instance while it lives, gone with it.
#pragma once

#include "concurrency/Core.h"
#include "platform/Registry.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace norvane::test {

/// Makes the settings object; Options() is nullptr when another one is the
/// process's instance (the test should then skip).
class TSettingsScope {
public:
  TSettingsScope() {
    char folder[] = "/tmp/norvane-settings-XXXXXX";
    if (!::mkdtemp(folder))
      return;
    fFolder = folder;
    RegisterSettingsClasses();
    SetMainThread();
    TRegistry::SetStoreFolders(fFolder + "/user", fFolder + "/machine");
    fOptions = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
        fFolder + "/Settings.xml", TSaveBeforeDestroy::sbdNever, 0, false));
    if (TVellGlobalOptions::Instance() != fOptions.get())
      fOptions.reset();
  }
  ~TSettingsScope() {
    fOptions.reset();
    TRegistry::SetStoreFolders({}, {});
    std::error_code ignored;
    if (!fFolder.empty())
      std::filesystem::remove_all(fFolder, ignored);
  }
  TSettingsScope(const TSettingsScope&) = delete;
  TSettingsScope& operator=(const TSettingsScope&) = delete;

  TVELLDiskSpaceGlobalOptions* Options() const { return fOptions.get(); }

private:
  std::string fFolder;
  std::shared_ptr<TVELLDiskSpaceGlobalOptions> fOptions;
};

} // namespace norvane::test
