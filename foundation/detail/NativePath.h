// Text rules for native (POSIX) paths that the file and folder routines
// share: the folder part, the last name, joining, and the lexical "strictly
// below" test that bounds every walk up a folder chain.
#pragma once

#include <string>
#include <string_view>

namespace norvane::detail {

/// The path without trailing "/" (a lone "/" stays).
inline std::string_view WithoutTrailingSlash(std::string_view pPath) noexcept {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  return pPath;
}

/// The folder part: "/a/b" gives "/a", "/a" gives "/", "a" gives "", "/" gives "/".
inline std::string ParentFolder(std::string_view pPath) {
  pPath = WithoutTrailingSlash(pPath);
  size_t slash = pPath.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  if (slash == 0)
    return "/";
  return std::string(WithoutTrailingSlash(pPath.substr(0, slash)));
}

/// The last name: "/a/b/" gives "b".
inline std::string_view LastName(std::string_view pPath) noexcept {
  pPath = WithoutTrailingSlash(pPath);
  size_t slash = pPath.rfind('/');
  return slash == std::string_view::npos ? pPath : pPath.substr(slash + 1);
}

/// pFolder + "/" + pName, without doubling a "/".
inline std::string JoinPath(std::string_view pFolder, std::string_view pName) {
  std::string result(pFolder);
  if (!result.empty() && result.back() != '/')
    result += '/';
  result += pName;
  return result;
}

/// The lexical form used to compare folders: runs of "/" collapsed, "."
/// parts and trailing "/" dropped. ".." parts are kept as they are (they are
/// not resolved lexically, so a path with them is never taken as below
/// another).
inline std::string NormalizedPath(std::string_view pPath) {
  std::string result;
  if (!pPath.empty() && pPath.front() == '/')
    result = "/";
  size_t pos = 0;
  while (pos < pPath.size()) {
    size_t end = pPath.find('/', pos);
    if (end == std::string_view::npos)
      end = pPath.size();
    std::string_view part = pPath.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      if (!result.empty() && result.back() != '/')
        result += '/';
      result += part;
    }
    pos = end + 1;
  }
  return result;
}

inline bool HasDotDotPart(std::string_view pPath) noexcept {
  size_t pos = 0;
  while (pos <= pPath.size()) {
    size_t end = pPath.find('/', pos);
    if (end == std::string_view::npos)
      end = pPath.size();
    if (pPath.substr(pos, end - pos) == "..")
      return true;
    pos = end + 1;
  }
  return false;
}

/// True when pPath lies strictly below pRoot (both compared in their
/// normalized forms, case-sensitively). An empty root, or ".." in either,
/// is never a boundary anything lies below.
inline bool IsStrictlyBelow(std::string_view pPath, std::string_view pRoot) {
  if (pRoot.empty() || HasDotDotPart(pPath) || HasDotDotPart(pRoot))
    return false;
  const std::string path = NormalizedPath(pPath);
  const std::string root = NormalizedPath(pRoot);
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0)
    return false;
  return root == "/" || path[root.size()] == '/';
}

/// True when the name matches one wildcard mask by TFileMask's rules
/// (foundation/FileMask.h; ";" and blanks are ordinary characters here); an
/// empty pattern matches every name. Defined in IODirectory.cpp.
bool MatchesWildcard(std::string_view pName, std::string_view pPattern);

} // namespace norvane::detail
