#include "sources/detail/PagedListingEnumerator.h"

#include "platform/Diagnostics.h"
#include "sources/detail/RemoteTransfers.h"

namespace norvane::detail {

std::optional<std::string_view> NameWithinFolder(std::string_view pPath, std::string_view pPrefix,
                                                 bool pFolder, std::string_view pWhat) {
  std::string_view name = pPath;
  if (!name.starts_with(pPrefix))
    return std::nullopt;
  name.remove_prefix(pPrefix.size());
  if (pFolder && !name.empty() && name.back() == '/')
    name.remove_suffix(1);
  // A blob or key "dir/" marks a folder of some tools: the folder lists it.
  if (name.empty())
    return std::nullopt;
  if (!IsSafeNameSegment(name)) {
    DebugLog(std::string(pWhat) + " \"" + std::string(pPath) + "\": it cannot be a local name");
    return std::nullopt;
  }
  return name;
}

} // namespace norvane::detail
