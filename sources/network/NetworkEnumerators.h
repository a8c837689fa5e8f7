// Network servers and their shares as items and locations: the computers of
// the network, the hosts of a class-C address range written with a wildcard
// in its last part, the shares of a server, and the tree of a share, which a
// search location walks into its index like any folder. Shares are read
// through libsmbclient (loaded on first use, libnorvane-smb.so); a share's
// password comes from the credential store (the secret service), never from
// the settings or the location's text, and never reaches a log line.
//
// Paths: "\\" or "\\*" is the network, "\\192.168.1.*" a range, "\\server"
// a server, "\\server\share\folder" a share's tree; the URL forms "smb://",
// "smb://server[:port]" and "smb://server[:port]/share/folder" say the same
// and can name a port.
#pragma once

#include "sources/detail/FolderCursor.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class ICancellationIndicator;

namespace detail {
struct TSmbEntry;
}

/// Marks enumerators whose items cost a network round trip each to look
/// into (nothing is sent until their children are asked for).
class IHighLatency {
public:
  static constexpr TGuid IID{"{E42E05C0-85D9-4049-832C-AFB31E3E1077}"};
  virtual ~IHighLatency() = default;
};

/// A share path taken apart.
struct TSmbLocation {
  /// The URL form ("smb://"), else the UNC form ("\\").
  bool IsUrl = false;
  std::string Host;
  uint16_t Port = 0;
  /// A user named in the URL ("smb://user@host"); its password is never taken from the text.
  std::string User;
  std::string Share;
  /// The folder inside the share, "/"-separated, without leading or trailing "/".
  std::string Folder;

  /// "\\host" or "smb://host[:port]".
  std::string ServerPath() const;
  /// The server path with the share and folder, in the same form.
  std::string FullPath() const;
  /// The path inside the server as the share module takes it ("share/folder").
  std::string ModulePath() const;
};

/// The parts of a UNC or smb:// path; nullopt for any other text, for a
/// host that is empty or holds "*" or "?", and for "." or ".." parts. Pure.
std::optional<TSmbLocation> ParseSmbPath(std::string_view pPath);

/// The base of the network enumerators: "file:" items, folders.
class TBaseNetworkEnumerator : public TBaseVisualHierarchicalEnumerator {
public:
  using TBaseVisualHierarchicalEnumerator::TBaseVisualHierarchicalEnumerator;
  static std::string ProtocolPrefix() { return "file:"; }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  TAttributes GetAttributes() override { return 16; }
};

/// The shares of one server. Hidden shares (a name ending in "$") have the
/// attributes 18, others 16; "IPC$" is never listed. The list is read on
/// the first Next and kept across Reset. Failures raise EOSError from Next:
/// 1244 when the server refused the credentials (after the login helper
/// asked again, where the program has one), 53 when it cannot be reached.
class TShareEnumerator : public TBaseNetworkEnumerator {
public:
  /// Raises EArgumentNilException "TShareEnumerator.Create: Parameter
  /// "aServerName" must not be empty" for "", EInvalidArgumentValue for a
  /// text that names no server. A name without leading "\\" gets it.
  TShareEnumerator(std::string pServerName, THierarchicalEnumeratorOptions pOptions = {});

  /// A server path: "\\server" (a trailing "\" allowed) or
  /// "smb://server[:port]" without "*" or "?".
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  /// A server's shares are no local folders: they are reached through the
  /// share source ("smb:"), whose root and storage serve them.
  static std::string ProtocolPrefix() { return "smb:"; }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::string GetObjectName() override;
  TAttributes GetAttributes() override;
  std::string GetEnumeratedPath() override { return fServerName; }
  std::string GetPathDelimiter() const override { return fLocation.IsUrl ? "/" : "\\"; }
  std::string IncludeTrailingPathDelimiter(std::string_view pPath) const override;
  /// The share's tree, through the factory (wildcards handled).
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  /// vt_LocalPathOnRemoteSystem: "" (libsmbclient reads the level of the
  /// share list that holds no local paths).
  std::string GetFormattedString(const TShellColumnId& pColumn) override;

private:
  std::string fServerName;
  TSmbLocation fLocation;
  std::vector<std::string> fShares;
  bool fQueried = false;
  int fIterator = -1;
};

/// One folder of a share's tree: its files and folders with sizes, DOS
/// attributes and times. A folder that cannot be read raises EOSError from
/// Next with the path and the reason (1244 for refused credentials, 53 for a
/// server that does not answer, 3 for a share or folder that is gone).
class TShareFolderEnumerator : public TBaseNetworkEnumerator {
public:
  TShareFolderEnumerator(TSmbLocation pLocation, THierarchicalEnumeratorOptions pOptions = {});

  /// "\\server\share[\folder...]" or "smb://server[:port]/share[/folder...]".
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  /// "smb:" (see TShareEnumerator).
  static std::string ProtocolPrefix() { return TShareEnumerator::ProtocolPrefix(); }
  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::string GetObjectName() override;
  TAttributes GetAttributes() override;
  int64_t GetSize() override;
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetCreationDate() override;
  std::string GetEnumeratedPath() override { return fLocation.FullPath(); }
  std::string GetPathDelimiter() const override { return fLocation.IsUrl ? "/" : "\\"; }
  std::string IncludeTrailingPathDelimiter(std::string_view pPath) const override;
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

private:
  const detail::TSmbEntry* Current() const;

  TSmbLocation fLocation;
  detail::TFolderCursor<detail::TSmbEntry> fCursor;
};

/// The hosts of a class-C network: "\\192.168.1.*" lists 192.168.1.2 to
/// 192.168.1.254, "\\192.168.1.1?" .10 to .19. Nothing is sent: each
/// address is a computer whose shares are read when its children are.
class TIpV4ClassCNetEnumerator : public TBaseNetworkEnumerator, public IHighLatency {
public:
  TIpV4ClassCNetEnumerator(std::string pNetwork, THierarchicalEnumeratorOptions pOptions = {});
  /// Leading and trailing "\" removed; three exact octets and a last one
  /// holding "*" or "?".
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::string GetObjectName() override;
  std::string GetFullPath() override;
  std::string GetEnumeratedPath() override;
  /// A TShareEnumerator for the address.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

private:
  int fCounter = 1;
  std::string fNetworkPrefix;
  std::string fLastPart;
};

/// The time of the computer enumerator's retries, so that tests run them
/// under a fake clock.
class INetworkScanClock {
public:
  virtual ~INetworkScanClock() = default;
  virtual std::chrono::milliseconds Now() = 0;
  /// Waits pDuration or until pStopped holds; true when it was stopped.
  /// Never processes events.
  virtual bool Wait(std::chrono::milliseconds pDuration, const std::function<bool()>& pStopped) = 0;
  /// Wakes a running Wait to look at its stop condition again. Thread-safe.
  virtual void Wake() = 0;
};

/// The real clock: waits on a condition variable with a time-out, woken by
/// Wake and looking at the stop condition at least every 50 ms (a
/// cancellation token cannot notify).
class TSteadyNetworkScanClock : public INetworkScanClock {
public:
  std::chrono::milliseconds Now() override;
  bool Wait(std::chrono::milliseconds pDuration, const std::function<bool()>& pStopped) override;
  void Wake() override;

private:
  std::mutex fLock;
  std::condition_variable fWake;
};

/// The computers of the network: a primary source asked again for up to
/// 15000 ms while it finds nothing (1000 ms between tries), the fallback
/// source when it never answers, then further passes of the primary source
/// (1000 to 1999 ms apart) until one pass brings no new computer. Every
/// computer comes once whatever source reports it, names compared without
/// case. The waits end at once on Stop, on the cancellation token or when
/// the worker thread is told to stop; they never process events.
class TNetworkComputerEnumerator : public TBaseNetworkEnumerator {
public:
  /// A source of computer names for a domain ("" for all).
  using TComputerSource = std::function<std::vector<std::string>(const std::string& pDomain)>;

  /// The network's browse list through libsmbclient, as both sources.
  TNetworkComputerEnumerator(std::string pDomain, THierarchicalEnumeratorOptions pOptions = {});
  TNetworkComputerEnumerator(std::string pDomain, THierarchicalEnumeratorOptions pOptions,
                             TComputerSource pPrimary, TComputerSource pFallback,
                             std::shared_ptr<INetworkScanClock> pClock);

  /// "\\" or "\\*" or "smb://" (ignoring case).
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);

  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::string GetObjectName() override;
  std::string GetFullPath() override;
  std::string GetEnumeratedPath() override;
  /// A TShareEnumerator for the computer.
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

  /// Ends a running or later wait at once. Thread-safe.
  void Stop();
  void SetCancellationToken(std::shared_ptr<ICancellationIndicator> pToken);

  static constexpr std::chrono::milliseconds cFirstAttemptLimit{15000};
  static constexpr std::chrono::milliseconds cRetryWait{1000};

private:
  bool Stopped() const;
  /// Waits; true when stopped.
  bool Wait(std::chrono::milliseconds pDuration);
  /// The names of one pass that were not delivered yet.
  void TakeNew(const std::vector<std::string>& pNames);
  bool Deliver();

  struct TIgnoreCaseLess {
    bool operator()(const std::string& pA, const std::string& pB) const;
  };

  std::string fDomain;
  TComputerSource fPrimary;
  TComputerSource fFallback;
  std::shared_ptr<INetworkScanClock> fClock;
  std::shared_ptr<ICancellationIndicator> fToken;
  std::atomic<bool> fStopRequested{false};
  bool fStarted = false;
  std::set<std::string, TIgnoreCaseLess> fSeenServers;
  std::vector<std::string> fPending;
  std::string fCurrent;
};

/// Registers the class-C and computer enumerators at the front of the
/// factory's list and the share and share-tree enumerators at its end.
void RegisterNetworkEnumerators();

} // namespace norvane
