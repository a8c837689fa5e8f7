// ISO 9660 listings through the archive module: its entries turned into
// clean paths, file times and the program's errors.
#include "platform/IsoImage.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/ProgramModule.h"
#include "platform/detail/ArchiveModule.h"

#include <cerrno>
#include <fmt/format.h>
#include <set>
#include <string_view>
#include <unordered_map>

namespace norvane {

namespace {

// FILETIME ticks of 1970-01-01 (UTC).
constexpr int64_t kUnixEpochTicks = 116444736000000000;

int64_t FileTimeOf(const detail::TArchiveTime& pTime) {
  if (!pTime.Set)
    return 0;
  return kUnixEpochTicks + pTime.Seconds * 10000000 + pTime.Nanoseconds / 100;
}

// "./a/b/" becomes "a/b"; "." and "" become "".
std::string CleanPath(std::string_view pPath) {
  while (pPath.starts_with("./"))
    pPath.remove_prefix(2);
  while (pPath.starts_with('/'))
    pPath.remove_prefix(1);
  while (pPath.ends_with('/'))
    pPath.remove_suffix(1);
  if (pPath == ".")
    return {};
  return std::string(pPath);
}

const detail::IArchiveModule& ArchiveModule() {
  static const detail::IArchiveModule& sModule = ProgramModuleInterface<detail::IArchiveModule>(
      detail::cArchiveModuleFile, detail::cArchiveModuleEntry, detail::cArchiveModuleVersion);
  return sModule;
}

} // namespace

std::vector<TIsoImageEntry> ReadIsoImageEntries(const std::string& pPath) {
  std::vector<detail::TArchiveEntry> listed;
  int error = 0;
  std::string failure;
  if (!ArchiveModule().ListIsoImage(pPath, listed, error, failure)) {
    // The reader's own errno says why a file could not be read; anything
    // else is what the bytes say.
    const uint32_t code = error > 0 ? ErrorFromErrnoForPath(error, pPath) : ERROR_FILE_CORRUPT;
    if (code == ERROR_FILE_CORRUPT)
      throw EOSError(fmt::format("{} holds no readable ISO 9660 image: {}", pPath,
                                 failure.empty() ? std::string("no reason given") : failure),
                     code);
    throw EOSError(fmt::format("{}: {}", pPath, failure.empty() ? ErrnoText(error) : failure), code);
  }
  std::vector<TIsoImageEntry> entries;
  entries.reserve(listed.size());
  std::unordered_map<std::string, int64_t> sizes; // of the files listed so far
  std::set<std::string> seen;
  for (const detail::TArchiveEntry& item : listed) {
    TIsoImageEntry entry;
    entry.Path = CleanPath(item.Path);
    if (entry.Path.empty() || !seen.insert(entry.Path).second)
      continue; // the root itself, or a name listed twice
    entry.Folder = item.Kind == detail::TArchiveEntryKind::aekFolder;
    entry.SymbolicLink = item.Kind == detail::TArchiveEntryKind::aekSymbolicLink;
    entry.Size = item.Size;
    if (item.HardLink) {
      if (const auto found = sizes.find(CleanPath(item.LinkTarget)); found != sizes.end())
        entry.Size = found->second;
    } else if (entry.SymbolicLink) {
      entry.LinkTarget = item.LinkTarget;
      entry.Size = 0;
    }
    if (entry.Folder)
      entry.Size = 0;
    entry.LastWriteTime = FileTimeOf(item.Modification);
    entry.LastAccessTime = item.Access.Set ? FileTimeOf(item.Access) : entry.LastWriteTime;
    entry.CreationTime = item.Birth.Set ? FileTimeOf(item.Birth) : entry.LastWriteTime;
    if (!entry.Folder && !entry.SymbolicLink)
      sizes.emplace(entry.Path, entry.Size);
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ExtractIsoImageFile(const std::string& pPath, const std::string& pInside, int pFd) {
  int error = 0;
  std::string failure;
  if (ArchiveModule().ExtractIsoImageFile(pPath, pInside, pFd, error, failure))
    return;
  const uint32_t code = error == ENOENT   ? ERROR_FILE_NOT_FOUND
                        : error == EISDIR ? ERROR_ACCESS_DENIED
                        : error > 0       ? ErrorFromErrnoForPath(error, pPath)
                                          : ERROR_FILE_CORRUPT;
  throw EOSError(fmt::format("{}: {}", pPath, failure.empty() ? ErrnoText(error) : failure), code);
}

} // namespace norvane
