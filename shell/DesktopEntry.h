// The desktop's .desktop files: the key file format with its groups,
// escapes, lists and localised keys; the applications they describe, whose
// Exec line becomes an argument vector by the desktop's quoting and
// field-code rules (never a shell line);
// and links (Type=Link), the desktop's counterpart of a shortcut file.
#pragma once

#include "platform/Process.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One Desktop Entry file as groups of keys. A value type.
class TDesktopEntry {
public:
  /// Parses the text of a key file. Comments and blank lines are skipped; a
  /// line that is neither a group header nor "key=value" makes the parse
  /// fail (nullopt), as does a key before the first group or a group given
  /// twice. Keys keep their locale part ("Name[de]"). Pure.
  static std::optional<TDesktopEntry> Parse(std::string_view pText);
  /// Reads and parses a file; nullopt when it cannot be read or parsed, or
  /// is longer than pMaxBytes.
  static std::optional<TDesktopEntry> Load(const std::string& pPath,
                                           size_t pMaxBytes = cMaxDesktopFileSize);

  /// The longest desktop file read (real ones are a few kilobytes; a link
  /// in a folder the user browses may be anything).
  static constexpr size_t cMaxDesktopFileSize = 1024 * 1024;

  bool HasGroup(std::string_view pGroup) const;
  /// The raw value; nullopt when the key is missing.
  std::optional<std::string> GetRaw(std::string_view pGroup, std::string_view pKey) const;
  /// A string value with its escapes resolved (\s \n \t \r \\); empty when
  /// missing.
  std::string GetString(std::string_view pGroup, std::string_view pKey) const;
  /// A localestring: the value of Key[locale] for the best match of
  /// pLanguage ("de_AT.UTF-8@euro" tries de_AT@euro, de_AT, de@euro, de),
  /// else the plain key.
  std::string GetLocaleString(std::string_view pGroup, std::string_view pKey,
                              std::string_view pLanguage) const;
  /// "true" is true; anything else (also a missing key) is pDefault only
  /// when missing, else false.
  bool GetBoolean(std::string_view pGroup, std::string_view pKey, bool pDefault = false) const;
  /// A list of strings separated by ";" ("\;" stands for ";"); empty items
  /// are dropped.
  std::vector<std::string> GetStringList(std::string_view pGroup, std::string_view pKey) const;

  /// The group names in file order.
  const std::vector<std::string>& Groups() const noexcept { return fGroupOrder; }

private:
  std::vector<std::string> fGroupOrder;
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> fGroups;
};

/// The group every desktop file describes itself in.
inline constexpr std::string_view cDesktopEntryGroup = "Desktop Entry";

/// Splits an Exec value (string escapes already resolved) into arguments:
/// blanks separate arguments; an argument may be double-quoted (inside,
/// backslash escapes ", `, $ and \) or single-quoted (taken literally);
/// outside quotes a backslash takes the next character literally. False for
/// an unterminated quote or a trailing backslash. Pure.
bool SplitExecLine(std::string_view pExec, std::vector<std::string>& pArguments);

/// An application of the desktop (a Type=Application entry).
struct TDesktopApplication {
  /// The desktop file id ("org.gnome.gedit.desktop", "kde-okular.desktop").
  std::string Id;
  /// The file it was read from.
  std::string FilePath;
  std::string Name;
  std::string GenericName;
  std::string Icon;
  std::string Exec;
  std::string TryExec;
  /// The working folder of the program (Path key); empty: the caller's.
  std::string WorkingDirectory;
  bool Terminal = false;
  bool NoDisplay = false;
  bool Hidden = false;
  std::vector<std::string> MimeTypes;

  /// The application in a desktop file; nullopt for a file that cannot be
  /// parsed, is not Type=Application or has no Exec. pLanguage selects the
  /// localised Name.
  static std::optional<TDesktopApplication> FromEntry(const TDesktopEntry& pEntry, std::string pId,
                                                      std::string pFilePath,
                                                      std::string_view pLanguage = {});

  /// Whether the application can run here: not Hidden, TryExec (when set)
  /// and the Exec program are executable files (by path or found on the
  /// search path).
  bool IsRunnable() const;
  /// Whether Exec takes URIs (%u or %U) rather than file paths only.
  bool SupportsUris() const;
  /// Whether Exec takes several files in one start (%F or %U).
  bool TakesFileList() const;

  /// The argument vectors that start the application for the files
  /// (absolute paths): one for %F/%U or when no file is given, one per file
  /// for %f/%u. Field codes: %f %F file paths, %u %U "file://" URIs, %i
  /// "--icon" and Icon, %c Name, %k FilePath, %% a percent sign; the
  /// deprecated %d %D %n %N %v %m are dropped; a code inside an argument
  /// with other text (%f in "--file=%f") is replaced in place. The first
  /// argument is the program as written. Raises EInvalidArgumentValue for
  /// an Exec value that does not split, or a %F/%U inside a longer argument.
  std::vector<std::vector<std::string>> ExpandExec(const std::vector<std::string>& pFiles) const;

  /// Starts the application for the files: every argument vector of
  /// ExpandExec is started without a shell, its program by its absolute
  /// path (looked up on PATH when Exec names it without "/"), in
  /// WorkingDirectory; Terminal applications run inside
  /// x-terminal-emulator ("-e" and the vector). Returns the started
  /// children. Raises EOSError (ERROR_FILE_NOT_FOUND) when the program or
  /// the terminal cannot be found, and what SpawnProcess raises.
  std::vector<TSpawnedProcess> Launch(const std::vector<std::string>& pFiles) const;
};

/// A link of the desktop (a Type=Link entry).
struct TDesktopLink {
  std::string Name;
  std::string Icon;
  /// The URL the link points to.
  std::string Url;

  /// The link in a desktop file; nullopt when the file cannot be read or
  /// parsed (TDesktopEntry::Load), is not Type=Link or has no URL.
  static std::optional<TDesktopLink> Load(const std::string& pPath, std::string_view pLanguage = {},
                                          size_t pMaxBytes = TDesktopEntry::cMaxDesktopFileSize);
  /// The local path the link leads to ("file:" URLs and absolute paths);
  /// empty for anything else.
  std::string TargetPath() const;
  /// The text of a desktop file for a link (Name and URL escaped). Pure.
  static std::string Format(std::string_view pName, std::string_view pUrl,
                            std::string_view pIcon = {});
};

/// The desktop file id of a file below an applications folder: its path
/// relative to that folder with "/" as "-" ("kde/okular.desktop" ->
/// "kde-okular.desktop"). Pure.
std::string DesktopFileId(std::string_view pApplicationsFolder, std::string_view pFilePath);

} // namespace norvane
