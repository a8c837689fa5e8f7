// ZIP archives of the file operations (libzip): reading the entries of an
// archive with its implied folders, extracting them below a folder, and the
// writer that a ZIP run adds its items through.
//
// Nothing here changes an archive in place: the writer builds the new
// archive in a temporary file in the archive's own folder, flushes it, and
// only then renames it over the old one, so a cancel, a crash or a full disk
// leaves the old archive as it was. Reading never creates a file.
// Extraction refuses every entry whose target would lie outside its folder.
// Not thread-safe: one object, one thread (the ZIP run drives its writer
// from one thread).
//
// This folder builds without Qt (its own library, norvane_zip), so
// that code which links no Qt, such as the fuzz targets, can read archives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace norvane {

/// One entry as the archive lists it, or a folder the names imply.
struct TZipEntry {
  /// With "/" separators; a folder ends with "/".
  std::string Name;
  bool Folder = false;
  /// Not stored: a folder only named by the paths below it.
  bool Implied = false;
  int64_t Size = 0;
  /// Seconds since 1970 (UTC); 0 when unknown.
  int64_t ModificationTime = 0;
};

/// The entries of an existing archive. Raises EOSError ERROR_FILE_NOT_FOUND
/// for a missing file (nothing is created), 13 (ERROR_INVALID_DATA) for a
/// file that is no archive. Stored entries in their order, then the implied
/// folders in the order their first entry met them ("docs/sub/r.txt" gives
/// "docs/", then "docs/sub/"). Blocking.
std::vector<TZipEntry> ListZipEntries(const std::string& pArchive);

/// The entry of that exact name (case-sensitive), else the first whose name
/// equals it without regard to case; -1 when none. A folder name may be given
/// with or without its trailing "/". Pure.
int FindZipEntry(const std::vector<TZipEntry>& pEntries, std::string_view pName);

/// The result of an extraction: the entries written and those refused or
/// failed, each with its reason.
struct TZipExtractResult {
  std::vector<std::string> Written;
  std::vector<std::pair<std::string, std::string>> Failed;
  /// The error code of the first failure (ERROR_INVALID_NAME for a refused
  /// name); 0 when none failed.
  uint32_t FirstErrorCode = 0;
  /// The extraction stopped at a cancel; the entries after it are untouched.
  bool Cancelled = false;
};

/// The answer for one entry whose name is taken.
enum class TZipEntryAction : uint8_t { zaReplace, zaSkip, zaRename, zaFail };
struct TZipEntryAnswer {
  TZipEntryAction Action = TZipEntryAction::zaFail;
  /// The name the entry takes in its folder instead (zaRename).
  std::string NewName;
};
/// Asked for an entry whose name is taken by a file or link: the path it
/// would take, the entry's size and last-write time (FILETIME ticks). May
/// raise (a cancel): the extraction stops there.
using TZipCollisionQuestion = std::function<TZipEntryAnswer(
    const std::string& pTarget, uint64_t pEntrySize, int64_t pEntryLastWrite)>;

/// How ExtractZip treats what the plain extraction refuses or leaves out.
struct TZipExtractOptions {
  /// Polled between entries; true stops the extraction (Cancelled).
  std::function<bool()> Cancelled;
  /// Settles a taken name; without it such an entry fails.
  TZipCollisionQuestion Ask;
  /// Link entries are made as links instead of refused. Safe because a
  /// folder on an entry's way is never entered through a link, so a link
  /// made from the archive never carries a later entry outside the folder.
  bool RestoreLinks = false;
  /// Files get the entry's permission bits and modification time.
  bool RestoreModesAndTimes = false;
  /// Only the entries whose stored name it accepts are extracted; empty:
  /// every entry.
  std::function<bool(std::string_view pName)> Include;
};

/// Writes every entry below pFolder (created as needed), never replacing an
/// existing file unless pOptions.Ask says so. An entry whose normalised
/// name is absolute, holds ".." that climbs out, or is stored as a symbolic
/// link (unless RestoreLinks), is refused and nothing of it is written. A
/// wrong CRC fails the entry (EOSError 13 in its text) and its partial file
/// is removed. Raises EOSError as ListZipEntries for the archive itself.
/// Blocking.
TZipExtractResult ExtractZip(const std::string& pArchive, const std::string& pFolder,
                             const TZipExtractOptions& pOptions = {});

/// The outcome of one item packed by AddToZipArchive.
struct TZipOutcome {
  uint32_t ErrorCode = 0;
  std::string ErrorText;
  bool Failed() const noexcept { return ErrorCode != 0; }
};

/// Adds each of pItems (absolute paths) to the archive pArchive under its
/// own name, folders with everything below them (links stored as links,
/// never followed), through a TZipArchiveWriter. An entry name already in
/// the archive fails its item with ERROR_ALREADY_EXISTS unless pReplace;
/// an item is added whole or not at all. After the commit every entry added
/// is read back and compared (size and CRC-32 of the decompressed data) with
/// its source; an item counts as done only then. One outcome per item, in
/// order (ERROR_CANCELLED for all when pCancelled stopped the write). Raises
/// EOSError when the archive cannot be opened, written or read back; a
/// missing folder of the archive raises EVistrelError 1013.
std::vector<TZipOutcome> AddToZipArchive(const std::string& pArchive,
                                         const std::vector<std::string>& pItems, bool pReplace,
                                         const std::function<bool()>& pCancelled);

/// Adds files to a new or existing archive and makes the result final at
/// once in Commit. Until Commit, the archive on disk is untouched.
class TZipArchiveWriter {
public:
  /// Opens pArchive for appending when it exists (EOSError when it is no
  /// archive or cannot be read: nothing is written then), else prepares a
  /// new one. The temporary file lives in the archive's folder.
  explicit TZipArchiveWriter(std::string pArchive);
  ~TZipArchiveWriter();
  TZipArchiveWriter(const TZipArchiveWriter&) = delete;
  TZipArchiveWriter& operator=(const TZipArchiveWriter&) = delete;

  const std::string& FileName() const { return fArchive; }
  /// The file the new archive is written to until Commit (beside the
  /// archive; a short name whatever the archive's, so every name can be an
  /// archive's).
  const std::string& TemporaryName() const { return fTemporary; }
  /// The archive existed before.
  bool Appending() const { return fAppending; }
  /// Whether an entry of exactly that name is in the archive being built
  /// (old entries and those added by this writer).
  bool Contains(std::string_view pName) const;
  /// The modification time of that entry (seconds since 1970), 0 if unknown.
  int64_t EntryTime(std::string_view pName) const;

  /// Adds the file pPath as pName (its time kept); an existing entry of that
  /// name is replaced only when pReplace is set, else EOSError
  /// ERROR_FILE_EXISTS. Anything but a regular file (a link above all, whose
  /// content would be what it points to) raises EOSError
  /// ERROR_NOT_SUPPORTED: links go in through AddLink. The old content stays
  /// readable until Commit. Under a TContentTransfer of the calling thread
  /// the file's bytes are told to it as Commit writes them, and a transfer
  /// that asks to stop cancels the Commit; the transfer must outlive it.
  void AddFile(const std::string& pPath, std::string_view pName, bool pReplace);
  /// Adds a folder entry ("name/", external attributes with the folder bit),
  /// with the permission bits pMode.
  void AddFolder(std::string_view pName, uint32_t pMode = 0755);
  /// Adds a symbolic link entry whose content is the link's text; an
  /// existing entry of that name is replaced only when pReplace is set.
  void AddLink(std::string_view pName, const std::string& pText, int64_t pModificationTime,
               bool pReplace);
  /// Gives an existing entry a new name; EOSError when the new name is taken.
  void RenameEntry(std::string_view pOldName, std::string_view pNewName);
  /// Adds pData as the file pName (modification time pModificationTime,
  /// seconds since 1970; the archive attribute set); an existing entry of
  /// that name is replaced only when pReplace is set, else EOSError
  /// ERROR_FILE_EXISTS.
  void AddData(std::string_view pName, std::string pData, int64_t pModificationTime, bool pReplace);
  /// Takes the entry of exactly that name out; EOSError ERROR_FILE_NOT_FOUND
  /// when there is none.
  void DeleteEntry(std::string_view pName);

  /// Writes the new archive, flushes it and renames it over the old one.
  /// pCancelled is polled while writing: true discards everything, the old
  /// archive stays byte for byte and no new file is left (returns false).
  /// Raises EOSError when the write fails (the old archive stays). True when
  /// the archive is final. Blocking.
  bool Commit(const std::function<bool()>& pCancelled);
  /// Drops every change; the old archive stays.
  void Discard();

private:
  /// Adds pData as an entry with the external attributes pAttributes.
  void AddBuffer(std::string_view pName, std::string_view pData, int64_t pModificationTime,
                 bool pReplace, uint32_t pAttributes);

  std::string fArchive;
  std::string fTemporary;
  zip* fZip = nullptr;
  bool fAppending = false;
};

} // namespace norvane
