// Feeds arbitrary texts to the acceptance of network paths: the share-path
// parser and the class-C range's pattern and mask. Nothing may crash; a
// path the parser accepts names a host without wildcards, "@" or ":", no
// part is "." or "..", and its written form parses back to the same parts.
#include "sources/network/NetworkEnumerators.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string text(reinterpret_cast<const char*>(pData), pSize);
  if (auto range = TIpV4ClassCNetEnumerator::CreateForPath(text, {})) {
    int count = 0;
    while (range->Next())
      if (++count > 253)
        std::abort();
  }
  const auto location = ParseSmbPath(text);
  if (!location)
    return 0;
  if (location->Host.empty() || location->Host.find_first_of("*?@:\\/") != std::string::npos)
    std::abort();
  for (std::string_view part :
       {std::string_view(location->Share), std::string_view(location->Folder)})
    if (part == "." || part == ".." || part.find("/../") != std::string_view::npos ||
        part.starts_with("../") || part.ends_with("/..") ||
        part.find('\\') != std::string_view::npos)
      std::abort();
  const auto again = ParseSmbPath(location->FullPath());
  if (!again || again->Host != location->Host || again->Port != location->Port ||
      again->Share != location->Share || again->Folder != location->Folder ||
      again->IsUrl != location->IsUrl || again->User != location->User)
    std::abort();
  return 0;
}
