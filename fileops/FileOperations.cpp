#include "fileops/FileOperations.h"

#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "services/NetUrl.h"

#include <algorithm>

namespace norvane {
namespace {

void DropLeading(std::string& pText, char pChar) {
  if (!pText.empty() && pText.front() == pChar)
    pText.erase(0, 1);
}

bool IsZipFile(std::string_view pPath) { return EndsWithText(pPath, ".zip"); }

/// The last name of a path whose delimiters pIsDelimiter tells.
template <typename TIsDelimiter>
std::string LastName(std::string_view pPath, TIsDelimiter pIsDelimiter) {
  const auto last = std::find_if(pPath.rbegin(), pPath.rend(), pIsDelimiter);
  return std::string(pPath.substr(static_cast<size_t>(pPath.rend() - last)));
}

} // namespace

std::string TFileOperation::CombinePath(std::string_view pSourcePath,
                                        std::string_view pDestinationFolderPath,
                                        int pPreserveSourceDirLevel,
                                        std::string_view pPathDelimiter) {
  const std::string delimiter = pPathDelimiter.empty() ? std::string("\\") : std::string(pPathDelimiter);
  const bool sourceIsURL = TPathUtils::IsURL(pSourcePath);
  const bool destinationIsURL = TPathUtils::IsURL(pDestinationFolderPath);
  std::string source =
      sourceIsURL ? std::string(pSourcePath) : TPathUtils::RevertUnicodeAPICallPath(pSourcePath);
  // A native path ("/home/a.txt", "vdisk:/img/a.txt") delimits with "/" alone:
  // a "\" is a character of one of its names and stays one.
  std::string_view nativeSource = source;
  if (IsVDiskPath(nativeSource))
    nativeSource.remove_prefix(cVDiskPrefix.size());
  const bool native = !sourceIsURL && !nativeSource.empty() && nativeSource.front() == '/';
  auto isDelimiter = [native](char pChar) { return pChar == '/' || (!native && pChar == '\\'); };

  std::string result;
  if (pPreserveSourceDirLevel == -1) {
    if (sourceIsURL) {
      TURL url = TURL::Create(source);
      result = LastName(url.Path, [](char pChar) { return pChar == '/'; });
      if (destinationIsURL)
        result = TURL::EncodePath(result);
    } else {
      result = LastName(source, isDelimiter);
    }
  } else {
    std::string prefix;
    std::string relative;
    if (sourceIsURL) {
      TURL url = TURL::Create(source);
      prefix = url.Host;
      relative = destinationIsURL ? TURL::EncodePath(url.Path) : url.Path;
      DropLeading(relative, '/');
    } else if (native) {
      // No drive or share before a native path: all of it is kept.
      relative = std::string(nativeSource.substr(1));
    } else if (const size_t colon = source.find(':'); colon != std::string::npos) {
      prefix = source.substr(0, colon);
      relative = source.substr(colon + 1);
      DropLeading(relative, '\\');
      DropLeading(relative, '/');
    } else {
      // A share: "\\server\share\rest". Only the leading server and share go
      // to the prefix; the same names deeper in the path are folders of
      // their own.
      DropLeading(source, '\\');
      DropLeading(source, '\\');
      size_t end = source.find('\\');
      if (end != std::string::npos) {
        const size_t share = source.find('\\', end + 1);
        end = share == std::string::npos ? end : share;
        prefix = source.substr(0, end);
        relative = source.substr(end + 1);
      } else {
        prefix = source;
      }
    }
    result = pPreserveSourceDirLevel == 0 && !prefix.empty() ? prefix + delimiter + relative
                                                             : relative;
    // One delimiter throughout; a native name's "\" is not one.
    std::string unified;
    unified.reserve(result.size());
    for (const char c : result) {
      if (isDelimiter(c))
        unified += delimiter;
      else
        unified += c;
    }
    result = std::move(unified);
    for (int level = pPreserveSourceDirLevel; level > 1; --level) {
      const size_t first = result.find(delimiter);
      if (first == std::string::npos)
        break;
      result.erase(0, first + delimiter.size());
    }
  }
  if (!sourceIsURL && destinationIsURL) {
    result = TURL::EncodePath(result);
    if (result.starts_with(delimiter))
      result.erase(0, delimiter.size());
  }
  if (!pDestinationFolderPath.empty() && !IsZipFile(pDestinationFolderPath)) {
    std::string destination(pDestinationFolderPath);
    if (!destination.ends_with(delimiter))
      destination += delimiter;
    result = destination + result;
  }
  return result;
}

} // namespace norvane
