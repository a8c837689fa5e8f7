// What the SSH enumerator and storage ask of the SSH module (libnorvane-ssh.so,
// built from sources/module/SshModule.cpp), the one part of the program that
// links libssh: it is loaded on the first connection to an SSH server, so a
// start that never goes near one does not load libssh and its crypto
// libraries. The module links nothing of the program, raises nothing but
// std::bad_alloc, and hands failures back as data. Passwords passed in never
// leave the module and are never written to a log.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

inline constexpr std::string_view cSshModuleFile = "libnorvane-ssh.so";
inline constexpr std::string_view cSshModuleEntry = "NorvaneSshModule";
/// Changes with every change of this header's types.
inline constexpr int cSshModuleVersion = 1;

/// A server, the account to sign in with and the files that hold what the
/// user trusts and owns.
struct TSshTarget {
  std::string Host;
  /// 0: the standard port (22).
  uint16_t Port = 0;
  /// Empty: the name of the account running the program.
  std::string User;
  /// Tried after the agent and the keys; empty: no password sign-in.
  std::string Password;
  /// The user's ssh folder (known_hosts, the id_* keys, config); empty:
  /// libssh's own choice (~/.ssh of the account).
  std::string SshFolder;
  /// The host key the user accepted after seeing its fingerprint
  /// ("SHA256:..."): an unknown host with exactly this key is let in.
  std::string AcceptedFingerprint;
  /// With AcceptedFingerprint: also add the key to known_hosts.
  bool RememberAcceptedKey = false;
};

/// What a listing holds.
enum class TSshEntryType : uint8_t { Folder, File, Link, Other };

struct TSshEntry {
  std::string Name;
  TSshEntryType Type = TSshEntryType::Other;
  uint64_t Size = 0;
  /// The mode bits (0 when the server gives none).
  uint32_t Permissions = 0;
  /// Seconds and nanoseconds since 1970 (0 when the server gives none).
  int64_t ModifiedSeconds = 0, ModifiedNanoseconds = 0;
  int64_t AccessedSeconds = 0, AccessedNanoseconds = 0;
};

/// Why an operation failed.
enum class TSshFailureKind : uint8_t {
  None,
  /// The server cannot be reached or the connection broke.
  Unreachable,
  /// The server's key is in no known_hosts file (HostKey says which).
  HostKeyUnknown,
  /// known_hosts holds another key for the server: possibly an attack.
  HostKeyChanged,
  /// No way of signing in was accepted.
  SignInRefused,
  NotFound,
  AccessDenied,
  /// The target exists (upload without replacing, new folder).
  Exists,
  /// Whoever followed a transfer's pieces asked it to stop.
  Cancelled,
  Other
};

struct TSshFailure {
  TSshFailureKind Kind = TSshFailureKind::None;
  /// libssh's or the server's text (never holds a password).
  std::string Reason;
  /// The server's key: its type ("ssh-ed25519") and SHA-256 fingerprint
  /// ("SHA256:..."), set for the two host-key failures.
  std::string KeyType;
  std::string Fingerprint;
};

/// One signed-in connection with its SFTP channel. Paths are the server's
/// ("/home/user/x"). One thread at a time.
class ISshSession {
public:
  virtual ~ISshSession() = default;
  /// The entries of the folder, "." and ".." left out; symbolic links as
  /// Link (never followed). False with pFailure on failure.
  virtual bool List(const std::string& pPath, std::vector<TSshEntry>& pEntries,
                    TSshFailure& pFailure) = 0;
  /// The entry at pPath itself (a link as Link); its Name is empty.
  virtual bool Stat(const std::string& pPath, TSshEntry& pEntry, TSshFailure& pFailure) = 0;
  /// Told of the bytes of each piece a transfer moved; false stops it
  /// there (Cancelled). Empty: nobody follows the transfer.
  using TPieceMoved = std::function<bool(uint64_t pBytes)>;
  /// Copies the remote file to a local file (created or truncated).
  virtual bool Download(const std::string& pPath, const std::string& pLocalPath,
                        const TPieceMoved& pMoved, TSshFailure& pFailure) = 0;
  /// Copies a local file to pPath; an existing file there is replaced only
  /// with pReplace (else Exists). Stopped by pMoved, the part sent stays on
  /// the server under pPath: the caller removes it.
  virtual bool Upload(const std::string& pLocalPath, const std::string& pPath, bool pReplace,
                      const TPieceMoved& pMoved, TSshFailure& pFailure) = 0;
  /// Removes a file or link, or a folder with everything in it.
  virtual bool Remove(const std::string& pPath, TSshFailure& pFailure) = 0;
  virtual bool Rename(const std::string& pFrom, const std::string& pTo, TSshFailure& pFailure) = 0;
  /// Creates one folder (Exists when something is there).
  virtual bool MakeFolder(const std::string& pPath, TSshFailure& pFailure) = 0;
  /// The server's absolute form of pPath ("." is the home folder).
  virtual bool Canonical(const std::string& pPath, std::string& pResult,
                         TSshFailure& pFailure) = 0;
};

class ISshModule {
public:
  virtual ~ISshModule() = default;
  /// Connects, checks the server's key against known_hosts, signs in (the
  /// agent, the user's keys, then the password) and opens SFTP; nullptr
  /// with pFailure on failure. Blocking (at most the module's time-outs);
  /// thread-safe.
  virtual std::unique_ptr<ISshSession> Open(const TSshTarget& pTarget,
                                            TSshFailure& pFailure) const = 0;
};

} // namespace norvane::detail
