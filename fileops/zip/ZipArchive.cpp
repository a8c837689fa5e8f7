/*
 * Lists, extracts and changes zip archives through libzip. The reading functions open the archive
 * read-only and release it through a scope guard; extraction collects failures per entry and goes
 * on with the next. TZipArchiveWriter never works on the target itself: its constructor makes a
 * temporary file beside it, filled with a copy of an existing archive, and entries are added or
 * renamed there. Commit writes the changes, flushes them and renames the temporary file over the
 * target. Until that rename the old archive stays as it was, and Discard, also called by the
 * destructor, drops the work.
 */
#include "fileops/zip/ZipArchive.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileCopy.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kDosArchive = 0x20;

[[noreturn]] void RaiseZipError(int pZipError, const std::string& pArchive) {
  zip_error_t error;
  zip_error_init_with_code(&error, pZipError);
  // The text belongs to the error object, so it is copied into a string before zip_error_fini
  // releases it.
  const std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  // Anything that is neither a missing file nor an open or read failure is reported as invalid
  // data.
  uint32_t code = ERROR_INVALID_DATA;
  if (pZipError == ZIP_ER_NOENT)
    code = ERROR_FILE_NOT_FOUND;
  else if (pZipError == ZIP_ER_OPEN || pZipError == ZIP_ER_READ)
    code = ERROR_ACCESS_DENIED;
  throw EOSError(text + ": \"" + pArchive + "\"", code);
}

[[noreturn]] void RaiseArchiveError(zip* pZip, const std::string& pWhat) {
  // The message is built while the archive is still open; callers' guards discard it only as the
  // exception unwinds.
  throw EOSError(pWhat + ": " + zip_strerror(pZip), ERROR_INVALID_DATA);
}

zip* OpenForReading(const std::string& pArchive) {
  int error = 0;
  zip* archive = zip_open(pArchive.c_str(), ZIP_RDONLY, &error);
  if (!archive)
    RaiseZipError(error, pArchive);
  return archive;
}

// Releases the archive on each way out, exceptions included. Discarding instead of closing means
// that nothing is ever written back.
struct TZipCloser {
  zip* Archive;
  ~TZipCloser() {
    if (Archive)
      zip_discard(Archive);
  }
};

bool IsLinkEntry(zip* pZip, zip_uint64_t pIndex) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(pZip, pIndex, 0, &system, &attributes) != 0)
    return false;
  // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 shifted right gives
  // 0120777, a symbolic link. Entries from other systems are not taken for links.
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

/// pName as a relative path below the extraction folder, or empty when it
/// would leave it (absolute, a drive, ".." climbing out).
std::string NormaliseEntryName(std::string_view pName) {
  if (pName.empty() || pName.front() == '/' || pName.front() == '\\' ||
      (pName.size() > 1 && pName[1] == ':'))
    return {};
  // The parts act as a stack on which ".." removes the last one: "a/./b/../c" becomes "a/c", while
  // "a/../../x" finds the stack empty at the second ".." and is refused.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= pName.size()) {
    size_t end = pName.find('/', start);
    if (end == std::string_view::npos)
      end = pName.size();
    const std::string_view part = pName.substr(start, end - start);
    if (part == "..") {
      if (parts.empty())
        return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // Empty parts are dropped, so doubled and trailing slashes vanish: "docs/" becomes "docs".
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts)
    result += (result.empty() ? "" : "/") + part;
  return result;
}

/// Creates the folders of pRelative below pBase, refusing a link on the way.
bool MakeFolders(const std::string& pBase, const std::string& pRelative) {
  std::string path = pBase;
  size_t start = 0;
  while (start < pRelative.size()) {
    size_t end = pRelative.find('/', start);
    if (end == std::string::npos)
      end = pRelative.size();
    path += "/" + pRelative.substr(start, end - start);
    // A folder that already exists is fine, but EEXIST is also reported for a file or link of that
    // name, hence the check that follows.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
    // lstat does not follow links, so a symbolic link to a folder fails the test and entries
    // cannot be led elsewhere through it.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return false;
    start = end + 1;
  }
  return true;
}

// "a/b/c.txt" gives "a/b". A name without a slash gives an empty string, for which MakeFolders
// creates nothing and succeeds.
std::string ParentPart(const std::string& pRelative) {
  const size_t slash = pRelative.rfind('/');
  return slash == std::string::npos ? std::string() : pRelative.substr(0, slash);
}

} // namespace

std::vector<TZipEntry> ListZipEntries(const std::string& pArchive) {
  zip* archive = OpenForReading(pArchive);
  TZipCloser closer{archive};
  std::vector<TZipEntry> entries;
  // Names already in the list, so that a folder is added once, however many entries lie below it.
  std::set<std::string> stored;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &info) != 0)
      RaiseArchiveError(archive, "Entry " + std::to_string(i));
    TZipEntry entry;
    entry.Name = info.name;
    entry.Folder = !entry.Name.empty() && entry.Name.back() == '/';
    // libzip marks which fields it could fill; an unknown size or time is listed as 0.
    entry.Size = (info.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(info.size) : 0;
    entry.ModificationTime = (info.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(info.mtime) : 0;
    stored.insert(entry.Name);
    entries.push_back(std::move(entry));
  }
  // Archives may omit entries for their folders, so these are derived from the names. The count is
  // taken first because the loop appends to the same vector; stored entries keep their archive
  // index, derived folders follow behind.
  const size_t storedCount = entries.size();
  for (size_t i = 0; i < storedCount; ++i) {
    // A copy, not a reference: push_back below may move the vector's elements.
    const std::string name = entries[i].Name;
    const int64_t time = entries[i].ModificationTime;
    // "a/b/c.txt" yields "a/" and "a/b/". The size condition stops at a trailing slash, so a
    // folder entry does not derive itself.
    for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1)) {
      const std::string folder = name.substr(0, slash + 1);
      // The insertion tells whether the folder is new. It takes the time of the first entry that
      // implied it.
      if (stored.insert(folder).second)
        entries.push_back({folder, true, true, 0, time});
    }
  }
  return entries;
}

int FindZipEntry(const std::vector<TZipEntry>& pEntries, std::string_view pName) {
  const auto matches = [&](const TZipEntry& pEntry, bool pIgnoreCase) {
    std::string_view name = pEntry.Name;
    std::string_view wanted = pName;
    // A folder is found without its slash as well: "docs" matches the entry "docs/".
    if (pEntry.Folder && !wanted.empty() && wanted.back() != '/' && name.back() == '/')
      name.remove_suffix(1);
    return pIgnoreCase ? SameText(name, wanted) : name == wanted;
  };
  // The exact pass covers the whole list before case is ignored, so with "A.txt" and "a.txt"
  // stored, asking for "a.txt" finds the second.
  for (bool ignoreCase : {false, true})
    for (size_t i = 0; i < pEntries.size(); ++i)
      if (matches(pEntries[i], ignoreCase))
        return static_cast<int>(i);
  return -1;
}

TZipExtractResult ExtractZip(const std::string& pArchive, const std::string& pFolder) {
  zip* archive = OpenForReading(pArchive);
  TZipCloser closer{archive};
  TZipExtractResult result;
  ForceDirectoriesLongPath(pFolder);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    const std::string name = rawName ? rawName : "";
    // From here on the normalised name forms the path on disk, while the results report the name
    // as stored.
    const std::string relative = NormaliseEntryName(name);
    if (relative.empty() && !name.empty() && name != "./" && name != "/") {
      result.Failed.emplace_back(name, "The entry would be written outside the folder.");
      continue;
    }
    if (relative.empty()) {
      result.Failed.emplace_back(name, "The entry would be written outside the folder.");
      continue;
    }
    if (IsLinkEntry(archive, index)) {
      result.Failed.emplace_back(name, "Symbolic links are not extracted.");
      continue;
    }
    const bool folder = name.back() == '/';
    // A folder entry creates itself; a file entry creates just its parents, as the archive need
    // not list them beforehand.
    if (!MakeFolders(pFolder, folder ? relative : ParentPart(relative))) {
      result.Failed.emplace_back(name, "The folder cannot be created.");
      continue;
    }
    if (folder) {
      result.Written.push_back(name);
      continue;
    }
    const std::string target = pFolder + "/" + relative;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
      result.Failed.emplace_back(name, zip_strerror(archive));
      continue;
    }
    // O_EXCL makes an existing file an error, so nothing is overwritten and a second entry with
    // the same path lands in Failed. O_NOFOLLOW refuses a link as the last path part.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0) {
      // The message is made from errno before zip_fclose, which could change it.
      result.Failed.emplace_back(name, TLastError::FromErrno(errno).Message());
      zip_fclose(file);
      continue;
    }
    char buffer[65536];
    zip_int64_t got = 0;
    bool ok = true;
    // A write that stores fewer bytes than were read counts as a failure, like an error.
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
      if (::write(fd, buffer, static_cast<size_t>(got)) != got) {
        ok = false;
        break;
      }
    std::string failure;
    // A negative count means that reading or unpacking failed. The text is taken now because
    // zip_fclose frees the handle it comes from.
    if (got < 0) {
      ok = false;
      // The run's error form: " (code) message".
      failure = " (" + std::to_string(ERROR_INVALID_DATA) + ") " + zip_file_strerror(file);
    }
    zip_fclose(file);
    ::close(fd);
    if (!ok) {
      ::unlink(target.c_str());
      // The partial file has been removed; O_EXCL guarantees that it was created by this loop. An
      // empty text here means that writing failed, not reading.
      result.Failed.emplace_back(name, failure.empty() ? "The entry cannot be written." : failure);
      continue;
    }
    result.Written.push_back(name);
  }
  return result;
}

// ---------------------------------------------------------------------------
// TZipArchiveWriter

TZipArchiveWriter::TZipArchiveWriter(std::string pArchive) : fArchive(std::move(pArchive)) {
  struct stat info {};
  // An existing target decides the mode of the whole writer: add to a copy of it, or start a new
  // archive.
  fAppending = ::stat(fArchive.c_str(), &info) == 0;
  if (fAppending) {
    // The old archive must be readable as one before anything is added.
    zip* check = OpenForReading(fArchive);
    zip_discard(check);
  }
  // The temporary file goes into the target's own folder so that Commit can rename it in place,
  // which works only within one file system. "/data/a.zip" gives the pattern
  // "/data/.a.zip.XXXXXX".
  const size_t slash = fArchive.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : fArchive.substr(0, slash);
  const std::string name = slash == std::string::npos ? fArchive : fArchive.substr(slash + 1);
  std::string pattern = folder + "/." + name + ".XXXXXX";
  // mkstemp replaces the X characters in the string itself, so the pattern holds the real name
  // afterwards.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    throw EOSError("The temporary archive cannot be created in \"" + folder + "\"",
                   TLastError::FromErrno(errno).Code);
  // The mode of the old archive, or what a new file commonly gets.
  ::fchmod(fd, fAppending ? (info.st_mode & 07777) : 0644);
  ::close(fd);
  fTemporary = pattern;
  if (fAppending) {
    TCopyContentOptions options;
    // The copy must be allowed to overwrite, because mkstemp has already created the target file.
    options.FailIfExists = false;
    const TLastError copied = CopyFileContent(fArchive, fTemporary, options);
    if (copied.Failed()) {
      ::unlink(fTemporary.c_str());
      // The destructor does not run for a constructor that throws, so the failure paths here
      // remove the temporary file themselves.
      throw EOSError("The archive cannot be read: \"" + fArchive + "\"", copied.Code);
    }
  }
  int error = 0;
  // For a new archive the file is still empty from mkstemp, and ZIP_TRUNCATE makes libzip ignore
  // that content instead of reading it as an archive.
  fZip = zip_open(fTemporary.c_str(), fAppending ? 0 : ZIP_TRUNCATE, &error);
  if (!fZip) {
    ::unlink(fTemporary.c_str());
    RaiseZipError(error, fArchive);
  }
}

TZipArchiveWriter::~TZipArchiveWriter() { Discard(); }

// May be called repeatedly: both members are cleared once released. After a successful Commit they
// are already empty, so the destructor then does nothing.
void TZipArchiveWriter::Discard() {
  if (fZip) {
    zip_discard(fZip);
    fZip = nullptr;
  }
  if (!fTemporary.empty()) {
    ::unlink(fTemporary.c_str());
    fTemporary.clear();
  }
}

bool TZipArchiveWriter::Contains(std::string_view pName) const {
  // A closed writer contains nothing, so the answer is false, not an error.
  return fZip && zip_name_locate(fZip, std::string(pName).c_str(), ZIP_FL_ENC_GUESS) >= 0;
}

int64_t TZipArchiveWriter::EntryTime(std::string_view pName) const {
  zip_stat_t info;
  zip_stat_init(&info);
  // A closed writer, a missing entry and an entry without a stored time all give 0.
  if (!fZip || zip_stat(fZip, std::string(pName).c_str(), ZIP_FL_ENC_GUESS, &info) != 0 ||
      !(info.valid & ZIP_STAT_MTIME))
    return 0;
  return static_cast<int64_t>(info.mtime);
}

void TZipArchiveWriter::AddFile(const std::string& pPath, std::string_view pName, bool pReplace) {
  if (!fZip)
    throw EInvalidOperation("The archive is closed.");
  // Checked before a source is created, so a refused duplicate leaves nothing to free.
  if (!pReplace && Contains(pName))
    throw EOSError("The entry already exists: \"" + std::string(pName) + "\"", ERROR_FILE_EXISTS);
  struct stat info {};
  if (::stat(pPath.c_str(), &info) != 0)
    throw EOSError("\"" + pPath + "\"", TLastError::FromErrno(errno).Code);
  // libzip opens the file but reads its data only when the archive is closed, so the file must
  // stay unchanged until Commit. The length -1 means up to its end.
  zip_source_t* source = zip_source_file(fZip, pPath.c_str(), 0, -1);
  if (!source)
    RaiseArchiveError(fZip, "\"" + pPath + "\"");
  const zip_int64_t index =
      zip_file_add(fZip, std::string(pName).c_str(), source,
                   ZIP_FL_ENC_UTF_8 | (pReplace ? ZIP_FL_OVERWRITE : 0));
  if (index < 0) {
    // The archive takes ownership of the source only when the add succeeds; after a failure it
    // must be freed here.
    zip_source_free(source);
    RaiseArchiveError(fZip, "\"" + std::string(pName) + "\"");
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  zip_file_set_mtime(fZip, entry, info.st_mtime, 0);
  // Stores the Unix mode in the upper half, where IsLinkEntry reads it, and the DOS flag below:
  // mode 0100644 gives 0x81A40020.
  zip_file_set_external_attributes(fZip, entry, 0, ZIP_OPSYS_UNIX,
                                   ((info.st_mode & 0xFFFF) << 16) | kDosArchive);
}

void TZipArchiveWriter::AddFolder(std::string_view pName) {
  std::string name(pName);
  // The trailing slash marks a folder entry in a zip, so "docs" is looked up and stored as
  // "docs/".
  if (name.empty() || name.back() != '/')
    name += '/';
  // Unlike in AddFile, an entry that exists already is no error, so callers may add the same
  // folder repeatedly.
  if (Contains(name))
    return;
  const zip_int64_t index = zip_dir_add(fZip, name.c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0)
    RaiseArchiveError(fZip, "\"" + name + "\"");
  zip_file_set_external_attributes(fZip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                   ((S_IFDIR | 0755u) << 16) | kDosFolder);
}

void TZipArchiveWriter::RenameEntry(std::string_view pOldName, std::string_view pNewName) {
  const zip_int64_t index = zip_name_locate(fZip, std::string(pOldName).c_str(), 0);
  if (index < 0)
    throw EOSError("The entry does not exist: \"" + std::string(pOldName) + "\"",
                   ERROR_FILE_NOT_FOUND);
  // A new name that is taken is refused, including the entry's own current name. Only this one
  // entry is renamed; entries below a folder keep their paths.
  if (Contains(pNewName))
    throw EOSError("The entry already exists: \"" + std::string(pNewName) + "\"",
                   ERROR_FILE_EXISTS);
  if (zip_file_rename(fZip, static_cast<zip_uint64_t>(index), std::string(pNewName).c_str(),
                      ZIP_FL_ENC_UTF_8) != 0)
    RaiseArchiveError(fZip, "\"" + std::string(pOldName) + "\"");
}

bool TZipArchiveWriter::Commit(const std::function<bool()>& pCancelled) {
  if (!fZip)
    throw EInvalidOperation("The archive is closed.");
  // libzip keeps a pointer to this state, which lives on the stack; it stays valid through
  // zip_close below, where the callback runs.
  struct TCancelState {
    const std::function<bool()>* Cancelled;
  } state{&pCancelled};
  zip_register_cancel_callback_with_state(
      fZip,
      [](zip_t*, void* pState) -> int {
        auto* self = static_cast<TCancelState*>(pState);
        // An empty function never cancels. A result of 1 makes zip_close stop with
        // ZIP_ER_CANCELLED.
        return *self->Cancelled && (*self->Cancelled)() ? 1 : 0;
      },
      nullptr, &state);
  // Asks once before any writing, so a cancel that is already pending costs no work.
  if (pCancelled && pCancelled()) {
    Discard();
    return false;
  }
  if (zip_close(fZip) != 0) {
    // A failed zip_close leaves the archive open. Code and text are read first, because Discard
    // then frees the archive that holds them.
    zip_error_t* error = zip_get_error(fZip);
    const bool cancelled = zip_error_code_zip(error) == ZIP_ER_CANCELLED;
    const uint32_t code = zip_error_system_type(error) == ZIP_ET_SYS
                              ? TLastError::FromErrno(zip_error_code_system(error)).Code
                              : ERROR_INVALID_DATA;
    const std::string text = zip_strerror(fZip);
    Discard();
    if (cancelled)
      return false;
    throw EOSError("The archive cannot be written: " + text + ": \"" + fArchive + "\"",
                   code);
  }
  // A successful zip_close has freed the archive, so the pointer is cleared before any later
  // Discard could release it again.
  fZip = nullptr;
  // An archive left without entries is removed by libzip: nothing to put
  // in place then.
  const int fd = ::open(fTemporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fTemporary.clear();
    return !fAppending;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the archive's
  // name on incomplete content.
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  if (!flushed || ::rename(fTemporary.c_str(), fArchive.c_str()) != 0) {
    const TLastError error = TLastError::FromErrno(errno);
    Discard();
    throw EOSError("The archive cannot be put in place: \"" + fArchive + "\"", error.Code);
  }
  // The temporary name no longer exists after the rename; clearing it keeps the destructor from
  // trying to remove it.
  fTemporary.clear();
  // The rename is an entry in the folder, so the folder is flushed too. A failure here is ignored,
  // as the archive is already in place.
  const size_t slash = fArchive.rfind('/');
  if (const int folder = ::open(slash == std::string::npos ? "." : fArchive.substr(0, slash).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

} // namespace norvane
