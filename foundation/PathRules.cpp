// The text rules of paths: forms, rooted tests, joining, relative parts,
// canonical form, UNC tests, variables and ZIP container parts.
#include "foundation/PathRules.h"

#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/SpecialFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// Plain ASCII ranges: the locale plays no part, and the bytes of a multi-byte UTF-8 character are
// never taken for letters.
bool IsAsciiLetter(char pChar) noexcept {
  return (pChar >= 'a' && pChar <= 'z') || (pChar >= 'A' && pChar <= 'Z');
}
bool IsAsciiAlnum(char pChar) noexcept {
  return IsAsciiLetter(pChar) || (pChar >= '0' && pChar <= '9');
}
bool IsAnyDelimiter(char pChar) noexcept {
  return pChar == '\\' || pChar == '/';
}

// Splits at pDelimiter (and at "/" too when pAlsoSlash), keeping empty parts.
std::vector<std::string_view> SplitParts(std::string_view pPath, char pDelimiter, bool pAlsoSlash) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the last character, so the text behind the last delimiter is a part as
  // well: "/x/" gives "", "x" and "". There is thus at least one part even for an empty text,
  // which RootPartCount relies on when it computes size() - 1. The parts are views into pPath and
  // live only as long as its text.
  for (size_t i = 0; i <= pPath.size(); ++i) {
    if (i == pPath.size() || pPath[i] == pDelimiter || (pAlsoSlash && pPath[i] == '/')) {
      parts.push_back(pPath.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The number of leading parts that form the root of the path, which ".."
// never removes: "" of "/x" or "\x", "X:", "vdisk:", a volume name, the
// server and share of "\\srv\share", the drive or volume of "\\?\C:" and
// "\\?\Volume{...}", the server and share of "\\?\UNC\srv\share". 0 for a
// relative path. Native paths ("//x" too) keep POSIX rules: only their
// leading empty parts are the root.
size_t RootPartCount(const std::vector<std::string_view>& pParts, bool pNative) {
  // The last part is never counted as empty here, so pParts[empty] stays a valid index. "/" splits
  // into two empty parts and gives 1, which leaves the second to be kept as an ordinary part and
  // to bring the delimiter back on joining.
  size_t empty = 0;
  while (empty < pParts.size() - 1 && pParts[empty].empty())
    ++empty;
  if (empty == 0) {
    // The size must match exactly: "C:" is a root part, while "C:x" is treated as an ordinary
    // name.
    std::string_view first = pParts[0];
    if ((first.size() == 2 && TPathUtils::StartsWithDriveLetter(first)) || first == cVDiskPrefix ||
        (first.size() == 44 && first.starts_with("Volume{") && first[43] == '}'))
      return 1;
    return 0;
  }
  if (empty != 2 || pNative)
    return empty;
  // Without the long-path marker the root is four parts, as in "\\srv\share". "\\?\C:" also has
  // four ("", "", "?", "C:"), but "\\?\UNC\srv\share" has six. The final min covers texts that end
  // before the root is complete, such as "\\srv" with three parts.
  size_t root = 4; // "", "", server, share
  if (pParts[2] == "?" || pParts[2] == ".")
    root = pParts.size() > 3 && SameText(pParts[3], "UNC") ? 6 : 4;
  return std::min(root, pParts.size());
}

std::string RemoveRelativePartsImpl(std::string_view pPath, char pDelimiter, bool pAlsoSlash,
                                    bool pDriveRoot) {
  if (pPath.empty())
    return {};
  // The parts form a stack: the first `fixed` entries are the root and are never popped, a name is
  // pushed, and ".." pops one. "C:\a\..\b" has fixed = 1, pushes "a", pops it and pushes "b",
  // which joins to "C:\b".
  std::vector<std::string_view> parts = SplitParts(pPath, pDelimiter, pAlsoSlash);
  const size_t fixed = RootPartCount(parts, IsNativePath(pPath));
  std::vector<std::string_view> kept(parts.begin(), parts.begin() + fixed);
  for (size_t i = fixed; i < parts.size(); ++i) {
    const bool last = i == parts.size() - 1;
    if (parts[i] == ".") {
      if (last)
        kept.push_back({}); // "a/." names the folder a: keep its trailing delimiter
      continue;
    }
    if (parts[i] == "..") {
      // A ".." that was kept earlier is no folder that could be removed, so "../../x" keeps both
      // of them instead of letting the second cancel the first.
      if (kept.size() > fixed && kept.back() != "..") {
        kept.pop_back();
        // The path named a folder, so an empty last part keeps the trailing delimiter: "/a/b/.."
        // becomes "/a/".
        if (last)
          kept.push_back({});
      } else if (fixed == 0) {
        // A relative path cannot resolve a ".." above its start: it stays,
        // so the path still names what it named.
        kept.push_back(parts[i]);
      } else if (last) {
        kept.push_back({}); // at the root's floor: "C:\.." is "C:\"
      }
      continue;
    }
    kept.push_back(parts[i]);
  }
  std::string result;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0)
      result += pDelimiter;
    result += kept[i];
  }
  // A bare drive "X:" names the drive's root here.
  if (pDriveRoot && result.size() == 2 && TPathUtils::StartsWithDriveLetter(result))
    result += pDelimiter;
  return result;
}

// "\\fe80::1\share" names the host by its IPv6 address, which Windows paths
// write as "fe80--1.ipv6-literal.net".
std::string RewriteIPv6Host(const std::string& pPath) {
  if (!pPath.starts_with("\\\\"))
    return pPath;
  size_t end = pPath.find('\\', 2);
  std::string host = pPath.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  // Only a host with ":" can be an IPv6 address here. Ordinary server names and the "?" of a long
  // path leave unchanged at this point.
  if (host.find(':') == std::string::npos)
    return pPath;
  // One character outside this set means the text is no address, and the path is returned as it
  // came rather than half rewritten.
  for (char c : host)
    if (!(IsAsciiAlnum(c) || c == ':' || c == '.' || c == '%'))
      return pPath;
  // "%" introduces the zone of an address and becomes "s", so "\\fe80::1%eth0\share" turns into
  // "\\fe80--1seth0.ipv6-literal.net\share".
  for (char& c : host)
    if (c == ':')
      c = '-';
    else if (c == '%')
      c = 's';
  return "\\\\" + host + ".ipv6-literal.net" + (end == std::string::npos ? "" : pPath.substr(end));
}

} // namespace

bool IsVDiskPath(std::string_view pPath) noexcept {
  return pPath.starts_with(cVDiskPrefix);
}

bool IsNativePath(std::string_view pPath) noexcept {
  return (!pPath.empty() && pPath[0] == '/') || IsVDiskPath(pPath);
}

bool IsWindowsFormPath(std::string_view pPath) noexcept {
  return (!pPath.empty() && pPath[0] == '\\') || TPathUtils::StartsWithDriveLetter(pPath);
}

bool IsDelimiterIn(std::string_view pPath, char pChar) noexcept {
  return pChar == '/' || (pChar == '\\' && !IsNativePath(pPath));
}

bool PathsIgnoreCase(std::string_view pPath1, std::string_view pPath2) noexcept {
  // Both texts must be of the Windows form. A pair of mixed families, or two relative texts, is
  // compared byte for byte.
  return IsWindowsFormPath(pPath1) && IsWindowsFormPath(pPath2);
}

bool SamePathText(std::string_view pPath1, std::string_view pPath2) noexcept {
  return PathsIgnoreCase(pPath1, pPath2) ? SameText(pPath1, pPath2) : pPath1 == pPath2;
}

bool StartsWithPathText(std::string_view pPath, std::string_view pPrefix) noexcept {
  return PathsIgnoreCase(pPath, pPrefix) ? StartsWithText(pPath, pPrefix)
                                         : pPath.starts_with(pPrefix);
}

size_t FindPathText(std::string_view pPath, std::string_view pPart) noexcept {
  if (pPart.empty())
    return std::string_view::npos;
  // pPart is judged too: searching "C:\Docs" for "\docs" ignores case, but searching it for "docs"
  // does not, since that part alone is a relative text.
  if (PathsIgnoreCase(pPath, pPart)) {
    // The function is noexcept, so an allocation failure that escaped would end the process. It is
    // reported as "not found" instead.
    try {
      return FindText(pPath, pPart);
    } catch (const std::bad_alloc&) {
      return std::string_view::npos;
    }
  }
  return pPath.find(pPart);
}

// --- TPathUtils --------------------------------------------------------------

bool TPathUtils::IsURL(std::string_view pPath) noexcept {
  // Must come first: "vdisk:/x" would otherwise pass the scheme test below, with "vdisk" as the
  // scheme and "/" behind the colon.
  if (IsVDiskPath(pPath))
    return false;
  if (pPath.size() <= 3 || pPath[1] == ':' || pPath[1] == '\\')
    return false;
  // "file:\" in any (ASCII) case: schemes ignore case.
  if (pPath.size() >= 6 && pPath[4] == ':' && pPath[5] == '\\') {
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, and for these
    // four letters no other byte gives the same result. The branch is needed because the general
    // rule below refuses a backslash after the colon.
    constexpr std::string_view file = "file";
    size_t i = 0;
    while (i < file.size() && (pPath[i] | 0x20) == file[i])
      ++i;
    if (i == file.size())
      return true;
  }
  size_t length = 0;
  while (length < pPath.size() && IsAsciiAlnum(pPath[length]))
    ++length;
  // A character must follow the colon, which also keeps the index pPath[length + 1] below in
  // range: "http:" has length 4 and size 5 and is refused.
  if (length < 2 || length + 1 >= pPath.size() || pPath[length] != ':')
    return false;
  constexpr std::string_view forbidden = "\\{}|^~[]`<>#%\"";
  return forbidden.find(pPath[length + 1]) == std::string_view::npos;
}

bool TPathUtils::IsUnicodeAPICallPath(std::string_view pPath) noexcept {
  return pPath.size() > 3 && pPath.starts_with(cLongPathPrefix);
}

std::string TPathUtils::RevertUnicodeAPICallPath(std::string_view pPath) {
  // Has to be tested before the plain prefix, otherwise "\\?\UNC\srv\share" would lose only four
  // characters and become the relative text "UNC\srv\share". More than 7 characters guarantee that
  // substr(8) does not start past the end.
  if (pPath.size() > 7 && pPath.starts_with(cLongPathPrefix) &&
      SameText(pPath.substr(4, 4), "UNC\\"))
    return "\\\\" + std::string(pPath.substr(8));
  if (pPath.starts_with(cLongPathPrefix))
    return std::string(pPath.substr(4));
  return std::string(pPath);
}

bool TPathUtils::StartsWithDriveLetter(std::string_view pPath) noexcept {
  return pPath.size() >= 2 && pPath[1] == ':' && IsAsciiLetter(pPath[0]);
}

bool TPathUtils::IsRooted(std::string_view pPath) noexcept {
  if (pPath.empty())
    return false;
  if (IsNativePath(pPath) || pPath.starts_with("\\\\"))
    return true;
  // "C:x" is relative to the drive's current folder and so is not rooted; MakeCanonic turns it
  // into "C:\x" before it asks.
  if (StartsWithDriveLetter(pPath))
    return pPath.size() == 2 || IsAnyDelimiter(pPath[2]);
  // "Volume{GUID}\" with "}" as the 44th character.
  if (pPath.starts_with("Volume{") && pPath.size() >= 44 && pPath[43] == '}' &&
      pPath.size() + (IsAnyDelimiter(pPath.back()) ? 0 : 1) > 44)
    return true;
  return IsURL(pPath);
}

std::string TPathUtils::Combine(std::string_view pBasePath, std::string_view pRelativePath) {
  if (pBasePath.empty() && pRelativePath.empty())
    throw EArgumentException("Both parameters (BasePath and RelativePath) are empty.");
  if (pRelativePath.empty())
    return std::string(pBasePath);
  // After this line the base is not empty, so result.back() below is valid. A single leading "\"
  // does not make the relative part rooted, so "C:\a" and "\b" still join to "C:\a\b".
  if (pBasePath.empty() || IsRooted(pRelativePath))
    return std::string(pRelativePath);
  const bool native = IsNativePath(pBasePath);
  const char delimiter = native ? '/' : '\\';
  // The base decides what delimits the relative part. Under a native base a "\" belongs to the
  // name: "/a" and "\b" give "/a/\b".
  auto isDelimiter = [&](char c) { return c == '/' || (!native && c == '\\'); };
  std::string_view relative = pRelativePath;
  if (relative.size() >= 2 && relative[0] == '.' && isDelimiter(relative[1]))
    relative.remove_prefix(2);
  if (!relative.empty() && isDelimiter(relative[0]))
    relative.remove_prefix(1);
  std::string result(pBasePath);
  if (!isDelimiter(result.back()))
    result += delimiter;
  result += relative;
  return result;
}

std::string TPathUtils::RemoveRelativeParts(std::string_view pPath) {
  // Windows-form texts keep their rules with "\"; a relative text is left
  // relative, as canonicalisation of a relative path leaves it.
  if (IsWindowsFormPath(pPath))
    return RemoveRelativePartsImpl(pPath, '\\', true, true);
  return RemoveRelativePartsImpl(pPath, '/', false, false);
}

std::string TPathUtils::RemoveRelativeParts(std::string_view pPath, char pDelimiter) {
  // Splits at pDelimiter alone, so with "\" a "/" stays inside its part, unlike in the
  // one-argument form for Windows-form paths.
  return RemoveRelativePartsImpl(pPath, pDelimiter, false, true);
}

std::string TPathUtils::MakeCanonic(std::string_view pPath) {
  if (pPath.empty() || IsURL(pPath))
    return std::string(pPath);
  std::string path(pPath);
  // Done before the rooted test, because "C:x" does not count as rooted and would be appended to
  // the current folder.
  if (StartsWithDriveLetter(path) && path.size() > 2 && !IsAnyDelimiter(path[2]))
    path.insert(2, "\\");
  // A text with a single leading "\" is not rooted either, but it is of the Windows form and must
  // not be joined to a native current folder. When the current folder cannot be read, the path
  // stays relative.
  if (!IsRooted(path) && path[0] != '\\') {
    std::string current = GetCurrentDir();
    if (!current.empty())
      path = Combine(current, path);
  }
  // Asked only now, since joining with the current folder turns a relative text into a native
  // path.
  const bool native = IsNativePath(path);
  path = RemoveRelativeParts(path);
  if (native) {
    // POSIX: a run of "/" names the same as one.
    std::string collapsed;
    collapsed.reserve(path.size());
    for (char c : path)
      if (!(c == '/' && !collapsed.empty() && collapsed.back() == '/'))
        collapsed += c;
    // Native paths leave here. The steps below treat "\" as a delimiter and would change names
    // that contain it.
    return collapsed;
  }
  if (path.find("\\\\") != std::string::npos) {
    std::string collapsed;
    collapsed.reserve(path.size() + 1);
    for (char c : path)
      if (!(c == '\\' && !collapsed.empty() && collapsed.back() == '\\'))
        collapsed += c;
    // Collapsing also reduced the leading "\\" to one "\", so the second is put back:
    // "\\srv\\share" becomes "\srv\share" and then "\\srv\share".
    if (!collapsed.empty() && collapsed[0] == '\\')
      collapsed.insert(collapsed.begin(), '\\');
    path = RewriteIPv6Host(collapsed);
  }
  // "C:\dir\*" becomes "C:\dir\": only the "*" goes, the delimiter stays.
  if (path.size() >= 2 && path.ends_with("\\*") && path != "\\\\*")
    path.pop_back();
  return path;
}

std::string TPathUtils::GetCurrentDir() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()))
      return std::string(buffer.data());
    // ERANGE means that the buffer is too small, and only then is a larger one tried. The size
    // doubles from 4096; at exactly 1 MiB the test still allows another round, so the largest
    // buffer tried has 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20))
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string TPathUtils::GetCurrentDrive() {
  std::string current = GetCurrentDir();
  return current.empty() ? std::string() : TPath::GetDrive(current, true);
}

std::string TPathUtils::GetSpecialFolderRoot(std::string_view) {
  return {};
}

// --- TPathListRules -------------------------------------------------------------

bool TPathListRules::IsUNCPath(std::string_view pPath) noexcept {
  if (pPath.size() <= 2 || !pPath.starts_with("\\\\"))
    return false;
  if (pPath.size() > 7 && pPath.starts_with(cLongPathPrefix) &&
      SameText(pPath.substr(4, 4), "UNC\\"))
    return true;
  // "\\srv" has no further "\" and is no UNC path, "\\srv\share" is one. "\\?\C:\x" has a further
  // "\" too, which is why long paths are excluded first.
  return !TPathUtils::IsUnicodeAPICallPath(pPath) && pPath.find('\\', 2) != std::string_view::npos;
}

bool TPathListRules::IsUncServer(std::string_view pPath) noexcept {
  if (pPath.size() <= 2 || !pPath.starts_with("\\\\"))
    return false;
  // Only one trailing delimiter is taken off: "\\srv\" still names a server, "\\srv\share" does
  // not. The wildcard test also refuses "\\?\".
  std::string_view trimmed = pPath;
  if (IsAnyDelimiter(trimmed.back()))
    trimmed.remove_suffix(1);
  return trimmed.find('\\', 2) == std::string_view::npos &&
         trimmed.find_first_of("*?") == std::string_view::npos;
}

// --- Free functions --------------------------------------------------------------

bool SamePath(std::string_view pPath1, std::string_view pPath2) noexcept {
  // Each path is trimmed by its own family, so the "\" at the end of the native path "/a\" stays
  // part of the name. One character always remains, so "/" does not become empty.
  auto trim = [](std::string_view p) {
    while (p.size() > 1 && IsDelimiterIn(p, p.back()))
      p.remove_suffix(1);
    return p;
  };
  return SamePathText(trim(pPath1), trim(pPath2));
}

size_t DepthBelowLocation(std::string_view pPath, std::string_view pLocation) noexcept {
  // Bound to the location as passed in, so that pPath is read by the same delimiters whatever its
  // own form is.
  const auto isDelimiter = [pLocation](char pChar) { return IsDelimiterIn(pLocation, pChar); };
  std::string_view location = pLocation;
  while (location.size() > 1 && isDelimiter(location.back()))
    location.remove_suffix(1);
  // An empty location would be a prefix of every path, so it is refused; this also makes
  // location.back() below valid.
  if (location.empty() || !StartsWithPathText(pPath, location))
    return 0;
  std::string_view rest = pPath.substr(location.size());
  // Below "/a/b" means after "/a/b/", not "/a/bc"; a root ("/", "C:")
  // keeps its delimiter.
  if (!isDelimiter(location.back()) && (rest.empty() || !isDelimiter(rest.front())))
    return 0;
  size_t depth = 0;
  bool inName = false;
  // Counts the starts of names, not the delimiters, so runs and trailing delimiters add nothing:
  // "/a/b//c/d/" below "/a/b" leaves "//c/d/" and gives 2.
  for (char c : rest) {
    if (isDelimiter(c)) {
      inName = false;
    } else if (!inName) {
      inName = true;
      ++depth;
    }
  }
  return depth;
}

bool IsDriveRootPath(std::string_view pPath) {
  if (pPath.empty())
    return false;
  std::string drive = TPath::GetDrive(pPath, true);
  // SamePath ignores trailing delimiters, so a root written with or without one is recognised.
  return !drive.empty() && SamePath(drive, pPath);
}

bool IsDriveLetterPath(std::string_view pPath, bool) noexcept {
  // Takes off one delimiter at most: "C:\" passes, "C:\\" is still three characters long
  // afterwards and fails.
  if (!pPath.empty() && IsAnyDelimiter(pPath.back()))
    pPath.remove_suffix(1);
  return pPath.size() == 2 && TPathUtils::StartsWithDriveLetter(pPath);
}

bool HasFileExtension(std::string_view pPath, std::string_view pExtension) noexcept {
  try {
    std::string extension = TPath::ExtractFileExtension(pPath);
    std::string wanted(pExtension);
    if (!wanted.empty() && wanted[0] != '.')
      wanted.insert(wanted.begin(), '.');
    // A path without an extension never matches, not even when pExtension is empty. Running out of
    // memory counts as no match, because the function may not throw.
    return !extension.empty() && SameText(extension, wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string ExpandPathVariables(std::string_view pText) {
  std::string result;
  size_t i = 0;
  while (i < pText.size()) {
    size_t close = pText[i] == '%' ? pText.find('%', i + 1) : std::string_view::npos;
    // A "%" without a partner, or directly followed by another, is copied as one character. In
    // "%%" the second "%" can still open a name.
    if (close == std::string_view::npos || close == i + 1) {
      result += pText[i++];
      continue;
    }
    std::string name(pText.substr(i + 1, close - i - 1));
    std::string value;
    bool known = true;
    // The environment comes first: a variable named DATE, TIME or
    // MYDOCUMENTS wins over the placeholder.
    if (const char* env = std::getenv(name.c_str())) {
      // A variable that is set but empty counts as known, so its "%NAME%" disappears from the
      // text. Inserted values are not scanned again; a "%" inside them stays as it is.
      value = env;
    } else if (SameText(name, "DATE")) {
      value = TDateUtils::GetPrefixByDate(TDateUtils::Now());
    } else if (SameText(name, "TIME")) {
      value = TDateUtils::GetPrefixByTime(TDateUtils::Now());
    } else if (SameText(name, "MYDOCUMENTS")) {
      // The user's documents folder as user-dirs.dirs names it (a localised
      // "~/Dokumente" too), unless the variable of that name is set.
      const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
      if (documents && *documents)
        value = documents;
      else
        value = TSpecialFolders::UserDir(TXdgUserDir::udDocuments);
      known = !value.empty();
    } else {
      known = false;
    }
    if (known) {
      result += value;
      i = close + 1;
    } else {
      // Keep the text and let the closing "%" open the next name.
      result.append(pText.substr(i, close - i));
      // With A unknown, "%A%HOME%" first copies "%A", then reads "%HOME%" from the middle "%" and
      // expands it.
      i = close;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Foreign names (the rules are in the header)

namespace {

/// The character an escape at pText[pAt] ("%" and two more) stands for, or
/// -1 when no escape begins there.
int EscapedCharAt(std::string_view pText, size_t pAt) noexcept {
  // pAt must lie inside the text. The length test keeps the two reads below in range, so a "%"
  // among the last two characters begins no escape.
  if (pText[pAt] != '%' || pText.size() - pAt < 3)
    return -1;
  const char first = pText[pAt + 1];
  const char second = pText[pAt + 2];
  if (first == '2') {
    if (second == 'F')
      return '/';
    if (second == 'E')
      return '.';
    if (second == '5')
      return '%';
  } else if (first == '0' && second == '0') {
    // The NUL escape yields 0, which is a valid result. Callers therefore have to test for a
    // negative value, not for zero.
    return 0;
  }
  return -1;
}

} // namespace

bool IsNativeName(std::string_view pName) noexcept {
  // The view is given its length of 2 because a plain C string would end at the NUL and leave that
  // character out of the search.
  return !pName.empty() && pName != "." && pName != ".." &&
         pName.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool ForeignNameNeedsEscape(std::string_view pName) noexcept {
  if (pName.empty() || pName == "." || pName == "..")
    return true;
  // Without a branch per byte, so that the plain names of a volume pass at
  // the speed of the scan.
  bool special = false;
  for (const char c : pName)
    special |= (c == '/') | (c == '%') | (c == '\0');
  if (!special)
    return false;
  // Too short to be an escape, so the loop below would let it pass. But "%" is the written form of
  // the empty name, and the two must stay distinct.
  if (pName == "%")
    return true;
  // Reached only by names with a special character. Most uses of "%" end here without a match:
  // "100%.txt" needs no escape.
  for (size_t i = 0; i < pName.size(); ++i)
    if (pName[i] == '/' || pName[i] == '\0' || EscapedCharAt(pName, i) >= 0)
      return true;
  return false;
}

void EscapeForeignName(std::string& pName) {
  if (!ForeignNameNeedsEscape(pName))
    return;
  // The escaped text is built completely as a new string before the assignment, so the view into
  // pName is not read after it changes.
  pName = EscapedForeignName(pName);
}

std::string EscapedForeignName(std::string_view pName) {
  if (!ForeignNameNeedsEscape(pName))
    return std::string(pName);
  if (pName.empty())
    return "%";
  if (pName == ".")
    return "%2E";
  if (pName == "..")
    return "%2E%2E";
  if (pName == "%")
    return "%25";
  std::string escaped;
  escaped.reserve(pName.size() + 8);
  for (size_t i = 0; i < pName.size(); ++i) {
    const char c = pName[i];
    // Only the "%" of a text that looks like an escape is replaced; its two following characters
    // are copied in the next rounds. "%2F" thus becomes "%25", "2", "F", which is "%252F".
    if (c == '/')
      escaped += "%2F";
    else if (c == '\0')
      escaped += "%00";
    else if (EscapedCharAt(pName, i) >= 0)
      escaped += "%25";
    else
      escaped += c;
  }
  return escaped;
}

std::string UnescapeForeignName(std::string_view pEscaped) {
  if (pEscaped == "%")
    return {};
  std::string name;
  name.reserve(pEscaped.size());
  for (size_t i = 0; i < pEscaped.size(); ++i) {
    // One pass from left to right, and a decoded "%" is not looked at again: "%252F" gives "%2F"
    // and not "/". Together with the loop's own step, i += 2 moves behind the three characters of
    // the escape.
    const int c = EscapedCharAt(pEscaped, i);
    if (c < 0) {
      name += pEscaped[i];
    } else {
      name += static_cast<char>(c);
      i += 2;
    }
  }
  return name;
}

bool EscapedNameIsNative(std::string_view pEscaped) noexcept {
  if (pEscaped.empty() || pEscaped == "%")
    return false;
  // Checks the decoded name without building it, so nothing is allocated. length counts decoded
  // characters, not bytes of the escaped text.
  size_t length = 0;
  size_t dots = 0;
  for (size_t i = 0; i < pEscaped.size(); ++i, ++length) {
    int c = EscapedCharAt(pEscaped, i);
    if (c >= 0)
      i += 2;
    else
      c = static_cast<unsigned char>(pEscaped[i]);
    if (c == '/' || c == 0)
      return false;
    if (c == '.')
      ++dots;
  }
  // Refuses "." and ".." in each spelling: "%2E." decodes to length 2 with 2 dots. "..." has
  // length 3 and is a native name.
  return !(length <= 2 && dots == length);
}

bool NativePathOfEscapedNames(std::string_view pPath, size_t pRootLength, std::string& pNative,
                              std::string* pBadName) {
  // A root length beyond the end is cut to the path's size; the whole path is then root and is
  // copied without unescaping.
  pRootLength = std::min(pRootLength, pPath.size());
  std::string native(pPath.substr(0, pRootLength));
  std::string_view rest = pPath.substr(pRootLength);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view name = rest.substr(0, end);
    if (!name.empty()) {
      // Tested before unescaping, because "a%2Fb" would otherwise enter the path as the two names
      // "a" and "b". With root length 5, "/mnt/a%2Fb" fails, while "/mnt/a%252Fb" gives
      // "/mnt/a%2Fb", a single name with a literal "%2F".
      if (!EscapedNameIsNative(name)) {
        if (pBadName)
          pBadName->assign(name);
        return false;
      }
      native += UnescapeForeignName(name);
    }
    // The last name has no "/" behind it, and none is added. Empty names between delimiters are
    // skipped but their "/" is copied, so runs and a trailing "/" survive.
    if (end == rest.size())
      break;
    native += '/';
    rest.remove_prefix(end + 1);
  }
  // Assigned only after each name has passed, which is what leaves pNative untouched on failure.
  pNative = std::move(native);
  return true;
}

std::string GetZipContainerPath(std::string_view pPath) {
  std::string path(pPath);
  const bool native = IsNativePath(path);
  if (!native)
    for (char& c : path)
      if (c == '/')
        c = '\\';
  const char delimiter = native ? '/' : '\\';
  size_t pos = 0;
  while ((pos = FindText(path, ".zip", pos)) != std::string::npos) {
    size_t end = pos + 4;
    // A hit counts only at the end of a component. In "x.zipper\a.zip\b" the first ".zip" is
    // followed by "p", the search goes on behind it, and the result is "x.zipper\a.zip".
    if (end == path.size() || path[end] == delimiter)
      return path.substr(0, end);
    pos = end;
  }
  return {};
}

bool IsZipFilePath(std::string_view pPath) {
  std::string container = GetZipContainerPath(pPath);
  // Windows-form, relative and "vdisk:" paths name nothing that open() could reach as meant here,
  // so they answer false without touching the file system.
  if (container.empty() || !IsNativePath(container) || IsVDiskPath(container))
    return false;
  // The name may belong to something other than a file. O_NONBLOCK keeps the open of a FIFO from
  // waiting for a writer, and O_NOCTTY keeps a terminal from becoming the controlling one; the
  // type is checked on the open descriptor afterwards.
  int fd = open(container.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since later calls may overwrite errno. The three codes below mean that no
    // such file exists, which is an answer and not an error.
    int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG)
      return false;
    throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(error), container);
  }
  struct stat st {};
  bool isZip = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    unsigned char signature[4] = {};
    // Reads at offset 0; a file shorter than four bytes gives a smaller count and is no ZIP file.
    ssize_t count = pread(fd, signature, sizeof signature, 0);
    // A local file header, or the end record of an empty archive.
    isZip = count == 4 && signature[0] == 'P' && signature[1] == 'K' &&
            ((signature[2] == 3 && signature[3] == 4) || (signature[2] == 5 && signature[3] == 6));
  }
  close(fd);
  return isZip;
}

} // namespace norvane
