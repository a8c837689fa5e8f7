// One ZIP file seen as a folder (IVellZipFile): its entries and the folders
// their names imply, each entry's attributes, sizes, time and content as a
// stream, and its changes - adding files and folders from disk, from this
// archive or from another one, deleting by prefix, renaming, extracting -
// each written through TZipArchiveWriter, so a failed change leaves the file
// as it was. The program's one implementation is registered in the global
// container (RegisterZipFileServices) and made with the archive's path.
#pragma once

#include "concurrency/Interfaces.h"
#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/Streams.h"
#include "platform/Guid.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_stat;

namespace norvane {

class TVellGlobalContainer;

/// A ZIP file as a folder. Entry names use "/" and a folder's ends with "/".
/// The name list holds the archive's items in archive order, then the
/// folders their names imply that are not items themselves, in the order
/// met: an index at or past the item count is such a folder. Thread-safe.
class IVellZipFile : public IDisposable {
public:
  static constexpr TGuid IID{"{FEEAF071-E4C2-441B-B34A-9DEF1C464534}"};
  /// The item's stored name, or an implied folder's name from the list.
  virtual std::string GetFileName(int pIndex) = 0;
  /// The item's comment; empty for an implied folder.
  virtual std::string GetFileComment(int pIndex) = 0;
  virtual std::vector<std::string> GetFileNames() = 0;
  /// The stored MS-DOS attribute bits (0x80000000 when none are stored),
  /// with 0x10 for a folder; an implied folder has exactly 0x10.
  virtual TAttributes GetAttributes(int pIndex) = 0;
  /// The item's time; for an implied folder the latest time of the items
  /// below it.
  virtual TVellFileTime GetLastModified(int pIndex) = 0;
  /// Uncompressed and compressed sizes; 0 for an implied folder.
  virtual int64_t GetSize(int pIndex) = 0;
  virtual int64_t GetCompressedSize(int pIndex) = 0;
  virtual bool IsFolder(int pIndex) = 0;
  /// True for a name no item has (an implied folder), else IsFolder of it.
  virtual bool IsFolder(const std::string& pName) = 0;
  /// The content of the file entry named pName (exactly, else in any letter
  /// case; empty: the first file), in memory below 100 MiB, else in a
  /// temporary file.
  /// EOSError ERROR_PATH_NOT_FOUND when there is no such file.
  virtual std::shared_ptr<IStream> GetStream(const std::string& pName) = 0;
  /// Adds pSource under pName (empty: the source's own name): a file or a
  /// folder with everything below it, from disk, from this archive
  /// ("<archive>/<inner>") or from another ZIP file ("<other.zip>/<inner>").
  /// An entry of a name that exists is replaced. EOSError
  /// ERROR_PATH_NOT_FOUND for a source that is none of these. Under a
  /// TContentTransfer of the calling thread the bytes of files from disk
  /// are told to it as they are written, and a transfer that asks to stop
  /// cancels the add: EOSError ERROR_CANCELLED, the archive as it was.
  virtual void Add(const std::string& pSource, const std::string& pName) = 0;
  /// Adds the folder entries of pParent/pName that are missing.
  virtual void AddFolder(const std::string& pName, const std::string& pParent) = 0;
  /// Takes out every item whose name starts with pPrefix (letter case
  /// counts).
  virtual void Delete(const std::string& pPrefix) = 0;
  /// Renames the entry or folder pOldName (with what lies below it) to
  /// pNewName in the same folder.
  virtual void Rename(const std::string& pOldName, const std::string& pNewName) = 0;
  /// Extracts the entries whose names (or file names) match pMask ("*",
  /// "docs/*.txt") below pFolder, with their paths, never outside it.
  virtual void ExtractFiles(const std::string& pFolder, const std::string& pMask) = 0;
};

/// The implementation over libzip. Created with the archive's path; nothing
/// is opened until it is needed, and a missing archive is then created
/// empty. The open archive is kept for reading and dropped after each
/// change.
class TVellZipFile final : public IVellZipFile {
public:
  /// Entries of this size or more are served from a temporary file.
  static constexpr int64_t cStreamInMemoryLimit = 100 * 1024 * 1024;

  explicit TVellZipFile(std::string pZipPath);
  /// As the container makes it: the path is the first argument (a
  /// std::string). Raises EArgumentException without one.
  explicit TVellZipFile(const std::vector<std::any>& pArguments);
  ~TVellZipFile() override;

  const std::string& GetZipPath() const noexcept { return fZipPath; }

  void Dispose() override;
  std::string GetFileName(int pIndex) override;
  std::string GetFileComment(int pIndex) override;
  std::vector<std::string> GetFileNames() override;
  TAttributes GetAttributes(int pIndex) override;
  TVellFileTime GetLastModified(int pIndex) override;
  int64_t GetSize(int pIndex) override;
  int64_t GetCompressedSize(int pIndex) override;
  bool IsFolder(int pIndex) override;
  bool IsFolder(const std::string& pName) override;
  std::shared_ptr<IStream> GetStream(const std::string& pName) override;
  void Add(const std::string& pSource, const std::string& pName) override;
  void AddFolder(const std::string& pName, const std::string& pParent) override;
  void Delete(const std::string& pPrefix) override;
  void Rename(const std::string& pOldName, const std::string& pNewName) override;
  void ExtractFiles(const std::string& pFolder, const std::string& pMask) override;

private:
  struct TList;
  /// The open archive, opened (or created) under the exclusive lock when
  /// there is none. Call with neither lock held.
  zip* Archive();
  /// The shared lock with the open archive in pArchive, which stays open
  /// while the lock is held. Call with neither lock held.
  std::shared_lock<std::shared_mutex> ReadLock(zip*& pArchive);
  /// The exclusive lock with an open archive. Call with neither lock held.
  std::unique_lock<std::shared_mutex> WriteLock();
  /// The cached list, built when there is none.
  std::shared_ptr<const TList> List();
  /// Drops the list and the open archive after a change. Exclusive lock held.
  void Changed();
  /// The content of the item pIndex. Exclusive lock held.
  std::string ReadItem(int64_t pIndex);
  /// What the archive stores of the item pIndex (nothing valid for an
  /// implied folder). Call with neither lock held.
  struct zip_stat Stat(int pIndex);

  const std::string fZipPath;
  std::shared_mutex fLock;
  zip* fArchive = nullptr;            // Guarded by fLock.
  std::shared_ptr<const TList> fList; // Guarded by fLock.
};

/// Registers TVellZipFile as IVellZipFile, made with the archive's path as
/// the first resolve argument (a std::string).
void RegisterZipFileServices(TVellGlobalContainer& pContainer);

} // namespace norvane
