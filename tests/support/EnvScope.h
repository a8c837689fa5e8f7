// An environment variable set or cleared for a scope, for tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace norvane::test {

/// Sets an environment variable for the scope (nullptr: unset) and puts the
/// old value back.
class TEnvScope {
public:
  TEnvScope(const char* pName, const char* pValue) : fName(pName) {
    if (const char* old = std::getenv(pName))
      fOld = old;
    if (pValue)
      ::setenv(pName, pValue, 1);
    else
      ::unsetenv(pName);
  }
  ~TEnvScope() {
    if (fOld)
      ::setenv(fName.c_str(), fOld->c_str(), 1);
    else
      ::unsetenv(fName.c_str());
  }
  TEnvScope(const TEnvScope&) = delete;
  TEnvScope& operator=(const TEnvScope&) = delete;

private:
  std::string fName;
  std::optional<std::string> fOld;
};

} // namespace norvane::test
