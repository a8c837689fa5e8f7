// ISO 9660 listings through the archive module: its entries turned into
// clean paths, file times and the program's errors.
#include "platform/IsoImage.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/ProgramModule.h"
#include "platform/detail/ArchiveModule.h"

#include <cerrno>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

namespace norvane {

namespace {

// FILETIME ticks of 1970-01-01 (UTC).
constexpr int64_t kUnixEpochTicks = 116444736000000000;

int64_t FileTimeOf(const detail::TArchiveTime& pTime) {
  // An unset time gives 0, so a caller that wants another fallback has to test Set itself.
  if (!pTime.Set)
    return 0;
  // Ticks are 100 ns: 1 second and 250 ns add 10000002 to the epoch, the last 50 ns being dropped.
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

// The first call loads the module and later calls reuse it. If loading throws, the static stays
// uninitialized and the next call tries again.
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
    // Reached only with a positive error, as anything else became ERROR_FILE_CORRUPT above, so
    // ErrnoText has a real errno to describe.
    throw EOSError(fmt::format("{}: {}", pPath, failure.empty() ? ErrnoText(error) : failure), code);
  }
  std::vector<TIsoImageEntry> entries;
  entries.reserve(listed.size());
  std::unordered_map<std::string, int64_t> sizes; // of the files listed so far
  std::set<std::string> seen;
  for (const detail::TArchiveEntry& item : listed) {
    TIsoImageEntry entry;
    entry.Path = CleanPath(item.Path);
    // The insert both tests and records the path, so the first listing of a name wins.
    if (entry.Path.empty() || !seen.insert(entry.Path).second)
      continue; // the root itself, or a name listed twice
    entry.Folder = item.Kind == detail::TArchiveEntryKind::aekFolder;
    entry.SymbolicLink = item.Kind == detail::TArchiveEntryKind::aekSymbolicLink;
    entry.Size = item.Size;
    if (item.HardLink) {
      // The target is cleaned like the stored paths so that the keys match. A target not listed
      // before this entry is not found, and the entry keeps the size the module gave.
      if (const auto found = sizes.find(CleanPath(item.LinkTarget)); found != sizes.end())
        entry.Size = found->second;
    } else if (entry.SymbolicLink) {
      entry.LinkTarget = item.LinkTarget;
      entry.Size = 0;
    }
    if (entry.Folder)
      entry.Size = 0;
    entry.LastWriteTime = FileTimeOf(item.Modification);
    // Access and creation time fall back to the write time, which is itself 0 when the image gives
    // none.
    entry.LastAccessTime = item.Access.Set ? FileTimeOf(item.Access) : entry.LastWriteTime;
    entry.CreationTime = item.Birth.Set ? FileTimeOf(item.Birth) : entry.LastWriteTime;
    // Hard links are recorded too, so chains resolve: with a of 500 bytes, b linked to a and c
    // linked to b, c also gets 500.
    if (!entry.Folder && !entry.SymbolicLink)
      sizes.emplace(entry.Path, entry.Size);
    entries.push_back(std::move(entry));
  }
  return entries;
}

namespace {

// ENOENT and EISDIR get fixed codes before the general mapping by path is asked. Without a
// positive errno the fault lies in the bytes, hence ERROR_FILE_CORRUPT.
[[noreturn]] void RaiseFileFailure(const std::string& pPath, int pErrno,
                                   const std::string& pFailure) {
  const uint32_t code = pErrno == ENOENT   ? ERROR_FILE_NOT_FOUND
                        : pErrno == EISDIR ? ERROR_ACCESS_DENIED
                        : pErrno > 0       ? ErrorFromErrnoForPath(pErrno, pPath)
                                           : ERROR_FILE_CORRUPT;
  throw EOSError(fmt::format("{}: {}", pPath, pFailure.empty() ? ErrnoText(pErrno) : pFailure),
                 code);
}

std::mutex gPieceHookLock;
std::shared_ptr<const TIsoImageFileReader::TPieceHook> gPieceHook; // Guarded by gPieceHookLock.

} // namespace

TIsoImageFileReader::TIsoImageFileReader(std::string pPath, std::string pInside)
    : fPath(std::move(pPath)), fInside(std::move(pInside)) {
  int error = 0;
  std::string failure;
  fReader = ArchiveModule().OpenIsoImageFile(fPath, fInside, error, failure);
  // Throwing here means a constructed object has a reader, which Read relies on without a check.
  if (!fReader)
    RaiseFileFailure(fPath, error, failure);
}

// Defined here because the header only forward-declares IArchiveFileReader, and unique_ptr needs
// the complete type to delete it.
TIsoImageFileReader::~TIsoImageFileReader() = default;

size_t TIsoImageFileReader::Read(char* pBuffer, size_t pSize) {
  int error = 0;
  std::string failure;
  const int64_t read = fReader->Read(pBuffer, pSize, error, failure);
  if (read < 0)
    RaiseFileFailure(fPath, error, failure);
  // The hook is copied under the lock but called outside it, so a hook that blocks holds up
  // neither SetPieceHook nor other readers. The copy keeps it alive if it is replaced meanwhile.
  // It also runs for the final piece of 0 bytes.
  std::shared_ptr<const TPieceHook> hook;
  {
    std::lock_guard lock(gPieceHookLock);
    hook = gPieceHook;
  }
  if (hook)
    (*hook)(fInside, static_cast<size_t>(read));
  return static_cast<size_t>(read);
}

void TIsoImageFileReader::SetPieceHook(TPieceHook pHook) {
  // An empty function becomes a null pointer, which is what Read tests for. A Read that already
  // took its copy may still call the old hook after this returns.
  auto hook = pHook ? std::make_shared<const TPieceHook>(std::move(pHook)) : nullptr;
  std::lock_guard lock(gPieceHookLock);
  gPieceHook = std::move(hook);
}

} // namespace norvane
