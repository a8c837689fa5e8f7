// What the network enumerators and the share storage ask of the share module
// (libnorvane-smb.so, built from sources/module/SmbModule.cpp), the one part
// of the program that links libsmbclient: it is loaded on the first listing
// of a server, a share or the network, so a start that never goes near a
// share does not load
// libsmbclient and the dozens of Samba libraries it links. The module links
// nothing of the program, raises nothing but std::bad_alloc, and hands
// failures back as data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

inline constexpr std::string_view cSmbModuleFile = "libnorvane-smb.so";
inline constexpr std::string_view cSmbModuleEntry = "NorvaneSmbModule";
/// Changes with every change of this header's types.
inline constexpr int cSmbModuleVersion = 2;

/// A server and the account to sign in with. An empty user signs in as the
/// guest where the server allows it. The password never leaves the module.
struct TSmbTarget {
  std::string Host;
  /// 0: the standard ports (445, then 139).
  uint16_t Port = 0;
  std::string Workgroup;
  std::string User;
  std::string Password;
};

/// What a listing holds: workgroups, servers, shares, folders and files.
enum class TSmbEntryType : uint8_t {
  Workgroup,
  Server,
  FileShare,
  PrinterShare,
  IpcShare,
  Other,
  Folder,
  File
};

struct TSmbEntry {
  std::string Name;
  TSmbEntryType Type = TSmbEntryType::Other;
  std::string Comment;
  uint64_t Size = 0;
  /// The DOS attribute word (files and folders only).
  uint16_t Attributes = 0;
  /// Seconds and nanoseconds since 1970 (files and folders only; 0 when
  /// the server gives none).
  int64_t ModifiedSeconds = 0, ModifiedNanoseconds = 0;
  int64_t AccessedSeconds = 0, AccessedNanoseconds = 0;
  int64_t CreatedSeconds = 0, CreatedNanoseconds = 0;
};

/// Why an operation failed: the errno libsmbclient set (EACCES or EPERM for
/// a refused sign-in or access, ENOENT for a missing share or folder,
/// EEXIST for a target that is there, ECONNREFUSED, EHOSTUNREACH or
/// ETIMEDOUT for a server that does not answer) and its text.
struct TSmbFailure {
  int Errno = 0;
  std::string Reason;
};

/// What a change notification of a share folder says.
enum class TSmbChangeKind : uint8_t { Added, Removed, Modified, RenamedFrom, RenamedTo };

/// One change below a watched folder; Name is relative to it ("/"-separated).
struct TSmbChange {
  TSmbChangeKind Kind = TSmbChangeKind::Modified;
  std::string Name;
};

/// Told the changes the server reported (empty now and then, so that the
/// watch can end); false ends the watch.
using TSmbChangeHandler = std::function<bool(const std::vector<TSmbChange>& pChanges)>;

class ISmbModule {
public:
  virtual ~ISmbModule() = default;
  /// Lists pPath on the target: "" the shares of the server (or, with an
  /// empty host, the workgroups of the network; with the host a workgroup
  /// name, its servers), "share" or "share/folder/..." a folder. "." and
  /// ".." are left out. False with pFailure on failure. Blocking (at most
  /// the module's time-outs); thread-safe.
  virtual bool List(const TSmbTarget& pTarget, const std::string& pPath,
                    std::vector<TSmbEntry>& pEntries, TSmbFailure& pFailure) const = 0;

  // The operations below take "share/folder/name" paths; each is blocking
  // (at most the module's time-outs) and thread-safe, and answers false
  // with pFailure on failure.

  /// The entry at pPath (Name empty); ENOENT when there is none.
  virtual bool Stat(const TSmbTarget& pTarget, const std::string& pPath, TSmbEntry& pEntry,
                    TSmbFailure& pFailure) const = 0;
  /// Copies the file to pLocalPath (created or truncated, mode 0600).
  virtual bool Download(const TSmbTarget& pTarget, const std::string& pPath,
                        const std::string& pLocalPath, TSmbFailure& pFailure) const = 0;
  /// Copies the local file to pPath; an existing entry there is replaced
  /// only with pReplace (else EEXIST). A failed copy leaves no partial file.
  virtual bool Upload(const TSmbTarget& pTarget, const std::string& pLocalPath,
                      const std::string& pPath, bool pReplace, TSmbFailure& pFailure) const = 0;
  /// Removes a file, or an empty folder.
  virtual bool Remove(const TSmbTarget& pTarget, const std::string& pPath, bool pFolder,
                      TSmbFailure& pFailure) const = 0;
  /// Renames within the share; an existing target is refused (EEXIST), never
  /// replaced.
  virtual bool Rename(const TSmbTarget& pTarget, const std::string& pFrom, const std::string& pTo,
                      TSmbFailure& pFailure) const = 0;
  /// Creates one folder (EEXIST when something is there).
  virtual bool MakeFolder(const TSmbTarget& pTarget, const std::string& pPath,
                          TSmbFailure& pFailure) const = 0;
  /// Watches the folder pPath and everything below it with the server's
  /// change notification, telling pHandler about every batch of changes and
  /// at least every pTickMilliseconds with none, until it answers false
  /// (true) or the watch fails (false; EOPNOTSUPP where the server or
  /// library has none). Other calls of the module take turns with the watch:
  /// one waits at most a round, and while they come the rounds are short.
  virtual bool Watch(const TSmbTarget& pTarget, const std::string& pPath, int pTickMilliseconds,
                     const TSmbChangeHandler& pHandler, TSmbFailure& pFailure) const = 0;
};

} // namespace norvane::detail
