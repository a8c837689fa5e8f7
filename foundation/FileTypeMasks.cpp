#include "foundation/FileTypeMasks.h"

#include "foundation/FileMask.h"

namespace norvane {

std::string GetFileTypeDefaultExtension(const TFileTypeMask& pFileType) {
  std::string_view mask = pFileType.DefaultMask;
  if (mask.substr(0, 2) == "*.")
    mask.remove_prefix(2);
  return std::string(mask);
}

bool MatchesExtensionMask(std::string_view pName, std::string_view pMask) {
  // "*." (names without an extension), the ";" list and the blanks around
  // each mask are the shared matcher's own rules.
  return TFileMask(pMask).Matches(pName);
}

} // namespace norvane
