// Feeds arbitrary bytes to the reader of WebDAV PROPFIND answers (what a
// server, or whoever answers in its place, sends) and to the date and href
// readers beside it: whatever the bytes, the reader answers a listing or
// raises its own EOSError, every member has a name that can be a name
// within the folder, and a date it reads lies in the years it accepts. A
// crash, a sanitizer report, another exception or a broken invariant is a
// finding.
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "sources/detail/WebDavListing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(pData), pSize);
  for (std::string_view folder : {"/dav", "/"}) {
    try {
      const detail::TWebDavListing listing = detail::ParseWebDavListing(bytes, folder);
      for (const detail::TWebDavEntry& entry : listing.Entries) {
        if (entry.Name.empty() || entry.Name == "." || entry.Name == ".." ||
            entry.Name.find('/') != std::string::npos || entry.Size < 0 ||
            (entry.Folder && entry.Size != 0))
          std::abort();
        for (const unsigned char c : entry.Name)
          if (c < 0x20)
            std::abort();
      }
    } catch (const EOSError& error) {
      if (error.ErrorCode() != ERROR_INVALID_DATA)
        std::abort();
    }
  }
  if (std::optional<int64_t> time = detail::ParseWebDavIsoDate(bytes)) {
    // 1601-01-01 to 9999-12-31, give or take a day of offset.
    if (*time < -11644473600LL - 86400 || *time > 253402300800LL + 86400)
      std::abort();
  }
  if (std::optional<std::string> path = detail::WebDavHrefPath(bytes))
    if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
      std::abort();
  return 0;
}
