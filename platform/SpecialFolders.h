// The special folders of the program's folder rules on Linux: the XDG base
// directories, the user's folders of user-dirs.dirs, the program's own folder,
// and the mapping of the program's shell-folder values onto them.
//
// Nothing is cached: every call reads the environment (and user-dirs.dirs)
// as they are at that moment, so a changed $HOME or XDG variable takes
// effect at once and tests can point everything at temporary folders.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The program's special folders, in the order (and with the ordinal
/// numbers) that stored settings and placeholders such as "%SF_APPDATA%"
/// rely on. Most are Windows shell folders; on Linux each maps to its XDG
/// counterpart where one exists (TSpecialFolders::GetSpecialFolderPath).
enum class TVellShellFolder {
  SF_FILESYSTEMFOLDER,
  SF_BITBUCKET,
  SF_CONTROLS,
  SF_DESKTOP,
  SF_DESKTOPDIRECTORY,
  SF_DRIVES,
  SF_FONTS,
  SF_NETHOOD,
  SF_NETWORK,
  SF_PERSONAL,
  SF_PRINTERS,
  SF_PROGRAMS,
  SF_RECENT,
  SF_SENDTO,
  SF_STARTMENU,
  SF_STARTUP,
  SF_TEMPLATES,
  SF_FAVORITES,
  SF_COMMON_STARTMENU,
  SF_COMMON_STARTUP,
  SF_COMMON_DESKTOPDIRECTORY,
  SF_APPDATA,
  SF_PRINTHOOD,
  SF_COMMON_FAVORITES,
  SF_INTERNET_CACHE,
  SF_COOKIES,
  SF_HISTORY,
  SF_COMMON_PROGRAMS,
  SF_ALTSTARTUP,
  SF_COMMON_APPDATA,
  SF_COMMON_DOCUMENTS,
  SF_INTERNET,
  SF_LOCAL_APPDATA,
  SF_MYPICTURES,
  SF_PROGRAM_FILES,
  SF_SYSTEM,
  SF_PROGRAM_FILES_COMMON,
  SF_WINDOWS,
  SF_PROGRAM_FILESX86,
  SF_PROGRAM_FILES_COMMONX86,
  SF_SYSTEMX86,
  SF_MY_MUSIC,
  SF_MY_VIDEOS,
  SF_LIBRARIES,
  SF_LIBRARY_DOCUMENTS,
  SF_LIBRARY_PICTURES,
  SF_LIBRARY_MUSIC,
  SF_LIBRARY_VIDEOS,
  SF_LIBRARY_PUBLIC,
  SF_PROFILE,
  SF_HOME_GROUP,
  SF_LINKS,
  SF_QUICKACCESS,
  SF_DOWNLOADS,
  SF_ONEDRIVE,
  SF_QUICKLAUNCH,
  SF_UNKNOWN,
  SF_INVALID
};

/// The number of TVellShellFolder values (58).
inline constexpr size_t cShellFolderCount = static_cast<size_t>(TVellShellFolder::SF_INVALID) + 1;

inline std::string_view EnumTypeName(TVellShellFolder) {
  return "TVellShellFolder";
}
/// "SF_APPDATA" for SF_APPDATA; empty outside the enumeration.
std::string_view EnumIdentifier(TVellShellFolder pFolder);

/// The user's folders of the XDG user-dirs rules.
enum class TXdgUserDir {
  udDesktop,
  udDocuments,
  udDownload,
  udMusic,
  udPictures,
  udPublicShare,
  udTemplates,
  udVideos
};

inline constexpr size_t cXdgUserDirCount = static_cast<size_t>(TXdgUserDir::udVideos) + 1;

inline std::string_view EnumTypeName(TXdgUserDir) {
  return "TXdgUserDir";
}
/// "udDesktop" ...; empty outside the enumeration.
std::string_view EnumIdentifier(TXdgUserDir pDir);

/// The file-system paths of every special folder at one moment, indexed by
/// the TVellShellFolder ordinal; empty for a folder that has none.
using TSpecialFolderPaths = std::array<std::string, cShellFolderCount>;

/// The folder queries. Paths come back without a trailing "/" (except the
/// root "/" itself). Thread-safe as far as the environment is: the C library
/// does not guard getenv against a concurrent setenv, so no thread may change
/// the environment while another asks.
class TSpecialFolders {
public:
  /// The user's home folder: $HOME when it is an absolute path, else the home
  /// folder of the effective user's account; empty when neither is known.
  static std::string HomeDir();

  /// The XDG base directories: the variable ($XDG_CONFIG_HOME,
  /// $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_STATE_HOME) when it holds an
  /// absolute path (a relative one is invalid and ignored, as the XDG rules
  /// say), else ~/.config, ~/.local/share, ~/.cache and ~/.local/state.
  /// Empty when the home folder is unknown and the variable is not set.
  static std::string ConfigHome();
  static std::string DataHome();
  static std::string CacheHome();
  static std::string StateHome();
  /// $XDG_CONFIG_DIRS (default /etc/xdg) and $XDG_DATA_DIRS (default
  /// /usr/local/share:/usr/share): their absolute entries in order.
  static std::vector<std::string> ConfigDirs();
  static std::vector<std::string> DataDirs();

  /// The name of a user folder in user-dirs.dirs ("XDG_DESKTOP_DIR" ...).
  static std::string_view UserDirKey(TXdgUserDir pDir);
  /// The folder name below $HOME used when user-dirs.dirs does not name the
  /// folder ("Desktop", "Documents", "Downloads", "Music", "Pictures",
  /// "Public", "Templates", "Videos": the names the XDG tools create).
  static std::string_view UserDirDefaultName(TXdgUserDir pDir);

  /// Parses the text of a user-dirs.dirs file: lines of the form
  /// XDG_NAME_DIR="$HOME/sub" or XDG_NAME_DIR="/absolute", with optional
  /// blanks around the name and "=", "#" comments and backslash escapes
  /// inside the quotes. A value that is neither $HOME-relative nor absolute,
  /// an unquoted or unterminated value and any other line are ignored, so a
  /// damaged file loses only its damaged lines. "$HOME" is replaced by
  /// pHome; a trailing "/" is dropped. The result maps each key named in the
  /// text to its folder (a later line of the same key wins).
  static std::map<std::string, std::string> ParseUserDirs(std::string_view pText,
                                                          std::string_view pHome);

  /// One user folder: from $XDG_CONFIG_HOME/user-dirs.dirs when the file
  /// names it, else $HOME and the default name. Empty when the home folder
  /// is unknown.
  static std::string UserDir(TXdgUserDir pDir);

  /// The running program's file (the target of /proc/self/exe) and its
  /// folder; empty when the link cannot be read.
  static std::string ProgramFile();
  static std::string ProgramFolder();

  /// The file-system path of a special folder, empty for one that has no
  /// counterpart here. The mapping (all paths as the queries above give them):
  /// - SF_DESKTOP, SF_DESKTOPDIRECTORY: the desktop folder; SF_PERSONAL:
  ///   documents; SF_MYPICTURES: pictures; SF_MY_MUSIC: music; SF_MY_VIDEOS:
  ///   videos; SF_DOWNLOADS: downloads; SF_TEMPLATES: templates (the
  ///   libraries are virtual folders without a path, as where these names
  ///   come from, so stored placeholders keep one meaning everywhere);
  /// - SF_PROFILE: the home folder;
  /// - SF_APPDATA: ConfigHome (the user's settings, which roam with the
  ///   profile); SF_LOCAL_APPDATA: DataHome; SF_INTERNET_CACHE: CacheHome;
  ///   SF_COMMON_APPDATA: the first entry of ConfigDirs (machine-wide);
  /// - SF_PROGRAMS and SF_STARTMENU: DataHome/applications (the user's
  ///   .desktop entries); SF_COMMON_PROGRAMS and SF_COMMON_STARTMENU:
  ///   /usr/share/applications; SF_STARTUP: ConfigHome/autostart;
  ///   SF_COMMON_STARTUP: first ConfigDirs entry/autostart;
  /// - SF_FONTS: /usr/share/fonts;
  /// - every other value (virtual shell folders, the Windows and system
  ///   folders, program files, network places, OneDrive ...): empty.
  static std::string GetSpecialFolderPath(TVellShellFolder pFolder);

  /// Every special folder's path at once, reading the environment and
  /// user-dirs.dirs only once (for routines that try all folders).
  static TSpecialFolderPaths GetAllSpecialFolderPaths();
};

} // namespace norvane
