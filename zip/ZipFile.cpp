// The ZIP file object over libzip: reads from the archive kept open, changes
// through TZipArchiveWriter, and the streams of its entries.
#include "zip/ZipFile.h"

#include "zip/ZipArchive.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "services/GlobalContainer.h"
#include "services/Progress.h"

#include <zip.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fnmatch.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

namespace fs = std::filesystem;

// What the archive of an invalid file and one that cannot be read raise.
constexpr uint32_t cInvalidZipFile = 618;
constexpr uint32_t cZipStreamError = 110;
// GetAttributes sets this bit for every name that ends with "/" and returns it alone for implied
// folders; both IsFolder forms depend on it in the end.
constexpr TAttributes cFolderAttribute = 0x10;
// Stands for "no attributes stored". It lies above the low byte that GetAttributes keeps, so it
// cannot be mistaken for stored MS-DOS attributes.
constexpr TAttributes cNoAttributes = 0x80000000u;

// An empty archive: its end-of-central-directory record alone.
constexpr unsigned char cEmptyArchive[22] = {'P', 'K', 5, 6};

// An empty text becomes "/", so callers for whom empty means the top of the archive (EntriesBelow,
// the parent in AddFolder) test for that before calling.
std::string WithDelimiter(std::string pText) {
  if (pText.empty() || pText.back() != '/')
    pText += '/';
  return pText;
}

// Entry names are compared and split at "/" alone, so names given by callers with backslashes are
// brought to that form first.
std::string Slashed(std::string pText) {
  std::replace(pText.begin(), pText.end(), '\\', '/');
  return pText;
}

/// The last part of a path ("a/b/c.txt" gives "c.txt"; "a/b/" gives "b").
std::string LastPart(std::string_view pPath) {
  // A lone "/" is kept by the size test; the cut after the last slash then gives an empty name for
  // it.
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  const size_t slash = pPath.rfind('/');
  return std::string(slash == std::string_view::npos ? pPath : pPath.substr(slash + 1));
}

/// What both entry streams share: they are read only, and seek over the
/// size their kind gives.
class TZipEntryStream : public IStream {
public:
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return STG_E_WRITEFAULT; // the content of an entry is read only
  }
  // Works on fPosition alone, which both kinds of stream read from. Only soEnd needs the size:
  // with 100 bytes, an offset of -10 from the end gives position 90. A position beyond the end is
  // accepted.
  int32_t Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) override {
    int64_t size = 0;
    if (pOrigin == TSeekOrigin::soEnd && GetSize(size) != S_OK)
      return STG_E_READFAULT;
    const int64_t base = pOrigin == TSeekOrigin::soBeginning ? 0
                         : pOrigin == TSeekOrigin::soCurrent ? fPosition
                                                             : size;
    // A target before the start fails and leaves fPosition where it was.
    if (base + pOffset < 0)
      return STG_E_READFAULT;
    fPosition = base + pOffset;
    pNewPosition = fPosition;
    return S_OK;
  }

protected:
  int64_t fPosition = 0;
};

/// A stream over bytes held in memory (entries below the limit).
class TMemoryZipStream final : public TZipEntryStream {
public:
  explicit TMemoryZipStream(std::string pData) : fData(std::move(pData)) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    // The position may lie at or beyond the end after a Seek; the count is then 0. With 10 bytes
    // held, position 8 and a request for 4, it is 2, the position moves to 10 and the result is
    // S_FALSE.
    const size_t count =
        fPosition >= static_cast<int64_t>(fData.size())
            ? 0
            : std::min<size_t>(pSize, fData.size() - static_cast<size_t>(fPosition));
    std::memcpy(pBuffer, fData.data() + fPosition, count);
    fPosition += static_cast<int64_t>(count);
    pRead = static_cast<uint32_t>(count);
    return count < pSize ? S_FALSE : S_OK;
  }
  int32_t GetSize(int64_t& pSize) override {
    pSize = static_cast<int64_t>(fData.size());
    return S_OK;
  }

private:
  std::string fData;
};

/// A stream over a temporary file that holds a large entry; the file goes
/// with the stream.
class TFileZipStream final : public TZipEntryStream {
public:
  // Takes over a file that is already fully written: the descriptor is closed and the path removed
  // when the stream goes.
  TFileZipStream(std::string pPath, TFileDescriptor pFile)
      : fPath(std::move(pPath)), fFile(std::move(pFile)) {}
  // Runs before fFile closes its descriptor, which POSIX allows: an open file may lose its name.
  ~TFileZipStream() override { ::unlink(fPath.c_str()); }
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    size_t done = 0;
    // The offset is passed with each read, so fPosition is the one place that holds the position
    // and Seek need not touch the descriptor.
    if (ReadAt(fFile.Get(), static_cast<uint64_t>(fPosition), pBuffer, pSize, done).Failed()) {
      pRead = 0;
      return STG_E_READFAULT;
    }
    fPosition += static_cast<int64_t>(done);
    pRead = static_cast<uint32_t>(done);
    return done < pSize ? S_FALSE : S_OK;
  }
  int32_t GetSize(int64_t& pSize) override {
    struct stat info {};
    if (::fstat(fFile.Get(), &info) != 0)
      return STG_E_READFAULT;
    pSize = info.st_size;
    return S_OK;
  }

private:
  std::string fPath;
  TFileDescriptor fFile;
};

/// Reads an archive that is not this object's (a source of Add).
struct TReadArchive {
  zip* Archive = nullptr;
  // Raising here keeps the destructor from running, so zip_discard never sees a null archive.
  explicit TReadArchive(const std::string& pPath) {
    int error = 0;
    Archive = zip_open(pPath.c_str(), ZIP_RDONLY, &error);
    if (!Archive)
      throw EOSError(fmt::format("The ZIP file \"{}\" cannot be read.", pPath), ERROR_PATH_NOT_FOUND);
  }
  // Closes without writing anything back, which fits an archive opened read-only.
  ~TReadArchive() { zip_discard(Archive); }
};

// Gives the whole decompressed content in memory. The caller keeps pArchive open and unchanged
// during the call; for this object's own archive that means holding fLock.
std::string ReadEntry(zip* pArchive, zip_uint64_t pIndex, const std::string& pArchivePath) {
  zip_stat_t info;
  zip_stat_init(&info);
  // The size decides how large the buffer is, so an entry without a known size is refused rather
  // than read as empty.
  if (zip_stat_index(pArchive, pIndex, 0, &info) != 0 || !(info.valid & ZIP_STAT_SIZE))
    throw EOSError(fmt::format("An entry of \"{}\" cannot be read.", pArchivePath),
                   cZipStreamError);
  std::string data(static_cast<size_t>(info.size), '\0');
  zip_file_t* file = zip_fopen_index(pArchive, pIndex, 0);
  if (!file)
    throw EOSError(fmt::format("\"{}\" in \"{}\": {}", info.name ? info.name : "", pArchivePath,
                               zip_strerror(pArchive)),
                   ERROR_INVALID_DATA);
  // zip_fread gives -1 on an error and a smaller count when the data ends early; the one
  // comparison with the expected size catches both.
  const zip_int64_t read = zip_fread(file, data.data(), data.size());
  const bool whole = read == static_cast<zip_int64_t>(data.size());
  // The text belongs to the open entry, so it is copied before zip_fclose frees it.
  std::string error = whole ? std::string() : zip_file_strerror(file);
  zip_fclose(file);
  if (!whole)
    throw EOSError(fmt::format("\"{}\" in \"{}\": {}", info.name ? info.name : "", pArchivePath,
                               error),
                   ERROR_INVALID_DATA);
  return data;
}

int64_t EntryTime(zip* pArchive, zip_uint64_t pIndex) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(pArchive, pIndex, 0, &info) != 0 || !(info.valid & ZIP_STAT_MTIME))
    return 0;
  return static_cast<int64_t>(info.mtime);
}

/// The entries of pArchive below the folder pInner ("" for all), as
/// (index, name below it).
std::vector<std::pair<zip_uint64_t, std::string>> EntriesBelow(zip* pArchive,
                                                               const std::string& pInner) {
  // The added "/" keeps neighbours apart: "docs" becomes "docs/", which matches "docs/a.txt"
  // (giving "a.txt") but not "docs2/a.txt". An empty folder text matches every name.
  const std::string folder = pInner.empty() ? std::string() : WithDelimiter(pInner);
  std::vector<std::pair<zip_uint64_t, std::string>> below;
  const zip_int64_t count = zip_get_num_entries(pArchive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(pArchive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // The folder's own entry is left out, since its name below itself would be empty; Add writes
    // that entry separately.
    if (name && std::string_view(name).starts_with(folder) && std::string_view(name) != folder)
      below.emplace_back(static_cast<zip_uint64_t>(i), std::string(name).substr(folder.size()));
  }
  return below;
}

} // namespace

/// The name list and what it says of each index.
struct TVellZipFile::TList {
  // Stored names come first, each at its libzip index, then the implied folders. An index below
  // Items may therefore go to libzip; one from Items on has a name here but no entry behind it.
  std::vector<std::string> Names;
  /// The archive's item count: indexes below it are items.
  int64_t Items = 0;
};

// Only keeps the path. The file is opened, or made when missing, by the first call that needs it,
// through Archive().
TVellZipFile::TVellZipFile(std::string pZipPath) : fZipPath(std::move(pZipPath)) {}

namespace {
std::string PathArgument(const std::vector<std::any>& pArguments) {
  // Only the first argument is looked at. The pointer form of any_cast gives null for another type
  // instead of throwing, so the two accepted string types can be tried in turn.
  if (pArguments.empty() || !pArguments.front().has_value())
    throw EArgumentException("TVellZipFile is made with the archive's path");
  if (const auto* path = std::any_cast<std::string>(&pArguments.front()))
    return *path;
  if (const auto* path = std::any_cast<const char*>(&pArguments.front()))
    return *path;
  throw EArgumentException("TVellZipFile is made with the archive's path as a string");
}
} // namespace

TVellZipFile::TVellZipFile(const std::vector<std::any>& pArguments)
    : fZipPath(PathArgument(pArguments)) {}

TVellZipFile::~TVellZipFile() {
  Dispose();
}

void TVellZipFile::Dispose() {
  // The exclusive lock waits for readers that still use the archive. The object stays usable: the
  // next call finds fArchive null and opens the file again.
  std::unique_lock lock(fLock);
  fList.reset();
  if (fArchive) {
    zip_discard(fArchive); // every change was written when it was made
    fArchive = nullptr;
  }
}

// Opens the archive on first use. The pointer is only sure to stay valid while fLock is held, and
// the lock is released on return, so other methods go through ReadLock or WriteLock, which check
// it again under their own lock.
zip* TVellZipFile::Archive() {
  {
    std::shared_lock lock(fLock);
    if (fArchive)
      return fArchive;
  }
  std::unique_lock lock(fLock);
  // Another thread may have opened the archive between the release of the shared lock and this
  // one; without a second look it would be opened twice and one handle lost.
  if (fArchive)
    return fArchive;
  struct stat status {};
  if (::stat(fZipPath.c_str(), &status) != 0) {
    if (errno != ENOENT)
      throw EOSError(fmt::format("The ZIP file \"{}\" cannot be read.", fZipPath), cZipStreamError);
    // A missing archive is made, empty.
    std::ofstream created(fZipPath, std::ios::binary);
    // The signature is followed by zeros, so the record states no entries, and libzip can open the
    // file like any other archive.
    created.write(reinterpret_cast<const char*>(cEmptyArchive), sizeof cEmptyArchive);
    // The flush brings a failed write to light here, before zip_open would report a cut file as an
    // invalid archive.
    if (!created.flush())
      throw EOSError(fmt::format("The ZIP file \"{}\" cannot be created.", fZipPath),
                     cZipStreamError);
  } else if (S_ISDIR(status.st_mode)) {
    throw EOSError(fmt::format("\"{}\" is a folder, no ZIP file.", fZipPath), cInvalidZipFile);
  }
  int error = 0;
  fArchive = zip_open(fZipPath.c_str(), ZIP_RDONLY, &error);
  if (!fArchive) {
    // No archive handle exists after a failed open, so the text is made from the error code alone,
    // and copied before zip_error_fini releases it.
    zip_error_t text;
    zip_error_init_with_code(&text, error);
    const std::string reason = zip_error_strerror(&text);
    zip_error_fini(&text);
    // A failure to open or read the file is told apart from content that is no archive, so callers
    // can tell the two by the error code.
    throw EOSError(fmt::format("\"{}\" is no valid ZIP file: {}", fZipPath, reason),
                   error == ZIP_ER_READ || error == ZIP_ER_OPEN ? cZipStreamError
                                                                : cInvalidZipFile);
  }
  return fArchive;
}

// Gives the open archive together with the shared lock that keeps it open; the pointer must not be
// used after the lock is gone. The caller must not hold fLock, because Archive() takes it and a
// shared_mutex cannot be locked twice by one thread.
std::shared_lock<std::shared_mutex> TVellZipFile::ReadLock(zip*& pArchive) {
  // A change on another thread may drop the archive between its opening
  // and the lock: then it is opened again.
  for (;;) {
    zip* archive = Archive();
    std::shared_lock lock(fLock);
    if (fArchive == archive) {
      pArchive = archive;
      return lock;
    }
  }
}

// Returns with fLock held exclusively and fArchive open. Methods that also need List() call it
// first, since List() takes the same lock.
std::unique_lock<std::shared_mutex> TVellZipFile::WriteLock() {
  for (;;) {
    Archive();
    std::unique_lock lock(fLock);
    if (fArchive)
      return lock;
  }
}

// Callers get a shared snapshot: when Changed() drops fList, a list already handed out stays
// intact for whoever still walks it.
std::shared_ptr<const TVellZipFile::TList> TVellZipFile::List() {
  zip* archive = nullptr;
  std::shared_lock lock = ReadLock(archive);
  if (fList)
    return fList;
  auto list = std::make_shared<TList>();
  list->Items = zip_get_num_entries(archive, 0);
  // Filled with all stored names before any folder is derived, so a folder entry stored after its
  // files is not listed a second time as implied.
  std::set<std::string> known;
  for (int64_t i = 0; i < list->Items; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    list->Names.emplace_back(name ? name : "");
    known.insert(list->Names.back());
  }
  for (int64_t i = 0; i < list->Items; ++i) {
    const std::string name = list->Names[static_cast<size_t>(i)]; // the list grows below
    // Each slash that is not the last character ends a parent folder: "a/b/c.txt" gives "a/" and
    // "a/b/", while the stored folder "a/b/" gives only "a/".
    for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1)) {
      std::string folder = name.substr(0, slash + 1);
      if (known.insert(folder).second)
        list->Names.push_back(std::move(folder));
    }
  }
  // A shared lock cannot be raised to an exclusive one; asking for the exclusive lock while still
  // holding this one would block forever.
  lock.unlock();
  // Published once; a list another thread built first is as good.
  std::unique_lock write(fLock);
  // The archive may have been changed while no lock was held. A list of the former archive is then
  // returned to this caller but not kept for later ones.
  if (!fList && fArchive == archive)
    fList = list;
  return list;
}

// Must be called with fLock held exclusively, after a successful Commit. The open handle still
// belongs to the file that the rename replaced, so it and the list are dropped, and the next use
// opens the new archive.
void TVellZipFile::Changed() {
  fList.reset();
  if (fArchive) {
    zip_discard(fArchive);
    fArchive = nullptr;
  }
}

// An index outside the list raises std::out_of_range; a negative one turns into a huge value and
// is caught the same way.
std::string TVellZipFile::GetFileName(int pIndex) {
  return List()->Names.at(static_cast<size_t>(pIndex));
}

std::string TVellZipFile::GetFileComment(int pIndex) {
  const auto list = List();
  if (pIndex < 0 || pIndex >= list->Items)
    return {};
  zip* archive = nullptr;
  std::shared_lock lock = ReadLock(archive);
  zip_uint32_t length = 0;
  const char* comment =
      zip_file_get_comment(archive, static_cast<zip_uint64_t>(pIndex), &length, ZIP_FL_ENC_GUESS);
  // The comment is memory of the archive, so the copy is made while the shared lock is still held.
  return comment ? std::string(comment, length) : std::string();
}

std::vector<std::string> TVellZipFile::GetFileNames() {
  return List()->Names;
}

TAttributes TVellZipFile::GetAttributes(int pIndex) {
  const auto list = List();
  if (pIndex >= list->Items)
    return cFolderAttribute;
  zip* archive = nullptr;
  std::shared_lock lock = ReadLock(archive);
  zip_uint8_t system = 0;
  zip_uint32_t stored = 0;
  zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(pIndex), 0, &system, &stored);
  // The MS-DOS attributes are the low byte whatever system wrote the entry.
  TAttributes attributes = stored == 0xFFFFFFFFu ? cNoAttributes : (stored & 0xFF);
  // The name decides as well as the stored bits, since an entry may end with "/" without carrying
  // the folder bit.
  if (list->Names.at(static_cast<size_t>(pIndex)).ends_with('/'))
    attributes |= cFolderAttribute;
  return attributes;
}

TVellFileTime TVellZipFile::GetLastModified(int pIndex) {
  const auto list = List();
  zip* archive = nullptr;
  std::shared_lock lock = ReadLock(archive);
  int64_t seconds = 0;
  if (pIndex < list->Items) {
    seconds = EntryTime(archive, static_cast<zip_uint64_t>(pIndex));
  } else {
    // An implied folder has no time of its own, so it takes the newest time of the stored entries
    // below it; it stays 0 when none of them has one.
    const std::string& folder = list->Names.at(static_cast<size_t>(pIndex));
    for (int64_t i = 0; i < list->Items; ++i)
      if (list->Names[static_cast<size_t>(i)].starts_with(folder))
        seconds = std::max(seconds, EntryTime(archive, static_cast<zip_uint64_t>(i)));
  }
  // Turns seconds since 1970 into ticks of 100 ns since 1601: the sum moves the start by
  // 11644473600 seconds and the factor makes ticks. One second after the start of 1970 gives
  // 116444736010000000.
  return seconds == 0 ? TVellFileTime()
                      : TVellFileTime((seconds + 11644473600LL) * 10000000);
}

// The result outlives the lock, so only its numbers may be used, not its name pointer. An info
// without an entry behind it has no valid flags, which GetSize and GetCompressedSize turn into 0.
zip_stat_t TVellZipFile::Stat(int pIndex) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (pIndex < 0 || pIndex >= List()->Items)
    return info; // an implied folder: nothing stored
  zip* archive = nullptr;
  std::shared_lock lock = ReadLock(archive);
  zip_stat_index(archive, static_cast<zip_uint64_t>(pIndex), 0, &info);
  return info;
}

int64_t TVellZipFile::GetSize(int pIndex) {
  const zip_stat_t info = Stat(pIndex);
  return (info.valid & ZIP_STAT_SIZE) ? static_cast<int64_t>(info.size) : 0;
}

int64_t TVellZipFile::GetCompressedSize(int pIndex) {
  const zip_stat_t info = Stat(pIndex);
  return (info.valid & ZIP_STAT_COMP_SIZE) ? static_cast<int64_t>(info.comp_size) : 0;
}

bool TVellZipFile::IsFolder(int pIndex) {
  return (GetAttributes(pIndex) & cFolderAttribute) != 0;
}

// A stored name is answered by its attributes. Every other name gives true, which covers implied
// folders, so a true answer does not prove that the name is in the archive.
bool TVellZipFile::IsFolder(const std::string& pName) {
  const auto list = List();
  for (int64_t i = 0; i < list->Items; ++i)
    if (list->Names[static_cast<size_t>(i)] == pName)
      return IsFolder(static_cast<int>(i));
  return true;
}

// Uses fArchive without locking: the caller holds fLock with the archive open, as GetStream does
// through WriteLock.
std::string TVellZipFile::ReadItem(int64_t pIndex) {
  return ReadEntry(fArchive, static_cast<zip_uint64_t>(pIndex), fZipPath);
}

std::shared_ptr<IStream> TVellZipFile::GetStream(const std::string& pName) {
  const auto list = List();
  // The entry of exactly this name first: an archive may hold "a.txt" and
  // "A.txt" side by side, and each must give its own content; a name in
  // another letter case only when no entry has this one.
  int64_t found = -1;
  int64_t other = -1;
  for (int64_t i = 0; i < list->Items && found < 0; ++i) {
    const std::string& name = list->Names[static_cast<size_t>(i)];
    if (name.ends_with('/'))
      continue;
    // An empty name asks for the first entry that is not a folder. An exact match ends the loop,
    // whereas a match in another letter case is only remembered, the first one winning.
    if (pName.empty() || name == pName)
      found = i;
    else if (other < 0 && SameText(name, pName))
      other = i;
  }
  if (found < 0)
    found = other;
  if (found < 0)
    throw EOSError(fmt::format("The ZIP file \"{}\" holds no file \"{}\".", fZipPath, pName),
                   ERROR_PATH_NOT_FOUND);
  const int64_t size = GetSize(static_cast<int>(found));
  std::unique_lock lock = WriteLock();
  if (!fArchive)
    throw EOSError(fmt::format("The ZIP file \"{}\" changed while it was read.", fZipPath),
                   cZipStreamError);
  std::string data = ReadItem(found);
  // Content below the limit stays in memory; from the limit on it goes to a temporary file, and
  // the buffer is released when this method returns.
  if (size < cStreamInMemoryLimit)
    return std::make_shared<TMemoryZipStream>(std::move(data));
  const std::string name = list->Names[static_cast<size_t>(found)];
  // The temporary file gets the entry's extension. A dot followed by a later "/" belongs to a
  // folder: "docs/a.txt" gives "txt", "v1.2/readme" gives none.
  const size_t dot = name.rfind('.');
  const std::string path = TTemporaryFiles::Get(
      dot == std::string::npos || name.find('/', dot) != std::string::npos ? std::string_view()
                                                                           : std::string_view(name).substr(dot + 1));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush())
      throw EOSError(fmt::format("The temporary file \"{}\" cannot be written.", path),
                     cZipStreamError);
  }
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsValid())
    throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), path);
  return std::make_shared<TFileZipStream>(path, std::move(file));
}

// A source is looked for on disk first, then as an entry of this archive, then as one of another
// archive. Everything is collected in one writer and becomes final in a single Commit, so an error
// on the way leaves the archive as it was.
void TVellZipFile::Add(const std::string& pSource, const std::string& pName) {
  std::string source = pSource;
  while (source.size() > 1 && source.back() == '/')
    source.pop_back();
  const std::string entry = pName.empty() ? LastPart(source) : Slashed(pName);
  struct stat status {};
  const bool onDisk = ::stat(source.c_str(), &status) == 0;
  // The "/" makes sure that only paths below the archive match: for "/d/a.zip", the source
  // "/d/a.zip/docs/r.txt" gives the inner name "docs/r.txt".
  const std::string ownPrefix = fZipPath + "/";
  const bool inThis = !onDisk && source.starts_with(ownPrefix);
  std::string container;
  std::string inner;
  if (inThis) {
    inner = source.substr(ownPrefix.size());
  } else if (!onDisk && IsZipFilePath(source)) {
    container = GetZipContainerPath(source);
    // Skips the container and its separator: for the container "/d/b.zip" (8 characters) the name
    // starts at 9. The minimum keeps substr within range when the source is the container itself.
    inner = source.substr(std::min(source.size(), container.size() + 1));
  } else if (!onDisk) {
    throw EOSError(fmt::format("\"{}\" is no file, folder or entry of a ZIP file.", pSource),
                   ERROR_PATH_NOT_FOUND);
  }
  // Held until Changed() is done, so no reader is using the old handle when it is discarded, and
  // fArchive stays open while entries are copied from it.
  std::unique_lock lock = WriteLock();
  TZipArchiveWriter writer(fZipPath);
  // An entry of an archive: its content, or a folder with what lies below.
  const auto addFromArchive = [&](zip* pArchive, const std::string& pArchivePath) {
    const zip_int64_t index = zip_name_locate(pArchive, inner.c_str(), 0);
    const std::vector<std::pair<zip_uint64_t, std::string>> below = EntriesBelow(pArchive, inner);
    if (index >= 0 && !inner.ends_with('/')) {
      writer.AddData(entry, ReadEntry(pArchive, static_cast<zip_uint64_t>(index), pArchivePath),
                     EntryTime(pArchive, static_cast<zip_uint64_t>(index)), true);
      return;
    }
    // A folder may exist only through the names below it, so it is missing only when there are
    // neither such names nor an entry of its own.
    if (below.empty() && zip_name_locate(pArchive, WithDelimiter(inner).c_str(), 0) < 0)
      throw EOSError(fmt::format("\"{}\" holds no entry \"{}\".", pArchivePath, inner),
                     ERROR_PATH_NOT_FOUND);
    writer.AddFolder(WithDelimiter(entry));
    for (const auto& [item, name] : below) {
      if (name.ends_with('/'))
        writer.AddFolder(WithDelimiter(entry) + name);
      else
        writer.AddData(WithDelimiter(entry) + name, ReadEntry(pArchive, item, pArchivePath),
                       EntryTime(pArchive, item), true);
    }
  };
  if (inThis) {
    // The entries are listed and read from the handle opened before, not from the writer, so
    // copying a folder into itself does not pick up its own new entries.
    addFromArchive(fArchive, fZipPath);
  } else if (!container.empty()) {
    // Closed at the end of this branch, before Commit, so nothing given to the writer may point
    // into it; AddData takes the content by value.
    TReadArchive other(container);
    addFromArchive(other.Archive, container);
  } else if (S_ISDIR(status.st_mode)) {
    // The mask drops the file type and keeps the permission bits: 040755 becomes 0755.
    writer.AddFolder(WithDelimiter(entry), status.st_mode & 07777);
    for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::none);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), source).string();
      const std::string name = WithDelimiter(entry) + relative;
      // Asked before is_directory(), which follows links and would take a link to a folder for the
      // folder itself.
      if (it->is_symlink()) {
        writer.AddLink(name, fs::read_symlink(it->path()).string(), 0, true);
        it.disable_recursion_pending();
      } else if (it->is_directory()) {
        writer.AddFolder(WithDelimiter(name));
      } else {
        writer.AddFile(it->path().string(), name, true);
      }
    }
  } else {
    writer.AddFile(source, entry, true);
  }
  // A watched add stops when its transfer asks to (between the pieces of a
  // large file too); the archive then stays as it was.
  const TContentTransfer::TMoved transfer = TContentTransfer::Current();
  // Asks the transfer with 0 bytes, so nothing is counted as moved; false from it means stop.
  // Without a transfer the add cannot be cancelled. After a cancel Changed() is not reached, and
  // the open archive and its list remain right.
  if (!writer.Commit([&transfer] { return transfer && !transfer(0); }))
    throw EOSError("Operation cancelled.", ERROR_CANCELLED);
  Changed();
}

void TVellZipFile::AddFolder(const std::string& pName, const std::string& pParent) {
  std::string path = Slashed((pParent.empty() ? std::string() : WithDelimiter(pParent)) +
                             WithDelimiter(pName));
  std::unique_lock lock = WriteLock();
  TZipArchiveWriter writer(fZipPath);
  std::string prefix;
  for (size_t start = 0; start < path.size();) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash - start);
    start = slash == std::string::npos ? path.size() : slash + 1;
    // Doubled or leading slashes leave empty parts. "/a//b/" therefore adds just "a/" and "a/b/",
    // parents before children.
    if (part.empty())
      continue;
    prefix += part + "/";
    writer.AddFolder(prefix); // an existing entry of the name stays
  }
  // With no cancel function Commit either finishes or raises, so its result needs no check.
  writer.Commit({});
  Changed();
}

void TVellZipFile::Delete(const std::string& pPrefix) {
  const auto list = List();
  std::unique_lock lock = WriteLock();
  TZipArchiveWriter writer(fZipPath);
  // Only stored entries can be taken out; an implied folder leaves the list by itself once nothing
  // below it is left. The prefix is compared as plain text, so a folder is given with its "/":
  // "docs/" does not touch "docs2/a.txt".
  for (int64_t i = 0; i < list->Items; ++i)
    if (list->Names[static_cast<size_t>(i)].starts_with(pPrefix))
      writer.DeleteEntry(list->Names[static_cast<size_t>(i)]);
  writer.Commit({});
  Changed();
}

void TVellZipFile::Rename(const std::string& pOldName, const std::string& pNewName) {
  const auto list = List();
  std::string old = Slashed(pOldName);
  std::string trimmed = old;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  // The new name replaces only the last part and the parent stays: "a/b/" renamed to "c" gives
  // "a/c".
  std::string target = (slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1)) +
                       Slashed(pNewName);
  while (target.size() > 1 && target.back() == '/')
    target.pop_back();
  // Trailing slashes of the new name were cut above, so a folder gets exactly one here and a file
  // none.
  if (old.ends_with('/'))
    target += '/';
  std::unique_lock lock = WriteLock();
  TZipArchiveWriter writer(fZipPath);
  for (int64_t i = 0; i < list->Items; ++i) {
    const std::string& name = list->Names[static_cast<size_t>(i)];
    // A folder is renamed through every stored entry that begins with its name: with "a/b/"
    // becoming "a/c/", "a/b/x.txt" turns into "a/c/x.txt".
    if (name.starts_with(old))
      writer.RenameEntry(name, target + name.substr(old.size()));
  }
  writer.Commit({});
  Changed();
}

void TVellZipFile::ExtractFiles(const std::string& pFolder, const std::string& pMask) {
  // ExtractZip opens the archive by its path. The lock keeps changes through this object out
  // meanwhile, and taking it has already made a missing archive.
  std::unique_lock lock = WriteLock();
  TZipExtractOptions options;
  const std::string mask = pMask.empty() ? std::string("*") : Slashed(pMask);
  options.Include = [&mask](std::string_view pName) {
    const std::string name(pName);
    return ::fnmatch(mask.c_str(), name.c_str(), 0) == 0 ||
           ::fnmatch(mask.c_str(), LastPart(name).c_str(), 0) == 0;
  };
  const TZipExtractResult result = ExtractZip(fZipPath, pFolder, options);
  // ExtractZip collects its failures; only the first is raised here, and files already written
  // stay in the folder. No Ask is set, so a name already taken counts as a failure.
  if (!result.Failed.empty())
    throw EOSError(fmt::format("\"{}\" of \"{}\": {}", result.Failed.front().first, fZipPath,
                               result.Failed.front().second),
                   result.FirstErrorCode);
}

void RegisterZipFileServices(TVellGlobalContainer& pContainer) {
  pContainer.RegisterType<IVellZipFile, TVellZipFile>();
}

} // namespace norvane
