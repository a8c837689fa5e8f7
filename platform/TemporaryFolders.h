// The per-user private folders that temporary files live in, names created
// inside them in one exclusive step, and the run lists that let the next start
// of the program remove what a crashed run left behind.
//
// The shared temporary folder (/tmp) is writable by every user, so nothing is
// put there directly: a folder of our own (mode 0700, owned by the effective
// user, no symbolic link) is made or verified first, and every name inside it
// is created with O_EXCL (mkstemp/mkdtemp), so no other process can plant a
// file or link under a name we hand out. Used by foundation/IOFilesTemporary.h.
#pragma once

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// What EnsurePrivateFolder found.
enum class TPrivateFolderState : uint8_t {
  /// A folder of the effective user that nobody else may enter.
  pfsPrivate,
  /// A symbolic link stands under the name.
  pfsIsLink,
  /// Something that is no folder stands under the name.
  pfsNoFolder,
  /// The folder belongs to another user.
  pfsForeignOwner,
  /// The folder grants group or other users access (mode not 0700).
  pfsOpenToOthers,
  /// The folder could neither be created nor opened (see the error).
  pfsFailed,
};

std::string_view EnumTypeName(TPrivateFolderState);
std::string_view EnumIdentifier(TPrivateFolderState pValue);

struct TPrivateFolderResult {
  TPrivateFolderState State = TPrivateFolderState::pfsFailed;
  /// Set for pfsFailed; ERROR_ACCESS_DENIED for the refusals.
  TLastError Error;
  bool IsPrivate() const noexcept { return State == TPrivateFolderState::pfsPrivate; }
};

/// Creates pPath with mode 0700 when it is missing (its parent must exist),
/// then opens it without following a link and checks the open folder: owned
/// by the effective user, no permission bits for group and others. An
/// existing folder that fails a check is refused, never changed or used.
/// Thread-safe.
TPrivateFolderResult EnsurePrivateFolder(std::string_view pPath);

/// The candidates for the program's private temporary folder, best first:
/// "$XDG_RUNTIME_DIR/norvane" when the runtime folder is set, absolute and
/// itself private to the user, then "<$TMPDIR or /tmp>/norvane-<euid>".
/// Reads the environment (no thread may change it meanwhile).
std::vector<std::string> PrivateTemporaryFolderCandidates();

/// Creates a new folder "<$TMPDIR or /tmp>/norvane-<euid>-XXXXXX" (mkdtemp:
/// mode 0700, of the effective user, under a name that did not exist): the
/// private temporary folder of one run when no candidate can be used, for
/// instance because another user made "/tmp/norvane-<euid>" first. pPath
/// receives its path. Reads the environment (no thread may change it
/// meanwhile).
TLastError CreateRunTemporaryFolder(std::string& pPath);

/// Removes, with everything in them, the folders that CreateRunTemporaryFolder
/// made for runs that have ended ("<$TMPDIR or /tmp>/norvane-<euid>-XXXXXX":
/// no later run looks into them, so nothing else would): only a folder of the
/// effective user, mode 0700, no link, holding no run list of a live run
/// (one whose lock is held). Links inside are removed as links, never
/// followed. Failures go to pErrors. Returns the number of folders removed.
/// Blocking (file system).
int RemoveAbandonedRunTemporaryFolders(std::vector<TLastError>* pErrors = nullptr);

/// Creates a new empty file pFolder/pPrefix + 6 random characters + pSuffix
/// with mode 0600 and O_EXCL (mkostemps), retrying names until one is free;
/// pPath receives the full path. Thread-safe.
TLastError CreateUniqueFile(std::string_view pFolder, std::string_view pPrefix,
                            std::string_view pSuffix, std::string& pPath);
/// Creates a new folder pFolder/pPrefix + 6 random characters with mode
/// 0700 (mkdtemp); pPath receives the full path. Thread-safe.
TLastError CreateUniqueFolder(std::string_view pFolder, std::string_view pPrefix,
                              std::string& pPath);

/// The list of names one run of the program has handed out, kept as a file
/// "vell_run_XXXXXX.lst" in a private folder, one path per line. The run
/// holds an exclusive lock (flock) on it while it lives; the kernel drops the
/// lock when the process ends in any way, which is how the next start tells a
/// crashed run's list from a live one. Not thread-safe: the owner serialises
/// calls.
class TRunListFile {
public:
  TRunListFile() = default;
  TRunListFile(const TRunListFile&) = delete;
  TRunListFile& operator=(const TRunListFile&) = delete;
  /// Closes the file (dropping the lock) and leaves it on disk.
  ~TRunListFile() = default;

  /// Creates and locks a new list in pFolder. The file appears under its
  /// final name only once it is locked, so no other start can take it for
  /// the list of a dead run.
  TLastError Create(std::string_view pFolder);
  bool IsOpen() const noexcept { return fFd.IsValid(); }
  const std::string& Path() const noexcept { return fPath; }
  /// Appends one path and its line break with a single write.
  TLastError Append(std::string_view pLine);
  /// Replaces the content by these paths.
  TLastError Rewrite(const std::vector<std::string>& pLines);
  /// Removes the file and closes it.
  TLastError Remove();
  /// Closes it and leaves it on disk (as a crash would).
  void Close() noexcept { fFd.Close(); }

private:
  TFileDescriptor fFd;
  std::string fPath;
};

/// Calls pHandler with the entries of every run list in pFolder whose run has
/// ended (its lock can be taken), while holding that lock, and then removes
/// the list. Lists of live runs, files of other users and links are left
/// alone. Lists that cannot be read are reported through pErrors. Returns the
/// number of lists handled. Blocking (file system).
int HandleAbandonedRunLists(std::string_view pFolder,
                            const std::function<void(const std::vector<std::string>&)>& pHandler,
                            std::vector<TLastError>* pErrors = nullptr);

} // namespace norvane
