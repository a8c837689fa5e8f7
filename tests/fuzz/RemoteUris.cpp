// Feeds arbitrary texts to the addresses of remote items: the desktop URI
// read back into a program path, and a program path (after an optional
// first line naming the source's prefix) written as a desktop URI. Nothing
// may crash; a URI written never carries a password, a blank or a control
// character, and reads back to a path of the same source.
#include "sources/RemoteUris.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string text(reinterpret_cast<const char*>(pData), pSize);
  (void)RemoteItemOfDesktopUri(text);
  std::string prefix = "smb:";
  std::string path = text;
  if (const size_t line = text.find('\n'); line != std::string::npos) {
    prefix = text.substr(0, line);
    path = text.substr(line + 1);
  }
  const std::string uri = DesktopUriOfRemoteItem(prefix, path);
  if (uri.empty())
    return 0;
  for (const char c : uri)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
      std::abort();
  const size_t scheme = uri.find("://");
  if (scheme == std::string::npos)
    std::abort();
  const std::string_view authority =
      std::string_view(uri).substr(scheme + 3, uri.find('/', scheme + 3) - scheme - 3);
  if (authority.find('@') != std::string_view::npos)
    std::abort();
  if (RemoteItemOfDesktopUri(uri).empty())
    std::abort();
  return 0;
}
