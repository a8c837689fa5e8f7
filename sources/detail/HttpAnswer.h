// The answer to one request of a remote storage service over libcurl as the
// Azure blob and S3 services keep it: status, reason phrase, the body (or,
// for an error status, the error body) and the header fields. Used by
// sources/ only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::detail {

struct THttpAnswer {
  long Status = 0;
  std::string StatusText;
  std::string Body;
  /// Names in lower case, values trimmed, in the order received.
  std::vector<std::pair<std::string, std::string>> Headers;

  /// The value of the first header field of that (lower-case) name; empty
  /// when there is none.
  std::string Header(std::string_view pName) const {
    for (const auto& [name, value] : Headers)
      if (name == pName)
        return value;
    return {};
  }
};

} // namespace norvane::detail
