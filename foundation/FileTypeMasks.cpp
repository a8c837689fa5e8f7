#include "foundation/FileTypeMasks.h"

#include "foundation/detail/NativePath.h"

namespace norvane {

std::string GetFileTypeDefaultExtension(const TFileTypeMask& pFileType) {
  std::string_view mask = pFileType.DefaultMask;
  if (mask.substr(0, 2) == "*.")
    mask.remove_prefix(2);
  return std::string(mask);
}

bool MatchesExtensionMask(std::string_view pName, std::string_view pMask) {
  if (pMask == "*.")
    return pName.find('.') == std::string_view::npos || pName.back() == '.';
  size_t pos = 0;
  while (pos <= pMask.size()) {
    size_t end = pMask.find(';', pos);
    if (end == std::string_view::npos)
      end = pMask.size();
    std::string_view single = pMask.substr(pos, end - pos);
    while (!single.empty() && single.front() == ' ')
      single.remove_prefix(1);
    // An empty part would match everything in the shared matcher; it is no
    // mask here.
    if (!single.empty() && detail::MatchesWildcard(pName, single))
      return true;
    pos = end + 1;
  }
  return false;
}

} // namespace norvane
