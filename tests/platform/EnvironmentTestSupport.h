// Environment variables set for one test and put back afterwards, for the
// tests of everything that reads the environment (special folders, paths,
// temporary folders, the registry store, processes).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvane::envtest {

/// Sets or removes environment variables and, when destroyed, gives every
/// one its old value back (or removes it when it had none), last change
/// first. Not thread-safe: the environment is the process's.
class TScopedEnvironment {
public:
  TScopedEnvironment() = default;
  /// Sets pName to pValue at once; a null pValue removes it.
  TScopedEnvironment(const std::string& pName, const char* pValue) {
    if (pValue)
      Set(pName, pValue);
    else
      Unset(pName);
  }
  ~TScopedEnvironment() {
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

  void Set(const std::string& pName, const std::string& pValue) {
    Save(pName);
    ::setenv(pName.c_str(), pValue.c_str(), 1);
  }
  void Unset(const std::string& pName) {
    Save(pName);
    ::unsetenv(pName.c_str());
  }

private:
  void Save(const std::string& pName) {
    const char* old = std::getenv(pName.c_str());
    fSaved.emplace_back(pName, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};

} // namespace norvane::envtest
