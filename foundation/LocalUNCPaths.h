// Local and share forms of paths, the server of a path, special-folder
// placeholders in stored paths ("%SF_APPDATA%/x"), and the program's
// application-data and product folders. These are the path operations that
// need the machine (its shares, its special folders, the product name); the
// pure path rules are TPath's (foundation/PathUtils.h).
//
// On Linux the shares of a local path are those of the network mounts that
// the installed share source reports (the program's start-up installs the
// mount table's, TMountTableShareSource; without one no folder is shared),
// mapped drive letters do not exist, and special folders are the XDG folders
// of platform/SpecialFolders.h.
#pragma once

#include "concurrency/GenericsCache.h"
#include "foundation/StringUtils.h"
#include "platform/SpecialFolders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

/// One share of this computer: its local folder and its UNC path
/// ("\\host\Data").
struct TLocalShare {
  std::string LocalPath;
  std::string UNCPath;
};

/// The shares that local folders stand for. The program's start-up installs
/// one (TMountTableShareSource).
class IShareSource {
public:
  virtual ~IShareSource() = default;
  /// The shares of this computer. May raise EOSError, which ends a cache
  /// fill with the shares added so far.
  virtual std::vector<TLocalShare> EnumerateShares() = 0;
};

/// The shares this computer reaches through its network mounts, as the mount
/// table lists them: each CIFS or NFS mount (NetworkShareOf,
/// platform/MountTable.h) as its mount point and its share. Of mounts on the
/// same mount point the one on top counts; a mount of another kind below a
/// share's mount point maps to itself, so its files are not given the
/// share's name. Reads the table on every enumeration. Thread-safe.
class TMountTableShareSource : public IShareSource {
public:
  explicit TMountTableShareSource(std::string pMountTable = "/proc/self/mountinfo");
  /// EOSError with the system's text when the table cannot be read.
  std::vector<TLocalShare> EnumerateShares() override;
  const std::string& MountTable() const { return fMountTable; }

private:
  const std::string fMountTable;
};

/// The local-to-UNC cache: local folder (with trailing delimiter) to its UNC
/// form (with trailing delimiter), or to itself for a folder that belongs to
/// no share. Entries live an hour; meeting an expired entry refills the
/// share mappings and reports a miss. Keys compare as path keys
/// (TConcurrentPathComparer). Thread-safe.
class TLocalToUNCPathCache
    : public TConcurrentCache<std::string, std::string, TComparerHash, TComparerEqual> {
public:
  static constexpr uint64_t cDefaultTimeToLive = 3'600'000;
  using TBase = TConcurrentCache<std::string, std::string, TComparerHash, TComparerEqual>;
  /// pTicks: the clock in milliseconds (empty: monotonic), for tests.
  explicit TLocalToUNCPathCache(TTickSource pTicks = {});

  /// Removes the entry whose key is pRemoveKey (none when empty), then adds
  /// every share of the installed share source. An EOSError ends the fill;
  /// entries added so far stay.
  void Fill(std::string_view pRemoveKey);

protected:
  bool IsCacheItemValid(const TCacheItem& pItem) override;
};

/// The shares as they are at one moment, for converting many paths once
/// each (the rows of an export): ToUNC's results without its cache, which
/// would keep every path asked for an hour. Not thread-safe.
class TShareSnapshot {
public:
  /// No shares: every path stays as it is.
  TShareSnapshot();
  /// The installed source's shares now; none without a source or when it
  /// raises EOSError (logged).
  static TShareSnapshot Take();
  /// What ToUNC gives for pPath (without pRetunEmptyStringIfFails).
  std::string ToUNC(std::string_view pPath) const;

private:
  /// Share folder to its UNC form, or to itself for a folder of no share
  /// (both with a trailing delimiter), keyed as the cache is.
  std::unordered_map<std::string, std::string, TComparerHash, TComparerEqual> fFolders;
};

/// The machine-bound path operations. Class functions; thread-safe.
class TLocalUNCPaths {
public:
  // --- Servers -------------------------------------------------------------

  /// The server of a UNC path ("\\srv\share\x" gives "srv"); for any other
  /// path the computer's DNS host name; empty for an empty path.
  static std::string GetServerName(std::string_view pPath);
  /// The servers of both paths (each converted with ToUNC unless UNC)
  /// compare equal ignoring case.
  static bool ServerEquals(std::string_view pUNCPath1, std::string_view pUNCPath2);

  // --- Local and UNC forms ---------------------------------------------------

  /// The UNC form of a local path through the computer's shares. Unchanged:
  /// an empty path, a UNC path, "\\" and a URL. A path that belongs to no
  /// share gives the path itself, or an empty text with
  /// pRetunEmptyStringIfFails. Results (also negative ones) are cached for
  /// an hour. Never raises for a path it cannot convert.
  static std::string ToUNC(std::string_view pPath, bool pRetunEmptyStringIfFails = false);
  /// The local form of a UNC path: through the cached shares, else for this
  /// computer (its DNS host name or "LOCALHOST", or any host with
  /// pForceConvertion) an administrative share "\\host\C$\dir" gives
  /// "C:\dir". Anything else gives the path (empty with
  /// pRetunEmptyStringIfFails). Never raises.
  static std::string ToLocal(std::string_view pPath, bool pRetunEmptyStringIfFails = false,
                             bool pForceConvertion = false);
  /// "C:\dir" as "\\host\C$\dir" (pHostName, or this computer's DNS host
  /// name when empty); UNC paths and URLs unchanged; empty for a path
  /// without a drive letter (native paths have none).
  static std::string ToUNCCanonic(std::string_view pPath, std::string_view pHostName = {});
  /// A UNC path as given (long prefix removed); Linux maps no drive letters
  /// to network shares, so every other path gives an empty text.
  static std::string MappedDriveToUNC(std::string_view pPath);
  /// The local folder of a share of this computer ("\\host\Data" gives the
  /// share source's local path of Data); empty when unknown.
  static std::string NetShareToLocalPath(std::string_view pPath);

  /// Installs the share source (nullptr: no shares) and empties the cache.
  static void SetShareSource(std::shared_ptr<IShareSource> pSource);
  /// The installed share source; null when none is.
  static std::shared_ptr<IShareSource> GetShareSource();
  /// The cache behind ToUNC and ToLocal (created and filled on first use).
  static std::shared_ptr<TLocalToUNCPathCache> Cache();
  /// Installs ToLocal/ToUNC as TPath's converter for comparisons that check
  /// all path conventions (foundation/PathUtils.h).
  static void InstallPathConventionConverter();

  // --- Special-folder placeholders --------------------------------------

  /// Replaces the special folder a path begins with by its placeholder
  /// ("%SF_PERSONAL%/x"). The longest folder wins; of folders with the same
  /// path the highest ordinal. The folder must end at a delimiter of the
  /// path (so /home/u/Documents2 is not the documents folder), and native
  /// folders compare case-sensitively. The folder list is built once.
  static std::string NormalizeSpecialFolder(std::string_view pPath);
  /// Replaces placeholders by the folders' current paths. A placeholder is
  /// expanded only when it is written exactly ("%sf_appdata%" alone stays).
  static std::string ExpandSpecialFolder(std::string_view pPath);
  /// Reads the special folders again for NormalizeSpecialFolder (after the
  /// user's folders changed, and in tests).
  static void RebuildSpecialFolderList();

  // --- Application data ------------------------------------------------------

  /// SF_APPDATA (or SF_COMMON_APPDATA with pAllUserPath), "/", "VELL
  /// Software", "/", pAppName or the application title, "/". With
  /// pForceDirectory the folder is created with its parents (mode 0700).
  /// Raises EOSError "GetPathFromSpecialFolder returned emtpy string for
  /// SF_APPDATA" when the special folder has no path; EOSError with the
  /// system's text when the folder cannot be created.
  static std::string GetAppDataPath(std::string_view pAppName, bool pAllUserPath,
                                    bool pForceDirectory);
  /// The per-user result without name and creation, computed once and kept
  /// until InvalidateCommonAppDataPath. Thread-safe.
  static std::string GetAppDataPath();
  static void InvalidateCommonAppDataPath();
  /// The special folder's path; for the application-data and program-files
  /// folders with "VELL Software" below it; then pAppName (the product name
  /// when it is exactly "APPLICATION.TITLE") and a trailing "/". Empty when
  /// the folder has no path. Raises as GetAppDataPath when creation fails.
  static std::string GetProductPathForSpecialFolder(TVellShellFolder pFolder,
                                                    std::string_view pAppName,
                                                    bool pForceDirectories);

  /// There is no Windows folder here: empty.
  static std::string GetWindowsPath();
  /// No .NET Framework folder here: empty.
  static std::string GetDotNetRootPath();
  /// The running program's folder with a trailing "/".
  static std::string GetExecutingModuleDir();
  static std::string GetCurrentDir();
  static std::string GetCurrentDrive();

  /// The maker's folder name below the application-data folders.
  static constexpr std::string_view cMakerFolder = "VELL Software";
};

} // namespace norvane
