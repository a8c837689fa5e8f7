// Packing and unpacking ZIP archives for the file-operation component.
#include "shellui/detail/ZipArchive.h"

#include "foundation/Exceptions.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileCopy.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

namespace norvane::detail {

namespace {

/// The code of the archive's own failures (a write that libzip refused).
constexpr uint32_t cArchiveCreationFailed = 1013;

// Discards instead of closing: changes not yet written are dropped, so leaving by an exception
// does not write a half-built archive. Writing needs an explicit zip_close, after which the
// pointer must be released.
struct TZipCloser {
  void operator()(zip_t* pArchive) const noexcept { zip_discard(pArchive); }
};
using TZipPtr = std::unique_ptr<zip_t, TZipCloser>;

// An open entry reads through its archive, so it must be declared after the TZipPtr and thus be
// closed before it.
struct TZipFileCloser {
  void operator()(zip_file_t* pFile) const noexcept { zip_fclose(pFile); }
};

// Adds no second slash to a folder that ends in one: "/" and "etc" give "/etc", "/a" and "b" give
// "/a/b".
std::string JoinPath(const std::string& pFolder, const std::string& pName) {
  if (!pFolder.empty() && pFolder.back() == '/')
    return pFolder + pName;
  return pFolder + "/" + pName;
}

// Trailing slashes are cut first, so "/home/docs/" gives "docs" and not an empty name; a path
// without a slash is returned whole.
std::string LastName(const std::string& pPath) {
  std::string path = pPath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text belongs to pError, so the exception has to be built before the caller finishes the
// error. The code is cArchiveCreationFailed whatever libzip reported.
EOSError ArchiveError(zip_error_t* pError, const std::string& pZipPath) {
  return EOSError(fmt::format("{}: {}", pZipPath, zip_error_strerror(pError)),
                  cArchiveCreationFailed);
}

// Reads the error kept inside the archive, so it must be called before pArchive is discarded.
EOSError ArchiveError(zip_t* pArchive, const std::string& pZipPath) {
  return ArchiveError(zip_get_error(pArchive), pZipPath);
}

/// The CRC-32 and length of a file's bytes.
TLastError FileCrc(const std::string& pPath, uint32_t& pCrc, uint64_t& pSize) {
  // pSize is both the running length and the offset of the next read. pCrc is set only on success,
  // while pSize may hold a partial count after a failed read. An empty file gives 0 for both.
  TFileDescriptor fd;
  if (TLastError error = OpenForReading(pPath, fd); error.Failed())
    return error;
  std::string chunk;
  uLong crc = ::crc32(0L, Z_NULL, 0);
  pSize = 0;
  for (;;) {
    if (TLastError error = ReadAt(fd.Get(), pSize, 1 << 20, chunk); error.Failed())
      return error;
    if (chunk.empty())
      break;
    crc =
        ::crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    pSize += chunk.size();
  }
  pCrc = static_cast<uint32_t>(crc);
  return {};
}

/// One entry to add and what it must read back as.
struct TPlannedEntry {
  std::string Name;   // in the archive ("top/sub/file", folders end in "/")
  std::string Source; // on disk
  enum class TKind : uint8_t { File, Folder, Link } Kind = TKind::File;
  // Filled for links only. libzip gets a pointer to these bytes, not a copy, and reads them in
  // zip_close, so the entry must stay in place and unchanged until then.
  std::string LinkText;
  uint32_t Mode = 0;
  int64_t MTime = 0;
};

/// Lists an item and, for a folder, everything below it (links are entries
/// of their own and never entered).
void PlanItem(const std::string& pPath, const std::string& pName,
              std::vector<TPlannedEntry>& pEntries) {
  // The item itself is looked at, not what a link leads to. Any failure throws and can leave
  // pEntries partly filled; AddToZipArchive then clears the list.
  TFileStatus status;
  if (TLastError error = GetFileStatus(pPath, false, status); error.Failed())
    throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pPath);
  TPlannedEntry entry;
  entry.Source = pPath;
  entry.Mode = status.Mode;
  // File times are 100-ns ticks since 1601; the archive keeps Unix seconds.
  entry.MTime = status.LastWrite / 10000000 - 11644473600LL;
  if (status.IsSymbolicLink()) {
    entry.Kind = TPlannedEntry::TKind::Link;
    entry.Name = pName;
    if (TLastError error = ReadSymbolicLink(pPath, entry.LinkText); error.Failed())
      throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pPath);
    pEntries.push_back(std::move(entry));
    return;
  }
  if (status.IsDirectory()) {
    entry.Kind = TPlannedEntry::TKind::Folder;
    entry.Name = pName + "/";
    // The folder goes in before its contents, so an empty folder is kept too and parents precede
    // their children in the archive.
    pEntries.push_back(entry);
    TFileDescriptor fd;
    if (TLastError error = OpenDirectoryAt(AT_FDCWD, pPath.c_str(), fd); error.Failed())
      throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pPath);
    TDirectoryReader reader(fd.Get());
    TDirectoryEntry child;
    TLastError error;
    // All names are gathered and sorted before going deeper, which makes the entry order
    // independent of the order the file system returns. The descriptor stays open during the
    // recursion, so each level of depth holds one.
    std::vector<std::string> names;
    while (reader.Next(child, error))
      names.push_back(child.Name);
    // Next answers false at the end and on failure alike; only error tells a complete list from
    // one cut short.
    if (error.Failed())
      throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pPath);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      PlanItem(JoinPath(pPath, name), pName + "/" + name, pEntries);
    return;
  }
  // Devices, pipes and sockets have no content to pack. One of them anywhere below a folder fails
  // the whole item.
  if (!status.IsRegularFile())
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_NOT_SUPPORTED, pPath);
  entry.Name = pName;
  pEntries.push_back(std::move(entry));
}

/// Reads the entry back and compares it with what was planned.
TZipOutcome VerifyEntry(zip_t* pArchive, const TPlannedEntry& pEntry) {
  // Checks in two stages: first the size and CRC recorded in the archive, then the same values
  // computed from the unpacked data. The first finds a wrong entry without unpacking it, the
  // second finds damaged data behind a right record.
  TZipOutcome outcome;
  auto fail = [&](uint32_t pCode, const std::string& pText) {
    outcome.ErrorCode = pCode;
    outcome.ErrorText = fmt::format("{}: {}", pEntry.Source, pText);
    return outcome;
  };
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(pArchive, pEntry.Name.c_str(), ZIP_FL_ENC_RAW, &stat) != 0)
    return fail(ERROR_FILE_CORRUPT, "the archive holds no entry " + pEntry.Name);
  // A folder has no content, so being listed is enough.
  if (pEntry.Kind == TPlannedEntry::TKind::Folder)
    return outcome;

  // The source file is read again from disk, so one that changed after it was packed is reported
  // as differing.
  uint32_t expectedCrc = 0;
  uint64_t expectedSize = 0;
  // A link's content in the archive is its target text, so that text is summed and the file it
  // leads to is not opened.
  if (pEntry.Kind == TPlannedEntry::TKind::Link) {
    expectedCrc = static_cast<uint32_t>(
        ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(pEntry.LinkText.data()),
                static_cast<uInt>(pEntry.LinkText.size())));
    expectedSize = pEntry.LinkText.size();
  } else if (TLastError error = FileCrc(pEntry.Source, expectedCrc, expectedSize); error.Failed()) {
    return fail(error.Code, error.Message());
  }
  if (stat.size != expectedSize || stat.crc != expectedCrc)
    return fail(ERROR_FILE_CORRUPT, "the archived copy differs from the file");

  std::unique_ptr<zip_file_t, TZipFileCloser> file(zip_fopen_index(pArchive, stat.index, 0));
  if (!file)
    return fail(ERROR_FILE_CORRUPT, zip_strerror(pArchive));
  // Unpacked in pieces of 64 KiB, so a large entry is not held in memory. zip_fread gives 0 at the
  // end and a negative number on failure.
  std::string buffer(1 << 16, '\0');
  uLong crc = ::crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  for (;;) {
    zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
    if (got < 0)
      return fail(ERROR_FILE_CORRUPT, zip_file_strerror(file.get()));
    if (got == 0)
      break;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    size += static_cast<uint64_t>(got);
  }
  if (size != expectedSize || static_cast<uint32_t>(crc) != expectedCrc)
    return fail(ERROR_FILE_CORRUPT, "the archived copy differs from the file");
  return outcome;
}

TZipOutcome CancelledOutcome(const std::string& pPath) {
  return {ERROR_CANCELLED, fmt::format("{}: {}", pPath, GetSystemErrorMessage(ERROR_CANCELLED))};
}

} // namespace

// Runs in four steps: make or find the archive file, plan and add item by item, let zip_close
// write, then reopen and verify. Trouble with one item goes into its outcome, at the same position
// as in pItems, and the others carry on; trouble with the archive as a whole throws. An item whose
// verification fails is reported, but its entries stay in the archive.
std::vector<TZipOutcome> AddToZipArchive(const std::string& pZipPath,
                                         const std::vector<std::string>& pItems, bool pReplace,
                                         const TZipCancelled& pCancelled) {
  // The archive file is made first, so that a folder that does not exist is
  // reported as the failure to create the file, before any work is done.
  bool created = false;
  {
    TFileDescriptor fd;
    TLastError error = CreateNewFileAt(AT_FDCWD, pZipPath.c_str(), 0666, fd);
    // An existing file is no failure, since items are added to it. created remembers the
    // difference, for the open mode below and for the clean-up.
    if (!error.Failed())
      created = true;
    else if (error.Code != ERROR_FILE_EXISTS)
      throw EVistrelError(fmt::format("{}: {}", pZipPath, error.Message()), cArchiveCreationFailed);
  }
  // Removes only a file made by this call; an archive that was there before is left alone. A file
  // already gone is fine, and a failed removal is just logged so that it does not hide the
  // exception being thrown.
  auto removeCreated = [&]() {
    if (created)
      if (TLastError error = RemoveFile(pZipPath);
          error.Failed() && error.Code != ERROR_FILE_NOT_FOUND)
        DebugLog(fmt::format("The empty archive {} stays: {}", pZipPath, error.Message()));
  };

  std::vector<TZipOutcome> outcomes(pItems.size());
  // One list per item, kept to the end: libzip still needs the link texts in zip_close, and the
  // verification walks the same lists. Declared before archive, so it also outlives it.
  std::vector<std::vector<TPlannedEntry>> planned(pItems.size());
  try {
    int errorCode = 0;
    // The empty file made above is no archive yet: libzip starts a new one.
    TZipPtr archive(
        zip_open(pZipPath.c_str(), created ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE, &errorCode));
    if (!archive) {
      // A failed zip_open leaves no archive to ask, just a number, which has to be wrapped in a
      // zip_error_t to get its text.
      zip_error_t error;
      zip_error_init_with_code(&error, errorCode);
      EOSError failure = ArchiveError(&error, pZipPath);
      zip_error_fini(&error);
      throw failure;
    }
    for (size_t i = 0; i < pItems.size(); ++i) {
      // Asked once before each item. Items added so far are still written: of five items, a cancel
      // seen at i = 2 keeps items 0 and 1 and marks 2, 3 and 4 as cancelled.
      if (pCancelled && pCancelled()) {
        for (size_t j = i; j < pItems.size(); ++j)
          outcomes[j] = CancelledOutcome(pItems[j]);
        break;
      }
      try {
        PlanItem(pItems[i], LastName(pItems[i]), planned[i]);
      } catch (const EOSError& e) {
        // Only this item fails. Its list is emptied so that nothing of it is added or looked for
        // during verification.
        outcomes[i] = {e.ErrorCode(), e.what()};
        planned[i].clear();
        continue;
      }
      // Every name is checked before the first is added, so an item is
      // either added whole or not at all.
      if (!pReplace) {
        // Names added by earlier items count as well: "/a/x" and "/b/x" would both be stored as
        // "x", so the second is refused. A folder already in the archive also refuses the item,
        // without merging.
        for (const TPlannedEntry& entry : planned[i])
          if (zip_name_locate(archive.get(), entry.Name.c_str(), ZIP_FL_ENC_RAW) >= 0) {
            outcomes[i] = {
                ERROR_ALREADY_EXISTS,
                fmt::format("{}: {}", entry.Name, GetSystemErrorMessage(ERROR_ALREADY_EXISTS))};
            break;
          }
        if (outcomes[i].Failed()) {
          planned[i].clear();
          continue;
        }
      }
      for (const TPlannedEntry& entry : planned[i]) {
        zip_int64_t index = -1;
        if (entry.Kind == TPlannedEntry::TKind::Folder) {
          // zip_dir_add fails on a name that exists, so a folder already there is reused and just
          // gets the new mode and time below.
          index = zip_name_locate(archive.get(), entry.Name.c_str(), ZIP_FL_ENC_RAW);
          if (index < 0)
            index = zip_dir_add(archive.get(), entry.Name.c_str(), ZIP_FL_ENC_GUESS);
        } else {
          // Both sources only describe where the data is; the content is read in zip_close. The 0
          // after the link text's length tells libzip not to free that buffer, which the planned
          // entry owns.
          zip_source_t* source = entry.Kind == TPlannedEntry::TKind::Link
                                     ? zip_source_buffer(archive.get(), entry.LinkText.data(),
                                                         entry.LinkText.size(), 0)
                                     : zip_source_file(archive.get(), entry.Source.c_str(), 0, -1);
          if (source) {
            index = zip_file_add(archive.get(), entry.Name.c_str(), source,
                                 ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
            // The archive owns the source once the add succeeds; after a failed add it still
            // belongs to the caller.
            if (index < 0)
              zip_source_free(source);
          }
        }
        // Unlike a planning failure this ends the whole call, and the pending entries of earlier
        // items are discarded with the archive.
        if (index < 0)
          throw ArchiveError(archive.get(), pZipPath);
        // The upper 16 bits carry the Unix mode with its type bits: 0100644 (0x81A4) becomes
        // 0x81A40000. ExtractZipArchive needs those type bits to recognise a link.
        zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, entry.Mode << 16);
        zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index),
                           static_cast<time_t>(entry.MTime), 0);
      }
    }
    // The sources are read here; libzip writes a temporary file beside the
    // archive and renames it over the archive only when all went well.
    if (zip_close(archive.get()) != 0)
      throw ArchiveError(archive.get(), pZipPath);
    // A successful zip_close has freed the archive, so the closer must not touch it again. After a
    // failed one it is still valid, which lets the throw above read its error.
    archive.release();

    // Opened afresh so that the check reads what is really on disk; ZIP_CHECKCONS adds libzip's
    // own consistency checks.
    TZipPtr check(zip_open(pZipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &errorCode));
    if (!check) {
      // When no item had anything to add, for example because the only one could not be read, a
      // missing archive is the expected end and the outcomes already say why. With even one
      // planned entry it is a failure.
      bool nothingAdded = true;
      for (const auto& entries : planned)
        nothingAdded = nothingAdded && entries.empty();
      // libzip removes an archive that ends up without entries.
      if (!nothingAdded || errorCode != ZIP_ER_NOENT) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        EOSError failure = ArchiveError(&error, pZipPath);
        zip_error_fini(&error);
        throw failure;
      }
      return outcomes;
    }
    for (size_t i = 0; i < pItems.size(); ++i)
      for (const TPlannedEntry& entry : planned[i]) {
        // The first failed entry settles the item's outcome; going on would overwrite it with the
        // result of the next entry.
        if (outcomes[i].Failed())
          break;
        outcomes[i] = VerifyEntry(check.get(), entry);
      }
  } catch (const EOSError&) {
    removeCreated();
    throw;
  }
  return outcomes;
}

namespace {

/// Splits an entry name into components; false for a name that would leave
/// the folder or name nothing.
bool SplitEntryName(const std::string& pName, std::vector<std::string>& pParts, bool& pFolder) {
  // Both slashes separate: "docs/a.txt" and "docs\a.txt" give {"docs", "a.txt"}, and "docs/sub/"
  // gives {"docs", "sub"} with pFolder set. "/x" and "a/../b" are refused. After false pParts may
  // hold some parts and must not be used.
  pParts.clear();
  pFolder = !pName.empty() && (pName.back() == '/' || pName.back() == '\\');
  if (pName.empty() || pName.front() == '/' || pName.front() == '\\')
    return false;
  std::string part;
  for (size_t i = 0; i <= pName.size(); ++i) {
    // i runs one past the last character, so the end closes the last part just as a slash does.
    if (i == pName.size() || pName[i] == '/' || pName[i] == '\\') {
      if (part.empty()) {
        // An empty part is accepted only at the end of the name, where a trailing slash leaves
        // one.
        if (i != pName.size() && !(i + 1 == pName.size()))
          return false; // "a//b"
      } else if (part == "." || part == "..") {
        return false;
      } else {
        pParts.push_back(part);
      }
      part.clear();
    } else if (pName[i] == '\0') {
      // A NUL would cut the name short where it is later passed on with c_str().
      return false;
    } else {
      part += pName[i];
    }
  }
  return !pParts.empty();
}

/// Opens (making when missing) the folders of pParts[0 .. pCount) below
/// pRoot, never through a link.
TLastError OpenFolderChain(int pRoot, const std::vector<std::string>& pParts, size_t pCount,
                           TFileDescriptor& pFd) {
  // Each folder is opened relative to the descriptor of the one before, not by a path put together
  // again. pRoot stays the caller's and is not taken over. On failure pFd is untouched, but
  // folders made so far remain.
  TFileDescriptor current;
  int at = pRoot;
  for (size_t i = 0; i < pCount; ++i) {
    TFileDescriptor next;
    TLastError error = OpenDirectoryAt(at, pParts[i].c_str(), next);
    if (error.Failed() &&
        (error.Code == ERROR_FILE_NOT_FOUND || error.Code == ERROR_PATH_NOT_FOUND)) {
      // Another process may make the folder between the two steps, so ERROR_ALREADY_EXISTS is
      // accepted and the second open decides whether it is usable.
      if (TLastError made = MakeDirectoryAt(at, pParts[i].c_str(), 0777);
          made.Failed() && made.Code != ERROR_ALREADY_EXISTS)
        return made;
      error = OpenDirectoryAt(at, pParts[i].c_str(), next);
    }
    if (error.Failed())
      return error;
    // Takes over only after next is open, since until then at still names the descriptor that
    // current holds.
    current = std::move(next);
    at = current.Get();
  }
  if (pCount == 0) {
    // The caller gets a descriptor of its own of the root.
    TLastError error = OpenDirectoryAt(pRoot, ".", current);
    if (error.Failed())
      return error;
  }
  pFd = std::move(current);
  return {};
}

} // namespace

// Throws only when the archive or the target folder cannot be opened. After that each entry stands
// for itself: a failure is noted, the loop goes on, and the first one noted is returned. An entry
// passes through name check, parent folders, collision handling, content, and last its mode and
// time.
TZipOutcome ExtractZipArchive(const std::string& pZipPath, const std::string& pFolder,
                              TZipCollision pCollision, const TZipCancelled& pCancelled,
                              const TZipCollisionQuestion& pAsk) {
  int errorCode = 0;
  TZipPtr archive(zip_open(pZipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &errorCode));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, errorCode);
    EOSError failure(fmt::format("{}: {}", pZipPath, zip_error_strerror(&error)),
                     errorCode == ZIP_ER_NOENT ? ERROR_FILE_NOT_FOUND : ERROR_FILE_CORRUPT);
    zip_error_fini(&error);
    throw failure;
  }
  TFileDescriptor root;
  if (TLastError error = OpenDirectoryAt(AT_FDCWD, pFolder.c_str(), root); error.Failed())
    throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pFolder);

  TZipOutcome first;
  // Later failures are dropped, so the result names the entry where trouble began.
  auto note = [&](uint32_t pCode, const std::string& pName, const std::string& pText) {
    if (!first.Failed())
      first = {pCode, fmt::format("{} ({}): {}", pZipPath, pName, pText)};
  };
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string> parts;
  for (zip_int64_t index = 0; index < count; ++index) {
    if (pCancelled && pCancelled()) {
      // Replaces a failure noted earlier, so a cancelled run is reported as cancelled. Entries
      // already unpacked stay.
      first = CancelledOutcome(pZipPath);
      break;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &stat) !=
            0 ||
        !(stat.valid & ZIP_STAT_NAME)) {
      note(ERROR_FILE_CORRUPT, "#" + std::to_string(index), zip_strerror(archive.get()));
      continue;
    }
    const std::string name = stat.name;
    bool isFolder = false;
    if (!SplitEntryName(name, parts, isFolder)) {
      note(ERROR_INVALID_NAME, name, GetSystemErrorMessage(ERROR_INVALID_NAME));
      continue;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, &system,
                                     &attributes);
    // The upper half is a Unix mode only if the entry says it comes from Unix. Otherwise 0 is
    // used, which makes it a plain file whose mode is left as created.
    const uint32_t unixMode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    const bool isLink = S_ISLNK(unixMode);

    TFileDescriptor folder;
    // For "a/b/" both parts are folders, for "a/b/c.txt" the first two of three. Missing parents
    // are thus made even when the archive has no entries for them.
    const size_t folderDepth = isFolder ? parts.size() : parts.size() - 1;
    if (TLastError error = OpenFolderChain(root.Get(), parts, folderDepth, folder);
        error.Failed()) {
      note(error.Code, name, error.Message());
      continue;
    }
    // The folder now exists, which is all that is done for it: one already there is no collision,
    // and its mode and time are not set.
    if (isFolder)
      continue;
    std::string leaf = parts.back();
    std::string folderPath = pFolder;
    for (size_t i = 0; i < folderDepth; ++i)
      folderPath = JoinPath(folderPath, parts[i]);

    TFileStatus existing;
    if (!GetFileStatusAt(folder.Get(), leaf.c_str(), false, existing).Failed()) {
      // Unix seconds to 100-ns ticks since 1601, the reverse of the step in PlanItem: 946684800
      // (start of 2000) becomes 12591158400 * 10000000 = 125911584000000000.
      const int64_t entryTime = (static_cast<int64_t>(stat.mtime) + 11644473600LL) * 10000000;
      // Equal times keep the file on disk; skipping it is not noted as a failure.
      if (pCollision == TZipCollision::zcKeepNewer && existing.LastWrite >= entryTime)
        continue;
      // zaFail is the starting point for zcAsk too, so without a pAsk, or with a folder in the
      // way, the entry fails instead of replacing something.
      TZipEntryAction action = pCollision == TZipCollision::zcReplace ? TZipEntryAction::zaReplace
                                                                      : TZipEntryAction::zaFail;
      if (pCollision == TZipCollision::zcKeepNewer)
        action = TZipEntryAction::zaReplace;
      if (pCollision == TZipCollision::zcAsk && pAsk && !existing.IsDirectory()) {
        const TZipEntryAnswer answer = pAsk(JoinPath(folderPath, leaf), stat.size, entryTime);
        action = answer.Action;
        if (action == TZipEntryAction::zaRename) {
          // One plain name in the same folder, which must be free.
          if (answer.NewName.empty() || answer.NewName == "." || answer.NewName == ".." ||
              answer.NewName.find('/') != std::string::npos ||
              !GetFileStatusAt(folder.Get(), answer.NewName.c_str(), false, existing).Failed())
            action = TZipEntryAction::zaFail;
          else
            leaf = answer.NewName;
        }
      }
      // A skip was chosen, so nothing is noted, unlike the failure below.
      if (action == TZipEntryAction::zaSkip)
        continue;
      // A folder is never replaced by a file or link, whatever pCollision says.
      if (action == TZipEntryAction::zaFail || existing.IsDirectory()) {
        note(ERROR_ALREADY_EXISTS, name, GetSystemErrorMessage(ERROR_ALREADY_EXISTS));
        continue;
      }
      if (action == TZipEntryAction::zaReplace)
        if (TLastError error = RemoveEntryAt(folder.Get(), leaf.c_str(), false); error.Failed()) {
          note(error.Code, name, error.Message());
          continue;
        }
    }

    std::unique_ptr<zip_file_t, TZipFileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) {
      note(ERROR_FILE_CORRUPT, name, zip_strerror(archive.get()));
      continue;
    }
    std::string data;
    std::string buffer(1 << 16, '\0');
    bool readFailed = false;
    TFileDescriptor out;
    // A link's text is gathered in data first, because the link can only be made with its complete
    // target. A file is created now and written piece by piece.
    if (!isLink) {
      if (TLastError error = CreateNewFileAt(folder.Get(), leaf.c_str(), 0666, out);
          error.Failed()) {
        note(error.Code, name, error.Message());
        continue;
      }
    }
    for (;;) {
      zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
      if (got < 0) {
        note(ERROR_FILE_CORRUPT, name, zip_file_strerror(file.get()));
        readFailed = true;
        break;
      }
      if (got == 0)
        break;
      if (isLink) {
        data.append(buffer.data(), static_cast<size_t>(got));
      } else if (TLastError error =
                     WriteAll(out.Get(), std::string_view(buffer.data(), static_cast<size_t>(got)));
                 error.Failed()) {
        note(error.Code, name, error.Message());
        readFailed = true;
        break;
      }
    }
    if (readFailed) {
      // A half-written file is not left behind as if it were the entry.
      if (!isLink) {
        // Closed before it is removed. For a link nothing has been made on disk yet, so there is
        // nothing to undo.
        out.Close();
        if (TLastError error = RemoveEntryAt(folder.Get(), leaf.c_str(), false); error.Failed())
          DebugLog(fmt::format("The partial file {} stays: {}", leaf, error.Message()));
      }
      continue;
    }
    const std::string target = JoinPath(folderPath, leaf);
    if (isLink) {
      if (TLastError error = CreateSymbolicLinkEntry(target, data); error.Failed())
        note(error.Code, name, error.Message());
      continue;
    }
    // Closed before the time is set, since a later write would change the modification time again.
    out.Close();
    // Mode and time are carried where they can be; the content is what counts.
    if (unixMode & 0777)
      if (TLastError error = ChangeModeAt(folder.Get(), leaf.c_str(), unixMode & 0777);
          error.Failed())
        DebugLog(fmt::format("Mode of {} not set: {}", target, error.Message()));
    // Entries without a recorded time keep the one they got while being written.
    if (stat.valid & ZIP_STAT_MTIME) {
      const int64_t fileTime = (static_cast<int64_t>(stat.mtime) + 11644473600LL) * 10000000;
      if (TLastError error = SetFileTimesOfPath(target, fileTime, fileTime); error.Failed())
        DebugLog(fmt::format("Times of {} not set: {}", target, error.Message()));
    }
  }
  return first;
}

} // namespace norvane::detail
