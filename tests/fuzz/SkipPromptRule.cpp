// Feeds arbitrary account names to the skip-prompt rule. Nothing may crash;
// a name is refused, or the rule names exactly that account in one string of
// the rule, from characters that can neither end that string nor start
// another statement, and its file stays in the rules folder.
#include "platform/Exceptions.h"
#include "settings/ContextMenuEntries.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string name(reinterpret_cast<const char*>(pData), pSize);
  std::string rule;
  try {
    rule = TSkipUACTask::RuleText(name);
  } catch (const EInvalidArgumentValue&) {
    return 0;
  }
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.' || c == '-' || c == '$'))
      std::abort();
  if (rule.find("subject.user == \"" + name + "\" &&") == std::string::npos)
    std::abort();
  const std::string path = TSkipUACTask::RulePath(name);
  const std::string folder = TSkipUACTask::RulesFolder() + "/";
  if (path.compare(0, folder.size(), folder) != 0 ||
      path.find('/', folder.size()) != std::string::npos)
    std::abort();
  return 0;
}
