// What the network enumerators ask of the share module (libnorvane-smb.so,
// built from sources/module/SmbModule.cpp), the one part of the program that
// links libsmbclient: it is loaded on the first listing of a server, a share
// or the network, so a start that never goes near a share does not load
// libsmbclient and the dozens of Samba libraries it links. The module links
// nothing of the program, raises nothing but std::bad_alloc, and hands
// failures back as data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

inline constexpr std::string_view cSmbModuleFile = "libnorvane-smb.so";
inline constexpr std::string_view cSmbModuleEntry = "NorvaneSmbModule";
/// Changes with every change of this header's types.
inline constexpr int cSmbModuleVersion = 1;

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

/// Why a listing failed: the errno libsmbclient set (EACCES or EPERM for a
/// refused sign-in or access, ENOENT for a missing share or folder,
/// ECONNREFUSED, EHOSTUNREACH or ETIMEDOUT for a server that does not
/// answer) and its text.
struct TSmbFailure {
  int Errno = 0;
  std::string Reason;
};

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
};

} // namespace norvane::detail
