// Path operations of TPath and the path comparer.
#include "foundation/PathUtils.h"

#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/detail/PathMounts.h"
#include "foundation/detail/Utf8.h"
#include "platform/Diagnostics.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

// Splits, builds, cleans and compares path texts in several forms: native paths with "/", Windows
// forms with drive letters or "\\server\share", virtual disk paths and URLs. The small helpers in
// the unnamed namespace read the form from the text itself, and the TPath methods build on them:
// the extractors cut at the last delimiter, and the predicates compare the texts after dropping
// one trailing delimiter. Two replaceable hooks, a path convention converter and a shortcut
// resolver, are the shared mutable state and sit behind one mutex. Some methods also touch the
// disk: FileNameWithDate creates missing folders, GetUniqueFileName creates the file it names, and
// ResolveShortCut may read a symbolic link.
constexpr char32_t cEllipsis = U'\u2026';
constexpr std::string_view cNetworkRoot = "\\\\";

// The form of the whole text decides, so a path keeps one kind of delimiter when something is
// appended to it.
char DelimiterOf(std::string_view pPath) {
  return IsNativePath(pPath) ? '/' : '\\';
}

bool IsDelim(std::string_view pPath, char pChar) {
  return IsDelimiterIn(pPath, pChar);
}

size_t LastDelimiter(std::string_view pPath) {
  // The index runs one ahead of the character it tests, so the unsigned counter can stop at 0
  // without wrapping. For "C:\a" the result is 2.
  for (size_t i = pPath.size(); i > 0; --i)
    if (IsDelim(pPath, pPath[i - 1]))
      return i - 1;
  return std::string_view::npos;
}

// One trailing delimiter removed; the native root "/" stays.
std::string_view WithoutTrailing(std::string_view pPath) {
  // Just one delimiter goes, even when several follow each other. "C:\" becomes "C:", and a lone
  // "\" becomes empty, which IsSubPathOf relies on to reject it.
  if (pPath.size() > 1 && IsDelim(pPath, pPath.back()))
    pPath.remove_suffix(1);
  else if (pPath.size() == 1 && pPath != "/" && IsDelim(pPath, pPath[0]))
    pPath.remove_suffix(1);
  return pPath;
}

std::string WithTrailing(std::string_view pPath) {
  std::string result(pPath);
  // An empty text stays empty; with a delimiter added, "no folder" would turn into a root.
  if (!result.empty() && !IsDelim(result, result.back()))
    result += DelimiterOf(result);
  return result;
}

bool IsDotComponent(std::string_view pPart) {
  return pPart == "." || pPart == "..";
}

// The drive part that the platform's extractor yields for Windows-form
// texts: "X:" or "\\server\share" (the whole text for "\\server").
std::string ExtractWindowsDrive(std::string_view pPath) {
  // The drive form is tested first and comes back without a delimiter, so "C:\a" gives "C:".
  // Callers that need "C:\" add the delimiter themselves.
  if (TPathUtils::StartsWithDriveLetter(pPath))
    return std::string(pPath.substr(0, 2));
  auto isDelimiter = [](char c) { return c == '\\' || c == '/'; };
  if (pPath.size() >= 2 && isDelimiter(pPath[0]) && isDelimiter(pPath[1])) {
    int found = 0;
    // Counting starts behind the leading pair, so the second delimiter found is the one that ends
    // the share: "\\srv\share\dir" stops at index 11 and yields "\\srv\share".
    for (size_t i = 2; i < pPath.size(); ++i) {
      if (isDelimiter(pPath[i]) && ++found == 2)
        return std::string(pPath.substr(0, i));
    }
    // Fewer than two further delimiters means that the text ends with the server or the share, so
    // all of it is the drive part.
    return std::string(pPath);
  }
  return {};
}

// The parts of a URL that the path rules need, taken from the text itself so
// that nothing of the URL is re-encoded: scheme, authority ("//" + host ...),
// path, and the rest (query and fragment).
struct TUrlText {
  // All members are views into the text given to SplitUrl, so that text must outlive the struct
  // and stay unchanged while they are used.
  std::string_view Scheme;
  std::string_view Authority; // with its leading "//" when present
  // The host without user information and port; the brackets of an IPv6 address stay.
  std::string_view Host;
  std::string_view Path;
  std::string_view Rest;
};

TUrlText SplitUrl(std::string_view pUrl) {
  TUrlText url;
  size_t colon = pUrl.find(':');
  url.Scheme = pUrl.substr(0, colon);
  std::string_view after = pUrl.substr(colon + 1);
  size_t authorityLength = 0;
  if (after.size() >= 2 && (after[0] == '/' || after[0] == '\\') &&
      (after[1] == '/' || after[1] == '\\')) {
    // The search starts behind the two slashes, since otherwise it would find the second of them
    // and the authority would be cut short.
    authorityLength = after.find_first_of("/\\?#", 2);
    if (authorityLength == std::string_view::npos)
      authorityLength = after.size();
    std::string_view host = after.substr(2, authorityLength - 2);
    // The last "@" counts, so a user part that itself holds an "@" is removed completely.
    if (size_t at = host.rfind('@'); at != std::string_view::npos)
      host.remove_prefix(at + 1);
    // A bracketed IPv6 address has colons of its own and must be handled before the port is cut
    // off: "[::1]:80" gives "[::1]". Without a closing bracket the whole rest is kept.
    if (!host.empty() && host[0] == '[') {
      host = host.substr(0, host.find(']') == std::string_view::npos ? host.size()
                                                                     : host.find(']') + 1);
    } else if (size_t port = host.find(':'); port != std::string_view::npos) {
      host = host.substr(0, port);
    }
    url.Host = host;
  }
  url.Authority = after.substr(0, authorityLength);
  std::string_view rest = after.substr(authorityLength);
  // Whichever of "?" and "#" comes first ends the path, so slashes and ".." in a query or fragment
  // never count as path parts.
  size_t query = rest.find_first_of("?#");
  url.Path = rest.substr(0, query);
  url.Rest = query == std::string_view::npos ? std::string_view() : rest.substr(query);
  return url;
}

std::string RepeatChar(char32_t pChar, int pCount) {
  std::string result;
  // A zero character stands for "no replacement" and yields an empty text for any count.
  for (int i = 0; i < pCount && pChar != 0; ++i)
    detail::AppendUtf8(result, pChar);
  return result;
}

// Lengths and limits are counted in code points, not bytes: the ellipsis U+2026 is one character
// here but takes three bytes in UTF-8.
int Chars(std::string_view pText) {
  return static_cast<int>(detail::CodePointCount(pText));
}

std::string Truncate(std::string_view pText, int pLength, bool pFromStart) {
  // ShortenPath passes its limit on unchecked for names without a delimiter, so zero and negative
  // lengths are caught here and give an empty text.
  return pLength <= 0 ? std::string() : TruncateWithEllipsis(pText, pLength, pFromStart, cEllipsis);
}

bool DirectoryExists(const std::string& pPath) {
  // Windows forms and virtual disk paths answer false without asking the file system. stat follows
  // symbolic links, so a link to a folder counts as a folder.
  struct stat st {};
  return IsNativePath(pPath) && !IsVDiskPath(pPath) && stat(pPath.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// Guards the two hook pointers, not the objects behind them. Users copy the pointer under the lock
// and call the object after releasing it.
std::mutex gHookMutex;
std::shared_ptr<IPathConventionConverter> gConverter; // Guarded by gHookMutex.
std::shared_ptr<IShortcutResolver> gShortcutResolver; // Guarded by gHookMutex.

std::shared_ptr<IPathConventionConverter> Converter() {
  // The returned copy keeps the converter alive for the running call, even if another thread
  // replaces the hook in the meantime. Calling outside the lock also lets a converter use this API
  // again without a deadlock.
  std::lock_guard lock(gHookMutex);
  return gConverter;
}

std::string ToLocalForm(std::string_view pPath) {
  // The pointer is fetched once and then tested and used; fetching it twice could yield null the
  // second time. Without a converter the text passes through unchanged.
  auto converter = Converter();
  return converter ? converter->ToLocal(pPath) : std::string(pPath);
}

std::string ToUNCForm(std::string_view pPath) {
  auto converter = Converter();
  return converter ? converter->ToUNC(pPath) : std::string(pPath);
}

} // namespace

void SetPathConventionConverter(std::shared_ptr<IPathConventionConverter> pConverter) {
  // Passing null removes the hook, after which ToLocalForm and ToUNCForm return their input.
  std::lock_guard lock(gHookMutex);
  gConverter = std::move(pConverter);
}

void SetShortcutResolver(std::shared_ptr<IShortcutResolver> pResolver) {
  std::lock_guard lock(gHookMutex);
  gShortcutResolver = std::move(pResolver);
}

// --- TConcurrentPathComparer ---------------------------------------------------

std::string TConcurrentPathComparer::NormalizeKey(std::string_view pKey) const {
  // "C:\a" and "C:\a\" give the same key, since a missing delimiter is added. Equals and
  // GetHashCode must both go through this step, or equal paths could land in different hash
  // buckets.
  std::string key(pKey);
  if (key.empty() || !IsDelim(key, key.back()))
    key += DelimiterOf(key);
  return key;
}

bool TConcurrentPathComparer::Equals(std::string_view pLeft, std::string_view pRight) const {
  return SamePathText(NormalizeKey(pLeft), NormalizeKey(pRight));
}

size_t TConcurrentPathComparer::GetHashCode(std::string_view pValue) const {
  std::string key = NormalizeKey(pValue);
  // Keys that SamePathText treats as equal must get the same hash, so the choice between folding
  // case and exact bytes has to stay in step with that comparison.
  return IsWindowsFormPath(key) ? HashTextIgnoreCase(key) : std::hash<std::string>{}(key);
}

std::shared_ptr<IStringEqualityComparer> TConcurrentPathComparer::Instance() {
  // A local static is initialised once even if several threads arrive together, so all callers
  // share one comparer without a lock.
  static const std::shared_ptr<IStringEqualityComparer> sInstance =
      std::make_shared<TConcurrentPathComparer>();
  return sInstance;
}

// --- Long-path and canonical forms -----------------------------------------

std::string TPath::GetUnicodeAPICallPath(std::string_view pPath, bool pPathIsCanonic, bool pForce) {
  // Unless pForce is set, a path of up to 247 characters is returned as it is; one of 248 goes on
  // to get the prefix. Native paths never get one.
  if (IsNativePath(pPath) || (!pForce && Chars(pPath) <= 247))
    return std::string(pPath);
  // Windows does not resolve "." and ".." behind the long-path prefix, so the path has to be
  // canonic before the prefix is added. A caller that sets pPathIsCanonic vouches for that.
  std::string canonic = pPathIsCanonic ? std::string(pPath) : TPathUtils::MakeCanonic(pPath);
  if (IsNativePath(canonic))
    return canonic;
  // A drive path gets the plain prefix put in front. Texts of at most three characters take this
  // way too, whatever they start with.
  if (canonic.size() <= 3 || !canonic.starts_with("\\\\"))
    return std::string(cLongPathPrefix) + canonic;
  // A path that already starts with "\\?\" is returned unchanged, which prevents a second prefix.
  if (canonic.substr(2, 2) == "?\\")
    return canonic;
  // The UNC prefix takes the place of the leading "\\", so "\\srv\share" contributes just
  // "srv\share".
  return std::string(cLongUNCPrefix) + canonic.substr(2);
}

std::string TPath::RevertUnicodeAPICallPath(std::string_view pPath) {
  return TPathUtils::RevertUnicodeAPICallPath(pPath);
}

bool TPath::IsUnicodeAPICallPath(std::string_view pPath) noexcept {
  return TPathUtils::IsUnicodeAPICallPath(pPath);
}

std::string TPath::MakeCanonic(std::string_view pPath) {
  if (!TPathUtils::IsURL(pPath))
    return TPathUtils::MakeCanonic(pPath);
  // In a URL just the path part is rewritten. Scheme, authority, query and fragment are copied
  // from the input, so a "/../" inside a query stays, and Authority brings its own "//".
  TUrlText url = SplitUrl(pPath);
  if (url.Path.empty())
    return std::string(pPath);
  std::string path = TPathUtils::RemoveRelativeParts(url.Path, '/');
  std::string result(url.Scheme);
  result += ':';
  result += url.Authority;
  result += path;
  result += url.Rest;
  return result;
}

std::string TPath::RemoveRelativeParts(std::string_view pPath) {
  return TPathUtils::RemoveRelativeParts(pPath);
}

std::string TPath::RemoveRelativeParts(std::string_view pPath, char pPathDelimiter) {
  return TPathUtils::RemoveRelativeParts(pPath, pPathDelimiter);
}

std::string TPath::Combine(std::string_view pBasePath, std::string_view pRelativePath) {
  return TPathUtils::Combine(pBasePath, pRelativePath);
}

std::string TPath::Combine(const std::vector<std::string>& pPaths) {
  // There is no neutral result for an empty list, hence the exception. A single entry comes back
  // unchanged, and longer lists are combined from left to right.
  if (pPaths.empty())
    throw EArgumentException("Array must not be empty.");
  std::string result = pPaths.front();
  for (size_t i = 1; i < pPaths.size(); ++i)
    result = Combine(result, pPaths[i]);
  return result;
}

bool TPath::IsRooted(std::string_view pPath) noexcept {
  return TPathUtils::IsRooted(pPath);
}

// --- Extractors and builders -----------------------------------------------

std::string TPath::ExtractFileName(std::string_view pPath) {
  // A bare drive or server names no file. Other folders do yield a name, because one trailing
  // delimiter is ignored: "C:\a\b\" gives "b".
  if (IsDriveLetterPath(pPath) || TPathListRules::IsUncServer(pPath))
    return {};
  std::string_view path = WithoutTrailing(pPath);
  if (path == "/")
    return {};
  size_t last = LastDelimiter(path);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string TPath::ExtractFilePath(std::string_view pPath) {
  const bool native = IsNativePath(pPath);
  // True when the text can only mean a folder: a trailing delimiter, a bare drive or server, or a
  // share root such as "\\srv\share". These raise an exception instead of returning a misleading
  // parent. An empty text is let through and yields an empty result below.
  const bool folderOnly =
      pPath.empty() ? false
      : native      ? pPath.back() == '/'
                    : (IsDriveLetterPath(pPath) || TPathListRules::IsUncServer(pPath) ||
                  pPath.back() == '\\' || pPath.back() == '/' ||
                  (TPathListRules::IsUNCPath(pPath) && SamePath(ExtractWindowsDrive(pPath), pPath)));
  if (folderOnly)
    throw EInvalidArgumentValue("pFilePath", pPath,
                                "The path \"" + std::string(pPath) +
                                    "\" is not a path to a file. Consider using GetParentFolder() "
                                    "instead.");
  // The folder comes back without its trailing delimiter: "C:\a\b.txt" gives "C:\a", and
  // "C:\b.txt" gives "C:".
  size_t last = LastDelimiter(pPath);
  if (last == std::string_view::npos)
    return {};
  // For "/x" the cut at index 0 would leave nothing, although the folder is the root.
  if (native && last == 0)
    return "/";
  if (last <= 1)
    return {};
  return std::string(pPath.substr(0, last));
}

std::string TPath::ExtractFileExtension(std::string_view pPath, int pMaxExtensionsLength) {
  size_t nameStart = LastDelimiter(pPath);
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  // In "C:name.txt" no delimiter separates drive and name, so the name starts behind the colon.
  if (nameStart == 0 && TPathUtils::StartsWithDriveLetter(pPath))
    nameStart = 2;
  std::string_view name = pPath.substr(nameStart);
  size_t dot = name.rfind('.');
  // A native name such as ".profile" is a hidden file without an extension. In the other forms a
  // leading dot does start an extension.
  if (dot == std::string_view::npos || (dot == 0 && IsNativePath(pPath)))
    return {};
  std::string_view extension = name.substr(dot);
  // The limit does not count the dot, hence the + 1: with a limit of 3, ".txt" passes and ".html"
  // gives an empty result. Zero or less means no limit.
  if (pMaxExtensionsLength > 0 && Chars(extension) > pMaxExtensionsLength + 1)
    return {};
  return std::string(extension);
}

std::string TPath::ExtractFullPathWithoutExtension(std::string_view pPath) {
  std::string extension = ExtractFileExtension(pPath);
  // The extension is the unchanged end of pPath, so cutting by its byte length is exact, also for
  // names that are not ASCII.
  return std::string(pPath.substr(0, pPath.size() - extension.size()));
}

std::string TPath::ExtractFullPathWithoutDrive(std::string_view pPath) {
  // A single leading "\" is the root of an unnamed drive, so just that character is removed.
  if (pPath.size() >= 2 && pPath[0] == '\\' && pPath[1] != '\\')
    return std::string(pPath.substr(1));
  if (IsNetworkRoot(pPath))
    return {};
  std::string drive = GetDrive(pPath, false);
  if (drive.empty())
    drive = TPathUtils::GetSpecialFolderRoot(pPath);
  if (drive.empty())
    return std::string(pPath);
  // The drive was asked for with its delimiter, so "C:" is shorter than its drive "C:\". Such
  // paths have nothing below the drive.
  if (drive.size() >= pPath.size())
    return {};
  std::string prefix = WithTrailing(drive);
  // "C:\a\b" loses "C:\" and becomes "a\b". For native paths the drive is a mount point found from
  // the canonic path, so its text may not occur in pPath; the path is then returned unchanged.
  size_t pos = FindPathText(pPath, prefix);
  if (pos == std::string_view::npos)
    return std::string(pPath);
  std::string result(pPath);
  result.erase(pos, prefix.size());
  return result;
}

std::string TPath::RemoveFileExtension(std::string_view pPath, std::string_view pExtension) {
  std::string extension(pExtension);
  if (extension.empty())
    return std::string(pPath);
  // Accepts "txt" as well as ".txt". Insisting on the dot keeps a name such as "mytxt" from losing
  // its last three letters.
  if (extension[0] != '.')
    extension.insert(extension.begin(), '.');
  if (!EndsWithText(pPath, extension))
    return std::string(pPath);
  // EndsWithText folds case; cut by the byte length of the path's own ending.
  size_t cut = pPath.size();
  size_t count = detail::CodePointCount(extension);
  size_t total = detail::CodePointCount(pPath);
  // For "a.TXT" and "txt" the path has 5 code points and the extension 4, so the cut falls behind
  // the first one and "a" remains.
  cut = detail::ByteOffsetOfCodePoint(pPath, total - count);
  return std::string(pPath.substr(0, cut));
}

std::string TPath::RemoveFileExtension(std::string_view pPath) {
  // A dot followed by more than 32 characters is taken as part of the name, and the path then
  // stays whole.
  std::string extension = ExtractFileExtension(pPath, 32);
  return extension.empty() ? std::string(pPath) : RemoveFileExtension(pPath, extension);
}

std::string TPath::EnsureFileExtension(std::string_view pPath, std::string_view pExtension) {
  if (pPath.empty())
    return {};
  if (HasFileExtension(pPath, pExtension))
    return std::string(pPath);
  std::string result(pPath);
  // Trailing dots go first, so "name.." with "txt" becomes "name.txt" and not "name...txt".
  while (!result.empty() && result.back() == '.')
    result.pop_back();
  if (!pExtension.empty() && pExtension[0] != '.')
    result += '.';
  result += pExtension;
  return result;
}

std::string TPath::ReplaceFileExtension(std::string_view pPath, std::string_view pExtension) {
  // The old extension must come off first, because EnsureFileExtension would append to it: "a.doc"
  // becomes "a" and then "a.txt".
  return EnsureFileExtension(ExtractFullPathWithoutExtension(pPath), pExtension);
}

std::string TPath::AddFileNameInFix(std::string_view pPath, std::string_view pInFix) {
  if (pInFix.empty())
    return std::string(pPath);
  // Both extractors find the same last dot, so nothing is lost or doubled: "b.txt" with "_1" gives
  // "b_1.txt".
  return ExtractFullPathWithoutExtension(pPath) + std::string(pInFix) + ExtractFileExtension(pPath);
}

std::string TPath::GetParentFolder(std::string_view pPath) {
  // Empty input raises an exception, while a path without a parent returns an empty text. Callers
  // that may hold an empty path have to test it first, as InSameFolder does.
  if (pPath.empty())
    throw EInvalidArgumentValue("The parameter pPath must no be empty");
  if (IsDriveLetterPath(pPath))
    return {};
  std::string_view path = WithoutTrailing(pPath);
  if (IsNativePath(pPath)) {
    if (path.find_first_not_of('/') == std::string_view::npos)
      return {};
    // The root of a virtual disk is a top level of its own; going further up would leave a text
    // that names no folder.
    if (IsVDiskPath(path) && detail::VDiskRootOf(path) == path)
      return {};
    size_t last = LastDelimiter(path);
    if (last == std::string_view::npos)
      return {};
    std::string_view parent = path.substr(0, last);
    // Repeated slashes would otherwise stay at the end: "/a//b" is cut to "/a/" and must become
    // "/a".
    while (parent.size() > 1 && parent.back() == '/')
      parent.remove_suffix(1);
    // For "/a" the cut leaves nothing, which means the root.
    return parent.empty() ? std::string("/") : std::string(parent);
  }
  size_t last = LastDelimiter(path);
  std::string r(last == std::string_view::npos ? std::string_view() : path.substr(0, last));
  if (r.size() >= 3) {
    if (r.size() > 3 && r.ends_with(":/"))
      r += '/';
    return r;
  }
  // Two characters are either ".." or a possible drive. "C:\a" is cut to "C:", which gets its "\"
  // back because "C:" alone means the current folder on that drive. If the result is no drive, it
  // is empty.
  if (r.size() == 2) {
    if (r == "..")
      return r;
    r += '\\';
    return IsDriveLetterPath(r) ? r : std::string();
  }
  return r == "." ? r : std::string();
}

std::string TPath::GetParentFolderName(std::string_view pPath) {
  return ExtractFileName(GetParentFolder(pPath));
}

// Appends to pParents without clearing it, outermost folder first. "C:\a\b\c.txt" adds "C:", "a"
// and "b".
void TPath::GetAllParentFolderNames(std::string_view pPath, TStringList& pParents) {
  std::string parent = GetParentFolder(pPath);
  size_t start = 0;
  for (size_t i = 0; i <= parent.size(); ++i) {
    // The extra step at i == size closes the last name. Empty names between adjacent delimiters
    // are skipped, so the "\\" of a share adds nothing.
    if (i == parent.size() || IsDelim(parent, parent[i])) {
      if (i > start)
        pParents.push_back(parent.substr(start, i - start));
      start = i + 1;
    }
  }
}

std::string TPath::ReplaceLastPart(std::string_view pPath, std::string_view pNewName) {
  std::string_view path = pPath;
  // A trailing delimiter is ignored and not restored: "C:\a\b\" with "x" gives "C:\a\x". A bare
  // "C:\" or "/" has no delimiter left after this step and raises the exception below.
  if (!path.empty() && IsDelim(path, path.back()))
    path.remove_suffix(1);
  size_t last = LastDelimiter(path);
  if (last == std::string_view::npos)
    throw EInvalidArgumentValue("pPath", pPath, "Cannot replace lat part in this path");
  return std::string(path.substr(0, last + 1)) + std::string(pNewName);
}

std::string TPath::ReplaceRootDirectory(std::string_view pPath, std::string_view pOldRootDir,
                                        std::string_view pNewRootDir) {
  // Both roots lose their trailing delimiter, so the one that follows the root in pPath survives,
  // however the roots were written: "C:\old\a" with "C:\old\" and "D:\new" gives "D:\new\a".
  std::string oldRoot(WithoutTrailing(pOldRootDir));
  std::string newRoot(WithoutTrailing(pNewRootDir));
  size_t pos = FindPathText(pPath, oldRoot);
  if (pos == std::string_view::npos)
    return std::string(pPath);
  std::string result(pPath);
  result.replace(pos, oldRoot.size(), newRoot);
  return result;
}

std::string TPath::ExcludeTrailingPathDelimiter(std::string_view pPath) {
  return std::string(WithoutTrailing(pPath));
}

void TPath::GetSubPath(std::string_view pPath, std::string_view pFolder,
                       std::string& pRelPathFolder) {
  // The result starts at the first exact match and includes the folder itself: "a\b\c" with "b"
  // gives "b\c". With an empty or absent folder it is the whole path.
  size_t pos = pFolder.empty() ? std::string_view::npos : pPath.find(pFolder);
  pRelPathFolder = std::string(pos == std::string_view::npos ? pPath : pPath.substr(pos));
}

std::string TPath::MakeRelative(std::string_view pFullPath, std::string_view pBasePath) {
  if (!StartsWithPathText(pFullPath, pBasePath))
    throw EInvalidArgumentValue(
        "The given root path must be a true parent of the givern full path");
  std::string_view rest = pFullPath.substr(pBasePath.size());
  // The base may come with or without its trailing delimiter: both "C:\a" and "C:\a\" turn
  // "C:\a\b" into "b". For identical paths the result is empty.
  if (!rest.empty() && IsDelim(pFullPath, rest[0]))
    rest.remove_prefix(1);
  return std::string(rest);
}

std::string TPath::GetDrive(std::string_view pPath, bool pRemoveTrailingBackslash) {
  try {
    if (pPath.size() >= 4 && StartsWithText(pPath, cLongPathPrefix)) {
      // A volume path name of the reverted path; it always ends with "\".
      std::string reverted =
          TPathUtils::RevertUnicodeAPICallPath("\\\\?\\" + std::string(pPath.substr(4)));
      // The recursion cannot go round in circles: a text that still carries the prefix after
      // reverting ends here with an empty result.
      return reverted.starts_with(cLongPathPrefix) ? std::string() : GetDrive(reverted, false);
    }
    if (IsVDiskPath(pPath)) {
      std::string root = detail::VDiskRootOf(pPath);
      // The lower bound keeps the prefix and one more character, so stripping slashes cannot eat
      // into the prefix itself.
      while (root.size() > cVDiskPrefix.size() + 1 && root.back() == '/')
        root.pop_back();
      return pRemoveTrailingBackslash ? root : root + "/";
    }
    if (IsNativePath(pPath)) {
      // The drive of a native path is its mount point. The path is made canonic first, since ".."
      // could lead to another mount. "/" already ends with its delimiter and gets no second one.
      std::string mount = detail::MountPointOf(TPathUtils::MakeCanonic(pPath));
      return pRemoveTrailingBackslash || mount == "/" ? mount : mount + "/";
    }
    std::string drive = ExtractWindowsDrive(pPath);
    if (drive.starts_with("\\\\") || drive.starts_with("//")) {
      // A wildcard cannot belong to a drive, so parts are cut from the end until none is left.
      // "\\sr?\share" shrinks to "\\sr?" and then to "\", which is cleared below. Each cut
      // shortens the text, so the loop ends.
      while (drive.find_first_of("*?") != std::string::npos) {
        size_t last = drive.find_last_of("\\/");
        drive = last == std::string::npos ? std::string() : drive.substr(0, last);
      }
    }
    if (drive == "\\\\" || drive == "\\" || drive == "\\\\*")
      drive.clear();
    if (!pRemoveTrailingBackslash && !drive.empty())
      drive += '\\';
    return drive;
  } catch (const std::exception& error) {
    // Never raises (the callers ask about many paths); the cause goes to the
    // debug log instead of getting lost.
    DebugLog("TPath.GetDrive failed for path \"" + std::string(pPath) + "\": " + error.what());
    return {};
  }
}

std::string TPath::GetTopmostRootpath(std::string_view pPath, bool pReturnServerPathOnly) {
  std::string result;
  if (TPathUtils::IsURL(pPath)) {
    TUrlText url = SplitUrl(pPath);
    result = std::string(url.Scheme) + "://" + std::string(url.Host);
    return result;
  }
  bool done = false;
  // This text test comes first so that paths without a ".zip" part skip the container check, which
  // can fail with an OS error. Such an error is logged, and the path is then treated like any
  // other.
  if (FindText(pPath, ".zip\\") != std::string_view::npos ||
      (IsNativePath(pPath) && FindText(pPath, ".zip/") != std::string_view::npos)) {
    try {
      if (IsZipFilePath(pPath)) {
        result = GetZipContainerPath(pPath);
        done = true;
      }
    } catch (EOSError& error) {
      DebugLog("Error checking zip file. " + EOSErrorHelper::GetMessageWithoutPath(error));
    }
  }
  if (!done) {
    if (IsNativePath(pPath)) {
      result = GetDrive(pPath, false);
    } else {
      result = ExtractWindowsDrive(pPath);
      if (result.ends_with(':'))
        result += '\\';
    }
  }
  // No drive was found, so the text is relative or incomplete. It is cut by its delimiters, "/"
  // being preferred when it occurs at least twice.
  if (result.empty()) {
    if (CountChar(pPath, U'/') >= 2)
      result = LeftOfNthOccurrence(pPath, "/", 2);
    else if (CountChar(pPath, U'\\') < 2)
      result = std::string(pPath);
    else
      result = LeftOfNthOccurrence(pPath, "\\", 2);
  }
  if (result.size() >= 1 && result[0] == '\\' && (result.size() == 1 || result[1] != '\\'))
    result = pPath.size() > 1 ? std::string(pPath.substr(1)) : std::string();
  if (pReturnServerPathOnly) {
    // The first two backslashes are the lead-in and the third ends the server name, so
    // "\\srv\share" is reduced to "\\srv". The test for "?" leaves long-path texts alone.
    if (result.size() > 2 && result.starts_with("\\\\") && result[2] != '?') {
      result = LeftOfNthOccurrence(result, "\\", 3);
    } else if (!IsRooted(result)) {
      size_t cut = result.find('/');
      if (cut == std::string::npos)
        cut = result.find('\\');
      if (cut != std::string::npos)
        result.resize(cut);
    }
  }
  return result;
}

int TPath::GetDepth(std::string_view pPath, std::string_view pPathDelimiter) {
  if (IsNetworkRoot(pPath) || pPathDelimiter.empty())
    return 0;
  std::string p = TPathUtils::RevertUnicodeAPICallPath(pPath);
  // For counting levels a wildcard is a character like any other. Masking it keeps the wildcard
  // rules of functions such as GetDrive from changing the result.
  for (char& c : p)
    if (c == '*' || c == '?')
      c = '_';
  if (TPathUtils::IsURL(p)) {
    // The copy is needed because the views of SplitUrl point into p, which the next line
    // overwrites.
    std::string path(SplitUrl(p).Path);
    p = ExcludeLeadingText(path, pPathDelimiter);
  } else if (p.starts_with("\\\\")) {
    // For a share the server and the share count as levels: "\\srv\share\a" has depth 3.
    p.erase(0, 2);
  } else {
    std::string delimiter(pPathDelimiter);
    // Making the path canonic is needed just for relative paths and for "." or ".." parts, which
    // would be counted as levels.
    if (!IsRooted(p) || p.find(delimiter + "." + delimiter) != std::string::npos ||
        p.find(delimiter + ".." + delimiter) != std::string::npos)
      p = MakeCanonic(p);
    p = ExtractFullPathWithoutDrive(p);
  }
  p = ExcludeTrailingText(p, pPathDelimiter);
  if (p.empty())
    return 0;
  // Delimiters separate the levels, hence the + 1: "C:\a\b" is reduced to "a\b" with one delimiter
  // and depth 2. A bare drive is empty by now and has returned 0.
  return static_cast<int>(CountSubstring(p, pPathDelimiter)) + 1;
}

std::string TPath::GetContainerBasePath(std::string_view pPath,
                                        std::string_view pContainerExtension) {
  std::string extension(pContainerExtension);
  if (extension.empty() || extension[0] != '.')
    extension.insert(extension.begin(), '.');
  std::string_view rest = pPath;
  std::string result;
  // Each pass moves the text up to and including the next match from rest to result. With ".zip",
  // "C:\a.zipper\b.zip\c" is refused at the first match because "p" follows, and gives
  // "C:\a.zipper\b.zip" at the second.
  while (!rest.empty()) {
    size_t found = FindText(rest, extension);
    size_t moved = found == std::string_view::npos ? rest.size() : found + extension.size();
    result.append(rest.substr(0, moved));
    rest.remove_prefix(moved);
    // The EndsWithText test is for the last pass, which moves the remaining text without a match.
    // A folder that merely has the extension in its name is passed over, and the search goes on
    // below it.
    if ((rest.empty() || rest[0] == '\\' || rest[0] == '/') && EndsWithText(result, extension) &&
        !DirectoryExists(result))
      return result;
  }
  return {};
}

std::string TPath::SplitPathWithWildcards(std::string_view pPath, std::string& pWildcardPart) {
  // The output is cleared before pPath is read, so pWildcardPart must not be the string that pPath
  // views.
  pWildcardPart.clear();
  if (pPath.starts_with("::{"))
    return std::string(pPath);
  std::string_view stripped = pPath;
  // The long-path prefix contains a "?" of its own, which must not count as a wildcard.
  while (stripped.starts_with(cLongPathPrefix))
    stripped.remove_prefix(cLongPathPrefix.size());
  if (!ContainsWildcards(stripped))
    return std::string(pPath);
  std::string current(pPath);
  std::string parent;
  for (;;) {
    // Climbs until the parent has no wildcard. For "C:\a\*\b?.txt" current ends as "C:\a\*" and
    // parent as "C:\a". The test for empty is needed because GetParentFolder raises an exception
    // on empty input, and the size test guarantees progress.
    parent = current.empty() ? std::string() : GetParentFolder(current);
    if (ContainsWildcards(parent) && parent.size() < current.size())
      current = parent;
    else
      break;
  }
  std::string result = parent;
  // "\\*" has no parent, yet its fixed part is the network root.
  if (result.empty() && pPath.starts_with("\\\\") && current.find('.') == std::string::npos)
    result = "\\\\";
  // The delimiter is copied from pPath at the same position, so its kind is kept and the two parts
  // join to the input again: "C:\a\" and "*\b?.txt".
  if (!result.empty() && !IsDelim(pPath, result.back()) && result.size() < pPath.size())
    result += pPath[result.size()];
  pWildcardPart =
      result.size() < pPath.size() ? std::string(pPath.substr(result.size())) : std::string();
  return result;
}

std::string TPath::RemoveDriveIndicatorChar(std::string_view pPath) {
  if (pPath.empty())
    return {};
  // Every component is checked, whatever the form: "." and ".." would let
  // the result climb out of (or alias) the folder it is appended under.
  size_t start = 0;
  // Runs one step past the end so that the last component is checked too. Both delimiters count in
  // every form.
  for (size_t i = 0; i <= pPath.size(); ++i) {
    if (i == pPath.size() || pPath[i] == '/' || pPath[i] == '\\') {
      if (IsDotComponent(pPath.substr(start, i - start)))
        throw EInvalidArgumentValue(
            "pPath", pPath,
            "The path must not contain \".\" or \"..\" parts: it is appended under another "
            "folder");
      start = i + 1;
    }
  }
  if (IsVDiskPath(pPath)) {
    std::string_view rest = pPath.substr(cVDiskPrefix.size());
    std::string result = "vdisk";
    if (!rest.empty() && rest[0] != '/')
      result += '/';
    return result + std::string(rest);
  }
  if (pPath.starts_with("\\\\") || pPath.starts_with("//")) {
    // "\\srv\share" becomes "_UNC_\srv\share": one of the two leading delimiters stays to separate
    // the marker from the server.
    std::string result = "_UNC_";
    std::string_view tail = pPath.substr(1);
    if (tail.empty() || tail[0] != pPath[0])
      result += pPath[0];
    return result + std::string(tail);
  }
  if (pPath[0] == '/') {
    size_t first = pPath.find_first_not_of('/');
    return first == std::string_view::npos ? std::string() : std::string(pPath.substr(first));
  }
  // The delimiter is added for the test alone, so that a bare "C:" can count as rooted. The result
  // is cut from pPath: "C:\a" becomes "C\a", and "C:" becomes "C".
  std::string withDelimiter(pPath);
  if (!IsDelim(withDelimiter, withDelimiter.back()))
    withDelimiter += '\\';
  if (pPath[0] == '\\' || !IsRooted(withDelimiter) || pPath.size() < 2)
    return std::string(pPath);
  return std::string(1, pPath[0]) + std::string(pPath.substr(std::min<size_t>(2, pPath.size())));
}

std::string TPath::FileNameWithDate(std::string_view pFileName) {
  std::string stamp = "_" + TDateUtils::GetPrefixByDateTime(TDateUtils::Now());
  std::string extension = ExtractFileExtension(pFileName);
  std::string base = ExtractFullPathWithoutExtension(pFileName);
  // A double extension is kept together behind the stamp: "a.tar.gz" becomes "a", the stamp,
  // ".tar" and ".gz".
  std::string secondExtension = ExtractFileExtension(base);
  if (!secondExtension.empty())
    base = StringReplace(base, secondExtension, "", rfReplaceAll);
  // Variables are expanded first, because their values can bring in further relative parts.
  std::string name = MakeCanonic(ExpandPathVariables(base + stamp + secondExtension + extension));
  if (IsNativePath(name) && !IsVDiskPath(name)) {
    std::string folder = ExtractFilePath(name);
    std::error_code error;
    // create_directories also returns false when the folder already exists, so the error code has
    // to confirm a real failure.
    if (!folder.empty() && !std::filesystem::create_directories(folder, error) && error)
      throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(error.value()), folder);
  }
  return name;
}

std::string TPath::ShortenPath(std::string_view pPath, int pLength, char32_t pReplacement) {
  if (Chars(pPath) <= pLength)
    return std::string(pPath);
  if (!ContainsPathDelimiter(pPath))
    return Truncate(pPath, pLength, false);
  // With so little room no part of the path would be recognisable; the result is just replacement
  // characters, or empty for zero and below.
  if (pLength <= 2)
    return RepeatChar(pReplacement, pLength);
  std::string root;
  std::string rest;
  char delimiter;
  if (TPathUtils::IsURL(pPath)) {
    TUrlText url = SplitUrl(pPath);
    root = std::string(url.Scheme) + "://" + std::string(url.Host) + "/";
    // The leading slash is dropped because root already ends with one.
    rest = url.Path.empty() ? std::string() : std::string(url.Path.substr(1));
    delimiter = '/';
  } else {
    delimiter = DelimiterOf(pPath);
    root = GetTopmostRootpath(pPath);
    // The root always ends with a delimiter from here on, which the length sums below count on.
    if (root.empty() || root.back() != delimiter)
      root += delimiter;
    rest = ExtractFullPathWithoutDrive(pPath);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == delimiter) {
      parts.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  // A trailing delimiter leaves an empty last part. It is dropped here and the delimiter is put
  // back on the last name, so a folder still looks like one.
  if (!parts.empty() && parts.back().empty())
    parts.pop_back();
  std::string last = parts.empty() ? std::string() : parts.back();
  if (pPath.back() == '\\' || pPath.back() == '/')
    last += delimiter;
  std::string middle;
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    middle += parts[i] + delimiter;

  const std::string replacement = RepeatChar(pReplacement, 1);
  const int rl = Chars(root);
  const int dl = 1;
  const int cl = pReplacement == 0 ? 0 : 1;
  // The last part may use all but two characters, which are reserved for the replacement and a
  // delimiter. Without a replacement character just the delimiter is reserved.
  last = Truncate(last, std::min(Chars(last), pLength - dl - cl), false);
  const int f = Chars(last);
  auto withLeadingDelimiter = [&](const std::string& pText) {
    return !pText.empty() && pText[0] == delimiter ? pText : delimiter + pText;
  };
  if (!middle.empty()) {
    // Root, replacement, one delimiter and the last part must all fit, or the root is given up.
    // "C:\alpha\beta\c.txt" with length 15 leaves 10, which covers the needed 5, so the middle
    // gets 15 - 5 - 3 = 7 characters. With length 9 just 4 are left, and the result is the
    // replacement followed by "\c.txt".
    if (pLength - f < cl + rl + dl)
      return replacement + withLeadingDelimiter(last);
    return root + Truncate(middle, pLength - f - rl, true) + last;
  }
  if (pLength - f < rl)
    return replacement + withLeadingDelimiter(last);
  // The root ends with its delimiter already: no second one in between.
  return root + (!last.empty() && last[0] == delimiter ? last.substr(1) : last);
}

std::string TPath::ResolveShortCut(std::string_view pPath) {
  // A pattern or a bare server cannot be a link, so neither the resolver nor the disk is asked.
  if (ContainsWildcards(pPath) || TPathListRules::IsUncServer(pPath))
    return std::string(pPath);
  std::shared_ptr<IShortcutResolver> resolver;
  {
    // The pointer is copied in its own scope, so a slow resolver does not hold up other users of
    // the hooks.
    std::lock_guard lock(gHookMutex);
    resolver = gShortcutResolver;
  }
  std::string target;
  if (resolver) {
    target = resolver->GetShortcutTarget(pPath);
  } else if (IsNativePath(pPath) && !IsVDiskPath(pPath)) {
    std::string path(pPath);
    std::vector<char> buffer(4096);
    ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink adds no terminating zero, so the length must be used. A completely filled buffer
    // may hold a cut-off target and is ignored, as is an error; the input is then returned.
    if (length > 0 && static_cast<size_t>(length) < buffer.size()) {
      target.assign(buffer.data(), static_cast<size_t>(length));
      // A relative link target counts from the folder that holds the link, not from the current
      // folder.
      if (target[0] != '/')
        target = MakeCanonic(Combine(GetParentFolder(path), target));
    }
  }
  return target.empty() ? std::string(pPath) : target;
}

std::string TPath::GetValidFileName(std::string_view pFileName, char32_t pNewChar, bool pDos8_3,
                                    std::string_view pAdditionalInvalidChars) {
  static constexpr std::string_view cInvalid = ":\\/*?<>|\"\x7f\t";
  // Zero means that invalid characters are removed. Any other replacement must itself be allowed,
  // or the result would be invalid again.
  if (pNewChar != 0 &&
      (pNewChar < 0x20 ||
       (pNewChar < 0x80 && cInvalid.find(static_cast<char>(pNewChar)) != cInvalid.npos)))
    throw EInvalidArgumentValue("pNewChar", detail::EncodeUtf8(pNewChar),
                                "The replacement character is not allowed in a file name");
  const std::string newChar = pNewChar == 0 ? std::string() : detail::EncodeUtf8(pNewChar);
  std::string name(pFileName);
  if (pDos8_3) {
    // Cuts to 8 characters rather than bytes, so no UTF-8 sequence is split. The dots go
    // afterwards, which leaves a name without an extension.
    name = name.substr(0, detail::ByteOffsetOfCodePoint(name, 8));
    name = StringReplace(name, ".", newChar, rfReplaceAll);
  }
  // TAB goes with the other controls below: a trailing one is trimmed away
  // rather than replaced.
  name = ReplaceCharsOf(name, cInvalid.substr(0, cInvalid.size() - 1), newChar);
  if (!pAdditionalInvalidChars.empty())
    name = ReplaceCharsOf(name, pAdditionalInvalidChars, newChar);
  std::string replaced;
  replaced.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Testing single bytes is enough, since all bytes of a multi-byte UTF-8 character are 0x80 or
    // above.
    if (c < 0x20 && i + 1 < name.size())
      replaced += newChar;
    else
      replaced += name[i];
  }
  std::string result(Trim(replaced));
  // "name." is "name" on Windows, and "." and ".." name the folder itself and
  // its parent: trailing dots go, a name of dots alone keeps its length in
  // replacement characters.
  std::string_view withoutDots = result;
  while (!withoutDots.empty() && (withoutDots.back() == '.' || withoutDots.back() == ' '))
    withoutDots.remove_suffix(1);
  if (withoutDots.empty() && !result.empty()) {
    std::string dots;
    // A "." or blank as replacement would give dots or nothing again.
    const std::string replacement =
        newChar.empty() || newChar == "." || newChar == " " ? std::string("_") : newChar;
    for (size_t i = 0; i < result.size(); ++i)
      dots += replacement;
    return dots;
  }
  return std::string(withoutDots);
}

std::string TPath::GetValidDirectoryPath(std::string_view pPath, char32_t pNewChar) {
  auto isInvalid = [](char32_t c) {
    return c < 0x20 || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
           c == '|' || c == 0x7F;
  };
  std::string result;
  bool afterDelimiter = false;
  size_t position = 0; // 1-based character position
  for (size_t pos = 0; pos < pPath.size();) {
    char32_t c = detail::DecodeNext(pPath, pos);
    ++position;
    if (isInvalid(c)) {
      // A colon is valid just as the second character, where it belongs to a drive letter.
      if (c == ':' && position == 2)
        result += ':';
      else if (pNewChar != 0)
        detail::AppendUtf8(result, pNewChar);
      continue;
    }
    if (c == '\\' || c == '/') {
      // Blanks at the end of a folder name are removed once its closing delimiter shows that the
      // name is over.
      while (!result.empty() && result.back() == ' ')
        result.pop_back();
      // A second delimiter at position 2 is kept, because it forms the "\\" that starts a share.
      if (!afterDelimiter || position == 2)
        result += static_cast<char>(c);
      afterDelimiter = true;
      continue;
    }
    if (c == ' ' && afterDelimiter)
      continue;
    detail::AppendUtf8(result, c);
    afterDelimiter = false;
  }
  return std::string(Trim(result));
}

std::string TPath::GetValidFilePath(std::string_view pPath, char32_t pNewChar) {
  std::string_view path = pPath;
  size_t last = LastDelimiter(path);
  // Folder and name are cleaned apart, since their rules differ: the folder part may keep the
  // colon of a drive, while a name may hold neither colon nor delimiter.
  std::string folder = last == std::string_view::npos
                           ? std::string()
                           : GetValidDirectoryPath(path.substr(0, last + 1), pNewChar);
  std::string name = GetValidFileName(last == std::string_view::npos ? path : path.substr(last + 1),
                                      pNewChar, false, {});
  if (folder.empty() && name.empty())
    return std::string(pPath);
  if (folder.empty())
    return name;
  return name.empty() ? folder : Combine(folder, name);
}

// On success an empty file exists under the returned name, and the caller has to fill or delete
// it. An empty pFilePath means the current folder.
std::string TPath::GetUniqueFileName(std::string_view pFilePath, std::string_view pFileName) {
  if (IsWindowsFormPath(pFilePath) || IsVDiskPath(pFilePath))
    throw EInvalidArgumentValue("pFilePath", pFilePath,
                                "A unique file can be created only in a local folder");
  // A slash, "." or ".." would lead the new file out of the given folder.
  if (pFileName.empty() || pFileName.find('/') != std::string_view::npos ||
      IsDotComponent(pFileName))
    throw EInvalidArgumentValue("pFileName", pFileName, "The name must be a plain file name");
  std::string folder = pFilePath.empty() ? std::string() : WithTrailing(pFilePath);
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  std::string extension = ExtractFileExtension(pFileName);
  std::string stem(pFileName.substr(0, pFileName.size() - extension.size()));
  constexpr int cMaxNumber = 100000;
  for (int number = 1; number <= cMaxNumber; ++number) {
    // The first try uses the name as given; later ones number the stem, so "a.txt" is followed by
    // "a (2).txt".
    std::string candidate =
        folder + (number == 1 ? std::string(pFileName)
                              : stem + " (" + std::to_string(number) + ")" + extension);
    // Creating the file is the test: O_EXCL fails for anything that exists
    // (file, folder, even a dangling symbolic link), so no other caller can
    // get the same name between the test and the use.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
    // errno is saved at once, because later calls may overwrite it. Just EEXIST leads to the next
    // number; a missing folder or denied access would fail for each number alike.
    int error = errno;
    if (error != EEXIST)
      throw EOSErrorHelper::CreateFromLastError({ErrorFromErrnoForPath(error, candidate), error},
                                                candidate);
  }
  throw EArgumentException(
      "Call of Windows API function shell32.PathMakeUniqueName() failed for path \"" + folder +
      std::string(pFileName) + "\"");
}

std::string TPath::GetUniqueFileName(std::string_view pFullFileName) {
  // A path that ends with a delimiter raises an exception in ExtractFilePath, so no file is
  // created for a folder.
  return GetUniqueFileName(ExtractFilePath(pFullFileName), ExtractFileName(pFullFileName));
}

// --- Predicates and comparisons ------------------------------------------------

bool TPath::IsPathDelimiter(std::string_view pPath, int pIndex) noexcept {
  // pIndex counts from 1, and an index outside the text gives false.
  return pIndex >= 1 && static_cast<size_t>(pIndex) <= pPath.size() &&
         IsDelim(pPath, pPath[pIndex - 1]);
}

bool TPath::EndsWithPathDelimiter(std::string_view pPath) noexcept {
  return !pPath.empty() && IsDelim(pPath, pPath.back());
}

bool TPath::ContainsPathDelimiter(std::string_view pPath) noexcept {
  for (char c : pPath)
    if (IsDelim(pPath, c))
      return true;
  return false;
}

bool TPath::IsNetworkRoot(std::string_view pPath) noexcept {
  return pPath == cNetworkRoot || pPath == "\\\\*";
}

bool TPath::IsPath(std::string_view pString) noexcept {
  if (!IsRooted(pString))
    return false;
  std::string_view stripped = pString;
  // The "?" of the long-path prefix would otherwise be found among the forbidden characters.
  while (stripped.starts_with(cLongPathPrefix))
    stripped.remove_prefix(cLongPathPrefix.size());
  std::string_view invalid = "/*?<>|\"\x7f\t";
  // Drops "/" from the forbidden set, since it is the delimiter of native paths. In a Windows form
  // it still makes the text invalid.
  if (IsNativePath(pString))
    invalid.remove_prefix(1);
  return stripped.find_first_of(invalid) == std::string_view::npos && !IsNetworkRoot(pString) &&
         !TPathListRules::IsUncServer(pString);
}

bool TPath::IsShadowCopy(std::string_view pPath) noexcept {
  // Snapshots come in two spellings: the device path of a local shadow copy, and an "@GMT-" time
  // part within an ordinary path, as used on network shares.
  return StartsWithText(pPath, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy") ||
         pPath.find("@GMT-") != std::string_view::npos;
}

bool TPath::IsVolumeGUID(std::string_view pPath) noexcept {
  return StartsWithText(pPath, "\\\\?\\volume{");
}

bool TPath::IsSystemVolumeInformationFolder(std::string_view pPath) noexcept {
  return ContainsSubstring(pPath, "\\SYSTEM VOLUME INFORMATION", true);
}

bool TPath::IsRecycleBinFolder(std::string_view pPath) noexcept {
  return ContainsSubstring(pPath, "\\$RECYCLE", true);
}

bool TPath::IsSystemCriticalFolder(std::string_view pPath) {
  bool candidate = pPath.find("\\SYSTEM VOLUME INFORMATION") != std::string_view::npos;
  for (const char* name : {"windir", "programfiles", "programfiles(x86)", "programdata"}) {
    if (candidate)
      break;
    const char* value = std::getenv(name);
    // An unset or empty variable is skipped, since an empty text is contained in every path.
    candidate = value && *value && ContainsSubstring(pPath, value, true);
  }
  if (!candidate)
    return false;
  // Temporary and update folders lie below the system folders but hold replaceable content, so
  // they overrule a match from above.
  if (ContainsSubstring(pPath, "\\TEMP\\", true) ||
      ContainsSubstring(pPath, "\\Windows\\SoftwareDistribution\\", true))
    return false;
  return !HasFileExtension(pPath, ".OLD") && !HasFileExtension(pPath, ".TMP");
}

bool TPath::Equals(std::string_view pPath1, std::string_view pPath2, bool pMakeCanonic,
                   bool pCheckAllPathConventions) {
  // Without pMakeCanonic, "." and ".." are compared as plain text; a single trailing delimiter is
  // ignored either way.
  std::string path1 = pMakeCanonic ? MakeCanonic(pPath1) : std::string(pPath1);
  std::string path2 = pMakeCanonic ? MakeCanonic(pPath2) : std::string(pPath2);
  path1 = WithoutTrailing(path1);
  path2 = WithoutTrailing(path2);
  if (!pCheckAllPathConventions)
    return SamePathText(path1, path2);
  // One match is enough, so a mapped drive and its share can be found equal if the converter can
  // translate in either direction.
  return SamePathText(ToLocalForm(path1), ToLocalForm(path2)) ||
         SamePathText(ToUNCForm(path1), ToUNCForm(path2));
}

bool TPath::Equals(const TStringList& pPaths, std::string_view pPath, bool pMakeCanonic,
                   bool pCheckAllPathConventions) {
  return IsContainedIn(pPaths, pPath, pMakeCanonic, pCheckAllPathConventions);
}

bool TPath::IsContainedIn(const TStringList& pPaths, std::string_view pPath, bool pMakeCanonic,
                          bool pCheckAllPathConventions) {
  for (const std::string& path : pPaths)
    if (Equals(path, pPath, pMakeCanonic, pCheckAllPathConventions))
      return true;
  return false;
}

bool TPath::AreEqual(const TStringList& pPaths1, const TStringList& pPaths2, bool pMakeCanonic,
                     bool pCheckAllPathConventions) {
  if (pPaths1.size() != pPaths2.size())
    return false;
  // The order of the lists does not matter; each entry of the first needs a match somewhere in the
  // second.
  for (const std::string& path : pPaths1)
    if (!IsContainedIn(pPaths2, path, pMakeCanonic, pCheckAllPathConventions))
      return false;
  return true;
}

bool TPath::IsSubPathOf(std::string_view pPath, std::string_view pSubPath, bool pUnifyGivenPaths) {
  // pPath is the possible parent and pSubPath the possible child. An empty parent would be a
  // prefix of every text and has to be ruled out.
  if (WithoutTrailing(pPath).empty() || WithoutTrailing(pSubPath).empty())
    return false;
  std::string path(pPath);
  std::string subPath(pSubPath);
  if (pUnifyGivenPaths) {
    // If just one of the two is a network path, their texts cannot share a prefix, so both are
    // brought to the local form first.
    if (pPath.starts_with("\\\\") != pSubPath.starts_with("\\\\")) {
      path = ToLocalForm(pPath);
      subPath = ToLocalForm(pSubPath);
    } else {
      path = MakeCanonic(pPath);
      subPath = MakeCanonic(pSubPath);
    }
  }
  std::string_view base = WithoutTrailing(path);
  // A path does not lie below itself, so equal paths are refused along with those that lack the
  // prefix.
  if (!StartsWithPathText(subPath, base) || Equals(path, subPath))
    return false;
  // The native root "/" keeps its delimiter: everything longer lies below it.
  if (IsDelim(base, base.back()))
    return subPath.size() > base.size();
  // The prefix must end at a component border: "C:\ab" starts with "C:\a" but has "b" at index 4,
  // while "C:\a\b" has "\" there. The size test has to come first to keep the index in range.
  return subPath.size() > base.size() && IsDelim(subPath, subPath[base.size()]);
}

bool TPath::IsSubPathOf(const TStringList& pPaths, std::string_view pSubPath,
                        bool pUnifyGivenPaths) {
  for (const std::string& path : pPaths)
    if (IsSubPathOf(path, pSubPath, pUnifyGivenPaths))
      return true;
  return false;
}

bool TPath::ArePathsRelated(std::string_view pPath1, std::string_view pPath2) {
  std::string path1 = MakeCanonic(pPath1);
  std::string path2 = MakeCanonic(pPath2);
  // Containment is tried in both directions, since the caller need not know which path is the
  // outer one. Siblings are not related.
  return Equals(path1, path2) || IsSubPathOf(path1, path2) || IsSubPathOf(path2, path1);
}

bool TPath::ShareSameRoot(std::string_view pPath1, std::string_view pPath2) {
  return SamePathText(GetDrive(pPath1, false), GetDrive(pPath2, false));
}

bool TPath::ShareSameRoot(const TStringList& pPaths) {
  if (pPaths.size() <= 1)
    return true;
  // The first drive is looked up once and serves as the reference. An empty list and a single path
  // count as sharing their root.
  std::string first = GetDrive(pPaths.front(), false);
  for (size_t i = 1; i < pPaths.size(); ++i)
    if (!SamePathText(first, GetDrive(pPaths[i], false)))
      return false;
  return true;
}

bool TPath::InSameFolder(std::string_view pPath1, std::string_view pPath2) {
  if (pPath1.empty() || pPath2.empty())
    return false;
  // The parents are made canonic, because the folder part of a path may still contain relative
  // parts.
  return Equals(GetParentFolder(pPath1), GetParentFolder(pPath2), true);
}

bool TPath::GetSuperiorPath(std::string_view pPath1, std::string_view pPath2, bool pPathsAreFiles,
                            std::string& pSuperiorPath) {
  // Cleared at the start so that false leaves it empty. pSuperiorPath must therefore not be the
  // string that pPath1 or pPath2 views.
  pSuperiorPath.clear();
  if (pPath1.empty() || pPath2.empty())
    return false;
  std::string path1 = pPathsAreFiles ? ExtractFilePath(pPath1) : std::string(pPath1);
  std::string path2 = pPathsAreFiles ? ExtractFilePath(pPath2) : std::string(pPath2);
  if (SamePath(path1, path2)) {
    pSuperiorPath = path1;
    return true;
  }
  // A parent is always shorter than its child, so one containment test is enough. No common
  // ancestor is sought: "C:\a\b" and "C:\a\c" give false.
  const bool firstShorter = path1.size() < path2.size();
  const std::string& shorter = firstShorter ? path1 : path2;
  const std::string& longer = firstShorter ? path2 : path1;
  if (IsSubPathOf(shorter, longer, false)) {
    pSuperiorPath = shorter;
    return true;
  }
  return false;
}

} // namespace norvane
