// Which applications open which file types, by the freedesktop MIME
// Applications Associations rules as the desktop's own libraries apply them:
// mimeapps.list files (desktop-specific ones first) in the XDG config folders
// and the applications folders, the applications' mimeinfo.cache, the MIME
// database's aliases and parent types, and .desktop files found by their id
// in the XDG data folders, an earlier folder hiding a later one's file of the
// same id. This is what the "Open with" menu lists.
#pragma once

#include "shell/DesktopEntry.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Where the associations are read from.
struct TMimeAppsFolders {
  std::string ConfigHome;
  std::vector<std::string> ConfigDirs;
  std::string DataHome;
  std::vector<std::string> DataDirs;
  /// The desktops of $XDG_CURRENT_DESKTOP, lower case, in their order.
  std::vector<std::string> CurrentDesktops;
  /// The language of application names ("de_DE"); empty for the plain names.
  std::string Language;

  /// The folders of the environment now ($XDG_CONFIG_HOME, ... with their
  /// defaults) and the language of LC_ALL / LC_MESSAGES / LANG.
  static TMimeAppsFolders FromEnvironment();
};

/// The associations of the desktop, read once when made. Immutable and so
/// thread-safe afterwards.
class TMimeApps {
public:
  explicit TMimeApps(TMimeAppsFolders pFolders);

  /// The type itself (unaliased) and then its parent types, each once, in
  /// the order the desktop tries them. Pure after construction.
  std::vector<std::string> TypeAndParents(std::string_view pMimeType) const;
  /// The canonical name of a type ("application/x-pdf" -> "application/pdf").
  std::string Unalias(std::string_view pMimeType) const;

  /// Every application that opens the type or one of its parent types, in
  /// the desktop's order (the "Open with" list): per type, per folder in
  /// priority order, the added associations and cached ones not removed by
  /// a folder of higher priority or by an earlier type, and only those whose
  /// .desktop file loads and can run.
  std::vector<std::string> GetApplicationsForType(std::string_view pMimeType) const;
  /// The same for the type alone, without parent types.
  std::vector<std::string> GetRecommendedForType(std::string_view pMimeType) const;
  /// The default application: per type from the type upwards, the first
  /// runnable one of the Default Applications entries and then of the
  /// associations; empty when there is none.
  std::string GetDefaultForType(std::string_view pMimeType) const;

  /// The application of a desktop file id, from the first applications
  /// folder that holds it; nullopt when none does or it is not a runnable
  /// application (hidden, TryExec or Exec program missing).
  std::optional<TDesktopApplication> GetApplication(std::string_view pDesktopId) const;

private:
  struct TTweaks {
    std::vector<std::string> Additions;
    std::vector<std::string> Removals;
    std::vector<std::string> Defaults;
  };
  struct TFolder {
    /// The applications folder; empty for a config folder (lists only).
    std::string Applications;
    /// Desktop file id -> file.
    std::map<std::string, std::string, std::less<>> Files;
    std::map<std::string, TTweaks, std::less<>> Tweaks;
  };

  void ReadMimeDatabase();
  void ReadList(const std::string& pPath, TFolder& pFolder, bool pDefaultsOnly);
  void ReadMimeInfoCache(const std::string& pPath, TFolder& pFolder);
  void ScanApplications(const std::string& pFolder, const std::string& pSub, TFolder& pInto);
  bool IsMasked(size_t pFolder, std::string_view pDesktopId) const;
  void Lookup(size_t pFolder, std::string_view pMimeType, std::vector<std::string>& pHits,
              std::vector<std::string>& pBlocked) const;
  std::vector<std::string> Collect(std::string_view pMimeType, bool pWithParents) const;

  TMimeAppsFolders fSettings;
  std::vector<TFolder> fFolders;
  std::map<std::string, std::string, std::less<>> fAliases;
  std::map<std::string, std::vector<std::string>, std::less<>> fParents;
};

} // namespace norvane
