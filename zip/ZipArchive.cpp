/*
 * Lists, extracts and changes zip archives through libzip. Reading opens an archive read-only; a
 * change works on a temporary file beside it, which Commit writes out and renames over the
 * original, so a failed, cancelled or abandoned change leaves the old archive in place. Files and
 * data added are read by libzip at Commit, not when they are added, so a file on disk must still
 * be there then. AddToZipArchive joins the steps: it lists what an item holds, adds that to one
 * writer, commits, then reopens the archive and compares the entries with the plan.
 */
#include "zip/ZipArchive.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileCopy.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "services/Progress.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <new>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

// DOS attribute bits for the low byte of an entry's external attributes; the writer puts the Unix
// mode in the high 16 bits beside them.
constexpr uint32_t kDosFolder = 0x10;
constexpr uint32_t kDosArchive = 0x20;

// Turns a bare libzip code, as zip_open reports it when there is no archive handle to ask, into an
// exception. The text is copied before zip_error_fini, which may free it. Codes other than
// not-found, open and read failures become ERROR_INVALID_DATA.
[[noreturn]] void RaiseZipError(int pZipError, const std::string& pArchive) {
  zip_error_t error;
  zip_error_init_with_code(&error, pZipError);
  const std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  uint32_t code = ERROR_INVALID_DATA;
  if (pZipError == ZIP_ER_NOENT)
    code = ERROR_FILE_NOT_FOUND;
  else if (pZipError == ZIP_ER_OPEN || pZipError == ZIP_ER_READ)
    code = ERROR_ACCESS_DENIED;
  throw EOSError(text + ": \"" + pArchive + "\"", code);
}

// For failures with an open archive: zip_strerror's text belongs to the handle, so it is copied
// into the exception before unwinding lets a closer or destructor release that handle.
[[noreturn]] void RaiseArchiveError(zip* pZip, const std::string& pWhat) {
  throw EOSError(pWhat + ": " + zip_strerror(pZip), ERROR_INVALID_DATA);
}

zip* OpenForReading(const std::string& pArchive) {
  int error = 0;
  zip* archive = zip_open(pArchive.c_str(), ZIP_RDONLY, &error);
  if (!archive)
    RaiseZipError(error, pArchive);
  return archive;
}

// Ends a read-only use on each way out, exceptions included. It discards rather than closes, since
// there is nothing to write back.
struct TZipCloser {
  zip* Archive;
  ~TZipCloser() {
    if (Archive)
      zip_discard(Archive);
  }
};

// An entry is a link when it was stored with Unix attributes whose high 16 bits hold a link's
// mode: 0xA1FF0000 shifted by 16 gives 0xA1FF, which is octal 120777. Entries from other systems,
// or whose attributes can't be read, count as ordinary ones.
bool IsLinkEntry(zip* pZip, zip_uint64_t pIndex) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(pZip, pIndex, 0, &system, &attributes) != 0)
    return false;
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

/// pName as a relative path below the extraction folder, or empty when it
/// would leave it (absolute, a drive, ".." climbing out).
std::string NormaliseEntryName(std::string_view pName) {
  // The first character and a colon in second place are tested before splitting, because splitting
  // drops empty parts and would turn "/etc/x" into the relative "etc/x".
  if (pName.empty() || pName.front() == '/' || pName.front() == '\\' ||
      (pName.size() > 1 && pName[1] == ':'))
    return {};
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that a name ending in "/" runs one last round with an empty part,
  // which is then dropped: "a/b/" becomes "a/b".
  while (start <= pName.size()) {
    size_t end = pName.find('/', start);
    if (end == std::string_view::npos)
      end = pName.size();
    const std::string_view part = pName.substr(start, end - start);
    // ".." takes back the part before it, so "a/../b" gives "b", while "a/../../b" finds nothing
    // left to take back and is refused.
    if (part == "..") {
      if (parts.empty())
        return {};
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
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
  // Works down one level at a time: for "a/b" it makes and checks pBase/a, then pBase/a/b. An
  // empty pRelative makes nothing and succeeds, which is the case of a file directly in the
  // extraction folder.
  std::string path = pBase;
  size_t start = 0;
  while (start < pRelative.size()) {
    size_t end = pRelative.find('/', start);
    if (end == std::string::npos)
      end = pRelative.size();
    path += "/" + pRelative.substr(start, end - start);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      return false;
    // EEXIST says only that the name is taken. lstat does not follow links, so a link to a folder
    // fails S_ISDIR here, and a link extracted earlier can't carry later entries to another place.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return false;
    start = end + 1;
  }
  return true;
}

// The folder part without its slash: "a/b/c" gives "a/b", and a name without a slash gives an
// empty string.
std::string ParentPart(const std::string& pRelative) {
  const size_t slash = pRelative.rfind('/');
  return slash == std::string::npos ? std::string() : pRelative.substr(0, slash);
}

} // namespace

// Returns the stored entries in archive order, followed by the folders that their names imply but
// the archive does not store. Throws when the archive or one of its entries can't be read.
std::vector<TZipEntry> ListZipEntries(const std::string& pArchive) {
  zip* archive = OpenForReading(pArchive);
  TZipCloser closer{archive};
  std::vector<TZipEntry> entries;
  // Names already in the result. It starts with the stored ones, so an implied folder is added
  // once however many entries lie below it, and not at all when it is stored itself.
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
    // libzip marks in valid which fields it filled; an unknown size or time is given as 0.
    entry.Size = (info.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(info.size) : 0;
    entry.ModificationTime = (info.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(info.mtime) : 0;
    stored.insert(entry.Name);
    entries.push_back(std::move(entry));
  }
  // The count is fixed before folders are appended, so the loop walks the stored entries alone.
  const size_t storedCount = entries.size();
  for (size_t i = 0; i < storedCount; ++i) {
    // A copy, not a reference: the push_back below can move the vector's elements while the name
    // is still being searched.
    const std::string name = entries[i].Name;
    const int64_t time = entries[i].ModificationTime;
    // Each slash with something after it ends a parent folder: "a/b/c.txt" yields "a/" and "a/b/".
    // For the folder "a/b/" the last slash is its own end, so it yields just "a/". The implied
    // folder takes the time of the entry that first needed it.
    for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1)) {
      const std::string folder = name.substr(0, slash + 1);
      if (stored.insert(folder).second)
        entries.push_back({folder, true, true, 0, time});
    }
  }
  return entries;
}

// Returns the index of the first match, or -1. A folder is found with or without its closing
// slash: "docs" matches the folder entry "docs/", but a file is not found by "docs/".
int FindZipEntry(const std::vector<TZipEntry>& pEntries, std::string_view pName) {
  const auto matches = [&](const TZipEntry& pEntry, bool pIgnoreCase) {
    std::string_view name = pEntry.Name;
    std::string_view wanted = pName;
    if (pEntry.Folder && !wanted.empty() && wanted.back() != '/' && name.back() == '/')
      name.remove_suffix(1);
    return pIgnoreCase ? SameText(name, wanted) : name == wanted;
  };
  // The exact pass runs through the whole list before case is ignored, so with "README" and
  // "readme" both present, asking for "readme" gives that one even when "README" comes first.
  for (bool ignoreCase : {false, true})
    for (size_t i = 0; i < pEntries.size(); ++i)
      if (matches(pEntries[i], ignoreCase))
        return static_cast<int>(i);
  return -1;
}

// Extracts entry by entry. A problem with one entry is noted in the result and the loop goes on;
// only a failure to open the archive or to make the target folder ends the call with an exception.
// Entries left out by Include or skipped by the answer of Ask appear neither as written nor as
// failed.
TZipExtractResult ExtractZip(const std::string& pArchive, const std::string& pFolder,
                             const TZipExtractOptions& pOptions) {
  zip* archive = OpenForReading(pArchive);
  TZipCloser closer{archive};
  TZipExtractResult result;
  // Keeps the code of the first failure, so it must look at the list before adding to it.
  const auto fail = [&result](const std::string& pName, std::string pText, uint32_t pCode) {
    if (result.Failed.empty())
      result.FirstErrorCode = pCode;
    result.Failed.emplace_back(pName, std::move(pText));
  };
  ForceDirectoriesLongPath(pFolder);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Asked between entries, so an entry that has begun is finished first, and what was written
    // stays.
    if (pOptions.Cancelled && pOptions.Cancelled()) {
      result.Cancelled = true;
      break;
    }
    const auto index = static_cast<zip_uint64_t>(i);
    const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    const std::string name = rawName ? rawName : "";
    // The filter sees the name as stored in the archive, before it is normalised.
    if (pOptions.Include && !pOptions.Include(name))
      continue;
    const std::string relative = NormaliseEntryName(name);
    if (relative.empty()) {
      fail(name, "The entry would be written outside the folder.", ERROR_INVALID_NAME);
      continue;
    }
    const bool link = IsLinkEntry(archive, index);
    if (link && !pOptions.RestoreLinks) {
      fail(name, "Symbolic links are not extracted.", ERROR_NOT_SUPPORTED);
      continue;
    }
    // A non-empty relative path means the name is not empty either, so back() has a character to
    // read. The slash is looked for in the stored name, since normalising removed it.
    const bool folder = name.back() == '/';
    // A folder entry makes its whole path, a file or link just its parent, because the last part
    // is created further down.
    if (!MakeFolders(pFolder, folder ? relative : ParentPart(relative))) {
      fail(name, "The folder cannot be created.", ERROR_PATH_NOT_FOUND);
      continue;
    }
    if (folder) {
      result.Written.push_back(name);
      continue;
    }
    zip_stat_t info;
    zip_stat_init(&info);
    zip_stat_index(archive, index, 0, &info);
    // File times are 100-ns ticks since 1601; the archive keeps Unix seconds.
    const int64_t entryTime =
        (info.valid & ZIP_STAT_MTIME) ? (static_cast<int64_t>(info.mtime) + 11644473600LL) * 10000000
                                      : 0;
    std::string target = pFolder + "/" + relative;
    struct stat existing {};
    // lstat also finds a link whose target is missing, which would block the new file just the
    // same. Without Ask nothing is looked up here, and an existing target fails when it is
    // created.
    if (pOptions.Ask && ::lstat(target.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) {
        fail(name, GetSystemErrorMessage(ERROR_ALREADY_EXISTS), ERROR_ALREADY_EXISTS);
        continue;
      }
      const TZipEntryAnswer answer =
          pOptions.Ask(target, (info.valid & ZIP_STAT_SIZE) ? info.size : 0, entryTime);
      TZipEntryAction action = answer.Action;
      // The new name replaces the last part alone: "docs/a.txt" with the answer "b.txt" becomes
      // "docs/b.txt" below the folder. An unusable or taken name turns the action into zaFail,
      // which is why this comes before the tests for skip and fail.
      if (action == TZipEntryAction::zaRename) {
        // One plain name in the same folder, which must be free.
        const std::string renamed = pFolder + "/" + ParentPart(relative) +
                                    (ParentPart(relative).empty() ? "" : "/") + answer.NewName;
        if (answer.NewName.empty() || answer.NewName == "." || answer.NewName == ".." ||
            answer.NewName.find('/') != std::string::npos ||
            ::lstat(renamed.c_str(), &existing) == 0)
          action = TZipEntryAction::zaFail;
        else
          target = renamed;
      }
      if (action == TZipEntryAction::zaSkip)
        continue;
      if (action == TZipEntryAction::zaFail) {
        fail(name, GetSystemErrorMessage(ERROR_ALREADY_EXISTS), ERROR_ALREADY_EXISTS);
        continue;
      }
      // The old file must go first, because the new one is created exclusively. For a link, unlink
      // removes the link itself and leaves its target.
      if (action == TZipEntryAction::zaReplace && ::unlink(target.c_str()) != 0) {
        const TLastError error = TLastError::FromErrno(errno);
        fail(name, error.Message(), error.Code);
        continue;
      }
    }
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
      fail(name, zip_strerror(archive), ERROR_INVALID_DATA);
      continue;
    }
    // A link entry's content is the path it points to. Its text goes to symlink as stored, and
    // modes and times are not restored for it.
    if (link) {
      std::string text;
      char buffer[4096];
      zip_int64_t got = 0;
      // The limit of 65536 bytes keeps a huge entry marked as a link from being gathered in
      // memory.
      while ((got = zip_fread(file, buffer, sizeof buffer)) > 0 && text.size() < 65536)
        text.append(buffer, static_cast<size_t>(got));
      const std::string readError = got < 0 ? zip_file_strerror(file) : "";
      zip_fclose(file);
      if (got < 0) {
        fail(name, " (" + std::to_string(ERROR_INVALID_DATA) + ") " + readError,
             ERROR_INVALID_DATA);
        continue;
      }
      if (::symlink(text.c_str(), target.c_str()) != 0) {
        const TLastError error = TLastError::FromErrno(errno);
        fail(name, error.Message(), error.Code);
        continue;
      }
      result.Written.push_back(name);
      continue;
    }
    // O_EXCL makes the call fail if the name has come into being since the check above, and keeps
    // this code from writing into a file it did not create.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0) {
      const TLastError error = TLastError::FromErrno(errno);
      fail(name, error.Message(), error.Code);
      zip_fclose(file);
      continue;
    }
    char buffer[65536];
    zip_int64_t got = 0;
    bool ok = true;
    // A short write counts as a failure, as when the disk fills up: the loop stops with got still
    // positive, which sets it apart from a read error below.
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
      if (::write(fd, buffer, static_cast<size_t>(got)) != got) {
        ok = false;
        break;
      }
    std::string failure;
    // A negative count is a read or decompression error. Its text belongs to the open entry, so it
    // is taken before zip_fclose.
    if (got < 0) {
      ok = false;
      // The run's error form: " (code) message".
      failure = " (" + std::to_string(ERROR_INVALID_DATA) + ") " + zip_file_strerror(file);
    }
    zip_fclose(file);
    if (ok && pOptions.RestoreModesAndTimes) {
      // Mode and time are carried where they can be; the content is what counts.
      zip_uint8_t system = 0;
      zip_uint32_t attributes = 0;
      // Entries without Unix permission bits keep the 0644 given at creation, as mode 0 would
      // leave a file its owner can't read. The mask 0777 leaves out the set-user, set-group and
      // sticky bits.
      if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
          system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0777) != 0)
        ::fchmod(fd, (attributes >> 16) & 0777);
      if (info.valid & ZIP_STAT_MTIME) {
        // The time is set after the last write, since writing would move it on again. The same
        // value serves for access and modification.
        const timespec times[2] = {{info.mtime, 0}, {info.mtime, 0}};
        ::futimens(fd, times);
      }
    }
    ::close(fd);
    // The partial file is removed, so a failed entry leaves nothing behind under its name. An
    // empty failure text means that writing failed, not reading.
    if (!ok) {
      ::unlink(target.c_str());
      fail(name, failure.empty() ? "The entry cannot be written." : failure,
           failure.empty() ? ERROR_GEN_FAILURE : ERROR_INVALID_DATA);
      continue;
    }
    result.Written.push_back(name);
  }
  return result;
}

// ---------------------------------------------------------------------------
// TZipArchiveWriter

namespace {

/// Adds pSource (owned by the archive from here on) as the entry pName with
/// that time and those Unix external attributes.
void AddSourceEntry(zip* pZip, zip_source_t* pSource, std::string_view pName, bool pReplace,
                    time_t pModificationTime, uint32_t pAttributes) {
  // With ZIP_FL_OVERWRITE an entry of the same name is replaced; without it libzip refuses the
  // duplicate and returns a negative index.
  const zip_int64_t index = zip_file_add(pZip, std::string(pName).c_str(), pSource,
                                         ZIP_FL_ENC_UTF_8 | (pReplace ? ZIP_FL_OVERWRITE : 0));
  // libzip takes over the source only when the add succeeds, so after a failure it must be freed
  // here. For a watched file that also deletes its object, through ZIP_SOURCE_FREE.
  if (index < 0) {
    zip_source_free(pSource);
    RaiseArchiveError(pZip, "\"" + std::string(pName) + "\"");
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  zip_file_set_mtime(pZip, entry, pModificationTime, 0);
  zip_file_set_external_attributes(pZip, entry, 0, ZIP_OPSYS_UNIX, pAttributes);
}

/// A file on disk as the source of an entry, whose bytes are told to the
/// transfer that watches the archive's write as libzip reads them (at
/// Commit); a transfer that asks to stop ends the read with
/// ZIP_ER_CANCELLED, and the write with it. Owned by libzip once added.
class TWatchedFileSource {
public:
  // Size and time are those read when the file was added, and ZIP_SOURCE_STAT answers with them
  // later; the file itself is not opened yet.
  TWatchedFileSource(std::string pPath, const struct stat& pInfo, TContentTransfer::TMoved pMoved)
      : fPath(std::move(pPath)), fSize(static_cast<uint64_t>(pInfo.st_size)),
        fModified(pInfo.st_mtime), fMoved(std::move(pMoved)) {
    zip_error_init(&fError);
  }
  ~TWatchedFileSource() {
    if (fFd >= 0)
      ::close(fFd);
    zip_error_fini(&fError);
  }
  TWatchedFileSource(const TWatchedFileSource&) = delete;
  TWatchedFileSource& operator=(const TWatchedFileSource&) = delete;

  // libzip knows a plain function and a state pointer, so this leads each command back to the
  // object.
  static zip_int64_t Callback(void* pState, void* pData, zip_uint64_t pLength,
                              zip_source_cmd_t pCommand) {
    return static_cast<TWatchedFileSource*>(pState)->Handle(pData, pLength, pCommand);
  }

private:
  // Keeps the error for libzip, which sees the -1 and then asks for the details with
  // ZIP_SOURCE_ERROR.
  zip_int64_t Fail(int pZipError, int pErrno) {
    zip_error_set(&fError, pZipError, pErrno);
    return -1;
  }

  zip_int64_t Handle(void* pData, zip_uint64_t pLength, zip_source_cmd_t pCommand) {
    switch (pCommand) {
    // The file is open just between this command and ZIP_SOURCE_CLOSE, so an archive with
    // thousands of added files does not hold a descriptor for each one.
    case ZIP_SOURCE_OPEN:
      fFd = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
      fOffset = 0;
      return fFd < 0 ? Fail(ZIP_ER_OPEN, errno) : 0;
    // pread reads at fOffset and leaves the descriptor's own position alone, so a seek need only
    // change that number. At the end of the file it returns 0, which libzip takes as the end of
    // the data.
    case ZIP_SOURCE_READ: {
      const ssize_t got =
          ::pread(fFd, pData, static_cast<size_t>(pLength), static_cast<off_t>(fOffset));
      if (got < 0)
        return Fail(ZIP_ER_READ, errno);
      fOffset += static_cast<uint64_t>(got);
      // Bytes are told after they were read and fOffset has moved. A false answer becomes
      // ZIP_ER_CANCELLED, which Commit recognises as a stop rather than a failure.
      if (got > 0 && fMoved && !fMoved(static_cast<uint64_t>(got)))
        return Fail(ZIP_ER_CANCELLED, 0);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      if (fFd >= 0)
        ::close(fFd);
      fFd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* info = ZIP_SOURCE_GET_ARGS(zip_stat_t, pData, pLength, &fError);
      if (!info)
        return -1;
      zip_stat_init(info);
      info->size = fSize;
      info->mtime = fModified;
      // libzip trusts only the fields marked here, so the CRC and compressed size stay unknown
      // until it has worked them out.
      info->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*info);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&fError, pData, pLength);
    // The last command libzip sends. The object deletes itself, so nothing may touch a member
    // after this.
    case ZIP_SOURCE_FREE:
      delete this;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Works out the new position from start, current or end and refuses one outside 0 to fSize,
      // setting fError itself; that is why the failure below returns -1 without calling Fail.
      const zip_int64_t offset =
          zip_source_seek_compute_offset(fOffset, fSize, pData, pLength, &fError);
      if (offset < 0)
        return -1;
      fOffset = static_cast<uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(fOffset);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      return Fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  const std::string fPath;
  const uint64_t fSize;
  const time_t fModified;
  const TContentTransfer::TMoved fMoved;
  // -1 while closed. The destructor relies on it to close a file that was still open when the
  // source was freed.
  int fFd = -1;
  uint64_t fOffset = 0;
  zip_error_t fError;
};

} // namespace

// Opens a temporary file for the change, filled with the old archive if there is one. The
// destructor does not run when a constructor throws, so each failure after the file was made
// removes it here.
TZipArchiveWriter::TZipArchiveWriter(std::string pArchive) : fArchive(std::move(pArchive)) {
  struct stat info {};
  fAppending = ::stat(fArchive.c_str(), &info) == 0;
  if (fAppending) {
    // The old archive must be readable as one before anything is added.
    zip* check = OpenForReading(fArchive);
    zip_discard(check);
  }
  // The temporary file lies in the archive's own folder, because rename can't replace a file
  // across file systems.
  const size_t slash = fArchive.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : fArchive.substr(0, slash);
  std::string pattern = folder + "/.norvane-zip-XXXXXX";
  // mkstemp writes the chosen name into pattern and creates the file for its owner alone, which is
  // why the mode is set right after.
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
    // The target exists already, made empty by mkstemp, so the copy must be allowed to write over
    // it.
    options.FailIfExists = false;
    const TLastError copied = CopyFileContent(fArchive, fTemporary, options);
    if (copied.Failed()) {
      ::unlink(fTemporary.c_str());
      // The copy fails on either side: its own text says which (a full
      // disk, an unreadable archive).
      throw EOSError("The archive cannot be copied for the change: " + copied.Message() +
                         ": \"" + fArchive + "\"",
                     copied.Code);
    }
  }
  int error = 0;
  // ZIP_TRUNCATE starts a new archive whatever the file holds; without the flag the copied entries
  // are kept and changed.
  fZip = zip_open(fTemporary.c_str(), fAppending ? 0 : ZIP_TRUNCATE, &error);
  if (!fZip) {
    ::unlink(fTemporary.c_str());
    RaiseZipError(error, fArchive);
  }
}

TZipArchiveWriter::~TZipArchiveWriter() { Discard(); }

// Drops the pending changes and the temporary file. Both members are reset, so it can be called
// again, and after a successful Commit the destructor finds nothing to do.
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

// Pending changes count: an entry just added is found, one just deleted is not. A closed writer
// contains nothing.
bool TZipArchiveWriter::Contains(std::string_view pName) const {
  return fZip && zip_name_locate(fZip, std::string(pName).c_str(), ZIP_FL_ENC_GUESS) >= 0;
}

// In Unix seconds; 0 when the entry is missing, has no known time or the writer is closed.
int64_t TZipArchiveWriter::EntryTime(std::string_view pName) const {
  zip_stat_t info;
  zip_stat_init(&info);
  if (!fZip || zip_stat(fZip, std::string(pName).c_str(), ZIP_FL_ENC_GUESS, &info) != 0 ||
      !(info.valid & ZIP_STAT_MTIME))
    return 0;
  return static_cast<int64_t>(info.mtime);
}

void TZipArchiveWriter::AddFile(const std::string& pPath, std::string_view pName, bool pReplace) {
  if (!fZip)
    throw EInvalidOperation("The archive is closed.");
  if (!pReplace && Contains(pName))
    throw EOSError("The entry already exists: \"" + std::string(pName) + "\"", ERROR_FILE_EXISTS);
  struct stat info {};
  // lstat describes a link itself, so the check below can turn it away instead of archiving the
  // file it points to.
  if (::lstat(pPath.c_str(), &info) != 0)
    throw EOSError("\"" + pPath + "\"", TLastError::FromErrno(errno).Code);
  // A link would be read through: its content is what it points to.
  if (!S_ISREG(info.st_mode))
    throw EOSError("Not a regular file (links are added as links): \"" + pPath + "\"",
                   ERROR_NOT_SUPPORTED);
  // Watched, the file's bytes are told as they go into the archive.
  zip_source_t* source = nullptr;
  // The transfer is picked up now, while it is current, but is told of the bytes at Commit, when
  // libzip reads the file.
  if (TContentTransfer::TMoved moved = TContentTransfer::Current()) {
    auto* watched = new TWatchedFileSource(pPath, info, std::move(moved));
    // When this fails libzip has not taken the object, so it is deleted here; from success on it
    // goes with the source.
    source = zip_source_function(fZip, &TWatchedFileSource::Callback, watched);
    if (!source)
      delete watched;
  } else {
    source = zip_source_file(fZip, pPath.c_str(), 0, -1);
  }
  if (!source)
    RaiseArchiveError(fZip, "\"" + pPath + "\"");
  // The full mode, type included, goes into the high half: a regular file with 0644 is 0x81A4,
  // giving 0x81A40020 with the archive bit.
  AddSourceEntry(fZip, source, pName, pReplace, info.st_mtime,
                 ((info.st_mode & 0xFFFF) << 16) | kDosArchive);
}

// Adds the closing slash that marks a folder in a zip. A folder already there is left with the
// mode it has, so adding the same one twice is harmless.
void TZipArchiveWriter::AddFolder(std::string_view pName, uint32_t pMode) {
  std::string name(pName);
  if (name.empty() || name.back() != '/')
    name += '/';
  if (Contains(name))
    return;
  const zip_int64_t index = zip_dir_add(fZip, name.c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0)
    RaiseArchiveError(fZip, "\"" + name + "\"");
  // For mode 0755 this is 0x41ED in the high half and 0x41ED0010 with the folder bit.
  zip_file_set_external_attributes(fZip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                   ((S_IFDIR | (pMode & 07777)) << 16) | kDosFolder);
}

void TZipArchiveWriter::AddLink(std::string_view pName, const std::string& pText,
                                int64_t pModificationTime, bool pReplace) {
  // The link's target path is stored as the entry's content, with the link type in its mode;
  // IsLinkEntry and ExtractZip read it back this way.
  AddBuffer(pName, pText, pModificationTime, pReplace, (S_IFLNK | 0777u) << 16);
}

// The new name must be free, so renaming an entry to the name it has already fails too.
void TZipArchiveWriter::RenameEntry(std::string_view pOldName, std::string_view pNewName) {
  const zip_int64_t index = zip_name_locate(fZip, std::string(pOldName).c_str(), 0);
  if (index < 0)
    throw EOSError("The entry does not exist: \"" + std::string(pOldName) + "\"",
                   ERROR_FILE_NOT_FOUND);
  if (Contains(pNewName))
    throw EOSError("The entry already exists: \"" + std::string(pNewName) + "\"",
                   ERROR_FILE_EXISTS);
  if (zip_file_rename(fZip, static_cast<zip_uint64_t>(index), std::string(pNewName).c_str(),
                      ZIP_FL_ENC_UTF_8) != 0)
    RaiseArchiveError(fZip, "\"" + std::string(pOldName) + "\"");
}

void TZipArchiveWriter::AddData(std::string_view pName, std::string pData,
                                int64_t pModificationTime, bool pReplace) {
  AddBuffer(pName, pData, pModificationTime, pReplace, ((S_IFREG | 0644u) << 16) | kDosArchive);
}

// Shared by AddData and AddLink. pData need not outlive the call, since it is copied for libzip;
// the extra byte in the allocation keeps malloc from being asked for 0 bytes when the data is
// empty, where it may return null.
void TZipArchiveWriter::AddBuffer(std::string_view pName, std::string_view pData,
                                  int64_t pModificationTime, bool pReplace, uint32_t pAttributes) {
  if (!fZip)
    throw EInvalidOperation("The archive is closed.");
  if (!pReplace && Contains(pName))
    throw EOSError("The entry already exists: \"" + std::string(pName) + "\"", ERROR_FILE_EXISTS);
  // libzip reads the source at Commit and frees this copy then.
  void* copy = std::malloc(pData.size() + 1);
  if (!copy)
    throw std::bad_alloc();
  std::memcpy(copy, pData.data(), pData.size());
  // The last argument hands the copy to libzip, which frees it with the source. If no source was
  // made the copy is still ours to free.
  zip_source_t* source = zip_source_buffer(fZip, copy, pData.size(), 1);
  if (!source) {
    std::free(copy);
    RaiseArchiveError(fZip, "\"" + std::string(pName) + "\"");
  }
  AddSourceEntry(fZip, source, pName, pReplace, static_cast<time_t>(pModificationTime),
                 pAttributes);
}

void TZipArchiveWriter::DeleteEntry(std::string_view pName) {
  // A closed writer is treated as holding no entry and gives the same error as an unknown name.
  const zip_int64_t index =
      fZip ? zip_name_locate(fZip, std::string(pName).c_str(), 0) : zip_int64_t{-1};
  if (index < 0)
    throw EOSError("The entry does not exist: \"" + std::string(pName) + "\"",
                   ERROR_FILE_NOT_FOUND);
  if (zip_delete(fZip, static_cast<zip_uint64_t>(index)) != 0)
    RaiseArchiveError(fZip, "\"" + std::string(pName) + "\"");
}

// Writes the temporary archive, flushes it and renames it over the original. The writer is closed
// afterwards whether this succeeds, fails or is cancelled; a second call throws. A cancelled run
// returns false and a failed one throws.
bool TZipArchiveWriter::Commit(const std::function<bool()>& pCancelled) {
  if (!fZip)
    throw EInvalidOperation("The archive is closed.");
  // Lives on the stack and is known to libzip by address. That holds because the archive handle is
  // gone on each way out of this function, by zip_close or by Discard.
  struct TCancelState {
    const std::function<bool()>* Cancelled;
  } state{&pCancelled};
  zip_register_cancel_callback_with_state(
      fZip,
      [](zip_t*, void* pState) -> int {
        auto* self = static_cast<TCancelState*>(pState);
        // The function may be empty, so it is tested before the call. A result of 1 makes libzip
        // stop the write.
        return *self->Cancelled && (*self->Cancelled)() ? 1 : 0;
      },
      nullptr, &state);
  // Asked once before starting, so a change cancelled by now costs no writing.
  if (pCancelled && pCancelled()) {
    Discard();
    return false;
  }
  // This is where the added files are read and compressed. On failure zip_close leaves the handle
  // valid, so the error can be read from it and Discard must release it.
  if (zip_close(fZip) != 0) {
    zip_error_t* error = zip_get_error(fZip);
    // A stop can show as libzip's own code, from the callback or a watched source. Asking again
    // also counts a different failure as a cancellation when the user has cancelled by then.
    const bool cancelled =
        zip_error_code_zip(error) == ZIP_ER_CANCELLED || (pCancelled && pCancelled());
    // Just an error of the system kind carries an errno, such as ENOSPC for a full disk; other
    // kinds have nothing to translate.
    const uint32_t code = zip_error_system_type(error) == ZIP_ET_SYS
                              ? TLastError::FromErrno(zip_error_code_system(error)).Code
                              : ERROR_INVALID_DATA;
    // Copied before Discard, which frees the handle the text belongs to.
    const std::string text = zip_strerror(fZip);
    Discard();
    if (cancelled)
      return false;
    throw EOSError("The archive cannot be written: " + text + ": \"" + fArchive + "\"",
                   code);
  }
  // A successful zip_close has freed the handle. It is cleared before the steps below, where a
  // Discard would otherwise free it again.
  fZip = nullptr;
  // An archive left without entries is removed by libzip: nothing to put
  // in place then.
  const int fd = ::open(fTemporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fTemporary.clear();
    return !fAppending;
  }
  // The bytes are flushed before the rename; otherwise a crash could leave the archive's name on a
  // file whose content never reached the disk.
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  if (!flushed || ::rename(fTemporary.c_str(), fArchive.c_str()) != 0) {
    const TLastError error = TLastError::FromErrno(errno);
    Discard();
    throw EOSError("The archive cannot be put in place: \"" + fArchive + "\"", error.Code);
  }
  // The temporary name no longer exists, so the destructor must not try to remove it.
  fTemporary.clear();
  const size_t slash = fArchive.rfind('/');
  // The rename is an entry in the folder, so the folder is flushed as well to make it last. This
  // is an extra: the archive is in place already, and a failure here is passed over.
  if (const int folder = ::open(slash == std::string::npos ? "." : fArchive.substr(0, slash).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

// ---------------------------------------------------------------------------
// AddToZipArchive

namespace {

/// The code of the archive's own failures (a write that libzip refused).
constexpr uint32_t cArchiveCreationFailed = 1013;

// The name an item gets at the top of the archive. Closing slashes go first, so "/home/a/" gives
// "a" and not an empty name.
std::string LastPathName(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  const size_t slash = pPath.rfind('/');
  return slash == std::string::npos ? pPath : pPath.substr(slash + 1);
}

// Passing the previous result as pCrc continues the sum, so a file read in blocks gives the same
// CRC as its bytes taken at once. 0 is the start value.
uint32_t Crc(std::string_view pBytes, uint32_t pCrc = 0) {
  return static_cast<uint32_t>(::crc32(pCrc, reinterpret_cast<const Bytef*>(pBytes.data()),
                                       static_cast<uInt>(pBytes.size())));
}

/// The CRC-32 and length of a file's bytes.
TLastError FileCrc(const std::string& pPath, uint32_t& pCrc, uint64_t& pSize) {
  const int fd = ::open(pPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return TLastError::FromErrno(errno);
  std::string buffer(1 << 16, '\0');
  pCrc = 0;
  pSize = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      const TLastError error = TLastError::FromErrno(errno);
      ::close(fd);
      return error;
    }
    if (got == 0)
      break;
    pCrc = Crc(std::string_view(buffer.data(), static_cast<size_t>(got)), pCrc);
    pSize += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return {};
}

/// One entry to add and what it must read back as.
struct TPlannedEntry {
  // Kept after the entry was added, because VerifyEntry looks it up and compares it once the
  // archive is written.
  std::string Name;   // in the archive ("top/sub/file", folders end in "/")
  std::string Source; // on disk
  enum class TKind : uint8_t { File, Folder, Link } Kind = TKind::File;
  std::string LinkText;
  uint32_t Mode = 0;
  int64_t ModificationTime = 0;
};

/// Lists an item and, for a folder, everything below it (links are entries
/// of their own and never entered).
void PlanItem(const std::string& pPath, const std::string& pName,
              std::vector<TPlannedEntry>& pEntries) {
  // Throws at the first thing it can't read or store, and pEntries may then hold part of the item;
  // the caller clears it.
  TFileStatus status;
  if (TLastError error = GetFileStatus(pPath, false, status); error.Failed())
    throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pPath);
  TPlannedEntry entry;
  entry.Source = pPath;
  entry.Mode = status.Mode;
  // File times are 100-ns ticks since 1601; the archive keeps Unix seconds.
  entry.ModificationTime = status.LastWrite / 10000000 - 11644473600LL;
  // Tested before the folder case, so a link to a folder is stored as a link and a loop of links
  // can't make the recursion endless.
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
    // The folder goes in before its content, and an empty folder still gets an entry.
    pEntries.push_back(entry);
    TFileDescriptor fd;
    if (TLastError error = OpenDirectoryAt(AT_FDCWD, pPath.c_str(), fd); error.Failed())
      throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pPath);
    TDirectoryReader reader(fd.Get());
    TDirectoryEntry child;
    TLastError error;
    std::vector<std::string> names;
    while (reader.Next(child, error))
      names.push_back(child.Name);
    if (error.Failed())
      throw EOSErrorHelper::CreateFromCodeAndText(error.Code, pPath);
    // Directory order depends on the file system; sorting gives the same order of entries for the
    // same tree.
    std::sort(names.begin(), names.end());
    // The slash is left out when pPath ends in one, so "/a/" and "b" give "/a/b" and not "/a//b".
    for (const std::string& name : names)
      PlanItem(pPath + (pPath.back() == '/' ? "" : "/") + name, pName + "/" + name, pEntries);
    return;
  }
  // What is left, such as sockets, pipes and devices, has no content to store and fails the whole
  // item.
  if (!status.IsRegularFile())
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_NOT_SUPPORTED, pPath);
  entry.Name = pName;
  pEntries.push_back(std::move(entry));
}

/// Reads the entry back and compares it with what was planned.
TZipOutcome VerifyEntry(zip* pArchive, const TPlannedEntry& pEntry) {
  TZipOutcome outcome;
  // Fills the outcome and returns a copy of it, so a check can report and leave in one statement.
  auto fail = [&](uint32_t pCode, const std::string& pText) {
    outcome.ErrorCode = pCode;
    outcome.ErrorText = fmt::format("{}: {}", pEntry.Source, pText);
    return outcome;
  };
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(pArchive, pEntry.Name.c_str(), ZIP_FL_ENC_GUESS, &stat) != 0)
    return fail(ERROR_FILE_CORRUPT, "the archive holds no entry " + pEntry.Name);
  // A folder has no content to compare; that its entry exists is enough.
  if (pEntry.Kind == TPlannedEntry::TKind::Folder)
    return outcome;
  uint32_t expectedCrc = 0;
  uint64_t expectedSize = 0;
  // A link is compared by its text from the plan, a file by reading it again from disk. A file
  // changed since it was archived is therefore reported as different.
  if (pEntry.Kind == TPlannedEntry::TKind::Link) {
    expectedCrc = Crc(pEntry.LinkText);
    expectedSize = pEntry.LinkText.size();
  } else if (TLastError error = FileCrc(pEntry.Source, expectedCrc, expectedSize); error.Failed()) {
    return fail(error.Code, error.Message());
  }
  // A quick check of what the archive's directory says, made before the content is unpacked.
  if (stat.size != expectedSize || stat.crc != expectedCrc)
    return fail(ERROR_FILE_CORRUPT, "the archived copy differs from the file");
  zip_file_t* file = zip_fopen_index(pArchive, stat.index, 0);
  if (!file)
    return fail(ERROR_FILE_CORRUPT, zip_strerror(pArchive));
  // The directory can be right while the stored data is damaged, so the content is unpacked and
  // summed as well.
  std::string buffer(1 << 16, '\0');
  uint32_t crc = 0;
  uint64_t size = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) {
      const std::string text = zip_file_strerror(file);
      zip_fclose(file);
      return fail(ERROR_FILE_CORRUPT, text);
    }
    if (got == 0)
      break;
    crc = Crc(std::string_view(buffer.data(), static_cast<size_t>(got)), crc);
    size += static_cast<uint64_t>(got);
  }
  zip_fclose(file);
  if (size != expectedSize || crc != expectedCrc)
    return fail(ERROR_FILE_CORRUPT, "the archived copy differs from the file");
  return outcome;
}

TZipOutcome CancelledOutcome(const std::string& pPath) {
  return {ERROR_CANCELLED, fmt::format("{}: {}", pPath, GetSystemErrorMessage(ERROR_CANCELLED))};
}

} // namespace

// Returns one outcome per item, in the order of pItems. Trouble with planning or verifying an item
// stays in its own outcome. An exception while adding or committing ends the whole call, and the
// writer's destructor then removes the temporary file.
std::vector<TZipOutcome> AddToZipArchive(const std::string& pArchive,
                                         const std::vector<std::string>& pItems, bool pReplace,
                                         const std::function<bool()>& pCancelled) {
  // A folder that does not exist is the failure to create the archive,
  // reported before any work is done.
  const size_t slash = pArchive.rfind('/');
  // For "/a.zip" the part before the slash is empty, so the root is named outright; a name without
  // a slash means the current folder.
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : pArchive.substr(0, slash));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw EVistrelError(
        fmt::format("{}: {}", pArchive,
                    GetSystemErrorMessage(errno == ENOENT || !S_ISDIR(info.st_mode)
                                              ? ERROR_PATH_NOT_FOUND
                                              : TLastError::FromErrno(errno).Code)),
        cArchiveCreationFailed);
  TZipArchiveWriter writer(pArchive);
  std::vector<TZipOutcome> outcomes(pItems.size());
  // One plan per item, kept until the end for verification. An empty plan marks an item of which
  // nothing was added.
  std::vector<std::vector<TPlannedEntry>> planned(pItems.size());
  for (size_t i = 0; i < pItems.size(); ++i) {
    if (pCancelled && pCancelled()) {
      // The change is one whole: the writer is dropped on return, so the items handled earlier are
      // not in the archive either and count as cancelled too.
      for (size_t j = 0; j < pItems.size(); ++j)
        outcomes[j] = CancelledOutcome(pItems[j]);
      return outcomes;
    }
    try {
      // Planned in full before anything is added, so a file that can't be listed deep in a folder
      // does not leave half of the item in the archive.
      PlanItem(pItems[i], LastPathName(pItems[i]), planned[i]);
    } catch (const EOSError& e) {
      outcomes[i] = {e.ErrorCode(), e.what()};
      planned[i].clear();
      continue;
    }
    // Every name is checked before the first is added, so an item is
    // either added whole or not at all.
    if (!pReplace)
      for (const TPlannedEntry& entry : planned[i])
        if (entry.Kind != TPlannedEntry::TKind::Folder && writer.Contains(entry.Name)) {
          outcomes[i] = {
              ERROR_ALREADY_EXISTS,
              fmt::format("{}: {}", entry.Name, GetSystemErrorMessage(ERROR_ALREADY_EXISTS))};
          // Clearing the plan makes the adding loop below, and later the verification, pass over
          // this item.
          planned[i].clear();
          break;
        }
    for (const TPlannedEntry& entry : planned[i]) {
      switch (entry.Kind) {
      case TPlannedEntry::TKind::Folder:
        writer.AddFolder(entry.Name, entry.Mode);
        break;
      case TPlannedEntry::TKind::Link:
        // Replacing is allowed here because a clash was ruled out above when pReplace is false.
        // The same goes for files.
        writer.AddLink(entry.Name, entry.LinkText, entry.ModificationTime, true);
        break;
      case TPlannedEntry::TKind::File:
        writer.AddFile(entry.Source, entry.Name, true);
        break;
      }
    }
  }
  // The files are read during this call, so most of the time goes here and pCancelled is passed
  // along.
  if (!writer.Commit(pCancelled)) {
    for (size_t j = 0; j < pItems.size(); ++j)
      outcomes[j] = CancelledOutcome(pItems[j]);
    return outcomes;
  }
  bool nothingAdded = true;
  for (const auto& entries : planned)
    nothingAdded = nothingAdded && entries.empty();
  // Each outcome is set by now, and a new archive without entries leaves no file that could be
  // opened for checking.
  if (nothingAdded)
    return outcomes;
  zip* check = OpenForReading(pArchive);
  TZipCloser closer{check};
  for (size_t i = 0; i < pItems.size(); ++i)
    for (const TPlannedEntry& entry : planned[i]) {
      // Stops at an item's first failure, which the next entry's result would otherwise overwrite.
      // Items that failed earlier have an empty plan and do not get here.
      if (outcomes[i].Failed())
        break;
      outcomes[i] = VerifyEntry(check, entry);
    }
  return outcomes;
}

} // namespace norvane
