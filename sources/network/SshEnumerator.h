// SSH servers as a source: the folders of a server read over SFTP, which a
// search location walks into its index like a share, and the storage service
// that downloads its files for previews and content search and deletes,
// renames and uploads for the file operations. The SFTP work is done by the
// SSH module (libnorvane-ssh.so, loaded on first use).
//
// Paths: "ssh://[user@]host[:port]/folder/..." is an absolute folder of the
// server ("ssh://host" its root), "ssh://host/~" the user's home folder and
// "ssh://host/~/..." a folder below it. Names in an item's path are the
// server's bytes as they are; only a location that the enumerator factory
// hands on is escaped (%XX). A password written into the text is never
// taken; it comes from the credential store (the secret service) and never
// reaches a log line.
//
// Trust: the server's key is checked against the user's known_hosts; an
// unknown key is shown to the user (ISshHostKeyPrompt) and let in once or for
// good, a changed key is refused.
#pragma once

#include "model/RemoteStorageInterfaces.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/RemoteStorage.h"
#include "sources/detail/FolderCursor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

namespace detail {
class ISshSession;
struct TSshEntry;
struct TSshFailure;
} // namespace detail

/// An ssh path taken apart.
struct TSshLocation {
  std::string Host;
  /// 0: the standard port.
  uint16_t Port = 0;
  /// Empty: the account running the program.
  std::string User;
  /// The folder as the path names it, always beginning with "/": "/~" the
  /// home folder, "/~/x" below it, else absolute ("/srv/data"); never with
  /// a trailing "/" (except "/").
  std::string Path;

  /// "ssh://[user@]host[:port]".
  std::string ServerPath() const;
  /// The server path with the folder, in the form ParseSshPath reads; the
  /// root without its "/".
  std::string FullPath() const;
};

/// The parts of an "ssh://" path (scheme in any case); nullopt for any other
/// text, an empty host, a host with characters no host name holds, a bad
/// port, and "." or ".." parts. pEscaped: the path's parts are written with
/// %XX escapes (a URL as the enumerator factory passes it on), else as the
/// names are (the full paths of items). Pure.
std::optional<TSshLocation> ParseSshPath(std::string_view pPath, bool pEscaped = false);

/// The user's answer to a server key that no known_hosts file holds.
enum class TSshHostKeyAnswer : uint8_t { Cancel, AcceptOnce, AcceptAlways };

/// Asks the user whether to trust a server key seen for the first time,
/// showing its fingerprint. Registered by the desktop program; without it an
/// unknown key is refused. Called on a worker thread; blocking.
class ISshHostKeyPrompt {
public:
  static constexpr TGuid IID{"{2B6C8E51-9D47-4F3A-8C1E-5A7D0F3B9E24}"};
  virtual ~ISshHostKeyPrompt() = default;
  /// pServer "host" or "host:port"; pFingerprint "SHA256:...".
  virtual TSshHostKeyAnswer AskUnknownHostKey(const std::string& pServer,
                                              const std::string& pKeyType,
                                              const std::string& pFingerprint) = 0;
};

/// One signed-in SFTP connection to a server and account, shared by the
/// enumerators of a walk and the storage service; a broken connection is
/// opened again once per operation. Thread-safe: operations are serialised.
class TSshConnection {
public:
  explicit TSshConnection(TSshLocation pServer);
  ~TSshConnection();

  /// The process's connection of the location's server and user.
  static std::shared_ptr<TSshConnection> ForLocation(const TSshLocation& pLocation);
  /// Drops every kept connection and the keys accepted for this run (for
  /// tests; later uses connect anew).
  static void ForgetAll();

  /// The entries of a folder; raises EOSError (ERROR_PATH_NOT_FOUND,
  /// ERROR_ACCESS_DENIED, 1244 for a refused sign-in, ERROR_BAD_NETPATH for
  /// an unreachable server, 1223 when the user refused the server's key) with
  /// a message that names pShownPath.
  std::vector<detail::TSshEntry> List(const std::string& pPath, const std::string& pShownPath);
  /// The entry itself (a link as a link); nullopt when it does not exist.
  std::optional<detail::TSshEntry> Stat(const std::string& pPath, const std::string& pShownPath);
  void Download(const std::string& pPath, const std::string& pLocalPath,
                const std::string& pShownPath);
  /// Raises EOSError ERROR_FILE_EXISTS for an existing target without pReplace.
  void Upload(const std::string& pLocalPath, const std::string& pPath, bool pReplace,
              const std::string& pShownPath);
  void Remove(const std::string& pPath, const std::string& pShownPath);
  void Rename(const std::string& pFrom, const std::string& pTo, const std::string& pShownPath);
  /// Creates the folder and the missing ones above it.
  void MakeFolders(const std::string& pPath, const std::string& pShownPath);
  /// The server's absolute path of a location path ("/~..." resolved
  /// against the home folder).
  std::string Resolve(const std::string& pPath, const std::string& pShownPath);

  /// Signs in now (connecting when needed); raises as List.
  void Connect(const std::string& pShownPath);

private:
  template <typename F> auto Run(const std::string& pShownPath, F pOperation);
  /// Opens the session with pLock (on fLock) held; asks about an unknown
  /// key and for a password once, with the lock let go while asking.
  void OpenLocked(std::unique_lock<std::mutex>& pLock, const std::string& pShownPath);

  const TSshLocation fServer;
  std::mutex fLock;
  std::unique_ptr<detail::ISshSession> fSession; // Guarded by fLock.
  std::string fHome;                             // Guarded by fLock.
};

/// One folder of an SSH server, for the index. Symbolic links are items of
/// their own (files with the reparse attribute) and never entered, so a walk
/// stays inside the tree. One thread at a time.
class TSshEnumerator : public TBaseHierarchicalEnumeratorUnix {
public:
  TSshEnumerator(std::shared_ptr<TSshConnection> pConnection, TSshLocation pLocation,
                 THierarchicalEnumeratorOptions pOptions);

  static std::string ProtocolPrefix() { return "ssh:"; }
  /// The enumerator of an "ssh://" path (nothing is sent before the first
  /// Next); nullptr for any other path.
  static std::shared_ptr<TSshEnumerator> CreateForPath(const std::string& pPath,
                                                       const THierarchicalEnumeratorOptions& pOptions);

  std::string GetProtocolPrefix() const override { return ProtocolPrefix(); }
  std::string GetEnumeratedPath() override { return fLocation.FullPath(); }
  /// Raises EOSError for a folder that cannot be read (see TSshConnection::List).
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  std::string GetObjectName() override;
  TAttributes GetAttributes() override;
  int64_t GetSize() override;
  TVellFileTime GetLastChangeDate() override;
  TVellFileTime GetLastAccessDate() override;
  /// The full path itself: names are never percent-encoded.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;

private:
  const detail::TSshEntry* Current() const;

  std::shared_ptr<TSshConnection> fConnection;
  TSshLocation fLocation;
  detail::TFolderCursor<detail::TSshEntry> fCursor;
};

/// The storage service of an SSH server: items are named by their full
/// "ssh://" paths. Thread-safe.
class TSshRemoteStorageService : public TBaseRemoteStorageService, public IRemoteStorageItems {
public:
  explicit TSshRemoteStorageService(const TSshLocation& pServer);

  /// The process's service of the location's server and user.
  static std::shared_ptr<TSshRemoteStorageService> ForLocation(const std::string& pPath);

  /// Permanently in every case: SFTP has no trash.
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool pPermanently) override;
  void Upload(const std::string& pLocalFilePath,
              const std::shared_ptr<IHierarchicalBase>& pTargetFolder) override;
  void Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                const std::string& pLocalFilePath) override;
  /// Within the same server, through a local temporary file (SFTP has no
  /// copy of its own).
  void Copy(const std::string& pSource, const std::string& pTargetFullPath) override;
  /// Moves an item on the server in one step.
  void Rename(const std::string& pSource, const std::string& pTargetFullPath);

  TRemoteItemState Stat(const std::string& pFullPath) override;
  void CreateFolder(const std::string& pFullPath) override;
  bool UploadFile(const std::string& pLocalFilePath,
                  const std::shared_ptr<IHierarchicalBase>& pTargetFolder, bool pReplace) override;
  /// Rename on the server (SFTP refuses an existing target).
  bool MoveItem(const std::string& pFrom, const std::string& pTo) override {
    Rename(pFrom, pTo);
    return true;
  }

protected:
  void PerformAuthentication(TURL& pURL) override;
  /// None: the connection signs in and asks (TSshConnection).
  std::shared_ptr<IUserLoginHelper> GetUserLoginHelper() override;

private:
  /// The location of a full path of this server; raises EOSError
  /// ERROR_INVALID_PARAMETER for another server's or no ssh path.
  TSshLocation LocationOf(const std::string& pFullPath) const;
  std::string RemotePathOf(const std::string& pFullPath);

  const TSshLocation fServer;
  const std::shared_ptr<TSshConnection> fConnection;
};

/// Registers TSshEnumerator with the enumerator factory (prefix "ssh:").
void RegisterSshEnumerator();

} // namespace norvane
