// Feeds arbitrary texts to the SSH path parser, as an item's path and as the
// escaped location the enumerator factory passes on. Nothing may crash; an
// accepted path names a host that cannot pass for an option ("-...") and
// holds no blank, "@" or "/", no part is "." or "..", and its written form
// parses back to the same parts.
#include "sources/network/SshEnumerator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string text(reinterpret_cast<const char*>(pData), pSize);
  for (bool escaped : {false, true}) {
    const auto location = ParseSshPath(text, escaped);
    if (!location)
      continue;
    const std::string& host = location->Host;
    if (host.empty() || host.front() == '-' || host.find_first_of(" \t\r\n@/") != std::string::npos)
      std::abort();
    const std::string& path = location->Path;
    if (path.empty() || path.front() != '/' || (path.size() > 1 && path.back() == '/') ||
        path.find("/../") != std::string::npos || path.ends_with("/..") ||
        path.find("/./") != std::string::npos || path.ends_with("/.") ||
        path.find("//") != std::string::npos || path.find('\0') != std::string::npos)
      std::abort();
    if (location->User.find(':') != std::string::npos || location->Port == 22)
      std::abort(); // a password kept, or the standard port not as 0
    const auto again = ParseSshPath(location->FullPath());
    if (!again || again->Host != host || again->Port != location->Port ||
        again->User != location->User || again->Path != path)
      std::abort();
  }
  return 0;
}
