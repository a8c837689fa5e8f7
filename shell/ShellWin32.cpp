/*
 * Turns clipboard and drag data into local paths and back, starts programs, resolves paths to item
 * id lists and formats column values for display. Both clipboard readers cut their data into lines
 * in ReadUriLines, which passes each candidate line to FileUriToPath and sorts the outcome into
 * accepted paths or rejected entries with a reason. PathToFileUri and MakeUriList go the other
 * way. The functions share no mutable state and need no order of calls. Bad input mostly comes
 * back as an empty text, a null pointer or false, so callers must test the result.
 */
#include "shell/ShellWin32.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Diagnostics.h"
#include "platform/Process.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdList.h"
#include "shell/ShellTypes.h"
#include "shell/detail/Namespace.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

// ---------------------------------------------------------------------------
// Version flags

const TWindowsVersionFlags& GetWindowsVersionFlags() noexcept {
  // No Windows version exists to read on Linux: every flag stays false.
  static const TWindowsVersionFlags flags{};
  // The static object lives until the program ends, so a caller may keep the reference. Its
  // initialisation runs once even when several threads arrive together.
  return flags;
}

bool IsWindows8OrLater() noexcept {
  return GetWindowsVersionFlags().Windows8OrLater;
}
bool IsWindows10OrLater() noexcept {
  return GetWindowsVersionFlags().Windows10OrLater;
}
bool IsWindows11() noexcept {
  return GetWindowsVersionFlags().Windows11;
}

bool IsDarkModeSupported() noexcept {
  // Windows 10 with a build above 17134; there is no Windows build to ask on
  // Linux, where the desktop's style decides instead.
  return false;
}

// ---------------------------------------------------------------------------
// Clipboard and drag data

namespace {

// Counted in bytes, not characters. Both clipboard readers apply it, so one huge bad line cannot
// bloat the list of rejected entries.
constexpr size_t cRejectedTextLimit = 256;

// Only pText is folded to lower case, so pPrefix must be given in lower case: "FILE:" matches the
// prefix "file:", but a prefix "FILE:" would match nothing. The folding is done by hand so that
// the locale has no influence.
bool StartsWithAsciiText(std::string_view pText, std::string_view pPrefix) noexcept {
  if (pText.size() < pPrefix.size())
    return false;
  for (size_t i = 0; i < pPrefix.size(); ++i) {
    const auto byte = static_cast<unsigned char>(pText[i]);
    const unsigned char lower = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
    if (byte >= 0x80u || lower != static_cast<unsigned char>(pPrefix[i]))
      return false;
  }
  return true;
}

/// True when the text begins with a URI scheme and ":" (RFC 3986).
bool HasScheme(std::string_view pText) noexcept {
  // A scheme must begin with a letter, so "1a:b" has none. The loop then stops at the first
  // character a scheme may not hold: "a/b:c" fails at the "/" before its colon is reached.
  if (pText.empty() ||
      !((pText[0] >= 'a' && pText[0] <= 'z') || (pText[0] >= 'A' && pText[0] <= 'Z')))
    return false;
  for (size_t i = 1; i < pText.size(); ++i) {
    const char c = pText[i];
    if (c == ':')
      return true;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '-' || c == '.'))
      return false;
  }
  return false;
}

// Lets FileUriToPath record the reason and return its failure value in one statement. A null
// pReason is allowed and drops the text.
std::string Reject(std::string* pReason, std::string_view pText) {
  if (pReason)
    *pReason = std::string(pText);
  return {};
}

void ReadUriLines(std::string_view pData, size_t pFirstLine, TUriListFiles& pResult) {
  size_t lineNumber = pFirstLine;
  size_t pos = 0;
  while (pos < pData.size()) {
    size_t end = pData.find('\n', pos);
    if (end == std::string_view::npos)
      end = pData.size();
    std::string_view line = pData.substr(pos, end - pos);
    pos = end + 1;
    // Counted before comments and empty lines are skipped, so that a rejected entry carries its
    // true line in the data.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    std::string reason;
    // An empty result can only mean rejection, because an accepted path begins with "/". That is
    // why no separate success flag is needed.
    std::string path = FileUriToPath(line, &reason);
    if (!path.empty())
      pResult.FileNames.push_back(std::move(path));
    else
      pResult.Rejected.push_back(
          {lineNumber, std::string(line.substr(0, cRejectedTextLimit)), std::move(reason)});
  }
}

} // namespace

// The comparison is exact, so a format name with a parameter appended or in other letter case does
// not count.
bool ClipboardHasFiles(const std::vector<std::string>& pFormats) noexcept {
  return std::any_of(pFormats.begin(), pFormats.end(), [](const std::string& pFormat) {
    return pFormat == cUriListMimeType || pFormat == cGnomeCopiedFilesMimeType;
  });
}

std::string FileUriToPath(std::string_view pUri, std::string* pReason) {
  // Checking the raw bytes first means the later steps see only printable ASCII. Spaces and
  // non-ASCII bytes can still reach the path, but only as percent escapes.
  for (const char c : pUri) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20u || byte == 0x7Fu)
      return Reject(pReason, "blank or control character in the URI");
    if (byte >= 0x80u)
      return Reject(pReason, "character not percent-encoded");
  }
  if (!StartsWithAsciiText(pUri, "file:"))
    return Reject(pReason, HasScheme(pUri) ? "not a file URI" : "not a URI");
  std::string_view rest = pUri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    // The length test is needed because StartsWithAsciiText compares only a prefix: without it
    // "localhostx" would pass as the local machine.
    if (!host.empty() && !(host.size() == 9 && StartsWithAsciiText(host, "localhost")))
      return Reject(pReason, "file on another host");
    if (slash == std::string_view::npos)
      return Reject(pReason, "no path in the file URI");
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/')
    return Reject(pReason, "not an absolute path");
  // Tested before decoding, so only a literal "?" or "#" is refused. A file name containing them
  // arrives as "%3F" or "%23" and is accepted.
  if (rest.find_first_of("?#") != std::string_view::npos)
    return Reject(pReason, "query or fragment in a file URI");
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the text. In "/a%20b" the "%" is at index 2 and the size is 6,
    // so indexes 3 and 4 are read and give 2 * 16 + 0 = 32, a space. A bad first digit leaves low
    // at -1, so one test covers both.
    const int high = i + 2 < rest.size() ? HexDigitValue(rest[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(rest[i + 2]) : -1;
    if (low < 0)
      return Reject(pReason, "invalid percent escape");
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0')
      return Reject(pReason, "escaped NUL character");
    // A decoded "/" would split one name into two path components, so the URI would point at a
    // different file.
    if (byte == '/')
      return Reject(pReason, "escaped \"/\" in a file name");
    path += byte;
    // Skips the two digits; the loop's own increment steps over the "%".
    i += 2;
  }
  return path;
}

TUriListFiles GetFileNamesFromUriList(std::string_view pData) {
  TUriListFiles result;
  ReadUriLines(pData, 0, result);
  return result;
}

TUriListFiles GetFileNamesFromGnomeCopiedFiles(std::string_view pData) {
  TUriListFiles result;
  size_t end = pData.find('\n');
  std::string_view first = pData.substr(0, end);
  if (!first.empty() && first.back() == '\r')
    first.remove_suffix(1);
  if (first == "cut")
    result.Cut = true;
  else if (first != "copy")
    result.Rejected.push_back({1, std::string(first.substr(0, cRejectedTextLimit)),
                               "first line is neither \"copy\" nor \"cut\""});
  // The test matters: npos + 1 wraps to 0, and the first line would be read again as a URI.
  if (end != std::string_view::npos)
    ReadUriLines(pData.substr(end + 1), 1, result);
  return result;
}

std::string PathToFileUri(std::string_view pPath) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + pPath.size() * 3);
  for (const char c : pPath) {
    // Unsigned, because a negative char would give a negative index into cHex below.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
        byte == '/') {
      uri += c;
    } else {
      uri += '%';
      uri += cHex[byte >> 4];
      uri += cHex[byte & 0x0Fu];
    }
  }
  return uri;
}

std::string MakeUriList(const std::vector<std::string>& pPaths) {
  std::string list;
  for (const std::string& path : pPaths) {
    list += PathToFileUri(path);
    list += "\r\n";
  }
  return list;
}

// ---------------------------------------------------------------------------
// Temporary folder and starting programs

std::string GetTempDir() {
  std::string folder = "/tmp/";
  // Testing the first character also refuses an empty value, so folder is never empty when back()
  // is called. Whether the folder exists is not checked.
  if (const char* value = std::getenv("TMPDIR"); value && value[0] == '/')
    folder = value;
  if (folder.back() != '/')
    folder += '/';
  return folder;
}

namespace {

bool IsExecutableFile(const std::string& pPath) {
  struct stat info {};
  // The regular-file test is needed because directories usually carry the execute bit too, where
  // it means permission to enter. stat follows symbolic links, so a link to a program qualifies.
  return ::stat(pPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(pPath.c_str(), X_OK) == 0;
}

} // namespace

bool ShellExecuteAndWait(std::string_view pFile, std::string_view pParameters, bool pWait) {
  try {
    if (pFile.empty()) {
      DebugLog("ShellExecuteAndWait: no file to start");
      return false;
    }
    std::string file(pFile);
    std::string program;
    if (file.find('/') != std::string::npos) {
      struct stat info {};
      if (::stat(file.c_str(), &info) != 0 && file.find("://") == std::string::npos) {
        DebugLog(fmt::format("ShellExecuteAndWait: \"{}\" does not exist", file));
        return false;
      }
      if (IsExecutableFile(file))
        program = file;
    } else {
      program = FindProgram(file);
    }
    TSpawnedProcess child;
    if (!program.empty()) {
      TSpawnRequest request;
      // The child sees the name as the caller wrote it as its first argument, while Program holds
      // the resolved file that is run.
      request.Arguments.push_back(file);
      for (std::string& argument : SplitCommandLine(pParameters))
        request.Arguments.push_back(std::move(argument));
      request.Program = program;
      request.StandardInput = TStdioMode::Null;
      child = SpawnProcess(request);
    } else {
      child = OpenWithDesktop(file);
    }
    if (pWait && child.Handle) {
      // A failed wait or a non-zero exit code is only logged. The result still says true, since it
      // reports the start and not the program's success.
      if (child.Handle->Wait(PROCESS_INFINITE) != TProcessWaitStatus::Ended)
        DebugLog(fmt::format("ShellExecuteAndWait: waiting for \"{}\" failed", file));
      else if (std::optional<uint32_t> code = child.Handle->ExitCode(); code && *code != 0)
        DebugLog(fmt::format("ShellExecuteAndWait: \"{}\" ended with exit code {}", file, *code));
    }
    return true;
  } catch (...) {
    DebugLog("ShellExecuteAndWait: " + DescribeException(std::current_exception()));
    return false;
  }
}

// ---------------------------------------------------------------------------
// Shell texts

std::string GetShellText(TShellText pText) {
  switch (pText) {
  case TShellText::stInFolder:
    return Translate("In Folder");
  case TShellText::stNewFolder:
    return Translate("New Folder");
  case TShellText::stRefresh:
    return Translate("Refresh");
  }
  return {};
}

// An existing but empty part is returned as empty, not as pDefault: index 1 of "a||c" gives an
// empty text, while index 3 gives the default. For "a|b|c" and index 1, pos is 2 and bar is 3,
// which selects "b".
std::string ResourceStringPart(std::string_view pText, int pIndex, std::string_view pDefault) {
  if (pIndex < 0)
    return std::string(pDefault);
  size_t pos = 0;
  for (int part = 0;; ++part) {
    const size_t bar = pText.find('|', pos);
    if (part == pIndex)
      return std::string(
          pText.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos));
    if (bar == std::string_view::npos)
      return std::string(pDefault);
    pos = bar + 1;
  }
}

// ---------------------------------------------------------------------------
// Paths and item id lists

std::shared_ptr<IItemIdList> ParsePathToItemIdList(const std::shared_ptr<IItemIdList>& pShellFolder,
                                                   std::string_view pPath) {
  if (pPath.empty())
    return TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DRIVES);
  std::string path(pPath);
  if (path.size() == 2 && path[1] == ':')
    path += '\\';
  try {
    // A path starting with "/" is absolute and is parsed whole even when a folder is given.
    if (pShellFolder && !pShellFolder->IsInvalid() && path.front() != '/') {
      TItemIds ids = pShellFolder->Ids();
      size_t pos = 0;
      while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
          end = path.size();
        // Empty components are skipped, so "a//b/" adds just "a" and "b" to the folder's ids.
        if (end > pos)
          ids.push_back(TItemId::Entry(path.substr(pos, end - pos)));
        pos = end + 1;
      }
      // The ids were assembled from plain text, so they must pass the check and name an existing
      // location before an item is built from them.
      if (!CheckItemIds(ids).empty() || !detail::LocationExists(detail::Describe(ids)))
        return nullptr;
      return std::make_shared<TVellItemIdList>(std::move(ids));
    }
    std::shared_ptr<IItemIdList> item = TVellItemIdList::Parse(path);
    return item->IsInvalid() ? nullptr : item;
  } catch (const EVistrelError& e) {
    DebugLog(std::string("ParsePathToItemIdList: ") + e.what());
    return nullptr;
  }
}

TGuid VolumeGuidFromPath(std::string_view pPath) {
  constexpr std::string_view cPrefix = "\\\\?\\volume{";
  // The prefix has 11 characters including the "{", so the GUID text starts at index 10 and the
  // path needs at least 10 + 38 = 48 characters. Anything after the closing brace is ignored.
  if (pPath.size() < cPrefix.size() - 1 + 38 || !StartsWithText(pPath, cPrefix))
    return {};
  return TGuid::TryParse(pPath.substr(cPrefix.size() - 1, 38)).value_or(TGuid());
}

std::shared_ptr<IItemIdList> GetDesktopShellFolder() {
  return TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DESKTOP);
}

std::string GetLibraryDefaultSaveFolderPath(TVellShellFolder pLibrary) {
  using F = TVellShellFolder;
  switch (pLibrary) {
  case F::SF_LIBRARY_DOCUMENTS:
    return TShellSpecialFolders::UserDir(TXdgUserDir::udDocuments);
  case F::SF_LIBRARY_PICTURES:
    return TShellSpecialFolders::UserDir(TXdgUserDir::udPictures);
  case F::SF_LIBRARY_MUSIC:
    return TShellSpecialFolders::UserDir(TXdgUserDir::udMusic);
  case F::SF_LIBRARY_VIDEOS:
    return TShellSpecialFolders::UserDir(TXdgUserDir::udVideos);
  case F::SF_LIBRARY_PUBLIC:
    return TShellSpecialFolders::UserDir(TXdgUserDir::udPublicShare);
  default:
    return {};
  }
}

// Filters out a missing or invalid item before asking for its kind; an item that is no listed
// library ends in the default case of the other overload.
std::string GetLibraryDefaultSaveFolderPath(const std::shared_ptr<IItemIdList>& pLibrary) {
  if (!pLibrary || pLibrary->IsInvalid())
    return {};
  return GetLibraryDefaultSaveFolderPath(pLibrary->SpecialFolder());
}

std::string GetNetworkRemoteName(const std::shared_ptr<IItemIdList>& pItem) {
  // The order matters: the pointer is tested before it is used, and the depth before index 1 is
  // read.
  if (!pItem || pItem->IsInvalid() || !TVellItemIdList::IsNetworkPidl(pItem) || pItem->Depth() < 2)
    return {};
  return pItem->Ids()[1].Payload;
}

// ---------------------------------------------------------------------------
// Display texts of property values

std::string PropVariantToDisplayText(const TShellPropertyValue& pValue,
                                     const TShellColumnId& pColumn) {
  if (pValue.IsEmpty() || pValue.IsNull())
    return {};
  if (pColumn == TShellColumns::Size() || pColumn == TShellColumns::FreeSize() ||
      pColumn == TShellColumns::FullCapacity()) {
    const TVariant variant = pValue.ToVariant();
    // The fallback of -1 marks a value that is no number. It and negative sizes drop through to
    // the plain text below, while 0 is formatted as a size.
    const int64_t size = VarToInt64Def(variant, -1);
    if (size >= 0)
      return FormatFileSize(size, true);
  }
  return pValue.ToString();
}

std::string VariantToDisplayText(const TVariant& pValue, const TShellColumnId& pColumn) {
  return PropVariantToDisplayText(TShellPropertyValue::FromVariant(pValue), pColumn);
}

} // namespace norvane
