// Temporary files and folders: names handed out for process starts, downloads,
// exports, mail attachments and remote items, and the guarantee that they go
// away: registered names are deleted when the program ends (TTemporaryFiles::
// Finalize, which the program calls at exit) and a crashed run's names at the
// next start; a TTemporaryFile deletes its file when its last reference goes.
//
// Every name lies in a private folder of the user (platform/TemporaryFolders.h:
// mode 0700, verified to be ours and no link) and is created in the same step
// that picks it (O_EXCL), so two threads or processes never get the same name
// and nobody else can plant a file or link under it. File and folder names
// start with "vell_" so that they can be recognised.
#pragma once

#include "concurrency/Core.h"
#include "foundation/FileTypeMasks.h"
#include "foundation/Streams.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "platform/TemporaryFolders.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The prefix of every temporary file and folder name.
inline constexpr std::string_view cTemporaryFilePrefix = "vell_";

enum class TTemporaryFilesOption : uint8_t {
  /// Not deleted at program end, but at the next start of the program.
  DeleteOnRestart = 0,
  /// The file is to be executed: it goes into the application-data folder
  /// (the temporary folder may be mounted noexec).
  ForExecution = 1,
};

std::string_view EnumTypeName(TTemporaryFilesOption);
std::string_view EnumIdentifier(TTemporaryFilesOption pValue);

/// A set of TTemporaryFilesOption (bit 0 DeleteOnRestart, bit 1 ForExecution).
class TTemporaryFilesOptions {
public:
  constexpr TTemporaryFilesOptions() = default;
  constexpr TTemporaryFilesOptions(TTemporaryFilesOption pOption) : fBits(Bit(pOption)) {}
  constexpr TTemporaryFilesOptions(std::initializer_list<TTemporaryFilesOption> pOptions) {
    for (TTemporaryFilesOption option : pOptions)
      fBits |= Bit(option);
  }
  constexpr bool Contains(TTemporaryFilesOption pOption) const {
    return (fBits & Bit(pOption)) != 0;
  }
  constexpr TTemporaryFilesOptions Without(TTemporaryFilesOption pOption) const {
    TTemporaryFilesOptions result;
    result.fBits = fBits & static_cast<uint8_t>(~Bit(pOption));
    return result;
  }
  constexpr uint8_t Bits() const { return fBits; }

private:
  static constexpr uint8_t Bit(TTemporaryFilesOption pOption) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(pOption));
  }
  uint8_t fBits = 0;
};

/// The names of one program's temporary files, the folders they live in, and
/// the run list on disk that lets a later start remove them after a crash.
/// TTemporaryFiles uses one process-wide registry; tests and embedders may
/// make their own on other folders. Thread-safe: names may be asked for from
/// any number of threads at once.
class TTemporaryFileRegistry : public std::enable_shared_from_this<TTemporaryFileRegistry> {
public:
  /// Gives the folder for files to execute; raises EOSError when there is
  /// none. Called at most once per registry, on first need.
  using TFolderProvider = std::function<std::string()>;

  /// Uses pTemporaryFolder (created 0700 when missing) for temporary names
  /// and pExecutionFolder's result for ForExecution names (made private the
  /// same way). First removes what crashed runs listed in this folder (only
  /// entries directly inside one of the two private folders), then starts its
  /// own run list. Raises EOSError ERROR_ACCESS_DENIED "The temporary folder
  /// "<path>" is not private to this user (<reason>)." when the folder is a
  /// link, no folder, someone else's or open to others; EOSError with the
  /// system's text when it cannot be made.
  TTemporaryFileRegistry(std::string pTemporaryFolder, TFolderProvider pExecutionFolder = {});
  /// Closes the run list and leaves it and the files on disk, as a crash
  /// would (the next start removes them). Call Finalize first to delete;
  /// a folder of one run that Finalize left empty is removed here.
  ~TTemporaryFileRegistry();
  TTemporaryFileRegistry(const TTemporaryFileRegistry&) = delete;
  TTemporaryFileRegistry& operator=(const TTemporaryFileRegistry&) = delete;

  /// The registry for the program: the first private folder candidate that
  /// can be made private (platform PrivateTemporaryFolderCandidates; refused
  /// ones are logged), and "Temp" below the application-data folder for
  /// files to execute. When no candidate is usable (another user's folder
  /// stands under the name), a new folder of this run only
  /// (CreateRunTemporaryFolder; the debug log says why), removed by the
  /// registry's end after Finalize; such folders of ended runs are removed
  /// first (RemoveAbandonedRunTemporaryFolders). Raises EOSError when that
  /// cannot be made either.
  static std::shared_ptr<TTemporaryFileRegistry> CreateDefault();

  const std::string& TemporaryFolder() const noexcept { return fTemporaryFolder; }

  /// A new empty file "vell_XXXXXX" + extension (a "." is put before an
  /// extension without one; none for an empty extension), created with mode
  /// 0600. Registered for deletion at Finalize; with DeleteOnRestart instead
  /// only listed for the next start; with ForExecution in the execution
  /// folder (the temporary folder when that raises EOSError). Raises
  /// EInvalidArgumentValue for an extension with "/", a NUL or a line break;
  /// EOSError when the file cannot be created. Thread-safe.
  std::string Get(std::string_view pFileExtension, TTemporaryFilesOptions pOptions = {});
  /// Get with the file type's default extension.
  std::string Get(const TFileTypeMask& pFileType, TTemporaryFilesOptions pOptions = {});
  /// A new empty file named pFilenamePrefix + "." + the type's default
  /// extension (the prefix alone for a type without one; numbered " (2)",
  /// " (3)"... before the extension when taken): with
  /// pUseUniqueFolder in a new folder "vell_XXXXXX" of its own (registered
  /// too), else in the temporary folder. Registered. Raises
  /// EInvalidArgumentValue for a prefix that is empty, "." or "..", or holds
  /// "/" or a line break; EOSError when creating fails. Thread-safe.
  std::string Get(const TFileTypeMask& pFileType, std::string_view pFilenamePrefix,
                  bool pUseUniqueFolder);
  /// A new empty file "vell_XXXXXX" + extension that is not registered (its
  /// owner deletes it) but listed for the next start in case of a crash.
  std::string MakeUnregistered(std::string_view pFileExtension);
  /// Takes a name made by MakeUnregistered off the list of the next start
  /// (its owner has deleted it).
  void Forget(std::string_view pPath);

  /// The registered names in registration order. Thread-safe (a copy).
  std::vector<std::string> RegisteredPaths() const;

  /// Deletes every registered name in registration order: folders as trees
  /// (never following a link), everything else as files, with force. Missing
  /// entries are passed over; other failures are logged. Names for the next
  /// start and live unregistered names stay listed on disk; with none the run
  /// list is removed. The registry stays usable. Blocking (file system).
  void Finalize();

private:
  struct TEntry {
    std::string Path;
    bool Folder = false;
  };

  std::string FolderFor(TTemporaryFilesOptions pOptions);
  const std::string& ExecutionFolder();
  void Register(std::string pPath, bool pFolder, bool pForProgramEnd, bool pForRestart = false);
  void RemoveLeftovers(const std::vector<std::string>& pEntries);
  bool IsOwnEntry(std::string_view pPath);

  const std::string fTemporaryFolder;
  const TFolderProvider fExecutionFolderProvider;

  std::once_flag fExecutionOnce;
  std::optional<std::string> fExecutionFolder; // Set once under fExecutionOnce.

  mutable std::mutex fLock;
  std::vector<TEntry> fRegistered; // Guarded by fLock.
  /// Every name listed on disk that may still exist. Guarded by fLock.
  std::vector<std::string> fListed;
  TRunListFile fRunList; // Guarded by fLock.
  /// The folder was made for this run alone (CreateDefault's last resort).
  bool fRemoveFolderAtEnd = false;
};

/// The temporary-file service of the program (class functions over the
/// process-wide registry). Thread-safe.
class TTemporaryFiles {
public:
  /// TTemporaryFileRegistry::Get on the program's registry.
  static std::string Get(std::string_view pFileExtension, TTemporaryFilesOptions pOptions = {});
  static std::string Get(const TFileTypeMask& pFileType, TTemporaryFilesOptions pOptions = {});
  static std::string Get(const TFileTypeMask& pFileType, std::string_view pFilenamePrefix,
                         bool pUseUniqueFolder);

  /// The program's registry, made on first use (TTemporaryFileRegistry::
  /// CreateDefault, which also removes a crashed run's leftovers; the
  /// program calls this at start-up for that). Raises as CreateDefault.
  static std::shared_ptr<TTemporaryFileRegistry> Registry();
  /// Installs another registry (nullptr: the default is made again on next
  /// use). The one replaced is not finalized.
  static void SetRegistry(std::shared_ptr<TTemporaryFileRegistry> pRegistry);
  /// Finalize of the program's registry, when there is one. The program calls
  /// this at exit; it runs at the end of static destruction otherwise.
  /// Blocking (file system).
  static void Finalize();
};

/// A temporary file as an object (declared for the shell layer's users).
class ITemporaryFile {
public:
  static constexpr TGuid IID{"{98337730-4656-4E36-AA68-5356B218096D}"};
  virtual ~ITemporaryFile() = default;
  virtual std::string GetFilePath() const = 0;
};

/// A temporary file that is deleted (with force) when its last reference
/// goes. Its stream operations open the file for reading and writing on
/// first use. The file exists (empty) from construction, so its name is
/// reserved; the user writes it through its path or the stream. Stream
/// operations: one thread at a time; references may go on any thread.
class TTemporaryFile : public TDisposableObject, public IStream, public ITemporaryFile {
public:
  TTemporaryFile(std::shared_ptr<TTemporaryFileRegistry> pRegistry, std::string pFilePath);
  ~TTemporaryFile() override;

  /// A new temporary file "vell_XXXXXX" + extension in the program's
  /// temporary folder, not registered. Raises as TTemporaryFileRegistry::Get.
  static std::shared_ptr<ITemporaryFile> Construct(std::string_view pFileExtension);
  /// The same on a given registry.
  static std::shared_ptr<ITemporaryFile>
  Construct(const std::shared_ptr<TTemporaryFileRegistry>& pRegistry,
            std::string_view pFileExtension);

  std::string GetFilePath() const override { return fFilePath; }

  // IStream: each makes sure the stream exists (raises EFOpenError when the
  // file is gone) and forwards the call.
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override;
  int32_t Write(const void* pBuffer, uint32_t pSize, uint32_t& pWritten) override;
  int32_t Seek(int64_t pOffset, TSeekOrigin pOrigin, int64_t& pNewPosition) override;
  int32_t GetSize(int64_t& pSize) override;

  /// Releases the stream and deletes the file with force; the result is
  /// ignored (a failure is logged). A second call does nothing.
  void Dispose() override;

private:
  IStream& Stream();

  const std::shared_ptr<TTemporaryFileRegistry> fRegistry;
  const std::string fFilePath;
  std::mutex fLock;
  std::unique_ptr<TVellFileStream> fFileStream; // Guarded by fLock.
  std::shared_ptr<IStream> fStream;             // Guarded by fLock; wraps fFileStream.
  bool fDisposed = false;                       // Guarded by fLock.
};

} // namespace norvane
