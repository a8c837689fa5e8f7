// The program's verbs in the context menus of the Linux file managers:
// a Dolphin service menu, a Nautilus script, a Thunar custom action and a
// Nemo action per verb, written into the user's XDG folders.
//
// Every form hands the selected paths to the program as separate arguments
// (the file manager's own %F list, or "$@" of the script); no path is ever
// pasted into a command text. A verb that hands its paths over in a path
// list starts the step that writes the list (norvane-pathlist) with them. The program path itself is quoted in the
// syntax each format parses: the Desktop Entry rules for the .desktop and
// .nemo_action files, shell quoting for Thunar's command and the script.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Process.h"

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A verb as the file managers show it: Id names its files (unique among
/// the program's verbs), Caption is the menu text, Arguments go before the
/// selected paths (e.g. {"/START"}).
struct TFileManagerVerb {
  std::string Id;
  std::string Caption;
  std::vector<std::string> Arguments;
};

/// Where the files go: the XDG data home (Dolphin, Nautilus, Nemo) and the
/// XDG config home (Thunar's uca.xml), both absolute.
struct TFileManagerFolders {
  std::string DataHome;
  std::string ConfigHome;

  /// TSpecialFolders::DataHome and ConfigHome; throws
  /// EFileManagerMenuError when either is unknown.
  static TFileManagerFolders Current();
};

/// A file could not be written or an existing one could not be read (its
/// text says which and why). Nothing half-written stays behind.
class EFileManagerMenuError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EFileManagerMenuError"; }
};

/// One argument of an Exec line: as it is when it holds no reserved
/// character, else in double quotes with `"`, `` ` ``, `$` and `\`
/// backslash-escaped; "%" doubled in both cases. Not yet escaped as a value.
std::string DesktopExecArgument(std::string_view pArgument);
/// A value of a desktop entry file: `\` doubled, newline, tab and carriage
/// return as \n, \t, \r, a leading blank as \s.
std::string DesktopEntryValue(std::string_view pText);
/// The Exec value (already value-escaped) that runs pArgv and appends the
/// selected paths as %F.
std::string DesktopExecLine(const std::vector<std::string>& pArgv);
/// pText in single quotes for a POSIX shell (a quote as '\'').
std::string ShellQuote(std::string_view pText);

/// The file paths of one verb, in the order Dolphin, Nautilus, Nemo; Thunar
/// keeps every action in the one file ThunarActionsPath.
std::vector<std::string> FileManagerVerbFiles(const TFileManagerFolders& pFolders,
                                              const TFileManagerVerb& pVerb);
std::string ThunarActionsPath(const TFileManagerFolders& pFolders);

/// The contents written for a verb that starts pExePath.
std::string DolphinServiceMenu(std::string_view pExePath, const TFileManagerVerb& pVerb);
std::string NautilusScript(std::string_view pExePath, const TFileManagerVerb& pVerb);
std::string NemoAction(std::string_view pExePath, const TFileManagerVerb& pVerb);
/// pExisting (an uca.xml, empty for none) with the verb's action put in
/// (pActive, replacing an earlier one of the same id) or taken out. Throws
/// EFileManagerMenuError when pExisting is not well-formed, so that a file
/// we cannot read is never replaced.
std::string ThunarActions(std::string_view pExisting, std::string_view pExePath,
                          const TFileManagerVerb& pVerb, bool pActive);

/// Writes (pActive) or removes the verb's files. Each file is written whole
/// under a temporary name beside it and renamed into place; removing what is
/// not there is no error. Throws EFileManagerMenuError; the files written
/// before a failure of the same call are removed again.
void InstallFileManagerVerb(bool pActive, std::string_view pExePath,
                            const TFileManagerVerb& pVerb, const TFileManagerFolders& pFolders);
/// Whether the verb's Dolphin file is there.
bool HasFileManagerVerb(const TFileManagerVerb& pVerb, const TFileManagerFolders& pFolders);

/// The switch after which a verb hands its paths over in a path list: a
/// verb whose arguments hold it gets the list's file in place of the paths.
inline constexpr std::string_view cPathListSwitch = "/IMPORT";
/// The start of every path list's file name (the rest is mkstemp's).
inline constexpr std::string_view cPathListPrefix = "norvane-paths-";

/// The path list's contents: one path a line in double quotes, every line
/// ended by CR LF, UTF-8 as given, no byte-order mark. Throws
/// EFileManagerMenuError for a path holding CR or LF, which no line can carry.
std::string PathListText(const std::vector<std::string>& pPaths);
/// Writes the path list into a new file of pFolder (mkstemp, so mode 0600
/// and a name nobody held before; nothing is followed or replaced) and
/// returns its path. Throws EFileManagerMenuError when pFolder is not an
/// absolute folder or the file cannot be created or written; nothing stays.
std::string WritePathListFile(const std::vector<std::string>& pPaths, const std::string& pFolder);
/// The folder of path lists: $XDG_RUNTIME_DIR (the user's own); empty when
/// it is unset or not absolute.
std::string PathListFolder();
/// The program that a path-list verb's menu entries start, beside the
/// program: `norvane-pathlist PROGRAM ARGUMENT... -- PATH...` writes the
/// paths into a path list (WritePathListFile in PathListFolder) and runs
/// PROGRAM ARGUMENT... with the list's file; without a list it starts
/// nothing and fails.
inline constexpr std::string_view cPathListStepName = "norvane-pathlist";
std::string PathListStepProgram(std::string_view pExePath);
/// The argv that runs the verb for pPaths: the program, the verb's
/// arguments and the paths; for a verb whose arguments hold cPathListSwitch
/// the file of a path list written into pFolder in place of the paths. The
/// program deletes that file after reading it. Throws as WritePathListFile,
/// and for such a verb without paths, so that "/IMPORT" never goes out
/// without its list.
std::vector<std::string> FileManagerVerbArgv(std::string_view pExePath,
                                             const TFileManagerVerb& pVerb,
                                             const std::vector<std::string>& pPaths,
                                             const std::string& pFolder);
/// Starts the program as FileManagerVerbArgv says and returns the child.
/// Throws EFileManagerMenuError when the list cannot be written (nothing is
/// started then), EOSError when the program cannot be started (its list is
/// deleted again).
TSpawnedProcess StartFileManagerVerb(std::string_view pExePath, const TFileManagerVerb& pVerb,
                                     const std::vector<std::string>& pPaths,
                                     const std::string& pFolder);
/// Deletes pFile after the program read it, when it is a path list the
/// hand-over wrote: a plain file of this user named cPathListPrefix and six
/// characters, directly in pFolder (PathListFolder() at the program's
/// start). Any other file named after "IMPORT" is the user's own and stays.
/// True when it was deleted.
bool RemoveHandedOverPathList(const std::string& pFile, const std::string& pFolder);

} // namespace norvane
