/*
 * Joins parts of a scan path with underscores and then cleans the whole text. A UNC path starts
 * with its server name; which parts follow depends on whether a title is given and whether the
 * path is a URL. Cleaning must stay last, because percent-decoding and titles can bring in
 * characters such as "/" that a file name cannot hold.
 */
#include "export/ExportFileName.h"

#include "foundation/DateUtils.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "services/NetUrl.h"

namespace norvane {

namespace {

/// The first pCount code points of a UTF-8 text.
std::string FirstCodePoints(std::string_view pText, size_t pCount) {
  size_t points = 0;
  // Bytes of the form 10xxxxxx continue a code point and are not counted, so the cut never splits
  // one. "aéb" with a count of 2 stops at byte 3 and gives "aé".
  for (size_t i = 0; i < pText.size(); ++i)
    if ((static_cast<unsigned char>(pText[i]) & 0xC0) != 0x80 && points++ == pCount)
      return std::string(pText.substr(0, i));
  return std::string(pText);
}

bool IsUncPath(std::string_view pPath) {
  return pPath.size() > 2 && pPath[0] == '\\' && pPath[1] == '\\';
}

} // namespace

std::string RemoveFileNameUnsafeCharacters(std::string_view pText) {
  std::string result;
  result.reserve(pText.size());
  for (const char c : pText) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      continue;
    if (std::string_view("/\\*<>?:|\"").find(c) != std::string_view::npos)
      continue;
    result += c;
  }
  // Names of the folder itself and of its parent.
  if (result == "." || result == "..")
    result = "_";
  return result;
}

std::string GetFileNameFromScanPath(std::string_view pPath,
                                    const std::optional<std::string>& pPresenterTitle) {
  if (pPath.empty())
    return "All_Scans_Export_" + TDateUtils::GetPrefixByDateTime(TDateUtils::Now());
  std::string result = IsUncPath(pPath) ? TLocalUNCPaths::GetServerName(pPath) : std::string();
  const std::string element = PercentDecode(TPath::ExtractFileName(pPath));
  const std::string name = FirstCodePoints(element.empty() ? "Full" : element, 50);
  auto appendFolder = [&] {
    std::string drive = TPath::GetDrive(pPath);
    for (const std::string_view part : {":\\", ":/"})
      if (const size_t at = drive.find(part); at != std::string::npos)
        drive.erase(at, part.size());
    result += "_" + drive;
    // Without a last element only the drive is added; the substitute "Full" serves the URL
    // branches below.
    if (!element.empty())
      result += "_" + name;
  };
  if (pPresenterTitle) {
    appendFolder();
    result += "_" + *pPresenterTitle;
  } else if (!TURL::IsURL(pPath) && !TURL::LooksLikeWebDavOrHTTP(pPath)) {
    appendFolder();
  } else if (TURL::IsURL(pPath)) {
    const TURL url = TURL::Create(pPath);
    // When the host is also the last element, the protocol takes its place so that the name does
    // not hold the host twice.
    if (!url.Host.empty() && url.Host != "*" && url.Host != name)
      result += "_" + url.Host + "_" + name;
    else
      result += "_" + url.Protocol + "_" + name;
  } else {
    result += "_" + name;
  }
  return RemoveFileNameUnsafeCharacters(result);
}

} // namespace norvane
