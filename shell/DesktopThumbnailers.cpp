/*
 * Turns a file into PNG bytes by running external programs described in ".thumbnailer" key files.
 * The environment gives the folders, a usable file in them becomes a TDesktopThumbnailer, and its
 * Exec line is expanded into an argument vector that includes a temporary output path.
 * MakeDesktopThumbnail walks the candidates in order and returns the first output that parses as a
 * PNG; a candidate that fails to deliver one leads to the next. The overload without a list keeps
 * the installed thumbnailers in statics behind a mutex and works on a copy, so programs run
 * without the lock held.
 */
#include "shell/DesktopThumbnailers.h"

#include "foundation/IOFilesTemporary.h"
#include "platform/Diagnostics.h"
#include "platform/Process.h"
#include "shell/DesktopEntry.h"
#include "shell/Thumbnail.h"
#include "shell/detail/PngText.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace norvane {
namespace {

constexpr std::string_view cThumbnailerGroup = "Thumbnailer Entry";

/// The largest PNG read back from a thumbnailer (a thumbnail is at most
/// 1024 pixels square).
constexpr std::uintmax_t cMaxThumbnailBytes = 32 * 1024 * 1024;

// A variable set to the empty text gets the default, just like an unset one; otherwise an empty
// XDG_DATA_HOME would turn into the folder "/thumbnailers".
std::string EnvironmentOr(const char* pName, std::string pDefault) {
  const char* value = std::getenv(pName);
  return value && *value ? std::string(value) : std::move(pDefault);
}

bool Cancelled(const ICancellationIndicator* pCancellation) {
  return pCancellation && pCancellation->IsCancellationRequested();
}

/// The file's bytes, when it is a regular file of at most pMaxBytes.
std::optional<std::string> ReadSmallFile(const std::string& pPath, std::uintmax_t pMaxBytes) {
  std::error_code error;
  // The type test comes first because opening a FIFO could block. file_size returns the largest
  // uintmax_t on failure, so a file that vanishes in between fails the size comparison too.
  if (!std::filesystem::is_regular_file(pPath, error) ||
      std::filesystem::file_size(pPath, error) > pMaxBytes || error)
    return std::nullopt;
  std::ifstream file(pPath, std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

std::optional<TDesktopThumbnailer> ParseDesktopThumbnailer(std::string_view pText) {
  const std::optional<TDesktopEntry> entry = TDesktopEntry::Parse(pText);
  if (!entry || !entry->HasGroup(cThumbnailerGroup))
    return std::nullopt;
  TDesktopThumbnailer thumbnailer;
  thumbnailer.TryExec = entry->GetString(cThumbnailerGroup, "TryExec");
  thumbnailer.Exec = entry->GetString(cThumbnailerGroup, "Exec");
  thumbnailer.MimeTypes = entry->GetStringList(cThumbnailerGroup, "MimeType");
  // An entry without a command or without types could not yield a thumbnail, so it is refused here
  // and ReadDesktopThumbnailers logs and skips it.
  if (thumbnailer.Exec.empty() || thumbnailer.MimeTypes.empty())
    return std::nullopt;
  return thumbnailer;
}

std::vector<std::string> DesktopThumbnailerFolders() {
  const std::string home = EnvironmentOr("HOME", "/");
  std::vector<std::string> folders{EnvironmentOr("XDG_DATA_HOME", home + "/.local/share") +
                                   "/thumbnailers"};
  std::istringstream dirs(EnvironmentOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
  std::string dir;
  // Empty parts are skipped: "/a::/b" gives "/a/thumbnailers" and "/b/thumbnailers", not a
  // "/thumbnailers" in between.
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty())
      folders.push_back(dir + "/thumbnailers");
  return folders;
}

std::vector<TDesktopThumbnailer> ReadDesktopThumbnailers() {
  std::vector<TDesktopThumbnailer> thumbnailers;
  std::set<std::string> seen; // file names: an earlier folder's counts
  for (const std::string& folder : DesktopThumbnailerFolders()) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error code a missing folder gives an empty range instead of an exception; most
    // systems lack some of these folders.
    for (const auto& item : std::filesystem::directory_iterator(folder, error))
      if (item.path().extension() == ".thumbnailer")
        files.push_back(item.path());
    // Directory order is unspecified. Sorting makes it repeatable which of two thumbnailers for
    // one type in a folder is tried first.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
      // The name is claimed before the file is read, so an unreadable file in an earlier folder
      // still hides its namesake in a later one.
      if (!seen.insert(file.filename().string()).second)
        continue;
      const std::optional<std::string> text =
          ReadSmallFile(file.string(), TDesktopEntry::cMaxDesktopFileSize);
      std::optional<TDesktopThumbnailer> thumbnailer =
          text ? ParseDesktopThumbnailer(*text) : std::nullopt;
      if (!thumbnailer) {
        DebugLog(fmt::format("Thumbnailers: {} is left out, it cannot be read", file.string()));
        continue;
      }
      thumbnailer->File = file.string();
      thumbnailers.push_back(std::move(*thumbnailer));
    }
  }
  return thumbnailers;
}

std::optional<std::vector<std::string>> DesktopThumbnailerArguments(std::string_view pExec,
                                                                    int pSize,
                                                                    std::string_view pUri,
                                                                    std::string_view pPath,
                                                                    std::string_view pOutput) {
  std::vector<std::string> fields;
  // The line is split before the codes are replaced. With size 256 and the path "/a b.ttf", "prog
  // -s %s %i" gives four arguments, the last being "/a b.ttf"; replacing first would break the
  // path at its space.
  if (!SplitExecLine(pExec, fields) || fields.empty())
    return std::nullopt;
  bool namesFile = false;
  std::vector<std::string> arguments;
  for (const std::string& field : fields) {
    std::string argument;
    for (size_t i = 0; i < field.size(); ++i) {
      // A "%" at the end of an argument has no code after it and stays as text.
      if (field[i] != '%' || i + 1 == field.size()) {
        argument += field[i];
        continue;
      }
      switch (field[++i]) {
      case 's':
        argument += std::to_string(pSize);
        break;
      case 'u':
        argument += pUri;
        namesFile = true;
        break;
      case 'i':
        argument += pPath;
        namesFile = true;
        break;
      case 'o':
        argument += pOutput;
        break;
      case '%':
        argument += '%';
        break;
      default: // a code the thumbnailer rules do not give: dropped
        break;
      }
    }
    arguments.push_back(std::move(argument));
  }
  if (!namesFile)
    return std::nullopt;
  return arguments;
}

std::string MakeDesktopThumbnail(const std::vector<TDesktopThumbnailer>& pThumbnailers,
                                 std::string_view pPath, std::string_view pMimeType, int pSize,
                                 const ICancellationIndicator* pCancellation) {
  // The path becomes a program argument and a URI, so it must be absolute; a relative one such as
  // "-x" could be read as an option.
  if (pPath.empty() || pPath.front() != '/' || pMimeType.empty() || pSize <= 0)
    return {};
  for (const TDesktopThumbnailer& thumbnailer : pThumbnailers) {
    if (Cancelled(pCancellation))
      return {};
    if (std::find(thumbnailer.MimeTypes.begin(), thumbnailer.MimeTypes.end(), pMimeType) ==
        thumbnailer.MimeTypes.end())
      continue;
    if (!thumbnailer.TryExec.empty() && FindProgram(thumbnailer.TryExec).empty())
      continue;
    std::string output;
    try {
      // Without a temporary file the other candidates could not write their output either, so the
      // whole search ends instead of moving on.
      output = TTemporaryFiles::Registry()->MakeUnregistered(".png");
    } catch (const std::exception& e) {
      DebugLog(fmt::format("Thumbnailers: no file for the thumbnail of {}: {}", pPath, e.what()));
      return {};
    }
    std::optional<std::vector<std::string>> arguments = DesktopThumbnailerArguments(
        thumbnailer.Exec, pSize, TThumbnailCache::UriOfPath(pPath), pPath, output);
    std::string png;
    if (arguments) {
      try {
        TSpawnRequest request;
        request.Arguments = std::move(*arguments);
        request.StandardOutput = TStdioMode::Null;
        request.StandardError = TStdioMode::Null;
        const TRunResult run = RunProcess(std::move(request), {}, cDesktopThumbnailerTimeoutMs);
        if (run.TimedOut)
          DebugLog(fmt::format("Thumbnailers: {} ran too long on {}", thumbnailer.File, pPath));
        else if (run.ExitCode == 0)
          png = ReadSmallFile(output, cMaxThumbnailBytes).value_or(std::string());
      } catch (const std::exception& e) {
        DebugLog(fmt::format("Thumbnailers: {} cannot run: {}", thumbnailer.File, e.what()));
      }
    } else {
      DebugLog(fmt::format("Thumbnailers: the command line of {} is refused", thumbnailer.File));
    }
    std::error_code ignored;
    // The PNG is already in memory, and the file goes whether or not the run worked. The error
    // code is ignored because the file may not exist.
    std::filesystem::remove(output, ignored);
    TTemporaryFiles::Registry()->Forget(output);
    detail::TPngInfo info;
    // Exit code 0 does not prove that a picture was written, so the bytes must also parse as a
    // PNG.
    if (!png.empty() && detail::ReadPngInfo(png, info))
      return png;
  }
  return {};
}

std::string MakeDesktopThumbnail(std::string_view pPath, std::string_view pMimeType, int pSize,
                                 const ICancellationIndicator* pCancellation) {
  // Read again only when the folders change (another environment).
  static std::mutex lock;
  static std::vector<std::string> folders;          // Guarded by lock.
  static std::vector<TDesktopThumbnailer> installed; // Guarded by lock.
  static bool read = false;                          // Guarded by lock.
  std::vector<TDesktopThumbnailer> thumbnailers;
  {
    // The lock is held while the folders are read, so callers that arrive together wait for one
    // reading instead of repeating it.
    std::lock_guard guard(lock);
    std::vector<std::string> now = DesktopThumbnailerFolders();
    // The folder names are compared, not their contents: a file added to a known folder does not
    // cause another reading.
    if (!read || now != folders) {
      installed = ReadDesktopThumbnailers();
      folders = std::move(now);
      read = true;
    }
    thumbnailers = installed;
  }
  return MakeDesktopThumbnail(thumbnailers, pPath, pMimeType, pSize, pCancellation);
}

} // namespace norvane
